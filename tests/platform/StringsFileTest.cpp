// String tables: each form of key and value the text files hold, the escapes
// inside quoted strings, and the errors a broken file gives.
#include <StringsFile.h>

#include <gtest/gtest.h>

namespace {

// Hands back the pairs even when the parse fails, so a test can look at what was read before the
// fault. Both out-pointers may be left null: ok is checked here, error goes to parse as it is.
QMap<QString, QString> parsed(const QByteArray& text, bool* ok = nullptr, QString* error = nullptr) {
    QMap<QString, QString> pairs;
    const bool result = vlm::StringsFile::parse(text, pairs, error);
    if (ok) *ok = result;
    return pairs;
}

// The raw strings leave the backslashes for the parser to undo, while the expected values use C++
// escapes. An octal escape ends after three digits: \101 is 65, "A", and \0612 is \061, "1",
// followed by a plain "2". An unknown escape such as \q just loses its backslash, and a key with
// no value stands for itself.
TEST(StringsFile, ValuesAndTheirEscapes) {
    const struct {
        const char* text;
        QString value;
    } cases[] = {
        {R"("k" = "plain text";)", QStringLiteral("plain text")},
        {R"("k" = "";)", QString()},
        {R"("k" = "a\nb\tc\rd";)", QStringLiteral("a\nb\tc\rd")},
        {R"("k" = "say \"hi\" \\ done";)", QStringLiteral("say \"hi\" \\ done")},
        {R"("k" = "\a\b\f\v";)", QStringLiteral("\a\b\f\v")},
        {R"("k" = "\U00e9t\u00E9";)", QString::fromUtf8("\xC3\xA9t\xC3\xA9")},
        {R"("k" = "\101\0612\7";)", QStringLiteral("A12\a")},
        {R"("k" = "it\'s \q";)", QStringLiteral("it's q")},
        {R"("k" = "\"";)", QStringLiteral("\"")},
        {R"("k" = "ends with \\";)", QStringLiteral("ends with \\")},
        {"\"k\" = \"caf\xC3\xA9 \xE2\x82\xAC\";", QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC")},
        {R"("k" = bare.word-1:/$_;)", QStringLiteral("bare.word-1:/$_")},
        {R"(k = "unquoted key";)", QStringLiteral("unquoted key")},
        {R"("k";)", QStringLiteral("k")},
    };
    for (const auto& c : cases) {
        bool ok = false;
        QString error;
        const QMap<QString, QString> pairs = parsed(c.text, &ok, &error);
        EXPECT_TRUE(ok) << c.text << ": " << error.toStdString();
        EXPECT_EQ(pairs.value(QStringLiteral("k")), c.value) << c.text;
        // Needed for the empty value: looking up a missing key gives an empty string too, so the
        // count is what shows that the pair was stored.
        EXPECT_EQ(pairs.size(), 1) << c.text;
    }
}

TEST(StringsFile, CommentsSpaceAndByteOrderMarks) {
    const QByteArray text =
        "/* a comment \"k\" = \"no\"; */\n"
        "// another \"k\" = \"no\";\n"
        "\"one\" = \"1\";  \"two\"\t=\n\"2\"; // after\n"
        "\"three\" /* inside */ = /* too */ \"3\" ;";
    bool ok = false;
    QMap<QString, QString> pairs = parsed(text, &ok);
    EXPECT_TRUE(ok);
    const QMap<QString, QString> expected{{QStringLiteral("one"), QStringLiteral("1")},
                                          {QStringLiteral("two"), QStringLiteral("2")},
                                          {QStringLiteral("three"), QStringLiteral("3")}};
    EXPECT_EQ(pairs, expected);

    EXPECT_EQ(parsed("\xEF\xBB\xBF\"k\" = \"v\";").value(QStringLiteral("k")), QStringLiteral("v"));
    const QString utf16Text = QStringLiteral("\"k\" = \"v\\u00e9\";");
    QByteArray le("\xFF\xFE", 2);
    QByteArray be("\xFE\xFF", 2);
    // Writes each UTF-16 unit in both byte orders: a quote, U+0022, becomes 22 00 in le and 00 22
    // in be, matching the mark each array starts with.
    for (const QChar c : utf16Text) {
        le += char(c.unicode() & 0xff);
        le += char(c.unicode() >> 8);
        be += char(c.unicode() >> 8);
        be += char(c.unicode() & 0xff);
    }
    EXPECT_EQ(parsed(le).value(QStringLiteral("k")), QString::fromUtf8("v\xC3\xA9"));
    EXPECT_EQ(parsed(be).value(QStringLiteral("k")), QString::fromUtf8("v\xC3\xA9"));
    EXPECT_TRUE(parsed("  \n/* only a comment */\n").isEmpty());
}

TEST(StringsFile, BrokenTextsFailAndSayWhere) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"\"k\" = \"no end;", "line 1: unterminated string"},
        {"\"k\" = \"trailing escape\\", "line 1: unterminated string"},
        {"\"a\" = \"1\";\n\"k\" = \"v\"", "line 2: expected ';'"},
        {"\"k\" \"v\";", "line 1: expected '='"},
        {"\"k\" = ;", "line 1: expected a string"},
        {"\"k\" = \"\\u12\";", "line 1: bad \\U escape"},
        {"\"k\" = \"\\uzzzz\";", "line 1: bad \\U escape"},
        {"\"a\" = \"1\";\n\n/* open", "line 3: unterminated comment"},
        {"\"k\" =", "line 1: unexpected end"},
    };
    for (const auto& c : cases) {
        bool ok = true;
        QString error;
        const QMap<QString, QString> pairs = parsed(c.text, &ok, &error);
        EXPECT_FALSE(ok) << c.text;
        EXPECT_EQ(error, QString::fromLatin1(c.error)) << c.text;
    }
    // What came before the fault is kept.
    bool ok = true;
    // The second pair is broken, so the parse answers false, yet "a" from the line before is still
    // in the map.
    EXPECT_EQ(parsed("\"a\" = \"1\";\n\"k\" = \"no end", &ok).value(QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_FALSE(ok);
}

}  // namespace
