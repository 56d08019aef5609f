// Property lists against python3's plistlib: dates on both sides of the
// library's 2001 epoch, with fractions of a second, in both file forms.
#include <PropertyList.h>
#include <TestHome.h>

#include <gtest/gtest.h>
#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <limits>
#include <vector>

namespace {

// Reads a UTC time from ISO text. The trailing Z fixes the zone, so the result does not depend on
// the machine's own; the fraction may be absent, as in d6.
QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toUTC(); }

// Dates with their whole-second form (what an XML file keeps).
const struct {
    const char* key;
    const char* exact;
    // Rounded toward the past, not toward zero, which matters before the epoch. d2 lies 1.5
    // seconds before 2001, at -1.5: rounding down gives -2 and 23:59:58, while cutting toward zero
    // would give -1 and 23:59:59.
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

// Tests the reader alone, on a file python3 wrote. Python counts the fraction in microseconds, so
// d1's 250000 must come back as the 250 milliseconds of its exact form. The datetimes carry no
// zone and are expected back as UTC.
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
    // Stops here when python3 fails, so that a missing file is not reported as six wrong dates.
    ASSERT_EQ(vlmtest::runCommand(cmd), 0);
    const QVariantMap m = vlm::plist::readFile(file).toMap();
    for (const auto& d : kDates) EXPECT_EQ(m.value(d.key).toDateTime(), utc(d.exact)) << d.key;
}

// Goes from writer to reader in memory, so a mistake made alike in both would cancel out; the two
// date tests with python3 cover each side on its own.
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

// Tests the writer alone: python3 loads each file and prints one line per key, and the lines are
// compared as text.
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
        // Built to match what Python prints. plistlib returns dates without a zone, so isoformat
        // adds no suffix and the pattern here has none. d1 ends in 12:00:00.250 for the binary
        // file and in 12:00:00.000 for the XML one. Python's sorted keys, d1 to d6, are also the
        // order of the table.
        QStringList expected;
        for (const auto& d : kDates)
            expected << QString::fromLatin1(d.key) + " " +
                            utc(binary ? d.exact : d.whole).toString("yyyy-MM-ddTHH:mm:ss.zzz");
        // Trimming drops the newline that print adds, which would otherwise split off an empty
        // seventh entry.
        EXPECT_EQ(QString::fromUtf8(out).trimmed().split('\n'), expected);
    }
}

// Integers across the signed range's end, both ways, in both forms, with
// python3's plistlib as the judge.
TEST(PropertyList, IntegersBeyondTheSignedRangeStayUnsigned) {
    // One table serves both directions: python3 writes the numbers and they are read here, then
    // they are written here and python3 compares them.
    vlmtest::TestHome home;
    // The signed range ends at 2**63 - 1: max sits on that end and stays qint64, edge is one above
    // it and must be quint64. small does not fit in 32 bits. min comes from numeric_limits because
    // its digits alone, 9223372036854775808, are already out of signed range before a minus sign
    // applies.
    const struct {
        const char* key;
        QVariant value;  // as read and as written
    } cases[] = {
        {"big", QVariant::fromValue<quint64>(18446744073709551615ull)},
        {"edge", QVariant::fromValue<quint64>(9223372036854775808ull)},
        {"max", QVariant::fromValue<qint64>(9223372036854775807ll)},
        {"neg", QVariant::fromValue<qint64>(-1)},
        {"min", QVariant::fromValue<qint64>(std::numeric_limits<qint64>::min())},
        {"small", QVariant::fromValue<qint64>(3000000000ll)},
    };
    // The same values as a Python expression, used both in the script that writes and in the one
    // that compares. A change to the table needs the same change here.
    const QString python =
        "{\"big\": 2**64 - 1, \"edge\": 2**63, \"max\": 2**63 - 1, \"neg\": -1, \"min\": -2**63, \"small\": "
        "3000000000}";
    for (const char* fmt : {"FMT_XML", "FMT_BINARY"}) {
        SCOPED_TRACE(fmt);
        const QString file = home.path() + "/theirs.plist";
        ASSERT_EQ(vlmtest::runCommand(QStringLiteral("python3 -c 'import plistlib,sys; plistlib.dump(%1, "
                                                     "open(sys.argv[1], \"wb\"), fmt=plistlib.%2)' '%3'")
                                          .arg(python, QString::fromLatin1(fmt), file)),
                  0);
        const QVariantMap read = vlm::plist::readFile(file).toMap();
        for (const auto& c : cases) {
            // The type is checked on its own because QVariant treats equal numbers of different
            // integer types as equal: 3000000000 held as quint64 would still pass the value check
            // that follows.
            EXPECT_EQ(read.value(c.key).typeId(), c.value.typeId()) << c.key;
            EXPECT_EQ(read.value(c.key), c.value) << c.key;
        }
    }

    QVariantMap ours;
    for (const auto& c : cases) ours.insert(c.key, c.value);
    for (const auto format : {vlm::plist::Format::Xml, vlm::plist::Format::Binary}) {
        SCOPED_TRACE(format == vlm::plist::Format::Xml ? "ours in XML" : "ours in binary");
        const QString file = home.path() + "/ours.plist";
        ASSERT_TRUE(vlm::plist::writeFile(file, ours, format));
        QByteArray out;
        // Python's integers have no fixed width, so its comparison is exact: had big been written
        // as -1, this would print False.
        ASSERT_EQ(
            vlmtest::runCommand(QStringLiteral("python3 -c 'import plistlib,sys; m = plistlib.load(open(sys.argv[1], "
                                               "\"rb\")); print(m == %1)' '%2'")
                                    .arg(python, file),
                                &out),
            0);
        EXPECT_EQ(out.trimmed(), "True");
        EXPECT_EQ(vlm::plist::readFile(file).toMap(), ours);
    }
}

// Files that would end the process inside libplist (a NUL inside a string or
// key, nesting deep enough to exhaust the stack) read as missing; a string
// with a NUL is not written, since the file would cut it.
TEST(PropertyList, DamagedFilesReadAsMissing) {
    // Gathers damaged input of both forms as plain bytes, then holds each case to the same demand:
    // fromData must return an invalid QVariant.
    vlmtest::TestHome home;
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    // Each array opened is also closed, so depth alone sets this document apart from a readable
    // one.
    QByteArray deepXml = head;
    for (int i = 0; i < 100000; ++i) deepXml += "<array>";
    for (int i = 0; i < 100000; ++i) deepXml += "</array>";
    deepXml += "</plist>";
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // The raw NUL cases pass a length, because QByteArray would otherwise stop at the first zero
    // byte and the NUL would never get in.
    std::vector<Case> cases = {
        {"raw NUL in an XML string", head + QByteArray("<array><string>a\0b</string></array></plist>", 44)},
        {"raw NUL in an XML key", head + QByteArray("<dict><key>a\0b</key><string>x</string></dict></plist>", 53)},
        {"NUL character reference", head + "<array><string>a&#0;b</string></array></plist>"},
        {"NUL hex reference in a key", head + "<dict><key>a&#x0;b</key><string>x</string></dict></plist>"},
        {"XML nested 100,000 deep", deepXml},
    };
    // Binary files from python3: strings and keys holding a NUL, deep nesting
    // and a container that holds itself.
    const char* const kBinary[][2] = {
        {"NUL in an ASCII string", "plistlib.dumps([\"a\\x00b\"], fmt=plistlib.FMT_BINARY)"},
        {"NUL in a UTF-16 string", "plistlib.dumps([\"\\u00e9\\x00b\"], fmt=plistlib.FMT_BINARY)"},
        {"NUL in a UTF-16 key", "plistlib.dumps({\"\\u00e9\\x00b\": \"x\"}, fmt=plistlib.FMT_BINARY)"},
        {"binary nested 60,000 deep",
         "b\"bplist00\" + b\"\".join(b\"\\xa1\" + (i + 1).to_bytes(2, \"big\") for i in range(59999)) + b\"\\xa0\" + "
         "b\"\".join((8 + 3 * i).to_bytes(4, \"big\") for i in range(60000)) + bytes(6) + bytes([4, 2]) + "
         "(60000).to_bytes(8, \"big\") + bytes(8) + (8 + 3 * 59999 + 1).to_bytes(8, \"big\")"},
        {"array holding itself",
         "b\"bplist00\\xa1\\x00\\x08\" + bytes(6) + bytes([1, 1]) + (1).to_bytes(8, \"big\") + bytes(8) + "
         "(10).to_bytes(8, \"big\")"},
    };
    // The doubled backslashes above leave the escapes to Python, so the script text itself holds
    // no NUL. In the deep file, array i takes 3 bytes and starts at offset 8 + 3 * i, its one
    // reference naming array i + 1. The last, an empty array of a single byte, starts at 180005,
    // which puts the offset table at 180006. In the self-holding file, object 0 is an array whose
    // one reference is 0.
    QString script = QStringLiteral("import plistlib,sys\n");
    for (size_t i = 0; i < std::size(kBinary); ++i)
        script += QStringLiteral("open(sys.argv[1] + \"/bin%1.plist\", \"wb\").write(%2)\n")
                      .arg(i)
                      .arg(QString::fromLatin1(kBinary[i][1]));
    ASSERT_TRUE(vlmtest::writeFile(home.path() + "/make.py", script.toUtf8()));
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("python3 '%1/make.py' '%1'").arg(home.path())), 0);
    // The files are numbered by table row, so each one read back keeps its own description.
    for (size_t i = 0; i < std::size(kBinary); ++i)
        cases.push_back({kBinary[i][0], vlmtest::readFile(home.path() + QStringLiteral("/bin%1.plist").arg(i))});
    for (const Case& c : cases) {
        // A file that could not be read may arrive as empty bytes, and those could pass the next
        // check without testing the damage.
        ASSERT_FALSE(c.bytes.isEmpty()) << c.what;
        EXPECT_FALSE(vlm::plist::fromData(c.bytes).isValid()) << c.what;
    }

    // The same files without the damage read.
    EXPECT_EQ(vlm::plist::fromData(head + "<array><string>ab</string></array></plist>").toList(), QVariantList{"ab"});
    // A hundred levels must still read, so for XML the depth limit has to lie between 100 and
    // 100,000.
    QByteArray nested = head;
    for (int i = 0; i < 100; ++i) nested += "<array>";
    for (int i = 0; i < 100; ++i) nested += "</array>";
    EXPECT_TRUE(vlm::plist::fromData(nested + "</plist>").isValid());

    // The length 3 takes in a, NUL and b; without it the string would end after a.
    const QVariantMap withNul = {{"k", QString::fromUtf8("a\0b", 3)}};
    // Refusal shows as empty bytes from toData and as false from writeFile. The NUL is tried first
    // in a value, then in a key.
    EXPECT_TRUE(vlm::plist::toData(withNul).isEmpty());
    EXPECT_TRUE(vlm::plist::toData(QVariantMap{{QString::fromUtf8("a\0b", 3), "x"}}).isEmpty());
    EXPECT_FALSE(vlm::plist::writeFile(home.path() + "/nul.plist", withNul));
}

// UIDs (a keyed archive's object references) keep their kind both ways in
// both forms; python3 writes and reads the same values as plistlib.UID.
TEST(PropertyList, UidsKeepTheirKind) {
    vlmtest::TestHome home;
    // 300 appears both as a UID and as a plain integer, so only the kind tells refs[1] from
    // refs[2]. It also needs more than one byte, unlike 0 and 1.
    const QVariantMap in{{"top", QVariant::fromValue(vlm::plist::Uid{1})},
                         {"refs", QVariantList{QVariant::fromValue(vlm::plist::Uid{0}),
                                               QVariant::fromValue(vlm::plist::Uid{300}), qint64(300)}}};
    for (const auto format : {vlm::plist::Format::Binary, vlm::plist::Format::Xml}) {
        const bool binary = format == vlm::plist::Format::Binary;
        SCOPED_TRACE(binary ? "binary" : "xml");
        const QVariantMap back = vlm::plist::fromData(vlm::plist::toData(in, format)).toMap();
        vlm::plist::Uid uid;
        // uid is reused for the next reference, so each conversion is asserted before its number
        // is looked at; a failed one must not be judged by a leftover value.
        ASSERT_TRUE(vlm::plist::toUid(back.value("top"), &uid));
        EXPECT_EQ(uid.value, 1u);
        const QVariantList refs = back.value("refs").toList();
        ASSERT_EQ(refs.size(), 3);
        ASSERT_TRUE(vlm::plist::toUid(refs[1], &uid));
        EXPECT_EQ(uid.value, 300u);
        // A plain integer stays an integer.
        EXPECT_FALSE(vlm::plist::toUid(refs[2], nullptr));
        EXPECT_EQ(refs[2].toLongLong(), 300);
    }
    const QString ours = home.path() + "/ours.plist";
    ASSERT_TRUE(vlm::plist::writeFile(ours, in, vlm::plist::Format::Binary));
    QByteArray out;
    // In Python a UID never equals a plain integer, so the first comparison proves the kind as
    // well as the number. The last item printed is the type name of the plain 300.
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("python3 -c 'import plistlib,sys; m = plistlib.load(open(sys.argv[1], "
                                                 "\"rb\")); print(m[\"top\"] == plistlib.UID(1), m[\"refs\"][1].data, "
                                                 "type(m[\"refs\"][2]).__name__)' '%1'")
                                      .arg(ours),
                                  &out),
              0);
    EXPECT_EQ(out.trimmed(), "True 300 int");
    const QString theirs = home.path() + "/theirs.plist";
    // 70000 is above 65535, so this UID needs more than two bytes in the file.
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("python3 -c 'import plistlib,sys; plistlib.dump({\"u\": "
                                                 "plistlib.UID(70000)}, open(sys.argv[1], \"wb\"), "
                                                 "fmt=plistlib.FMT_BINARY)' '%1'")
                                      .arg(theirs)),
              0);
    vlm::plist::Uid uid;
    ASSERT_TRUE(vlm::plist::toUid(vlm::plist::readFile(theirs).toMap().value("u"), &uid));
    EXPECT_EQ(uid.value, 70000u);
}
