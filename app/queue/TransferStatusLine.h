#pragma once
// The transfer pane's one-line status of the queue: counts and sizes, or
// the time left and the speeds while anything can still be stopped.
//
//   counts   "stringTaskRunning" (rows not stopped, bytes left) "; "
//            "stringTaskTotal" (rows, bytes), only when the rows hold bytes
//   idle     the counts, else "stringReady"
//   busy     "stringEstTimeLeft" time ", " speeds [", " counts], or
//            "stringEstTimeLeft2" while neither direction has a rate
//
// Time left is that of the slower direction; a direction without a rate
// borrows the other's.
#include <QString>
#include <QtGlobal>

namespace queue {

class FMTaskListController;

struct TransferStatusFigures {
    int taskCount = 0;
    qint64 stopItems = 0;
    qint64 bytesTotal = 0;
    qint64 bytesRemain = 0;
    // Whether the Stop button is enabled (a row can still be stopped).
    bool stopEnabled = false;
    int speedDownload = 0;  // bytes per second
    int speedUpload = 0;
    qint64 bytesRemainDownload = 0;
    qint64 tempBytesDownload = 0;  // of the item in progress
    qint64 bytesRemainUpload = 0;
    qint64 tempBytesUpload = 0;

    static TransferStatusFigures of(FMTaskListController& list, bool stopEnabled);
};

// "" when there is no counts part.
QString transferCountsText(const TransferStatusFigures& figures);
// Hours, minutes and seconds cut at 600, 3,600 and 36,000 seconds.
QString transferTimeText(qint64 seconds);
// "%d B/s" below 500 B/s, else "%d KB/s" rounded; negative rates are 0.
QString transferSpeedText(qint64 rate);
// The whole line.
QString transferStatusText(const TransferStatusFigures& figures);

}  // namespace queue
