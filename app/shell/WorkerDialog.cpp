#include "shell/WorkerDialog.h"

#include <CurlHandleController.h>
#include <ManageLogonStatus.h>

namespace {
std::mutex g_outlivesLock;
std::function<void(QThread*)> g_outlivesHandler;
}  // namespace

WorkerDialogController::WorkerDialogController(QThread* worker)
    : m_worker(worker), m_workerName(workerdialog::threadText(worker)) {
    // The worker's id is what a cancel of its request is keyed by: recorded on
    // the worker's own thread before its function runs.
    QObject::connect(
        worker, &QThread::started, this,
        [this] {
            std::lock_guard<std::mutex> g(m_idLock);
            m_workerId = std::this_thread::get_id();
        },
        Qt::DirectConnection);
    QObject::connect(
        worker, &QThread::finished, this, [this] { m_workerDone = true; }, Qt::DirectConnection);
    // Handed to the GUI thread through our own post rather than a queued
    // connection: the same order of events, and a hand-over a thread
    // sanitizer sees (Qt's own posting of the call is invisible to it).
    QObject::connect(
        worker, &QThread::finished, this,
        [self = QPointer<WorkerDialogController>(this)] {
            vlm::postToMainThread([self] {
                if (self) self->workerFinished();
            });
        },
        Qt::DirectConnection);
}

WorkerDialogController::~WorkerDialogController() = default;

std::thread::id WorkerDialogController::workerThreadId() const {
    std::lock_guard<std::mutex> g(m_idLock);
    return m_workerId;
}

bool WorkerDialogController::startWorker() {
    if (m_worker->isFinished()) {
        // Started and ended before the dialog: nothing more will come from
        // it. Closed from the modal run, which has not begun yet.
        m_workerDone = true;
        QMetaObject::invokeMethod(
            this, [this] { workerFinished(); }, Qt::QueuedConnection);
        return false;
    }
    if (!m_worker->isRunning()) m_worker->start();
    return true;
}

void WorkerDialogController::cancelWorker() {
    const std::thread::id worker = workerThreadId();
    if (worker != std::thread::id()) CurlHandleController::CancelConnection(worker);
    m_cancelled = true;
}

namespace workerdialog {

void enterOnGuiThread(const std::function<void()>& enter) {
    if (vlm::isMainThread())
        enter();
    else
        vlm::runOnMainThreadAndWait(enter);
}

void onGuiThread(const std::function<void()>& call) {
    if (vlm::isMainThread())
        call();
    else
        vlm::postToMainThread(call);
}

bool logonStatusForcesCancel() { return ManageLogonStatus::shareManageLogonStatus().logonStatus() == 1; }

QString threadText(const QThread* thread) { return QString::asprintf("%p", static_cast<const void*>(thread)); }

void awaitWorkerAfterRun(QThread* worker, int boundMs) {
    if (!worker || worker->wait(QDeadlineTimer(boundMs))) return;
    std::function<void(QThread*)> handler;
    {
        std::lock_guard<std::mutex> g(g_outlivesLock);
        handler = g_outlivesHandler;
    }
    qCWarning(lcShell).noquote() << "a dialog's run ended while its worker still runs:" + threadText(worker);
    if (handler) handler(worker);
    worker->wait();
}

void setWorkerOutlivesRunHandler(std::function<void(QThread*)> handler) {
    std::lock_guard<std::mutex> g(g_outlivesLock);
    g_outlivesHandler = std::move(handler);
}

}  // namespace workerdialog
