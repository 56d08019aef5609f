#pragma once
// The local pane's file manager: local folders listed into nodes (one
// listing rule, LocalFs), their attributes, the roots ("/" and the mounted
// volumes), the path pop-up, the pane's first tree, aliases (symbolic links)
// and the watch list. One instance, made with the pane.
//
// Local names are compared exactly: a Linux folder may hold "Report.txt"
// and "report.txt", so every node it makes keys its children by exact name.
#include "browser/FMFileManagerProtocol.h"
#include "shell/LocalFs.h"

#include <QMutex>

#include <functional>

namespace browser {

class FMLocFileManager : public FMFileManagerProtocol {
public:
    FMLocFileManager();
    ~FMLocFileManager() override;

    FMFileManagerDelegate* delegate() const override { return m_delegate; }
    void setDelegate(FMFileManagerDelegate* delegate) override { m_delegate = delegate; }

    QStringList getCurSubPathArray(const QString& folder) override;
    quint64 getCurSubItemCount(const QString& folder) override;
    FileAttributeNodes getCurSubItems(const QString& folder) override;
    // The same; a node whose path is one of expandPath is marked expanded.
    FileAttributeNodes getCurSubItems(const QString& folder, const QStringList& expandPath) override;
    // The nodes by path.
    QVariantMap getCurSubItemsEx(const QString& folder) override;
    QVariantMap getFileAttribute(const QString& path) override;
    std::shared_ptr<FileAttributeNode> getFileAttributeByPath(const QString& path) override;
    void addCurChildItems(const std::shared_ptr<FileAttributeNode>& folder) override;
    QDateTime getFileModifyDate(const QString& path) override;

    bool isLinkFile(const QString& path) override;
    bool isAliasFile(const QString& path) override;
    bool isDirectory(const QString& path) override;
    bool isFilePackage(const QString&) override { return false; }
    // The end of the link chain; the outs stay as they were for a broken or
    // looping link.
    void checkAliasFile(const QString& path, QString* targetPath, bool* targetIsFolder) override;
    // A symbolic link to the item's absolute path beside it, "<name> alias"
    // (then "<name> alias 2", ...).
    bool makeAlias(const QString& path) override;

    // A new folder, without intermediate folders; folder synchronisation
    // hears of it.
    bool createNewPath(const QString& path) override;

    // Operations on items (vlm::FileOps); destinations are folders.
    // The item to the trash (never deleted instead).
    bool moveToTrash(const QString& path) override;
    // "<base> copy<.ext>", "<base> copy 2<.ext>"... beside it.
    bool dupliacate(const QString& path) override;  // spelling kept
    // "<name>.zip" (else "<name> 2.zip"...) beside it.
    bool compress(const QString& path) override;
    // A zip archive unpacked beside it; archives whose entries would land
    // outside are refused.
    bool decompress(const QString& path) override;
    // A copy into the folder; an item of that name there is replaced only
    // once the copy is whole (the old one goes to the trash), and kept when
    // anything fails. A folder into itself or below is refused.
    bool copyFile(const QString& source, const QString& destinationFolder) override;
    // A move into the folder, never onto a taken name.
    bool movefile(const QString& source, const QString& destinationFolder) override;
    // By operation name: "recycle", "duplicate", "compress", "decompress",
    // "copy", "move"; other names fail.
    bool doFileOperation(const QString& source, const QString& destination, const QString& operationType) override;
    void movefiles(const QStringList& paths, const QString& destinationFolder) override;
    void movefilesByURL(const QList<QUrl>& urls, const QString& destinationFolder) override;

    // The selected items to the trash, with the questions of folder
    // synchronisation and the transfer queue; NO when a move to the trash
    // failed.
    bool deleteSelectedItems(bool isMoveToTrash) override;
    // The in-place rename of a node whose name holds what the user typed.
    void renameNode(const std::shared_ptr<FileAttributeNode>& node, const QString& newName) override;

    // The desktop file manager's properties window of the item (the D-Bus
    // FileManager1 service), else the program's own information window.
    bool openSysInfoWindow(const QString& path) override;
    // The file opened with its default application (the presenter).
    bool openFile(const QString& path) override;

    // What the information window shows of an item; size of a folder is
    // left unknown (-1) for the window to measure on a worker.
    struct ItemInfo {
        QString name, kind, location, permissions, owner;
        qint64 size = -1;
        bool isFolder = false;
        QDateTime created, modified, accessed;
    };
    static std::optional<ItemInfo> itemInfo(const QString& path);
    // The program's information window, installed by the widget library;
    // answers whether it was shown.
    using InfoWindowMaker = std::function<bool(const QString& path)>;
    static void setInfoWindowMaker(InfoWindowMaker maker);
    // The D-Bus bus the properties request goes to: the session bus, or a
    // bus by address (tests; a null address restores the session bus).
    static void setBusAddress(const QString& address);

    bool fileExistsAtPath(const QString& path) override;
    bool fileExistsAtPath(const QString& path, bool* isDirectory) override;

    // "/", then the mounted volumes.
    QStringList getRootPaths() override;
    // The folder shown, its parents up to its root, then the computer.
    void refreshPathMenuStatus(FMMenu* pathMenu, const QString& directory) override;
    void refreshRightMenuStatus(FMMenu*) override {}
    // An icon name chain (see browser/IconProvider.h).
    QString getIconForFile(const QString& path, bool isFolder) override;
    QString getIconForListedFile(const FileAttributeNode& node) override;
    void initOutlineByPath(const QString& path) override;
    // The last listed child of the folder whose path none of the recorded
    // nodes has; null when all are recorded.
    std::shared_ptr<FileAttributeNode> getAddedItem(const QString& path, FileAttributeNodes& recordChildren) override;

    // The title of a path in the path pop-up: the last component; "/" the
    // root volume's label, else "/".
    static QString displayNameAtPath(const QString& path);

    // The watch list (exact paths).
    void addToWatched(const QString& path);
    void removeFromWatched(const QString& path) override;
    QString getFirstFromWatched();

    // The kind text of an entry: folders "stringFolder", files the type's
    // description by name, others by their inode type.
    static QString kindOf(const LocalFs::Entry& entry);
    // The computer's name: the pretty host name, else the host name.
    static QString computerName();
    static void setMachineInfoPath(const QString& path);

private:
    std::shared_ptr<FileAttributeNode> nodeOf(const LocalFs::Entry& entry) const;
    void loadChildren(const std::shared_ptr<FileAttributeNode>& node);

    FMFileManagerDelegate* m_delegate = nullptr;
    QMutex m_watchLock;
    QStringList m_watchedPathArray;
};

}  // namespace browser
