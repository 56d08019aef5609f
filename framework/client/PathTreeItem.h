#pragma once
// One node of the server path tree (PathTree.h): its record, a back
// reference to its parent, and its children, files and folders apart (a file
// and a folder of the same name may coexist), each keyed by the lower-cased
// last component of its path. Beside each kind's map the node keeps its
// children, and their records, in arrays, so that a listing hands out (or
// joins) those instead of walking the map's nodes. Sizes and counts are not kept in the node but
// in its record (iSize, iFiles, iFolders: everything below a folder).
//
// Nodes know nothing of locks: PathTreeController uses them under its own.
#include "PathInfo.h"

#include <QHash>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

class PathTreeItem {
public:
    explicit PathTreeItem(std::shared_ptr<PathInfo> pathInfo = nullptr);
    PathTreeItem(const PathTreeItem&) = delete;
    PathTreeItem& operator=(const PathTreeItem&) = delete;
    ~PathTreeItem();

    // Refuses null (false); otherwise the node holds the new record.
    bool setPathInfo(std::shared_ptr<PathInfo> pathInfo);
    // The record itself, shared with the caller (null for a node without one).
    std::shared_ptr<PathInfo> getPathInfo() const { return m_pathInfo; }
    PathTreeItem* parentItem() const { return m_parentItem; }

    // The child of that name (any case) and kind; null when there is none.
    PathTreeItem* FindSubItemByName(const QString& name, bool isFolder) const;
    // The same with the name already lower-cased.
    PathTreeItem* FindSubItemByKey(const QString& key, bool isFolder) const;
    // Stores the node under its name in the children of its kind, replacing
    // a child of that key, and becomes its parent. false for null.
    bool AddSubItem(std::unique_ptr<PathTreeItem> item);
    // The same with the key the node's name gives (GetItemName) already made.
    bool AddSubItem(std::unique_ptr<PathTreeItem> item, QString key);
    // Takes the child out (under the key it was stored with) and hands it
    // back; null when it is not a child of this node.
    std::unique_ptr<PathTreeItem> RemoveSubItem(PathTreeItem* item);

    void UpdateSize(quint64 size, bool isAdd);
    void UpdateSubFiles(quint64 count, bool isAdd);
    void UpdateSubFolders(quint64 count, bool isAdd);

    bool IsFolder() const;
    // Lower-cased last component of the record's path.
    QString GetItemName() const;
    QString GetItemPath() const;
    quint64 GetItemSize() const;
    quint64 GetSubFilesCount() const;
    quint64 GetSubFoldersCount() const;

    // Counts the node again from its direct children: their sizes and
    // totals, one per file and folder. The share root first recounts each
    // of its user folders that has been listed; one not listed yet keeps the
    // totals its listing entry gave.
    bool RefreshItemInfo();

    // Records below the node: files, folders, or both. Without recursion the
    // node's own children; with it, breadth-first through every folder below
    // (per folder first the files, then the folders). The records themselves.
    PathInfoArray GetSubFiles(bool isRecursive) const;
    PathInfoArray GetSubFolders(bool isRecursive) const;
    PathInfoArray GetSubPaths(bool isRecursive) const;
    enum ScanType { ScanFiles = 0, ScanFolders = 1, ScanAll = 2 };
    PathInfoArray ScanSubPaths(ScanType scanType, bool isRecursive) const;

    // The children, by key (the nodes stay owned by this one).
    QHash<QString, PathTreeItem*> GetSubFileItems() const;
    QHash<QString, PathTreeItem*> GetSubFolderItems() const;

    // Gives the node the new path (and its last component as its name), and
    // each node below it the new folder path followed by that node's own last
    // component as its record writes it, so that names keep their case. The
    // paths the service wrote for listed records (mapPath) follow likewise.
    void UpdateNewPath(const QString& newPath);
    // Drops every child; the node's sizes and counts stay as they are.
    bool EmptyItem();

    // The folder's children have been listed (or it needs no listing).
    bool IsInit() const { return m_bInit; }
    void setBInit(bool value) { m_bInit = value; }

private:
    // UpdateNewPath with the service's form of the new path already made
    // (empty: the record keeps the one it has, none for a record no listing
    // filled).
    void updatePaths(const QString& newPath, const QString& newWritten);
    // Not noexcept on purpose: the map then keeps each key's hash beside it
    // and compares hashes before texts.
    struct KeyHash {
        size_t operator()(const QString& key) const { return qHash(key); }
    };
    using Children = std::unordered_map<QString, std::unique_ptr<PathTreeItem>, KeyHash>;
    // The children of one kind in an array: slot i of `records` is the
    // record of `items[i]`, whose m_slot is i. Removal moves the last child
    // into the freed slot. A listing of one kind hands out `records` itself
    // (an implicitly shared list: whichever side changes it later copies it).
    struct Listing {
        PathInfoArray records;
        std::vector<PathTreeItem*> items;
        void clear() {
            records.clear();
            items.clear();
        }
    };
    Children& childrenOf(bool isFolder) { return isFolder ? m_subFolders : m_subFiles; }
    const Children& childrenOf(bool isFolder) const { return isFolder ? m_subFolders : m_subFiles; }
    Listing& listingOf(bool isFolder) { return isFolder ? m_folderListing : m_fileListing; }
    bool isShareRoot() const;

    std::shared_ptr<PathInfo> m_pathInfo;
    PathTreeItem* m_parentItem = nullptr;  // the parent owns its children
    Children m_subFiles;
    Children m_subFolders;
    Listing m_fileListing;
    Listing m_folderListing;
    size_t m_slot = 0;  // this node's slot in its parent's listing of its kind
    QString m_key;      // the key this node is stored under in its parent
    bool m_bInit = false;
};
