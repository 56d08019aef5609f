/*
 * Collects stateless helpers for dates, sizes, name checks, server paths, file comparison, local
 * renames, autostart, logging and opening web pages. Dates from the server are text in month, day,
 * year order and are treated as UTC, while several of the other date helpers work in local time.
 * The only state kept here is two hooks, one looking up server files and one describing the
 * session; the program must set them before the file comparisons, the user log path and the web
 * links can succeed. Both are copied under a mutex and called outside it. Failures are reported
 * through null or empty values, false or a code, not by exceptions thrown here.
 */
#include "Functions.h"

#include "FoundationLog.h"
#include "LoadString.h"
#include "LogFile.h"
#include "ManageDebugLog.h"
#include "NSString+ServerPath.h"
#include "Presenter.h"
#include "StoreTroubles.h"
#include "VLMSetting.h"

#include <Autostart.h>
#include <DeviceSerial.h>
#include <WholeFile.h>
#include <XdgPaths.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>
#include <QUrl>

#include <fcntl.h>
#include <stdio.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

const QString kSvrDateFormat = QStringLiteral("MM/dd/yyyy HH:mm:ss");

// Guards both hooks below. It is held just while a hook is copied or replaced, never while one
// runs.
std::mutex g_hookMutex;
Functions::ServerPathLookup g_serverPathLookup;
Functions::SessionProvider g_sessionProvider;

// Returns a copy, so a slow lookup does not block other threads and a lookup that calls back into
// these helpers does not wait for its own lock.
Functions::ServerPathLookup serverPathLookup() {
    std::lock_guard<std::mutex> g(g_hookMutex);
    return g_serverPathLookup;
}

Functions::SessionProvider sessionProvider() {
    std::lock_guard<std::mutex> g(g_hookMutex);
    return g_sessionProvider;
}

// A session hook that was not set answers a null string, which callers treat like a missing value.
QString ask(const std::function<QString()>& f) { return f ? f() : QString(); }

// The first six numbers of a server date text (month, day, year, hour,
// minute, second), skipping "/", " " and ":"; false when fewer are found.
bool sixNumbers(const QString& text, long out[6]) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    for (int k = 0; k < 6; ++k) {
        // Runs of separators are skipped in any mix, so "1/2/2024  3:04:05" gives 1, 2, 2024, 3,
        // 4, 5. Whatever follows the sixth number is ignored.
        while (i < n && (text[i] == QLatin1Char('/') || text[i] == QLatin1Char(' ') || text[i] == QLatin1Char(':')))
            ++i;
        qsizetype start = i;
        // A sign belongs to the number and does not separate: "12-31" gives 12 and -31.
        if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) ++i;
        const qsizetype digits = i;
        while (i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) ++i;
        // Covers the end of the text as well as a stray character or a sign without digits.
        if (i == digits) return false;
        bool ok = false;
        out[k] = text.mid(start, i - start).toLong(&ok);
        // The digits were there, so a failure here means the number does not fit a long.
        if (!ok) return false;
    }
    return true;
}

// An empty or unknown identifier falls back to the system's zone without any notice to the caller.
QTimeZone zoneNamed(const QString& name) {
    const QByteArray id = name.toUtf8();
    if (!id.isEmpty() && QTimeZone::isTimeZoneIdAvailable(id)) return QTimeZone(id);
    return QTimeZone::systemTimeZone();
}

// "MM/dd/yyyy HH:mm:ss" with every field at full width, as a UTC date; invalid
// for any other text or for fields out of range.
QDateTime canonicalSvrDate(QStringView t) {
    // The fixed positions of "03/05/2024 07:08:09": 19 characters, slashes at 2 and 5, the space
    // at 10, colons at 13 and 16. The size test comes first so that the indexing stays within the
    // text.
    if (t.size() != 19 || t[2] != QLatin1Char('/') || t[5] != QLatin1Char('/') || t[10] != QLatin1Char(' ') ||
        t[13] != QLatin1Char(':') || t[16] != QLatin1Char(':'))
        return QDateTime();
    // Reads a fixed-width field and accepts ASCII digits alone, so signs and spaces fail. For
    // "2024" the value grows 2, 20, 202, 2024.
    const auto number = [t](qsizetype at, qsizetype width, int* out) {
        int v = 0;
        for (qsizetype i = at; i < at + width; ++i) {
            const char16_t c = t[i].unicode();
            if (c < u'0' || c > u'9') return false;
            v = v * 10 + (c - u'0');
        }
        *out = v;
        return true;
    };
    int month, day, year, hour, minute, second;
    if (!number(0, 2, &month) || !number(3, 2, &day) || !number(6, 4, &year) || !number(11, 2, &hour) ||
        !number(14, 2, &minute) || !number(17, 2, &second))
        return QDateTime();
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    // Refuses fields that are digits but no real date or time, such as February 30 or 24:00:00.
    if (!date.isValid() || !time.isValid()) return QDateTime();
    return QDateTime(date, time, QTimeZone::utc());
}

// The wall date and time of the text in the format, read without passing
// through the local zone (where an hour of the spring change does not exist);
// invalid when it does not match. The result's zone is meaningless: callers
// take its date() and time().
QDateTime wallTimeFromString(const QString& text, const QString& format) {
    // The text is parsed as UTC by adding a zone to both text and format: "03/31/2024 02:30:00" is
    // read as "03/31/2024 02:30:00 UTC", an hour that exists in UTC on any day.
    const QDateTime d = QLocale::c().toDateTime(text + QStringLiteral(" UTC"), format + QStringLiteral(" t"));
    if (d.isValid()) return d;
    // Second try without the added zone, for a text and format that do not parse with it.
    return QLocale::c().toDateTime(text, format);
}

QString sprintfLong(const char* format, long double value) {
    // Large enough for the callers' formats: the largest quint64 is 17179869184.00 GB. snprintf
    // would cut a longer text, not overrun the buffer.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromLatin1(buffer);
}

bool isAsciiNameChar(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

}  // namespace

// ---------------------------------------------------------------- dates

QString Functions::stringFromSvrDate(const QDateTime& date) {
    if (!date.isValid()) return QString();
    // Written field by field: QDateTime::toString makes a QCalendar, and every
    // QCalendar made takes the lock of Qt's calendar registry, shared by all
    // threads (the batch upload dates its files on several workers at once).
    // QDate's own fields are the Gregorian calendar's without the registry.
    const QDateTime utc = date.toUTC();
    const QDate day = utc.date();
    const QTime time = utc.time();
    // The fixed layout below has four digits for the year, so years outside 1 to 9999 are left to
    // Qt's formatting.
    if (day.year() < 1 || day.year() > 9999) return utc.toString(kSvrDateFormat);
    return QString::asprintf("%02d/%02d/%04d %02d:%02d:%02d", day.month(), day.day(), day.year(), time.hour(),
                             time.minute(), time.second());
}

QDateTime Functions::dateFromSvrString(const QString& text) {
    const QString trimmed = text.trimmed();
    // The service's own form, every field at full width, is read directly:
    // the general parser consults the local zone (the zone file looked at and
    // a mktime, several times per date), which showed in every call that
    // reads a date. Its result for such a text is the same; any other text
    // goes through it as before.
    if (const QDateTime canonical = canonicalSvrDate(trimmed); canonical.isValid()) return canonical;
    const QDateTime d = wallTimeFromString(trimmed, kSvrDateFormat);
    if (!d.isValid()) return QDateTime();
    // The parsed zone is dropped and the same clock reading is declared to be UTC.
    return QDateTime(d.date(), d.time(), QTimeZone::utc());
}

// Rearranges the numbers without checking their ranges: "3/5/2024 7:08:09" becomes "2024-03-05
// 07:08:09 +0000". A text with fewer than six numbers gives a null string.
QString Functions::ConvertDateString(const QString& text) {
    long v[6];
    if (!sixNumbers(text, v)) return QString();
    return QString::asprintf("%ld-%.2ld-%.2ld %.2ld:%.2ld:%.2ld +0000", v[2], v[0], v[1], v[3], v[4], v[5]);
}

QDateTime Functions::GetDateFromString(const QString& text) {
    const QString converted = ConvertDateString(text);
    if (converted.isNull()) return QDateTime();
    // The first 19 characters are the date and time when the year has four digits; this cuts off "
    // +0000". Range errors that ConvertDateString lets through are caught by the parse.
    const QDateTime d = wallTimeFromString(converted.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!d.isValid()) return QDateTime();
    return QDateTime(d.date(), d.time(), QTimeZone::utc());
}

// Same order and same lack of range checks as ConvertDateString, in the form
// "2024-03-05T07:08:09Z".
QString Functions::ConverToISO8601(const QString& text) {
    long v[6];
    if (!sixNumbers(text, v)) return QString();
    return QString::asprintf("%ld-%.2ld-%.2ldT%.2ld:%.2ld:%.2ldZ", v[2], v[0], v[1], v[3], v[4], v[5]);
}

QString Functions::getStringFromDate(const QDateTime& date, const QString& timeZone, const QString& format) {
    if (!date.isValid()) return QString("");
    // The C locale keeps month and day names in English whatever the user's language. An invalid
    // date and a failed format both give an empty, non-null string.
    const QString s = QLocale::c().toString(date.toTimeZone(zoneNamed(timeZone)), format);
    return s.isNull() ? QString("") : s;
}

QDateTime Functions::getDateFromString(const QString& text, const QString& timeZone, const QString& format) {
    const QDateTime d = wallTimeFromString(text, format);
    if (!d.isValid()) return QDateTime();
    // The clock reading is kept and placed in the named zone: "10:00" for a zone two hours ahead
    // of UTC is 08:00 UTC.
    return QDateTime(d.date(), d.time(), zoneNamed(timeZone));
}

QString Functions::stringTransFromedDate(const QDateTime& date, const QString& format) {
    if (!date.isValid()) {
        qCWarning(lcFoundation, "error: stringTransFromedDate");
        return QString("");
    }
    const QString s = QLocale::c().toString(date.toLocalTime(), format);
    return s.isNull() ? QString("") : s;
}

QDateTime Functions::dayTransFromedString(const QString& text, const QString& format) {
    const QDateTime d = QLocale::c().toDateTime(text, format);
    if (!d.isValid()) return QDateTime();
    return QDateTime(d.date(), d.time(), Qt::LocalTime);
}

Functions::DateComponents Functions::GetDateComponentsFromNSDateAndNSCalendar(const QDateTime& date,
                                                                              unsigned unitFlags) {
    DateComponents c;
    if (!date.isValid()) return c;
    // The parts are those of the local clock, whatever zone the date came in. Fields whose flag is
    // not set keep their defaults.
    const QDateTime local = date.toLocalTime();
    if (unitFlags & kYearUnit) c.year = local.date().year();
    if (unitFlags & kMonthUnit) c.month = local.date().month();
    if (unitFlags & kDayUnit) c.day = local.date().day();
    if (unitFlags & kHourUnit) c.hour = local.time().hour();
    if (unitFlags & kMinuteUnit) c.minute = local.time().minute();
    if (unitFlags & kSecondUnit) c.second = local.time().second();
    // Counts from Sunday 1 to Saturday 7: Qt's Sunday is 7, and 7 % 7 + 1 is 1; its Saturday is 6,
    // and 6 % 7 + 1 is 7.
    if (unitFlags & kWeekdayUnit) c.weekday = local.date().dayOfWeek() % 7 + 1;
    return c;
}

int Functions::getDayOfWeekly(const QDateTime& date) {
    // 0 lies outside the weekday range 1 to 7, so callers can tell an invalid date from a day.
    if (!date.isValid()) return 0;
    return date.toLocalTime().date().dayOfWeek() % 7 + 1;  // Qt counts Monday 1 to Sunday 7
}

QDateTime Functions::getDateFromYear(int year, int month, int day, int hour, int minute, int second) {
    const QDate first(year, 1, 1);
    if (!first.isValid()) return QDateTime();
    // Carried-over time fields move the day, then the wall time is taken as
    // local (not a span from midnight, which a summer-time change would shift).
    const qint64 seconds = qint64(hour) * 3600 + qint64(minute) * 60 + second;
    qint64 days = seconds / 86400;
    qint64 rest = seconds % 86400;
    // Division rounds toward zero, so a negative time needs a correction. For hour -1, seconds is
    // -3600, days 0 and rest -3600; the rest becomes 82800 (23:00) and days -1, the evening
    // before.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Starting from January 1 lets month and day run over in either direction. In 2024, month 14
    // is February 2025, and day 31 of month 2 is March 2. Adding months to a first of the month
    // never has to shorten the day.
    const QDate date = first.addMonths(month - 1).addDays(day - 1 + days);
    return QDateTime(date, QTime(0, 0).addSecs(int(rest)), Qt::LocalTime);
}

QDateTime Functions::dateFromUTCDate(const QDateTime& date) {
    if (!date.isValid()) return QDateTime();
    // Shifts the instant itself by the local offset valid at that date: with local time two hours
    // ahead, 10:00 UTC becomes 12:00 UTC. The result is for reading its fields as local time and
    // no longer marks the original moment.
    return date.addSecs(date.toLocalTime().offsetFromUtc());
}

// Cuts at the last dot, together with anything behind it: "10:11:12.345" becomes "10:11:12". A
// text without a dot comes back unchanged.
QString Functions::removeMillisecond(const QString& text) {
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.left(dot);
}

QString Functions::getAMPMFromDate(const QDateTime& date) {
    if (!date.isValid()) return QString();
    const QDateTime local = date.toLocalTime();
    const int hour = local.time().hour();
    QString hourText;
    // Hours after noon carry no leading zero while morning hours do: 13:05 gives "1:05 PM" and
    // 09:05 gives "09:05 AM". Midnight shows as 12 AM; noon takes the last branch and shows as 12
    // PM.
    if (hour > 12)
        hourText = QString::number(hour - 12);
    else if (hour == 0)
        hourText = QStringLiteral("12");
    else
        hourText = local.toString(QStringLiteral("HH"));
    return QStringLiteral("%1 %2:%3 %4")
        .arg(local.toString(QStringLiteral("MM/dd/yyyy")), hourText, local.toString(QStringLiteral("mm")),
             hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

// ---------------------------------------------------------------- sizes

QString Functions::FormatSizeToString(quint64 size) {
    const long double v = static_cast<long double>(size);
    // Zero is answered in KB ahead of the byte branch, which would have said "0 Bytes".
    if (size == 0) return QStringLiteral("0 KB");
    if (size < 1024) return sprintfLong("%.0Lf Bytes", v);
    // The unit is chosen before rounding, so 1048575 bytes show as "1024 KB" and one byte more as
    // "1.0 MB".
    if (size < 1024ull * 1024) return sprintfLong("%.0Lf KB", v / 1024);
    if (size < 1024ull * 1024 * 1024) return sprintfLong("%.1Lf MB", v / (1024.0L * 1024));
    return sprintfLong("%.2Lf GB", v / (1024.0L * 1024 * 1024));
}

QString Functions::ZeroBytesString() { return QStringLiteral("Zero bytes"); }

QString Functions::FormatSizeToBytesString(quint64 size) {
    // QLocale() groups the digits by the program's default locale: 1234567 reads "1,234,567 bytes"
    // in US English. The words themselves are fixed English.
    const QString text = size == 0   ? ZeroBytesString()
                         : size == 1 ? QLocale().toString(qulonglong(size)) + QStringLiteral(" byte")
                                     : QLocale().toString(qulonglong(size)) + QStringLiteral(" bytes");
    qCInfo(lcFoundation).noquote() << "formatted:" + text;
    return text;
}

// ---------------------------------------------------------------- names

bool Functions::validUserNameChar(char16_t c) { return isAsciiNameChar(c); }

bool Functions::isValidEmailChar(char16_t c) { return isAsciiNameChar(c); }

bool Functions::checkUserName(const QString& name) {
    // An empty name passes, as there is no character to refuse; callers that require a name must
    // test for that themselves.
    for (const QChar c : name)
        if (!validUserNameChar(c.unicode())) return false;
    return true;
}

bool Functions::validEmailFormat(const QString& text, bool isFilterVelmora) {
    if (text.isEmpty()) return false;
    if (isFilterVelmora) {
        const QString own =
            LoadString::GetValueByKey(QStringLiteral("commonMailPostFix"), QStringLiteral("@velmora.com"));
        // Refuses text that has the configured suffix anywhere in it, in any letter case. An empty
        // suffix has to be skipped, because every text contains the empty string.
        if (!own.isEmpty() && text.contains(own, Qt::CaseInsensitive)) return false;
    }
    const QString s = text.trimmed();
    const qsizetype n = s.size();
    // The bounds test comes first, so the scanning loops below can run up to the end without
    // reading past it.
    const auto valid = [&](qsizetype i) { return i < n && isValidEmailChar(s[i].unicode()); };
    qsizetype i = 0;

    // Local part: labels of valid characters separated by single dots.
    for (;;) {
        const qsizetype start = i;
        while (valid(i)) ++i;
        if (i == start) return false;  // empty label
        if (i == n) return false;      // the text ended inside the local part
        if (s[i] != QLatin1Char('.')) break;
        ++i;
    }
    // The separator (normally "@").
    ++i;
    if (i == n) return false;
    // Zero or more valid characters, then a dot and at least one more character.
    while (valid(i)) ++i;
    if (i == n || s[i] != QLatin1Char('.')) return false;
    ++i;
    if (i == n) return false;
    // Domain labels.
    for (;;) {
        if (!valid(i)) return false;
        while (valid(i)) ++i;
        if (i == n) return true;
        const QChar c = s[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) return true;
        if (c != QLatin1Char('.')) return false;
        ++i;
        if (i == n) return false;
    }
}

bool Functions::validFileNameFormat(const QString& name) {
    if (name.isNull()) return false;
    const QString trimmed = name.trimmed();
    // Leading blanks do not hide a dot: " .name" is refused like ".name".
    return !trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('.'));
}

bool Functions::IsContainUpperChacaters(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= u'A' && c.unicode() <= u'Z') return true;
    return false;
}

// ---------------------------------------------------------------- server paths

bool Functions::IsSharePath(const QString& path) { return path.size() >= 2 && path.startsWith(QStringLiteral("//")); }

// True for a direct child of the share root. The root is excluded by name so that the answer does
// not depend on what its parent comes out as.
bool Functions::IsShareUserNamePath(const QString& path) {
    return IsSharePath(path) && path != vlmShareRootName &&
           stringByDeletingSvrLastPathComponent(path) == vlmShareRootName;
}

bool Functions::IsEncryptPath(const QString& path) {
    // The text table may hold the folder in the service's "\" form.
    const QString folder =
        LoadString::GetValueByKey(QStringLiteral("EncryptionFolder"), QStringLiteral("/My Documents/My Encrypted Data"))
            .replace(QLatin1Char('\\'), QLatin1Char('/'));
    // An empty folder has to stop here: with the slash added below it would be "/", and all paths
    // from the root would count as encrypted.
    if (path.isEmpty() || folder.isEmpty()) return false;
    // The slash is part of the prefix so that a sibling such as "/My Documents/My Encrypted Data2"
    // does not match.
    return path.compare(folder, Qt::CaseInsensitive) == 0 ||
           path.startsWith(folder + QLatin1Char('/'), Qt::CaseInsensitive);
}

bool Functions::IsPublishPath(const QString&) { return false; }

QString Functions::DecodePublishPath(const QString& path) { return path; }

QString Functions::EncodePublishPath(const QString& path) {
    // The search starts at index 2, past a leading "//": "//user/docs" has a slash there and is
    // returned, "//user" has none and gives null.
    if (path.indexOf(QLatin1Char('/'), 2) < 0) return QString();
    return path;
}

// ---------------------------------------------------------------- file comparison

void Functions::setServerPathLookup(ServerPathLookup lookup) {
    std::lock_guard<std::mutex> g(g_hookMutex);
    g_serverPathLookup = std::move(lookup);
}

bool Functions::IsSameFile(qint64 serverSize, const QDateTime& serverDate, qint64 localSize, const QDateTime& localDate,
                           bool inEncryptedFolder) {
    if (!serverDate.isValid() || !localDate.isValid()) return false;
    const qint64 apart = qAbs(serverDate.msecsTo(localDate));
    // Dates count as equal up to 2 seconds apart, or one hour apart give or take 2 seconds.
    // 10:00:00 matches 10:00:02 and 11:00:01 (3601000 ms), but not 10:00:03.
    const bool sameDate = apart <= 2000 || (apart >= 3598000 && apart <= 3602000);
    // In the encrypted folder the server's size is expected to be 128 bytes larger: a local file
    // of 1000 bytes matches 1128.
    const qint64 expectedServerSize = inEncryptedFolder ? localSize + 128 : localSize;
    return sameDate && serverSize == expectedServerSize;
}

int Functions::CheckFilesSame(const QString& serverFile, const QString& localFile) {
    const ServerPathLookup lookup = serverPathLookup();
    // The server side is checked first, so when both files are missing the answer is
    // kServerFileNotFound. An unset hook counts as not found too.
    const std::optional<ServerFileAttributes> server = lookup ? lookup(serverFile) : std::nullopt;
    if (!server) return kServerFileNotFound;
    const QFileInfo local(localFile);
    if (localFile.isEmpty() || !local.exists()) return kLocalFileUnreadable;
    const QDateTime localDate = local.lastModified();
    if (!localDate.isValid()) return kLocalFileUnreadable;
    return IsSameFile(server->size, server->modifyTime, local.size(), localDate, IsEncryptPath(serverFile))
               ? kFilesSame
               : kFilesDifferent;
}

bool Functions::CheckSvrFilesSame(const QString& serverFile1, const QString& serverFile2) {
    // The names are compared before the lookups, which spares two calls when they differ in more
    // than letter case.
    if (svrLastPathComponent(serverFile1).compare(svrLastPathComponent(serverFile2), Qt::CaseInsensitive) != 0)
        return false;
    const ServerPathLookup lookup = serverPathLookup();
    if (!lookup) return false;
    const std::optional<ServerFileAttributes> a = lookup(serverFile1);
    if (!a) return false;
    const std::optional<ServerFileAttributes> b = lookup(serverFile2);
    if (!b) return false;
    // Size and time must match exactly here, without the tolerances of IsSameFile, as both values
    // come from the same lookup.
    return a->size == b->size && a->modifyTime == b->modifyTime;
}

// ---------------------------------------------------------------- local files and system

int Functions::renameLocalFileName(const QString& path, const QString& newFileName) {
    if (path.isNull() || newFileName.isNull()) return -1;
    // The new name must be a single component, since the file is meant to stay in its folder; a
    // slash or ".." would move it elsewhere.
    if (newFileName.isEmpty() || newFileName.contains(QLatin1Char('/')) || newFileName == QLatin1String(".") ||
        newFileName == QLatin1String(".."))
        return -1;
    const QFileInfo info(path);
    const QString target = info.dir().filePath(newFileName);
    const QByteArray from = QFile::encodeName(info.absoluteFilePath());
    const QByteArray to = QFile::encodeName(target);
    // The flag lets the kernel check and rename in one step, so a file that already has the new
    // name is not overwritten.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    // These two codes mean that the file system or the kernel does not offer the flag; other
    // errors are final. The fallback also tests for a symbolic link, because exists() answers
    // false for one whose target is gone, and rename would replace it.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without the no-replace rename.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) return -1;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : -1;
}

bool Functions::SetAutoRun(const QString& appPath, bool isAutoRun) {
    if (appPath.isEmpty()) return false;
    const QString entry = vlm::autostart::entryFile(appPath);
    // Starts as the entry of this program; removal may fail on a different file, and removeEntries
    // is given the variable so that the report below can name it.
    QString file = entry;
    int error = 0;
    const bool ok =
        isAutoRun ? vlm::autostart::addEntry(appPath, &error) : vlm::autostart::removeEntries(appPath, &error, &file);
    if (ok) {
        // A success withdraws trouble noted for this entry by an earlier attempt.
        StoreTroubles::forget(entry, true);
        return true;
    }
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("SetAutoRun failed for %1 (%2)")
            .arg(appPath, isAutoRun ? QStringLiteral("YES") : QStringLiteral("NO")));
    // When the helper failed without setting a code, EIO stands in, so the report never carries
    // error 0.
    StoreTroubles::tellErrno(file, LoadString::GetValueByKey(QStringLiteral("storeAutostartEntry"), QStringLiteral("")),
                             error ? error : EIO, false);
    return false;
}

bool Functions::IsAutoRun(const QString& appPath) {
    if (appPath.isEmpty()) return false;
    return vlm::autostart::hasEntry(appPath);
}

QString Functions::getUniqueIdentifierOfDevice() { return vlm::deviceSerial(); }

QString Functions::getCurrentOSLanguage() {
    const QStringList languages = QLocale::system().uiLanguages();
    // The list is in the user's order of preference, so the first item is the preferred language.
    return languages.isEmpty() ? QString() : languages.first();
}

void Functions::setSessionProvider(SessionProvider provider) {
    std::lock_guard<std::mutex> g(g_hookMutex);
    g_sessionProvider = std::move(provider);
}

QString Functions::getUserLogPath() {
    const QString customer = ask(sessionProvider().customerID);
    // The identifier becomes a folder name, so a value that is empty, holds a slash or is ".." is
    // refused; it could point outside the data folder. This is also the result while no session
    // hook is set.
    if (customer.isEmpty() || customer.contains(QLatin1Char('/')) || customer == QLatin1String("..")) return QString();
    const QString dir =
        vlm::xdg::applicationSupport() + QLatin1Char('/') +
        LoadString::GetValueByKey(QStringLiteral("CacheRootFolderName"), QStringLiteral("Velmora")) + QLatin1Char('/') +
        LoadString::GetValueByKey(QStringLiteral("GlobalDataFolderName"), QStringLiteral("GlobalData")) +
        QLatin1Char('/') + customer;
    // Asking for the path also creates its folder, so that a caller can write the file at once.
    // The result of the creation is not looked at here; a failure shows when writing.
    vlm::xdg::makePath(dir);
    return dir + QStringLiteral("/LogMsg.txt");
}

bool Functions::writeToLogFile(const QString& text) {
    const QString path = getUserLogPath();
    if (path.isEmpty()) return false;
    // The text is handed over as the complete new content of the file; nothing is appended.
    return vlm::wholefile::replace(path, text.toUtf8()) == 0;
}

void Functions::FMEnventLog(const QString& text, const QString& action) {
    // Logging is off unless the setting is exactly "1"; a missing setting reads as the empty
    // default and keeps it off.
    if (VLMSetting::GetSettingValueForKey(QStringLiteral("FMEventLog"), QString("")) != QLatin1String("1")) return;
    LogFile::WriteLogFile(action + QStringLiteral(": ") + (text.isNull() ? QString("") : text));
}

// ---------------------------------------------------------------- web pages

void Functions::OpenURLLink(const QString& pagePath, bool isAutoLogon) {
    // One copy serves all questions below, so host, reference and session come from the same
    // provider even if another is set meanwhile.
    const SessionProvider session = sessionProvider();
    const QString host = ask(session.httpHost);
    if (pagePath.size() < 5 || host.isEmpty()) return;
    // A page that ends in ".aspx" has no query yet and gets "?"; any other is taken to have one
    // and gets "&". So "/a.aspx" continues as "/a.aspx?" and "/a.aspx?x=1" as "/a.aspx?x=1&".
    QString page = pagePath + (pagePath.endsWith(QLatin1String(".aspx")) ? QLatin1Char('?') : QLatin1Char('&'));
    page += ask(session.srcRefString);
    const QString sessionID = ask(session.sessionID);
    QString address;
    if (isAutoLogon && !sessionID.isEmpty()) {
        // The page is encoded because it becomes one parameter of another address: "/a.aspx?x=1"
        // travels as "%2Fa.aspx%3Fx%3D1". Unencoded, its own "&" would end gotoURL early.
        address = host + QStringLiteral("/secure/autologon.aspx?sesID=") +
                  QString::fromLatin1(QUrl::toPercentEncoding(sessionID)) + QStringLiteral("&gotoURL=") +
                  QString::fromLatin1(QUrl::toPercentEncoding(page));
    } else {
        address = host + page;
    }
    const QUrl url(address, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    // The host comes from the session, so the finished address is checked before it leaves the
    // program: it needs a host and the scheme http or https, which keeps out local files and other
    // handlers.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // Host and page are logged instead of the address, which may contain the session
        // identifier.
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("OpenURLLink refused: ") + host + pagePath);
        return;
    }
    // Without an installed presenter nothing is opened and the caller is not told.
    if (Presenter* presenter = Presenter::installed()) presenter->openAddress(address);
}
