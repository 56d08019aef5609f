// The ends of transfers, reported by the workers and their blocks with the
// engine's code and the row's index: a success takes the row out of the
// list, a failure ends it with its code and may stop the rows that cannot
// succeed either. taskInfoLock is released before any stop of other rows.
#include "queue/FMTaskListController.h"
#include "queue/QueueCodes.h"
#include "queue/QueueLog.h"

#include <Functions.h>
#include <MainThread.h>
#include <ManageDebugLog.h>
#include <PathTreeController.h>
#include <Presenter.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <sys/stat.h>

namespace queue {

namespace {

// The engine reports a whole file the service already held as 24.
quint64 successAsZero(quint64 code) { return code == KespWholeFileUploaded ? quint64(KespNoError) : code; }

QString serverFolderOf(const QString& serverPath) {
    const qsizetype slash = serverPath.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : serverPath.left(slash);
}

// Kinds of file that run code rather than show a document.
bool isProgramFile(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & 0111)) return true;
    static const QStringList programs = {
        QStringLiteral("application/x-desktop"), QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-sharedlib"), QStringLiteral("application/x-shellscript")};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    for (const QString& program : programs)
        if (type.inherits(program)) return true;
    return false;
}

}  // namespace

void FMTaskListController::endRowLocked(const TaskRow& row, quint64 code, const char* what) {
    setRowStatusLocked(row, kTaskEnded);
    row->setRetCode(code);
    qCDebug(lcQueue).noquote()
        << QStringLiteral("%1:%2, status:%3").arg(QLatin1String(what), row->localPath()).arg(kTaskEnded);
    modifyItems(row->type(), true, false, false, kTaskEnded);
    modifyRemainByte(row->totalSize(), false, row->type(), false);
}

void FMTaskListController::takeEndedBytes(const TaskRow& row, const std::shared_ptr<TrueProgressCallback>& progress) {
    const std::shared_ptr<TrueProgressCallback> own = progress ? progress : row->progress();
    if (own) takeRunningBytes(row->type() == kTaskDownload, own->sentSize());
}

bool FMTaskListController::endsAResumedRowLocked(const TaskRow& row, quint64 code,
                                                 const std::shared_ptr<TrueProgressCallback>& progress) {
    if (code != KespCancelled) return false;
    // A row stopped and resumed before its cancelled transfer returned: the
    // row is waiting for its next hand-out, or runs a new transfer already.
    if (row->status() != kTaskWaiting && (!progress || row->progress() == progress)) return false;
    qCDebug(lcQueue).noquote() << QStringLiteral("a cancelled transfer ended after its row was resumed:%1, status:%2")
                                      .arg(row->localPath())
                                      .arg(row->status());
    return true;
}

void FMTaskListController::minusShareFileCountProc(const TaskRow& row, bool isEnd) {
    if (!row || row->type() != kTaskUpload || row->mode() != kTaskModeShare) return;
    if (!row->clearShareCounted()) return;
    const QString name = row->shareName();
    vlm::postToMainThread(
        [name, isEnd] { FMShareTaskController::shareTaskController().minusShareFileCount(name, isEnd); });
}

// ------------------------------------------------------------- download

bool FMTaskListController::downloadEnd(quint64 code, int index, const std::shared_ptr<TrueProgressCallback>& progress) {
    m_curIndexDownload.store(-1);
    code = successAsZero(code);
    return code == KespNoError ? downloadEndWithNoError(index, progress) : downloadEndWithOther(index, code, progress);
}

bool FMTaskListController::downloadEndWithNoError(int index, const std::shared_ptr<TrueProgressCallback>& progress) {
    const TaskRow row = findTaskInfoAndRemove(index);
    if (!row) return false;
    takeEndedBytes(row, progress);
    return downloadEndWithNoErrorEx(row);
}

bool FMTaskListController::downloadEndWithNoErrorEx(const TaskRow& row) {
    if (!row) return false;
    if (row->status() == kTaskEnded)
        qCInfo(lcQueue).noquote()
            << QStringLiteral("download end:%1, status:%2").arg(row->localPath()).arg(row->status());
    modifyRemainByte(row->totalSize(), false, row->type(), true);
    // A row stopped and resumed while its transfer finished is waiting
    // again: its bytes are still among the remaining ones too.
    if (row->status() != kTaskEnded) modifyRemainByte(row->totalSize(), false, row->type(), false);
    if (row->mode() == kTaskModeOpen) openDownloadedCopy(row);
    row->resetInfo();
    return true;
}

void FMTaskListController::openDownloadedCopy(const TaskRow& row) {
    const QString local = row->localPath();
    const QString server = row->serverPath();
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("downloadEndWithNoErrorEx:open file:") + local);
    bool lock = false;
    std::shared_ptr<PathInfo> info;
    if (TransferApiUtil::sharePathTreeController().FindPath(server, info, false) == KespNoError && info) {
        if (info->permissionID() < kPermissionUploadAdd) {
            // Read-only for a folder the user may not write: the write bits
            // go, nothing is added.
            struct stat st {};
            const QByteArray path = QFile::encodeName(local);
            if (::stat(path.constData(), &st) == 0) ::chmod(path.constData(), st.st_mode & 07777 & ~0222);
        } else {
            lock = true;
        }
    }
    const bool open = !isProgramFile(local);
    if (!open) ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("not opened, a program file: ") + local);
    // The lock is asked for after the launch: the lock list's watch must
    // find the application launched (starting, not yet running), never a
    // file that no application was given yet.
    vlm::postToMainThread([local, server, open, lock] {
        if (open) {
            if (Presenter* presenter = Presenter::installed()) presenter->openLocalFile(local);
        }
        if (!lock) return;
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("downloadEndWithNoErrorEx:check need to lock:") +
                                                     local);
        ManageFileLockList& locks = ManageFileLockList::shareManageFileLockList();
        if (locks.isLockFile(server) == 0) locks.updateAfterUploading(local, server);
    });
}

bool FMTaskListController::downloadEndWithOther(int index, quint64 code,
                                                const std::shared_ptr<TrueProgressCallback>& progress) {
    const TaskRow row = findTaskInfoByIndex(index);
    if (!row) return false;
    takeEndedBytes(row, progress);
    downloadEndWithOtherEx(row, code, progress);
    if (code == KespNegativeCash) {
        stopAllTask(kTaskDownload, false);
        // The group stop skips share paths: the row that ended stops itself.
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        if (rowByIndexLocked(row->index()) == row && row->status() == kTaskTransferring)
            endRowLocked(row, code, "download other");
    }
    return true;
}

bool FMTaskListController::downloadEndWithOtherEx(const TaskRow& row, quint64 code,
                                                  const std::shared_ptr<TrueProgressCallback>& progress) {
    if (!row) return false;
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    if (endsAResumedRowLocked(row, code, progress)) return true;
    row->setThread(nullptr);
    if (const auto progress = row->progress()) {
        progress->setBClickedCancel(true);
        progress->setBCancelMD5(true);
    }
    if (rowByIndexLocked(row->index()) != row) return true;
    if (code == KespNegativeCash) {
        row->setRetCode(code);
        return true;
    }
    if (row->status() == kTaskEnded) return true;
    if (code != KespNotLogon && row->status() == kTaskCancelled) return true;
    endRowLocked(row, code, "download other");
    return true;
}

// --------------------------------------------------------------- upload

bool FMTaskListController::uploadEnd(quint64 code, int index, const std::shared_ptr<TrueProgressCallback>& progress) {
    m_curIndexUpload.store(-1);
    code = successAsZero(code);
    return code == KespNoError ? uploadEndWithNoError(index, progress) : uploadEndWithOther(index, code, progress);
}

bool FMTaskListController::uploadEndWithNoError(int index, const std::shared_ptr<TrueProgressCallback>& progress) {
    const TaskRow row = findTaskInfoAndRemove(index);
    if (!row) return false;
    takeEndedBytes(row, progress);
    return uploadEndWithNoErrorEx(row);
}

bool FMTaskListController::uploadEndWithNoErrorEx(const TaskRow& row) {
    if (!row) return false;
    if (row->status() == kTaskEnded)
        qCInfo(lcQueue).noquote()
            << QStringLiteral("upload other:%1, status:%2").arg(row->localPath()).arg(row->status());
    modifyRemainByte(row->totalSize(), false, row->type(), true);
    // A row stopped and resumed while its transfer finished is waiting
    // again: its bytes are still among the remaining ones too.
    if (row->status() != kTaskEnded) modifyRemainByte(row->totalSize(), false, row->type(), false);
    minusShareFileCountProc(row, true);
    row->resetInfo();
    return true;
}

bool FMTaskListController::uploadEndWithOther(int index, quint64 code,
                                              const std::shared_ptr<TrueProgressCallback>& progress) {
    const TaskRow row = findTaskInfoByIndex(index);
    if (!row) return false;
    takeEndedBytes(row, progress);
    return uploadEndWithOtherEx(row, code, progress);
}

bool FMTaskListController::uploadEndWithOtherEx(const TaskRow& row, quint64 code,
                                                const std::shared_ptr<TrueProgressCallback>& progress) {
    if (!row) return false;
    const bool share = Functions::IsSharePath(row->serverPath());
    enum class Then { Nothing, StopAll, StopOutsideShares, StopFolder } then = Then::Nothing;
    {
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        if (endsAResumedRowLocked(row, code, progress)) return true;
        row->setThread(nullptr);
        // A file queued into a batch rides with the others: its progress
        // object must not cancel the batch.
        if (code != KespBatchQueued)
            if (const auto progress = row->progress()) {
                progress->setBClickedCancel(true);
                progress->setBCancelMD5(true);
            }
        if (rowByIndexLocked(row->index()) != row) return true;
        switch (code) {
            case KespNotLogon:
                if (row->status() != kTaskEnded) {
                    setRowStatusLocked(row, kTaskWaiting);
                    row->setRetCode(code);
                }
                then = Then::StopAll;
                break;
            case KespNoSpace:
                row->setRetCode(code);
                if (share) {
                    endRowLocked(row, code, "upload other1");
                } else {
                    then = Then::StopOutsideShares;
                }
                break;
            case KespBatchQueued:
                setRowStatusLocked(row, kTaskInBatch);
                break;
            case KespSubItemLimitation:
            case KespFreeSubItemLimit:
                row->setRetCode(code);
                // The folder stop skips share paths: a row there stops itself.
                if (share && row->status() != kTaskEnded) endRowLocked(row, code, "upload other");
                then = Then::StopFolder;
                break;
            case KespServerFileMOdifyed:
                if (row->status() != kTaskEnded) endRowLocked(row, code, "upload other");
                row->setRetCode(code);
                then = Then::StopFolder;
                break;
            default:
                if (row->status() == kTaskEnded || row->status() == kTaskCancelled) break;
                endRowLocked(row, code, "upload other");
                break;
        }
    }
    if (code == KespBatchQueued) addTaskInfoToBacthList(row);
    // A vanished file of a pending share is counted out, not as uploaded.
    if (code == KespTaskFileNotExist) minusShareFileCountProc(row, false);
    switch (then) {
        case Then::StopAll:
            stopAllTask(false);
            break;
        case Then::StopOutsideShares:
            stopAllTask(kTaskUpload, false);
            break;
        case Then::StopFolder:
            stopTaskItems(serverFolderOf(row->serverPath()), kTaskUpload, code);
            break;
        case Then::Nothing:
            break;
    }
    return true;
}

// ---------------------------------------------------------------- batch

bool FMTaskListController::batchUploadEnd(const QString& localPath, quint64 code) {
    code = successAsZero(code);
    TaskRow row;
    {
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        forEachRowLocked([&](const TaskRow& candidate) {
            if (candidate->type() == kTaskUpload && candidate->localPath() == localPath) row = candidate;
            return !row;
        });
        if (!row) return false;
        if (code == KespNoError) {
            modifyItems(row->type(), false, false, false, row->status());
            eraseRowLocked(row);
            deleteStoredRowLocked(row);
        }
    }
    // The batch's bytes leave the running total as a single file's do.
    takeEndedBytes(row, nullptr);
    if (code != KespNoError) return batchUploadEndWithOter(row, code);
    notifyRemoved(row);
    return batchUploadEndWithNoError(row);
}

bool FMTaskListController::batchUploadEndWithNoError(const TaskRow& row) { return uploadEndWithNoErrorEx(row); }

bool FMTaskListController::batchUploadEndWithOter(const TaskRow& row, quint64 code) {
    return uploadEndWithOtherEx(row, code);
}

}  // namespace queue
