// The server pane's restore from the recycle bin (FMSvrFileUIController.h).
#include "server/FMSvrFileUIController.h"
#include "server/ServerLog.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMLoopController.h"

#include <LoadString.h>
#include <NSString+ServerPath.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QQueue>

namespace server {

namespace {

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

const QString kRestorePath = QStringLiteral("restorePath");
const QString kRestoreMsg = QStringLiteral("restoreMSG");
const QString kRestoreRet = QStringLiteral("RestoreRet");

// One marked item back to its place; the service's code.
quint64 restoreMarked(const PathInfo& record) {
    return TransferApiUtil::restoreFile(QString::number(record.iPathID()), record.bFolder(), QStringLiteral("true"));
}

}  // namespace

QString FMSvrFileUIController::restoringMsg(bool folder, const QString& path) {
    return stringWithFormat(text("Restoring"), {folder ? text("stringFolder") : text("stringFile"), path});
}

void FMSvrFileUIController::restoreRecycleBinAction() {
    const QString path = getServerSelectedPath();
    if (path.isNull()) return;
    QVariantMap info{{kRestorePath, path}, {kRestoreMsg, QStringLiteral("Restoring \"%1\"").arg(path)}};
    FMLoopController::runUnderWaitDialog([&info](QThread* self) { restoreRecycleBinFilesProc(self, info); });
    const quint64 code = info.value(kRestoreRet, quint64(KespNoError)).toULongLong();
    if (code != KespNoError) qCInfo(lcServer) << "restore from the recycle bin:" << code;
}

void FMSvrFileUIController::restoreRecycleBinFilesProc(QThread* self, QVariantMap& info) {
    LoopWork work(self);
    work.begin(info.value(kRestoreMsg).toString());
    const QString path = info.value(kRestorePath).toString();
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    std::shared_ptr<PathInfo> record;
    if (tree.FindPath(path, record, false) == KespNoError && record) {
        if (isRecycleDeleteExtension(path)) {
            work.setMessage(restoringMsg(record->bFolder(), path));
            info.insert(kRestoreRet, restoreMarked(*record));
        } else if (record->bFolder()) {
            recursiveRecycleBinFolder(work, path);
        }
    }
    // The service puts an item back in the folder it was deleted from, which
    // no reply names: the own storage is listed again with its notice, and
    // the pane lists again each folder it holds loaded (shown, expanded in
    // place, the bin itself), so that the items show where they went back
    // with the sizes the service gives; levels of the tree the pane does not
    // hold are listed again when they are next opened. The bin's rows follow
    // its listing: what went back leaves it, what failed or was never found
    // stays. Without the storage's listing the bin is listed alone.
    if (tree.RefreshSvrPath(vlmRootName, true) != KespNoError)
        tree.RefreshSvrPath(FMGlobalFunction::svrRecycleRootPath(), true);
}

void FMSvrFileUIController::recursiveRecycleBinFolder(LoopWork& work, const QString& folder) {
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    QQueue<QString> queue;
    queue.enqueue(folder);
    while (!queue.isEmpty()) {
        if (work.cancelled()) return;
        const QString level = queue.dequeue();
        PathInfoArray children;
        if (tree.GetSubList(level, children, false, false) != KespNoError) continue;
        for (const auto& child : children) {
            if (work.cancelled()) break;
            if (!child) continue;
            const QString childPath = child->path();
            if (isRecycleDeleteExtension(childPath)) {
                work.setMessage(restoringMsg(child->bFolder(), childPath));
                restoreMarked(*child);
            } else if (child->bFolder()) {
                queue.enqueue(childPath);
            }
        }
    }
}

}  // namespace server
