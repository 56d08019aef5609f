// The transfer pane's status line: counts, time left and speeds.
#include "EnglishTables.h"

#include "queue/TransferStatusLine.h"

#include <Functions.h>

#include <gtest/gtest.h>

using namespace queue;

namespace {

QString size(qint64 bytes) { return Functions::FormatSizeToString(quint64(bytes)); }

TEST(TransferStatusLineTest, TimeAndSpeedTexts) {
    vlmtest::EnglishTables english;
    const struct {
        qint64 seconds;
        const char* text;
    } times[] = {
        {0, "0 min 0 s"},      {59, "0 min 59 s"}, {600, "10 min 0 s"}, {601, "10 min"},
        {3599, "59 min"},      {3600, "60 min"},   {3601, "1 h 0 min"}, {3660, "1 h 1 min"},
        {36000, "10 h 0 min"}, {36001, "10 h"},    {90000, "25 h"},
    };
    for (const auto& t : times) EXPECT_EQ(transferTimeText(t.seconds), t.text) << t.seconds;

    const struct {
        qint64 rate;
        const char* text;
    } speeds[] = {
        {-7, "0 B/s"},
        {0, "0 B/s"},
        {499, "499 B/s"},
        {500, "1 KB/s"},
        {1499, "1 KB/s"},
        {1500, "2 KB/s"},
        {2'000'000'000, "2000000 KB/s"},
    };
    for (const auto& s : speeds) EXPECT_EQ(transferSpeedText(s.rate), s.text) << s.rate;
}

TEST(TransferStatusLineTest, WholeLines) {
    vlmtest::EnglishTables english;
    TransferStatusFigures idle;
    EXPECT_EQ(transferStatusText(idle), "Ready");  // an empty list

    TransferStatusFigures empty;  // rows holding no bytes: no counts part
    empty.taskCount = 3;
    EXPECT_EQ(transferStatusText(empty), "Ready");
    empty.stopEnabled = true;
    EXPECT_EQ(transferStatusText(empty), "Estimating the time left…");

    TransferStatusFigures stopped;  // every row stopped: the counts alone
    stopped.taskCount = 4;
    stopped.stopItems = 1;
    stopped.bytesTotal = 4000;
    stopped.bytesRemain = 3000;
    const QString counts = "3 to transfer (" + size(3000) + "); 4 in total (" + size(4000) + ")";
    EXPECT_EQ(transferStatusText(stopped), counts);
    stopped.bytesRemain = 0;  // nothing left: the totals only
    EXPECT_EQ(transferStatusText(stopped), "4 in total (" + size(4000) + ")");

    // Uploads alone: the download rate borrows the upload rate, and no
    // download speed is shown while no download bytes are left.
    TransferStatusFigures uploads;
    uploads.stopEnabled = true;
    uploads.taskCount = 2;
    uploads.bytesTotal = uploads.bytesRemain = uploads.bytesRemainUpload = 3'599'000;
    uploads.speedUpload = 1000;
    EXPECT_EQ(transferStatusText(uploads), "Time left: 59 min, upload 1 KB/s, 2 to transfer (" + size(3'599'000) +
                                               "); 2 in total (" + size(3'599'000) + ")");

    // Both directions: the slower one's time, the item in progress taken off
    // what is left; both speeds.
    TransferStatusFigures both;
    both.stopEnabled = true;
    both.speedDownload = 100;
    both.speedUpload = 499;
    both.bytesRemainDownload = 1000;
    both.tempBytesDownload = 100;   // (900 + 99) / 100 = 9 s
    both.bytesRemainUpload = 4990;  // 10 s
    EXPECT_EQ(transferStatusText(both), "Time left: 0 min 10 s, download 100 B/s, upload 499 B/s");
    both.speedDownload = 0;  // borrows 499: (900 + 498) / 499 = 2 s; upload 10 s
    EXPECT_EQ(transferStatusText(both), "Time left: 0 min 10 s, download 499 B/s, upload 499 B/s");
    both.speedUpload = -3;  // neither direction has a rate
    EXPECT_EQ(transferStatusText(both), "Estimating the time left…");
    both.speedDownload = 1000;  // in-progress bytes beyond what is left: never below 0
    both.tempBytesDownload = 5000;
    both.bytesRemainUpload = 0;
    EXPECT_EQ(transferStatusText(both), "Time left: 0 min 0 s, download 1 KB/s");
}

}  // namespace
