// The sign-up, free-try, e-mail logon and About windows against the
// emulator, with scripted windows and the scripted presenter; and the real
// windows of every form, offscreen.
#include "ScriptedForms.h"
#include "shell/FMAboutWndController.h"
#include "shell/FMEmailLogonWndController.h"
#include "shell/FMFreeTryWndController.h"
#include "shell/FMLoopController.h"
#include "shell/FMSignupController.h"
#include "shell/FileManagerAppDelegate.h"
#include "shell/widgets/FormWindow.h"
#include "shell/widgets/LoopWnd.h"

#include <ClientTest.h>
#include <GuiApplication.h>
#include <GuiSteps.h>
#include <LoadString.h>
#include <NotificationCenter.h>
#include <ScriptedPresenter.h>
#include <TransferApiUtil.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

using vlmtest::when;

// Gives "" for a key without a text, which is why the About test also checks that its texts are
// not empty.
QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

// Runs `act` on the GUI thread once `ready` holds, looking every 5 ms.
LoopWnd* visibleWaitDialog() {
    // A wait window stays among the top-level widgets for a pause after it has closed, so
    // visibility has to be tested as well as the type.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* loop = dynamic_cast<LoopWnd*>(w); loop && loop->isVisible()) return loop;
    return nullptr;
}

// Joins the emulator to scripted windows and a scripted presenter. A test queues window scripts
// and message answers first, then starts a modal run, which plays them before it returns; what was
// shown, traced and requested is checked afterwards. The two members live as long as one test, so
// scripts and traces do not pass from one test to the next.
class ShellFormsTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        EmulatorClientTest::SetUp();
        vlmtest::guiApplication();
        // Short pauses keep the many modal runs quick. They are settings of the classes, not of
        // this fixture, so TearDown has to put the longer values back.
        FMLoopController::setPauseAfterModalForTesting(5);
        FMSignupController::setPauseForTesting(10);
        // Copies the English string tables from the source resources into the test's bundle, so
        // that expected messages and window texts come from the same tables.
        for (const char* table : {"common", "resource"}) {
            const QString name = QStringLiteral("strings/en.lproj/%1.strings").arg(QLatin1String(table));
            m_bundle.writeFile(name, vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + name));
        }
        // Has to follow the copying: texts loaded earlier are dropped and looked up again in the
        // new tables.
        LoadString::shareLoadString().reset();
    }
    void TearDown() override {
        // Removes a real wait window factory that a cancelling row may have installed, so it does
        // not reach the next test.
        FMLoopController::setWindowFactory({});
        FMLoopController::setPauseAfterModalForTesting(2000);
        FMSignupController::setPauseForTesting(1000);
        EmulatorClientTest::TearDown();
        // Texts read from this test's bundle must not outlast it.
        LoadString::shareLoadString().reset();
    }
    // The presenter keeps every message of the test, so a table row notes the count before it
    // starts and reads from there. Only the informative text is compared.
    QStringList messagesSince(size_t from) const {
        QStringList out;
        const auto shown = presenter.shown();
        for (size_t i = from; i < shown.size(); ++i) out << shown[i].informative;
        return out;
    }
    // The user presses Cancel in the wait dialog once the page was asked.
    void cancelWhenAsked(const QString& page) {
        // Must be called before the modal run, which blocks until the window is done. The real
        // wait dialog replaces the scripted set-up, and the delayed answer holds it open long
        // enough to be pressed.
        FMLoopController::setWindowFactory({});
        LoopWnd::install();
        m_emu.setDelay(page, 5000);
        // Both conditions are needed: a press as soon as the dialog shows could come before the
        // request, and the cancelled rows expect the page to have been asked once. The dialog is
        // looked up again for the click instead of keeping a pointer from the check.
        when([this, page] { return visibleWaitDialog() && !m_emu.requests(page).isEmpty(); },
             [] { visibleWaitDialog()->findChild<QPushButton*>(QStringLiteral("cancelBtn"))->click(); });
    }

    // Answers messages from a queue and records them along with the addresses opened. An answer
    // has to be queued before the message appears.
    vlmtest::ScriptedPresenter presenter;
    // Installs its view factory when constructed and removes it when destroyed, so controllers
    // made in a test body get scripted views.
    vlmtest::ScriptedForms forms;
};

}  // namespace

// One sign-up per row: the code's message, success, and whether a request
// was sent. A refusal shows the window again with the entries as they were.
TEST_F(ShellFormsTest, SignupTable) {
    const QString page = QStringLiteral("/api/secure/createUser.aspx");
    // What is arranged on the service before the row runs; None leaves it to answer by itself.
    enum Fault { None, Cancel, Http500, Status21, Status9 };
    struct Case {
        const char* name;
        QString user, password, confirm, email;
        Fault fault;
        QString message;  // "" for none
        bool succeeded;
        bool sent;
    };
    // Rows with `sent` false are refused by the client alone, such as "new bie" for its space or
    // an address without "@". A message does not mean failure: forced status 21 shows one and
    // still counts as a success, while a cancelled sign-up fails without any.
    const Case cases[] = {
        {"-1 cancelled", "later", "pw-1", "pw-1", "later@example.test", Cancel, "", false, true},
        {"0 made", "newbie", "pw-1", "pw-1", "newbie@example.test", None, "", true, true},
        {"1 blank name", " \n", "pw-1", "pw-1", "newbie@example.test", None, text("blankName"), false, false},
        {"2 name not allowed", "new bie", "pw-1", "pw-1", "newbie@example.test", None, text("errorUserName"), false,
         false},
        {"3 blank password", "newbie", "  ", "  ", "newbie@example.test", None, text("blankPassword"), false, false},
        {"4 confirmation differs", "newbie", "pw-1", "pw-2", "newbie@example.test", None, text("ConfirmPasswordError"),
         false, false},
        {"5 malformed address", "newbie", "pw-1", "pw-1", "newbie.example.test", None, text("msgBlankEmail"), false,
         false},
        {"7 refused without a text", "newbie", "pw-1", "pw-1", "newbie@example.test", Http500, text("signupFailed"),
         false, true},
        {"8 already used", "Ann", "pw-1", "pw-1", "other@example.test", None, text("signupErrorInfo"), false, true},
        {"8 the service's own text", "newbie", "pw-1", "pw-1", "newbie@example.test", Status9, "Injected status", false,
         true},
        {"9 made, to activate", "newbie", "pw-1", "pw-1", "newbie@example.test", Status21, text("signSuccess"), true,
         true},
        {"10 own mail domain, any case", "newbie", "pw-1", "pw-1", "newbie@VelMora.COM", None, text("msgBlankEmail"),
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the accounts and drops requests and faults, since several rows use the name
        // "newbie" and each counts its requests from zero. The HTTP 500 of row 7, for one, must
        // not meet the row after it.
        m_emu.reset();
        switch (c.fault) {
            case Cancel:
                cancelWhenAsked(page);
                break;
            case Http500:
                m_emu.failWithHttp500(page);
                break;
            case Status21:
                m_emu.forceStatus(page, 21);
                break;
            case Status9:
                m_emu.forceStatus(page, 9);
                break;
            default:
                break;
        }
        // Queued before the run because the message comes up inside it, while the script is still
        // pressing Submit.
        if (!c.message.isEmpty()) presenter.answer(0);
        // Marks where this row's messages begin.
        const size_t before = presenter.shown().size();
        QMap<QString, QString> again;
        // Entries are written straight into the view's texts, where the controller reads them on
        // Submit. The press returns after the action is done, so `ended` can be checked at once.
        // It is true for refused rows too: the window ends, and the controller then runs it again.
        forms.script("SignupWnd", [&](vlmtest::ScriptedFormView& v) {
            EXPECT_EQ(v.title, text("signupWndTitle"));
            v.texts["userNameCtrl"] = c.user;
            v.texts["passWordCtrl"] = c.password;
            v.texts["confirmPassWordCtrl"] = c.confirm;
            v.texts["emailAddressCtrl"] = c.email;
            v.press("submitAction");
            EXPECT_TRUE(v.ended);
        });
        // A refusal runs the window again: the user closes it.
        if (!c.succeeded) forms.script("SignupWnd", [&](vlmtest::ScriptedFormView& v) { again = v.texts; });
        FMSignupController signup;
        signup.runModal();
        // Takes away the wait dialog of the cancelled row; the following rows run without it.
        FMLoopController::setWindowFactory({});
        EXPECT_EQ(messagesSince(before), c.message.isEmpty() ? QStringList{} : QStringList{c.message});
        EXPECT_EQ(signup.isSignupSucceed(), c.succeeded);
        // Nothing left in the queue means that the second script of a refused row was played, so
        // the window did come back.
        EXPECT_EQ(forms.pending("SignupWnd"), 0u);
        if (c.succeeded) {
            EXPECT_EQ(signup.userName(), c.user);
            EXPECT_EQ(signup.password(), c.password);
        } else {
            // The name typed is still in the window for another try, but the controller hands out
            // no name until a sign-up has succeeded.
            EXPECT_EQ(again.value("userNameCtrl"), c.user);
            EXPECT_EQ(signup.userName(), "");
        }
        EXPECT_EQ(m_emu.requests(page).size(), c.sent ? 1 : 0);
        // Row 9 succeeds as well, but through an injected status, so the logon is tried only where
        // the service itself made the account.
        if (c.fault == None && c.succeeded) {
            // The account exists now: the new user logs on.
            EXPECT_EQ(TransferApiUtil::Logon(c.user, c.password), 0u);
            session();
        }
    }
}

// Cancel and Advanced end the window without success; Advanced opens the
// service's sign-up page.
TEST_F(ShellFormsTest, SignupCancelAndAdvanced) {
    // Scripts play in the order queued, one per run: the first controller below gets Cancel, the
    // second Advanced.
    forms.script("SignupWnd", [](vlmtest::ScriptedFormView& v) { v.press("cancelAction"); });
    forms.script("SignupWnd", [](vlmtest::ScriptedFormView& v) { v.press("advancedAction"); });
    for (int i = 0; i < 2; ++i) {
        FMSignupController signup;
        signup.runModal();
        EXPECT_FALSE(signup.isSignupSucceed());
    }
    // Both buttons end the window themselves; a window closed by the user would leave no such
    // entry in the trace.
    EXPECT_EQ(forms.trace().filter(".endModal").size(), 2);
    ASSERT_EQ(presenter.openedAddresses().size(), 1);
    // Only the scheme and the tail are compared, which leaves the server's address between them
    // open.
    EXPECT_TRUE(presenter.openedAddresses()[0].endsWith("//secure/signup.aspx?from=kespupload"));
    EXPECT_TRUE(presenter.openedAddresses()[0].startsWith("http://"));
    EXPECT_TRUE(m_emu.requests("/api/secure/createUser.aspx").isEmpty());
}

// The free-try window's two modes and the member's logon entries.
TEST_F(ShellFormsTest, FreeTryModesAndMemberLogon) {
    // Shown and hidden as a group when the mode changes; the e-mail entry does the opposite.
    const QStringList memberFields{"userNameCtrl",       "userNameDescriCtrl", "passWordCtrl",
                                   "passWordDescriCtrl", "rememberAccoutBtn",  "logonAutoBtn"};
    // The whole visit happens in one modal run: mode change, coupled boxes, three refusals and the
    // accepted logon. The state carries over from step to step, so their order matters.
    forms.script("FMFreeTryWndController", [&](vlmtest::ScriptedFormView& v) {
        // Not a member: only the e-mail entry.
        EXPECT_TRUE(v.checked["notMemberBtn"]);
        EXPECT_FALSE(v.checked["alreadyMemberBtn"]);
        for (const QString& f : memberFields) EXPECT_TRUE(v.hidden.contains(f)) << f.toStdString();
        EXPECT_FALSE(v.hidden.contains("emailCtrl"));
        EXPECT_EQ(v.texts["logonContent"], text("enterEmailAddress"));
        EXPECT_EQ(v.texts["submitBtn"], text("stringSubmit"));
        EXPECT_EQ(v.title, text("simpleWndTitle"));

        // The tick changes its own box before the action is sent, as a real click would; clearing
        // the other choice is left to the controller.
        v.tick("alreadyMemberBtn", true, "alreadyMemberAction");
        EXPECT_FALSE(v.checked["notMemberBtn"]);
        for (const QString& f : memberFields) EXPECT_FALSE(v.hidden.contains(f)) << f.toStdString();
        EXPECT_TRUE(v.hidden.contains("emailCtrl"));
        EXPECT_EQ(v.texts["logonContent"], text("logonTitle"));
        EXPECT_EQ(v.texts["submitBtn"], text("stringLogon"));

        // The coupled boxes.
        v.tick("logonAutoBtn", true, "logonAutoAction");
        // Automatic logon needs a remembered account, so ticking it ticks the other box, and
        // unticking the other takes it away again.
        EXPECT_TRUE(v.checked["rememberAccoutBtn"]);
        v.tick("rememberAccoutBtn", false, "rememberAccoutAction");
        EXPECT_FALSE(v.checked["logonAutoBtn"]);

        // Refused entries keep the window open.
        for (const char* answer : {"a", "b", "c"}) {
            (void)answer;
            // One answer for each of the three refusals that follow.
            presenter.answer(0);
        }
        // Each press fails on a different check, name before password: blank name, name with a
        // space, then empty password.
        v.texts["userNameCtrl"] = " ";
        v.press("submitAction");
        v.texts["userNameCtrl"] = "ann smith";
        v.press("submitAction");
        v.texts["userNameCtrl"] = "ann";
        v.texts["passWordCtrl"] = "";
        v.press("submitAction");
        // Counting from zero works because this test has shown no message earlier.
        EXPECT_EQ(messagesSince(0), (QStringList{text("enterUserName"), text("errorUserName"), text("enterPassword")}));
        // Unlike the sign-up window, which ends and runs again, this one stays in the same run
        // when a logon entry is refused.
        EXPECT_FALSE(v.ended);

        v.texts["passWordCtrl"] = "pw";
        // Both boxes were cleared above. Ticking only this one brings the remember box back
        // through the coupling, and that is why both flags are expected to be true after the run.
        v.tick("logonAutoBtn", true, "logonAutoAction");
        v.press("submitAction");
        EXPECT_TRUE(v.ended);
    });
    FMFreeTryWndController window;
    // The window counts as closed until an accepted submit says otherwise, so a caller that never
    // ran it sees no logon.
    EXPECT_TRUE(window.isWndClosed());
    window.runModal();
    EXPECT_TRUE(window.isLogon());
    EXPECT_FALSE(window.isWndClosed());
    EXPECT_EQ(window.userName(), "ann");
    EXPECT_EQ(window.password(), "pw");
    EXPECT_TRUE(window.isRemeberInfo());
    EXPECT_TRUE(window.isAutoLogon());
    // For a member the window only collects the entries; it sends nothing to the service itself.
    EXPECT_TRUE(m_emu.requests().isEmpty());
}

// A free try per row: the message, the flags afterwards, whether the window
// runs again and whether the service was asked.
TEST_F(ShellFormsTest, FreeTryTable) {
    const QString page = QStringLiteral("/api/secure/FreeTry.aspx");
    enum Fault { None, Http500, Cancel };
    // `flags` is expected of both the remember and the automatic logon flag, and `again` tells
    // whether the window comes back after the submit.
    struct Case {
        const char* name;
        QString email;
        Fault fault;
        QString message;
        bool exists, flags, again, sent;
    };
    // An address that already has an account is no refusal: no message, no second run, and
    // `exists` is set together with both flags. A cancelled try comes back without a message,
    // whereas the other rows that come back show one.
    const Case cases[] = {
        {"0 made", "fresh@example.test", None, text("msgFreeTrySucceed"), false, false, false, true},
        {"blank", "  ", None, text("msgBlankEmail"), false, false, true, false},
        {"1 malformed", "fresh.example.test", None, text("msgBlankEmail"), false, false, true, false},
        {"5 own mail domain", "fresh@VELMORA.com", None, text("msgBlankEmail"), false, false, true, false},
        {"3 refused without a text", "fresh@example.test", Http500, text("msgFreeTryFailed"), false, false, true, true},
        {"4 the address has an account", "ann@example.test", None, "", true, true, false, true},
        {"-1 cancelled", "late@example.test", Cancel, "", false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_emu.reset();
        // A made row ends logged on, so the client's own state is reset along with the emulator's.
        TransferApiUtil::shareTransferApiUtil().resetParams();
        if (c.fault == Http500) m_emu.failWithHttp500(page);
        if (c.fault == Cancel) cancelWhenAsked(page);
        if (!c.message.isEmpty()) presenter.answer(0);
        const size_t before = presenter.shown().size();
        forms.script("FMFreeTryWndController", [&](vlmtest::ScriptedFormView& v) {
            v.texts["emailCtrl"] = c.email;
            v.press("submitAction");
        });
        bool ranAgain = false;
        // Queued for every row, unlike in the sign-up table, so that an unexpected second run is
        // noticed too. It does nothing else, and the window then closes as if by the user.
        forms.script("FMFreeTryWndController", [&](vlmtest::ScriptedFormView&) { ranAgain = true; });
        FMFreeTryWndController window;
        window.runModal();
        FMLoopController::setWindowFactory({});
        EXPECT_EQ(messagesSince(before), c.message.isEmpty() ? QStringList{} : QStringList{c.message});
        EXPECT_EQ(ranAgain, c.again);
        // If the window did not run again, its second script is still waiting and would be played
        // as the first one of the next row.
        forms.clear("FMFreeTryWndController");
        EXPECT_EQ(window.isExist(), c.exists);
        EXPECT_EQ(window.isRemeberInfo(), c.flags);
        EXPECT_EQ(window.isAutoLogon(), c.flags);
        EXPECT_FALSE(window.isLogon());
        EXPECT_EQ(m_emu.requests(page).size(), c.sent ? 1 : 0);
        // True for the made row alone: the existing account sets `exists`, and the others run
        // again.
        if (!c.again && !c.exists) {
            // Made: the account's name and password, and no session kept.
            EXPECT_FALSE(window.userName().isEmpty());
            EXPECT_FALSE(window.password().isEmpty());
            // Has to be read before the logon below, which starts a session of its own.
            EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().sessionID(), "");
            EXPECT_EQ(window.email(), c.email);
            // Shows that the name and password handed out belong to a real account.
            EXPECT_EQ(TransferApiUtil::Logon(window.userName(), window.password()), 0u);
            session();
        }
    }
}

// The e-mail logon window: its entries and boxes from the fields, a blank
// password refused, the results of Log On and of Cancel.
TEST_F(ShellFormsTest, EmailLogonWindow) {
    struct Case {
        const char* name;
        const char* action;
        bool closed;
    };
    // The same window is left in two ways; `closed` is what isWndClosed should answer afterwards.
    for (const Case& c : {Case{"log on", "logonAction", false}, Case{"cancel", "cancelAction", true}}) {
        SCOPED_TRACE(c.name);
        const size_t before = presenter.shown().size();
        // The address was set on the controller before the run and has to be in the entry when the
        // script starts.
        forms.script("FMEmailLogonWndController", [&](vlmtest::ScriptedFormView& v) {
            EXPECT_EQ(v.texts["userEmailCtrl"], "ann@example.test");
            EXPECT_TRUE(v.checked["rememberAccoutBtn"]);  // both start YES
            EXPECT_TRUE(v.checked["logonAutoBtn"]);
            EXPECT_EQ(v.texts["accountExistCtrl"], text("msgAccountExist"));
            EXPECT_EQ(v.texts["cancelBtn"], text("CancelButtonTitle"));
            // Only the logon row tries a blank password first. That press leaves the window open,
            // and the shared press at the end of the script then succeeds with "secret".
            if (std::string(c.action) == "logonAction") {
                presenter.answer(0);
                v.texts["passWordCtrl"] = " ";
                v.press("logonAction");
                EXPECT_FALSE(v.ended);
                v.texts["passWordCtrl"] = "secret";
                // Clears automatic logon through the coupling, so both flags are expected to be
                // false after the run although they started true.
                v.tick("rememberAccoutBtn", false, "rememberAccoutAction");
                EXPECT_FALSE(v.checked["logonAutoBtn"]);
            }
            v.press(c.action);
            EXPECT_TRUE(v.ended);
        });
        FMEmailLogonWndController window;
        window.setEmail("ann@example.test");
        window.runModal();
        EXPECT_EQ(window.isWndClosed(), c.closed);
        // The single message is the refusal of the blank password; Cancel checks nothing and shows
        // nothing.
        EXPECT_EQ(messagesSince(before), c.closed ? QStringList{} : QStringList{text("enterPassword")});
        if (!c.closed) {
            EXPECT_EQ(window.password(), "secret");
            EXPECT_FALSE(window.isRemeberInfo());
            EXPECT_FALSE(window.isAutoLogon());
        }
    }
}

// About: every label's text by key (each with an English text), the title,
// the button; OK ends it. The menu's About opens it.
TEST_F(ShellFormsTest, AboutTexts) {
    forms.script("AboutWnd", [](vlmtest::ScriptedFormView& v) {
        EXPECT_EQ(v.title, text("aboutWndTitle"));
        EXPECT_FALSE(v.title.isEmpty());
        // Goes by the controller's own label table, so a label added there is checked without a
        // change here.
        for (const auto& label : FMAboutWndController::kLabels) {
            // Without this check a missing key would pass, as both sides of the next comparison
            // could be empty.
            EXPECT_FALSE(text(label.key).isEmpty()) << label.key;
            EXPECT_EQ(v.texts[QString::fromLatin1(label.field)], text(label.key)) << label.field;
        }
        EXPECT_EQ(v.texts["okBtn"], text("OKButtonTitle"));
        v.press("OKAction");
        EXPECT_TRUE(v.ended);
    });
    FileManagerAppDelegate delegate(nullptr);
    delegate.helpAboutAction();
    // The whole trace is compared: one window made, run once and ended by its button.
    EXPECT_EQ(forms.trace(), (QStringList{"AboutWnd.made", "AboutWnd.run", "AboutWnd.endModal"}));
}

namespace {

// A controller that records what its window tells it.
class RecordingForm : public FormController {
public:
    explicit RecordingForm(const QString& form) : FormController(form) {}
    QStringList actions;
    int closing = 0;
    // Cancel and OK close the window as a real form would; other actions are only noted, so a test
    // can press them one after the other.
    void action(const QString& name) override {
        actions << name;
        if (name == QLatin1String("cancelAction") || name == QLatin1String("OKAction")) closeWindow();
    }
    // Counted rather than flagged, so that a second closing report for one run would be noticed.
    void windowWillClose() override { ++closing; }
    void run() { runModal(); }
};

}  // namespace

// The real windows, offscreen: every field the logic names exists with its
// type, buttons send their actions, and the notice that closes child windows
// closes a running one.
TEST(FormWindowTest, FieldsActionsAndTheCloseNotice) {
    // Widgets need the application object first. There is no fixture here, so the test installs
    // the real window factory itself and removes it at the end.
    vlmtest::guiApplication();
    FormWindow::install();
    // Field names are the contract between controllers and windows: both sides find a field by its
    // string, so a renamed widget would show up here and not when compiling.
    struct Form {
        const char* form;
        QStringList entries, boxes, buttons, labels;
    };
    const Form forms[] = {
        {"LogonWnd",
         {"userNameCtrl", "passWordCtrl"},
         {"rememberAccoutBtn", "logonAutoBtn"},
         {"logonBtn", "signupBtn", "cancelBtn", "forgetLogonInfoBtn", "thirdLogonButton"},
         {"userNameDescription", "passWordDescription", "twoFactorAuthenticationLable"}},
        {"SignupWnd",
         {"userNameCtrl", "passWordCtrl", "confirmPassWordCtrl", "emailAddressCtrl"},
         {},
         {"submitBtn", "cancelBtn", "advancedBtn"},
         {"userNameDescriCtrl", "passWordDescriCtrl", "confirmPassWordDecriCtrl", "emailAddressDecriCtrl"}},
        {"FMFreeTryWndController",
         {"userNameCtrl", "passWordCtrl", "emailCtrl"},
         {"rememberAccoutBtn", "logonAutoBtn", "notMemberBtn", "alreadyMemberBtn"},
         {"submitBtn"},
         {"welcomeMsgCtrl", "userNameDescriCtrl", "passWordDescriCtrl", "emailDescriCtrl"}},
        {"FMEmailLogonWndController",
         {"userEmailCtrl", "passWordCtrl"},
         {"rememberAccoutBtn", "logonAutoBtn"},
         {"logonBtn", "cancelBtn"},
         {"accountExistCtrl", "userEmailDescriCtrl", "passWordDescriCtrl"}},
        {"AboutWnd", {}, {}, {"okBtn"}, {"versionCtrl", "copyrightCtrl", "hostCtrl", "featureCaptionCtrl"}},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.form);
        RecordingForm controller(QString::fromLatin1(f.form));
        // Asking for the view gives the real window through the installed factory; a view of
        // another type would make the lookups below meaningless.
        auto* window = dynamic_cast<FormWindow*>(&controller.view());
        ASSERT_NE(window, nullptr);
        for (const QString& name : f.entries)
            EXPECT_NE(window->findChild<QLineEdit*>(name), nullptr) << name.toStdString();
        // The common button base class accepts check boxes and radio buttons alike.
        for (const QString& name : f.boxes)
            EXPECT_NE(window->findChild<QAbstractButton*>(name), nullptr) << name.toStdString();
        for (const QString& name : f.labels) {
            auto* label = window->findChild<QLabel*>(name);
            ASSERT_NE(label, nullptr) << name.toStdString();
            // Plain text keeps a label from reading markup in the text it is given.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
        QStringList expected;
        for (const QString& name : f.buttons) {
            auto* button = window->findChild<QPushButton*>(name);
            ASSERT_NE(button, nullptr) << name.toStdString();
            const QString action = button->property("action").toString();
            EXPECT_TRUE(action.endsWith("Action")) << name.toStdString();
            // RecordingForm closes the window on these two, so they are checked for their action
            // name but not clicked before the run.
            if (action == "cancelAction" || action == "OKAction") continue;
            button->click();
            expected << action;
        }
        // Clicks deliver their action at once, so the record must match the buttons in table
        // order, with no action missing or doubled.
        EXPECT_EQ(controller.actions, expected);
        // Called for the About form too, which lists no such entry; the value is read back only
        // where the entry exists.
        controller.view().setText("userNameCtrl", "ann");
        if (f.entries.contains("userNameCtrl")) {
            EXPECT_EQ(controller.view().text("userNameCtrl"), "ann");
        }

        // Shown modally; the close notice (posted from another thread) ends the run.
        QTimer::singleShot(20, [] {
            // The timer fires inside the run started below, which would otherwise not return. The
            // GUI thread waits in join while the notice is posted, so posting must not wait for
            // the GUI thread; the window can close only after control is back in its event loop.
            std::thread([] {
                vlm::NotificationCenter::defaultCenter().postNotification(
                    QString::fromLatin1(vlm::kCloseChildWindowsNotification));
            }).join();
        });
        controller.run();
        // One closing must be reported exactly once, even when a notice and not the user ended the
        // run.
        EXPECT_EQ(controller.closing, 1);
        // Qualified because the window's own isVisible takes a field name and hides the QWidget
        // one.
        EXPECT_FALSE(window->QWidget::isVisible());
    }
    // The link buttons: blue and underlined; the forgotten-password link
    // centred when the outside sign-in is hidden.
    RecordingForm logon(QStringLiteral("LogonWnd"));
    logon.view().setLinkStyle("forgetLogonInfoBtn");
    auto* link = dynamic_cast<FormWindow&>(logon.view()).findChild<QPushButton*>("forgetLogonInfoBtn");
    EXPECT_TRUE(link->font().underline());
    logon.view().setVisible("thirdLogonButton", false);
    logon.view().centreHorizontally("forgetLogonInfoBtn");
    EXPECT_FALSE(logon.view().isVisible("thirdLogonButton"));
    // The factory is shared by all controllers, so it must not stay installed for later tests.
    FormController::setViewFactory({});
}

// A sheet opened right after a wait window has closed (a search's results
// after the search) stays up, and whole, when that wait window is removed a
// moment later: the closed window is not the one it was opened from.
TEST(FormWindowTest, ASheetOpenedAfterAWaitWindowOutlivesItsRemoval) {
    vlmtest::guiApplication();
    FormWindow::install();
    // Registers a form used by this test alone, marked as a sheet by the dialog property.
    FormWindow::registerForm(QStringLiteral("SheetForTesting"),
                             [](QDialog* dialog) { dialog->setProperty("sheet", true); });
    FMLoopController::setWindowFactory({});
    LoopWnd::install();
    // Only the test ends the pause after the wait window.
    FMLoopController::setPauseAfterModalForTesting(20 * 60 * 1000);

    bool shown = false;
    // The work gets its thread and opens the wait window from there; `shown` is read after the
    // call has returned.
    FMLoopController::runUnderWaitDialog([&shown](QThread* self) {
        LoopWork work(self);
        shown = work.begin(QStringLiteral("Searching"));
    });
    // If the wait window never came up, the rest would prove nothing.
    ASSERT_TRUE(shown);
    ASSERT_EQ(FMLoopController::shareLoopController().openDialogCount(), 1);  // closed, removed after a pause
    // The desktop may not yet have told that the wait window is no longer
    // the active one (a busy machine): the program then still takes it for
    // the active window.
    LoopWnd* closed = nullptr;
    // Looks for the closed window, so unlike visibleWaitDialog it does not ask for visibility.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* loop = dynamic_cast<LoopWnd*>(w)) closed = loop;
    ASSERT_NE(closed, nullptr);
    ASSERT_FALSE(closed->isVisible());
    // Brings about that state on purpose: a sheet that took the active window for its opener would
    // now become a child of the closed wait window.
    QApplication::setActiveWindow(closed);

    RecordingForm sheet(QStringLiteral("SheetForTesting"));
    // Qt deletes children with their parent, and a QPointer turns null when its object is deleted,
    // so the loss of the sheet can be detected without touching freed memory.
    QPointer<FormWindow> window = dynamic_cast<FormWindow*>(&sheet.view());
    ASSERT_TRUE(window);
    bool removedWhileUp = false;
    // Runs from the sheet's own event loop, so the removal happens while the sheet is up.
    QTimer::singleShot(0, [&] {
        // The pause ends while the sheet is up: the wait window goes.
        FMLoopController::shareLoopController().endPausesForTesting();
        // Read before the sheet is closed: the wait window must be gone, the sheet still exist and
        // still be visible, all at the same moment.
        removedWhileUp =
            FMLoopController::shareLoopController().openDialogCount() == 0 && window && window->QWidget::isVisible();
        sheet.action(QStringLiteral("cancelAction"));  // closes it
    });
    sheet.run();
    EXPECT_TRUE(removedWhileUp);
    ASSERT_TRUE(window);
    // No parent means that removing another window cannot take the sheet along.
    EXPECT_EQ(window->parentWidget(), nullptr);
    EXPECT_FALSE(window->QWidget::isVisible());
    // The long pause, the wait window and the view factory are shared settings and are put back by
    // hand, as no fixture does it here.
    FMLoopController::setPauseAfterModalForTesting(2000);
    FMLoopController::setWindowFactory({});
    FormController::setViewFactory({});
}
