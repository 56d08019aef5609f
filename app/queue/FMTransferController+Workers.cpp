// The download and the upload worker, and their blocks.
#include "queue/FMTransferController.h"
#include "queue/QueueCodes.h"
#include "queue/QueueLog.h"
#include "shell/FMGlobalFunction.h"
#include "shell/LocalFs.h"

#include <BatchMode.h>
#include <Functions.h>
#include <MainThread.h>
#include <ManageDebugLog.h>
#include <PathDetailInfo.h>
#include <PathInfo.h>
#include <ResultCode.h>
#include <SealedBatches.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>
#include <VLMSetting.h>

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <deque>

namespace queue {

namespace {

// Blocks per direction beside the worker's own file.
constexpr int kMaxBlocks = 3;
// Download rows prepared while every block runs: a block that ends finds
// its next row ready instead of waiting for its lookup and checks. One per
// block, so that a worker slow to wake (a loaded machine) still keeps every
// block busy.
constexpr size_t kPreparedDownloads = kMaxBlocks;
// An idle worker's wait while the list holds rows (network failures among
// them are resumed after it).
constexpr int kIdleMs = 1000;

struct WorkerSettings {
    bool multiple = true;
    quint64 limit = 3169280;
};

// Read once when a worker starts.
WorkerSettings readSettings() {
    WorkerSettings s;
    s.multiple = VLMSetting::GetSettingValueForKey(QStringLiteral("SupportMultipleFileTransfer"),
                                                   QStringLiteral("1")) != QStringLiteral("0");
    bool ok = false;
    const quint64 limit =
        VLMSetting::GetSettingValueForKey(QStringLiteral("LimitThreadPoolSize"), QStringLiteral("3169280"))
            .toULongLong(&ok);
    if (ok) s.limit = limit;
    return s;
}

// A local path made from server names: absolute, already in its clean form,
// and without an empty, "." or ".." component.
bool isSoundLocalPath(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')) || QDir::cleanPath(path) != path || path == QStringLiteral("/"))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (qsizetype i = 1; i < parts.size(); ++i)
        if (parts[i].isEmpty() || parts[i] == QStringLiteral(".") || parts[i] == QStringLiteral("..")) return false;
    return true;
}

QString serverParent(const QString& serverPath) {
    const qsizetype cut = serverPath.lastIndexOf(QLatin1Char('/'));
    return cut <= 0 ? QStringLiteral("/") : serverPath.left(cut);
}

// What a transfer's code becomes on the worker and in a block alike.
quint64 mapDownloadResult(const TrueProgressCallback* progress, quint64 ret) {
    if (progress && progress->IsClickedCancel()) return KespCancelled;
    if (ret == KespNoDownloadBytes) return KespTaskNoDownloadBytes;
    return ret;
}

quint64 mapUploadResult(const TrueProgressCallback* progress, quint64 ret) {
    if (progress && progress->IsCancelled()) return KespCancelled;
    return ret;
}

quint64 runDownload(const QString& serverPath, const QString& localPath,
                    const std::shared_ptr<TrueProgressCallback>& progress, quint64 size) {
    TransferInfo transfer;
    transfer.setSvrFile(serverPath);
    transfer.setLocFile(localPath);
    transfer.setProgress(progress);
    transfer.setBytes(size);
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("Download file path:%1").arg(serverPath));
    const quint64 ret = TransferApiUtil::DownloadFile(&transfer);
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("Download file path:%1, ret:%2").arg(serverPath).arg(ret));
    return ret;
}

quint64 runUpload(const QString& localPath, const QString& serverPath,
                  const std::shared_ptr<TrueProgressCallback>& progress, quint64 size) {
    UploadFileInfo upload;
    upload.setCaption(QStringLiteral(""));
    upload.setDescription(QStringLiteral(""));
    upload.setLocFileSize(size);
    TransferInfo transfer;
    transfer.setLocFile(localPath);
    transfer.setSvrFile(serverPath);
    transfer.setProgress(progress);
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("upload file path:%1").arg(localPath));
    const quint64 ret = TransferApiUtil::UploadFile(&transfer, &upload);
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("upload file path:%1, ret:%2").arg(localPath).arg(ret));
    return ret;
}

}  // namespace

// ------------------------------------------------------------ download

void FMTransferController::downloadProc(QThread* self) {
    m_downloadBusy.store(true);
    const WorkerSettings settings = readSettings();
    while (!self->isInterruptionRequested()) {
        std::shared_ptr<FMTransferInfo> info;
        if (!settings.multiple || downloadRoom())
            info = m_list.getNextTransferItem(kTaskDownload);
        else
            qCDebug(lcQueue) << "reach -dowload- checkCount";
        if (!info) {
            // Idle: woken by a block's end, a row added or resumed, or a
            // cancel; a full idle second resumes network failures. An empty
            // list has none: then only a wake ends the wait.
            m_downloadBusy.store(false);
            const WakeEvent::Result woken = m_downloadWake->wait(m_list.getTaskCount() > 0 ? kIdleMs : -1);
            m_downloadBusy.store(true);
            if (woken == WakeEvent::Result::TimedOut) m_list.resumeNetErrorTask(false);
            continue;
        }
        const std::optional<quint64> ret = downloadOne(*info, settings.multiple, settings.limit);
        if (ret) endDownload(*info, *ret);
    }
    takeBackPreparedDownloads();
    m_downloadBusy.store(false);
}

int FMTransferController::preparedDownloadCount() const {
    std::lock_guard<std::mutex> guard(m_preparedLock);
    return int(m_preparedDownloads.size());
}

bool FMTransferController::downloadRoom() const {
    std::lock_guard<std::mutex> guard(m_preparedLock);
    return m_multipleDownloadCount.load() < kMaxBlocks || m_preparedDownloads.size() < kPreparedDownloads;
}

std::optional<quint64> FMTransferController::downloadOne(FMTransferInfo& info, bool multiple, quint64 limit) {
    const std::shared_ptr<TrueProgressCallback> progress = info.progress();
    if (progress && progress->IsClickedCancel()) return KespCancelled;
    // The local path is made from server names: refused before anything
    // is looked up or written.
    if (!isSoundLocalPath(info.localPath())) return KespInvalidpath;

    quint64 size = 0;
    if (info.mode() == kTaskModeVersion) {
        FileDetailInfo detail;
        const quint64 ret = TransferApiUtil::GetFileDetailInfo(info.serverPath(), &detail);
        if (ret != KespNoError) return ret;
        info.setServerPath(detail.fullPath());
        info.setModifyDate(detail.modifyDate());
        size = detail.pathSize();
    } else {
        PathTreeController& tree = TransferApiUtil::sharePathTreeController();
        std::shared_ptr<PathInfo> record;
        quint64 ret = tree.FindPath(info.serverPath(), record, false);
        if (!record && ret == KespNoError && Functions::IsSharePath(info.serverPath()) &&
            tree.RefreshSvrPath(info.serverPath(), true) == KespNoError)
            ret = tree.FindPath(info.serverPath(), record, false);
        // A failed lookup ends the row with its code (a network failure comes
        // back by itself); only a file the service no longer has is gone.
        if (!record) return ret != KespNoError ? ret : KespTaskFileNotExist;
        info.setServerPath(record->path());
        info.setModifyDate(record->modifyTime());
        size = record->iSize();
        if (Functions::CheckFilesSame(info.serverPath(), info.localPath()) == 2) return KespNoError;
    }
    if (progress && progress->IsClickedCancel()) return KespCancelled;

    const QString folder = QFileInfo(info.localPath()).path();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) return KespInvalidpath;

    if (!Functions::IsSharePath(info.serverPath())) {
        const quint64 sent = info.sentSize();
        if (!askDownloadQuota(size > sent ? size - sent : 0)) return KespTaskNoDownloadBytes;
    }
    if (progress) {
        progress->setTotalSize(size);
        progress->setThisSize(size);
        if (progress->IsClickedCancel()) return KespCancelled;
    }

    int folderType = 0;
    TransferApiUtil::sharePathTreeController().GetFolderType(serverParent(info.serverPath()), folderType);
    if (!multiple || size > limit || info.mode() == kTaskModeOpen || folderType == 1) {
        quint64 ret = runDownload(info.serverPath(), info.localPath(), progress, size);
        ret = mapDownloadResult(progress.get(), ret);
        if (ret == KespNegativeCash) checkCashBalance(true);
        return ret;
    }
    offerDownloadBlock(info, size);
    return std::nullopt;
}

void FMTransferController::offerDownloadBlock(const FMTransferInfo& info, quint64 size) {
    {
        std::lock_guard<std::mutex> guard(m_preparedLock);
        if (m_multipleDownloadCount.load() >= kMaxBlocks) {
            m_preparedDownloads.push_back({info, size});
            return;
        }
        m_multipleDownloadCount.fetch_add(1);
    }
    qCDebug(lcQueue) << "multipleDownloadCount++";
    blockStarted();
    vlm::dispatch::async([this, info, size] { downloadBlock(info, size); });
}

void FMTransferController::downloadBlock(FMTransferInfo info, quint64 size) {
    for (;;) {
        qCDebug(lcQueue) << "download";
        const std::shared_ptr<TrueProgressCallback> progress = info.progress();
        // A prepared row stopped while it waited is never started.
        quint64 ret = KespCancelled;
        if (!progress || !progress->IsClickedCancel()) {
            m_blocksStarted[0].fetch_add(1);
            ret = mapDownloadResult(progress.get(), runDownload(info.serverPath(), info.localPath(), progress, size));
        }
        endDownload(info, ret);
        {
            std::lock_guard<std::mutex> guard(m_preparedLock);
            if (m_preparedDownloads.empty()) {
                countDown(m_multipleDownloadCount);
                break;
            }
            info = std::move(m_preparedDownloads.front().info);
            size = m_preparedDownloads.front().size;
            m_preparedDownloads.pop_front();
        }
        // The worker prepares the row after it meanwhile.
        m_downloadWake->signal();
    }
    qCDebug(lcQueue) << "multipleDownloadCount--";
    blockEnded(*m_downloadWake);  // last: the controller may go once no block runs
}

void FMTransferController::takeBackPreparedDownloads() {
    std::deque<PreparedDownload> left;
    {
        std::lock_guard<std::mutex> guard(m_preparedLock);
        left.swap(m_preparedDownloads);
    }
    for (const PreparedDownload& prepared : left) {
        const std::shared_ptr<TrueProgressCallback> progress = prepared.info.progress();
        if (progress && progress->IsClickedCancel())
            endDownload(prepared.info, KespCancelled);
        else
            giveBackRow(prepared.info);
    }
}

void FMTransferController::endDownload(const FMTransferInfo& info, quint64 code) {
    if (info.mode() == kTaskModeOpen && (code == KespNoError || code == KespWholeFileUploaded))
        ManageSyncTask::shareManageSyncTask().addOpenRemoteFileCahcePathToDB(info.localPath(), info.modifyDate(),
                                                                             info.serverPath(), info.modifyDate());
    // With its own progress object: the end of a transfer cancelled before
    // its row was resumed leaves the row's new run alone.
    m_list.downloadEnd(code, info.index(), info.progress());
    resumeSaveThread();
}

// ------------------------------------------------------------ upload

struct FMTransferController::UploadRun {
    WorkerSettings settings;
    std::shared_ptr<BatchMode> batch;
    // The files collected into `batch`, as it holds them: sealed with it.
    QList<BatchFileInfo> files;
    // Server paths this worker marked, by the local path of their row: the
    // batched rows' marks are released when the batch ends.
    QHash<QString, QString> batchMarks;
    // Batches sealed: their files read and gzipped on the global queue, sent
    // in this order by the worker, one request at a time.
    struct Sealed {
        QStringList paths;              // local paths of its rows
        QHash<QString, QString> marks;  // their server paths' marks
    };
    SealedBatches<Sealed> sealed;
    // Send every sealed batch (no row waits).
    bool sendAll = false;
    // Only send sealed batches: the batch being collected goes on.
    bool keepCollecting = false;
};

void FMTransferController::uploadProc(QThread* self) {
    m_liveUploadWorkers.fetch_add(1);
    m_uploadBusy.store(true);
    UploadRun run;
    run.settings = readSettings();
    run.batch = std::make_shared<BatchMode>();
    {
        std::lock_guard<std::mutex> guard(m_batchLock);
        m_batchMode = run.batch;
        m_deferred.clear();
    }
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    while (!self->isInterruptionRequested()) {
        releaseEndedBlockMarks(run);
        if (m_list.takeClearBatchModeRequest()) {
            // A stop of all rows gave the batch up.
            run.batch->clearBatchMode();
            run.files.clear();
            for (const QString& path : run.batchMarks) sync.releaseUIUploadingFilePath(path);
            run.batchMarks.clear();
        }
        std::shared_ptr<FMTransferInfo> info;
        if (!run.settings.multiple || m_multipleUploadCount.load() < kMaxBlocks)
            info = m_list.getNextTransferItem(kTaskUpload);
        else
            qCDebug(lcQueue) << "reach -upload- checkCount";
        if (!info) {
            if (run.batch->getBatchCount() >= 1 || !run.sealed.empty()) {
                // Nothing waits: the batch goes as it is, and every sealed one.
                run.sendAll = true;
                sendBatch(run);
                run.sendAll = false;
                continue;
            }
            m_uploadBusy.store(false);
            const WakeEvent::Result woken = m_uploadWake->wait(m_list.getTaskCount() > 0 ? kIdleMs : -1);
            m_uploadBusy.store(true);
            if (woken == WakeEvent::Result::TimedOut) {
                {
                    std::lock_guard<std::mutex> guard(m_batchLock);
                    m_deferred.clear();
                }
                m_list.resumeNetErrorTask(true);
            }
            continue;
        }
        // A path the sync pass uploads waits. Otherwise the mark: a mark
        // refused means the pass took the path since the look (it may have
        // let go again already), and the row waits too, so that the two
        // never send one path.
        if (sync.existUploadingFilePath(info->serverPath()) || !sync.setUIUploadingFilePath(info->serverPath())) {
            deferUploadRow(*info);
            continue;
        }
        quint64 code = KespNoError;
        switch (uploadOne(run, *info, code)) {
            case UploadOutcome::Ended:
                if (code == KespBatchQueued)
                    run.batchMarks.insert(info->localPath(), info->serverPath());
                else
                    sync.releaseUIUploadingFilePath(info->serverPath());
                endUpload(run, *info, code);
                break;
            case UploadOutcome::Batched:
            case UploadOutcome::Block:
                break;
        }
        // Sealed batches whose bytes are ready go now.
        if (!run.sealed.empty()) {
            run.keepCollecting = true;
            sendBatch(run);
            run.keepCollecting = false;
        }
    }
    // Sealed batches are on their way: sent and ended as a batch being sent
    // is. The batch still collecting goes back to waiting with the stop of
    // the list.
    run.sendAll = true;
    run.keepCollecting = true;
    sendBatch(run);
    {
        std::lock_guard<std::mutex> guard(m_batchLock);
        m_deferred.clear();
    }
    sync.setUIUploadingFilePath(QStringLiteral(""));
    m_uploadBusy.store(false);
    m_liveUploadWorkers.fetch_sub(1);
}

void FMTransferController::deferUploadRow(const FMTransferInfo& info) {
    {
        std::lock_guard<std::mutex> guard(m_batchLock);
        m_deferred.insert(info.localPath());
    }
    giveBackRow(info);
}

void FMTransferController::giveBackRow(const FMTransferInfo& info) {
    const TaskRow row = m_list.findTaskInfoByIndex(info.index());
    if (!row) return;
    std::lock_guard<std::mutex> guard(m_list.taskInfoLock());
    if (row->status() == kTaskTransferring && row->progress() == info.progress())
        m_list.setRowStatusLocked(row, kTaskWaiting);
}

FMTransferController::UploadOutcome FMTransferController::uploadOne(UploadRun& run, FMTransferInfo& info,
                                                                    quint64& code) {
    const std::shared_ptr<TrueProgressCallback> progress = info.progress();
    const QString localPath = info.localPath();
    const QString serverPath = info.serverPath();
    const auto cancelled = [&] { return progress && progress->IsCancelled(); };
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();

    std::shared_ptr<PathInfo> record;
    tree.FindPath(serverPath, record, false);
    const quint64 serverSize = record ? record->iSize() : 0;
    if (cancelled()) return code = KespCancelled, UploadOutcome::Ended;

    const std::optional<LocalFs::Entry> local = LocalFs::entry(localPath);
    if (!local) return code = KespTaskFileNotExist, UploadOutcome::Ended;
    const quint64 localSize = local->size;
    const QDateTime localDate = QDateTime::fromMSecsSinceEpoch(local->modifiedMs);
    info.setModifyDate(localDate);
    if (cancelled()) return code = KespCancelled, UploadOutcome::Ended;

    const quint64 need = localSize > serverSize ? localSize - serverSize : 0;
    const bool share = Functions::IsSharePath(serverPath);
    if (!share && !tree.IsPathExist(serverPath + QStringLiteral(".part")) && !tree.IsPathExist(serverPath) &&
        !askUploadQuota(need))
        return code = KespNoSpace, UploadOutcome::Ended;
    if (progress) progress->setTotalSize(localSize);

    if (!Functions::validFileNameFormat(QFileInfo(localPath).fileName()))
        return code = KespInvalidFileName, UploadOutcome::Ended;
    const QString parent = serverParent(serverPath);
    if (!tree.IsPathExist(parent)) {
        const quint64 made = FMGlobalFunction::createServerDir(parent, false);
        if (made != KespNoError) return code = made, UploadOutcome::Ended;
    }
    if (cancelled()) return code = KespCancelled, UploadOutcome::Ended;
    const quint64 noted = progress ? progress->sentSize() : 0;

    if (info.mode() != kTaskModeOpen) {
        const quint64 offered =
            run.batch->batchFileUpload(localPath, parent, QStringLiteral(""), QStringLiteral(""), progress, localSize);
        if (offered == KespBatchDue || offered == KespBatchQueued) {
            BatchFileInfo file;
            file.strLocal = localPath;
            file.strServer = parent;
            file.strCap = QStringLiteral("");
            file.strDescr = QStringLiteral("");
            file.iSize = localSize;
            file.pCallBack = progress;
            run.files << file;
        }
        if (offered == KespBatchDue) {
            run.batchMarks.insert(localPath, serverPath);
            sendBatch(run);
            return UploadOutcome::Batched;
        }
        if (offered == KespBatchQueued) return code = KespBatchQueued, UploadOutcome::Ended;
    }

    int folderType = 0;
    tree.GetFolderType(parent, folderType);
    if (run.settings.multiple && folderType != 1 && localSize <= run.settings.limit && info.mode() != kTaskModeOpen) {
        m_multipleUploadCount.fetch_add(1);
        m_blocksStarted[1].fetch_add(1);
        qCDebug(lcQueue) << "multipleUploadCount++";
        blockStarted();
        vlm::dispatch::async([this, info, localSize] { uploadBlock(info, localSize); });
        return UploadOutcome::Block;
    }

    quint64 ret = mapUploadResult(progress.get(), runUpload(localPath, serverPath, progress, localSize));
    if (ret == KespNoSpace) {
        initAccountBalance(true);
        if (!share && askUploadQuota(need)) {
            if (progress) progress->setSentSize(noted);
            ret = mapUploadResult(progress.get(), runUpload(localPath, serverPath, progress, localSize));
        }
    }
    code = ret;
    return UploadOutcome::Ended;
}

void FMTransferController::uploadBlock(FMTransferInfo info, quint64 size) {
    qCDebug(lcQueue) << "upload";
    const std::shared_ptr<TrueProgressCallback> progress = info.progress();
    const quint64 ret = mapUploadResult(progress.get(), runUpload(info.localPath(), info.serverPath(), progress, size));
    {
        // The mark belongs to the worker, which releases it at its next cycle.
        std::lock_guard<std::mutex> guard(m_endedMarkLock);
        m_endedBlockMarks << info.serverPath();
    }
    m_list.uploadEnd(ret, info.index(), info.progress());
    resumeSaveThread();
    qCDebug(lcQueue) << "multipleUploadCount--";
    countDown(m_multipleUploadCount);
    blockEnded(*m_uploadWake);  // last: the controller may go once no block runs
}

void FMTransferController::releaseEndedBlockMarks(UploadRun&) {
    QStringList ended;
    {
        std::lock_guard<std::mutex> guard(m_endedMarkLock);
        ended.swap(m_endedBlockMarks);
    }
    // Each block's run marked its path once; a row stopped and resumed while
    // its block ran was marked again by its new run (the marks of one thread
    // count), so the path stays marked until that run ends too.
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    for (const QString& serverPath : ended) sync.releaseUIUploadingFilePath(serverPath);
}

void FMTransferController::endUpload(UploadRun&, const FMTransferInfo& info, quint64 code) {
    if (info.mode() == kTaskModeOpen && (code == KespNoError || code == KespWholeFileUploaded))
        ManageSyncTask::shareManageSyncTask().finishedUploadOpenRemoteFileChacePath(
            info.localPath(), info.modifyDate(), info.serverPath(), info.modifyDate());
    m_list.uploadEnd(code, info.index(), info.progress());
    resumeSaveThread();
}

// Seals the batch being collected (when it holds files): its rows become
// transferring, the hand-out skips them (held back with the deferred rows)
// until the batch ends, and its files are read and gzipped on the global
// queue while the worker goes on (not with `keepCollecting`). Then sends
// sealed batches in order: those whose bytes are ready, the oldest while as
// many are sealed as may be compressed at once, and all of them with
// `sendAll`.
void FMTransferController::sendBatch(UploadRun& run) {
    if (!run.keepCollecting && run.batch->getBatchCount() >= 1) {
        m_list.SetBatchStatus();
        UploadRun::Sealed sealed;
        sealed.paths = run.batch->checkBatchDict().keys();
        for (const QString& path : sealed.paths) {
            const auto mark = run.batchMarks.find(path);
            if (mark == run.batchMarks.end()) continue;
            sealed.marks.insert(path, mark.value());
            run.batchMarks.erase(mark);
        }
        {
            std::lock_guard<std::mutex> guard(m_batchLock);
            for (const QString& path : sealed.paths) m_deferred.insert(path);
        }
        run.sealed.seal(run.files, std::move(sealed));
        run.files.clear();
        run.batch->clearBatchMode();
        m_list.clearAllBatch();
    }
    run.sealed.send(run.sendAll, [this](UploadRun::Sealed&& sealed, quint64 result) {
        batchUploadEnd(sealed.paths, sealed.marks, result);
        return true;
    });
}

void FMTransferController::batchUploadEnd(const QStringList& paths, const QHash<QString, QString>& marks,
                                          quint64 result) {
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    for (const QString& path : paths) {
        m_list.batchUploadEnd(path, result);
        const auto mark = marks.constFind(path);
        if (mark != marks.constEnd()) sync.releaseUIUploadingFilePath(mark.value());
    }
    {
        std::lock_guard<std::mutex> guard(m_batchLock);
        for (const QString& path : paths) m_deferred.remove(path);
    }
    resumeSaveThread();
}

}  // namespace queue
