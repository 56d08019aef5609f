/*
 * Resolves server paths to nodes by walking down from one of the two roots, one lower-cased
 * component at a time, and builds all edits on that walk. An edit finds its node, changes the
 * parent's children and then climbs the parent links to correct the totals in the ancestors'
 * records. Detaching a node does not touch those totals, so the methods here read a node's figures
 * before it is destroyed and carry them up themselves. Node pointers are valid only until the node
 * is removed or the tree is reset.
 */
#include "PathTree.h"

#include "Functions.h"
#include "NSString+ServerPath.h"
#include "ResultCode.h"

#include <QDateTime>

namespace {

// The key of one path component: its lower-cased text. ASCII is lowered into
// the reused buffer without an allocation; other text goes through
// QString::toLower, as the keys of stored nodes do.
void keyOf(QStringView component, QString& key) {
    // The first character outside ASCII sends the whole component to toLower; "Docs" stays on the
    // fast path and becomes "docs".
    for (const QChar c : component) {
        if (c.unicode() >= 0x80) {
            key = component.toString().toLower();
            return;
        }
    }
    // The buffer may hold the key of an earlier lookup; it takes the new length and the loop below
    // overwrites all of it.
    key.resize(component.size());
    QChar* out = key.data();
    for (const QChar c : component) {
        const char16_t u = c.unicode();
        *out++ = QChar(u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u);
    }
}

// The root a path begins in ("//" or "/"), with pos at its first component;
// null for a path that does not begin with "/".
PathTreeItem* rootOf(QStringView path, PathTreeItem* root, PathTreeItem* shareRoot, qsizetype& pos) {
    // The share root must be tested first, because "//bob" begins with "/" as well and would
    // otherwise be searched under the user's own storage.
    if (path.startsWith(vlmShareRootName)) {
        pos = 2;
        return shareRoot;
    }
    if (path.startsWith(QLatin1Char('/'))) {
        pos = 1;
        return root;
    }
    return nullptr;
}

// A folder record standing for a missing ancestor of `record`.
std::shared_ptr<PathInfo> placeholderFor(const QString& folderPath, const PathInfo& record) {
    auto folder = std::make_shared<PathInfo>();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    folder->setPath(folderPath);
    folder->setName(svrLastPathComponent(folderPath));
    folder->setFolderType(0);
    folder->setBShow(record.isShow());
    const PathInfo::Totals t = record.totals();
    // The record counts itself into its parent: a file of 10 bytes gives {10, 1, 0}, a folder
    // holding 3 files and 1 folder gives 3 files and 2 folders. AddPath clears these figures again
    // when it counts items upwards itself.
    folder->setTotals({t.size, t.files + (record.isFolder() ? 0 : 1), t.folders + (record.isFolder() ? 1 : 0)});
    folder->setICreateID(record.iCreateID());
    folder->setBFolder(true);
    folder->setPermissionID(Functions::IsShareUserNamePath(folderPath) ? 0.0f : record.permissionID());
    folder->setCreatedTime(now);
    folder->setModifyTime(now);
    return folder;
}

// The difference between two totals, carried into one record.
void carry(PathInfo& into, const PathInfo::Totals& before, const PathInfo::Totals& after) {
    // Totals are unsigned and may move in different directions, so growth and shrinkage go
    // separately: from size 100 and 2 files to size 40 and 5 files, this adds 3 files and then
    // subtracts 60 bytes.
    into.addToTotals(after.size > before.size ? after.size - before.size : 0,
                     after.files > before.files ? after.files - before.files : 0,
                     after.folders > before.folders ? after.folders - before.folders : 0);
    into.subtractFromTotals(before.size > after.size ? before.size - after.size : 0,
                            before.files > after.files ? before.files - after.files : 0,
                            before.folders > after.folders ? before.folders - after.folders : 0);
}

}  // namespace

PathTree::PathTree() { ResetPathTree(); }

void PathTree::ResetPathTree() {
    // The old roots are destroyed here, so node pointers obtained before a reset must not be used
    // after it.
    m_rootItem = std::make_unique<PathTreeItem>();
    m_shareRootItem = std::make_unique<PathTreeItem>();
    InitShareRoot();
}

void PathTree::InitShareRoot() {
    auto record = std::make_shared<PathInfo>();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    record->setPath(vlmShareRootName);
    record->setBFolder(true);
    record->setIPathID(0);
    record->setPermissionID(0.0f);
    record->setISize(0);
    record->setCreatedTime(now);
    record->setModifyTime(now);
    m_shareRootItem->setPathInfo(record);
    // levelsListed starts at the root's flag, so without this no path below "//" would count as
    // listed.
    m_shareRootItem->setBInit(true);
}

PathTreeItem* PathTree::find(QStringView path, bool folderOnly) const {
    // The roots are answered before the walk, which would otherwise look for a child with an empty
    // name.
    if (path == vlmRootName) return m_rootItem.get();
    if (path == vlmShareRootName) return m_shareRootItem.get();
    qsizetype pos = 0;
    PathTreeItem* node = rootOf(path, m_rootItem.get(), m_shareRootItem.get(), pos);
    if (!node) return nullptr;
    const qsizetype n = path.size();
    const QStringView view(path);
    // Reused by every lookup on this thread: a key that fits needs no allocation.
    thread_local QString key;
    // For "/Docs/a.txt" the first round looks up the folder "docs" and moves pos to 6, and the
    // second finds no further slash and takes "a.txt" as the last component. A slash at the very
    // end also marks the last one, so "/Docs/" finds the same node as "/Docs".
    for (;;) {
        const qsizetype slash = path.indexOf(QLatin1Char('/'), pos);
        const bool last = slash < 0 || slash == n - 1;
        keyOf(view.mid(pos, (slash < 0 ? n : slash) - pos), key);
        if (!last) {
            node = node->FindSubItemByKey(key, true);
            if (!node) return nullptr;
            pos = slash + 1;
            continue;
        }
        // A file and a folder may share a name in one parent; the folder wins.
        if (PathTreeItem* folder = node->FindSubItemByKey(key, true)) return folder;
        return folderOnly ? nullptr : node->FindSubItemByKey(key, false);
    }
}

PathTreeItem* PathTree::FindItemByPath(const QString& path, bool) const { return find(path, false); }

PathTreeItem* PathTree::FindFolderByPath(const QString& path) const { return find(path, true); }

bool PathTree::levelsListed(QStringView path) const {
    qsizetype pos = 0;
    const PathTreeItem* node = rootOf(path, m_rootItem.get(), m_shareRootItem.get(), pos);
    // An unlisted root settles the answer for all paths below it.
    if (!node || !node->IsInit()) return false;
    const qsizetype n = path.size();
    thread_local QString key;
    // For "/" and "//" pos already equals the length, so the loop is skipped and the root's own
    // flag decides.
    while (pos < n) {
        qsizetype slash = path.indexOf(QLatin1Char('/'), pos);
        if (slash < 0) slash = n;
        // An empty component, as in "/a//b", is left to the caller's slower look.
        if (slash == pos) return false;
        keyOf(path.mid(pos, slash - pos), key);
        const PathTreeItem* folder = node->FindSubItemByKey(key, true);
        if (!folder) {
            // A file of that name is the level (nothing is cached below it);
            // no item, nothing below either.
            const PathTreeItem* file = node->FindSubItemByKey(key, false);
            return !file || file->IsInit();
        }
        if (!folder->IsInit()) return false;
        node = folder;
        pos = slash + 1;
    }
    return true;
}

bool PathTree::AddPath(const std::shared_ptr<PathInfo>& pathInfo, bool isUpdatedParentSize) {
    if (!pathInfo) return false;
    // A copy of the path that lives to the end of the call, because the views below point into it.
    const QString path = pathInfo->path();
    // A root's record is replaced in place; the duplicate rule further down does not apply to it.
    if (path == vlmRootName) return m_rootItem->setPathInfo(pathInfo);
    if (path == vlmShareRootName) return m_shareRootItem->setPathInfo(pathInfo);
    if (path.size() <= 1) return false;
    // The parent folder and the last component, as views of the path where
    // it has no trailing slash and is not a user folder of the share root.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/Docs/a.txt" splits at its last slash into "/Docs" and "a.txt". The same cut in "//bob"
    // would leave "/", which is the wrong root, so such paths go through the path helpers.
    const bool plain =
        slash >= 0 && !path.endsWith(QLatin1Char('/')) && !(path.startsWith(vlmShareRootName) && slash <= 1);
    // Declared out here because parentPath may point into it after the branch has ended.
    QString parentText;
    QStringView parentPath;
    QStringView name;
    if (plain) {
        parentPath = slash == 0 ? QStringView(vlmRootName) : QStringView(path).left(slash);
        name = QStringView(path).mid(slash + 1);
    } else {
        parentText = stringByDeletingSvrLastPathComponent(path);
        parentPath = parentText;
    }
    if (parentPath.isEmpty()) return false;

    PathTreeItem* parent = find(parentPath, true);
    if (!parent) {
        // Each recursion drops one component and stops at a cached folder, at the latest a root:
        // adding "/a/b/c.txt" to an empty tree makes "/a" and then "/a/b" before the file goes in.
        if (!AddPath(placeholderFor(parentPath.toString(), *pathInfo), isUpdatedParentSize)) return false;
        parent = find(parentPath, true);
        if (!parent) return false;
    }
    QString key;
    if (plain)
        keyOf(name, key);
    else
        keyOf(svrLastPathComponent(path), key);
    const bool isFolder = pathInfo->isFolder();
    // This returns before any total is touched, so adding the same item twice does not count it
    // twice.
    if (parent->FindSubItemByKey(key, isFolder)) return true;

    auto node = std::make_unique<PathTreeItem>(pathInfo);
    // Read before the record is cleared below, since the listed flag depends on the counts the
    // record came with.
    const PathInfo::Totals below = pathInfo->totals();
    // Nothing below it: there is nothing to list.
    node->setBInit(below.files == 0 && below.folders == 0);
    // What lies below the folder is counted when it is added. Kept totals would count it twice,
    // above all in a placeholder, which already includes the item it was made for. The node shares
    // the caller's record, so the caller sees the zeros too.
    if (isUpdatedParentSize && isFolder) pathInfo->setTotals({});
    parent->AddSubItem(std::move(node), std::move(key));
    if (isUpdatedParentSize) {
        const quint64 size = isFolder ? 0 : below.size;
        // A 10-byte file in "/a/b" adds 10 bytes and one file to "/a/b", "/a" and the root; a
        // folder adds only itself. Nodes without a record, such as "/" before its first listing,
        // are passed over.
        for (PathTreeItem* a = parent; a; a = a->parentItem())
            if (a->getPathInfo()) a->getPathInfo()->addToTotals(size, isFolder ? 0 : 1, isFolder ? 1 : 0);
    }
    return true;
}

quint64 PathTree::RefreshItem(const PathInfoArray& pathInfos, qsizetype folderIndex) {
    if (folderIndex < 0 || folderIndex >= pathInfos.size() || !pathInfos.at(folderIndex)) return KespParameterError;
    const std::shared_ptr<PathInfo>& folder = pathInfos.at(folderIndex);
    const QString path = folder->path();
    if (path.isEmpty()) return KespParameterError;

    // The deepest ancestor cached before the merge: placeholders the merge
    // makes for missing ancestors start with the folder's totals already, so
    // the difference is carried from here up.
    PathTreeItem* old = FindFolderByPath(path);
    PathTreeItem* anchor = old ? old->parentItem() : nullptr;
    if (!old) {
        for (QString up = stringByDeletingSvrLastPathComponent(path); !up.isEmpty() && !anchor;) {
            anchor = FindFolderByPath(up);
            const QString next = stringByDeletingSvrLastPathComponent(up);
            // A path that no longer gets shorter would keep this loop running for ever.
            if (next == up) break;
            up = next;
        }
    }
    // Stays zero for a folder not cached before, so its full totals are carried up as the
    // difference.
    PathInfo::Totals before;
    if (old) {
        if (old->getPathInfo()) before = old->getPathInfo()->totals();
        // Removing the node destroys it, so old is not used after this; anchor lies above it and
        // stays valid. A root has no parent to be taken from and is emptied in place.
        if (PathTreeItem* parent = old->parentItem())
            parent->RemoveSubItem(old);  // the old subtree goes with it
        else
            old->EmptyItem();
    }

    // The order matters: an item added before its folder would create a placeholder, and the
    // folder's real record would then be dropped as a duplicate. The flag is false because the
    // listing's records already carry their totals.
    for (const std::shared_ptr<PathInfo>& record : pathInfos) AddPath(record, false);

    PathTreeItem* listed = FindFolderByPath(path);
    if (!listed) return KespParameterError;
    listed->setBInit(true);
    PathTreeItem* parent = listed->parentItem();
    // Done before the totals are read below, so that the difference carried up includes the
    // recount of a share user's folder.
    if (path == vlmShareRootName)
        m_shareRootItem->RefreshItemInfo();
    else if (parent == m_shareRootItem.get())
        listed->RefreshItemInfo();
    else if (path == vlmRootName)
        m_rootItem->RefreshItemInfo();

    if (parent && listed->getPathInfo()) {
        // If the folder went from 100 bytes and 4 files to 70 bytes and 6 files, the ancestors
        // from anchor upwards lose 30 bytes and gain 2 files.
        const PathInfo::Totals after = listed->getPathInfo()->totals();
        for (PathTreeItem* a = anchor; a; a = a->parentItem())
            if (a->getPathInfo()) carry(*a->getPathInfo(), before, after);
    }
    return KespNoError;
}

// Reads the cache alone: an empty list for a folder not listed yet does not mean that the folder
// is empty on the server.
std::optional<PathInfoArray> PathTree::GetSubFolderList(const QString& path, bool isRecursion) const {
    const PathTreeItem* node = FindItemByPath(path);
    if (!node) return std::nullopt;
    return node->GetSubFolders(isRecursion);
}

std::optional<PathInfoArray> PathTree::GetSubFileList(const QString& path, bool isRecursion) const {
    const PathTreeItem* node = FindItemByPath(path);
    if (!node) return std::nullopt;
    return node->GetSubFiles(isRecursion);
}

std::optional<PathInfoArray> PathTree::GetSubPathList(const QString& path, bool isRecursion) const {
    const PathTreeItem* node = FindItemByPath(path);
    if (!node) return std::nullopt;
    return node->GetSubPaths(isRecursion);
}

// The starting point is passed separately because RenamePath calls this with a node already
// detached from its parent.
void PathTree::subtractFromAncestors(PathTreeItem* from, const PathTreeItem* node) {
    const std::shared_ptr<PathInfo> record = node->getPathInfo();
    if (!record) return;
    const PathInfo::Totals t = record->totals();
    const bool isFolder = record->isFolder();
    // A file counts as one; a folder holding 3 files and 2 folders takes away 3 files and 3
    // folders.
    const quint64 files = isFolder ? t.files : 1;
    const quint64 folders = isFolder ? t.folders + 1 : 0;
    for (PathTreeItem* a = from; a; a = a->parentItem())
        if (a->getPathInfo()) a->getPathInfo()->subtractFromTotals(t.size, files, folders);
}

bool PathTree::RenamePath(const QString& path, const QString& newPathName) {
    if (newPathName.isEmpty()) return false;
    PathTreeItem* node = FindItemByPath(path);
    if (!node || !node->parentItem()) return false;
    PathTreeItem* parent = node->parentItem();
    // The node leaves its parent before its name changes, because the parent finds its children by
    // a key made from the name. From here moved owns the subtree.
    std::unique_ptr<PathTreeItem> moved = parent->RemoveSubItem(node);
    if (!moved) return false;
    const QString parentPath = stringByDeletingSvrLastPathComponent(path);
    moved->UpdateNewPath(stringByAppendingSvrPathComponent(parentPath, newPathName));
    // With the node already out, a change of case alone ("docs" to "Docs") does not collide with
    // itself. Put back into the same folder, it leaves the ancestors' totals as they were.
    if (!parent->FindSubItemByName(newPathName, moved->IsFolder()))
        parent->AddSubItem(std::move(moved));
    else
        subtractFromAncestors(parent, moved.get());  // the other item stays; this one leaves the totals
    return true;
}

bool PathTree::RemovePath(const QString& path) {
    PathTreeItem* node = FindItemByPath(path);
    if (!node) return false;
    PathTreeItem* parent = node->parentItem();
    if (!parent) return true;  // a root stays
    // Must come before the removal, which destroys the node whose record is read here.
    subtractFromAncestors(parent, node);
    parent->RemoveSubItem(node);
    return true;
}

bool PathTree::SetFileSize(const QString& path, quint64 size) {
    PathTreeItem* node = FindItemByPath(path);
    if (!node || node->IsFolder()) return false;
    const std::shared_ptr<PathInfo> record = node->getPathInfo();
    if (!record) return false;
    // The difference comes from the size in the cached record, so a caller must not write the new
    // size there first: the difference would be 0 and the ancestors would keep the old figure.
    const quint64 before = record->iSize();
    record->setISize(size);
    // Going from 100 to 250 bytes adds 150 to the ancestors, the way back subtracts 150; the
    // counts do not change.
    for (PathTreeItem* a = node->parentItem(); a; a = a->parentItem()) {
        if (!a->getPathInfo()) continue;
        if (size > before)
            a->getPathInfo()->addToTotals(size - before, 0, 0);
        else
            a->getPathInfo()->subtractFromTotals(before - size, 0, 0);
    }
    return true;
}

bool PathTree::RemovePathInto(const QString& path, const QString& into) {
    PathTreeItem* node = FindItemByPath(path);
    if (!node) return false;
    PathTreeItem* parent = node->parentItem();
    if (!parent) return true;  // a root stays
    // Holding the record keeps it alive after its node is destroyed below.
    const std::shared_ptr<PathInfo> record = node->getPathInfo();
    const PathInfo::Totals t = record ? record->totals() : PathInfo::Totals{};
    const bool isFolder = record && record->isFolder();
    subtractFromAncestors(parent, node);
    parent->RemoveSubItem(node);
    if (!record) return true;
    PathTreeItem* folder = nullptr;
    // Searched after the removal, so that a folder inside the removed subtree cannot be chosen.
    // The item gets no node in the target; it is only counted there.
    for (QString up = into; !up.isEmpty() && !folder;) {
        folder = FindFolderByPath(up);
        const QString next = stringByDeletingSvrLastPathComponent(up);
        if (next == up) break;
        up = next;
    }
    // These counts must match those of subtractFromAncestors: when a 10-byte file goes from
    // "/Docs" to "/Bin", "/Docs" loses what "/Bin" gains and the root ends where it began.
    const quint64 files = isFolder ? t.files : 1;
    const quint64 folders = isFolder ? t.folders + 1 : 0;
    for (PathTreeItem* a = folder; a; a = a->parentItem())
        if (a->getPathInfo()) a->getPathInfo()->addToTotals(t.size, files, folders);
    return true;
}

bool PathTree::EmptyFolder(const QString& path) {
    PathTreeItem* node = FindItemByPath(path);
    if (!node) return false;
    if (const std::shared_ptr<PathInfo> record = node->getPathInfo()) {
        // The folder itself stays, so unlike in RemovePath it is not counted among the folders
        // taken from its ancestors. Its own totals are cleared only after they have been read
        // here.
        const PathInfo::Totals t = record->totals();
        for (PathTreeItem* a = node->parentItem(); a; a = a->parentItem())
            if (a->getPathInfo()) a->getPathInfo()->subtractFromTotals(t.size, t.files, t.folders);
        record->setTotals({});
    }
    node->EmptyItem();
    return true;
}
