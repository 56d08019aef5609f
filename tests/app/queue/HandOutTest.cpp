// Hand-out to the workers: which row a worker gets, what it gets with it,
// the small-file batch and the return of rows that failed on the network.
#include "TaskListSupport.h"

#include <gtest/gtest.h>

using namespace queue;

namespace {

// Drives the queue controller directly, with no worker threads: a test adds rows, calls
// getNextTransferItem as a worker would, and compares the returned record with the row. A
// successful hand-out moves the row from waiting to transferring, so repeated calls walk down the
// list and the order of calls decides which row comes next. The tests keep the row pointers from
// add and read later changes of status, code and progress object through them.
class HandOutTest : public ::testing::Test {
protected:
    // Declared before list, so it is built first and destroyed last, and is in place for the
    // list's whole life.
    vlmtest::RecordingNeighbours neighbours;
    queue::FMTaskListController list;

    // The starting status is a parameter so that a test can plant an ended or prepared row without
    // running a transfer. Both paths derive from name, so names must differ within a test for the
    // lookup to find the new row.
    TaskRow add(int type, const QString& name, int mode = kTaskModePlain, int status = kTaskWaiting) {
        list.addTasklistInfoEx(type, mode, "/l/" + name, "/s/" + name, 10, true, "", "", status);
        return list.findTaskInfo("/l/" + name, "/s/" + name);
    }
};

TEST_F(HandOutTest, FirstWaitingRowOfTheTypeInListOrder) {
    add(kTaskUpload, "up");
    const TaskRow a = add(kTaskDownload, "a");
    const TaskRow b = add(kTaskDownload, "b", kTaskModeOpen);  // priority 10 moves nothing ahead
    const auto first = list.getNextTransferItem(kTaskDownload);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index(), a->index());
    EXPECT_EQ(first->localPath(), "/l/a");
    EXPECT_EQ(first->serverPath(), "/s/a");
    EXPECT_EQ(first->type(), kTaskDownload);
    EXPECT_EQ(list.curIndexDownload(), a->index());
    EXPECT_EQ(list.curIndexUpload(), -1);
    const auto second = list.getNextTransferItem(kTaskDownload);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->index(), b->index());
    EXPECT_EQ(second->mode(), kTaskModeOpen);
    // Both downloads are running by now; the upload still waits, but a row of another type does
    // not count.
    EXPECT_FALSE(list.getNextTransferItem(kTaskDownload));
    EXPECT_FALSE(list.getNextTransferItem(7));
}

TEST_F(HandOutTest, UploadInTheBatchBeingBuiltIsPassedOver) {
    add(kTaskUpload, "batched");
    const TaskRow next = add(kTaskUpload, "next");
    // The predicate gets the row's local path. A row it accepts is skipped but stays waiting, so
    // the next call finds nothing and clearing the predicate frees it.
    list.setFindBatchPath([](const QString& local) { return local == "/l/batched"; });
    const auto info = list.getNextTransferItem(kTaskUpload);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->index(), next->index());
    EXPECT_FALSE(list.getNextTransferItem(kTaskUpload));
    // Out of the batch, it is handed out.
    list.setFindBatchPath(nullptr);
    EXPECT_TRUE(list.getNextTransferItem(kTaskUpload));
}

TEST_F(HandOutTest, OnlyEndedRunningOrBatchedRowsHandOutNothing) {
    EXPECT_FALSE(list.getNextTransferItem(kTaskUpload));
    add(kTaskUpload, "ended", kTaskModePlain, kTaskEnded);
    add(kTaskUpload, "prepared", kTaskModePlain, kTaskPrepared);
    const TaskRow batched = add(kTaskUpload, "batched");
    add(kTaskUpload, "running");
    // These two calls take "batched" and then "running"; the ended and prepared rows ahead of them
    // are passed over.
    ASSERT_TRUE(list.getNextTransferItem(kTaskUpload));
    ASSERT_TRUE(list.getNextTransferItem(kTaskUpload));
    {
        // The status is set with taskInfoLock held, and the braces release it before the next list
        // calls.
        std::lock_guard<std::mutex> guard(list.taskInfoLock());
        list.setRowStatusLocked(batched, kTaskInBatch);
    }
    list.addTaskInfoToBacthList(batched);
    EXPECT_FALSE(list.getNextTransferItem(kTaskUpload));
    EXPECT_EQ(list.formatStatusColumn(batched.get()), "waiting");

    // Moves the batched row on to transferring but keeps it in the batch array, which
    // clearAllBatch then empties.
    list.SetBatchStatus();
    EXPECT_EQ(batched->status(), kTaskTransferring);
    EXPECT_EQ(list.batchUploadArray().size(), 1);
    list.clearAllBatch();
    EXPECT_TRUE(list.batchUploadArray().isEmpty());
}

// A hand-out clears the last code and gives row and record one new progress
// object; the previous one stays valid for whoever still holds it.
TEST_F(HandOutTest, HandOutClearsTheCodeAndMakesOneNewProgressObject) {
    const TaskRow row = add(kTaskDownload, "a");
    const auto first = list.getNextTransferItem(kTaskDownload);
    ASSERT_TRUE(first);
    // This copy keeps the first object alive once the second hand-out replaces the row's pointer.
    const std::shared_ptr<FMTaskPrgCallBack> firstProgress = row->progress();
    ASSERT_TRUE(firstProgress);
    EXPECT_EQ(first->progress(), firstProgress);
    EXPECT_TRUE(firstProgress->isDownLoad());
    EXPECT_EQ(firstProgress->svrPath(), "/s/a");
    EXPECT_EQ(firstProgress->localPath(), "/l/a");
    EXPECT_TRUE(row->isTransfered());
    EXPECT_EQ(row->status(), kTaskTransferring);

    vlmtest::endRow(list, row, KespNoSpace);
    // Queued again: waiting, the code kept until the next hand-out.
    EXPECT_EQ(list.addTasklistInfo(kTaskDownload, 0, "/l/a", "/s/a", 10, false, "", ""), 0);
    EXPECT_EQ(row->retCode(), quint64(KespNoSpace));
    const auto second = list.getNextTransferItem(kTaskDownload);
    ASSERT_TRUE(second);
    EXPECT_EQ(row->retCode(), quint64(KespNoError));
    EXPECT_EQ(second->progress(), row->progress());
    EXPECT_NE(row->progress(), firstProgress);
    firstProgress->setSentSize(5);  // still alive
}

TEST_F(HandOutTest, NetworkFailuresReturnToWaiting) {
    const TaskRow net = add(kTaskDownload, "net");
    const TaskRow other = add(kTaskDownload, "other");
    const TaskRow upload = add(kTaskUpload, "up");
    list.getNextTransferItem(kTaskDownload);
    list.getNextTransferItem(kTaskDownload);
    list.getNextTransferItem(kTaskUpload);
    vlmtest::endRow(list, net, KespNetError);
    vlmtest::endRow(list, other, KespFileError);
    vlmtest::endRow(list, upload, KespNetError);
    EXPECT_EQ(list.formatStatusColumn(net.get()), "Net Error");

    // The flag picks the direction, false for downloads. Of three ended rows one qualifies:
    // "other" failed with a file error and "up" is an upload, which the call with true returns at
    // the end.
    EXPECT_EQ(list.resumeNetErrorTask(false), 1u);
    EXPECT_EQ(net->status(), kTaskWaiting);
    EXPECT_EQ(net->retCode(), quint64(KespNoError));
    EXPECT_EQ(list.formatStatusColumn(net.get()), "waiting");
    EXPECT_EQ(other->status(), kTaskEnded);
    EXPECT_EQ(upload->status(), kTaskEnded);
    vlmtest::expectCountersMatchRows(list, "resumed");
    const auto again = list.getNextTransferItem(kTaskDownload);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->index(), net->index());
    EXPECT_EQ(list.resumeNetErrorTask(true), 1u);
}

}  // namespace
