// The reply parsers of Functions and the escaping of query values.
#include <APISettings.h>
#include <Functions.h>
#include <ServiceCall.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

namespace {

// Holds the reply readers to one grammar: an element runs from its key to the next closing tag,
// and a key counts only at an element's start. Literal replies and replies built by listing() go
// through the static readers of Functions, and ServiceReply must give the same answers for the
// same text. Null and empty values are told apart, as are an absent list and an empty one. A
// separate test pins the escapes of EncodeURL. The array below gives the key order of one listing
// group, so an index here is also a value's offset within its group.
const char* const kKeys[14] = {
    "RETURN_OBJID",         "RETURN_OBJNAME",         "RETURN_OBJPATH",    "RETURN_OBJTYPE",    "RETURN_OBJSIZE",
    "RETURN_SUBFILESCOUNT", "RETURN_SUBFOLDERSCOUNT", "RETURN_MODIFYTIME", "RETURN_CREATETIME", "RETURN_SHAREID",
    "RETURN_PERMISSIONID",  "RETURN_OBJSTATUS",       "RETURN_MD5CODE",    "RETURN_CREATEID"};

// A listing reply with 'items' groups; the last group stops before 'dropKey'
// when it is at least 0.
QString listing(int items, int dropKey = -1) {
    QString reply = QStringLiteral("<P>RETURN_STATUS=0</P>\r\n<P>RETURN_STATUSDESCR=</P>\r\n");
    for (int i = 0; i < items; ++i) {
        for (int k = 0; k < 14; ++k) {
            // Returning here leaves the earlier groups whole: listing(3, 13) writes 14 + 14 + 13 =
            // 41 values. The default of -1 matches no k, so the last group is completed too.
            if (i == items - 1 && k == dropKey) return reply;
            // The value spells its own origin: v1_13 can only come from item 1, key 13, so a
            // skipped or shifted value shows at once.
            reply += QStringLiteral("<P>%1=v%2_%3</P>\r\n").arg(QLatin1String(kKeys[k])).arg(i).arg(k);
            if (k == 4) reply += QStringLiteral("<P>RETURN_UNREADKEY=x</P>\r\n");  // keys not read may sit between
        }
    }
    return reply;
}

}  // namespace

// The first closed element with exactly this key wins, and its text comes back untrimmed. The key
// ends at the first equals sign, so a=b=c stays whole, and the closing tag may be in either letter
// case.
TEST(ReplyParser, GetValueByKey) {
    struct Case {
        const char* key;
        const char* reply;
        const char* expected;  // null: no value
    } cases[] = {
        {"RETURN_STATUS", "<P>RETURN_STATUS=0</P>\r\n", "0"},
        {"RETURN_STATUS", "<P>RETURN_STATUS=0</p>\r\n", "0"},
        {"RETURN_STATUS", "<P>RETURN_STATUS=18</P><P>RETURN_STATUS=0</P>", "18"},
        {"RETURN_DESCR", "<P>RETURN_DESCR=a=b=c</P>", "a=b=c"},
        {"RETURN_DESCR", "<P>RETURN_DESCR= two\r\nlines </P>", " two\r\nlines "},
        {"RETURN_DESCR", "<P>RETURN_DESCR=</P>", ""},
        {"STATUS", "<P>RETURN_STATUS=5</P>", nullptr},         // a key is the element's whole key
        {"return_status", "<P>RETURN_STATUS=0</P>", nullptr},  // single values keep case
        {"RETURN_MISSING", "<P>RETURN_STATUS=0</P>", nullptr},
        {"RETURN_STATUS", "<P>RETURN_STATUS=0", nullptr},  // no end tag
    };
    for (const Case& c : cases) {
        const QString value = Functions::GetValueByKey(QString::fromLatin1(c.key), QString::fromLatin1(c.reply));
        if (c.expected) {
            EXPECT_EQ(value, QString::fromLatin1(c.expected)) << c.key << " in " << c.reply;
            // Needed beside the comparison because Qt holds a null string equal to an empty one:
            // for the empty RETURN_DESCR, a null result would pass EXPECT_EQ.
            EXPECT_FALSE(value.isNull()) << c.key << " in " << c.reply;
        } else {
            EXPECT_TRUE(value.isNull()) << c.key << " in " << c.reply;
        }
    }
    EXPECT_TRUE(Functions::GetValueByKey(QString(), QStringLiteral("<P>A=1</P>")).isNull());
    EXPECT_TRUE(Functions::GetValueByKey(QStringLiteral("A"), QString()).isNull());
}

TEST(ReplyParser, KeysMatchOnlyWhereAnElementBegins) {
    // User text (a description, a name, a note) may spell keys: only the key
    // of an element counts, for single values and for lists.
    struct Case {
        const char* what;
        const char* reply;
        const char* key;
        const char* value;  // single value (with case); null: none
        QStringList list;   // every value of the key (without case)
    } cases[] = {
        {"a description read before the real line",
         "<P>RETURN_STATUS=0</P><P>RETURN_FOLDERDESCR=x RETURN_FOLDERTYPE=1</P><P>RETURN_FOLDERTYPE=0</P>",
         "RETURN_FOLDERTYPE",
         "0",
         {"0"}},
        {"a value that holds an element's opening",
         "<P>RETURN_STATUS=0</P><P>RETURN_FOLDERDESCR=x<P>RETURN_FOLDERTYPE=1</P><P>RETURN_FOLDERTYPE=0</P>",
         "RETURN_FOLDERTYPE",
         "0",
         {"0"}},
        {"a key only inside a value",
         "<P>RETURN_STATUS=0</P><P>RETURN_NOTE=see RETURN_USERNAME=eve</P>",
         "RETURN_USERNAME",
         nullptr,
         {}},
        {"a name in other letters, for the list reader",
         "<P>RETURN_OBJNAME=a</P><P>RETURN_NOTE=b return_objname=c</P><p>return_objname=d</p>",
         "RETURN_OBJNAME",
         "a",
         {"a", "d"}},
        {"the tail of a longer key", "<P>MY_RETURN_STATUS=1</P><P>RETURN_STATUS=0</P>", "RETURN_STATUS", "0", {"0"}},
        {"an element at the very start", "RETURN_STATUS=5</P><P>RETURN_X=1</P>", "RETURN_STATUS", "5", {"5"}},
        {"text before the first element", "banner\r\n<P>RETURN_STATUS=5</P>", "RETURN_STATUS", "5", {"5"}},
    };
    // Each row goes through both single-value readers and the list reader. In the second row the
    // description runs on to its closing tag, so the opening tag inside it starts no element and
    // the type read is 0, not 1.
    for (const Case& c : cases) {
        const QString reply = QString::fromLatin1(c.reply);
        const QString key = QString::fromLatin1(c.key);
        const QString value = Functions::GetValueByKey(key, reply);
        const QString read = ServiceReply(QString(), reply).value(c.key);
        if (c.value) {
            EXPECT_EQ(value, QString::fromLatin1(c.value)) << c.what;
            EXPECT_EQ(read, QString::fromLatin1(c.value)) << c.what;
        } else {
            EXPECT_TRUE(value.isNull()) << c.what;
            EXPECT_TRUE(read.isNull()) << c.what;
        }
        // value_or folds two outcomes into one: whether a key that opens no element gives no list
        // or an empty one is left open here.
        EXPECT_EQ(Functions::GetValueArrayByKey(key, reply).value_or(QStringList()), c.list) << c.what;
    }
}

TEST(ReplyParser, GetValueArrayByKeyIgnoresCaseAndStopsAtAnOpenValue) {
    const QString reply = QStringLiteral(
        "<P>RETURN_STATUS=0</P><P>RETURN_NAME=a</P><p>return_name=b</p><P>RETURN_NAME=</P><P>RETURN_NAME=open");
    const auto values = Functions::GetValueArrayByKey(QStringLiteral("RETURN_NAME"), reply);
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(*values, (QStringList{"a", "b", ""}));
    EXPECT_FALSE(Functions::GetValueArrayByKey(QStringLiteral("RETURN_ID"), reply).has_value());
    // This reply has no opening tag, yet its key counts because it stands at the very start; only
    // the missing closing tag keeps x out. So the list exists and is empty, unlike for RETURN_ID
    // above.
    const auto none = Functions::GetValueArrayByKey(QStringLiteral("RETURN_NAME"), QStringLiteral("RETURN_NAME=x"));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
}

TEST(ReplyParser, ListingGroupsInKeyOrder) {
    const auto two = Functions::GetValueArrayByKeyEx(listing(2));
    ASSERT_TRUE(two.has_value());
    ASSERT_EQ(two->size(), 28);
    EXPECT_EQ(two->at(0), "v0_0");
    EXPECT_EQ(two->at(27), "v1_13");

    // Two complete items and a third without RETURN_CREATEID: 41 values.
    const auto truncated = Functions::GetValueArrayByKeyEx(listing(3, 13));
    ASSERT_TRUE(truncated.has_value());
    // The incomplete group is kept, so a size that is no multiple of 14 tells a caller the listing
    // was cut: 41 = 2 * 14 + 13.
    EXPECT_EQ(truncated->size(), 41);

    // A closed status element alone gives an empty list. The two replies checked after it give no
    // list at all: the first has no status element, the second never closes it.
    const auto empty = Functions::GetValueArrayByKeyEx(QStringLiteral("<P>RETURN_STATUS=0</P>\r\n"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_FALSE(Functions::GetValueArrayByKeyEx(QStringLiteral("<P>RETURN_OBJID=1</P>")).has_value());
    EXPECT_FALSE(Functions::GetValueArrayByKeyEx(QStringLiteral("<P>RETURN_STATUS=0")).has_value());
    // The values before the status line are not part of the listing.
    const auto after = Functions::GetValueArrayByKeyEx(QStringLiteral("<P>RETURN_OBJID=early</P>") + listing(1));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->value(0), "v0_0");
    // Keys in any letter case; a key met out of its turn is passed over; a
    // value without its closing tag ends the list before it.
    QString mixed = listing(1);
    mixed.replace(QStringLiteral("RETURN_OBJNAME="), QStringLiteral("return_objname="));
    // By this point the reader has taken RETURN_OBJID and RETURN_OBJNAME and waits for
    // RETURN_OBJPATH, so the inserted element is out of turn.
    mixed.insert(mixed.indexOf(QStringLiteral("<P>RETURN_OBJPATH")), QStringLiteral("<P>RETURN_OBJID=early</P>"));
    const auto read =
        Functions::GetValueArrayByKeyEx(mixed + QStringLiteral("<P>RETURN_OBJID=v1_0</P><P>RETURN_OBJNAME=open"));
    ASSERT_TRUE(read.has_value());
    // The first group's 14 values plus the v1_0 appended behind them: after RETURN_CREATEID the
    // key order starts over at RETURN_OBJID.
    EXPECT_EQ(read->size(), 15);
    EXPECT_EQ(read->value(1), "v0_1");
    EXPECT_EQ(read->value(2), "v0_2");
    EXPECT_EQ(read->value(14), "v1_0");
    // A key holding a letter beyond ASCII is compared by Qt's case rule:
    // "ſ" folds to "s", "İ" to no ASCII letter.
    QString folded = listing(1);
    folded.replace(QStringLiteral("RETURN_OBJSIZE="), QStringLiteral("RETURN_OBJ\u017FIZE="));
    EXPECT_EQ(Functions::GetValueArrayByKeyEx(folded)->size(), 14);
    folded.replace(QStringLiteral("RETURN_OBJ\u017FIZE="), QStringLiteral("RETURN_OBJS\u0130ZE="));
    // Now the fifth key never matches. The reader keeps waiting for RETURN_OBJSIZE, the later keys
    // are all out of turn, and only the values of the four keys before it remain.
    EXPECT_EQ(Functions::GetValueArrayByKeyEx(folded)->size(), 4);
}

TEST(ReplyParser, ListingOfThreeThousandItems) {
    const QString reply = listing(3000);
    const auto values = Functions::GetValueArrayByKeyEx(reply);
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 3000 * 14);
    // Samples first, middle and last keys across the list; item 1499, key 6 sits at 1499 * 14 + 6
    // = 20992 and must read v1499_6.
    for (int i : {0, 1, 1499, 2999})
        for (int k : {0, 6, 13}) EXPECT_EQ(values->at(i * 14 + k), QStringLiteral("v%1_%2").arg(i).arg(k));
    const auto names = Functions::GetValueArrayByKey(QStringLiteral("RETURN_OBJNAME"), reply);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->size(), 3000);
}

TEST(ReplyParser, FindValueByKeyReturnsWhereTheNextSearchStarts) {
    const QString reply = QStringLiteral("<P>RETURN_A=1</P><P>RETURN_A=2</P><P>RETURN_B=open");
    QStringList found;
    qsizetype next = Functions::FindValueByKey(QStringLiteral("return_a"), reply, 0, found);
    // The position returned is that of the value's closing tag, 13 here, not the character behind
    // it. Passed back in, it lets the next search find the second element.
    EXPECT_EQ(next, reply.indexOf("</P>"));
    next = Functions::FindValueByKey(QStringLiteral("RETURN_A"), reply, next, found);
    EXPECT_EQ(found, (QStringList{"1", "2"}));
    EXPECT_EQ(Functions::FindValueByKey(QStringLiteral("RETURN_A"), reply, next, found), -1);
    EXPECT_EQ(Functions::FindValueByKey(QStringLiteral("RETURN_B"), reply, next, found), -1);
    EXPECT_EQ(found.size(), 2);
}

TEST(ReplyParser, DownloadHeaderValueBetweenQuotes) {
    const QByteArray header("FILESIZE=\"1234\" MD5=\"abc\"\r\nDATA");
    // 99 lies past the end of this 31-byte header and the key is still found, so the position
    // passed in is not where the search starts.
    quint64 position = 99;
    EXPECT_EQ(Functions::GetDownloadValueByKey("FILESIZE", header, &position), "1234");
    // 1234 begins at 10, so the position becomes 10 + 4 + 2 = 16: past the closing quote and one
    // byte more, here the space, which is where MD5 begins.
    EXPECT_EQ(position, static_cast<quint64>(header.indexOf("1234") + 4 + 2));
    EXPECT_EQ(Functions::GetDownloadValueByKey("MD5", header, &position), "abc");
    EXPECT_EQ(position, static_cast<quint64>(header.indexOf("abc") + 3 + 2));
    position = 7;
    EXPECT_TRUE(Functions::GetDownloadValueByKey("NAME", header, &position).isNull());
    EXPECT_TRUE(Functions::GetDownloadValueByKey("X", QByteArray("X=\"open"), &position).isNull());
    EXPECT_EQ(position, 7u);
}

TEST(EncodeURL, EachOfTheTwentyTwoCharactersInOrder) {
    const struct {
        QString from;
        const char* to;
    } table[] = {
        {"%", "%25"}, {" ", "%20"}, {"\"", "%22"}, {"^", "%5E"}, {"&", "%26"}, {"$", "%24"}, {"#", "%23"}, {"@", "%40"},
        {"!", "%21"}, {"(", "%28"}, {")", "%29"},  {"[", "%5B"}, {"]", "%5D"}, {"{", "%7B"}, {"}", "%7D"}, {"'", "%27"},
        {"=", "%3D"}, {"/", "%2F"}, {"\\", "%5C"}, {"+", "%2B"}, {"`", "%60"}, {",", "%2c"},
    };
    QString all;
    QString expected;
    for (const auto& row : table) {
        EXPECT_EQ(TransferApiUtil::EncodeURL(row.from), QLatin1String(row.to)) << row.from.toStdString();
        all += row.from;
        expected += QLatin1String(row.to);
    }
    // The percent sign stands first in the joined string. Were it escaped after the space, %20
    // would become %2520.
    EXPECT_EQ(TransferApiUtil::EncodeURL(all), expected) << "each escape is made once, \"%\" first";

    // Text that already looks escaped is escaped again, a%20b to a%2520b, so a value must be
    // passed raw and only once. Characters outside the table come out unchanged.
    const struct {
        QString in;
        QString out;
    } samples[] = {
        {"a%20b", "a%2520b"},
        {"x=1,y", "x%3D1%2cy"},
        {"\\ ", "%5C%20"},
        {"a&b=c", "a%26b%3Dc"},
        {QString::fromUtf8("Ünïcødé-名前_.~:;?<>|\t\r\n09"), QString::fromUtf8("Ünïcødé-名前_.~:;?<>|\t\r\n09")},
        {"", ""},
    };
    for (const auto& s : samples) EXPECT_EQ(TransferApiUtil::EncodeURL(s.in), s.out) << s.in.toStdString();
    EXPECT_TRUE(TransferApiUtil::EncodeURL(QString()).isNull());
    EXPECT_FALSE(TransferApiUtil::EncodeURL(QStringLiteral("")).isNull());
}

// The readings of numbers and switches take the value where it lies in the
// reply; each reads as the value's text read on its own would.
TEST(ReplyParser, NumbersAndSwitchesReadAsTheirValueText) {
    const ServiceReply reply(QString(),
                             QStringLiteral("<P>RETURN_STATUS=0</P><P>PRICE=12.5</P><P>EMPTY=</P>"
                                            "<P>PADDED= 42abc</P><P>SWITCH=yes</P><P>SMALL=-3e2</P>"
                                            "<P>HUGE=99999999999999999999999</P><P>NEGATIVE=-12.50</P>"
                                            "<P>TENTH=0.1</P><P>LONG=123456789012345678901234567890.125</P>"
                                            "<P>POINT_LAST=1.</P><P>POINT_FIRST=.5</P><P>TWO_POINTS=1.2.3</P>"
                                            "<P>MINUS=-</P><P>SPACED= 7 </P><P>PLUS=+2.5</P><P>OPEN=7"));
    EXPECT_EQ(reply.value("EMPTY"), QStringLiteral(""));
    EXPECT_FALSE(reply.value("EMPTY").isNull());
    EXPECT_TRUE(reply.value("OPEN").isNull());
    EXPECT_TRUE(reply.value("MISSING").isNull());
    // Fixed results come first: the loop below compares two ways of reading and would not notice
    // both being wrong alike.
    EXPECT_EQ(reply.decimal("PRICE"), 12.5);
    EXPECT_EQ(reply.number("PADDED"), 42u);
    EXPECT_TRUE(reply.flag("SWITCH"));
    EXPECT_EQ(reply.decimal("NEGATIVE"), -12.5);
    for (const char* key : {"PRICE", "EMPTY", "PADDED", "SWITCH", "SMALL", "HUGE", "NEGATIVE", "TENTH", "LONG",
                            "POINT_LAST", "POINT_FIRST", "TWO_POINTS", "MINUS", "SPACED", "PLUS", "OPEN", "MISSING"}) {
        SCOPED_TRACE(key);
        const QString text = reply.value(key);
        EXPECT_EQ(reply.decimal(key), text.toDouble());
        EXPECT_EQ(reply.number(key), APISettings::integerValue(text));
        EXPECT_EQ(reply.flag(key), APISettings::boolValue(text));
    }
}

// A reply's values are read in any order, and again: each read gives the
// first element with the key, as the reply parser does, whatever was read
// before it (the reader looks on from the element it found last).
TEST(ReplyParser, ServiceReplyReadsTheFirstElementOfAKeyInAnyOrder) {
    const QString text = QStringLiteral(
        "<P>RETURN_STATUS=0</P><P>RETURN_A=first a</P><P>RETURN_B=b</P><P>RETURN_A=second a</P>"
        "<P>return_b=lower b</P><P>RETURN_C=c</P><P>RETURN_B=second b</P><P>RETURN_AB=ab</P>"
        "<P>RETURN_NOTE=RETURN_C=inside</P><P>RETURN_D=</P><P>RETURN_C=second c</P><P>RETURN_OPEN=7");
    // The keys are chosen to collide: RETURN_ begins many of the others, RETURN_ABC extends
    // RETURN_AB, which extends RETURN_A, and return_b differs from RETURN_B in case only. RETURN_C
    // also occurs inside the value of RETURN_NOTE.
    const QStringList keys = {
        QStringLiteral("RETURN_STATUS"),  QStringLiteral("RETURN_A"), QStringLiteral("RETURN_B"),
        QStringLiteral("return_b"),       QStringLiteral("RETURN_C"), QStringLiteral("RETURN_AB"),
        QStringLiteral("RETURN_NOTE"),    QStringLiteral("RETURN_D"), QStringLiteral("RETURN_OPEN"),
        QStringLiteral("RETURN_MISSING"), QStringLiteral("RETURN_"),  QStringLiteral("RETURN_ABC")};
    // Forward, backward, the reply's later keys first, and each key twice in a row.
    std::vector<std::vector<int>> orders = {{}, {}, {8, 4, 1, 10, 2, 6, 0, 3, 11, 5, 9, 7}, {}};
    for (int i = 0; i < keys.size(); ++i) {
        orders[0].push_back(i);
        orders[1].insert(orders[1].begin(), i);
        orders[3].push_back(i);
        // The second read of a key must not move on: RETURN_A has to give "first a" again, though
        // "second a" is the next match further along.
        orders[3].push_back(i);
    }
    for (size_t o = 0; o < orders.size(); ++o) {
        // One reader serves a whole order, because what earlier reads leave behind in it is under
        // test. A new one for each order keeps the orders apart.
        const ServiceReply reply(QString(), text);
        for (const int k : orders[o]) {
            const QByteArray key = keys[k].toLatin1();
            const QString expected = Functions::GetValueByKey(keys[k], text);
            const QString read = reply.value(key.constData());
            EXPECT_EQ(read, expected) << "order " << o << ", " << key.constData();
            EXPECT_EQ(read.isNull(), expected.isNull()) << "order " << o << ", " << key.constData();
        }
    }
    const ServiceReply reply(QString(), text);
    EXPECT_EQ(reply.value("RETURN_C"), QStringLiteral("c"));
    // RETURN_C stands after both RETURN_A elements, so a search going on from it has to come round
    // to the start of the reply to find "first a".
    EXPECT_EQ(reply.value("RETURN_A"), QStringLiteral("first a"));
    EXPECT_EQ(reply.value("RETURN_B"), QStringLiteral("b"));
    EXPECT_EQ(reply.value("return_b"), QStringLiteral("lower b"));
    EXPECT_TRUE(reply.value("RETURN_OPEN").isNull());
}
