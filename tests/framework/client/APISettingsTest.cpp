// Server settings: the conversion of each value of the settings page.
#include "APISettings.h"

#include <gtest/gtest.h>

namespace {

// Builds a settings page with a success status first, then one line for each pair. An empty list
// gives the status line alone, which is how the tests below get missing values. Both arguments go
// into one arg call, so a percent sign in a value is not taken for a placeholder.
QString reply(std::initializer_list<std::pair<const char*, const char*>> values) {
    QString text = QStringLiteral("<P>RETURN_STATUS=0</P>\r\n");
    for (const auto& [key, value] : values)
        text += QStringLiteral("<P>%1=%2</P>\r\n").arg(QString::fromLatin1(key), QString::fromUtf8(value));
    return text;
}

// A fresh set at the defaults, filled from a reply.
APISettings& filled(const QString& text) {
    // One object serves every call, so the returned reference shows the latest reply: a second
    // call to filled also changes what an earlier reference reads. Finish with one result before
    // asking for the next.
    static std::unique_ptr<APISettings> settings = APISettings::newInstanceForTesting();
    // The reset has to come before the fill, because a value sent empty keeps what the set had and
    // would otherwise show the number of an earlier case.
    settings->reset();
    settings->fillWithReply(text);
    return *settings;
}

// Minutes become seconds, so 5 gives 300. A value outside the range is not moved to the nearest
// limit: 4 gives the default of 28800 seconds, not 300, and text or a negative number does the
// same.
TEST(APISettingsConversion, SessionTimeoutInMinutesWithinFiveToFourHundredEighty) {
    struct Case {
        const char* minutes;
        quint64 seconds;
    };
    // 480 and 481 give the same seconds for different reasons: the first is 480 times 60, the
    // second falls back to the default.
    const Case cases[] = {{"4", 28800},   {"5", 300},  {"60", 3600},   {"480", 28800},
                          {"481", 28800}, {"", 28800}, {"abc", 28800}, {"-10", 28800}};
    for (const Case& c : cases)
        EXPECT_EQ(filled(reply({{"RETURN_SESSIONTIMEOUT", c.minutes}})).timeout(), c.seconds) << c.minutes;
    EXPECT_EQ(filled(reply({})).timeout(), 28800u);  // missing
}

TEST(APISettingsConversion, SwitchesThatAreOnUnlessFalseOrMissing) {
    struct Case {
        const char* value;
        bool on;
    };
    // The word false in any case switches off. Other text counts as on, even "no" and an empty
    // value, so sending nothing after the equals sign differs from leaving the line out.
    const Case cases[] = {{"true", true},   {"FALSE", false}, {"false", false},
                          {"False", false}, {"no", true},     {"", true}};
    for (const Case& c : cases) {
        APISettings& s = filled(reply({{"RETURN_ENABLESHARE", c.value},
                                       {"RETURN_ENABLEPUBLISH", c.value},
                                       {"RETURN_ENABLESEARCH", c.value},
                                       {"RETURN_ENABLETHIRDSSO", c.value}}));
        EXPECT_EQ(s.bSupportShare(), c.on) << c.value;
        EXPECT_EQ(s.bSupportPublish(), c.on) << c.value;
        EXPECT_EQ(s.bEnableSearch(), c.on) << c.value;
        EXPECT_EQ(s.bEnableThirdSSO(), c.on) << c.value;
    }
    APISettings& missing = filled(reply({}));
    EXPECT_FALSE(missing.bSupportShare());
    EXPECT_FALSE(missing.bSharetoOthers());
    EXPECT_FALSE(missing.bEnableSearch());
    EXPECT_FALSE(missing.bEnableThirdSSO());
    EXPECT_TRUE(missing.bSupportGroup());  // off only when present and "false"
    EXPECT_FALSE(filled(reply({{"RETURN_SUPPORTGROUP", "FaLsE"}})).bSupportGroup());
    // Unlike the four switches above, "true" alone in the reply is not enough to turn this one on.
    EXPECT_FALSE(filled(reply({{"RETURN_ENABLESEARCHFORFREEUSER", "true"}})).bEnableSearchForFreeUser());
}

TEST(APISettingsConversion, NumbersBooleansAndLimits) {
    APISettings& s = filled(reply({{"RETURN_MAXSHAREBYTES", "3"},
                                   {"RETURN_MAXSINGLEFILESIZE", "2abc"},
                                   {"RETURN_SEARCHPAGESIZE", "5000"},
                                   {"RETURN_MAXSUBPATHCOUNT", "250"},
                                   {"RETURN_AUTOSYNCSVRTOLOC", "Yes"},
                                   {"RETURN_ONLYGETSUBLIST", "0"},
                                   {"RETURN_ENABLESSL", "7"},
                                   {"RETURN_GZIP", "1"},
                                   {"RETURN_FREEPUBLISHEXPIRETIME", "45"},
                                   {"RETURN_ENABLEDEFAULTSYNC", "TRUE"},
                                   {"RETURN_PREVIEWABLEFILEEXTENSIONS", "pdf,doc"}}));
    // The service sends mebibytes and the set holds bytes: 3 becomes 3145728.
    EXPECT_EQ(s.maxShareBytes(), 3u * 1048576u);
    // Reading stops at the first character that is not a digit, so "2abc" counts as 2.
    EXPECT_EQ(s.maxSingleFileBytes(), 2u * 1048576u);
    // Here a value that is too large is cut to the limit, 5000 to 3000, where the session timeout
    // would go back to its default.
    EXPECT_EQ(s.maxSearchPageSize(), 3000u);
    EXPECT_EQ(s.maxSubPathCount(), 250u);
    EXPECT_TRUE(s.bAutoSyncSvrToLoc());
    EXPECT_FALSE(s.bOnlyGetSubPath());
    EXPECT_TRUE(s.bEnabledSSLOnServer());
    EXPECT_TRUE(s.bSupportGZip());
    EXPECT_EQ(s.urlExpireTime(), 45u);
    EXPECT_TRUE(s.bEnableDefaultSync());
    EXPECT_EQ(s.previewWebFileExtension(), QStringList({QStringLiteral("pdf"), QStringLiteral("doc")}));
    EXPECT_TRUE(s.bHasInit());

    // Values sent empty keep what the set had; absent strings are nil.
    APISettings& empty = filled(reply({{"RETURN_SEARCHPAGESIZE", ""},
                                       {"RETURN_FREEPUBLISHEXPIRETIME", ""},
                                       {"RETURN_GZIP", "true"},
                                       {"RETURN_ALBUMDOMAIN", ""}}));
    // The default, not the capped 5000 of the reply before: filled has reset the set in between.
    // The reference s now reads this second reply too.
    EXPECT_EQ(empty.maxSearchPageSize(), 3000u);
    // 20 is the default; the 45 of the earlier reply went with the reset.
    EXPECT_EQ(empty.urlExpireTime(), 20u);
    EXPECT_FALSE(empty.bSupportGZip());  // only "1" switches compression on
    EXPECT_TRUE(empty.albumDomain().isEmpty());
    // QString treats null and empty as equal in a comparison, so the null state is checked by
    // itself. It tells a value sent empty from one that was not sent.
    EXPECT_FALSE(empty.albumDomain().isNull());
    EXPECT_TRUE(empty.upgradeMsg().isNull());
    EXPECT_EQ(empty.maxSubPathCount(), 0u);  // sent by every real page; absent reads as 0
}

TEST(APISettingsConversion, TextConversions) {
    struct IntCase {
        const char* text;
        quint64 value;
    };
    // Leading blanks and a plus sign are accepted and digits are read up to the first other
    // character. A negative number gives 0 instead of wrapping round to a huge unsigned value.
    for (const IntCase& c : {IntCase{"12", 12}, IntCase{" 7 days", 7}, IntCase{"+3", 3}, IntCase{"x1", 0},
                             IntCase{"", 0}, IntCase{"-4", 0}})
        EXPECT_EQ(APISettings::integerValue(QString::fromLatin1(c.text)), c.value) << c.text;
    struct BoolCase {
        const char* text;
        bool value;
    };
    // This reading differs from that of the switches above: an empty text is false here, and a
    // digit other than 0 is true.
    for (const BoolCase& c :
         {BoolCase{"Y", true}, BoolCase{"yes", true}, BoolCase{"True", true}, BoolCase{"t", true}, BoolCase{"9", true},
          BoolCase{"0", false}, BoolCase{"N", false}, BoolCase{"", false}, BoolCase{"false", false}})
        EXPECT_EQ(APISettings::boolValue(QString::fromLatin1(c.text)), c.value) << c.text;

    // Text placeholders in either case become %@ and the 64-bit ones %lld. The rest of the address
    // stays as it is.
    EXPECT_EQ(APISettings::formatURL(QStringLiteral("https://x/p.aspx?id=%s&t=%I64d&u=%S&v=%i64D")),
              QStringLiteral("https://x/p.aspx?id=%@&t=%lld&u=%@&v=%lld"));
    EXPECT_EQ(APISettings::formatURL(QString()), QStringLiteral(""));
    // A null input comes back empty but not null. The comparison above cannot show this, as it
    // holds for both.
    EXPECT_FALSE(APISettings::formatURL(QString()).isNull());
    // The same template goes in under two keys, to show that one is converted and the other is
    // not.
    APISettings& s = filled(reply({{"RETURN_NORMALPUBURL", "http://p/%s"}, {"RETURN_PUBLISHURL", "http://p/%s"}}));
    EXPECT_EQ(s.normalPubURL(), QStringLiteral("http://p/%@"));
    EXPECT_EQ(s.publishURL(), QStringLiteral("http://p/%s"));  // kept as sent
}

}  // namespace
