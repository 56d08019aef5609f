#include <MainThread.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(MainThread, WithoutApplicationRunsInline) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(vlm::isMainThread());
    const auto caller = std::this_thread::get_id();
    std::thread::id ranOn;
    vlm::runOnMainThreadAndWait([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, caller);
}

TEST(MainThread, WorkerHandsOverAndWaits) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto guiThread = std::this_thread::get_id();

    // Inline on the GUI thread: no deadlock even without a running loop.
    bool inlineRan = false;
    vlm::runOnMainThreadAndWait([&] { inlineRan = true; });
    EXPECT_TRUE(inlineRan);

    std::thread::id ranOn, postedOn;
    std::atomic<bool> sawResult{false}, workerOnMain{true};
    int value = 0;
    std::thread worker([&] {
        workerOnMain = vlm::isMainThread();
        vlm::runOnMainThreadAndWait([&] {
            ranOn = std::this_thread::get_id();
            value = 42;
        });
        sawResult = value == 42;  // visible at once: the call waited
        vlm::postToMainThread([&] {
            postedOn = std::this_thread::get_id();
            QCoreApplication::quit();
        });
    });
    QTimer::singleShot(10000, &app, [] { QCoreApplication::exit(1); });  // safety net
    EXPECT_EQ(app.exec(), 0);
    worker.join();
    EXPECT_FALSE(workerOnMain);
    EXPECT_TRUE(sawResult);
    EXPECT_EQ(ranOn, guiThread);
    EXPECT_EQ(postedOn, guiThread);
}

// Calls handed to the GUI thread that never ran before the application
// ended: a waiting caller is let go, and what a posted call holds is freed.
TEST(MainThread, CallsLeftWhenTheApplicationEnds) {
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    std::atomic<bool> waiterReturned{false};
    std::thread waiter;
    {
        int argc = 1;
        char name[] = "test";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        std::thread poster([held = std::move(held)]() mutable { vlm::postToMainThread([held = std::move(held)] {}); });
        poster.join();
        std::atomic<bool> waiting{false};
        waiter = std::thread([&] {
            waiting = true;
            vlm::runOnMainThreadAndWait([] {});
            waiterReturned = true;
        });
        while (!waiting) std::this_thread::yield();
        // The waiter's call is queued (or, on a slow machine, about to be:
        // then it runs inline, there being no application) when the
        // application ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(watch.expired());
    }
    waiter.join();
    EXPECT_TRUE(waiterReturned);
    EXPECT_TRUE(watch.expired());
}

// A call handed to another thread's event loop runs there and the caller
// sees its result on return; on that thread itself, and for a thread that is
// not running, it runs inline.
TEST(MainThread, RunsOnAnotherThreadAndWaits) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QThread thread;
    vlm::ThreadCalls calls(&thread);
    thread.start();
    std::thread::id ranOn, threadId;
    int value = 0;
    calls.runAndWait([&] { threadId = std::this_thread::get_id(); });
    for (int i = 0; i < 100; ++i) {
        calls.runAndWait([&] {
            ranOn = std::this_thread::get_id();
            ++value;
            // Nested: the target thread itself runs it inline.
            calls.runAndWait([&] { ++value; });
        });
    }
    EXPECT_EQ(value, 200);
    EXPECT_EQ(ranOn, threadId);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    calls.quit();
    ASSERT_TRUE(thread.wait(10000));

    std::thread::id afterEnd;
    calls.runAndWait([&] { afterEnd = std::this_thread::get_id(); });
    EXPECT_EQ(afterEnd, std::this_thread::get_id());
}

// Calls posted to another thread run there, in the order posted, and the
// poster does not wait; a thread whose loop is not running yet holds them
// until it runs.
TEST(MainThread, PostsToAnotherThreadInOrder) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QThread thread;
    vlm::ThreadCalls calls(&thread);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> seen;
    std::set<std::thread::id> ranOn;
    const auto post = [&](int i) {
        calls.post([&, i] {
            std::lock_guard<std::mutex> g(lock);
            seen.push_back(i);
            ranOn.insert(std::this_thread::get_id());
            changed.notify_all();
        });
    };
    for (int i = 0; i < 50; ++i) post(i);  // before the loop runs
    thread.start();
    for (int i = 50; i < 200; ++i) post(i);
    {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [&] { return seen.size() == 200; });
    }
    std::thread::id threadId;
    calls.runAndWait([&] { threadId = std::this_thread::get_id(); });
    calls.quit();
    ASSERT_TRUE(thread.wait(10000));
    std::vector<int> expected(200);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(ranOn, std::set<std::thread::id>{threadId});
}

}  // namespace
