// The logon flow against the emulator: the logon table, the window's rules,
// automatic logon at start, the saved account, the watchdog and the forced
// log-off. Windows are scripted (ScriptedForms), messages go to the scripted
// presenter, and the steps after a logon reach recording neighbours.
#include "RecordingNeighbours.h"
#include "ScriptedForms.h"
#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"
#include "shell/FMSignupController.h"
#include "shell/FileManagerAppDelegate.h"
#include "shell/LogonWebWindows.h"
#include "shell/WaitDialogCount.h"
#include "shell/widgets/FormWindow.h"
#include "shell/widgets/LoopWnd.h"

#include <APISettings.h>
#include <AccountBalance.h>
#include <ClientTest.h>
#include <CurlHandleController.h>
#include <GuiApplication.h>
#include <GuiSteps.h>
#include <LoadString.h>
#include <ManageLogonStatus.h>
#include <NotificationCenter.h>
#include <ResultCode.h>
#include <ScriptedPresenter.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <UserSettingMan.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using vlmtest::when;

const QString kCipherKey = QStringLiteral("19880317nightlyvault");

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

// The main window as the delegate sees it.
class RecordingView : public MainWindowView {
public:
    QString status;
    QMap<QString, QString> titles, images;
    void setWindowTitle(const QString&) override {}
    void setItemTitle(const QString& f, const QString& t) override { titles[f] = t; }
    void setItemEnabled(const QString&, bool) override {}
    void setItemImage(const QString& f, const QString& i) override { images[f] = i; }
    void setItemTextColor(const QString&, bool) override {}
    void setStatusText(const QString& t) override { status = t; }
    void miniaturize() override {}
    bool isDarkAppearance() const override { return false; }
    void selectAll(QObject*) override {}
};

// The two web windows, scripted: by default the user closes them.
class ScriptedWebWindows : public LogonWebWindows {
public:
    std::function<bool()> twoFactor;  // answers bCancelVerifyCode
    std::function<bool(QString&, QString&)> thirdLogon;
    int twoFactorRuns = 0;
    bool runTwoFactorAuthentication() override {
        ++twoFactorRuns;
        return twoFactor ? twoFactor() : true;
    }
    bool runThirdLogon(QString& user, QString& password) override {
        return thirdLogon ? thirdLogon(user, password) : false;
    }
};

// The server pane as far as the logon goes: its first load runs the logon
// step when nobody is logged on, as the server area's pane does.
class LogonSvrPane : public vlmtest::FakeSvrPane {
public:
    using FakeSvrPane::FakeSvrPane;
    void startInitSvrOutlineView(bool autoLogon) override {
        FakeSvrPane::startInitSvrOutlineView(autoLogon);
        if (!FMLogonController::isLogon()) FMLogonController::logonWithSavedAccount(autoLogon);
    }
};

// Runs `act` on the GUI thread once `ready` holds, looking every 5 ms.
LoopWnd* visibleWaitDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* loop = dynamic_cast<LoopWnd*>(w); loop && loop->isVisible()) return loop;
    return nullptr;
}

// A port of 127.0.0.1 on which nothing listens.
quint16 closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Waits (running events) until the condition holds or the time is up.
bool waitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class LogonFlowTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        EmulatorClientTest::SetUp();
        vlmtest::guiApplication();
        FMLoopController::setPauseAfterModalForTesting(5);
        // The program's own English texts: a message with an empty text
        // shows nothing, so every key the flow shows must have one.
        for (const char* table : {"common", "resource"}) {
            const QString name = QStringLiteral("strings/en.lproj/%1.strings").arg(QLatin1String(table));
            m_bundle.writeFile(name, vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + name));
        }
        m_bundle.updateSettings({{QStringLiteral("usersettingpsw"), kCipherKey}});
        LoadString::shareLoadString().reset();
        FMLogonController::setIsLogon(false);
        LogonWebWindows::install(&web);
        fakes.server = std::make_shared<LogonSvrPane>(fakes.trace);
        Neighbours n = Neighbours::current();
        n.svrFileUIController = fakes.server;
        Neighbours::install(n);
        delegate = std::make_unique<FileManagerAppDelegate>(&view);
    }
    void TearDown() override {
        delegate.reset();
        LogonWebWindows::install(nullptr);
        FMLogonController::setIsLogon(false);
        FMLoopController::setWindowFactory({});
        FMLoopController::setPauseAfterModalForTesting(2000);
        EmulatorClientTest::TearDown();
        LoadString::shareLoadString().reset();
    }

    // The informative texts of the messages shown so far.
    QStringList messages() const {
        QStringList out;
        for (const auto& shown : presenter.shown()) out << shown.informative;
        return out;
    }
    QStringList pagesAsked() const {
        QStringList out;
        for (const auto& r : m_emu.requests()) out << r.path;
        return out;
    }
    QVariantMap request(const vlmtest::EmulatorUser& user, bool remember = true, bool autoLogon = false) const {
        return {{"UserName", user.name},
                {"Password", user.password},
                {"IsRememberInfo", remember},
                {"IsAutoLogon", autoLogon}};
    }
    // The user logs on through the logon window.
    void logOnThroughWindow(const QString& name, const QString& password, bool remember, bool autoLogon) {
        forms.script("LogonWnd", [=](vlmtest::ScriptedFormView& v) {
            v.texts["userNameCtrl"] = name;
            v.texts["passWordCtrl"] = password;
            v.checked["rememberAccoutBtn"] = remember;
            v.checked["logonAutoBtn"] = autoLogon;
            v.press("logonAction");
        });
        FMLogonController window;
        window.runModal();
    }
    // The saved list deciphered outside the program (openssl, plistlib).
    QJsonArray savedAccountsOutside() {
        const QString script = m_home.path() + QStringLiteral("/decode.py");
        vlmtest::writeFile(script,
                           "import json, plistlib, subprocess, sys\n"
                           "d = open(sys.argv[1], 'rb').read()\n"
                           "key = b'19880317nightlyvault'[:16].hex()\n"
                           "n = int.from_bytes(bytes(b ^ 0xFF for b in d[8:16]), 'little')\n"
                           "body = d[16:16 + n]\n"
                           "whole = len(body) // 16 * 16\n"
                           "plain = subprocess.run(['openssl', 'enc', '-d', '-aes-128-ecb', '-nopad', '-K', key],\n"
                           "    input=body[:whole], capture_output=True, check=True).stdout\n"
                           "plain += bytes(b ^ 0xFF for b in body[whole:])\n"
                           "print(json.dumps(plistlib.loads(plain)))\n");
        QByteArray out;
        EXPECT_EQ(vlmtest::runCommand(
                      QStringLiteral("python3 '%1' '%2'").arg(script, UserSettingMan::GetUserSettingPath()), &out),
                  0)
            << out.constData();
        return QJsonDocument::fromJson(out).array();
    }

    vlmtest::ScriptedPresenter presenter;
    vlmtest::RecordingNeighbours fakes;
    vlmtest::ScriptedForms forms;
    ScriptedWebWindows web;
    RecordingView view;
    std::unique_ptr<FileManagerAppDelegate> delegate;
};

}  // namespace

// One logon per row through the flow's entry: its answer, the final code,
// the message, and what the main window shows afterwards (its status line
// among it).
TEST_F(LogonFlowTest, LogonTable) {
    enum Setup {
        Plain,
        WrongPassword,
        ForceStatus2,
        Inactive,
        NoService,
        ForceStatus71,
        CancelDuringLogon,
        TwoFactorConfirmed,
        TwoFactorClosed
    };
    struct Case {
        const char* name;
        Setup setup;
        const char* role;
        quint64 code;
        bool answer;
        bool logon;
        QString message;  // the informative text
    };
    const Case cases[] = {
        {"good", Plain, "normal", KespNoError, true, true, ""},
        {"63 wrong password", WrongPassword, "normal", KespMsgPassword, false, false, text("IDS_MSGPASSWORD")},
        {"2 unreadable", ForceStatus2, "normal", KespUnexpectedReply, false, false, text("IDS_MSGLOGON")},
        {"21 inactive", Inactive, "inactive", KespNoActiveAccount, false, false, text("KespNoActiveAccount")},
        {"3 no service", NoService, "normal", KespNetError, false, false, text("IDS_NETERROR")},
        {"106 sub-user", ForceStatus71, "normal", SubUserNeedTwoFactorAuthentication, false, false,
         TransferApiUtil::stringWithReturnCode(SubUserNeedTwoFactorAuthentication)},
        {"6 cancelled", CancelDuringLogon, "normal", KespCancelled, true, false, ""},
        {"69 confirmed", TwoFactorConfirmed, "twofactor", KespNoError, true, true, ""},
        {"69 window closed", TwoFactorClosed, "twofactor", KespReLogonNeedsTwoFactor, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_emu.reset();
        vlmtest::ClientSetup::reset();
        vlmtest::ClientSetup::pointAt(m_emu.hostPort());
        const bool shows = c.code != KespNoError && c.code != KespCancelled && c.code != KespReLogonNeedsTwoFactor;
        // Every message the flow shows has its English text.
        if (shows) {
            EXPECT_FALSE(c.message.isEmpty());
            presenter.answer(0);
        }
        const size_t shownBefore = presenter.shown().size();
        fakes.trace.clear();
        view.images.clear();
        view.titles.clear();
        view.status = text("PleaseLogOn");  // logged off
        const auto user = m_emu.user(QString::fromLatin1(c.role));
        QVariantMap req = request(user);
        web.twoFactorRuns = 0;
        web.twoFactor = nullptr;
        switch (c.setup) {
            case WrongPassword:
                req["Password"] = user.password + "x";
                break;
            case ForceStatus2:
                m_emu.forceStatus("/api/secure/ApiLogon.aspx", 2);
                break;
            case NoService:
                vlmtest::ClientSetup::pointAt(QStringLiteral("127.0.0.1:%1").arg(closedPort()));
                break;
            case ForceStatus71:
                m_emu.forceStatus("/api/secure/ApiLogon.aspx", 71);
                break;
            case CancelDuringLogon:
                FMLoopController::setWindowFactory({});
                LoopWnd::install();
                // The logon's reply is held for twenty minutes, and neither
                // the stall rule nor the logon's total time-out ends it first:
                // only the cancel ends the logon in time.
                m_emu.setDelay("/api/secure/ApiLogon.aspx", 20 * 60 * 1000, 1);
                m_bundle.updateSettings({{QStringLiteral("LogonRequestTimeOut"), QStringLiteral("7200")}});
                CurlHandleController::SetConnectionTimeOutForTesting(7200);
                when([this] { return visibleWaitDialog() && !m_emu.requests("/api/secure/ApiLogon.aspx").isEmpty(); },
                     [] { visibleWaitDialog()->findChild<QPushButton*>(QStringLiteral("cancelBtn"))->click(); });
                break;
            case TwoFactorConfirmed:
                web.twoFactor = [this] {
                    m_emu.passTwoFactor(session());
                    return !TransferApiUtil::verifyDeviceID().isEmpty();
                };
                break;
            default:
                break;
        }

        const QVariantMap settings = m_bundle.settings();
        FMLogonController window;
        EXPECT_EQ(window.startLogon(req), c.answer);
        m_emu.endDelays();
        m_bundle.setSettings(settings);
        FMLoopController::setWindowFactory({});
        EXPECT_EQ(req.value("returnCode").toULongLong(), c.code);
        EXPECT_EQ(FMLogonController::isLogon(), c.logon);
        EXPECT_EQ(messages().mid(qsizetype(shownBefore)), shows ? QStringList{c.message} : QStringList{});
        const bool twoFactor = c.setup == TwoFactorConfirmed || c.setup == TwoFactorClosed;
        EXPECT_EQ(web.twoFactorRuns, twoFactor ? 1 : 0);
        const QStringList trace = fakes.trace.calls();
        // The status line asks for a logon until one succeeds, on every road.
        EXPECT_EQ(view.status, c.logon ? QString() : text("PleaseLogOn"));
        if (c.logon) {
            EXPECT_EQ(view.images.value("connectBtn"), "Signout_1.png");
            EXPECT_EQ(view.titles.value("connectBtn"), text("stringDisConnect"));
            EXPECT_TRUE(trace.contains("transferWnd.startRefreshTableThread"));
            ASSERT_NE(delegate->monitorLogonStatusThread(), nullptr);
            EXPECT_TRUE(delegate->monitorLogonStatusThread()->isRunning());
            EXPECT_EQ(trace.filter("transfer.").join(','), "transfer.initAccountBalance,transfer.loadHistory");
        } else if (c.answer) {
            // Cancelled: the connect button shows the logged-off state.
            EXPECT_EQ(view.images.value("connectBtn"), "Signin_1.png");
            EXPECT_EQ(view.titles.value("connectBtn"), text("stringConnect"));
        } else {
            EXPECT_TRUE(view.images.isEmpty());
            EXPECT_FALSE(trace.contains("transferWnd.startRefreshTableThread"));
        }
        if (c.setup == TwoFactorClosed) {
            EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().sessionID(), "");
        }
        if (c.setup == Plain) {
            // The settings, the logon, the path tree's two roots, the share
            // list, the customer's details: in the flow's order.
            EXPECT_EQ(pagesAsked(),
                      (QStringList{"/api/file/setting.aspx", "/api/Redirect.aspx", "/api/secure/ApiLogon.aspx",
                                   "/api/file/GetFolderFileList.aspx", "/api/file/GetFolderFileList.aspx",
                                   "/api/Share/GetShareListDetail.aspx", "/api/secure/customerInfo.aspx"}));
        }
        delegate->cancelMonitorLogonStatusThread();
        FMLogonController::setIsLogon(false);
    }
}

// The window: its set-up with no saved account, the coupled boxes, entries
// refused before any request, and a failed logon that closes it.
TEST_F(LogonFlowTest, WindowRules) {
    forms.script("LogonWnd", [&](vlmtest::ScriptedFormView& v) {
        EXPECT_TRUE(v.checked["rememberAccoutBtn"]);  // no saved account: both start checked
        EXPECT_TRUE(v.checked["logonAutoBtn"]);
        EXPECT_TRUE(v.hidden.contains("twoFactorAuthenticationLable"));
        EXPECT_TRUE(v.hidden.contains("thirdLogonButton"));  // the service offers no outside sign-in
        EXPECT_TRUE(v.centred.contains("forgetLogonInfoBtn"));
        EXPECT_EQ(v.links, (QSet<QString>{"forgetLogonInfoBtn", "thirdLogonButton"}));
        EXPECT_EQ(v.title, text("logonWndTitle"));
        EXPECT_FALSE(v.title.isEmpty());

        v.tick("rememberAccoutBtn", false, "rememberAccoutAction");
        EXPECT_FALSE(v.checked["logonAutoBtn"]);
        v.tick("logonAutoBtn", true, "logonAutoAction");
        EXPECT_TRUE(v.checked["rememberAccoutBtn"]);

        // A name of spaces and line ends, then a blank password: refused,
        // nothing sent, the window stays.
        presenter.answer(0);
        presenter.answer(0);
        v.texts["userNameCtrl"] = " \t\n ";
        v.texts["passWordCtrl"] = "pw";
        v.press("logonAction");
        v.texts["userNameCtrl"] = "ann";
        v.texts["passWordCtrl"] = "  ";
        v.press("logonAction");
        EXPECT_EQ(messages(), (QStringList{text("enterUserName"), text("enterPassword")}));
        EXPECT_FALSE(text("enterUserName").isEmpty());
        EXPECT_FALSE(text("enterPassword").isEmpty());
        EXPECT_TRUE(m_emu.requests().isEmpty());
        EXPECT_FALSE(v.ended);

        // A refused logon ends the window's session.
        presenter.answer(0);
        v.texts["passWordCtrl"] = "not the password";
        v.press("logonAction");
        EXPECT_TRUE(v.ended);
    });
    FMLogonController window;
    window.runModal();
    EXPECT_EQ(forms.pending("LogonWnd"), 0u);
    EXPECT_EQ(messages().size(), 3);
    EXPECT_FALSE(FMLogonController::isLogon());
}

// The start's settings fetch runs on a worker, begun once the start's first
// window has painted: a logon window set up before that, or while the fetch
// runs, shows at once without the outside sign-in button and takes the
// service's answer when the fetch ends; one opened afterwards shows the
// answer at once.
TEST_F(LogonFlowTest, TheWindowTakesTheOutsideSignInFromTheStartsSettingsFetch) {
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "offered" : "not offered");
        APISettings::sharedInstance().reset();
        m_emu.overrideSetting("RETURN_ENABLETHIRDSSO", offered ? "true" : "false");
        const auto answered = [offered](const vlmtest::ScriptedFormView& v) {
            return offered ? !v.hidden.contains("thirdLogonButton") && !v.centred.contains("forgetLogonInfoBtn")
                           : v.hidden.contains("thirdLogonButton") && v.centred.contains("forgetLogonInfoBtn");
        };
        delegate = std::make_unique<FileManagerAppDelegate>(&view);
        delegate->applicationDidFinishLaunching();
        forms.script("LogonWnd", [&](vlmtest::ScriptedFormView& v) {
            EXPECT_TRUE(v.hidden.contains("thirdLogonButton"));
            EXPECT_FALSE(v.centred.contains("forgetLogonInfoBtn"));
            EXPECT_TRUE(m_emu.requests("/api/file/setting.aspx").isEmpty());
            delegate->startSettingsFetch();  // as the program does once the window has painted
            delegate->startSettingsFetch();  // and at the latest after a while: once
            EXPECT_TRUE(waitFor([&] { return answered(v); }, 10000));
            v.press("cancelAction");
        });
        forms.script("LogonWnd", [&](vlmtest::ScriptedFormView& v) {
            EXPECT_TRUE(answered(v));
            v.press("cancelAction");
        });
        for (int run = 0; run < 2; ++run) {
            FMLogonController window;
            window.runModal();
        }
        EXPECT_EQ(forms.pending("LogonWnd"), 0u);
        EXPECT_EQ(m_emu.requests("/api/file/setting.aspx").size(), 1);
        m_emu.reset();
    }
}

// Automatic logon at start shows no window; a later Connect always does,
// pre-filled from the remembered account.
TEST_F(LogonFlowTest, AutomaticLogonAtStartShowsNoWindow) {
    const auto ann = m_emu.normalUser();
    ASSERT_TRUE(FMLogonController::saveLogonAccount(ann.name, ann.password, true, true));
    fakes.server->startInitSvrOutlineView(true);
    EXPECT_TRUE(FMLogonController::isLogon());
    EXPECT_FALSE(forms.trace().contains("LogonWnd.run")) << forms.trace().join(',').toStdString();
    EXPECT_EQ(m_emu.requests("/api/secure/ApiLogon.aspx").size(), 1);

    delegate->connectAction();  // logs off
    ASSERT_FALSE(FMLogonController::isLogon());
    forms.clearTrace();
    bool prefilled = false;
    forms.script("LogonWnd", [&](vlmtest::ScriptedFormView& v) {
        prefilled = v.texts["userNameCtrl"] == ann.name && v.texts["passWordCtrl"] == ann.password &&
                    v.checked["rememberAccoutBtn"] && v.checked["logonAutoBtn"];
        v.press("cancelAction");
    });
    delegate->connectAction();  // Connect: the window, without automatic logon
    EXPECT_TRUE(forms.trace().contains("LogonWnd.run"));
    EXPECT_TRUE(prefilled);
    EXPECT_FALSE(FMLogonController::isLogon());
}

// With remember off the saved account keeps the name and no password (read
// outside the program); with it on, the password; a saved password is used
// only when the account remembers it, and automatic logon needs it.
TEST_F(LogonFlowTest, RememberOffStoresNoPassword) {
    const auto ann = m_emu.normalUser();
    logOnThroughWindow(ann.name, ann.password, false, false);
    ASSERT_TRUE(FMLogonController::isLogon());
    QJsonArray saved = savedAccountsOutside();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].toObject().value("userName").toString(), ann.name);
    EXPECT_EQ(saved[0].toObject().value("userPassword").toString(), "");
    EXPECT_FALSE(saved[0].toObject().value("isRememberPassword").toBool());
    delegate->connectAction();

    logOnThroughWindow(ann.name, ann.password, true, false);
    saved = savedAccountsOutside();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].toObject().value("userPassword").toString(), ann.password);
    delegate->connectAction();

    // An account written with a password but without remember (an older
    // file): the password is not used, and no automatic logon is tried.
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(ann.name, ann.password, false, true, QStringLiteral("")));
    EXPECT_EQ(FMLogonController::rememberedPassword(*UserSettingMan::GetUserInfo()), "");
    m_emu.clearRequests();
    forms.clearTrace();
    bool empty = false;
    forms.script("LogonWnd", [&](vlmtest::ScriptedFormView& v) {
        empty = v.texts["userNameCtrl"].isEmpty() && v.texts["passWordCtrl"].isEmpty();
        v.press("cancelAction");
    });
    FMLogonController::logonWithSavedAccount(true);
    EXPECT_TRUE(forms.trace().contains("LogonWnd.run"));
    EXPECT_TRUE(empty);
    EXPECT_TRUE(m_emu.requests("/api/secure/ApiLogon.aspx").isEmpty());
}

// The device is revoked and the session expires: the next call's re-logon
// needs a new confirmation (status 1). The watchdog waits while a wait
// dialog is open, then child windows close, the log-off completes, and the
// logon window shows the two-factor label and message once.
TEST_F(LogonFlowTest, ForcedLogOffAfterTheDeviceIsRevoked) {
    const auto tom = m_emu.twoFactorUser();
    web.twoFactor = [this] {
        m_emu.passTwoFactor(session());
        return !TransferApiUtil::verifyDeviceID().isEmpty();
    };
    QVariantMap req = request(tom);
    FMLogonController window;
    ASSERT_TRUE(window.startLogon(req));
    ASSERT_TRUE(FMLogonController::isLogon());
    ASSERT_TRUE(delegate->monitorLogonStatusThread() && delegate->monitorLogonStatusThread()->isRunning());

    QObject childWindow;
    int closeNotices = 0;
    vlm::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(vlm::kCloseChildWindowsNotification),
                                                         &childWindow,
                                                         [&](const QString&, QObject*) { ++closeNotices; });
    bool labelShown = false;
    forms.script("LogonWnd", [&](vlmtest::ScriptedFormView& v) {
        labelShown = !v.hidden.contains("twoFactorAuthenticationLable");
        v.press("cancelAction");
    });
    const QString notice = stringWithFormat(text("NeedTwoFactorAuthenticationMSG"), {QStringLiteral("FileManager")});
    ASSERT_FALSE(notice.isEmpty());
    presenter.answer(0);

    // An operation's wait dialog is open while the session is lost.
    WaitDialogCount::enter();
    m_emu.revokeTrustedDevices(tom.name);
    m_emu.expireSessions(tom.name, false);
    std::thread call([] {
        AccountBalance balance;
        TransferApiUtil::GetAccountBalance(balance);
    });
    call.join();
    EXPECT_EQ(ManageLogonStatus::shareManageLogonStatus().logonStatus(), 1);
    waitFor([] { return false; }, 700);
    EXPECT_EQ(closeNotices, 0);  // not while the dialog is open
    EXPECT_TRUE(FMLogonController::isLogon());
    WaitDialogCount::leave();

    ASSERT_TRUE(waitFor([&] { return forms.trace().contains("LogonWnd.run"); }, 10000));
    EXPECT_EQ(closeNotices, 1);
    EXPECT_TRUE(labelShown);
    EXPECT_EQ(messages(), QStringList{notice});
    EXPECT_FALSE(FMLogonController::isLogon());
    EXPECT_EQ(view.images.value("connectBtn"), "Signin_1.png");
    const QStringList trace = fakes.trace.calls();
    for (const char* step : {"sync.stopDoScheduleTaskThread", "transfer.saveHistory", "transferWnd.clearAllTask",
                             "svr.logoff:NO", "svr.startInitSvrOutlineView:NO"})
        EXPECT_TRUE(trace.contains(QString::fromLatin1(step))) << step;
    ManageLogonStatus& status = ManageLogonStatus::shareManageLogonStatus();
    EXPECT_EQ(status.logonStatus(), 0);
    EXPECT_FALSE(status.bCheckTwoFactorAuthentication());
    // Down once the log-off's wait dialog has had its pause and gone.
    EXPECT_TRUE(waitFor([&] { return !status.bWaitOtherProcess(); }, 2000));

    // Once: the next window shows neither.
    labelShown = true;
    forms.script("LogonWnd", [&](vlmtest::ScriptedFormView& v) {
        labelShown = !v.hidden.contains("twoFactorAuthenticationLable");
        v.press("cancelAction");
    });
    FMLogonController::logonWithSavedAccount(false);
    EXPECT_FALSE(labelShown);
    EXPECT_EQ(messages().size(), 1);
}

// The watchdog's threads: a cancel wakes one at once, a replacement, the
// log-off menu and the connect button cancel the one running (the button's
// log-off once it has left its watch), and the delegate's end stops one in
// the middle of a forced log-off without waiting out its pause, after which
// nothing more happens.
TEST_F(LogonFlowTest, WatchdogThreadsEndPromptly) {
    // A poll of a minute: a watchdog that ends within the bounds below was
    // woken, not timed out.
    FileManagerAppDelegate::setWatchdogIntervalsForTesting(60000, 1250);
    delegate->createMonitorLogonStatusThread();
    QThread* first = delegate->monitorLogonStatusThread();
    ASSERT_NE(first, nullptr);
    delegate->createMonitorLogonStatusThread();
    QThread* second = delegate->monitorLogonStatusThread();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->wait(30000));
    EXPECT_TRUE(second->isRunning());
    delegate->cancelMonitorLogonStatusThread();
    EXPECT_TRUE(second->wait(30000));

    // The log-off menu cancels it too.
    FMLogonController::setIsLogon(true);
    delegate->createMonitorLogonStatusThread();
    QThread* third = delegate->monitorLogonStatusThread();
    delegate->logoffAction();
    EXPECT_TRUE(third->wait(30000));

    // The connect button's log-off begins once the watchdog has left its
    // watch: woken by the cancel and waited for, not given a fixed time.
    FMLogonController::setIsLogon(true);
    delegate->createMonitorLogonStatusThread();
    QThread* fourth = delegate->monitorLogonStatusThread();
    std::atomic<int> watchingAtLogOff{-1};
    fakes.trace.setListener([&](const QString& call) {
        if (call == "sync.setBLogOff:YES") watchingAtLogOff = delegate->isWatchdogWatching() ? 1 : 0;
    });
    delegate->connectAction();
    fakes.trace.setListener({});
    EXPECT_EQ(watchingAtLogOff.load(), 0);
    EXPECT_FALSE(FMLogonController::isLogon());
    EXPECT_TRUE(fourth->wait(30000));

    // Status 1: the child windows are asked to close; the delegate ends
    // during the pause that follows.
    // A quick poll sees the status; a pause of two hours is not waited out
    // (the delegate's end waits for its thread: only a wake ends the pause).
    FileManagerAppDelegate::setWatchdogIntervalsForTesting(250, 2 * 3600 * 1000);
    FMLogonController::setIsLogon(true);
    QObject childWindow;
    int closeNotices = 0;
    vlm::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(vlm::kCloseChildWindowsNotification),
                                                         &childWindow,
                                                         [&](const QString&, QObject*) { ++closeNotices; });
    delegate->createMonitorLogonStatusThread();
    ManageLogonStatus::shareManageLogonStatus().setLogonStatus(1);
    ASSERT_TRUE(waitFor([&] { return closeNotices == 1; }, 30000));
    delegate.reset();
    FileManagerAppDelegate::setWatchdogIntervalsForTesting(250, 1250);
    waitFor([] { return false; }, 1500);
    EXPECT_FALSE(forms.trace().contains("LogonWnd.made"));
    EXPECT_FALSE(ManageLogonStatus::shareManageLogonStatus().bShowDescrible());
    ManageLogonStatus::shareManageLogonStatus().setLogonStatus(0);
}

// The window's other roads: the outside sign-in logs on with the fetched
// account (nothing happens when it reports no success or no window is
// installed); Sign Up leads to a new logon window holding the new account;
// the forgotten-password link opens the service's page.
TEST_F(LogonFlowTest, OutsideSignInSignUpAndForgottenPassword) {
    const auto ann = m_emu.normalUser();
    forms.script("LogonWnd", [&](vlmtest::ScriptedFormView& v) {
        v.press("thirdLogonAction");  // the user closes the sign-in window
        LogonWebWindows::install(nullptr);
        v.press("thirdLogonAction");
        LogonWebWindows::install(&web);
        EXPECT_FALSE(v.ended);
        EXPECT_TRUE(m_emu.requests().isEmpty());
        web.thirdLogon = [&](QString& user, QString& password) {
            user = ann.name;
            password = ann.password;
            return true;
        };
        v.press("thirdLogonAction");
        EXPECT_TRUE(v.ended);
        EXPECT_EQ(v.texts["userNameCtrl"], ann.name);
    });
    {
        FMLogonController window;
        window.runModal();
    }
    EXPECT_TRUE(FMLogonController::isLogon());
    const auto saved = UserSettingMan::GetUserInfo();
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->bRmbPsw && saved->bAutoLogon);
    delegate->connectAction();

    // Sign up, then the next logon window holds the new account.
    FMSignupController::setPauseForTesting(10);
    forms.script("LogonWnd", [](vlmtest::ScriptedFormView& v) { v.press("signupAction"); });
    forms.script("SignupWnd", [](vlmtest::ScriptedFormView& v) {
        v.texts["userNameCtrl"] = "newbie";
        v.texts["passWordCtrl"] = "pw-new-1";
        v.texts["confirmPassWordCtrl"] = "pw-new-1";
        v.texts["emailAddressCtrl"] = "newbie@example.test";
        v.press("submitAction");
    });
    bool prefilled = false;
    forms.script("LogonWnd", [&](vlmtest::ScriptedFormView& v) {
        prefilled = v.texts["userNameCtrl"] == "newbie" && v.texts["passWordCtrl"] == "pw-new-1" &&
                    v.checked["rememberAccoutBtn"] && v.checked["logonAutoBtn"];
        v.press("forgetLogonInfoAction");
        v.press("logonAction");
    });
    forms.clearTrace();
    {
        FMLogonController window;
        window.runModal();
    }
    FMSignupController::setPauseForTesting(1000);
    EXPECT_EQ(forms.trace().filter(".run"), (QStringList{"LogonWnd.run", "SignupWnd.run", "LogonWnd.run"}));
    EXPECT_TRUE(prefilled);
    EXPECT_TRUE(FMLogonController::isLogon());
    EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().userName(), "newbie");
    ASSERT_EQ(presenter.openedAddresses().size(), 1);
    EXPECT_TRUE(
        QUrl::fromPercentEncoding(presenter.openedAddresses()[0].toUtf8()).contains("/secure/forgotpassword.aspx"))
        << presenter.openedAddresses()[0].toStdString();
    delegate->connectAction();
}

// The real logon window and wait dialog, offscreen: the user types, presses
// Log On; the flow runs under the wait dialog and the window closes.
TEST_F(LogonFlowTest, TheRealWindowLogsOn) {
    FormWindow::install();
    LoopWnd::install();
    const auto ann = m_emu.normalUser();
    bool pressed = false;
    when(
        [] {
            auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            return w && w->objectName() == "LogonWnd";
        },
        [&] {
            auto* w = QApplication::activeModalWidget();
            w->findChild<QLineEdit*>("userNameCtrl")->setText(ann.name);
            w->findChild<QLineEdit*>("passWordCtrl")->setText(ann.password);
            w->findChild<QCheckBox*>("rememberAccoutBtn")->click();  // both start checked: both go off
            w->findChild<QPushButton*>("logonBtn")->click();
            pressed = true;
        });
    FMLogonController::logonWithSavedAccount(true);
    FormController::setViewFactory({});
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(FMLogonController::isLogon());
    EXPECT_EQ(view.images.value("connectBtn"), "Signout_1.png");
    const auto saved = UserSettingMan::GetUserInfo();
    ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->bRmbPsw);
    EXPECT_FALSE(saved->bAutoLogon);
    EXPECT_EQ(saved->password, "");
}

// The real logon window, offscreen: the password entry follows the name the
// user types, key by key: a saved account's remembered password, nothing
// for a name without one (also an account saved without its password), and
// a password the user typed stays while the name changes.
TEST_F(LogonFlowTest, ThePasswordFollowsTheNameTyped) {
    FormWindow::install();
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("carl"), QStringLiteral(""), false, false, ""));
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("Ann"), QStringLiteral("ann-pw"), true, false, ""));
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(QStringLiteral("bob"), QStringLiteral("bob-pw"), true, false, ""));
    QStringList seen;
    bool done = false;
    when(
        [] {
            auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            return w && w->objectName() == "LogonWnd";
        },
        [&] {
            auto* w = QApplication::activeModalWidget();
            auto* name = w->findChild<QLineEdit*>("userNameCtrl");
            auto* password = w->findChild<QLineEdit*>("passWordCtrl");
            const auto shown = [&] { seen << name->text() + QLatin1Char('=') + password->text(); };
            const auto retype = [&](const QString& text) {
                name->selectAll();
                QTest::keyClick(name, Qt::Key_Backspace);
                QTest::keyClicks(name, text);
                shown();
            };
            shown();  // the last account saved
            retype(QStringLiteral("ann"));
            QTest::keyClicks(name, QStringLiteral("e"));
            shown();
            QTest::keyClick(name, Qt::Key_Backspace);
            shown();
            retype(QStringLiteral("carl"));
            QTest::keyClicks(password, QStringLiteral("typed"));
            retype(QStringLiteral("dave"));
            retype(QStringLiteral("BOB"));
            w->findChild<QPushButton*>("cancelBtn")->click();
            done = true;
        });
    FMLogonController::logonWithSavedAccount(false);
    FormController::setViewFactory({});
    ASSERT_TRUE(done);
    EXPECT_EQ(seen,
              QStringList({"bob=bob-pw", "ann=ann-pw", "anne=", "ann=ann-pw", "carl=", "dave=typed", "BOB=bob-pw"}));
    EXPECT_FALSE(FMLogonController::isLogon());
    EXPECT_TRUE(m_emu.requests(QStringLiteral("/api/secure/ApiLogon.aspx")).isEmpty());
}
