// The sync manager's stand-in (tests that run without the sync area) hands
// the open-file cache's rows to the registry's cache watch; it neither starts
// nor stops the watch, which is the sync area's; without a watch it does
// nothing.
#include "RecordingNeighbours.h"
#include "shell/NeighbourStandIns.h"

#include <gtest/gtest.h>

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

TEST_F(SyncStandInCacheWatchTest, ForwardsTheRowsAndLeavesTheWatchAlone) {
    sync->initSyncTaskList();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
    const QDateTime later = local.addSecs(60);
    sync->addOpenRemoteFileCahcePathToDB(QStringLiteral("/c/a.txt"), local, QStringLiteral("/a.txt"), local);
    EXPECT_EQ(sync->getOpenRemoteFileModifyDate(QStringLiteral("/c/a.txt"), true), local);
    sync->finishedUploadOpenRemoteFileChacePath(QStringLiteral("/c/a.txt"), later, QStringLiteral("/a.txt"), later);
    EXPECT_EQ(sync->getOpenRemoteFileModifyDate(QStringLiteral("/c/a.txt"), true), later);
    EXPECT_FALSE(sync->IsSyncRunning(QStringLiteral("/a"), false));
    sync->stopDoScheduleTaskThread();
    EXPECT_EQ(trace.calls(), QStringList());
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
