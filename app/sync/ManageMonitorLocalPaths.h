#pragma once
// The local change recorder of one real-time sync task: the changes its
// folder watch lets through (SyncTask::filterMonitorLocalPath) are worked off
// one at a time on a thread of the recorder's own and become rows of the
// task's monitor table ("<task>_Monitor.db", table monitorLocal), which the
// task's recorded-changes run replays against the server:
//
//   2  upload: a local file is new or changed (SvrPath: its server twin)
//   5  delete on the server: a synchronised local item was deleted
//   7  rename on the server: OriginalLocalPath the old local path, SvrPath
//      the server path of the new one
//
// One local path holds at most one row: a new row of a path replaces the
// older ones. A new local folder is made on the server at once (when the user
// may write into the task's server folder) and its contents are recorded.
//
// Life of the worker: none -> running (createLocalChangeThread) -> stopping
// (stopLocalChangeThread: the stop flag, a wake-up, the running request
// cancelled) -> none (the thread ended, at most 30 s later; the queue is
// dropped: the next full pass catches up). Starting again is allowed.
//
// Threads: addMonitorPathObject is called by the watch (any thread) and only
// queues, under the recorder's mutex; the worker waits on a condition (a new
// change, the stop) and handles each change outside the mutex. The worker has
// its own connections: the monitor file (written) and the task's path table
// (read only; write-ahead log, so it never waits for the pass).
#include <SCMonitorEventClass.h>

#include <QDateTime>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class FMDatabase;
class QThread;

namespace foldersync {

class SyncPath;

class ManageMonitorLocalPaths {
public:
    // Monitor-table action codes.
    static constexpr int kMonitorDownload = 1;
    static constexpr int kMonitorUpload = 2;
    static constexpr int kMonitorDelete = 5;
    static constexpr int kMonitorRename = 7;

    // initManageMonitorLocalPaths: an empty queue, no worker, no database.
    ManageMonitorLocalPaths();
    // Stops the worker and closes the database.
    ~ManageMonitorLocalPaths();
    ManageMonitorLocalPaths(const ManageMonitorLocalPaths&) = delete;
    ManageMonitorLocalPaths& operator=(const ManageMonitorLocalPaths&) = delete;

    // Opens "<task>_Monitor.db" in the customer's folder when no database is
    // open (a file of an older layout is made again without its rows).
    bool creatMonitorDB(const QString& taskName);  // spelling kept
    // The monitor file of a task ("" without a logged-on customer).
    static QString monitorDBFile(const QString& taskName);
    void closeMonitorDB();

    // ---- Handed over by the task (setManageMonitorLocalObject) before the
    // worker starts ----
    void setPathDBFile(const QString& file);
    void setPSyncPath(SyncPath* syncPath);
    void setTaskName(const QString& name);
    QString taskName() const;
    void setUserID(qint64 id);
    qint64 userID() const;
    // A local deletion in a task that only brings the server's items here
    // records nothing: the task is told to run a full pass instead.
    void setFullRunNeeded(std::function<void()> callback);

    // ---- The queue and the worker ----
    void addMonitorPathObject(const SCMonitorEventClass& change);
    // Drops every queued change (not the one being handled).
    void dropQueue();
    int queuedCount() const;
    // Starts the worker unless one runs.
    void createLocalChangeThread();
    // Stops the worker (30 s at most; a thread still running then is kept
    // and ends by itself) and drops the queue. True when no worker runs.
    bool stopLocalChangeThread();
    bool isChangeThreadRunning() const;

    // ---- The handlers (the worker; tests call them directly) ----
    void swichtEvents(const SCMonitorEventClass& change);  // spelling kept
    void monitorAdd(const QString& path);
    void monitorDelete(const QString& path);
    void monitorModify(const QString& path);
    void monitorRename(const QString& oldPath, const QString& newPath);
    void monitorMove(const QString& oldPath, const QString& newPath);
    // Records the folder's contents for upload and makes its subfolders on
    // the server. Follows no link, skips names beginning with "." and other
    // devices; ends on a vanished item, a changed root or the stop flag.
    void syncUploadFolder(const QString& folder);
    // Replaces the path's rows by one new row.
    bool insertMonitoPathToDOB(const QString& localPath, const QString& svrPath, int action);  // spelling kept
    static bool isSvrFileSame(const QDateTime& oldModifyDate, quint64 oldFileSize, const QDateTime& newModifyDate,
                              quint64 newFileSize);

    // The recorder's own connection to the monitor file (the worker's; tests
    // read through it).
    FMDatabase* pMonitorDBHandle() const { return m_monitorDB.get(); }

private:
    void changeThread();
    FMDatabase* pathDB();
    // Makes the server twin of a local folder unless it exists; only when the
    // user may write into the task's server folder.
    void createServerFolder(const QString& localPath);
    // A path of the task's tree whose own name or one below the root begins
    // with ".".
    bool isHiddenBelowRoot(const QString& path) const;
    QString svrPathOf(const QString& localPath) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<SCMonitorEventClass> m_monitorPathArray;
    bool m_bStopChangeThread = false;
    std::unique_ptr<QThread> m_pLocalChangeThread;
    std::atomic<std::thread::id> m_workerId{};
    std::atomic<bool> m_stop{false};

    std::atomic<qint64> m_userID{0};
    std::atomic<SyncPath*> m_pSyncPath{nullptr};
    QString m_taskName{QStringLiteral("")};
    QString m_pathDBFile;
    std::function<void()> m_fullRunNeeded;

    std::mutex m_dbMutex;  // the monitor connection
    std::unique_ptr<FMDatabase> m_monitorDB;
    std::unique_ptr<FMDatabase> m_pathDB;
};

}  // namespace foldersync
