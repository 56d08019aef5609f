// The pages of the options window against the service emulator: the account
// pages (balance, password, profile, encrypted folder, group upgrade) and the
// shell's own (my options, system options).
#include "OptionPageFixture.h"
#include "shell/AccountBalanceViewController.h"
#include "shell/ChangePSWViewController.h"
#include "shell/EncryptedFolderViewController.h"
#include "shell/FMLoopController.h"
#include "shell/GroupAccViewController.h"
#include "shell/MyOptionsViewController.h"
#include "shell/MyProfileViewController.h"
#include "shell/OptionsMan.h"
#include "shell/SystemOptionsViewController.h"

#include <Autostart.h>
#include <ClientTest.h>
#include <Functions.h>
#include <GuiApplication.h>
#include <MainThread.h>
#include <PasswordMan.h>
#include <PathTreeController.h>
#include <QtPrinters.h>
#include <ResultCode.h>
#include <ScriptedPresenter.h>
#include <TransferApiUtil.h>
#include <UserSettingMan.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>

namespace {

using vlmtest::programText;
using vlmtest::RecordingPageView;

const QString kBalancePage = QStringLiteral("/api/secure/accountBalance.aspx");
const QString kCustomerPage = QStringLiteral("/api/secure/customerInfo.aspx");
// Both the password change and the profile save post to this page, so each test clears the request
// list before it counts here.
const QString kCreateUserPage = QStringLiteral("/api/secure/createUser.aspx");
const QString kFolderPage = QStringLiteral("/api/file/NewEditFolder.aspx");

// Answers are queued in the presenter before the action that opens the boxes, one for each box.
// The view stands in for the window: tests write its maps as a user would fill in the fields and
// read them back afterwards.
class OptionPagesTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        EmulatorClientTest::SetUp();
        vlmtest::useProgramTexts(m_bundle);
        vlmtest::useStoreKeys(m_bundle);
        FMLoopController::setPauseAfterModalForTesting(5);
    }
    void TearDown() override {
        FMLoopController::setPauseAfterModalForTesting(2000);
        // The replacement logon is static, so an empty one is put back here to keep it out of
        // later tests.
        GroupAccViewController::setReLogon({});
        EmulatorClientTest::TearDown();
        // An answer left over means that a box the test expected did not open, so each test also
        // checks its number of boxes here.
        EXPECT_EQ(presenter.pendingAnswers(), 0u);
    }
    void logOn(const vlmtest::EmulatorUser& user) {
        ASSERT_EQ(TransferApiUtil::Logon(user.name, user.password), KespNoError);
        session();
        // The requests of the logon itself are dropped, so that later counts hold only what the
        // page sends.
        m_emu.clearRequests();
    }
    template <class Page>
    void load(Page& page) {
        // The view is set first because loadView already writes to it, for example the labels and
        // the hidden fields.
        page.setView(&view);
        page.loadView();
    }
    // The informative texts shown since the last call.
    QStringList messages() {
        QStringList out;
        // m_seen marks how far earlier calls have read. If two boxes were read before and three
        // have been shown by now, only the third is returned; a call whose result is ignored just
        // moves the mark on.
        const auto shown = presenter.shown();
        for (size_t i = m_seen; i < shown.size(); ++i) out << shown[i].informative;
        m_seen = shown.size();
        return out;
    }

    vlmtest::ScriptedPresenter presenter;
    RecordingPageView view;
    size_t m_seen = 0;
};

// ------------------------------------------------------------ account balance

TEST(AccountBalanceRules, UsedValuesAboveNineTenthsAndTheCashTextWhateverTheLocale) {
    // The limit is strict: 90 of 100 and 9 of 10 are exactly nine tenths and stay plain, while 91
    // of 100 and 10 of 11 (about 0.909) turn red. With a maximum of zero, any use at all is above
    // the limit, but 0 of 0 is not.
    const struct {
        quint64 used, maximum;
        bool red;
    } cases[] = {
        {95, 100, true}, {90, 100, false}, {91, 100, true}, {0, 0, false}, {1, 0, true}, {9, 10, false}, {10, 11, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.used << " of " << c.maximum);
        EXPECT_EQ(AccountBalanceViewController::isAboveNineTenths(c.used, c.maximum), c.red);
    }
    // The default locale belongs to the whole process, so it is kept here and set again after the
    // loop.
    const QLocale saved;
    // German writes a decimal comma and groups thousands with a point. The same texts are expected
    // under both locales, so the format must not follow the default one.
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        QLocale::setDefault(locale);
        EXPECT_EQ(AccountBalanceViewController::cashText(-1.5), QStringLiteral("$-1.50"));
        // The half cent is rounded up to .01, and 1234 has no thousands separator.
        EXPECT_EQ(AccountBalanceViewController::cashText(1234.005), QStringLiteral("$1234.01"));
        EXPECT_EQ(AccountBalanceViewController::cashText(0), QStringLiteral("$0.00"));
    }
    QLocale::setDefault(saved);
}

TEST(AccountBalanceRules, EachFieldFollowsItsOwnTestAndTheAppearanceResetsThem) {
    AccountBalanceViewController page;
    RecordingPageView view;
    page.setView(&view);
    AccountBalance balance;
    balance.setMaxSpace(100);
    balance.setFileSpaceUsed(90);
    balance.setMsgSpaceUsed(5);  // used space counts both: 95 of 100
    balance.setMaxDownloadBytes(100);
    // Exactly nine tenths, so this field stays plain while the space field turns red. That shows
    // each field is tested on its own numbers.
    balance.setDownloadBytesUsed(90);
    balance.setCashBalance(-1.5);
    page.showBalance(balance);
    EXPECT_TRUE(view.red.value("usedSpaceField"));
    EXPECT_FALSE(view.red.value("usedDownloadBytesField"));
    EXPECT_TRUE(view.red.value("cashBalanceField"));
    EXPECT_EQ(view.texts.value("cashBalanceField"), QStringLiteral("$-1.50"));
    EXPECT_EQ(view.texts.value("usedSpaceField"), Functions::FormatSizeToString(95));

    // Now every result flips: space falls to 10 + 5 = 15 of 100, downloads rise to 99 of 100, and
    // a balance of zero is not negative. Showing a balance must therefore clear a red field as
    // well as set one.
    balance.setCashBalance(0);
    balance.setFileSpaceUsed(10);
    balance.setDownloadBytesUsed(99);
    page.showBalance(balance);
    EXPECT_FALSE(view.red.value("usedSpaceField"));
    EXPECT_TRUE(view.red.value("usedDownloadBytesField"));
    EXPECT_FALSE(view.red.value("cashBalanceField"));

    // The download field is still red at this point, so the loop below passes only if the change
    // of appearance writes false to it.
    page.darkModeChanged();
    for (const char* field : {"usedSpaceField", "usedDownloadBytesField", "cashBalanceField"})
        EXPECT_FALSE(view.red.value(field)) << field;
}

TEST_F(OptionPagesTest, TheBalanceRefreshShowsTheAccountOnTheGuiThread) {
    logOn(m_emu.normalUser());
    AccountBalanceViewController page;
    load(page);
    EXPECT_EQ(view.texts.value("cashBalanceLabel"), QStringLiteral("Cash Balance:"));
    page.refreshWindow();
    // The wait is for the field to appear, not for its value, so a wrong balance fails in the
    // comparison below instead of running into the timeout.
    ASSERT_TRUE(vlmtest::runEventsUntil([&] { return view.texts.contains("cashBalanceField"); }));
    EXPECT_EQ(view.texts.value("cashBalanceField"), QStringLiteral("$12.50"));
    // The ull suffix matters: 2048 << 20 is 2147483648, one more than a 32-bit int can hold.
    EXPECT_EQ(view.texts.value("maxSpaceField"), Functions::FormatSizeToString(2048ull << 20));
    EXPECT_FALSE(view.red.value("cashBalanceField"));
    EXPECT_TRUE(messages().isEmpty());
}

// A refresh thread outlives its page: the page is gone before the reply
// comes, the thread ends on its own and nothing is shown or touched.
TEST_F(OptionPagesTest, ARefreshThatOutlivesItsPageLeavesItAlone) {
    logOn(m_emu.normalUser());
    // The delay holds the replies back long enough for the block below to end first.
    m_emu.setDelay(kBalancePage, 300, 1);
    m_emu.setDelay(kCustomerPage, 300, 1);
    {
        auto balance = std::make_unique<AccountBalanceViewController>();
        auto profile = std::make_unique<MyProfileViewController>();
        // The views are declared after the pages and so are destroyed before them. For a moment
        // each page holds a pointer to a view that is gone, and its destructor must not use it.
        RecordingPageView balanceView, profileView;
        balance->setView(&balanceView);
        profile->setView(&profileView);
        balance->refresh();
        profile->refresh();
        // The pages and their views go while the requests wait.
    }
    // Both requests must have reached the emulator; otherwise the test would pass without any
    // refresh having been under way.
    ASSERT_TRUE(vlmtest::runEventsUntil(
        [&] { return m_emu.requests(kBalancePage).size() == 1 && m_emu.requests(kCustomerPage).size() == 1; }));
    // Let the replies come and the threads hand over and end.
    QThread::msleep(600);
    // Runs whatever the threads posted to the GUI thread, which is where a late result would try
    // to reach its page.
    QCoreApplication::processEvents();
    // Called outside a running event loop, processEvents can leave deleteLater requests waiting,
    // so they are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(messages().isEmpty());
}

// ------------------------------------------------------------ change password

TEST_F(OptionPagesTest, PasswordChangesAreCheckedThenSentAndTheSavedAccountFollowsItsRememberFlag) {
    // A copy, because the original password is needed again at the end, after the account's
    // password has changed twice.
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    logOn(ann);
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(ann.name, ann.password, true, true, ann.type));
    ChangePSWViewController page;
    load(page);
    // The space, &, = and % all have a meaning in form data, so this password arrives whole only
    // if it is encoded on the way.
    const QString newPassword = QStringLiteral("N3w pass&word=%");
    // The order counts: the success row comes last because ann.password stops being the current
    // password after it. The first three rows are refused by the page with no request; the wrong
    // current password is refused by the service, after one request.
    const struct {
        const char* what;
        QString current, fresh, confirm;
        QString shown;
        bool sent;
    } cases[] = {
        {"blank current", "", newPassword, newPassword, QStringLiteral("Please enter your current password."), false},
        {"new of spaces", ann.password, "   \t ", "   ", programText("blankNewPassword"), false},
        {"mismatch", ann.password, newPassword, newPassword + "x", programText("ConfirmPasswordError"), false},
        {"wrong current", "not the password", newPassword, newPassword,
         QStringLiteral("The old password is not correct"), true},
        {"success (confirmation with a line end)", ann.password, newPassword, newPassword + "\n",
         programText("PasswordChanged"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from fields that refresh() has emptied, so nothing typed for the row
        // before can leak into this one.
        page.refresh();
        EXPECT_TRUE(view.texts.value("currentPSWField").isEmpty());
        view.texts["currentPSWField"] = c.current;
        view.texts["newPSWField"] = c.fresh;
        view.texts["confirmPSWField"] = c.confirm;
        m_emu.clearRequests();
        presenter.answer(0);
        page.saveChange();
        EXPECT_EQ(messages(), QStringList{c.shown});
        EXPECT_EQ(m_emu.requests(kCreateUserPage).size(), c.sent ? 1 : 0);
    }
    // A missing text would be empty and would match a box that showed nothing, so the row for the
    // blank password proves something only if the text is there.
    EXPECT_FALSE(programText("blankNewPassword").isEmpty());
    // The session and the remembered account take the new password.
    EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().passWord(), newPassword);
    EXPECT_EQ(UserSettingMan::GetUserInfo()->password, newPassword);
    m_sessions << newPassword;

    // Saved without "remember": no password is kept after a change.
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(ann.name, QStringLiteral(""), false, false, ann.type));
    page.refresh();
    view.texts["currentPSWField"] = newPassword;
    // This change sets the first password again, and the logon at the end of the test proves that
    // the service took it.
    view.texts["newPSWField"] = view.texts["confirmPSWField"] = ann.password;
    presenter.answer(0);
    page.saveChange();
    EXPECT_EQ(messages(), QStringList{programText("PasswordChanged")});
    EXPECT_EQ(UserSettingMan::GetUserInfo()->password, QStringLiteral(""));
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
}

// ------------------------------------------------------------ my profile

TEST_F(OptionPagesTest, AProfileEditOfLetterCaseOnlySendsNothingAndARealOneIsSaved) {
    logOn(m_emu.normalUser());
    MyProfileViewController page;
    load(page);
    page.refresh();
    ASSERT_TRUE(vlmtest::runEventsUntil([&] { return view.texts.contains("firstNameField"); }));
    EXPECT_EQ(view.texts.value("firstNameField"), QStringLiteral("Ann"));
    EXPECT_EQ(view.texts.value("userNameField"), QStringLiteral("ann"));
    EXPECT_FALSE(view.texts.value("userTypeField").isEmpty());

    m_emu.clearRequests();
    // Both names differ from the account's in letter case only. No answer is queued, because
    // neither a request nor a box is expected.
    view.texts["firstNameField"] = QStringLiteral("ANN");
    view.texts["lastNameField"] = QStringLiteral("archer");
    page.saveChange();
    EXPECT_TRUE(m_emu.requests(kCreateUserPage).isEmpty());
    EXPECT_TRUE(messages().isEmpty());

    // The phone number is a real change, so this save goes out although the name fields still hold
    // the case-only edits.
    view.texts["homeNumberField"] = QStringLiteral("+1 555 0100");
    presenter.answer(0);
    page.saveChange();
    EXPECT_EQ(messages(), QStringList{programText("CustomerInfoChanged")});
    ASSERT_EQ(m_emu.requests(kCreateUserPage).size(), 1);
    const vlmtest::EmulatorRequest sent = m_emu.requests(kCreateUserPage).first();
    EXPECT_EQ(sent.param("homePhoneNumber"), QStringLiteral("+1 555 0100"));
    EXPECT_EQ(sent.param("firstname"), QStringLiteral("Ann"));  // the case-only edit stays out

    CustomerInfo again;
    // The profile is fetched from the service again, so the check does not rest on what the page
    // remembers.
    ASSERT_EQ(TransferApiUtil::GetCustomerInfo(&again), KespNoError);
    EXPECT_EQ(again.homePhoneNumber(), QStringLiteral("+1 555 0100"));
}

// ------------------------------------------------------------ encrypted folder

TEST_F(OptionPagesTest, EncryptionKeysAreCheckedAndTheFolderIsMadeOnlyWhereItIsMissing) {
    logOn(m_emu.normalUser());
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    // One tree serves the whole test, and whether the folder exists decides which question the
    // page asks. The steps below therefore build on each other and cannot be reordered.
    ASSERT_EQ(tree.InitSvrPathTree(), KespNoError);
    EncryptedFolderViewController page;
    load(page);
    const QString folder = EncryptedFolderViewController::encryptionFolderPath();
    EXPECT_EQ(folder, QStringLiteral("/My Documents/My Encrypted Data"));

    // Refusals: 7 characters; a confirmation that differs beyond letter case.
    const struct {
        const char *key, *confirm, *shownKey;
    } refused[] = {{"1234567", "1234567", "BlankEncryKey"}, {"secret key", "secret kez", "ConfirmKeyError"}};
    for (const auto& c : refused) {
        view.texts["newEncryptionKeyField"] = c.key;
        view.texts["confirmEncryptionKeyField"] = c.confirm;
        // Each refusal opens one box, which takes one answer.
        presenter.answer(0);
        page.saveChange();
        EXPECT_EQ(messages(), QStringList{programText(c.shownKey)}) << c.key;
    }

    // Missing folder, declined: nothing stored, nothing made.
    m_emu.clearRequests();
    // The key is compared without regard to letter case but stored as typed, which is why the
    // stored bytes are later expected to read "Secret Key 1".
    view.texts["newEncryptionKeyField"] = QStringLiteral("Secret Key 1");
    view.texts["confirmEncryptionKeyField"] = QStringLiteral("secret key 1");  // letter case only: equal
    presenter.answer(1);                                                       // Cancel
    page.saveChange();
    EXPECT_EQ(messages(), QStringList{programText("InitEncryptedKey")});
    EXPECT_EQ(page.lastResult(), quint64(KespCancelled));
    QByteArray stored;
    // Either a failed read or an empty key counts as nothing stored.
    EXPECT_FALSE(PasswordMan().GetUserPassword(stored) && !stored.isEmpty());

    // The folder fails to be made: its text, not "saved".
    m_emu.forceStatus(kFolderPage, 10);
    // Two boxes open in a row: the first answer accepts making the folder, the second closes the
    // message with the result.
    presenter.answer(0);  // OK
    presenter.answer(0);
    page.saveChange();
    EXPECT_EQ(messages(),
              (QStringList{programText("InitEncryptedKey"), TransferApiUtil::stringWithReturnCode(KespNoSpace)}));
    EXPECT_EQ(page.lastResult(), quint64(KespNoSpace));
    // If the two texts were equal, the check above could not tell a reported failure from a
    // reported success.
    EXPECT_NE(programText("EncryptionKeySaved"), TransferApiUtil::stringWithReturnCode(KespNoSpace));

    // Missing folder, accepted: key stored, folder made under the wait dialog.
    m_emu.clearRequests();
    presenter.answer(0);
    presenter.answer(0);
    page.saveChange();
    EXPECT_EQ(messages(), (QStringList{programText("InitEncryptedKey"), programText("EncryptionKeySaved")}));
    ASSERT_EQ(m_emu.requests(kFolderPage).size(), 1);
    ASSERT_TRUE(PasswordMan().GetUserPassword(stored));
    EXPECT_EQ(stored, QByteArray("Secret Key 1"));
    // The local tree is dropped first, so finding the folder again shows that the service has it
    // and not just this client's memory.
    tree.ClearSvrPathTree();
    std::shared_ptr<PathInfo> found;
    ASSERT_EQ(tree.FindPath(folder, found, false), KespNoError);
    ASSERT_TRUE(found);
    ASSERT_TRUE(tree.IsPathExist(folder));

    // Existing folder: Yes/No; Yes stores the new key, no folder request.
    m_emu.clearRequests();
    // The lookup above has put the folder back into the tree, so the page now asks about changing
    // the key instead of creating the folder.
    view.texts["newEncryptionKeyField"] = view.texts["confirmEncryptionKeyField"] = QStringLiteral("another key 2");
    presenter.answer(0);  // Yes
    presenter.answer(0);
    page.saveChange();
    EXPECT_EQ(messages(), (QStringList{programText("ChangeEncryptedKey"), programText("EncryptionKeyChanged")}));
    EXPECT_TRUE(m_emu.requests(kFolderPage).isEmpty());
    ASSERT_TRUE(PasswordMan().GetUserPassword(stored));
    EXPECT_EQ(stored, QByteArray("another key 2"));
    m_sessions << QStringLiteral("Secret Key 1") << QStringLiteral("another key 2");
}

// ------------------------------------------------------------ group account

TEST_F(OptionPagesTest, TheGroupUpgradeLogsOnAgainAfterTheBoxAndACancelShowsNothing) {
    logOn(m_emu.user(QStringLiteral("groupadmin")));
    GroupAccViewController page;
    load(page);
    EXPECT_EQ(view.texts.value("groupAccountMsg"), programText("GroupAccountMsg"));

    // The box answered with Refresh (13): a full logon under the wait dialog, no message.
    presenter.answer(0);
    EXPECT_EQ(page.updateToGroup(), quint64(KespNoError));
    EXPECT_EQ(messages(), QStringList{programText("promptUpgradeGroup")});
    EXPECT_EQ(presenter.openedAddresses().size(), 1);
    EXPECT_TRUE(presenter.openedAddresses().value(0).contains(QStringLiteral("GroupIntro.aspx")));
    // Exactly one logon is expected; the sum accepts a full one or a renewal.
    EXPECT_EQ(fullLogons() + renewals(), 1);
    session();

    // A failing logon shows "failRefreshSetting"; a cancelled one shows nothing.
    FMLoopController& loop = FMLoopController::shareLoopController();
    // The replacement logon returns KespNetError in both rounds. In the second the dialog is
    // cancelled before it returns, and the cancel wins: the result is KespCancelled and the
    // failure text is not shown.
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "failed");
        GroupAccViewController::setReLogon([&loop, cancel]() -> quint64 {
            if (cancel) {
                // The thread is read here, on the worker, because inside the lambda below
                // currentThread() would be the main thread, which has no dialog of its own.
                QThread* worker = QThread::currentThread();
                // Dialogs belong to the main thread, so the cancel is run there. Waiting for it
                // makes sure the cancel is in place before the logon returns its error.
                vlm::runOnMainThreadAndWait([&loop, worker] {
                    if (FMLoopWndController* dialog = loop.dialogForThread(worker)) dialog->cancelAction();
                });
            }
            return KespNetError;
        });
        presenter.answer(0);
        // The failure opens a second box after the upgrade question. The cancelled round gets one
        // answer only, since a spare one would fail TearDown.
        if (!cancel) presenter.answer(0);
        EXPECT_EQ(page.updateToGroup(), cancel ? quint64(KespCancelled) : quint64(KespNetError));
        QStringList expected{programText("promptUpgradeGroup")};
        if (!cancel) expected << programText("failRefreshSetting");
        EXPECT_EQ(messages(), expected);
    }
}

TEST_F(OptionPagesTest, AnAccountThatIsNoGroupKeepsItsMessage) {
    logOn(m_emu.normalUser());
    GroupAccViewController page;
    load(page);
    EXPECT_EQ(view.texts.value("groupAccountMsg"), programText("NotGroupAccountMessage"));
    presenter.answer(0);
    EXPECT_EQ(page.updateToGroup(), quint64(KespNoError));
    // Called only to move the mark past the boxes shown so far; their texts are not compared in
    // this test.
    messages();
    // The logon brings back the same kind of account, so the page must show the same message as
    // before it.
    EXPECT_EQ(view.texts.value("groupAccountMsg"), programText("NotGroupAccountMessage"));
}

// ------------------------------------------------------------ my options

TEST_F(OptionPagesTest, MyOptionsKeepThePasswordOnlyWhenRememberedAndTheBoxesStayCoupled) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    logOn(ann);
    ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(ann.name, ann.password, true, true, ann.type));
    MyOptionsViewController page;
    load(page);
    EXPECT_EQ(view.hidden.size(), 6);
    page.refresh();
    EXPECT_TRUE(view.checked.value("rememberInfo"));
    EXPECT_TRUE(view.checked.value("autoSignin"));

    // Coupling.
    view.checked["rememberInfo"] = false;
    page.rememberInfoChanged(false);
    EXPECT_FALSE(view.checked.value("autoSignin"));
    // The other direction: switching on the automatic logon needs a saved password, so it pulls
    // "remember" on with it.
    view.checked["autoSignin"] = true;
    page.autoSigninChanged(true);
    EXPECT_TRUE(view.checked.value("rememberInfo"));

    // The saved automatic logon is true only when both boxes are on, and the password is kept only
    // with "remember". Row two asks for the automatic logon alone and ends with both flags off and
    // an empty password.
    const struct {
        bool remember, autoSignin;
        bool savedRemember, savedAuto;
        QString savedPassword;
    } cases[] = {
        {false, false, false, false, ""},
        {false, true, false, false, ""},  // a view that broke the coupling: still no automatic logon
        {true, false, true, false, ann.password},
        {true, true, true, true, ann.password},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.remember << c.autoSignin);
        view.checked["rememberInfo"] = c.remember;
        view.checked["autoSignin"] = c.autoSignin;
        // The file lock option simply borrows the value of c.remember, so it is saved both off and
        // on over the rows.
        view.checked["lockFileButton"] = c.remember;
        presenter.answer(0);
        page.saveChange();
        EXPECT_EQ(messages(), QStringList{programText("OptionsSaveMsg")});
        const auto saved = UserSettingMan::GetUserInfo();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->name, ann.name);
        EXPECT_EQ(saved->bRmbPsw, c.savedRemember);
        EXPECT_EQ(saved->bAutoLogon, c.savedAuto);
        EXPECT_EQ(saved->password, c.savedPassword);
        // A new object holds none of the values the page set on another one, so this checks what
        // was really saved.
        OptionsMan fresh;
        EXPECT_EQ(fresh.IsSupportLockFlie(), c.remember);
        // refresh() writes the saved state over the boxes; in row two the automatic logon goes
        // from the ticked box back to off.
        page.refresh();
        EXPECT_EQ(view.checked.value("rememberInfo"), c.savedRemember);
        EXPECT_EQ(view.checked.value("autoSignin"), c.savedAuto);
    }
}

// ------------------------------------------------------------ system options

TEST_F(OptionPagesTest, SystemOptionsSwitchSslAtOnceAndWriteTheStartAtLoginEntry) {
    logOn(m_emu.normalUser());
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    // With SSL on, requests go over https (which the emulator does not speak).
    api.setEnableSSL(true);
    EXPECT_TRUE(TransferApiUtil::GetFullURLWithSubURL(QStringLiteral("/x.aspx")).startsWith(QLatin1String("https://")));
    AccountBalance balance;

    // The space in the path is deliberate: the start entry and the shell commands below must cope
    // with it.
    const QString program = m_home.path() + QStringLiteral("/bin/velmora program");
    ASSERT_TRUE(vlmtest::writeFile(program, "#!/bin/sh\n"));
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    SystemOptionsViewController page;
    // Set before the page loads, so that the entry is looked up and written for this file and not
    // for the running test program.
    page.setProgramPath(program);
    load(page);
    EXPECT_EQ(view.texts.value("useSSL"),
              programText("UseSSLLable").isEmpty() ? QStringLiteral("Use SSL") : programText("UseSSLLable"));
    page.refresh();
    // Nothing has been written for this program yet, so the box has to start off.
    EXPECT_FALSE(view.checked.value("autoRun"));

    // The script prints one line for each file, UseSSL first and AutoRunLogon second. Python's own
    // plist reader checks the format independently of the code that wrote it.
    const QString script = m_home.path() + "/options.py";
    ASSERT_TRUE(vlmtest::writeFile(script,
                                   "import plistlib,sys\n"
                                   "for p in sys.argv[1:]:\n"
                                   "    d = plistlib.load(open(p, 'rb'))['SystemOptions']\n"
                                   "    print(d['UseSSL'], d['AutoRunLogon'])\n"));
    // The options file after each case, read by python's plistlib at the end.
    QString copies;
    QByteArray expected;
    // SSL is on before the loop, so each row switches it: off, on, off. The start entry is made in
    // row one, removed in row two and stays absent in row three.
    const struct {
        bool ssl, autoRun;
        const char* plist;
    } cases[] = {{false, true, "False True"}, {true, false, "True False"}, {false, false, "False False"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ssl " << c.ssl << " autorun " << c.autoRun);
        view.checked["useSSL"] = c.ssl;
        view.checked["autoRun"] = c.autoRun;
        presenter.answer(0);
        page.saveChange();
        EXPECT_EQ(messages(), QStringList{programText("OptionsSaveMsg")});
        EXPECT_EQ(api.isEnableSSL(), c.ssl);
        EXPECT_EQ(
            TransferApiUtil::GetFullURLWithSubURL(QStringLiteral("/x.aspx")).startsWith(QLatin1String("https://")),
            c.ssl);
        // A real request is made only with SSL off, as the emulator could not answer the other; it
        // shows that the switch works without a new logon.
        if (!c.ssl) {
            m_emu.clearRequests();
            EXPECT_EQ(TransferApiUtil::GetAccountBalance(balance), quint64(KespNoError));
            EXPECT_EQ(m_emu.requests(kBalancePage).size(), 1);
        }
        const QStringList entries = vlm::autostart::entriesFor(program);
        EXPECT_EQ(entries.size(), c.autoRun ? 1 : 0);
        QByteArray out;
        if (c.autoRun) {
            // first() needs a list that is not empty, so this check ends the test where the softer
            // one above would go on.
            ASSERT_EQ(entries.size(), 1);
            // The entry is checked by the desktop's own tool; 2>&1 brings its complaints into the
            // failure message.
            EXPECT_EQ(vlmtest::runCommand("desktop-file-validate '" + entries.first() + "' 2>&1", &out), 0)
                << out.data();
        }
        // The number of lines expected so far gives the copies the names options-0, options-1 and
        // options-2. They must differ because QFile::copy does not overwrite, and a copy is needed
        // because the next save changes the options file.
        const QString copy = m_home.path() + QStringLiteral("/options-%1.plist").arg(expected.count('\n'));
        ASSERT_TRUE(QFile::copy(OptionsMan::getOptionsFile(), copy));
        copies += " '" + copy + "'";
        // Added only after the copy is named, since the name counts these line ends.
        expected += QByteArray(c.plist) + '\n';
        EXPECT_EQ(OptionsMan::shareOptionsMan().IsUseSSL(), c.ssl);
        page.refresh();
        EXPECT_EQ(view.checked.value("autoRun"), c.autoRun);
        EXPECT_EQ(view.checked.value("useSSL"), c.ssl);
    }
    QByteArray out;
    // The copies are passed in the order of the rows, so the output must be "False True", "True
    // False" and "False False", one to a line.
    ASSERT_EQ(vlmtest::runCommand("python3 '" + script + "'" + copies + " 2>&1", &out), 0) << out.data();
    EXPECT_EQ(out, expected);
}

}  // namespace
