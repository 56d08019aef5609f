#pragma once
// The store of the server path tree: two roots, "/" (the user's own storage)
// and "//" (the folders other users share with the user), and one node per
// cached server path below them (PathTreeItem.h). It finds nodes by path (one
// hash lookup per path component), adds records with their missing
// ancestors, replaces a listed level, renames and removes nodes, and keeps
// the folders' size and count totals by carrying each change up through the
// ancestors; only the two roots and the share users' folders are recounted
// from their children.
//
// It knows nothing of the service, of locks or of notices: its one user,
// PathTreeController, calls it under its own lock.
#include "PathTreeItem.h"

#include <QString>

#include <memory>
#include <optional>

class PathTree {
public:
    PathTree();
    PathTree(const PathTree&) = delete;
    PathTree& operator=(const PathTree&) = delete;

    PathTreeItem* rootItem() const { return m_rootItem.get(); }
    PathTreeItem* shareRootItem() const { return m_shareRootItem.get(); }

    // Both roots empty again; the share root gets its record and counts as
    // listed, the root "/" gets its record from its first listing.
    void ResetPathTree();

    // The node of the path: "/" and "//" are the roots; below them each
    // component but the last must be a folder, and the last is looked up as a
    // folder first, then as a file. Null when the path is not cached, and
    // for a path that does not begin with "/". isPublish has no effect (no
    // path of this program is a publish path).
    PathTreeItem* FindItemByPath(const QString& path, bool isPublish = false) const;
    // The same, folders only.
    PathTreeItem* FindFolderByPath(const QString& path) const;
    // Every level of the path, from its root down to the path itself, is
    // listed or not cached (a level the tree does not hold has nothing
    // cached below it): one descent. false also for a path this look does
    // not cover (one that does not begin with "/", or holds an empty
    // component), which the caller then looks at level by level.
    bool levelsListed(QStringView path) const;

    // Adds the record under its parent folder, making placeholder folders for
    // missing ancestors first. A record whose name (any case) and kind exist
    // already changes nothing (true; the cached record stays). A new folder
    // whose record has no files and no folders below it counts as listed; the
    // parent's listed flag is left as it is (only a listing sets it). With
    // isUpdatedParentSize, a folder record starts with zero totals and the
    // new item is counted into every ancestor.
    bool AddPath(const std::shared_ptr<PathInfo>& pathInfo, bool isUpdatedParentSize);

    // Replaces the level of a listed folder: the record at folderIndex is the
    // folder itself, the records after it its items, and those before it
    // placeholders for its uncached ancestors, the top-most first. The
    // folder's old subtree goes, the records come in, the folder (and only
    // it) counts as listed, and the difference in its totals is carried up
    // through the ancestors that were cached before (the placeholders hold
    // the folder's totals already). KespParameterError without a folder
    // record with a path.
    quint64 RefreshItem(const PathInfoArray& pathInfos, qsizetype folderIndex = 0);

    // The records below a folder (see PathTreeItem::ScanSubPaths); nullopt
    // when the path is not cached.
    std::optional<PathInfoArray> GetSubFolderList(const QString& path, bool isRecursion) const;
    std::optional<PathInfoArray> GetSubFileList(const QString& path, bool isRecursion) const;
    std::optional<PathInfoArray> GetSubPathList(const QString& path, bool isRecursion) const;

    // Gives the node of the path the new name (and every node below it its
    // new path). When its folder already holds an item of that name and kind,
    // the renamed node is dropped and the other stays. false when the path is
    // not cached, is a root, or the name is empty.
    bool RenamePath(const QString& path, const QString& newPathName);
    // Removes the node and everything below it, subtracting its totals (a
    // folder also counts itself) from every ancestor. false when the path is
    // not cached; a root stays (true).
    bool RemovePath(const QString& path);
    // Drops the folder's children. Its totals, and what they added to its
    // ancestors, go with them. false when the path is not cached.
    bool EmptyFolder(const QString& path);
    // Gives the cached file its size, the difference carried through its
    // ancestors. false when the path is not a cached file.
    bool SetFileSize(const QString& path, quint64 size);
    // Removes the node as RemovePath does and counts its totals (a folder
    // also counts itself) into the folder `into` and that folder's ancestors
    // instead: the item moved there, below a level that is not listed (the
    // recycle bin takes what is deleted into it). A folder not cached takes
    // nothing; its nearest cached ancestor and those above it take the
    // totals. false when the path is not cached.
    bool RemovePathInto(const QString& path, const QString& into);

private:
    void InitShareRoot();
    PathTreeItem* find(QStringView path, bool folderOnly) const;
    // Subtracts a node's totals (a folder also counts itself) from its
    // ancestors, from `from` up to the root.
    static void subtractFromAncestors(PathTreeItem* from, const PathTreeItem* node);

    std::unique_ptr<PathTreeItem> m_rootItem;
    std::unique_ptr<PathTreeItem> m_shareRootItem;
};
