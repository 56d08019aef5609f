/*
 * Holds the figures of one operation behind a mutex and runs a detached thread that keeps asking
 * the service about them. startRefreshThread claims the single Running state, and
 * refreshPrgInfoProc then alternates between a timed sleep and a question until the operation
 * ends, is cancelled or reaches 100 %. A cancel and the end mark of -1 in m_totalSize both reach
 * that thread through m_changed, which also tells waitRefreshThreadFinished that the thread is
 * done.
 */
#include "OperationProgress.h"

#include "ClientLog.h"
#include "ResultCode.h"
#include "TransferApiUtil.h"

#include <QRandomGenerator>

#include <chrono>
#include <system_error>
#include <thread>

namespace {

// The poller's wait between two questions.
constexpr std::chrono::milliseconds kPollInterval(500);

}  // namespace

std::shared_ptr<OperationProgress> OperationProgress::create() { return std::make_shared<OperationProgress>(); }

// Defines a getter and setter pair that locks for one field at a time, so two getters called in a
// row may return figures of different reports. These setters notify nobody because no wait tests
// their fields; total size and cancel do, and are written out by hand below.
#define VLM_PROGRESS_FIELD(Type, Param, name, setter) \
    Type OperationProgress::name() const {            \
        std::lock_guard<std::mutex> g(m_mutex);       \
        return m_##name;                              \
    }                                                 \
    void OperationProgress::setter(Param value) {     \
        std::lock_guard<std::mutex> g(m_mutex);       \
        m_##name = value;                             \
    }
VLM_PROGRESS_FIELD(quint64, quint64, doneSize, setDoneSize)
VLM_PROGRESS_FIELD(quint64, quint64, totalFiles, setTotalFiles)
VLM_PROGRESS_FIELD(quint64, quint64, doneFiles, setDoneFiles)
VLM_PROGRESS_FIELD(quint64, quint64, totalFolders, setTotalFolders)
VLM_PROGRESS_FIELD(quint64, quint64, doneFolders, setDoneFolders)
VLM_PROGRESS_FIELD(QString, const QString&, estimateTime, setEstimateTime)
VLM_PROGRESS_FIELD(QString, const QString&, operatingFile, setOperatingFile)
VLM_PROGRESS_FIELD(quint64, quint64, percent, setPercent)
#undef VLM_PROGRESS_FIELD

qint64 OperationProgress::totalSize() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_totalSize;
}

void OperationProgress::setTotalSize(qint64 value) {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_totalSize = value;
    }
    // Lets an end mark of -1 stop the poller at once instead of after the rest of its 500 ms
    // sleep.
    m_changed.notify_all();
}

bool OperationProgress::isCanceled() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_isCanceled;
}

void OperationProgress::setCanceled(bool value) {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_isCanceled = value;
    }
    m_changed.notify_all();
}

QString OperationProgress::GetProgressID() {
    // The id is made and read under one lock, so two threads that ask first at the same time still
    // get the same text.
    std::lock_guard<std::mutex> g(m_mutex);
    // Random, not time-seeded: two operations started in the same second
    // must not report under one id.
    if (m_progressID.isNull()) m_progressID = QString::number(QRandomGenerator::system()->generate64());
    return m_progressID;
}

bool OperationProgress::applyFigures(const Figures& figures) {
    std::lock_guard<std::mutex> g(m_mutex);
    // A report that was on its way when the operation ended must not undo
    // the end: the poller would ask on until the dialog is cancelled.
    if (m_totalSize == -1) return false;
    m_totalSize = figures.totalSize;
    m_doneSize = figures.doneSize;
    m_totalFiles = figures.totalFiles;
    m_doneFiles = figures.doneFiles;
    m_totalFolders = figures.totalFolders;
    m_doneFolders = figures.doneFolders;
    m_estimateTime = figures.estimateTime;
    m_operatingFile = figures.operatingFile;
    return true;
}

bool OperationProgress::startRefreshThread() {
    // Gives null when no std::shared_ptr owns the record, where shared_from_this would throw. The
    // pointer is later copied into the thread to keep the record alive.
    std::shared_ptr<OperationProgress> self = weak_from_this().lock();
    if (!self) return false;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        // The state is claimed before the thread exists, so concurrent calls cannot start two
        // pollers. Finished is refused as well: a record is polled at most once.
        if (m_poller != Poller::NotStarted) return false;
        m_poller = Poller::Running;
    }
    try {
        // The thread holds the record; nothing waits for it to end.
        std::thread([self] { self->refreshPrgInfoProc(); }).detach();
    } catch (const std::system_error& e) {
        qCWarning(lcClient) << "OperationProgress: the poller cannot start:" << e.what();
        // Finished, not NotStarted, so a failed start is final: waiters return and a later call
        // answers false.
        std::lock_guard<std::mutex> g(m_mutex);
        m_poller = Poller::Finished;
        m_changed.notify_all();
        return false;
    }
    return true;
}

bool OperationProgress::isRefreshThreadRunning() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_poller == Poller::Running;
}

bool OperationProgress::waitRefreshThreadFinished(int timeoutMs) const {
    std::unique_lock<std::mutex> g(m_mutex);
    // The result is the condition's value at the end, so a poller that finishes right at the
    // timeout still counts as finished.
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return m_poller != Poller::Running; });
}

void OperationProgress::refreshPrgInfoProc() {
    for (;;) {
        bool cancelled = false;
        {
            std::unique_lock<std::mutex> g(m_mutex);
            // A wake-up that brings neither a cancel nor the end, such as a positive total size,
            // goes back to sleep for the remainder of the 500 ms.
            m_changed.wait_for(g, kPollInterval, [this] { return m_isCanceled || m_totalSize == -1; });
            cancelled = m_isCanceled;
            // Cancel takes precedence: when the operation has ended and was cancelled too, the
            // stop question is still sent.
            if (!cancelled && m_totalSize == -1) break;
            // Must come before the question, which reads the stop action from this value. From
            // here on applyFigures also refuses late reports.
            if (cancelled) m_totalSize = -1;
        }
        if (cancelled) {
            // With totalSize -1 the question carries the stop action.
            TransferApiUtil::GetProgressInformation(this);
            break;
        }
        // Asked without holding m_mutex, since the call works on this same record, whose accessors
        // lock it.
        if (TransferApiUtil::GetProgressInformation(this) != KespNoError) continue;
        std::lock_guard<std::mutex> g(m_mutex);
        // Zero would divide by zero, and -1 would turn into a huge unsigned number; an end mark is
        // picked up by the next turn's wait.
        if (m_totalSize <= 0) continue;
        // In 64 bits the product would overflow once m_doneSize passes about 1.8e17. The division
        // rounds down: 999 of 1000 gives 99 and is stored, while 1000 of 1000 gives 100 and ends
        // the loop with m_percent left as it was.
        const unsigned __int128 share = static_cast<unsigned __int128>(m_doneSize) * 100u / quint64(m_totalSize);
        if (share > 99) break;  // done as far as the service is concerned
        m_percent = quint64(share);
    }
    // Leaving the loop has released its guards, so this lock does not block on the thread's own
    // hold.
    std::lock_guard<std::mutex> g(m_mutex);
    m_poller = Poller::Finished;
    m_changed.notify_all();
}
