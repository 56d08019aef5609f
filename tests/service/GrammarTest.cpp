// The reply grammar and the parsing of what the client sends.
#include <Reply.h>
#include <Request.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <clocale>

#include <QByteArray>

#include "ServiceTestSupport.h"

using namespace velmora;

// Checks the reply text format and the request decoding by calling the library directly, without a
// running service. The reply tests chain calls on a Reply and compare text() byte for byte, and
// one sends that text through compressReply and back through zlib. The request tests go from
// single decoded values to Params, then to lookups on an ApiRequest, and then to paths, id lists
// and dates. The tests share no objects, but the C locale is process-wide, so the test that
// changes it also puts it back.
TEST(ReplyGrammar, StatusComesFirstAndLinesKeepTheirOrder) {
    Reply r(18);
    // 18446744073709551615 is the largest 64-bit unsigned value and would print as -1 if it passed
    // through a signed type, while -5 needs the signed path. A repeated name adds a second line
    // instead of replacing the first.
    r.add("RETURN_B", "2").add("RETURN_A", std::uint64_t{18446744073709551615ULL}).add("RETURN_A", -5);
    EXPECT_EQ(r.text(),
              "<P>RETURN_STATUS=18</P>\r\n<P>RETURN_B=2</P>\r\n<P>RETURN_A=18446744073709551615</P>\r\n"
              "<P>RETURN_A=-5</P>\r\n");
    // An empty description still produces a description line, with the text "Error".
    EXPECT_EQ(Reply::failure(63, "").text(), "<P>RETURN_STATUS=63</P>\r\n<P>RETURN_STATUSDESCR=Error</P>\r\n");
    // A status set after the lines still comes first; a reply without one has none.
    Reply later(0);
    later.add("RETURN_A", "1").setStatus(2014);
    EXPECT_EQ(later.text(), "<P>RETURN_STATUS=2014</P>\r\n<P>RETURN_A=1</P>\r\n");
    // A second setStatus replaces the value in the one status line.
    later.setStatus(5);
    EXPECT_EQ(std::move(later).text(), "<P>RETURN_STATUS=5</P>\r\n<P>RETURN_A=1</P>\r\n");
    Reply bare = Reply::withoutStatus();
    // setStatus has no visible effect on a reply made by withoutStatus: no status line appears.
    bare.add("RETURN_A", "1").setStatus(3);
    EXPECT_EQ(bare.text(), "<P>RETURN_A=1</P>\r\n");
}

TEST(ReplyGrammar, ValuesCannotEndEarlyOrLookLikeTheErrorPage) {
    // "</p" in either case would close the value's line, so its "<" becomes "_-LesS", even when a
    // space precedes the ">". Other tags and line breaks pass unchanged. In "/ErrorPage.aspx?" the
    // question mark alone is replaced.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain = value\r\nsecond line", "plain = value\r\nsecond line"},
        {"a</p>b", "a_-LesS/p>b"},
        {"a</P >b", "a_-LesS/P >b"},
        {"<b>bold</b>", "<b>bold</b>"},
        {"see /ErrorPage.aspx?x=1", "see /ErrorPage.aspx_-QstNx=1"},
        {"errorpage.aspx?", "errorpage.aspx?"},
    };
    for (const auto& c : cases) EXPECT_EQ(safeValue(c.in), c.out) << c.in;
}

TEST(ReplyGrammar, CompressedFormsDecodeToTheText) {
    const std::string text = Reply(0).add("RETURN_OBJNAME", std::string(5000, 'x')).text();
    for (Compression form : {Compression::Zlib, Compression::Gzip}) {
        const std::string b64 = compressReply(text, form);
        ASSERT_FALSE(b64.empty());
        // A line break or "<" here would mean wrapped Base64 or plain reply lines.
        EXPECT_EQ(b64.find_first_of("\r\n<"), std::string::npos);
        // With this option a bad character makes the result empty instead of being skipped, so the
        // emptiness check below catches it.
        const QByteArray raw =
            QByteArray::fromBase64(QByteArray::fromStdString(b64), QByteArray::AbortOnBase64DecodingErrors);
        ASSERT_FALSE(raw.isEmpty());
        // The 16 spare bytes let output that is slightly too long still finish and show up in the
        // comparison.
        std::string out(text.size() + 16, '\0');
        z_stream zs{};
        if (form == Compression::Zlib) {
            const auto* p = reinterpret_cast<const unsigned char*>(raw.constData());
            // The zlib form starts with the uncompressed length as four big-endian bytes. This
            // text has 24 + 5024 = 5048 bytes, so they are 00 00 13 B8.
            EXPECT_EQ((std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3], text.size());
            ASSERT_EQ(inflateInit(&zs), Z_OK);
            // inflate must start after the four length bytes, which are not part of the zlib
            // stream.
            zs.next_in = const_cast<Bytef*>(p + 4);
            zs.avail_in = static_cast<uInt>(raw.size() - 4);
        } else {
            EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x1F);
            EXPECT_EQ(static_cast<unsigned char>(raw[1]), 0x8B);
            // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer.
            ASSERT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.constData()));
            zs.avail_in = static_cast<uInt>(raw.size());
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        // Z_STREAM_END from this single call means the stream is complete and its checksum
        // matched.
        EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
        out.resize(zs.total_out);
        inflateEnd(&zs);
        EXPECT_EQ(out, text);
    }
    // Padding fills the last group of four: two bytes leave one "=", three leave none, one leaves
    // two.
    EXPECT_EQ(base64Encode("ab"), "YWI=");
    EXPECT_EQ(base64Encode("abc"), "YWJj");
    EXPECT_EQ(base64Encode("a"), "YQ==");
}

TEST(RequestParsing, LenientDecodingKeepsPlusAndBadEscapes) {
    // A plus stays a plus, not a space as in form decoding. A percent sign without two hex digits
    // after it is kept as it stands, so "%zz%4" comes back whole.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%2Bb+c", "a+b+c"},
        {"%5CDocs%5Ca_-ColNb.txt", "\\Docs\\a_-ColNb.txt"},
        {"x%2cy%2Cz", "x,y,z"},
        {"100%", "100%"},
        {"%zz%4", "%zz%4"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"03/01/2014 10:20:30", "03/01/2014 10:20:30"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeLenient(c.in), c.out) << c.in;
}

TEST(RequestParsing, NamesIgnoreCaseFirstDuplicateWinsAndUrlSessionWins) {
    ApiRequest r;
    r.query = Params::parse("sesID=url-session");
    // checkMaxSubItems and checkMaxSubItem differ by one letter and have different values, so a
    // lookup by prefix would return "true" below.
    r.body = Params::parse(
        "SesID=body-session&folderpath=%5Ca&checkMaxSubItems=true&srcID=7&srcID=0"
        "&checkMaxSubItem=false&separator=|&empty=&flag");
    EXPECT_EQ(r.sessionId(), "url-session");
    EXPECT_EQ(r.value("FOLDERPATH"), "\\a");
    EXPECT_EQ(r.value("srcid"), "7");
    EXPECT_EQ(r.value("checkMaxSubItem"), "false");
    EXPECT_EQ(r.value("separator"), "|");
    // find tells a field that is present but empty, or has no "=", from one that is missing.
    EXPECT_TRUE(r.find("empty").has_value());
    EXPECT_TRUE(r.find("flag").has_value());
    EXPECT_FALSE(r.find("missing").has_value());
    // An empty session in the URL does not hide the one in the body.
    r.query = Params::parse("sesID=");
    EXPECT_EQ(r.sessionId(), "body-session");
}

TEST(RequestParsing, PathsIdsAndDates) {
    auto p = parseServicePath("\\\\ann\\Work\\a.txt");
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->shareView);
    EXPECT_EQ(p->components, (std::vector<std::string>{"ann", "Work", "a.txt"}));
    p = parseServicePath("\\");
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->shareView);
    EXPECT_TRUE(p->components.empty());
    EXPECT_EQ(joinServicePath(true, {}), "\\\\");
    EXPECT_EQ(toTokenName("a:b?c<d>e|f\"g*h/i\\j"), "a_-ColNb_-QstNc_-LesSd_-GteRe_-PipEf_-DbqTg_-StaRh_-FslAi_-BslAj");
    EXPECT_FALSE(validTokenName("a:b"));
    EXPECT_FALSE(validTokenName(".."));
    EXPECT_TRUE(validTokenName("a_-ColNb"));
    // Both ids exceed 4294967295, so 32-bit parsing would fail here.
    EXPECT_EQ(parseIdList("5000000001,5000000002"), (std::vector<std::uint64_t>{5000000001ULL, 5000000002ULL}));
    // An empty list is a valid result with no ids, whereas one bad entry rejects the whole list.
    EXPECT_EQ(parseIdList(""), std::vector<std::uint64_t>{});
    EXPECT_FALSE(parseIdList("1,x"));
    // The month comes first and the time is UTC: 1393632000 is midnight on 1 March 2014, and 37230
    // seconds more make 10:20:30.
    EXPECT_EQ(serverDate(1393669230), "03/01/2014 10:20:30");
    EXPECT_EQ(parseServerDate("03/01/2014 10:20:30"), 1393669230);
    EXPECT_FALSE(parseServerDate("13/01/2014 10:20:30"));
}

// Dates at and past every field's range: a date or none, never an overflow
// (the sanitizer build runs this too).
TEST(ReplyGrammar, ServerDatesAtTheExtremes) {
    // The accepted years run from 1 to 9999, with negative seconds before 1970. Text after a
    // complete time is ignored, but a date without a time is rejected.
    const struct {
        const char* text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"1/1/1970 0:0:0", 0},
        {"12/31/9999 23:59:59", 253402300799},
        {"1/1/0001 00:00:00", -62135596800},
        {"03/01/2014 10:20:30 and more", 1393669230},
        {"1/1/-2147483648 0:0:0", std::nullopt},
        {"1/1/2147483647 23:59:59", std::nullopt},
        {"1/1/99999999999999999999 0:0:0", std::nullopt},
        {"2147483647/2147483647/2147483647 2147483647:2147483647:2147483647", std::nullopt},
        {"-2147483648/1/2014 0:0:0", std::nullopt},
        {"1/1/10000 0:0:0", std::nullopt},
        {"1/1/2014 24:00:00", std::nullopt},
        {"1/1/2014", std::nullopt},
        {"", std::nullopt},
        {"//: :", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseServerDate(c.text), c.seconds);
    }
}

TEST(ReplyGrammar, DecimalsKeepTheirPointUnderACommaLocale) {
    // A program using Qt takes its C locale from the environment; a decimal
    // comma there must not reach the reply.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    const char* comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    // Each failed setlocale left the locale unchanged, so skipping here needs no restore.
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
    velmora::Reply r(0);
    // Both calls must give two decimals, the first by default. The "<" in the searches below marks
    // the end of the value, so extra digits would fail.
    r.addDecimal("RETURN_CASHBALANCE", 12.5).addDecimal("RETURN_PERMISSIONID", 6.5, 2);
    const std::string text = r.text();
    const std::string shortest = velmora::shortestDecimal(6.5);
    // The strings are built before this line, while the comma locale is active. Restoring it
    // before the checks keeps it from leaking into later tests.
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_NE(text.find("RETURN_CASHBALANCE=12.50<"), std::string::npos) << comma << "\n" << text;
    EXPECT_NE(text.find("RETURN_PERMISSIONID=6.50<"), std::string::npos) << comma;
    EXPECT_EQ(shortest, "6.5");
    EXPECT_EQ(velmora::parseDecimal("6.50"), 6.5);
}
