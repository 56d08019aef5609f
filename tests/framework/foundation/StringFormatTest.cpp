// The one formatter of string-table and service texts.
#include <StringFormat.h>

#include <gtest/gtest.h>

#include <limits>

TEST(StringFormat, FillsEachPlaceholderInOrder) {
    // A number follows its placeholder's type: 9.99 as "%d" is cut to 9, and -1 as "%qu" wraps to
    // 18446744073709551615. 2.005 gives "2.00" because the nearest double lies just below it, and
    // 2.5 gives "2" because ties go to the even digit.
    const struct {
        const char* format;
        QList<FormatValue> values;
        const char* filled;
    } cases[] = {
        {"%@ to %@", {QStringLiteral("a"), QStringLiteral("b")}, "a to b"},
        {"%d %i %ld %lld",
         {qint64(-1), 2, qint64(-3), std::numeric_limits<qint64>::min()},
         "-1 2 -3 -9223372036854775808"},
        {"%u %lu %llu %qu",
         {1u, quint64(2), std::numeric_limits<quint64>::max(), qint64(-1)},
         "1 2 18446744073709551615 18446744073709551615"},
        {"%f|%.2f|%.02f|%.0f", {1.5, 2.005, 3.14159, 2.5}, "1.500000|2.00|3.14|2"},
        {"%f %d %@", {7, 9.99, 0.25}, "7.000000 9 0.25"},  // numbers cross kinds as a C cast would
        {"%d%%", {50}, "50%"},
        {"100%% of %@", {QStringLiteral("x")}, "100% of x"},
        {"%%@", {QStringLiteral("x")}, "%@"},  // "%%" first, then a plain "@"
        {"%qu bytes in %@", {QStringLiteral("12"), QStringLiteral("/a")}, "12 bytes in /a"},  // texts as they are
    };
    for (const auto& c : cases)
        EXPECT_EQ(stringWithFormat(QString::fromLatin1(c.format), c.values), QString::fromLatin1(c.filled)) << c.format;
}

TEST(StringFormat, EverythingElseIsLiteralAndNothingIsReadPastTheValues) {
    // Unsupported forms are copied and use up no value: in "%s%n %@" the single value still
    // reaches the "%@". Placeholders left over once the values run out are copied too.
    const struct {
        const char* format;
        QList<FormatValue> values;
        const char* filled;
    } cases[] = {
        {"%s%n %@", {QStringLiteral("v")}, "%s%n v"},
        {"%x %p %c %5d %-d %.f %.2", {}, "%x %p %c %5d %-d %.f %.2"},
        {"a=%@&b=%@&c=%d", {QStringLiteral("1")}, "a=1&b=%@&c=%d"},  // values ran out
        {"%", {QStringLiteral("v")}, "%"},
        {"50% off %@", {QStringLiteral("now")}, "50% off now"},
        {"", {QStringLiteral("v")}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stringWithFormat(QString::fromLatin1(c.format), c.values), QString::fromLatin1(c.filled)) << c.format;
    // A null format stays null and an empty one stays empty, a difference that comparing the
    // strings would not show.
    EXPECT_TRUE(stringWithFormat(QString(), {QStringLiteral("v")}).isNull());
    EXPECT_FALSE(stringWithFormat(QStringLiteral(""), {}).isNull());
}

// A name or path holding "%" is inserted once and never read as a format.
TEST(StringFormat, InsertedValuesAreNeverScannedAgain) {
    const QString name = QStringLiteral("100%@ %d %% %n.txt");
    // The first value itself contains "%@" and "%d". If inserted text were scanned, its "%@" would
    // swallow the second value and the "%%" would shrink to "%".
    EXPECT_EQ(stringWithFormat(QStringLiteral("Could not upload %@ to %@"), {name, QStringLiteral("\\a%qu")}),
              QStringLiteral("Could not upload 100%@ %d %% %n.txt to \\a%qu"));
    EXPECT_EQ(stringWithFormat(QStringLiteral("%@.db"), {QStringLiteral("%@")}), QStringLiteral("%@.db"));
}
