// Addresses of service pages: the web-application host, the source fragment,
// the scheme rule, and the re-logon hook of the API calls.
#include <ClientTest.h>
#include <CurlWrapper.h>
#include <Functions.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

using vlmtest::LocalHttpServer;

namespace {

// Pins how TransferApiUtil builds the addresses of service pages and how CallWithReLogon repeats a
// call. In the fixture's tests startWorkingHost() comes first: it runs a local server and points
// the client at it, so a later address call asks that server for the web-application host and the
// tests can count the requests. The SSL option and the logon handler live in TransferApiUtil, not
// in the fixture. The logon test needs no server, its calls being lambdas with scripted answers.
class RequestAddressTest : public ::testing::Test {
protected:
    // The working host answers Redirect.aspx with the given RETURN_WEBAPPURL.
    void startWorkingHost(const QByteArray& webAppURL) {
        const QByteArray reply = "<P>RETURN_STATUS=0</P>\r\n<P>RETURN_WEBAPPURL=" + webAppURL + "</P>\r\n";
        m_working = std::make_unique<LocalHttpServer>(LocalHttpServer::answer(200, reply));
        vlmtest::ClientSetup::pointAt(QString::fromLatin1(m_working->hostPort()));
    }

    vlmtest::TestHome m_home;
    vlmtest::FixtureBundle m_bundle;
    vlmtest::ClientSetup m_client;
    std::unique_ptr<LocalHttpServer> m_working;
};

}  // namespace

TEST_F(RequestAddressTest, WebApplicationHostIsLearntOnceAndTheFragmentAppended) {
    startWorkingHost("http://webapp.example:8443");
    // Two joins are covered: this path already has a query, so the fragment is added with an
    // ampersand, while the sign-in path below has none and gets a question mark. The %1 comes out
    // untouched.
    const QString balance = TransferApiUtil::GetFullURLWithSubURL(
        QStringLiteral("/api/secure/accountBalance.aspx?sesID=%1&action=refresh"));
    EXPECT_EQ(balance,
              "http://webapp.example:8443/api/secure/accountBalance.aspx?sesID=%1&action=refresh"
              "&srcID=0&refID=0");
    EXPECT_EQ(TransferApiUtil::GetFullURLWithSubURL(QStringLiteral("/secure/Software-Signin-SAML.aspx")),
              "http://webapp.example:8443/secure/Software-Signin-SAML.aspx?srcID=0&refID=0");

    const auto requests = m_working->requests();
    ASSERT_EQ(requests.size(), 1u) << "the host is asked for once";
    EXPECT_EQ(requests[0].target, "/api/Redirect.aspx?sesID=");
    EXPECT_EQ(requests[0].body, "srcID=0&refID=0");

    m_bundle.setSettings({{"srcID", "17"}, {"refID", "4"}});
    EXPECT_EQ(TransferApiUtil::GetSrcRefString(), "srcID=17&refID=4");
    EXPECT_EQ(TransferApiUtil::GetFullURLWithSubURLEx(QStringLiteral("/a.aspx"), QStringLiteral("other:81")),
              "http://other:81/a.aspx?srcID=17&refID=4");
}

TEST_F(RequestAddressTest, WithoutASchemeTheWorkingHostServesAndIsAskedEachTime) {
    startWorkingHost("webapp.example");
    const QString host = QString::fromLatin1(m_working->hostPort());
    // Both passes must give the working host. webapp.example has no scheme, so it is neither used
    // nor remembered, and the second address costs a second request.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(TransferApiUtil::GetFullURLWithSubURL(QStringLiteral("/api/x.aspx")),
                  "http://" + host + "/api/x.aspx?srcID=0&refID=0");
    EXPECT_EQ(m_working->requests().size(), 2u);
}

TEST_F(RequestAddressTest, HttpsWheneverTheClientOptionIsOn) {
    // The server's SSL switch does not matter: a missing or stripped switch
    // must not send the session over plain http.
    startWorkingHost("http://webapp.example");
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    const QString sub = QStringLiteral("/api/x.aspx");
    // The host was announced with http, yet the second pass expects https: the option in force at
    // the call picks the scheme, even after an earlier call has built the address with http.
    for (const bool client : {false, true}) {
        api.setEnableSSL(client);
        EXPECT_EQ(TransferApiUtil::GetFullURLWithSubURL(sub),
                  QLatin1String(client ? "https://" : "http://") + "webapp.example/api/x.aspx?srcID=0&refID=0")
            << client;
    }
    EXPECT_EQ(TransferApiUtil::checkFullURL(QString()), 3u);
    EXPECT_EQ(TransferApiUtil::checkFullURL(QStringLiteral("http://h/a.aspx")), 0u);
}

TEST(ReLogon, ACallRepeatsItselfOnceAfterASuccessfulLogon) {
    struct Case {
        const char* name;
        std::vector<quint64> answers;  // of the call, in turn
        bool handler;
        quint64 logon;
        quint64 expected;
        int calls;
        int logons;
    } cases[] = {
        {"success needs no logon", {0}, true, 0, 0, 1, 0},
        {"other status passes", {18}, true, 0, 18, 1, 0},
        {"lost session, logon, success", {1, 0}, true, 0, 0, 2, 1},
        {"lost again right after: no loop", {1, 1, 1}, true, 0, 1, 2, 1},
        {"failed logon gives its code", {1, 0}, true, 105, 105, 1, 1},
        {"nobody logged on: nothing to log on with", {1, 0}, false, 0, 1, 1, 0},
    };
    TransferApiUtil::shareTransferApiUtil().resetParams();
    for (const Case& c : cases) {
        int calls = 0;
        int logons = 0;
        // The handler holds references to this pass's counters, so it is replaced in each pass and
        // cleared after the loop.
        TransferApiUtil::SetReLogonHandler(c.handler ? std::function<quint64()>([&] {
            ++logons;
            return c.logon;
        })
                                                     : nullptr);
        // at() throws if the call runs more often than it has answers; the spare third answer in
        // the no-loop row lets one repeat too many show as a count of 3 instead. After a failed
        // logon the second answer is not fetched and 105 is the result.
        const quint64 result = TransferApiUtil::CallWithReLogon([&] { return c.answers.at(calls++); });
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
        EXPECT_EQ(logons, c.logons) << c.name;
    }
    TransferApiUtil::SetReLogonHandler(nullptr);
}
