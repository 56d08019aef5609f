// The server pane's outline duties (FMSvrFileUIController.h): drags out of
// the pane, drops into it, the names promised to a local folder, expanding
// and collapsing rows, and the name cell's icon with its lock mark.
//
// A drag out carries three things: the server pane's marker, the paths one
// a line (what the local pane downloads on a drop), and as text the paths
// as an XML property list. Qt has no file promises: other programs get the
// text only.
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "server/ServerLog.h"

#include "browser/DragTypes.h"
#include "browser/IconProvider.h"

#include "shell/FMLogonController.h"
#include "shell/FileManagerAppDelegate.h"

#include <Bundle.h>
#include <NSString+ServerPath.h>
#include <PropertyList.h>

#include <QDir>
#include <QSet>
#include <QUrl>

namespace server {

namespace {

const QString kRoot = QStringLiteral("FMRoot");

bool isServerRoot(const QString& path) { return path == vlmRootName || path == vlmShareRootName; }

void setFocusMark() {
    if (FMSvrFileUIConfiguration::isJustShowFileList()) return;
    if (FileManagerAppDelegate* app = FMLogonController::delegate()) app->setForcusWndType(1);
}

// The local files of a drop: file URLs only, as clean absolute paths.
QStringList localPathsOf(const QMimeData* data) {
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (path.startsWith(QLatin1Char('/')) && path != QLatin1String("/")) paths << path;
    }
    return paths;
}

// A name that stays one entry of the destination folder.
bool isPlainName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString bundledImage(const QString& name) { return vlm::Bundle::pathForResource(name, QStringLiteral("png")); }

}  // namespace

// ---------------------------------------------------------------- the drag

QMimeData* FMSvrFileUIController::outlineViewWriteItems(const FileAttributeNodes& items) {
    setFocusMark();
    if (!FMLogonController::isLogon()) return nullptr;
    // Only the items below no other dragged item, by path (case ignored).
    QSet<QString> paths;
    for (const auto& item : items)
        if (item) paths.insert(item->filePath().toLower());
    FileAttributeNodes kept;
    for (const auto& item : items) {
        if (!item) continue;
        bool below = false;
        QString up = item->filePath();
        while (!below && up.size() > 1 && up != vlmShareRootName) {
            up = stringByDeletingSvrLastPathComponent(up);
            below = paths.contains(up.toLower()) && !isServerRoot(up);
        }
        if (!below) kept << item;
    }
    if (kept.isEmpty()) return nullptr;
    const FileAttributeNodes roots = rootContents();
    QStringList keptPaths;
    for (const auto& node : kept) {
        const QString path = node->filePath();
        if (node->permission() != kPermissionFullAccess || isServerRoot(path) || path == kRoot ||
            roots.contains(node) || m_manager->isPathOfRecycle(path))
            return nullptr;
        keptPaths << path;
    }
    {
        Locker guard(*this);
        m_draggedNodes = kept;
    }
    auto* data = new QMimeData;
    data->setData(QLatin1String(browser::kSvrOutlineDragType), QByteArray());
    data->setData(QLatin1String(browser::kServerPathsType), keptPaths.join(QLatin1Char('\n')).toUtf8());
    data->setText(QString::fromUtf8(vlm::plist::toData(QVariant(keptPaths), vlm::plist::Format::Xml)));
    m_dragData = data;
    return data;
}

QStringList FMSvrFileUIController::outlineViewNamesOfPromisedFilesDroppedAtDestination(
    const QString& destination, const FileAttributeNodes& items) {
    setFocusMark();
    if (destination.isEmpty()) return {};
    const QString folder = QDir::cleanPath(destination);
    QStringList paths;
    for (const auto& item : items) {
        if (!item) continue;
        const QString path = item->filePath();
        const QString name = svrLastPathComponent(path);
        if (!isPlainName(name) || !isPlainName(item->name())) {
            qCWarning(lcServer) << "server pane: a dragged name that would leave the destination is left out";
            continue;
        }
        const QString local = QDir::cleanPath(folder + QLatin1Char('/') + name);
        if (!local.startsWith(folder == QLatin1String("/") ? folder : folder + QLatin1Char('/'))) continue;
        paths << path;
    }
    if (!paths.isEmpty()) FMTransferController::shareTransferController().startDownLoad(paths, folder);
    return {};
}

// ---------------------------------------------------------------- drops

bool FMSvrFileUIController::outlineViewValidateDrop(const QMimeData* data, int row, bool fromThisOutline) {
    if (!data || !FMLogonController::isLogon()) return false;
    const auto proposed = row >= 0 ? nodeAtRow(row) : nullptr;
    if (proposed && rootContents().contains(proposed)) return false;
    if (fromThisOutline && data->hasFormat(QLatin1String(browser::kSvrOutlineDragType))) {
        const QString target = proposed ? proposed->filePath() : currentDirectory();
        for (const auto& dragged : draggedNodes())
            if (dragged && isPathOrBelow(target, dragged->filePath())) return false;
    }
    return true;
}

std::shared_ptr<FileAttributeNode> FMSvrFileUIController::svrDropTarget(int row) {
    if (row < 0) return parentNode();
    const auto node = nodeAtRow(row);
    if (!node || !node->isLeaf()) return node;
    // A file row: the folder row that holds it.
    const QModelIndex parent = rowIndex(row).parent();
    return parent.isValid() ? m_model.nodeAt(m_proxy.mapToSource(parent)) : nullptr;
}

bool FMSvrFileUIController::outlineViewAcceptDrop(const QMimeData* data, int row, bool fromThisOutline,
                                                  Qt::DropAction) {
    setFocusMark();
    if (!data || !FMLogonController::isLogon()) return false;
    const auto target = svrDropTarget(row);
    if (!target) return false;
    const QString targetPath = row < 0 ? currentDirectory() : target->filePath();
    if (targetPath == kRoot || targetPath == vlmShareRootName || target->permission() < kPermissionUploadAdd ||
        m_manager->isPathOfRecycle(targetPath))
        return false;
    if (fromThisOutline && data->hasFormat(QLatin1String(browser::kSvrOutlineDragType))) {
        QStringList moved;
        for (const auto& dragged : draggedNodes()) {
            if (!dragged) continue;
            const QString path = dragged->filePath();
            if (stringByDeletingSvrLastPathComponent(path).compare(targetPath, Qt::CaseInsensitive) != 0) moved << path;
        }
        if (moved.isEmpty()) return false;
        m_manager->moveItems(moved, targetPath, true);
        return true;
    }
    if (data->hasFormat(QLatin1String(browser::kLocOutlineDragType)) ||
        data->hasFormat(QLatin1String(browser::kUriListType))) {
        const QStringList paths = localPathsOf(data);
        if (!paths.isEmpty()) FMTransferController::shareTransferController().startUpload(paths, targetPath);
    }
    return true;
}

// ---------------------------------------------------------------- expand and collapse

void FMSvrFileUIController::outlineViewItemDidExpand(const QModelIndex& index) {
    setFocusMark();
    if (!FMLogonController::isLogon()) return;
    const QModelIndex source = m_proxy.mapToSource(index);
    const auto node = m_model.nodeAt(source);
    if (!node) return;
    std::shared_ptr<FileAttributeNode> twin;
    bool load = false, locks = false;
    {
        Locker guard(*this);
        if (!node->isExpanded()) {
            node->setIsExpanded(true);
            twin = findAttributeFromContents(node->filePath(), true);
            if (twin) twin->setIsExpanded(true);
            load = true;
        }
    }
    if (load) {
        // The children are listed (under the wait dialog) without the pane
        // lock, then attached under it: a change notice that needs the lock
        // never waits on the dialog.
        setRefreshPath(node->filePath());
        m_manager->addCurChildItemsWithLoop(node);
        setRefreshPath(QStringLiteral(""));
        // The lock marks of the rows below, as for a folder opened.
        locks = loadLocksOf(*node);
        Locker guard(*this);
        const auto children = node->children();
        node->setChildCount(children ? quint64(children->size()) : 0);
        if (twin && twin != node) {
            twin->setChildren(children);
            twin->setChildCount(node->childCount());
        }
    }
    m_model.bindChildren(source);
    // Rows bound at an earlier expansion keep the icons they copied then.
    if (locks) updateLockIcon(node->filePath());
    if (load) removeAllSelections();
}

void FMSvrFileUIController::outlineViewItemDidCollapse(const QModelIndex& index) {
    setFocusMark();
    const auto node = m_model.nodeAt(m_proxy.mapToSource(index));
    if (!node) return;
    node->setIsExpanded(false);
    if (const auto twin = findAttributeFromContents(node->filePath(), true)) twin->setIsExpanded(false);
}

// ---------------------------------------------------------------- the name cell

QString FMSvrFileUIController::cellIconName(const FileAttributeNode& node) {
    const QString path = node.filePath();
    if (!node.isLeaf()) return m_manager->getIconForFile(path, true);
    if (path.isNull()) return {};
    if (path.startsWith(QLatin1String("http://")))
        return QStringLiteral("text-html|") + bundledImage(QStringLiteral("GenericDocument"));
    const QString icon = m_manager->getIconForFile(path, false);
    switch (ManageFileLockList::shareManageFileLockList().isLockFile(path)) {
        case 1:
            return browser::overlaidIconName(icon, bundledImage(QStringLiteral("Lock16")));
        case 2:
        case 3:
            return browser::overlaidIconName(icon, bundledImage(QStringLiteral("LockBy16")));
        default:
            return icon;
    }
}

}  // namespace server
