// The sync manager's stand-in runs the open-file cache watch from logon to
// log-off and hands the cache's rows to it; without a watch it does nothing.
#include "RecordingNeighbours.h"
#include "shell/NeighbourStandIns.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <thread>

namespace {

using vlmtest::FakeCacheMonitor;
using vlmtest::Trace;

class SyncStandInCacheWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        sync = NeighbourStandIns::all().syncTaskManager;
        Neighbours n;
        n.openFileCacheMonitor = monitor;
        Neighbours::install(n);
    }
    void TearDown() override { Neighbours::install({}); }

    Trace trace;
    std::shared_ptr<FakeCacheMonitor> monitor = std::make_shared<FakeCacheMonitor>(trace);
    std::shared_ptr<ManageSyncTask> sync;
};

TEST_F(SyncStandInCacheWatchTest, StartsAtLogonAndForwardsTheRows) {
    sync->initSyncTaskList();
    EXPECT_EQ(trace.calls(), QStringList{QStringLiteral("cache.createWatchEvent")});

    const QDateTime local = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
    const QDateTime later = local.addSecs(60);
    sync->addOpenRemoteFileCahcePathToDB(QStringLiteral("/c/a.txt"), local, QStringLiteral("/a.txt"), local);
    EXPECT_EQ(sync->getOpenRemoteFileModifyDate(QStringLiteral("/c/a.txt"), true), local);
    sync->finishedUploadOpenRemoteFileChacePath(QStringLiteral("/c/a.txt"), later, QStringLiteral("/a.txt"), later);
    EXPECT_EQ(sync->getOpenRemoteFileModifyDate(QStringLiteral("/c/a.txt"), true), later);
    EXPECT_FALSE(sync->IsSyncRunning(QStringLiteral("/a"), false));
}

TEST_F(SyncStandInCacheWatchTest, LogOffWaitsForTheCheckUnderWay) {
    monitor->busy = true;
    std::thread checker([&] {
        // Ends the check once log-off has asked a few times.
        QElapsedTimer timer;
        timer.start();
        while (monitor->finishAsks.load() < 3 && timer.elapsed() < 10000) QThread::msleep(5);
        monitor->busy = false;
    });
    sync->stopDoScheduleTaskThread();
    EXPECT_FALSE(monitor->busy.load());
    EXPECT_GE(monitor->finishAsks.load(), 3);
    EXPECT_TRUE(trace.calls().contains(QStringLiteral("cache.stopWatchEvent")));
    checker.join();
}

TEST(SyncStandInWithoutCacheWatchTest, DoesNothing) {
    Neighbours::install({});
    ASSERT_FALSE(Neighbours::current().openFileCacheMonitor);
    const std::shared_ptr<ManageSyncTask> sync = NeighbourStandIns::all().syncTaskManager;
    sync->initSyncTaskList();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    sync->addOpenRemoteFileCahcePathToDB(QStringLiteral("/c/a.txt"), now, QStringLiteral("/a.txt"), now);
    EXPECT_TRUE(sync->getOpenRemoteFileModifyDate(QStringLiteral("/c/a.txt"), true).isNull());
    sync->stopDoScheduleTaskThread();
}

}  // namespace
