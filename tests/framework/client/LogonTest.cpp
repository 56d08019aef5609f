// Session and logon against the service emulator: logon forms and codes,
// two-factor confirmation, renewal and re-logon after a lost session (one
// re-logon for many threads), log-off, switching users, the account balance
// and the folder listing. Every test ends by checking that the debug log
// holds no password and no session id.
#include "LocalHttpServer.h"

#include <APISettings.h>
#include <AccountBalance.h>
#include <Emulator.h>
#include <FileNameOfCharacterMapping.h>
#include <ManageDebugLog.h>
#include <ManageHosts.h>
#include <ManageLogonStatus.h>
#include <SubPathItem.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// These paths pick requests out of the emulator's log and also name the pages whose answers the
// tests force or delay. A wrong path would match nothing, and a test that expects an empty log
// would then pass without having checked anything.
const QString kLogonPage = QStringLiteral("/api/secure/ApiLogon.aspx");
const QString kBalancePage = QStringLiteral("/api/secure/accountBalance.aspx");
const QString kListPage = QStringLiteral("/api/file/GetFolderFileList.aspx");
const QString kVerifyPage = QStringLiteral("/api/secure/VerifyDevice.aspx");
// Handed to the client in pointClientAt and expected back as the DeviceID of logons, of the
// two-factor page's address and of the device check.
const QString kDevice = QStringLiteral("dev-test-1");

// The client keeps its state in process-wide objects, so a test would otherwise start with the
// hosts, session, settings and logon status that the test before it left. The host list is emptied
// before the given address goes in, so that no earlier server stays in it.
void pointClientAt(const QString& hostPort) {
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.clearHosts();
    hosts.addHost(hostPort, QDateTime::currentDateTime());
    hosts.checkHost(hostPort, true);
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    // Comes before the setters, so that the values set below stand whatever the reset clears.
    api.resetParams();
    api.setRealWebHost(QStringLiteral(""));
    api.setUserAgent(QStringLiteral("Velmora test agent"));
    api.setUniqueIdentifierOfDevice(kDevice);
    api.setEnableSSL(false);
    // Settings are fetched once and then kept for the process. Without this reset a later test
    // would run on settings from an earlier server, and the tests that count or break the settings
    // request would see none.
    APISettings::sharedInstance().reset();
    ManageLogonStatus::shareManageLogonStatus().setLogonStatus(0);
    ManageLogonStatus::shareManageLogonStatus().setBCheckTwoFactorAuthentication(false);
}

// Checks the debug log of the test's home for the given secrets, raw and in
// their query form.
void expectNoSecretsInDebugLog(const QStringList& secrets) {
    // Waits for the log first: a line not yet on disk would be missed by the search below. A
    // failed ASSERT leaves only this helper, not the test that called it.
    ManageDebugLog& log = ManageDebugLog::shareManageDebugLog();
    ASSERT_TRUE(log.waitUntilWritten(5000));
    const QString path = log.getDebugFilePath();
    if (path.isNull()) return;  // nothing logged
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (const QString& secret : secrets) {
        // The list may hold empty entries, such as the session id of a request sent before any
        // logon. Every text contains the empty string, and a very short value could turn up by
        // chance, so both would give false alarms.
        if (secret.size() < 4) continue;
        EXPECT_FALSE(text.contains(secret)) << "debug log holds " << secret.toStdString();
        // A password such as pa55&word=x stands in a logged query with its "&" escaped, where the
        // search for the raw text does not find it.
        EXPECT_FALSE(text.contains(TransferApiUtil::EncodeURL(secret))) << "debug log holds " << secret.toStdString();
    }
}

// Fixture for the tests that talk to the emulator. SetUp restores the seed and points a freshly
// reset client at it; TearDown looks for secrets in the debug log and checks the requests. The
// helpers in between count logon requests by kind and collect the session ids that the final
// search needs.
class LogonTest : public ::testing::Test {
protected:
    // One emulator for the suite (starting and stopping one takes a while),
    // brought back to its seed before each test.
    static void SetUpTestSuite() { s_emu = new vlmtest::Emulator; }
    static void TearDownTestSuite() {
        delete s_emu;
        s_emu = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // dead emulator. TearDown still runs.
        ASSERT_TRUE(m_emu.isRunning());
        m_emu.reset();
        m_emu.applyToBundle(m_bundle);
        pointClientAt(m_emu.hostPort());
    }
    void TearDown() override {
        // Three sources are needed. The request log alone would not do: several tests clear it
        // midway, and the last session id of a test may never have been sent in a request.
        QStringList secrets;
        for (const vlmtest::EmulatorUser& u : m_emu.users()) secrets << u.password;
        for (const vlmtest::EmulatorRequest& r : m_emu.requests()) secrets << r.sessionId;
        secrets << m_sessions;
        expectNoSecretsInDebugLog(secrets);
        m_emu.expectNoViolations();  // every request kept the wire's rules
        // The client object outlives the test, so what the test left in it is reset here as well
        // as in the next SetUp.
        TransferApiUtil::shareTransferApiUtil().resetParams();
    }

    // Returns the current session id and, as a side effect, remembers it for the search in
    // TearDown. Tests call it after a logon even when they ignore the result, because the next
    // logon, renewal or log-off replaces the id and it could no longer be read.
    QString session() {
        const QString id = TransferApiUtil::shareTransferApiUtil().sessionID();
        m_sessions << id;
        return id;
    }
    // Full logons (not renewals, not log-offs) in the request log.
    int fullLogons() const {
        // The kinds share one page and differ by their parameters: a request with neither
        // "relogon" nor "logoff" is a full logon. Refused ones count too, which
        // ThreadsMeetingALostSessionShareOneFailedReLogon relies on. Counting starts at the last
        // clearRequests or at SetUp.
        int n = 0;
        for (const vlmtest::EmulatorRequest& r : m_emu.requests(kLogonPage))
            if (r.param(QStringLiteral("relogon")).isNull() && r.param(QStringLiteral("logoff")).isNull()) ++n;
        return n;
    }
    int renewals() const {
        // Counts the attempts, not the successes: a renewal that finds its session gone is still
        // one here.
        int n = 0;
        for (const vlmtest::EmulatorRequest& r : m_emu.requests(kLogonPage))
            if (r.param(QStringLiteral("relogon")) == QStringLiteral("true")) ++n;
        return n;
    }

    static vlmtest::Emulator* s_emu;
    vlmtest::TestHome m_home;
    // GoogleTest builds a new fixture object for each test, after SetUpTestSuite has made the
    // emulator and before TearDownTestSuite deletes it, so the pointer is set whenever this
    // reference is bound.
    vlmtest::Emulator& m_emu = *s_emu;
    vlmtest::FixtureBundle m_bundle;
    // Starts empty in each test, since each has its own fixture object; filled by session().
    QStringList m_sessions;
};

vlmtest::Emulator* LogonTest::s_emu = nullptr;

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
    // There is no session yet, so the first logon must not carry an id.
    EXPECT_TRUE(byName.sessionId.isEmpty());

    ASSERT_EQ(TransferApiUtil::Logoff(), 0u);
    // The log-off must clear the stored name and password along with the id. A call that meets a
    // lost session logs on with what is stored, so anything left here could bring the account
    // back.
    EXPECT_EQ(api.sessionID(), QStringLiteral(""));
    EXPECT_EQ(api.userName(), QStringLiteral(""));
    EXPECT_EQ(api.passWord(), QStringLiteral(""));
    EXPECT_FALSE(api.bSucessLogon());

    ASSERT_EQ(TransferApiUtil::Logon(ann.email, ann.password), 0u);
    const vlmtest::EmulatorRequest byEmail = m_emu.requests(kLogonPage).last();
    // One Logon call serves both forms: an e-mail address travels under its own key and "username"
    // is then left out altogether.
    EXPECT_EQ(byEmail.param(QStringLiteral("email")), ann.email);
    EXPECT_TRUE(byEmail.param(QStringLiteral("username")).isNull());
    EXPECT_EQ(api.userName(), ann.name);  // the service's name replaces the e-mail typed
    session();
}

// The codes returned are not always the wire's: status 62 reaches the caller as 63, and 71 as 106.
// Whatever the code, a refused logon must leave neither a session id nor the success flag behind.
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
        // Forced for one request only, so that the next row meets the page's own answer again. The
        // two forced rows send the right password, which shows that the status alone decides.
        if (c.forced >= 0) m_emu.forceStatus(kLogonPage, c.forced, 1);
        EXPECT_EQ(TransferApiUtil::Logon(c.name, c.password), c.code) << c.what;
        EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().sessionID(), QStringLiteral("")) << c.what;
        EXPECT_FALSE(TransferApiUtil::shareTransferApiUtil().bSucessLogon()) << c.what;
    }
}

TEST_F(LogonTest, TwoFactorRoadThroughVerifyDevice) {
    const vlmtest::EmulatorUser tom = m_emu.twoFactorUser();
    ASSERT_EQ(TransferApiUtil::Logon(tom.name, tom.password), 69u);
    // Unlike the refusals in the test above, code 69 leaves a session id behind. The confirmation
    // page's address carries it, and passTwoFactor below confirms by it.
    const QString id = session();
    ASSERT_FALSE(id.isEmpty());

    const QString page = TransferApiUtil::GetTwoFactorAuthenticationURL(QStringLiteral("DedOD"), QStringLiteral("box"));
    // On the web-application host that the redirect named.
    EXPECT_TRUE(page.startsWith(m_emu.webBaseUrl() + QStringLiteral("/secure/mobiletfactorauthentication.aspx?SesID=") +
                                id + QStringLiteral("&DeviceID=") + kDevice +
                                QStringLiteral("&ClientType=DedOD&UserAgent=")))
        << page.toStdString();
    // The address is checked in two pieces because the escaped user agent between them and the
    // value of "t" at the end are left open.
    EXPECT_TRUE(page.contains(QStringLiteral("&DeviceName=box&t=")));

    // Not yet confirmed, a network failure, a failure status: all refused with a text.
    EXPECT_FALSE(TransferApiUtil::verifyDeviceID().isEmpty());
    // verifyDeviceID answers with a text, and only an empty one means confirmed, so each kind of
    // failure has to produce some text. Each fault is set for a single request and is used up by
    // the call that follows it.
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
    // The same account that gets 69 from a plain Logon gets 105 on this road, and the logon status
    // moves from the 0 set in SetUp to 1.
    EXPECT_EQ(TransferApiUtil::TwoFactorAuthenticationLogo(tom.name, tom.password), 105u);
    EXPECT_EQ(status.logonStatus(), 1);
    // Put back by hand so that a second change would show: the next call gives 105 again, and the
    // status has to stay at this 0.
    status.setLogonStatus(0);
    EXPECT_EQ(TransferApiUtil::TwoFactorAuthenticationLogo(tom.name, tom.password), 105u);
    EXPECT_EQ(status.logonStatus(), 0);  // only the first time in the process
    session();
}

// Takes one session through three losses: one that a renewal mends, one that needs a full logon,
// and one that recovery cannot mend. The log is cleared before each, so the counts belong to that
// stage alone.
TEST_F(LogonTest, LostSessionRenewsFirstThenLogsOnAgainAndRepeatsTheCallOnce) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    const QString first = session();
    AccountBalance balance;

    // A renewable session: the renewal brings it back under a new id, no full
    // logon; the repeated call carries the new id.
    m_emu.clearRequests();
    // With true the session can still be renewed; the false further down makes it one that is gone
    // for good.
    m_emu.expireSessions(ann.name, true);
    EXPECT_EQ(TransferApiUtil::GetAccountBalance(balance), 0u);
    EXPECT_EQ(renewals(), 1);
    EXPECT_EQ(fullLogons(), 0);
    const QList<vlmtest::EmulatorRequest> renewed = m_emu.requests(kBalancePage);
    // The first request meets the lost session and the second is the repeat. An ASSERT, because
    // the lines below index into the list.
    ASSERT_EQ(renewed.size(), 2);
    const QString afterRenewal = session();
    EXPECT_NE(afterRenewal, first);
    EXPECT_EQ(renewed.at(0).sessionId, first);
    EXPECT_EQ(renewed.at(1).sessionId, afterRenewal);
    // The renewal replaces the session instead of adding one: the old id must no longer be live.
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
    // 2048 MiB in bytes: 2048 << 20 = 2147483648. The ull suffix is needed because this is one
    // more than a 32-bit int can hold.
    EXPECT_EQ(balance.maxSpace(), 2048ull << 20);
    EXPECT_EQ(balance.userType(), ann.type);
    EXPECT_TRUE(TransferApiUtil::shareTransferApiUtil().isShowHideFolder());

    // Status 1 again right after the re-logon: the call gives up with 1.
    m_emu.clearRequests();
    // Two forced answers: the first starts the recovery, the second meets the repeated call. If
    // the client tried a third time it would get the page's normal answer, and both the code 1 and
    // the count of two below would fail.
    m_emu.forceStatus(kBalancePage, 1, 2);
    EXPECT_EQ(TransferApiUtil::GetAccountBalance(balance), 1u);
    EXPECT_EQ(m_emu.requests(kBalancePage).size(), 2);
    session();
}

// Recovery must be shared across threads and across kinds of call: whichever thread meets the lost
// session first logs on, and the others use its result instead of logging on themselves.
TEST_F(LogonTest, EightThreadsMeetingALostSessionShareOneFullLogon) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();
    m_emu.clearRequests();
    m_emu.expireSessions(ann.name, false);

    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    // 99 is none of the expected codes, so a thread that never stored its result is noticed. Each
    // thread writes its own element and the vector does not grow, so no lock is needed.
    std::vector<quint64> codes(kThreads, 99);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            // Each thread reports in and then spins until all eight have done so. Without this
            // gate the first thread could finish its recovery before the last one starts, and
            // nothing would be shared.
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            // Even threads ask for the balance and odd ones for a listing, so that both calls have
            // to go through the same recovery.
            if (t % 2 == 0) {
                AccountBalance balance;
                codes[t] = TransferApiUtil::GetAccountBalance(balance);
            } else {
                QList<SubPathItem> items;
                codes[t] = TransferApiUtil::GetSubFileFolderList(QStringLiteral("/"), false, 0, 3000, items);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(codes[t], 0u) << "thread " << t;
    // One re-logon: its renewal finds the session gone, its logon makes the new one.
    EXPECT_EQ(renewals(), 1);
    EXPECT_EQ(fullLogons(), 1);
    // While the re-logon replaces the session, a call could go out with an empty id or with "0".
    // None of the balance and listing requests may do so, neither the first ones nor the repeats.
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
    // Changes only the password the client has stored, so its re-logon will be refused while the
    // account itself stays as it was.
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
    // All threads get the code of the one refused logon, 63, and not the lost session's 1: those
    // that waited take over the outcome as well.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(codes[t], 63u) << "thread " << t;
    // The single request here is the refused one. With eight threads each trying for itself the
    // count would be 8.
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
    // The delays make the two calls overlap. The balance answer, which tells of the lost session,
    // is held back long enough for the log-off to start, and the log-off's own answer is held back
    // too, so that the worker's recovery falls into it.
    m_emu.setDelay(kBalancePage, 300, 1);
    m_emu.setDelay(kLogonPage, 300, 1);  // the log-off

    // A plain variable is enough: it is read only after join, which orders the worker's write
    // before the read.
    quint64 code = 99;
    std::thread worker([&] {
        AccountBalance balance;
        code = TransferApiUtil::GetAccountBalance(balance);
    });
    while (m_emu.requests(kBalancePage).isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Goes out only once the balance request is in the emulator's log, so the worker's call is
    // certain to have begun before the log-off.
    TransferApiUtil::Logoff();
    worker.join();

    // The call ends with the lost session's own status 1. No logon is sent, because by then the
    // user has logged off.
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
    // The name is in upper case on purpose: the client must still take it for the same account and
    // renew, not send a full logon.
    EXPECT_EQ(TransferApiUtil::Logon(ann.name.toUpper(), ann.password), 0u);
    EXPECT_EQ(fullLogons(), 0);
    EXPECT_EQ(renewals(), 1);
    const QString renewedSession = session();
    EXPECT_EQ(m_emu.liveSessions(ann.name), QStringList{renewedSession});

    // The same name with a wrong password is refused, not renewed.
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, QStringLiteral("guess")), 63u);
    // The refusal also takes away the good session that was held before it.
    EXPECT_EQ(api.sessionID(), QStringLiteral(""));
    // Logs ann on again so that the switch to bob starts from a live session of another user,
    // which is the case to be tested.
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();

    ASSERT_EQ(TransferApiUtil::Logon(bob.name, bob.password), 0u);
    EXPECT_NE(session(), annSession);
    EXPECT_NE(api.sessionID(), renewedSession);
    EXPECT_EQ(api.customerID(), QString::number(bob.customerId));
    EXPECT_EQ(api.userName(), bob.name);
    QList<SubPathItem> items;
    // A different id does not yet prove a different account, so the listing decides: it has to
    // show bob's Music and not the Documents folder that ann's root holds.
    ASSERT_EQ(TransferApiUtil::GetSubFileFolderList(QStringLiteral("/"), false, 0, 3000, items), 0u);
    QStringList names;
    for (const SubPathItem& item : items) names << item.name;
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
    // The third time the settings are needed, after two logons. It answers 0 from what is kept, so
    // the count below stays at one for the whole test.
    EXPECT_EQ(APISettings::shareSettings().GetSettingInfo(), 0);
    EXPECT_TRUE(APISettings::shareSettings().bSupportGZip());
    EXPECT_EQ(m_emu.requests(QStringLiteral("/api/file/setting.aspx")).size(), 1);
}

TEST_F(LogonTest, SettingsPageFailuresStopTheLogonBeforeThePasswordIsSent) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    m_emu.forceStatus(QStringLiteral("/api/file/setting.aspx"), 9, 1);
    // A status from the settings page reaches the caller unchanged, here 9, while the HTTP 500
    // below becomes 3.
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 9u);
    m_emu.failWithHttp500(QStringLiteral("/api/file/setting.aspx"), 1);
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 3u);
    EXPECT_EQ(fullLogons(), 0);
    // Neither failure may mark the settings as fetched, otherwise the next logon would go ahead
    // without them.
    EXPECT_FALSE(APISettings::sharedInstance().bHasInit());
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);  // retried by the next logon
    session();
}

TEST_F(LogonTest, WithSslOnNeitherSettingsNorPasswordGoOverPlainHttp) {
    // The emulator speaks plain HTTP only: anything sent over https fails
    // before a request line reaches it.
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    // pointClientAt turned SSL off because the emulator cannot speak it; here it is switched on to
    // see where requests go when https fails.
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

TEST_F(LogonTest, ListingFillsItsItemsInReplyOrder) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();
    QList<SubPathItem> items;
    ASSERT_EQ(TransferApiUtil::GetSubFileFolderList(QStringLiteral("/"), false, 0, 3000, items), 0u);
    const vlmtest::EmulatorRequest request = m_emu.requests(kListPage).last();
    // The path is passed through the client's character mapping before it is sent, so the expected
    // value is made by the same mapping and not written as a plain "/".
    EXPECT_EQ(request.param(QStringLiteral("parentPath")),
              FileNameOfCharacterMapping::shareFileNameMap().mappingSvcPath(QStringLiteral("/"), false));
    EXPECT_EQ(request.param(QStringLiteral("fetchNumber")), QStringLiteral("3000"));
    EXPECT_EQ(request.param(QStringLiteral("newReturn")), QStringLiteral("1"));
    EXPECT_EQ(request.param(QStringLiteral("velmorazip")), QStringLiteral("true"));  // the seed allows compression

    // These point into the list, so they hold only as long as it is not changed. The repeated
    // listing further down therefore goes into a list of its own.
    const SubPathItem* readme = nullptr;
    const SubPathItem* documents = nullptr;
    const SubPathItem* hidden = nullptr;
    for (const SubPathItem& item : items) {
        if (item.name == QStringLiteral("readme.txt")) readme = &item;
        if (item.name == QStringLiteral("Documents")) documents = &item;
        if (item.name == QStringLiteral("Private")) hidden = &item;
    }
    ASSERT_TRUE(readme && documents && hidden);
    EXPECT_FALSE(readme->bFolder);
    EXPECT_EQ(readme->iSize, 20);
    EXPECT_EQ(readme->modifyTime, QDateTime(QDate(2020, 12, 31), QTime(23, 59, 59), Qt::UTC));
    EXPECT_TRUE(documents->bFolder);
    EXPECT_TRUE(documents->bShow);
    EXPECT_FALSE(hidden->bShow);
    EXPECT_GT(readme->iPathID, 0);
    EXPECT_TRUE(readme->lastRefreshDate.isValid());

    // Ids beyond 2^53, non-ASCII names, and a name that reads as reply keys
    // arrive as they are.
    const auto named = [&](const QString& name) -> const SubPathItem* {
        for (const SubPathItem& item : items)
            if (item.name == name) return &item;
        return nullptr;
    };
    ASSERT_TRUE(named(QStringLiteral("big-id.txt")));
    // This is 2^53 + 1. A double cannot hold it and would round it to 9007199254740992, so the
    // check fails if the id passes through floating point on its way.
    EXPECT_EQ(named(QStringLiteral("big-id.txt"))->iPathID, 9007199254740993LL);
    ASSERT_TRUE(named(QStringLiteral("Fotos 日本")));
    EXPECT_TRUE(named(QStringLiteral("Fotos 日本"))->bFolder);
    // A parser that looked for keys inside values would read type 0 and size 9 from this name and
    // report a folder. The entry has to come out as a file of 25 bytes.
    const SubPathItem* keys = named(QStringLiteral("RETURN_OBJTYPE=0 RETURN_OBJSIZE=9.txt"));
    ASSERT_TRUE(keys);
    EXPECT_FALSE(keys->bFolder);
    EXPECT_EQ(keys->iSize, 25);
    // Keys the client does not read, between the fourteen, change nothing.
    m_emu.listingExtraKeys(true);
    QList<SubPathItem> again;
    ASSERT_EQ(TransferApiUtil::GetSubFileFolderList(QStringLiteral("/"), false, 0, 3000, again), 0u);
    ASSERT_EQ(again.size(), items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        EXPECT_EQ(again[i].iPathID, items[i].iPathID);
        EXPECT_EQ(again[i].name, items[i].name);
        EXPECT_EQ(again[i].iSize, items[i].iSize);
        EXPECT_EQ(again[i].iCreateID, items[i].iCreateID);
    }

    // A null path and an empty one are both refused with 7. The list is handed in again here, so
    // the pointers taken from it above must not be used after this.
    EXPECT_EQ(TransferApiUtil::GetSubFileFolderList(QString(), false, 0, 3000, items), 7u);
    EXPECT_EQ(TransferApiUtil::GetSubFileFolderList(QStringLiteral(""), false, 0, 3000, items), 7u);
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
    QList<SubPathItem> items;
    ASSERT_EQ(TransferApiUtil::GetSubFileFolderList(QStringLiteral("/"), false, 0, 3000, items), 0u);
    // pointClientAt set this to an empty string, so the value found here was learned during the
    // logon.
    EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().realWebHost(), m_emu.webHostPort());
    QStringList seen;
    for (const vlmtest::EmulatorRequest& r : m_emu.requests()) {
        // Two pages belong to the working host; whatever else is in the log must have come in at
        // the other listener.
        const bool working =
            r.path == QStringLiteral("/api/file/setting.aspx") || r.path == QStringLiteral("/api/Redirect.aspx");
        EXPECT_EQ(r.listener, working ? QStringLiteral("working") : QStringLiteral("webapp")) << r.path.toStdString();
        seen << r.path;
    }
    // The loop above says nothing about a page that was never asked for. This makes sure that all
    // five were, so that both hosts were really tested.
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
    // 300 << 20 = 314572800 bytes. Taking the wire's 300 for bytes would make the limit about a
    // million times too small.
    EXPECT_EQ(api.maxUploadBytes(), 300ull << 20);  // MiB on the wire
    EXPECT_EQ(api.maxDownloadBytes(), 700ull << 20);
    EXPECT_EQ(api.emlSvcLevel(), 2);
    EXPECT_EQ(APISettings::shareSettings().maxSubPathCount(), 2500u);
    EXPECT_EQ(APISettings::shareSettings().maxShareBytes(), 100ull << 20);

    AccountBalance balance;
    ASSERT_EQ(TransferApiUtil::GetAccountBalance(balance), 0u);
    // These amounts have fractions of halves and quarters, which a double holds exactly; a parser
    // that dropped the fraction would turn 12.5 into 12.
    EXPECT_DOUBLE_EQ(balance.cashBalance(), 12.5);
    EXPECT_DOUBLE_EQ(balance.svcCouponBalance(), 3.25);
    EXPECT_DOUBLE_EQ(balance.prodCouponBalance(), 0.75);
    EXPECT_DOUBLE_EQ(balance.creditLine(), 100.5);
    EXPECT_EQ(balance.points(), 42u);  // "42.75": points are whole
    EXPECT_EQ(balance.limitUploadNumber(), 250u);
    // The same 734003200 bytes as the download limit above, though the two replies state it in
    // different units. Using one page's rule for the other would be wrong by a factor of 1048576.
    EXPECT_EQ(balance.maxDownloadBytes(), 700ull << 20);  // bytes on this page
    EXPECT_EQ(balance.fileSpaceUsed(), 70152u);
    EXPECT_EQ(balance.numFiles(), 12u);
}

TEST_F(LogonTest, Http500CarryingStatusZeroIsNoSuccess) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
    session();
    // The last argument lets the error reply carry a zero status, so a client that read the body
    // without looking at the HTTP code would report success.
    m_emu.failWithHttp500(kBalancePage, 1, true);
    AccountBalance balance;
    EXPECT_EQ(TransferApiUtil::GetAccountBalance(balance), 3u);
    EXPECT_EQ(balance.maxSpace(), 0u);  // nothing filled from the error reply
    EXPECT_EQ(TransferApiUtil::GetAccountBalance(balance), 0u);
}

// Replies that the emulator never sends, from a fixed local server.
class FixedReplyTest : public ::testing::Test {
protected:
    // The body goes out whatever page is asked for, so tests that log on fill in the settings by
    // hand first. A second call in the same test starts the new server before the old one is
    // destroyed, and the client has to be pointed at the new address.
    void serve(const QByteArray& body) {
        m_server = std::make_unique<clienttest::LocalHttpServer>(clienttest::LocalHttpServer::answer(200, body));
        pointClientAt(QString::fromLatin1(m_server->hostPort()));
    }
    // There is no search for secrets here, unlike in LogonTest; the one test that needs it calls
    // the helper itself.
    void TearDown() override { TransferApiUtil::shareTransferApiUtil().resetParams(); }

    vlmtest::TestHome m_home;
    vlmtest::FixtureBundle m_bundle;
    std::unique_ptr<clienttest::LocalHttpServer> m_server;
};

// Builds one entry of the listing reply with its fourteen keys. As the checks below show, type "1"
// is a file, "0" a folder, and status "N" gives a hidden entry. The names go in unescaped.
QByteArray listingItem(int id, const char* name, const char* type, const char* size, const char* status,
                       bool complete = true) {
    QByteArray item = "<P>RETURN_OBJID=" + QByteArray::number(id) + "</P><P>RETURN_OBJNAME=" + name +
                      "</P><P>RETURN_OBJPATH=/" + name + "</P><P>RETURN_OBJTYPE=" + type +
                      "</P><P>RETURN_OBJSIZE=" + size +
                      "</P><P>RETURN_SUBFILESCOUNT=-2</P><P>RETURN_SUBFOLDERSCOUNT=1</P>"
                      "<P>RETURN_MODIFYTIME=03/01/2014 10:20:30</P><P>RETURN_CREATETIME=03/01/2014 10:20:30</P>"
                      "<P>RETURN_SHAREID=0</P><P>RETURN_PERMISSIONID=3</P><P>RETURN_OBJSTATUS=" +
                      status + "</P><P>RETURN_MD5CODE=abc</P>";
    // Leaving out this last key makes an entry that looks cut off in transit.
    if (complete) item += "<P>RETURN_CREATEID=1001</P>";
    return item + "\r\n";
}

TEST_F(FixedReplyTest, ListingRepliesThatCannotBeTakenAsAListing) {
    // The negative size here and the negative file count in listingItem are deliberate: both must
    // come out as 0.
    const QByteArray two = listingItem(1, "a.txt", "1", "-5", "N") + listingItem(2, "dir", "0", "0", "Y");
    struct Case {
        const char* what;
        QByteArray body;
        quint64 code;
        int items;
    };
    // A listing is taken whole or not at all. In the second row two good entries precede the
    // broken one, and still the answer is code 3 with an empty list, so a caller never mistakes a
    // part for the full folder. No entries after a zero status is a valid empty folder.
    const Case cases[] = {
        {"two complete items", "<P>RETURN_STATUS=0</P>\r\n" + two, 0, 2},
        {"a third item cut short", "<P>RETURN_STATUS=0</P>\r\n" + two + listingItem(3, "b", "1", "1", "Y", false), 3,
         0},
        {"no status line", two, 3, 0},
        {"a failure status", "<P>RETURN_STATUS=9</P>\r\n", 9, 0},
        {"a status that is no number", "<P>RETURN_STATUS=oops</P>\r\n", 2, 0},
        {"no items", "<P>RETURN_STATUS=0</P>\r\n", 0, 0},
    };
    for (const Case& c : cases) {
        serve(c.body);
        QList<SubPathItem> items;
        const QString address = QStringLiteral("http://%1/api/file/GetFolderFileList.aspx?parentPath=%2F")
                                    .arg(QString::fromLatin1(m_server->hostPort()));
        // This form of the call takes a complete address, so the reply can be tested without a
        // logon before it.
        EXPECT_EQ(TransferApiUtil::GetSubFileFolderList(address, false, false, items), c.code) << c.what;
        // Must be an ASSERT: the lines below index the list.
        ASSERT_EQ(items.size(), c.items) << c.what;
        if (c.items == 2) {
            EXPECT_EQ(items[0].iSize, 0);   // "-5"
            EXPECT_EQ(items[0].iFiles, 0);  // "-2"
            EXPECT_FALSE(items[0].bShow);
            EXPECT_FALSE(items[0].bFolder);
            EXPECT_TRUE(items[1].bFolder);
            EXPECT_EQ(items[1].iCreateID, 1001);
        }
    }
}

TEST_F(FixedReplyTest, UnreadableLogonReplyIsLoggedWithoutPasswordOrSession) {
    // The reply holds a session id and a password but no status, so the client cannot use it. This
    // is the case in which it may want to log what it received.
    serve("<P>RETURN_SESSIONID=5e6082bdc29d84a8d2978c</P>\r\n<P>RETURN_PASSWORD=echoed-secret</P>\r\n");
    APISettings::sharedInstance().fillWithReply(QStringLiteral("<P>RETURN_STATUS=0</P>"));
    EXPECT_EQ(TransferApiUtil::Logon(QStringLiteral("carl"), QStringLiteral("pa55&word=x")), 2u);
    // Shows that the exchange took place; without a reply there would be nothing secret from the
    // server that could reach the log.
    ASSERT_FALSE(m_server->requests().empty());
    expectNoSecretsInDebugLog(
        {QStringLiteral("pa55&word=x"), QStringLiteral("5e6082bdc29d84a8d2978c"), QStringLiteral("echoed-secret")});
    // The log was written: the check above looked at something.
    EXPECT_FALSE(ManageDebugLog::shareManageDebugLog().getDebugFilePath().isNull());
}

TEST_F(FixedReplyTest, CertificateFailureOfTheLogonIsTriedOnceMore) {
    // 60 is libcurl's code for a server certificate that could not be verified. The reply's text
    // stands in for such a failure, so no https server is needed.
    serve("<P>RETURN_STATUS=3</P>\r\n<P>CurlErrorCode=60</P>\r\n");
    APISettings::sharedInstance().fillWithReply(QStringLiteral("<P>RETURN_STATUS=0</P>"));
    EXPECT_EQ(TransferApiUtil::Logon(QStringLiteral("carl"), QStringLiteral("pw")), 3u);
    int logons = 0;
    for (const clienttest::RecordedRequest& r : m_server->requests())
        if (r.target.startsWith("/api/secure/ApiLogon.aspx")) ++logons;
    // The first try and exactly one more. The repeat gets the same answer, so a client without a
    // limit would go on and the count would be higher.
    EXPECT_EQ(logons, 2);
}

TEST_F(FixedReplyTest, UnreadableLogoffKeepsTheSession) {
    serve("<P>RETURN_SOMETHING=1</P>\r\n");
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    // Has to come before the session id is set: without one the answer is 7, while the same call
    // at the end, with a session, gives 3 for the reply.
    EXPECT_EQ(TransferApiUtil::UpdateUserInfo(), 7u);  // no session to renew
    api.setSessionID(QStringLiteral("s1"));
    api.setUserName(QStringLiteral("carl"));
    // The client cannot tell whether the service ended the session, so it reports 2 and keeps the
    // id and the name; the user is still logged on as far as it knows.
    EXPECT_EQ(TransferApiUtil::Logoff(), 2u);
    EXPECT_EQ(api.sessionID(), QStringLiteral("s1"));
    EXPECT_EQ(api.userName(), QStringLiteral("carl"));
    EXPECT_EQ(TransferApiUtil::UpdateUserInfo(), 3u);  // no status line
}

// A lenient conversion would turn "busy" into 0, which is the code for success. The log-off has to
// answer 2 instead.
TEST_F(FixedReplyTest, LogoffWithAStatusThatIsNotANumberIsNoSuccess) {
    serve("<P>RETURN_STATUS=busy</P>\r\n");
    TransferApiUtil::shareTransferApiUtil().setSessionID(QStringLiteral("s1"));
    EXPECT_EQ(TransferApiUtil::Logoff(), 2u);
}

TEST_F(FixedReplyTest, VerifyDeviceRefusesAnUnreadableReply) {
    serve("<P>RETURN_SOMETHING=1</P>\r\n");
    TransferApiUtil::shareTransferApiUtil().setSessionID(QStringLiteral("s1"));
    // A text means refusal, so a reply without a status must not pass for a confirmed device.
    EXPECT_FALSE(TransferApiUtil::verifyDeviceID().isEmpty());
}

}  // namespace
