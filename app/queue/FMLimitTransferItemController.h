#pragma once
// The large-folder feeder: uploads a very large local folder without putting
// every file of its tree into the task list at once.
//
//   upload command      reset, addInfoToDB (ValidItem 1), addFolder
//   scanner thread      one folder a round, breadth-first: its sub-folders
//                       queued (rows with ValidItem 0, confirmed once the
//                       listing ended), then its files handed to the list
//                       while the list holds fewer than limitCount rows
//   folder creator      server folders of folders that handed over no file
//   loadTaskLitst       at logon: the scan rows of an unfinished walk
//
// Scan rows live in "TaskScanPathHistory.db" (table TaskHistory, keyed by
// LocalPath, ServerPath and TaskType). Every use of the database and its
// close at log-off take one mutex; once closed, a late scanner writes
// nothing. folderArray is guarded by folderInfoLock, createFolderArray by
// createFolderLock; no other lock is taken while either is held. A file is
// handed to the list under the adding lock (then the list's lock is taken);
// a stop of adding takes it too. Flags are atomics; the waits of the threads
// are woken by what they wait for (a folder queued, adding going on, a row
// leaving the list, a cancel).
#include "shell/Neighbours.h"

#include <FMDatabase.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QThread;

namespace queue {

class FMTransferController;
class FMTaskListController;

class FMLimitTransferItemController : public ::FMLimitTransferItemController {
public:
    // A folder to scan or to make on the server.
    struct FolderRecord {
        int type = 1;
        int mode = 0;
        QString localPath;
        QString serverPath;
        int pathHierachy = 0;  // spelling kept
        QString shareName;
        QString cutFolder;
    };

    // A feeder of a controller of its own (tests); the program uses the shared one.
    explicit FMLimitTransferItemController(FMTransferController& controller);
    ~FMLimitTransferItemController() override;
    // On the shared controller: never destroyed.
    static FMLimitTransferItemController& shareLimitTransferContrller();  // spelling kept

    // ---- logon, threads
    // Opens the scan database and queues its folders (ValidItem 0 rows give
    // their parent; they are then deleted). With SupportLimitTransferList
    // "0" every row is deleted first. True when the database was read whole.
    bool loadTaskLitst();  // spelling kept
    // Reads maxLimitTransferCount and starts the scanner.
    void startThread();
    void startCreateFolderThread();

    // ---- the upload command
    // Unpauses: bPauseScan and bClearAll NO.
    void reset();
    void addFolder(int type, int mode, const QString& localFile, const QString& serverFolder, int pathHierachy,
                   const QString& shareName, const QString& cutFolder);
    // The row of the folder unless one with the same local path, server path
    // and type exists.
    void addInfoToDB(int type, int mode, const QString& localFile, const QString& serverFolder, bool bValid,
                     int pathHierachy, const QString& shareName, const QString& cutFolder);
    bool IsPathExist(int type, int mode, const QString& localFile, const QString& serverFolder, bool bValid);
    void deleteFoderInfoFromDB(const QString& localFile, const QString& serverFolder, int taskType);  // spelling kept
    // Folders waiting to be scanned.
    qint64 getTaskCount();

    // ---- the shell's interface (the list's stop, resume and delete; log-off)
    void setBPauseScan(bool value) override { m_bPauseScan.store(value); }
    // Stopped (true): returns once no file is being handed to the list; from
    // then on none is until adding goes on (false).
    void setBStopAddFile(bool value) override;
    void setBClearAll(bool value) override;
    // Waits until the scanner has emptied the folder queue (it does on
    // seeing bClearAll; without a scanner the queue is emptied here), drops
    // the stored rows, then clears bClearAll (never on the GUI thread).
    void waitingClearAllTask() override;
    void cancelThread() override;
    // Waits once for each thread still running, 0.1 s at most, then closes
    // the database and empties both queues; paused again.
    void waitingForThread() override;
    // Tests: that wait's bound in ms (100 by default).
    static void setThreadWaitForTesting(int ms);

    bool bPauseScan() const { return m_bPauseScan.load(); }
    bool bClearAll() const { return m_bClearAll.load(); }
    int limitCount() const { return m_limitCount.load(); }
    QThread* limitThread() const { return m_limitThread.load(); }
    QThread* createFolderThread() const { return m_createFolderThread.load(); }

    // ---- rules of the walk
    // The path holds "/." or its last component begins with ".".
    static bool isHidePath(const QString& path);
    // A dot name, a mount point, a symbolic link or "/dev"; on a removable
    // volume's folder only such a candidate whose name begins with ".".
    static bool isSystemPath(const QString& path);

    void addCreateFolder(const FolderRecord& record);
    // Makes the record's server folder unless a component is invalid.
    void createServerFolder(const FolderRecord& record);

private:
    void limitThreadProc();
    void scanLocalSubPath();
    void scanLocalSubFolders(const FolderRecord& folder, const QStringList& mounts);
    void scanLocalSubFiles(const FolderRecord& folder, const QStringList& mounts);
    bool isCancelScan() const;
    // One file of the file phase: waits while adding is stopped and while
    // the list holds limitCount rows or more, then runs `add` under the
    // adding lock; false, with nothing added, when the scan is cancelled.
    bool handOver(FMTaskListController& list, const std::function<void()>& add);
    void createFolderProc();
    // Sleeps up to ten times 0.1 s, stopping early when interrupted.
    // Asleep until `hasWork` answers true or the thread is interrupted
    // (cancelThread and the queues' additions wake it).
    void idleUntil(const std::function<bool()>& hasWork);
    void wakeIdle();
    // After an interruption: every wait of the threads ends.
    void wakeAll();
    static bool isSystemPath(const QString& path, const QStringList& mounts);
    // With the database lock held.
    bool rowExistsLocked(const QString& localFile, const QString& serverFolder, int type);
    void insertRowLocked(const FolderRecord& record, bool bValid);
    void startKept(std::atomic<QThread*>& slot, QThread* thread);

    FMTransferController& m_controller;

    std::atomic<QThread*> m_limitThread{nullptr};
    std::mutex m_folderInfoLock;
    std::deque<FolderRecord> m_folderArray;
    // Under m_folderInfoLock: scanner threads running their walk, and a
    // change of the queue by a scanner (a folder done, the queue emptied) or
    // a scanner's end.
    int m_liveScanners = 0;
    std::condition_variable m_folderQueueChanged;
    std::atomic<bool> m_bPauseScan{true};
    std::atomic<bool> m_bClearAll{false};
    std::mutex m_dbLock;
    std::unique_ptr<FMDatabase> m_pDBHandle;
    std::atomic<int> m_limitCount{10000};
    std::atomic<bool> m_bFinishedScanSubFolder{false};
    std::atomic<bool> m_bFinishedScanSubFiles{false};
    std::mutex m_createFolderLock;
    std::deque<FolderRecord> m_createFolderArray;
    std::atomic<QThread*> m_createFolderThread{nullptr};
    std::atomic<bool> m_bStopAddFile{false};
    // Held while a file is handed to the list; bStopAddFile and bClearAll
    // change under it.
    std::mutex m_addLock;
    std::condition_variable m_addWake;

    std::mutex m_idleLock;
    std::condition_variable m_idleWake;

    // Threads kept until a later start finds them finished.
    std::mutex m_threadLock;
    QList<QThread*> m_kept;
};

}  // namespace queue
