// The logon's web windows in the real web engine against the service
// emulator: the two-factor page confirms the device (a refusal shows the
// service's text and reloads the page), closing leaves the logon cancelled
// without a message, the sign-in page over TLS hands over an account, and
// pages that are not the one the window loaded, a foreign frame, the
// channel's other members and bad arguments change nothing. Every page load
// waits 30 s at most.
#include "shell/LoadedLogonWebWindows.h"
#include "shell/ProgramLog.h"
#include "shell/web/LogonWebPage.h"
#include "shell/web/ThirdLogonWndController.h"
#include "shell/web/TwoFactorAuthenticationWndController.h"
#include "shell/web/WebBridge.h"
#include "shell/web/WebLogonWindows.h"

#include <CapturedStderr.h>
#include <ChildProcess.h>
#include <ClientTest.h>
#include <Emulator.h>
#include <GuiApplication.h>
#include <Pages.h>
#include <ScriptedPresenter.h>
#include <TestCertificates.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

constexpr int kLoadWaitMs = 30000;

const QString kTwoFactorPage = QStringLiteral("/secure/mobiletfactorauthentication.aspx");
const QString kSignInPage = QStringLiteral("/secure/software-signin.aspx");
const QString kVerifyPage = QStringLiteral("/api/secure/VerifyDevice.aspx");
const QString kCustomerPage = QStringLiteral("/api/secure/customerInfo.aspx");

// Runs the event loop until the condition holds, looking every 10 ms, for at
// most 30 s.
bool waitUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > kLoadWaitMs) return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Waits for the page's next load to end; true when it loaded.
bool waitForLoad(QWebEnginePage* page) {
    bool done = false, ok = false;
    const auto c = QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool loaded) {
        done = true;
        ok = loaded;
    });
    waitUntil([&] { return done; });
    QObject::disconnect(c);
    return ok;
}

// Runs a script in the page's main world; its result as text (null on time-out).
QString evaluate(QWebEnginePage* page, const QString& script) {
    QString result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& v) {
        result = v.toString().isNull() ? QStringLiteral("") : v.toString();
        done = true;
    });
    waitUntil([&] { return done; });
    return done ? result : QString();
}

// A page body the test can change between windows.
struct MutablePage {
    std::mutex mutex;
    std::string body;
    void set(const QString& text) {
        std::lock_guard lock(mutex);
        body = text.toStdString();
    }
    velmora::WebPage page() {
        return {[this](velmora::PageContext&, int*) {
            std::lock_guard lock(mutex);
            return body;
        }};
    }
};

QString channelLibrary() {
    QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class LogonWebWindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vlmtest::guiApplication(); }

    void pointAt(vlmtest::Emulator& emu) {
        emu.applyToBundle(m_bundle);
        vlmtest::ClientSetup::pointAt(emu.hostPort());
    }
    // A session of a user of the emulator, the client left with none.
    QString sessionOf(const vlmtest::EmulatorUser& user) {
        TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
        EXPECT_EQ(TransferApiUtil::Logon(user.name, user.password), 0u);
        const QString id = api.sessionID();
        api.resetParams();
        return id;
    }

    vlmtest::TestHome m_home;
    vlmtest::FixtureBundle m_bundle;
    vlmtest::ClientSetup m_client;
    vlmtest::ScriptedPresenter m_presenter;
};

TEST_F(LogonWebWindowsTest, TwoFactorRefusalShowsTheTextReloadsAndConfirmingCloses) {
    vlmtest::Emulator emu;
    pointAt(emu);
    const vlmtest::EmulatorUser tom = emu.twoFactorUser();
    ASSERT_EQ(TransferApiUtil::Logon(tom.name, tom.password), 69u);
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();

    TwoFactorAuthenticationWndController window;
    QWebEnginePage* page = window.web()->page();
    window.show();
    ASSERT_TRUE(waitForLoad(page));
    EXPECT_EQ(page->url().path(), kTwoFactorPage);
    EXPECT_TRUE(window.web()->profile()->isOffTheRecord());
    // The address came escaped and was loaded as it came: the page read the
    // values whole (the user agent's spaces, the device name), none escaped twice.
    const vlmtest::EmulatorRequest first = emu.requests(kTwoFactorPage).last();
    EXPECT_EQ(first.param(QStringLiteral("UserAgent")), api.userAgent());
    EXPECT_EQ(first.param(QStringLiteral("DeviceName")), vlm::web::prettyHostName());
    EXPECT_EQ(first.param(QStringLiteral("ClientType")), QStringLiteral("DedOD"));
    EXPECT_EQ(first.param(QStringLiteral("SesID")), api.sessionID());
    EXPECT_FALSE(first.query.contains("%25"));

    // Confirmed on the page, refused by the device check: the service's text,
    // then the page again for the fixed client type and device name.
    emu.forceStatus(kVerifyPage, 9, 1);
    m_presenter.answer(0);
    evaluate(page, QStringLiteral("document.getElementById('confirm').click(); 'clicked'"));
    ASSERT_TRUE(waitUntil([&] {
        const auto r = emu.requests(kTwoFactorPage);
        return r.size() >= 3 && r.last().param(QStringLiteral("ClientType")) == QStringLiteral("MacObjectC");
    }));
    ASSERT_EQ(m_presenter.shown().size(), 1u);
    EXPECT_FALSE(m_presenter.shown()[0].informative.isEmpty());
    const vlmtest::EmulatorRequest reload = emu.requests(kTwoFactorPage).last();
    EXPECT_EQ(reload.method, QStringLiteral("GET"));
    EXPECT_EQ(reload.param(QStringLiteral("DeviceName")), QStringLiteral("MAC"));
    EXPECT_EQ(reload.param(QStringLiteral("UserAgent")), api.userAgent());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.bCancelVerifyCode());

    // The second confirmation passes and closes the window.
    ASSERT_TRUE(
        waitUntil([&] { return evaluate(page, QStringLiteral("!!document.getElementById('confirm')")) == "true"; }));
    evaluate(page, QStringLiteral("document.getElementById('confirm').click(); 'clicked'"));
    ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }));
    EXPECT_FALSE(window.bCancelVerifyCode());
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(emu.requests(kVerifyPage).size(), 2);
    EXPECT_EQ(m_presenter.shown().size(), 1u);
    emu.expectNoViolations();
}

TEST_F(LogonWebWindowsTest, ClosingTheTwoFactorWindowLeavesItCancelledWithoutAMessage) {
    vlmtest::Emulator emu;
    pointAt(emu);
    const vlmtest::EmulatorUser tom = emu.twoFactorUser();
    ASSERT_EQ(TransferApiUtil::Logon(tom.name, tom.password), 69u);

    // The program's road: a modal run, closed by the user once the page shows.
    bool closed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* window = qobject_cast<TwoFactorAuthenticationWndController*>(QApplication::activeModalWidget());
        if (!window || closed || emu.requests(kTwoFactorPage).isEmpty() || window->progressIndicator()->isVisible())
            return;
        closed = true;
        window->close();
    });
    poll.start(20);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    guard.start(kLoadWaitMs);
    WebLogonWindows windows;
    EXPECT_TRUE(windows.runTwoFactorAuthentication());
    EXPECT_TRUE(closed);
    EXPECT_TRUE(m_presenter.shown().empty());
    EXPECT_TRUE(emu.requests(kVerifyPage).isEmpty());
}

TEST_F(LogonWebWindowsTest, SignInOverTlsHandsOverTheAccountAndLeavesNoSession) {
    vlmtest::TestCertificates certs;
    ASSERT_TRUE(certs.isValid()) << certs.error().toStdString();
    vlmtest::Emulator emu(vlmtest::Emulator::defaultSeedFile(), certs.serverCert(), certs.serverKey());
    pointAt(emu);
    m_bundle.updateSettings({{QStringLiteral("ExtraCAFile"), certs.caFile()}});
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    api.setEnableSSL(true);
    const vlmtest::EmulatorUser ann = emu.normalUser();

    // The console lines of the bridge, to look for the session id.
    static QStringList s_lines;
    static std::mutex s_linesMutex;
    s_lines.clear();
    // The bridge's lines are the shell's debug lines: shown only when asked for.
    QLoggingCategory::setFilterRules(QStringLiteral("vlm.app.shell.debug=true"));
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& line) {
            std::lock_guard lock(s_linesMutex);
            s_lines << line;
        });

    ThirdLogonWndController window;
    QWebEnginePage* page = window.web()->page();
    window.show();
    EXPECT_TRUE(window.progressIndicator()->isVisible());
    ASSERT_TRUE(waitForLoad(page));
    EXPECT_EQ(page->url().scheme(), QStringLiteral("https"));
    EXPECT_GE(window.web()->certificatesAccepted(), 1);
    EXPECT_FALSE(window.progressIndicator()->isVisible());
    EXPECT_EQ(window.progressIndicator()->value(), 0);
    EXPECT_TRUE(window.web()->profile()->isOffTheRecord());

    evaluate(page, QStringLiteral("document.getElementById('username').value = %1;"
                                  "document.getElementById('password').value = %2;"
                                  "document.getElementById('signin').click(); 'sent'")
                       .arg(QStringLiteral("'") + ann.name + QStringLiteral("'"),
                            QStringLiteral("'") + ann.password + QStringLiteral("'")));
    const bool closed = waitUntil([&] { return !window.isVisible(); });
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    ASSERT_TRUE(closed) << evaluate(page, QStringLiteral("document.body.innerText")).toStdString() << "\n"
                        << s_lines.join(QLatin1Char('\n')).toStdString();

    EXPECT_TRUE(window.IsSuccessThirdLogon());
    EXPECT_EQ(window.getThirdUserName(), ann.name);
    EXPECT_EQ(window.getThirdPassword(), ann.password);
    EXPECT_EQ(api.sessionID(), QStringLiteral(""));
    ASSERT_EQ(emu.requests(kCustomerPage).size(), 1);
    const QString pageSession = emu.requests(kCustomerPage).last().sessionId;
    ASSERT_FALSE(pageSession.isEmpty());
    {
        std::lock_guard lock(s_linesMutex);
        EXPECT_TRUE(s_lines.contains(QStringLiteral("sessionID: ***"))) << s_lines.join('\n').toStdString();
        for (const QString& line : s_lines) EXPECT_FALSE(line.contains(pageSession)) << line.toStdString();
    }
    emu.expectNoViolations();
}

TEST_F(LogonWebWindowsTest, ACertificateOfAnotherAuthorityIsRefused) {
    vlmtest::TestCertificates certs;
    vlmtest::TestCertificates other(QStringLiteral("Another CA"));
    ASSERT_TRUE(certs.isValid() && other.isValid());
    vlmtest::Emulator emu(vlmtest::Emulator::defaultSeedFile(), certs.serverCert(), certs.serverKey());
    pointAt(emu);
    m_bundle.updateSettings({{QStringLiteral("ExtraCAFile"), other.caFile()}});
    TransferApiUtil::shareTransferApiUtil().setEnableSSL(true);
    // The client learns the web host over its own transport (which refuses
    // too): name the web host as the redirect would.
    TransferApiUtil::shareTransferApiUtil().setRealWebHost(emu.webHostPort());

    ThirdLogonWndController window;
    window.show();
    EXPECT_FALSE(waitForLoad(window.web()->page()));
    EXPECT_GE(window.web()->certificateErrors(), 1);
    EXPECT_EQ(window.web()->certificatesAccepted(), 0);
    EXPECT_TRUE(emu.requests(kSignInPage).isEmpty());
}

// Pages that must change nothing, each in a window of its own: the window's
// page leads to another port's page, holds a frame of another port, uses the
// channel's other members, or passes bad arguments.
TEST_F(LogonWebWindowsTest, OnlyTheLoadedPageMayHandOverASession) {
    MutablePage signIn, foreign;
    vlmtest::Emulator emu(vlmtest::Emulator::defaultSeedFile(),
                          [&](velmora::PageRegistry& r) { r.addWeb(kSignInPage.toStdString(), signIn.page()); });
    vlmtest::Emulator other(vlmtest::Emulator::defaultSeedFile(),
                            [&](velmora::PageRegistry& r) { r.addWeb("/test/foreign.aspx", foreign.page()); });
    pointAt(emu);
    const vlmtest::EmulatorUser ann = emu.normalUser();
    const QString victim = sessionOf(ann);  // a live session the pages try to hand over
    ASSERT_FALSE(victim.isEmpty());
    const QString foreignUrl = other.webBaseUrl() + QStringLiteral("/test/foreign.aspx");
    const QString handOver = QStringLiteral("Mac.LogonSuccess('%1', '%2');").arg(ann.name, victim);
    const QString html =
        QStringLiteral("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body>%1</body></html>");

    struct Case {
        const char* what;
        QString page;
        QString foreignPage;
        int refused;  // calls the bridge must refuse (-1: none may arrive at all)
    } cases[] = {
        {"another port's page", html.arg(QStringLiteral("<script>location.href = '%1';</script>").arg(foreignUrl)),
         html.arg(QStringLiteral("<script>%1</script>").arg(handOver)), 1},
        {"a frame of another port with a channel of its own",
         html.arg(QStringLiteral("<iframe src='%1'></iframe><script>addEventListener('message', function(e) {"
                                 " document.title = e.data; });</script>")
                      .arg(foreignUrl)),
         html.arg(QStringLiteral("<script>%1</script><script>"
                                 "if (typeof qt === 'undefined' || !qt.webChannelTransport)"
                                 "  parent.postMessage('no-transport', '*');"
                                 "else new QWebChannel(qt.webChannelTransport, function(ch) {"
                                 "  ch.objects.Mac.LogonSuccess('%2', '%3'); parent.postMessage('called', '*'); });"
                                 "</script>")
                      .arg(channelLibrary(), ann.name, victim)),
         -1},
        {"empty and over-long arguments",
         html.arg(QStringLiteral("<script>Mac.LogonSuccess('%1', ''); Mac.LogonSuccess('%1', 'x'.repeat(5000));"
                                 "Mac.LogonSuccess('', '');</script>")
                      .arg(ann.name)),
         QString(), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        signIn.set(c.page);
        foreign.set(c.foreignPage);
        emu.clearRequests();
        ThirdLogonWndController window;
        QWebEnginePage* page = window.web()->page();
        window.show();
        if (c.refused > 0) {
            ASSERT_TRUE(waitUntil([&] { return window.bridge()->refusedCalls() >= c.refused; }));
        } else {
            ASSERT_TRUE(waitUntil([&] { return page->title() == "no-transport" || page->title() == "called"; }));
            if (page->title() == "called") {
                ASSERT_TRUE(waitUntil([&] { return window.bridge()->refusedCalls() >= 1; }));
            }
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(window.bridge()->servedCalls(), 0);
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.IsSuccessThirdLogon());
        EXPECT_TRUE(emu.requests(kCustomerPage).isEmpty());
        EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().sessionID(), QStringLiteral(""));
        window.close();
    }
}

TEST_F(LogonWebWindowsTest, TheBridgeShowsOneMethodAndOutlivesDeleteLater) {
    MutablePage signIn;
    vlmtest::Emulator emu(vlmtest::Emulator::defaultSeedFile(),
                          [&](velmora::PageRegistry& r) { r.addWeb(kSignInPage.toStdString(), signIn.page()); });
    pointAt(emu);
    const vlmtest::EmulatorUser ann = emu.normalUser();
    const QString session = sessionOf(ann);
    signIn.set(
        QStringLiteral("<!DOCTYPE html><html><body><script>"
                       "new QWebChannel(qt.webChannelTransport, function(ch) {"
                       "  var mac = ch.objects.Mac; var seen = [];"
                       "  for (var k in mac) if (typeof mac[k] === 'function') seen.push(k);"
                       "  document.title = seen.sort().join(',');"
                       "  try { mac.deleteLater(); } catch (e) {}"
                       "  try { mac.PassedTFactAuthentication('passed'); } catch (e) {}"
                       "  mac.LogonSuccess('', '');"
                       "});</script></body></html>"));

    ThirdLogonWndController window;
    QWebEnginePage* page = window.web()->page();
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.bridge() && window.bridge()->refusedCalls() >= 1; }));
    // The channel's deleteLater arrived before that call: it deleted nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    ASSERT_NE(window.bridge(), nullptr);
    EXPECT_FALSE(page->title().contains(QStringLiteral("PassedTFactAuthentication")));
    EXPECT_TRUE(page->title().contains(QStringLiteral("LogonSuccess"))) << page->title().toStdString();

    // The page's own object: exactly the one method, and it cannot be replaced.
    EXPECT_EQ(evaluate(page, QStringLiteral("window.Mac = {}; JSON.stringify([Object.keys(window.Mac),"
                                            " typeof window.Mac.deleteLater, typeof window.Mac.LogonSuccess])")),
              QStringLiteral("[[\"LogonSuccess\"],\"undefined\",\"function\"]"));

    // The window still serves its page (loaded again: the page's second
    // channel took the transport's messages from the first).
    signIn.set(QStringLiteral("<!DOCTYPE html><html><body><script>Mac.LogonSuccess('%1', '%2');</script></body></html>")
                   .arg(ann.name, session));
    window.refreshAction();
    ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }));
    EXPECT_TRUE(window.IsSuccessThirdLogon());
    EXPECT_EQ(window.getThirdUserName(), ann.name);
    EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().sessionID(), QStringLiteral(""));
}

// Run by WebEngineTerminalTest in a process of its own (the engine reads its
// switches once, when it starts): the program's start (the engine's switches
// set, its message handler installed), then a page over TLS of an authority
// the engine does not know, whose certificate the window's rule lets pass,
// and a line of the page's console.
TEST_F(LogonWebWindowsTest, TerminalChildLoadsAPageAsTheProgramDoes) {
    if (!qEnvironmentVariableIsSet("VLM_WEB_TERMINAL_CHILD")) GTEST_SKIP() << "run by WebEngineTerminalTest";
    ProgramLog::quietWebEngine();
    ProgramLog::install();
    static std::atomic<bool> s_consoleLine{false};
    static QtMessageHandler s_program = nullptr;
    s_program = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& line) {
        if (line.contains(QLatin1String("page console line"))) s_consoleLine = true;
        s_program(type, context, line);
    });
    vlmtest::TestCertificates certs;
    ASSERT_TRUE(certs.isValid()) << certs.error().toStdString();
    vlmtest::Emulator emu(vlmtest::Emulator::defaultSeedFile(), certs.serverCert(), certs.serverKey());
    pointAt(emu);
    m_bundle.updateSettings({{QStringLiteral("ExtraCAFile"), certs.caFile()}});
    TransferApiUtil::shareTransferApiUtil().setEnableSSL(true);

    ThirdLogonWndController window;
    QWebEnginePage* page = window.web()->page();
    window.show();
    ASSERT_TRUE(waitForLoad(page));
    EXPECT_GE(window.web()->certificatesAccepted(), 1);
    evaluate(page, QStringLiteral("console.error('page console line'); 'logged'"));
    EXPECT_TRUE(waitUntil([] { return s_consoleLine.load(); }));
}

}  // namespace

// The web engine logs as the program does: Chromium's own lines (here the
// failed check of a certificate that the window's rule then lets pass) and
// the page's console reach the terminal only when the user's logging rules
// ask for them. Each run is a process of its own, started as the program
// starts.
TEST(WebEngineTerminalTest, TheEnginesLinesReachTheTerminalOnlyWhenTheLoggingRulesAsk) {
    vlmtest::guiApplication();
    const struct {
        const char* what;
        const char* rules;
        bool onTerminal;
    } cases[] = {
        {"without rules", "", false},
        {"with rules", "vlm.app.shell.debug=true", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vlmtest::ChildProcess child;
        ASSERT_TRUE(child.start(QCoreApplication::applicationFilePath(),
                                {QStringLiteral("--gtest_filter=LogonWebWindowsTest.TerminalChild*")},
                                {{QStringLiteral("VLM_WEB_TERMINAL_CHILD"), QStringLiteral("1")},
                                 {QStringLiteral("QT_LOGGING_RULES"), QString::fromLatin1(c.rules)}}));
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray out = child.output();
        ASSERT_TRUE(out.contains("[       OK ] LogonWebWindowsTest.TerminalChild")) << out.toStdString();
        // Chromium's lines: "[pid:tid:date:ERROR:file(line)] text".
        EXPECT_EQ(out.contains(":ERROR:"), c.onTerminal) << out.toStdString();
        EXPECT_EQ(out.contains("page console line"), c.onTerminal) << out.toStdString();
    }
}

// The bridges' console lines are debug lines of vlm.app.shell: unless the
// logging rules ask for them, nothing of a user name, a session id or a
// confirmation code reaches the terminal.
TEST(WebBridgeConsoleTest, NoUserNameOrSessionOnTheTerminal) {
    if (qEnvironmentVariableIsSet("QT_LOGGING_RULES")) GTEST_SKIP() << "QT_LOGGING_RULES asks for lines";
    vlmtest::TestHome home;
    const QString captured = home.path() + "/stderr.txt";
    {
        vlmtest::CapturedStderr capture(captured);
        vlm::web::SignInBridge signIn(
            nullptr, QUrl(QStringLiteral("https://host.example/")), nullptr, [](const QString&, const QString&) {},
            nullptr);
        signIn.LogonSuccess(QStringLiteral("user-annika-7"), QStringLiteral("LIVESESSION42"));
        vlm::web::TwoFactorBridge twoFactor(
            nullptr, QUrl(QStringLiteral("https://host.example/")), nullptr, [](const QString&) {}, nullptr);
        twoFactor.PassedTFactAuthentication(QStringLiteral("CODE-LIVE-99"));
    }
    const QByteArray terminal = vlmtest::readFile(captured);
    for (const char* secret : {"annika-7", "LIVESESSION42", "CODE-LIVE-99"})
        EXPECT_FALSE(terminal.contains(secret)) << terminal.toStdString();
}

namespace {

// The program's windows come from the plugin built beside it; a folder
// without it, or with a file of that name that is no plugin of ours, gives
// no windows: the two-factor window counts as cancelled, the outside sign-in
// as failed, and the reason names the file.
TEST(LoadedLogonWebWindowsTest, ThePluginGivesTheWindowsAndAMissingOneNone) {
    vlmtest::guiApplication();
    LoadedLogonWebWindows program({QStringLiteral(VLM_WEB_WINDOWS_PLUGIN_DIR)});
    EXPECT_NE(program.windows(), nullptr) << program.loadError().toStdString();
    EXPECT_EQ(program.windows(), program.windows());

    QTemporaryDir empty, junk;
    ASSERT_TRUE(vlmtest::writeFile(junk.filePath(LoadedLogonWebWindows::pluginFileName()), "not a library"));
    for (const QString& folder : {empty.path(), junk.path()}) {
        LoadedLogonWebWindows none({folder});
        EXPECT_TRUE(none.runTwoFactorAuthentication());
        QString userName, password;
        EXPECT_FALSE(none.runThirdLogon(userName, password));
        EXPECT_TRUE(userName.isNull() && password.isNull());
        EXPECT_EQ(none.windows(), nullptr);
        EXPECT_TRUE(none.loadError().contains(LoadedLogonWebWindows::pluginFileName()))
            << none.loadError().toStdString();
    }
}

}  // namespace
