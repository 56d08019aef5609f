// The server pane's remote shortcut to the clicked folder
// (FMSvrFileUIController.h).
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "server/RemoteShortcut.h"
#include "server/ServerLog.h"

#include <NSString+ServerPath.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QTemporaryDir>

namespace server {

void FMSvrFileUIController::createRemoteShortcutMenuCurrentPath() {
    const auto node = chosenNode();
    // A file holds no shortcut.
    if (!node || node->isLeaf()) return;
    const QString folder = node->filePath();
    // The name is made unique among the folder's own children on the server,
    // so that the upload never replaces an item of that name.
    PathInfoArray children;
    const quint64 code = TransferApiUtil::sharePathTreeController().GetSubList(folder, children, false, false);
    if (code != KespNoError) {
        qCInfo(lcServer) << "remote shortcut: the folder cannot be listed:" << code;
        return;
    }
    QStringList taken;
    for (const auto& child : children)
        if (child) taken << child->name();
    const QString name = RemoteShortcut::uniqueFileName(svrLastPathComponent(folder), taken);

    // Written in a folder of its own, not in the cache mirror (whose watcher
    // would upload a second copy), and removed after the upload.
    QTemporaryDir scratch;
    if (!scratch.isValid()) return;
    const QString local = scratch.filePath(name);
    RemoteShortcut shortcut;
    shortcut.setStrPath(folder);
    shortcut.setStrUserID(TransferApiUtil::shareTransferApiUtil().customerID());
    if (!shortcut.createRemoteShortcutFile(local)) return;
    m_manager->createNewFile(local, stringByAppendingSvrPathComponent(folder, name));
}

}  // namespace server
