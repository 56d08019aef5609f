#pragma once
// The one node class of both file trees: every item the local pane or the
// server pane shows (a volume, folder, file, a virtual folder) is one node.
// The file managers make and fill the nodes, the panes keep them in their
// trees, and the queue, sync and server helpers pass them around.
//
// A node keeps its children in the order given to it and never sorts them.
// Each child stands in the node's `childrenDictionary` under `childKey(name)`:
// the exact name where the tree is case-sensitive (a Linux disk may hold both
// "Report.txt" and "report.txt"), the lower-cased name otherwise (server
// trees, the default). The manager sets the flag on every node it makes.
//
// Locks: `name`, `fileKind` and `filePath` are read and written whole under
// the node's property lock; `size` and `dateModified` each have their own lock
// for the setter and the display text, and their raw getters take none (the
// raw values are atomics). `setChildren`, `children` and `childrenDictionary`
// take the node lock, but the collections they hand out are live: the panes
// change them under their own pane lock.
#include "RecordProperty.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

class FileAttributeNode;
using FileAttributeNodes = QList<std::shared_ptr<FileAttributeNode>>;
// The children array of a node; two nodes may hold the same one.
using FileAttributeNodeArray = std::shared_ptr<FileAttributeNodes>;
using FileAttributeNodeDictionary = QHash<QString, std::shared_ptr<FileAttributeNode>>;

class FileAttributeNode {
public:
    // The values a node is made with, set at once: a node being made is
    // seen by no other thread, so none of its locks is taken.
    struct Fields {
        QString name, fileKind, filePath;
        bool isLeaf = true;
        quint64 childCount = 0;
        int permission = 7;
        std::optional<quint64> size;
        // Invalid for none.
        QDateTime dateModified;
    };

    FileAttributeNode();
    explicit FileAttributeNode(Fields fields);
    virtual ~FileAttributeNode();
    FileAttributeNode(const FileAttributeNode&) = delete;
    FileAttributeNode& operator=(const FileAttributeNode&) = delete;

    // Display name (last path component).
    VLM_ATOMIC_PROPERTY(QString, name, setName)
    // The kind text, set by the file manager; a folder's is the text of "stringFolder".
    VLM_ATOMIC_PROPERTY(QString, fileKind, setFileKind)
    // Full local or server path: the node's identity in look-ups.
    VLM_ATOMIC_PROPERTY(QString, filePath, setFilePath)

public:
    bool isLeaf() const { return m_isLeaf.load(); }
    void setIsLeaf(bool value) { m_isLeaf.store(value); }
    bool isExpanded() const { return m_isExpanded.load(); }
    void setIsExpanded(bool value) { m_isExpanded.store(value); }
    quint64 childCount() const { return m_childCount.load(); }
    void setChildCount(quint64 value) { m_childCount.store(value); }
    // Access level 0 to 7; a server node holds the server's level with the
    // fraction dropped (6.5 is held as 6).
    int permission() const { return m_permission.load(); }
    void setPermission(int value) { m_permission.store(value); }
    // Children keyed by exact name (local trees) or lower-cased (default).
    bool isCaseSensitive() const { return m_isCaseSensitive.load(); }
    void setIsCaseSensitive(bool value) { m_isCaseSensitive.store(value); }
    // The key a child of this node stands under in `childrenDictionary`.
    QString childKey(const QString& childName) const;

    // Size: none is nullopt (an empty text, as a size of 0).
    void setSize(std::optional<quint64> size);
    // The display text of the size (under the size lock): sizeText.
    QString size() const;
    std::optional<quint64> getFileSize() const;

    // Date: an invalid QDateTime is none (no text).
    void setDateModified(const QDateTime& date);
    // The locale's short date with a four-digit year and its short time, in
    // local time (under the date lock); empty without a date.
    QString dateModified() const;
    // The text `dateModified` gives for an instant (ms since the epoch);
    // empty for none.
    static QString dateText(std::optional<qint64> ms);
    QDateTime getFileDateModified() const;
    // The instant in ms since the epoch, without a conversion to local time.
    std::optional<qint64> dateModifiedMs() const;

    // "%.0Lf bytes" ("1 byte"), "%.0Lf KB", "%.1Lf MB", "%.2Lf GB" by steps of
    // 1024, always with a decimal point ("C" locale); empty for none and for 0.
    static QString formatFileSize(std::optional<quint64> size);
    // The Size a row shows: formatFileSize, but a file of 0 bytes reads
    // "Zero bytes" (Functions::ZeroBytesString); a folder's 0 shows nothing.
    static QString sizeText(std::optional<quint64> size, bool isFile);

    // Replaces the children: nil or the array already held changes nothing
    // (the dictionary is not rebuilt); else the dictionary is built anew from
    // the array's children by `childKey`.
    void setChildren(const FileAttributeNodeArray& children);
    // The held array and dictionary themselves, not copies.
    FileAttributeNodeArray children() const;
    FileAttributeNodeDictionary& childrenDictionary();
    // Sets `node` under `key` when it is not null. No lock.
    void setChildrenDict(const std::shared_ptr<FileAttributeNode>& node, const QString& key);
    // Empties the dictionary, then the array; `isExpanded` and `childCount`
    // stay. No lock.
    void clearAllChildren();

private:
    mutable std::mutex m_propertyMutex;
    std::atomic<bool> m_isLeaf{true};
    std::atomic<bool> m_isExpanded{false};
    std::atomic<quint64> m_childCount{0};
    std::atomic<int> m_permission{7};
    std::atomic<bool> m_isCaseSensitive{false};

    mutable std::mutex m_sizeLock;
    // No file holds 2^64 - 1 bytes: that value stands for none.
    static constexpr quint64 kNoSize = std::numeric_limits<quint64>::max();
    std::atomic<quint64> m_size{kNoSize};

    mutable std::mutex m_dateModifiedLock;
    static constexpr qint64 kNoDate = std::numeric_limits<qint64>::min();
    std::atomic<qint64> m_dateModified{kNoDate};
    // The stored forms of a size and a date: the values above for none.
    static quint64 storedSize(std::optional<quint64> size);
    static qint64 storedDate(const QDateTime& date);

    mutable std::mutex m_nodeLock;
    FileAttributeNodeArray m_children;
    FileAttributeNodeDictionary m_childrenDictionary;
};

Q_DECLARE_METATYPE(std::shared_ptr<FileAttributeNode>)
