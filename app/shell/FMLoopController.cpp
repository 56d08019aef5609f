#include "shell/FMLoopController.h"

#include "shell/ShellLog.h"
#include "shell/WaitDialogCount.h"

#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace {

WorkerDialogFactory<LoopWndView, FMLoopWndController> g_factory;
std::atomic<int> g_pauseMs{2000};
// The removal after the pause looks for the closed entry once, then at most
// this many more times, this far apart.
constexpr int kRemovalLooks = 5;
constexpr int kRemovalLookMs = 1000;
// The timer of a dialog's pause, a child of the dialog.
const QString kPauseTimer = QStringLiteral("pauseAfterModal");

using workerdialog::logonStatusForcesCancel;
using workerdialog::threadText;

class WindowlessLoopView : public workerdialog::WindowlessView<LoopWndView, FMLoopWndController> {
public:
    explicit WindowlessLoopView(FMLoopWndController& controller)
        : WindowlessView(controller, [&controller] { controller.windowDidLoad(); }) {}
    void setDescription(const QString&) override {}
};

}  // namespace

// ---- One dialog ----

FMLoopWndController::FMLoopWndController(QThread* thread) : WorkerDialogController(thread) {}

FMLoopWndController::~FMLoopWndController() = default;

void FMLoopWndController::windowDidLoad() {
    if (m_bShowed) return;
    qCDebug(lcShell) << "loop modal: windowDidLoad";
    {
        std::lock_guard<std::mutex> g(FMLoopController::shareLoopController().m_loopArray.mutex());
        m_bShowed = true;
        m_hasStart = true;
    }
    FMLoopController::shareLoopController().m_shownCv.notify_all();
    startWorker();
}

void FMLoopWndController::cancelAction() { cancelWorker(); }

void FMLoopWndController::setDescription(const QString& text) {
    if (m_view) m_view->setDescription(text);
}

void FMLoopWndController::closeWhenWorkerDone() {
    m_closeRequested = true;
    if (!workerDone() || m_modalEnded) return;
    m_modalEnded = true;
    if (m_view) m_view->finishModal();
}

void FMLoopWndController::workerFinished() { FMLoopController::shareLoopController().LeaveLoopModelEx(loopThread()); }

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

void FMLoopController::setWindowFactory(LoopWndFactory factory) { g_factory.set(std::move(factory)); }

void FMLoopController::setPauseAfterModalForTesting(int ms) { g_pauseMs = qMax(0, ms); }

int FMLoopController::pauseAfterModal() { return g_pauseMs; }

void FMLoopController::EnterLoopModel(QThread* thread) {
    if (!thread) return;
    // The dialog belongs to the GUI thread; a caller on another thread waits
    // for it there.
    workerdialog::enterOnGuiThread([this, thread] { enterOnMainThread(thread); });
}

void FMLoopController::enterOnMainThread(QThread* thread) {
    auto* dialog = new FMLoopWndController(thread);
    m_loopArray.open(dialog, "EnterLoopModel", [this] { renumberLocked(); });
    dialog->m_view = g_factory.make(*dialog);
    if (!dialog->m_view) dialog->m_view = std::make_unique<WindowlessLoopView>(*dialog);

    // Ends only after the worker has finished (or when the application's
    // event loops are told to exit).
    dialog->m_view->runModal();
    qCDebug(lcShell).noquote() << "EnterLoopModel modal:" + dialog->workerName();
    workerdialog::awaitWorkerAfterRun(thread);
    {
        // The caller deletes the worker once this returns.
        std::lock_guard<std::mutex> g(m_loopArray.mutex());
        dialog->forgetWorker();
    }
    // The pause and the removal follow on the GUI thread's timers; the caller
    // has its result now. The dialog stays listed and counted (so
    // bWaitOtherProcess stays up) until it is removed.
    if (!QCoreApplication::instance()) {
        // No event loop, no timers: its worker has ended; it goes now.
        m_loopArray.close(dialog, "EnterLoopModel", [this] { renumberLocked(); });
        return;
    }
    auto* pause = new QTimer(dialog);
    pause->setObjectName(kPauseTimer);
    pause->setSingleShot(true);
    pause->setTimerType(Qt::PreciseTimer);
    QObject::connect(pause, &QTimer::timeout, dialog, [this, dialog, pause] { endPause(dialog, pause); });
    pause->start(pauseAfterModal());
}

void FMLoopController::endPause(FMLoopWndController* dialog, QTimer* pause) {
    // The timer leaves the dialog, which may be deleted now, and goes later:
    // its own signal may be what called this.
    pause->stop();
    pause->setParent(nullptr);
    pause->deleteLater();
    qCDebug(lcShell).noquote() << "EnterLoopModel sleep:" + dialog->workerName();
    removeAfterPause(dialog, 0);
}

void FMLoopController::endPausesForTesting() {
    std::vector<FMLoopWndController*> dialogs;
    {
        std::lock_guard<std::mutex> g(m_loopArray.mutex());
        dialogs = m_loopArray.dialogsLocked();
    }
    for (FMLoopWndController* dialog : dialogs) {
        auto* pause = dialog->findChild<QTimer*>(kPauseTimer, Qt::FindDirectChildrenOnly);
        if (pause) endPause(dialog, pause);
    }
}

void FMLoopController::renumberLocked() {
    std::vector<FMLoopWndController*>& dialogs = m_loopArray.dialogsLocked();
    for (size_t i = 0; i < dialogs.size(); ++i) dialogs[i]->m_index = int(i);
}

void FMLoopController::removeAfterPause(FMLoopWndController* dialog, int looks) {
    bool closed = false;
    {
        std::lock_guard<std::mutex> g(m_loopArray.mutex());
        closed = m_loopArray.containsLocked(dialog) && dialog->bClose();
    }
    if (closed) {
        m_loopArray.close(dialog, "EnterLoopModel", [this] { renumberLocked(); });
        return;
    }
    if (looks < kRemovalLooks) {
        QTimer::singleShot(kRemovalLookMs, dialog, [this, dialog, looks] { removeAfterPause(dialog, looks + 1); });
        return;
    }
    // Never closed (its run was ended from outside): the entry stays listed,
    // found by no thread; it no longer counts as an open operation.
    qCWarning(lcShell).noquote() << "EnterLoopModel: left in the list:" + dialog->workerName();
    WaitDialogCount::leave();
}

bool FMLoopController::IsCreateModel(QThread* thread) {
    if (!thread || logonStatusForcesCancel()) return false;
    std::lock_guard<std::mutex> g(m_loopArray.mutex());
    const FMLoopWndController* dialog = m_loopArray.findLocked(thread);
    return dialog && dialog->bShowed();
}

bool FMLoopController::WaitForCreateModel(QThread* thread) {
    if (!thread) return false;
    std::unique_lock<std::mutex> l(m_loopArray.mutex());
    for (;;) {
        // While the status is 1 every dialog counts as cancelled, and the
        // status may stay so: the worker hears NO at once, as from
        // IsCreateModel, and its cancel checks stop it.
        if (logonStatusForcesCancel()) return false;
        const FMLoopWndController* dialog = m_loopArray.findLocked(thread);
        if (!dialog) return false;
        if (dialog->bShowed()) return true;
        m_shownCv.wait_for(l, std::chrono::milliseconds(10));
    }
}

void FMLoopController::SetLoopMessage(QThread* thread, const QString& loopMessage) {
    m_loopArray.post(thread, [loopMessage](FMLoopWndController& dialog) { dialog.setDescription(loopMessage); });
}

void FMLoopController::SetLoopModelMessage(QThread* thread, const QString& loopMessage) {
    SetLoopMessage(thread, loopMessage);
}

bool FMLoopController::IsCancelLoopModel(QThread* thread) { return m_loopArray.isCancelled(thread); }

void FMLoopController::LeaveLoopModel(QThread*) {}

void FMLoopController::runUnderWaitDialog(const std::function<void(QThread*)>& work) {
    QThread* worker = nullptr;
    worker = QThread::create([&work, &worker] { work(worker); });
    shareLoopController().EnterLoopModel(worker);
    worker->wait();
    delete worker;
}

void FMLoopController::LeaveLoopModelEx(QThread* thread) {
    if (!thread) return;
    QPointer<FMLoopWndController> dialog;
    {
        std::lock_guard<std::mutex> g(m_loopArray.mutex());
        dialog = m_loopArray.findLocked(thread);
        if (!dialog) return;
        m_loopDlgIndex = dialog->index();
        dialog->m_bClose = true;
    }
    qCDebug(lcShell).noquote() << "EnterLoopModel close thread:" + threadText(thread);
    // Nothing waits for the GUI thread under the lock.
    workerdialog::onGuiThread([dialog] {
        if (dialog) dialog->closeWhenWorkerDone();
    });
    qCDebug(lcShell).noquote() << "LeaveLoopModelEx modal:" + threadText(thread);
}

int FMLoopController::openDialogCount() const { return m_loopArray.count(); }

FMLoopWndController* FMLoopController::dialogForThread(QThread* thread) const { return m_loopArray.find(thread); }

int FMLoopController::loopDlgIndex() const {
    std::lock_guard<std::mutex> g(m_loopArray.mutex());
    return m_loopDlgIndex;
}

// ---- A worker's side ----

LoopWork::LoopWork(QThread* self, PathTreeControllerLoopDlgDelegate& loop) : m_self(self), m_loop(loop) {}

LoopWork::~LoopWork() { m_loop.LeaveLoopModel(m_self); }

bool LoopWork::waitForDialog() { return m_loop.WaitForCreateModel(m_self); }

bool LoopWork::begin(const QString& message) {
    const bool shown = waitForDialog();
    setMessage(message);
    return shown;
}

void LoopWork::setMessage(const QString& message) { m_loop.SetLoopModelMessage(m_self, message); }

bool LoopWork::cancelled() { return m_loop.IsCancelLoopModel(m_self); }

quint64 LoopWork::orCancelled(quint64 code, quint64 cancelledCode) { return cancelled() ? cancelledCode : code; }

void LoopWork::finish(QVariantMap& info, int code, int cancelledCode) {
    if (code != cancelledCode && cancelled()) code = cancelledCode;
    info.insert(QStringLiteral("ReturnCode"), code);
}
