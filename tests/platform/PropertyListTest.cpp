// Property lists against python3's plistlib: dates on both sides of the
// library's 2001 epoch, with fractions of a second, in both file forms.
#include <PropertyList.h>
#include <TestHome.h>

#include <gtest/gtest.h>
#include <QDateTime>
#include <QFile>
#include <QTimeZone>

namespace {

QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC(); }

// Dates with their whole-second form (what an XML file keeps).
const struct {
    const char* key;
    const char* exact;
    const char* whole;
} kDates[] = {
    {"d1", "1999-06-01T12:00:00.250Z", "1999-06-01T12:00:00Z"},
    {"d2", "2000-12-31T23:59:58.500Z", "2000-12-31T23:59:58Z"},
    {"d3", "2000-12-31T23:59:58.999Z", "2000-12-31T23:59:58Z"},
    {"d4", "2001-01-01T00:00:00.750Z", "2001-01-01T00:00:00Z"},
    {"d5", "2010-01-01T00:00:00.100Z", "2010-01-01T00:00:00Z"},
    {"d6", "1980-02-29T08:09:10Z", "1980-02-29T08:09:10Z"},
};

}  // namespace

TEST(PropertyList, BinaryDatesFromPythonKeepTheirMilliseconds) {
    vlmtest::TestHome home;
    const QString file = home.path() + "/dates.plist";
    const QString cmd =
        QStringLiteral(
            "python3 -c 'import plistlib,sys,datetime as d; plistlib.dump({"
            "\"d1\": d.datetime(1999,6,1,12,0,0,250000), \"d2\": d.datetime(2000,12,31,23,59,58,500000), "
            "\"d3\": d.datetime(2000,12,31,23,59,58,999000), \"d4\": d.datetime(2001,1,1,0,0,0,750000), "
            "\"d5\": d.datetime(2010,1,1,0,0,0,100000), \"d6\": d.datetime(1980,2,29,8,9,10)}, "
            "open(sys.argv[1], \"wb\"), fmt=plistlib.FMT_BINARY)' '%1'")
            .arg(file);
    ASSERT_EQ(vlmtest::runCommand(cmd), 0);
    const QVariantMap m = vlm::plist::readFile(file).toMap();
    for (const auto& d : kDates) EXPECT_EQ(m.value(d.key).toDateTime(), utc(d.exact)) << d.key;
}

TEST(PropertyList, DatesRoundTripInBothForms) {
    QVariantMap in;
    for (const auto& d : kDates) in.insert(d.key, utc(d.exact));
    const QVariantMap bin = vlm::plist::fromData(vlm::plist::toData(in, vlm::plist::Format::Binary)).toMap();
    const QVariantMap xml = vlm::plist::fromData(vlm::plist::toData(in, vlm::plist::Format::Xml)).toMap();
    for (const auto& d : kDates) {
        SCOPED_TRACE(d.key);
        EXPECT_EQ(bin.value(d.key).toDateTime(), utc(d.exact));
        // An XML file keeps whole seconds: the fraction is dropped, never rounded up.
        EXPECT_EQ(xml.value(d.key).toDateTime(), utc(d.whole));
    }
}

TEST(PropertyList, PythonReadsOurDates) {
    vlmtest::TestHome home;
    QVariantMap in;
    for (const auto& d : kDates) in.insert(d.key, utc(d.exact));
    for (const auto format : {vlm::plist::Format::Binary, vlm::plist::Format::Xml}) {
        const bool binary = format == vlm::plist::Format::Binary;
        SCOPED_TRACE(binary ? "binary" : "xml");
        const QString file = home.path() + "/ours.plist";
        ASSERT_TRUE(vlm::plist::writeFile(file, in, format));
        QByteArray out;
        ASSERT_EQ(vlmtest::runCommand(
                      QStringLiteral("python3 -c 'import plistlib,sys; m = plistlib.load(open(sys.argv[1], \"rb\")); "
                                     "print(\"\\n\".join(k + \" \" + m[k].isoformat(timespec=\"milliseconds\") "
                                     "for k in sorted(m)))' '%1'")
                          .arg(file),
                      &out),
                  0);
        QStringList expected;
        for (const auto& d : kDates)
            expected << QString::fromLatin1(d.key) + " " +
                            utc(binary ? d.exact : d.whole).toString("yyyy-MM-ddTHH:mm:ss.zzz");
        EXPECT_EQ(QString::fromUtf8(out).trimmed().split('\n'), expected);
    }
}
