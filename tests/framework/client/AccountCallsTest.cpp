// The account family against the service emulator: the balance fills the
// record and the session's folder switches; the customer's details, profile
// and password changes (with the saved account), sign-up, free accounts and
// mails arrive whole; a refused or failed call leaves the record and the
// session as they were. Replies the service never sends (none, no status, an
// empty status) come from a fixed-reply server.
#include <ClientTest.h>
#include <ZoneGuard.h>

#include <AccountBalance.h>
#include <CustomerInfo.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>
#include <UserSettingMan.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The page paths serve two purposes: they tell the emulator which page is to fail, and they pick
// out the requests that page received.
const QString kBalancePage = QStringLiteral("/api/secure/accountBalance.aspx");
const QString kCustomerPage = QStringLiteral("/api/secure/customerInfo.aspx");
const QString kCreateUserPage = QStringLiteral("/api/secure/createUser.aspx");
const QString kFreeTryPage = QStringLiteral("/api/secure/FreeTry.aspx");
const QString kMailPage = QStringLiteral("/api/Msg/SendEmail.aspx");

// The tests call session() after a logon to get the current session id, and add to m_sessions the
// passwords that must stay out of the debug log.
class AccountCallsTest : public vlmtest::EmulatorClientTest {};

TEST_F(AccountCallsTest, BalanceFillsTheRecordAndTheSessionsSwitches) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
    session();
    // The switches are not part of the logon: clear what earlier tests left.
    api.setUserType(QStringLiteral(""));
    // The shared instance outlives a test. These values are the opposite of what the balance
    // brings (three switches on, five versions), so the checks at the end cannot pass on
    // leftovers.
    api.setShowHideFolder(false);
    api.setKeepFileVersion(false);
    api.setDeleteToTrash(false);
    api.setFileVersionNum(0);

    // Failures first: nothing is filled from them.
    struct Failure {
        // One way for the call to fail: arrange sets it up in the emulator just before the call,
        // and code is the result the caller must see.
        const char* what;
        std::function<void()> arrange;
        quint64 code;
    };
    // A refusal keeps the meaning of its status, 18 being KespNegativeCash, whereas an HTTP
    // failure and a redirect to the error page both become KespNetError.
    const Failure failures[] = {
        {"a refusal", [&] { m_emu.forceStatus(kBalancePage, 18, 1); }, KespNegativeCash},
        {"HTTP 500", [&] { m_emu.failWithHttp500(kBalancePage, 1); }, KespNetError},
        {"the error page", [&] { m_emu.redirectToErrorPage(kBalancePage, 1); }, KespNetError},
    };
    for (const Failure& f : failures) {
        // Each failure is used up by the one call that follows, which is why the good call after
        // the loop needs no clean-up.
        f.arrange();
        // A new record for each case, so a value filled in by one failure cannot be blamed on the
        // next.
        AccountBalance untouched;
        EXPECT_EQ(TransferApiUtil::GetAccountBalance(untouched), f.code) << f.what;
        EXPECT_EQ(untouched.maxSpace(), 0u) << f.what;
        EXPECT_TRUE(untouched.userType().isNull()) << f.what;
        EXPECT_EQ(api.userType(), QStringLiteral("")) << f.what;
        EXPECT_FALSE(api.isShowHideFolder()) << f.what;
    }

    AccountBalance balance;
    ASSERT_EQ(TransferApiUtil::GetAccountBalance(balance), KespNoError);
    // 2048 MiB in bytes, which is 2147483648. The ull suffix matters, since this is one more than
    // a signed 32-bit int can hold.
    EXPECT_EQ(balance.maxSpace(), 2048ull << 20);
    EXPECT_EQ(balance.userType(), ann.type);
    EXPECT_EQ(api.userType(), ann.type);  // the session's copy too
    EXPECT_TRUE(balance.lastLogonDate().isValid());
    // Free space is worked out from the two other figures of the record, so it has to agree with
    // them whatever the emulator reports as used.
    EXPECT_EQ(balance.GetFreeSpace(), balance.maxSpace() - balance.fileSpaceUsed());
    EXPECT_TRUE(api.isShowHideFolder());
    EXPECT_TRUE(api.isKeepFileVersion());
    EXPECT_TRUE(api.isDeleteToTrashFolder());
    EXPECT_EQ(api.fileVersionNum(), 5u);
}

TEST_F(AccountCallsTest, CustomerDetailsFillTheRecordAndTheSession) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
    const QString sid = session();
    // Asked for while logged on, so the answer is about the missing record and not about a missing
    // session.
    EXPECT_EQ(TransferApiUtil::GetCustomerInfo(nullptr), KespParameterError);

    // Failures fill nothing and change nothing in the session.
    api.setParentID(QStringLiteral("untouched"));
    struct Failure {
        const char* what;
        std::function<void()> arrange;
        quint64 code;
    };
    // The same three failures as for the balance. They come before the good call, while the record
    // and the session's customer name are still unset and any stray write would show.
    const Failure failures[] = {
        {"a refusal", [&] { m_emu.forceStatus(kCustomerPage, 18, 1); }, KespNegativeCash},
        {"HTTP 500", [&] { m_emu.failWithHttp500(kCustomerPage, 1); }, KespNetError},
        {"the error page", [&] { m_emu.redirectToErrorPage(kCustomerPage, 1); }, KespNetError},
    };
    for (const Failure& f : failures) {
        f.arrange();
        CustomerInfo untouched;
        EXPECT_EQ(TransferApiUtil::GetCustomerInfo(&untouched), f.code) << f.what;
        EXPECT_EQ(untouched.userName(), QStringLiteral("")) << f.what;
        EXPECT_EQ(untouched.password(), QStringLiteral("")) << f.what;
        // A null check is stricter than comparing with an empty text: it also fails if the refused
        // call stored an empty name.
        EXPECT_TRUE(api.customerUserName().isNull()) << f.what;
        // The marker set above would be lost on any write. A good reply does replace it, with "0"
        // at the end of this test.
        EXPECT_EQ(api.parentID(), QStringLiteral("untouched")) << f.what;
    }

    // A lost session is renewed and the call repeated.
    m_emu.expireSessions(ann.name, true);
    CustomerInfo info;
    ASSERT_EQ(TransferApiUtil::GetCustomerInfo(&info), KespNoError);
    // One expired session costs one new logon; the caller sees a plain success and does not have
    // to repeat the call.
    EXPECT_EQ(renewals(), 1);
    // The record must carry the renewed id. The one taken before the expiry is no longer valid, so
    // handing it on would give the caller a dead session.
    EXPECT_EQ(info.sesID(), session());
    EXPECT_NE(info.sesID(), sid);
    EXPECT_EQ(info.userName(), ann.name);
    EXPECT_EQ(info.password(), ann.password);  // the outside sign-in logs on with it
    EXPECT_EQ(info.email(), ann.email);
    EXPECT_EQ(info.firstName(), QStringLiteral("Ann"));
    EXPECT_EQ(info.lastName(), QStringLiteral("Archer"));
    EXPECT_EQ(info.userType(), ann.type);
    EXPECT_EQ(info.customerID(), ann.customerId);
    EXPECT_EQ(api.customerUserName(), ann.name);
    EXPECT_EQ(api.userType(), ann.type);
    EXPECT_EQ(api.parentID(), QStringLiteral("0"));
}

// Values that would end a field early or add one (the ZIP code and the old
// password included) arrive as typed; the time-zone name carries a "/".
TEST_F(AccountCallsTest, ProfileChangesArriveWholeAndReadBack) {
    // The guard is set up first and lasts until the end of the test, so the zone is in force when
    // CreateUpdateUser chooses the time-zone name to send.
    const vlmtest::ZoneGuard zone("Asia/Tehran");  // no row for +3:30 all year: "US/Pacific"
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
    const QString sid = session();
    // The record is read before it is edited, because the update sends it back whole. This brings
    // in the customer id that marks an existing account and the fields the test leaves alone, such
    // as the last name.
    CustomerInfo info;
    ASSERT_EQ(TransferApiUtil::GetCustomerInfo(&info), KespNoError);

    // These values hold characters with a meaning in a form body. Unescaped, "50667&stateID=9"
    // would end the ZIP code at 50667 and add a second stateID of 9, and the plus sign in the
    // phone number would arrive as a space.
    info.setFirstName(QStringLiteral("Änne & Co"));
    info.setCity(QStringLiteral("Köln=100%"));
    info.setZip(QStringLiteral("50667&stateID=9"));
    info.setCellPhoneNumber(QStringLiteral("+49 170 1234"));
    info.setOldPassword(ann.password);
    ASSERT_EQ(TransferApiUtil::CreateUpdateUser(&info), KespNoError);
    const vlmtest::EmulatorRequest rq = m_emu.requests(kCreateUserPage).last();
    EXPECT_EQ(rq.param(QStringLiteral("zip")), info.zip());
    // Together with the ZIP check this shows that the ampersand was escaped: the state is still
    // the record's own and not the 9 hidden in the ZIP code.
    EXPECT_EQ(rq.param(QStringLiteral("stateID")), QString::number(info.stateID()));
    EXPECT_EQ(rq.param(QStringLiteral("oldpassword")), ann.password);
    EXPECT_EQ(rq.param(QStringLiteral("timezone")), QStringLiteral("US/Pacific"));
    EXPECT_EQ(rq.param(QStringLiteral("customerID")), QString::number(ann.customerId));
    EXPECT_EQ(rq.param(QStringLiteral("referalID")), QStringLiteral(""));
    EXPECT_EQ(rq.sessionId, sid);
    // The same password: the session's stays, the session id is the one handed back.
    EXPECT_EQ(api.passWord(), ann.password);
    EXPECT_EQ(api.sessionID(), sid);

    // A second, empty record, so the values compared below have come back from the service and are
    // not the ones just typed in.
    CustomerInfo again;
    ASSERT_EQ(TransferApiUtil::GetCustomerInfo(&again), KespNoError);
    EXPECT_EQ(again.firstName(), info.firstName());
    EXPECT_EQ(again.city(), info.city());
    EXPECT_EQ(again.zip(), info.zip());
    EXPECT_EQ(again.cellPhoneNumber(), info.cellPhoneNumber());
    // This field was not edited; an update that sent it empty would have wiped it.
    EXPECT_EQ(again.lastName(), QStringLiteral("Archer"));
}

// A new password reaches the service, the session (for re-logon) and a saved
// account that remembers its password; one saved without keeps none. A
// wrong old password changes nothing.
TEST_F(AccountCallsTest, PasswordChangeReachesTheSessionAndOnlyARememberingAccount) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    // A space, an ampersand, an equals sign, a percent sign and a plus: the new password also has
    // to survive the trip through the form body, or the logon with it at the end would fail.
    const QString changed = QStringLiteral("N3w pass&x=%+");
    m_sessions << changed;  // must not reach the debug log either
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    m_bundle.updateSettings({{QStringLiteral("usersettingpsw"), QStringLiteral("19880317nightlyvault")}});
    for (const bool remember : {true, false}) {
        SCOPED_TRACE(remember ? "remembered" : "not remembered");
        // The first round leaves the service with the changed password. Without a fresh emulator
        // and client, the second round's logon with the original one would be refused.
        m_emu.reset();
        vlmtest::ClientSetup::reset();
        vlmtest::ClientSetup::pointAt(m_emu.hostPort());
        // An account that does not remember its password is saved with an empty one, and the
        // change must not fill it in.
        const QString saved = remember ? ann.password : QStringLiteral("");
        ASSERT_TRUE(UserSettingMan::AddUserSettingInfo(ann.name, saved, remember, false, ann.type));
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        session();
        CustomerInfo info;
        ASSERT_EQ(TransferApiUtil::GetCustomerInfo(&info), KespNoError);
        // The new password stays in the record through both attempts. They differ in the old
        // password alone, so that is what decides between refusal and success.
        info.setPassword(changed);

        info.setOldPassword(QStringLiteral("not the password"));
        EXPECT_EQ(TransferApiUtil::CreateUpdateUser(&info), KespMsgPassword);
        EXPECT_EQ(info.errInfo(), QStringLiteral("The old password is not correct"));
        // After the refusal both the session and the saved account must still hold the former
        // password. Otherwise a later renewal would log on with one the service never accepted.
        EXPECT_EQ(api.passWord(), ann.password);
        EXPECT_EQ(UserSettingMan::GetUserInfo()->password, saved);

        info.setOldPassword(ann.password);
        ASSERT_EQ(TransferApiUtil::CreateUpdateUser(&info), KespNoError);
        EXPECT_EQ(api.passWord(), changed);
        // Read afresh, since the change is written to the stored account and not to a copy fetched
        // earlier. The optional is empty when there is no account, hence the assertion before it
        // is used.
        const std::optional<UserSettingInfo> account = UserSettingMan::GetUserInfo();
        ASSERT_TRUE(account);
        EXPECT_EQ(account->password, remember ? changed : QStringLiteral(""));
        EXPECT_EQ(account->bRmbPsw, remember);

        // The service took it: the old password no longer logs on, the new one does.
        ASSERT_EQ(TransferApiUtil::Logoff(), KespNoError);
        EXPECT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespMsgPassword);
        EXPECT_EQ(TransferApiUtil::Logon(ann.name, changed), KespNoError);
        session();
    }
}

TEST_F(AccountCallsTest, SignUpThenAChangeToBeConfirmed) {
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    const QString password = QStringLiteral("Fresh pass&=%1");
    m_sessions << password;
    // No customer id is set. The request then carries 0, which makes the same call a sign-up
    // instead of a change.
    CustomerInfo fresh;
    fresh.setUserName(QStringLiteral("newbie_1"));
    fresh.setPassword(password);
    fresh.setEmail(QStringLiteral("newbie@example.test"));
    ASSERT_EQ(TransferApiUtil::CreateUpdateUser(&fresh), KespNoError);
    EXPECT_EQ(m_emu.requests(kCreateUserPage).last().param(QStringLiteral("customerID")), QStringLiteral("0"));
    EXPECT_EQ(api.userType(), QStringLiteral("F"));
    EXPECT_EQ(api.sessionID(), QStringLiteral(""));  // a sign-up hands out no session

    // The name differs from the first in case alone and the address is a new one, so the clash has
    // to come from the name: user names are compared without regard to case.
    CustomerInfo taken;
    taken.setUserName(QStringLiteral("NEWBIE_1"));
    taken.setPassword(password);
    taken.setEmail(QStringLiteral("other@example.test"));
    EXPECT_EQ(TransferApiUtil::CreateUpdateUser(&taken), 20u);
    EXPECT_EQ(taken.errInfo(), QStringLiteral("The email, UserName is already used!"));

    // The sign-up left the session id empty, so the details can be read only after a logon.
    ASSERT_EQ(TransferApiUtil::Logon(QStringLiteral("newbie_1"), password), KespNoError);
    session();
    CustomerInfo info;
    ASSERT_EQ(TransferApiUtil::GetCustomerInfo(&info), KespNoError);
    info.setEmail(QStringLiteral("newbie.moved@example.test"));
    // The service wants a new address confirmed.
    EXPECT_EQ(TransferApiUtil::CreateUpdateUser(&info), KespNoActiveAccount);
    // The result is not KespNoError, yet the request went out with the new address; the answer
    // asks for a confirmation and is not a failure to send.
    EXPECT_EQ(m_emu.requests(kCreateUserPage).last().param(QStringLiteral("email")), info.email());
}

TEST_F(AccountCallsTest, FreeAccountFromAnAddressLogsOn) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    CustomerInfo noAddress;
    // A null record and one without an address are both turned down before anything is sent, as
    // the empty request list shows.
    EXPECT_EQ(TransferApiUtil::CreateFreeTryUserWithEmail(nullptr), KespParameterError);
    EXPECT_EQ(TransferApiUtil::CreateFreeTryUserWithEmail(&noAddress), KespParameterError);
    EXPECT_TRUE(m_emu.requests(kFreeTryPage).isEmpty());

    CustomerInfo taken;
    taken.setEmail(ann.email);
    EXPECT_EQ(TransferApiUtil::CreateFreeTryUserWithEmail(&taken), 20u);
    EXPECT_FALSE(taken.errInfo().isEmpty());
    // A refused sign-up must not leave a name or password in the session, because that is where
    // the caller picks up a new account's.
    EXPECT_EQ(api.userName(), QStringLiteral(""));
    EXPECT_EQ(api.passWord(), QStringLiteral(""));

    CustomerInfo info;
    // The plus sign is legal in an address, but unescaped it would reach the service as a space.
    info.setEmail(QStringLiteral("first.comer+x@example.test"));
    ASSERT_EQ(TransferApiUtil::CreateFreeTryUserWithEmail(&info), KespNoError);
    // The service chooses the name and the password. They are handed over through the session, not
    // in a result of the call, and the logon below uses them from there.
    const QString name = api.userName();
    const QString password = api.passWord();
    m_sessions << password;
    EXPECT_FALSE(name.isEmpty());
    EXPECT_GE(password.size(), 8);
    const vlmtest::EmulatorRequest rq = m_emu.requests(kFreeTryPage).last();
    EXPECT_EQ(rq.param(QStringLiteral("email")), info.email());
    // The call works without a logon, so the request has no session id to carry.
    EXPECT_TRUE(rq.sessionId.isEmpty());
    const vlmtest::EmulatorMail welcome = m_emu.mails().last();
    EXPECT_EQ(welcome.recipients, info.email());
    EXPECT_FALSE(welcome.body.contains(password));

    // The application logs on with the account the service made.
    ASSERT_EQ(TransferApiUtil::Logon(name, password), KespNoError);
    session();
    EXPECT_EQ(api.userType(), QStringLiteral("F"));
}

TEST_F(AccountCallsTest, MailArrivesWholeAndFailuresAreAnswered) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
    session();
    // Subject and body are full of characters that a form body, HTML or a shell would treat
    // specially, along with line breaks and text outside Latin-1. They are compared unchanged
    // below.
    const QString subject = QStringLiteral("Velmora - ann@example.test: 100% & more = fine?");
    const QString body = QStringLiteral(
        "Environment: Linux 6.1\r\nLogFilePath: /home/a b/#logs\r\nUser Comments: <b>it broke</b> + 'quotes' "
        "\"double\" $HOME `cmd` [x] {y} ^z ~ ünïcödé, 日本");
    ASSERT_EQ(TransferApiUtil::SendEmailToUser(QStringLiteral("bob@example.test; sam"), subject, body), KespNoError);
    ASSERT_FALSE(m_emu.mails().isEmpty());
    const vlmtest::EmulatorMail mail = m_emu.mails().last();
    EXPECT_EQ(mail.sender, ann.name);
    // The semicolon list arrives separated by commas, and the bare name "sam" has been completed
    // to a full address.
    EXPECT_EQ(mail.recipients, QStringLiteral("bob@example.test,sam@example.test"));
    EXPECT_EQ(mail.subject, subject);
    EXPECT_EQ(mail.body, body);

    // Every failure is answered as such (a refusal is not a mail sent).
    struct Failure {
        const char* what;
        QString recipients, subject, body;
        std::function<void()> arrange;
        quint64 code;
    };
    // The first two rows lack something the mail needs and have nothing to arrange. Their codes,
    // like the forced status 5, reach the caller as plain numbers, while the HTTP failure becomes
    // KespNetError.
    const Failure failures[] = {
        {"no recipient", "", "s", "b", [] {}, 60},
        {"nothing to send", "bob@example.test", "", "", [] {}, 61},
        {"a refusal", "bob@example.test", "s", "b", [&] { m_emu.forceStatus(kMailPage, 5, 1); }, 5},
        {"HTTP 500", "bob@example.test", "s", "b", [&] { m_emu.failWithHttp500(kMailPage, 1); }, KespNetError},
    };
    // The mail above is already in the list, so the checks compare with this count and not with
    // zero.
    const qsizetype sent = m_emu.mails().size();
    for (const Failure& f : failures) {
        f.arrange();
        EXPECT_EQ(TransferApiUtil::SendEmailToUser(f.recipients, f.subject, f.body), f.code) << f.what;
    }
    EXPECT_EQ(m_emu.mails().size(), sent);

    // A lost session: one logon, and the mail goes once.
    m_emu.expireSessions(ann.name, false);
    EXPECT_EQ(TransferApiUtil::SendEmailToUser(QStringLiteral("bob@example.test"), subject, body), KespNoError);
    session();
    // One more mail, not two: repeating the call after the new logon must not send it twice.
    EXPECT_EQ(m_emu.mails().size(), sent + 1);
}

// Replies the service never sends: none at all, no status line, an empty
// status. None of them reads as success, and none changes the session.
class AccountFixedReplyTest : public vlmtest::FixedReplyClientTest {};

TEST_F(AccountFixedReplyTest, NoReplyNoStatusAndAnEmptyStatusAreNetworkFailures) {
    // The last two bodies carry a user type and an empty session id. If either were taken for a
    // success, the F would replace the session's P and the empty id would replace S-kept.
    const QByteArray bodies[] = {
        "",
        "<P>RETURN_USERTYPE=F</P>\r\n<P>RETURN_SESSIONID=</P>\r\n<P>RETURN_USERNAME=x</P>\r\n",
        "<P>RETURN_STATUS=</P>\r\n<P>RETURN_USERTYPE=F</P>\r\n<P>RETURN_SESSIONID=</P>\r\n",
    };
    // Gives the four calls one signature, so that each can be tried against each of the three
    // replies, twelve combinations in all.
    struct Call {
        const char* what;
        std::function<quint64()> run;
    };
    // One record serves all the calls. It needs an address, since the free account call would
    // otherwise stop with KespParameterError before asking the server. Its password differs from
    // the session's, so a wrong write there would show.
    CustomerInfo info;
    info.setEmail(QStringLiteral("a@example.test"));
    info.setPassword(QStringLiteral("another password"));
    const Call calls[] = {
        {"customer details", [&] { return TransferApiUtil::GetCustomerInfo(&info); }},
        {"profile", [&] { return TransferApiUtil::CreateUpdateUser(&info); }},
        {"free account", [&] { return TransferApiUtil::CreateFreeTryUserWithEmail(&info); }},
        {"mail", [] { return TransferApiUtil::SendEmailToUser("a@example.test", "s", "b"); }},
    };
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    for (const QByteArray& body : bodies) {
        serve(body);
        for (const Call& c : calls) {
            SCOPED_TRACE(std::string(c.what) + " <- " + body.toStdString());
            // The session is set again before each call, so a call that damages it fails on its
            // own and does not spoil the checks of the next.
            api.setSessionID(QStringLiteral("S-kept"));
            api.setUserType(QStringLiteral("P"));
            api.setUserName(QStringLiteral("ann"));
            api.setPassWord(QStringLiteral("kept password"));
            EXPECT_EQ(c.run(), KespNetError);
            EXPECT_EQ(api.sessionID(), QStringLiteral("S-kept"));
            EXPECT_EQ(api.userType(), QStringLiteral("P"));
            EXPECT_EQ(api.userName(), QStringLiteral("ann"));
            EXPECT_EQ(api.passWord(), QStringLiteral("kept password"));
        }
    }

    // A profile saved without a session id in the reply keeps the session's.
    serve("<P>RETURN_STATUS=0</P>\r\n<P>RETURN_USERTYPE=L</P>\r\n<P>RETURN_SESSIONID=</P>\r\n");
    // The record now has the session's own password, so this is a profile change without a new
    // password.
    info.setPassword(QStringLiteral("kept password"));
    api.setSessionID(QStringLiteral("S-kept"));
    EXPECT_EQ(TransferApiUtil::CreateUpdateUser(&info), KespNoError);
    EXPECT_EQ(api.sessionID(), QStringLiteral("S-kept"));
    // The new user type shows that the reply was read and applied, so the session id above was
    // kept because it came empty, not because the reply was ignored.
    EXPECT_EQ(api.userType(), QStringLiteral("L"));
}

}  // namespace
