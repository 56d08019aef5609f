// The transfers of a pass: the rows the walks marked for upload (2) and
// download (1). Small files run as jobs on the global queue (at most 3 at
// once, each going on with the transfers the pass thread prepared for it
// meanwhile), small uploads are gathered into batches, large files go one
// after the other on the pass thread. Jobs only transfer: each hands its
// result back to the pass thread, which judges it and writes its row inside
// the pass's transaction (the pass thread alone uses the path database).
#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "sync/SyncLog.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"
#include "sync/SyncUploadMarks.h"

#include <Dispatch.h>
#include <Functions.h>
#include <NSString+ServerPath.h>
#include <NamedLock.h>
#include <PathTreeController.h>
#include <ProgressCallback.h>
#include <ResultCode.h>
#include <ResumeTransferMan.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>

#include <QFileInfo>
#include <QSet>

#include <chrono>
#include <functional>

namespace foldersync {

namespace {

PathTreeController& tree() { return TransferApiUtil::sharePathTreeController(); }

// A failure of one file that the pass reports (the task ends with an error).
bool isPassError(quint64 code) {
    return code != KespNoError && code != KespWholeFileUploaded && code != KespCancelled &&
           code != KespLocalFileModified && code != KespReLogonNeedsTwoFactor;
}

bool isSuccess(quint64 code) { return code == KespNoError || code == KespWholeFileUploaded; }

// Transfers prepared while every job runs: a job that ends goes on with the
// next at once instead of waiting for the pass thread to wake, check the
// next row and start a job. One per job, so that a pass thread slow to wake
// (a loaded machine) still keeps every job busy.
constexpr std::size_t kPreparedJobs = SyncTaskPrgbarStatus::kMaxMultipleTransfer;

QString parentOf(const QString& svrPath) { return stringByDeletingSvrLastPathComponent(svrPath); }

void eventLine(const char* key) {
    const QString text = K(key);
    if (!text.isEmpty()) FMGlobalFunction::recordEventLogInfo(text);
    FMGlobalFunction::FMLog(QString::fromLatin1(key), QStringLiteral("startSyncPaths"));
}

std::shared_ptr<SyncTransferProgress> newProgress(SyncTask* task, const QString& svrPath, const QString& localPath,
                                                  quint64 size) {
    auto progress = std::make_shared<SyncTransferProgress>();
    progress->SetDelegate(task);
    progress->setSvrPath(svrPath);
    progress->setLocalPath(localPath);
    progress->setTotalSize(size);
    progress->setThisSize(size);
    return progress;
}

// The rows of a phase, read into memory one slice at a time: the next slice
// is read when the previous one is used up (no statement stays open while
// rows are written).
class RowCursor {
public:
    using Reader = std::function<std::vector<SyncRow>(qint64& afterRow)>;
    explicit RowCursor(Reader reader) : m_reader(std::move(reader)) {}
    // The next row; null at the end.
    const SyncRow* next() {
        if (m_at == m_rows.size()) {
            if (m_ended) return nullptr;
            m_rows = m_reader(m_afterRow);
            m_at = 0;
            if (m_rows.empty()) {
                m_ended = true;
                return nullptr;
            }
        }
        return &m_rows[m_at++];
    }

private:
    Reader m_reader;
    std::vector<SyncRow> m_rows;
    std::size_t m_at = 0;
    qint64 m_afterRow = 0;
    bool m_ended = false;
};

}  // namespace

bool SyncTask::stopsPhase(Phase phase, quint64 code) const {
    switch (code) {
        case KespReLogonNeedsTwoFactor:
        case KespCancelled:
        case KespEncryNoPassword:
        case KespSubItemLimitation:
        case KespServerFileMOdifyed:
        case KespFreeSubItemLimit:
            return true;
        case KespNoSpace:
            return phase == Phase::Upload;
        default:
            return false;
    }
}

bool SyncTask::startSyncPaths(FMDatabase* pDB) {
    if (!pDB) return false;
    if (needStopSyncTask()) return true;
    m_batchMode.clearBatchMode();
    // With no older layout (an empty older name) this touches nothing: a
    // user's own folder of any name stays as it is on both sides.
    m_syncPath.RenameOldCacheName(m_syncPath.strLocalPath(), m_syncPath.strSvrPath());
    m_prgbarStatus.clearBatchArray();
    m_batchFiles.clear();
    m_sealedBatches.giveUp();
    m_pendingUploads.clear();
    const QString table = taskName();
    const qint64 uploads = qMax(0, FMManagerSQLite::getTransferFileTotalCount(pDB, kSyncActionUpload, table));
    const qint64 downloads = qMax(0, FMManagerSQLite::getTransferFileTotalCount(pDB, kSyncActionDownload, table));
    setTotoalTransferFileCount(uploads + downloads);
    m_prgbarStatus.setTotalSize(FMManagerSQLite::getTransferTotalSizeByAction(pDB, kSyncActionUpload, table) +
                                FMManagerSQLite::getTransferTotalSizeByAction(pDB, kSyncActionDownload, table));
    setPrgbarType(1);
    if (RefreshTaskByBackupProtocol* target = delegate()) target->refreshTaskProgressBarDelegate(this);

    // Files of the encrypted folder go one at a time; so do they when the
    // folder's type cannot be told.
    int folderType = 0;
    const quint64 typeCode = tree().GetFolderType(m_syncPath.strSvrPath(), folderType);
    m_encryptedRoot = typeCode != KespNoError || folderType == 1;

    eventLine("SyncStartUpload");
    uploadLocalPaths(pDB);
    eventLine("SyncFinishUpload");
    SyncUploadMarks::shareSyncUploadMarks().release(SyncUploadMarks::kPass, QStringLiteral(""));

    // One current result per phase: only an ended session carries over.
    if (m_prgbarStatus.getCurrentTransferRet() == KespReLogonNeedsTwoFactor) return true;
    m_prgbarStatus.resetCurrentTransferRet();
    eventLine("SyncStartDownload");
    downloadSvrPaths(pDB);
    eventLine("SyncFinishDownload");
    return true;
}

// ------------------------------------------------------------------ uploads

void SyncTask::uploadLocalPaths(FMDatabase* pDB) {
    SyncUploadMarks& marks = SyncUploadMarks::shareSyncUploadMarks();
    marks.release(SyncUploadMarks::kPass, QStringLiteral(""));
    if (!pDB) return;
    if (fSvrPathPermission() < kPermissionUploadAdd || bStop()) {
        m_prgbarStatus.clearAllPrgbar();
        return;
    }
    const QString localRoot = m_syncPath.strLocalPath();
    const QString svrRoot = m_syncPath.strSvrPath();
    const bool parallel = syncSettingNumber("SupportMultipleFileTransfer", 1) != 0 && !m_encryptedRoot;
    const quint64 limit = quint64(syncSettingNumber("LimitThreadPoolSize", 3169280));
    const int slice = syncSettingCount("TransactionCount", 1000);
    RowCursor rows([&](qint64& afterRow) { return readRowSlice(pDB, kSyncActionUpload, afterRow, slice); });

    FMManagerSQLite::SQLiteBeginTransaction(pDB);
    quint64 ret = KespNoError;
    int counted = 0;
    for (std::size_t i = 0; const SyncRow* row = rows.next(); ++i) {
        // The first row is handled alone on this thread and not counted
        // towards the commits.
        const bool firstRow = i == 0;
        drainTransferResults(pDB);
        // The last result of this thread (its own upload, batch or folder)
        // and the pass's kept result: a stop code ends the uploads; a
        // cancelled file goes on with the next row. Sealed batches whose
        // bytes are ready go first.
        if (uploadsEnd(ret)) break;
        if (const quint64 sent = sendSealedBatches(pDB, false); sent != KespNoError) ret = sent;
        if (uploadsEnd(ret)) break;
        SyncTransferResult job;
        job.upload = true;
        job.localPath = row->localPath;
        job.svrPath = SyncPath::getSvrPathFromLocalPath(svrRoot, localRoot, job.localPath);
        if (job.svrPath.isEmpty()) continue;
        // The server folder the file goes into; a failure leaves the row at
        // 2 for the next pass.
        ret = FMGlobalFunction::createServerDir(parentOf(job.svrPath), true);
        if (ret != KespNoError) {
            if (ret == KespReLogonNeedsTwoFactor) break;
            judgeFailure(job, ret);
            continue;
        }
        if (parallel && !firstRow) {
            waitForJobSlot();
            drainTransferResults(pDB);
            if (needStopSyncTask() || stopsPhase(Phase::Upload, quint64(m_prgbarStatus.getCurrentTransferRet()))) break;
        }
        // What is sent is the file as it is now; its row records that.
        job.start = SyncFs::identify(job.localPath);
        if (!job.start.isFile) {
            judgeFailure(job, kSyncLocalFileMissing);
            continue;
        }
        if (!Functions::validFileNameFormat(QFileInfo(job.localPath).fileName())) {
            FMGlobalFunction::recordEventLogInfo(job.localPath + QStringLiteral(": ") + K("msgFileNameError"));
            judgeFailure(job, KespInvalidFileName);
            continue;
        }
        // The transfer queue may be sending the same file: the row waits
        // for the next pass.
        if (!marks.claim(SyncUploadMarks::kPass, job.svrPath)) continue;
        // A file sent alone goes through a server ".part": where a file of
        // the user's holds that name the upload cannot go, and nothing is
        // copied into the sync cache for it (the upload asks again just
        // before its first part). Asked as the upload asks.
        if (!BatchMode::takes(job.localPath, parentOf(job.svrPath), job.start.size)) {
            job.code = TransferApiUtil::CheckUploadPart(job.svrPath, job.localPath, job.start.size > bacthMaxSize);
            if (job.code != KespNoError) {
                ret = job.code;
                checkEndUploadRet(pDB, job);
                marks.release(SyncUploadMarks::kPass, job.svrPath);
                continue;
            }
        }
        // The version the upload replaces is kept first; a failed save
        // stops the upload.
        if (!m_syncPath.syncTransferPath(2, localRoot, job.localPath, svrRoot, job.svrPath, job.start.size, 0)) {
            marks.release(SyncUploadMarks::kPass, job.svrPath);
            m_prgbarStatus.addCurrentTransferErrorFileCount(1);
            m_syncPath.setBHasError(true);
            continue;
        }
        setBTransferUpload(true);
        const quint64 size = job.start.size;
        if (size < bacthMaxSize) {
            auto progress = newProgress(this, job.svrPath, job.localPath, size);
            const quint64 batched = m_batchMode.batchFileUpload(job.localPath, parentOf(job.svrPath),
                                                                QStringLiteral(""), QStringLiteral(""), progress, size);
            if (batched == KespBatchQueued || batched == KespBatchDue) {
                // The file keeps its mark until the batch is answered.
                m_prgbarStatus.addNewBatchPrgbar(progress, job.localPath);
                m_prgbarStatus.addBatchFile({job.localPath, size, job.start.ino});
                m_batchFiles.push_back(job);
                if (batched == KespBatchDue) ret = startingBacth(pDB, false);
                continue;
            }
        }
        if (parallel && !firstRow && size <= limit) {
            startJob(job, size);
        } else {
            job.code = uploadFile(job.svrPath, job.localPath, size);
            ret = job.code;
            checkEndUploadRet(pDB, job);
            marks.release(SyncUploadMarks::kPass, job.svrPath);
        }
        if (!firstRow && ++counted % slice == 0) commintDBWithBegin(pDB);
    }
    // The files still waiting in the batch and the sealed batches go now; a
    // stopped pass, or one whose uploads met a full quota or an ended
    // session, gives them up (their rows keep 2), as it gives up those left
    // when a batch meets one of these.
    if (!m_batchFiles.empty() || !m_sealedBatches.empty()) {
        if (ret != KespReLogonNeedsTwoFactor && !uploadsEnd(KespNoError)) ret = startingBacth(pDB, true);
        giveUpBatches();
    }
    waitingMultitransferZero();
    commintDB(pDB);
    setBTransferUpload(false);
    m_prgbarStatus.clearAllPrgbar();
}

std::shared_ptr<SyncTransferProgress> SyncTask::startTransfer(const QString& svrPath, const QString& localPath,
                                                              quint64 size, const QString& barKey, TransferInfo& info) {
    auto progress = newProgress(this, svrPath, localPath, size);
    m_prgbarStatus.addNewPrgbar(progress, barKey);
    // A stop that came before the object was registered reaches it here.
    if (bStop()) {
        progress->setBCancelled(true);
        progress->setBClickedCancel(true);
    }
    info.setLocFile(localPath);
    info.setSvrFile(svrPath);
    info.setBytes(size);
    info.setProgress(progress);
    return progress;
}

quint64 SyncTask::uploadFile(const QString& svrPath, const QString& localPath, quint64 size) {
    TransferInfo info;
    auto progress = startTransfer(svrPath, localPath, size, localPath, info);
    UploadFileInfo uploadInfo;
    uploadInfo.setLocFileSize(size);
    const quint64 code = TransferApiUtil::UploadFile(&info, &uploadInfo);
    m_prgbarStatus.removeUnusedPrgbar(localPath);
    m_prgbarStatus.addHadSentSize(qint64(progress->takeConfirmedBytes()));
    FMGlobalFunction::FMLog(QStringLiteral("upload %1: %2").arg(localPath).arg(code), QStringLiteral("uploadFile"));
    return code;
}

void SyncTask::checkEndUploadRet(FMDatabase* /*pDB*/, const SyncTransferResult& result) {
    const quint64 code = result.code == KespIllegal ? quint64(KespInvalidpath) : result.code;
    m_prgbarStatus.setCurrentTransferRet(qint64(code));
    if (isSuccess(code)) {
        // The row is written before the next commit, from the server item
        // the upload's reply left in the tree (see writePendingUploads).
        m_pendingUploads.push_back(result);
        return;
    }
    if (code == KespCancelled) {
        FMGlobalFunction::recordEventLogInfo(result.localPath + QLatin1Char(':') +
                                             TransferApiUtil::stringWithReturnCode(code));
        return;
    }
    // The file changed while it was sent, or the session ended: the row
    // stays for the next pass, no error.
    if (code == KespLocalFileModified || code == KespReLogonNeedsTwoFactor) return;
    judgeFailure(result, code);
}

void SyncTask::judgeFailure(const SyncTransferResult& result, quint64 code) {
    // The row keeps its action: the next pass meets the file again (an
    // upload's row deleted here would meet the server file as a conflict).
    m_prgbarStatus.addCurrentTransferErrorFileCount(1);
    FMGlobalFunction::recordEventLog(code, result.svrPath, result.localPath, result.upload);
    if (isPassError(code)) m_syncPath.setBHasError(true);
    // A file of the user's holds the name of the transfer's unfinished file:
    // it is named too, unless a walk of this pass named it already (a server
    // file beyond a cut listing no walk saw). A local folder of that name is
    // synchronised as any folder: the failure's line alone tells.
    if (code == KespPartFileInTheWay) {
        const QString localPart = result.upload ? result.localPath + QStringLiteral(".part")
                                                : ResumeTransferMan::DownloadPartOf(result.localPath);
        if (!isItemLeft(localPart) && (result.upload || !SyncFs::identify(localPart).isDir))
            leaveItem(nullptr, result.upload ? result.svrPath + QStringLiteral(".part") : localPart,
                      K("SyncPartNameReason"), QString());
    }
    FMGlobalFunction::FMLog(QStringLiteral("Failed to transfer file %1: %2").arg(result.localPath).arg(code),
                            QStringLiteral("judgeFailure"));
}

bool SyncTask::uploadsEnd(quint64 ret) {
    return needStopSyncTask() || ret == KespReLogonNeedsTwoFactor ||
           (ret != KespCancelled && stopsPhase(Phase::Upload, ret)) ||
           stopsPhase(Phase::Upload, quint64(m_prgbarStatus.getCurrentTransferRet()));
}

quint64 SyncTask::startingBacth(FMDatabase* pDB, bool all) {
    if (!m_batchFiles.empty()) {
        // The batch list shows the batch being collected.
        m_sealedBatches.seal(m_batchMode.collectedFiles(), std::move(m_batchFiles));
        m_batchFiles.clear();
        m_batchMode.clearBatchMode();
        m_prgbarStatus.clearBatchArray();
    }
    return sendSealedBatches(pDB, all);
}

quint64 SyncTask::sendSealedBatches(FMDatabase* pDB, bool all) {
    quint64 last = KespNoError;
    m_sealedBatches.send(all, [&](std::vector<SyncTransferResult>&& files, quint64 code) {
        last = batchEnded(pDB, files, code);
        return !uploadsEnd(last);
    });
    return last;
}

quint64 SyncTask::batchEnded(FMDatabase* pDB, std::vector<SyncTransferResult>& files, quint64 code) {
    if (code == KespIllegal) code = KespInvalidpath;
    m_prgbarStatus.setCurrentTransferRet(qint64(code));
    SyncUploadMarks& marks = SyncUploadMarks::shareSyncUploadMarks();
    for (SyncTransferResult& file : files) {
        marks.release(SyncUploadMarks::kPass, file.svrPath);
        m_prgbarStatus.removeBatchUnusedPrgbar(file.localPath);
        file.code = code;
        if (code == KespCancelled || code == KespReLogonNeedsTwoFactor) continue;  // the rows stay
        // The service stores the files of a batch up to a failing one: a
        // file is judged by what the server holds.
        if (!isSuccess(code)) file.batchCode = code;
        m_pendingUploads.push_back(file);
    }
    writePendingUploads(pDB);
    FMGlobalFunction::FMLog(QStringLiteral("batch: %1").arg(code), QStringLiteral("startingBacth"));
    return code;
}

void SyncTask::giveUpBatches() {
    SyncUploadMarks& marks = SyncUploadMarks::shareSyncUploadMarks();
    std::vector<std::vector<SyncTransferResult>> batches = m_sealedBatches.giveUp();
    batches.push_back(std::move(m_batchFiles));
    for (const std::vector<SyncTransferResult>& batch : batches)
        for (const SyncTransferResult& file : batch) marks.release(SyncUploadMarks::kPass, file.svrPath);
    m_batchFiles.clear();
    m_batchMode.clearBatchMode();
    m_prgbarStatus.clearBatchArray();
    m_prgbarStatus.clearAllBatchPrgbar();
}

std::shared_ptr<PathInfo> SyncTask::uploadedItem(const QString& svrPath, const SyncFs::Identity& start) {
    std::shared_ptr<PathInfo> item;
    if (m_syncPath.FindSvrPath(svrPath, item, false) != KespNoError || !item || item->isFolder()) return nullptr;
    const quint64 size = item->iSize();
    const bool sizeSame = size == start.size || (m_encryptedRoot && size == start.size + 128);
    if (!sizeSame || !isSvrFileSame(item->modifyTime(), 0, start.modifyDate(), 0)) return nullptr;
    return item;
}

void SyncTask::writePendingUploads(FMDatabase* pDB) {
    if (m_pendingUploads.empty()) return;
    // The reply of each upload brought the tree's record of the file up to
    // date (id, size, time): a file the record shows as it was sent is
    // written from it, with no listing. A folder is listed afresh once
    // (per call) for the files of a failed batch, which the service may
    // have stored before the failure, and for a file whose record shows
    // something else than what was sent; the row is then written from what
    // the listing shows.
    QSet<QString> listed;
    const auto listFolderOf = [&](const QString& svrPath) {
        const QString folder = parentOf(svrPath);
        if (listed.contains(folder.toCaseFolded())) return;
        listed.insert(folder.toCaseFolded());
        tree().RefreshSvrPath(folder, false);
    };
    for (const SyncTransferResult& file : m_pendingUploads)
        if (file.batchCode != KespNoError) listFolderOf(file.svrPath);
    for (const SyncTransferResult& file : m_pendingUploads) {
        std::shared_ptr<PathInfo> item = uploadedItem(file.svrPath, file.start);
        if (!item && file.batchCode == KespNoError && !listed.contains(parentOf(file.svrPath).toCaseFolded())) {
            listFolderOf(file.svrPath);
            item = uploadedItem(file.svrPath, file.start);
        }
        if (item) {
            if (finishTransferFile(pDB, file, item)) m_prgbarStatus.addtHadTransferFileCount(1);
        } else if (file.batchCode != KespNoError) {
            judgeFailure(file, file.batchCode);
        } else {
            // Sent, but the server now holds something else (another
            // change came in): the row stays and the next pass decides.
            FMGlobalFunction::FMLog(QStringLiteral("finishTransferFile failed to get path info:%1").arg(file.svrPath),
                                    QStringLiteral("finishAction"));
        }
    }
    m_pendingUploads.clear();
}

bool SyncTask::finishTransferFile(FMDatabase* pDB, const SyncTransferResult& result,
                                  const std::shared_ptr<PathInfo>& item) {
    if (!item) return false;
    const qint64 c = qint64(compareNumber());
    const SyncFs::Identity local = result.upload ? result.start : SyncFs::identify(result.localPath);
    if (!local.isFile) return false;
    // Both sides in one statement (a write per transferred file).
    PathProperty row;
    row.setLocalPath(result.localPath);
    row.setSvrPath(QStringLiteral(""));
    row.setSvrFileID(item->iPathID());
    row.setSvrFileSize(item->iSize());
    row.setSvrFileModifyDate(item->modifyTime());
    row.setLocalFileID(local.ino);
    row.setLocalFileSize(local.size);
    row.setLocalFileModifyDate(local.modifyDate());
    row.setNActionType(kSyncActionNone);
    row.setCompareNumber(c);
    return FMManagerSQLite::updateInfoOfBothSides(pDB, taskName(), row);
}

// ---------------------------------------------------------------- downloads

void SyncTask::downloadSvrPaths(FMDatabase* pDB) {
    if (!pDB) return;
    if (fSvrPathPermission() < kPermissionOriginalView || bStop()) {
        m_prgbarStatus.clearAllPrgbar();
        return;
    }
    const QString localRoot = m_syncPath.strLocalPath();
    const QString svrRoot = m_syncPath.strSvrPath();
    const bool parallel = syncSettingNumber("SupportMultipleFileTransfer", 1) != 0 && !m_encryptedRoot;
    const quint64 limit = quint64(syncSettingNumber("LimitThreadPoolSize", 3169280));
    const int slice = syncSettingCount("TransactionCount", 1000);
    RowCursor rows([&](qint64& afterRow) { return readRowSlice(pDB, kSyncActionDownload, afterRow, slice); });

    m_phaseRet = KespNoError;
    FMManagerSQLite::SQLiteBeginTransaction(pDB);
    int counted = 0;
    const auto mustStop = [&] {
        return needStopSyncTask() || stopsPhase(Phase::Download, m_phaseRet.load()) ||
               stopsPhase(Phase::Download, quint64(m_prgbarStatus.getCurrentTransferRet()));
    };
    for (std::size_t i = 0; const SyncRow* next = rows.next(); ++i) {
        const bool firstRow = i == 0;
        drainTransferResults(pDB);
        if (mustStop()) break;
        if (parallel && !firstRow) {
            waitForJobSlot();
            drainTransferResults(pDB);
            if (mustStop()) break;
        }
        const SyncRow& row = *next;
        SyncTransferResult job;
        job.upload = false;
        job.localPath = row.localPath;
        job.svrPath = SyncPath::getSvrPathFromLocalPath(svrRoot, localRoot, job.localPath);
        if (job.svrPath.isEmpty()) continue;
        FMGlobalFunction::FMLog(QStringLiteral("strSvrPath:%1").arg(job.svrPath), QStringLiteral("downloadSvrPaths"));
        // A file of the user's that holds the name of the download's partial
        // file is never written over: it goes to the trash first, or the
        // download waits (named, the row keeps 1). A folder of that name is
        // synchronised as any folder: the download cannot go, and nothing
        // is copied for it.
        const QString partPath = ResumeTransferMan::DownloadPartOf(job.localPath);
        if (SyncFs::identify(partPath).isDir) {
            judgeFailure(job, KespPartFileInTheWay);
            continue;
        }
        if (!moveUsersPartAside(partPath, job.localPath)) continue;
        // The local file must be as the walk found it: an edit made since
        // then is not overwritten (the row keeps 1, the next pass decides).
        // Where no file is, nothing can be overwritten: a file restored to
        // the local side (its row still names the deleted one) comes back.
        const SyncFs::Identity now = SyncFs::identify(job.localPath);
        const bool unchanged = !now.exists || (row.localFileID != 0 && now.isFile && now.ino == row.localFileID &&
                                               now.size == row.localFileSize &&
                                               isLocalFileSame(job.localPath, row.localModifyDate, row.localFileSize));
        if (!unchanged) continue;
        // A file beyond a listing cut at its count is asked of the service.
        if (m_syncPath.FindSvrFileBeyondListing(job.svrPath, job.item) != KespNoError || !job.item ||
            job.item->isFolder())
            continue;
        const quint64 size = job.item->iSize();
        // The download replaces only the file checked here.
        job.start = now;
        if (!m_syncPath.syncTransferPath(1, localRoot, job.localPath, svrRoot, job.svrPath, size, 0, &job.savedCopy)) {
            m_prgbarStatus.addCurrentTransferErrorFileCount(1);
            m_syncPath.setBHasError(true);
            continue;
        }
        setBTransferDownload(true);
        if (parallel && size <= limit) {
            startJob(job, size);
        } else {
            job.code = downloadFile(job.svrPath, job.localPath, size, job.start);
            checkEndDownloadRet(pDB, job);
        }
        if (!firstRow && ++counted % slice == 0) commintDBWithBegin(pDB);
    }
    waitingMultitransferZero();
    commintDB(pDB);
    setBTransferDownload(false);
    m_prgbarStatus.clearAllPrgbar();
}

namespace {

// The local file at path is the one checked before its download: the same
// object, size and modify time; none where none was.
bool asChecked(const SyncFs::Identity& checked, const SyncFs::Identity& now) {
    if (!checked.exists) return !now.exists;
    return now.isFile && now.sameObject(checked) && now.size == checked.size && now.mtimeNs == checked.mtimeNs;
}

}  // namespace

quint64 SyncTask::downloadFile(const QString& svrPath, const QString& localPath, quint64 size,
                               const SyncFs::Identity& checked) {
    qCDebug(lcSync).noquote() << QStringLiteral("downloadFile:%1, localpth:%2").arg(svrPath, localPath);
    // The folder the file goes into, made inside the pair only.
    const QString folder = QFileInfo(localPath).path();
    if (!SyncFs::identify(folder).isDir && !SyncFs::makeFolders(m_syncPath.strLocalPath(), folder))
        return KespInvalidpath;
    TransferInfo info;
    auto progress = startTransfer(svrPath, localPath, size, svrPath, info);
    // A save made while the file downloads is never overwritten.
    info.setLocalUnchanged([checked](const QString& path) { return asChecked(checked, SyncFs::identify(path)); });
    const quint64 code = TransferApiUtil::DownloadFile(&info);
    m_prgbarStatus.removeUnusedPrgbar(svrPath);
    m_prgbarStatus.addHadSentSize(qint64(progress->takeConfirmedBytes()));
    FMGlobalFunction::FMLog(QStringLiteral("download %1: %2").arg(svrPath).arg(code), QStringLiteral("downloadFile"));
    return code;
}

void SyncTask::checkEndDownloadRet(FMDatabase* pDB, const SyncTransferResult& result) {
    const quint64 code = result.code;
    // The download phase keeps its own results.
    m_prgbarStatus.setCurrentTransferRet(qint64(code));
    if (stopsPhase(Phase::Download, code)) m_phaseRet = code;
    if (isSuccess(code)) {
        if (!result.savedCopy.isEmpty()) SyncPath::logReplacedCopy(result.localPath, result.savedCopy);
        if (finishTransferFile(pDB, result, result.item)) m_prgbarStatus.addtHadTransferFileCount(1);
        return;
    }
    if (code == KespCancelled) {
        FMGlobalFunction::recordEventLogInfo(result.svrPath + QLatin1Char(':') +
                                             TransferApiUtil::stringWithReturnCode(code));
        return;
    }
    if (code == KespReLogonNeedsTwoFactor) return;
    if (code == KespLocalFileModified) {
        // Saved during the download: the user's file stays, the download
        // is kept aside in the sync cache, and the row keeps 1 so that the
        // next pass compares the two again. No error.
        m_syncPath.keepDownloadInCache(result.localPath);
        return;
    }
    judgeFailure(result, code);
}

// --------------------------------------------------------------------- jobs

void SyncTask::startJob(const SyncTransferResult& start, quint64 size) {
    {
        std::lock_guard<std::mutex> guard(m_jobsMutex);
        if (m_prgbarStatus.isMaxMultipleTransferCount()) {
            // Every job runs: the transfer waits, checked and ready, for the
            // first of them to end, which goes on with it.
            m_preparedJobs.push_back({start, size});
            return;
        }
        m_prgbarStatus.addMultipleTransferCount(1);
    }
    vlm::dispatch::async([this, job = start, size]() mutable { runJobs(std::move(job), size); });
}

void SyncTask::runJobs(SyncTransferResult job, quint64 size) {
    for (;;) {
        // A transfer prepared before the pass was stopped is never started.
        if (needStopSyncTask())
            job.code = KespCancelled;
        else
            job.code = job.upload ? uploadFile(job.svrPath, job.localPath, size)
                                  : downloadFile(job.svrPath, job.localPath, size, job.start);
        std::lock_guard<std::mutex> guard(m_jobsMutex);
        m_jobResults.push_back(std::move(job));
        // The pass thread may prepare the next transfer (or judge this one).
        m_jobsChanged.notify_all();
        if (m_preparedJobs.empty()) {
            m_prgbarStatus.decreaseMultipleTransferCount(1);
            return;
        }
        job = std::move(m_preparedJobs.front().first);
        size = m_preparedJobs.front().second;
        m_preparedJobs.pop_front();
    }
}

void SyncTask::waitForJobSlot() {
    std::unique_lock<std::mutex> lock(m_jobsMutex);
    // A job's end or a stop request wakes the wait; the manager's stop
    // flags are looked at every second.
    while (m_prgbarStatus.isMaxMultipleTransferCount() && m_preparedJobs.size() >= kPreparedJobs && !needStopSyncTask())
        m_jobsChanged.wait_for(lock, std::chrono::seconds(1));
}

void SyncTask::waitingMultitransferZero() {
    std::unique_lock<std::mutex> lock(m_jobsMutex);
    m_jobsChanged.wait(lock, [this] { return m_prgbarStatus.isEqualZero(); });
}

void SyncTask::drainTransferResults(FMDatabase* pDB) {
    std::deque<SyncTransferResult> ready;
    {
        std::lock_guard<std::mutex> guard(m_jobsMutex);
        ready.swap(m_jobResults);
    }
    for (const SyncTransferResult& result : ready) {
        if (result.upload) {
            checkEndUploadRet(pDB, result);
            SyncUploadMarks::shareSyncUploadMarks().release(SyncUploadMarks::kPass, result.svrPath);
        } else {
            checkEndDownloadRet(pDB, result);
        }
    }
}

// ------------------------------------------------------------ transactions

void SyncTask::commintDB(FMDatabase* pDB) {
    drainTransferResults(pDB);
    writePendingUploads(pDB);
    vlm::NamedLocker lock(QStringLiteral("SQLite"));
    FMManagerSQLite::SQLiteCommit(pDB);
}

void SyncTask::commintDBWithBegin(FMDatabase* pDB) {
    drainTransferResults(pDB);
    writePendingUploads(pDB);
    vlm::NamedLocker lock(QStringLiteral("SQLite"));
    FMManagerSQLite::SQLiteCommit(pDB);
    FMManagerSQLite::SQLiteBeginTransaction(pDB);
}

}  // namespace foldersync
