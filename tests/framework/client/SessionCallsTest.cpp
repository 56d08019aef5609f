// The session family against the service emulator: logon forms and codes,
// two-factor confirmation, renewal and re-logon after a lost session (one
// re-logon for many threads), log-off, switching users; the account and
// folder calls serve as the calls that meet a lost session. Every test ends
// by checking that the debug log holds no password and no session id, and
// that every request kept the wire's rules.
#include <ClientTest.h>

#include <APISettings.h>
#include <AccountBalance.h>
#include <ManageDebugLog.h>
#include <ManageLogonStatus.h>
#include <PathInfo.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const QString kLogonPage = QStringLiteral("/api/secure/ApiLogon.aspx");
const QString kBalancePage = QStringLiteral("/api/secure/accountBalance.aspx");
const QString kListPage = QStringLiteral("/api/file/GetFolderFileList.aspx");
const QString kVerifyPage = QStringLiteral("/api/secure/VerifyDevice.aspx");
const QString kDevice = QStringLiteral("dev-test-1");

class LogonTest : public vlmtest::EmulatorClientTest {};

TEST_F(LogonTest, ByNameAndByEmailThenLogoffResetsTheSession) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();

    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    EXPECT_FALSE(session().isEmpty());
    EXPECT_TRUE(api.bSucessLogon());
    EXPECT_EQ(api.customerID(), QString::number(ann.customerId));
    EXPECT_EQ(api.userType(), ann.type);
    EXPECT_EQ(api.reLogOnRet(), 0);
    const vlmtest::EmulatorRequest byName = m_emu.requests(kLogonPage).last();
    EXPECT_EQ(byName.param(QStringLiteral("username")), ann.name);
    EXPECT_EQ(byName.param(QStringLiteral("password")), ann.password);  // "+", "&", "=", "%" survive the query
    EXPECT_EQ(byName.param(QStringLiteral("DeviceID")), kDevice);
    EXPECT_EQ(byName.param(QStringLiteral("encrypt")), QStringLiteral("false"));
    EXPECT_TRUE(byName.sessionId.isEmpty());

    ASSERT_EQ(TransferApiUtil::Logoff(), 0u);
    EXPECT_EQ(api.sessionID(), QStringLiteral(""));
    EXPECT_EQ(api.userName(), QStringLiteral(""));
    EXPECT_EQ(api.passWord(), QStringLiteral(""));
    EXPECT_FALSE(api.bSucessLogon());

    ASSERT_EQ(TransferApiUtil::Logon(ann.email, ann.password), 0u);
    const vlmtest::EmulatorRequest byEmail = m_emu.requests(kLogonPage).last();
    EXPECT_EQ(byEmail.param(QStringLiteral("email")), ann.email);
    EXPECT_TRUE(byEmail.param(QStringLiteral("username")).isNull());
    EXPECT_EQ(api.userName(), ann.name);  // the service's name replaces the e-mail typed
    session();
}

// A log-off of an older session (its generation read before a new logon
// completed) sends nothing and leaves the new session and its fields alone;
// the current generation's ends it.
TEST_F(LogonTest, LogoffOfAnOlderGenerationKeepsTheNewSession) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    const vlmtest::EmulatorUser bob = m_emu.secondUser();
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    const quint64 annGeneration = api.sessionGeneration();
    ASSERT_EQ(TransferApiUtil::Logon(bob.name, bob.password), 0u);
    const QString bobSession = session();
    m_emu.clearRequests();

    EXPECT_EQ(TransferApiUtil::Logoff(annGeneration), 0u);
    EXPECT_TRUE(m_emu.requests(kLogonPage).isEmpty());
    EXPECT_EQ(api.sessionID(), bobSession);
    EXPECT_EQ(api.userName(), bob.name);
    EXPECT_EQ(m_emu.liveSessions(bob.name), QStringList{bobSession});

    EXPECT_EQ(TransferApiUtil::Logoff(api.sessionGeneration()), 0u);
    EXPECT_EQ(m_emu.requests(kLogonPage).size(), 1);
    EXPECT_EQ(api.sessionID(), QStringLiteral(""));
    EXPECT_TRUE(m_emu.liveSessions(bob.name).isEmpty());
}

TEST_F(LogonTest, RefusedLogonsGiveTheirCodesAndNoSession) {
    const vlmtest::EmulatorUser bob = m_emu.secondUser();
    struct Case {
        const char* what;
        QString name;
        QString password;
        int forced;  // -1: the page answers itself
        quint64 code;
    };
    const Case cases[] = {
        {"wrong password", bob.name, QStringLiteral("not-the-password"), -1, 63},
        {"unknown user", QStringLiteral("nobody-here"), QStringLiteral("x"), -1, 63},
        {"service's 62", bob.name, bob.password, 62, 63},
        {"service's 71", bob.name, bob.password, 71, 106},
        {"inactive account", m_emu.user(QStringLiteral("inactive")).name,
         m_emu.user(QStringLiteral("inactive")).password, -1, 21},
    };
    for (const Case& c : cases) {
        if (c.forced >= 0) m_emu.forceStatus(kLogonPage, c.forced, 1);
        EXPECT_EQ(TransferApiUtil::Logon(c.name, c.password), c.code) << c.what;
        EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().sessionID(), QStringLiteral("")) << c.what;
        EXPECT_FALSE(TransferApiUtil::shareTransferApiUtil().bSucessLogon()) << c.what;
    }
}

TEST_F(LogonTest, TwoFactorRoadThroughVerifyDevice) {
    const vlmtest::EmulatorUser tom = m_emu.twoFactorUser();
    ASSERT_EQ(TransferApiUtil::Logon(tom.name, tom.password), 69u);
    const QString id = session();
    ASSERT_FALSE(id.isEmpty());

    const QString page = TransferApiUtil::GetTwoFactorAuthenticationURL(QStringLiteral("DedOD"), QStringLiteral("box"));
    // On the web-application host that the redirect named.
    EXPECT_TRUE(page.startsWith(m_emu.webBaseUrl() + QStringLiteral("/secure/mobiletfactorauthentication.aspx?SesID=") +
                                id + QStringLiteral("&DeviceID=") + kDevice +
                                QStringLiteral("&ClientType=DedOD&UserAgent=")))
        << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("&DeviceName=box&t=")));

    // Not yet confirmed, a network failure, a failure status: all refused with a text.
    EXPECT_FALSE(TransferApiUtil::verifyDeviceID().isEmpty());
    m_emu.failWithHttp500(kVerifyPage, 1);
    EXPECT_FALSE(TransferApiUtil::verifyDeviceID().isEmpty());
    m_emu.forceStatus(kVerifyPage, 9, 1);
    EXPECT_FALSE(TransferApiUtil::verifyDeviceID().isEmpty());

    m_emu.passTwoFactor(id);
    EXPECT_EQ(TransferApiUtil::verifyDeviceID(), QStringLiteral(""));
    EXPECT_EQ(m_emu.requests(kVerifyPage).last().param(QStringLiteral("DeviceID")), kDevice);
    // The device is now trusted: the next logon needs no confirmation.
    ASSERT_EQ(TransferApiUtil::Logoff(), 0u);
    EXPECT_EQ(TransferApiUtil::Logon(tom.name, tom.password), 0u);
    session();
}

TEST_F(LogonTest, ReLogonNeedingTwoFactorGives105AndAsksForLogoffOnce) {
    const vlmtest::EmulatorUser tom = m_emu.twoFactorUser();
    ManageLogonStatus& status = ManageLogonStatus::shareManageLogonStatus();
    ASSERT_EQ(TransferApiUtil::Logon(tom.name, tom.password), 69u);
    session();
    EXPECT_EQ(TransferApiUtil::TwoFactorAuthenticationLogo(tom.name, tom.password), 105u);
    EXPECT_EQ(status.logonStatus(), 1);
    status.setLogonStatus(0);
    EXPECT_EQ(TransferApiUtil::TwoFactorAuthenticationLogo(tom.name, tom.password), 105u);
    EXPECT_EQ(status.logonStatus(), 0);  // only the first time in the process
    session();
}

TEST_F(LogonTest, LostSessionRenewsFirstThenLogsOnAgainAndRepeatsTheCallOnce) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    const QString first = session();
    AccountBalance balance;

    // A renewable session: the renewal brings it back under a new id, no full
    // logon; the repeated call carries the new id.
    m_emu.clearRequests();
    m_emu.expireSessions(ann.name, true);
    EXPECT_EQ(TransferApiUtil::GetAccountBalance(balance), 0u);
    EXPECT_EQ(renewals(), 1);
    EXPECT_EQ(fullLogons(), 0);
    const QList<vlmtest::EmulatorRequest> renewed = m_emu.requests(kBalancePage);
    ASSERT_EQ(renewed.size(), 2);
    const QString afterRenewal = session();
    EXPECT_NE(afterRenewal, first);
    EXPECT_EQ(renewed.at(0).sessionId, first);
    EXPECT_EQ(renewed.at(1).sessionId, afterRenewal);
    EXPECT_EQ(m_emu.liveSessions(ann.name), QStringList{afterRenewal});

    // A session that is gone: renewal (1), then one full logon, then the call again.
    m_emu.clearRequests();
    m_emu.expireSessions(ann.name, false);
    EXPECT_EQ(TransferApiUtil::GetAccountBalance(balance), 0u);
    EXPECT_EQ(renewals(), 1);
    EXPECT_EQ(fullLogons(), 1);
    const QList<vlmtest::EmulatorRequest> calls = m_emu.requests(kBalancePage);
    ASSERT_EQ(calls.size(), 2);
    const QString second = session();
    EXPECT_NE(second, afterRenewal);
    EXPECT_EQ(calls.at(1).sessionId, second);
    EXPECT_EQ(balance.maxSpace(), 2048ull << 20);
    EXPECT_EQ(balance.userType(), ann.type);
    EXPECT_TRUE(TransferApiUtil::shareTransferApiUtil().isShowHideFolder());

    // Status 1 again right after the re-logon: the call gives up with 1.
    m_emu.clearRequests();
    m_emu.forceStatus(kBalancePage, 1, 2);
    EXPECT_EQ(TransferApiUtil::GetAccountBalance(balance), 1u);
    EXPECT_EQ(m_emu.requests(kBalancePage).size(), 2);
    session();
}

TEST_F(LogonTest, EightThreadsMeetingALostSessionShareOneFullLogon) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();
    m_emu.clearRequests();
    m_emu.expireSessions(ann.name, false);

    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<quint64> codes(kThreads, 99);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            if (t % 2 == 0) {
                AccountBalance balance;
                codes[t] = TransferApiUtil::GetAccountBalance(balance);
            } else {
                PathInfoArray items;
                codes[t] = TransferApiUtil::GetSubFileFolderList(QStringLiteral("/"), false, 0, 3000, items);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(codes[t], 0u) << "thread " << t;
    // One re-logon: its renewal finds the session gone, its logon makes the new one.
    EXPECT_EQ(renewals(), 1);
    EXPECT_EQ(fullLogons(), 1);
    for (const vlmtest::EmulatorRequest& r : m_emu.requests()) {
        if (r.path.compare(kBalancePage, Qt::CaseInsensitive) == 0 ||
            r.path.compare(kListPage, Qt::CaseInsensitive) == 0) {
            EXPECT_FALSE(r.sessionId.isEmpty() || r.sessionId == QStringLiteral("0")) << r.path.toStdString();
        }
    }
    session();
}

TEST_F(LogonTest, ThreadsMeetingALostSessionShareOneFailedReLogon) {
    // The password was changed elsewhere: the stored one is refused. Each
    // thread logging on by itself would send it again and lock the account.
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();
    TransferApiUtil::shareTransferApiUtil().setPassWord(QStringLiteral("changed-elsewhere"));
    m_emu.clearRequests();
    m_emu.expireSessions(ann.name, false);

    constexpr int kThreads = 8;
    // Every thread's request is under way before the first answer comes.
    m_emu.setDelay(kBalancePage, 300, kThreads);
    std::atomic<int> ready{0};
    std::vector<quint64> codes(kThreads, 99);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            AccountBalance balance;
            codes[t] = TransferApiUtil::GetAccountBalance(balance);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(codes[t], 63u) << "thread " << t;
    EXPECT_EQ(fullLogons(), 1);
    // The account is not locked: the right password still logs on.
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();
}

TEST_F(LogonTest, LogoffDuringAReLogonIsNotUndone) {
    // A call meets the lost session while the user logs off: the re-logon
    // that follows must not bring the account back.
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();
    m_emu.expireSessions(ann.name, false);
    m_emu.clearRequests();
    m_emu.setDelay(kBalancePage, 300, 1);
    m_emu.setDelay(kLogonPage, 300, 1);  // the log-off

    quint64 code = 99;
    std::thread worker([&] {
        AccountBalance balance;
        code = TransferApiUtil::GetAccountBalance(balance);
    });
    while (m_emu.requests(kBalancePage).isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    TransferApiUtil::Logoff();
    worker.join();

    EXPECT_EQ(code, 1u);
    EXPECT_EQ(fullLogons(), 0);
    EXPECT_EQ(api.sessionID(), QStringLiteral(""));
    EXPECT_EQ(api.userName(), QStringLiteral(""));
    EXPECT_TRUE(m_emu.liveSessions(ann.name).isEmpty());
}

TEST_F(LogonTest, LogonAsAnotherUserGetsThatUsersSession) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    const vlmtest::EmulatorUser bob = m_emu.secondUser();
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    const QString annSession = session();

    // The same account again renews its session (under a new id).
    m_emu.clearRequests();
    EXPECT_EQ(TransferApiUtil::Logon(ann.name.toUpper(), ann.password), 0u);
    EXPECT_EQ(fullLogons(), 0);
    EXPECT_EQ(renewals(), 1);
    const QString renewedSession = session();
    EXPECT_EQ(m_emu.liveSessions(ann.name), QStringList{renewedSession});

    // The same name with a wrong password is refused, not renewed.
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, QStringLiteral("guess")), 63u);
    EXPECT_EQ(api.sessionID(), QStringLiteral(""));
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();

    ASSERT_EQ(TransferApiUtil::Logon(bob.name, bob.password), 0u);
    EXPECT_NE(session(), annSession);
    EXPECT_NE(api.sessionID(), renewedSession);
    EXPECT_EQ(api.customerID(), QString::number(bob.customerId));
    EXPECT_EQ(api.userName(), bob.name);
    PathInfoArray items;
    ASSERT_EQ(TransferApiUtil::GetSubFileFolderList(QStringLiteral("/"), false, 0, 3000, items), 0u);
    QStringList names;
    for (const std::shared_ptr<PathInfo>& item : items) names << item->name();
    EXPECT_TRUE(names.contains(QStringLiteral("Music"))) << names.join(',').toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("Documents")));
}

TEST_F(LogonTest, SettingsAreFetchedOncePerProcess) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();
    ASSERT_EQ(TransferApiUtil::Logoff(), 0u);
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();
    EXPECT_EQ(APISettings::shareSettings().GetSettingInfo(), 0);
    EXPECT_TRUE(APISettings::shareSettings().bSupportGZip());
    EXPECT_EQ(m_emu.requests(QStringLiteral("/api/file/setting.aspx")).size(), 1);
}

TEST_F(LogonTest, SettingsPageFailuresStopTheLogonBeforeThePasswordIsSent) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    m_emu.forceStatus(QStringLiteral("/api/file/setting.aspx"), 9, 1);
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 9u);
    m_emu.failWithHttp500(QStringLiteral("/api/file/setting.aspx"), 1);
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 3u);
    EXPECT_EQ(fullLogons(), 0);
    EXPECT_FALSE(APISettings::sharedInstance().bHasInit());
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);  // retried by the next logon
    session();
}

TEST_F(LogonTest, WithSslOnNeitherSettingsNorPasswordGoOverPlainHttp) {
    // The emulator speaks plain HTTP only: anything sent over https fails
    // before a request line reaches it.
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    TransferApiUtil::shareTransferApiUtil().setEnableSSL(true);
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 3u);
    EXPECT_TRUE(m_emu.requests(QStringLiteral("/api/file/setting.aspx")).isEmpty());

    // Settings known without the server's SSL switch (a stripped key): the
    // logon still does not fall back to plain HTTP.
    APISettings::sharedInstance().fillWithReply(QStringLiteral("<P>RETURN_STATUS=0</P>\r\n"));
    ASSERT_FALSE(APISettings::sharedInstance().bEnabledSSLOnServer());
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 3u);
    EXPECT_TRUE(m_emu.requests(kLogonPage).isEmpty());
    TransferApiUtil::shareTransferApiUtil().setEnableSSL(false);
}

TEST_F(LogonTest, EachHostServesItsOwnPages) {
    // The redirect names the web-application host, a listener of its own:
    // the settings page and the redirect go to the working host, every other
    // page to the web-application host.
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();
    AccountBalance balance;
    ASSERT_EQ(TransferApiUtil::GetAccountBalance(balance), 0u);
    PathInfoArray items;
    ASSERT_EQ(TransferApiUtil::GetSubFileFolderList(QStringLiteral("/"), false, 0, 3000, items), 0u);
    EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().realWebHost(), m_emu.webHostPort());
    QStringList seen;
    for (const vlmtest::EmulatorRequest& r : m_emu.requests()) {
        const bool working =
            r.path == QStringLiteral("/api/file/setting.aspx") || r.path == QStringLiteral("/api/Redirect.aspx");
        EXPECT_EQ(r.listener, working ? QStringLiteral("working") : QStringLiteral("webapp")) << r.path.toStdString();
        seen << r.path;
    }
    for (const QString& page : {QStringLiteral("/api/file/setting.aspx"), QStringLiteral("/api/Redirect.aspx"),
                                kLogonPage, kBalancePage, kListPage})
        EXPECT_TRUE(seen.contains(page)) << page.toStdString();
}

TEST_F(LogonTest, ValuesUnlikeTheClientsDefaultsAreReadRight) {
    // The seed's account holds values that a client reading the wrong key,
    // unit or rule would get wrong.
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();
    EXPECT_EQ(api.strDefaultLogOnPath(), QStringLiteral("/Documents/Notes"));  // sent as \Documents\Notes
    EXPECT_FALSE(api.isAllowSubscribe());
    EXPECT_EQ(api.minInterTime(), 7u);
    EXPECT_EQ(api.maxSyncPathCount(), 4321u);
    EXPECT_EQ(api.maxUploadBytes(), 300ull << 20);  // MiB on the wire
    EXPECT_EQ(api.maxDownloadBytes(), 700ull << 20);
    EXPECT_EQ(api.emlSvcLevel(), 2);
    EXPECT_EQ(APISettings::shareSettings().maxSubPathCount(), 2500u);
    EXPECT_EQ(APISettings::shareSettings().maxShareBytes(), 100ull << 20);

    AccountBalance balance;
    ASSERT_EQ(TransferApiUtil::GetAccountBalance(balance), 0u);
    EXPECT_DOUBLE_EQ(balance.cashBalance(), 12.5);
    EXPECT_DOUBLE_EQ(balance.svcCouponBalance(), 3.25);
    EXPECT_DOUBLE_EQ(balance.prodCouponBalance(), 0.75);
    EXPECT_DOUBLE_EQ(balance.creditLine(), 100.5);
    EXPECT_EQ(balance.points(), 42u);  // "42.75": points are whole
    EXPECT_EQ(balance.limitUploadNumber(), 250u);
    EXPECT_EQ(balance.maxDownloadBytes(), 700ull << 20);  // bytes on this page
    EXPECT_EQ(balance.fileSpaceUsed(), 70152u);
    EXPECT_EQ(balance.numFiles(), 12u);
}

TEST_F(LogonTest, Http500CarryingStatusZeroIsNoSuccess) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();
    m_emu.failWithHttp500(kBalancePage, 1, true);
    AccountBalance balance;
    EXPECT_EQ(TransferApiUtil::GetAccountBalance(balance), 3u);
    EXPECT_EQ(balance.maxSpace(), 0u);  // nothing filled from the error reply
    EXPECT_EQ(TransferApiUtil::GetAccountBalance(balance), 0u);
}

// Replies that the emulator never sends, from a fixed local server.
class FixedReplyTest : public vlmtest::FixedReplyClientTest {};

TEST_F(FixedReplyTest, UnreadableLogonReplyIsLoggedWithoutPasswordOrSession) {
    serve("<P>RETURN_SESSIONID=5e55104f00dd1e55c0ffee</P>\r\n<P>RETURN_PASSWORD=echoed-secret</P>\r\n");
    APISettings::sharedInstance().fillWithReply(QStringLiteral("<P>RETURN_STATUS=0</P>"));
    EXPECT_EQ(TransferApiUtil::Logon(QStringLiteral("carl"), QStringLiteral("pa55&word=x")), 2u);
    ASSERT_FALSE(m_server->requests().empty());
    vlmtest::expectNoSecretsInDebugLog(
        {QStringLiteral("pa55&word=x"), QStringLiteral("5e55104f00dd1e55c0ffee"), QStringLiteral("echoed-secret")});
    // The log was written: the check above looked at something.
    EXPECT_FALSE(ManageDebugLog::shareManageDebugLog().getDebugFilePath().isNull());
}

TEST_F(FixedReplyTest, CertificateFailureOfTheLogonIsTriedOnceMore) {
    serve("<P>RETURN_STATUS=3</P>\r\n<P>CurlErrorCode=60</P>\r\n");
    APISettings::sharedInstance().fillWithReply(QStringLiteral("<P>RETURN_STATUS=0</P>"));
    EXPECT_EQ(TransferApiUtil::Logon(QStringLiteral("carl"), QStringLiteral("pw")), 3u);
    int logons = 0;
    for (const vlmtest::RecordedRequest& r : m_server->requests())
        if (r.target.startsWith("/api/secure/ApiLogon.aspx")) ++logons;
    EXPECT_EQ(logons, 2);
}

TEST_F(FixedReplyTest, UnreadableLogoffKeepsTheSession) {
    serve("<P>RETURN_SOMETHING=1</P>\r\n");
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    EXPECT_EQ(TransferApiUtil::UpdateUserInfo(), 7u);  // no session to renew
    api.setSessionID(QStringLiteral("s1"));
    api.setUserName(QStringLiteral("carl"));
    EXPECT_EQ(TransferApiUtil::Logoff(), 2u);
    EXPECT_EQ(api.sessionID(), QStringLiteral("s1"));
    EXPECT_EQ(api.userName(), QStringLiteral("carl"));
    EXPECT_EQ(TransferApiUtil::UpdateUserInfo(), 3u);  // no status line
}

TEST_F(FixedReplyTest, LogoffWithAStatusThatIsNotANumberIsNoSuccess) {
    serve("<P>RETURN_STATUS=busy</P>\r\n");
    TransferApiUtil::shareTransferApiUtil().setSessionID(QStringLiteral("s1"));
    EXPECT_EQ(TransferApiUtil::Logoff(), 2u);
}

TEST_F(FixedReplyTest, VerifyDeviceRefusesAnUnreadableReply) {
    serve("<P>RETURN_SOMETHING=1</P>\r\n");
    TransferApiUtil::shareTransferApiUtil().setSessionID(QStringLiteral("s1"));
    EXPECT_FALSE(TransferApiUtil::verifyDeviceID().isEmpty());
}

}  // namespace
