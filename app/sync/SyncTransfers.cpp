// The transfers of a pass: the rows the walks marked for upload (2) and
// download (1), one file after the other on the pass thread, each written
// back to its row from its own ids and attributes.
#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "sync/SyncLog.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"
#include "sync/SyncUploadMarks.h"

#include <NSString+ServerPath.h>
#include <PathTreeController.h>
#include <ProgressCallback.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>

#include <QSet>

namespace foldersync {

namespace {

PathTreeController& tree() { return TransferApiUtil::sharePathTreeController(); }

// A failure of one file that the pass reports (the task ends with an error).
bool isPassError(quint64 code) {
    return code != KespNoError && code != KespCancelled && code != KespLocalFileModified &&
           code != KespReLogonNeedsTwoFactor;
}

}  // namespace

bool SyncTask::startSyncPaths(FMDatabase* pDB) {
    if (!pDB) return false;
    const QString table = taskName();
    const qint64 uploads = qMax(0, FMManagerSQLite::getTransferFileTotalCount(pDB, kSyncActionUpload, table));
    const qint64 downloads = qMax(0, FMManagerSQLite::getTransferFileTotalCount(pDB, kSyncActionDownload, table));
    setTotoalTransferFileCount(uploads + downloads);
    m_prgbarStatus.setTotalSize(FMManagerSQLite::getTransferTotalSizeByAction(pDB, kSyncActionUpload, table) +
                                FMManagerSQLite::getTransferTotalSizeByAction(pDB, kSyncActionDownload, table));
    setPrgbarType(1);
    if (RefreshTaskByBackupProtocol* target = delegate()) target->refreshTaskProgressBarDelegate(this);

    // Uploads need 6.0 on the server folder.
    if (uploads > 0 && fSvrPathPermission() >= 6.0f && !needStopSyncTask()) {
        setBTransferUpload(true);
        uploadLocalPaths(pDB);
        setBTransferUpload(false);
    }
    // One current result per phase: only an ended session carries over.
    const qint64 uploadResult = m_prgbarStatus.getCurrentTransferRet();
    if (uploadResult == KespReLogonNeedsTwoFactor) return true;
    m_prgbarStatus.resetCurrentTransferRet();
    if (downloads > 0 && !needStopSyncTask()) {
        setBTransferDownload(true);
        downloadSvrPaths(pDB);
        setBTransferDownload(false);
    }
    return true;
}

bool SyncTask::uploadLocalPaths(FMDatabase* pDB) {
    const QString localRoot = m_syncPath.strLocalPath();
    const QString svrRoot = m_syncPath.strSvrPath();
    const std::vector<SyncRow> rows = readRows(pDB, kSyncActionUpload, false, false);
    const int slice = syncSettingCount("TransactionCount", 1000);
    QSet<QString> listed;  // server folders listed afresh in this slice
    int n = 0;
    for (const SyncRow& row : rows) {
        if (needStopSyncTask()) break;
        if (n++ % slice == 0) listed.clear();
        const QString X = row.localPath;
        const QString S = SyncPath::getSvrPathFromLocalPath(svrRoot, localRoot, X);
        const SyncFs::Identity start = SyncFs::identify(X);
        if (S.isEmpty() || !start.isFile) continue;  // gone or replaced: the next pass decides
        // The transfer queue may be sending the same file: the row waits
        // for the next pass.
        SyncUploadMarks& marks = SyncUploadMarks::shareSyncUploadMarks();
        if (!marks.claim(SyncUploadMarks::kPass, S)) continue;
        struct Release {
            SyncUploadMarks& marks;
            const QString& path;
            ~Release() { marks.release(SyncUploadMarks::kPass, path); }
        } release{marks, S};
        // The version the upload replaces is kept first; a failed save
        // stops the upload.
        if (!m_syncPath.syncTransferPath(2, localRoot, X, svrRoot, S, start.size, 0)) {
            m_prgbarStatus.addCurrentTransferErrorFileCount(1);
            m_syncPath.setBHasError(true);
            continue;
        }
        auto progress = std::make_shared<TrueProgressCallback>();
        progress->setLocalPath(X);
        progress->setSvrPath(S);
        progress->setThisSize(start.size);
        m_prgbarStatus.addNewPrgbar(progress, X);
        TransferInfo info;
        info.setLocFile(X);
        info.setSvrFile(S);
        info.setBytes(start.size);
        info.setProgress(progress);
        UploadFileInfo uploadInfo;
        uploadInfo.setLocFileSize(start.size);
        const quint64 code = TransferApiUtil::UploadFile(&info, &uploadInfo);
        m_prgbarStatus.removeUnusedPrgbar(X);
        m_prgbarStatus.addHadSentSize(qint64(progress->sentSize()));
        debugLine(QStringLiteral("upload %1: %2").arg(X).arg(code), "uploadLocalPaths");
        if (code == KespNoError) {
            // The row from the server item as a fresh listing shows it, and
            // from the local file as the upload found it.
            const QString folder = stringByDeletingSvrLastPathComponent(S);
            if (!listed.contains(folder.toLower())) {
                tree().RefreshSvrPath(folder, false);
                listed.insert(folder.toLower());
            }
            std::shared_ptr<PathInfo> item;
            m_syncPath.FindSvrPath(S, item, false);
            if (!item) continue;  // the next pass meets it
            checkEndUploadRet(pDB, X, start, item);
            m_prgbarStatus.addtHadTransferFileCount(1);
            continue;
        }
        if (code == KespCancelled || code == KespLocalFileModified) continue;  // the row stays 2
        m_prgbarStatus.setCurrentTransferRet(qint64(code));
        if (code == KespReLogonNeedsTwoFactor) break;
        m_prgbarStatus.addCurrentTransferErrorFileCount(1);
        if (isPassError(code)) {
            m_syncPath.setBHasError(true);
            FMGlobalFunction::recordEventLogInfo(X + QLatin1Char(':') + TransferApiUtil::stringWithReturnCode(code));
        }
        if (code == KespNoSpace) break;  // the quota is full: no more uploads
    }
    return true;
}

bool SyncTask::checkEndUploadRet(FMDatabase* pDB, const QString& localPath, const SyncFs::Identity& start,
                                 const std::shared_ptr<PathInfo>& item) {
    const qint64 c = qint64(compareNumber());
    const bool server =
        FMManagerSQLite::updateInfoByTransfter(pDB, taskName(), qint64(item->iPathID()), localPath, QStringLiteral(""),
                                               kSyncActionNone, c, qint64(item->iSize()), item->modifyTime(), true);
    const bool local =
        FMManagerSQLite::updateInfoByTransfter(pDB, taskName(), qint64(start.ino), localPath, QStringLiteral(""),
                                               kSyncActionNone, c, qint64(start.size), start.modifyDate(), false);
    return server && local;
}

bool SyncTask::downloadSvrPaths(FMDatabase* pDB) {
    const QString localRoot = m_syncPath.strLocalPath();
    const QString svrRoot = m_syncPath.strSvrPath();
    const std::vector<SyncRow> rows = readRows(pDB, kSyncActionDownload, false, false);
    for (const SyncRow& row : rows) {
        if (needStopSyncTask()) break;
        const QString X = row.localPath;
        const QString S = SyncPath::getSvrPathFromLocalPath(svrRoot, localRoot, X);
        if (S.isEmpty()) continue;
        // The local file must be as the walk found it: an edit made since
        // then is not overwritten (the row keeps 1, the next pass decides).
        const SyncFs::Identity now = SyncFs::identify(X);
        const bool unchanged = row.localFileID == 0
                                   ? !now.exists
                                   : (now.isFile && now.ino == row.localFileID && now.size == row.localFileSize &&
                                      isLocalFileSame(X, row.localModifyDate, row.localFileSize));
        if (!unchanged) continue;
        std::shared_ptr<PathInfo> item;
        if (m_syncPath.FindSvrPath(S, item, false) != KespNoError || !item || item->isFolder()) continue;
        if (!m_syncPath.syncTransferPath(1, localRoot, X, svrRoot, S, item->iSize(), 0)) {
            m_prgbarStatus.addCurrentTransferErrorFileCount(1);
            m_syncPath.setBHasError(true);
            continue;
        }
        auto progress = std::make_shared<TrueProgressCallback>();
        progress->setLocalPath(X);
        progress->setSvrPath(S);
        progress->setThisSize(item->iSize());
        m_prgbarStatus.addNewPrgbar(progress, S);
        TransferInfo info;
        info.setLocFile(X);
        info.setSvrFile(S);
        info.setBytes(item->iSize());
        info.setProgress(progress);
        const quint64 code = TransferApiUtil::DownloadFile(&info);
        m_prgbarStatus.removeUnusedPrgbar(S);
        m_prgbarStatus.addHadSentSize(qint64(progress->sentSize()));
        debugLine(QStringLiteral("download %1: %2").arg(S).arg(code), "downloadSvrPaths");
        if (code == KespNoError) {
            checkEndDownloadRet(pDB, X, item);
            m_prgbarStatus.addtHadTransferFileCount(1);
            continue;
        }
        m_prgbarStatus.setCurrentTransferRet(qint64(code));
        if (code == KespCancelled || code == KespReLogonNeedsTwoFactor) break;  // the phase stops
        m_prgbarStatus.addCurrentTransferErrorFileCount(1);
        if (isPassError(code)) {
            m_syncPath.setBHasError(true);
            FMGlobalFunction::recordEventLogInfo(S + QLatin1Char(':') + TransferApiUtil::stringWithReturnCode(code));
        }
    }
    return true;
}

bool SyncTask::checkEndDownloadRet(FMDatabase* pDB, const QString& localPath, const std::shared_ptr<PathInfo>& item) {
    const qint64 c = qint64(compareNumber());
    const SyncFs::Identity written = SyncFs::identify(localPath);
    if (!written.isFile) return false;
    const bool local =
        FMManagerSQLite::updateInfoByTransfter(pDB, taskName(), qint64(written.ino), localPath, QStringLiteral(""),
                                               kSyncActionNone, c, qint64(written.size), written.modifyDate(), false);
    const bool server =
        FMManagerSQLite::updateInfoByTransfter(pDB, taskName(), qint64(item->iPathID()), localPath, QStringLiteral(""),
                                               kSyncActionNone, c, qint64(item->iSize()), item->modifyTime(), true);
    return local && server;
}

}  // namespace foldersync
