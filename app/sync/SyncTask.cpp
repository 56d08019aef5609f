/*
 * Keeps a sync task's settings and shared state, opens and checks its path database, and writes
 * the rows that remember both sides. The settings go into a record guarded by m_mutex and, through
 * setPTaskInfo, into the pair m_syncPath, whose roots the row writers use to turn a path of one
 * side into the other's. createSyncPathTable has to succeed before rows can be written;
 * CheckSyncParentPathInDB then checks the file and settles the root's row. The insert methods meet
 * in writeRow, and rows are stamped with compareNumber so that clearUnusedInfoFromDB can tell old
 * from current. m_mutex does not cover the handle m_db, so the pass must have ended before the
 * destructor closes it.
 */
#include "sync/SyncTask.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "sync/SyncClock.h"
#include "sync/SyncLog.h"
#include "sync/SyncTaskStates.h"

#include <LoadString.h>
#include <NSString+ServerPath.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QThread>

namespace foldersync {

namespace {

// Whether path is the root or below it at a "/" boundary.
bool atOrBelow(const QString& root, const QString& path, Qt::CaseSensitivity cs) {
    // The test is for null, not empty: the root itself has an empty relative path and must count
    // as inside. For the root "/a/b", the path "/a/b/c" is inside and "/a/bc" is not. An empty
    // root contains nothing.
    return !root.isEmpty() && !SyncFs::relativePath(root, path, cs).isNull();
}

}  // namespace

SyncTask::SyncTask() {
    // One clock reading serves both dates, so they start out equal; two readings could differ by
    // milliseconds.
    const QDateTime now = SyncClock::now();
    m_lastSvrModifyTime = now;
    m_compareDate = now;
    initWatchState();
}

SyncTask::~SyncTask() {
    // The watch ends first, so that no local change is delivered to a task that is being taken
    // apart.
    releaseWatch();
    // Never destroyed under a running pass: it is stopped and awaited.
    if (m_passThread) {
        setBStop(true);
        m_passThread->wait();
        m_passThread.reset();
    }
    // Comes after the wait, because the pass works on this connection and no lock protects it.
    closePathDB();
}

// ---------------------------------------------------------------- settings

SyncTaskInfo SyncTask::pTaskInfo() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_taskInfo;
}

// The pair holds its own copies of the name, roots, direction and copy setting, and path
// conversions use those copies. A new root must therefore come in through here; changing only
// m_taskInfo would leave the row writers on the old one.
void SyncTask::setPTaskInfo(const SyncTaskInfo& info) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_taskInfo = info;
    }
    m_syncPath.setStrSyncTaskName(info.taskName());
    m_syncPath.setStrLocalPath(info.localPath());
    m_syncPath.setStrSvrPath(info.serverPath());
    m_syncPath.setDirection(info.direction());
    m_syncPath.setBSaveCopy(info.bSaveCopy());
}

void SyncTask::setTaskState(int state) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_taskInfo.setMTaskState(state);
}

// Test and change happen under one lock. With a separate read and setTaskState, a state set by
// another thread in between would be overwritten.
bool SyncTask::setTaskStateIf(int expected, int state) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_taskInfo.mTaskState() != expected) return false;
    m_taskInfo.setMTaskState(state);
    return true;
}

QString SyncTask::taskName() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_taskInfo.taskName();
}

// Makes a getter that returns a copy and a setter, each locking m_mutex for itself. A get followed
// by a set is thus two steps, and another thread may write in between. std::mutex cannot be locked
// twice by one thread, so code that already holds m_mutex must use the field directly.
#define VLM_SYNC_GUARDED(Type, name, Setter)        \
    Type SyncTask::name() const {                   \
        std::lock_guard<std::mutex> guard(m_mutex); \
        return m_##name;                            \
    }                                               \
    void SyncTask::Setter(const Type& value) {      \
        std::lock_guard<std::mutex> guard(m_mutex); \
        m_##name = value;                           \
    }
VLM_SYNC_GUARDED(QString, scanMsg, setScanMsg)
VLM_SYNC_GUARDED(QString, strFilterFolderPath, setStrFilterFolderPath)
VLM_SYNC_GUARDED(QDateTime, lastSvrModifyTime, setLastSvrModifyTime)
VLM_SYNC_GUARDED(QDateTime, compareDate, setCompareDate)
VLM_SYNC_GUARDED(QDateTime, tempDate, setTempDate)
VLM_SYNC_GUARDED(QStringList, deleteServerPathArray, setDeleteServerPathArray)
#undef VLM_SYNC_GUARDED

void SyncTask::setBStop(bool value) {
    m_bStop = value;
    // Only a stop is passed on. Clearing the task's flag does not touch the pair's.
    if (value) m_syncPath.setBStop(true);
    // A pass waiting for a job slot looks at the stop again.
    std::lock_guard<std::mutex> guard(m_jobsMutex);
    // The flag is set before the mutex is taken. A waiter that holds the mutex while testing the
    // flag either sees the stop or is already asleep when the notification comes, so the wake-up
    // cannot fall between its test and its sleep.
    m_jobsChanged.notify_all();
}

SyncFs::Identity SyncTask::rootIdentity() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_rootIdentity;
}

// ------------------------------------------------------- the path database

QString SyncTask::pathDBFile() const { return FMGlobalFunction::getSyncTaskPathDBPath(taskName()); }

void SyncTask::closePathDB() {
    // The connection is closed through the database layer before the object is freed. Calling this
    // with nothing open is harmless and only forgets the number.
    if (m_db) FMManagerSQLite::closeDatabase(m_db.get());
    m_db.reset();
    m_largestNumber = -1;  // another connection's count
}

bool SyncTask::createSyncPathTable() {
    if (!m_db) {
        const QString file = pathDBFile();
        // A null path means there is no file to open for this task, so the call fails before the
        // database layer is asked.
        if (file.isNull()) return false;
        m_db = FMManagerSQLite::openSyncTaskPathDB(file, taskName());
    }
    // A file that could be opened but holds no table at version 6 (a folder
    // in the file's place, a read-only file), or whose version cannot be
    // read now, is no path database to work with.
    if (m_db && FMManagerSQLite::readDBVersion(m_db.get()).value_or(0) < 6) closePathDB();
    // The monitor database is set up only beside a usable path database, and its outcome does not
    // change the answer given here.
    if (m_db) m_manageMonitorLocalPaths.creatMonitorDB(taskName());
    return m_db != nullptr;
}

void SyncTask::checkDB() {
    // The flag is set only by a check that passed, so after a failed one each later call checks
    // again.
    if (bHasChechkDB() || !m_db) return;
    setScanMsg(K("StartCheckSyncDBFile"));
    refreshScanSyncPathInfo();
    // The check may put a new file and connection in place.
    m_largestNumber = -1;
    if (FMManagerSQLite::checkSyncTaskPathDB(m_db, pathDBFile(), taskName())) setBHasChechkDB(true);
}

// Of the rows found for the root, the one with the root's inode decides, wherever it comes in the
// result. Say the root's inode is 57: a first row with id 40 sets found but not same; a second row
// with id 57, the right server id and the right path sets same, and the loop ends. Had only the
// first row been there, the rows would be deleted and a fresh root row written.
bool SyncTask::CheckSyncParentPathInDB(const QString& localRoot, const std::shared_ptr<PathInfo>& pathInfo) {
    if (!pathInfo || !m_db) return false;
    checkDB();
    // checkDB hands the handle over by reference, so it may have been replaced or emptied since
    // the first test.
    if (!m_db) return false;
    const SyncFs::Identity root = SyncFs::identify(localRoot);
    if (!root.isDir) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The record is changed directly because setTaskState would lock m_mutex again, which is
        // already held here.
        m_taskInfo.setMTaskState(kSyncNoExistLoc);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Recorded before the rows are looked at, so rootIdentity answers with this root even when
        // the database work below fails.
        m_rootIdentity = root;
    }
    // The look-up by id or path can meet two rows (an item that took the
    // root's inode, the root's own row): the id match decides.
    std::unique_ptr<FMResultSet> rows =
        FMManagerSQLite::checkPathExit(m_db.get(), root.ino, localRoot, taskName(), true);
    bool found = false;
    bool same = false;
    // The result already stands on its first row when it is handed over, so that row is read
    // before next() is called. Calling next() first would skip it.
    for (bool more = rows != nullptr; more; more = rows->next()) {
        const quint64 id = rows->unsignedLongLongIntForColumn(QStringLiteral("LocalFileID"));
        const bool idMatch = id == root.ino;
        if (!found || idMatch) {
            found = true;
            same = idMatch && rows->unsignedLongLongIntForColumn(QStringLiteral("SvrFileID")) == pathInfo->iPathID() &&
                   rows->stringForColumn(QStringLiteral("LocalPath")) == localRoot;
        }
        if (idMatch) break;
    }
    if (rows) rows->close();
    if (found && same) return true;
    // Reached when the stored row names another inode, server id or path. What the table knows
    // from the root down belongs to the old pairing and must go first; if that fails, no new root
    // row is written.
    if (found && !FMManagerSQLite::deletePathsByPath(m_db.get(), taskName(), localRoot, true)) return false;
    return insertPathInfoToDB(localRoot, pathInfo, nullptr, m_db.get(), kSyncActionNone);
}

// ------------------------------------------------------------- row writers

bool SyncTask::writeRow(FMDatabase* pDB, const QString& localPath, const SyncFs::Identity& local,
                        const QString& svrPath, const std::shared_ptr<PathInfo>& svr, bool folder, int action) {
    PathProperty row;
    row.setLocalPath(localPath);
    row.setLocalFileID(local.exists ? local.ino : 0);
    row.setLocalFileSize(local.exists && !local.isDir ? local.size : 0);
    row.setLocalFileModifyDate(local.exists ? local.modifyDate() : placeholderDate());
    row.setSvrPath(svrPath);
    row.setSvrFileID(svr ? svr->iPathID() : 0);
    row.setSvrFileSize(svr ? svr->iSize() : 0);
    row.setSvrFileModifyDate(svr ? svr->modifyTime() : placeholderDate());
    row.setBFolder(folder);
    row.setCompareNumber(qint64(compareNumber()));
    row.setNActionType(action);
    return FMManagerSQLite::insertPathAction(&row, pDB, taskName());
}

bool SyncTask::insertPathInfoToDB(const QString& localPath, const std::shared_ptr<PathInfo>& pathInfo,
                                  FMResultSet* /*fmSet*/, FMDatabase* pDB, int syncActionType) {
    // No database or no item counts as nothing to do and answers true, unlike the other writers,
    // which answer false. Callers cannot take true as proof that a row exists.
    if (!pDB || !pathInfo) return true;
    if (localPath.isEmpty()) return false;
    // A server id of 0 is only logged; the row is still written.
    if (pathInfo->iPathID() == 0)
        FMGlobalFunction::FMLog(QStringLiteral("insertPathInfoToDB error:") + localPath,
                                QStringLiteral("insertPathInfoToDB"));
    return writeRow(pDB, localPath, SyncFs::identify(localPath), QStringLiteral(""), pathInfo, pathInfo->isFolder(),
                    syncActionType);
}

bool SyncTask::insertSvrPathToDB(const std::shared_ptr<PathInfo>& pathInfo, FMDatabase* pDB, int syncActionType) {
    if (!pDB || !pathInfo) return false;
    const QString svrPath = svrRemoveBackslash(pathInfo->path());
    if (pathInfo->iPathID() == 0)
        FMGlobalFunction::FMLog(QStringLiteral("insertSvrPathToDB error:") + svrPath,
                                QStringLiteral("insertSvrPathToDB"));
    const QString localPath =
        SyncPath::getLocalPathFromSvrPath(m_syncPath.strLocalPath(), m_syncPath.strSvrPath(), svrPath);
    if (localPath.isEmpty()) return false;  // outside the pair, or a name that is no local name
    // The empty identity leaves the local side blank without looking at the disk, even if a local
    // item exists at that path.
    return writeRow(pDB, localPath, SyncFs::Identity{}, QStringLiteral(""), pathInfo, pathInfo->isFolder(),
                    syncActionType);
}

bool SyncTask::insertLocalPathToDB(const QString& localPath, FMDatabase* pDB, int syncActionType,
                                   const SyncFs::Identity* seen) {
    if (!pDB || localPath.isEmpty()) return false;
    // The server path is worked out before the item is looked at: a path outside the pair has no
    // counterpart and gets no row.
    const QString svrPath =
        SyncPath::getSvrPathFromLocalPath(m_syncPath.strSvrPath(), m_syncPath.strLocalPath(), localPath);
    if (svrPath.isEmpty()) return false;
    const SyncFs::Identity local = seen ? *seen : SyncFs::identify(localPath);
    return writeRow(pDB, localPath, local, svrPath, nullptr, local.isDir, syncActionType);
}

bool SyncTask::updateLocalPathToDB(const QString& localPath, FMDatabase* pDB, int syncActionType,
                                   const SyncFs::Identity* seen) {
    if (!pDB || localPath.isEmpty()) return false;
    const SyncFs::Identity local = seen ? *seen : SyncFs::identify(localPath);
    // An inode of 0 stands for no item. Writing it would overwrite the id by which the row can be
    // found again, so the row stays as it was.
    if (local.ino < 1) return false;
    return FMManagerSQLite::updateInfoByPath(pDB, taskName(), qint64(local.ino), localPath, syncActionType,
                                             qint64(compareNumber()), local.isDir ? 0 : qint64(local.size),
                                             local.modifyDate(), true);
}

// Uses the inode as the key, where updateLocalPathToDB uses the path. That suits an item whose
// path has changed while its inode stayed the same.
bool SyncTask::updateLocalDBPathByPathID(const QString& localPath, FMDatabase* pDB, int syncActionType) {
    if (!pDB || localPath.isEmpty()) return false;
    const SyncFs::Identity local = SyncFs::identify(localPath);
    if (local.ino < 1) return false;
    return FMManagerSQLite::updateInfoByPathID(pDB, taskName(), qint64(local.ino), localPath, syncActionType,
                                               qint64(compareNumber()), local.isDir ? 0 : qint64(local.size),
                                               local.modifyDate(), true);
}

bool SyncTask::clearUnusedInfoFromDB(FMDatabase* pDB) {
    if (!pDB) return false;
    // Both walks' numbers are passed because either marks a row as current. If the server walk
    // stamped 41 and the local walk 42, a row still carrying 40 was met by neither. After an
    // incomplete walk, rows of items not yet reached would look just as old, so call this only
    // when both walks completed.
    return FMManagerSQLite::deleteUnusedPaths(pDB, compareNumber(), svrCompareNumber(), taskName());
}

// ------------------------------------------------------- same-item tests

bool SyncTask::isSvrFileSame(const QDateTime& oldModifyDate, quint64 oldFileSize, const QDateTime& newModifyDate,
                             quint64 newFileSize) {
    // Sizes must be exactly equal before the dates are compared: 100 and 101 bytes differ whatever
    // the times say.
    return oldFileSize == newFileSize &&
           FMGlobalFunction::checkFileSame(oldModifyDate, oldFileSize, newModifyDate, newFileSize) == 0;
}

bool SyncTask::isSvrFolderSame(const QDateTime& oldDate, const QDateTime& newDate) {
    // Both sizes are given as 0, so the dates alone decide.
    return FMGlobalFunction::checkFileSame(oldDate, 0, newDate, 0) == 0;
}

bool SyncTask::isLocalFileSame(const QString& localPath, const QDateTime& newModifyDate, quint64 newFileSize) {
    return SyncPath::isLocalFileSame(localPath, newModifyDate, newFileSize);
}

bool SyncTask::isLocalFileSame(const SyncFs::Identity& item, const QDateTime& newModifyDate, quint64 newFileSize) {
    return SyncPath::isLocalFileSame(item, newModifyDate, newFileSize);
}

int SyncTask::checkSvrFileAndLocalFileSame(FMResultSet* row, const QString& localPath) {
    if (!row || localPath.isEmpty()) return 3;
    quint64 svrSize = row->unsignedLongLongIntForColumn(QStringLiteral("SvrFileSize"));
    const QDateTime svrDate = row->dateForColumn(QStringLiteral("SvrModidfyTime"));
    // The server path comes from the row's own LocalPath, not from the localPath argument, which
    // may differ when the item has moved.
    const QString svrPath = SyncPath::getSvrPathFromLocalPath(m_syncPath.strSvrPath(), m_syncPath.strLocalPath(),
                                                              row->stringForColumn(QStringLiteral("LocalPath")));
    // Stays 0 when the type cannot be learned, and the size is then compared unreduced. For type
    // 1, a stored size of 1128 is compared as 1000. Sizes below 128 are left alone, since the
    // unsigned subtraction would wrap round to a huge number.
    int folderType = 0;
    if (!svrPath.isEmpty() &&
        TransferApiUtil::sharePathTreeController().GetFolderType(svrPath, folderType) == KespNoError &&
        folderType == 1 && svrSize >= 128)
        svrSize -= 128;  // the encrypted file's header
    const SyncFs::Identity local = SyncFs::identify(localPath);
    return FMGlobalFunction::checkFileSame(svrDate, svrSize, local.modifyDate(), local.size);
}

// -------------------------------------------------------------- path tests

bool SyncTask::IsSyncPath(const QString& path, bool bLocal) const {
    const SyncTaskInfo info = pTaskInfo();
    const QString root = bLocal ? info.localPath() : info.serverPath();
    if (!atOrBelow(root, path, bLocal ? Qt::CaseSensitive : Qt::CaseInsensitive)) return false;
    return !isSyncTaskCachePath(path, bLocal);
}

bool SyncTask::isSyncTaskCachePath(const QString& path, bool bLocal) const {
    return isInSyncTaskCache(syncTaskCacheRoot(bLocal), path, bLocal);
}

QString SyncTask::syncTaskCacheRoot(bool bLocal) const {
    const SyncTaskInfo info = pTaskInfo();
    return m_syncPath.getSyncCachePath(bLocal ? info.localPath() : info.serverPath(), bLocal);
}

bool SyncTask::isInSyncTaskCache(const QString& cacheRoot, const QString& path, bool bLocal) {
    return atOrBelow(cacheRoot, path, bLocal ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

bool SyncTask::checkServerPathBeginDot(const QString& svrPath) {
    // Looks at the last component only: "/a/.b" is caught, "/a/.b/c" is not, so a caller must test
    // the folder itself before going into it. Each hit writes an event line, so asking twice logs
    // twice.
    if (!svrLastPathComponent(svrPath).startsWith(QLatin1Char('.'))) return false;
    FMGlobalFunction::recordEventLogInfo(svrPath + QStringLiteral(": ") + K("ServerPathBeginWithDot"));
    return true;
}

// The bits are read 4, write 2 and enter or run 1. 6 lacks run, 5 lacks write and 3 lacks read;
// any other value, such as 4 with two rights missing, gets the general text.
QString SyncTask::getLocalPathPermission(int bits, const QString& strPath) {
    const char* key = "LocalPathNoPermission";
    if (bits == 6)
        key = "LocalPathNoRunPermission";
    else if (bits == 5)
        key = "LocalPathNoWritePermission";
    else if (bits == 3)
        key = "LocalPathNoReadPermission";
    return stringWithFormat(K(key), {strPath});
}

// --------------------------------------------------- progress and look-ups

void SyncTask::showScanCounts() {
    // The numbers fill the message by position: checked, to upload, to download. A changed order
    // here must be matched in the text.
    setScanMsg(stringWithFormat(K("SearchChangeFolder"),
                                {QString::number(checkTotalFileCount()), QString::number(needUploadFileCount()),
                                 QString::number(needDownloadFileCount())}));
    refreshScanSyncPathInfo();
}

void SyncTask::refreshScanSyncPathInfo() {
    setPrgbarType(1);
    // The delegate is read once into a local, so the test and the call use the same pointer even
    // if another thread sets a new one meanwhile.
    if (RefreshTaskByBackupProtocol* target = delegate())
        target->refreshTaskProgressBarDelegate(this);
    else
        qCInfo(lcSync).noquote() << "Error:refreshScanSyncPathInfo:" << taskName();
}

int SyncTask::getSvrPathPermission(const QString& svrPath) { return int(m_syncPath.getSvrPathPermission(svrPath)); }

bool SyncTask::isExistLocalPath(const QString& localPath) {
    if (localPath.isEmpty() || !SyncFs::identify(localPath).isDir) return false;
    // On a removable volume the folder's presence is not enough, so the volume itself is asked
    // about as well.
    if (FMGlobalFunction::IsVolumesPath(localPath)) return FMGlobalFunction::IsVolumesExistByPath(localPath);
    return true;
}

bool SyncTask::RefreshProgressInfo(ProgressCallback* progress) {
    setPrgbarType(1);
    // Only this task's own progress type can report new bytes. For another type, or a null
    // pointer, the cast gives null: no bytes are added, but the bar is still refreshed.
    if (auto* own = dynamic_cast<SyncTransferProgress*>(progress))
        m_prgbarStatus.addHadSentSize(qint64(own->takeNewBytes()));
    if (RefreshTaskByBackupProtocol* target = delegate())
        target->refreshTaskProgressBarDelegate(this);
    else
        qCDebug(lcSync).noquote() << "Error:RefreshProgressInfo:" << taskName();
    return true;
}

bool SyncTask::RefreshProgressInfo(TrueProgressCallback* progress) {
    // The cast selects the other overload; without it this method would call itself without end.
    return RefreshProgressInfo(static_cast<ProgressCallback*>(progress));
}

}  // namespace foldersync
