// The server pane's remote shortcut to the clicked folder
// (FMSvrFileUIController.h).
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "server/RemoteShortcut.h"
#include "server/ServerLog.h"

#include "shell/FMLoopController.h"

#include <ListingCut.h>
#include <NSString+ServerPath.h>
#include <PathDetailInfo.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QTemporaryDir>

namespace server {

namespace {

// A name for the folder's shortcut that no item of the folder has, so that
// the upload (which replaces a file of its name) never meets a user's file:
// unique among the children the folder's listing shows, ignoring case; where
// that listing was cut at its count, each name tried is asked of the service
// too, and only its own answer that it holds no such file makes it free (an
// unread reply names nothing). The code of a listing or a look-up that could
// not tell.
quint64 freeShortcutName(const QString& folder, QString* outName) {
    PathInfoArray children;
    if (const quint64 code = TransferApiUtil::sharePathTreeController().GetSubList(folder, children, false, false);
        code != KespNoError)
        return code;
    QStringList taken;
    for (const auto& child : children)
        if (child) taken << child->name();
    const QString base = svrLastPathComponent(folder);
    const bool cut = vlm::listing::cutAt(folder) != 0;
    for (;;) {
        const QString name = RemoteShortcut::uniqueFileName(base, taken);
        if (!cut) {
            *outName = name;
            return KespNoError;
        }
        FileDetailInfo detail;
        bool noFile = false;
        const quint64 code =
            TransferApiUtil::GetFileDetailInfo(stringByAppendingSvrPathComponent(folder, name), &detail, &noFile);
        if (noFile) {
            *outName = name;
            return KespNoError;
        }
        if (code != KespNoError) return code;
        taken << name;
    }
}

}  // namespace

void FMSvrFileUIController::createRemoteShortcutMenuCurrentPath() {
    const auto node = chosenNode();
    // A file holds no shortcut.
    if (!node || node->isLeaf()) return;
    const QString folder = node->filePath();
    QString name;
    quint64 code = KespNoError;
    FMLoopController::runUnderWaitDialog([&](QThread*) { code = freeShortcutName(folder, &name); });
    if (code != KespNoError) {
        qCInfo(lcServer) << "remote shortcut: no free name found in the folder:" << code;
        return;
    }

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
