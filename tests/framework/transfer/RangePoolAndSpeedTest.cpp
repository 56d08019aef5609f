// The range pool's adaptive limit, result and prefix of accepted parts, and
// the speed steps with their settings.
#include <CLimitTransferSpeed.h>
#include <ManageTransferThreadPool.h>

#include <TestHome.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The limit is judged only when a full window has come in, and the window is as long as the limit
// itself. From limit 2 with a last speed of 1, two samples of 3 average 3 and raise it to 3; the
// next judgement then needs three samples.
TEST(RangePool, LimitFollowsTheSamples) {
    struct Step {
        qint64 sample;  // -1: a network retry (the limit back to 2)
        quint64 limit;  // after the step
    };
    // The average becomes the new last speed even when the limit is kept. After 100, the pair 299,
    // 299 falls short of 300; the pair 200, 1000 then averages 600, short of 3 x 299 = 897, though
    // it would have passed against 100.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Every L samples (L the limit) their average against the last one.
    const Case cases[] = {
        {"speed steps off: every sample 131,072",
         {{131072, 2}, {131072, 2}, {131072, 2}, {131072, 2}, {131072, 2}, {131072, 2}}},
        {"each average three times the last: up to 7, then 6",
         {{1, 2},                                           // the first sample is the last speed
          {3, 2},   {3, 3},                                 // 3 >= 3 x 1
          {9, 3},   {9, 3},   {9, 4},                       //
          {27, 4},  {27, 4},  {27, 4},  {27, 5},            //
          {81, 5},  {81, 5},  {81, 5},  {81, 5},  {81, 6},  //
          {243, 6}, {243, 6}, {243, 6}, {243, 6}, {243, 6}, {243, 7}, {729, 7},
          {729, 7}, {729, 7}, {729, 7}, {729, 7}, {729, 7}, {729, 6}}},
        {"a retry drops it to 2", {{1, 2}, {3, 2}, {3, 3}, {-1, 2}, {9, 2}, {9, 3}}},
        {"just under three times: kept", {{100, 2}, {299, 2}, {299, 2}, {200, 2}, {1000, 2}}},
        {"slower but above zero: kept", {{100, 2}, {300, 2}, {300, 3}, {10, 3}, {10, 3}, {10, 3}}},
        {"an average of zero: back to 2", {{100, 2}, {300, 2}, {300, 3}, {0, 3}, {0, 3}, {0, 2}}},
        {"no last speed: raised", {{0, 2}, {5, 2}, {5, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pool for each case, because the last speed and a half-filled window carry over
        // from call to call.
        ManageTransferThreadPool pool;
        EXPECT_EQ(pool.getAdjustRunningCount(), 2u);
        int n = 0;
        for (const Step& step : c.steps) {
            if (step.sample < 0)
                pool.setCurrentAdjustCount(LimitThreadCount);
            else
                pool.adjustThreadCount(step.sample);
            // Checked after each step, so a change that comes one sample early or late fails at
            // that step.
            EXPECT_EQ(pool.getAdjustRunningCount(), step.limit) << "after step " << n;
            ++n;
        }
    }
}

TEST(RangePool, RunningCountAgainstTheLimit) {
    ManageTransferThreadPool pool;
    // Were the count to drop below 0 here, the two increases that follow would no longer reach the
    // limit of 2.
    pool.decreaseRunningCount(1);  // nothing below 0
    EXPECT_EQ(pool.getCurrentRunningCount(), 0u);
    pool.increaseRunningCount(1);
    EXPECT_FALSE(pool.reachMaxRunningCount());
    pool.increaseRunningCount(1);
    EXPECT_TRUE(pool.reachMaxRunningCount());

    // A producer waits for room; finished blocks make it.
    std::atomic<bool> started{false};
    std::thread producer([&] {
        pool.waitForRoom();
        started = true;
    });
    // Time for the producer to reach its wait. A slow thread start cannot fail the check below, as
    // the flag is set only after waitForRoom returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(started.load());
    pool.decreaseRunningCount(1);
    // A wake-up that never comes shows as a hang here, not as a failed expectation.
    producer.join();
    EXPECT_TRUE(started.load());
    // The producer takes no slot itself, so one block still counts as running. It has to go first,
    // as no other thread is left to end the wait below.
    pool.decreaseRunningCount(1);
    pool.waitUntilNoneRunning();
}

TEST(RangePool, FirstFailureStaysAndAcceptedPartsMakeAPrefix) {
    ManageTransferThreadPool pool;
    pool.setCurrentTransferRet(0);
    pool.setCurrentTransferRet(24);
    pool.setCurrentTransferRet(3);
    // Success (0) does not occupy the slot, so 24 is kept as the first failure and the later 3 is
    // ignored.
    EXPECT_EQ(pool.getCurrentTransferRet(), 24u);

    pool.setCurrentOffset(1000);
    pool.addOffsetBuffer(1100, 100);  // not contiguous yet
    pool.addOffsetBuffer(1000, 100);
    pool.addOffsetBuffer(1300, 50);
    // From 1000 the parts join to 1100 and 1200; the part at 1300 waits behind the gap.
    EXPECT_EQ(pool.getFinalOffset(), 1200);
    pool.addOffsetBuffer(1200, 100);
    // Filling the gap also takes in the waiting part: 1200 + 100 = 1300, then 1300 + 50 = 1350.
    EXPECT_EQ(pool.getFinalOffset(), 1350);
    // An empty part (an empty file) leaves the prefix where it is.
    pool.addOffsetBuffer(1350, 0);
    EXPECT_EQ(pool.getFinalOffset(), 1350);
    // A part can still be found by its start after the prefix has passed it. The answer is its
    // length, so a missing key is -1 rather than 0, which an empty part may have.
    EXPECT_EQ(pool.findKey(1100), 100);
    EXPECT_EQ(pool.findKey(999), -1);
}

TEST(SpeedSteps, TablesAtEveryBoundary) {
    struct Row {
        qint64 speed, upload, download;
    };
    // Each row's least speed and one below it, for both tables.
    const Row upload[] = {
        {1024001, 1572864, 0}, {1024000, 1048576, 0}, {512001, 1048576, 0}, {512000, 131072, 0}, {256001, 131072, 0},
        {256000, 393216, 0},   {128001, 393216, 0},   {128000, 131072, 0},  {64001, 131072, 0},  {64000, 65536, 0},
        {25001, 65536, 0},     {25000, 32768, 0},     {10001, 32768, 0},    {10000, 16384, 0},   {5001, 16384, 0},
        {5000, 8192, 0},       {0, 8192, 0},          {-5, 8192, 0},
    };
    // Bounds are exclusive: 1,024,000 still gets 1,048,576 and one more gets 1,572,864. Sizes do
    // not rise steadily with speed: 256,000 gets 393,216 but 256,001 gets 131,072.
    for (const Row& r : upload) EXPECT_EQ(CLimitTransferSpeed::uploadBufferForSpeed(r.speed), r.upload) << r.speed;
    const Row download[] = {
        {524289, 0, 262144}, {524288, 0, 131072}, {262145, 0, 131072}, {262144, 0, 65536}, {131073, 0, 65536},
        {131072, 0, 32768},  {25001, 0, 32768},   {25000, 0, 8192},    {10001, 0, 8192},   {10000, 0, 4096},
        {3001, 0, 4096},     {3000, 0, 2048},     {513, 0, 2048},      {512, 0, 1024},     {0, 0, 1024},
    };
    for (const Row& r : download)
        EXPECT_EQ(CLimitTransferSpeed::downloadBufferForSpeed(r.speed), r.download) << r.speed;
}

TEST(SpeedSteps, SettingsTurnMeasuringOnAndFixTheBuffers) {
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    // Buffer settings as used: multiples of 16, nothing below 16.
    const std::pair<const char*, qint64> settings[] = {
        {"", 0}, {"0", 0}, {"15", 0}, {"16", 16}, {"100", 96}, {"131073", 131072}, {"abc", 0}, {"-32", 0},
    };
    for (const auto& [text, used] : settings) {
        bundle.setSettings({{QStringLiteral("UploadBuffer"), QString::fromLatin1(text)}});
        EXPECT_EQ(CLimitTransferSpeed::bufferSetting("UploadBuffer"), used) << text;
    }

    // Off unless ChangeSpeed is "1": nothing moves.
    bundle.setSettings({{QStringLiteral("ChangeSpeed"), QStringLiteral("")}});
    CLimitTransferSpeed off;
    // 10,485,760 bytes in about a second would pick 1,572,864 if it were measured, so an unchanged
    // 131,072 shows that the call did nothing.
    off.CheckUploadSpeed(10 << 20, CLimitTransferSpeed::now() - 1);
    off.CheckDownloadSpeed(10 << 20, CLimitTransferSpeed::now() - 1);
    EXPECT_EQ(off.llUploadBuf(), 131072);
    EXPECT_EQ(off.llDownloadBuf(), 131072);

    bundle.setSettings({{QStringLiteral("ChangeSpeed"), QStringLiteral("1")}});
    CLimitTransferSpeed on;
    // About 2 MB/s measured.
    on.CheckUploadSpeed(2000000, CLimitTransferSpeed::now() - 1);
    EXPECT_EQ(on.llUploadBuf(), 1572864);
    EXPECT_GT(on.llUploadSpeed(), 1000000);
    // Too small a part, or no start time: not measured.
    on.CheckUploadSpeed(96191, CLimitTransferSpeed::now() - 10);
    on.CheckUploadSpeed(200000, 0);
    EXPECT_EQ(on.llUploadBuf(), 1572864);
    // A download part of 20,000 bytes does count, although an upload part of 96,191 does not;
    // about 20,000 a second falls in the 8,192 row.
    on.CheckDownloadSpeed(20000, CLimitTransferSpeed::now() - 1);
    EXPECT_EQ(on.llDownloadBuf(), 8192);

    // A fixed buffer replaces the measure, rounded to a cipher block.
    bundle.updateSettings({{QStringLiteral("UploadBuffer"), QStringLiteral("100010")},
                           {QStringLiteral("DownLoadBuffer"), QStringLiteral("5000")}});
    // The object already exists when these settings change, so they are not fixed at construction.
    // They also apply to a part that would not be measured: 100,010 becomes 6,250 x 16 = 100,000,
    // and 5,000 becomes 312 x 16 = 4,992.
    on.CheckUploadSpeed(10, 0);
    on.CheckDownloadSpeed(10, CLimitTransferSpeed::now() - 1);
    EXPECT_EQ(on.llUploadBuf(), 100000);
    EXPECT_EQ(on.llDownloadBuf(), 4992);
}

}  // namespace
