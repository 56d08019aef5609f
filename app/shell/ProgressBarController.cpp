/*
 * Runs one modal dialog per worker thread and ties the worker's life to it. Entering builds the
 * dialog on the GUI thread; the first show starts the worker, then the record's poller and the
 * refresh timer, which copies the record's figures to the view. The worker's end comes back
 * through workerFinished() to the manager, which ends the modal run. Worker threads reach their
 * dialog through the shared list, keyed by thread, while views and timers are touched on the GUI
 * thread.
 */
#include "shell/ProgressBarController.h"

#include <StringFormat.h>

#include <QThread>

namespace {

// Asked once for each dialog that opens, so a new factory affects later dialogs only.
WorkerDialogFactory<ProgressWndView, ProgressBarWndController> g_factory;

constexpr int kRefreshIntervalMs = 1000;

class WindowlessProgressView : public workerdialog::WindowlessView<ProgressWndView, ProgressBarWndController> {
public:
    // Passing windowDidShow() to the base lets the worker start although no window ever appears.
    explicit WindowlessProgressView(ProgressBarWndController& controller)
        : WindowlessView(controller, [&controller] { controller.windowDidShow(); }) {}
    void setMessage(const QString&) override {}
    void setPercent(int) override {}
    void setEstimateTime(const QString&) override {}
    void setTotalObjects(const QString&) override {}
    void setLeftObjects(const QString&) override {}
};

}  // namespace

// ---- One dialog ----

ProgressBarWndController::ProgressBarWndController(QThread* thread)
    : WorkerDialogController(thread), m_progressInfo(OperationProgress::create()) {
    m_refresh.setInterval(kRefreshIntervalMs);
    // With this as context object, the connection goes away with the dialog.
    QObject::connect(&m_refresh, &QTimer::timeout, this, [this] { refreshDisplay(); });
}

ProgressBarWndController::~ProgressBarWndController() = default;

void ProgressBarWndController::windowDidShow() {
    // A window can be shown more than once; the flag is set before the start, so the worker is
    // started at most once. If the start fails, neither poller nor timer runs.
    if (m_hasStart) return;
    m_hasStart = true;
    if (!startWorker()) return;
    m_progressInfo->startRefreshThread();
    m_refresh.start();
}

// Does not end the modal run: that waits for the worker to finish, since the worker still uses the
// record.
void ProgressBarWndController::cancelAction() {
    cancelWorker();
    // The poller asks the service to stop the operation.
    m_progressInfo->setCanceled(true);
}

void ProgressBarWndController::setMessage(const QString& text) {
    if (m_view) m_view->setMessage(text);
}

void ProgressBarWndController::refreshDisplay() {
    if (!m_view) return;
    const OperationProgress& p = *m_progressInfo;
    const quint64 percent = p.percent();
    // The range is checked before the narrowing to int, so a huge value is dropped, not turned
    // into a false percentage.
    if (percent >= 1 && percent <= 100) m_view->setPercent(int(percent));
    const QString estimate = p.estimateTime();
    // An empty but non-null text is passed on and so clears the line.
    if (!estimate.isNull()) m_view->setEstimateTime(estimate);
    const quint64 total = p.totalFiles() + p.totalFolders();
    if (total != 0) m_view->setTotalObjects(stringWithFormat(QStringLiteral("%qu"), {total}));
    // More done than reported in all (a late report) is none left, never a
    // wrapped-around count.
    const quint64 done = p.doneFolders() + p.doneFiles();
    // With 10 in all, 4 done shows 6 left; 12 done gives 0, which is not sent, so the view keeps
    // its last number.
    const quint64 left = total > done ? total - done : 0;
    if (left != 0) m_view->setLeftObjects(stringWithFormat(QStringLiteral("%qu"), {left}));
}

void ProgressBarWndController::workerFinished() {
    ProgressBarController::shareProgressController().LeaveProgressModelEx(progressThread());
}

// ---- The manager ----

ProgressBarController& ProgressBarController::shareProgressController() {
    // Never deleted, so a thread still running at exit does not meet a destroyed list.
    static ProgressBarController* shared = new ProgressBarController;
    return *shared;
}

void ProgressBarController::setWindowFactory(ProgressWndFactory factory) { g_factory.set(std::move(factory)); }

void ProgressBarController::EnterProgressMode(QThread* thread) {
    if (!thread) return;
    workerdialog::enterOnGuiThread([this, thread] { enterOnMainThread(thread); });
}

void ProgressBarController::enterOnMainThread(QThread* thread) {
    auto* dialog = new ProgressBarWndController(thread);
    m_progressArray.live(dialog, "EnterProgressMode", [dialog] {
        dialog->m_view = g_factory.make(*dialog);
        // The view must be in place before the run, because the first show starts the worker,
        // whose messages go to it.
        if (!dialog->m_view) dialog->m_view = std::make_unique<WindowlessProgressView>(*dialog);
        // Ends only after the worker has finished.
        dialog->m_view->runModal();
        dialog->m_refresh.stop();
    });
    // The poller holds the record for itself; nothing waited for it.
}

OperationProgress* ProgressBarController::getProgressInfo(QThread* thread) {
    if (!thread) return nullptr;
    std::lock_guard<std::mutex> g(m_progressArray.mutex());
    const ProgressBarWndController* d = m_progressArray.findLocked(thread);
    // The worker may keep this pointer after the lock is released, because its dialog stays until
    // it has finished.
    return d ? d->progressInfo() : nullptr;
}

void ProgressBarController::SetProgressMessage(QThread* thread, const QString& progressMessage) {
    if (progressMessage.isEmpty()) return;
    m_progressArray.post(thread,
                         [progressMessage](ProgressBarWndController& dialog) { dialog.setMessage(progressMessage); });
}

bool ProgressBarController::IsCancelProgressModel(QThread* thread) { return m_progressArray.isCancelled(thread); }

void ProgressBarController::LeaveProgressModel(QThread*) {}

void ProgressBarController::LeaveProgressModelEx(QThread* thread) {
    if (!thread) return;
    const QPointer<ProgressBarWndController> dialog = m_progressArray.guarded(thread);
    if (!dialog) return;
    workerdialog::onGuiThread([dialog] {
        // Checked again on the GUI thread: the dialog may have gone meanwhile, the call may come
        // before the worker's end, and a second call must not finish the run twice.
        if (!dialog || !dialog->workerDone() || dialog->m_modalEnded) return;
        dialog->m_modalEnded = true;
        // The worker has finished, and with it any operation: its poller ends
        // (an operation's call has ended it already) without asking the
        // service to stop anything. Only Cancel and closing send the stop.
        dialog->m_progressInfo->setTotalSize(-1);
        dialog->m_refresh.stop();
        if (dialog->m_view) dialog->m_view->finishModal();
    });
}

int ProgressBarController::openDialogCount() const { return m_progressArray.count(); }

ProgressBarWndController* ProgressBarController::dialogForThread(QThread* thread) const {
    return m_progressArray.find(thread);
}
