// The ends of transfers through the handlers: what each code does to the
// row, the counters and the rows around it.
#include "TaskListSupport.h"

#include "queue/QueueCodes.h"
#include "shell/FMLoopController.h"

#include <EventWaiter.h>
#include <GuiApplication.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace queue;

namespace {

class EndHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        FMLoopController::setPauseAfterModalForTesting(0);
    }
    void TearDown() override { FMLoopController::setPauseAfterModalForTesting(2000); }

    vlmtest::RecordingNeighbours neighbours;
    queue::FMTaskListController list;

    TaskRow add(int type, const QString& local, const QString& server, int mode = kTaskModePlain,
                const QString& share = QString("")) {
        list.addTasklistInfo(type, mode, local, server, 1000, false, "", share);
        return list.findTaskInfo(local, server);
    }
    // Hands out rows until the one wanted runs.
    std::shared_ptr<FMTransferInfo> start(const TaskRow& row) {
        while (const auto info = list.getNextTransferItem(row->type()))
            if (info->index() == row->index()) return info;
        ADD_FAILURE() << "not handed out: " << row->localPath().toStdString();
        return nullptr;
    }
    // Lets the posted share counts and openings run.
    static void drainGuiThread() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

// One code table through the handlers. Around the row that ends: a
// download and four uploads, waiting: "/Other/d" (download), "/Docs/b"
// (the row's folder), "/Docs/sub/c" (below it), "/Elsewhere/e", and
// "//alice/shared/f" (a share path). "stopped" names those that end with
// it ('S') or stay waiting ('W'), in that order.
TEST_F(EndHandlersTest, CodeTable) {
    struct Case {
        int type;
        bool share;  // the row's server path in a share folder
        quint64 code;
        int status;  // -1: left the list
        QString text;
        const char* stopped;
        bool folderCode;  // the folder's uploads took the code
    };
    const QString stoppedText = "Stopped";
    const Case cases[] = {
        {kTaskDownload, false, KespNoError, -1, "", "WWWWW", false},
        {kTaskDownload, false, KespWholeFileUploaded, -1, "", "WWWWW", false},
        {kTaskUpload, false, KespNoError, -1, "", "WWWWW", false},
        {kTaskUpload, true, KespWholeFileUploaded, -1, "", "WWWWW", false},
        {kTaskDownload, false, KespNotLogon, kTaskEnded, "Not Logon", "WWWWW", false},
        {kTaskUpload, false, KespNotLogon, kTaskEnded, "Not Logon", "SSSSS", false},
        {kTaskDownload, false, KespNetError, kTaskEnded, "Net Error", "WWWWW", false},
        {kTaskUpload, true, KespNetError, kTaskEnded, "Net Error", "WWWWW", false},
        {kTaskUpload, false, KespNoSpace, kTaskEnded, "There is not enough storage space left in your account.",
         "SSSSW", false},
        {kTaskUpload, true, KespNoSpace, kTaskEnded, "There is not enough storage space left in your account.", "WWWWW",
         false},
        {kTaskDownload, false, KespNegativeCash, kTaskEnded, "Negative Cash Balance", "SSSSW", false},
        {kTaskDownload, true, KespNegativeCash, kTaskEnded, "Negative Cash Balance", "SSSSW", false},
        {kTaskUpload, false, KespBatchQueued, kTaskInBatch, "waiting", "WWWWW", false},
        {kTaskUpload, false, KespSubItemLimitation, kTaskEnded, "Folder Item Limit Reached", "WSSWW", true},
        {kTaskUpload, false, KespServerFileMOdifyed, kTaskEnded, "Folder Item Limit Reached", "WSSWW", true},
        {kTaskUpload, false, KespFreeSubItemLimit, kTaskEnded, "Server File Modified", "WSSWW", true},
        {kTaskUpload, true, KespSubItemLimitation, kTaskEnded, "Folder Item Limit Reached", "WWWWW", false},
        {kTaskUpload, true, KespFreeSubItemLimit, kTaskEnded, "Server File Modified", "WWWWW", false},
        {kTaskUpload, false, KespTaskFileNotExist, kTaskEnded, "File Not Found", "WWWWW", false},
        {kTaskDownload, false, KespFileError, kTaskEnded, "A local file could not be read or written.", "WWWWW", false},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.type) + (c.share ? " share " : " own ") + std::to_string(c.code);
        SCOPED_TRACE(name);
        queue::FMTaskListController fresh;
        const QString server = c.share ? "//alice/shared/row" : "/Docs/row";
        fresh.addTasklistInfo(c.type, 0, "/l/row", server, 1000, false, "", "");
        const TaskRow row = fresh.findTaskInfo("/l/row", server);
        const char* around[][2] = {{"/l/d", "/Other/d"},
                                   {"/l/b", "/Docs/b"},
                                   {"/l/c", "/Docs/sub/c"},
                                   {"/l/e", "/Elsewhere/e"},
                                   {"/l/f", "//alice/shared/f"}};
        TaskRows others;
        for (int i = 0; i < 5; ++i) {
            fresh.addTasklistInfo(i == 0 ? kTaskDownload : kTaskUpload, 0, around[i][0], around[i][1], 10, false, "",
                                  "");
            others << fresh.findTaskInfo(around[i][0], around[i][1]);
        }
        const auto info = fresh.getNextTransferItem(c.type);
        ASSERT_TRUE(info);
        ASSERT_EQ(info->index(), row->index());
        info->progress()->DoProgress(400, QString());
        info->progress()->DoneProgress();

        const bool found =
            c.type == kTaskDownload ? fresh.downloadEnd(c.code, info->index()) : fresh.uploadEnd(c.code, info->index());
        EXPECT_TRUE(found);
        if (c.status < 0) {
            EXPECT_FALSE(fresh.findTaskInfoByIndex(row->index()));
            EXPECT_EQ(row->status(), kTaskWaiting);  // reset on leaving
        } else {
            ASSERT_EQ(fresh.findTaskInfoByIndex(row->index()), row);
            EXPECT_EQ(row->status(), c.status);
            EXPECT_EQ(row->retCode(), c.status == kTaskInBatch ? 0 : c.code);
            EXPECT_EQ(fresh.formatStatusColumn(row.get()), c.text);
        }
        // A batched file rides with the batch: its transfer is not cancelled.
        EXPECT_EQ(info->progress()->IsClickedCancel(), c.status >= 0 && c.code != KespBatchQueued);
        EXPECT_EQ(fresh.batchUploadArray().size(), c.code == KespBatchQueued ? 1 : 0);
        EXPECT_EQ(fresh.tempBytesDownload() + fresh.tempBytesUpload(), 0);
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(around[i][1]);
            EXPECT_EQ(others[i]->status(), c.stopped[i] == 'S' ? kTaskEnded : kTaskWaiting);
            const bool folderRow = i == 1 || i == 2;
            EXPECT_EQ(others[i]->retCode(), c.folderCode && folderRow ? c.code : 0);
        }
        vlmtest::expectCountersMatchRows(fresh, name.c_str());
        // Reported again (a block and its worker): the row is gone or left as it is.
        if (c.status < 0) {
            EXPECT_FALSE(fresh.uploadEnd(KespNoError, info->index()));
        }
    }
}

TEST_F(EndHandlersTest, EndOfADeletedRowChangesNothing) {
    const TaskRow row = add(kTaskDownload, "/l/a", "/s/a");
    const auto info = start(row);
    ASSERT_TRUE(list.findTaskInfoAndRemove(row->index()));
    list.modifyRemainByte(row->totalSize(), false, row->type(), true);
    list.modifyRemainByte(row->totalSize(), false, row->type(), false);
    const TaskRow other = add(kTaskDownload, "/l/b", "/s/b");
    EXPECT_FALSE(list.downloadEnd(KespNetError, info->index()));
    EXPECT_FALSE(list.downloadEnd(KespNoError, info->index()));
    EXPECT_EQ(other->status(), kTaskWaiting);
    vlmtest::expectCountersMatchRows(list, "after");
}

TEST_F(EndHandlersTest, StoppedRowEndingWellLeavesTheList) {
    const TaskRow row = add(kTaskUpload, "/l/a", "/s/a");
    const auto info = start(row);
    {
        std::lock_guard<std::mutex> guard(list.taskInfoLock());
        list.stopTaskItem(row, -1);
    }
    EXPECT_TRUE(info->progress()->IsClickedCancel());
    EXPECT_EQ(list.formatStatusColumn(row.get()), "Stopped");
    EXPECT_TRUE(list.uploadEnd(KespNoError, info->index()));
    EXPECT_EQ(list.getTaskCount(), 0);
    vlmtest::expectCountersMatchRows(list, "after");
}

// A share's count over add, success, a vanished file, delete and a resume
// after a failure ends at 0, and the share completes once.
TEST_F(EndHandlersTest, ShareCountsEachRowOutOnce) {
    const TaskRow done = add(kTaskUpload, "/l/1", "/s/1", kTaskModeShare, "trip");
    const TaskRow gone = add(kTaskUpload, "/l/2", "/s/2", kTaskModeShare, "trip");
    const TaskRow deleted = add(kTaskUpload, "/l/3", "/s/3", kTaskModeShare, "trip");
    const TaskRow retried = add(kTaskUpload, "/l/4", "/s/4", kTaskModeShare, "trip");
    EXPECT_EQ(neighbours.shareTasks->count("trip"), 4);

    EXPECT_TRUE(list.uploadEnd(KespNoError, start(done)->index()));
    EXPECT_TRUE(list.uploadEnd(KespTaskFileNotExist, start(gone)->index()));
    drainGuiThread();
    EXPECT_EQ(neighbours.shareTasks->count("trip"), 2);
    // Deleted after its failure: not counted out again.
    list.resumeAllTask(false);
    EXPECT_EQ(neighbours.shareTasks->count("trip"), 3);  // the vanished file counts in again
    EXPECT_TRUE(list.uploadEnd(KespTaskFileNotExist, start(gone)->index()));
    const auto info = start(retried);
    EXPECT_TRUE(list.uploadEnd(KespNetError, info->index()));
    list.resumeAllTask(false);
    EXPECT_TRUE(list.uploadEnd(KespWholeFileUploaded, start(retried)->index()));
    drainGuiThread();
    EXPECT_TRUE(neighbours.shareTasks->completed().isEmpty());
    list.deleteAllTask(false);
    drainGuiThread();
    EXPECT_EQ(neighbours.shareTasks->count("trip"), 0);
    EXPECT_EQ(neighbours.shareTasks->completed(), QStringList{"trip"});
    (void)deleted;
}

// A download and an upload of one local path: the batch's success ends the
// upload only, and its bytes leave the running total.
TEST_F(EndHandlersTest, BatchEndTakesTheUploadOfThatPath) {
    const TaskRow down = add(kTaskDownload, "/l/same", "/s/down");
    const TaskRow up = add(kTaskUpload, "/l/same", "/s/up");
    const auto info = start(up);
    EXPECT_TRUE(list.uploadEnd(KespBatchQueued, info->index()));
    EXPECT_EQ(up->status(), kTaskInBatch);
    list.SetBatchStatus();
    // The batch's request reports to the file's progress object.
    info->progress()->DoProgress(300, QString());
    info->progress()->DoneProgress();
    EXPECT_EQ(list.tempBytesUpload(), 300);
    EXPECT_FALSE(list.batchUploadEnd("/l/SAME", KespNoError));
    EXPECT_TRUE(list.batchUploadEnd("/l/same", KespNoError));
    list.clearAllBatch();
    EXPECT_FALSE(list.findTaskInfoByIndex(up->index()));
    EXPECT_EQ(list.findTaskInfoByIndex(down->index()), down);
    EXPECT_EQ(down->status(), kTaskWaiting);
    EXPECT_EQ(list.tempBytesUpload(), 0);
    vlmtest::expectCountersMatchRows(list, "after");
}

// A row stopped, then resumed before its cancelled transfer returned: that
// transfer's late end (a clicked cancel) takes its own bytes off the running
// total and leaves the row as the resume made it, waiting, or running its
// next transfer, which is not cancelled. A row left stopped stays stopped.
// A batched file keeps its progress object until its batch ends, so the
// batch's end knows a resumed row by its waiting.
TEST_F(EndHandlersTest, ACancelledEndLeavesAResumedRowAlone) {
    enum class Then { Stopped, Resumed, RunningAgain };
    struct Case {
        const char* name;
        int type;
        bool batched;
        Then then;
        int status;  // after the late end
    };
    const Case cases[] = {
        {"download left stopped", kTaskDownload, false, Then::Stopped, kTaskEnded},
        {"download resumed", kTaskDownload, false, Then::Resumed, kTaskWaiting},
        {"download running again", kTaskDownload, false, Then::RunningAgain, kTaskTransferring},
        {"upload left stopped", kTaskUpload, false, Then::Stopped, kTaskEnded},
        {"upload resumed", kTaskUpload, false, Then::Resumed, kTaskWaiting},
        {"upload running again", kTaskUpload, false, Then::RunningAgain, kTaskTransferring},
        {"batched upload left stopped", kTaskUpload, true, Then::Stopped, kTaskEnded},
        {"batched upload resumed", kTaskUpload, true, Then::Resumed, kTaskWaiting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue::FMTaskListController fresh;
        fresh.addTasklistInfo(c.type, 0, "/l/row", "/Docs/row", 1000, false, "", "");
        const TaskRow row = fresh.findTaskInfo("/l/row", "/Docs/row");
        const auto first = fresh.getNextTransferItem(c.type);
        ASSERT_TRUE(first);
        if (c.batched) {
            ASSERT_TRUE(fresh.uploadEnd(KespBatchQueued, first->index(), first->progress()));
            fresh.SetBatchStatus();
        }
        first->progress()->DoProgress(400, QString());
        first->progress()->DoneProgress();
        {
            std::lock_guard<std::mutex> guard(fresh.taskInfoLock());
            fresh.stopTaskItem(row, -1);
        }
        ASSERT_TRUE(first->progress()->IsClickedCancel());
        if (c.then != Then::Stopped) fresh.resumeAllTask(false);
        std::shared_ptr<FMTransferInfo> next;
        if (c.then == Then::RunningAgain) {
            next = fresh.getNextTransferItem(c.type);
            ASSERT_TRUE(next);
            next->progress()->DoProgress(100, QString());
            next->progress()->DoneProgress();
        }

        if (c.batched)
            EXPECT_TRUE(fresh.batchUploadEnd("/l/row", KespCancelled));
        else if (c.type == kTaskDownload)
            EXPECT_TRUE(fresh.downloadEnd(KespCancelled, first->index(), first->progress()));
        else
            EXPECT_TRUE(fresh.uploadEnd(KespCancelled, first->index(), first->progress()));
        EXPECT_EQ(row->status(), c.status);
        EXPECT_EQ(row->retCode(), 0);
        EXPECT_EQ(fresh.tempBytesDownload() + fresh.tempBytesUpload(), next ? 100 : 0);
        vlmtest::expectCountersMatchRows(fresh, "after the late end");
        if (!next) continue;
        EXPECT_FALSE(next->progress()->IsClickedCancel());
        EXPECT_TRUE(c.type == kTaskDownload ? fresh.downloadEnd(KespNoError, next->index(), next->progress())
                                            : fresh.uploadEnd(KespNoError, next->index(), next->progress()));
        EXPECT_EQ(fresh.getTaskCount(), 0);
        EXPECT_EQ(fresh.tempBytesDownload() + fresh.tempBytesUpload(), 0);
        vlmtest::expectCountersMatchRows(fresh, "after the next run");
    }
}

}  // namespace
