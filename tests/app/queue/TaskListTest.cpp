// The task list: adding with the duplicate rule, the counters, the
// copy-paste test and the look-ups other areas use.
#include "TaskListSupport.h"

#include "queue/FMTaskListController.h"

#include <QtPrinters.h>

#include <gtest/gtest.h>

using namespace queue;

namespace {

class TaskListTest : public ::testing::Test {
protected:
    vlmtest::RecordingNeighbours neighbours;
    queue::FMTaskListController list;

    int add(int type, const QString& local, const QString& server, quint64 size = 100, int mode = kTaskModePlain) {
        return list.addTasklistInfo(type, mode, local, server, size, false, QString(""), QString(""));
    }
    int addEnded(int type, const QString& local, const QString& server, quint64 size = 100, int mode = kTaskModePlain) {
        return list.addTasklistInfoEx(type, mode, local, server, size, true, QString(""), QString(""), kTaskEnded);
    }
    TaskRow row(int position) { return list.getTaskArrayCopy().value(position); }
};

TEST_F(TaskListTest, NewRowReadsWaitingWithNoIndexAndEmptyPaths) {
    FMTaskDetailsInfo fresh;
    EXPECT_EQ(fresh.index(), -1);
    EXPECT_EQ(fresh.status(), kTaskWaiting);
    EXPECT_FALSE(fresh.localPath().isNull());
    EXPECT_TRUE(fresh.localPath().isEmpty());
    EXPECT_TRUE(fresh.serverPath().isEmpty());
    EXPECT_TRUE(fresh.shareName().isEmpty());
    EXPECT_EQ(fresh.progressPercent(), 0u);
    EXPECT_EQ(list.formatStatusColumn(&fresh), "waiting");
}

// The duplicate rule: one row per pair and direction, compared ignoring
// case; an ended row of the same mode comes back to waiting.
TEST_F(TaskListTest, DuplicateRule) {
    struct Case {
        const char* name;
        bool existing;
        int existingType, existingMode, existingStatus;
        int type, mode;
        QString local, server;
        int result;
        bool needReturn;
        int rows;
        int firstStatus;
    };
    const QString l = "/home/u/a.txt", s = "/Docs/a.txt";
    const Case cases[] = {
        {"none", false, 0, 0, 0, kTaskDownload, 0, l, s, -1, false, 1, kTaskWaiting},
        {"other type", true, kTaskDownload, 0, kTaskWaiting, kTaskUpload, 0, l, s, -1, true, 1, kTaskWaiting},
        {"ended, same mode", true, kTaskDownload, 0, kTaskEnded, kTaskDownload, 0, l, s, 0, true, 1, kTaskWaiting},
        {"ended, other mode", true, kTaskDownload, 0, kTaskEnded, kTaskDownload, kTaskModeVersion, l, s, 0, true, 1,
         kTaskEnded},
        {"waiting, same mode", true, kTaskDownload, 0, kTaskWaiting, kTaskDownload, 0, l, s, 0, true, 1, kTaskWaiting},
        {"case only", true, kTaskDownload, 0, kTaskWaiting, kTaskDownload, 0, "/HOME/u/A.txt", "/docs/A.TXT", 0, true,
         1, kTaskWaiting},
        // "/a" + "/b/c" and "/a/b" + "/c" are two transfers.
        {"separator", true, kTaskDownload, 0, kTaskWaiting, kTaskDownload, 0, "/home/u/a.txt/Docs", "/a.txt", -1, false,
         2, kTaskWaiting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue::FMTaskListController fresh;
        if (c.existing) {
            ASSERT_EQ(
                fresh.addTasklistInfoEx(c.existingType, c.existingMode, l, s, 100, true, "", "", c.existingStatus), 0);
            if (c.existingStatus == kTaskEnded) fresh.getTaskArrayCopy()[0]->setRetCode(KespNetError);
        }
        const qint64 remainBefore = fresh.bytesRemain();
        bool needReturn = false;
        EXPECT_EQ(fresh.dealWithOldTask(c.type, c.mode, needReturn, c.local, c.server), c.result);
        EXPECT_EQ(needReturn, c.needReturn);
        if (c.existing && c.existingStatus == kTaskEnded && c.mode == c.existingMode) {
            // Revived: waiting, its code kept, its bytes back in the remaining ones.
            EXPECT_EQ(fresh.bytesRemain(), remainBefore + 100);
            EXPECT_EQ(fresh.getTaskArrayCopy()[0]->retCode(), quint64(KespNetError));
        } else {
            EXPECT_EQ(fresh.bytesRemain(), remainBefore);
        }
        // The add itself answers the same and queues nothing twice.
        EXPECT_EQ(fresh.addTasklistInfo(c.type, c.mode, c.local, c.server, 100, false, "", ""),
                  c.needReturn ? c.result : (c.existing ? 1 : 0));
        EXPECT_EQ(fresh.getTaskCount(), c.rows);
        EXPECT_EQ(fresh.getTaskArrayCopy()[0]->status(), c.firstStatus);
        vlmtest::expectCountersMatchRows(fresh, c.name);
    }
}

TEST_F(TaskListTest, RowsOfAnAddTakeTheirFieldsAndGrowingIndexes) {
    EXPECT_EQ(list.addTasklistInfo(kTaskUpload, kTaskModeOpen, "/l/x", "/s/x", 7, false, "/cut", ""), 0);
    EXPECT_EQ(list.addTasklistInfo(kTaskDownload, kTaskModePlain, "/l/y", "/s/y", 8, true, "", ""), 1);
    const TaskRows rows = list.getTaskArrayCopy();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->priority(), 10);
    EXPECT_EQ(rows[0]->cutFolder(), "/cut");
    EXPECT_EQ(rows[1]->priority(), 1);
    EXPECT_EQ(rows[1]->status(), kTaskPrepared);
    EXPECT_LT(rows[0]->index(), rows[1]->index());
    EXPECT_EQ(list.convertIndex(rows[1]->index()), 1);
    EXPECT_EQ(list.findTaskInfoByIndex(rows[1]->index()), rows[1]);
    EXPECT_EQ(list.findTaskInfo("/L/Y", "/S/y"), rows[1]);
    EXPECT_EQ(list.findTaskRowByPath("/S/X", false), rows[0]);
    EXPECT_EQ(list.findTaskInfoByPath("/L/x", true), kTaskUpload);
    EXPECT_EQ(list.findTaskInfoByPath("/l/none", true), -1);
    EXPECT_EQ(list.getMaxPriority(kTaskUpload), 10);
    EXPECT_EQ(list.getMaxPriority(kTaskDownload), 1);
    EXPECT_EQ(list.getMaxPriority(5), -1);

    // An index removed leaves no gap in the positions after it.
    ASSERT_TRUE(list.findTaskInfoAndRemove(rows[0]->index()));
    EXPECT_EQ(list.convertIndex(rows[1]->index()), 0);
    EXPECT_EQ(list.convertIndex(rows[0]->index()), -1);
    EXPECT_FALSE(list.findTaskInfoAndRemove(rows[0]->index()));
}

// A share's upload counts in its share once when added; a pair queued again
// does not count it twice.
TEST_F(TaskListTest, ShareUploadCountsInItsShareOnce) {
    list.addTasklistInfo(kTaskUpload, kTaskModeShare, "/l/a", "/s/a", 1, false, "", "trip");
    list.addTasklistInfo(kTaskUpload, kTaskModeShare, "/l/a", "/s/a", 1, false, "", "trip");
    list.addTasklistInfo(kTaskUpload, kTaskModePlain, "/l/b", "/s/b", 1, false, "", "trip");
    EXPECT_EQ(neighbours.shareTasks->count("trip"), 1);
}

// A paused feeder's row (status 1) counts in the totals only; its revival
// adds its bytes to the remaining ones, once.
TEST_F(TaskListTest, CountersEqualARecountAfterEachStep) {
    add(kTaskDownload, "/l/1", "/s/1", 100);
    vlmtest::expectCountersMatchRows(list, "add");
    addEnded(kTaskUpload, "/l/2", "/s/2", 200);
    EXPECT_FALSE(list.isAllTaskRunning());
    vlmtest::expectCountersMatchRows(list, "paused add");
    EXPECT_EQ(list.bytesRemain(), 100);
    add(kTaskUpload, "/l/2", "/s/2", 200);
    vlmtest::expectCountersMatchRows(list, "revive");
    EXPECT_EQ(list.bytesRemain(), 300);
    EXPECT_TRUE(list.isAllTaskRunning());

    const auto down = list.getNextTransferItem(kTaskDownload);
    const auto up = list.getNextTransferItem(kTaskUpload);
    ASSERT_TRUE(down && up);
    vlmtest::expectCountersMatchRows(list, "hand-out");

    vlmtest::endRow(list, list.findTaskInfoByIndex(down->index()), KespNetError);
    vlmtest::expectCountersMatchRows(list, "network end");
    EXPECT_EQ(list.resumeNetErrorTask(false), 1u);
    vlmtest::expectCountersMatchRows(list, "network resume");

    vlmtest::endRow(list, list.findTaskInfoByIndex(up->index()), KespNoSpace);
    EXPECT_EQ(list.resumeNetErrorTask(true), 0u);
    vlmtest::expectCountersMatchRows(list, "other end");

    // While a row remains, resetParameter leaves every counter alone.
    list.resetParameter(true);
    vlmtest::expectCountersMatchRows(list, "reset with rows");

    list.deleteTaskDetailsInfo(list.findTaskInfoByIndex(down->index()));
    vlmtest::expectCountersMatchRows(list, "delete");
    ASSERT_TRUE(list.findTaskInfoAndRemove(up->index()));
    // The upload ended with 10 was counted out with its status then.
    EXPECT_EQ(list.stopItems(), 0);
    EXPECT_EQ(list.totalItemsUpload(), 0);
    EXPECT_EQ(list.getTaskCount(), 0);

    // The last row gone: the flags keep their last values (all stopped).
    EXPECT_TRUE(list.isAllTaskStopped());
    EXPECT_FALSE(list.isAllTaskRunning());
    list.resetParameter(true);
    EXPECT_EQ(list.bytesTotal(), 0);
    EXPECT_EQ(list.curIndexDownload(), -1);
}

TEST_F(TaskListTest, CopyPastePath) {
    add(kTaskUpload, "/home/u/Photos/x.jpg", "/a/bc/x");
    add(kTaskDownload, "/home/u/r.txt", "/reserved/r.txt");
    const TaskRow reserved = row(1);
    {
        std::lock_guard<std::mutex> guard(list.taskInfoLock());
        list.setRowStatusLocked(reserved, kTaskReserved);
    }
    struct Case {
        QString server, local;
        bool answer;
    } cases[] = {
        {"/a/bc/x", "", true},             // the file itself
        {"/A/BC.PART", "", true},          // ".part" cut, case ignored
        {"/a/bc", "", true},               // its folder
        {"/a/b", "", false},               // "/a/bc/x" is not below "/a/b"
        {"/reserved", "", false},          // a row in status 3 is ignored
        {"", "/home/u/photos", true},      // no server path: the local one
        {"", "/home/u/Photo", false},      //
        {"/elsewhere", "/home/u", false},  // the server path when given
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.isCopyPastePath(c.server, c.local), c.answer)
            << c.server.toStdString() << " " << c.local.toStdString();
}

TEST_F(TaskListTest, EncryptedDownloadCountStopsAtTwo) {
    const QString encrypted = "/My Documents/My Encrypted Data/";
    add(kTaskUpload, "/l/u", encrypted + "u");
    addEnded(kTaskDownload, "/l/e", encrypted + "e");
    add(kTaskDownload, "/l/p", "/Plain/p");
    EXPECT_EQ(list.encryptedDownloadCount(), 0u);
    add(kTaskDownload, "/l/1", encrypted + "1");
    ASSERT_TRUE(list.getNextTransferItem(kTaskDownload));  // "/l/p"
    ASSERT_TRUE(list.getNextTransferItem(kTaskDownload));  // "/l/1", running
    EXPECT_EQ(list.encryptedDownloadCount(), 1u);
    add(kTaskDownload, "/l/2", encrypted + "2");
    add(kTaskDownload, "/l/3", encrypted + "3");
    EXPECT_EQ(list.encryptedDownloadCount(), 2u);
}

}  // namespace
