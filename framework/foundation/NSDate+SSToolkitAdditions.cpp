#include "NSDate+SSToolkitAdditions.h"

#include <QTimeZone>
#include <cstring>
#include <ctime>

QDateTime dateFromISO8601String(const QString& text) {
    if (text.isEmpty()) return QDateTime();
    QByteArray buf = text.toUtf8();
    if (buf.size() == 25 && buf.at(22) == ':') {
        buf.remove(22, 1);  // "+08:00" -> "+0800"
    } else if (buf.size() == 20 && buf.endsWith('Z')) {
        buf.chop(1);
        buf.append("+0000");
    } else if (buf.size() > 24) {
        buf.truncate(24);
    }
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    const char* end = ::strptime(buf.constData(), "%FT%T%z", &tm);
    if (!end) return QDateTime();
    // The fields are the wall time at the written offset: convert them as UTC
    // and take the offset off, whatever the local zone is.
    const long offset = tm.tm_gmtoff;
    tm.tm_isdst = 0;
    const time_t asUtc = ::timegm(&tm);
    return QDateTime::fromSecsSinceEpoch(qint64(asUtc) - offset, QTimeZone::utc());
}

QString ISO8601String(const QDateTime& date) {
    if (!date.isValid()) return QString();
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}
