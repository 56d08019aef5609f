#include "queue/FMTransferWndController.h"

#include "queue/FMTransferController.h"
#include "queue/QueueLog.h"
#include "queue/TransferStatusLine.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"

#include <LoadString.h>
#include <MainThread.h>
#include <VLMMessagebox.h>

#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>

namespace queue {

namespace {

QString text(const char* key, const char* defaultValue = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromLatin1(defaultValue));
}

const QString kResumeBtn = QStringLiteral("resumeBtn");
const QString kStopBtn = QStringLiteral("stopBtn");
const QString kDeleteBtn = QStringLiteral("deleteBtn");
const QString kSyncRotateBtn = QStringLiteral("syncRotateBtn");

std::atomic<int> g_refreshIntervalMs{1000};

}  // namespace

// refreshTableViewProc: refreshUI, then a sleep of a second, ended at once by
// a cancel. The thread never waits for the GUI thread: the hand-over runs
// there while it sleeps.
class FMTransferWndController::RefreshThread {
public:
    explicit RefreshThread(FMTransferWndController& owner)
        : m_owner(owner), m_interval(g_refreshIntervalMs.load()), m_thread(vlm::createThread([this] { run(); })) {
        m_thread->setObjectName(QStringLiteral("refreshTableViewProc"));
    }
    RefreshThread(const RefreshThread&) = delete;
    RefreshThread& operator=(const RefreshThread&) = delete;

    QThread* thread() const { return m_thread.get(); }
    void start() { m_thread->start(); }
    // Its end, seen by the caller (and by a thread sanitizer) before it goes on.
    void wait() { vlm::waitForThread(m_thread.get()); }
    bool hasEnded() { return vlm::waitForThread(m_thread.get(), QDeadlineTimer(0)); }
    void cancel() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_cancelled = true;
        }
        m_wake.notify_all();
    }
    bool isCancelled() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_cancelled;
    }

private:
    void run() {
        while (!isCancelled()) {
            m_owner.refreshUI();
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_wake.wait_for(lock, m_interval, [this] { return m_cancelled; })) return;
        }
    }

    FMTransferWndController& m_owner;
    const std::chrono::milliseconds m_interval;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_cancelled = false;
    const std::unique_ptr<QThread> m_thread;  // last: made once the rest is
};

FMTransferWndController::FMTransferWndController(FMTaskListController& list, QObject* parent)
    : QObject(parent), m_list(list), m_model(list), m_selection(&m_model) {}

FMTransferWndController::~FMTransferWndController() {
    *m_alive = false;
    if (m_list.listView() == this) m_list.setListView(nullptr);
    std::vector<RefreshThread*> threads;
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        threads = m_oldThreads;
        if (m_refreshThread) threads.push_back(m_refreshThread);
        m_oldThreads.clear();
        m_refreshThread = nullptr;
    }
    // A refresh thread never waits for this (GUI) thread; a hand-over still
    // queued finds the controller gone and does nothing.
    for (RefreshThread* thread : threads) {
        thread->cancel();
        thread->wait();
        delete thread;
    }
}

FMTransferWndController& FMTransferWndController::shareTransferWndController() {
    static auto* window = [] {
        auto* made = new FMTransferWndController(FMTaskListController::shareTaskListController());
        made->setResumeSaveThread([] { FMTransferController::shareTransferController().resumeSaveThread(); });
        return made;
    }();
    return *window;
}

void FMTransferWndController::setRefreshIntervalForTesting(int ms) { g_refreshIntervalMs.store(ms); }

void FMTransferWndController::setView(TransferWndView* view) {
    m_view = view;
    // A new view shows nothing yet.
    std::lock_guard<std::mutex> shown(m_shownLock);
    m_shownEmpty = false;
}

void FMTransferWndController::awakeFromNib() {
    initControlTitle();
    m_list.setListView(this);
    startRefreshTableThread();
    refreshTransferStatus();
}

void FMTransferWndController::initControlTitle() {
    if (!m_view) return;
    m_view->setItemTitle(kResumeBtn, text("IDS_STRRESUME"));
    m_view->setItemTitle(kStopBtn, text("IDS_STRSTOP"));
    m_view->setItemTitle(kDeleteBtn, text("menuItemDelete"));
    for (const QString& field : {kResumeBtn, kStopBtn, kDeleteBtn, kSyncRotateBtn})
        m_view->setItemEnabled(field, false);
}

// ---------------------------------------------------------------- refresh

void FMTransferWndController::startRefreshTableThread() {
    auto* thread = new RefreshThread(*this);
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        // Threads cancelled by earlier starts that have ended are deleted;
        // running ones are left alone. The one replaced now stays until the
        // next start, so that whoever last asked for the current thread can
        // still look at it.
        for (auto it = m_oldThreads.begin(); it != m_oldThreads.end();) {
            if ((*it)->hasEnded()) {
                delete *it;
                it = m_oldThreads.erase(it);
            } else {
                ++it;
            }
        }
        if (m_refreshThread) {
            m_refreshThread->cancel();
            m_oldThreads.push_back(m_refreshThread);
        }
        m_refreshThread = thread;
    }
    thread->start();
}

void FMTransferWndController::stopRefreshTableThread() {
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_refreshThread) m_refreshThread->cancel();
}

QThread* FMTransferWndController::refreshTableThread() const {
    std::lock_guard<std::mutex> guard(m_threadLock);
    return m_refreshThread ? m_refreshThread->thread() : nullptr;
}

void FMTransferWndController::refreshUI() {
    if (vlm::isMainThread()) {
        if (m_isUIReloading.exchange(true)) return;
        refreshUIProc();
        m_isUIReloading.store(false);
        return;
    }
    // An idle pane: the GUI thread is left asleep.
    if (showsTheEmptyListAsItIs()) return;
    // One hand-over at a time: while the last one waits for the GUI thread
    // (busy, or in a modal loop) no second one is queued behind it. The
    // caller does not wait for it; the refresh thread's sleep of a second
    // runs meanwhile, so a refresh costs it one wake-up and the GUI thread
    // one. A call that finds the controller gone does nothing.
    if (m_isUIReloading.exchange(true)) return;
    vlm::postToMainThread([this, alive = m_alive] {
        if (!*alive) return;
        refreshUIProc();
        m_isUIReloading.store(false);
    });
}

bool FMTransferWndController::showsTheEmptyListAsItIs() const {
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    if (sync.bStartingTask() || sync.bStopingTask() || m_list.getTaskCount() != 0) return false;
    const bool logon = FMLogonController::isLogon();
    const QString message = sync.strTaskMsg();
    std::lock_guard<std::mutex> guard(m_shownLock);
    return m_shownEmpty && m_shownLogon == logon && m_shownMessage == message;
}

void FMTransferWndController::refreshUIProc() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_model.setRows(m_list.getTaskArrayCopy());
    {
        std::lock_guard<std::mutex> shown(m_shownLock);
        m_shownEmpty = m_model.rowCount() == 0;
    }
    refreshTransferStatus();
    refreshButtonState();
}

void FMTransferWndController::setEnabled(const QString& field, bool enabled) {
    if (field == kStopBtn) m_stopEnabled = enabled;
    if (m_view) m_view->setItemEnabled(field, enabled);
}

void FMTransferWndController::refreshButtonState() {
    const bool logon = FMLogonController::isLogon();
    setEnabled(kSyncRotateBtn, logon);
    {
        std::lock_guard<std::mutex> shown(m_shownLock);
        m_shownLogon = logon;
    }
    // The sync manager's one-shot requests.
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    if (sync.bStartingTask()) {
        if (m_view) m_view->startSyncBtnRotate();
        sync.setBStartingTask(false);
    }
    if (sync.bStopingTask()) {
        if (m_view) m_view->stopSyncBtnRotate();
        sync.setBStopingTask(false);
    }
    const bool rows = m_model.rowCount() > 0;
    setEnabled(kStopBtn, rows && !m_list.isAllTaskStopped());
    setEnabled(kResumeBtn, rows && !m_list.isAllTaskRunning());
    setEnabled(kDeleteBtn, rows);
}

void FMTransferWndController::refreshTransferStatus() {
    vlm::postToMainThread([this, alive = m_alive] {
        if (*alive) applyTransferStatus();
    });
}

void FMTransferWndController::forgetShownForTesting() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_transferStatus = QStringLiteral("");
    std::lock_guard<std::mutex> shown(m_shownLock);
    m_shownEmpty = false;
    m_shownLogon = false;
    m_shownMessage = QString();
}

QString FMTransferWndController::transferStatus() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_transferStatus;
}

void FMTransferWndController::applyTransferStatus() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto setStatus = [this](const QString& value) {
        m_transferStatus = value;
        if (m_view) m_view->setStatusText(value);
    };
    bool syncMessageShown = false;
    const QString message = ManageSyncTask::shareManageSyncTask().strTaskMsg();
    {
        std::lock_guard<std::mutex> shown(m_shownLock);
        m_shownMessage = message;
    }
    if (!message.isEmpty()) {
        if (message != m_transferStatus) setStatus(message);
        syncMessageShown = true;
    }
    const QString line = transferStatusText(TransferStatusFigures::of(m_list, m_stopEnabled));
    if (line.compare(m_transferStatus, Qt::CaseInsensitive) == 0) return;
    // While nothing can be stopped a sync message keeps the line; the
    // tooltip still tells the queue's state.
    if (m_stopEnabled || !syncMessageShown) setStatus(line);
    if (m_view) m_view->setStatusToolTip(line);
}

// ---------------------------------------------------------------- actions

TaskRows FMTransferWndController::selectedRows() const {
    QList<int> positions;
    for (const QItemSelectionRange& range : m_selection.selection())
        for (int row = range.top(); row <= range.bottom(); ++row) positions.append(row);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    TaskRows rows;
    for (int position : positions)
        if (const TaskRow row = m_model.rowAt(position)) rows.append(row);
    return rows;
}

TaskRows FMTransferWndController::selectedItems() const {
    {
        std::lock_guard<std::mutex> guard(m_selectedLock);
        if (m_hasCaptured) return m_captured;
    }
    return vlm::isMainThread() ? selectedRows() : TaskRows();
}

void FMTransferWndController::askAndApply(const char* key, void (FMTaskListController::*operation)(bool)) {
    const QString info = text(key);
    const int answer = selectedRows().isEmpty()
                           ? VLMMessagebox::InitWithMessage(QStringLiteral(""), info, 2)
                           : VLMMessagebox::InitWithMessage(QStringLiteral(""), info, 2, text("applyToSelectedItem"));
    if (answer != VLMMessagebox::kYesChecked && answer != VLMMessagebox::kYes) return;
    const bool selectedOnly = answer == VLMMessagebox::kYesChecked;
    // The rows selected when the user answered (refreshes went on under the
    // question); the list skips those that are gone meanwhile.
    {
        std::lock_guard<std::mutex> guard(m_selectedLock);
        m_hasCaptured = selectedOnly;
        m_captured = selectedOnly ? selectedRows() : TaskRows();
    }
    qCInfo(lcQueue) << "transfer pane:" << key << (selectedOnly ? "selected rows" : "all rows");
    (m_list.*operation)(selectedOnly);
    {
        std::lock_guard<std::mutex> guard(m_selectedLock);
        m_hasCaptured = false;
        m_captured.clear();
    }
    if (m_resumeSaveThread) m_resumeSaveThread();
    refreshButtonState();
    refreshTransferStatus();
}

void FMTransferWndController::resumeAction() { askAndApply("resumeAllTask", &FMTaskListController::resumeAllTask); }

void FMTransferWndController::stopAction() {
    askAndApply("stopAllTask", qOverload<bool>(&FMTaskListController::stopAllTask));
}

void FMTransferWndController::deleteAction() { askAndApply("deleteAllTask", &FMTaskListController::deleteAllTask); }

void FMTransferWndController::syncRotateAction() {
    if (!FMLogonController::isLogon()) return;
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    if (!sync.taskList().isEmpty()) {
        sync.showManageTaskView();
    } else if (FMGlobalFunction::isAllowShowWelcomeSyncWindow()) {
        const auto make = Neighbours::current().makeWelcomeSyncWindow;
        if (auto window = make ? make() : nullptr) {
            window->setShowType(2);
            window->runModal();
        }
    } else {
        VLMMessagebox::InitWithMessage(QStringLiteral(""), text("NoSynchronization"), 0);
    }
}

void FMTransferWndController::cancelAllTask() { m_list.cancelAllTask(); }

void FMTransferWndController::removeAllItems() {
    vlm::postToMainThread([this, alive = m_alive] {
        if (*alive) refreshUIProc();
    });
}

void FMTransferWndController::clearAllTask() {
    m_list.clearAllTaks();
    removeAllItems();
}

// ------------------------------------------------------------ status colour

QStringList FMTransferWndController::normalStatusTexts() {
    return {text("transferring", "Transferring"), text("waiting", "waiting"), text("stopped", "Stopped"),
            text("stringCancel", "Cancel")};
}

bool FMTransferWndController::isErrorStatus(const QString& status) { return !normalStatusTexts().contains(status); }

FMTransferWndController::CellColor FMTransferWndController::willDisplayCell(const QModelIndex& index) const {
    // The table is switched and painted on the GUI thread only, so a paint
    // never meets a half-switched table.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (index.column() != TaskArrayModel::kStatusColumn) return CellColor::Unchanged;
    if (isErrorStatus(index.data().toString())) return CellColor::Red;
    return m_view && m_view->isDarkAppearance() ? CellColor::White : CellColor::Black;
}

}  // namespace queue
