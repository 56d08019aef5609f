// The scheduler of ManageSyncTask: which tasks are due, the wait list, the
// one working task, sync now, and the stop at log-off.
#include "sync/ManageSyncTask.h"

#include "shell/FMGlobalFunction.h"
#include "sync/SyncClock.h"
#include "sync/SyncFs.h"
#include "sync/SyncLog.h"
#include "sync/SyncTaskStates.h"

#include <Functions.h>
#include <MainThread.h>
#include <NSString+ServerPath.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QDeadlineTimer>
#include <QThread>

namespace foldersync {

namespace {

// With the defaults the first cycle runs 62 seconds after the thread starts: doScheduleTaskProc
// waits 60 × 1000 ms once, then 2000 ms before each cycle.
std::atomic<int> g_startStepMs{1000};
std::atomic<int> g_cycleMs{2000};
// The bound of each wait of the stop at log-off.
std::atomic<int> g_logOffWaitMs{30000};

void dueLine(const QString& reason) { FMGlobalFunction::FMLog(reason, QStringLiteral("nowDating:: ")); }

}  // namespace

void ManageSyncTask::setScheduleIntervalsForTesting(int startStepMs, int cycleMs) {
    g_startStepMs = startStepMs;
    g_cycleMs = cycleMs;
}

void ManageSyncTask::setLogOffWaitForTesting(int ms) { g_logOffWaitMs = ms; }

// ----------------------------------------------------------------- thread

bool ManageSyncTask::stopped(const std::shared_ptr<Logon>& logon) const {
    // A thread that outlived its stop still sees its own logon->stop after setBLogOff(false) has
    // cleared the shared flag, so it cannot take up work again during a later logon.
    return m_bExit.load() || m_bLogOff.load() || logon->stop.load();
}

// Returns true when the caller must end, whether the stop came before the wait or during it.
// Whoever sets a stop flag has to notify under m_wakeMutex afterwards; otherwise the notification
// can fall between the check of the flags and the wait, and the thread sleeps out its full time.
bool ManageSyncTask::sleepFor(const std::shared_ptr<Logon>& logon, int ms) {
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopped(logon); });
    return stopped(logon);
}

void ManageSyncTask::doScheduleTaskThreadMethod() {
    std::shared_ptr<Logon> logon;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        logon = m_logon;
        // The thread of an earlier logon that did not end at its stop is kept
        // until it does.
        if (m_scheduleTaskThread) m_lingeringThreads << std::shared_ptr<QThread>(m_scheduleTaskThread.release());
    }
    if (!logon) return;
    // The thread shares ownership of its logon, so the stop flag outlives a replaced m_logon. It
    // also holds a bare this: the manager has to outlive the thread, even one kept in
    // m_lingeringThreads.
    QThread* thread = vlm::createThread([this, logon] { doScheduleTaskProc(logon); });
    thread->start();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_scheduleTaskThread.reset(thread);
}

void ManageSyncTask::doScheduleTaskProc(std::shared_ptr<Logon> logon) {
    // The first minute after the logon in one wait (a stop ends it at once).
    if (sleepFor(logon, 60 * g_startStepMs.load())) return;
    while (!stopped(logon)) {
        if (sleepFor(logon, g_cycleMs.load())) return;
        if (!scheduleCycle(logon)) return;
    }
}

// Queues the due tasks whose folders are found, then starts at most one. False means a stop and
// ends the thread; true also covers a cycle that starts nothing. m_mutex is held in short
// stretches, so what was tested under one lock is tested again under the next.
bool ManageSyncTask::scheduleCycle(const std::shared_ptr<Logon>& logon) {
    // Due tasks are found on a copy: nowDating and the folder checks may wait
    // on the disk and the network.
    QList<std::shared_ptr<SyncTask>> list;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (stopped(logon)) return false;
        list = m_taskList;
    }
    for (const auto& task : list) {
        if (stopped(logon)) return false;
        const int state = task->pTaskInfo().mTaskState();
        if (isRootMissingState(state) && !recheckMissingFolders(task)) continue;
        if (state == kSyncDisableStatus) continue;
        if (!nowDating(task)) continue;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_waitingTaskList.contains(task) || isWorkingLocked(task) || task->bDelete()) continue;
        }
        // Set before the folder checks, so the logon rule in nowDating has had its turn even if a
        // folder turns out to be missing. While the flag stays set, later cycles need another
        // reason to find the task due.
        task->setBStartRealTimeTaskByLogon(true);
        const SyncTaskInfo info = task->pTaskInfo();
        std::shared_ptr<PathInfo> root;
        if (!FMGlobalFunction::IsPathExist(info.localPath(), true) ||
            task->pSyncPath().FindSvrPath(info.serverPath(), root, false) != KespNoError || !root)
            continue;
        bool queued = false;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (stopped(logon)) return false;
            // Removed, queued or started meanwhile.
            if (m_taskList.contains(task) && !m_waitingTaskList.contains(task) && !isWorkingLocked(task) &&
                !task->bDelete())
                queued = addToWaitLocked(task, true);
        }
        // Called with m_mutex released: the mutex is not recursive, and a delegate that called
        // back into a locking method of this class would deadlock.
        if (queued) callDelegate(task.get());
    }
    if (stopped(logon)) return false;

    std::shared_ptr<SyncTask> start;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (stopped(logon) || m_waitingTaskList.isEmpty() || passRunningLocked() || m_bWaitingRefresh.load())
            return true;
        std::shared_ptr<SyncTask> top = m_waitingTaskList.first();
        if (isWorkingLocked(top)) return true;
        m_waitingTaskList.removeFirst();
        // The top task is already off the list here, so a disabled or deleted one is dropped and
        // uses up this cycle; the next in line gets its turn in the following one.
        if (top->pTaskInfo().mTaskState() == kSyncDisableStatus || top->bDelete()) return true;
        // The flag is cleared and the slot taken under one lock, so passRunningLocked reports a
        // pass from here on, before startBackupSyncTask is even called. Without that,
        // StartBackupByUser could start a second pass in the gap.
        top->setBFinishedBackup(false);
        m_workingTask = top;
        start = top;
    }
    start->startBackupSyncTask();
    return true;
}

// ------------------------------------------------------------ due or not

bool ManageSyncTask::nowDating(const std::shared_ptr<SyncTask>& task) {
    // The first matching rule decides: the watch and the real-time reasons come before any date,
    // then a pending resume, then the validity period, then the schedule. The call also changes
    // the task: it sets bMonitorSync and may turn an error state into kSyncReady.
    if (!task || m_bExit.load() || m_bLogOff.load() || getWaitingRefreshByUser()) return false;
    const SyncTaskInfo info = task->pTaskInfo();
    const int state = info.mTaskState();
    const SyncSchedule type = info.schedule();
    if (type == SyncSchedule::RealTime && !task->bStartRealTimeTaskByLogon() && state != kSyncDisableStatus &&
        state != kSyncNoExistSvr && state != kSyncNoExistLoc) {
        dueLine(QStringLiteral("bStartRealTimeTaskByLogon"));
        return true;
    }
    if (std::shared_ptr<SyncTask> working = workingTask(); working && working->taskName() == info.taskName())
        return false;
    // The watch missed changes: a full run, without the shortcuts.
    if (task->bFullRunNeeded()) {
        task->setBMonitorSync(false);
        dueLine(QStringLiteral("bFullRunNeeded"));
        return true;
    }
    if (task->needToMonitorSync()) {
        task->setBMonitorSync(true);
        dueLine(QStringLiteral("needToMonitorSync"));
        return true;
    }
    if (type == SyncSchedule::RealTime && task->isEnableRefreshSvrPath()) {
        dueLine(QStringLiteral("isEnableRefreshSvrPath"));
        return true;
    }
    if (type == SyncSchedule::RealTime && state == kSyncReady) {
        dueLine(QStringLiteral("E_SYNNORMAL"));
        return true;
    }
    const QDateTime now = SyncClock::now();
    // While bResumeTask is set, the resume date alone decides and the schedule below is not looked
    // at. With a resume date of 10:00 the task is not due at exactly 10:00:00.000, but it is a
    // millisecond later.
    if (info.bResumeTask()) {
        if (info.resumeDate() < now) {
            dueLine(QStringLiteral("bResumeTask"));
            return true;
        }
        return false;
    }
    const QDateTime begin = info.validBeginDate();
    const QDateTime end = info.validEndDate();
    const QDateTime dating = info.dating();
    const QDateTime backup = info.backupDate();
    // With a period of 1 to 31 May and dating on 5 May 08:00, a backup on 5 May 08:03 settles the
    // one-time task. A backup on 4 May precedes dating and leaves the answer to the tests below.
    if (type == SyncSchedule::OneTime && backup.isValid() && backup >= begin && backup <= end && !(backup < dating))
        return false;
    // The minute of now: the whole seconds dropped, the fraction kept.
    const QDateTime minute = now.addSecs(-qint64(now.time().second()));
    // At 08:00:45.300 minute is 08:00:00.300, so a dating of 08:00:00 has passed, but one of
    // 08:00:30 has to wait for 08:01. An end of 18:00:00 shuts the task out from the first
    // millisecond after it. An invalid begin or end sets no bound.
    if ((begin.isValid() && minute < begin) || (end.isValid() && minute > end)) return false;
    switch (type) {
        case SyncSchedule::Daily:
        case SyncSchedule::OneTime:
            if (dating < begin) {
                dueLine(QStringLiteral("validBeginDate"));
                return false;
            }
            if (state == kSyncHasError) {
                // After an error the 24-hour test below is passed over, so a backup date of a few
                // minutes ago does not delay the retry.
                if (minute < dating) return false;
                task->setTaskState(kSyncReady);
                dueLine(QStringLiteral("E_HASERROR"));
                return true;
            }
            // Blocks a second run for the same dating. With dating on Monday 08:00, a backup on
            // Monday 08:05 lies 300,000 ms after it, less than the 86,400,000 ms of a day. A
            // backup on Tuesday 08:05 lies 86,700,000 ms after it and no longer blocks.
            if (backup > dating && backup.toMSecsSinceEpoch() - dating.toMSecsSinceEpoch() < 86400000LL) return false;
            if (minute > dating) {
                dueLine(QStringLiteral("NSOrderedDescending"));
                dueLine(dating.toString(QStringLiteral("MM/dd/yyyy HH:mm:ss")));
                return true;
            }
            return false;
        case SyncSchedule::Weekly:
            if (Functions::getDayOfWeekly(minute) == Functions::getDayOfWeekly(dating) && minute > dating) {
                dueLine(QStringLiteral("WEEKLYSCHEDULE"));
                return true;
            }
            return false;
        case SyncSchedule::Periodically:
            return !(minute < dating);
        default:
            return false;
    }
}

bool ManageSyncTask::recheckMissingFolders(const std::shared_ptr<SyncTask>& task) {
    if (!task) return false;
    const SyncTaskInfo info = task->pTaskInfo();
    if (!isRootMissingState(info.mTaskState())) return false;
    const QDateTime now = SyncClock::now();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const QDateTime last = m_missingFolderChecks.value(info.taskName());
        // A clock set back meanwhile looks at once.
        if (last.isValid() && last <= now && last.secsTo(now) < 30) return false;
        // The time is noted before the checks, so a failed look counts too, and a missing folder
        // costs one round of disk and server access per 30 seconds, not one per cycle. After a
        // look at 10:00:00, a call at 10:00:29 returns and one at 10:00:30 looks again.
        m_missingFolderChecks.insert(info.taskName(), now);
    }
    // The local folder as the pass's root check sees it (a folder, its
    // volume mounted).
    if (!SyncFs::identify(info.localPath()).isDir || !task->checkLocalSyncPathExist()) return false;
    // A folder made elsewhere (another client, the web) is not in the
    // cached listing of its parent.
    TransferApiUtil::sharePathTreeController().resetInitStatus(stringByDeletingSvrLastPathComponent(info.serverPath()));
    std::shared_ptr<PathInfo> root;
    if (task->pSyncPath().FindSvrPath(info.serverPath(), root, false) != KespNoError || !root || !root->isFolder())
        return false;
    // Only a task still in that state: the user or a pass may have changed it.
    if (!task->setTaskStateIf(info.mTaskState(), kSyncReady)) return false;
    qCInfo(lcSync).noquote() << "the folders of" << info.taskName() << "are there again";
    updateTaskInfoForDB(task);
    callDelegate(task.get());
    return true;
}

// ---------------------------------------------------- wait list, working

bool ManageSyncTask::passRunningLocked() const {
    // The caller must hold m_mutex, as for isWorkingLocked and addToWaitLocked: none of them takes
    // it, and taking it here would deadlock.
    if (m_workingTask && !m_workingTask->bFinishedBackup()) return true;
    // A pass that has freed its slot but whose thread has not ended yet.
    for (const auto& task : m_taskList)
        if (task->IsSyncTaskWorking()) return true;
    return false;
}

bool ManageSyncTask::isWorkingLocked(const std::shared_ptr<SyncTask>& task) const {
    if (!task) return true;
    if (task->IsSyncTaskWorking()) return true;
    if (!m_workingTask) return false;
    // A finished task that still fills the slot makes this true for whichever task is asked about,
    // so the scheduler queues and starts nothing until the slot is emptied.
    if (m_workingTask->bFinishedBackup()) return true;
    return m_workingTask->taskName().compare(task->taskName(), Qt::CaseInsensitive) == 0;
}

// With andWaiting a working task may be queued for one more run; its state is then left alone,
// because it describes the present pass. A name can be in the list only once, which lets
// RemoveTaskFromWaitlist stop at its first match.
bool ManageSyncTask::addToWaitLocked(const std::shared_ptr<SyncTask>& task, bool andWaiting) {
    if (!task) return false;
    const bool working = isWorkingLocked(task);
    if (!andWaiting && working) return false;
    for (const auto& waiting : m_waitingTaskList)
        if (waiting->taskName() == task->taskName()) {
            qCInfo(lcSync).noquote() << "Find task from waiting list";
            return false;
        }
    if (!task->bDelete()) m_waitingTaskList << task;
    if (!working) task->setTaskState(kSyncWaiting);
    return true;
}

bool ManageSyncTask::addTaskToWaitList(const std::shared_ptr<SyncTask>& task, bool andWaiting) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return addToWaitLocked(task, andWaiting);
}

bool ManageSyncTask::findTaskFromWaitList(const std::shared_ptr<SyncTask>& task) const {
    if (!task) return false;
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto& waiting : m_waitingTaskList)
        if (waiting->taskName() == task->taskName()) return true;
    return false;
}

std::shared_ptr<SyncTask> ManageSyncTask::getTopTaskFromWaitingList() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_waitingTaskList.isEmpty() ? nullptr : m_waitingTaskList.first();
}

bool ManageSyncTask::RemoveTaskFromWaitlist(const std::shared_ptr<SyncTask>& task) {
    if (!task) return true;
    std::lock_guard<std::mutex> guard(m_mutex);
    for (qsizetype i = 0; i < m_waitingTaskList.size(); ++i)
        if (m_waitingTaskList[i]->taskName() == task->taskName()) {
            m_waitingTaskList.removeAt(i);
            break;
        }
    return true;
}

bool ManageSyncTask::IsWorkingSyncTask(const std::shared_ptr<SyncTask>& task) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return isWorkingLocked(task);
}

bool ManageSyncTask::isWorkingTask() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return passRunningLocked();
}

void ManageSyncTask::setCurrentWorkingTask(const std::shared_ptr<SyncTask>& task) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_workingTask = task;
}

bool ManageSyncTask::StartBackupByUser(const QString& name, bool bByChangeEvent) {
    if (name.isEmpty()) return false;
    std::shared_ptr<SyncTask> task = GetTaskByName(name);
    if (!task) return false;
    // A disabled task stays disabled; the running one keeps its flags (a
    // cleared stop flag would undo the user's stop of that pass).
    if (task->pTaskInfo().mTaskState() == kSyncDisableStatus || IsWorkingSyncTask(task)) return false;
    task->setBManualRunning(true);
    task->setBStop(false);
    // With bByChangeEvent only the flags are prepared, so true does not mean here that a pass was
    // started or queued.
    if (bByChangeEvent) return true;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_bLogOff.load() || m_bExit.load()) return false;
        // While another pass runs the task is queued, and scheduleCycle starts it later. This test
        // and the claim of the slot below share one lock, as they do in scheduleCycle, so the two
        // methods cannot both start a pass.
        if (passRunningLocked()) return addToWaitLocked(task, false);
        // The task starts now; left in the list, it would be run a second time by scheduleCycle
        // after this pass.
        m_waitingTaskList.removeIf([&](const std::shared_ptr<SyncTask>& t) { return t == task; });
        task->setBFinishedBackup(false);
        m_workingTask = task;
    }
    task->startBackupSyncTask();
    return true;
}

void ManageSyncTask::setWaitingRefreshByUser(bool value) { m_bWaitingRefresh.store(value); }

bool ManageSyncTask::getWaitingRefreshByUser() const { return m_bWaitingRefresh.load(); }

void ManageSyncTask::setBLogOff(bool value) {
    m_bLogOff.store(value);
    if (!value) return;
    std::lock_guard<std::mutex> wake(m_wakeMutex);
    m_wake.notify_all();
}

// ------------------------------------------------------------------ stop

void ManageSyncTask::stopDoScheduleTaskThread() {
    std::shared_ptr<Logon> logon;
    std::unique_ptr<QThread> scheduler;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        logon = m_logon;
        // Taken out of the member so that the wait below runs without m_mutex, which the scheduler
        // may need to reach its next stop check.
        scheduler = std::move(m_scheduleTaskThread);
    }
    m_bLogOff = true;
    m_bExit = true;
    if (logon) logon->stop = true;
    {
        std::lock_guard<std::mutex> guard(m_wakeMutex);
        m_wake.notify_all();
    }
    // The bound holds for each wait in turn, so the waits add up: with three passes that do not
    // end, 30 s for the scheduler, 3 × 30 s for the passes and 30 s for the cache watch make 150
    // s.
    const int bound = g_logOffWaitMs.load();
    if (scheduler && !vlm::waitForThread(scheduler.get(), QDeadlineTimer(bound))) {
        FMGlobalFunction::FMLog(QStringLiteral("the scheduler did not end in time"),
                                QStringLiteral("stopDoScheduleTaskThread"));
        std::lock_guard<std::mutex> guard(m_mutex);
        // Qt aborts the program when a QThread is destroyed while it runs, so ownership moves to
        // the lingering list before the unique_ptr goes out of scope.
        m_lingeringThreads << std::shared_ptr<QThread>(scheduler.release());
    }

    const QList<std::shared_ptr<SyncTask>> list = tasks();
    // Every pass and transfer is asked to stop first, then each is awaited.
    for (const auto& task : list) {
        task->stopWatchEvent();
        task->setBStop(true);
        task->stopTransfer();
    }
    QList<std::shared_ptr<SyncTask>> stillRunning;
    for (const auto& task : list) {
        if (!task->stopBackupThread(bound)) {
            FMGlobalFunction::FMLog(QStringLiteral("the pass of %1 did not end in time").arg(task->taskName()),
                                    QStringLiteral("stopDoScheduleTaskThread"));
            stillRunning << task;
        }
        task->setDelegate(nullptr);
    }
    // Has to come before deallocClass, which empties the task list.
    if (logon) saveTaskListToDB();
    stopCacheWatch();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Keeps the tasks whose passes still run alive, since deallocClass and the end of this
        // method drop the other references held here.
        m_lingeringTasks << stillRunning;
    }
    deallocClass();
}

void ManageSyncTask::stopCacheWatch() {
    const auto watch = Neighbours::current().openFileCacheMonitor;
    if (!watch) return;
    const QDeadlineTimer deadline(g_logOffWaitMs.load());
    // The watch's stop waits on its thread for a check under way (which may
    // wait in the conflict dialog): it runs on a thread of its own, awaited
    // within the bound; then the check's end, within what is left of it.
    QThread* stop = vlm::createThread([watch] { watch->stopWatchEvent(); });
    stop->start();
    // One deadline spans both waits: if the stop takes 20 of the 30 seconds, the check has 10
    // left. If the stop does not end in time, the second wait is skipped.
    const bool ended = vlm::waitForThread(stop, deadline) && watch->waitFinishCactchMonitor(deadline);
    if (!ended)
        FMGlobalFunction::FMLog(QStringLiteral("the open-file cache watch did not end its check in time"),
                                QStringLiteral("stopDoScheduleTaskThread"));
    if (stop->isFinished()) {
        delete stop;
        return;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lingeringThreads << std::shared_ptr<QThread>(stop);
}

void ManageSyncTask::deallocClass() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_missingFolderChecks.clear();
        m_workingTask.reset();
        {
            // The order of the locks is m_mutex, then the window's mutex; code that asks for
            // m_mutex while it holds the window's could deadlock with this.
            std::lock_guard<std::mutex> window(m_window->mutex);
            m_window->deleage = nullptr;
        }
        m_waitingTaskList.clear();
        m_taskList.clear();
        m_newSyncTask.reset();
    }
    // The transfer window's messages were this user's: the next logon, maybe
    // another user's, starts without them (the passes' delegates are gone,
    // so no late pass writes one again).
    std::lock_guard<std::mutex> messages(m_msgMutex);
    m_strTaskMsg = QStringLiteral("");
    m_scanSyncTaskMsg = QStringLiteral("");
}

}  // namespace foldersync
