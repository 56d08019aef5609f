#include "MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <memory>

#ifdef __SANITIZE_THREAD__
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace vlm {
namespace {

// A function handed to the main thread goes through Qt's event queue, whose
// lock is inside Qt: the thread sanitizer (Qt is not built with it) does not
// see that the posting thread's writes come before the call, and reports
// every object the function carries as raced. The hand-over is told to it.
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
    handedOver(const_cast<std::function<void()>*>(&function));
    QMetaObject::invokeMethod(
        app,
        [&function] {
            takenOver(const_cast<std::function<void()>*>(&function));
            function();
            handedOver(const_cast<std::function<void()>*>(&function));
        },
        Qt::BlockingQueuedConnection);
    takenOver(const_cast<std::function<void()>*>(&function));
}

void postToMainThread(std::function<void()> function) {
    if (!function) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        function();
        return;
    }
    auto f = std::make_shared<std::function<void()>>(std::move(function));
    handedOver(f.get());
    QMetaObject::invokeMethod(
        app,
        [f] {
            takenOver(f.get());
            (*f)();
        },
        Qt::QueuedConnection);
}

}  // namespace vlm
