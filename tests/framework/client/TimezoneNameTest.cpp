// The service's name of the computer's time zone: the matching rule on a
// table of cases, and the name under real zones against the offsets that
// python3's zoneinfo gives on the same dates (a zone on a half-hour offset
// with summer time, and one without any row).
#include <TestHome.h>
#include <ZoneGuard.h>

#include <TransferApiUtil.h>

#include <QDate>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

constexpr int kHour = 3600;

TEST(TimezoneName, OffsetsMatchWithinAMinuteAwayFromZero) {
    struct Case {
        int june;
        int december;
        const char* name;
    };
    const Case cases[] = {
        {2 * kHour, kHour, "Central European Standard Time"},
        {3 * kHour + 15 * 60, 3 * kHour + 15 * 60, "US/Pacific"},  // no row
        {-12 * kHour - 59, -12 * kHour, "Dateline Standard Time"},
        {-12 * kHour - 60, -12 * kHour, "US/Pacific"},
        {-12 * kHour + 1, -12 * kHour, "US/Pacific"},  // toward zero does not match
        {kHour + 59, kHour, "Africa/Algiers"},
        {kHour + 60, kHour, "US/Pacific"},
        {kHour - 1, kHour, "US/Pacific"},
        {59, -kHour, "Azores Daylight Time"},  // zero matches on both sides
        {-59, -kHour - 30, "Azores Daylight Time"},
        {60, -kHour, "US/Pacific"},
        {0, 0, "Morocco Standard Time"},
        {-11 * kHour, -10 * kHour, "Hawaiian Standard Time"},  // pairs as the service lists them
        {11 * kHour, 10 * kHour, "Tasmania Standard Time"},
        {-(2 * kHour + 1800), -(3 * kHour + 1800), "Mid-Atlantic Standard Time"},
        {12 * kHour + 2700, 13 * kHour + 2700, "Pacific/Chatham"},
        {14 * kHour, 14 * kHour, "Pacific/Kiritimati"},
        {-(9 * kHour + 1800), -(9 * kHour + 1800), "Pacific/Marquesas"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransferApiUtil::timezoneNameForOffsets(c.june, c.december), QLatin1String(c.name))
            << c.june << " / " << c.december;
}

TEST(TimezoneName, RealZonesAgreeWithZoneinfo) {
    struct Zone {
        const char* tz;
        const char* name;
    };
    const Zone zones[] = {
        {"Europe/Berlin", "Central European Standard Time"},
        {"Asia/Kolkata", "India Standard Time"},
        {"America/St_Johns", "Mid-Atlantic Standard Time"},  // -2:30 in June, -3:30 in December
        {"Asia/Tehran", "US/Pacific"},                       // +3:30 all year: no row
    };
    // Midnight local time on June 30 and December 30 of this year, as
    // zoneinfo sees them. Started with posix_spawn (runCommand), as every
    // child of the tests.
    QString command = QStringLiteral("python3 -c ") +
                      vlmtest::shellQuoted(QStringLiteral(
                          "import sys, datetime, zoneinfo\n"
                          "y = int(sys.argv[1])\n"
                          "for z in sys.argv[2:]:\n"
                          "    tz = zoneinfo.ZoneInfo(z)\n"
                          "    o = [int(datetime.datetime(y, m, 30, tzinfo=tz).utcoffset().total_seconds())"
                          " for m in (6, 12)]\n"
                          "    print(o[0], o[1])\n")) +
                      QStringLiteral(" %1").arg(QDate::currentDate().year());
    for (const Zone& z : zones) command += QLatin1Char(' ') + vlmtest::shellQuoted(QString::fromLatin1(z.tz));
    QByteArray output;
    ASSERT_EQ(vlmtest::runCommand(command, &output), 0);
    const QStringList lines = QString::fromLatin1(output).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), qsizetype(std::size(zones)));

    for (size_t i = 0; i < std::size(zones); ++i) {
        SCOPED_TRACE(zones[i].tz);
        const QStringList offsets = lines.at(qsizetype(i)).split(' ');
        ASSERT_EQ(offsets.size(), 2);
        const vlmtest::ZoneGuard zone(zones[i].tz);
        const QString name = TransferApiUtil::getTimezoneName();
        EXPECT_EQ(name, TransferApiUtil::timezoneNameForOffsets(offsets[0].toInt(), offsets[1].toInt()));
        EXPECT_EQ(name, QLatin1String(zones[i].name));
    }
}

}  // namespace
