// The one road of a service call: how each form of reply reads under the
// call's rules, the re-logon that repeats the call with the new session, and
// the filling of page formats.
#include <ClientTest.h>
#include <ResultCode.h>
#include <ServiceCall.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace {

class ServiceCallTest : public vlmtest::FixedReplyClientTest {};

// Each case serves one fixed reply and runs a fresh call against it. Two results are compared, the
// code that run() returns and whether the success reader was called, since the code alone would
// not show that a refused reply had still been read.
TEST_F(ServiceCallTest, EachReplyFormReadsByTheCallsRules) {
    using Rules = std::function<void(ServiceCall&)>;
    const Rules plain = [](ServiceCall&) {};
    struct Case {
        const char* what;
        int http;
        QByteArray body;
        Rules rules;
        quint64 code;
        bool readAsSuccess;
    };
    // HTTP 500 gives KespNetError although its body says status 0, so the status line does not
    // outweigh the HTTP code. A numeric status such as 18 comes back as the code of that number,
    // while "busy" gives KespUnexpectedReply. A reply without a status line is a network error
    // unless the call names another code; naming KespNoError also lets the success reader run.
    const Case cases[] = {
        {"no reply", 200, "", plain, KespNetError, false},
        {"HTTP 500", 500, "<P>RETURN_STATUS=0</P>", plain, KespNetError, false},
        {"no status line", 200, "<P>RETURN_VALUE=5</P>", plain, KespNetError, false},
        {"no status line, read as success", 200, "<P>RETURN_VALUE=5</P>",
         [](ServiceCall& c) { c.readsMissingStatusAs(KespNoError); }, KespNoError, true},
        {"no status line, read as unexpected", 200, "<P>RETURN_VALUE=5</P>",
         [](ServiceCall& c) { c.readsMissingStatusAs(KespUnexpectedReply); }, KespUnexpectedReply, false},
        {"status 0", 200, "<P>RETURN_STATUS=0</P>\r\n<P>RETURN_VALUE=5</P>", plain, KespNoError, true},
        {"a failure status", 200, "<P>RETURN_STATUS=18</P>", plain, KespNegativeCash, false},
        {"a status that is no number", 200, "<P>RETURN_STATUS=busy</P>", plain, KespUnexpectedReply, false},
        {"status 1 without re-logon", 200, "<P>RETURN_STATUS=1</P>", [](ServiceCall& c) { c.withoutReLogon(); },
         KespNotLogon, false},
    };
    for (const Case& c : cases) {
        serve(c.body, c.http);
        ServiceCall call = ServiceCall::toAddress(address(QStringLiteral("/api/x.aspx?a=1")));
        c.rules(call);
        bool readAsSuccess = false;
        // Only the two cases read as success may get here, and both bodies carry RETURN_VALUE=5,
        // so one expected number serves them all.
        const quint64 code = call.run([&](const ServiceReply& reply) {
            readAsSuccess = true;
            EXPECT_EQ(reply.number("RETURN_VALUE"), 5u) << c.what;
            return KespNoError;
        });
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(readAsSuccess, c.readAsSuccess) << c.what;
    }

    // The call's own failure reading sees every status but "0".
    serve("<P>RETURN_STATUS=2</P>\r\n<P>RETURN_STATUSDESCR=locked</P>");
    QString text;
    const quint64 mapped = ServiceCall::toAddress(address(QStringLiteral("/api/x.aspx")))
                               .run([](const ServiceReply&) { return KespNoError; },
                                    [&text](const ServiceReply& reply) -> quint64 {
                                        text = reply.value("RETURN_STATUSDESCR");
                                        // KespFileError (4) differs from both the status sent (2)
                                        // and the fallback KespNetError (3), so the test can pass
                                        // only if this reader picked the code.
                                        return reply.status() == QStringLiteral("2") ? KespFileError : KespNetError;
                                    });
    EXPECT_EQ(mapped, KespFileError);
    EXPECT_EQ(text, QStringLiteral("locked"));
}

// Status 1: the re-logon runs once and the whole call again, so the repeated
// request carries the new session id in its address and in its values.
TEST_F(ServiceCallTest, LostSessionRepeatsTheCallWithTheNewSession) {
    // Guards pageRequests, so the count stays right even if the server runs this handler for
    // several requests at once.
    std::mutex lock;
    int pageRequests = 0;
    m_server = std::make_unique<vlmtest::LocalHttpServer>([&](vlmtest::LocalHttpServer&, int fd,
                                                              const vlmtest::RecordedRequest& request) {
        QByteArray body = "<P>RETURN_STATUS=0</P>\r\n";  // the redirect: the working host serves every page
        if (request.target.startsWith("/api/x.aspx")) {
            std::lock_guard<std::mutex> g(lock);
            // The first page request is told that its session is lost; every later one succeeds
            // with 7. A third request would therefore not show in the code or the value, and only
            // the count of pages below catches it.
            body = ++pageRequests == 1 ? "<P>RETURN_STATUS=1</P>\r\n" : "<P>RETURN_STATUS=0</P><P>RETURN_VALUE=7</P>";
        }
        return vlmtest::LocalHttpServer::send(fd, vlmtest::LocalHttpServer::response(200, body));
    });
    vlmtest::ClientSetup::pointAt(QString::fromLatin1(m_server->hostPort()));
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    api.setSessionID(QStringLiteral("s1"));
    int logons = 0;
    // The handler itself stores the new session id before it reports success, and the repeated
    // call picks up s2 from there. Without that step the second request would carry s1 again.
    TransferApiUtil::SetReLogonHandler([&] {
        ++logons;
        api.setSessionID(QStringLiteral("s2"));
        return quint64(KespNoError);
    });

    quint64 value = 0;
    // ServiceCall::sessionID stands for the current session rather than a fixed text, so the same
    // call gives s1 on the first sending and s2 on the second. The values fill the format in
    // order: %@ takes the session, %d takes 3.
    const quint64 code = ServiceCall(QStringLiteral("/api/x.aspx?sesID=%@&n=%d"), {ServiceCall::sessionID, "3"})
                             .append(QStringLiteral("&z=1"))
                             .run([&value](const ServiceReply& reply) {
                                 value = reply.number("RETURN_VALUE");
                                 return KespNoError;
                             });
    EXPECT_EQ(code, KespNoError);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(logons, 1);
    QList<vlmtest::RecordedRequest> pages;
    for (const vlmtest::RecordedRequest& r : m_server->requests())
        if (r.target.startsWith("/api/x.aspx")) pages << r;
    // Exactly one repeat is allowed. ASSERT stops the test here on any other count, because the
    // lines below index both entries.
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages[0].target, "/api/x.aspx?sesID=s1");
    // The address keeps only sesID, while the body holds all the values: the format's own, then
    // srcID and refID, which the call adds, then the appended z.
    EXPECT_EQ(pages[0].body, "sesID=s1&n=3&srcID=0&refID=0&z=1");
    EXPECT_EQ(pages[1].target, "/api/x.aspx?sesID=s2");
    EXPECT_EQ(pages[1].body, "sesID=s2&n=3&srcID=0&refID=0&z=1");
}

// Values are taken by position, whatever the placeholder's kind: in the first case %d takes "2"
// and %qu takes "4", all given as text.
TEST(PageFormat, PlaceholdersFillLeftToRight) {
    const struct {
        const char* format;
        QStringList values;
        const char* filled;
    } cases[] = {
        {"a=%@&b=%d&c=%f&d=%qu&e=%lld", {"1", "2", "3", "4", "5"}, "a=1&b=2&c=3&d=4&e=5"},
        {"x=%@&y=%@", {"%@%d", "v"}, "x=%@%d&y=v"},  // inserted text is not scanned again
        {"x=%@&y=%@", {"1"}, "x=1&y=%@"},            // placeholders beyond the values stay
        {"p=100%&q=%@", {"1"}, "p=100%&q=1"},        // a "%" that starts no placeholder stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(fillPageFormat(QString::fromLatin1(c.format), c.values), QString::fromLatin1(c.filled)) << c.format;
}

// The names keep the wire's values: a typo in the table would pass every test
// written with the names.
TEST(ResultCodes, NamesKeepTheWireValues) {
    // The right column holds bare numbers, so renumbering a name makes its row fail. The loop sees
    // only the rows listed here: a new code is unchecked until it gets one.
    const struct {
        quint64 named;
        quint64 wire;
    } cases[] = {
        {KespNoError, 0},
        {KespNotLogon, 1},
        {KespUnexpectedReply, 2},
        {KespNetError, 3},
        {KespFileError, 4},
        {KespInvalidpath, 5},
        {KespCancelled, 6},
        {KespParameterError, 7},
        {KespPermissionDenied, 8},
        {KespOperationFailed, 9},
        {KespNoSpace, 10},
        {KespDuplicatedName, 11},
        {KespEncryNoPassword, 12},
        {KespIllegal, 13},
        {KespNoDownloadBytesShare, 14},
        {KespDownloadPaidFile, 15},
        {KespNegativeCash, 18},
        {KespNoActiveAccount, 21},
        {KespEmailMissing, 22},
        {KespInvalidEmail, 23},
        {KespInvalidRotateType, 51},
        {KespFileMissing, 52},
        {UserNotExist, 62},
        {KespMsgPassword, 63},
        {KespMaxFailedTimes, 65},
        {KespSubUserCannotLogon, 66},
        {KespAlreadyLogon, 67},
        {KespNeedTwoFactor, 69},
        {KespSubUserNeedTwoFactor, 71},
        {KespSubItemLimitation, 73},
        {KespServerFileMOdifyed, 74},
        {KespFreeSubItemLimit, 75},
        {KespPathInTransfer, 76},
        {KespFilePathMiss, 77},
        {KespFileNotExist, 78},
        {KespFailedRollBack, 79},
        {KespUploadFailed, 80},
        {KespLockRefused, 96},
        {KespLockedManually, 97},
        {KespFileLockedByOther, 98},
        {KespLockHeldByOther, 99},
        {KespUnlockRefused, 100},
        {KespFileNotLocked, 101},
        {KespLockedItemCopyMove, 102},
        {KespLockedItemDelete, 103},
        {KespLockedFileEdit, 104},
        {KespReLogonNeedsTwoFactor, 105},
        {SubUserNeedTwoFactorAuthentication, 106},
        {KespNameEmailEmpty, 201},
        {KespUserNotExist, 301},
        {KespPSWEmailFail, 401},
    };
    for (const auto& c : cases) EXPECT_EQ(c.named, c.wire);
}

}  // namespace
