// The texts of the transfer window's columns: status and kind of a row,
// progress, speed and time left.
#include "TaskListSupport.h"

#include "queue/QueueCodes.h"

#include <TestHome.h>

#include <gtest/gtest.h>

using namespace queue;

namespace {

// Each test gets a fresh fixture, so rows and speeds set on the list in one test never reach
// another.
class ColumnTextsTest : public ::testing::Test {
protected:
    // Declared ahead of the list, so it is constructed first and destroyed after it; keep this
    // order.
    vlmtest::RecordingNeighbours neighbours;
    queue::FMTaskListController list;

    // Builds a row that is never added to the list. That is enough for the status and kind
    // columns, which are handed the row itself, and it allows types and statuses that no queued
    // task would have.
    static TaskRow row(int type, int status, quint64 code = 0, int mode = kTaskModePlain) {
        auto r = std::make_shared<FMTaskDetailsInfo>();
        r->setType(type);
        r->setStatus(status);
        r->setRetCode(code);
        r->setMode(mode);
        return r;
    }
    // A running download with its progress object.
    TaskRow running(const QString& name, quint64 size) {
        // The local path comes first and the server path second, here and in the lookup below. A
        // test that calls this twice needs two names, as the row is found again by this pair of
        // paths.
        list.addTasklistInfo(kTaskDownload, 0, "/l/" + name, "/s/" + name, size, false, "", "");
        // The returned item is dropped; the call matters for its effect on the list, since callers
        // use the row's progress object straight away.
        list.getNextTransferItem(kTaskDownload);
        return list.findTaskInfo("/l/" + name, "/s/" + name);
    }
};

TEST_F(ColumnTextsTest, StatusTexts) {
    struct Case {
        int status;
        quint64 code;
        int type;
        QString text;
    };
    // The status decides first, and the return code shows only on an ended row: KespNetError reads
    // "Net Error" there but leaves "Transferring", "waiting" and "Cancel" untouched. Among ended
    // rows KespInvalidpath is listed for both directions, with a text for each. Status 9 stands
    // for values outside the known ones, which fall back to "Stopped".
    const Case cases[] = {
        {kTaskTransferring, KespNetError, kTaskUpload, "Transferring"},
        {kTaskWaiting, KespNetError, kTaskUpload, "waiting"},
        {kTaskInBatch, 0, kTaskUpload, "waiting"},
        {kTaskEnded, KespNotLogon, kTaskUpload, "Not Logon"},
        {kTaskEnded, KespNetError, kTaskDownload, "Net Error"},
        {kTaskEnded, KespFileError, kTaskDownload, "A local file could not be read or written."},
        {kTaskEnded, KespInvalidpath, kTaskUpload, "Invalid Path"},
        {kTaskEnded, KespInvalidpath, kTaskDownload, "Invalid Download Path"},
        {kTaskEnded, KespPermissionDenied, kTaskDownload, "You do not have permission for this operation."},
        {kTaskEnded, KespNoDownloadBytesShare, kTaskDownload, "The share owner has no download allowance left."},
        {kTaskEnded, KespDownloadPaidFile, kTaskDownload, "This file must be paid for before it can be downloaded."},
        {kTaskEnded, KespNoSpace, kTaskUpload, "There is not enough storage space left in your account."},
        {kTaskEnded, KespEncryNoPassword, kTaskDownload, "No Encryption Password"},
        {kTaskEnded, KespNotEnoughBalance, kTaskDownload, "Not Enough Cash Balance"},
        {kTaskEnded, KespNegativeCash, kTaskDownload, "Negative Cash Balance"},
        {kTaskEnded, KespNegativeBalanceOfShare, kTaskDownload, "Negative Balance of Share Owner"},
        {kTaskEnded, KespSubItemLimitation, kTaskUpload, "Folder Item Limit Reached"},
        {kTaskEnded, KespServerFileMOdifyed, kTaskUpload, "Folder Item Limit Reached"},
        {kTaskEnded, KespFreeSubItemLimit, kTaskUpload, "Server File Modified"},
        {kTaskEnded, KespInvalidFileName, kTaskUpload, "Invalid File Name"},
        {kTaskEnded, KespInvalidFolderName, kTaskUpload, "Invalid File Name"},
        {kTaskEnded, KespFileLockedByOther, kTaskUpload, "Locked by Another User"},
        {kTaskEnded, KespLocalFileModified, kTaskUpload, "Local File Modified"},
        {kTaskEnded, KespTaskFileNotExist, kTaskDownload, "File Not Found"},
        {kTaskEnded, KespTaskNoDownloadBytes, kTaskDownload, "No Download Bytes"},
        {kTaskEnded, KespNoError, kTaskDownload, "Stopped"},
        {kTaskEnded, KespCancelled, kTaskDownload, "Stopped"},
        {kTaskEnded, KespWholeFileUploaded, kTaskUpload, "Stopped"},
        {kTaskCancelled, KespNetError, kTaskUpload, "Cancel"},
        {kTaskReserved, 0, kTaskUpload, "Stopped"},
        {kTaskPrepared, 0, kTaskUpload, "Stopped"},
        {9, 0, kTaskUpload, "Stopped"},
    };
    for (const Case& c : cases) {
        // The shared pointer must outlive the call below, which gets only the raw pointer.
        const TaskRow r = row(c.type, c.status, c.code);
        EXPECT_EQ(list.formatStatusColumn(r.get()), c.text) << "status " << c.status << " code " << c.code;
    }
    EXPECT_EQ(list.formatStatusColumn(nullptr), "");
}

TEST_F(ColumnTextsTest, KindTexts) {
    struct Case {
        int type, mode;
        QString text;
    };
    // Type and mode work together: open mode shows only on a download and share mode only on an
    // upload, while other pairs fall back to the direction's name. A type that is neither
    // direction gives an empty text, whatever its mode.
    const Case cases[] = {
        {kTaskDownload, kTaskModeOpen, "Open"},
        {kTaskDownload, kTaskModePlain, "DownLoad"},
        {kTaskDownload, kTaskModeVersion, "DownLoad"},
        {kTaskDownload, kTaskModeShare, "DownLoad"},
        {kTaskUpload, kTaskModeShare, "Share"},
        {kTaskUpload, kTaskModePlain, "Upload"},
        {kTaskUpload, kTaskModeOpen, "Upload"},
        {2, kTaskModeOpen, ""},
        {-1, kTaskModePlain, ""},
    };
    for (const Case& c : cases) {
        const TaskRow r = row(c.type, kTaskWaiting, 0, c.mode);
        EXPECT_EQ(list.formatModeColumn(r.get()), c.text) << c.type << "/" << c.mode;
    }
    EXPECT_EQ(list.formatModeColumn(nullptr), "");
}

// Progress, speed and time left, each against the text python3's printf
// gives for the same format and numbers.
TEST_F(ColumnTextsTest, ProgressSpeedAndTimeLeft) {
    QByteArray out;
    // The printed lines are addressed by position below: 0 to 2 are percentages, 3 to 6 speeds, 7
    // to 10 times. A new entry belongs at the end, or the later indexes shift. In t, %.2d sets a
    // minimum width, so 360000 seconds give 100:00:00 with three hour digits.
    ASSERT_EQ(vlmtest::runCommand(
                  QStringLiteral("python3 -c \"t=lambda s: '%.2d:%.2d:%.2d' % (s // 3600, s // 60 % 60, s % 60);"
                                 "print('\\n'.join(['%lu %%' % 0, '%lu %%' % 99, '%lu %%' % 100,"
                                 "'%d KB/s' % 1, '%d B/s' % 400, '%d KB/s' % 2, '%d B/s' % 0,"
                                 "t(0), t(3725), t(360000), t(3)]))\""),
                  &out),
              0);
    // Trimming removes the newline print adds at the end, which would otherwise split into a
    // twelfth, empty entry.
    const QStringList expected = QString::fromUtf8(out).trimmed().split('\n');
    // Has to stop the test on failure, because the checks below index the list without looking at
    // its size.
    ASSERT_EQ(expected.size(), 11) << out.toStdString();

    // Progress: a waiting row of 0 bytes, 999 of 1,000 sent, a running
    // row's object past 100 percent.
    FMTaskDetailsInfo empty;
    // With a total of 0 there is nothing to divide by, and the column still reads 0 percent.
    EXPECT_EQ(list.formatProgressColumn(&empty), expected[0]);
    FMTaskDetailsInfo most;
    most.setTotalSize(1000);
    most.setSentSize(999);
    // 999 of 1,000 is 99.9 percent and is cut to 99; rounding would show 100 with a byte still to
    // send.
    EXPECT_EQ(list.formatProgressColumn(&most), expected[1]);
    const TaskRow past = running("past", 1000);
    past->progress()->setPercent(120);
    EXPECT_EQ(list.formatProgressColumn(past.get()), expected[2]);
    // The limit of 100 applies to the column's text alone; the row goes on reporting the 120 it
    // was given.
    EXPECT_EQ(past->progressPercent(), 120u);

    // Speed: the average of the direction and the row's current speed.
    struct Speed {
        int average;
        qint64 now;
        // Index into the expected lines, not a speed.
        int text;
    } speeds[] = {{1400, 0, 3}, {400, 0, 4}, {1000, 3000, 5}, {0, 0, 6}};
    // From here on this local hides the fixture's row() helper.
    const TaskRow row = running("speed", 10'000);
    for (const Speed& s : speeds) {
        list.setSpeedDownload(s.average);
        row->progress()->setNowSpeed(s.now);
        // With no current speed the average counts alone: 1400 reads "1 KB/s" and 400 stays in
        // bytes. A current speed of 3000 beside an average of 1000 gives "2 KB/s", so the row's
        // own speed counts too.
        EXPECT_EQ(list.formatSpeedColumn(row.get()), expected[s.text]) << s.average << " " << s.now;
    }
    // Relies on the loop's last case leaving both speeds at 0: all 10,000 bytes remain, yet the
    // time reads 00:00:00 instead of dividing by zero.
    EXPECT_EQ(list.formatLeftTimeColumn(row.get()), expected[7]);
    EXPECT_EQ(list.speed(), 0);

    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, so each field has a different value and a
    // swap would show.
    EXPECT_EQ(queue::FMTaskListController::formatLeftTime(3725), expected[8]);
    EXPECT_EQ(queue::FMTaskListController::formatLeftTime(360000), expected[9]);

    // 10,000 bytes, 7,000 sent, 1,000 bytes/s: 3 seconds left; a file that
    // grew past its size while sent has none left.
    list.setSpeedDownload(1000);
    // Equal to the average set above, so the 3 seconds hold however the two speeds are combined.
    row->progress()->setNowSpeed(1000);
    row->progress()->setSentSize(7000);
    EXPECT_EQ(list.formatLeftTimeColumn(row.get()), expected[10]);
    row->progress()->setSentSize(50'000);
    // 10,000 less 50,000 is below zero and would wrap to a huge time in unsigned arithmetic; the
    // column has to show zero.
    EXPECT_EQ(list.formatLeftTimeColumn(row.get()), expected[7]);

    // A row not running has no speed.
    EXPECT_EQ(list.formatSpeedColumn(&most), expected[6]);
}

TEST_F(ColumnTextsTest, SizeColumnKeepsARunningRowsSentBytes) {
    const TaskRow row = running("size", 2048);
    row->progress()->setSentSize(1024);
    // The total comes first and the sent bytes follow in brackets: 2048 / 1024 is 2 and 1024 /
    // 1024 is 1.
    EXPECT_EQ(list.formatTotalBytesColumn(row.get()), "2 KB(1 KB)");
    // The 1,024 were set on the progress object, and here they are read through the row after the
    // column was formatted.
    EXPECT_EQ(row->sentSize(), 1024u);
    EXPECT_EQ(list.formatTotalBytesColumn(nullptr), "");
}

}  // namespace
