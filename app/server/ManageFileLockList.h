#pragma once
// The application's one view of the locks on server files, and the owner of
// the locks it takes by itself on files opened for editing.
//
//   auto& locks = ManageFileLockList::shareManageFileLockList();
//   locks.refeshLockList("/Projects", "false", false);   // the folder's locks from the service
//   locks.isLockFile("/Projects/plan.txt");              // 0 free, 1 mine, 2 another's on my file, 3 another's
//   locks.addLockEx("/Projects/plan.txt", false, true);  // the user's Lock; deleteLock is Unlock
//
// Four lists, each under a recursive mutex of its own, taken in the order
// waiting list, lock list, monitor list, and each held only to read or change
// the list: no request to the service and no message box ever runs under one.
//
//   lock list     lower-cased server path -> the lock the service reported or
//                 confirmed (refresh of a folder, Lock, Unlock)
//   waiting list  cache path -> server path: files opened for editing that
//                 are not locked yet (updateAfterUploading)
//   monitor list  lower-cased cache path -> the lock this program took on an
//                 opened file and gives back once no application holds it
//   checked paths never filled: every folder's locks are fetched again
//
// The life of a file opened for editing:
//   updateAfterUploading --> waiting list --(waiting thread locks it)--> monitor list
//   monitor list --(monitor thread: not edited any more, unlocked)--> gone
//   a file already locked by the user goes to the monitor list at once; a
//   file another user holds is left alone.
//
// Threads: the waiting thread and the monitor thread, started after logon by
// createWatingThread and createMonitorThread (once each; a running one is
// kept). Each runs one cycle, then sleeps a second on a condition that
// logOff wakes; while its list is empty it sleeps until an entry is added. logOff raises the cancel flag, waits for the
// started threads in 0.1 s steps, empties every list and lowers the flag. Locks held on the service stay; they expire
// by themselves after four hours. The pane's lock marks are redrawn through its updateLockIcon on the GUI thread.
#include "server/EditorQueries.h"
#include "shell/Neighbours.h"

#include <FileLockInfo.h>

#include <QHash>
#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace server {

class ManageFileLockList : public ::ManageFileLockList {
public:
    explicit ManageFileLockList(std::shared_ptr<EditorQueries> queries = EditorQueries::desktop());
    // Stops the threads as logOff does.
    ~ManageFileLockList() override;
    ManageFileLockList(const ManageFileLockList&) = delete;
    ManageFileLockList& operator=(const ManageFileLockList&) = delete;

    // ---- The lock list ----
    // The locks of a folder's files from the service replace those the list
    // holds for that folder; a failed request leaves the list (bSendNotify is
    // not used).
    void refeshLockList(const QString& path, const QString& recursive, bool bSendNotify) override;
    bool needToGetLockList(const QString& path);
    int isLockFile(const QString& serverPath) override;
    // The user's Lock: a record of the user's own for the path, locked with
    // messages shown (both flags are not used).
    bool addLockEx(const QString& serverPath, bool bSendNotify, bool bShowMsg) override;
    // Locks the record's lockPath; on success (also "locked manually" and
    // "already locked", which fills the record with the standing lock) the
    // record joins the list. Messages go to the GUI thread without waiting.
    bool addLock(const std::shared_ptr<FileLockInfo>& lockInfo, bool bSendNotify, bool bShowMsg);
    // The user's Unlock (and the automatic one, without messages); a message
    // is shown on the calling thread.
    bool deleteLock(const QString& serverPath, bool bSendNotify, bool bShowMsg) override;
    // Whether files opened for editing are locked: the options' switch
    // (read each time, so that the answer follows the options as they are
    // loaded, saved and read again), unless My Options set it here.
    void setBSupportLock(bool value) override;

    // ---- Files opened for editing ----
    void updateAfterUploading(const QString& localPath, const QString& serverPath) override;
    void createMonitorThread() override;
    void createWatingThread() override;  // spelling kept
    void logOff() override;
    // Empties every list.
    void clear();

    // One cycle of the waiting thread: each entry present at its start is
    // locked once and leaves the list.
    void checkWaitingOpenFile();
    void addMonitorFileIntoList(const QString& serverPath, const QString& localPath);
    // One cycle of the monitor thread: files no longer edited are unlocked.
    void checkMonitorFiles();
    bool autoUnlockFile(const std::shared_ptr<FileLockInfo>& record);
    bool allowToUnlock(const std::shared_ptr<FileLockInfo>& record);
    // Whether an application still holds the cached file, or one the
    // program has just launched on it may still be starting; the
    // application and process found are written into the file's monitor
    // record.
    bool isFileEditing(const QString& localPath, const QString& openAppName);
    bool isFileEditing(const QString& localPath, const QString& openAppName, EditorQueries& queries);

    // ---- Snapshots ----
    // The lock list's records themselves; the monitor list as copies of its
    // records (the monitor thread writes into them).
    FileLockInfoDict lockDict() const;
    FileLockInfoDict monitorLockDict() const;
    QHash<QString, QString> waitingOpenDict() const;
    bool bSupportLock() const;

    // A local lock record of the user for the server path.
    static std::shared_ptr<FileLockInfo> localLockRecord(const QString& serverPath);

private:
    struct ThreadSlot {
        std::thread thread;
        std::atomic<bool> ended{true};
    };

    using Cycle = void (ManageFileLockList::*)();
    using HasWork = bool (ManageFileLockList::*)() const;
    void startThread(ThreadSlot& slot, Cycle cycle, HasWork hasWork);
    void threadLoop(ThreadSlot* slot, Cycle cycle, HasWork hasWork);
    // A second, then as long as the cycle has nothing to look at; left at
    // once when the cancel flag rises.
    void sleepBetweenCycles(HasWork hasWork);
    bool hasWaitingFiles() const;
    bool hasMonitorFiles() const;
    // After an entry is added to either list: a sleeping thread looks again.
    void wakeThreads();
    void waitForThread(ThreadSlot& slot);
    void stopThreads();
    // Records the application (and the process holding the file) in the
    // monitor record of the cache path.
    void recordEditor(const QString& localPath, const QString& appName, qint64 pid, bool autoUnlock);
    // isFileEditing by the desktop's processes alone.
    bool isEditedByARunningApplication(const QString& localPath, const QString& openAppName, EditorQueries& queries);
    bool isApplicationRunning(const QString& appName);
    static bool isVLMWebDevApp(const QString& appName);
    static void updateLockIcon(const QString& serverPath);

    std::shared_ptr<EditorQueries> m_queries;
    // -1: as the options say; else what setBSupportLock gave (0 or 1).
    std::atomic<int> m_bSupportLock{-1};
    std::atomic<bool> m_bCancelThread{false};

    mutable std::recursive_mutex m_waitingLock;
    QHash<QString, QString> m_waitingOpenDict;
    mutable std::recursive_mutex m_lockListLock;
    FileLockInfoDict m_lockDict;
    QSet<QString> m_checkPathDict;
    mutable std::recursive_mutex m_monitorLock;
    FileLockInfoDict m_monitorLockDict;
    // The cache path as given, by its monitor key: the file system tells
    // letter cases apart.
    QHash<QString, QString> m_monitorPaths;

    std::mutex m_threadLock;  // starts and stops of the threads
    ThreadSlot m_waitingThread;
    ThreadSlot m_monitorThread;
    std::mutex m_sleepLock;
    std::condition_variable m_sleepCondition;
};

}  // namespace server
