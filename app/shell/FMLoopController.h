#pragma once
// The wait dialog: a spinner, a line of text and a Cancel button, shown
// application-modal on the GUI thread while a worker thread talks to the
// service. Every user action that may take more than a moment runs so:
//
//   1. On the GUI thread the caller makes the worker, a QThread that is not
//      started (QThread::create), and calls EnterLoopModel with it.
//   2. EnterLoopModel opens a dialog for that thread; the dialog starts the
//      worker when it first shows and ends its modal run once the worker has
//      finished (never before: closing the window and Esc mean Cancel).
//      EnterLoopModel returns as soon as the run has ended: the worker has
//      finished, the caller reads its results and deletes it. The dialog
//      lets go of the worker but stays listed, hidden, for a pause (2 s) on
//      the GUI thread's timers (input goes on), then is removed (looked for
//      closed once, then up to five more times 1 s apart). It counts in
//      WaitDialogCount until then, so bWaitOtherProcess stays up through
//      the pause. A run ended from outside (the quit road's exit of every
//      event loop) while the worker still runs: see awaitWorkerAfterRun.
//   3. The worker, on its own thread, holds a LoopWork for its dialog: it
//      waits for the dialog (waitForDialog; begin also sets the text), asks
//      cancelled() before its service call (6, KespCancelled, without calling
//      when cancelled) and again after it (orCancelled: 6, whatever the call
//      gave), and leaves the dialog when the LoopWork goes, on every path.
//
// Cancel aborts the request the worker has running (CurlHandleController::
// CancelConnection with the worker's thread id, recorded when it starts) and
// marks the dialog cancelled. While the logon status (ManageLogonStatus) is 1
// no dialog counts as shown and every one counts as cancelled.
//
// Dialogs nest (a worker under a dialog may open another one through the
// path tree); each is found by its worker thread. Every open dialog counts in
// WaitDialogCount (bWaitOtherProcess).
//
// Threads: the dialogs belong to the GUI thread; EnterLoopModel called on
// another thread is handed over to the GUI thread (which must be running an
// event loop) and waits there. The queries may be asked on any thread. One
// lock guards the list of dialogs; nothing waits for the GUI thread while
// holding it. Text updates are posted to the GUI thread and dropped once the
// dialog is gone.
//
// The widgets come from a window factory that the widget library installs
// (LoopWnd::install()); without one, a dialog without a window runs the
// worker in a local event loop.
#include "shell/WorkerDialog.h"

#include <PathTreeController.h>
#include <ResultCode.h>

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>

class FMLoopWndController;
class QTimer;
class QThread;

// What the window of a wait dialog does. The window calls back its
// controller: windowDidLoad() when it first shows, cancelAction() for its
// Cancel button, Esc and any attempt to close it.
class LoopWndView {
public:
    virtual ~LoopWndView() = default;
    // The line of text under the spinner.
    virtual void setDescription(const QString& text) = 0;
    // Shows the window application-modal and returns when finishModal() has
    // been called (from inside the run).
    virtual void runModal() = 0;
    // Hides the window and ends the modal run.
    virtual void finishModal() = 0;
};

using LoopWndFactory = std::function<std::unique_ptr<LoopWndView>(FMLoopWndController& controller)>;

// One wait dialog: its worker and its state. Lives on the GUI thread; the
// flags may be read on any thread.
class FMLoopWndController : public WorkerDialogController {
public:
    explicit FMLoopWndController(QThread* thread);
    ~FMLoopWndController() override;

    QThread* loopThread() const { return workerThread(); }
    bool canceled() const { return cancelled(); }
    bool hasStart() const { return m_hasStart; }
    bool bClose() const { return m_bClose; }
    bool bShowed() const { return m_bShowed; }
    int index() const { return m_index; }
    LoopWndView* view() const { return m_view.get(); }

    // The window has shown for the first time: the dialog counts as shown
    // and the worker starts (a worker that has finished already closes the
    // dialog at once).
    void windowDidLoad();
    // Cancel: aborts the worker's running request, marks the dialog
    // cancelled. The dialog stays until the worker has finished.
    void cancelAction();
    // GUI thread: the text of the dialog.
    void setDescription(const QString& text);
    // GUI thread: ends the modal run once the worker has finished (at once
    // when it has; else when it finishes).
    void closeWhenWorkerDone();

private:
    friend class FMLoopController;
    void workerFinished() override;

    std::unique_ptr<LoopWndView> m_view;
    std::atomic<bool> m_hasStart{false};
    std::atomic<bool> m_bClose{false};
    std::atomic<bool> m_bShowed{false};
    int m_index = -1;
    bool m_closeRequested = false;  // GUI thread
    bool m_modalEnded = false;      // GUI thread
};

class FMLoopController : public PathTreeControllerLoopDlgDelegate {
public:
    // Created on first use and never destroyed; it installs itself as the
    // path tree's loop-dialog delegate when it is created.
    static FMLoopController& shareLoopController();
    // Installs the shared controller as the path tree's loop-dialog delegate
    // (again, after something replaced it).
    static void installAsPathTreeLoopDelegate();
    // The window factory of the dialogs (the widget library installs it);
    // empty: dialogs without a window.
    static void setWindowFactory(LoopWndFactory factory);
    // The pause after a dialog's modal run, 2000 ms unless a test shortens it.
    static void setPauseAfterModalForTesting(int ms);
    static int pauseAfterModal();
    // Ends every pause now, as if its time were up (a test that must see the
    // dialogs through their pause, whatever the machine's speed, gives a long
    // one and ends it here).
    void endPausesForTesting();

    // Shows a wait dialog for the unstarted worker, starts it at the first
    // show and returns once it has finished and the dialog's run has ended
    // (the pause and the removal follow on timers). A null thread returns at
    // once.
    void EnterLoopModel(QThread* thread) override;
    // Whether the thread's dialog has shown; false for a null thread, a
    // thread without a dialog, and while the logon status is 1.
    bool IsCreateModel(QThread* thread) override;
    // Waits until the thread's dialog has shown and answers true; answers
    // false at once when the thread has no dialog (none will come) and as
    // soon as the logon status is 1. Woken when the dialog shows, and
    // re-asks at least every 10 ms (the logon status changes unannounced).
    bool WaitForCreateModel(QThread* thread) override;
    // The dialog's text; a thread without a dialog: nothing.
    void SetLoopMessage(QThread* thread, const QString& loopMessage);
    void SetLoopModelMessage(QThread* thread, const QString& loopMessage) override;
    // True when the thread's dialog was cancelled, when the thread has no
    // dialog, for a null thread, and while the logon status is 1.
    bool IsCancelLoopModel(QThread* thread) override;
    // Nothing: the dialog closes itself when its worker has finished.
    void LeaveLoopModel(QThread* thread) override;
    // Marks the thread's dialog closed and ends its modal run once its
    // worker has finished.
    void LeaveLoopModelEx(QThread* thread);

    // Runs work(worker) on a new worker thread under a wait dialog and
    // returns once the worker has finished and has been deleted. From any
    // thread, as EnterLoopModel.
    static void runUnderWaitDialog(const std::function<void(QThread*)>& work);

    // The open dialogs, oldest first (tests, diagnostics).
    int openDialogCount() const;
    // The dialog of a thread (GUI thread only: it may go at any time).
    FMLoopWndController* dialogForThread(QThread* thread) const;
    // The index of the dialog last closed; -1 before any.
    int loopDlgIndex() const;

private:
    friend class FMLoopWndController;
    FMLoopController();
    void enterOnMainThread(QThread* thread);
    // Under the list's lock: each dialog's index is its place in the list.
    void renumberLocked();
    // The end of the pause: removes the closed entry, or looks again later.
    void removeAfterPause(FMLoopWndController* dialog, int looks);
    void endPause(FMLoopWndController* dialog, QTimer* pause);

    // Its lock also guards loopDlgIndex and the dialogs' shown flags.
    WorkerDialogList<FMLoopWndController> m_loopArray;
    std::condition_variable m_shownCv;  // a dialog has shown
    int m_loopDlgIndex = -1;
};

// A worker's side of its wait dialog, written once: every worker that runs
// under a wait dialog holds one for its whole run, on its own thread.
//
//   void renameProc(QThread* self, QVariantMap& args) {
//       LoopWork work(self);
//       work.begin(text("msgRename"));       // waits for the dialog, sets the text
//       if (work.cancelled()) return ...;    // before the call: nothing sent
//       quint64 code = work.orCancelled(TransferApiUtil::Rename(...));
//       ...
//   }                                        // leaves the dialog here
//
// The dialog is left exactly once, when the LoopWork goes, whatever the
// worker ends by: a return after the call, a cancel, an error or a dialog
// that never showed.
class LoopWork {
public:
    explicit LoopWork(QThread* self, PathTreeControllerLoopDlgDelegate& loop = FMLoopController::shareLoopController());
    ~LoopWork();
    LoopWork(const LoopWork&) = delete;
    LoopWork& operator=(const LoopWork&) = delete;

    QThread* thread() const { return m_self; }
    // Waits until the dialog has shown (true); false at once when no dialog
    // will show (none for the thread, or the logon status is 1).
    bool waitForDialog();
    // Waits for the dialog, then sets its text (whatever the wait answered);
    // answers as waitForDialog.
    bool begin(const QString& message);
    // The dialog's text.
    void setMessage(const QString& message);
    // Whether the dialog was cancelled (and always while no dialog counts).
    bool cancelled();
    // What a service call gave, or `cancelledCode` when the dialog was
    // cancelled meanwhile.
    quint64 orCancelled(quint64 code, quint64 cancelledCode = KespCancelled);
    // The end of a worker that answers a code in info["ReturnCode"]: a code
    // other than `cancelledCode` becomes `cancelledCode` when the dialog was
    // cancelled.
    void finish(QVariantMap& info, int code, int cancelledCode);

private:
    QThread* m_self;
    PathTreeControllerLoopDlgDelegate& m_loop;
};
