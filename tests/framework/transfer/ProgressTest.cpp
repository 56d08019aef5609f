// Progress objects: the percent, pause and cancel, the delegate, the speed
// thread's life, and blocks sharing one object without losing bytes.
#include <ProgressCallback.h>

#include <ManageDebugLog.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Counts the hooks and answers as told.
class CountingProgress : public TrueProgressCallback {
public:
    bool SetPercent(quint64 percent, const QString&) override {
        lastPercent = percent;
        ++setPercentCalls;
        return setPercentAnswer;
    }
    bool EndProgress() override {
        ++endCalls;
        return true;
    }
    std::atomic<quint64> lastPercent{0};
    std::atomic<int> setPercentCalls{0}, endCalls{0};
    bool setPercentAnswer = true;
};

class Delegate : public ProgressCallbackDelegate {
public:
    bool RefreshProgressInfo(TrueProgressCallback*) override {
        ++calls;
        return answer;
    }
    std::atomic<int> calls{0};
    bool answer = true;
};

class Progress : public ::testing::Test {
protected:
    vlmtest::TestHome m_home;
};

TEST_F(Progress, PercentOfTheTotalOrTheFile) {
    struct Case {
        const char* name;
        quint64 totalSize, thisSize, confirmed, pending;
        quint64 percent;
        int speedThread;  // 1 runs a sample period on, 0 never starts, -1 starts and ends at once (all sent)
    };
    // A transfer within its first sample period needs no speed thread; one
    // report a period later starts it.
    const auto period = std::chrono::milliseconds(TrueProgressCallback::kSpeedNaps * TrueProgressCallback::kSpeedNapMs);
    const Case cases[] = {
        {"no total at all", 0, 0, 500, 20, 0, 0},
        {"of the whole task", 1000, 50, 250, 0, 25, 1},
        {"of the file when the task has no total", 0, 200, 50, 0, 25, 1},
        {"pending bytes count", 1000, 0, 100, 400, 50, 1},
        {"more than the total", 100, 0, 150, 0, 100, -1},
        {"below one percent", 100000, 0, 500, 0, 0, 1},
    };
    std::vector<std::unique_ptr<CountingProgress>> objects;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        objects.push_back(std::make_unique<CountingProgress>());
        CountingProgress& progress = *objects.back();
        progress.setTotalSize(c.totalSize);
        progress.setThisSize(c.thisSize);
        progress.DoProgress(c.confirmed, QStringLiteral("moving"));
        progress.DoneProgress();
        EXPECT_TRUE(progress.DoProgress(c.pending, QString()));
        EXPECT_EQ(progress.percent(), c.percent);
        EXPECT_EQ(progress.msg(), QStringLiteral("moving"));  // a null message keeps the last one
        EXPECT_EQ(progress.sentSize(), c.confirmed);
        EXPECT_EQ(progress.tempSize(), c.pending);
        // SetPercent answers only from one percent on.
        EXPECT_EQ(progress.setPercentCalls.load() > 0, c.percent >= 1);
        EXPECT_FALSE(progress.isCalSpeedRunning());
    }
    std::this_thread::sleep_for(period);
    for (size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        objects[i]->DoProgress(0, QString());
        if (cases[i].speedThread >= 0) {
            EXPECT_EQ(objects[i]->isCalSpeedRunning(), cases[i].speedThread == 1);
        }
    }
}

TEST_F(Progress, PauseHoldsTheReportingBlockUntilResumedOrCancelled) {
    CountingProgress progress;
    progress.setTotalSize(1000);
    progress.setBPaused(true);
    std::atomic<int> answered{-1};
    std::thread block([&] { answered = progress.DoProgress(10, QString()) ? 1 : 0; });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(answered.load(), -1) << "the report did not wait for the pause";
    progress.setBPaused(false);
    ASSERT_TRUE(waitFor([&] { return answered.load() == 1; }, 2s)) << "resuming did not end the wait at once";
    block.join();
    EXPECT_EQ(progress.pauseCount(), 1u);

    answered = -1;
    progress.setBPaused(true);
    std::thread second([&] { answered = progress.DoProgress(10, QString()) ? 1 : 0; });
    std::this_thread::sleep_for(50ms);
    progress.setBClickedCancel(true);
    ASSERT_TRUE(waitFor([&] { return answered.load() == 0; }, 2s));
    second.join();
    EXPECT_EQ(progress.endCalls.load(), 1);
}

TEST_F(Progress, DelegateOrCancelClickStopsTheTransfer) {
    CountingProgress progress;
    progress.setTotalSize(1000);
    Delegate delegate;
    progress.SetDelegate(&delegate);
    EXPECT_TRUE(progress.DoProgress(100, QString()));
    delegate.answer = false;
    EXPECT_FALSE(progress.DoProgress(100, QString()));
    EXPECT_EQ(progress.endCalls.load(), 1);
    delegate.answer = true;
    progress.setBClickedCancel(true);
    EXPECT_FALSE(progress.DoProgress(100, QString()));
    EXPECT_EQ(progress.endCalls.load(), 2);
    EXPECT_EQ(delegate.calls.load(), 3);
    progress.SetDelegate(nullptr);
    // SetPercent's answer is the report's from one percent on.
    progress.setBClickedCancel(false);
    progress.setPercentAnswer = false;
    EXPECT_FALSE(progress.DoProgress(100, QString()));
}

TEST_F(Progress, SpeedThreadMeasuresAndIsGoneAfterDestruction) {
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("the log's own thread first"));
    ASSERT_TRUE(waitFor([] { return threadCount() > 0; }));
    const int before = threadCount();
    {
        TrueProgressCallback progress;
        progress.setTotalSize(quint64(1) << 40);
        progress.DoProgress(1, QString());
        // None in the first sample period: a small file ends before a speed
        // could be measured.
        EXPECT_FALSE(progress.isCalSpeedRunning());
        EXPECT_EQ(threadCount(), before);
        for (int i = 0; i < 10; ++i) {
            progress.DoProgress(1 << 20, QString());
            progress.DoneProgress();
            std::this_thread::sleep_for(30ms);
        }
        progress.DoProgress(1, QString());
        ASSERT_TRUE(progress.isCalSpeedRunning());
        EXPECT_EQ(threadCount(), before + 1);
        EXPECT_TRUE(waitFor([&] { return progress.nowSpeed() > 0; }, 3s));
        // Stopped when a transfer call returns; the next call's reports start
        // it again a sample period on.
        progress.stopCalThread();
        EXPECT_FALSE(progress.isCalSpeedRunning());
        EXPECT_EQ(threadCount(), before);
        progress.DoProgress(1, QString());
        EXPECT_FALSE(progress.isCalSpeedRunning());
        std::this_thread::sleep_for(
            std::chrono::milliseconds(TrueProgressCallback::kSpeedNaps * TrueProgressCallback::kSpeedNapMs));
        progress.DoProgress(1, QString());
        EXPECT_TRUE(progress.isCalSpeedRunning());
    }
    EXPECT_EQ(threadCount(), before) << "the speed thread outlived its object";
}

TEST_F(Progress, BlocksSharingOneObjectLoseNoConfirmedBytes) {
    // Each block resets the pending bytes before its request and then reports
    // pieces, as ranges of one download do; no block's reset may wipe another
    // block's piece between its report and its confirmation.
    TrueProgressCallback progress;
    progress.setTotalSize(quint64(1) << 50);
    constexpr int kBlocks = 6, kPieces = 2000;
    std::vector<std::thread> blocks;
    for (int b = 0; b < kBlocks; ++b) {
        blocks.emplace_back([&] {
            for (int i = 0; i < kPieces; ++i) {
                if (i % 50 == 0) progress.setTempSize(0);
                ProgressPair pair(progress);
                pair->DoProgress(3, QString());
                pair->DoneProgress();
            }
        });
    }
    for (std::thread& t : blocks) t.join();
    EXPECT_EQ(progress.sentSize(), quint64(3) * kBlocks * kPieces);
    EXPECT_EQ(progress.tempSize(), 0u);
}

}  // namespace
