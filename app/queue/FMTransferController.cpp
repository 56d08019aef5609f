#include "queue/FMTransferController.h"

#include "queue/FMLimitTransferItemController.h"
#include "queue/QueueLog.h"

#include <BatchMode.h>
#include <MainThread.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QDeadlineTimer>
#include <QThread>
#include <QVariantMap>

#include <chrono>

namespace queue {

// ------------------------------------------------------------ lifetime

FMTransferController::FMTransferController(FMTaskListController& list)
    : m_list(list),
      m_uploadWake(std::make_unique<WakeEvent>()),
      m_downloadWake(std::make_unique<WakeEvent>()),
      m_calSpeedWake(std::make_unique<WakeEvent>()),
      m_batchMode(std::make_shared<BatchMode>()),
      m_lastSaveTaskTime(QDateTime::currentDateTimeUtc()) {
    m_list.setFindBatchPath([this](const QString& localPath) { return findBatchPath(localPath); });
    m_list.setRowWaitingHook([this](int type) {
        (type == kTaskUpload ? m_uploadWake : m_downloadWake)->signal();
        m_calSpeedWake->signal();
    });
}

FMTransferController::~FMTransferController() {
    // Only controllers of tests end. The end of a row, on a worker or in a
    // block, asks for a save, which takes m_threadLock: the workers and the
    // blocks are waited for without it, and only then the other threads.
    m_list.setFindBatchPath({});
    m_list.setRowWaitingHook({});
    stopTranferThread();
    for (QThread* worker : {m_uploadThread.load(), m_downloadThread.load()})
        if (worker) worker->wait();
    {
        std::unique_lock<std::mutex> lock(m_blockLock);
        m_blocksDone.wait(lock, [this] { return m_liveBlocks == 0; });
    }
    std::lock_guard<std::mutex> guard(m_threadLock);
    for (QThread* thread :
         {m_uploadThread.load(), m_downloadThread.load(), m_calSpeedThread.load(), m_saveTaskThread.load()})
        if (thread && !m_ended.contains(thread)) m_ended << thread;
    for (QThread* thread : m_ended) thread->requestInterruption();
    for (WakeEvent* wake : {m_uploadWake.get(), m_downloadWake.get(), m_calSpeedWake.get()}) wake->signal();
    m_saveSemaphoreID.signal();
    for (QThread* thread : m_ended) {
        vlm::waitForThread(thread);
        delete thread;
    }
}

FMTransferController& FMTransferController::shareTransferController() {
    static auto* controller = new FMTransferController(FMTaskListController::shareTaskListController());
    return *controller;
}

std::shared_ptr<const AccountBalance> FMTransferController::accountBalance() const {
    std::lock_guard<std::mutex> guard(m_balanceLock);
    return m_balance;
}

quint64 FMTransferController::initAccountBalance(bool value) {
    if (!value) return KespNoError;
    auto balance = std::make_shared<AccountBalance>();
    const quint64 ret = TransferApiUtil::GetAccountBalance(*balance);
    // A failed fetch keeps the record as it was.
    if (ret != KespNoError) return ret;
    std::lock_guard<std::mutex> guard(m_balanceLock);
    m_balance = std::move(balance);
    return ret;
}

QDateTime FMTransferController::lastSaveTaskTime() const {
    std::lock_guard<std::mutex> guard(m_saveTimeLock);
    return m_lastSaveTaskTime;
}

// ------------------------------------------------------------ history

void FMTransferController::loadHistory() {
    bool queueReadWhole = m_list.loadTaskList();
    if (FMLimitTransferItemController* limit = feeder()) queueReadWhole = limit->loadTaskLitst() && queueReadWhole;
    FMShareTaskController::shareTaskController().loadShareTaskInfo(queueReadWhole);
    // Rows of pending shares stored by an earlier run: each counts in its
    // share once, so that the share completes when they end.
    for (const TaskRow& row : m_list.getTaskArrayCopy())
        if (row->type() == kTaskUpload && row->mode() == kTaskModeShare) FMTaskListController::countInShare(row);
    // A pending share none of them counted into has lost its uploads (the
    // stored list was damaged and went to the trash): the store drops it now
    // and tells the user which, rather than at the log-off's store unseen.
    // With a queue not read whole (busy, a read error) the uploads may still
    // be there: no share is judged, each stays as stored for the next logon.
    FMShareTaskController::shareTaskController().storeShareTaskInfo();
    resumeSaveThread();
    startTransferThread();
    startCalSpeedThread();
    // The rows loaded stopped: the status line tells of them at once, not
    // only at the transfer pane's next refresh.
    if (TaskListView* view = m_list.listView()) view->refreshTransferStatus();
}

void FMTransferController::saveHistory() { FMShareTaskController::shareTaskController().storeShareTaskInfo(); }

// ------------------------------------------------------------ threads

namespace {

// Keeps the finished threads of the list deleted; running ones stay.
void dropFinished(QList<QThread*>& kept) {
    for (auto it = kept.begin(); it != kept.end();) {
        if ((*it)->isFinished()) {
            vlm::waitForThread(*it);
            delete *it;
            it = kept.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

void FMTransferController::dropFinishedThreads() { dropFinished(m_ended); }

void FMTransferController::blockStarted() {
    std::lock_guard<std::mutex> guard(m_blockLock);
    ++m_liveBlocks;
}

void FMTransferController::countDown(std::atomic<int>& count) {
    int now = count.load();
    while (now > 0 && !count.compare_exchange_weak(now, now - 1)) {}
}

void FMTransferController::blockEnded(WakeEvent& wake) {
    wake.signal();
    std::lock_guard<std::mutex> guard(m_blockLock);
    if (m_liveBlocks > 0) --m_liveBlocks;
    m_blocksDone.notify_all();
}

bool FMTransferController::workersIdle() const {
    if (m_downloadBusy.load() || m_uploadBusy.load()) return false;
    std::lock_guard<std::mutex> guard(m_blockLock);
    return m_liveBlocks == 0;
}

bool FMTransferController::waitForPreviousRuns(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (QThread* worker : {m_uploadThread.load(), m_downloadThread.load()}) {
        if (!worker) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !worker->wait(QDeadlineTimer(left.count()))) return false;
    }
    std::unique_lock<std::mutex> lock(m_blockLock);
    return m_blocksDone.wait_until(lock, deadline, [this] { return m_liveBlocks == 0; });
}

void FMTransferController::startTransferThread() {
    std::lock_guard<std::mutex> guard(m_threadLock);
    // An early logon after a log-off: the last run's workers and blocks may
    // still be ending; two upload workers must never run at once.
    if (!waitForPreviousRuns(30000))
        qCDebug(lcQueue) << "startTransferThread: the previous workers or blocks still run after 30 s";
    for (QThread* worker : {m_uploadThread.load(), m_downloadThread.load()})
        if (worker && !m_ended.contains(worker)) m_ended << worker;
    dropFinished(m_ended);
    QThread* upload = vlm::createThread([this] { uploadProc(QThread::currentThread()); });
    QThread* download = vlm::createThread([this] { downloadProc(QThread::currentThread()); });
    upload->setObjectName(QStringLiteral("uploadProc"));
    download->setObjectName(QStringLiteral("downloadProc"));
    m_uploadThread.store(upload);
    m_downloadThread.store(download);
    upload->start();
    download->start();
    if (FMLimitTransferItemController* limit = feeder()) {
        limit->startThread();
        limit->startCreateFolderThread();
    }
}

void FMTransferController::stopTranferThread() {
    for (QThread* worker : {m_uploadThread.load(), m_downloadThread.load()})
        if (worker) worker->requestInterruption();
    m_uploadWake->signal();
    m_downloadWake->signal();
}

void FMTransferController::startCalSpeedThread() {
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (QThread* old = m_calSpeedThread.load()) {
        old->requestInterruption();
        m_calSpeedWake->signal();
        if (!m_ended.contains(old)) m_ended << old;
    }
    dropFinished(m_ended);
    QThread* sampler = vlm::createThread([this] { calSpeedProc(QThread::currentThread()); });
    sampler->setObjectName(QStringLiteral("calSpeedProc"));
    m_calSpeedThread.store(sampler);
    sampler->start();
}

void FMTransferController::stopCalSpeedThread() {
    if (QThread* sampler = m_calSpeedThread.load()) sampler->requestInterruption();
    m_calSpeedWake->signal();
}

void FMTransferController::resumeSaveThread() {
    // A save already pending is made when its throttle ends: the save thread
    // needs waking only for the first request, or for an empty list (stored
    // at once). The change asking for the save came before the flag, so the
    // pending save stores it.
    const bool pending = m_isSavingTask.exchange(true);
    const bool wake = !pending || m_list.getTaskCount() == 0;
    std::lock_guard<std::mutex> guard(m_threadLock);
    QThread* saver = m_saveTaskThread.load();
    if (saver && !saver->isFinished()) {
        if (wake) m_saveSemaphoreID.signal();
        return;
    }
    if (saver && !m_ended.contains(saver)) m_ended << saver;
    dropFinished(m_ended);
    saver = vlm::createThread([this] { saveTaskListProc(QThread::currentThread()); });
    saver->setObjectName(QStringLiteral("saveTaskListProc"));
    m_saveTaskThread.store(saver);
    saver->start();
}

// ------------------------------------------------------------ sampler

namespace {

struct SpeedSide {
    std::deque<std::pair<qint64, std::chrono::steady_clock::time_point>> samples;
    int speed = 0;

    int sample(qint64 remain, qint64 done) {
        if (remain < 1) {
            samples.clear();
            speed = 0;
            return speed;
        }
        const auto now = std::chrono::steady_clock::now();
        if (samples.size() >= 100) samples.pop_front();
        samples.emplace_back(done, now);
        const double seconds = std::chrono::duration<double>(now - samples.front().second).count();
        if (seconds > 0) speed = int(double(done - samples.front().first) / seconds);
        return speed;
    }
};

}  // namespace

void FMTransferController::calSpeedProc(QThread* self) {
    using namespace std::chrono;
    SpeedSide up, down;
    while (!self->isInterruptionRequested()) {
        const qint64 upRemain = m_list.bytesRemainUpload(), downRemain = m_list.bytesRemainDownload();
        m_list.setSpeedUpload(up.sample(upRemain, m_list.bytesUploaded()));
        m_list.setSpeedDownload(down.sample(downRemain, m_list.bytesDownloaded()));
        // Nothing left to transfer (both speeds are 0 now): asleep until a
        // row waits. Its bytes are counted under the list's lock right after
        // the signal, and the cycle's pause below comes before the next look.
        if (upRemain < 1 && downRemain < 1) m_calSpeedWake->wait(-1);
        // A cycle of about 0.2 s, ended early only by a stop.
        const auto end = steady_clock::now() + milliseconds(200);
        for (auto now = steady_clock::now(); now < end && !self->isInterruptionRequested(); now = steady_clock::now())
            m_calSpeedWake->wait(int(duration_cast<milliseconds>(end - now).count()) + 1);
    }
}

// ------------------------------------------------------------ save thread

void FMTransferController::saveTaskListProc(QThread* self) {
    using namespace std::chrono;
    auto waitStep = [&](milliseconds total) {
        // Until a save is asked for (the semaphore) or the time is up; an
        // interruption signals the semaphore too. A log-off's cancel is seen
        // when the wait ends: meanwhile every store is refused anyway.
        if (!self->isInterruptionRequested() && !m_list.isCancelSaveTask()) m_saveSemaphoreID.waitFor(total);
    };
    while (!self->isInterruptionRequested() && !m_list.isCancelSaveTask()) {
        milliseconds wait(10000);
        if (m_isSavingTask.load()) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            const qint64 since = lastSaveTaskTime().msecsTo(now);
            if (since > 5000 || m_list.getTaskCount() == 0) {
                m_isSavingTask.store(false);
                {
                    std::lock_guard<std::mutex> guard(m_saveTimeLock);
                    m_lastSaveTaskTime = now;
                }
                m_list.storeTaskList();
            } else {
                // Throttled: the save stays pending until 5 s have passed.
                wait = milliseconds(std::max<qint64>(1, 5001 - since));
            }
        }
        waitStep(wait);
    }
}

// ------------------------------------------------------------ batch hook

bool FMTransferController::findBatchPath(const QString& localPath) {
    std::shared_ptr<BatchMode> batch;
    {
        std::lock_guard<std::mutex> guard(m_batchLock);
        if (m_deferred.contains(localPath)) return true;
        batch = m_batchMode;
    }
    return batch && batch->checkBatchDict().contains(localPath);
}

}  // namespace queue
