#include "shell/FMLoopController.h"

#include "shell/ShellLog.h"
#include "shell/WaitDialogCount.h"
#include "shell/WindowlessModalRun.h"

#include <CurlHandleController.h>
#include <MainThread.h>
#include <ManageLogonStatus.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

std::mutex g_factoryLock;
LoopWndFactory g_factory;
std::atomic<int> g_pauseMs{2000};

QString threadText(const QThread* thread) { return QString::asprintf("%p", static_cast<const void*>(thread)); }

bool logonStatusForcesCancel() { return ManageLogonStatus::shareManageLogonStatus().logonStatus() == 1; }

// A dialog without a window: the worker runs while a local event loop (or,
// without an application, the caller) waits for it.
class WindowlessLoopView : public LoopWndView {
public:
    explicit WindowlessLoopView(FMLoopWndController& controller) : m_controller(controller) {}
    void setDescription(const QString&) override {}
    void runModal() override {
        m_run.run(
            &m_controller, [this] { m_controller.windowDidLoad(); }, [this] { return m_controller.loopThread(); });
    }
    void finishModal() override { m_run.finish(); }

private:
    FMLoopWndController& m_controller;
    WindowlessModalRun m_run;
};

}  // namespace

// ---- One dialog ----

FMLoopWndController::FMLoopWndController(QThread* thread) : m_loopThread(thread) {
    // The worker's id is what a cancel of its request is keyed by: recorded on
    // the worker's own thread before its function runs.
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
}

FMLoopWndController::~FMLoopWndController() = default;

std::thread::id FMLoopWndController::workerThreadId() const {
    std::lock_guard<std::mutex> g(m_idLock);
    return m_workerId;
}

void FMLoopWndController::windowDidLoad() {
    if (m_bShowed) return;
    qCDebug(lcShell) << "loop modal: windowDidLoad";
    {
        std::lock_guard<std::mutex> g(FMLoopController::shareLoopController().m_lock);
        m_bShowed = true;
        m_hasStart = true;
    }
    FMLoopController::shareLoopController().m_shownCv.notify_all();
    if (m_loopThread->isFinished()) {
        // Started and ended before the dialog: nothing more will come from
        // it. Closed from the modal run, which has not begun yet.
        m_workerDone = true;
        QMetaObject::invokeMethod(
            this, [this] { workerFinished(); }, Qt::QueuedConnection);
    } else if (!m_loopThread->isRunning()) {
        m_loopThread->start();
    }
}

void FMLoopWndController::cancelAction() {
    const std::thread::id worker = workerThreadId();
    if (worker != std::thread::id()) CurlHandleController::CancelConnection(worker);
    m_canceled = true;
}

void FMLoopWndController::setDescription(const QString& text) {
    if (m_view) m_view->setDescription(text);
}

void FMLoopWndController::closeWhenWorkerDone() {
    m_closeRequested = true;
    if (!m_workerDone || m_modalEnded) return;
    m_modalEnded = true;
    if (m_view) m_view->finishModal();
}

void FMLoopWndController::workerFinished() { FMLoopController::shareLoopController().LeaveLoopModelEx(m_loopThread); }

// ---- The manager ----

FMLoopController::FMLoopController() = default;

namespace {

void installLoopDelegate(FMLoopController* controller) {
    // The shared controller is never destroyed: the tree holds it without owning it.
    std::shared_ptr<PathTreeControllerLoopDlgDelegate> delegate(controller, [](PathTreeControllerLoopDlgDelegate*) {});
    TransferApiUtil::sharePathTreeController().setLoopDelegate(std::move(delegate));
}

}  // namespace

FMLoopController& FMLoopController::shareLoopController() {
    static FMLoopController* shared = [] {
        auto* controller = new FMLoopController;
        installLoopDelegate(controller);
        return controller;
    }();
    return *shared;
}

void FMLoopController::installAsPathTreeLoopDelegate() { installLoopDelegate(&shareLoopController()); }

void FMLoopController::setWindowFactory(LoopWndFactory factory) {
    std::lock_guard<std::mutex> g(g_factoryLock);
    g_factory = std::move(factory);
}

void FMLoopController::setPauseAfterModalForTesting(int ms) { g_pauseMs = qMax(0, ms); }

int FMLoopController::pauseAfterModal() { return g_pauseMs; }

void FMLoopController::EnterLoopModel(QThread* thread) {
    if (!thread) return;
    if (!vlm::isMainThread()) {
        // The dialog belongs to the GUI thread; this caller waits for it there.
        vlm::runOnMainThreadAndWait([this, thread] { enterOnMainThread(thread); });
        return;
    }
    enterOnMainThread(thread);
}

void FMLoopController::enterOnMainThread(QThread* thread) {
    WaitDialogCount::enter();
    auto* dialog = new FMLoopWndController(thread);
    {
        std::lock_guard<std::mutex> g(m_lock);
        dialog->m_index = int(m_loopArray.size());
        m_loopArray.push_back(dialog);
    }
    qCDebug(lcShell).noquote() << "EnterLoopModel:" + threadText(thread);

    LoopWndFactory factory;
    {
        std::lock_guard<std::mutex> g(g_factoryLock);
        factory = g_factory;
    }
    std::unique_ptr<LoopWndView> view;
    if (factory && QCoreApplication::instance()) view = factory(*dialog);
    if (!view) view = std::make_unique<WindowlessLoopView>(*dialog);
    dialog->m_view = std::move(view);

    // Ends only after the worker has finished.
    dialog->m_view->runModal();
    qCDebug(lcShell).noquote() << "EnterLoopModel modal:" + threadText(thread);

    // The pause repaints and runs queued calls (a nested dialog too), but
    // takes no user input.
    const int pause = pauseAfterModal();
    if (pause > 0 && QCoreApplication::instance()) {
        QEventLoop loop;
        QTimer::singleShot(pause, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    qCDebug(lcShell).noquote() << "EnterLoopModel sleep:" + threadText(thread);

    {
        std::lock_guard<std::mutex> g(m_lock);
        m_loopArray.erase(std::remove(m_loopArray.begin(), m_loopArray.end(), dialog), m_loopArray.end());
        for (size_t i = 0; i < m_loopArray.size(); ++i) m_loopArray[i]->m_index = int(i);
    }
    qCDebug(lcShell).noquote() << "EnterLoopModel remove:" + threadText(thread);
    // It has emitted finished(); this only waits for it to leave its run.
    thread->wait();
    delete dialog;
    WaitDialogCount::leave();
}

bool FMLoopController::IsCreateModel(QThread* thread) {
    if (!thread || logonStatusForcesCancel()) return false;
    std::lock_guard<std::mutex> g(m_lock);
    for (FMLoopWndController* dialog : m_loopArray)
        if (dialog->loopThread() == thread) return dialog->bShowed();
    return false;
}

bool FMLoopController::WaitForCreateModel(QThread* thread) {
    if (!thread) return false;
    std::unique_lock<std::mutex> l(m_lock);
    for (;;) {
        const auto it = std::find_if(m_loopArray.begin(), m_loopArray.end(),
                                     [thread](const FMLoopWndController* d) { return d->loopThread() == thread; });
        if (it == m_loopArray.end()) return false;
        if ((*it)->bShowed() && !logonStatusForcesCancel()) return true;
        m_shownCv.wait_for(l, std::chrono::milliseconds(10));
    }
}

void FMLoopController::SetLoopMessage(QThread* thread, const QString& loopMessage) {
    if (!thread) return;
    QPointer<FMLoopWndController> dialog;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (FMLoopWndController* d : m_loopArray)
            if (d->loopThread() == thread) dialog = d;
    }
    if (!dialog) return;
    vlm::postToMainThread([dialog, loopMessage] {
        if (dialog) dialog->setDescription(loopMessage);
    });
}

void FMLoopController::SetLoopModelMessage(QThread* thread, const QString& loopMessage) {
    SetLoopMessage(thread, loopMessage);
}

bool FMLoopController::IsCancelLoopModel(QThread* thread) {
    if (!thread || logonStatusForcesCancel()) return true;
    std::lock_guard<std::mutex> g(m_lock);
    for (FMLoopWndController* dialog : m_loopArray)
        if (dialog->loopThread() == thread) return dialog->canceled();
    return true;
}

void FMLoopController::LeaveLoopModel(QThread*) {}

void FMLoopController::LeaveLoopModelEx(QThread* thread) {
    if (!thread) return;
    QPointer<FMLoopWndController> dialog;
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (FMLoopWndController* d : m_loopArray)
            if (d->loopThread() == thread) dialog = d;
        if (!dialog) return;
        m_loopDlgIndex = dialog->index();
        dialog->m_bClose = true;
    }
    qCDebug(lcShell).noquote() << "EnterLoopModel close thread:" + threadText(thread);
    // Nothing waits for the GUI thread under the lock.
    const auto close = [dialog] {
        if (dialog) dialog->closeWhenWorkerDone();
    };
    if (vlm::isMainThread())
        close();
    else
        vlm::postToMainThread(close);
    qCDebug(lcShell).noquote() << "LeaveLoopModelEx modal:" + threadText(thread);
}

int FMLoopController::openDialogCount() const {
    std::lock_guard<std::mutex> g(m_lock);
    return int(m_loopArray.size());
}

FMLoopWndController* FMLoopController::dialogForThread(QThread* thread) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (FMLoopWndController* d : m_loopArray)
        if (d->loopThread() == thread) return d;
    return nullptr;
}

int FMLoopController::loopDlgIndex() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_loopDlgIndex;
}
