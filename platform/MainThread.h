#pragma once
// Hands work to the GUI thread: the thread of the QCoreApplication instance.
// Without an application instance there is no such thread and the work runs
// on the caller's thread.
#include <QDeadlineTimer>

#include <functional>

class QThread;

namespace vlm {

// True on the application's thread (and whenever no application exists).
bool isMainThread();
// Runs the function on the GUI thread and returns once it has run; runs it
// inline when the caller already is the GUI thread. The GUI thread must be
// running its event loop.
void runOnMainThreadAndWait(const std::function<void()>& function);
// Queues the function for the GUI thread and returns at once; runs it inline
// when there is no application.
void postToMainThread(std::function<void()> function);
// Queues the function for the event loop of a thread, as postToMainThread
// does for the GUI thread: the GUI thread's, or a thread whose calls a
// ThreadCalls hands over. False, with nothing queued, for any other thread.
bool postToThread(QThread* thread, std::function<void()> function);
// Deletes a thread object of the GUI thread once its thread has finished, as
// a queued connection of `finished` to `deleteLater` would, but through
// postToMainThread: Qt's own queued call is posted where a thread sanitizer
// cannot see it.
void deleteThreadWhenFinished(QThread* thread);
// A QThread running the function, whose end waitForThread shows to a thread
// sanitizer: QThread::wait() orders the thread's work before its return
// inside Qt, where the sanitizer does not see it.
QThread* createThread(std::function<void()> function);
// QThread::wait() on a thread made by createThread, or on one given to
// orderFinishedBeforeWait.
void waitForThread(QThread* thread);
// The same, bounded: false when the thread still runs at the deadline.
bool waitForThread(QThread* thread, QDeadlineTimer deadline);
// Shows a thread sanitizer that the thread's `finished` handlers connected
// before this call (direct ones, run on the ending thread) come before a
// later waitForThread's return, as QThread::wait() orders them inside Qt.
// Before the thread starts.
void orderFinishedBeforeWait(QThread* thread);

// Calls handed to a thread that runs an event loop (a QThread's default
// run). Their receiver is made for the thread before it starts, so that Qt's
// move of an object to a running thread, which a thread sanitizer does not
// see, never happens; it goes with this object, which the thread's owner
// deletes once the thread has ended (or leaves, with the thread, when it
// never ends). While it lives, postToThread reaches the thread through it.
class ThreadCalls {
public:
    // Before thread->start().
    explicit ThreadCalls(QThread* thread);
    ~ThreadCalls();
    ThreadCalls(const ThreadCalls&) = delete;
    ThreadCalls& operator=(const ThreadCalls&) = delete;

    // Queues the function for the thread's loop and returns at once; calls
    // posted from one thread run in the order posted. A thread whose loop is
    // not running holds the call until its loop runs.
    void post(std::function<void()> function);
    // Runs the function on the thread's loop and returns once it has run;
    // runs it inline on that thread itself or when the thread is not
    // running.
    void runAndWait(const std::function<void()>& function);
    // Ends the thread's loop, after the calls posted before, from the thread
    // itself. (QThread::quit from another thread wakes the loop with a write
    // to a descriptor that the loop's thread made and closes as it ends, an
    // order a thread sanitizer does not see.)
    void quit();

private:
    QThread* const m_thread;
    QObject* const m_receiver;
};

}  // namespace vlm
