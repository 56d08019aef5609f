#pragma once
// The one queue of transfer rows of the run.
//
//   add threads   addTasklistInfo / addTasklistInfoEx  -> a waiting row (0)
//   workers       getNextTransferItem(type)            -> transferring (2),
//                 with an FMTransferInfo and a fresh progress object
//   workers       the end handlers, by the row's index -> gone (success) or
//                 ended (1) with its code; network failures come back to 0
//                 by resumeNetErrorTask when a worker is idle
//   window        snapshots (getTaskArrayCopy), column texts, stop, resume,
//                 delete
//
// Rows keep the order they were added in; each gets an index, unique over
// the run and growing with every append, so the array is kept as a tree
// ordered by index: find, remove and position by index cost O(log n). A map
// keyed by the lower-cased pair (local path, "\n", server path) holds one
// row per transfer: the same pair in the same direction is never queued
// twice. Each direction keeps the set of its waiting rows, so that a
// hand-out looks at no others.
//
// Locks, in the order they are taken: (a pane's lock), taskInfoLock, then
// any of byteLock, itemLock, indexLock, the batch lock, the connection
// registry, the server path tree, the database. taskInfoLock is not
// re-entrant: nothing that takes it is called while it is held; the view is
// told of additions and removals after it is released, and nothing waits for
// the GUI thread under it. Byte and item counters are atomics (readers take
// no lock); a group of them changes under its own lock. The progress totals
// (bytesUploaded, tempBytesUpload...) are atomics only: progress steps add
// to them from the engine's threads under the progress object's lock.
#include "queue/FMTaskDetailsInfo.h"
#include "shell/Neighbours.h"

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

class FMDatabase;

namespace queue {

using TaskRows = QList<TaskRow>;

// The view that shows the list (the transfer window's table): told of rows
// added and removed, after the list's lock is released; it answers the rows
// the user selected.
class TaskListView {
public:
    virtual ~TaskListView() = default;
    virtual void addItem(const TaskRow& row) = 0;
    virtual void removeItem(const TaskRow& row) = 0;
    virtual void removeAllItems() = 0;
    virtual TaskRows selectedItems() const = 0;
    // The status line computed again (the history loaded after a logon).
    virtual void refreshTransferStatus() {}
};

class FMTaskListController : public ::FMTaskListController {
public:
    // A list of its own (tests, benchmarks); the program uses the shared one.
    FMTaskListController();
    ~FMTaskListController() override;
    // The list of the run: made on first use, never destroyed.
    static FMTaskListController& shareTaskListController();

    // ---- the shell's interface
    // The registered transfer window.
    FMTransferWndController* delegate() const override;
    bool isCopyPastePath(const QString& serverPath, const QString& localPath) override;
    int findTaskInfoByPath(const QString& path, bool bLocal) override;

    // ---- hooks
    // Null until the window sets it.
    void setListView(TaskListView* view) { m_view.store(view); }
    TaskListView* listView() const { return m_view.load(); }
    // Whether a local path sits in the small-file batch being built (the
    // upload worker's); asked under taskInfoLock. None: never.
    void setFindBatchPath(std::function<bool(const QString& localPath)> hook);
    // Told (under taskInfoLock, so it must take no lock of the list) of the
    // direction of each row that becomes waiting: added, resumed, or back
    // from a network failure. None: nobody.
    void setRowWaitingHook(std::function<void(int type)> hook);
    // The open "TaskHistory" database, or none (the list then lives in
    // memory only): mode-2 rows are written to it when added, a removed
    // row's stored rows deleted.
    FMDatabase* database() const { return m_db.get(); }

    // ---- adding
    // The position of the new row (its count before), the position of the
    // row that already holds the transfer, or -1 when the pair is queued in
    // the other direction.
    int addTasklistInfo(int type, int mode, const QString& localFile, const QString& serverFile, quint64 totalBytes,
                        bool isPrepared, const QString& cutFolder, const QString& shareName);
    // The same; a prepared row takes the given status (the feeder adds rows
    // in status 1 while paused; they count in the totals only).
    int addTasklistInfoEx(int type, int mode, const QString& localFile, const QString& serverFile, quint64 totalBytes,
                          bool isPrepared, const QString& cutFolder, const QString& shareName, int status);
    // Appends a made row (the stored list's loader): index, array, map and
    // priority; no counters. A null row is ignored.
    void addTaskDetailsInfo(const TaskRow& row);
    // The duplicate rule alone: -1 and needReturn NO when the pair is not
    // queued; otherwise needReturn YES and the position of the row holding
    // it (-1 for the other direction), an ended row of the same mode put
    // back to waiting.
    int dealWithOldTask(int type, int mode, bool& needReturn, const QString& localFile, const QString& serverFile);

    // ---- finding
    // With taskInfoLock held.
    TaskRow findTaskInDictionary(const QString& localFile, const QString& serverFile) const;
    TaskRow findTaskInfoByIndex(int index);
    // The first row whose local (bLocal) or server path equals, ignoring case.
    TaskRow findTaskRowByPath(const QString& path, bool bLocal);
    TaskRow findTaskInfo(const QString& localPath, const QString& serverPath);
    // The position of the row with that index, or -1.
    int convertIndex(int index);
    int getTaskCount();
    // Returns once the list holds fewer rows than `limit` (true) or `stop`
    // answers true (false). `stop` is asked under the rows' lock; whoever
    // makes it answer true calls wakeRowWaiters.
    bool waitForFewerRows(int limit, const std::function<bool()>& stop);
    void wakeRowWaiters();
    // Entries of the pair map (one per row).
    int dictionaryCount() const;
    // The rows in list order (the rows themselves are shared).
    TaskRows getTaskArrayCopy();

    // ---- removing
    // The row with that index out of the list, its counters and its stored
    // rows; the view told. Null when none.
    TaskRow findTaskInfoAndRemove(int index);
    // The same for the first row with that local (bLocal) or server path.
    TaskRow findTaskInfoAndRemoveEx(const QString& path, bool bLocal);
    // The row out of the list and the item counters, its size off the byte
    // totals (and off the remaining bytes unless it had ended); the view
    // told. removeTaskInfo leaves the byte counters alone.
    void deleteTaskDetailsInfo(const TaskRow& row);
    void removeTaskInfo(const TaskRow& row);
    // The row with that index out of the array and map only; nobody told.
    void deleteTaskDetailsInfoByIndex(int index);
    // With taskInfoLock held.
    void addTaskToDictionary(const TaskRow& row);
    void removeTaskFromDictionary(const TaskRow& row);

    // ---- counters
    void modifyRemainByte(quint64 bytes, bool isAdd, int type, bool isTotal);
    void modifyItems(int type, bool isStop, bool isResume, bool isAdd, int status);
    int getMaxTaskIndex();
    int getMaxPriority(int type) const;
    void setMaxPriority(int type, int priority);
    // Only while the list is empty: zero the speeds and progress totals (and
    // with all, the byte and item counters and the state flags).
    void resetParameter(bool all);
    // Download rows waiting or running in an encrypted folder: 0, 1 or 2
    // (counting stops at 2).
    quint64 encryptedDownloadCount();

    // ---- hand-out
    // The first waiting row of the type in list order, now transferring,
    // with a new progress object; null when none.
    std::shared_ptr<FMTransferInfo> getNextTransferItem(int type);
    // Rows of the direction that ended with a network failure, back to
    // waiting; how many.
    quint64 resumeNetErrorTask(bool upload);
    // The rows waiting in the small-file upload batch.
    void addTaskInfoToBacthList(const TaskRow& row);  // spelling kept
    // Every batched row transferring.
    void SetBatchStatus();
    void clearAllBatch();
    TaskRows batchUploadArray() const;

    // ---- stored list ("TaskHistory")
    // After a logon, before the workers start: opens the database (in
    // memory only when it cannot be opened) and adds its rows as stopped
    // rows, in table order; a pair already listed is not added twice. True
    // when the stored list was read whole (false when it could not be opened
    // or a read was cut).
    bool loadTaskList();
    // Rewrites the table from the list in one transaction (rolled back on
    // any failure or when the calling thread is interrupted, so the table
    // keeps its last whole content); nothing while isCancelSaveTask is set.
    // A store that fails on damage SQLite finds in the file sets the file
    // aside as an open does (FMManagerSQLite::mendDamagedStore) and stores
    // the list in the new one, the user told that it did.
    bool storeTaskList();

    // ---- ends of transfers, by the row's index (false: the row is gone)
    // The engine's codes: 0 and KespWholeFileUploaded are success. progress
    // is the ended transfer's own progress object (none: the row's): its
    // bytes leave the running total. A cancelled transfer whose row was
    // resumed meanwhile (waiting again, or running with another progress
    // object) ends only itself: the row is left as it is.
    bool downloadEnd(quint64 code, int index, const std::shared_ptr<TrueProgressCallback>& progress = {});
    bool uploadEnd(quint64 code, int index, const std::shared_ptr<TrueProgressCallback>& progress = {});
    bool downloadEndWithNoError(int index, const std::shared_ptr<TrueProgressCallback>& progress = {});
    bool downloadEndWithOther(int index, quint64 code, const std::shared_ptr<TrueProgressCallback>& progress = {});
    bool uploadEndWithNoError(int index, const std::shared_ptr<TrueProgressCallback>& progress = {});
    bool uploadEndWithOther(int index, quint64 code, const std::shared_ptr<TrueProgressCallback>& progress = {});
    // On a row already found (removed, for success).
    bool downloadEndWithNoErrorEx(const TaskRow& row);
    bool downloadEndWithOtherEx(const TaskRow& row, quint64 code,
                                const std::shared_ptr<TrueProgressCallback>& progress = {});
    bool uploadEndWithNoErrorEx(const TaskRow& row);
    bool uploadEndWithOtherEx(const TaskRow& row, quint64 code,
                              const std::shared_ptr<TrueProgressCallback>& progress = {});
    // The end of one file of a small-file batch: the upload row of exactly
    // that local path (a download of the same path is not touched).
    bool batchUploadEnd(const QString& localPath, quint64 code);
    bool batchUploadEndWithNoError(const TaskRow& row);
    bool batchUploadEndWithOter(const TaskRow& row, quint64 code);  // spelling kept
    // Counts a mode-4 row out of its share (once), on the GUI thread;
    // isEnd YES when it was uploaded.
    static void minusShareFileCountProc(const TaskRow& row, bool isEnd);

    // ---- stop, resume, delete, cancel
    // With taskInfoLock held: ends a row (any type when type is -1),
    // cancelling its transfer when it runs; its code is kept.
    void stopTaskItem(const TaskRow& row, int type);
    // The selected rows (the view's) or all rows.
    void stopAllTask(bool selectedOnly);
    // Encrypted only: waiting rows in encrypted folders. Otherwise, for
    // type 0 or 1, every row outside share paths; for other types, all.
    void stopAllTask(int type, bool isEncrypt);
    // Rows at or below the server folder (share paths skipped for type 0
    // or 1) get the code; those of the type stop.
    void stopTaskItems(const QString& folder, int type, quint64 code);
    void resumeAllTask(bool selectedOnly);
    // Under the wait dialog: the rows out of the list and its table, their
    // partial files removed (server ones in one request after unlocking).
    void deleteAllTask(bool selectedOnly);
    // Log-off: stores the list once, then cancels every running transfer
    // and stores nothing more until the next load; rows stay.
    void cancelAllTask();
    // Empties the list and every counter (the table is not touched).
    void clearAllTaks();  // spelling kept
    // Whether the engine's batch is to be emptied (a stop of all rows asked
    // for it); the upload worker asks once per cycle, clearing the request.
    bool takeClearBatchModeRequest() { return m_clearBatchMode.exchange(false); }

    // ---- progress totals
    // One step of a running transfer (the progress objects').
    void refreshSendBytes(bool download, quint64 bytes, quint64 sentBytes, const QString& strMsg);
    // A running row's bytes off its direction's running total at its end,
    // floored at 0.
    void takeRunningBytes(bool download, quint64 bytes);

    // ---- column texts ("" for none)
    QString formatProgressColumn(const FMTaskDetailsInfo* row) const;
    QString formatTotalBytesColumn(const FMTaskDetailsInfo* row) const;
    QString formatLeftTimeColumn(const FMTaskDetailsInfo* row) const;
    QString formatSpeedColumn(const FMTaskDetailsInfo* row) const;
    QString formatStatusColumn(const FMTaskDetailsInfo* row) const;
    QString formatModeColumn(const FMTaskDetailsInfo* row) const;
    // "hh:mm:ss", each field at least two digits.
    static QString formatLeftTime(qint64 seconds);

    // ---- state (read without a lock)
    qint64 bytesTotal() const { return m_bytesTotal.load(); }
    qint64 bytesRemain() const { return m_bytesRemain.load(); }
    qint64 bytesTotalUpload() const { return m_bytesTotalUpload.load(); }
    qint64 bytesTotalDownload() const { return m_bytesTotalDownload.load(); }
    qint64 bytesRemainUpload() const { return m_bytesRemainUpload.load(); }
    qint64 bytesRemainDownload() const { return m_bytesRemainDownload.load(); }
    qint64 bytesUploading() const { return m_bytesUploading.load(); }
    qint64 bytesDownloading() const { return m_bytesDownloading.load(); }
    qint64 bytesUploaded() const { return m_bytesUploaded.load(); }
    qint64 bytesDownloaded() const { return m_bytesDownloaded.load(); }
    qint64 tempBytesUpload() const { return m_tempBytesUpload.load(); }
    qint64 tempBytesDownload() const { return m_tempBytesDownload.load(); }
    int curIndexDownload() const { return m_curIndexDownload.load(); }
    int curIndexUpload() const { return m_curIndexUpload.load(); }
    qint64 stopItemsDownload() const { return m_stopItemsDownload.load(); }
    qint64 stopItemsUpload() const { return m_stopItemsUpload.load(); }
    qint64 stopItems() const { return m_stopItems.load(); }
    qint64 totalItemsDownload() const { return m_totalItemsDownload.load(); }
    qint64 totalItemsUpload() const { return m_totalItemsUpload.load(); }
    int taskIndex() const { return m_taskIndex.load(); }
    // Always 0: the formatters keep their estimate in locals.
    int speed() const { return 0; }
    int speedDownload() const { return m_speedDownload.load(); }
    void setSpeedDownload(int value) { m_speedDownload.store(value); }
    int speedUpload() const { return m_speedUpload.load(); }
    void setSpeedUpload(int value) { m_speedUpload.store(value); }
    bool isAllTaskStopped() const { return m_isAllTaskStopped.load(); }
    bool isAllTaskRunning() const { return m_isAllTaskRunning.load(); }
    bool isCancelSaveTask() const { return m_isCancelSaveTask.load(); }
    void setIsCancelSaveTask(bool value) { m_isCancelSaveTask.store(value); }

    // The rows' lock, for the operations of this area built on the list.
    std::mutex& taskInfoLock() const { return m_taskInfoLock; }

    // ---- with taskInfoLock held
    // A row's status change; keeps the set of waiting rows.
    void setRowStatusLocked(const TaskRow& row, int status);

    // Counts a mode-4 upload into its pending share, once; answers whether
    // it was counted now. Called without taskInfoLock.
    static bool countInShare(const TaskRow& row);

protected:
    // The rows in list order; a visitor answering false stops the walk.
    void forEachRowLocked(const std::function<bool(const TaskRow&)>& visit) const;
    TaskRow rowByIndexLocked(int index) const;
    int positionLocked(int index) const;
    // Out of tree, map, waiting set and batch-free structures.
    void eraseRowLocked(const TaskRow& row);
    void appendRowLocked(const TaskRow& row);

private:
    // With taskInfoLock held: status 1 with the code, counted stopped, its
    // bytes off the remaining ones.
    void endRowLocked(const TaskRow& row, quint64 code, const char* what);
    // The ended transfer's bytes (of its own progress object, else of the
    // row's) off the running total of the row's direction.
    void takeEndedBytes(const TaskRow& row, const std::shared_ptr<TrueProgressCallback>& progress);
    // With taskInfoLock held: whether a cancelled transfer (none: the row's
    // own) ended after its row was resumed, waiting again or running with
    // another progress object; such an end leaves the row alone.
    static bool endsAResumedRowLocked(const TaskRow& row, quint64 code,
                                      const std::shared_ptr<TrueProgressCallback>& progress);
    void resetParameterLocked(bool all);
    // The rows chosen by a selected-only operation (those the view answers
    // that are still in the list), or all rows; list order.
    TaskRows chosenRowsLocked(const TaskRows& selected, bool selectedOnly) const;
    // The running row's transfer cancelled (flags, connection).
    static void cancelRunning(const TaskRow& row);
    void openDownloadedCopy(const TaskRow& row);

    enum class OldTask { None, OtherType, Revived, Kept };
    OldTask dealWithOldTaskLocked(int type, int mode, const QString& localFile, const QString& serverFile,
                                  TaskRow& found);
    static QString dictionaryKey(const QString& localFile, const QString& serverFile);
    void notifyAdded(const TaskRow& row);
    void notifyRemoved(const TaskRow& row);
    void storeAddedRowLocked(const TaskRow& row);
    void deleteStoredRowLocked(const TaskRow& row);
    // One transaction of storeTaskList; *damaged when it failed on damage.
    bool storeRowsLocked(bool* damaged);
    // The row's estimate of its speed (bytes per second).
    qint64 speedEstimate(const FMTaskDetailsInfo& row) const;

    using RowTree = __gnu_pbds::tree<int, TaskRow, std::less<int>, __gnu_pbds::rb_tree_tag,
                                     __gnu_pbds::tree_order_statistics_node_update>;

    mutable std::mutex m_taskInfoLock;
    std::condition_variable m_rowsLeft;  // a row left the list (under m_taskInfoLock)
    std::mutex m_byteLock;
    std::mutex m_itemLock;
    std::mutex m_indexLock;
    mutable std::mutex m_batchLock;

    RowTree m_rows;                                         // index -> row, in list order
    std::unordered_multimap<size_t, TaskRow> m_dictionary;  // hash of the pair's key -> rows
    std::set<int> m_waiting[2];                             // indexes of waiting rows per direction
    TaskRows m_batchUploadArray;                            // under m_batchLock

    std::atomic<int> m_maxDownloadPriority{0};
    std::atomic<int> m_maxUploadPriority{0};
    std::atomic<qint64> m_bytesTotal{0}, m_bytesRemain{0};
    std::atomic<qint64> m_bytesTotalUpload{0}, m_bytesTotalDownload{0};
    std::atomic<qint64> m_bytesRemainUpload{0}, m_bytesRemainDownload{0};
    std::atomic<qint64> m_bytesUploading{0}, m_bytesDownloading{0};
    std::atomic<qint64> m_bytesUploaded{0}, m_bytesDownloaded{0};
    std::atomic<qint64> m_tempBytesUpload{0}, m_tempBytesDownload{0};
    std::atomic<int> m_curIndexDownload{-1}, m_curIndexUpload{-1};
    std::atomic<qint64> m_stopItemsDownload{0}, m_stopItemsUpload{0}, m_stopItems{0};
    std::atomic<qint64> m_totalItemsDownload{0}, m_totalItemsUpload{0};
    std::atomic<int> m_taskIndex{0};
    std::atomic<int> m_speedDownload{0}, m_speedUpload{0};
    std::atomic<bool> m_isAllTaskStopped{false}, m_isAllTaskRunning{false};
    std::atomic<bool> m_isCancelSaveTask{false};
    std::atomic<bool> m_clearBatchMode{false};

    std::atomic<TaskListView*> m_view{nullptr};
    std::function<bool(const QString&)> m_findBatchPath;  // under m_taskInfoLock
    std::function<void(int)> m_rowWaitingHook;            // under m_taskInfoLock
    std::unique_ptr<FMDatabase> m_db;                     // used under m_taskInfoLock
};

}  // namespace queue
