/*
 * Checks the static helpers of Functions: server dates, size texts, name and path rules, file
 * comparison, local files, logs and service pages. Most tests run a table of inputs with the
 * expected result beside each row. The helpers depend on process-wide state (the TZ variable, the
 * default locale, the string table, a server path lookup and a session provider), so a test sets
 * what it needs, calls the helper, and the fixture or a guard puts the state back. FileCompareTest
 * builds on the common fixture by adding a local file of known size and time and a map that plays
 * the server's path tree. Files are written below the TestHome folder.
 */
#include <Functions.h>
#include <LoadString.h>
#include <LogFile.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>

#include <DeviceSerial.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>

namespace {

// Runs the body under each time zone, restoring TZ afterwards.
class ZoneGuard {
public:
    // The old value is copied before setenv, because the pointer from getenv may no longer hold
    // once the variable changes. tzset makes the C library read TZ again; without it local times
    // could still follow the zone before.
    explicit ZoneGuard(const char* zone) {
        const char* old = std::getenv("TZ");
        if (old) m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A TZ that was not set is removed again instead of being set to an empty text, since the C
    // library treats the two differently: unset means the system's zone.
    ~ZoneGuard() {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at all, which is kept apart from a TZ set to an empty string.
    std::optional<std::string> m_old;
};

// One zone without an offset and one nine hours ahead all year. A helper that mixes up UTC and
// local time can pass under the first but not under the second, where an evening in UTC already
// falls on the next day.
const char* const kZones[] = {"UTC", "Asia/Tokyo"};

// Base of all tests here. What it resets belongs to the process and not to the fixture object, so
// anything left behind would reach the next test.
class FunctionsTest : public ::testing::Test {
protected:
    // The shared string table is reset on both sides of a test, so that strings read under another
    // test's bundle are not used in this one.
    void SetUp() override { LoadString::shareLoadString().reset(); }
    // The lookup and the provider may hold lambdas that refer to the fixture or to a test's local
    // variables. They have to be dropped here, before those references are used again by a later
    // test. GoogleTest calls this while home and bundle still exist.
    void TearDown() override {
        LoadString::shareLoadString().reset();
        Functions::setServerPathLookup(nullptr);
        Functions::setSessionProvider({});
        QLocale::setDefault(QLocale::c());
    }
    // Declared before bundle, so it is built first and destroyed last.
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
};

// ---------------------------------------------------------------- dates

TEST_F(FunctionsTest, ServerDatesAreUtcInEveryZone) {
    // Fields that differ from each other, with a day and month that could be swapped, so that a
    // wrong field order shows.
    const QDateTime utc(QDate(2014, 3, 1), QTime(10, 20, 30), QTimeZone::utc());
    for (const char* zone : kZones) {
        SCOPED_TRACE(zone);
        ZoneGuard tz(zone);
        EXPECT_EQ(Functions::stringFromSvrDate(utc), "03/01/2014 10:20:30");
        // The same instant held as local time: in Asia/Tokyo it reads 19:20:30, yet the text must
        // still be 10:20:30.
        EXPECT_EQ(Functions::stringFromSvrDate(utc.toLocalTime()), "03/01/2014 10:20:30");
        EXPECT_EQ(Functions::dateFromSvrString("03/01/2014 10:20:30"), utc);
        EXPECT_FALSE(Functions::dateFromSvrString("2014-03-01 10:20:30").isValid());
        EXPECT_FALSE(Functions::dateFromSvrString(QString()).isValid());
        // This reader also takes a month and day of one digit.
        EXPECT_EQ(Functions::GetDateFromString("3/1/2014 10:20:30"), utc);
        // An invalid date gives a null string; comparing with "" would not tell null from empty.
        EXPECT_TRUE(Functions::stringFromSvrDate(QDateTime()).isNull());
    }
}

TEST_F(FunctionsTest, ServerDatesAreWrittenAsQtsFormatWritesThem) {
    // The edges of the format: years below 1000 that need leading zeros, 999 milliseconds that
    // must not round the second up, a leap day, a year of five digits and a year before 1.
    for (const QDateTime& d : {QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()),
                               QDateTime(QDate(999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()),
                               QDateTime(QDate(1970, 1, 1), QTime(0, 0, 1), QTimeZone::utc()),
                               QDateTime(QDate(2024, 2, 29), QTime(7, 5, 9), QTimeZone::utc()),
                               QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), QTimeZone::utc()),
                               QDateTime(QDate(10000, 1, 1), QTime(0, 0), QTimeZone::utc()),
                               QDateTime(QDate(-44, 3, 15), QTime(12, 0), QTimeZone::utc())}) {
        SCOPED_TRACE(d.toString(Qt::ISODate).toStdString());
        // Qt's own formatting is the reference, so the helper has to agree with it even where the
        // text no longer has four year digits.
        EXPECT_EQ(Functions::stringFromSvrDate(d), d.toString(QStringLiteral("MM/dd/yyyy HH:mm:ss")));
    }
}

// A field outside its range makes the whole date invalid and does not carry over, unlike in
// getDateFromYear. Blanks around the text are accepted, but 24:00:00, a 29 February outside a leap
// year and a T between date and time are not.
TEST_F(FunctionsTest, ServerDatesOutOfRangeAreInvalid) {
    const struct {
        const char* text;
        QDateTime expected;  // invalid: none
    } rows[] = {
        {"02/29/2024 23:59:59", QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), QTimeZone::utc())},
        {" 12/31/1999 00:00:00 ", QDateTime(QDate(1999, 12, 31), QTime(0, 0), QTimeZone::utc())},
        {"02/29/2023 10:00:00", QDateTime()},
        {"13/01/2014 10:20:30", QDateTime()},
        {"03/01/2014 24:00:00", QDateTime()},
        {"03/01/2014 10:60:00", QDateTime()},
        {"03/01/2014T10:20:30", QDateTime()},
    };
    for (const auto& r : rows) EXPECT_EQ(Functions::dateFromSvrString(r.text), r.expected) << r.text;
}

// Zones with summer time: a server date whose wall time does not exist in the
// local zone (the hour skipped in spring) or exists twice (autumn) is still a
// valid UTC date; fields of a local date keep their wall time on those days.
TEST_F(FunctionsTest, DatesAcrossLocalSummerTimeChanges) {
    // In this zone 02:00 to 03:00 is skipped on 10 March 2024 and 01:00 to 02:00 comes twice on 3
    // November 2024. Both table times lie inside those hours.
    ZoneGuard tz("America/New_York");
    const QString f = "yyyy-MM-dd HH:mm:ss";
    const struct {
        const char* svr;
        QDateTime utc;
    } rows[] = {
        {"03/10/2024 02:30:00", QDateTime(QDate(2024, 3, 10), QTime(2, 30), QTimeZone::utc())},
        {"11/03/2024 01:30:00", QDateTime(QDate(2024, 11, 3), QTime(1, 30), QTimeZone::utc())},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.svr);
        EXPECT_EQ(Functions::dateFromSvrString(r.svr), r.utc);
        EXPECT_EQ(Functions::GetDateFromString(r.svr), r.utc);
        // The text is read in the named zone UTC, so the gap in the process's own zone must not
        // move it.
        EXPECT_EQ(Functions::getDateFromString(r.utc.toString(f), "UTC", f), r.utc);
        EXPECT_EQ(Functions::stringFromSvrDate(r.utc), r.svr);
    }
    // 02:30 exists in Tokyo although New York skips it that day; nine hours earlier is 17:30 UTC
    // on 9 March.
    EXPECT_EQ(Functions::getDateFromString("2024-03-10 02:30:00", "Asia/Tokyo", f),
              QDateTime(QDate(2024, 3, 9), QTime(17, 30), QTimeZone::utc()));

    // Adding the hours as elapsed time from midnight would fail here: ten hours after midnight on
    // 10 March is 11:00 by the clock, not 10:00. With 34 hours on 9 March, one whole day carries
    // over and 10 remains as the wall hour of the 10th.
    const struct {
        int y, mo, d, h, mi, s;
        const char* local;
    } fields[] = {
        {2024, 3, 10, 10, 0, 0, "2024-03-10 10:00:00"},   // after the skipped hour
        {2024, 3, 10, 1, 59, 59, "2024-03-10 01:59:59"},  // before it
        {2024, 11, 3, 12, 0, 0, "2024-11-03 12:00:00"},   // after the repeated hour
        {2024, 3, 9, 34, 0, 0, "2024-03-10 10:00:00"},    // hours carry over into the changing day
        {2024, 3, 11, -14, 0, 0, "2024-03-10 10:00:00"},  // and back
    };
    for (const auto& r : fields) {
        SCOPED_TRACE(r.local);
        // Compared as local time, because the fields passed in are local wall time.
        EXPECT_EQ(Functions::getDateFromYear(r.y, r.mo, r.d, r.h, r.mi, r.s).toLocalTime().toString(f), r.local);
    }
}

// Both converters take the same input and fail on the same input; GetDateFromString is checked to
// refuse it too. Single digits are padded in the output, and a trailing PM does not change the
// hour: 23:59:59 PM stays 23:59:59. A time without seconds is refused.
TEST_F(FunctionsTest, ServerDateTextConversions) {
    const struct {
        const char* in;
        const char* plain;  // nullptr: null
        const char* iso;
    } cases[] = {
        {"03/01/2014 10:20:30", "2014-03-01 10:20:30 +0000", "2014-03-01T10:20:30Z"},
        {"3/1/2014 1:2:3", "2014-03-01 01:02:03 +0000", "2014-03-01T01:02:03Z"},
        {"12/31/1999 23:59:59 PM", "1999-12-31 23:59:59 +0000", "1999-12-31T23:59:59Z"},
        {"03/01/2014 10:20", nullptr, nullptr},
        {"03/01/2014", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"03.01.2014 10:20:30", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const QString plain = Functions::ConvertDateString(c.in);
        const QString iso = Functions::ConverToISO8601(c.in);
        if (c.plain) {
            EXPECT_EQ(plain, c.plain);
            EXPECT_EQ(iso, c.iso);
        } else {
            // Failure is a null string, which an equality check against "" would not prove.
            EXPECT_TRUE(plain.isNull());
            EXPECT_TRUE(iso.isNull());
            EXPECT_FALSE(Functions::GetDateFromString(c.in).isValid());
        }
    }
}

TEST_F(FunctionsTest, ZonedAndLocalFormatting) {
    // Late enough in the day that nine hours more cross midnight: 20:05:09 UTC is 05:05:09 on 2
    // March in Tokyo.
    const QDateTime utc(QDate(2014, 3, 1), QTime(20, 5, 9), QTimeZone::utc());
    const QString f = "yyyy-MM-dd HH:mm:ss";
    EXPECT_EQ(Functions::getStringFromDate(utc, "Asia/Tokyo", f), "2014-03-02 05:05:09");
    EXPECT_EQ(Functions::getStringFromDate(utc, "UTC", f), "2014-03-01 20:05:09");
    EXPECT_EQ(Functions::getStringFromDate(QDateTime(), "UTC", f), "");
    EXPECT_EQ(Functions::getDateFromString("2014-03-02 05:05:09", "Asia/Tokyo", f), utc);
    EXPECT_FALSE(Functions::getDateFromString("garbage", "UTC", f).isValid());

    // Weekdays count from Sunday as 1, so Saturday 1 March 2014 is 7 and the Sunday that has
    // already begun in Tokyo is 1.
    const struct {
        const char* zone;
        const char* local;
        const char* ampm;
        int weekday;
    } rows[] = {
        {"UTC", "2014-03-01 20:05:09", "03/01/2014 8:05 PM", 7},
        {"Asia/Tokyo", "2014-03-02 05:05:09", "03/02/2014 05:05 AM", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.zone);
        ZoneGuard tz(r.zone);
        EXPECT_EQ(Functions::stringTransFromedDate(utc, f), r.local);
        EXPECT_EQ(Functions::dayTransFromedString(r.local, f), utc);
        EXPECT_EQ(Functions::getAMPMFromDate(utc), r.ampm);
        EXPECT_EQ(Functions::getDayOfWeekly(utc), r.weekday);
        // Only the units in the mask are filled in. The month is left out on purpose, to see that
        // it comes back as kUndefinedComponent and not as 0 or 3.
        const auto c = Functions::GetDateComponentsFromNSDateAndNSCalendar(
            utc, Functions::kYearUnit | Functions::kDayUnit | Functions::kHourUnit | Functions::kWeekdayUnit);
        EXPECT_EQ(c.year, 2014);
        EXPECT_EQ(c.month, Functions::kUndefinedComponent);
        // Day and hour are cut out of the expected local text: characters 8 and 9 are the day, 11
        // and 12 the hour.
        EXPECT_EQ(c.day, QString(r.local).mid(8, 2).toInt());
        EXPECT_EQ(c.hour, QString(r.local).mid(11, 2).toInt());
        EXPECT_EQ(c.weekday, r.weekday);
        EXPECT_EQ(Functions::getDateFromYear(2014, 3, 1, 20, 5, 9).toString(f), "2014-03-01 20:05:09");
        // Out-of-range fields carry over.
        EXPECT_EQ(Functions::getDateFromYear(2014, 13, 32, 0, 0, 0).toString(f), "2015-02-01 00:00:00");
        // dateFromUTCDate moves the instant itself by the zone's offset, it does not just change
        // how the date is shown: 0 seconds in UTC, 32400 in Tokyo.
        const int offset = QString(r.zone) == "UTC" ? 0 : 9 * 3600;
        EXPECT_EQ(utc.secsTo(Functions::dateFromUTCDate(utc)), offset);
    }
    EXPECT_EQ(Functions::stringTransFromedDate(QDateTime(), f), "");
    // Here an invalid date gives an empty string that is not null, while getAMPMFromDate below
    // gives a null one.
    EXPECT_FALSE(Functions::stringTransFromedDate(QDateTime(), f).isNull());
    EXPECT_TRUE(Functions::getAMPMFromDate(QDateTime()).isNull());
    EXPECT_FALSE(Functions::dateFromUTCDate(QDateTime()).isValid());
}

// Hour 0 and hour 12 are both written as 12. Hours before 13 have two digits (01:07 AM), whereas
// from 13 on the hour less 12 is written without padding (1:07 PM).
TEST_F(FunctionsTest, TwelveHourClock) {
    ZoneGuard tz("UTC");
    const struct {
        int hour;
        const char* text;
    } rows[] = {{0, "01/02/2020 12:07 AM"},  {1, "01/02/2020 01:07 AM"}, {11, "01/02/2020 11:07 AM"},
                {12, "01/02/2020 12:07 PM"}, {13, "01/02/2020 1:07 PM"}, {23, "01/02/2020 11:07 PM"}};
    for (const auto& r : rows)
        EXPECT_EQ(Functions::getAMPMFromDate(QDateTime(QDate(2020, 1, 2), QTime(r.hour, 7), QTimeZone::utc())), r.text);
}

// The text is cut at its last dot, whatever follows it, and comes back unchanged when there is
// none.
TEST_F(FunctionsTest, RemoveMillisecond) {
    EXPECT_EQ(Functions::removeMillisecond("10:20:30.123"), "10:20:30");
    EXPECT_EQ(Functions::removeMillisecond("a.b.c"), "a.b");
    EXPECT_EQ(Functions::removeMillisecond("10:20:30"), "10:20:30");
}

// ---------------------------------------------------------------- sizes

TEST_F(FunctionsTest, SizeTexts) {
    // Sizes on both sides of each change of unit. The unit is chosen from the exact size and the
    // number is rounded afterwards: 1535 / 1024 is 1.499 and gives 1 KB, 1536 gives 2 KB, and
    // 1048575 stays in KB as 1024. Zero is written in KB although 1 is written in bytes. The
    // largest value, 2^64 - 1, must not overflow: divided by 2^30 it rounds to 2^34.
    const std::map<quint64, const char*> rows = {
        {0, "0 KB"},
        {1, "1 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1 KB"},
        {1535, "1 KB"},
        {1536, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5368709120ull, "5.00 GB"},
        {~0ull, "17179869184.00 GB"},
    };
    for (const auto& [size, text] : rows) EXPECT_EQ(Functions::FormatSizeToString(size), text) << size;
}

// The default locale decides the digit grouping only; the words stay English under the German
// locale. Zero is spelled out and 1 takes the singular.
TEST_F(FunctionsTest, ByteTextsFollowTheLocale) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(Functions::FormatSizeToBytesString(0), "Zero bytes");
    EXPECT_EQ(Functions::FormatSizeToBytesString(1), "1 byte");
    EXPECT_EQ(Functions::FormatSizeToBytesString(999), "999 bytes");
    EXPECT_EQ(Functions::FormatSizeToBytesString(1048576), "1,048,576 bytes");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(Functions::FormatSizeToBytesString(1048576), "1.048.576 bytes");
    EXPECT_EQ(Functions::FormatSizeToBytesString(0), "Zero bytes");
}

// ---------------------------------------------------------------- names

TEST_F(FunctionsTest, UserNames) {
    // An empty or null name passes, as the check looks for characters that are not allowed.
    // Whoever needs a name has to test for emptiness separately.
    EXPECT_TRUE(Functions::checkUserName(""));
    EXPECT_TRUE(Functions::checkUserName(QString()));
    EXPECT_TRUE(Functions::checkUserName("Ann_Lee-2"));
    for (const char* bad : {"ann.lee", "ann lee", "ann@x", "ann+1"}) EXPECT_FALSE(Functions::checkUserName(bad)) << bad;
    // A letter outside ASCII is refused.
    EXPECT_FALSE(Functions::checkUserName(QString::fromUtf8("jürgen")));
    EXPECT_FALSE(Functions::validUserNameChar(u'.'));
    EXPECT_TRUE(Functions::isValidEmailChar(u'_'));
}

// Each refused row breaks one part of the form: a missing part, an empty label, a character that
// is not allowed or a second separator. The rows that pass also record how lenient the check is,
// so a stricter check would change results that are fixed here.
TEST_F(FunctionsTest, EmailForms) {
    const struct {
        const char* text;
        bool ok;
    } rows[] = {
        {"ann@example.com", true},
        {"ann.lee@mail.example.co", true},
        {"a-b_c@d-e_f.g", true},
        {"ann@example.com and more", true},  // the rest after a space is ignored
        {"ann@example.com\tx", true},
        {"  ann@example.com  ", true},  // trimmed
        {"ann@.com", true},             // empty label before the domain's first dot
        {"ann#ex.com", true},           // any separator character is accepted
        {"", false},
        {"ann", false},
        {"ann.", false},
        {"ann@", false},
        {"ann@example", false},
        {"ann@example.", false},
        {"ann@example..com", false},
        {".ann@example.com", false},
        {"ann..lee@example.com", false},
        {"ann.@example.com", false},
        {"@example.com", false},
        {"ann@example.com!", false},
        {"ann@example.!com", false},
        {"ann@ex@ample.com", false},
    };
    // With false as second argument the own mail domain plays no part.
    for (const auto& r : rows) EXPECT_EQ(Functions::validEmailFormat(r.text, false), r.ok) << r.text;
}

TEST_F(FunctionsTest, OwnMailDomainIsRefusedOnlyWithTheFlag) {
    // The domain is compared without regard to case and after trimming.
    for (const char* own : {"ann@velmora.com", "ann@VELMORA.Com", "  ann@Velmora.com"}) {
        EXPECT_FALSE(Functions::validEmailFormat(own, true)) << own;
        EXPECT_TRUE(Functions::validEmailFormat(own, false)) << own;
    }
    EXPECT_TRUE(Functions::validEmailFormat("ann@example.com", true));
    // The own domain comes from the string table. The reset after the change lets the new value be
    // read; the address refused before then passes with the flag, and one in the new domain does
    // not.
    bundle.setStrings("resource", {{"commonMailPostFix", "@own.example"}});
    LoadString::shareLoadString().reset();
    EXPECT_FALSE(Functions::validEmailFormat("ann@OWN.example", true));
    EXPECT_TRUE(Functions::validEmailFormat("ann@velmora.com", true));
}

TEST_F(FunctionsTest, FileNamesAndCapitals) {
    EXPECT_FALSE(Functions::validFileNameFormat(QString()));
    EXPECT_FALSE(Functions::validFileNameFormat(""));
    // Blanks are trimmed first, so a name made of them counts as empty, and a dot after leading
    // blanks counts as a leading dot.
    EXPECT_FALSE(Functions::validFileNameFormat("   \n\t"));
    EXPECT_FALSE(Functions::validFileNameFormat(".hidden"));
    EXPECT_FALSE(Functions::validFileNameFormat("  .hidden"));
    EXPECT_TRUE(Functions::validFileNameFormat("  report.txt  "));
    EXPECT_TRUE(Functions::IsContainUpperChacaters("abC"));
    // A line break does not end the search for a capital.
    EXPECT_TRUE(Functions::IsContainUpperChacaters("first\nSecond"));
    // Only the letters A to Z count; an umlaut capital does not.
    EXPECT_FALSE(Functions::IsContainUpperChacaters(QString::fromUtf8("abc Ä")));
    EXPECT_FALSE(Functions::IsContainUpperChacaters(""));
}

// ---------------------------------------------------------------- server paths

TEST_F(FunctionsTest, ServerPathTests) {
    // Two slashes at the very start make a share path; two slashes further on do not.
    EXPECT_TRUE(Functions::IsSharePath("//"));
    EXPECT_TRUE(Functions::IsSharePath("//ann/Work"));
    EXPECT_FALSE(Functions::IsSharePath("/"));
    EXPECT_FALSE(Functions::IsSharePath("/a//b"));
    // True for just a user name after the two slashes, with or without a closing slash. An empty
    // name or a further folder makes it false.
    EXPECT_TRUE(Functions::IsShareUserNamePath("//ann"));
    EXPECT_TRUE(Functions::IsShareUserNamePath("//ann/"));
    EXPECT_FALSE(Functions::IsShareUserNamePath("//"));
    EXPECT_FALSE(Functions::IsShareUserNamePath("//ann/Work"));
    EXPECT_FALSE(Functions::IsShareUserNamePath("/ann"));

    // The folder itself and what lies below it match, in any case of letters.
    EXPECT_TRUE(Functions::IsEncryptPath("/My Documents/My Encrypted Data"));
    EXPECT_TRUE(Functions::IsEncryptPath("/my documents/MY ENCRYPTED DATA"));
    EXPECT_TRUE(Functions::IsEncryptPath("/My Documents/My Encrypted Data/a/b.txt"));
    // The match has to end at a slash or at the end of the path, so a sibling whose name merely
    // starts the same is not taken for the folder.
    EXPECT_FALSE(Functions::IsEncryptPath("/My Documents/My Encrypted Data2"));
    EXPECT_FALSE(Functions::IsEncryptPath("/My Documents"));
    EXPECT_FALSE(Functions::IsEncryptPath(""));

    EXPECT_FALSE(Functions::IsPublishPath("//ann/Work"));
    EXPECT_EQ(Functions::DecodePublishPath("/a/b"), "/a/b");
    EXPECT_EQ(Functions::EncodePublishPath("/a/b"), "/a/b");
    // A path of a single name gives null instead of the input, with one leading slash as with two.
    EXPECT_TRUE(Functions::EncodePublishPath("/ab").isNull());
    EXPECT_TRUE(Functions::EncodePublishPath("//ann").isNull());
    EXPECT_EQ(Functions::EncodePublishPath("//ann/x"), "//ann/x");
}

// ---------------------------------------------------------------- file comparison

class FileCompareTest : public FunctionsTest {
protected:
    // Builds a file of 1000 bytes dated 2020-06-01 12:00:00 UTC, which the tables vary from.
    void SetUp() override {
        FunctionsTest::SetUp();
        local = home.path() + "/local.bin";
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000, 'x'));
        f.close();
        localDate = QDateTime(QDate(2020, 6, 1), QTime(12, 0, 0), QTimeZone::utc());
        // The time is set only after the content has been written and closed, since a later write
        // would replace it. ReadWrite opens without emptying the file, which WriteOnly alone would
        // do.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(localDate, QFileDevice::FileModificationTime));
        f.close();
        // The lambda looks into the map at the time of the call, so tests can fill or clear server
        // after this point. A path that is not in the map is answered with nullopt.
        Functions::setServerPathLookup([this](const QString& p) -> std::optional<Functions::ServerFileAttributes> {
            auto it = server.find(p);
            if (it == server.end()) return std::nullopt;
            return it->second;
        });
    }
    QString local;
    QDateTime localDate;
    // Stands for the server's path tree: path to size and date.
    std::map<QString, Functions::ServerFileAttributes> server;
};

TEST_F(FileCompareTest, LocalAgainstServer) {
// The folder is written partly in lower case, so these rows also need the encrypted path to be
// found without regard to case.
#define ENC "/my documents/My Encrypted Data/f.bin"
    // A result of 2 means the same and 3 means different. Dates may differ by up to 2 seconds, or
    // by an hour give or take 2 seconds, in both directions: 3598 is 2 away from 3600 and passes,
    // 3597 is 3 away and fails. Sizes must be equal, except that a file below the encrypted folder
    // must be 128 bytes larger on the server: 1128 against 1000 passes there and fails elsewhere,
    // and equal sizes fail there.
    const struct {
        const char* path;
        qint64 size;
        int secondsOff;
        int expected;
    } rows[] = {
        {"/f.bin", 1000, 0, 2},     {"/f.bin", 1000, 2, 2},    {"/f.bin", 1000, -2, 2},   {"/f.bin", 1000, 3, 3},
        {"/f.bin", 1000, -3, 3},    {"/f.bin", 1000, 3597, 3}, {"/f.bin", 1000, 3598, 2}, {"/f.bin", 1000, 3600, 2},
        {"/f.bin", 1000, -3600, 2}, {"/f.bin", 1000, 3602, 2}, {"/f.bin", 1000, 3603, 3}, {"/f.bin", 1001, 0, 3},
        {"/f.bin", 1128, 0, 3},     {ENC, 1128, 0, 2},         {ENC, 1128, 3600, 2},      {ENC, 1000, 0, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.path) + " " + std::to_string(r.size) + " " + std::to_string(r.secondsOff));
        server.clear();
        // The offset is put on the server's date; the local file is never touched.
        server[r.path] = {r.size, localDate.addSecs(r.secondsOff)};
        EXPECT_EQ(Functions::CheckFilesSame(r.path, local), r.expected);
    }
#undef ENC
}

// A result of 0 means the path is not found on the server, 1 that the local file is missing.
TEST_F(FileCompareTest, MissingSides) {
    server["/f.bin"] = {1000, localDate};
    EXPECT_EQ(Functions::CheckFilesSame("/other.bin", local), 0);
    EXPECT_EQ(Functions::CheckFilesSame("/f.bin", home.path() + "/missing"), 1);
    Functions::setServerPathLookup(nullptr);  // no path tree yet: nothing is found
    EXPECT_EQ(Functions::CheckFilesSame("/f.bin", local), 0);
    // Even a path compared with itself is not the same when it cannot be looked up.
    EXPECT_FALSE(Functions::CheckSvrFilesSame("/f.bin", "/f.bin"));
}

// Last name without regard to case, size and date must all agree. The date has no tolerance here:
// one second is enough to differ, unlike in the comparison with a local file.
TEST_F(FileCompareTest, ServerAgainstServer) {
    server["/a/Report.doc"] = {10, localDate};
    server["/b/report.DOC"] = {10, localDate};
    server["/c/report.doc"] = {11, localDate};
    server["/d/report.doc"] = {10, localDate.addSecs(1)};
    server["/e/other.doc"] = {10, localDate};
    EXPECT_TRUE(Functions::CheckSvrFilesSame("/a/Report.doc", "/b/report.DOC"));
    EXPECT_FALSE(Functions::CheckSvrFilesSame("/a/Report.doc", "/c/report.doc"));
    EXPECT_FALSE(Functions::CheckSvrFilesSame("/a/Report.doc", "/d/report.doc"));
    EXPECT_FALSE(Functions::CheckSvrFilesSame("/a/Report.doc", "/e/other.doc"));
    EXPECT_FALSE(Functions::CheckSvrFilesSame("/a/Report.doc", "/x/report.doc"));
}

// ---------------------------------------------------------------- local files and system

TEST_F(FunctionsTest, RenameLocalFile) {
    const QString dir = home.path() + "/r";
    ASSERT_TRUE(QDir().mkpath(dir + "/sub"));
    // The temporary QFile creates an empty file and closes it at the end of the statement.
    QFile(dir + "/a.txt").open(QIODevice::WriteOnly);
    QFile(dir + "/taken.txt").open(QIODevice::WriteOnly);
    EXPECT_EQ(Functions::renameLocalFileName(dir + "/a.txt", "b.txt"), 0);
    EXPECT_TRUE(QFile::exists(dir + "/b.txt"));
    EXPECT_FALSE(QFile::exists(dir + "/a.txt"));
    EXPECT_EQ(Functions::renameLocalFileName(dir + "/b.txt", "taken.txt"), -1);  // nothing is overwritten
    EXPECT_TRUE(QFile::exists(dir + "/b.txt"));
    // The new name must be a plain name: one that leads into another folder is refused, as are an
    // empty name, an empty path and a source that does not exist.
    EXPECT_EQ(Functions::renameLocalFileName(dir + "/b.txt", "../out.txt"), -1);
    EXPECT_EQ(Functions::renameLocalFileName(dir + "/b.txt", QString()), -1);
    EXPECT_EQ(Functions::renameLocalFileName(QString(), "x"), -1);
    EXPECT_EQ(Functions::renameLocalFileName(dir + "/missing", "x"), -1);
    EXPECT_EQ(Functions::renameLocalFileName(dir + "/sub", "sub2"), 0);  // folders too
    EXPECT_TRUE(QFileInfo(dir + "/sub2").isDir());
}

TEST_F(FunctionsTest, AutoRunEntry) {
    // The entry's file name is taken from the last part of this path.
    const QString app = home.path() + "/bin/VelmoraFileManager";
    ASSERT_TRUE(QDir().mkpath(home.path() + "/bin"));
    // An empty file is enough to stand for the program.
    QFile(app).open(QIODevice::WriteOnly);
    EXPECT_FALSE(Functions::IsAutoRun(app));
    EXPECT_TRUE(Functions::SetAutoRun(app, true));
    EXPECT_TRUE(Functions::IsAutoRun(app));
    EXPECT_TRUE(QFile::exists(home.configHome() + "/autostart/VelmoraFileManager.desktop"));
    EXPECT_TRUE(Functions::SetAutoRun(app, false));
    EXPECT_FALSE(Functions::IsAutoRun(app));
    EXPECT_FALSE(QFile::exists(home.configHome() + "/autostart/VelmoraFileManager.desktop"));
    EXPECT_FALSE(Functions::SetAutoRun("", true));  // nothing
    EXPECT_FALSE(Functions::IsAutoRun(""));
    // The refused call must not have left an entry without a name behind.
    EXPECT_TRUE(QDir(home.configHome() + "/autostart").entryList(QDir::Files).isEmpty());
}

TEST_F(FunctionsTest, DeviceIdentifier) {
    const QString idFile = home.path() + "/machine-id";
    {
        // The inner scope closes the file, so that its content is on disk before the identifier is
        // read.
        QFile f(idFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("0123456789abcdef0123456789abcdef\n");
    }
    vlm::setMachineIdPath(idFile);
    const QString id = Functions::getUniqueIdentifierOfDevice();
    // The result is 64 characters long whereas the machine id has 32, and the id itself must not
    // show up in it.
    EXPECT_EQ(id.size(), 64);
    EXPECT_FALSE(id.contains("0123456789abcdef"));
    EXPECT_EQ(Functions::getUniqueIdentifierOfDevice(), id);  // stable
    // Without a readable id there is no identifier: the result is null, also right after a call
    // that succeeded.
    vlm::setMachineIdPath(home.path() + "/missing");
    EXPECT_TRUE(Functions::getUniqueIdentifierOfDevice().isNull());
    // The path is held outside the fixture and points into the test's home, so it is cleared
    // before that folder goes away.
    vlm::setMachineIdPath(QString());
}

TEST_F(FunctionsTest, UserLogFile) {
    EXPECT_TRUE(Functions::getUserLogPath().isNull());  // nobody logged on
    EXPECT_FALSE(Functions::writeToLogFile("x"));
    // Only the customer ID is provided; the log path needs no other session value.
    Functions::SessionProvider session;
    session.customerID = [] { return QStringLiteral("4711"); };
    Functions::setSessionProvider(session);
    const QString path = Functions::getUserLogPath();
    EXPECT_EQ(path, home.dataHome() + "/Velmora/GlobalData/4711/LogMsg.txt");
    // Asking for the path is enough to create its folder, as nothing has been written yet.
    EXPECT_TRUE(QFileInfo(path).dir().exists());
    ASSERT_TRUE(Functions::writeToLogFile(QString::fromUtf8("first ü")));
    ASSERT_TRUE(Functions::writeToLogFile("second"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "second");  // replaced, not appended
}

TEST_F(FunctionsTest, EventLogOnlyWhenSwitchedOn) {
    // Starts from no log, so that the null below proves the first call wrote nothing.
    LogFile::DeleteLogFile();
    Functions::FMEnventLog("text", "Upload");
    EXPECT_TRUE(LogFile::ReadLogFile().isNull());
    // The switch takes effect for the next call, without a reset.
    bundle.setSettings({{"FMEventLog", "1"}});
    Functions::FMEnventLog("a.txt", "Upload");
    Functions::FMEnventLog(QString(), "Quit");
    // The empty piece after the last line break is skipped, which leaves one entry per call.
    const QStringList lines = LogFile::ReadLogFile().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // Just the end is compared, because what comes before it is not fixed by the test. A null text
    // still leaves the event name, the colon and a blank.
    EXPECT_TRUE(lines[0].endsWith(" : Upload: a.txt"));
    EXPECT_TRUE(lines[1].endsWith(" : Quit: "));
}

// ---------------------------------------------------------------- web pages

TEST_F(FunctionsTest, OpenServicePages) {
    // Records the addresses that would be opened, in order.
    vlmtest::ScriptedPresenter presenter;
    Functions::SessionProvider session;
    // The provider's lambdas refer to these variables, so assigning to them below changes the
    // session without installing a new provider. They end with the test; TearDown then drops the
    // provider.
    QString host = "https://www.example.com";
    QString sessionID = "S1";
    QString srcRef = "srcID=0&refID=0";
    session.httpHost = [&] { return host; };
    session.sessionID = [&] { return sessionID; };
    session.srcRefString = [&] { return srcRef; };
    Functions::setSessionProvider(session);

    // The reference text is joined with a question mark, or with & when the page already has a
    // query, as in the next call.
    Functions::OpenURLLink("/secure/Subscribe.aspx", false);
    Functions::OpenURLLink("/page.aspx?x=1", false);
    // With true the page goes through the logon page. The target, its reference text included, is
    // percent-encoded as one value, so that its own ? and & do not split the outer query.
    Functions::OpenURLLink("/secure/Subscribe.aspx", true);
    Functions::OpenURLLink("/abc", false);  // too short: nothing
    // With no reference text the question mark is still added, so the address ends in it.
    srcRef = QString();
    Functions::OpenURLLink("/secure/Desposit.aspx", false);
    sessionID = "";
    Functions::OpenURLLink("/secure/Desposit.aspx", true);  // no session: opened directly
    host = "";
    Functions::OpenURLLink("/secure/Desposit.aspx", false);  // no host: nothing
    host = "file:///etc";
    Functions::OpenURLLink("/secure/Desposit.aspx", false);  // not http(s): refused
    // A host that merely contains something like an address is not enough: the text has to start
    // with an http or https scheme.
    host = "javascript:alert(1)//x.com";
    Functions::OpenURLLink("/secure/Desposit.aspx", false);

    // Five addresses for nine calls: the page that is too short, the empty host and the two other
    // schemes add none.
    EXPECT_EQ(presenter.openedAddresses(),
              QStringList({"https://www.example.com/secure/Subscribe.aspx?srcID=0&refID=0",
                           "https://www.example.com/page.aspx?x=1&srcID=0&refID=0",
                           "https://www.example.com/secure/autologon.aspx?sesID=S1&gotoURL="
                           "%2Fsecure%2FSubscribe.aspx%3FsrcID%3D0%26refID%3D0",
                           "https://www.example.com/secure/Desposit.aspx?",
                           "https://www.example.com/secure/Desposit.aspx?"}));
}

}  // namespace
