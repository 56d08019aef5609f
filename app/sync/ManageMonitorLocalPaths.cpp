/*
 * Turns changes in a task's local folder into rows of its monitor table, one change at a time. The
 * caller's thread queues a change, the worker loop takes it off and passes it by kind to a
 * handler, and the handler looks at the disk, the server and the path table as they are now before
 * it records or drops the change. The queue and the stop flag sit behind m_mutex, the monitor
 * connection behind m_dbMutex. The path pair, the names and the database must be set before the
 * worker starts, because without a pair or an open monitor database no row is written.
 */
#include "sync/ManageMonitorLocalPaths.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "sync/SyncFs.h"
#include "sync/SyncLog.h"
#include "sync/SyncPath.h"
#include "sync/SyncTask.h"

#include <CurlHandleController.h>
#include <FMDatabase.h>
#include <FMResultSet.h>
#include <FMTransaction.h>
#include <PathInfo.h>
#include <ResumeTransferMan.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include <sqlite3.h>

#include <vector>

namespace foldersync {

namespace {

// The message logged in stopLocalChangeThread names 30 s in words, so the two change together.
constexpr int kStopWaitMs = 30000;

// Case does not matter: "a.part" and "a.PART" both count as partial files.
bool endsWithPart(const QString& path) { return path.endsWith(QStringLiteral(".part"), Qt::CaseInsensitive); }

}  // namespace

ManageMonitorLocalPaths::ManageMonitorLocalPaths() = default;

ManageMonitorLocalPaths::~ManageMonitorLocalPaths() {
    stopLocalChangeThread();
    // A worker that did not end within the bound still uses the connections:
    // its thread object is kept (never destroyed while running).
    if (m_pLocalChangeThread && m_pLocalChangeThread->isRunning()) {
        qCWarning(lcSync).noquote() << "ManageMonitorLocalPaths: the recorder of" << m_taskName << "still runs";
        (void)m_pLocalChangeThread.release();
        (void)m_monitorDB.release();
        (void)m_pathDB.release();
        return;
    }
    closeMonitorDB();
}

// ------------------------------------------------------------ the database

QString ManageMonitorLocalPaths::monitorDBFile(const QString& taskName) {
    if (taskName.isEmpty()) return QString();
    return FMGlobalFunction::getSyncTaskPathDBPath(taskName + QStringLiteral("_Monitor"));
}

// A connection that is already open is kept whatever the name says. To move to another task's
// file, closeMonitorDB has to come first; otherwise the rows go on into the old file and the call
// still answers true.
bool ManageMonitorLocalPaths::creatMonitorDB(const QString& taskName) {
    std::lock_guard<std::mutex> guard(m_dbMutex);
    if (m_monitorDB) return true;
    const QString file = monitorDBFile(taskName);
    if (file.isEmpty()) return false;
    m_monitorDB = FMManagerSQLite::openMonitorLocalTableDB(file);
    return m_monitorDB != nullptr;
}

void ManageMonitorLocalPaths::closeMonitorDB() {
    std::lock_guard<std::mutex> guard(m_dbMutex);
    if (m_monitorDB) FMManagerSQLite::closeDatabase(m_monitorDB.get());
    m_monitorDB.reset();
}

// Returns a borrowed pointer, good until the next call, which closes the connection if
// setPathDBFile has named another file since. m_mutex covers just the copy of the name; m_pathDB
// itself has no lock, so this belongs to the thread that runs the handlers. Null means there is no
// table to ask, and callers differ on that: monitorDelete gives up, while monitorModify goes on
// and records an upload.
FMDatabase* ManageMonitorLocalPaths::pathDB() {
    QString file;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        file = m_pathDBFile;
    }
    if (m_pathDB && m_pathDB->databasePath() == file) return m_pathDB.get();
    if (m_pathDB) m_pathDB->close();
    m_pathDB.reset();
    if (file.isEmpty() || !QFile::exists(file)) return nullptr;
    auto db = std::make_unique<FMDatabase>(file);
    if (!db->openWithFlags(SQLITE_OPEN_READONLY)) return nullptr;
    m_pathDB = std::move(db);
    return m_pathDB.get();
}

// ------------------------------------------------------------ hand-over

void ManageMonitorLocalPaths::setPathDBFile(const QString& file) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_pathDBFile = file;  // the worker opens it again at its next look
}

// The pointer is borrowed and each handler loads it afresh, so the pair has to outlive the worker
// or be replaced here while the worker is stopped.
void ManageMonitorLocalPaths::setPSyncPath(SyncPath* syncPath) { m_pSyncPath.store(syncPath); }

void ManageMonitorLocalPaths::setTaskName(const QString& name) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_taskName = name;
}

QString ManageMonitorLocalPaths::taskName() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_taskName;
}

void ManageMonitorLocalPaths::setUserID(qint64 id) { m_userID.store(id); }

qint64 ManageMonitorLocalPaths::userID() const { return m_userID.load(); }

// The callback runs on the thread of the handler, after m_mutex has been released, so it may call
// back into the recorder.
void ManageMonitorLocalPaths::setFullRunNeeded(std::function<void()> callback) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_fullRunNeeded = std::move(callback);
}

// ------------------------------------------------------------ queue, worker

void ManageMonitorLocalPaths::addMonitorPathObject(const SCMonitorEventClass& change) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_monitorPathArray.push_back(change);
    }
    // Notified after the lock is released, so the woken worker does not run straight into a held
    // mutex.
    m_changed.notify_all();
}

void ManageMonitorLocalPaths::dropQueue() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_monitorPathArray.clear();
}

int ManageMonitorLocalPaths::queuedCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return int(m_monitorPathArray.size());
}

void ManageMonitorLocalPaths::createLocalChangeThread() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // A thread that outlived a timed-out stop also counts as running: nothing new starts then, and
    // its stop flags stay set until it has ended.
    if (m_pLocalChangeThread && m_pLocalChangeThread->isRunning()) return;
    m_pLocalChangeThread.reset(QThread::create([this] { changeThread(); }));
    // Both flags are cleared before the start. One left over from the last stop would make the new
    // worker leave its loop at the first look.
    m_bStopChangeThread = false;
    m_stop = false;
    m_pLocalChangeThread->start();
}

bool ManageMonitorLocalPaths::stopLocalChangeThread() {
    QThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bStopChangeThread = true;
        // There are two flags for two readers: m_bStopChangeThread belongs to the wait condition
        // and is read under the mutex, while the atomic m_stop lets a long folder scan notice the
        // stop without locking.
        m_stop = true;
        // The pointer is taken out so that the wait below runs without the mutex. The worker needs
        // that mutex to see the stop flag, and waiting with it held would use up the whole 30 s.
        thread = m_pLocalChangeThread.get();
    }
    m_changed.notify_all();
    // A request of the worker (a look-up, a folder made on the server) ends
    // at once.
    if (const std::thread::id worker = m_workerId.load(); worker != std::thread::id())
        CurlHandleController::CancelConnection(worker);
    bool ended = true;
    if (thread && thread != QThread::currentThread()) ended = thread->wait(kStopWaitMs);
    if (!ended)
        FMGlobalFunction::FMLog(QStringLiteral("the recorder did not end within 30 s"),
                                QStringLiteral("stopLocalChangeThread"));
    std::lock_guard<std::mutex> guard(m_mutex);
    m_monitorPathArray.clear();
    // Destroying a QThread that still runs aborts the program, so after a timeout the object stays
    // and isChangeThreadRunning keeps answering for it.
    if (ended && thread) m_pLocalChangeThread.reset();
    return ended;
}

bool ManageMonitorLocalPaths::isChangeThreadRunning() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pLocalChangeThread && m_pLocalChangeThread->isRunning();
}

void ManageMonitorLocalPaths::changeThread() {
    // Published so that stopLocalChangeThread can cancel a request this thread is blocked in.
    m_workerId = std::this_thread::get_id();
    for (;;) {
        SCMonitorEventClass change;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_bStopChangeThread || !m_monitorPathArray.empty(); });
            // The stop goes before the queue: with five changes waiting and the flag set, the loop
            // ends at once and none of the five is handled.
            if (m_bStopChangeThread) break;
            change = m_monitorPathArray.front();
            m_monitorPathArray.pop_front();
        }
        swichtEvents(change);
    }
    if (m_pathDB) m_pathDB->close();
    m_pathDB.reset();
    // Cleared at the end because the system may give the same id to a later thread, whose requests
    // a second stop would then cancel.
    m_workerId = std::thread::id();
}

// Which path counts depends on the kind: an addition carries its path in sourcePath, a deletion or
// modification in originalPath, a rename or move uses both as old and new. Other kinds are
// dropped.
void ManageMonitorLocalPaths::swichtEvents(const SCMonitorEventClass& change) {
    switch (change.monitorEvents) {
        case SCMonitorEventClass::kAdd:
            monitorAdd(change.sourcePath);
            break;
        case SCMonitorEventClass::kDelete:
            monitorDelete(change.originalPath);
            break;
        case SCMonitorEventClass::kRename:
            monitorRename(change.originalPath, change.sourcePath);
            break;
        case SCMonitorEventClass::kModify:
            monitorModify(change.originalPath);
            break;
        case SCMonitorEventClass::kMove:
            monitorMove(change.originalPath, change.sourcePath);
            break;
        default:
            break;
    }
}

// ------------------------------------------------------------ helpers

QString ManageMonitorLocalPaths::svrPathOf(const QString& localPath) const {
    // Without a pair the result is null. Callers test for an empty path and then record nothing.
    SyncPath* pair = m_pSyncPath.load();
    if (!pair) return QString();
    return SyncPath::getSvrPathFromLocalPath(pair->strSvrPath(), pair->strLocalPath(), localPath);
}

// Only the part below the root is looked at. With the root "/data/.store/sync", the path
// "/data/.store/sync/x/.git/c" gives "x/.git/c" and is hidden because of ".git", while ".store"
// does not matter. No pair, or a path with no relative form, counts as hidden, which keeps it out
// of the upload scan.
bool ManageMonitorLocalPaths::isHiddenBelowRoot(const QString& path) const {
    SyncPath* pair = m_pSyncPath.load();
    if (!pair) return true;
    const QString relative = SyncFs::relativePath(pair->strLocalPath(), path, Qt::CaseSensitive);
    if (relative.isNull()) return true;
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part.startsWith(QLatin1Char('.'))) return true;
    return false;
}

void ManageMonitorLocalPaths::createServerFolder(const QString& localPath) {
    SyncPath* pair = m_pSyncPath.load();
    if (!pair || m_stop.load()) return;
    const QString svrPath = svrPathOf(localPath);
    if (svrPath.isEmpty()) return;
    std::shared_ptr<PathInfo> found;
    // A look-up that fails (non-zero) ends here just like a folder that was found: without a clear
    // "not there" nothing is made.
    if (pair->FindSvrPath(svrPath, found, false) != 0 || found) return;
    if (pair->getSvrPathPermission(pair->strSvrPath()) < kPermissionUploadAdd) return;
    FMGlobalFunction::FMLog(localPath, QStringLiteral("monitorAdd - create folder"));
    pair->createNewFodler(3, pair->strLocalPath(), localPath, pair->strSvrPath(), QStringLiteral(""));
}

bool ManageMonitorLocalPaths::insertMonitoPathToDOB(const QString& localPath, const QString& svrPath, int action) {
    SyncPath* pair = m_pSyncPath.load();
    const QString task = pair ? pair->strSyncTaskName() : taskName();
    const qint64 user = userID();
    // The task name is read above, before this lock, because taskName() takes m_mutex and the two
    // mutexes are not nested here. Holding m_dbMutex to the end keeps closeMonitorDB from closing
    // the connection in the middle of the transaction.
    std::lock_guard<std::mutex> guard(m_dbMutex);
    FMDatabase* db = m_monitorDB.get();
    if (!db) return false;
    // Delete and insert go in one transaction, committed when both worked, so a failed insert does
    // not cost the path its older row. A file recorded with 2 and then deleted ends with a single
    // row, 5.
    FMTransaction transaction(db);
    const bool done = FMManagerSQLite::deleteMonitorLocalByPath(db, user, task, localPath) &&
                      FMManagerSQLite::insertMonitorLocalInfo(db, user, task, localPath, svrPath, action);
    if (done) transaction.commit();
    return done;
}

bool ManageMonitorLocalPaths::isSvrFileSame(const QDateTime& oldModifyDate, quint64 oldFileSize,
                                            const QDateTime& newModifyDate, quint64 newFileSize) {
    return SyncTask::isSvrFileSame(oldModifyDate, oldFileSize, newModifyDate, newFileSize);
}

// ------------------------------------------------------------ the handlers

void ManageMonitorLocalPaths::monitorAdd(const QString& path) {
    const SyncFs::Identity item = SyncFs::identify(path);
    // Links are never followed nor sent; special files neither.
    if (!item.exists || item.isLink || (!item.isDir && !item.isFile)) return;
    FMGlobalFunction::FMLog(path, QStringLiteral("monitorAdd"));
    if (item.isDir) {
        // The folder is made before its contents are walked, so its subfolders find their parent
        // on the server.
        createServerFolder(path);
        syncUploadFolder(path);
        return;
    }
    SyncPath* pair = m_pSyncPath.load();
    if (!pair) return;
    const QString svrPath = svrPathOf(path);
    if (svrPath.isEmpty()) return;
    // An upload of the file is under way (its own ".part"); the full pass
    // after it finds it.
    std::shared_ptr<PathInfo> part;
    if (pair->FindSvrPath(svrPath + QStringLiteral(".part"), part, false) == 0 && part &&
        ResumeTransferMan::IsOwnPart(svrPath, path, true))
        return;
    FMGlobalFunction::FMLog(path, QStringLiteral("monitorAdd - insertMonitoPathToDOB"));
    insertMonitoPathToDOB(path, svrPath, kMonitorUpload);
}

// A delete row needs proof at every step: the item is gone here, exists on the server, may be
// deleted by the user, was fully synchronised by this task, and is unchanged on the server since.
// If one answer is missing nothing is recorded, as replaying the row removes the server's copy.
void ManageMonitorLocalPaths::monitorDelete(const QString& path) {
    FMGlobalFunction::FMLog(path, QStringLiteral("monitorDelete"));
    // A program may delete a file and write it again under the same name; by the time the change
    // is handled the path is back and no deletion is left to record.
    if (SyncFs::identify(path).exists) return;
    // A download rewrites it (its own partial file is there).
    if (SyncFs::identify(ResumeTransferMan::DownloadPartOf(path)).exists &&
        ResumeTransferMan::IsOwnPart(svrPathOf(path), path, false))
        return;
    SyncPath* pair = m_pSyncPath.load();
    if (!pair) return;
    // A task that only brings the server's items here never deletes there:
    // the full pass it asks for restores the item.
    if (pair->direction() == SyncDirection::ServerToLocal) {
        std::function<void()> fullRun;
        {
            // Copied under the lock and called outside it. The mutex is not recursive, so a
            // callback that asked for taskName() would otherwise block itself.
            std::lock_guard<std::mutex> guard(m_mutex);
            fullRun = m_fullRunNeeded;
        }
        if (fullRun) fullRun();
        return;
    }
    const QString svrPath = svrPathOf(path);
    if (svrPath.isEmpty()) return;
    std::shared_ptr<PathInfo> item;
    if (pair->FindSvrPath(svrPath, item, false) != 0 || !item) return;
    if (item->permissionID() < kPermissionFullAccess) return;  // the user may not delete it
    FMDatabase* db = pathDB();
    if (!db) return;
    std::unique_ptr<FMResultSet> row = FMManagerSQLite::checkPathExitByPath(db, path, pair->strSyncTaskName(), true);
    if (!row) return;
    const SyncRow known = SyncRow::from(*row);
    row.reset();
    if (known.actionType != 0) return;  // never fully synchronised
    // Date and size are compared for files alone, and only when the server gave a valid time; a
    // folder is judged by the checks above.
    if (!item->isFolder() && item->modifyTime().isValid() &&
        !isSvrFileSame(known.svrModifyDate, known.svrFileSize, item->modifyTime(), item->iSize()))
        return;  // changed on the server since the last sync
    FMGlobalFunction::FMLog(path, QStringLiteral("monitorDelete-delete"));
    insertMonitoPathToDOB(path, svrPath, kMonitorDelete);
}

void ManageMonitorLocalPaths::monitorModify(const QString& path) {
    const SyncFs::Identity item = SyncFs::identify(path);
    if (!item.exists || !item.isFile) return;
    if (SyncFs::identify(ResumeTransferMan::DownloadPartOf(path)).exists) return;
    SyncPath* pair = m_pSyncPath.load();
    if (!pair) return;
    if (FMDatabase* db = pathDB()) {
        std::unique_ptr<FMResultSet> row =
            FMManagerSQLite::checkPathExitByPath(db, path, pair->strSyncTaskName(), true);
        if (row) {
            const SyncRow known = SyncRow::from(*row);
            row.reset();
            // Date and size still match the last sync, so there is nothing to send. This also
            // stops a file the sync itself has written and noted from going back up. A path
            // without a row skips the test and counts as changed.
            if (SyncPath::isLocalFileSame(path, known.localModifyDate, known.localFileSize)) return;
        }
    }
    const QString svrPath = svrPathOf(path);
    if (svrPath.isEmpty()) return;
    FMGlobalFunction::FMLog(path, QStringLiteral("monitorModify - SyncUploadType"));
    insertMonitoPathToDOB(path, svrPath, kMonitorUpload);
}

// Ends in one of three ways: the destination is already known and is treated as changed, the old
// path is on the server and a rename is recorded, or neither holds and the new path is sent as a
// new item.
void ManageMonitorLocalPaths::monitorRename(const QString& oldPath, const QString& newPath) {
    FMGlobalFunction::FMLog(QStringLiteral("monitorRename:%1,%2").arg(oldPath, newPath),
                            QStringLiteral("monitorRename"));
    const SyncFs::Identity item = SyncFs::identify(newPath);
    if (!item.exists || item.isLink || SyncFs::identify(oldPath).exists || endsWithPart(newPath)) return;
    SyncPath* pair = m_pSyncPath.load();
    if (!pair) return;
    const QString newSvr = svrPathOf(newPath);
    if (newSvr.isEmpty()) return;
    std::shared_ptr<PathInfo> target;
    if (pair->FindSvrPath(newSvr, target, false) != 0) return;
    // Known to the server or to the path table is enough. An editor that writes "doc.tmp" and
    // renames it to "doc.txt" thus gives a changed "doc.txt", not a rename of "doc.tmp".
    bool destinationKnown = target != nullptr;
    if (!destinationKnown) {
        if (FMDatabase* db = pathDB())
            destinationKnown =
                FMManagerSQLite::checkPathExitByPath(db, newPath, pair->strSyncTaskName(), true) != nullptr;
    }
    // Saved through a temporary file renamed over the original: the
    // destination changed.
    if (destinationKnown) {
        if (item.isDir)
            monitorAdd(newPath);
        else
            monitorModify(newPath);
        return;
    }
    const QString oldSvr = oldPath.isEmpty() ? QString() : svrPathOf(oldPath);
    std::shared_ptr<PathInfo> source;
    if (!oldSvr.isEmpty() && pair->FindSvrPath(oldSvr, source, false) == 0 && source) {
        // The row is keyed by the old local path but carries the new server path: renaming
        // "/L/a.txt" to "/L/b.txt" stores "/L/a.txt", "/S/b.txt" and 7. Older rows of "/L/a.txt"
        // are replaced, so an upload still waiting for the old name is dropped.
        insertMonitoPathToDOB(oldPath, newSvr, kMonitorRename);
        return;
    }
    if (item.isDir) {
        FMGlobalFunction::FMLog(newPath, QStringLiteral("monitorRename - SyncCreateSvrFolderType"));
        createServerFolder(newPath);
        syncUploadFolder(newPath);
    } else if (item.isFile) {
        FMGlobalFunction::FMLog(newPath, QStringLiteral("monitorRename - SyncUploadType"));
        insertMonitoPathToDOB(newPath, newSvr, kMonitorUpload);
    }
}

void ManageMonitorLocalPaths::monitorMove(const QString& oldPath, const QString& newPath) {
    FMGlobalFunction::FMLog(QStringLiteral("monitorMove:%1,%2").arg(oldPath, newPath), QStringLiteral("monitorMove"));
    // Only the new place is acted on; the old path goes no further than the log.
    monitorAdd(newPath);
}

void ManageMonitorLocalPaths::syncUploadFolder(const QString& folder) {
    SyncPath* pair = m_pSyncPath.load();
    if (!pair) return;
    const QString root = pair->strLocalPath();
    // Remembered to notice, item by item, when another folder takes the root's place, for example
    // after a volume was unmounted.
    const SyncFs::Identity rootStart = SyncFs::identify(root);
    const QString cacheRoot = pair->getSyncCachePath(root, true);
    const SyncFs::Identity start = SyncFs::identify(folder);
    if (!start.exists || !start.isDir || start.isLink || isHiddenBelowRoot(folder)) return;
    // Depth first, parents before their contents.
    std::vector<QString> pending{folder};
    while (!pending.empty()) {
        if (m_stop.load()) return;
        const QString current = pending.back();
        pending.pop_back();
        // The names come in reverse because the list of pending folders is a stack: c, b, a are
        // pushed in that order and a is taken first.
        const QStringList names = QDir(current).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
        for (const QString& name : names) {
            if (m_stop.load()) return;
            if (name.startsWith(QLatin1Char('.')) || endsWithPart(name)) continue;
            const QString f = current + QLatin1Char('/') + name;
            const SyncFs::Identity item = SyncFs::identify(f);
            // A vanished item or a root that is no longer the one the scan
            // began with ends the scan; the next full pass catches up.
            if (!item.exists) return;
            if (!SyncFs::identify(root).sameObject(rootStart)) return;
            if (item.isLink || (!item.isDir && !item.isFile)) continue;
            // Another device number means something is mounted inside the tree; it is left out.
            if (item.dev != rootStart.dev) continue;
            // The task's own cache folder may lie inside the tree, and its copies must not be
            // uploaded as the user's files.
            if (!cacheRoot.isEmpty() && !SyncFs::relativePath(cacheRoot, f, Qt::CaseSensitive).isNull()) continue;
            if (item.isDir) {
                FMGlobalFunction::FMLog(f, QStringLiteral("monitorAdd - createNewFodler"));
                createServerFolder(f);
                pending.push_back(f);
            } else {
                const QString svrPath = svrPathOf(f);
                if (svrPath.isEmpty()) continue;
                FMGlobalFunction::FMLog(f, QStringLiteral("monitorAdd - SyncUploadType1"));
                insertMonitoPathToDOB(f, svrPath, kMonitorUpload);
            }
        }
    }
}

}  // namespace foldersync
