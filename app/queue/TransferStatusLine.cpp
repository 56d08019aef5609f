/*
 * Turns the queue's totals into the pane's one-line status. TransferStatusFigures::of reads the
 * list once into a plain struct, and the text functions then work from that struct and the
 * localized strings alone. transferStatusText joins the pieces: the counts by themselves when
 * nothing can be stopped, otherwise the time left and the speeds with the counts at the end.
 */
#include "queue/TransferStatusLine.h"

#include "queue/FMTaskListController.h"

#include <Functions.h>
#include <LoadString.h>
#include <StringFormat.h>

namespace queue {

namespace {

QString text(const char* key, const char* defaultValue = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromLatin1(defaultValue));
}

// Clamped before the cast, because a negative count turned unsigned would read as an enormous
// size.
QString size(qint64 bytes) { return Functions::FormatSizeToString(quint64(qMax<qint64>(bytes, 0))); }

// Rounds up, so a started second counts whole: 1,000 left with 300 in progress at 200 per second
// gives (700 + 199) / 200 = 4. The result goes negative when the item in progress exceeds the
// remainder by enough; the caller clamps it.
qint64 secondsLeft(qint64 remain, qint64 inProgress, qint64 rate) {
    if (rate <= 0) return 0;
    return (remain - inProgress + rate - 1) / rate;
}

}  // namespace

TransferStatusFigures TransferStatusFigures::of(FMTaskListController& list, bool stopEnabled) {
    TransferStatusFigures f;
    f.taskCount = list.getTaskCount();
    f.stopItems = list.stopItems();
    f.bytesTotal = list.bytesTotal();
    f.bytesRemain = list.bytesRemain();
    f.stopEnabled = stopEnabled;
    f.speedDownload = list.speedDownload();
    f.speedUpload = list.speedUpload();
    f.bytesRemainDownload = list.bytesRemainDownload();
    f.tempBytesDownload = list.tempBytesDownload();
    f.bytesRemainUpload = list.bytesRemainUpload();
    f.tempBytesUpload = list.tempBytesUpload();
    return f;
}

QString transferCountsText(const TransferStatusFigures& f) {
    if (f.taskCount <= 0 || f.bytesTotal <= 0) return QStringLiteral("");
    QString counts;
    // Stopped rows are taken off here only: 5 rows with 2 stopped show 3 running, while the total
    // below still says 5.
    if (f.bytesRemain > 0)
        counts = stringWithFormat(text("stringTaskRunning"), {qint64(f.taskCount) - f.stopItems, size(f.bytesRemain)}) +
                 QStringLiteral("; ");
    return counts + stringWithFormat(text("stringTaskTotal"), {f.taskCount, size(f.bytesTotal)});
}

// The limits are exclusive: 600 s still shows 10 min 0 s, and 601 s shows 10 min. 5,400 s shows 1
// hour 30 min, 45,000 s just 12 hours.
QString transferTimeText(qint64 s) {
    const QString pair = QStringLiteral("%@ %@");
    if (s > 36000) return stringWithFormat(text("stringTimeHour"), {s / 3600});
    if (s > 3600)
        return stringWithFormat(pair, {stringWithFormat(text("stringTimeHour"), {s / 3600}),
                                       stringWithFormat(text("stringTimeMin"), {(s / 60) % 60})});
    if (s > 600) return stringWithFormat(text("stringTimeMin"), {s / 60});
    return stringWithFormat(
        pair, {stringWithFormat(text("stringTimeMin"), {s / 60}), stringWithFormat(text("stringTimeSec"), {s % 60})});
}

QString transferSpeedText(qint64 rate) {
    rate = qMax<qint64>(rate, 0);
    // Rounds to the nearest 1,000 bytes: 499 gives 0 and stays in B/s, 500 gives 1 KB/s, 1,500
    // gives 2 KB/s.
    const qint64 k = (rate + 500) / 1000;
    return k == 0 ? stringWithFormat(QStringLiteral("%d B/s"), {rate})
                  : stringWithFormat(QStringLiteral("%d KB/s"), {k});
}

QString transferStatusText(const TransferStatusFigures& f) {
    const QString counts = transferCountsText(f);
    if (!f.stopEnabled) return counts.isEmpty() ? text("stringReady", "Ready") : counts;

    qint64 dl = f.speedDownload, ul = f.speedUpload;
    QString line;
    if (dl <= 0 && ul <= 0) {
        line = text("stringEstTimeLeft2");
    } else {
        // At least one rate is positive here, so after both lines neither is zero and secondsLeft
        // always has a divisor.
        if (dl <= 0) dl = ul;
        if (ul <= 0) ul = dl;
        // The later finish counts: 10 s of downloads beside 40 s of uploads shows 40 s.
        const qint64 s = qMax<qint64>(qMax(secondsLeft(f.bytesRemainDownload, f.tempBytesDownload, dl),
                                           secondsLeft(f.bytesRemainUpload, f.tempBytesUpload, ul)),
                                      0);
        QString speeds;
        // A direction is named only while it has bytes left, and the speed shown may be the
        // borrowed one.
        if (f.bytesRemainDownload > 0) speeds = stringWithFormat(text("stringDownloadSpeed"), {transferSpeedText(dl)});
        if (f.bytesRemainUpload > 0) {
            if (!speeds.isEmpty()) speeds += QStringLiteral(", ");
            speeds += stringWithFormat(text("stringUploadSpeed"), {transferSpeedText(ul)});
        }
        line = text("stringEstTimeLeft") + QLatin1Char(' ') + transferTimeText(s) + QStringLiteral(", ") + speeds;
    }
    if (!counts.isEmpty()) line += QStringLiteral(", ") + counts;
    return line;
}

}  // namespace queue
