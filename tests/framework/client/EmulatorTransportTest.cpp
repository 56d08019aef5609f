// The transport against the service emulator, checked in its request log:
// addresses, bodies and headers of representative calls, compressed listings
// and the service's faults.
#include <ClientTest.h>
#include <CurlHandleController.h>
#include <CurlWrapper.h>
#include <Functions.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

namespace {

// Sends calls through CurlWrapper to a local emulator and judges them by the reply text the client
// hands back and by what the emulator logged. SetUp points the client at the emulator, each test
// logs on through logOn, and the session it returns goes into the listing addresses. The session,
// the user agent and the stall limit are kept outside the fixture, so a test that changes the
// limit has to put it back.
class EmulatorTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_emu.isRunning());
        m_emu.applyToBundle(m_bundle);
        vlmtest::ClientSetup::pointAt(m_emu.hostPort());
        TransferApiUtil::shareTransferApiUtil().setUserAgent(QStringLiteral("Velmora File Manager for Mac"));
    }
    void TearDown() override {
        m_emu.expectNoViolations();  // every request kept the wire's rules
    }

    // Logs the seed's normal user on by hand (the logon call itself is not
    // part of the transport) and keeps the session.
    QString logOn() {
        const vlmtest::EmulatorUser user = m_emu.normalUser();
        const QString address =
            TransferApiUtil::GetFullURLWithSubURL(
                QStringLiteral(
                    "/api/secure/ApiLogon.aspx?username=%1&password=%2&encrypt=false&DeviceID=%3&ReturnLogonStatus=1"))
                .arg(TransferApiUtil::EncodeURL(user.name), TransferApiUtil::EncodeURL(user.password),
                     QStringLiteral("dev-1"));
        const QString reply = CurlWrapper::GetURLReturnValue(address);
        // ASSERT macros need a function returning void, so a failed logon is only recorded here
        // and the test goes on with whatever session the reply held.
        EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), reply), "0") << reply.toStdString();
        const QString session = Functions::GetValueByKey(QStringLiteral("RETURN_SESSIONID"), reply);
        // Later requests take the sesID of their query from here, even when the address given
        // names no session, as with the settings page.
        TransferApiUtil::shareTransferApiUtil().setSessionID(session);
        return session;
    }
    QString listingAddress(const QString& session, bool compressed) {
        // The backslash of the root encodes to %5C. One arg call with all values fills the markers
        // in a single pass and leaves it alone; with chained calls its %5 would be taken for the
        // fifth marker and become 3000C.
        QString address = TransferApiUtil::GetFullURLWithSubURL(
                              QStringLiteral("/api/file/GetFolderFileList.aspx?sesID=%1&parentPath=%2&recursive=%3&"
                                             "fetchMethod=%4&fetchNumber=%5&newReturn=1"))
                              .arg(session, TransferApiUtil::EncodeURL(QStringLiteral("\\")), QStringLiteral("0"),
                                   QStringLiteral("0"), QStringLiteral("3000"));
        if (compressed) address += QStringLiteral("&velmorazip=true");
        return address;
    }

    vlmtest::TestHome m_home;
    vlmtest::Emulator m_emu;
    vlmtest::FixtureBundle m_bundle;
    vlmtest::ClientSetup m_client;
};

QString status(const QString& reply) { return Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), reply); }

}  // namespace

TEST_F(EmulatorTransportTest, AddressBodyAndHeadersOfRepresentativeCalls) {
    const QString session = logOn();
    ASSERT_FALSE(session.isEmpty());
    const QString listing = CurlWrapper::GetURLReturnValue(listingAddress(session, false));
    EXPECT_EQ(status(listing), "0") << listing.toStdString();
    // The settings page: no query, no fragment.
    EXPECT_EQ(status(CurlWrapper::GetURLReturnValue(m_emu.hostPort() + QStringLiteral("/api/file/setting.aspx"))), "0");

    const auto log = m_emu.requests();
    // A redirect request goes ahead of the logon, then come the listing and the settings page.
    // Fatal, since the lines below index the log.
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log[0].path, "/api/Redirect.aspx");
    EXPECT_EQ(log[0].query, "sesID=");
    EXPECT_EQ(log[0].body, "srcID=0&refID=0");

    EXPECT_EQ(log[1].path, "/api/secure/ApiLogon.aspx");
    EXPECT_EQ(log[1].query, "sesID=");
    EXPECT_EQ(log[1].param(QStringLiteral("username")), m_emu.normalUser().name);
    EXPECT_EQ(log[1].param(QStringLiteral("password")), m_emu.normalUser().password);

    EXPECT_EQ(log[2].path, "/api/file/GetFolderFileList.aspx");
    EXPECT_EQ(log[2].query, "sesID=" + session.toUtf8());
    // The query of the given address travels as the body, with srcID and refID added, while the
    // query sent keeps just the session.
    EXPECT_EQ(log[2].body, "sesID=" + session.toUtf8() +
                               "&parentPath=%5C&recursive=0&fetchMethod=0&fetchNumber=3000&newReturn=1"
                               "&srcID=0&refID=0");
    EXPECT_EQ(log[2].sessionId, session);

    EXPECT_EQ(log[3].path, "/api/file/setting.aspx");
    EXPECT_EQ(log[3].query, "sesID=" + session.toUtf8());
    // An address without a query gets an empty body, without even srcID and refID, yet still goes
    // out as a POST.
    EXPECT_TRUE(log[3].body.isEmpty());

    for (const auto& r : log) {
        EXPECT_EQ(r.method, "POST") << r.path.toStdString();
        EXPECT_EQ(r.header("User-Agent"), "Velmora File Manager for Mac") << r.path.toStdString();
        // libcurl may add Expect: 100-continue to a POST and wait for the server's answer before
        // sending the body.
        EXPECT_TRUE(r.header("Expect").isEmpty()) << r.path.toStdString();
    }
}

TEST_F(EmulatorTransportTest, CompressedListingsDecodeToThePlainOne) {
    const QString session = logOn();
    const auto plain = Functions::GetValueArrayByKeyEx(CurlWrapper::GetURLReturnValue(listingAddress(session, false)));
    ASSERT_TRUE(plain.has_value());
    // An empty list would pass the remainder test and match other empty lists, proving nothing.
    ASSERT_FALSE(plain->isEmpty());
    EXPECT_EQ(plain->size() % 14, 0);
    for (bool gzip : {false, true}) {
        m_emu.useGzip(gzip);
        const QString reply = CurlWrapper::GetURLReturnValue(listingAddress(session, true));
        EXPECT_EQ(Functions::GetValueArrayByKeyEx(reply), plain) << (gzip ? "gzip" : "zlib");
    }
    const auto log = m_emu.requests(QStringLiteral("/api/file/GetFolderFileList.aspx"));
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[2].param(QStringLiteral("velmorazip")), "true");
}

TEST_F(EmulatorTransportTest, ServiceFaultsBecomeTheNetworkFailure) {
    const QString session = logOn();
    const QString page = QStringLiteral("/api/file/GetFolderFileList.aspx");
    // 22 is curl's code for an HTTP error and 18 for a transfer cut short. The error page has 0:
    // the transfer worked, yet its content is no API reply.
    struct Case {
        const char* name;
        std::function<void()> arm;
        const char* curlCode;  // null: any
    } cases[] = {
        {"HTTP 500", [&] { m_emu.failWithHttp500(page, 1); }, "22"},
        {"HTTP 500 whose body says status 0", [&] { m_emu.failWithHttp500(page, 1, true); }, "22"},
        {"error page", [&] { m_emu.redirectToErrorPage(page, 1); }, "0"},
        {"cut connection", [&] { m_emu.cutConnectionAfter(page, 10, 1); }, "18"},
    };
    for (const Case& c : cases) {
        c.arm();
        const QString reply = CurlWrapper::GetURLReturnValue(listingAddress(session, false));
        // The client's own status 3 replaces whatever the service sent, so a body claiming status
        // 0 under a 500 is not believed.
        EXPECT_EQ(status(reply), "3") << c.name;
        EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("CurlErrorCode"), reply), c.curlCode) << c.name;
        m_emu.clearFaults();
    }
    // A stall longer than the (shortened) stall rule.
    CurlHandleController::SetConnectionTimeOutForTesting(1.0);
    m_emu.setDelay(page, 5000, 1);
    const QString stalled = CurlWrapper::GetURLReturnValue(listingAddress(session, false));
    // 42 is curl's code for a transfer aborted by a callback: the client's stall rule ends it, not
    // curl's own timeout, which would give 28.
    EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("CurlErrorCode"), stalled), "42");
    m_emu.clearFaults();
    // The limit is set through a static call and would last into later tests.
    CurlHandleController::SetConnectionTimeOutForTesting(dConnectionTimeOut);
    EXPECT_EQ(status(CurlWrapper::GetURLReturnValue(listingAddress(session, false))), "0") << "works again";
}
