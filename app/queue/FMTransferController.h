#pragma once
// The transfer controller: the one download and the one upload worker that
// take rows from the task list and run them through the transfer engine, the
// speed sampler, the save thread, the small-file batch of the upload worker
// and the account's quota prompts.
//
//   loadHistory (logon worker)  stored list, pending shares, then the threads
//   download worker             rows of type 0: looked up, checked, quota,
//                               then on the worker or as a block; while its
//                               blocks all run it prepares the next small
//                               row, which the first block to end runs next
//   upload worker               rows of type 1: marked against the sync pass,
//                               checked, quota, then batched, as a block or
//                               on the worker
//   blocks                      small files on the dispatch queue, at most 3
//                               per direction beside the worker's own file
//   sampler                     speeds from the last 100 samples, every 0.2 s
//   save thread                 stores the list when a save is pending, at
//                               most once per 5 s
//
// Threads are QThreads whose interruption is the cancel flag; every wait is
// cut into steps of at most 0.1 s, so a cancel ends it within 0.1 s. Threads
// are kept (never destroyed while they run) until a later start finds them
// finished. Quota prompts run on the GUI thread while the worker waits,
// never under a lock of the queue.
#include "queue/FMTaskListController.h"
#include "shell/Neighbours.h"

#include <AccountBalance.h>
#include <Dispatch.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class BatchMode;

namespace queue {

class FMLimitTransferItemController;

class FMTransferController : public ::FMTransferController {
public:
    // A controller on a list of its own (tests); the program uses the shared one.
    explicit FMTransferController(FMTaskListController& list);
    ~FMTransferController() override;
    // The controller of the run, on the shared list: never destroyed.
    static FMTransferController& shareTransferController();

    // ---- the shell's interface
    void setDelegate(FileManagerAppDelegate* delegate) override { m_delegate.store(delegate); }
    FileManagerAppDelegate* delegate() const override { return m_delegate.load(); }
    // Null until the first fetch; swapped whole.
    std::shared_ptr<const AccountBalance> accountBalance() const override;
    quint64 initAccountBalance(bool value) override;
    // On the logon worker: the stored list, the pending shares (each mode-4
    // upload row of the list counted in once), then the save thread, the
    // workers and the sampler; the window's status refresh is posted.
    void loadHistory() override;
    void saveHistory() override;
    // ---- transfer commands (GUI thread) and row entry points (any thread)
    // Commands refuse silently (not logged on, no target); below permission
    // 6 the current server folder answers "uploadPermDenied".
    void startUploadToCurrent(const QStringList& paths) override;
    void startUpload(const QStringList& paths, const QString& folder) override;
    void startDownLoad(const QStringList& paths, const QString& folder) override;
    void startDownLoadToCurrent(const FileAttributeNodes& nodes) override;
    void startAddTaskThread(const QVariantList& items, int type) override;
    void doUploadFile(int type, int mode, const QString& localFile, const QString& serverFolder,
                      const QString& cutFolder, const QString& shareName, quint64 size, bool prepare) override;
    void doUploadFileEx(int type, int mode, const QString& localFile, const QString& serverFolder,
                        const QString& cutFolder, const QString& shareName, quint64 size, bool prepare,
                        int status) override;
    void doDownloadFile(int type, int mode, const QString& localFolder, const QString& serverFile,
                        const QString& cutFolder, bool prepare) override;
    void doDownloadFileEx(int type, int mode, const QString& localFolder, const std::shared_ptr<PathInfo>& serverFile,
                          const QString& cutFolder, bool prepare) override;
    void doDownloadFileHistory(int type, int mode, const QString& localFile, const QString& serverPath,
                               quint64 totalBytes, const QString& cutFolder, bool prepare) override;
    void doUploadFolder(int type, int mode, const QString& localFolder, const QString& serverFolder,
                        const QString& cutFolder, const QString& shareName) override;
    quint64 doDownloadFolder(int type, int mode, const QString& localFolder, const QString& serverFolder,
                             const QString& cutFolder, bool prepare) override;
    void stopTranferThread() override;  // spelling kept
    void stopCalSpeedThread() override;
    QThread* uploadThread() const override { return m_uploadThread.load(); }
    QThread* downloadThread() const override { return m_downloadThread.load(); }
    QThread* saveTaskThread() const override { return m_saveTaskThread.load(); }
    QThread* calSpeedThread() const override { return m_calSpeedThread.load(); }

    // Item keys of the transfer commands.
    static constexpr const char* kItemType = "Type";
    static constexpr const char* kItemLocalPath = "LocalPath";
    static constexpr const char* kItemSvrFolderPath = "SvrFolderPath";
    static constexpr const char* kItemServerPath = "ServerPath";
    static constexpr const char* kItemLocFolderPath = "LocFolderPath";
    static constexpr const char* kItemIsFolder = "IsFolder";
    static constexpr const char* kItemMode = "Mode";
    static constexpr const char* kItemShareName = "ShareName";
    // Overwrite answers: -1 none yet, then per item or "to all".
    static constexpr int kAnswerNone = -1;
    static constexpr int kAnswerYes = 0;
    static constexpr int kAnswerYesToAll = 1;
    static constexpr int kAnswerNo = 2;
    static constexpr int kAnswerCancel = 3;

    // The add threads' bodies (under the wait dialog of the current thread).
    void addUpTaskProc(const QVariantList& items);
    void addDownTaskProc(const QVariantList& items);
    // Whether the target is free (YES) or taken (NO: the answer, in and out,
    // tells whether to queue); asks on a conflict unless a "to all" answer
    // stands. Upload: local is the item, server its folder; download: server
    // is the item, local its folder.
    bool overrideHintEx(bool isUpload, bool isFolder, const QString& local, const QString& server, int* answer);
    // Makes the server folders of "PathArray" in order (skips invalid names
    // and folders the tree holds; stops on 105 and once logged off).
    void createNewFolderProc(const QVariantMap& info);

    // The large-folder feeder the upload command hands folders to, and which
    // loadHistory and startTransferThread load and start (none: neither).
    void setLimitTransferItemController(FMLimitTransferItemController* feeder) { m_feeder.store(feeder); }
    FMLimitTransferItemController* feeder() const { return m_feeder.load(); }

    // ---- threads
    // New workers, after the previous ones and their blocks have ended (at
    // most 30 s); each upload worker with a fresh batch.
    void startTransferThread();
    void startCalSpeedThread();
    // A save is pending; wakes the save thread or starts it.
    void resumeSaveThread();

    // ---- the batch
    // Whether the local path waits in the upload worker's batch (or is held
    // back by the worker until its next idle resume); the list asks it at
    // hand-out, under its lock.
    bool findBatchPath(const QString& localPath);

    // ---- quota prompts (GUI thread)
    bool preUpload(quint64 bytes, bool* cancelAllSubscribe);
    bool preDownLoad(quint64 bytes, bool* cancelAllSubscribe);
    // The request forms: "uploadBytes" in, "preUploadRet" and
    // "cancelAllSubscribe" out; "downloadBytes", "preDownLoadRet".
    void showPreUploadDlg(QVariantMap& request);
    void showPreDownLoadDlg(QVariantMap& request);
    // After result 18: fetches the balance when cash and coupons are below 0
    // or when forced, then once more when cash and credit are below 0.
    bool checkCashBalance(bool force);

    // ---- state (tests, diagnostics)
    int multipleUploadCount() const { return m_multipleUploadCount.load(); }
    int multipleDownloadCount() const { return m_multipleDownloadCount.load(); }
    // Rows run as blocks since the controller was made, per direction (0, 1).
    int blocksStarted(int type) const { return m_blocksStarted[type == kTaskUpload ? 1 : 0].load(); }
    // Download rows prepared and waiting for a block.
    int preparedDownloadCount() const;
    // Upload workers running now (one at most).
    int liveUploadWorkers() const { return m_liveUploadWorkers.load(); }
    // Whether the transfers rest: each worker that runs waits for a row with
    // none in hand, and no block runs. A row's end has then been handled
    // whole, with what it hands on (the opening of a downloaded copy is
    // posted to the GUI thread by then).
    bool workersIdle() const;
    // The time of the last save cycle.
    QDateTime lastSaveTaskTime() const;

    FMTaskListController& taskList() const { return m_list; }

private:
    // An event a worker idles on: set by block ends, added or resumed rows
    // and cancels; a wait ends when it is set, when the time is up or when
    // the waiting thread is interrupted (every interruption of a thread that
    // waits on one is followed by its signal).
    class WakeEvent {
    public:
        enum class Result { Woken, TimedOut, Cancelled };

        void signal() {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_set = true;
            }
            m_wake.notify_all();
        }

        // Sleeps until signalled, the calling thread's interruption (whoever
        // requests it signals too) or the time (none when negative).
        Result wait(int ms) {
            QThread* self = QThread::currentThread();
            std::unique_lock<std::mutex> lock(m_lock);
            const auto ready = [&] { return m_set || self->isInterruptionRequested(); };
            if (ms < 0)
                m_wake.wait(lock, ready);
            else if (!m_wake.wait_for(lock, std::chrono::milliseconds(ms), ready))
                return Result::TimedOut;
            if (!m_set) return Result::Cancelled;
            m_set = false;
            return Result::Woken;
        }

    private:
        std::mutex m_lock;
        std::condition_variable m_wake;
        bool m_set = false;
    };
    struct UploadRun;

    void downloadProc(QThread* self);
    void uploadProc(QThread* self);
    void calSpeedProc(QThread* self);
    void saveTaskListProc(QThread* self);

    // A download row: its result, or nullopt when it went to a block or
    // waits prepared for one.
    std::optional<quint64> downloadOne(FMTransferInfo& info, bool multiple, quint64 limit);
    // Whether the worker may take a row: a block is free, or the prepared
    // row's place is.
    bool downloadRoom() const;
    // A prepared small row: to a new block when one is free, else it waits
    // for the first block to end.
    void offerDownloadBlock(const FMTransferInfo& info, quint64 size);
    // Runs the row, then the prepared rows while there are any.
    void downloadBlock(FMTransferInfo info, quint64 size);
    // At the worker's end: prepared rows that never started go back to
    // waiting (a cancelled one ends as cancelled).
    void takeBackPreparedDownloads();
    void endDownload(const FMTransferInfo& info, quint64 code);

    enum class UploadOutcome { Ended, Block, Batched };
    UploadOutcome uploadOne(UploadRun& run, FMTransferInfo& info, quint64& code);
    void uploadBlock(FMTransferInfo info, quint64 size);
    void endUpload(UploadRun& run, const FMTransferInfo& info, quint64 code);
    // Sends the run's batch and ends its rows.
    void sendBatch(UploadRun& run);
    // Ends the rows of a sent batch (their local paths; the marks of their
    // server paths) with its result.
    void batchUploadEnd(const QStringList& paths, const QHash<QString, QString>& marks, quint64 result);
    // Marks of ended blocks, released by the worker that set them; not the
    // mark of a row the worker has handed out anew meanwhile (resumed while
    // its cancelled block ran), which its new run holds.
    void releaseEndedBlockMarks(UploadRun& run);

    // A row taken while a sync pass sends its path: back to waiting, held
    // back until the worker's next idle resume.
    void deferUploadRow(const FMTransferInfo& info);
    // A row handed out but never started: back to waiting, unless it
    // changed meanwhile (stopped, or handed out anew).
    void giveBackRow(const FMTransferInfo& info);

    // Quota of one need against the record; strict after a Retry.
    bool fits(quint64 bytes, bool download, bool strict) const;
    bool preTransfer(quint64 bytes, bool download, bool* cancelAllSubscribe);
    // The worker's wait for the GUI thread's answer.
    bool askUploadQuota(quint64 bytes);
    bool askDownloadQuota(quint64 bytes);

    // The items into a server folder.
    static QVariantList uploadItems(const QStringList& paths, const QString& folder);
    // Runs the add thread under the wait dialog; with lookUpFolders it first
    // fills each item's "IsFolder" from the path tree.
    void runAddThread(const QVariantList& items, bool isUpload, bool lookUpFolders);
    void addTaskProc(const QVariantList& items, bool isUpload);
    // The rows of a server folder's files; names no local file can take are
    // added to refusedNames (doDownloadFolder shows them at once).
    quint64 downloadFolderRows(int type, int mode, const QString& localFolder, const QString& serverFolder,
                               const QString& cutFolder, bool prepare, QStringList* refusedNames);
    // The folder creator for the recorded folders (not while the logon
    // status is 1); kept until it has ended.
    void startCreateNewFolderThread(const QStringList& paths);
    // With m_threadLock held.
    void dropFinishedThreads();

    // Blocks of both directions still running.
    void blockStarted();
    // One off a count, never below 0.
    static void countDown(std::atomic<int>& count);
    // A block of the direction ended (its count already down): its worker
    // woken.
    void blockEnded(WakeEvent& wake);
    // Waits (at most the time) until the previous workers and blocks ended.
    bool waitForPreviousRuns(int timeoutMs);

    FMTaskListController& m_list;
    std::atomic<FileManagerAppDelegate*> m_delegate{nullptr};
    std::atomic<FMLimitTransferItemController*> m_feeder{nullptr};

    mutable std::mutex m_balanceLock;
    std::shared_ptr<const AccountBalance> m_balance;

    std::atomic<QThread*> m_uploadThread{nullptr};
    std::atomic<QThread*> m_downloadThread{nullptr};
    std::atomic<QThread*> m_calSpeedThread{nullptr};
    std::atomic<QThread*> m_saveTaskThread{nullptr};
    std::mutex m_threadLock;  // starts and stops of threads
    QList<QThread*> m_ended;  // threads kept until they have finished
    std::atomic<int> m_liveUploadWorkers{0};
    // A worker runs and is not waiting for a row.
    std::atomic<bool> m_downloadBusy{false};
    std::atomic<bool> m_uploadBusy{false};

    std::unique_ptr<WakeEvent> m_uploadWake;
    std::unique_ptr<WakeEvent> m_downloadWake;
    std::unique_ptr<WakeEvent> m_calSpeedWake;

    // Blocks running per direction (never below 0), and of both.
    std::atomic<int> m_multipleUploadCount{0};
    std::atomic<int> m_multipleDownloadCount{0};
    std::atomic<int> m_blocksStarted[2] = {0, 0};
    mutable std::mutex m_blockLock;
    std::condition_variable m_blocksDone;
    int m_liveBlocks = 0;  // under m_blockLock
    // Download rows the worker prepared while all its blocks ran, in list
    // order; a block that ends runs the first. Non-empty only while
    // m_multipleDownloadCount is at its bound; both change under the lock.
    struct PreparedDownload {
        FMTransferInfo info;
        quint64 size = 0;
    };
    mutable std::mutex m_preparedLock;
    std::deque<PreparedDownload> m_preparedDownloads;

    // The upload worker's batch and held-back rows, for findBatchPath.
    std::mutex m_batchLock;
    std::shared_ptr<BatchMode> m_batchMode;
    QSet<QString> m_deferred;  // local paths
    // Ended upload blocks' server paths, whose marks the worker releases.
    std::mutex m_endedMarkLock;
    QStringList m_endedBlockMarks;

    // The save thread.
    vlm::DispatchSemaphore m_saveSemaphoreID{1};
    std::atomic<bool> m_isSavingTask{false};
    mutable std::mutex m_saveTimeLock;
    QDateTime m_lastSaveTaskTime;
};

}  // namespace queue
