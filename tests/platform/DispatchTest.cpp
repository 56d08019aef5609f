// The work queues: the concurrent queue grows while its workers block, a
// serial queue keeps the order of its work and lets sync wait for it (also
// from inside itself), semaphores count.
#include <Dispatch.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(Dispatch, CompletesWhileEveryWorkerIsBlocked) {
    // Block i waits for block i + 1, which is queued after it: a queue capped
    // at a number of workers would never reach the last one.
    constexpr int kBlocks = 64;
    std::vector<std::unique_ptr<vlm::DispatchSemaphore>> next;
    for (int i = 0; i <= kBlocks; ++i) next.push_back(std::make_unique<vlm::DispatchSemaphore>(0));
    vlm::DispatchSemaphore done(0);
    std::atomic<int> finished{0};
    for (int i = 0; i < kBlocks; ++i) {
        vlm::dispatch::async([&, i] {
            if (i + 1 < kBlocks) next[i + 1]->wait();
            ++finished;
            next[i]->signal();  // wakes block i - 1
            done.signal();
        });
    }
    for (int i = 0; i < kBlocks; ++i) ASSERT_TRUE(done.waitFor(20s)) << "after " << finished.load() << " blocks";
    EXPECT_EQ(finished.load(), kBlocks);
    EXPECT_GE(vlm::dispatch::workers().running + vlm::dispatch::workers().idle, kBlocks);
}

TEST(Dispatch, IdleWorkersAreReused) {
    // Sequential work needs no new worker each time. Each item is pushed only
    // once the worker of the one before has gone idle: under load a worker
    // that has just signalled can stay off a core for a while, and the next
    // item would then rightly get a new worker.
    const auto runOne = [] {
        vlm::DispatchSemaphore done(0);
        vlm::dispatch::async([&] { done.signal(); });
        ASSERT_TRUE(done.waitFor(10s));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (vlm::dispatch::workers().running > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(vlm::dispatch::workers().running, 0);
    };
    for (int round = 0; round < 3; ++round) runOne();
    const vlm::dispatch::Workers before = vlm::dispatch::workers();
    ASSERT_GE(before.idle, 1);
    for (int i = 0; i < 200; ++i) runOne();
    const vlm::dispatch::Workers after = vlm::dispatch::workers();
    // Idle workers may end after a while without work, never more are made.
    EXPECT_LE(after.running + after.idle, before.running + before.idle);
}

TEST(Dispatch, SerialQueueKeepsOrderAndSyncWaitsForWhatCameBefore) {
    vlm::DispatchQueue queue(QStringLiteral("com.VLM.test"));
    std::vector<int> seen;  // touched only by the queue's work
    std::atomic<int> concurrent{0}, mostConcurrent{0};
    for (int i = 0; i < 500; ++i) {
        queue.async([&, i] {
            const int now = ++concurrent;
            int most = mostConcurrent.load();
            while (now > most && !mostConcurrent.compare_exchange_weak(most, now)) {}
            seen.push_back(i);
            --concurrent;
        });
    }
    std::vector<int> copy;
    queue.sync([&] { copy = seen; });
    ASSERT_EQ(copy.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(copy[size_t(i)], i);
    EXPECT_EQ(mostConcurrent.load(), 1);

    // sync from the queue's own work runs at once instead of waiting for itself.
    bool inner = false;
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        queue.sync([&] { inner = true; });
    });
    EXPECT_TRUE(inner);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(Dispatch, WorkQueuedOnASerialQueueRunsAfterTheQueueIsGone) {
    vlm::DispatchSemaphore gate(0), done(0);
    std::atomic<int> ran{0};
    {
        vlm::DispatchQueue queue(QStringLiteral("com.VLM.short-lived"));
        queue.async([&] { gate.wait(); });
        queue.async([&] {
            ++ran;
            done.signal();
        });
    }
    gate.signal();
    ASSERT_TRUE(done.waitFor(10s));
    EXPECT_EQ(ran.load(), 1);
}

TEST(Dispatch, SemaphoreCountsAndTimesOut) {
    vlm::DispatchSemaphore semaphore(2);
    EXPECT_TRUE(semaphore.waitFor(0ms));
    EXPECT_TRUE(semaphore.waitFor(0ms));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(semaphore.waitFor(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);
    vlm::dispatch::async([&] { semaphore.signal(); });
    EXPECT_TRUE(semaphore.waitFor(10s));
}

}  // namespace
