/*
 * Pins down how a FileAttributeNode behaves: its defaults, its size and date texts, and the
 * children it holds both as a shared array and as a dictionary looked up by key. Helpers build
 * named nodes and arrays of them, so later checks can compare by pointer which node or array came
 * back. The text tests change process-wide state, the C locale, Qt's default locale and the time
 * zone, and must put it back because other tests in the process read it too. The last test reads a
 * node from one thread while another writes it.
 */
#include "shell/FileAttributeNode.h"

#include <QtPrinters.h>
#include <ZoneGuard.h>

#include <gtest/gtest.h>

#include <QLocale>
#include <QTimeZone>

#include <clocale>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

std::shared_ptr<FileAttributeNode> named(const QString& name) {
    auto n = std::make_shared<FileAttributeNode>();
    n->setName(name);
    n->setFilePath(QStringLiteral("/f/") + name);
    return n;
}

// Gives back a shared pointer, not a value: several tests keep their own copy of it to see whether
// a node holds that very array.
FileAttributeNodeArray array(std::initializer_list<std::shared_ptr<FileAttributeNode>> nodes) {
    return std::make_shared<FileAttributeNodes>(nodes);
}

TEST(FileAttributeNodeTest, ANewNodeIsALeafWithFullPermissionAndNothingElse) {
    FileAttributeNode n;
    EXPECT_TRUE(n.isLeaf());
    EXPECT_FALSE(n.isExpanded());
    EXPECT_EQ(n.childCount(), 0u);
    EXPECT_EQ(n.permission(), 7);
    EXPECT_FALSE(n.isCaseSensitive());
    // Asks for null and not just empty, since a QString comparison takes the two as equal. The
    // size and date texts below are compared with QString(), so for them either would pass.
    EXPECT_TRUE(n.name().isNull());
    EXPECT_TRUE(n.filePath().isNull());
    EXPECT_TRUE(n.fileKind().isNull());
    // An assertion that ends the test, because the next line dereferences the pointer. Even a node
    // without children has an array.
    ASSERT_TRUE(n.children());
    EXPECT_TRUE(n.children()->isEmpty());
    EXPECT_TRUE(n.childrenDictionary().isEmpty());
    EXPECT_EQ(n.size(), QString());
    EXPECT_FALSE(n.getFileSize().has_value());
    EXPECT_EQ(n.dateModified(), QString());
    EXPECT_FALSE(n.getFileDateModified().isValid());
}

// A node made from its values at once reads as one whose values were set
// one by one.
TEST(FileAttributeNodeTest, ANodeMadeFromItsFieldsReadsAsOneSetFieldByField) {
    // The odd 123 ms make a loss of precision visible: a constructor that kept whole seconds would
    // differ from the setter in dateModifiedMs().
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    // The rows cover both leaf values, a missing size, a zero size and an invalid date. The last
    // row, with the largest quint64, only demands that constructor and setter treat that value
    // alike; the size table further down stops one below it.
    const struct {
        const char* what;
        FileAttributeNode::Fields fields;
    } cases[] = {
        {"a file",
         {QStringLiteral("a b.txt"), QStringLiteral("txt File"), QStringLiteral("/Docs/a b.txt"), true, 0, 6,
          quint64(1536), when}},
        {"a folder without size or date",
         {QStringLiteral("Docs"), QStringLiteral("Folder"), QStringLiteral("/Docs"), false, 12, 3, std::nullopt,
          QDateTime()}},
        {"an empty file", {QStringLiteral("e"), QString(), QStringLiteral("/e"), true, 0, 0, quint64(0), when}},
        {"no size stands for none",
         {QStringLiteral("n"), QString(), QString(), true, 0, 7, std::numeric_limits<quint64>::max(), QDateTime()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileAttributeNode made(c.fields);
        FileAttributeNode set;
        set.setName(c.fields.name);
        set.setFileKind(c.fields.fileKind);
        set.setFilePath(c.fields.filePath);
        set.setIsLeaf(c.fields.isLeaf);
        set.setChildCount(c.fields.childCount);
        set.setPermission(c.fields.permission);
        set.setSize(c.fields.size);
        set.setDateModified(c.fields.dateModified);
        EXPECT_EQ(made.name(), set.name());
        // Equality alone would let a null name pass for an empty one, so nullness is compared
        // separately.
        EXPECT_EQ(made.name().isNull(), set.name().isNull());
        EXPECT_EQ(made.fileKind(), set.fileKind());
        EXPECT_EQ(made.filePath(), set.filePath());
        EXPECT_EQ(made.isLeaf(), set.isLeaf());
        EXPECT_FALSE(made.isExpanded());
        EXPECT_EQ(made.childCount(), set.childCount());
        EXPECT_EQ(made.permission(), set.permission());
        EXPECT_EQ(made.getFileSize(), set.getFileSize());
        EXPECT_EQ(made.size(), set.size());
        EXPECT_EQ(made.dateModifiedMs(), set.dateModifiedMs());
        EXPECT_EQ(made.dateModified(), set.dateModified());

        // The folder row has a child count of 12 and still an empty array: the count is a stored
        // number, not the length of the list.
        ASSERT_TRUE(made.children());
        EXPECT_TRUE(made.children()->isEmpty());
    }
}

// The size texts of the steps and their edges, always with a decimal point.
void expectSizeTexts() {
    // Bytes are shown whole, KB without decimals, MB with one and GB with two. The unit is chosen
    // from the byte count before rounding, so 1048575, one byte short of a megabyte, is 1023.999
    // KB and reads "1024 KB", not "1.0 MB". GB is the largest unit: 2 << 40 bytes give 2048.00 GB.
    const struct {
        std::optional<quint64> bytes;
        const char* text;
    } cases[] = {
        {std::nullopt, ""},
        {0, ""},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1536, "2 KB"},  // printf rounds the tie to even:
        {2560, "2 KB"},  // 1.5 and 2.5 both give 2
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {1073741824, "1.00 GB"},
        {1023ull << 30, "1023.00 GB"},
        {2ull << 40, "2048.00 GB"},
        {~0ull - 1, "17179869184.00 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The static formatter sees only the number and gives an empty text for zero as well as
        // for no size. The node's own size() tells the two apart, as checked below.
        EXPECT_EQ(FileAttributeNode::formatFileSize(c.bytes), QString::fromLatin1(c.text));
        FileAttributeNode n;
        n.setSize(c.bytes);
        // A node is a file until told otherwise: an empty one says so.
        EXPECT_EQ(n.size(), c.bytes == quint64(0) ? QStringLiteral("Zero bytes") : QString::fromLatin1(c.text));
        EXPECT_EQ(n.getFileSize(), c.bytes);
    }
}

TEST(FileAttributeNodeTest, SizeTextsOfEveryStep) { expectSizeTexts(); }

TEST(FileAttributeNodeTest, SizeTextsKeepTheDecimalPointUnderADecimalCommaLocale) {
    // A default-constructed QLocale is a copy of the current default, so this keeps the old one
    // for the end of the test.
    const QLocale oldDefault;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Copied into a string because the buffer setlocale returns may be overwritten by the next
    // call, and the loop below makes such calls.
    const std::string oldC = std::setlocale(LC_ALL, nullptr);
    // Without a decimal-comma C locale installed, Qt's default locale alone is German.
    for (const char* candidate : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"})
        if (std::setlocale(LC_ALL, candidate)) break;
    expectSizeTexts();
    // Both locales belong to the whole process. The checks before this are EXPECTs, which don't
    // leave the function, so a failed size text still gets here.
    std::setlocale(LC_ALL, oldC.c_str());
    QLocale::setDefault(oldDefault);
}

TEST(FileAttributeNodeTest, TheDateTextIsTheLocalShortDateWithAFourDigitYearAndTheShortTime) {
    // Half an hour before midnight UTC, so that the zone changes the day as well as the hour:
    // Tokyo, nine hours ahead, is already at 08:30 on 5 March, while St John's, three and a half
    // hours behind, is at 20:00 on the 4th.
    const QDateTime instant = QDateTime(QDate(2026, 3, 4), QTime(23, 30), QTimeZone::utc());
    const struct {
        const char* zone;
        QDate date;
        QTime time;
    } cases[] = {
        {"UTC", QDate(2026, 3, 4), QTime(23, 30)},
        {"Asia/Tokyo", QDate(2026, 3, 5), QTime(8, 30)},
        {"America/St_Johns", QDate(2026, 3, 4), QTime(20, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        vlmtest::ZoneGuard zone(c.zone);
        FileAttributeNode n;
        n.setDateModified(instant);
        // The zone may change the text only; the instant read back stays the same.
        EXPECT_EQ(n.getFileDateModified().toMSecsSinceEpoch(), instant.toMSecsSinceEpoch());
        const QString text = n.dateModified();
        const QLocale locale;
        QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
        // Widens a two-digit year, for instance M/d/yy to M/d/yyyy. The check comes first because
        // replacing "yy" inside "yyyy" would double it to eight letters.
        if (!dateFormat.contains(QStringLiteral("yyyy")))
            dateFormat.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
        EXPECT_EQ(text, locale.toString(c.date, dateFormat) + QLatin1Char(' ') +
                            locale.toString(c.time, QLocale::ShortFormat));
        EXPECT_TRUE(text.contains(QStringLiteral("2026"))) << text.toStdString();
    }
    FileAttributeNode n;
    n.setDateModified(instant);
    // An invalid date set over a valid one has to clear the text, not leave the old one standing.
    n.setDateModified(QDateTime());
    EXPECT_EQ(n.dateModified(), QString());
}

// The date text is made without a zone look-up per node; it must be the
// text Qt's local time gives, on both sides of clock changes (an hour, half
// an hour, a zone that changed its offset), for instants with milliseconds,
// at the epoch and outside 1970 to 2038, and a zone set meanwhile counts at
// once.
TEST(FileAttributeNodeTest, TheDateTextIsQtsLocalTimeTextInEveryZone) {
    const QLocale locale;
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (!format.contains(QStringLiteral("yyyy"))) format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    format += QLatin1Char(' ') + locale.timeFormat(QLocale::ShortFormat);
    // The -1 lies in the last second of 1969: dividing towards zero instead of down would move it
    // to 1970. The last two values are the final second a signed 32-bit count can hold and the one
    // after it.
    std::vector<qint64> instants = {0, 999, -1, -86400000LL * 400, 4102444800000LL, 2147483647000LL, 2147483648000LL};
    // Each moment adds nine instants, from two hours before to two hours after in half-hour steps,
    // each 123 ms past the step. Half hours are needed to see Lord Howe's shift of only 30
    // minutes.
    for (const QDateTime& utc :
         {QDateTime(QDate(2026, 3, 29), QTime(0, 30), QTimeZone::utc()),    // Europe's spring
          QDateTime(QDate(2026, 10, 25), QTime(0, 30), QTimeZone::utc()),   // and autumn
          QDateTime(QDate(2026, 3, 8), QTime(6, 30), QTimeZone::utc()),     // New York's
          QDateTime(QDate(2026, 4, 4), QTime(14, 30), QTimeZone::utc()),    // Lord Howe's
          QDateTime(QDate(2011, 12, 29), QTime(9, 30), QTimeZone::utc())})  // Samoa's skipped day
        for (qint64 step = -4; step <= 4; ++step) instants.push_back(utc.toMSecsSinceEpoch() + step * 1800000 + 123);
    // Every instant is tried in every zone within one process, so an offset remembered from the
    // zone before would give a wrong text here.
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Pacific/Apia"}) {
        SCOPED_TRACE(zone);
        vlmtest::ZoneGuard guard(zone);
        for (const qint64 ms : instants) {
            FileAttributeNode n;
            n.setDateModified(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
            EXPECT_EQ(n.dateModified(), locale.toString(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime), format))
                << ms;
            // The text shows no milliseconds, but the stored value must keep them, also for
            // instants before 1970.
            EXPECT_EQ(n.dateModifiedMs(), std::optional<qint64>(ms));
        }
    }
}

TEST(FileAttributeNodeTest, ChildKeysFollowTheNodesCasePolicy) {
    const struct {
        bool caseSensitive;
        QStringList keys;         // the dictionary's keys after A, a, Report.TXT
        QString foundUnderLower;  // name found under "a"
        int kept;
    } cases[] = {
        {false, {"a", "report.txt"}, "a", 2},  // server: the later of A and a stays
        {true, {"A", "Report.TXT", "a"}, "a", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caseSensitive);
        // The case policy is set before the children are given; changing it on a folder that
        // already has children is not covered here.
        FileAttributeNode folder;
        folder.setIsCaseSensitive(c.caseSensitive);
        EXPECT_EQ(folder.childKey(QStringLiteral("Report.TXT")),
                  c.caseSensitive ? QStringLiteral("Report.TXT") : QStringLiteral("report.txt"));
        auto upper = named("A"), lower = named("a"), report = named("Report.TXT");
        // The order matters: without case sensitivity "A" and "a" share the key "a", and the node
        // placed later in the array takes it.
        folder.setChildren(array({upper, lower, report}));
        // Both key lists are sorted before comparing, so the test doesn't depend on the order in
        // which the dictionary lists them.
        QStringList keys = folder.childrenDictionary().keys();
        keys.sort();
        QStringList expected = c.keys;
        expected.sort();
        EXPECT_EQ(keys, expected);
        EXPECT_EQ(folder.childrenDictionary().value(QStringLiteral("a")), lower);
        EXPECT_EQ(folder.childrenDictionary().value(folder.childKey(QStringLiteral("Report.TXT"))), report);
        // Only the dictionary merges names that differ in case; the array keeps all three nodes
        // under either policy.
        EXPECT_EQ(folder.children()->size(), 3);
    }
}

TEST(FileAttributeNodeTest, SetChildrenWithTheHeldArrayOrNilChangesNothing) {
    FileAttributeNode folder;
    auto a = named("a"), b = named("b");
    const FileAttributeNodeArray held = array({a});
    folder.setChildren(held);
    // Compares pointers: the node holds the caller's array itself, not a copy.
    EXPECT_EQ(folder.children(), held);

    held->append(b);  // changed behind the node's back: not rebuilt
    folder.setChildren(held);
    // The array now has two nodes and the dictionary one. Passing the same pointer again is no way
    // to refresh the keys after the array was changed; that takes a different array, as at the end
    // of this test.
    EXPECT_EQ(folder.childrenDictionary().size(), 1);
    EXPECT_FALSE(folder.childrenDictionary().contains(QStringLiteral("b")));

    // Null is ignored and doesn't clear: array and dictionary both stay as they were.
    folder.setChildren(nullptr);
    EXPECT_EQ(folder.children(), held);
    EXPECT_EQ(folder.childrenDictionary().value(QStringLiteral("a")), a);

    folder.setChildren(array({b}));
    EXPECT_EQ(folder.childrenDictionary().keys(), QStringList{QStringLiteral("b")});
}

TEST(FileAttributeNodeTest, TwoNodesShareOneArrayEachWithItsOwnDictionary) {
    FileAttributeNode first, second;
    const FileAttributeNodeArray shared = array({named("x")});
    first.setChildren(shared);
    second.setChildren(shared);
    // Adds to the second node's dictionary alone, under the key given. The null child on the next
    // line is not stored, which leaves x and y, two entries, while the first node still has one.
    second.setChildrenDict(named("y"), QStringLiteral("y"));
    second.setChildrenDict(nullptr, QStringLiteral("z"));
    EXPECT_EQ(first.children(), second.children());
    EXPECT_EQ(first.childrenDictionary().size(), 1);
    EXPECT_EQ(second.childrenDictionary().size(), 2);
}

TEST(FileAttributeNodeTest, ClearAllChildrenEmptiesBothButKeepsExpansionAndCount) {
    FileAttributeNode folder;
    folder.setIsLeaf(false);
    folder.setIsExpanded(true);
    folder.setChildCount(2);
    const FileAttributeNodeArray held = array({named("a"), named("b")});
    folder.setChildren(held);
    folder.clearAllChildren();
    EXPECT_TRUE(folder.children()->isEmpty());
    // The array is emptied in place and not replaced, so whoever else holds it, like the caller
    // here, sees it empty too.
    EXPECT_EQ(folder.children(), held);
    EXPECT_TRUE(folder.childrenDictionary().isEmpty());
    EXPECT_TRUE(folder.isExpanded());
    EXPECT_EQ(folder.childCount(), 2u);
}

TEST(FileAttributeNodeTest, TextsAndValuesAreReadWholeWhileAnotherThreadWritesThem) {
    FileAttributeNode n;
    std::atomic<bool> stop{false};
    // The lambda captures the node and the flag by reference, so the thread must be joined before
    // either goes out of scope.
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            // The values alternate between ones whose texts differ in length and unit, so a text
            // mixed from two writes would match none of the accepted ones.
            n.setSize(i % 2 ? quint64(1536) : quint64(1048576));
            n.setName(i % 2 ? QStringLiteral("short") : QStringLiteral("a much longer name"));
        }
    });
    for (int i = 0; i < 20000; ++i) {
        const QString size = n.size();
        // Empty is accepted because the first reads may come before the writer's first write. Size
        // and name are checked each by itself; nothing here demands that they come from the same
        // round.
        EXPECT_TRUE(size.isEmpty() || size == QStringLiteral("2 KB") || size == QStringLiteral("1.0 MB"))
            << size.toStdString();
        const QString name = n.name();
        EXPECT_TRUE(name.isNull() || name == QStringLiteral("short") || name == QStringLiteral("a much longer name"));
    }
    // Has to precede the join, or the writer would loop forever. The loop above uses EXPECT for a
    // like reason: an ASSERT would return with the thread still joinable, and destroying it then
    // ends the program.
    stop = true;
    writer.join();
}

}  // namespace
