/*
 * Locks server files that are open for editing and gives the locks back when editing ends.
 * updateAfterUploading puts a cached file into the waiting list; the waiting thread asks the
 * service for its lock and moves it to the monitor list; the monitor thread checks whether a
 * process still holds the local file and, if not, unlocks it through deleteLock. The lock list is
 * keyed by lower-case server path, the monitor list by lower-case local path. Code that needs both
 * their mutexes takes the lock list's first. Both threads sleep while their list is empty.
 */
#include "server/ManageFileLockList.h"

#include "server/ServerLog.h"
#include "shell/FMGlobalFunction.h"
#include "shell/OptionsMan.h"

#include <MainThread.h>
#include <ManageDebugLog.h>
#include <NSString+ServerPath.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

#include <QDateTime>

#include <chrono>
#include <utility>
#include <vector>

namespace server {
namespace {

// How long a lock of this program lasts on the service.
constexpr qint64 kLockSeconds = 14400;
// The least time between two cycles of a thread, which bounds how often processes are looked at
// and locks are asked for.
constexpr std::chrono::seconds kCyclePause{1};
// How long waitForThread sleeps at most before it looks at the ended flag again.
constexpr std::chrono::milliseconds kSleepStep{100};

QString currentUser() { return TransferApiUtil::shareTransferApiUtil().userName(); }

// User names and server paths are compared without regard to case, which is why the tables' keys
// are lower-cased.
bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// A desktop entry's name without its extension.
QString withoutExtension(const QString& appName) {
    // 8 is the length of ".desktop": "editor.desktop" gives "editor", and a name without that
    // ending comes back unchanged.
    return appName.endsWith(QLatin1String(".desktop")) ? appName.left(appName.size() - 8) : appName;
}

void editingLog(const QString& step) {
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("ManageFileLockList:isFileEditing -- ") + step);
}

// A plain message box (one OK button), the text as its informative text.
void showMessage(const QString& text) { VLMMessagebox::InitWithMessage(QString(), text, 0); }

// Success means that a lock stands on the file, not that this user holds it. Callers for whom the
// holder matters must compare lockBy afterwards.
bool isLockSuccess(quint64 code) {
    return code == KespNoError || code == KespLockedManually || code == KespFileLockedByOther;
}

// For these codes deleteLock drops its local records; when another user holds the lock, that
// user's lock takes their place in the lock list.
bool isUnlockSuccess(quint64 code) {
    return code == KespNoError || code == KespLockHeldByOther || code == KespUnlockRefused;
}

}  // namespace

ManageFileLockList::ManageFileLockList(std::shared_ptr<EditorQueries> queries) : m_queries(std::move(queries)) {}

// The threads run on this object's members, and destroying a std::thread that is still joinable
// would end the program.
ManageFileLockList::~ManageFileLockList() { stopThreads(); }

// ---- The lock list ----

bool ManageFileLockList::needToGetLockList(const QString& path) {
    std::lock_guard<std::recursive_mutex> g(m_lockListLock);
    return !m_checkPathDict.contains(path);
}

// A failed request leaves the old list as it was.
void ManageFileLockList::refeshLockList(const QString& path, const QString& recursive, bool) {
    FileLockInfoDict fresh;
    // The request runs outside the list's lock: the pane reads the list while it draws.
    if (TransferApiUtil::refreshLockFileList(path, recursive, fresh) != KespNoError) return;
    std::lock_guard<std::recursive_mutex> g(m_lockListLock);
    // Records directly in the folder are dropped first, so that locks released since the last
    // fetch disappear. Records of deeper folders stay unless the reply brings a new one under the
    // same key.
    for (auto it = m_lockDict.begin(); it != m_lockDict.end();) {
        if (sameName(stringByDeletingSvrLastPathComponent(it.value()->lockPath()), path))
            it = m_lockDict.erase(it);
        else
            ++it;
    }
    for (auto it = fresh.cbegin(); it != fresh.cend(); ++it) m_lockDict.insert(it.key(), it.value());
}

// 0: no lock known; 1: the user holds the lock; 2: another user holds it on a file this user owns;
// 3: a lock with neither. The holder is tested first, so a user who is both holder and owner gets
// 1. The answer comes from the local list without asking the service.
int ManageFileLockList::isLockFile(const QString& serverPath) {
    std::shared_ptr<FileLockInfo> record;
    {
        std::lock_guard<std::recursive_mutex> g(m_lockListLock);
        record = m_lockDict.value(serverPath.toLower());
        // The record's own path must match as well as its key before it counts.
        if (!record || !sameName(record->lockPath(), serverPath)) return 0;
        const QString user = currentUser();
        if (sameName(record->lockBy(), user)) return 1;
        if (sameName(record->owner(), user)) return 2;
    }
    return 3;
}

// Builds the record this program sends with a lock request, with the current user as both holder
// and owner.
std::shared_ptr<FileLockInfo> ManageFileLockList::localLockRecord(const QString& serverPath) {
    auto record = FileLockInfo::initFileLockInfo();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString user = currentUser();
    record->setFileName(svrLastPathComponent(serverPath));
    record->setLockPath(serverPath);
    record->setFileType(QStringLiteral("0"));
    record->setLockDate(now);
    // 14400 seconds are four hours: a lock taken at 10:00 UTC runs out at 14:00 UTC.
    record->setExpireationDate(now.addSecs(kLockSeconds));
    record->setLockBy(user);
    record->setOwner(user);
    record->setOwnerName(user);
    record->setLockScroper(QStringLiteral("E"));
    record->setLockType(QStringLiteral("W"));
    record->setBManualLock(true);
    // -1 means that no process has been seen holding the file yet; allowToUnlock then asks for
    // more before it releases the lock.
    record->setPid(-1);
    return record;
}

// The lock enters the lock list only, so the monitor thread does not give it back unless
// updateAfterUploading later puts the file under watch.
bool ManageFileLockList::addLockEx(const QString& serverPath, bool, bool) {
    return addLock(localLockRecord(serverPath), false, true);
}

bool ManageFileLockList::addLock(const std::shared_ptr<FileLockInfo>& lockInfo, bool, bool bShowMsg) {
    if (!lockInfo) return false;
    QString text;
    // The request runs before the list's mutex is taken, so a slow service does not block readers
    // of the list.
    const quint64 code = TransferApiUtil::lockFile(*lockInfo, text);
    const bool success = isLockSuccess(code);
    if (success) {
        std::lock_guard<std::recursive_mutex> g(m_lockListLock);
        // The list keeps the caller's own record, not a copy.
        m_lockDict.insert(lockInfo->lockPath().toLower(), lockInfo);
    }
    if (bShowMsg) {
        // The service's own words come first. Without them a success stays silent and a failure
        // shows the text of its code.
        const QString message = !text.isEmpty() ? text
                                : success       ? QString()
                                                : TransferApiUtil::stringWithReturnCode(code);
        // Locks run on worker threads too: the box must not hold them up.
        if (!message.isEmpty()) vlm::postToMainThread([message] { showMessage(message); });
    }
    return success;
}

// Asks the service first and changes the local lists according to its answer. A silent failure
// (bShowMsg false) changes nothing, so the monitor thread finds the file still listed and tries
// again in its next cycle.
bool ManageFileLockList::deleteLock(const QString& serverPath, bool, bool bShowMsg) {
    // Handed to the request to take the details of a lock that still stands on the file.
    auto standing = FileLockInfo::initFileLockInfo();
    standing->setLockPath(serverPath);
    QString text;
    const quint64 code = TransferApiUtil::unlockFile(serverPath, text, *standing);
    const QString key = serverPath.toLower();
    if (isUnlockSuccess(code)) {
        {
            std::lock_guard<std::recursive_mutex> g(m_lockListLock);
            m_lockDict.remove(key);
            {
                // Taken inside the lock list's mutex; the opposite order elsewhere could deadlock
                // with this.
                std::lock_guard<std::recursive_mutex> m(m_monitorLock);
                // The monitor list is keyed by local path, so it has to be searched by server
                // path. Several local copies of one server file all leave it here.
                for (auto it = m_monitorLockDict.begin(); it != m_monitorLockDict.end();) {
                    if (sameName(it.value()->lockPath(), serverPath)) {
                        m_monitorPaths.remove(it.key());
                        it = m_monitorLockDict.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            // Another user's lock still stands on the file.
            if (code == KespLockHeldByOther) m_lockDict.insert(key, standing);
        }
        // The box opens directly on the calling thread; the monitor thread's calls pass false for
        // bShowMsg and do not get here.
        if (bShowMsg && !text.isEmpty()) showMessage(text);
        return true;
    }
    if (!bShowMsg) return false;
    if (!text.isEmpty()) {
        {
            std::lock_guard<std::recursive_mutex> g(m_lockListLock);
            m_lockDict.remove(key);
        }
        showMessage(text);
    } else {
        showMessage(TransferApiUtil::stringWithReturnCode(code));
    }
    return false;
}

// The field has three states: negative means no value was given, and 0 and 1 are a value that
// overrides the option.
void ManageFileLockList::setBSupportLock(bool value) { m_bSupportLock = value ? 1 : 0; }

bool ManageFileLockList::bSupportLock() const {
    // Made before the first start has written any options, the list would
    // otherwise keep what it read then for the whole run.
    const int given = m_bSupportLock.load();
    return given < 0 ? OptionsMan::shareOptionsMan().IsSupportLockFlie() : given == 1;
}

// ---- Files opened for editing ----

void ManageFileLockList::updateAfterUploading(const QString& localPath, const QString& serverPath) {
    // Only files inside the cache folder are watched. The added slash keeps out neighbours: with
    // "/tmp/cache" the file "/tmp/cache2/a.txt" is passed over.
    const QString cache = FMGlobalFunction::getCacheFolder();
    if (cache.isEmpty() || !localPath.startsWith(cache + QLatin1Char('/'))) return;
    const QString key = localPath.toLower();
    // Asked before the monitor list's mutex is taken, because isLockFile takes the lock list's.
    const int state = isLockFile(serverPath);
    std::shared_ptr<FileLockInfo> record;
    {
        std::lock_guard<std::recursive_mutex> m(m_monitorLock);
        record = m_monitorLockDict.value(key);
        if (record) {
            // The file is under watch already, so an upload only restarts its lock time and no
            // second lock is asked for.
            record->setStartingLockTime(QDateTime::currentDateTimeUtc());
        } else if (state == 1) {
            // The user holds the lock already: watch it, nothing to ask.
            m_monitorLockDict.insert(key, localLockRecord(serverPath));
            m_monitorPaths.insert(key, localPath);
        }
    }
    if (!record && state == 1) {
        // Called after the monitor list's mutex is released: a sleeping thread holds the sleep
        // mutex while it looks into the list, so waking it with the list locked could deadlock.
        wakeThreads();
        return;
    }
    if (record) {
        updateLockIcon(serverPath);
        return;
    }
    // Another user's lock (2, 3) is not this program's to watch.
    if (state != 0) return;
    {
        std::lock_guard<std::recursive_mutex> w(m_waitingLock);
        // Keyed by the local path in its own spelling, unlike the monitor list. A later upload of
        // the same local file replaces the entry.
        m_waitingOpenDict.insert(localPath, serverPath);
    }
    wakeThreads();
}

void ManageFileLockList::checkWaitingOpenFile() {
    // The entries are copied out one by one under the lock, never as a shared
    // copy of the hash: a copy shares its table, and an insert that finds the
    // count back at one (after this copy is gone) writes into the table
    // in place without any ordering against this thread's last reads of it.
    std::vector<std::pair<QString, QString>> entries;
    {
        std::lock_guard<std::recursive_mutex> w(m_waitingLock);
        entries.reserve(m_waitingOpenDict.size());
        for (auto it = m_waitingOpenDict.cbegin(); it != m_waitingOpenDict.cend(); ++it)
            entries.emplace_back(it.key(), it.value());
    }
    // The lock requests run without the waiting list's mutex, so an upload can add entries
    // meanwhile. An entry is removed whether or not its lock was granted, so a refused lock is
    // asked for again only after another upload.
    for (const auto& [localPath, serverPath] : entries) {
        addMonitorFileIntoList(serverPath, localPath);
        updateLockIcon(serverPath);
        std::lock_guard<std::recursive_mutex> w(m_waitingLock);
        // An entry given again for another file while it was locked stays.
        if (m_waitingOpenDict.value(localPath) == serverPath) m_waitingOpenDict.remove(localPath);
    }
}

void ManageFileLockList::addMonitorFileIntoList(const QString& serverPath, const QString& localPath) {
    if (!bSupportLock()) {
        qCInfo(lcServer).noquote() << QStringLiteral("addMonitorFileIntoList:%1, %2").arg(serverPath, localPath);
        return;
    }
    auto record = localLockRecord(serverPath);
    record->setStartingLockTime(QDateTime::currentDateTimeUtc());
    // Empty until isFileEditing has found out which application opens the file.
    record->setAssociateAppName(QString());
    if (!addLock(record, false, true)) return;
    // "Already locked" may name another user: that lock is not ours to give back.
    if (!sameName(record->lockBy(), currentUser())) return;
    const QString key = localPath.toLower();
    {
        std::lock_guard<std::recursive_mutex> m(m_monitorLock);
        // The same record now stands in both lists. From here on its editor and process are
        // changed under the monitor list's mutex.
        m_monitorLockDict.insert(key, record);
        m_monitorPaths.insert(key, localPath);
    }
    wakeThreads();
}

void ManageFileLockList::checkMonitorFiles() {
    // One read of the desktop's processes for the whole cycle.
    const std::unique_ptr<EditorQueries> cycle = m_queries->forOneCycle();
    // When no object for the cycle is given, the shared one answers.
    EditorQueries& queries = cycle ? *cycle : *m_queries;
    QStringList keys;
    {
        std::lock_guard<std::recursive_mutex> m(m_monitorLock);
        // The keys are copied because an unlock removes entries while the loop runs; each record
        // is looked up again and skipped if it has gone.
        keys = m_monitorLockDict.keys();
    }
    for (const QString& key : keys) {
        // Checked per file, so that stopThreads waits for one file at most and not for the whole
        // list.
        if (m_bCancelThread) return;
        std::shared_ptr<FileLockInfo> record;
        QString localPath;
        QString appName;
        {
            std::lock_guard<std::recursive_mutex> m(m_monitorLock);
            record = m_monitorLockDict.value(key);
            if (!record) continue;
            // The key is lower case, but local file names can depend on case, so the path as it
            // was given is used to look at the file.
            localPath = m_monitorPaths.value(key, key);
            appName = record->associateAppName();
        }
        // The unlock runs without the monitor list's lock: it takes the lock
        // list's first.
        if (!isFileEditing(localPath, appName, queries) && autoUnlockFile(record)) updateLockIcon(record->lockPath());
    }
}

// Unlocks without messages, as it runs on the monitor thread.
bool ManageFileLockList::autoUnlockFile(const std::shared_ptr<FileLockInfo>& record) {
    if (!record || !allowToUnlock(record)) return false;
    QString lockPath;
    {
        std::lock_guard<std::recursive_mutex> m(m_monitorLock);
        lockPath = record->lockPath();
    }
    return deleteLock(lockPath, false, false);
}

// Decides whether a file that is no longer being edited may be unlocked. If a process was once
// seen holding it, the user's own lock is enough; otherwise its application must be known and must
// have ended. With pid -1 and "editor" still running the lock stays, and it goes once "editor" has
// no process.
bool ManageFileLockList::allowToUnlock(const std::shared_ptr<FileLockInfo>& record) {
    if (!record) return false;
    qint64 pid;
    QString appName;
    QString lockPath;
    {
        std::lock_guard<std::recursive_mutex> m(m_monitorLock);
        pid = record->pid();
        appName = record->associateAppName();
        lockPath = record->lockPath();
    }
    bool noAppRunning = false;
    if (pid < 0) {
        // No process was ever seen holding the file: only once its
        // application has gone.
        if (appName.isEmpty() || isApplicationRunning(appName)) return false;
        noAppRunning = true;
    }
    bool lockedByUser = false;
    {
        std::lock_guard<std::recursive_mutex> g(m_lockListLock);
        const std::shared_ptr<FileLockInfo> listed = m_lockDict.value(lockPath.toLower());
        // Only the holder's own lock: the owner of a file must not release
        // another user's lock on it.
        lockedByUser = listed && sameName(listed->lockBy(), currentUser());
    }
    if (!lockedByUser) return false;
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("ManageFileLockList:allowToUnlock -- unlock file:") +
                                                 lockPath +
                                                 (noAppRunning ? QStringLiteral(",no app running.") : QString()));
    return true;
}

bool ManageFileLockList::isApplicationRunning(const QString& appName) {
    // Asks the shared queries rather than the cycle's, so the answer is not tied to the one read
    // made when the cycle began.
    return !m_queries->runningProcesses(appName).isEmpty();
}

// An application with one of these names does not count as an editor; the search goes on with the
// other applications that open the file.
bool ManageFileLockList::isVLMWebDevApp(const QString& appName) {
    for (const char* maker : {"Tessivan", "TessivanSvc"}) {
        if (sameName(appName, QString::fromLatin1(maker))) {
            editingLog(QStringLiteral("Default open with is ") + QLatin1String(maker));
            return true;
        }
    }
    return false;
}

// Does nothing for a file that is not under watch. A pid of -1 keeps the one recorded before:
// after 4242 was seen holding the file, a later -1 leaves 4242, so allowToUnlock can release the
// file although its application still runs.
void ManageFileLockList::recordEditor(const QString& localPath, const QString& appName, qint64 pid, bool autoUnlock) {
    std::lock_guard<std::recursive_mutex> m(m_monitorLock);
    const std::shared_ptr<FileLockInfo> record = m_monitorLockDict.value(localPath.toLower());
    if (!record) return;
    record->setAssociateAppName(appName);
    if (pid >= 0) record->setPid(pid);
    if (autoUnlock) record->setBAutoUnlock(true);
}

// For a single question outside the monitor cycle, answered by the shared queries.
bool ManageFileLockList::isFileEditing(const QString& localPath, const QString& openAppName) {
    return isFileEditing(localPath, openAppName, *m_queries);
}

bool ManageFileLockList::isFileEditing(const QString& localPath, const QString& openAppName, EditorQueries& queries) {
    if (isEditedByARunningApplication(localPath, openAppName, queries)) return true;
    // An application starts after its launch has returned: one the program
    // has just launched on the file, not seen yet, is not one that opened
    // the file and closed it again.
    if (!localPath.isEmpty() && queries.launchedEditorStarting(localPath)) {
        editingLog(QStringLiteral("the application launched on it is starting: ") + localPath);
        return true;
    }
    return false;
}

// The default application is looked at first, then the others that can open the file. Whatever is
// found out goes into the monitor record through recordEditor, where allowToUnlock and the next
// cycle read it.
bool ManageFileLockList::isEditedByARunningApplication(const QString& localPath, const QString& openAppName,
                                                       EditorQueries& queries) {
    // A local copy that no longer exists cannot be edited, so its lock may be released.
    if (localPath.isEmpty() || !queries.pathExists(localPath)) {
        editingLog(QStringLiteral("no file: ") + localPath);
        return false;
    }
    const QString defaultApp = withoutExtension(queries.defaultApplication(queries.fileType(localPath)));
    if (!defaultApp.isEmpty() && !isVLMWebDevApp(defaultApp)) {
        const QList<qint64> pids = queries.runningProcesses(defaultApp);
        if (!pids.isEmpty()) {
            // One process holding the file settles it; the same application may run several times.
            for (qint64 pid : pids) {
                if (queries.holdsFile(pid, localPath)) {
                    editingLog(QStringLiteral("%1 (%2) holds %3").arg(defaultApp).arg(pid).arg(localPath));
                    recordEditor(localPath, defaultApp, pid, true);
                    return true;
                }
            }
            editingLog(QStringLiteral("%1 runs without %2").arg(defaultApp, localPath));
            // The default application runs but has let go of the file. Its name is recorded, and
            // the other applications are not asked.
            recordEditor(localPath, defaultApp, -1, false);
            return false;
        }
        // The editor recorded earlier was the default application and has no process left.
        if (!openAppName.isEmpty() && sameName(openAppName, defaultApp)) {
            editingLog(defaultApp + QStringLiteral(" has ended"));
            return false;
        }
        if (openAppName.isEmpty()) {
            editingLog(QStringLiteral("fase open and close path: ") + localPath);
            // No editor was known and the default application does not run. Recording its name
            // lets allowToUnlock, called next in the same cycle, see that it has ended.
            recordEditor(localPath, defaultApp, -1, false);
            return false;
        }
    } else if (defaultApp.isEmpty() && !openAppName.isEmpty()) {
        // Without a default application, a known editor is assumed to be still at work, which
        // keeps the lock.
        editingLog(QStringLiteral("no default application, may be editing: ") + localPath);
        return true;
    }

    const QStringList apps = queries.associatedApplications(localPath);
    if (apps.isEmpty()) {
        editingLog(QStringLiteral("no application opens ") + localPath);
        return false;
    }
    for (const QString& entry : apps) {
        const QString app = withoutExtension(entry);
        // Once an editor is known, only that application is looked at.
        if (!openAppName.isEmpty() && !sameName(app, openAppName)) continue;
        if (isVLMWebDevApp(app)) continue;
        const QList<qint64> pids = queries.runningProcesses(app);
        // An application that does not run says nothing about the file; the next one is tried.
        if (pids.isEmpty()) continue;
        for (qint64 pid : pids) {
            if (queries.holdsFile(pid, localPath)) {
                editingLog(QStringLiteral("%1 (%2) holds %3").arg(app).arg(pid).arg(localPath));
                recordEditor(localPath, app, pid, false);
                return true;
            }
        }
        editingLog(QStringLiteral("%1 runs without %2").arg(app, localPath));
        // The first running candidate decides, even if it does not hold the file, and later cycles
        // look for it by this name.
        recordEditor(localPath, app, -1, false);
        return false;
    }
    editingLog(QStringLiteral("no application holds ") + localPath);
    return false;
}

// ---- Threads ----

void ManageFileLockList::createMonitorThread() {
    startThread(m_monitorThread, &ManageFileLockList::checkMonitorFiles, &ManageFileLockList::hasMonitorFiles);
}

void ManageFileLockList::createWatingThread() {
    startThread(m_waitingThread, &ManageFileLockList::checkWaitingOpenFile, &ManageFileLockList::hasWaitingFiles);
}

// m_threadLock keeps a start from overlapping another start or stopThreads. A second call while
// the thread runs does nothing.
void ManageFileLockList::startThread(ThreadSlot& slot, Cycle cycle, HasWork hasWork) {
    std::lock_guard<std::mutex> g(m_threadLock);
    if (slot.thread.joinable()) {
        if (!slot.ended) return;  // one runs already
        // An ended thread is still joinable, and assigning a new one over it would end the
        // program.
        slot.thread.join();
    }
    // Cleared before the new thread exists, so that it cannot wipe out the flag of a thread that
    // ends at once.
    slot.ended = false;
    slot.thread = std::thread(&ManageFileLockList::threadLoop, this, &slot, cycle, hasWork);
}

// The work comes before the sleep, so files already listed are handled as soon as the thread
// starts. The ended flag is set under the sleep mutex, under which waitForThread reads it.
void ManageFileLockList::threadLoop(ThreadSlot* slot, Cycle cycle, HasWork hasWork) {
    while (!m_bCancelThread) {
        (this->*cycle)();
        sleepBetweenCycles(hasWork);
    }
    {
        std::lock_guard<std::mutex> g(m_sleepLock);
        slot->ended = true;
    }
    m_sleepCondition.notify_all();
}

void ManageFileLockList::sleepBetweenCycles(HasWork hasWork) {
    std::unique_lock<std::mutex> lock(m_sleepLock);
    // This wait ends early only for a stop: a wake-up for new files does not shorten the pause.
    m_sleepCondition.wait_for(lock, kCyclePause, [this] { return m_bCancelThread.load(); });
    // An idle program sleeps: an empty list has nothing to look at until
    // wakeThreads, which takes this lock after adding, so no entry is missed.
    m_sleepCondition.wait(lock, [this, hasWork] { return m_bCancelThread.load() || (this->*hasWork)(); });
}

// Called with the sleep mutex held, so the order is sleep mutex first, then the list's.
// hasMonitorFiles follows the same order.
bool ManageFileLockList::hasWaitingFiles() const {
    std::lock_guard<std::recursive_mutex> w(m_waitingLock);
    return !m_waitingOpenDict.isEmpty();
}

bool ManageFileLockList::hasMonitorFiles() const {
    std::lock_guard<std::recursive_mutex> m(m_monitorLock);
    return !m_monitorLockDict.isEmpty();
}

// The caller must hold neither list's mutex. Passing through the sleep mutex means that a thread
// which has just found its list empty is really waiting when the notification comes.
void ManageFileLockList::wakeThreads() {
    { std::lock_guard<std::mutex> s(m_sleepLock); }
    m_sleepCondition.notify_all();
}

void ManageFileLockList::waitForThread(ThreadSlot& slot) {
    if (!slot.thread.joinable()) return;  // never started: counts as ended
    {
        std::unique_lock<std::mutex> lock(m_sleepLock);
        while (!slot.ended) m_sleepCondition.wait_for(lock, kSleepStep);
    }
    // The flag is set near the end of threadLoop, so this join is short.
    slot.thread.join();
}

// Must not be called from one of the two threads, which would wait for itself. It returns after
// both running cycles are over: the monitor cycle stops between files, while the waiting cycle
// works through the entries it has copied.
void ManageFileLockList::stopThreads() {
    std::lock_guard<std::mutex> g(m_threadLock);
    {
        std::lock_guard<std::mutex> s(m_sleepLock);
        // Set under the sleep mutex, so that a thread about to wait cannot miss it.
        m_bCancelThread = true;
    }
    m_sleepCondition.notify_all();
    waitForThread(m_monitorThread);
    waitForThread(m_waitingThread);
}

// The threads end before the lists are emptied, otherwise a running cycle could put the old user's
// records back. The flag is lowered last, so that threads can be started again for the next logon.
void ManageFileLockList::logOff() {
    stopThreads();
    clear();
    m_bCancelThread = false;
}

// Empties the local lists only; no lock is released on the service.
void ManageFileLockList::clear() {
    {
        std::lock_guard<std::recursive_mutex> w(m_waitingLock);
        m_waitingOpenDict.clear();
    }
    // The waiting list's mutex is free again by now, and the other two are taken in the usual
    // order.
    std::lock_guard<std::recursive_mutex> g(m_lockListLock);
    m_lockDict.clear();
    m_checkPathDict.clear();
    std::lock_guard<std::recursive_mutex> m(m_monitorLock);
    m_monitorLockDict.clear();
    m_monitorPaths.clear();
}

// ---- Snapshots ----

FileLockInfoDict ManageFileLockList::lockDict() const {
    // The table is the caller's own, but its records are shared with the list.
    std::lock_guard<std::recursive_mutex> g(m_lockListLock);
    return m_lockDict;
}

FileLockInfoDict ManageFileLockList::monitorLockDict() const {
    std::lock_guard<std::recursive_mutex> m(m_monitorLock);
    // Copies: the monitor thread writes into the records under this lock only.
    FileLockInfoDict copies;
    for (auto it = m_monitorLockDict.cbegin(); it != m_monitorLockDict.cend(); ++it)
        copies.insert(it.key(), std::make_shared<FileLockInfo>(*it.value()));
    return copies;
}

QHash<QString, QString> ManageFileLockList::waitingOpenDict() const {
    std::lock_guard<std::recursive_mutex> w(m_waitingLock);
    // A table of its own, for the reason given in checkWaitingOpenFile.
    QHash<QString, QString> copy;
    copy.reserve(m_waitingOpenDict.size());
    for (auto it = m_waitingOpenDict.cbegin(); it != m_waitingOpenDict.cend(); ++it) copy.insert(it.key(), it.value());
    return copy;
}

// ---- The pane ----

void ManageFileLockList::updateLockIcon(const QString& serverPath) {
    // The pane refreshes by folder, so the file's parent is passed on. The pane is looked up when
    // the posted call runs on the main thread, and without one nothing happens.
    const QString folder = stringByDeletingSvrLastPathComponent(serverPath);
    vlm::postToMainThread([folder] {
        if (auto pane = Neighbours::current().svrFileUIController) pane->updateLockIcon(folder);
    });
}

}  // namespace server
