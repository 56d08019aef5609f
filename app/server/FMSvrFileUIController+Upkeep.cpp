// The server pane's tree upkeep: the path tree's changes patched into the
// nodes the pane holds (FMSvrFileUIController.h).
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "server/ServerLog.h"

#include "shell/FMGlobalFunction.h"

#include <Functions.h>
#include <LoadString.h>
#include <MainThread.h>
#include <ManageDebugLog.h>
#include <NSString+ServerPath.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QHash>

namespace server {

namespace {

const QString kRoot = QStringLiteral("FMRoot");

QString text(const char* key, const char* fallback = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

// A path without its trailing "/" (the roots keep theirs).
QString trimmed(const QString& path) {
    return path.size() > 2 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

QString parentOf(const QString& path) { return stringByDeletingSvrLastPathComponent(trimmed(path)); }

// A node of a record, as the tree's patches make it: the record's counts as
// its child count.
std::shared_ptr<FileAttributeNode> patchNode(const PathInfo& record) {
    auto node = FMSvrFileManager::nodeFromPathInfo(record, false);
    const QString path = trimmed(record.path());
    node->setFilePath(path);
    node->setName(svrLastPathComponent(path));
    return node;
}

// Size, date and level of a node from its record.
void updateAttributes(FileAttributeNode& node, const PathInfo& record) {
    node.setSize(record.iSize());
    node.setDateModified(record.modifyTime());
    node.setPermission(int(record.permissionID()));
}

void appendChild(FileAttributeNode& folder, const std::shared_ptr<FileAttributeNode>& child) {
    if (!folder.children()) folder.setChildren(std::make_shared<FileAttributeNodes>());
    folder.children()->append(child);
    folder.setChildrenDict(child, folder.childKey(child->name()));
    folder.setChildCount(quint64(folder.children()->size()));
}

void removeChild(FileAttributeNode& folder, const std::shared_ptr<FileAttributeNode>& child) {
    if (!folder.children()) return;
    const QString key = folder.childKey(child->name());
    if (folder.childrenDictionary().value(key) == child) folder.childrenDictionary().remove(key);
    folder.children()->removeAll(child);
    folder.setChildCount(quint64(folder.children()->size()));
}

bool hasLoadedChildren(const FileAttributeNode& node) {
    const auto children = node.children();
    return children && !children->isEmpty();
}

// A folder's own row (size, date, level) from the path tree's cached record,
// its children left alone; true when the row changed (the caller reloads the
// list on the GUI thread).
bool updateOwnRow(FMSvrFileUIController& pane, const std::shared_ptr<FileAttributeNode>& folder) {
    const QString folderPath = folder->filePath();
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    if (!tree.IsPathExist(folderPath)) return false;
    std::shared_ptr<PathInfo> own;
    if (tree.FindPath(folderPath, own, false) != KespNoError || !own) return false;
    browser::FMFileUIController::Locker guard(pane);
    if (!pane.isInTree(folder)) return false;
    updateAttributes(*folder, *own);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- refresh

void FMSvrFileUIController::refreshItemsByPath(const QString& path) {
    if (path.isEmpty()) return;
    const QString target = trimmed(path);
    // The listing carried the folder's new figure up through the folders
    // above it.
    refreshSizesAbove(target);
    const auto start = findAttributeFromContents(target, true);
    bool compared = false;
    {
        Locker guard(*this);
        compared =
            start && (hasLoadedChildren(*start) || start->isExpanded() || pathsEqual(m_currentDirectory, target));
        if (!compared)
            FMGlobalFunction::FMLog(stringWithFormat(QStringLiteral("Can't refresh. Current path:%@, refresh path:%@"),
                                                     {m_currentDirectory, path}),
                                    QStringLiteral("refreshItemsByPath"));
    }
    if (!compared) {
        // Its children are not loaded, but its own row follows the tree's
        // record (the size of a folder just emptied), read from the cache:
        // the folder's level was listed when its row was made.
        if (start && updateOwnRow(*this, start)) postToPane([this] { reloadSvrListItemsEx(); });
        return;
    }
    using Pair = std::pair<std::shared_ptr<FileAttributeNode>, std::shared_ptr<FileAttributeNode>>;
    QList<Pair> deleted, added;
    QList<std::shared_ptr<FileAttributeNode>> queue{start};
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    while (!queue.isEmpty()) {
        const auto folder = queue.takeFirst();
        const QString folderPath = folder->filePath();
        // The level is listed first, outside the pane lock.
        std::shared_ptr<PathInfo> own;
        const quint64 found = tree.FindPath(folderPath, own, false);
        PathInfoArray records;
        setBClickSvrPath(true);
        const quint64 listed = tree.GetSubList(folderPath, records, false, false);
        setBClickSvrPath(false);

        Locker guard(*this);
        if (!isInTree(folder)) {
            FMGlobalFunction::FMLog(QStringLiteral("a folder gone meanwhile is skipped: ") + folderPath,
                                    QStringLiteral("refreshItemsByPath"));
            continue;
        }
        if (found == KespNoError && own) {
            updateAttributes(*folder, *own);
            // The roots keep their fixed names.
            if (!tree.IsRootPath(folderPath)) {
                folder->setFilePath(trimmed(own->path()));
                folder->setName(own->name().isEmpty() ? svrLastPathComponent(trimmed(own->path())) : own->name());
            }
        }
        if (listed != KespNoError) {
            // The rows stay as they were: a listing that failed says nothing
            // about what is gone.
            FMGlobalFunction::FMLog(QStringLiteral("listing failed (%1), rows kept: %2").arg(listed).arg(folderPath),
                                    QStringLiteral("refreshItemsByPath"));
            continue;
        }
        // Hidden entries are not shown by the listing either.
        records.removeIf([](const auto& record) { return !record || !record->isShow(); });
        // Each record's index by its lower-cased path; a child takes the
        // last index not yet taken (the same answer as a walk from the end).
        QHash<QString, QList<qsizetype>> byPath;
        for (qsizetype i = 0; i < records.size(); ++i) byPath[trimmed(records[i]->path()).toLower()] << i;
        QList<bool> taken(records.size(), false);
        const FileAttributeNodes children = folder->children() ? *folder->children() : FileAttributeNodes();
        for (qsizetype c = children.size() - 1; c >= 0; --c) {
            const auto& child = children[c];
            if (!child) continue;
            auto it = byPath.find(child->filePath().toLower());
            if (it != byPath.end() && !it->isEmpty()) {
                const qsizetype index = it->takeLast();
                taken[index] = true;
                const PathInfo& record = *records[index];
                const QString recordPath = trimmed(record.path());
                // A name that changed in letter case only is taken too.
                const QString oldKey = folder->childKey(child->name());
                updateAttributes(*child, record);
                child->setFilePath(recordPath);
                child->setName(svrLastPathComponent(recordPath));
                if (folder->childrenDictionary().value(oldKey) == child) folder->childrenDictionary().remove(oldKey);
                folder->setChildrenDict(child, folder->childKey(child->name()));
                if (hasLoadedChildren(*child) || child->isExpanded()) queue << child;
            } else {
                removeChild(*folder, child);
                deleted << Pair{folder, child};
            }
        }
        postToPane([this] {
            refreshPathMenu();
            removeAllSelections();
            refreshActionMenu();
        });
        const bool attach = hasLoadedChildren(*folder) || folder->isExpanded() || pathsEqual(folderPath, target);
        for (qsizetype i = 0; i < records.size(); ++i) {
            if (taken[i]) continue;
            const auto node = patchNode(*records[i]);
            if (attach) appendChild(*folder, node);
            added << Pair{folder, node};
        }
        if (folder->children()) folder->setChildCount(quint64(folder->children()->size()));
    }
    if (deleted.isEmpty() && added.isEmpty()) postToPane([this] { reloadSvrListItemsEx(); });
    for (const auto& [folder, node] : deleted) addChangedAboutDelete(folder, node);
    for (const auto& [folder, node] : added) addChangedAboutCreateEx(folder, node);
}

// ---------------------------------------------------------------- remove

void FMSvrFileUIController::deleteItemsFromContent(const QStringList& paths) {
    if (paths.isEmpty()) return;
    Locker guard(*this);
    // The items leave whichever loaded folder holds them (the shown one, one
    // expanded in place), and the folders above them take their new sizes.
    QStringList working;
    for (const QString& path : paths) {
        working << trimmed(path);
        refreshSizesAbove(path);
    }
    bool changed = false;
    for (qsizetype r = m_rootContents.size() - 1; r >= 0; --r) {
        const auto root = m_rootContents[r];
        if (!root) continue;
        const qsizetype at = working.indexOf(root->filePath());
        if (at >= 0) {
            m_rootContents.removeAt(r);
            working.removeAt(at);
            if (working.isEmpty()) return;
        } else if (recurDeleteItems(working, root)) {
            changed = true;
        }
    }
    if (!changed) {
        ManageDebugLog::shareManageDebugLog().AddLog(
            stringWithFormat(QStringLiteral("deleteItemsFromContent-skip: %@"), {paths.first()}));
        return;
    }
    addChangeAboutDeleteEx();
}

bool FMSvrFileUIController::recurDeleteItems(QStringList& paths, const std::shared_ptr<FileAttributeNode>& node) {
    if (!node || paths.isEmpty()) return false;
    Locker guard(*this);
    bool changed = false;
    const FileAttributeNodes children = node->children() ? *node->children() : FileAttributeNodes();
    for (qsizetype c = children.size() - 1; c >= 0 && !paths.isEmpty(); --c) {
        const auto& child = children[c];
        if (!child) continue;
        const QString childPath = child->filePath();
        bool removed = false;
        for (qsizetype q = paths.size() - 1; q >= 0; --q) {
            const QString& path = paths[q];
            if (isPathOrBelow(path, childPath) && !pathsEqual(path, childPath)) {
                // A folder above a removed item.
                const quint64 size = TransferApiUtil::sharePathTreeController().GetFileSize(childPath);
                if (child->getFileSize() != size) {
                    child->setSize(size);
                    changed = true;
                }
            } else if (pathsEqual(path, childPath)) {
                addChangedAboutDelete(node, child);
                postToPane([this, childPath] { removeFromPathMenu(childPath); });
                deleteLogDirectory(childPath);
                paths.removeAt(q);
                removeChild(*node, child);
                removed = true;
                changed = true;
                if (paths.isEmpty()) return true;
            }
        }
        if (!removed && child->children() && recurDeleteItems(paths, child)) changed = true;
    }
    return changed;
}

// ---------------------------------------------------------------- add

void FMSvrFileUIController::addItemsToContent(const PathInfoArray& records) {
    Locker guard(*this);
    for (const auto& record : records)
        if (record) addFileToContentsEx(*record, false);
}

void FMSvrFileUIController::addFileToContentsEx(const PathInfo& record, bool expandParent) {
    addRecordToShownFolder(record, expandParent, true);
}

void FMSvrFileUIController::addFileToContentsWithoutNotification(const PathInfo& record, bool expandParent) {
    addRecordToShownFolder(record, expandParent, false);
}

void FMSvrFileUIController::addRecordToShownFolder(const PathInfo& record, bool expandParent, bool notifyNew) {
    Locker guard(*this);
    const QString path = trimmed(record.path());
    // The folders above take the item's size also where the pane shows no
    // folder (its top, with the storage's row).
    refreshSizesAbove(path);
    if (!m_parentNode) return;
    ManageDebugLog::shareManageDebugLog().AddLog(stringWithFormat(QStringLiteral("addFileToContentsEx: %@"), {path}));
    const auto parent = patchedFolder(parentOf(path));
    if (!parent) {
        ManageDebugLog::shareManageDebugLog().AddLog(
            stringWithFormat(QStringLiteral("addFileToContentsEx-skip: %@"), {path}));
        return;
    }
    const QString name = svrLastPathComponent(path);
    if (const auto held = parent->childrenDictionary().value(parent->childKey(name))) {
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("addFileToContentsEx-exist"));
        updateAttributes(*held, record);
        addChangedAboutCreateEx(parent, held);
        return;
    }
    const auto node = patchNode(record);
    if (!expandParent || hasLoadedChildren(*parent)) appendChild(*parent, node);
    if (notifyNew) addChangedAboutCreateEx(parent, node);
}

std::shared_ptr<FileAttributeNode> FMSvrFileUIController::patchedFolder(const QString& folderPath) {
    Locker guard(*this);
    const QString path = trimmed(folderPath);
    if (m_parentNode && pathsEqual(m_parentNode->filePath(), path)) return m_parentNode;
    const auto folder = findAttributeFromContents(path, true);
    if (!folder || folder->isLeaf() || !(hasLoadedChildren(*folder) || folder->isExpanded())) return nullptr;
    return folder;
}

void FMSvrFileUIController::refreshSizesAbove(const QString& path) { refreshSizesDownTo(parentOf(trimmed(path))); }

void FMSvrFileUIController::refreshFolderSizes(const QString& folderPath) {
    if (folderPath.isEmpty()) return;
    refreshSizesDownTo(trimmed(folderPath));
}

void FMSvrFileUIController::refreshSizesDownTo(const QString& folderPath) {
    Locker guard(*this);
    const QString parentPath = folderPath;
    const QString rootPath = Functions::IsSharePath(parentPath) ? vlmShareRootName : vlmRootName;
    std::shared_ptr<FileAttributeNode> folder, above, changed, changedParent;
    for (const auto& root : m_rootContents)
        if (root && root->filePath() == rootPath) folder = root;
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    // Down from the root along the path, one loaded level at a time, to the
    // item's folder.
    while (folder) {
        const QString folderPath = folder->filePath();
        if (tree.IsPathExist(folderPath)) {
            const quint64 size = tree.GetFileSize(folderPath);
            if (folder->getFileSize() != size) {
                folder->setSize(size);
                changed = folder;
                changedParent = above;
            }
        }
        if (pathsEqual(folderPath, parentPath)) break;
        const qsizetype from = folderPath.size() + (folderPath.endsWith(QLatin1Char('/')) ? 0 : 1);
        if (from >= parentPath.size() || !isPathOrBelow(parentPath, folderPath)) break;
        const qsizetype end = parentPath.indexOf(QLatin1Char('/'), from);
        above = folder;
        folder = folder->childrenDictionary().value(folder->childKey(parentPath.mid(from, end < 0 ? -1 : end - from)));
    }
    if (changed && changedParent) {
        addChangedAboutCreateEx(changedParent, changed);
    } else if (changed && pathsEqual(m_currentDirectory, kRoot)) {
        // A root alone: its row is one of the top list's.
        postToPane([this] { reloadSvrListItemsEx(); });
    }
}

void FMSvrFileUIController::addFileToContents(const PathInfo& record, bool expandParent) {
    Locker guard(*this);
    const QString path = trimmed(record.path());
    const QString parentPath = parentOf(path);
    const bool share = Functions::IsSharePath(path);
    const QString rootPath = share ? vlmShareRootName : vlmRootName;
    std::shared_ptr<FileAttributeNode> base;
    if (m_rootContents.size() == 1 && m_rootContents.first() && m_rootContents.first()->filePath() == kRoot) {
        // The folder picker: the own storage is a child of its one root.
        const auto pickerRoot = m_rootContents.first();
        if (share) {
            if (pickerRoot->children())
                for (const auto& child : *pickerRoot->children())
                    if (child && child->filePath() == rootPath) base = child;
        } else {
            const QString key = text("stringMyStorge").toLower();
            if (pickerRoot->children())
                for (const auto& child : *pickerRoot->children())
                    if (child && child->name().toLower() == key) base = child;
        }
    } else {
        for (const auto& root : m_rootContents)
            if (root && root->filePath() == rootPath) base = root;
    }
    if (!base) return;
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    std::shared_ptr<FileAttributeNode> parent;
    if (pathsEqual(base->filePath(), parentPath)) {
        parent = base;
    } else {
        if (!record.isFolder()) base->setSize(tree.GetFileSize(base->filePath()));
        // Down from the root along the path, one level at each "/".
        auto current = base;
        for (qsizetype slash = path.indexOf(QLatin1Char('/'), rootPath.size()); slash > 0 && current;
             slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
            const QString prefix = path.left(slash);
            const auto next = current->childrenDictionary().value(current->childKey(svrLastPathComponent(prefix)));
            if (!next) break;
            if (pathsEqual(prefix, parentPath)) {
                parent = next;
                break;
            }
            next->setSize(tree.GetFileSize(prefix));
            current = next;
        }
    }
    if (!parent) return;
    if (expandParent) parent->setIsExpanded(true);
    parent->setSize(tree.GetFileSize(parent->filePath()));
    const bool hadChildren = hasLoadedChildren(*parent);
    if (hadChildren || pathsEqual(m_currentDirectory, parentPath) || parent->isExpanded()) {
        const auto node = patchNode(record);
        if (!expandParent || hadChildren) appendChild(*parent, node);
        addChangedAboutCreateEx(parent, node);
    }
}

// ---------------------------------------------------------------- rename

void FMSvrFileUIController::renameFileFromContents(const QString& oldPath, const QString& newName) {
    const QString old = trimmed(oldPath);
    const QString parentPath = parentOf(old);
    // The end of an upload renames its part file once more after its record
    // took the whole size: the folders above follow also where the pane
    // holds no loaded folder of it.
    refreshSizesAbove(old);
    if (!patchedFolder(parentPath)) {
        ManageDebugLog::shareManageDebugLog().AddLog(
            stringWithFormat(QStringLiteral("renameFileFromContents-skip: %@"), {oldPath}));
        return;
    }
    // The record under the new name, read before the pane lock (its folder
    // is listed: nothing is requested). The end of an upload renames its
    // part file, then gives the record its size and time and tells of the
    // rename once more: the row takes them then.
    std::shared_ptr<PathInfo> record;
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    const QString renamed = stringByAppendingSvrPathComponent(parentPath, newName);
    if (tree.IsPathExist(renamed) && tree.FindPath(renamed, record, false) != KespNoError) record = nullptr;
    Locker guard(*this);
    const auto parent = patchedFolder(parentPath);
    if (!parent) {
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("renameFileFromContents: didnot find parent node"));
        return;
    }
    const QString oldKey = parent->childKey(svrLastPathComponent(old));
    const auto child = parent->childrenDictionary().value(oldKey);
    if (!child) {
        const auto already = parent->childrenDictionary().value(parent->childKey(newName));
        if (already && record && already->isLeaf() == !record->isFolder()) {
            updateAttributes(*already, *record);
            addChangedAboutReNameEx();
        }
        return;
    }
    if (record && child->isLeaf() == !record->isFolder()) updateAttributes(*child, *record);
    parent->childrenDictionary().remove(oldKey);
    parent->setChildrenDict(child, parent->childKey(newName));
    const QString newPath = stringByAppendingSvrPathComponent(parent->filePath(), newName);
    child->setName(newName);
    child->setFilePath(newPath);
    if (child->isLeaf()) {
        child->setFileKind(FMSvrFileManager::fileKindText(newPath));
    } else {
        child->setFileKind(text("stringFolder", "Folder"));
        recurSetNewPath(child, old, newPath);
    }
    addChangedAboutReNameEx();
}

// ---------------------------------------------------------------- re-binding

void FMSvrFileUIController::reloadSvrListItemsWithPathInfo(const PathInfo& record) {
    if (!vlm::isMainThread()) {
        auto copy = std::make_shared<PathInfo>(record);
        postToPane([this, copy] { reloadSvrListItemsWithPathInfo(*copy); });
        return;
    }
    addFileToContentsWithoutNotification(record, false);
    reloadListItems();
    const int row = findRowIndexByPath(trimmed(record.path()));
    if (row < 0) return;
    removeAllSelections();
    selectRow(row);
    Q_EMIT editRequested(rowIndex(row));
}

QString FMSvrFileUIController::getNewFolderpath() {
    const auto node = parentNode();
    if (!node) return QString();
    return stringByAppendingSvrPathComponent(node->filePath(), getNewFolderName());
}

// ---------------------------------------------------------------- actions

void FMSvrFileUIController::newFolderAction() {
    const QString path = getNewFolderpath();
    if (path.isEmpty()) return;
    {
        std::lock_guard<std::mutex> guard(m_fieldLock);
        m_folderPathLog = path;
    }
    // The new row is put into name editing by reloadSvrListItemsWithPathInfo.
    m_manager->createNewPath(path);
}

void FMSvrFileUIController::refreshAction() {
    setManualRefresh(true);
    const QString directory = currentDirectory();
    if (directory == QLatin1String("ManageShare") || directory == QLatin1String("ManagePublish")) {
        // The table's own Refresh: the same reload, rebuild and failure text.
        if (m_shareUIController) m_shareUIController->refreshAction();
    } else {
        setRefreshPath(directory);
        m_manager->refreshItems(directory);
        setRefreshPath(QStringLiteral(""));
    }
    setManualRefresh(false);
}

}  // namespace server
