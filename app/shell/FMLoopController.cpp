#include "shell/FMLoopController.h"

#include "shell/ShellLog.h"

#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace {

WorkerDialogFactory<LoopWndView, FMLoopWndController> g_factory;
std::atomic<int> g_pauseMs{2000};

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
    const auto renumber = [this] {
        std::vector<FMLoopWndController*>& dialogs = m_loopArray.dialogsLocked();
        for (size_t i = 0; i < dialogs.size(); ++i) dialogs[i]->m_index = int(i);
    };
    m_loopArray.live(
        dialog, "EnterLoopModel",
        [dialog, thread] {
            dialog->m_view = g_factory.make(*dialog);
            if (!dialog->m_view) dialog->m_view = std::make_unique<WindowlessLoopView>(*dialog);

            // Ends only after the worker has finished.
            dialog->m_view->runModal();
            qCDebug(lcShell).noquote() << "EnterLoopModel modal:" + threadText(thread);

            // The pause repaints and runs queued calls (a nested dialog too),
            // but takes no user input.
            const int pause = pauseAfterModal();
            if (pause > 0 && QCoreApplication::instance()) {
                QEventLoop loop;
                QTimer::singleShot(pause, Qt::PreciseTimer, &loop, &QEventLoop::quit);
                loop.exec(QEventLoop::ExcludeUserInputEvents);
            }
            qCDebug(lcShell).noquote() << "EnterLoopModel sleep:" + threadText(thread);
        },
        renumber);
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
        const FMLoopWndController* dialog = m_loopArray.findLocked(thread);
        if (!dialog) return false;
        if (dialog->bShowed() && !logonStatusForcesCancel()) return true;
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

void FMLoopController::finishWorker(QThread* self, QVariantMap& info, int code, int cancelledCode) {
    if (code != cancelledCode && IsCancelLoopModel(self)) code = cancelledCode;
    info.insert(QStringLiteral("ReturnCode"), code);
    LeaveLoopModel(self);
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
