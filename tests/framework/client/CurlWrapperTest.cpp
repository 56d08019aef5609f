// One API request through CurlWrapper against a local server: what travels on
// the wire, how replies are decoded, and how failures, cancel and stalls end.
#include <CurlHandleController.h>
#include <CurlWrapper.h>
#include <Functions.h>
#include <ManageDebugLog.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iterator>
#include <thread>

#include <LocalHttpServer.h>

using vlmtest::LocalHttpServer;
using vlmtest::RefusingPort;

namespace {

// The session ID, the user agent and the stall limit live in process-wide state that CurlWrapper
// reads on each request, so a value set by one test would show up in the next. The fixture notes
// the first two before a test and puts all three back afterwards; tests may change them freely and
// need no clean-up of their own. gtest runs TearDown even when an ASSERT has ended the test early.
class CurlWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
        m_savedSession = api.sessionID();
        m_savedAgent = api.userAgent();
    }
    void TearDown() override {
        // The log writes on its own thread: let it finish inside the temporary home.
        ManageDebugLog::shareManageDebugLog().waitUntilWritten(5000);
        TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
        api.setSessionID(m_savedSession);
        api.setUserAgent(m_savedAgent);
        CurlHandleController::SetConnectionTimeOutForTesting(dConnectionTimeOut);
    }
    // The rest of the address is read as Latin-1, one character per byte: "\xE9" becomes U+00E9,
    // and turning that into UTF-8 is left to the code under test.
    static QString url(const LocalHttpServer& server, const char* rest) {
        return QStringLiteral("http://") + QString::fromLatin1(server.hostPort()) + QString::fromLatin1(rest);
    }

    // Members are destroyed only after TearDown has returned, so the temporary home still exists
    // while the log is being written out there.
    vlmtest::TestHome m_home;
    vlmtest::FixtureBundle m_bundle;
    QString m_savedSession;
    QString m_savedAgent;
};

QString status(const QString& reply) { return Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), reply); }
QString curlCode(const QString& reply) { return Functions::GetValueByKey(QStringLiteral("CurlErrorCode"), reply); }

// Base64 of the text compressed by python3: "gzip" or "zlib" (length-prefixed).
QByteArray compressedFixture(const char* form, const QByteArray& text) {
    // The zlib form is a four-byte big-endian length of the plain text followed by the zlib
    // stream; a 51-byte listing starts with 00 00 00 33. The text is placed between single quotes
    // in the command, so it must not contain one itself. Both placeholders are filled by one arg()
    // call, so a percent sign in the text is not taken for a placeholder.
    const QString script =
        QStringLiteral(
            "python3 -c 'import sys,base64,gzip,zlib,struct; t=sys.argv[2].encode(); "
            "d=gzip.compress(t) if sys.argv[1]==\"gzip\" else struct.pack(\">I\",len(t))+zlib.compress(t); "
            "sys.stdout.write(base64.b64encode(d).decode())' %1 '%2'")
            .arg(QLatin1String(form), QString::fromUtf8(text));
    QByteArray out;
    // EXPECT does not leave the function: after a failed command the caller still gets whatever
    // was written to out, and its own comparison runs on that.
    EXPECT_EQ(vlmtest::runCommand(script, &out), 0);
    return out;
}

}  // namespace

// The address is cut at its first question mark. What follows becomes the POST body unchanged,
// even a sesID or a second question mark in it, while the target is the path with the session ID
// put after it.
TEST_F(CurlWrapperTest, SessionIdTravelsInTheAddressAndTheQueryInTheBody) {
    LocalHttpServer server(LocalHttpServer::answer(200, "<P>RETURN_STATUS=0</P>\r\n"));
    TransferApiUtil::shareTransferApiUtil().setSessionID(QStringLiteral("S1"));
    TransferApiUtil::shareTransferApiUtil().setUserAgent(QStringLiteral("Velmora File Manager for Mac"));

    const QByteArray longValue(3000, 'x');  // large enough that libcurl would otherwise ask to continue
    struct Case {
        const char* address;
        QByteArray target;
        QByteArray body;
    } cases[] = {
        {"/api/file/GetFolderFileList.aspx?sesID=S1&parentPath=%2F", "/api/file/GetFolderFileList.aspx?sesID=S1",
         "sesID=S1&parentPath=%2F"},
        {"/api/file/setting.aspx", "/api/file/setting.aspx?sesID=S1", ""},
        {"/api/x.aspx?a=1?b=2", "/api/x.aspx?sesID=S1", "a=1?b=2"},
        // Not ASCII (the address is read as Latin-1 here): sent in UTF-8,
        // the last character as much as the first.
        {"/api/x.aspx?n=caf\xE9", "/api/x.aspx?sesID=S1", "n=caf\xC3\xA9"},
        {"/api/x.aspx?\xE9=1", "/api/x.aspx?sesID=S1", "\xC3\xA9=1"},
    };
    // The calls run one after another, so the server records them in table order, and the long
    // request that follows gets the index just past the table.
    for (const Case& c : cases) EXPECT_EQ(status(CurlWrapper::GetURLReturnValue(url(server, c.address))), "0");
    EXPECT_EQ(status(CurlWrapper::GetURLReturnValue(url(server, "/api/big.aspx?v=") + QString::fromLatin1(longValue))),
              "0");

    const auto requests = server.requests();
    const size_t count = std::size(cases);
    // Five table rows and the long request make six. This has to be an ASSERT, because the loop
    // below indexes the list without checking.
    ASSERT_EQ(requests.size(), count + 1);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(requests[i].method, "POST") << i;
        EXPECT_EQ(requests[i].target, cases[i].target) << i;
        EXPECT_EQ(requests[i].body, cases[i].body) << i;
        // The length counts UTF-8 bytes, not characters: "n=café" has six characters but must
        // announce 7. An address without a query must still announce 0.
        EXPECT_EQ(requests[i].header("Content-Length"), QByteArray::number(cases[i].body.size())) << i;
    }
    EXPECT_EQ(requests[count].body, "v=" + longValue);
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("User-Agent"), "Velmora File Manager for Mac");
        // libcurl adds an Expect header to large POST bodies by itself and then waits for the
        // server's go-ahead before sending them; the 3002-byte body is the one that puts this to
        // the test.
        EXPECT_FALSE(r.hasHeader("Expect")) << r.target.constData();
        EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    }
}

TEST_F(CurlWrapperTest, NoSessionGivesAnEmptySesIdAndPooledHandlesKeepTheConnection) {
    LocalHttpServer server(LocalHttpServer::answer(200, "<P>RETURN_STATUS=0</P>\r\n"));
    TransferApiUtil::shareTransferApiUtil().setSessionID(QStringLiteral(""));
    // Each request has ended before the next begins, so its handle is back in the pool and can be
    // taken again with its connection still open.
    for (int i = 0; i < 5; ++i) CurlWrapper::GetURLReturnValue(url(server, "/api/Redirect.aspx?srcID=0&refID=0"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].target, "/api/Redirect.aspx?sesID=");
    // Five requests over one connection: a handle that dropped its connection between calls would
    // raise this number.
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(CurlHandleController::ConnectionCount(), 0) << "no registry entry outlives its request";
}

TEST_F(CurlWrapperTest, RepliesAreDecodedOrTurnedIntoTheNetworkFailure) {
    const QByteArray listing = "<P>RETURN_STATUS=0</P>\r\n<P>RETURN_OBJNAME=a b</P>\r\n";
    // A row is checked in one of two ways: against an exact reply, or, when expected is null,
    // against the status and curl code of the failure reply. Code 0 there means that the transfer
    // itself succeeded and the body was recognised as the error page; 22 is libcurl's code for an
    // HTTP status of 400 or above.
    struct Case {
        const char* name;
        int httpStatus;
        QByteArray body;
        QString expected;    // exact reply, when not null
        const char* status;  // else RETURN_STATUS and CurlErrorCode
        const char* curlCode;
    } cases[] = {
        {"plain", 200, listing, QString::fromLatin1(listing), nullptr, nullptr},
        {"base64 gzip", 200, compressedFixture("gzip", listing), QString::fromLatin1(listing), nullptr, nullptr},
        {"base64 zlib", 200, compressedFixture("zlib", listing), QString::fromLatin1(listing), nullptr, nullptr},
        {"base64 of no compressed stream", 200, "QUJDREVGR0g=", QStringLiteral(""), nullptr, nullptr},
        {"empty body", 200, "", QStringLiteral(""), nullptr, nullptr},
        {"error page", 302, "<a href=\"/errorpage.aspx?code=1\">moved</a>", QString(), "3", "0"},
        {"error page behind a byte that does not decode", 302, "\xC3/errorpage.aspx?code=1", QString(), "3", "0"},
        {"the error page's address alone", 200, "/errorpage.aspx?", QString(), "3", "0"},
        {"question marks, no error page", 200, "<P>RETURN_STATUS=0</P><P>Q=?a?/errorpage.aspx</P>?",
         QStringLiteral("<P>RETURN_STATUS=0</P><P>Q=?a?/errorpage.aspx</P>?"), nullptr, nullptr},
        {"error page, base64 gzip", 200, compressedFixture("gzip", "<a href=\"/errorpage.aspx?code=1\">moved</a>"),
         QString(), "3", "0"},
        {"text beyond ASCII", 200, "<P>RETURN_STATUS=0</P>\r\n<P>RETURN_OBJNAME=caf\xC3\xA9</P>\r\n",
         QStringLiteral("<P>RETURN_STATUS=0</P>\r\n<P>RETURN_OBJNAME=caf\u00e9</P>\r\n"), nullptr, nullptr},
        {"HTTP 500", 500, "<P>RETURN_STATUS=0</P>\r\n", QString(), "3", "22"},
        {"HTTP 404", 404, "not found", QString(), "3", "22"},
    };
    for (const Case& c : cases) {
        // A new server for each row, so every request is answered with that row's status and body
        // alone.
        LocalHttpServer server(LocalHttpServer::answer(c.httpStatus, c.body));
        const QString reply = CurlWrapper::GetURLReturnValue(url(server, "/api/file/x.aspx?a=1"));
        // Checked apart from the text because Qt treats a null and an empty QString as equal, so
        // the comparison below would let a null reply pass where an empty one is expected.
        EXPECT_FALSE(reply.isNull()) << c.name;
        if (!c.expected.isNull()) {
            EXPECT_EQ(reply, c.expected) << c.name;
        } else {
            EXPECT_TRUE(reply.startsWith("<P>RETURN_STATUS=3</P>\r\n<P>RETURN_STATUSDESCR=</P>\r\n")) << c.name;
            EXPECT_EQ(status(reply), c.status) << c.name;
            EXPECT_EQ(curlCode(reply), c.curlCode) << c.name;
        }
    }
}

TEST_F(CurlWrapperTest, RefusedConnectionGivesStatusThreeWithLibcurlsCode) {
    RefusingPort refusing;
    const QString reply =
        CurlWrapper::GetURLReturnValue(QStringLiteral("http://127.0.0.1:%1/api/x.aspx?a=1").arg(refusing.port()));
    EXPECT_EQ(status(reply), "3");
    // 7 is libcurl's code for a connection that could not be made.
    EXPECT_EQ(curlCode(reply), "7");
    EXPECT_FALSE(Functions::GetValueByKey(QStringLiteral("CurlErrorDesc"), reply).isEmpty());
}

TEST_F(CurlWrapperTest, CancelFromAnotherThreadEndsTheRequest) {
    LocalHttpServer server(LocalHttpServer::neverAnswer());
    // Requests are cancelled by thread ID, so the worker hands over its own before it enters the
    // blocking call.
    std::promise<std::thread::id> worker;
    auto started = std::chrono::steady_clock::now();
    // The future is declared after the server and so is destroyed before it, and the destructor of
    // a future from std::async waits for the task. The references captured here therefore stay
    // valid even if the ASSERT below returns early.
    auto result = std::async(std::launch::async, [&] {
        worker.set_value(std::this_thread::get_id());
        return CurlWrapper::GetURLReturnValue(url(server, "/api/x.aspx?a=1"));
    });
    // The loop that follows waits until the request has reached the server. Cancelling a thread
    // that has no registry entry does nothing, so a cancel sent too early would be lost.
    const std::thread::id id = worker.get_future().get();
    while (server.requestCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(CurlHandleController::IsCancelConnection(id));
    // Restarted here so that the latency covers only the time from the cancel to the end of the
    // request, not the connecting before it.
    started = std::chrono::steady_clock::now();
    CurlHandleController::CancelConnection(id);
    // The server never answers and the stall rule is 120 s: only the cancel
    // can end the request. The progress callback runs about once a second, so
    // the request ends within about a second; the bound leaves room for loaded
    // machines.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto latency = std::chrono::steady_clock::now() - started;
    const QString reply = result.get();
    EXPECT_EQ(status(reply), "3");
    EXPECT_EQ(curlCode(reply), "42");  // aborted by the progress callback
    EXPECT_LT(latency, std::chrono::seconds(3));
    // An aborted request must take its entry out of the registry just as a completed one does.
    EXPECT_EQ(CurlHandleController::ConnectionCount(), 0);
}

// The limit applies to the time without progress, not to the whole request. With a limit of 1 s, a
// silent server ends the request, while a reply that takes about 3 s arrives complete.
TEST_F(CurlWrapperTest, StallRuleAbortsSilenceButNotATrickle) {
    CurlHandleController::SetConnectionTimeOutForTesting(1.0);
    {
        LocalHttpServer silent(LocalHttpServer::neverAnswer());
        // Run on another thread so that the wait for it can have a limit.
        auto result = std::async(std::launch::async,
                                 [&] { return CurlWrapper::GetURLReturnValue(url(silent, "/api/x.aspx?a=1")); });
        ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const QString reply = result.get();
        EXPECT_EQ(status(reply), "3");
        // The same code as after a cancel, although nobody cancelled: here it is the stall rule
        // that makes the progress callback abort.
        EXPECT_EQ(curlCode(reply), "42");
    }
    {
        // One byte every 0.3 s for about 3 s: each write restarts the timer.
        const QByteArray body = "<P>RETURN_STATUS=0</P>";
        LocalHttpServer trickle([&](LocalHttpServer& server, int fd, const vlmtest::RecordedRequest&) {
            if (!LocalHttpServer::send(
                    fd, "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"))
                return false;
            for (int i = 0; i < body.size(); ++i) {
                // The body has 22 bytes: the first 12 go out without a pause, and each of the last
                // 10 waits 300 ms. That adds up to 3 s, three times the limit, with every single
                // gap well below it.
                if (i >= body.size() - 10 && !server.sleepFor(300)) return false;
                if (!LocalHttpServer::send(fd, body.mid(i, 1))) return false;
            }
            return true;
        });
        EXPECT_EQ(CurlWrapper::GetURLReturnValue(url(trickle, "/api/x.aspx?a=1")), QString::fromLatin1(body));
    }
}

// A pooled handle goes back with the options every API request sets; what
// differs between requests must not come along to the next one on it: a total
// time-out stays with the request that had it, and each request sends its own
// address, body and headers only.
TEST_F(CurlWrapperTest, ARequestsOwnOptionsDoNotReachTheNextOnTheSameHandle) {
    const QByteArray reply = "<P>RETURN_STATUS=0</P>\r\n";
    LocalHttpServer slow([&](LocalHttpServer& server, int fd, const vlmtest::RecordedRequest&) {
        // The answer comes after 700 ms, later than the 250 ms time-out of some steps, so those
        // must fail, and a time-out left on the handle would make the steps without one fail too.
        if (!server.sleepFor(700)) return false;
        return LocalHttpServer::send(
            fd, "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(reply.size()) + "\r\n\r\n" + reply);
    });
    // Steps with and without a time-out alternate, so each one without follows one that had it.
    // The last step has no query and comes after one that did, which would reveal a body left on
    // the handle. A totalTimeOutMs of 0 sets no limit.
    struct Step {
        const char* rest;
        long totalTimeOutMs;
        const char* curlCode;  // null: the reply comes back
    } steps[] = {
        {"/api/a.aspx?a=1", 250, "28"},
        {"/api/b.aspx?b=2&c=3", 0, nullptr},
        {"/api/c.aspx?d=4", 250, "28"},
        {"/api/d.aspx", 0, nullptr},
    };
    TransferApiUtil::shareTransferApiUtil().setSessionID(QStringLiteral("S1"));
    for (const Step& step : steps) {
        const QString got = CurlWrapper::GetURLReturnValue(url(slow, step.rest), step.totalTimeOutMs);
        // 28 is libcurl's code for an operation that timed out.
        if (step.curlCode)
            EXPECT_EQ(curlCode(got), step.curlCode) << step.rest;
        else
            EXPECT_EQ(got, QString::fromLatin1(reply)) << step.rest << ": no time-out of an earlier request";
    }
    const auto requests = slow.requests();
    // The two timed-out requests count as well: the server had received them in full before it
    // began to wait.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].target, "/api/b.aspx?sesID=S1");
    EXPECT_EQ(requests[1].body, "b=2&c=3");
    EXPECT_EQ(requests[3].target, "/api/d.aspx?sesID=S1");
    EXPECT_EQ(requests[3].body, "") << "no body of an earlier request";
    // Names only, in lower case and in the order sent. Values such as Content-Length rightly
    // differ between requests, but a header added, lost or repeated through reuse of the handle
    // changes this list.
    const auto names = [](const vlmtest::RecordedRequest& request) {
        QList<QByteArray> out;
        for (const auto& header : request.headers) out << header.first.toLower();
        return out;
    };
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(names(request), names(requests[0])) << request.target.constData();
        EXPECT_EQ(request.header("Content-Length"), QByteArray::number(request.body.size()));
    }
    EXPECT_EQ(CurlHandleController::ConnectionCount(), 0);
}

// Uses no fixture, so it empties the registry first and puts the stall limit back itself.
TEST(CurlHandleController, RegistryFindsEntriesByThreadAndByPaths) {
    CurlHandleController::RemoveAllConnections();
    const std::thread::id self = std::this_thread::get_id();
    // A thread without an entry counts as timed out, whereas one whose entry has not been started
    // does not, as the checks further down show.
    EXPECT_TRUE(CurlHandleController::IsTimeOutSinceNow(self)) << "no entry counts as timed out";
    EXPECT_FALSE(CurlHandleController::IsCancelConnection(self));
    CurlHandleController::CancelConnection(self);  // no entry: no effect

    std::thread::id other;
    // This thread has ended, but its ID still differs from that of the running test thread, which
    // is all the registry needs as a second key.
    std::thread([&] { other = std::this_thread::get_id(); }).join();
    auto mine = CurlConnectionInfo::initWith(nullptr, self, QString(), QString());
    auto transfer =
        CurlConnectionInfo::initWith(nullptr, other, QStringLiteral("/Docs/A.txt"), QStringLiteral("/home/u/a.txt"));
    EXPECT_EQ(mine->svrPath, "");
    CurlHandleController::AddConnectionInfo(mine);
    // Adding the same entry again, or a null one, changes nothing: four calls leave two entries.
    CurlHandleController::AddConnectionInfo(mine);
    CurlHandleController::AddConnectionInfo(transfer);
    CurlHandleController::AddConnectionInfo(nullptr);
    EXPECT_EQ(CurlHandleController::ConnectionCount(), 2);

    EXPECT_FALSE(CurlHandleController::IsTimeOutSinceNow(self)) << "not started yet";
    CurlHandleController::SetStartTimeToNow(self);
    EXPECT_FALSE(CurlHandleController::IsTimeOutSinceNow(self));
    CurlHandleController::SetConnectionTimeOutForTesting(0.05);
    // Twice the 0.05 s limit passes without a new start time, so the started entry expires. The
    // other entry has no start time to measure from and does not, however small the limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(CurlHandleController::IsTimeOutSinceNow(self));
    EXPECT_FALSE(CurlHandleController::IsTimeOutSinceNow(other)) << "never started";
    CurlHandleController::SetConnectionTimeOutForTesting(dConnectionTimeOut);

    // The server path matches apart from its case, but the local path names another file, so the
    // transfer must go on.
    CurlHandleController::CancelConnectionWithPath(QStringLiteral("/docs/a.TXT"), QStringLiteral("/home/u/other"));
    EXPECT_FALSE(CurlHandleController::IsCancelConnection(other)) << "both paths must match";
    // Now both paths match when case is ignored. The entry of this thread was registered without
    // paths and stays untouched.
    CurlHandleController::CancelConnectionWithPath(QStringLiteral("/docs/a.TXT"), QStringLiteral("/HOME/u/a.txt"));
    EXPECT_TRUE(CurlHandleController::IsCancelConnection(other));
    EXPECT_FALSE(CurlHandleController::IsCancelConnection(self));

    CurlHandleController::RemoveConnectionInfoWithThread(other);
    // The cancel mark goes away with its entry, so a later request on the same thread does not
    // start out cancelled.
    EXPECT_FALSE(CurlHandleController::IsCancelConnection(other));
    CurlHandleController::RemoveConnectionInfo(mine);
    EXPECT_EQ(CurlHandleController::ConnectionCount(), 0);
    // Puts an entry back into the empty registry, so that RemoveAllConnections has something to
    // remove.
    CurlHandleController::AddConnectionInfo(transfer);
    CurlHandleController::RemoveAllConnections();
    EXPECT_EQ(CurlHandleController::ConnectionCount(), 0);
}
