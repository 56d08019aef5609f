/*
 * Turns saves in the local cache folder into uploads to the server. A watch on its own thread
 * reports file events; each passes the name and download filters, and its path is then looked up
 * in a database table that ties cache paths to server paths and modification times. A path with a
 * row is uploaded if it is newer than the recorded time and the server's copy has not moved on, or
 * the user decides to keep the local one; a path without a row is treated as a new file.
 * createWatchEvent opens the database before it starts the watch, because handling depends on the
 * rows.
 */
#include "server/MonitorOpenFileCachePath.h"

#include "server/EditFileConflict.h"
#include "server/ServerCachePath.h"
#include "server/ServerLog.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"

#include <FMDatabase.h>
#include <FMResultSet.h>
#include <FMTransaction.h>
#include <Functions.h>
#include <LoadString.h>
#include <MainThread.h>
#include <ManageDebugLog.h>
#include <NSString+ServerPath.h>
#include <PathDetailInfo.h>
#include <PathTreeController.h>
#include <Presenter.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>

namespace server {

namespace {

const QString kTable = QStringLiteral("RemoteCacheTable");

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole string.
QString lastComponent(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// Hidden below the cache folder: the folder itself lies in a hidden folder
// of the home (~/.local/share).
bool isHiddenInCache(const QString& path) {
    // The cache prefix is cut off but its slash stays: with the cache at /home/u/.local/share/c,
    // the path /home/u/.local/share/c/Projects/a.txt is tested as /Projects/a.txt. Testing the
    // full path would meet .local and could drop every event. The added slash in the prefix test
    // keeps a sibling such as /home/u/.local/share/c2 from matching.
    const QString cache = FMGlobalFunction::getCacheFolder();
    if (!cache.isEmpty() && path.startsWith(cache + QLatin1Char('/')))
        return FMGlobalFunction::isHideFile(path.mid(cache.size()));
    return FMGlobalFunction::isHideFile(path);
}

bool endsWithPart(const QString& path) {
    // Case does not matter, so plan.txt.PART counts too; a name shorter than five characters is
    // compared whole and does not match.
    return path.right(5).compare(QLatin1String(".part"), Qt::CaseInsensitive) == 0;
}

QString dateText(const QDateTime& date) {
    return Functions::stringTransFromedDate(date, QStringLiteral("MM/dd/yyyy HH:mm:ss"));
}

}  // namespace

MonitorOpenFileCachePath::MonitorOpenFileCachePath() {
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("open-file cache watch"));
    m_calls = std::make_unique<vlm::ThreadCalls>(m_thread);
    m_thread->start();
}

// The watch is stopped and destroyed on its own thread while that thread still takes calls; only
// then is the thread told to quit. The database is closed last, under its lock.
MonitorOpenFileCachePath::~MonitorOpenFileCachePath() {
    stopWatchEvent();
    onWatchThread([this] { m_pWatchEvent.reset(); });
    m_calls->quit();
    // The thread gets ten seconds. If it is still running after that, both it and its call object
    // are deliberately leaked, since freeing either would pull memory from under running code.
    if (m_thread->wait(10000)) {
        m_calls.reset();
        delete m_thread;
    } else {
        (void)m_calls.release();  // stays with the thread
        qCWarning(lcServer) << "the open-file cache watch thread did not end; left running";
    }
    std::lock_guard<std::mutex> guard(m_dbLock);
    if (m_pDBHandle) FMManagerSQLite::closeDatabase(m_pDBHandle.get());
}

// Blocks until the work has run, so when a caller goes on, the watch is already in its new state.
void MonitorOpenFileCachePath::onWatchThread(const std::function<void()>& work) { m_calls->runAndWait(work); }

// ---------------------------------------------------------------- lifecycle

void MonitorOpenFileCachePath::checkDB() {
    const QString path = FMGlobalFunction::getOpenRemoteFileCacheDBPath();
    std::lock_guard<std::mutex> guard(m_dbLock);
    // The handle is tested as well as the path: after a failed open the path is already stored,
    // and the missing handle lets the next call try again.
    if (m_pDBHandle && path == m_dbPath) return;
    // Another customer's rows are never read for this one.
    if (m_pDBHandle) FMManagerSQLite::closeDatabase(m_pDBHandle.get());
    m_pDBHandle.reset();
    m_dbPath = path;
    // With no database path the handle stays empty, and the row methods then return false or an
    // invalid date.
    if (path.isNull()) return;
    m_pDBHandle = FMManagerSQLite::openRemoteFileCacheDB(path);
    if (!m_pDBHandle)
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("MonitorOpenFileCachePath: the cache rows' database could not be opened"));
}

void MonitorOpenFileCachePath::createWatchEvent() {
    checkDB();
    const QString folder = FMGlobalFunction::getCacheFolder();
    if (folder.isNull()) return;
    onWatchThread([this, folder] {
        if (!m_pWatchEvent) m_pWatchEvent = std::make_unique<ManagerSCEvent>();
        // A watch of another logon ends first.
        m_pWatchEvent->stopMonitor(true);
        m_pWatchEvent->clearEventsClass();
        // The delegate is set before listening starts, so that the first event already has a
        // receiver.
        m_pWatchEvent->set_delegate(this);
        // Every level, nothing left out: a server folder named "Downloads" is
        // edited like any other.
        m_pWatchEvent->setupEventListener(folder, false, QStringList());
        std::lock_guard<std::mutex> guard(m_flagLock);
        m_watchedFolder = folder;
    });
}

void MonitorOpenFileCachePath::stopWatchEvent() {
    onWatchThread([this] {
        if (!m_pWatchEvent) return;
        m_pWatchEvent->stopMonitor(true);
        m_pWatchEvent->set_delegate(nullptr);
        m_pWatchEvent->clearEventsClass();
        std::lock_guard<std::mutex> guard(m_flagLock);
        m_watchedFolder = QString();
    });
}

bool MonitorOpenFileCachePath::isFinishCactchMonitor() {
    std::lock_guard<std::mutex> guard(m_flagLock);
    return m_bCatchMonitorFinish;
}

// Returns true once no event is being worked on and false if the deadline passes first. The
// predicate is checked before sleeping, so an already finished state returns at once.
bool MonitorOpenFileCachePath::waitFinishCactchMonitor(QDeadlineTimer deadline) {
    std::unique_lock<std::mutex> guard(m_flagLock);
    const auto finished = [this] { return m_bCatchMonitorFinish; };
    // A deadline that never expires has no real point in time to hand to wait_until, hence the
    // plain wait.
    if (deadline.isForever()) {
        m_finished.wait(guard, finished);
        return true;
    }
    return m_finished.wait_until(guard, deadline.deadline<std::chrono::steady_clock>(), finished);
}

void MonitorOpenFileCachePath::setFinished(bool value) {
    {
        // The flag changes under the lock that waiters hold while testing it, so no wake-up is
        // lost between their test and their sleep. The notification follows after the lock is
        // released, so a woken thread does not run straight into it.
        std::lock_guard<std::mutex> guard(m_flagLock);
        m_bCatchMonitorFinish = value;
    }
    if (value) m_finished.notify_all();
}

QString MonitorOpenFileCachePath::watchedFolder() const {
    std::lock_guard<std::mutex> guard(m_flagLock);
    return m_watchedFolder;
}

// ------------------------------------------------------------------- events

void MonitorOpenFileCachePath::pathMonitorWatchDelegate(const SCMonitorEventClass& record) {
    // Events are handled strictly one after another: the next waits until this one is through,
    // including a conflict question it may raise. The counter also rises for events the filters
    // drop.
    std::lock_guard<std::mutex> guard(m_checkLock);
    filterMonitorLocalPath(record);
    ++m_handledEvents;
}

void MonitorOpenFileCachePath::filterMonitorLocalPath(const SCMonitorEventClass& record) {
    QString path;
    switch (record.monitorEvents) {
        case SCMonitorEventClass::kAdd:
        case SCMonitorEventClass::kModify:
            path = record.originalPath;
            break;
        case SCMonitorEventClass::kRename:
        case SCMonitorEventClass::kMove: {
            // Editors save by writing a temporary file and renaming it over the
            // file: the destination is saved when it is a cached file.
            Row row;
            // A path without a row is dropped here rather than passed on to the new-file upload.
            if (!findRow(record.sourcePath, &row)) return;
            path = record.sourcePath;
            break;
        }
        default:
            return;
    }
    if (path.isEmpty()) return;
    if (endsWithPart(path)) {
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("open remote file .part %1").arg(path));
        return;
    }
    if (isHiddenInCache(path)) {
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("open remote file isHideFile %1").arg(path));
        return;
    }
    // The download of the file itself (its ".part" renamed into place).
    if (FMTaskListController::shareTaskListController().findTaskInfoByPath(path, true) == 0) {
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("open remote file downloading %1").arg(path));
        return;
    }
    // Lowered only after the filters, so ignored events do not make waiters wait. Every way out
    // from here on has to raise the flag again, or waitFinishCactchMonitor would block.
    setFinished(false);
    Row row;
    const bool hasRow = findRow(path, &row);
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("open remote file %1").arg(path));
    if (isOfficeHideFile(path)) {
        setFinished(true);
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("open remote file return %1").arg(path));
        return;
    }
    if (hasRow)
        compareRemoteFile(path, row);
    else
        uploadSaveAsFile(path);
    setFinished(true);
}

// True when the folder's listing does not contain the file. The listing leaves out hidden entries,
// so this holds for a hidden file as well as for one already gone, such as a temporary file
// deleted right after its event.
bool MonitorOpenFileCachePath::isOfficeHideFile(const QString& path) {
    const QFileInfo file(path);
    const QStringList names = file.dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        if (name.compare(file.fileName(), Qt::CaseInsensitive) == 0) return false;
    return true;
}

// The whole path is searched, not just the last part, so a file inside a folder with this mark in
// its name counts as well.
bool MonitorOpenFileCachePath::isCacheFile(const QString& path) { return path.contains(QLatin1String(".sb-")); }

bool MonitorOpenFileCachePath::isDSStoreFile(const QString& path) {
    return lastComponent(path).compare(QLatin1String(".DS_Store"), Qt::CaseInsensitive) == 0;
}

bool MonitorOpenFileCachePath::isEditorBackupName(const QString& name) {
    // Matches plan.txt~ and #plan.txt#. The size test keeps a file named just # out, whose single
    // character would otherwise serve as both start and end.
    return name.endsWith(QLatin1Char('~')) ||
           (name.size() >= 2 && name.startsWith(QLatin1Char('#')) && name.endsWith(QLatin1Char('#')));
}

QDateTime MonitorOpenFileCachePath::modificationDate(const QString& path) {
    struct stat st {};
    // A failed stat gives an invalid date, which callers must expect for a file that vanished
    // meanwhile.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return QDateTime();
    // Nanoseconds are cut to milliseconds: 12 s and 345678901 ns become 12345.
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

// A saved file that is no file to upload: a folder, gone, a partial
// download, an editor's temporary copy or folder metadata.
static bool isNoFileToUpload(const QString& path) {
    return path.isEmpty() || FMGlobalFunction::isDirectory(path) || !FMGlobalFunction::IsPathExist(path, false) ||
           endsWithPart(path) || MonitorOpenFileCachePath::isCacheFile(path) ||
           MonitorOpenFileCachePath::isDSStoreFile(path);
}

// Uploads a known file if it changed after the time in its row. The checks run from cheap to
// costly: local file, dates, then the request to the server and possibly a question to the user.
void MonitorOpenFileCachePath::compareRemoteFile(const QString& path, const Row& row) {
    if (isNoFileToUpload(path) || row.svrPath.isEmpty()) return;
    const QDateTime modified = modificationDate(path);
    const QDateTime agreed = row.localModifyTime;
    const QString extension = QFileInfo(path).suffix();
    // The comparison is exact, so docx or an upper-case XLS skips this block.
    if (extension == QLatin1String("xls") || extension == QLatin1String("doc") || extension == QLatin1String("ppt")) {
        // These applications write the file when they open it.
        const QDateTime opened = FMGlobalFunction::getFileDateLastOpened(path);
        if (opened.isValid()) {
            ManageDebugLog::shareManageDebugLog().AddLog(
                QStringLiteral("MonitorOpenFileCachePath:compareRemoteFile - %1, date last opened:%2, modifyDate:%3")
                    .arg(path, dateText(opened), dateText(modified)));
            // Opened at 10:00:00 and modified at 10:00:03 gives 3000, taken as the write on
            // opening; modified at 10:00:07 gives 7000 and goes on. A modification before the
            // opening is negative and stops here too.
            if (opened.msecsTo(modified) < 5000) return;
        }
    }
    // Only a strictly later time counts: an event for an unchanged file gives 0 and ends here.
    // msecsTo also gives 0 for an invalid date, so a file that can no longer be read stops here as
    // well.
    if (!agreed.isValid() || agreed.msecsTo(modified) <= 0) return;
    if (!confirmServerUnchanged(path, row)) return;
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("MonitorOpenFileCachePath:compareRemoteFile - upload after modify %1").arg(path));
    FMTransferController::shareTransferController().doUploadFile(
        kTransferUpload, kTransferOpen, path, stringByDeletingSvrLastPathComponent(row.svrPath), QStringLiteral(""),
        QStringLiteral(""), quint64(QFileInfo(path).size()), false);
}

// True means the upload may go ahead. The user is asked only when both server times are known and
// differ.
bool MonitorOpenFileCachePath::confirmServerUnchanged(const QString& path, const Row& row) {
    FileDetailInfo detail;
    const quint64 code = TransferApiUtil::GetFileDetailInfo(row.svrPath, &detail);
    // A failed look-up uploads as before: the save is not lost.
    if (code != KespNoError || !detail.modifyDate().isValid() || !row.svrModifyTime.isValid()) return true;
    if (isSameTime(detail.modifyDate(), row.svrModifyTime)) return true;
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("MonitorOpenFileCachePath: %1 changed on the server meanwhile").arg(row.svrPath));
    switch (runEditFileConflict(detail.modifyDate(), modificationDate(path))) {
        case kConflictTakeServer:
            // The server's copy is fetched into the cached file's own folder, and false keeps the
            // upload from running against that download.
            FMTransferController::shareTransferController().doDownloadFile(kTransferDownload, kTransferOpen,
                                                                           QFileInfo(path).absolutePath(), row.svrPath,
                                                                           QStringLiteral(""), false);
            return false;
        case kConflictKeepLocal:
            return true;
        case kConflictReveal:
            if (Presenter* presenter = Presenter::installed()) presenter->revealLocalFile(path);
            return false;
        // Any other answer uploads nothing and leaves the local file as it is.
        default:
            return false;
    }
}

void MonitorOpenFileCachePath::uploadSaveAsFile(const QString& path) {
    if (isNoFileToUpload(path)) return;
    const QString name = lastComponent(path);
    // Checked only for new files; a file that has a row is uploaded even if its name looks like
    // this.
    if (isEditorBackupName(name)) return;
    // The server folder the file's cache folder stands for, and only one the
    // user may write to.
    const QString serverPath = serverPathOfCachePath(path);
    if (serverPath.isNull()) return;
    const QString folder = stringByDeletingSvrLastPathComponent(serverPath);
    std::shared_ptr<PathInfo> info;
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    // The order matters: FindPath fills info, and info is tested for null before its folder flag
    // and permission are read.
    if (tree.IsRootPath(folder) || tree.FindPath(folder, info, false) != KespNoError || !info || !info->isFolder() ||
        info->permissionID() < kPermissionUploadAdd) {
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("MonitorOpenFileCachePath: new file %1 not uploaded: %2 is no folder to write to")
                .arg(path, folder));
        return;
    }
    const QDateTime modified = modificationDate(path);
    // The row is written before the upload starts, so a further event for this file finds it and
    // takes the compare path. Both columns get the local time, as the server has none for this
    // file yet; the same time seen again compares as 0 and causes no second upload.
    addOpenRemoteFileCahcePathToDB(path, modified, serverPath, modified);
    FMTransferController::shareTransferController().doUploadFile(kTransferUpload, kTransferOpen, path, folder,
                                                                 QStringLiteral(""), QStringLiteral(""),
                                                                 quint64(QFileInfo(path).size()), false);
}

// --------------------------------------------------------------------- rows

bool MonitorOpenFileCachePath::findRow(const QString& localPath, Row* row) {
    // On false the caller's row is left untouched. The lock is not recursive, so methods holding
    // it must not call one another; the values are copied out and the lock is released before any
    // transfer or question begins.
    if (localPath.isEmpty()) return false;
    std::lock_guard<std::mutex> guard(m_dbLock);
    if (!m_pDBHandle) return false;
    const auto rows = FMManagerSQLite::selectRemoteFileByPath(m_pDBHandle.get(), localPath, true, kTable);
    if (!rows) return false;
    row->localPath = rows->stringForColumn(QStringLiteral("LocalPath"));
    row->svrPath = rows->stringForColumn(QStringLiteral("SvrPath"));
    // The column name is spelled the same way in getModifyDate; both must change together.
    row->localModifyTime = rows->dateForColumn(QStringLiteral("LocalModidfyTime"));
    row->svrModifyTime = rows->dateForColumn(QStringLiteral("SvrModifyTime"));
    return true;
}

bool MonitorOpenFileCachePath::addOpenRemoteFileCahcePathToDB(const QString& localPath, const QDateTime& modifyDate,
                                                              const QString& svrPath, const QDateTime& svrModifyTime) {
    if (localPath.isEmpty() || svrPath.isEmpty()) return false;
    std::lock_guard<std::mutex> guard(m_dbLock);
    if (!m_pDBHandle) return false;
    // Replaced in one step: an event between would find no row.
    FMTransaction transaction(m_pDBHandle.get());
    if (!transaction.begun()) return false;
    // The old row goes first, so the path does not end up with two. If either step fails, the
    // method returns without committing.
    if (!FMManagerSQLite::deleteRemoteFilePath(m_pDBHandle.get(), localPath, kTable) ||
        !FMManagerSQLite::insertRemoteFilePath(m_pDBHandle.get(), localPath, svrPath, modifyDate, svrModifyTime,
                                               kTable))
        return false;
    return transaction.commit();
}

bool MonitorOpenFileCachePath::updateRemoteFilePathForDB(const QString& localPath, const QDateTime& modifyDate,
                                                         const QDateTime& svrModifyTime) {
    if (localPath.isEmpty()) return false;
    std::lock_guard<std::mutex> guard(m_dbLock);
    if (!m_pDBHandle) return false;
    // Changes the two times only; the server path stays. To tie a file to another server path, the
    // row has to be replaced through addOpenRemoteFileCahcePathToDB.
    return FMManagerSQLite::updateRemoteFileByPath(m_pDBHandle.get(), localPath, modifyDate, svrModifyTime, kTable);
}

// The flag picks both sides: true looks up a local path and returns the local time, false a server
// path and the server time. An invalid date stands for no path, no database or no row.
QDateTime MonitorOpenFileCachePath::getModifyDate(const QString& path, bool bLocal) {
    if (path.isEmpty()) return QDateTime();
    std::lock_guard<std::mutex> guard(m_dbLock);
    if (!m_pDBHandle) return QDateTime();
    const auto rows = FMManagerSQLite::selectRemoteFileByPath(m_pDBHandle.get(), path, bLocal, kTable);
    if (!rows) return QDateTime();
    return rows->dateForColumn(bLocal ? QStringLiteral("LocalModidfyTime") : QStringLiteral("SvrModifyTime"));
}

}  // namespace server
