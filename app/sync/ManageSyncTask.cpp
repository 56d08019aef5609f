/*
 * Keeps the sync tasks of the logged-on account: loads them from the list file, creates, edits,
 * saves and removes them, and answers which task a path belongs to. A logon fills the list before
 * the scheduler starts; a pass reports back through the delegate methods, which store its row,
 * free the working slot and update the windows. The lists and the logon are guarded by m_mutex,
 * writes to the list file by m_modifyTaskTableLock. Where both are needed the file lock comes
 * first, so m_mutex must not be held when a row is written.
 */
#include "sync/ManageSyncTask.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "sync/SyncClock.h"
#include "sync/SyncFs.h"
#include "sync/SyncLog.h"
#include "sync/SyncTaskStates.h"
#include "sync/SyncTransferWndController.h"
#include "sync/SyncUploadMarks.h"

#include <APISettings.h>
#include <CustomerInfo.h>
#include <FMTransaction.h>
#include <MainThread.h>
#include <PaidDialog.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace foldersync {

namespace {

std::mutex g_makersMutex;
SyncWindowMakers g_makers;

// Hands out a copy, so a maker runs, and its window opens, without the mutex held.
SyncWindowMakers makers() {
    std::lock_guard<std::mutex> guard(g_makersMutex);
    return g_makers;
}

// The progress window while it is shown (one for the process).
std::mutex g_progressMutex;
// Not owned. It is set when the window opens and cleared by the window's onClosed, both under
// g_progressMutex.
SyncTransferWndController* g_progressWindow = nullptr;

Qt::CaseSensitivity caseOf(bool bLocal) { return bLocal ? Qt::CaseSensitive : Qt::CaseInsensitive; }

// An empty root holds nothing. A task whose folder is not chosen yet would otherwise have to be
// compared as if it had one.
bool holds(const QString& root, const QString& path, bool bLocal) {
    return !root.isEmpty() && !SyncFs::relativePath(root, path, caseOf(bLocal)).isNull();
}

QString rootOf(const SyncTaskInfo& info, bool bLocal) { return bLocal ? info.localPath() : info.serverPath(); }

// The server form of a stored server path: an older layout wrote it with
// "\" separators and no leading "/".
QString storedServerPath(const QString& stored) {
    // A leading "/" marks the current form, which stays as it is. An older "team\docs" becomes
    // "team/docs"; no "/" is put in front.
    if (stored.startsWith(QLatin1Char('/'))) return stored;
    QString path = stored;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

// The suffix has to match the one in ManageMonitorLocalPaths::monitorDBFile. If they differ, old
// rows are not cleared at logon and the file stays behind when its task is removed.
QString monitorFileOf(const QString& taskName) {
    return FMGlobalFunction::getSyncTaskPathDBPath(taskName + QStringLiteral("_Monitor"));
}

// A database file with its write-ahead log and shared-memory files.
void removeDatabaseFile(const QString& file) {
    if (file.isNull()) return;
    QFile::remove(file);
    QFile::remove(file + QStringLiteral("-wal"));
    QFile::remove(file + QStringLiteral("-shm"));
    QFile::remove(file + QStringLiteral("-journal"));
}

}  // namespace

// A maker left empty is allowed: the method that needs it returns without opening a window.
void setSyncWindowMakers(SyncWindowMakers value) {
    std::lock_guard<std::mutex> guard(g_makersMutex);
    g_makers = std::move(value);
}

ManageSyncTask::ManageSyncTask() = default;

ManageSyncTask::~ManageSyncTask() {
    // Tests make managers of their own; the program's lives for the process.
    m_bLogOff = true;
    m_bExit = true;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_logon) m_logon->stop = true;
    }
    // Under the sleep's mutex: a scheduler between its look at the flags and
    // its wait would otherwise miss the wake and sleep its whole step.
    {
        std::lock_guard<std::mutex> wake(m_wakeMutex);
        m_wake.notify_all();
    }
    // Waited for where a thread sanitizer sees the threads' ends.
    vlm::waitForThread(m_scheduleTaskThread.get());
    for (const auto& thread : m_lingeringThreads) vlm::waitForThread(thread.get());
    for (const auto& task : m_taskList) {
        task->setBStop(true);
        // The delegate is cleared before the thread is stopped, so a pass that ends during the
        // stop finds no manager to report to.
        task->setDelegate(nullptr);
        task->stopBackupThread();
    }
}

ManageSyncTask* ManageSyncTask::shareManageSyncTask() {
    // Null when the process's shared manager is not of this class, so callers have to check the
    // result.
    return dynamic_cast<ManageSyncTask*>(&::ManageSyncTask::shareManageSyncTask());
}

// ------------------------------------------------------- life and storage

void ManageSyncTask::waitForEarlierLogons() {
    QList<std::shared_ptr<QThread>> threads;
    QList<std::shared_ptr<SyncTask>> tasks;
    {
        // The lists are copied so that the waits run without m_mutex. A pass that is ending takes
        // this mutex in setWorkingTaskDelegate and could not finish while it was held here.
        std::lock_guard<std::mutex> guard(m_mutex);
        threads = m_lingeringThreads;
        tasks = m_lingeringTasks;
    }
    // One deadline for everything, not 30 s for each: if the threads take 20 s, the passes
    // together have 10 s left.
    const QDeadlineTimer deadline(30000);
    bool ended = true;
    // The wait stands before "&& ended" on purpose. The other way round, one failure would skip
    // the waits for the rest.
    for (const auto& thread : threads) ended = vlm::waitForThread(thread.get(), deadline) && ended;
    for (const auto& task : tasks)
        ended = task->stopBackupThread(int(qMax<qint64>(deadline.remainingTime(), 0))) && ended;
    if (!ended)
        FMGlobalFunction::FMLog(QStringLiteral("threads of the previous logon still run"),
                                QStringLiteral("initSyncTaskList"));
    std::lock_guard<std::mutex> guard(m_mutex);
    // What still runs stays in the lists and is waited for again at the next logon. The reference
    // held here also keeps a running QThread from being destroyed, which would abort the program.
    m_lingeringThreads.removeIf([](const std::shared_ptr<QThread>& t) { return t->isFinished(); });
    m_lingeringTasks.removeIf([](const std::shared_ptr<SyncTask>& t) { return !t->IsSyncTaskWorking(); });
}

// The order matters: first the wait for the last logon's threads, then the new logon with its list
// path, then the tasks, and the scheduler last, so that it starts with a filled list.
void ManageSyncTask::initSyncTaskList() {
    waitForEarlierLogons();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_logon) m_logon->stop = true;
        m_bExit = false;
        m_bLogOff = false;
        if (!m_taskList.isEmpty()) {
            qCInfo(lcSync).noquote() << "initSyncTaskList:repeat";
            m_taskList.clear();
            m_waitingTaskList.clear();
            m_workingTask.reset();
        }
        // A new object takes the place of the old one instead of having its stop flag cleared, so
        // whoever still holds the old logon keeps seeing it stopped. The path is fixed here, and
        // later writes go to this account's file even if the current customer changes.
        m_logon = std::make_shared<Logon>();
        m_logon->listPath = FMGlobalFunction::getSyncTaskListDBPath();
    }
    loadSyncTaskListFromLocalDatabase();
    if (const auto watch = Neighbours::current().openFileCacheMonitor) watch->createWatchEvent();
    doScheduleTaskThreadMethod();
}

// Null before the first logon; the methods that read or write the list file then return false.
QString ManageSyncTask::taskListPath() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_logon ? m_logon->listPath : QString();
}

bool ManageSyncTask::loadSyncTaskListFromLocalDatabase() {
    const QString path = taskListPath();
    if (path.isNull()) return false;
    QList<SyncTaskInfo> rows;
    qint64 version = 2;
    // The rows are read at the file's own version; a file below version 2 is
    // stored again at 2, a newer one is left as it is. A damaged list is kept
    // aside, and the tasks still readable in it carried into a new one.
    const bool ok = FMManagerSQLite::loadSyncTaskList(path, &rows, [&version](FMResultSet& row, qint64 v) {
        version = v;
        return SyncTaskInfo::fromRow(row, v);
    });
    // Failure is reported only when nothing could be read. A damaged file that still gave three
    // rows loads three tasks and returns true, as does a sound file with none.
    if (!ok && rows.isEmpty()) {
        qCWarning(lcSync).noquote() << "loadSyncTaskListFromLocalDatabase: cannot open" << path;
        return false;
    }
    for (const SyncTaskInfo& row : rows) addTaskToList(row, version);
    return true;
}

namespace {
std::atomic<bool> g_pathTables{true};
}  // namespace

void ManageSyncTask::setPathTablesForTesting(bool make) { g_pathTables = make; }

// The delegate is set in any case; making the path table can be switched off for the whole process
// by setPathTablesForTesting.
void ManageSyncTask::prepareTask(const std::shared_ptr<SyncTask>& task) {
    task->setDelegate(this);
    if (!g_pathTables.load()) return;
    task->createSyncPathTable();
    // The pass thread opens its own connection.
    task->closePathDB();
}

void ManageSyncTask::addTaskToList(const SyncTaskInfo& row, qint64 version) {
    Q_UNUSED(version);
    // Names are compared without case and the first row wins, so of "Photos" and "photos" just the
    // first is loaded.
    if (existTaskInTaskList(row.taskName())) {
        qCInfo(lcSync).noquote() << "addTaskToList: skipped" << row.taskName();
        return;
    }
    SyncTaskInfo info = row;
    info.setServerPath(storedServerPath(row.serverPath()));
    // A pass that was running or waiting when the program ended is over.
    if (info.mTaskState() == kSyncRunning || info.mTaskState() == kSyncWaiting) info.setMTaskState(kSyncReady);
    auto task = std::make_shared<SyncTask>();
    task->setPTaskInfo(info);
    prepareTask(task);
    // Changes recorded before this logon are not replayed.
    const QString monitorFile = monitorFileOf(info.taskName());
    // The file must exist already; a task that has recorded nothing does not get a monitor file
    // opened for it.
    if (!monitorFile.isNull() && QFileInfo::exists(monitorFile)) {
        if (std::unique_ptr<FMDatabase> monitor = FMManagerSQLite::openMonitorLocalDB(monitorFile)) {
            FMManagerSQLite::deleteAllMonitorLocal(
                monitor.get(), TransferApiUtil::shareTransferApiUtil().customerID().toLongLong(), info.taskName());
            FMManagerSQLite::closeDatabase(monitor.get());
        }
    }
    // Locked only for the append. The look-up above takes the same non-recursive mutex, and the
    // database work before this would hold up its other users.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_taskList << task;
}

bool ManageSyncTask::writeRow(const QString& listPath, const SyncTaskInfo& info) {
    if (listPath.isNull() || info.taskName().isEmpty()) return false;
    std::lock_guard<std::mutex> guard(m_modifyTaskTableLock);
    std::unique_ptr<FMDatabase> db = FMManagerSQLite::openDatabase(listPath);
    if (!db) return false;
    FMManagerSQLite::createSyncTaskListTable(db.get());
    bool ok = FMManagerSQLite::updateTaskInfo(db.get(), &info);
    // The update comes first, and an insert follows only when no row matched. SQLite counts a
    // matched row as changed even if its values stay the same, so saving an unmodified task does
    // not add a second row.
    if (ok && db->changes() == 0) ok = FMManagerSQLite::insertTaskInfo(db.get(), &info);
    FMManagerSQLite::closeDatabase(db.get());
    return ok;
}

// Writes the whole list in one transaction: if one task fails the loop ends, nothing is committed
// and the file keeps its former rows. Rows of tasks no longer in the list are not removed here;
// that is deleteTaskFromDB's part.
bool ManageSyncTask::saveTaskListToDB() {
    const QString path = taskListPath();
    if (path.isNull()) return false;
    // Held while tasks() takes m_mutex further down. This sets the lock order: calling a method
    // that writes rows with m_mutex held could deadlock against a save.
    std::lock_guard<std::mutex> rowGuard(m_modifyTaskTableLock);
    std::unique_ptr<FMDatabase> db = FMManagerSQLite::openDatabase(path);
    if (!db) return false;
    FMManagerSQLite::createSyncTaskListTable(db.get());
    bool ok = false;
    {
        // The inner block ends the transaction before the connection is closed.
        FMTransaction transaction(db.get());
        ok = transaction.begun();
        for (const auto& task : tasks()) {
            if (!ok) break;
            const SyncTaskInfo info = task->pTaskInfo();
            ok = FMManagerSQLite::updateTaskInfo(db.get(), &info);
            if (ok && db->changes() == 0) ok = FMManagerSQLite::insertTaskInfo(db.get(), &info);
        }
        ok = ok && transaction.commit();
    }
    FMManagerSQLite::closeDatabase(db.get());
    if (!ok) qCWarning(lcSync).noquote() << "saveTaskListToDB failed:" << path;
    return ok;
}

bool ManageSyncTask::updateTaskInfoForDB(const std::shared_ptr<SyncTask>& task) {
    return task && writeRow(taskListPath(), task->pTaskInfo());
}

bool ManageSyncTask::deleteTaskFromDB(const QString& taskName) {
    const QString path = taskListPath();
    if (taskName.isEmpty() || path.isNull()) return false;
    std::lock_guard<std::mutex> guard(m_modifyTaskTableLock);
    std::unique_ptr<FMDatabase> db = FMManagerSQLite::openDatabase(path);
    if (!db) return false;
    const bool ok = FMManagerSQLite::deleteTaskFromSyncTaskList(db.get(), taskName);
    FMManagerSQLite::closeDatabase(db.get());
    return ok;
}

void ManageSyncTask::updateTask(const std::shared_ptr<SyncTask>& task) {
    if (!task) return;
    // What gets written is the list's own task of that name, not the object passed in. A name that
    // is not in the list writes nothing, so a task under creation or already removed gets no row
    // this way.
    if (std::shared_ptr<SyncTask> member = GetTaskByName(task->taskName())) updateTaskInfoForDB(member);
}

// ---------------------------------------------------------------- look-up

std::shared_ptr<SyncTask> ManageSyncTask::GetTaskByName(const QString& name) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto& task : m_taskList)
        if (task->taskName() == name) return task;
    return nullptr;
}

// Ignores case, unlike GetTaskByName: "Photos" blocks a new "photos", although looking up "photos"
// finds nothing.
bool ManageSyncTask::existTaskInTaskList(const QString& name) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto& task : m_taskList)
        if (task->taskName().compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QString ManageSyncTask::CreateRandomName() const {
    const QString format = K("IDS_TASKNAMEFOR");
    // Not random: the first free number from 0 to 99 is used. If all hundred are taken the name is
    // empty, and saveTask refuses an empty name.
    for (int i = 0; i < 100; ++i) {
        const QString candidate = stringWithFormat(format, {i});
        if (!GetTaskByName(candidate)) return candidate;
    }
    return QStringLiteral("");
}

QList<std::shared_ptr<::SyncTask>> ManageSyncTask::taskList() {
    QList<std::shared_ptr<::SyncTask>> out;
    for (const auto& task : tasks()) out << task;
    return out;
}

// A snapshot. Callers loop over it without m_mutex, and its references keep a task alive even when
// it is removed from the list meanwhile.
QList<std::shared_ptr<SyncTask>> ManageSyncTask::tasks() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_taskList;
}

QList<std::shared_ptr<SyncTask>> ManageSyncTask::waitingTaskList() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_waitingTaskList;
}

std::shared_ptr<SyncTask> ManageSyncTask::theNewSyncTask() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_newSyncTask;
}

std::shared_ptr<SyncTask> ManageSyncTask::workingTask() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_workingTask;
}

// The caller holds m_mutex. Only addresses are compared, so the pointer is not followed and may
// belong to a task that is no longer in the list.
std::shared_ptr<SyncTask> ManageSyncTask::findLocked(const SyncTask* task) const {
    for (const auto& member : m_taskList)
        if (member.get() == task) return member;
    return nullptr;
}

// ------------------------------------------------------ creation, removal

bool ManageSyncTask::freePlanAllowsTask() {
    const quint64 limit = APISettings::shareSettings().maxSynchronization();
    // A limit of 0 means no limit. With a limit of 2, a free user who has one task may add
    // another; with two, 2 < 2 fails and the dialog comes up.
    if (limit == 0 || !TransferApiUtil::IsFreeUser(QString())) return true;
    if (quint64(tasks().size()) < limit) return true;
    const QString message = stringWithFormat(K("IDS_MAXSYNCHRONIZATION"), {limit});
    // Upgrade opens the subscription page and asks whether to try again.
    if (PaidDialog::InitWithMessage(message, K("msgRetryAfterOrder"), nullptr, PaidDialogStyle::UpgradeCancel) !=
        PaidDialog::kGoOn)
        return false;
    // Going on in the dialog is not enough: the account is fetched again, and the task is allowed
    // only if the user now counts as paid.
    CustomerInfo info;
    TransferApiUtil::GetCustomerInfo(&info);
    return TransferApiUtil::IsPaidUser(QString());
}

void ManageSyncTask::createNewSyncTask(int type, const QString& syncPath) {
    if (!freePlanAllowsTask()) return;
    const auto makeEditor = makers().makeEditWindow;
    std::unique_ptr<EditSyncTaskWindow> editor = makeEditor ? makeEditor() : nullptr;
    if (!editor) return;
    // Type 1 is a local folder; any other value is taken as a server folder.
    const bool bLocal = type == 1;
    auto task = std::make_shared<SyncTask>();
    SyncTaskInfo info;
    const QDateTime now = SyncClock::now();
    info.setBackupDate(now);
    info.setTaskName(CreateRandomName());
    info.setDating(placeholderDate());
    if (bLocal)
        info.setLocalPath(syncPath);
    else
        info.setServerPath(syncPath);
    task->setPTaskInfo(info);
    {
        // Set before the editor runs, because endNewTask takes the task from here. It is cleared
        // after the dialog whatever the outcome; a saved task lives on through the list.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_newSyncTask = task;
    }
    editor->setTask(task);
    editor->setBCreate(true);
    editor->setPresetPath(syncPath, bLocal);
    editor->setTitle(K("createSyncViewTitle"));
    if (editor->runModal() == 0) endNewTask();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_newSyncTask.reset();
}

// Checks the task, stores its row, and only then puts it into the list, so a failed write leaves
// no task that exists in memory alone.
bool ManageSyncTask::saveTask(const std::shared_ptr<SyncTask>& task) {
    if (!task) return false;
    const SyncTaskInfo info = task->pTaskInfo();
    if (info.taskName().isEmpty()) return false;
    if (existTaskInTaskList(info.taskName())) return false;
    // Two tasks over one folder would undo each other's work.
    for (const auto& other : tasks()) {
        const SyncTaskInfo o = other->pTaskInfo();
        // Both sides are tested in both directions. With a task on "/data/photos", a new one on
        // "/data/photos/2020" is refused, and so is one on "/data". Local paths are compared with
        // case, server paths without; a side left empty overlaps nothing.
        for (const bool bLocal : {true, false}) {
            const QString a = rootOf(info, bLocal);
            const QString b = rootOf(o, bLocal);
            if (holds(a, b, bLocal) || holds(b, a, bLocal)) {
                qCInfo(lcSync).noquote() << "saveTask: overlaps" << o.taskName();
                return false;
            }
        }
    }
    const QString path = taskListPath();
    if (path.isNull()) return false;
    {
        std::lock_guard<std::mutex> guard(m_modifyTaskTableLock);
        std::unique_ptr<FMDatabase> db = FMManagerSQLite::openDatabase(path);
        if (!db) return false;
        FMManagerSQLite::createSyncTaskListTable(db.get());
        const bool ok = FMManagerSQLite::insertTaskInfo(db.get(), &info);
        FMManagerSQLite::closeDatabase(db.get());
        if (!ok) {
            qCWarning(lcSync).noquote() << "ManageSyncTask:savetask:" << info.taskName();
            return false;
        }
    }
    prepareTask(task);
    task->setBManualRunning(false);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_taskList << task;
        // A real-time task goes to the waiting list in the same locked step that makes it a
        // member. Tasks of the other kinds are only added to the list.
        if (info.schedule() == SyncSchedule::RealTime) addToWaitLocked(task, true);
    }
    if (!GetTaskByName(info.taskName())) {
        qCWarning(lcSync).noquote() << "Error: Find task by name.";
        return false;
    }
    return true;
}

bool ManageSyncTask::endNewTask() { return saveTask(theNewSyncTask()); }

// True means the task no longer stands in the way, which includes an empty or unknown name. False
// means its pass is still at work and nothing was changed, so the caller may try again later.
bool ManageSyncTask::removeTaskFromTaskList(const QString& name) {
    if (name.isEmpty()) return true;
    std::shared_ptr<SyncTask> task = GetTaskByName(name);
    if (!task) return true;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Its pass still ends on its database.
        if (task->IsSyncTaskWorking() || m_workingTask == task) return false;
        // Taken out under the same lock as the check above, so the task cannot be picked from the
        // waiting list between the two.
        m_waitingTaskList.removeIf([&](const std::shared_ptr<SyncTask>& t) { return t == task; });
    }
    task->stopWatchEvent();
    deleteTaskFromDB(name);
    const QString pathFile = FMGlobalFunction::getSyncTaskPathDBPath(name);
    // Closed before its file is deleted, as an open connection would go on working on a file that
    // is gone.
    task->closePathDB();
    if (!pathFile.isNull() && QFileInfo::exists(pathFile)) {
        removeDatabaseFile(pathFile);
        removeDatabaseFile(monitorFileOf(name));
        std::lock_guard<std::mutex> guard(m_mutex);
        m_taskList.removeIf([&](const std::shared_ptr<SyncTask>& t) { return t == task; });
    } else {
        // Without its path table the task stays until log-off, disabled.
        task->setBDelete(true);
        task->setTaskState(kSyncDisableStatus);
    }
    return true;
}

// ------------------------------------------------------------- windows

void ManageSyncTask::showManageTaskView() {
    const auto make = makers().makeTaskListWindow;
    std::unique_ptr<ManagerSyncTaskWindow> window = make ? make(*this) : nullptr;
    if (!window) return;
    {
        std::lock_guard<std::mutex> guard(m_window->mutex);
        m_window->deleage = window.get();
    }
    window->runModal();
    // The slot is emptied while the window still exists; it is destroyed when this function
    // returns. A refresh posted earlier but run later then finds null and does nothing.
    std::lock_guard<std::mutex> guard(m_window->mutex);
    m_window->deleage = nullptr;
}

void ManageSyncTask::callDelegate(SyncTask* task) {
    if (!task) return;
    // The name is copied now because the posted call may run after the task is gone. It captures
    // the slot and the name, neither the task nor the manager.
    const QString name = task->taskName();
    // The window is looked up on the GUI thread, where it also closes.
    vlm::postToMainThread([slot = m_window, name] {
        std::unique_lock<std::mutex> lock(slot->mutex);
        ManagerSyncTaskWindow* window = slot->deleage;
        // Released before the window is called, so the refresh may itself lead to code that takes
        // this mutex.
        lock.unlock();
        if (window) window->refreshManageTaskViewControllerDelegate(name);
    });
}

void ManageSyncTask::refreshTaskByBackupDelegate(SyncTask* task) {
    if (!task) {
        qCInfo(lcSync).noquote() << "refreshTaskByBackupDelegate: no task";
        return;
    }
    callDelegate(task);
}

void ManageSyncTask::refreshTaskProgressBarDelegate(SyncTask* task) {
    if (!task) return;
    {
        // Kept even while no progress window is open, because showSyncTaskProgressBarView starts
        // the next one with this text.
        std::lock_guard<std::mutex> guard(m_msgMutex);
        m_scanSyncTaskMsg = task->scanMsg();
    }
    std::lock_guard<std::mutex> guard(g_progressMutex);
    if (!g_progressWindow) return;
    // Type 1 refreshes the window with g_progressMutex held, so refreshPrgBarInfo must not close
    // the window: onClosed takes the same mutex. Type 2 closes it, which is therefore posted.
    // Other types leave it alone.
    if (task->prgbarType() == 1)
        g_progressWindow->refreshPrgBarInfo(task);
    else if (task->prgbarType() == 2) {
        SyncTransferWndController* window = g_progressWindow;
        vlm::postToMainThread([window] {
            {
                std::lock_guard<std::mutex> again(g_progressMutex);
                if (g_progressWindow != window) return;
            }
            // Outside the lock: the close hands the window back through
            // onClosed, which takes it. Only this thread deletes windows, so
            // the one checked is still there.
            window->endModalAndCloseView();
        });
    }
}

void ManageSyncTask::showSyncTaskProgressBarView() {
    {
        std::lock_guard<std::mutex> guard(g_progressMutex);
        if (g_progressWindow) return;
    }
    SyncTransferWndController* window = showSyncTransferWindow(scanSyncTaskMsg());
    if (!window) return;
    std::lock_guard<std::mutex> guard(g_progressMutex);
    g_progressWindow = window;
    window->onClosed = [window] {
        std::lock_guard<std::mutex> again(g_progressMutex);
        // Compared first, so that the late close of an older window does not wipe out the pointer
        // to a newer one.
        if (g_progressWindow == window) g_progressWindow = nullptr;
    };
}

void ManageSyncTask::setWorkingTaskDelegate(SyncTask* task) {
    if (!task) return;
    QString listPath;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A task of an ended logon writes nothing: its list was saved at the
        // log-off, and the file now may be another account's.
        if (!findLocked(task) || !m_logon || m_logon->stop) return;
        listPath = m_logon->listPath;
    }
    // Written before the working slot is freed. Until then removeTaskFromTaskList refuses the
    // working task; otherwise its row could be deleted first and then inserted again by this
    // write.
    writeRow(listPath, task->pTaskInfo());
    std::lock_guard<std::mutex> guard(m_mutex);
    // Checked again because the lock was released during the write and the slot may by now belong
    // to another task.
    if (m_workingTask.get() == task) m_workingTask.reset();
    m_wake.notify_all();
}

void ManageSyncTask::passMessageDelegate(SyncTask* task, const QString& text, bool starting) {
    Q_UNUSED(task);
    {
        // The text is stored before the flag is raised, so whoever sees the flag finds the
        // matching message.
        std::lock_guard<std::mutex> guard(m_msgMutex);
        m_strTaskMsg = text;
    }
    if (starting)
        setBStartingTask(true);
    else
        setBStopingTask(true);
}

QString ManageSyncTask::strTaskMsg() const {
    std::lock_guard<std::mutex> guard(m_msgMutex);
    return m_strTaskMsg;
}

QString ManageSyncTask::scanSyncTaskMsg() const {
    std::lock_guard<std::mutex> guard(m_msgMutex);
    return m_scanSyncTaskMsg;
}

// Acts on the button pressed in the task list: 0 switches a task on or off, 1 starts it, 2 edits
// it, 3 removes it, 4 shows the progress window. False comes from the removal alone, when a pass
// is still at work; a missing window or an unknown task counts as done.
bool ManageSyncTask::ManagerSyncTaskDelegate(ManagerSyncTaskWindow* window) {
    if (!window) return true;
    const QString name = window->selectedTaskName();
    std::shared_ptr<SyncTask> task = GetTaskByName(name);
    if (!task) return true;
    switch (window->clickedButton()) {
        case 0:
            if (window->wantedState() == kSyncDisableStatus) {
                task->setTaskState(kSyncDisableStatus);
                task->setBStop(true);
                task->stopTransfer();
                task->stopWatchEvent();
            } else {
                task->setTaskState(kSyncReady);
                // Only a real-time task has its folder watched; switching on a scheduled one just
                // makes it ready.
                if (task->pTaskInfo().schedule() == SyncSchedule::RealTime) task->createWatchLocalEvent();
            }
            window->refrsehTaskListView(name);
            updateTaskInfoForDB(task);
            return true;
        case 1:
            StartBackupByUser(name, false);
            return true;
        case 2: {
            const auto makeEditor = makers().makeEditWindow;
            std::unique_ptr<EditSyncTaskWindow> editor = makeEditor ? makeEditor() : nullptr;
            if (!editor) return true;
            editor->setTask(task);
            editor->setBCreate(false);
            editor->setTitle(K("ManageSyncViewTitle"));
            if (editor->runModal() == 0) {
                // The edit may have changed the schedule, so the watch follows it: a task moved
                // from real-time to daily loses its watch, one moved the other way gets it. A
                // cancelled edit (not 0) skips all of this.
                if (task->pTaskInfo().schedule() != SyncSchedule::RealTime)
                    task->stopWatchEvent();
                else
                    task->createWatchLocalEvent();
                updateTask(task);
                // The row shows what was saved (direction, folders).
                window->refrsehTaskListView(name);
            }
            return true;
        }
        case 3: {
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                // Tested before the marks below are set, so a refused removal does not leave the
                // task stopped, disabled and marked as deleted.
                if (task->IsSyncTaskWorking() || m_workingTask == task) return false;
            }
            task->setBStop(true);
            task->setBDelete(true);
            task->setTaskState(kSyncDisableStatus);
            return removeTaskFromTaskList(name);
        }
        case 4:
            showSyncTaskProgressBarView();
            return true;
        default:
            return true;
    }
}

// ---------------------------------------------------------- path queries

std::shared_ptr<SyncTask> ManageSyncTask::deepestTask(const QString& path, bool bLocal) const {
    // The longest root wins. For "/a/b/c" with tasks on "/a" and "/a/b", the second is returned,
    // as its 4 characters beat 2. saveTask refuses such nesting, but tasks loaded from the list
    // file are not checked for it.
    std::shared_ptr<SyncTask> best;
    qsizetype bestLength = -1;
    for (const auto& task : tasks()) {
        const QString root = rootOf(task->pTaskInfo(), bLocal);
        if (holds(root, path, bLocal) && root.size() > bestLength) {
            best = task;
            bestLength = root.size();
        }
    }
    return best;
}

bool ManageSyncTask::IsSyncTaskPath(const QString& path, bool bLocal) {
    if (path.isEmpty()) return false;
    for (const auto& task : tasks())
        if (task->IsSyncPath(path, bLocal)) return true;
    return false;
}

QString ManageSyncTask::getSyncTaskRootPath(const QString& path, bool bLocal) {
    std::shared_ptr<SyncTask> task = deepestTask(path, bLocal);
    return task ? rootOf(task->pTaskInfo(), bLocal) : QString();
}

// True only for a task's root itself, not for paths below it. Case is ignored here on both sides,
// local ones included.
bool ManageSyncTask::isSynctTaskCreatePath(const QString& path, bool bLocal) {
    for (const auto& task : tasks())
        if (rootOf(task->pTaskInfo(), bLocal).compare(path, Qt::CaseInsensitive) == 0) return true;
    return false;
}

bool ManageSyncTask::IsSyncCachePath(const QString& path, bool bLocal) {
    for (const auto& task : tasks())
        if (task->isSyncTaskCachePath(path, bLocal)) return true;
    return false;
}

bool ManageSyncTask::IsSyncRunning(const QString& path, bool bLocal) {
    for (const auto& task : tasks()) {
        // The first task that claims the path decides, and later ones are not asked. The thread is
        // checked as well as the state, because a pass may still be finishing after its state was
        // changed.
        if (!task->IsSyncPath(path, bLocal)) continue;
        const int state = task->pTaskInfo().mTaskState();
        return state == kSyncRunning || state == kSyncWaiting || task->IsSyncTaskWorking();
    }
    return false;
}

// A path outside every task also gives kSyncReady, so this cannot tell a ready task from no task;
// getSyncTaskRootPath can.
int ManageSyncTask::GetSyncTaskState(const QString& path, bool bLocal) {
    std::shared_ptr<SyncTask> task = deepestTask(path, bLocal);
    return task ? task->pTaskInfo().mTaskState() : kSyncReady;
}

void ManageSyncTask::SetSyncTaskState(const QString& path, bool bLocal, int state) {
    std::shared_ptr<SyncTask> task = deepestTask(path, bLocal);
    if (!task) return;
    if (state == kSyncDisableStatus) {
        task->setTaskState(kSyncDisableStatus);
        // Disabling blocks the caller for up to 30 s while the pass ends. A pass that takes longer
        // is logged, and the task stays disabled all the same.
        task->setBStop(true);
        if (!task->stopBackupThread(30000))
            FMGlobalFunction::FMLog(QStringLiteral("the pass still runs"), QStringLiteral("SetSyncTaskState"));
        return;
    }
    // Running and waiting cannot be set from outside, since no pass would stand behind them; both
    // become ready. Other values are stored as given.
    task->setTaskState(state == kSyncRunning || state == kSyncWaiting ? kSyncReady : state);
    if (task->pTaskInfo().schedule() == SyncSchedule::RealTime) task->createWatchLocalEvent();
}

// ------------------------------------------------------- open-file cache

void ManageSyncTask::addOpenRemoteFileCahcePathToDB(const QString& localPath, const QDateTime& modifyDate,
                                                    const QString& svrPath, const QDateTime& svrModifyTime) {
    if (const auto watch = Neighbours::current().openFileCacheMonitor)
        watch->addOpenRemoteFileCahcePathToDB(localPath, modifyDate, svrPath, svrModifyTime);
}

void ManageSyncTask::finishedUploadOpenRemoteFileChacePath(const QString& localPath, const QDateTime& modifyDate,
                                                           const QString&, const QDateTime& svrModifyTime) {
    // The record is updated by its local path; the server path is accepted but not passed on.
    if (const auto watch = Neighbours::current().openFileCacheMonitor)
        watch->updateRemoteFilePathForDB(localPath, modifyDate, svrModifyTime);
}

QDateTime ManageSyncTask::getOpenRemoteFileModifyDate(const QString& path, bool bLocal) {
    const auto watch = Neighbours::current().openFileCacheMonitor;
    // An invalid date stands both for no monitor and for whatever the monitor itself answers that
    // way, so callers test isValid().
    return watch ? watch->getModifyDate(path, bLocal) : QDateTime();
}

// ------------------------------------------------------------ upload marks

bool ManageSyncTask::existUploadingFilePath(const QString& serverPath) {
    // The upload marks are kept in one object shared by the process, so these three methods use
    // neither the manager's lock nor its logon.
    return SyncUploadMarks::shareSyncUploadMarks().existUploadingFilePath(serverPath);
}

bool ManageSyncTask::setUIUploadingFilePath(const QString& serverPath) {
    return SyncUploadMarks::shareSyncUploadMarks().setUIUploadingFilePath(serverPath);
}

void ManageSyncTask::releaseUIUploadingFilePath(const QString& serverPath) {
    // One path only: "" would release every mark of the thread.
    if (serverPath.isEmpty()) return;
    SyncUploadMarks::shareSyncUploadMarks().release(SyncUploadMarks::kQueue, serverPath);
}

}  // namespace foldersync
