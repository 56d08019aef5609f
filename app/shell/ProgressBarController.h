#pragma once
// The progress dialog: a bar, the object counts, the estimated time left and
// a Cancel button, shown application-modal on the GUI thread while a worker
// runs a server batch operation that reports its progress (delete, copy,
// move, emptying a folder).
//
//   1. On the GUI thread the caller makes the worker (QThread::create, not
//      started) and calls EnterProgressMode with it.
//   2. When the dialog first shows, it starts the worker and the poller of
//      its OperationProgress (startRefreshThread). The worker takes that
//      record with getProgressInfo for its server call, and uses
//      SetProgressMessage, IsCancelProgressModel (before and after the call,
//      6 when cancelled) and LeaveProgressModel as under the wait dialog; it
//      does not wait for the dialog.
//   3. Every second a GUI timer shows the record's figures: a percentage of
//      1 to 100 moves the bar (0 and anything above 100 leave it), a
//      non-null time text shows, and the total (files + folders) and the
//      objects left (total - done) show as numbers when they are not 0.
//   4. Cancel, Esc or closing the window abort the worker's request
//      (CurlHandleController::CancelConnection), mark the dialog and its
//      record cancelled (the poller then asks the service to stop the
//      operation) and keep the dialog until the worker has finished. The
//      worker's end closes the dialog (the record is marked cancelled too, so
//      that its poller ends) and EnterProgressMode returns.
//
// Every open dialog counts in WaitDialogCount (bWaitOtherProcess). Threads
// as for the wait dialog (FMLoopController.h): the dialogs belong to the GUI
// thread, EnterProgressMode from another thread is handed over, the queries
// may be asked on any thread, and nothing waits for the GUI thread under the
// list's lock.
#include "shell/WorkerDialog.h"

#include <OperationProgress.h>

#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class ProgressBarWndController;
class QThread;

// What the window of a progress dialog shows. The window calls back its
// controller: windowDidShow() when it first shows, cancelAction() for Cancel,
// Esc and any attempt to close it.
class ProgressWndView {
public:
    virtual ~ProgressWndView() = default;
    virtual void setMessage(const QString& text) = 0;
    // 1 to 100.
    virtual void setPercent(int percent) = 0;
    virtual void setEstimateTime(const QString& text) = 0;
    virtual void setTotalObjects(const QString& text) = 0;
    virtual void setLeftObjects(const QString& text) = 0;
    // Shows the window application-modal; returns once finishModal() has been
    // called from inside the run.
    virtual void runModal() = 0;
    virtual void finishModal() = 0;
};

using ProgressWndFactory = std::function<std::unique_ptr<ProgressWndView>(ProgressBarWndController& controller)>;

// One progress dialog. Lives on the GUI thread; the flags may be read on any
// thread.
class ProgressBarWndController : public WorkerDialogController {
public:
    explicit ProgressBarWndController(QThread* thread);
    ~ProgressBarWndController() override;

    QThread* progressThread() const { return workerThread(); }
    bool isCanceled() const { return cancelled(); }
    bool hasStart() const { return m_hasStart; }
    OperationProgress* progressInfo() const { return m_progressInfo.get(); }
    ProgressWndView* view() const { return m_view.get(); }

    // First shown: the worker and the record's poller start.
    void windowDidShow();
    // Cancel, Esc, closing: the request aborted, the dialog and its record
    // cancelled; the dialog stays until the worker has finished.
    void cancelAction();
    // GUI thread: shows the record's figures now (the timer calls it every
    // second).
    void refreshDisplay();
    void setMessage(const QString& text);

private:
    friend class ProgressBarController;
    void workerFinished() override;

    std::shared_ptr<OperationProgress> m_progressInfo;
    std::unique_ptr<ProgressWndView> m_view;
    QTimer m_refresh;
    std::atomic<bool> m_hasStart{false};
    bool m_modalEnded = false;  // GUI thread
};

class ProgressBarController {
public:
    // Created on first use and never destroyed.
    static ProgressBarController& shareProgressController();
    // The window factory (the widget library installs it); empty: dialogs
    // without a window.
    static void setWindowFactory(ProgressWndFactory factory);

    // Shows a progress dialog for the unstarted worker, starts it at the
    // first show and returns after it has finished and the dialog has gone.
    // A null thread returns at once.
    void EnterProgressMode(QThread* thread);
    // The record of the thread's dialog (owned by the dialog, valid while
    // the worker runs); null when the thread has none.
    OperationProgress* getProgressInfo(QThread* thread);
    // The message line; an empty text or a thread without a dialog: nothing.
    void SetProgressMessage(QThread* thread, const QString& progressMessage);
    // True when the thread's dialog was cancelled, when the thread has no
    // dialog, for a null thread, and while the logon status is 1.
    bool IsCancelProgressModel(QThread* thread);
    // Nothing: the dialog closes itself when its worker has finished.
    void LeaveProgressModel(QThread* thread);
    // Closes the thread's dialog once its worker has finished.
    void LeaveProgressModelEx(QThread* thread);

    int openDialogCount() const;
    // GUI thread only.
    ProgressBarWndController* dialogForThread(QThread* thread) const;

private:
    ProgressBarController() = default;
    void enterOnMainThread(QThread* thread);

    WorkerDialogList<ProgressBarWndController> m_progressArray;
};
