/*
 * Brings the client's singletons to a known state around each test and checks afterwards what the
 * run left behind. The singletons outlive a test, so ClientSetup resets them both when it is built
 * and when it is destroyed. EmulatorClientTest shares one emulator across the suite and puts it
 * back to its seed in SetUp(), while FixedReplyClientTest starts a server on each serve() call;
 * both then use pointAt() to direct the client to their peer.
 */
#include "ClientTest.h"

#include <APISettings.h>
#include <CurlHandleController.h>
#include <ManageDebugLog.h>
#include <ManageHosts.h>
#include <ManageLogonStatus.h>
#include <PathTreeController.h>
#include <ShareTaskController.h>
#include <TransferApiUtil.h>

#include <QDateTime>
#include <QFile>

namespace vlmtest {

namespace {

const QString kLogonPage = QStringLiteral("/api/secure/ApiLogon.aspx");

}  // namespace

const QString ClientSetup::kUserAgent = QStringLiteral("Velmora test agent");
const QString ClientSetup::kDeviceID = QStringLiteral("dev-test-1");

ClientSetup::ClientSetup() { reset(); }

ClientSetup::~ClientSetup() {
    // The log writes on its own thread: let it finish inside the temporary home.
    ManageDebugLog::shareManageDebugLog().waitUntilWritten(5000);
    reset();
}

void ClientSetup::reset() {
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    api.resetParams();
    api.setRealWebHost(QStringLiteral(""));
    api.setUserAgent(kUserAgent);
    api.setUniqueIdentifierOfDevice(kDeviceID);
    api.setEnableSSL(false);
    TransferApiUtil::SetReLogonHandler(nullptr);
    TransferApiUtil::SetSubItemLimitPrompt(nullptr);
    TransferApiUtil::SetDeletedPathShareHook(&ShareTaskController::DropSharesOfDeletedPath);
    APISettings::sharedInstance().reset();
    ManageLogonStatus::shareManageLogonStatus().setLogonStatus(0);
    ManageLogonStatus::shareManageLogonStatus().setBCheckTwoFactorAuthentication(false);
    CurlHandleController::SetConnectionTimeOutForTesting(dConnectionTimeOut);
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    tree.ClearSvrPathTree();
    tree.setNotifyDelegate(nullptr);
    tree.setLoopDelegate(nullptr);
    ShareTaskController& shares = TransferApiUtil::shareTaskController();
    shares.RemoveAll();
    shares.setNotifyDelegate(nullptr);
}

void ClientSetup::pointAt(const QString& hostPort) {
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.clearHosts();
    hosts.addHost(hostPort, QDateTime::currentDateTime());
    hosts.checkHost(hostPort, true);
    // A web host learned from an earlier peer would not belong to the new one, so it is forgotten
    // here.
    TransferApiUtil::shareTransferApiUtil().setRealWebHost(QStringLiteral(""));
}

void expectNoSecretsInDebugLog(const QStringList& secrets) {
    ManageDebugLog& log = ManageDebugLog::shareManageDebugLog();
    // ASSERT_TRUE returns from this function alone: the test is marked failed, but the caller goes
    // on, so TearDown() still makes its remaining checks.
    ASSERT_TRUE(log.waitUntilWritten(5000));
    const QString path = log.getDebugFilePath();
    if (path.isNull()) return;  // nothing logged
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (const QString& secret : secrets) {
        // An empty string is contained in every text, and a very short one can turn up by chance,
        // so either could fail the test without a leak.
        if (secret.size() < 4) continue;
        EXPECT_FALSE(text.contains(secret)) << "debug log holds " << secret.toStdString();
        // In a query a password such as a&b is written with escapes, which the raw search above
        // would miss.
        EXPECT_FALSE(text.contains(TransferApiUtil::EncodeURL(secret))) << "debug log holds " << secret.toStdString();
    }
}

// ---- EmulatorClientTest ----

Emulator* EmulatorClientTest::s_emu = nullptr;

// Starting and stopping an emulator takes a while: one serves the suite.
void EmulatorClientTest::SetUpTestSuite() { s_emu = new Emulator; }

void EmulatorClientTest::TearDownTestSuite() {
    delete s_emu;
    s_emu = nullptr;
}

void EmulatorClientTest::SetUp() {
    // The emulator's constructor returns even when the start failed; a fatal failure here keeps
    // gtest from running the test body without a peer.
    ASSERT_TRUE(m_emu.isRunning());
    m_emu.reset();
    m_emu.applyToBundle(m_bundle);
    ClientSetup::pointAt(m_emu.hostPort());
}

void EmulatorClientTest::TearDown() {
    QStringList secrets;
    for (const EmulatorUser& u : m_emu.users()) secrets << u.password;
    // The session ids must be read here, because expectNoViolations() below empties the request
    // log.
    for (const EmulatorRequest& r : m_emu.requests()) secrets << r.sessionId;
    secrets << m_sessions;
    expectNoSecretsInDebugLog(secrets);
    m_emu.expectNoViolations();  // every request kept the wire's rules
    TransferApiUtil::shareTransferApiUtil().resetParams();
}

QString EmulatorClientTest::session() {
    const QString id = TransferApiUtil::shareTransferApiUtil().sessionID();
    // Kept because a test may clear the request log, after which TearDown() could not find this id
    // there.
    m_sessions << id;
    return id;
}

int EmulatorClientTest::fullLogons() const {
    int n = 0;
    // A request with relogon=true is left to renewals(); a log-off without relogon is counted by
    // neither.
    for (const EmulatorRequest& r : m_emu.requests(kLogonPage))
        if (r.param(QStringLiteral("relogon")).isNull() && r.param(QStringLiteral("logoff")).isNull()) ++n;
    return n;
}

int EmulatorClientTest::renewals() const {
    int n = 0;
    for (const EmulatorRequest& r : m_emu.requests(kLogonPage))
        if (r.param(QStringLiteral("relogon")) == QStringLiteral("true")) ++n;
    return n;
}

// ---- FixedReplyClientTest ----

void FixedReplyClientTest::serve(const QByteArray& body, int httpStatus) {
    // The new server is built before the assignment destroys the old one, so on a second call the
    // address can change and the client has to be pointed again.
    m_server = std::make_unique<LocalHttpServer>(LocalHttpServer::answer(httpStatus, body));
    ClientSetup::reset();
    ClientSetup::pointAt(QString::fromLatin1(m_server->hostPort()));
}

QString FixedReplyClientTest::address(const QString& path) const {
    return QStringLiteral("http://") + QString::fromLatin1(m_server->hostPort()) + path;
}

void FixedReplyClientTest::TearDown() { TransferApiUtil::shareTransferApiUtil().resetParams(); }

}  // namespace vlmtest
