#include "MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#ifdef __SANITIZE_THREAD__
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace vlm {
namespace {

// A function handed to the main thread travels in an event of our own: the
// posting thread makes it and lets go of it once it is posted; the main
// thread runs it and Qt deletes it there (or, when the application ends
// before it ran, deletes it unrun). No object is shared by both threads
// after the hand-over, so nothing depends on an ordering made inside Qt.
// (A queued call through QMetaObject::invokeMethod shares its call object
// between the two threads, counted inside Qt: whichever thread drops the
// last reference frees it, often the posting one after the main thread ran
// it.)
//
// The hand-over itself goes through Qt's event queue, whose lock is inside
// Qt: the thread sanitizer (Qt is not built with it) does not see that the
// event's construction comes before its delivery, so the hand-over is told
// to it.
void handedOver(void* token) {
#ifdef __SANITIZE_THREAD__
    __tsan_release(token);
#else
    (void)token;
#endif
}
void takenOver(void* token) {
#ifdef __SANITIZE_THREAD__
    __tsan_acquire(token);
#else
    (void)token;
#endif
}

// Where the waiting form of a call learns that its function has run, or
// that it never will (its event deleted unrun).
struct Completion {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;

    // Wakes the waiter while holding the lock: a waiter that sees `done`
    // returns and destroys this object (it lives on the waiter's stack), so
    // nothing may touch it once the lock is released.
    void finish() {
        std::lock_guard<std::mutex> g(lock);
        done = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [this] { return done; });
    }
};

QEvent::Type callEventType() {
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

class CallEvent : public QEvent {
public:
    CallEvent(std::function<void()> function, Completion* completion)
        : QEvent(callEventType()), m_function(std::move(function)), m_completion(completion) {}
    ~CallEvent() override {
        takenOver(this);
        if (m_completion) m_completion->finish();
    }

    void run() {
        if (m_function) m_function();
        m_function = nullptr;
    }

private:
    std::function<void()> m_function;
    Completion* m_completion;
};

// The receiver of the calls: one object for the application's thread, made
// on first use, or one for a thread of ours, made before the thread starts.
class CallReceiver : public QObject {
public:
    bool event(QEvent* event) override {
        takenOver(event);  // before its first read: the type
        if (event->type() != callEventType()) return QObject::event(event);
        static_cast<CallEvent*>(event)->run();
        return true;
    }
};

// The receiver for the application's thread, made on first use (from any
// thread) and kept for the process.
QObject* receiverFor(QCoreApplication* app) {
    static std::mutex lock;
    static CallReceiver* receiver = nullptr;
    std::lock_guard<std::mutex> g(lock);
    if (!receiver || receiver->thread() != app->thread()) {
        receiver = new CallReceiver;
        if (receiver->thread() != app->thread()) receiver->moveToThread(app->thread());
    }
    return receiver;
}

// The posting thread's memory accesses inside Qt's postEvent, unseen by a
// thread sanitizer: there Qt touches its own data alone (the receiving
// thread's list of posted events, which it grows and moves under that list's
// lock, a lock the sanitizer does not see, while the receiving thread moves
// the same list in its own posts and deliveries), never ours (the event was
// handed over above). Its calls that order threads (the wake-up of the
// receiving thread's loop) are still seen.
class QtInsidesUnseen {
public:
    QtInsidesUnseen() {
#ifdef __SANITIZE_THREAD__
        __tsan_ignore_thread_begin();
#endif
    }
    ~QtInsidesUnseen() {
#ifdef __SANITIZE_THREAD__
        __tsan_ignore_thread_end();
#endif
    }
    QtInsidesUnseen(const QtInsidesUnseen&) = delete;
    QtInsidesUnseen& operator=(const QtInsidesUnseen&) = delete;
};

void postTo(QObject* receiver, std::function<void()> function, Completion* completion) {
    CallEvent* event = nullptr;
    {
        // The event's own bytes are made unseen too: Qt reads them on the
        // receiving thread before our receiver takes the event over (its
        // type, in the application's event filters, any of which may be
        // ours). The function it carries was made before, and is read only
        // after the take-over.
        QtInsidesUnseen unseen;
        event = new CallEvent(std::move(function), completion);
    }
    handedOver(event);
    QtInsidesUnseen unseen;
    QCoreApplication::postEvent(receiver, event);
}

void post(QCoreApplication* app, std::function<void()> function, Completion* completion) {
    postTo(receiverFor(app), std::move(function), completion);
}

// Calls the function on the receiver's thread and returns once it ran (or
// its event was dropped). The function stays the caller's: the event only
// calls it.
void postAndWait(QObject* receiver, const std::function<void()>& function) {
    Completion completion;
    postTo(
        receiver, [&function] { function(); }, &completion);
    completion.wait();
}

// The receivers of the threads whose calls a ThreadCalls hands over, for
// postToThread. A receiver is posted to only under the lock, so none is
// deleted mid-post.
struct ThreadReceivers {
    std::mutex lock;
    std::vector<std::pair<QThread*, QObject*>> byThread;
};
ThreadReceivers& threadReceivers() {
    static auto* receivers = new ThreadReceivers;
    return *receivers;
}

}  // namespace

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void runOnMainThreadAndWait(const std::function<void()>& function) {
    if (!function) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        function();
        return;
    }
    postAndWait(receiverFor(app), function);
}

void postToMainThread(std::function<void()> function) {
    if (!function) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        function();
        return;
    }
    post(app, std::move(function), nullptr);
}

bool postToThread(QThread* thread, std::function<void()> function) {
    if (!thread || !function) return false;
    if (QCoreApplication* app = QCoreApplication::instance(); app && thread == app->thread()) {
        post(app, std::move(function), nullptr);
        return true;
    }
    ThreadReceivers& receivers = threadReceivers();
    std::lock_guard<std::mutex> g(receivers.lock);
    for (const auto& [known, receiver] : receivers.byThread) {
        if (known != thread) continue;
        postTo(receiver, std::move(function), nullptr);
        return true;
    }
    return false;
}

void deleteThreadWhenFinished(QThread* thread) {
    if (!thread) return;
    QObject::connect(
        thread, &QThread::finished, thread, [thread] { postToMainThread([thread] { thread->deleteLater(); }); },
        Qt::DirectConnection);
}

QThread* createThread(std::function<void()> function) {
    return QThread::create([function = std::move(function)] {
        function();
        handedOver(QThread::currentThread());
    });
}

void orderFinishedBeforeWait(QThread* thread) {
#ifdef __SANITIZE_THREAD__
    if (!thread) return;
    QObject::connect(
        thread, &QThread::finished, thread, [thread] { handedOver(thread); }, Qt::DirectConnection);
#else
    (void)thread;
#endif
}

void waitForThread(QThread* thread) {
    if (!thread) return;
    thread->wait();
    takenOver(thread);
}

bool waitForThread(QThread* thread, QDeadlineTimer deadline) {
    if (!thread) return true;
    if (!thread->wait(deadline)) return false;
    takenOver(thread);
    return true;
}

ThreadCalls::ThreadCalls(QThread* thread) : m_thread(thread), m_receiver(new CallReceiver) {
    m_receiver->moveToThread(thread);
    ThreadReceivers& receivers = threadReceivers();
    std::lock_guard<std::mutex> g(receivers.lock);
    receivers.byThread.emplace_back(thread, m_receiver);
}

ThreadCalls::~ThreadCalls() {
    {
        ThreadReceivers& receivers = threadReceivers();
        std::lock_guard<std::mutex> g(receivers.lock);
        std::erase_if(receivers.byThread, [this](const auto& entry) { return entry.second == m_receiver; });
    }
    delete m_receiver;
}

void ThreadCalls::post(std::function<void()> function) {
    if (function) postTo(m_receiver, std::move(function), nullptr);
}

void ThreadCalls::quit() {
    post([] { QThread::currentThread()->quit(); });
}

void ThreadCalls::runAndWait(const std::function<void()>& function) {
    if (!function) return;
    if (QThread::currentThread() == m_thread || !m_thread->isRunning()) {
        function();
        return;
    }
    postAndWait(m_receiver, function);
}

}  // namespace vlm
