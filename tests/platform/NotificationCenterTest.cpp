#include <NotificationCenter.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <functional>

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace {
// Runs the event loop until the condition holds or the time is up.
struct Waiter {
    bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
        return done();
    }
};
}  // namespace

namespace {

std::unique_ptr<QCoreApplication> ensureApplication() {
    if (QCoreApplication::instance()) return nullptr;
    static int argc = 1;
    static char name[] = "test_platform";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

}  // namespace

// An observer on the posting thread hears the notice before the post
// returns; one living on another thread hears it on that thread; a notice
// posted "as soon as possible" waits for the GUI thread's loop; an observer
// goes with its context.
TEST(NotificationCenterTest, NoticesReachEachObserverOnItsThread) {
    auto app = ensureApplication();
    vlm::NotificationCenter center;
    QObject here;
    QThread other;
    QObject there;
    there.moveToThread(&other);
    other.start();

    std::atomic<int> hereCount{0};
    std::atomic<QThread*> thereThread{nullptr};
    QObject* seenObject = nullptr;
    center.addObserver(vlm::kCloseChildWindowsNotification, &here, [&](const QString&, QObject* object) {
        ++hereCount;
        seenObject = object;
    });
    center.addObserver(vlm::kCloseChildWindowsNotification, &there,
                       [&](const QString&, QObject*) { thereThread = QThread::currentThread(); });
    center.addObserver("OtherNotification", &here, [&](const QString&, QObject*) { hereCount += 100; });

    center.postNotification(vlm::kCloseChildWindowsNotification, &here);
    EXPECT_EQ(hereCount, 1);
    EXPECT_EQ(seenObject, &here);
    Waiter waiter;
    EXPECT_TRUE(waiter.waitUntil([&] { return thereThread != nullptr; }));
    EXPECT_EQ(thereThread.load(), &other);

    center.enqueueNotification(vlm::kCloseChildWindowsNotification);
    EXPECT_EQ(hereCount, 1);
    EXPECT_TRUE(waiter.waitUntil([&] { return hereCount == 2; }));

    {
        QObject shortLived;
        center.addObserver(vlm::kCloseChildWindowsNotification, &shortLived,
                           [&](const QString&, QObject*) { hereCount += 1000; });
    }
    center.postNotification(vlm::kCloseChildWindowsNotification);
    EXPECT_EQ(hereCount, 3);
    other.quit();
    other.wait();
}
