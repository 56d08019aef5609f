// The texts of the transfer window's columns: progress, size, time left,
// speed, status and kind of a row.
#include "queue/FMTaskListController.h"
#include "queue/QueueCodes.h"

#include <Functions.h>
#include <LoadString.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

namespace queue {

namespace {

QString text(const char* key, const char* defaultValue) {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromLatin1(defaultValue));
}

// The running row's progress object (status 2), else null.
std::shared_ptr<FMTaskPrgCallBack> runningProgress(const FMTaskDetailsInfo& row) {
    // Loaded once, so the object tested is the object returned, and it outlives a swap by another
    // thread.
    std::shared_ptr<FMTaskPrgCallBack> progress = row.progress();
    return progress && row.status() == kTaskTransferring ? progress : nullptr;
}

// Pads but never cuts: 7 gives "07", 123 stays "123".
QString twoDigits(qint64 value) { return QString::number(value).rightJustified(2, QLatin1Char('0')); }

}  // namespace

QString FMTaskListController::formatProgressColumn(const FMTaskDetailsInfo* row) const {
    if (!row) return QStringLiteral("");
    quint64 percent = 0;
    // A running row shows its live percent, capped at 100. Any other row is computed from its
    // stored bytes, rounded down: 1 of 3 gives 33. A total of 0 skips the division and shows 0.
    if (const auto progress = runningProgress(*row))
        percent = qMin<quint64>(progress->percent(), 100);
    else if (row->totalSize() != 0)
        percent = row->sentSize() * 100 / row->totalSize();
    return stringWithFormat(QStringLiteral("%lu %%"), {percent});
}

// Not a pure read: for a running row it stores the live byte count in the row, and the progress
// column computes from that count once the row is no longer transferring.
QString FMTaskListController::formatTotalBytesColumn(const FMTaskDetailsInfo* row) const {
    if (!row) return QStringLiteral("");
    quint64 sent = row->sentSize();
    if (const auto progress = runningProgress(*row)) {
        sent = progress->sentSize();
        // The window keeps a running row's sent bytes up to date.
        const_cast<FMTaskDetailsInfo*>(row)->setSentSize(sent);
    }
    return Functions::FormatSizeToString(row->totalSize()) +
           stringWithFormat(QStringLiteral("(%@)"), {Functions::FormatSizeToString(sent)});
}

// Bytes per second as the mean of the current speed and the direction's average; 0 for a row that
// is not transferring. Both the time and the speed column build on it.
qint64 FMTaskListController::speedEstimate(const FMTaskDetailsInfo& row) const {
    // Locals only: the formatters run on several threads at once.
    const qint64 average = row.type() == kTaskDownload ? speedDownload() : speedUpload();
    const auto progress = runningProgress(row);
    if (!progress) return 0;
    qint64 now = progress->nowSpeed();
    // Without a current speed the average stands in, so the mean is not halved: 0 and 3000 give
    // 3000, while 1000 and 3000 give 2000.
    if (now <= 0) now = average >= 1 ? average : 0;
    return (now + average) / 2;
}

QString FMTaskListController::formatLeftTimeColumn(const FMTaskDetailsInfo* row) const {
    if (!row) return QStringLiteral("");
    const qint64 estimate = speedEstimate(*row);
    qint64 seconds = 0;
    // An estimate below 1 leaves the time at 00:00:00 and keeps the division below from a zero
    // divisor.
    if (estimate >= 1) {
        const auto progress = row->progress();
        const qint64 sent = progress ? qint64(progress->sentSize()) : 0;
        // A file that grew while sent has no bytes left, not 2^64.
        const qint64 left = qMax<qint64>(qint64(row->totalSize()) - sent, 0);
        // Rounds up, so a started second counts: 1001 bytes at 500 a second give 3.
        seconds = (left + estimate - 1) / estimate;
    }
    return formatLeftTime(seconds);
}

// Hours are not wrapped into days: 3725 gives "01:02:05", 360000 gives "100:00:00". Negative input
// counts as 0.
QString FMTaskListController::formatLeftTime(qint64 seconds) {
    seconds = qMax<qint64>(seconds, 0);
    return twoDigits(seconds / 3600) + QLatin1Char(':') + twoDigits(seconds / 60 % 60) + QLatin1Char(':') +
           twoDigits(seconds % 60);
}

QString FMTaskListController::formatSpeedColumn(const FMTaskDetailsInfo* row) const {
    if (!row) return QStringLiteral("");
    const qint64 estimate = qMax<qint64>(speedEstimate(*row), 0);
    // Rounds to the nearest 1000 bytes: 1499 gives 1 KB/s and 500 also gives 1, while 499 gives 0
    // and is shown in B/s.
    const qint64 kilobytes = (estimate + 500) / 1000;
    if (kilobytes > 0) return stringWithFormat(QStringLiteral("%d KB/s"), {kilobytes});
    return stringWithFormat(QStringLiteral("%d B/s"), {estimate});
}

QString FMTaskListController::formatStatusColumn(const FMTaskDetailsInfo* row) const {
    if (!row) return QStringLiteral("");
    // Only an ended row leaves the switch to have its return code explained; reserved and prepared
    // rows fall to the default and read as stopped.
    switch (row->status()) {
        case kTaskTransferring:
            return text("transferring", "Transferring");
        case kTaskWaiting:
        case kTaskInBatch:
            return text("waiting", "waiting");
        case kTaskCancelled:
            return text("stringCancel", "Cancel");
        case kTaskEnded:
            break;
        default:
            return text("stopped", "Stopped");
    }
    // The reason of an ended row: the same text the sync event log gives.
    return TransferResultText::ofCode(row->retCode(), row->type() == kTaskUpload).value_or(text("stopped", "Stopped"));
}

QString FMTaskListController::formatModeColumn(const FMTaskDetailsInfo* row) const {
    if (!row) return QStringLiteral("");
    // Open mode matters only for downloads and share mode only for uploads; other modes, such as
    // version, show the plain direction.
    switch (row->type()) {
        case kTaskDownload:
            return row->mode() == kTaskModeOpen ? text("stringOpen", "Open") : text("stringDownLoad", "DownLoad");
        case kTaskUpload:
            return row->mode() == kTaskModeShare ? text("stringShare", "Share") : text("stringUpload", "Upload");
        default:
            return QStringLiteral("");
    }
}

}  // namespace queue
