#pragma once
// The live sync task: its settings (SyncTaskInfo), its sync pair (SyncPath),
// its path database, and the state that a pass and the windows share.
//
// A task lives in a std::shared_ptr from the moment the task list loads or
// creates it until it is removed or the user logs off. The flags and counters
// that other threads read are atomics; the settings record and the scan
// message are guarded by the task's mutex and read as copies. The path
// database handle belongs to the thread of the pass (one connection per
// thread); it is null after a failed open, and every row writer then answers
// without writing.
//
// The path table ("<task>.db", a table named after the task, user_version 6)
// remembers what both sides held after the last pass. Rows are found by
// LocalPath, LocalFileID (the item's inode) or SvrFileID. Rows written from
// the server scan carry an empty SvrPath and the placeholder date on their
// local side; rows written from the local scan carry the placeholder on their
// server side. Every writer stamps the task's compareNumber; after a full run
// rows that carry neither walk's number are stale (clearUnusedInfoFromDB).
#include "shell/Neighbours.h"
#include "shell/SyncTaskInfo.h"
#include "shell/TransferResultText.h"
#include "sync/ManageMonitorLocalPaths.h"
#include "sync/SyncFs.h"
#include "sync/SyncPath.h"
#include "sync/SyncTaskPrgbarStatus.h"

#include <BatchMode.h>
#include <FMDatabase.h>
#include <FMResultSet.h>
#include <PathInfo.h>
#include <SealedBatches.h>

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

class TransferInfo;
#include <vector>

class QThread;

namespace foldersync {

class SyncTask;
// The walks' state beside their loop's (SyncLocalWalk.cpp, SyncServerWalk.cpp).
struct LocalWalk;
struct ServerWalk;

// The task list manager as a task sees it: told of every state change, of
// progress and of the end of a pass.
class RefreshTaskByBackupProtocol {
public:
    virtual ~RefreshTaskByBackupProtocol() = default;
    virtual void refreshTaskByBackupDelegate(SyncTask* task) = 0;
    virtual void refreshTaskProgressBarDelegate(SyncTask* task) = 0;
    virtual void setWorkingTaskDelegate(SyncTask* task) = 0;
    // The manager is quitting or logging off: every pass stops.
    virtual bool isStoppingAllTasks() { return false; }
    // The line a pass writes when it starts (starting YES) and ends; the
    // manager keeps it as its task message.
    virtual void passMessageDelegate(SyncTask* /*task*/, const QString& /*text*/, bool /*starting*/) {}
};

// One path-table row read into memory (phases read their rows first and
// change the table afterwards).
struct SyncRow {
    QString localPath;
    quint64 localFileID = 0;
    quint64 localFileSize = 0;
    QDateTime localModifyDate;
    quint64 svrFileID = 0;
    quint64 svrFileSize = 0;
    QDateTime svrModifyDate;
    bool isFolder = false;
    qint64 compareNumber = 0;
    int actionType = 0;
    // The row's rowid where the read gave it (the rows at a local path); the
    // local walk keeps it only for the one row at the item's path, and
    // writes that row's action back by it. 0 otherwise.
    qint64 rowID = 0;
    static SyncRow from(FMResultSet& rows);
};

// A finished transfer: handed back by a parallel job to the pass thread,
// which judges it and writes its row; the values are those read when the
// transfer began.
struct SyncTransferResult {
    bool upload = true;
    QString localPath;
    QString svrPath;
    quint64 code = 0;
    SyncFs::Identity start;          // the local file as the upload began, or as a download found it
    std::shared_ptr<PathInfo> item;  // the server file a download began with
    QString savedCopy;               // the sync cache's copy of the version a download replaces
    // A file of a batch that failed with this code: done when the server
    // holds its size and time, else judged with the code.
    quint64 batchCode = 0;
};

// The local file of an upload is gone: the code (and the text) the transfer
// window gives a file gone when its transfer starts.
inline constexpr quint64 kSyncLocalFileMissing = TransferResultText::KespTaskFileNotExist;

// How a tree walk ended. Only two complete walks let a pass clear stale rows
// and delete; a stopped walk is no error.
enum class WalkResult { Complete, Stopped, Failed };

#define VLM_SYNC_ATOMIC(Type, name, Setter, init)      \
public:                                                \
    Type name() const { return m_##name.load(); }      \
    void Setter(Type value) { m_##name.store(value); } \
                                                       \
private:                                               \
    std::atomic<Type> m_##name{init};

class SyncTask : public ::SyncTask, public ProgressCallbackDelegate {
public:
    SyncTask();
    ~SyncTask() override;
    SyncTask(const SyncTask&) = delete;
    SyncTask& operator=(const SyncTask&) = delete;

    // ---- Settings ----
    SyncTaskInfo pTaskInfo() const;
    // Also hands the name, roots, direction and bSaveCopy to the pair.
    void setPTaskInfo(const SyncTaskInfo& info);
    QString taskName() const;
    void setTaskState(int state);
    // Sets the state only while it still is `expected`; YES when it did.
    bool setTaskStateIf(int expected, int state);
    SyncPath& pSyncPath() { return m_syncPath; }
    const SyncPath& pSyncPath() const { return m_syncPath; }
    RefreshTaskByBackupProtocol* delegate() const { return m_delegate.load(); }
    void setDelegate(RefreshTaskByBackupProtocol* delegate) { m_delegate.store(delegate); }

    // ---- Shared state ----
    QString scanMsg() const;
    void setScanMsg(const QString& text);
    QString strFilterFolderPath() const;
    void setStrFilterFolderPath(const QString& path);
    QDateTime lastSvrModifyTime() const;
    void setLastSvrModifyTime(const QDateTime& date);
    QDateTime compareDate() const;
    void setCompareDate(const QDateTime& date);
    QDateTime tempDate() const;
    void setTempDate(const QDateTime& date);
    QStringList deleteServerPathArray() const;
    void setDeleteServerPathArray(const QStringList& paths);
    // The stop request reaches the pair too, whose changes then refuse.
    bool bStop() const { return m_bStop.load(); }
    void setBStop(bool value);
    QThread* pStartBackupThread() const { return m_pStartBackupThread.load(); }
    void setPStartBackupThread(QThread* thread) { m_pStartBackupThread.store(thread); }
    // Whether a pass thread is set.
    bool IsSyncTaskWorking() const { return pStartBackupThread() != nullptr; }
    bool isComparingSyncFile() const { return bCompareSyncFile(); }

    VLM_SYNC_ATOMIC(bool, bDelete, setBDelete, false)
    VLM_SYNC_ATOMIC(bool, bMonitorSync, setBMonitorSync, false)
    VLM_SYNC_ATOMIC(int, iErrorTimes, setIErrorTimes, 0)
    VLM_SYNC_ATOMIC(bool, bFinishedBackup, setBFinishedBackup, false)
    VLM_SYNC_ATOMIC(float, fSvrPathPermission, setFSvrPathPermission, 0.0f)
    VLM_SYNC_ATOMIC(int, prgbarType, setPrgbarType, 0)
    VLM_SYNC_ATOMIC(bool, bTransferUpload, setBTransferUpload, false)
    VLM_SYNC_ATOMIC(bool, bTransferDownload, setBTransferDownload, false)
    VLM_SYNC_ATOMIC(qint64, totoalTransferFileCount, setTotoalTransferFileCount, 0)  // spelling kept
    VLM_SYNC_ATOMIC(qint64, needUploadFileCount, setNeedUploadFileCount, 0)
    VLM_SYNC_ATOMIC(qint64, needDownloadFileCount, setNeedDownloadFileCount, 0)
    VLM_SYNC_ATOMIC(qint64, checkTotalFileCount, setCheckTotalFileCount, 0)
    VLM_SYNC_ATOMIC(bool, bCompareSyncFile, setBCompareSyncFile, false)
    VLM_SYNC_ATOMIC(bool, bScanSyncPath, setBScanSyncPath, false)
    VLM_SYNC_ATOMIC(bool, bStartRealTimeTaskByLogon, setBStartRealTimeTaskByLogon, false)
    VLM_SYNC_ATOMIC(int, addInterTime, setAddInterTime, 0)
    VLM_SYNC_ATOMIC(int, errorGetFolderDetailCount, setErrorGetFolderDetailCount, 0)
    VLM_SYNC_ATOMIC(bool, bHasChechkDB, setBHasChechkDB, false)  // spelling kept
    VLM_SYNC_ATOMIC(bool, bManualRunning, setBManualRunning, true)
    // The numbers the local and the server walk stamp on their rows.
    VLM_SYNC_ATOMIC(quint64, compareNumber, setCompareNumber, 0)
    VLM_SYNC_ATOMIC(quint64, svrCompareNumber, setSvrCompareNumber, 0)
    // The number the local walk stamps: the server walk's plus one.
    quint64 localWalkNumber() const { return svrCompareNumber() + 1; }

public:
    // ---- The path database ----
    FMDatabase* pDBHandle() const { return m_db.get(); }
    // Closes the pass thread's connection.
    void closePathDB();
    // Opens the task's file when none is open; a file of an older format
    // goes to the trash and an empty one takes its place; the table is made
    // when missing. False, with no handle, when the file cannot be opened or
    // made (a folder in its place, say).
    bool createSyncPathTable();
    // The integrity check, once per task object until it passes: a damaged
    // file is replaced by an empty one and checked again at the next call.
    void checkDB();
    // The root's row at the preparation of a pass: kept when it still names
    // the same local folder (inode) and server folder (id), else the table
    // is emptied below the root and one fresh root row written. NO without a
    // server item or a database, or when the local root is missing (state 2).
    bool CheckSyncParentPathInDB(const QString& localRoot, const std::shared_ptr<PathInfo>& pathInfo);
    // The local root's identity recorded by the last CheckSyncParentPathInDB.
    SyncFs::Identity rootIdentity() const;

    // ---- Row writers and updaters (all stamp compareNumber) ----
    bool insertPathInfoToDB(const QString& localPath, const std::shared_ptr<PathInfo>& pathInfo, FMResultSet* fmSet,
                            FMDatabase* pDB, int syncActionType);
    bool insertSvrPathToDB(const std::shared_ptr<PathInfo>& pathInfo, FMDatabase* pDB, int syncActionType);
    // The item's own values come from `seen` (the walk's look at it) when
    // given, else from a fresh look.
    bool insertLocalPathToDB(const QString& localPath, FMDatabase* pDB, int syncActionType,
                             const SyncFs::Identity* seen = nullptr);
    bool updateLocalPathToDB(const QString& localPath, FMDatabase* pDB, int syncActionType,
                             const SyncFs::Identity* seen = nullptr);
    bool updateLocalDBPathByPathID(const QString& localPath, FMDatabase* pDB, int syncActionType);
    bool clearUnusedInfoFromDB(FMDatabase* pDB);

    // ---- Same-item tests (the same-time rule of FMGlobalFunction::checkFileSame) ----
    static bool isSvrFileSame(const QDateTime& oldModifyDate, quint64 oldFileSize, const QDateTime& newModifyDate,
                              quint64 newFileSize);
    static bool isSvrFolderSame(const QDateTime& oldDate, const QDateTime& newDate);
    static bool isLocalFileSame(const QString& localPath, const QDateTime& newModifyDate, quint64 newFileSize);
    // The same test on a look already taken at the item.
    static bool isLocalFileSame(const SyncFs::Identity& item, const QDateTime& newModifyDate, quint64 newFileSize);
    // 3 without a row or path; else 0 the same, 1 the server side newer or
    // larger, 2 the local side (an encrypted folder's server size counts
    // without its 128-byte header).
    int checkSvrFileAndLocalFileSame(FMResultSet* row, const QString& localPath);

    // ---- Path tests ----
    // The task's root or below it ("/" boundary; local in exact case, server
    // without regard to case), and not inside the task's sync cache.
    bool IsSyncPath(const QString& path, bool bLocal) const;
    bool isSyncTaskCachePath(const QString& path, bool bLocal) const;
    // The task's sync cache folder on one side ("" without a root), and
    // whether a path lies in it: the walks look the folder up once, not once
    // an item.
    QString syncTaskCacheRoot(bool bLocal) const;
    static bool isInSyncTaskCache(const QString& cacheRoot, const QString& path, bool bLocal);
    // The last component begins with "." (an event line says it is left out).
    static bool checkServerPathBeginDot(const QString& svrPath);
    // The message for a local item the user may not fully use, by the owner's
    // permission bits.
    static QString getLocalPathPermission(int bits, const QString& strPath);

    // ---- Progress and look-ups ----
    // Hands the scan message to the delegate.
    void refreshScanSyncPathInfo();
    // The walks' running counts (checked, to upload, to download) as the
    // scan message, handed to the delegate.
    void showScanCounts();
    // The permission of a server item cut to a whole number; 0 when not found.
    int getSvrPathPermission(const QString& svrPath);
    // A local folder that exists, and whose volume is mounted when it lies on
    // a removable one.
    static bool isExistLocalPath(const QString& localPath);

    // ---- The pass (runs on the pass thread) ----
    // Starts the pass thread; a second start while a pass runs does nothing.
    // Always YES.
    bool startBackupSyncTask();
    // The pass thread's body.
    void startBackupProc();
    bool initBackupThread();
    // The state the roots allow: 2 local root missing or unmounted, 1 server
    // folder missing, 8 both; else the task's current state.
    int checkSyncTaskPathExist();
    bool checkLocalSyncPathExist();
    void finishedBackup();
    // Stops the transfers and waits for the pass thread to end (the caller
    // sets bStop first). Not from the pass thread.
    void stopBackupThread();
    // The same with a bound: true when no pass thread runs any more.
    bool stopBackupThread(int timeoutMs);
    bool needStopSyncTask();
    void callDelegate();
    void checkSyncPathMsg(int state);
    // The server root's id recorded at the preparation of the pass.
    quint64 svrRootID() const { return m_svrRootID.load(); }
    // Both roots are still the ones the pass prepared (the local folder's
    // device, inode and mount; the id of the server folder, asked of the
    // server with one request on the folder itself, no listing); checked
    // before every deletion phase.
    bool rootsUnchanged();

    // ---- Transfers (the pass thread) ----
    SyncTaskPrgbarStatus& pPrgbarStatus() { return m_prgbarStatus; }
    // The marked rows: uploads (action 2, with 6.0 on the server folder),
    // then downloads (action 1). Small files run as parallel jobs (at most
    // 3), small uploads go in batches; every judge and row write runs on the
    // pass thread, in a transaction committed every TransactionCount rows.
    // Each file's row is written from the file's own ids and attributes
    // after it was sent; a failed file keeps its action.
    bool startSyncPaths(FMDatabase* pDB);
    void uploadLocalPaths(FMDatabase* pDB);
    void downloadSvrPaths(FMDatabase* pDB);
    // One upload or download, with its progress object registered while it
    // runs (key: the local path of an upload, the server path of a
    // download). The engine's code; 5 when a download's local folder cannot
    // be made.
    quint64 uploadFile(const QString& svrPath, const QString& localPath, quint64 size);
    // A download that replaces the local file only while it is as checked
    // (no file where none was): else KespLocalFileModified, the local file
    // kept and the download left as its ".part".
    quint64 downloadFile(const QString& svrPath, const QString& localPath, quint64 size,
                         const SyncFs::Identity& checked);
    // Their common start: the progress object shown under `barKey`,
    // cancelled at once when the pass was stopped before, and the request.
    std::shared_ptr<SyncTransferProgress> startTransfer(const QString& svrPath, const QString& localPath, quint64 size,
                                                        const QString& barKey, TransferInfo& info);
    // The judges of a finished transfer (pass thread).
    void checkEndUploadRet(FMDatabase* pDB, const SyncTransferResult& result);
    void checkEndDownloadRet(FMDatabase* pDB, const SyncTransferResult& result);
    // Writes a finished transfer into its row: an upload from the server
    // item (its id, size and time), a download from the written file.
    bool finishTransferFile(FMDatabase* pDB, const SyncTransferResult& result, const std::shared_ptr<PathInfo>& item);
    // Seals the waiting batch (its files read and gzipped on the global
    // queue while the pass goes on) and sends sealed batches in order, one
    // request at a time: those whose bytes are ready, the oldest while as
    // many are sealed as may be prepared at once, every one with `all`. Each
    // file of a sent batch is judged by itself. Sending stops after a batch
    // whose code ends the uploads. The code of the last batch sent
    // (KespNoError when none was).
    quint64 startingBacth(FMDatabase* pDB, bool all);  // spelling kept
    quint64 sendSealedBatches(FMDatabase* pDB, bool all);
    // The end of a sent batch: its files' marks and progress objects
    // released, each file judged; the batch's code.
    quint64 batchEnded(FMDatabase* pDB, std::vector<SyncTransferResult>& files, quint64 code);
    // Gives the waiting batch and the sealed ones up unsent: their rows keep
    // 2, their marks are released.
    void giveUpBatches();
    // Whether the uploads end: the pass is stopped, or `ret` (the pass
    // thread's last result) or the pass's kept result ends them (a
    // cancelled file alone does not).
    bool uploadsEnd(quint64 ret);
    // Commit (and begin the next transaction) of the pass's writes; the
    // finished uploads waiting for their rows are written first.
    void commintDB(FMDatabase* pDB);           // spelling kept
    void commintDBWithBegin(FMDatabase* pDB);  // spelling kept
    // Waits until no parallel job runs (no time limit: a stop cancels them).
    void waitingMultitransferZero();
    // Cancels every running transfer of the pass and the pass thread's
    // request.
    void stopTransfer();
    // Tests of the walks alone: passes mark rows and transfer nothing.
    static void setTransfersForTesting(bool enabled);

    // ---- The local watch of a real-time task (SyncWatch.cpp) ----
    // Hands the recorder the pair, the path table's file, the task name and
    // the logon's customer ID, opens the monitor file, starts the recorder
    // and queues the watch's setup on the sync watch thread (the whole tree,
    // nothing left out); a watch that runs is kept.
    void createWatchLocalEvent();
    // Ends the watch (after its last delivery) and the recorder, whose queue
    // is dropped. Any thread but the watch thread.
    void stopWatchEvent();
    int watchStarts() const { return m_watchStarts.load(); }
    int watchStops() const { return m_watchStops.load(); }
    bool isWatching() const;
    void setManageMonitorLocalObject();
    ManageMonitorLocalPaths& manageMonitorLocalPaths() { return m_manageMonitorLocalPaths; }
    // Drops the root's own changes, ".part" names, the sync cache, names
    // beginning with "." below the root, links and filtered items (a
    // filtered folder with its subtree); queues the rest to the recorder. A
    // rename or move from a left-out name counts as a new or changed
    // destination, one to a left-out name as a deletion.
    void filterMonitorLocalPath(const SCMonitorEventClass& record);
    bool isMonitorPathLeftOut(const QString& path) const;
    // The watch missed changes (overflow, watch limit, the root removed or
    // moved): the queue and the rows go, and the next pass is a full run.
    void pathMonitorGapDelegate(const QString& line);
    // Every recorded change of the task.
    void deleteMonitorRows();
    // Set by a gap or a local deletion in a task that only downloads: the
    // scheduler starts a full run, which clears it once both walks ended.
    VLM_SYNC_ATOMIC(bool, bFullRunNeeded, setBFullRunNeeded, false)

public:
    // YES when the monitor table holds a row.
    bool needToMonitorSync();

    // ---- The recorded-changes run (SyncMonitor.cpp; the pass thread) ----
    // One recorded row, read into memory before the step works.
    struct MonitorRow {
        qint64 sequence = 0;
        QString originalLocalPath;
        QString svrPath;
    };
    // What a row's handler did: the row goes (Done), stays for the next run
    // (Keep: a look-up failed), or the step ends (Failed).
    enum class MonitorResult { Done, Keep, Failed };
    // Rename, download, upload, delete, each after the one before answered
    // YES, on the rows up to the largest sequence at the start (rows written
    // meanwhile wait for the next run). Below permission 6 on the server
    // folder a step drops its rows; a stop keeps the rows not handled.
    bool compareMonitorLocalPaths();
    bool compareMonitorRename();
    bool compareMonitorDownload();
    bool compareMonitorUpload();
    bool compareMonitorDelete();
    MonitorResult renameMonitorPath(const MonitorRow& row);
    MonitorResult checkMonitorDonwload(const MonitorRow& row);  // spelling kept
    MonitorResult checkMonitorUpload(const MonitorRow& row);
    MonitorResult checkMonitorDelete(const MonitorRow& row);
    bool skipDeleteMonitorServerPath(const QString& svrPath, const QString& localPath, bool bFolder);
    // A row-less local file met by the recorded-changes run: YES when it must
    // be compared (no database, no server twin, or the two differ); an equal
    // pair gets its row (action 0) here.
    bool checkNeedCompareLocalAndServerPathForMonitor(const QString& localPath, const QString& strServerPath,
                                                      FMDatabase* pDB);
    // The row's item moved to another parent on one side (bRenameLocal YES:
    // the server item moved, the local one follows; NO: the other way).
    bool renameDifferentParentPath(FMDatabase* pDB, const SyncRow& row, const std::shared_ptr<PathInfo>& pPathInfo,
                                   const QString& strPath, bool bRenameLocal);
    // The server poll of a real-time task: at most every max(30 s, the
    // server's minimum interval), never less often than every 360 s, asks
    // for the server folder's details; YES when the folder changed after
    // the last full compare. The 30th failure in a row writes one event
    // line.
    bool isEnableRefreshSvrPath();

    // ---- Dates ----
    void SetNextDating();
    // YES when the server folder's modify time differs from the last full
    // compare's; the request's code in *iRetValue (untouched when stopped).
    bool needReloadSvrPath(bool bValue, int* iRetValue);

    // ---- The server walk ----
    WalkResult compareSvrPaths(FMDatabase* pDB, const QString& svrPath, bool bMonitor);
    // leftAlone (when given) is set when the item was left alone: it has
    // the other kind than the local item of its name (see KindSwap).
    bool compareServerPathExist(FMDatabase* pDB, const std::shared_ptr<PathInfo>& pPathInfo, bool* leftAlone = nullptr);
    bool compareServerFileIDExist(FMDatabase* pDB, const SyncRow& row, const std::shared_ptr<PathInfo>& pPathInfo);
    bool isSupportServerPerform(int action, const QDateTime& oldDate, const QDateTime& newDate, bool bExistRecompare);
    // A server folder whose listing was cut at the count one listing
    // returns (listedNames: the case-folded local names of what it showed):
    // the rows of its local items that the listing did not show, and the
    // rows below them, stamped as seen by this walk; one event line naming
    // the folder, and the pass's error set. NO when the rows cannot be
    // written.
    bool keepRowsOfCutListing(FMDatabase* pDB, const QString& svrFolder, const QSet<QString>& listedNames);
    // The files of localFolder the table knows, gone locally and not among
    // listedNames: each server file is asked for and compared as a listed
    // one (compareServerFileIDExist), so a deletion goes only over a file
    // unchanged since its row, and a file changed since comes back (an event
    // line); one that cannot be asked for is left (leaveItem).
    bool compareGoneFilesBeyondListing(FMDatabase* pDB, const QString& localFolder, const QSet<QString>& listedNames);
    // An item this pass cannot handle (a local folder the file system cannot
    // make, a rename or move the server refuses): one event line naming it
    // (shownPath) and the reason, the pass's error set. The rows at and
    // below localPath are stamped as seen by the local walk, so that nothing
    // of the item counts as gone on either side; neither walk goes into it,
    // and the next pass tries it again. With resetAction those rows get
    // action 0.
    void leaveItem(FMDatabase* pDB, const QString& shownPath, const QString& reason, const QString& localPath,
                   bool resetAction = false);
    // Why the server refused the last rename or move of the pair: its own
    // words when it gave some, else the code's text.
    QString refusalReason(int code) const;
    // Whether this pass left the item at the local path.
    bool isItemLeft(const QString& localPath) const;
    bool deleteServerPaths(FMDatabase* pDB, bool bDeletePath, bool bMonitor);
    bool deleteServerPathFromDB(FMDatabase* pDB, int syncActionType, bool bFolder, QStringList& deleteArray,
                                bool bDeletePath, bool bMonitor);
    bool deleteServerPathFromDBByCompareNum(FMDatabase* pDB, bool bFolder, QStringList& deleteArray);

    // ---- The local walk ----
    WalkResult compareLocalPaths(FMDatabase* pDB, const QString& localPath, bool bMonitor);
    // A name beginning with "." at or below the root (the root's own path is
    // not looked at).
    bool isHidePath(const QString& localPath) const;
    // Not a regular file or folder (links, devices, sockets, pipes), or a
    // folder on another device than the root.
    bool isSystemPath(const QString& localPath) const;
    // Modified within the last 2 s: still being written.
    bool isPasteboardData(const QString& localPath) const;
    bool isFilterPath(const QString& localPath, bool bFolder);
    // The user may read and write the item (a folder: also enter it).
    bool isAllowSyncLocalByPermission(const QString& localPath, bool bFolder);
    bool isSupportLocalPerform(bool bFolder, int action, qint64 compareNum);
    // `seen`: the walk's look at the item (its listing's stat), else a fresh
    // one is taken.
    bool compareLocalPathExist(FMDatabase* pDB, const QString& localPath, const SyncRow* row, bool bCheckSvrPath,
                               bool bMonitor, const SyncFs::Identity* seen = nullptr);
    bool compareLocalPathExistEx(FMDatabase* pDB, const QString& localPath);
    // A partial download ("X.part"): YES, and the walk leaves it alone. Its
    // bytes are no version of X (the download puts them in place once
    // whole), so it never changes X's row, nor gets a row of its own.
    bool compareLocalPart(FMDatabase* pDB, const QString& localPath) const;
    // A file whose name ends in ".part", left out of every pass, is taken
    // for a transfer's unfinished file only where this program's records
    // show it (ResumeTransferMan::IsOwnPart, the part ledger): on the server
    // (onServer; serverId the listed file's id, 0 when not known), of
    // an upload of localFile (the file it becomes) or one running now;
    // locally, of a download to localFile (downloadTargetOf the partial
    // file, partPath). Any other is the user's own file of that name, which
    // no transfer overwrites or deletes: the walks name it with a reason
    // (leaveItem), and the pass ends with an error.
    bool isTransferPart(const QString& localFile, const QString& partPath, bool onServer, quint64 serverId = 0);
    // The local file whose download writes the partial file `partPath`
    // (its name without ".part", or the server's file of the folder a long
    // name's digest names).
    QString downloadTargetOf(const QString& partPath) const;
    // A local file of the user's named like a partial download: where this
    // pass downloads the file the name belongs to, the download moves it
    // aside (moveUsersPartAside); otherwise it is left with the reason
    // ("SyncPartNameReason").
    void setUsersLocalPartAside(FMDatabase* pDB, const QString& partPath);
    // Before a download of `target`: a file at its partial file's name that
    // is no download's of this program goes to the trash, whole, with an
    // event line ("SyncPartMovedToTrash"). NO when it could not be moved
    // (then named, and the download waits).
    bool moveUsersPartAside(const QString& partPath, const QString& target);
    // A partial file of the program's own that the walks met where no
    // transfer of this process writes into it now: `path` the ".part" (a
    // server path when onServer), `target` the local file it is of.
    struct OwnPart {
        QString path;
        QString target;
        bool onServer = false;
    };
    // Once both walks completed: each own partial file the pass's transfers
    // will not take (an upload of its file, a download into it, marked by
    // the walks) is removed, a server one for good, with its records; the
    // pass goes on as for the file without it. A removal that fails sets the
    // error (the next pass tries again).
    void settleOwnParts(FMDatabase* pDB);
    // An upload of the local file to its server twin runs now, by the pass
    // or by the transfer queue (SyncUploadMarks).
    bool uploadRunsNow(const QString& localFile) const;
    // A row of the local file waits for the transfer `action` of this pass
    // (a walk of this pass stamped it).
    bool transferMarked(FMDatabase* pDB, const QString& localFile, int action);
    // seen: the item as the caller's walk looked at it (nullptr: looked at
    // here).
    bool compareLocalFileIDExist(FMDatabase* pDB, const SyncRow& row, const QString& localPath, bool bMonitor,
                                 const SyncFs::Identity* seen = nullptr);
    bool deleteLocalPaths(FMDatabase* pDB);
    bool deleteLoalPathFromDB(FMDatabase* pDB, int syncActionType, bool bFolder);  // spelling kept

    // The side is the source of a one-way task (local: direction 2, local
    // to server; server: direction 1): a rename or move seen on the other
    // side is not applied to it, nor is anything deleted there.
    bool isOneWaySource(bool bLocal) const;

    // ---- Deletion skip tests and moves ----
    bool skipDeleteServerPath(const QString& svrPath, const QString& localPath, bool bFolder);
    bool skipDeleteLocalPath(const QString& svrPath, const QString& localPath, bool bFolder);
    // What the server holds now decides a deletion, not what the walk saw:
    // the folder of the server item is listed afresh, once in each deletion
    // phase (startDeletionPhase begins one). NO when that listing failed
    // (the item then stays).
    void startDeletionPhase();
    bool lookAfreshBeforeDeleting(const QString& svrPath);
    // An item moved to another folder on one side (bLocalRename YES: the
    // local item moved to the local path newPath; NO: the server item moved
    // to the server path newPath) is moved alike on the other side; its rows
    // follow it.
    bool renamePath(const SyncRow& row, const QString& newPath, bool bLocalRename);

    // ---- ::SyncTask ----
    // A progress report of a running transfer: the bytes moved since the
    // last report count to the pass; always YES.
    bool RefreshProgressInfo(ProgressCallback* progress) override;
    bool RefreshProgressInfo(TrueProgressCallback* progress) override;
    void pathMonitorWatchDelegate(const SCMonitorEventClass& record) override;

private:
    QString pathDBFile() const;

    // ---- The walks' steps (the loop is SyncFolderWalker's) ----
    // What one step made of an item: go on with the item's next step, leave
    // it (the walk goes on with the next item), or fail the walk.
    enum class ItemStep { Next, Leave, Fail };
    // The local walk: a folder's items (case twins left alone), the skip
    // tests, the progress, then the item's row and the comparison.
    void walkLocalFolder(LocalWalk& walk, const QString& folder);
    bool skipLocalItem(LocalWalk& walk, const QString& localPath, const SyncFs::Identity& item);
    void showLocalScanProgress(LocalWalk& walk, const QString& localPath, bool bFolder);
    ItemStep compareLocalItem(LocalWalk& walk, const QString& localPath, const SyncFs::Identity& item);
    // nullopt when the unchanged-folder shortcut does not apply.
    std::optional<ItemStep> skipUnchangedLocalFolder(LocalWalk& walk, const SyncRow& row, const QString& localPath,
                                                     bool bFolder);
    // The server walk: a folder's listing, its items, the skip tests, the
    // progress, then the item's row and the comparison.
    void walkServerFolder(ServerWalk& walk, const QString& svrFolder);
    bool listServerFolder(ServerWalk& walk, const QString& svrFolder);
    void walkServerItem(ServerWalk& walk, const QString& svrFolder, const std::shared_ptr<PathInfo>& item);
    ItemStep skipServerItem(ServerWalk& walk, const QString& svrFolder, const PathInfo& item, const QString& svrPath,
                            const QString& localPath);
    ItemStep compareServerPart(ServerWalk& walk, const QString& svrPath, quint64 id);
    bool skipUnsavableNames(const QString& svrFolder, const PathInfo& item, const QString& svrPath,
                            const QString& localPath);
    void showServerScanProgress(ServerWalk& walk, const QString& svrPath, bool bFolder);
    bool compareServerItem(ServerWalk& walk, const std::shared_ptr<PathInfo>& item, const QString& svrPath,
                           const QString& localPath);
    // nullopt when the unchanged-folder shortcut does not apply, else
    // whether the folder's rows were stamped.
    std::optional<bool> skipUnchangedServerFolder(ServerWalk& walk, const SyncRow& row, const PathInfo& item,
                                                  const QString& svrPath);
    // The file rule for both sides against the local item as looked at: 0,
    // 1 or 2; compareRule counts the transfer, fileRule does not.
    int compareRule(const SyncRow& row, const SyncFs::Identity& local);
    int fileRule(const SyncRow& row, const SyncFs::Identity& local);
    // The action counted as a transfer to come (the walks' counts).
    int countTransfer(int action);
    // compareRule where the local file would be sent over a server file the
    // row names that the pass has not seen: beyond a listing cut at its
    // count, or, for a recorded change, since the last walk. What the server
    // holds now is learned first (the path tree, else one file-details
    // request, SyncPath::FindSvrFileBeyondListing); a file changed since the
    // row gives the row its values, as the server walk would have, and the
    // rule is taken on them (a file changed on both sides beyond the cut is
    // named in an event line). nullopt when it cannot be learned: nothing is
    // sent, an event line names the file, the pass ends with an error, and
    // the caller keeps the row's values (keepRowUntold).
    std::optional<int> compareRuleWithServerNow(FMDatabase* pDB, const SyncRow& row, const SyncFs::Identity& local,
                                                bool bMonitor);
    // The row at localPath stamped as seen by this walk with no action, its
    // values kept, so that the next pass compares the file again; a
    // recorded change asks for a full pass. YES unless the row cannot be
    // written.
    bool keepRowUntold(FMDatabase* pDB, const QString& localPath, bool bMonitor);
    // The rows a local item may have: the one at its path, and the one of
    // its inode where the item was moved or renamed (the same kind, the old
    // path gone, and for a file the same size and time: an inode freed by a
    // deleted item and taken by a new one is no move).
    struct LocalRows {
        std::optional<SyncRow> atPath;
        std::optional<SyncRow> moved;
    };
    LocalRows findLocalRows(FMDatabase* pDB, const QString& localPath, const SyncFs::Identity& item);
    // The permission test on a look already taken at the item, the item
    // named in a folder held open (folderFd), or by its path (AT_FDCWD and
    // the path as name); the texts name localPath.
    bool isAllowSyncLocalByPermission(const QString& localPath, bool bFolder, const SyncFs::Identity& item,
                                      int folderFd, const QString& name);
    // A server folder for a local folder: made (unless it exists), then its
    // row written with action 9.
    bool createServerFolderRow(FMDatabase* pDB, const QString& localPath);
    // A local folder for a server folder: made (unless it exists), then its
    // row written with action 9.
    bool createLocalFolderRow(FMDatabase* pDB, const QString& localPath, const std::shared_ptr<PathInfo>& item);
    void logRowError(const char* key, const QString& path);
    // An item that is a file on one side and a folder on the other. Where
    // the old item (the one of the row's kind) was in step and is unchanged
    // since, it counts as deleted on its side and goes at once (kept in the
    // sync cache as the task says, then to the trash or the recycle bin), so
    // that the new one is transferred in the same pass: Replaced, its rows
    // gone. Otherwise both stay, without rows, and the local walk names the
    // item in an event line (the pass ends with an error): Left. Failed: a
    // row could not be removed.
    enum class KindSwap { None, Replaced, Left, Failed };
    // The server walk met an item of the other kind than the local one.
    KindSwap replaceLocalItemOfOtherKind(FMDatabase* pDB, const QString& localPath, const SyncFs::Identity& local);
    // The local walk: the local item against its row and the server's item.
    KindSwap replaceServerItemOfOtherKind(FMDatabase* pDB, const QString& localPath, const SyncFs::Identity& local,
                                          const std::optional<SyncRow>& atPath);
    // The row at rowPath moved to localPath (when they differ) and written
    // from the local item with the action.
    bool writeLocalRow(FMDatabase* pDB, const QString& rowPath, const QString& localPath, int action);
    // writeLocalRow for the row as it was read; where it already holds the
    // item's path, inode, size and time only its action and number are
    // written (most rows of a pass over a tree in step).
    bool writeLocalRow(FMDatabase* pDB, const SyncRow& row, const QString& localPath, int action,
                       const SyncFs::Identity& local);
    // The deletions a pass is about to make, asked once when the task wants
    // it; NO when the user says No (the rows are then dropped).
    bool confirmDeletions(FMDatabase* pDB);
    // A folder may go: a fresh listing shows nothing the table does not know
    // or that changed since its row.
    bool serverFolderUnchanged(FMDatabase* pDB, const QString& svrPath);
    bool localFolderUnchanged(FMDatabase* pDB, const QString& localPath);
    std::vector<SyncRow> readRows(FMDatabase* pDB, int action, bool bFolder, bool byCompareNumber);
    // The next slice (at most limit) of the file rows with the action after
    // afterRow, which moves to the slice's last row.
    std::vector<SyncRow> readRowSlice(FMDatabase* pDB, int action, qint64& afterRow, int limit);
    void runPass();

    // Transfers: jobs, their results, and the finished uploads whose rows
    // wait for the next commit.
    enum class Phase { Upload, Download };
    // Starts a job, or, while every job runs, leaves the transfer for the
    // first job that ends.
    void startJob(const SyncTransferResult& start, quint64 size);
    // A job: the transfer, then those left for it, one after the other.
    void runJobs(SyncTransferResult job, quint64 size);
    // Judges the results the jobs handed back.
    void drainTransferResults(FMDatabase* pDB);
    // Waits while 3 jobs run and 3 transfers wait for them (until one ends
    // or the pass stops).
    void waitForJobSlot();
    void writePendingUploads(FMDatabase* pDB);
    // The server item as the tree holds it (its folder listed when it is
    // not yet) when it is the file as the upload began (size, time); null
    // otherwise.
    std::shared_ptr<PathInfo> uploadedItem(const QString& svrPath, const SyncFs::Identity& start);
    void judgeFailure(const SyncTransferResult& result, quint64 code);
    bool stopsPhase(Phase phase, quint64 code) const;

    BatchMode m_batchMode;
    std::mutex m_jobsMutex;
    std::condition_variable m_jobsChanged;
    std::deque<SyncTransferResult> m_jobResults;
    std::deque<std::pair<SyncTransferResult, quint64>> m_preparedJobs;  // under m_jobsMutex, with their sizes
    std::vector<SyncTransferResult> m_pendingUploads;
    std::vector<SyncTransferResult> m_batchFiles;  // the files of the waiting batch
    // Batches sealed and not yet sent, each with its files (pass thread).
    SealedBatches<std::vector<SyncTransferResult>> m_sealedBatches;
    std::atomic<bool> m_encryptedRoot{false};
    std::atomic<quint64> m_phaseRet{0};

    std::unique_ptr<QThread> m_passThread;
    std::atomic<std::thread::id> m_passThreadId{};
    SyncTaskPrgbarStatus m_prgbarStatus;
    std::atomic<quint64> m_svrRootID{0};
    std::atomic<bool> m_deletionsAsked{false};
    std::atomic<bool> m_deletionsRefused{false};
    std::atomic<int> m_caseTwinsSkipped{0};
    // The largest compare number the path table can hold, while the file's
    // change count as the connection sees it stays m_largestNumberVersion
    // (no other connection has written to it since): read from the table,
    // then the local walk's number of the last pass (this connection writes
    // no other). -1: read it (the pass thread's; a closed file forgets it).
    qint64 m_largestNumber = -1;
    qint64 m_largestNumberVersion = -1;
    // The server folder compareRule last asked the folder type of, during
    // the local walk (the pass thread's): the walk compares a folder's files
    // one after the other.
    struct FolderTypeMemo {
        bool inWalk = false;  // outside the walk every file asks afresh
        QString folder;       // null: nothing remembered
        quint64 code = 0;
        int type = 0;
    } m_folderTypeMemo;
    // The server walk's question whether a row's local item still exists,
    // answered from the names of the local folder of the server folder it
    // walks (the pass thread's; no folder outside the walk).
    SyncFs::FolderNames m_walkFolderNames;
    // The pass's preparation listed the server root afresh (its time had
    // changed): the server walk takes that listing (the pass thread's).
    bool m_rootListedForPass = false;
    // The server folders (case folded) the running deletion phase has listed
    // afresh (the pass thread's).
    QSet<QString> m_foldersLookedAt;
    // The local paths of the items this pass left (the pass thread's).
    QSet<QString> m_leftItems;
    // The own partial files the walks of this pass met, for settleOwnParts
    // (the pass thread's).
    std::vector<OwnPart> m_ownParts;
    bool writeRow(FMDatabase* pDB, const QString& localPath, const SyncFs::Identity& local, const QString& svrPath,
                  const std::shared_ptr<PathInfo>& svr, bool folder, int action);

    mutable std::mutex m_mutex;
    SyncTaskInfo m_taskInfo;
    QString m_scanMsg{QStringLiteral("")};
    QString m_strFilterFolderPath{QStringLiteral("")};
    QDateTime m_lastSvrModifyTime;
    QDateTime m_compareDate;
    QDateTime m_tempDate;
    QStringList m_deleteServerPathArray;
    SyncFs::Identity m_rootIdentity;

    std::atomic<bool> m_bStop{false};
    bool runMonitorStep(int action, const char* name, const std::function<MonitorResult(const MonitorRow&)>& handler);
    std::unique_ptr<FMDatabase> m_monitorRunDB;  // the pass thread's monitor connection
    qint64 m_monitorBound = 0;
    struct WatchState;
    std::shared_ptr<WatchState> m_watchState;
    void initWatchState();
    // At the task's release: the watch and the recorder stopped, a queued
    // setup made harmless.
    void releaseWatch();
    ManageMonitorLocalPaths m_manageMonitorLocalPaths;
    std::atomic<int> m_watchStarts{0};
    std::atomic<int> m_watchStops{0};
    std::atomic<QThread*> m_pStartBackupThread{nullptr};
    std::atomic<RefreshTaskByBackupProtocol*> m_delegate{nullptr};
    SyncPath m_syncPath;
    std::unique_ptr<FMDatabase> m_db;
};

#undef VLM_SYNC_ATOMIC

}  // namespace foldersync
