/*
 * Runs one notification center against observers whose context objects live on the test thread and
 * on a second thread, and tells from shared state who heard what. The test thread's callbacks add
 * 1, 100 or 1000 to one counter, so its value shows which ran; the second thread's callback
 * records its thread under a mutex and wakes the waiting test. The second thread is stopped and
 * joined before the objects it uses go away.
 */
#include <MainThread.h>
#include <NotificationCenter.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Returns null where an application already exists, so the caller owns just one made here. The
// arguments are static because QCoreApplication keeps references to them while it lives.
std::unique_ptr<QCoreApplication> ensureApplication() {
    if (QCoreApplication::instance()) return nullptr;
    static int argc = 1;
    static char name[] = "test_platform";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

}  // namespace

// An observer on the posting thread hears the notice before the post
// returns; one living on another thread of ours hears it on that thread; a
// notice posted "as soon as possible" waits for the GUI thread's loop; an
// observer goes with its context.
TEST(NotificationCenterTest, NoticesReachEachObserverOnItsThread) {
    auto app = ensureApplication();
    vlm::NotificationCenter center;
    QObject here;
    QThread other;
    vlm::ThreadCalls calls(&other);
    QObject there;
    there.moveToThread(&other);
    other.start();

    int hereCount = 0;
    QObject* seenObject = nullptr;
    std::mutex lock;
    std::condition_variable heard;
    std::vector<QThread*> thereThreads;
    center.addObserver(vlm::kCloseChildWindowsNotification, &here, [&](const QString&, QObject* object) {
        ++hereCount;
        seenObject = object;
    });
    center.addObserver(vlm::kCloseChildWindowsNotification, &there, [&](const QString&, QObject*) {
        std::lock_guard<std::mutex> g(lock);
        thereThreads.push_back(QThread::currentThread());
        heard.notify_all();
    });
    center.addObserver("OtherNotification", &here, [&](const QString&, QObject*) { hereCount += 100; });
    // Blocks until exactly that many notices were heard, then copies the list under the lock. The
    // count is compared for equality, so it must be asked for in step with the posts: 1, 2, 3.
    const auto heardThere = [&](size_t times) {
        std::unique_lock<std::mutex> g(lock);
        heard.wait(g, [&] { return thereThreads.size() == times; });
        return thereThreads;
    };

    center.postNotification(vlm::kCloseChildWindowsNotification, &here);
    EXPECT_EQ(hereCount, 1);
    EXPECT_EQ(seenObject, &here);
    EXPECT_EQ(heardThere(1), std::vector<QThread*>{&other});

    center.enqueueNotification(vlm::kCloseChildWindowsNotification);
    EXPECT_EQ(hereCount, 1);
    // Delivers what is queued for this thread without entering an event loop.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(hereCount, 2);
    EXPECT_EQ(heardThere(2), (std::vector<QThread*>{&other, &other}));

    {
        QObject shortLived;
        center.addObserver(vlm::kCloseChildWindowsNotification, &shortLived,
                           [&](const QString&, QObject*) { hereCount += 1000; });
    }
    center.postNotification(vlm::kCloseChildWindowsNotification);
    // 1003 here would mean that the destroyed context's callback still ran.
    EXPECT_EQ(hereCount, 3);
    EXPECT_EQ(heardThere(3).size(), 3u);
    calls.quit();
    other.wait();
}
