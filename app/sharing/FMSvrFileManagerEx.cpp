/*
 * Builds the folder nodes of a picker tree whose top level is made here, not taken from the path
 * tree. Control starts at getAllRootNodes, which hands out one fixed node; when that node's path
 * comes back to listSubItems it yields the storage root, while other paths are looked up in the
 * shared path tree and their records pass through folderNode. The class keeps no state of its own,
 * so a listing reflects what the path tree answers at that moment.
 */
#include "sharing/FMSvrFileManagerEx.h"

#include "sharing/SharingLog.h"

#include <LoadString.h>
#include <MainThread.h>
#include <NSString+ServerPath.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QDateTime>

#include <cmath>

namespace sharing {

namespace {

QString text(const char* key, const char* defaultValue = "") {
    return LoadString::GetValueByKey(QLatin1String(key), QString::fromUtf8(defaultValue));
}

QString folderKind() { return text("stringFolder", "Folder"); }

// The service's levels are floats (6.5); the node keeps the whole part.
int wholePermission(double level) { return std::isfinite(level) ? int(std::trunc(level)) : 0; }

// Turns a path tree record into a node. One trailing slash is cut before the name is derived, so
// "/a/" is stored as "/a"; the size check keeps the root "/" from becoming empty.
std::shared_ptr<FileAttributeNode> folderNode(const PathInfo& info, bool expanded) {
    auto node = std::make_shared<FileAttributeNode>();
    QString path = info.path();
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    node->setFilePath(path);
    node->setName(svrLastPathComponent(path));
    node->setDateModified(info.modifyTime());
    node->setPermission(wholePermission(info.permissionID()));
    node->setSize(info.iSize());
    node->setIsLeaf(false);
    node->setFileKind(folderKind());
    node->setChildCount(info.iFiles() + info.iFolders());
    node->setIsExpanded(expanded);
    return node;
}

}  // namespace

QString FMSvrFileManagerEx::rootPath() { return QStringLiteral("FMRoot"); }

FileAttributeNodes FMSvrFileManagerEx::getAllRootNodes() {
    auto root = std::make_shared<FileAttributeNode>();
    root->setFilePath(rootPath());
    root->setName(stringWithFormat(text("stringRoot"), {text("stringCompanyName")}));
    root->setDateModified(QDateTime::currentDateTime());
    root->setPermission(0);
    root->setSize(0);
    root->setIsLeaf(false);
    root->setFileKind(folderKind());
    // Matches the single storage node that listSubItems returns for this root.
    root->setChildCount(1);
    root->setIsExpanded(true);
    return {root};
}

// Drops the success flag, so a failed listing and an empty folder look alike here; call
// listSubItems to tell them apart.
FileAttributeNodes FMSvrFileManagerEx::getCurSubItems(const QString& folder) {
    FileAttributeNodes items;
    listSubItems(folder, items);
    return items;
}

bool FMSvrFileManagerEx::listSubItems(const QString& folder, FileAttributeNodes& items) {
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    // The GUI thread waits in the tree's wait dialog; a worker lists plainly.
    const bool showProgress = vlm::isMainThread();
    // Cleared before the outcome is known, so a failed call leaves the list empty instead of
    // holding an earlier folder's nodes.
    items.clear();
    if (folder == rootPath()) {
        std::shared_ptr<PathInfo> info;
        // The result is judged by info alone: a null record leads to the fixed node below, so this
        // level succeeds either way.
        tree.FindPath(vlmRootName, info, showProgress);
        std::shared_ptr<FileAttributeNode> storage;
        if (info) {
            storage = folderNode(*info, true);
        } else {
            storage = std::make_shared<FileAttributeNode>();
            storage->setFilePath(vlmRootName);
            storage->setDateModified(QDateTime::currentDateTime());
            storage->setPermission(0);
            storage->setSize(0);
            storage->setIsLeaf(false);
            storage->setFileKind(folderKind());
            storage->setChildCount(0);
            storage->setIsExpanded(true);
        }
        storage->setName(text("stringMyStorge"));
        items << storage;
        return true;
    }
    PathInfoArray records;
    const quint64 code = tree.GetSubList(folder, records, showProgress, false);
    if (code != KespNoError) {
        qCDebug(lcSharing).noquote() << QStringLiteral("picker: listing a folder gave %1").arg(code);
        return false;
    }
    for (const auto& record : records)
        if (record && record->isShow() && record->isFolder() && record->path() != vlmShareRootName)
            items << folderNode(*record, false);
    return true;
}

}  // namespace sharing
