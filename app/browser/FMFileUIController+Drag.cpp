// The pane's drags and drops (FMFileUIController.h): the data of a drag that
// starts in the outline, whether a drop is taken, and what it does.
//
// Every road follows one rule: an item the sync manager does not let the
// user act on is skipped, with one message per drop, and the sync manager
// hears of what was moved or copied into a synchronised folder.
#include "browser/FMFileUIController.h"

#include "browser/BrowserLog.h"
#include "browser/DragTypes.h"

#include "shell/FMLogonController.h"
#include "shell/FileManagerAppDelegate.h"

#include <LoadString.h>
#include <StringFormat.h>
#include <VLMMessagebox.h>

#include <QDir>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace browser {

namespace {

const QString kRoot = QStringLiteral("FMRoot");

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

QString lastComponent(const QString& path) { return path.section(QLatin1Char('/'), -1); }

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

void setFocusMark() {
    if (FileManagerAppDelegate* app = FMLogonController::delegate()) app->setForcusWndType(0);
}

// The local files of a drop: file URLs only (anything else is not ours to
// take), as clean absolute paths.
QStringList localPathsOf(const QMimeData* data) {
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (path.startsWith(QLatin1Char('/')) && path != QLatin1String("/")) paths << path;
    }
    return paths;
}

QStringList serverPathsOf(const QMimeData* data) {
    QStringList paths;
    for (const QString& line : QString::fromUtf8(data->data(QLatin1String(kServerPathsType))).split(QLatin1Char('\n')))
        if (!line.isEmpty()) paths << line;
    return paths;
}

// Tells the user once per drop that a synchronised item stays where it is.
class SyncRefusal {
public:
    bool allows(const QString& path) {
        if (ManageSyncTask::shareManageSyncTask().canProceedUserAction(path, true)) return true;
        if (!m_told)
            VLMMessagebox::InitWithMessage(QStringLiteral(""), stringWithFormat(text("CanNotMoveSyncPath"), {path}), 0);
        m_told = true;
        return false;
    }

private:
    bool m_told = false;
};

}  // namespace

void FMFileUIController::outlineViewSelectionDidChange() {
    if (!m_clearingSelection) setFocusMark();
    refreshActionMenu();
}

FileAttributeNodes FMFileUIController::draggedNodes() const {
    Locker guard(*this);
    return m_draggedNodes;
}

// ---------------------------------------------------------------- the drag

QMimeData* FMFileUIController::outlineViewWriteItems(const FileAttributeNodes& items) {
    setFocusMark();
    // Only the items below no other dragged item (filterParentNode's rule;
    // a row lies below another exactly when its path does, so a large drag
    // is filtered by paths, not by pairs of rows).
    QSet<QString> paths;
    for (const auto& item : items)
        if (item) paths.insert(item->filePath());
    FileAttributeNodes kept;
    for (const auto& item : items) {
        if (!item) continue;
        bool below = false;
        for (QString up = parentOf(item->filePath()); !below && up != QLatin1String("/"); up = parentOf(up))
            below = paths.contains(up);
        if (!below) kept << item;
    }
    if (kept.isEmpty()) return nullptr;

    const QStringList roots = m_fileManager ? m_fileManager->getRootPaths() : QStringList();
    const FileAttributeNodes rootNodes = rootContents();
    QList<QUrl> urls;
    for (const auto& node : kept) {
        const QString path = node->filePath();
        const bool root = rootNodes.contains(node) || std::any_of(roots.cbegin(), roots.cend(), [&](const QString& r) {
                              return pathsEqual(r, path);
                          });
        if (root || path == kRoot) return nullptr;
        urls << QUrl::fromLocalFile(path);
    }
    {
        Locker guard(*this);
        m_draggedNodes = kept;
    }
    auto* data = new QMimeData;
    data->setData(QLatin1String(kLocOutlineDragType), QByteArray());
    data->setUrls(urls);
    m_dragData = data;
    return data;
}

// ---------------------------------------------------------------- drops

std::shared_ptr<FileAttributeNode> FMFileUIController::dropTarget(int row) const {
    std::shared_ptr<FileAttributeNode> target;
    if (row < 0) {
        if (currentDirectory() == kRoot) return nullptr;
        target = parentNode();
    } else {
        const auto node = nodeAtRow(row);
        if (!node || rootContents().contains(node)) return nullptr;
        if (!node->isLeaf()) {
            target = node;
        } else {
            // A file row: the folder that holds it, when it has a row.
            const QModelIndex parent = rowIndex(row).parent();
            if (!parent.isValid()) return nullptr;
            target = m_model.nodeAt(m_proxy.mapToSource(parent));
        }
    }
    if (!target || target->filePath().isEmpty() || target->filePath() == kRoot) return nullptr;
    return target;
}

bool FMFileUIController::outlineViewValidateDrop(const QMimeData* data, int row, bool fromThisOutline) {
    setFocusMark();
    if (!data) return false;
    const auto target = dropTarget(row);
    if (!target) return false;
    if (data->hasFormat(QLatin1String(kLocOutlineDragType))) {
        if (!fromThisOutline) return true;
        // Not onto a dragged item or below it (the row proposed, then the
        // folder it means).
        const auto proposed = row >= 0 ? nodeAtRow(row) : nullptr;
        for (const auto& dragged : draggedNodes()) {
            const QString path = dragged->filePath();
            if ((proposed && isPathOrBelow(proposed->filePath(), path)) || isPathOrBelow(target->filePath(), path))
                return false;
        }
        return true;
    }
    if (data->hasFormat(QLatin1String(kSvrOutlineDragType))) return true;
    return !localPathsOf(data).isEmpty();
}

bool FMFileUIController::outlineViewAcceptDrop(const QMimeData* data, int row, bool fromThisOutline,
                                               Qt::DropAction action) {
    if (!outlineViewValidateDrop(data, row, fromThisOutline) || !m_fileManager) return false;
    const auto target = dropTarget(row);
    if (data->hasFormat(QLatin1String(kLocOutlineDragType))) {
        if (fromThisOutline) return moveDraggedNodes(target);
        return dropLocalPaths(localPathsOf(data), target, true);
    }
    if (data->hasFormat(QLatin1String(kSvrOutlineDragType))) {
        Locker guard(*this);
        const QStringList paths = serverPathsOf(data);
        // The tree follows when the files arrive (the folder monitor).
        if (!paths.isEmpty()) FMTransferController::shareTransferController().startDownLoad(paths, target->filePath());
        return true;
    }
    // Another program: a copy unless the user or the program asks to move.
    return dropLocalPaths(localPathsOf(data), target, action == Qt::MoveAction);
}

bool FMFileUIController::moveDraggedNodes(const std::shared_ptr<FileAttributeNode>& target) {
    Locker guard(*this);
    // The pane's own changes do not come back as watch events.
    stopWatchEvent();
    const QString targetPath = target->filePath();
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    const bool intoSync = sync.IsSyncTaskPath(targetPath, true);
    struct Move {
        std::shared_ptr<FileAttributeNode> node, oldParent;
        QString oldPath;
        bool done = false;
    };
    // The sync manager is asked (and the user told) on this thread first;
    // then one worker moves the items while the GUI thread repaints.
    SyncRefusal refusal;
    std::vector<Move> moves;
    // The folder of each shown row: its parent row's node, else the shown
    // folder (one walk over the rows for the whole drop).
    QHash<const FileAttributeNode*, std::shared_ptr<FileAttributeNode>> folders;
    for (const QModelIndex& row : visibleRows())
        if (const auto node = m_model.nodeAt(m_proxy.mapToSource(row)))
            if (const auto folder = m_model.nodeAt(m_proxy.mapToSource(row.parent())))
                folders.insert(node.get(), folder);
    const auto shownFolder = parentNode();
    for (const auto& node : m_draggedNodes) {
        const QString oldPath = node->filePath();
        if (pathsEqual(parentOf(oldPath), targetPath)) continue;  // already there
        if (!refusal.allows(oldPath)) continue;
        moves.push_back({node, folders.value(node.get(), shownFolder), oldPath});
    }
    listOnWorker([&] {
        for (Move& move : moves) move.done = m_fileManager->movefile(move.oldPath, targetPath);
    });
    QStringList moved;
    QSet<const FileAttributeNode*> movedNodes;
    for (const Move& move : moves) {
        if (!move.done) continue;  // the item stays where it was
        const auto& node = move.node;
        const QString newPath = joined(targetPath, lastComponent(move.oldPath));
        recurSetNewPath(node, move.oldPath, newPath);
        node->setFilePath(newPath);
        if (const auto& oldParent = move.oldParent) {
            auto& dictionary = oldParent->childrenDictionary();
            const QString key = oldParent->childKey(node->name());
            if (dictionary.value(key) == node) dictionary.remove(key);
            movedNodes.insert(node.get());
        }
        // A folder not listed yet lists its new item when it opens.
        if (target->children() && !target->childrenDictionary().contains(target->childKey(node->name()))) {
            target->children()->append(node);
            target->setChildrenDict(node, target->childKey(node->name()));
        }
        moved << move.oldPath;
    }
    // The old folders lose their moved rows; dates and counts, once each.
    QList<std::shared_ptr<FileAttributeNode>> changed{target};
    for (const Move& move : moves)
        if (move.done && move.oldParent && !changed.contains(move.oldParent)) {
            changed << move.oldParent;
            if (move.oldParent->children())
                move.oldParent->children()->removeIf(
                    [&](const std::shared_ptr<FileAttributeNode>& child) { return movedNodes.contains(child.get()); });
        }
    for (const auto& folder : changed) {
        if (folder->children()) folder->setChildCount(quint64(folder->children()->size()));
        folder->setDateModified(m_fileManager->getFileModifyDate(folder->filePath()));
    }
    reloadListItems();
    if (intoSync && !moved.isEmpty()) sync.syncPastPathByUser(moved, targetPath, true, true);
    const QString shown = currentDirectory();
    if (shown != kRoot) startWatchEvent(shown);
    return true;
}

bool FMFileUIController::dropLocalPaths(const QStringList& paths, const std::shared_ptr<FileAttributeNode>& target,
                                        bool move) {
    if (paths.isEmpty()) return false;
    Locker guard(*this);
    stopWatchEvent();
    const QString targetPath = target->filePath();
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    const bool intoSync = sync.IsSyncTaskPath(targetPath, true);
    SyncRefusal refusal;
    QStringList sources;
    for (const QString& path : paths) {
        if (pathsEqual(parentOf(path), targetPath)) continue;  // already there
        if (refusal.allows(path)) sources << path;
    }
    // One worker does the file work; a new item's node is made there too.
    QList<std::shared_ptr<FileAttributeNode>> added;
    QStringList done;
    listOnWorker([&] {
        for (const QString& path : sources) {
            const QString newPath = joined(targetPath, lastComponent(path));
            bool ok = false;
            if (move)
                ok = m_fileManager->movefile(path, targetPath);
            else  // a copy never replaces: a taken name skips the item
                ok = !m_fileManager->fileExistsAtPath(newPath) && m_fileManager->copyFile(path, targetPath);
            if (!ok) continue;
            done << path;
            added << m_fileManager->getFileAttributeByPath(newPath);
        }
    });
    for (qsizetype i = 0; i < done.size(); ++i) {
        // A moved item shown elsewhere in the tree leaves its old place.
        if (move) deleteFileFromContents(done[i]);
        const auto& node = added[i];
        if (node && target->children() && !target->childrenDictionary().contains(target->childKey(node->name()))) {
            target->children()->append(node);
            target->setChildrenDict(node, target->childKey(node->name()));
        }
    }
    if (target->children()) target->setChildCount(quint64(target->children()->size()));
    target->setDateModified(m_fileManager->getFileModifyDate(targetPath));
    if (!done.isEmpty()) reloadListItems();
    if (intoSync && !done.isEmpty()) sync.syncPastPathByUser(done, targetPath, true, move);
    const QString shown = currentDirectory();
    if (shown != kRoot) startWatchEvent(shown);
    return true;
}

}  // namespace browser
