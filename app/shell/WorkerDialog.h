#pragma once
// What the wait dialog (FMLoopController.h) and the progress dialog
// (ProgressBarController.h) have in common: an application-modal dialog on
// the GUI thread for one unstarted worker thread, which it starts when it
// first shows; Cancel aborts the worker's running request and marks the
// dialog cancelled; the dialog closes only once the worker has finished.
// Each kind keeps its open dialogs in a WorkerDialogList, found by worker.
#include "shell/WindowlessModalRun.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QThread;

// One dialog's hold on its worker. Lives on the GUI thread; the flags may be
// read on any thread.
class WorkerDialogController : public QObject {
public:
    explicit WorkerDialogController(QThread* worker);
    ~WorkerDialogController() override;

    // Null once the dialog has let go of its worker (forgetWorker).
    QThread* workerThread() const { return m_worker; }
    // The worker as the debug log names it (kept after forgetWorker).
    const QString& workerName() const { return m_workerName; }
    // The worker's thread id, recorded on its own thread when it starts (a
    // cancel of its request is keyed by it); default-constructed before.
    std::thread::id workerThreadId() const;
    bool workerDone() const { return m_workerDone; }
    bool cancelled() const { return m_cancelled; }

    // The dialog's modal run is over and its caller may delete the worker:
    // the dialog no longer answers for it (under its list's lock).
    void forgetWorker() { m_worker = nullptr; }

protected:
    // The first show: starts the worker and answers true; a worker that has
    // finished already answers false, and workerFinished() comes queued.
    bool startWorker();
    // Cancel: aborts the request the worker has running
    // (CurlHandleController::CancelConnection) and marks the dialog
    // cancelled. The dialog stays until the worker has finished.
    void cancelWorker();
    // GUI thread, queued once the worker has finished.
    virtual void workerFinished() = 0;

private:
    QThread* m_worker = nullptr;
    QString m_workerName;
    std::atomic<bool> m_workerDone{false};
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_idLock;
    std::thread::id m_workerId;
};

namespace workerdialog {

// Runs `enter` on the GUI thread and returns when it has: at once on the GUI
// thread, else handed over (the GUI thread must run an event loop).
void enterOnGuiThread(const std::function<void()>& enter);
// Runs `call` on the GUI thread: at once on it, else posted.
void onGuiThread(const std::function<void()>& call);
// Whether the logon status (ManageLogonStatus) is 1, while which no dialog
// counts as shown and every one counts as cancelled.
bool logonStatusForcesCancel();
// A worker thread in the debug log.
QString threadText(const QThread* thread);

// After a dialog's modal run: the worker has finished, or the run was ended
// from outside (the application's event loops were told to exit, as the quit
// road does) while the worker still runs. Such a worker gets one bounded wait
// (`boundMs`); when it still runs after it, the handler installed with
// setWorkerOutlivesRunHandler is called with it, which ends the program
// (its caller would read the results of a running worker and delete it).
// Without a handler the wait goes on until the worker ends.
void awaitWorkerAfterRun(QThread* worker, int boundMs = 100);
void setWorkerOutlivesRunHandler(std::function<void(QThread* worker)> handler);

// A dialog without a window: the worker runs while a local event loop (or,
// without an application, the caller) waits for it. `View` is the dialog's
// view interface, whose other members stay to the subclass.
template <class View, class Dialog>
class WindowlessView : public View {
public:
    WindowlessView(Dialog& dialog, std::function<void()> firstShow)
        : m_dialog(dialog), m_firstShow(std::move(firstShow)) {}
    void runModal() override {
        m_run.run(&m_dialog, m_firstShow, [this] { return m_dialog.workerThread(); });
    }
    void finishModal() override { m_run.finish(); }

private:
    Dialog& m_dialog;
    std::function<void()> m_firstShow;
    WindowlessModalRun m_run;
};

}  // namespace workerdialog

// The window factory of one kind of dialog, which the widget library
// installs; empty: dialogs without a window.
template <class View, class Dialog>
class WorkerDialogFactory {
public:
    using Factory = std::function<std::unique_ptr<View>(Dialog& dialog)>;
    void set(Factory factory) {
        std::lock_guard<std::mutex> g(m_lock);
        m_factory = std::move(factory);
    }
    // The dialog's window, or null without a factory or an application.
    std::unique_ptr<View> make(Dialog& dialog) const {
        Factory factory;
        {
            std::lock_guard<std::mutex> g(m_lock);
            factory = m_factory;
        }
        if (!factory || !QCoreApplication::instance()) return nullptr;
        return factory(dialog);
    }

private:
    mutable std::mutex m_lock;
    Factory m_factory;
};

// The open dialogs of one kind, oldest first, each found by its worker. One
// lock guards the list; nothing waits for the GUI thread while holding it.
template <class Dialog>
class WorkerDialogList {
public:
    std::mutex& mutex() const { return m_lock; }
    // Under mutex().
    std::vector<Dialog*>& dialogsLocked() { return m_dialogs; }
    // A dialog that has let go of its worker is found by no thread.
    Dialog* findLocked(QThread* thread) const {
        if (!thread) return nullptr;
        for (Dialog* d : m_dialogs)
            if (d->workerThread() == thread) return d;
        return nullptr;
    }

    // These take the lock.
    int count() const {
        std::lock_guard<std::mutex> g(m_lock);
        return int(m_dialogs.size());
    }
    Dialog* find(QThread* thread) const {
        std::lock_guard<std::mutex> g(m_lock);
        return findLocked(thread);
    }
    QPointer<Dialog> guarded(QThread* thread) const { return QPointer<Dialog>(find(thread)); }
    // True when the thread's dialog was cancelled, when the thread has no
    // dialog, for a null thread, and while the logon status is 1.
    bool isCancelled(QThread* thread) const {
        if (!thread || workerdialog::logonStatusForcesCancel()) return true;
        std::lock_guard<std::mutex> g(m_lock);
        const Dialog* d = findLocked(thread);
        return !d || d->cancelled();
    }
    // Runs `call` with the thread's dialog on the GUI thread, posted; nothing
    // when the thread has no dialog or the dialog is gone by then.
    void post(QThread* thread, const std::function<void(Dialog&)>& call) const;

    // The GUI thread's part of a dialog's life: open(), `run` (the modal run
    // and what follows it), the worker waited for (awaitWorkerAfterRun),
    // close(). `name` prefixes the debug log's lines.
    void live(Dialog* dialog, const char* name, const std::function<void()>& run,
              const std::function<void()>& listed = {});
    // Counted in WaitDialogCount, listed (then `listed` runs under the lock).
    void open(Dialog* dialog, const char* name, const std::function<void()>& listed = {});
    // Unlisted (`listed` runs under the lock), deleted, uncounted.
    void close(Dialog* dialog, const char* name, const std::function<void()>& listed = {});
    // Whether the dialog is still listed (under mutex()).
    bool containsLocked(const Dialog* dialog) const {
        return std::find(m_dialogs.begin(), m_dialogs.end(), dialog) != m_dialogs.end();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Dialog*> m_dialogs;
};

// ---- The list's members ----

#include "shell/ShellLog.h"
#include "shell/WaitDialogCount.h"

#include <MainThread.h>

#include <QThread>

template <class Dialog>
void WorkerDialogList<Dialog>::post(QThread* thread, const std::function<void(Dialog&)>& call) const {
    if (!thread) return;
    QPointer<Dialog> dialog = guarded(thread);
    if (!dialog) return;
    vlm::postToMainThread([dialog, call] {
        if (dialog) call(*dialog);
    });
}

template <class Dialog>
void WorkerDialogList<Dialog>::live(Dialog* dialog, const char* name, const std::function<void()>& run,
                                    const std::function<void()>& listed) {
    open(dialog, name, listed);
    run();
    workerdialog::awaitWorkerAfterRun(dialog->workerThread());
    close(dialog, name, listed);
}

template <class Dialog>
void WorkerDialogList<Dialog>::open(Dialog* dialog, const char* name, const std::function<void()>& listed) {
    WaitDialogCount::enter();
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_dialogs.push_back(dialog);
        if (listed) listed();
    }
    qCDebug(lcShell).noquote() << QLatin1String(name) + QLatin1String(":") + dialog->workerName();
}

template <class Dialog>
void WorkerDialogList<Dialog>::close(Dialog* dialog, const char* name, const std::function<void()>& listed) {
    const QString thread = dialog->workerName();
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_dialogs.erase(std::remove(m_dialogs.begin(), m_dialogs.end(), dialog), m_dialogs.end());
        if (listed) listed();
    }
    qCDebug(lcShell).noquote() << QLatin1String(name) + QLatin1String(" remove:") + thread;
    delete dialog;
    WaitDialogCount::leave();
}
