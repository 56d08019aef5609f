#include "shell/ProgressBarController.h"

#include "shell/ShellLog.h"
#include "shell/WaitDialogCount.h"
#include "shell/WindowlessModalRun.h"

#include <CurlHandleController.h>
#include <MainThread.h>
#include <ManageLogonStatus.h>
#include <StringFormat.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <algorithm>

namespace {

std::mutex g_factoryLock;
ProgressWndFactory g_factory;

constexpr int kRefreshIntervalMs = 1000;

QString threadText(const QThread* thread) { return QString::asprintf("%p", static_cast<const void*>(thread)); }

bool logonStatusForcesCancel() { return ManageLogonStatus::shareManageLogonStatus().logonStatus() == 1; }

// A dialog without a window: the worker runs while a local event loop (or,
// without an application, the caller) waits for it.
class WindowlessProgressView : public ProgressWndView {
public:
    explicit WindowlessProgressView(ProgressBarWndController& controller) : m_controller(controller) {}
    void setMessage(const QString&) override {}
    void setPercent(int) override {}
    void setEstimateTime(const QString&) override {}
    void setTotalObjects(const QString&) override {}
    void setLeftObjects(const QString&) override {}
    void runModal() override {
        m_run.run(
            &m_controller, [this] { m_controller.windowDidShow(); }, [this] { return m_controller.progressThread(); });
    }
    void finishModal() override { m_run.finish(); }

private:
    ProgressBarWndController& m_controller;
    WindowlessModalRun m_run;
};

}  // namespace

// ---- One dialog ----

ProgressBarWndController::ProgressBarWndController(QThread* thread)
    : m_progressThread(thread), m_progressInfo(OperationProgress::create()) {
    QObject::connect(
        thread, &QThread::started, this,
        [this] {
            std::lock_guard<std::mutex> g(m_idLock);
            m_workerId = std::this_thread::get_id();
        },
        Qt::DirectConnection);
    QObject::connect(
        thread, &QThread::finished, this, [this] { m_workerDone = true; }, Qt::DirectConnection);
    QObject::connect(
        thread, &QThread::finished, this, [this] { workerFinished(); }, Qt::QueuedConnection);
    m_refresh.setInterval(kRefreshIntervalMs);
    QObject::connect(&m_refresh, &QTimer::timeout, this, [this] { refreshDisplay(); });
}

ProgressBarWndController::~ProgressBarWndController() = default;

std::thread::id ProgressBarWndController::workerThreadId() const {
    std::lock_guard<std::mutex> g(m_idLock);
    return m_workerId;
}

void ProgressBarWndController::windowDidShow() {
    if (m_hasStart) return;
    m_hasStart = true;
    if (m_progressThread->isFinished()) {
        m_workerDone = true;
        QMetaObject::invokeMethod(
            this, [this] { workerFinished(); }, Qt::QueuedConnection);
        return;
    }
    if (!m_progressThread->isRunning()) m_progressThread->start();
    m_progressInfo->startRefreshThread();
    m_refresh.start();
}

void ProgressBarWndController::cancelAction() {
    const std::thread::id worker = workerThreadId();
    if (worker != std::thread::id()) CurlHandleController::CancelConnection(worker);
    m_isCanceled = true;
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
    if (percent >= 1 && percent <= 100) m_view->setPercent(int(percent));
    const QString estimate = p.estimateTime();
    if (!estimate.isNull()) m_view->setEstimateTime(estimate);
    const quint64 total = p.totalFiles() + p.totalFolders();
    if (total != 0) m_view->setTotalObjects(stringWithFormat(QStringLiteral("%qu"), {total}));
    // More done than reported in all (a late report) is none left, never a
    // wrapped-around count.
    const quint64 done = p.doneFolders() + p.doneFiles();
    const quint64 left = total > done ? total - done : 0;
    if (left != 0) m_view->setLeftObjects(stringWithFormat(QStringLiteral("%qu"), {left}));
}

void ProgressBarWndController::workerFinished() {
    ProgressBarController::shareProgressController().LeaveProgressModelEx(m_progressThread);
}

// ---- The manager ----

ProgressBarController& ProgressBarController::shareProgressController() {
    static ProgressBarController* shared = new ProgressBarController;
    return *shared;
}

void ProgressBarController::setWindowFactory(ProgressWndFactory factory) {
    std::lock_guard<std::mutex> g(g_factoryLock);
    g_factory = std::move(factory);
}

void ProgressBarController::EnterProgressMode(QThread* thread) {
    if (!thread) return;
    if (!vlm::isMainThread()) {
        vlm::runOnMainThreadAndWait([this, thread] { enterOnMainThread(thread); });
        return;
    }
    enterOnMainThread(thread);
}

void ProgressBarController::enterOnMainThread(QThread* thread) {
    WaitDialogCount::enter();
    auto* dialog = new ProgressBarWndController(thread);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_progressArray.push_back(dialog);
    }
    qCDebug(lcShell).noquote() << "EnterProgressMode:" + threadText(thread);

    ProgressWndFactory factory;
    {
        std::lock_guard<std::mutex> g(g_factoryLock);
        factory = g_factory;
    }
    std::unique_ptr<ProgressWndView> view;
    if (factory && QCoreApplication::instance()) view = factory(*dialog);
    if (!view) view = std::make_unique<WindowlessProgressView>(*dialog);
    dialog->m_view = std::move(view);

    // Ends only after the worker has finished.
    dialog->m_view->runModal();
    dialog->m_refresh.stop();
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_progressArray.erase(std::remove(m_progressArray.begin(), m_progressArray.end(), dialog),
                              m_progressArray.end());
    }
    qCDebug(lcShell).noquote() << "EnterProgressMode remove:" + threadText(thread);
    thread->wait();
    // The poller holds the record for itself; nothing waits for it.
    delete dialog;
    WaitDialogCount::leave();
}

OperationProgress* ProgressBarController::getProgressInfo(QThread* thread) {
    if (!thread) return nullptr;
    std::lock_guard<std::mutex> g(m_lock);
    for (ProgressBarWndController* d : m_progressArray)
        if (d->progressThread() == thread) return d->progressInfo();
    return nullptr;
}

void ProgressBarController::SetProgressMessage(QThread* thread, const QString& progressMessage) {
    if (!thread || progressMessage.isEmpty()) return;
    QPointer<ProgressBarWndController> dialog;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (ProgressBarWndController* d : m_progressArray)
            if (d->progressThread() == thread) dialog = d;
    }
    if (!dialog) return;
    vlm::postToMainThread([dialog, progressMessage] {
        if (dialog) dialog->setMessage(progressMessage);
    });
}

bool ProgressBarController::IsCancelProgressModel(QThread* thread) {
    if (!thread || logonStatusForcesCancel()) return true;
    std::lock_guard<std::mutex> g(m_lock);
    for (ProgressBarWndController* d : m_progressArray)
        if (d->progressThread() == thread) return d->isCanceled();
    return true;
}

void ProgressBarController::LeaveProgressModel(QThread*) {}

void ProgressBarController::LeaveProgressModelEx(QThread* thread) {
    if (!thread) return;
    QPointer<ProgressBarWndController> dialog;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (ProgressBarWndController* d : m_progressArray)
            if (d->progressThread() == thread) dialog = d;
    }
    if (!dialog) return;
    const auto close = [dialog] {
        if (!dialog || !dialog->m_workerDone || dialog->m_modalEnded) return;
        dialog->m_modalEnded = true;
        // The worker has finished, and with it any operation: its poller ends
        // (an operation's call has ended it already) without asking the
        // service to stop anything. Only Cancel and closing send the stop.
        dialog->m_progressInfo->setTotalSize(-1);
        dialog->m_refresh.stop();
        if (dialog->m_view) dialog->m_view->finishModal();
    };
    if (vlm::isMainThread())
        close();
    else
        vlm::postToMainThread(close);
}

int ProgressBarController::openDialogCount() const {
    std::lock_guard<std::mutex> g(m_lock);
    return int(m_progressArray.size());
}

ProgressBarWndController* ProgressBarController::dialogForThread(QThread* thread) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (ProgressBarWndController* d : m_progressArray)
        if (d->progressThread() == thread) return d;
    return nullptr;
}
