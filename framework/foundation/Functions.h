#pragma once
// Stateless utilities of the framework: server dates, size texts, name and
// e-mail checks, file comparisons, device identifier, login items, opening the
// service's pages, and the parsers of the service's reply text.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <climits>
#include <functional>
#include <optional>

class Functions {
public:
    Functions() = delete;

    // ---- Server dates ----
    // The service writes dates as "MM/dd/yyyy HH:mm:ss" in UTC.
    static QString stringFromSvrDate(const QDateTime& date);  // null for an invalid date
    static QDateTime dateFromSvrString(const QString& text);  // invalid when it does not match
    // "yyyy-MM-dd HH:mm:ss +0000" from the six numbers of a server date text; null
    // when fewer than six numbers are found.
    static QString ConvertDateString(const QString& text);
    static QDateTime GetDateFromString(const QString& text);
    // "yyyy-MM-ddTHH:mm:ssZ" from the six numbers of a server date text; null
    // when fewer than six numbers are found. Name: spelling kept.
    static QString ConverToISO8601(const QString& text);

    // ---- Dates in a zone or the local zone (Gregorian calendar) ----
    // Formats use Qt's date-format letters. An unknown zone name means the local zone.
    static QString getStringFromDate(const QDateTime& date, const QString& timeZone, const QString& format);
    static QDateTime getDateFromString(const QString& text, const QString& timeZone, const QString& format);
    // "" for an invalid date. Name: spelling kept.
    static QString stringTransFromedDate(const QDateTime& date, const QString& format);
    static QDateTime dayTransFromedString(const QString& text, const QString& format);

    enum CalendarUnit : unsigned {
        kYearUnit = 1u << 2,
        kMonthUnit = 1u << 3,
        kDayUnit = 1u << 4,
        kHourUnit = 1u << 5,
        kMinuteUnit = 1u << 6,
        kSecondUnit = 1u << 7,
        kWeekdayUnit = 1u << 9,
    };
    static constexpr int kUndefinedComponent = INT_MAX;
    struct DateComponents {
        int year = kUndefinedComponent;
        int month = kUndefinedComponent;
        int day = kUndefinedComponent;
        int hour = kUndefinedComponent;
        int minute = kUndefinedComponent;
        int second = kUndefinedComponent;
        int weekday = kUndefinedComponent;  // 1 Sunday to 7 Saturday
    };
    // The requested components of the date in the local zone; the others stay
    // kUndefinedComponent (all of them for an invalid date).
    static DateComponents GetDateComponentsFromNSDateAndNSCalendar(const QDateTime& date, unsigned unitFlags);
    static int getDayOfWeekly(const QDateTime& date);  // 1 Sunday to 7 Saturday; 0 for an invalid date
    // The local date of the fields; fields out of range carry over (month 13 is
    // January of the next year).
    static QDateTime getDateFromYear(int year, int month, int day, int hour, int minute, int second);
    // The date moved by the local zone's offset from UTC at that date.
    static QDateTime dateFromUTCDate(const QDateTime& date);
    static QString removeMillisecond(const QString& text);
    // "MM/dd/yyyy hh:mm AM" with a 12-hour clock (see the implementation for the
    // exact hour form); null for an invalid date.
    static QString getAMPMFromDate(const QDateTime& date);

    // ---- Sizes ----
    static QString FormatSizeToString(quint64 size);       // "0 KB", "1023 Bytes", "1.0 MB"...
    static QString FormatSizeToBytesString(quint64 size);  // "1,048,576 bytes" (locale grouping), "Zero bytes"
    // The exact byte text of nothing, "Zero bytes" ("1 byte" for one): also
    // what a list shows as the size of an empty file.
    static QString ZeroBytesString();

    // ---- Names and addresses ----
    static bool checkUserName(const QString& name);
    static bool validUserNameChar(char16_t c);
    static bool validEmailFormat(const QString& text, bool isFilterVelmora);
    static bool isValidEmailChar(char16_t c);
    static bool validFileNameFormat(const QString& name);
    static bool IsContainUpperChacaters(const QString& text);

    // ---- Server paths ----
    static bool IsSharePath(const QString& path);
    static bool IsShareUserNamePath(const QString& path);
    static bool IsEncryptPath(const QString& path);
    static bool IsPublishPath(const QString& path);
    static QString DecodePublishPath(const QString& path);
    static QString EncodePublishPath(const QString& path);

    // ---- File comparison ----
    // What the server path tree knows of a server file.
    struct ServerFileAttributes {
        qint64 size = 0;
        QDateTime modifyTime;
    };
    // Looks a server path up in the server path tree (without a progress
    // dialog); nullopt when it is not found. The path tree registers it.
    using ServerPathLookup = std::function<std::optional<ServerFileAttributes>(const QString& serverPath)>;
    static void setServerPathLookup(ServerPathLookup lookup);
    // What CheckFilesSame finds.
    enum FilesSameResult : int {
        kServerFileNotFound = 0,
        kLocalFileUnreadable = 1,
        kFilesSame = 2,
        kFilesDifferent = 3,
    };
    static int CheckFilesSame(const QString& serverFile, const QString& localFile);
    static bool CheckSvrFilesSame(const QString& serverFile1, const QString& serverFile2);
    // The comparison rule: dates at most 2 s apart or 3598 to 3602 s apart (a
    // summer-time shift), and equal sizes, the server's being 128 bytes larger
    // in the encrypted folder.
    static bool IsSameFile(qint64 serverSize, const QDateTime& serverDate, qint64 localSize, const QDateTime& localDate,
                           bool inEncryptedFolder);

    // ---- Local files and system ----
    // 0 when the item was renamed within its folder, -1 otherwise (also for a
    // new name holding "/" or being "." or "..").
    static int renameLocalFileName(const QString& path, const QString& newFileName);
    // Adds or removes the program's start-at-login entry; false when it
    // could not (or the path is empty), the user then told once per entry
    // and cause (StoreTroubles), the old entry left as it was.
    static bool SetAutoRun(const QString& appPath, bool isAutoRun);
    static bool IsAutoRun(const QString& appPath);
    // A stable identifier of this machine (hex); null when it cannot be read.
    static QString getUniqueIdentifierOfDevice();
    static QString getCurrentOSLanguage();
    // <data home>/Velmora/GlobalData/<customer id>/LogMsg.txt, folder created.
    static QString getUserLogPath();
    static bool writeToLogFile(const QString& text);
    static void FMEnventLog(const QString& text, const QString& action);  // spelling kept

    // ---- Web pages ----
    // Opens a page of the service in the user's browser through the presenter.
    static void OpenURLLink(const QString& pagePath, bool isAutoLogon);

    // What these utilities read of the service client's session. The service
    // client registers it; every field may be left empty (null answers).
    struct SessionProvider {
        std::function<QString()> customerID;    // the logged-on customer's id
        std::function<QString()> httpHost;      // scheme + web host, "" when none
        std::function<QString()> srcRefString;  // "srcID=...&refID=...", null when none
        std::function<QString()> sessionID;
    };
    static void setSessionProvider(SessionProvider provider);

    // ---- Reply parsers (FunctionsReply.cpp) ----
    // A reply is elements such as "<P>RETURN_STATUS=0</P>". A key matches only
    // where an element begins (after "<P>" in any case, or at the start of the
    // reply; see ReplyElements.h): never inside a value, never as the tail of a
    // longer key.
    // The value of the first element whose key is KEY (with case), up to its
    // "</p>" (any case); null when absent or when that element has no end tag.
    static QString GetValueByKey(const QString& key, const QString& stringResource);
    // The values of every element whose key is KEY (without case), in order,
    // stopping at one without an end tag; nullopt when no element has the key.
    static std::optional<QStringList> GetValueArrayByKey(const QString& key, const QString& stringResource);
    // Folder listings: 14 values per listed item, in their fixed key order,
    // from the status element on; nullopt without a status element.
    static std::optional<QStringList> GetValueArrayByKeyEx(const QString& stringResource);
    // Finds the next element whose key is KEY (without case) from 'from' on (0:
    // the reply's start; else a position between elements), appends its value
    // to 'array' and returns where the next search starts (its "</p>"); -1,
    // with nothing appended, when there is none or it has no end tag.
    static qsizetype FindValueByKey(const QString& key, const QString& stringResource, qsizetype from,
                                    QStringList& array);
    // The download stream's header (bytes up to the first NUL): the text between
    // the two double quotes that follow KEY, as UTF-8; outPosition receives the
    // offset of the closing quote plus 2. Null (position untouched) when the key
    // or a quote is missing.
    static QString GetDownloadValueByKey(const QByteArray& key, const QByteArray& text, quint64* outPosition);
};
