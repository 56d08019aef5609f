// The pass of a sync task: its thread, its preparation, the order of its
// steps and its end; the next run date and the reload test.
#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "sync/SyncClock.h"
#include "sync/SyncLog.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"

#include <APISettings.h>
#include <CurlHandleController.h>
#include <LoadString.h>
#include <NSString+ServerPath.h>
#include <PathDetailInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QCalendar>
#include <QDate>
#include <QFileInfo>
#include <QThread>

#include <array>

namespace foldersync {

namespace {

void eventAndDebug(const QString& text) {
    FMGlobalFunction::recordEventLogInfo(text);
    FMGlobalFunction::FMLog(text, QStringLiteral("SyncPass"));
}

const char* scheduleName(SyncSchedule schedule) {
    switch (schedule) {
        case SyncSchedule::RealTime:
            return "REALTIME";
        case SyncSchedule::Daily:
            return "DAILYSCHEDULE";
        case SyncSchedule::Weekly:
            return "WEEKLYSCHEDULE";
        case SyncSchedule::OneTime:
            return "ONETIME";
        case SyncSchedule::Periodically:
            return "PERIODICALLY";
    }
    return "";
}

// The status line after a pass that ended with an error: the task's state
// text beside its folders (a missing folder names itself; a task queued or
// disabled meanwhile still ended with errors).
QString failedPassText(const SyncTaskInfo& info, int endState) {
    const int shown = endState == kSyncHasError || isRootMissingState(endState) ? endState : int(kSyncHasError);
    return stringWithFormat(
        K("FinishSyncTaskStateMsg"),
        {info.serverPath(), info.localPath(), LoadString::GetValueByKey(syncTaskStateKey(shown), QStringLiteral(""))});
}

// A stored date (seconds since 1970) as a UTC date: the same instant as the
// layer's local-time date, without a time-zone look-up at each comparison.
QDateTime storedDate(FMResultSet& rows, int index) {
    if (rows.columnIndexIsNull(index)) return QDateTime();
    return QDateTime::fromMSecsSinceEpoch(qRound64(rows.doubleForColumnIndex(index) * 1000.0), Qt::UTC);
}

// The path table's columns in the order it was made with: a result of
// "select *" on it holds them so.
const QLatin1String kTableColumns[] = {
    QLatin1String("SvrPath"),       QLatin1String("SvrModidfyTime"), QLatin1String("SvrFileID"),
    QLatin1String("SvrFileSize"),   QLatin1String("LocalPath"),      QLatin1String("LocalModidfyTime"),
    QLatin1String("LocalFileID"),   QLatin1String("LocalFileSize"),  QLatin1String("IsFolder"),
    QLatin1String("compareNumber"), QLatin1String("ActionType"),
};
enum TableColumn {
    kSvrModifyColumn = 1,
    kSvrFileIDColumn,
    kSvrFileSizeColumn,
    kLocalPathColumn,
    kLocalModifyColumn,
    kLocalFileIDColumn,
    kLocalFileSizeColumn,
    kIsFolderColumn,
    kCompareNumberColumn,
    kActionTypeColumn,
    kTableColumnCount
};

// Where each column of a row lies in the result: a result that begins with
// the table's columns in its order is read by position (finding eleven
// names in a map for every one-row result cost more than the rest of the
// read); any other result by name.
std::array<int, kTableColumnCount> rowColumns(FMResultSet& rows) {
    std::array<int, kTableColumnCount> at{};
    bool asMade = rows.columnCount() >= kTableColumnCount;
    for (int i = 0; i < kTableColumnCount && asMade; ++i) asMade = rows.columnNameIs(i, kTableColumns[i]);
    for (int i = 0; i < kTableColumnCount; ++i) at[i] = asMade ? i : rows.columnIndexForName(kTableColumns[i]);
    return at;
}

}  // namespace

SyncRow SyncRow::from(FMResultSet& rows) {
    const std::array<int, kTableColumnCount> at = rowColumns(rows);
    SyncRow row;
    row.localPath = rows.stringForColumnIndex(at[kLocalPathColumn]);
    row.localFileID = rows.unsignedLongLongIntForColumnIndex(at[kLocalFileIDColumn]);
    row.localFileSize = rows.unsignedLongLongIntForColumnIndex(at[kLocalFileSizeColumn]);
    row.localModifyDate = storedDate(rows, at[kLocalModifyColumn]);
    row.svrFileID = rows.unsignedLongLongIntForColumnIndex(at[kSvrFileIDColumn]);
    row.svrFileSize = rows.unsignedLongLongIntForColumnIndex(at[kSvrFileSizeColumn]);
    row.svrModifyDate = storedDate(rows, at[kSvrModifyColumn]);
    row.isFolder = rows.boolForColumnIndex(at[kIsFolderColumn]);
    row.compareNumber = rows.longLongIntForColumnIndex(at[kCompareNumberColumn]);
    row.actionType = rows.intForColumnIndex(at[kActionTypeColumn]);
    // A read of the rows at a path gives their rowids after the columns.
    if (rows.columnNameIs(kTableColumnCount, QLatin1String("RowID")))
        row.rowID = rows.longLongIntForColumnIndex(kTableColumnCount);
    return row;
}

// ------------------------------------------------------------- the thread

bool SyncTask::startBackupSyncTask() {
    qCInfo(lcSync).noquote() << "Start startBackupSyncTask";
    if (IsSyncTaskWorking()) {
        qCInfo(lcSync).noquote() << "startBackupSyncTask: a pass of" << taskName() << "is running";
        return true;
    }
    // The thread of the previous pass has ended (it cleared the mark after
    // its last step); it is released before the next one starts.
    if (m_passThread) {
        m_passThread->wait();
        m_passThread.reset();
    }
    // A real-time task watches its folder from its first pass on (a watch
    // that runs is kept).
    if (pTaskInfo().schedule() == SyncSchedule::RealTime) createWatchLocalEvent();
    QThread* thread = QThread::create([this] { startBackupProc(); });
    m_passThread.reset(thread);
    setPStartBackupThread(thread);
    thread->start();
    return true;
}

namespace {
std::atomic<bool> g_transfers{true};
}  // namespace

void SyncTask::setTransfersForTesting(bool enabled) { g_transfers = enabled; }

void SyncTask::startBackupProc() {
    m_passThreadId = std::this_thread::get_id();
    m_syncPath.holdCacheListings();
    // What the pass looks up below its server folder comes from the server,
    // not from listings left in the path tree since (another client may have
    // changed anything there): the walk lists every folder afresh anyway, a
    // recorded-changes run (no walk) lists the levels it looks at.
    TransferApiUtil::sharePathTreeController().resetInitStatus(pTaskInfo().serverPath());
    runPass();
    // The path table's pages wait in the system's cache until the next pass.
    FMManagerSQLite::releaseCache(m_db.get());
    m_syncPath.releaseCacheListings();
    finishedBackup();
    m_passThreadId = std::thread::id();
}

void SyncTask::stopTransfer() {
    m_prgbarStatus.stopAllPrgbar();
    const std::thread::id pass = m_passThreadId.load();
    if (pass != std::thread::id()) CurlHandleController::CancelConnection(pass);
}

void SyncTask::stopBackupThread() {
    stopTransfer();
    if (m_passThread && QThread::currentThread() != m_passThread.get()) m_passThread->wait();
}

bool SyncTask::stopBackupThread(int timeoutMs) {
    stopTransfer();
    if (!m_passThread || QThread::currentThread() == m_passThread.get()) return !IsSyncTaskWorking();
    return m_passThread->wait(QDeadlineTimer(timeoutMs)) || !IsSyncTaskWorking();
}

bool SyncTask::needStopSyncTask() {
    if (RefreshTaskByBackupProtocol* target = delegate(); target && target->isStoppingAllTasks()) return true;
    return pTaskInfo().mTaskState() == kSyncDisableStatus || bStop();
}

void SyncTask::callDelegate() {
    if (RefreshTaskByBackupProtocol* target = delegate())
        target->refreshTaskByBackupDelegate(this);
    else
        qCInfo(lcSync).noquote() << "Error:callDelegate:" << taskName();
}

void SyncTask::checkSyncPathMsg(int state) {
    const SyncTaskInfo info = pTaskInfo();
    switch (state) {
        case kSyncNoExistSvr:
            FMGlobalFunction::recordEventLogInfo(stringWithFormat(K("SyncNoExistPath"), {info.serverPath()}));
            break;
        case kSyncNoExistLoc:
            FMGlobalFunction::recordEventLogInfo(stringWithFormat(K("SyncNoExistPath"), {info.localPath()}));
            break;
        case kSyncDisableStatus:
            FMGlobalFunction::recordEventLogInfo(stringWithFormat(K("SyncTaskErrorDisable"), {info.localPath()}));
            break;
        case kSyncNoExist:
        case kSyncInvalidate:
            FMGlobalFunction::recordEventLogInfo(K("SyncTaskValid"));
            break;
        default:
            break;
    }
}

// ------------------------------------------------------------ root checks

bool SyncTask::checkLocalSyncPathExist() { return isExistLocalPath(pTaskInfo().localPath()); }

int SyncTask::checkSyncTaskPathExist() {
    const SyncTaskInfo info = pTaskInfo();
    int state = info.mTaskState();
    if (!SyncFs::identify(info.localPath()).isDir) return kSyncNoExistLoc;
    bool localPresent = true;
    if (!isExistLocalPath(info.localPath())) {
        state = kSyncNoExistLoc;
        localPresent = false;
    }
    std::shared_ptr<PathInfo> root;
    if (m_syncPath.FindSvrPath(info.serverPath(), root, false) != KespNoError) return state;  // not known: unchanged
    if (root) return state;
    return localPresent ? kSyncNoExistSvr : kSyncNoExist;
}

bool SyncTask::rootsUnchanged() {
    const SyncTaskInfo info = pTaskInfo();
    const SyncFs::Identity recorded = rootIdentity();
    const SyncFs::Identity now = SyncFs::identify(info.localPath());
    if (!now.isDir || !now.sameObject(recorded) || now.mountId != recorded.mountId ||
        !isExistLocalPath(info.localPath()))
        return false;
    // The server is asked about the folder itself (the path tree's record
    // may be older than the pass): a folder at the root's path with the id
    // the pass began with is the same folder.
    FolderDetailInfo server;
    if (TransferApiUtil::GetFolderDetailInfo(info.serverPath(), 0, &server) == KespNoError && server.pathID() != 0 &&
        server.pathID() == svrRootID())
        return true;
    // Replaced, moved, gone or not to be told: the tree's record of the
    // root goes too, and the next look-up lists its parent again.
    TransferApiUtil::sharePathTreeController().resetInitStatus(stringByDeletingSvrLastPathComponent(info.serverPath()));
    return false;
}

// ------------------------------------------------------------ preparation

bool SyncTask::initBackupThread() {
    SyncTaskInfo info = pTaskInfo();
    const QString startText = stringWithFormat(K("StartSyncTaskMsg"), {info.serverPath(), info.localPath()});
    FMGlobalFunction::recordEventLogInfo(startText);
    if (RefreshTaskByBackupProtocol* target = delegate()) target->passMessageDelegate(this, startText, true);

    setBStartRealTimeTaskByLogon(true);
    m_bStop = false;
    setBFinishedBackup(false);
    m_syncPath.resetForPass();
    setBCompareSyncFile(true);
    m_syncPath.setStrSvrPath(info.serverPath());
    m_syncPath.setStrLocalPath(info.localPath());
    m_syncPath.setStrSyncTaskName(info.taskName());
    m_syncPath.setDirection(info.direction());
    m_syncPath.setBSaveCopy(info.bSaveCopy());
    setBTransferUpload(false);
    setBTransferDownload(false);
    setStrFilterFolderPath(QStringLiteral(""));
    m_deletionsAsked = false;
    m_deletionsRefused = false;
    m_caseTwinsSkipped = 0;
    m_foldersLookedAt.clear();
    m_leftItems.clear();
    m_ownParts.clear();
    m_svrRootID = 0;

    // The server walk stamps s, the local walk s + 1: both larger than any
    // number the table holds, so no row of an earlier pass can pass for one
    // seen in this pass. The table is scanned for its largest number only
    // when another connection has written to the file since the last pass
    // (or at the first): otherwise the last pass's local number is it. (An
    // index on the number would cost two writes for each row a pass stamps.)
    if (!m_db) createSyncPathTable();
    const qint64 version = FMManagerSQLite::dataVersion(m_db.get());
    const bool known = m_largestNumber >= 0 && version >= 0 && version == m_largestNumberVersion;
    const qint64 largest = known ? m_largestNumber : FMManagerSQLite::getMaxCompareNumber(m_db.get(), taskName());
    const quint64 s = quint64(qMax<qint64>(largest, 0)) + 1;
    // A table that could not be read is read again at the next pass.
    m_largestNumber = largest >= 0 ? qint64(s) + 1 : -1;
    m_largestNumberVersion = version;
    setCompareNumber(s);

    const bool disabled = info.mTaskState() == kSyncDisableStatus;
    if (!disabled) setTaskState(kSyncRunning);
    callDelegate();
    setSvrCompareNumber(compareNumber());

    const int rootState = checkSyncTaskPathExist();
    if (isRootMissingState(rootState) || rootState == kSyncDisableStatus) {
        checkSyncPathMsg(rootState);
        setTaskState(rootState);
    }
    if (isRootMissingState(rootState)) {
        stopWatchEvent();
        // The recorded changes of a root that is gone are of no use.
        const QString monitorFile =
            FMGlobalFunction::getSyncTaskPathDBPath(info.taskName() + QStringLiteral("_Monitor"));
        if (!monitorFile.isNull() && QFileInfo::exists(monitorFile)) {
            std::unique_ptr<FMDatabase> monitor = FMManagerSQLite::openMonitorLocalDB(monitorFile);
            if (monitor) {
                FMManagerSQLite::deleteAllMonitorLocal(
                    monitor.get(), TransferApiUtil::shareTransferApiUtil().customerID().toLongLong(), info.taskName());
                FMManagerSQLite::closeDatabase(monitor.get());
            }
        }
        m_syncPath.setBHasError(true);
        FMGlobalFunction::FMLog(QStringLiteral("Failed to checkSyncTaskPathExist"), QStringLiteral("SyncPass"));
        return false;
    }
    if (rootState != kSyncDisableStatus && pTaskInfo().mTaskState() != kSyncDisableStatus) setTaskState(kSyncRunning);

    bool answer = false;
    std::shared_ptr<PathInfo> root;
    m_syncPath.FindSvrPath(info.serverPath(), root, false);
    if (!root) {
        // (Not found because a stop cancelled the look-up: no line, no error.)
        if (!needStopSyncTask()) {
            FMGlobalFunction::recordEventLogInfo(stringWithFormat(K("SyncNoExistPath"), {info.serverPath()}));
            FMGlobalFunction::FMLog(QStringLiteral("FindSvrPath:") + info.serverPath(), QStringLiteral("SyncPass"));
        }
    } else {
        m_svrRootID = root->iPathID();
        answer = CheckSyncParentPathInDB(info.localPath(), root);
    }

    setTotoalTransferFileCount(0);
    setNeedUploadFileCount(0);
    setNeedDownloadFileCount(0);
    setCheckTotalFileCount(0);
    setBTransferUpload(false);
    setBTransferDownload(false);
    setScanMsg(QStringLiteral(""));
    callDelegate();
    if (!answer && !needStopSyncTask()) {
        m_syncPath.setBHasError(true);
        FMGlobalFunction::FMLog(QStringLiteral("Failed to checkSyncTaskPathExist1"), QStringLiteral("SyncPass"));
    }
    return answer;
}

// ----------------------------------------------------------------- the pass

void SyncTask::runPass() {
    FMGlobalFunction::FMLog(QStringLiteral("start BackupProc"), QStringLiteral("SyncPass"));
    if (!initBackupThread()) {
        // A root found missing has set the error; a stop sets none.
        if (!needStopSyncTask()) m_syncPath.setBHasError(true);
        FMGlobalFunction::FMLog(QStringLiteral("Faild init initBackupThread"), QStringLiteral("SyncPass"));
        return;
    }
    const SyncTaskInfo info = pTaskInfo();
    const QString svrRoot = info.serverPath();
    m_prgbarStatus.reSet();
    const QString comparing = LoadString::GetValueByKey(QStringLiteral("ShowSyncComparing"), QString());
    if (!comparing.isNull()) setScanMsg(stringWithFormat(comparing, {svrRoot}));
    refreshScanSyncPathInfo();
    FMGlobalFunction::FMLog(QString::fromLatin1(scheduleName(info.schedule())), QStringLiteral("SyncPass"));

    const auto failWithCode = [&](quint64 code) {
        m_syncPath.setBHasError(true);
        eventAndDebug(svrRoot + QLatin1Char(':') + TransferApiUtil::stringWithReturnCode(code));
    };
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    m_rootListedForPass = false;
    // A request that a stop cut short (a log-off cancels the pass's
    // request) answers a failure that is none of the pass: it ends without
    // error, and the stop decides the task's state.
    if (!needStopSyncTask()) {
        int r = 0;
        const bool reload = needReloadSvrPath(false, &r);
        if (r != KespNoError && needStopSyncTask()) return;
        if (r != KespNoError) {
            if (r == KespInvalidpath) setTaskState(kSyncNoExistSvr);
            if (r != KespReLogonNeedsTwoFactor) failWithCode(quint64(r));
            setBCompareSyncFile(false);
            return;
        }
        if (reload) {
            const quint64 t = tree.RefreshSvrPath(svrRoot, false);
            if (t != KespNoError && needStopSyncTask()) return;
            if (t == KespInvalidpath) {
                m_syncPath.setBHasError(true);
                setTaskState(kSyncNoExistSvr);
                checkSyncPathMsg(kSyncNoExistSvr);
                setBCompareSyncFile(false);
                FMGlobalFunction::FMLog(QStringLiteral("KESP_INVALIDPATH:") + svrRoot, QStringLiteral("SyncPass"));
                return;
            }
            if (t == KespReLogonNeedsTwoFactor) return;
            if (t != KespNoError) {
                failWithCode(t);
                return;
            }
            m_rootListedForPass = true;
        }
    }

    std::shared_ptr<PathInfo> root;
    setTempDate(QDateTime());
    m_syncPath.FindSvrPath(svrRoot, root, false);
    if (!root && needStopSyncTask()) return;
    if (!root) {
        setTaskState(kSyncNoExistSvr);
        failWithCode(KespNoError);
        return;
    }
    setTempDate(root->modifyTime());
    setFSvrPathPermission(root->permissionID());
    if (fSvrPathPermission() < kPermissionOriginalView) {
        eventAndDebug(svrRoot + QLatin1Char(':') + FMGlobalFunction::getServerPermissionLevel(fSvrPathPermission()));
        return;
    }
    if (needStopSyncTask()) return;

    if (RefreshTaskByBackupProtocol* target = delegate())
        target->refreshTaskProgressBarDelegate(this);
    else
        qCInfo(lcSync).noquote() << "Error:startBackupProc:" << taskName();
    {
        // The task has compared (or replayed its changes) at least once.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_taskInfo.setBHasSync(true);
    }

    // A recorded-changes run: the rows the watch recorded, no walk, no stale
    // rows, no local deletion.
    if (bMonitorSync() && !bFullRunNeeded()) {
        FMGlobalFunction::FMLog(QStringLiteral("start monitor"), QStringLiteral("SyncPass"));
        if (compareMonitorLocalPaths()) {
            if (g_transfers) {
                FMGlobalFunction::FMLog(QStringLiteral("start startSyncPaths"), QStringLiteral("SyncPass"));
                startSyncPaths(m_db.get());
                FMGlobalFunction::FMLog(QStringLiteral("finish startSyncPaths"), QStringLiteral("SyncPass"));
            }
            FMGlobalFunction::FMLog(QStringLiteral("start deleteServerPaths"), QStringLiteral("SyncPass"));
            deleteServerPaths(m_db.get(), true, true);
            FMGlobalFunction::FMLog(QStringLiteral("finish deleteServerPaths"), QStringLiteral("SyncPass"));
        } else if (!needStopSyncTask()) {
            m_syncPath.setBHasError(true);
            FMGlobalFunction::FMLog(QStringLiteral("Faild to compareMonitorLocalPaths"), QStringLiteral("SyncPass"));
        }
        return;
    }
    setBScanSyncPath(true);

    // A full run: both walks, the stale rows, then the deletions. (The
    // transfers of the marked rows are added by the transfer step.)
    FMGlobalFunction::FMLog(QStringLiteral("Start compareSvrPaths"), QStringLiteral("SyncPass"));
    const WalkResult server = compareSvrPaths(m_db.get(), svrRoot, false);
    setBCompareSyncFile(false);
    FMGlobalFunction::FMLog(QStringLiteral("finish compareSvrPaths"), QStringLiteral("SyncPass"));
    if (server != WalkResult::Complete) {
        if (server == WalkResult::Failed && !needStopSyncTask()) {
            m_syncPath.setBHasError(true);
            FMGlobalFunction::FMLog(QStringLiteral("Faild to compareSvrPaths"), QStringLiteral("SyncPass"));
        }
        setBScanSyncPath(false);
        return;
    }
    FMGlobalFunction::FMLog(QStringLiteral("start compareLocalPaths"), QStringLiteral("SyncPass"));
    const WalkResult local = compareLocalPaths(m_db.get(), info.localPath(), false);
    FMGlobalFunction::FMLog(QStringLiteral("finish compareLocalPaths"), QStringLiteral("SyncPass"));
    setBScanSyncPath(false);
    if (local == WalkResult::Complete) {
        setBManualRunning(false);
        // Both trees compared: what the watch missed is caught up.
        setBFullRunNeeded(false);
    }
    if (local != WalkResult::Complete) {
        if (local == WalkResult::Failed && !needStopSyncTask()) {
            m_syncPath.setBHasError(true);
            FMGlobalFunction::FMLog(QStringLiteral("Failed to compareLocalPaths"), QStringLiteral("SyncPass"));
        }
        return;
    }
    // What both walks marked decides which of the program's own partial
    // files a transfer will take; the others go before the stale rows and
    // the deletions, which then meet the files without them.
    settleOwnParts(m_db.get());

    if (const QDateTime date = tempDate(); date.isValid()) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_taskInfo.setLastRefreshSvrPathDate(date);
    }
    if (needStopSyncTask()) return;
    if (FMManagerSQLite::updateCurrentPathCompareNumber(m_db.get(), taskName(), info.localPath(),
                                                        qint64(compareNumber()), true)) {
        FMGlobalFunction::FMLog(QStringLiteral("start clearUnusedInfoFromDB"), QStringLiteral("SyncPass"));
        clearUnusedInfoFromDB(m_db.get());
        FMGlobalFunction::FMLog(QStringLiteral("finish clearUnusedInfoFromDB"), QStringLiteral("SyncPass"));
    } else {
        const QString text = K("SyncTaskErrorUpdateDB");
        if (!text.isEmpty()) eventAndDebug(stringWithFormat(text, {info.localPath()}));
        m_syncPath.setBHasError(true);
    }
    if (needStopSyncTask()) return;
    if (g_transfers) {
        FMGlobalFunction::FMLog(QStringLiteral("start startSyncPaths"), QStringLiteral("SyncPass"));
        startSyncPaths(m_db.get());
        FMGlobalFunction::FMLog(QStringLiteral("finish startSyncPaths"), QStringLiteral("SyncPass"));
    }

    // Deletions: one question for all of them when the task asks for it.
    if (info.bShowDeleteMessage() && !confirmDeletions(m_db.get())) return;
    FMGlobalFunction::recordEventLogInfo(K("SyncStartDeleteServerPath"));
    FMGlobalFunction::FMLog(QStringLiteral("start deleteServerPaths"), QStringLiteral("SyncPass"));
    deleteServerPaths(m_db.get(), true, false);
    QStringList deleteArray;
    deleteServerPathFromDBByCompareNum(m_db.get(), true, deleteArray);
    deleteServerPathFromDBByCompareNum(m_db.get(), false, deleteArray);
    FMGlobalFunction::FMLog(QStringLiteral("finish deleteServerPaths"), QStringLiteral("SyncPass"));
    FMGlobalFunction::recordEventLogInfo(K("SyncFinishDeleteServerPath"));
    FMGlobalFunction::recordEventLogInfo(K("SyncStartDeleteLocalPath"));
    FMGlobalFunction::FMLog(QStringLiteral("start deleteLocalPaths"), QStringLiteral("SyncPass"));
    deleteLocalPaths(m_db.get());
    FMGlobalFunction::FMLog(QStringLiteral("finish deleteLocalPaths"), QStringLiteral("SyncPass"));
    FMGlobalFunction::recordEventLogInfo(K("SyncFinishDeleteLocalPath"));
}

// ---------------------------------------------------------------- the end

void SyncTask::finishedBackup() {
    const bool e = m_syncPath.bHasError();
    const int x = m_syncPath.iTransferRet();
    SyncTaskInfo info = pTaskInfo();
    const SyncSchedule type = info.schedule();
    const QDateTime now = SyncClock::now();
    // A pass of a task disabled meanwhile ends in the disabled state; one
    // queued again meanwhile stays queued.
    const int endState = info.mTaskState();
    // Disabled (by the user, or by the restore window while it restores into
    // the folder): the watch ends with the pass.
    if (endState == kSyncDisableStatus) stopWatchEvent();
    // Cut short by a log-off or the program's end, the pass did not finish:
    // the task is stored ready, with its dates as they were, and the next
    // logon runs it.
    RefreshTaskByBackupProtocol* const manager = delegate();
    const bool cutShort = !e && endState == kSyncRunning && manager && manager->isStoppingAllTasks();
    if (cutShort) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_taskInfo.setMTaskState(kSyncReady);
    } else if (!e) {
        setIErrorTimes(0);
        if (type == SyncSchedule::Daily || type == SyncSchedule::Weekly || type == SyncSchedule::Periodically)
            SetNextDating();
        std::lock_guard<std::mutex> guard(m_mutex);
        if (type == SyncSchedule::OneTime && x == KespCancelled)
            m_taskInfo.setDating(m_taskInfo.dating().addSecs(86400));
        m_taskInfo.setBResumeTask(false);
        if (endState != kSyncWaiting)
            m_taskInfo.setMTaskState(x == KespCancelled               ? kSyncStop
                                     : endState == kSyncDisableStatus ? kSyncDisableStatus
                                                                      : kSyncFinished);
    } else {
        setIErrorTimes(iErrorTimes() + 1);
        if (type == SyncSchedule::Daily || type == SyncSchedule::Weekly || type == SyncSchedule::OneTime ||
            type == SyncSchedule::Periodically)
            SetNextDating();
        std::lock_guard<std::mutex> guard(m_mutex);
        m_taskInfo.setResumeDate(now.addSecs(qint64(iErrorTimes()) * 360));
        m_taskInfo.setBResumeTask(true);
        if (endState != kSyncWaiting && endState != kSyncDisableStatus && !isRootMissingState(endState))
            m_taskInfo.setMTaskState(kSyncHasError);
    }
    if (pTaskInfo().mTaskState() == kSyncFinished) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_taskInfo.setBackupDate(now);
    }
    setPrgbarType(2);
    if (RefreshTaskByBackupProtocol* target = delegate())
        target->refreshTaskProgressBarDelegate(this);
    else
        qCInfo(lcSync).noquote() << "Error:startSyncPaths:" << taskName();
    const QString finishText = stringWithFormat(K("FinishSyncTaskMsg"), {info.serverPath(), info.localPath()});
    FMGlobalFunction::recordEventLogInfo(finishText);
    if (RefreshTaskByBackupProtocol* target = delegate())
        target->passMessageDelegate(this, e ? failedPassText(info, pTaskInfo().mTaskState()) : finishText, false);
    callDelegate();
    if (RefreshTaskByBackupProtocol* target = delegate()) target->setWorkingTaskDelegate(this);
    setBFinishedBackup(true);
    setBCompareSyncFile(false);
    setBMonitorSync(false);
    FMGlobalFunction::FMLog(finishText + QStringLiteral(" finishedBackup"), QStringLiteral("SyncPass"));
    setPStartBackupThread(nullptr);
}

// ---------------------------------------------------------------- dates

void SyncTask::SetNextDating() {
    std::lock_guard<std::mutex> guard(m_mutex);
    const SyncSchedule type = m_taskInfo.schedule();
    const QDateTime now = SyncClock::now();
    int stepDays = 0;
    if (type == SyncSchedule::Daily || type == SyncSchedule::OneTime)
        stepDays = 1;
    else if (type == SyncSchedule::Weekly)
        stepDays = 7;
    else if (type == SyncSchedule::Periodically) {
        m_taskInfo.setDating(
            now.addSecs(qint64(m_taskInfo.periodicallyHour()) * 3600 + qint64(m_taskInfo.periodicallyMin()) * 60));
        return;
    } else {
        return;
    }
    QDateTime dating = m_taskInfo.dating().toLocalTime();
    if (dating <= now) {
        // One step only, even when the result is still in the past.
        m_taskInfo.setDating(dating.addSecs(qint64(stepDays) * 86400));
        return;
    }
    // Run before its time: the step counts from today, at the old time of
    // day, in the Gregorian calendar; a time that does not exist that day
    // (a clock change) gives the next valid one.
    const QCalendar gregorian(QCalendar::System::Gregorian);
    const QDate today = now.date();
    const QDate day =
        gregorian.dateFromParts(today.year(gregorian), today.month(gregorian), today.day(gregorian)).addDays(stepDays);
    QDateTime result(day, dating.time(), Qt::LocalTime);
    if (!result.isValid() || result.time() != dating.time()) {
        // In the gap of a clock change: the wall time counted on from the
        // day's start moves forward by the gap.
        const QDateTime start(day, QTime(0, 0), Qt::LocalTime);
        result = start.addSecs(QTime(0, 0).secsTo(dating.time()));
    }
    m_taskInfo.setDating(result);
}

bool SyncTask::needReloadSvrPath(bool /*bValue*/, int* iRetValue) {
    if (bStop()) return false;
    const SyncTaskInfo info = pTaskInfo();
    FolderDetailInfo detail;
    const quint64 code = TransferApiUtil::GetFolderDetailInfo(info.serverPath(), 0, &detail);
    if (iRetValue) *iRetValue = int(code);
    if (code == KespInvalidpath) {
        setTaskState(kSyncNoExistSvr);
        return false;
    }
    if (code != KespNoError) return false;
    return info.lastRefreshSvrPathDate() != detail.modifyDate();
}

bool SyncTask::isEnableRefreshSvrPath() {
    // The server's minimum interval, at least 30 s; never more than 360 s
    // (capped before the multiplier so that no value can overflow).
    qint64 interval = qint64(qBound<quint64>(30, APISettings::shareSettings().mMiniInterTime(), 360));
    if (addInterTime() > 0) interval *= addInterTime();
    if (interval >= 360) {
        interval = 360;
        setAddInterTime(12);
    }
    const QDateTime now = SyncClock::now();
    // A clock set back since the last poll would otherwise keep the server
    // unasked until it caught up again: ask now.
    const qint64 elapsed = lastSvrModifyTime().msecsTo(now);
    if (elapsed >= 0 && elapsed < interval * 1000) return false;

    const SyncTaskInfo info = pTaskInfo();
    FolderDetailInfo detail;
    const quint64 code = TransferApiUtil::GetFolderDetailInfo(info.serverPath(), 0, &detail);
    if (code != KespNoError) {
        const int failures = errorGetFolderDetailCount() + 1;
        setErrorGetFolderDetailCount(failures >= 30 ? 0 : failures);
        if (failures >= 30) {
            const QString format = K("SyncTaskErrorFolderInfo");
            if (!format.isEmpty())
                FMGlobalFunction::recordEventLogInfo(
                    stringWithFormat(format, {info.serverPath(), TransferApiUtil::stringWithReturnCode(code)}));
        }
        return false;
    }
    setLastSvrModifyTime(now);
    setErrorGetFolderDetailCount(0);
    const qint64 changed = info.lastRefreshSvrPathDate().secsTo(detail.modifyDate());
    if (changed <= 0) {
        setAddInterTime(1);
        return false;
    }
    if (changed >= 360) setAddInterTime(1);
    return true;
}

}  // namespace foldersync
