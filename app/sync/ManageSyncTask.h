#pragma once
// The one manager of the logged-on user's sync tasks.
//
//   logon thread  initSyncTaskList: waits (30 s at most) for the threads of
//                 the previous logon, fixes this logon's task list file, loads
//                 the list, starts the open-file cache watch (the one the
//                 registry holds) and the scheduler
//   scheduler     60 waits of 1 s, then a cycle every 2 s: which tasks are
//                 due (nowDating), queue them (state 6), start the first
//                 waiting task when no pass runs
//   pass thread   tells the manager of its progress and, at its end, writes
//                 its row and frees the working slot (setWorkingTaskDelegate)
//   log-off       setBLogOff, stopDoScheduleTaskThread: the scheduler, every
//                 pass and transfer stopped (each wait 30 s at most; a thread
//                 still running is kept, never destroyed), the list saved,
//                 the cache watch stopped, the lists and the transfer
//                 window's messages emptied
//
// One mutex guards the task list, the wait list, the working task and the
// open list window. Nothing under it waits, asks the service or calls a
// window: the scheduler asks nowDating and the path tree on a copy of the
// list and queues after checking again under the mutex; readers get copies;
// window updates are posted to the GUI thread.
//
// One pass at a time in the process: a pass starts only when no working task
// is set and no task of the list has a pass thread, so a task whose pass is
// still ending can neither start again nor be removed.
//
// The task list file is fixed for a logon: a late thread of an earlier logon
// never writes into the file of the account logged on after it.
#include "shell/Neighbours.h"
#include "sync/SyncTask.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace foldersync {

class ManageSyncTask;

// The task list window as the manager sees it.
class ManagerSyncTaskWindow {
public:
    virtual ~ManagerSyncTaskWindow() = default;
    // The row button the user pressed: the task's name, the button (0 enable
    // or disable, 1 sync now, 2 edit, 3 delete, 4 progress) and, for 0, the
    // state wanted (5 disables).
    virtual QString selectedTaskName() const = 0;
    virtual int clickedButton() const = 0;
    virtual int wantedState() const = 0;
    // GUI thread: redraws the task's row after a button.
    virtual void refrsehTaskListView(const QString& taskName) = 0;  // spelling kept
    // GUI thread: the task's state or progress changed.
    virtual void refreshManageTaskViewControllerDelegate(const QString& taskName) = 0;
    // Runs the window modally.
    virtual void runModal() = 0;
};

// The task editor as the manager sees it.
class EditSyncTaskWindow {
public:
    virtual ~EditSyncTaskWindow() = default;
    virtual void setTask(const std::shared_ptr<SyncTask>& task) = 0;
    virtual void setBCreate(bool value) = 0;
    // The folder chosen in a pane before the editor opened (local or server).
    virtual void setPresetPath(const QString& path, bool bLocal) = 0;
    virtual void setTitle(const QString& title) = 0;
    // Runs the editor modally: 0 saved, anything else cancelled.
    virtual int runModal() = 0;
};

// The makers of the sync area's windows: the widgets library installs them
// (installSyncWidgets), tests script them. Without a maker nothing opens.
struct SyncWindowMakers {
    std::function<std::unique_ptr<ManagerSyncTaskWindow>(ManageSyncTask& manager)> makeTaskListWindow;
    std::function<std::unique_ptr<EditSyncTaskWindow>()> makeEditWindow;
};
void setSyncWindowMakers(SyncWindowMakers makers);

// The list window's side of the manager.
class ManagerSyncTaskProtocol {
public:
    virtual ~ManagerSyncTaskProtocol() = default;
    // A row button; NO only for a refused delete.
    virtual bool ManagerSyncTaskDelegate(ManagerSyncTaskWindow* window) = 0;
};

class ManageSyncTask : public ::ManageSyncTask, public RefreshTaskByBackupProtocol, public ManagerSyncTaskProtocol {
public:
    // The open-file cache watch is the registry's (Neighbours): started by
    // initSyncTaskList, stopped by stopDoScheduleTaskThread, and the three
    // cache-row calls below go to it (nothing without one).
    ManageSyncTask();
    ~ManageSyncTask() override;

    // The process's manager when the program registered this class; null
    // otherwise.
    static ManageSyncTask* shareManageSyncTask();

    // ---- Life and persistence ----
    void initSyncTaskList() override;
    // NO when the file cannot be opened (the list stays empty).
    bool loadSyncTaskListFromLocalDatabase();
    // One row read from the list: skipped when a task of the name (any case)
    // is loaded already.
    void addTaskToList(const SyncTaskInfo& row, qint64 version);
    // Every task's row in one transaction; a task without a row gets one.
    bool saveTaskListToDB();
    bool updateTaskInfoForDB(const std::shared_ptr<SyncTask>& task);
    bool deleteTaskFromDB(const QString& taskName);
    void updateTask(const std::shared_ptr<SyncTask>& task);
    // This logon's task list file; null while none is loaded.
    QString taskListPath() const;

    // ---- Look-up ----
    std::shared_ptr<SyncTask> GetTaskByName(const QString& name) const;  // exact
    bool existTaskInTaskList(const QString& name) const;                 // any case
    // The first "IDS_TASKNAMEFOR" name (0 to 99) no task bears; "" when all are.
    QString CreateRandomName() const;
    QList<std::shared_ptr<::SyncTask>> taskList() override;
    QList<std::shared_ptr<SyncTask>> tasks() const;
    QList<std::shared_ptr<SyncTask>> waitingTaskList() const;
    std::shared_ptr<SyncTask> theNewSyncTask() const;
    std::shared_ptr<SyncTask> workingTask() const;

    // ---- Creation and removal ----
    // Main thread: the free plan's limit, then the editor on a new task.
    void createNewSyncTask(int type, const QString& syncPath) override;
    // Stores and registers the task (a real-time task is queued at once).
    // NO without a name, when its roots overlap another task's either way,
    // when its name is taken, or when the row cannot be written.
    bool saveTask(const std::shared_ptr<SyncTask>& task);
    bool endNewTask();
    // NO, and nothing changes, while the task's pass thread lives.
    bool removeTaskFromTaskList(const QString& name);

    // ---- Windows and progress ----
    void showManageTaskView() override;
    void callDelegate(SyncTask* task);
    void showSyncTaskProgressBarView();
    bool ManagerSyncTaskDelegate(ManagerSyncTaskWindow* window) override;
    // RefreshTaskByBackupProtocol (from the pass thread)
    void refreshTaskByBackupDelegate(SyncTask* task) override;
    void refreshTaskProgressBarDelegate(SyncTask* task) override;
    void setWorkingTaskDelegate(SyncTask* task) override;
    bool isStoppingAllTasks() override { return bLogOff() || bExit(); }
    void passMessageDelegate(SyncTask* task, const QString& text, bool starting) override;

    // ---- Path queries (bLocal YES local paths, NO server paths) ----
    bool IsSyncTaskPath(const QString& path, bool bLocal) override;
    // The root of the deepest task holding the path; null when none does.
    QString getSyncTaskRootPath(const QString& path, bool bLocal) override;
    bool isSynctTaskCreatePath(const QString& path, bool bLocal);  // spelling kept
    bool IsSyncCachePath(const QString& path, bool bLocal) override;
    // The first task holding the path runs (3) or waits (6).
    bool IsSyncRunning(const QString& path, bool bLocal) override;
    int GetSyncTaskState(const QString& path, bool bLocal);
    void SetSyncTaskState(const QString& path, bool bLocal, int state);

    // ---- Scheduler ----
    void doScheduleTaskThreadMethod();
    bool nowDating(const std::shared_ptr<SyncTask>& task);
    // A task whose folder was missing (1, 2, 8, 10) is looked at again, at
    // most every 30 s (the server folder's parent listed afresh): when both
    // folders are there now, it is ready again (0), stored and redrawn. YES
    // when it became ready.
    bool recheckMissingFolders(const std::shared_ptr<SyncTask>& task);
    bool addTaskToWaitList(const std::shared_ptr<SyncTask>& task, bool andWaiting);
    bool findTaskFromWaitList(const std::shared_ptr<SyncTask>& task) const;
    std::shared_ptr<SyncTask> getTopTaskFromWaitingList() const;
    bool RemoveTaskFromWaitlist(const std::shared_ptr<SyncTask>& task);
    bool IsWorkingSyncTask(const std::shared_ptr<SyncTask>& task) const;
    bool isWorkingTask() const;
    void setCurrentWorkingTask(const std::shared_ptr<SyncTask>& task);
    // Sync now. NO for an unknown name, a disabled task, and the task whose
    // pass runs (its flags untouched); queued behind another running pass.
    bool StartBackupByUser(const QString& name, bool bByChangeEvent);
    void setWaitingRefreshByUser(bool value) override;
    bool getWaitingRefreshByUser() const;
    void stopDoScheduleTaskThread() override;
    void deallocClass();
    // Tests: the start-up wait (60 steps) and the cycle, in milliseconds.
    static void setScheduleIntervalsForTesting(int startStepMs, int cycleMs);
    // Tests: the bound of each wait of the stop at log-off (30 s).
    static void setLogOffWaitForTesting(int ms);
    // Tests and benchmarks of path questions over many tasks: loaded tasks
    // get no path table (making one costs a few disk syncs).
    static void setPathTablesForTesting(bool make);

    // ---- User operations ----
    bool canProceedUserAction(const QString& path, bool bLocal) override;
    void editSyncFolderNameByUser(const QString& oldPath, const QString& newName, bool bLocal) override;
    void creatSyncFolderByUser(const QString& path, bool bLocal) override;  // spelling kept
    void syncPastPathByUser(const QStringList& paths, const QString& destinationPath, bool bLocal, bool bCut) override;
    void deletePathsByUser(const QStringList& paths, bool bLocal, bool bStopDelete) override;
    void syncTaskByUser(const QString& path, bool bLocal) override;
    void stopSyncByRefresh(const QString& path, bool bLocal) override;
    // YES: the task's path table follows a new local root (rows below the
    // old root rewritten); NO changes nothing. YES in both cases.
    static bool updateTaskRootPathName(SyncTask& task, const QString& oldRoot, const QString& newRoot, bool bLocal);

    // ---- Flags and the transfer window's messages ----
    bool bLogOff() const { return m_bLogOff.load(); }
    void setBLogOff(bool value) override;
    bool bExit() const { return m_bExit.load(); }
    bool bStartingTask() const override { return m_bStartingTask.load(); }
    void setBStartingTask(bool value) override { m_bStartingTask.store(value); }
    bool bStopingTask() const override { return m_bStopingTask.load(); }
    void setBStopingTask(bool value) override { m_bStopingTask.store(value); }
    QString strTaskMsg() const override;
    QString scanSyncTaskMsg() const;

    // ---- Upload marks and the open-file cache ----
    bool existUploadingFilePath(const QString& serverPath) override;
    bool setUIUploadingFilePath(const QString& serverPath) override;
    void releaseUIUploadingFilePath(const QString& serverPath) override;
    void addOpenRemoteFileCahcePathToDB(const QString& localPath, const QDateTime& modifyDate, const QString& svrPath,
                                        const QDateTime& svrModifyTime) override;
    // The watch's updateRemoteFilePathForDB (the server path is not needed).
    void finishedUploadOpenRemoteFileChacePath(const QString& localPath, const QDateTime& modifyDate,
                                               const QString& svrPath, const QDateTime& svrModifyTime) override;
    QDateTime getOpenRemoteFileModifyDate(const QString& path, bool bLocal) override;

private:
    // One logon: its task list file and the stop of its threads.
    struct Logon {
        QString listPath;
        std::atomic<bool> stop{false};
    };
    void doScheduleTaskProc(std::shared_ptr<Logon> logon);
    bool scheduleCycle(const std::shared_ptr<Logon>& logon);
    bool stopped(const std::shared_ptr<Logon>& logon) const;
    // Waits on the manager's wake-up (log-off) up to ms; true when stopped.
    bool sleepFor(const std::shared_ptr<Logon>& logon, int ms);
    // Under m_mutex.
    bool passRunningLocked() const;
    bool isWorkingLocked(const std::shared_ptr<SyncTask>& task) const;
    bool addToWaitLocked(const std::shared_ptr<SyncTask>& task, bool andWaiting);
    std::shared_ptr<SyncTask> findLocked(const SyncTask* task) const;
    // The deepest task whose root holds the path (IsSyncPath); null when none.
    std::shared_ptr<SyncTask> deepestTask(const QString& path, bool bLocal) const;
    bool writeRow(const QString& listPath, const SyncTaskInfo& info);
    void prepareTask(const std::shared_ptr<SyncTask>& task);
    bool freePlanAllowsTask();
    // Waits up to 30 s for the pass threads and scheduler of earlier logons.
    void waitForEarlierLogons();
    // The stop of the open-file cache watch at log-off: a check of a saved
    // file under way is waited for, within the log-off bound.
    void stopCacheWatch();

    mutable std::mutex m_mutex;
    QList<std::shared_ptr<SyncTask>> m_taskList;
    QList<std::shared_ptr<SyncTask>> m_waitingTaskList;
    std::shared_ptr<SyncTask> m_workingTask;
    std::shared_ptr<SyncTask> m_newSyncTask;
    // The open list window; shared with the updates posted to the GUI
    // thread, which may run after the manager (a test's) is gone.
    struct WindowSlot {
        std::mutex mutex;
        ManagerSyncTaskWindow* deleage = nullptr;  // spelling kept
    };
    std::shared_ptr<WindowSlot> m_window = std::make_shared<WindowSlot>();
    std::shared_ptr<Logon> m_logon;
    std::unique_ptr<QThread> m_scheduleTaskThread;
    // Threads and tasks of ended logons that were still running at their
    // stop: kept until they end, never destroyed running.
    QList<std::shared_ptr<QThread>> m_lingeringThreads;
    QList<std::shared_ptr<SyncTask>> m_lingeringTasks;

    // When each task with a missing folder was last looked at (by name).
    QHash<QString, QDateTime> m_missingFolderChecks;

    std::mutex m_wakeMutex;
    std::condition_variable m_wake;

    std::mutex m_modifyTaskTableLock;
    mutable std::mutex m_msgMutex;
    QString m_strTaskMsg{QStringLiteral("")};
    QString m_scanSyncTaskMsg{QStringLiteral("")};

    std::atomic<bool> m_bLogOff{false};
    std::atomic<bool> m_bExit{false};
    std::atomic<bool> m_bStartingTask{false};
    std::atomic<bool> m_bStopingTask{false};
    std::atomic<bool> m_bWaitingRefresh{false};
    std::atomic<bool> m_progressShown{false};
};

}  // namespace foldersync
