// Redirect, settings, logon (name, e-mail, failures, two-factor, renewal,
// log-off), over HTTP.
#include <gtest/gtest.h>

#include "ServiceTestSupport.h"

using namespace svctest;

namespace {

// One page serves logon, renewal and log-off; the fields of the body decide which.
const char* const kLogon = "/api/secure/ApiLogon.aspx";

// The field argument is "username" or "email" and selects how the account is looked up. The device
// id is inserted without escaping, so it must be plain text.
std::string logonBody(const std::string& field, const std::string& who, const std::string& password,
                      const std::string& device = "MAC_FM_TEST") {
    return field + "=" + enc(who) + "&password=" + enc(password) + "&encrypt=false&DeviceID=" + device +
           "&ReturnLogonStatus=1&srcID=0&refID=0";
}

// Serves the tests as a probe of the session: status 0 means it is live, 1 that it is unconfirmed,
// expired, ended or absent.
std::string balance(const vlmtest::Emulator& emu, const std::string& sid) {
    return post(emu, "/api/secure/accountBalance.aspx", "sesID=" + sid + "&action=refresh&srcID=0&refID=0", sid).body;
}

}  // namespace

// Both pages are fetched without a session id, since a client needs their addresses before it can
// log on.
TEST(SessionPages, RedirectAndSettingsNameTheEmulator) {
    vlmtest::Emulator emu;
    const std::string base = emu.baseUrl().toStdString();
    const std::string r = post(emu, "/api/Redirect.aspx", "srcID=0&refID=0").body;
    // rfind with position 0 can match nowhere but at the start, so this checks that the status
    // line comes first.
    EXPECT_EQ(r.rfind("<P>RETURN_STATUS=0</P>\r\n", 0), 0u);
    // The redirect names the second listener, the web-application host.
    EXPECT_EQ(value(r, "RETURN_WEBAPPURL"), emu.webBaseUrl().toStdString());
    // With equal ports the choice made by portOf() would prove nothing.
    EXPECT_NE(emu.webPort(), emu.port());

    const std::string s = post(emu, "/api/file/setting.aspx", "").body;
    std::vector<std::pair<std::string, std::string>> all;
    ASSERT_TRUE(lines(s, &all));
    EXPECT_EQ(all.front(), (std::pair<std::string, std::string>{"RETURN_STATUS", "0"}));
    EXPECT_EQ(value(s, "RETURN_PUBLISHURL"), base);
    EXPECT_EQ(value(s, "RETURN_GZIP"), "1");
    EXPECT_EQ(value(s, "RETURN_ENABLESSL"), "false");
    EXPECT_EQ(value(s, "RETURN_SESSIONTIMEOUT"), "480");
    EXPECT_EQ(value(s, "RETURN_MAXSUBPATHCOUNT"), "2500");  // the seed's, not the client's default
    EXPECT_EQ(value(s, "RETURN_FOLDERPUBURL"), "%s/folder/p%I64d");
    EXPECT_TRUE(has(s, "RETURN_fullfileFilter") && has(s, "RETURN_fullFolderFilter"));
    // No key is the tail of another (the client finds "KEY=" anywhere).
    for (const auto& [a, va] : all)
        for (const auto& [b, vb] : all) {
            // The length check comes first so that the subtraction cannot wrap. A key
            // XRETURN_GZIP, for instance, would be reported, because a search for "RETURN_GZIP="
            // would also hit inside it.
            const bool tail = a != b && a.size() > b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
            EXPECT_FALSE(tail) << a << " ends with " << b;
        }

    // The override must show in the next reply of the same running emulator, without a restart.
    emu.overrideSetting("RETURN_GZIP", "0");
    EXPECT_EQ(value(post(emu, "/api/file/setting.aspx", "").body, "RETURN_GZIP"), "0");
}

TEST(SessionPages, LogonOutcomes) {
    vlmtest::Emulator emu;
    const auto ann = emu.normalUser();
    const auto olga = emu.user("inactive");
    const std::string annPw = ann.password.toStdString();
    // The rows also fix the order of checks: olga's account is inactive, yet a wrong password
    // gives 63 and only the right one reveals 21. An unknown name gives 62. Names and e-mail
    // addresses match in any case.
    const struct {
        std::string body;
        std::string status;
    } cases[] = {
        {logonBody("username", "ann", annPw), "0"},
        {logonBody("username", "ANN", annPw), "0"},
        {logonBody("email", "ann@example.test", annPw), "0"},
        {logonBody("email", "Ann@Example.TEST", annPw), "0"},
        {logonBody("username", "ann@example.test", annPw), "62"},  // an e-mail address is not a name
        {logonBody("username", "nobody", annPw), "62"},
        {logonBody("username", "ann", annPw + "x"), "63"},
        {logonBody("username", "ann", "Ann pass 1&x=y%"), "63"},  // "+" is not a space
        {logonBody("username", "olga", olga.password.toStdString()), "21"},
        {logonBody("username", "olga", "wrong"), "63"},
    };
    for (const auto& c : cases) {
        const std::string r = post(emu, kLogon, c.body).body;
        EXPECT_EQ(r.rfind("<P>RETURN_STATUS=" + c.status + "</P>\r\n", 0), 0u) << c.body << "\n" << r;
        if (c.status == "0") {
            // The successful rows all belong to ann, which is why her name and numbers can stand
            // here as constants.
            EXPECT_EQ(value(r, "RETURN_SESSIONID").size(), 32u);
            EXPECT_EQ(value(r, "RETURN_USERNAME"), "ann");
            EXPECT_EQ(value(r, "RETURN_CUSTOMERID"), "1001");
            EXPECT_EQ(value(r, "RETURN_USERTYPE"), "P");
            EXPECT_EQ(value(r, "RETURN_PARENTID"), "0");
            EXPECT_TRUE(has(r, "RETURN_AUTOGOTOGROUPSHARE") && has(r, "RETURN_MAXBYTES") &&
                        has(r, "RETURN_MAXDOWNLOADBYTES") && has(r, "RETURN_EMAILSERVICELEVEL"));
        } else {
            // A refused logon must not hand out a session, but it must explain itself in a text.
            EXPECT_FALSE(has(r, "RETURN_SESSIONID"));
            EXPECT_FALSE(value(r, "RETURN_STATUSDESCR").empty());
        }
    }
    // Two logons give two different sessions.
    EXPECT_NE(logon(emu, ann), logon(emu, ann));
    // A sub-user learns its group owner.
    const auto sam = emu.subUser();
    const std::string r = post(emu, kLogon, logonBody("username", "sam", sam.password.toStdString())).body;
    // The expected id is read from the group owner's account, while a user without an owner, like
    // ann above, gets 0.
    EXPECT_EQ(value(r, "RETURN_PARENTID"), std::to_string(emu.user("groupadmin").customerId));
}

TEST(SessionPages, RepeatedWrongPasswordsLockTheAccountForAWhile) {
    vlmtest::Emulator emu;
    const auto bob = emu.secondUser();
    // Every one of the five attempts still answers 63; the lock shows from the sixth on.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(value(post(emu, kLogon, logonBody("username", "bob", "no")).body, "RETURN_STATUS"), "63");
    // The password is right this time, so 65 proves that the lock is tested before a success is
    // granted.
    EXPECT_EQ(value(post(emu, kLogon, logonBody("username", "bob", bob.password.toStdString())).body, "RETURN_STATUS"),
              "65");
    // Resetting the emulator lifts the lock, and the same credentials work again.
    emu.reset();
    EXPECT_FALSE(logon(emu, bob).empty());
}

// Follows one session from the pending state to a trusted device. The order matters: the device is
// trusted only after the confirmation and a successful VerifyDevice call.
TEST(SessionPages, TwoFactorConfirmationThroughVerifyDevice) {
    vlmtest::Emulator emu;
    const auto tom = emu.twoFactorUser();
    // The same body is sent three times, so the different answers come from the emulator's state
    // and not from the request.
    const std::string body = logonBody("username", "tom", tom.password.toStdString(), "MAC_FM_NEW");
    std::string r = post(emu, kLogon, body).body;
    ASSERT_EQ(value(r, "RETURN_STATUS"), "69");
    // Read from the reply directly, because logon() would return "" for status 69.
    const std::string sid = value(r, "RETURN_SESSIONID");
    ASSERT_EQ(sid.size(), 32u);
    EXPECT_EQ(value(r, "RETURN_USERNAME"), "tom");

    // Not confirmed yet: other pages answer 1, VerifyDevice refuses with a text.
    EXPECT_EQ(value(balance(emu, sid), "RETURN_STATUS"), "1");
    const std::string verify = "SesID=" + sid + "&DeviceID=MAC_FM_NEW&srcID=0&refID=0";
    r = post(emu, "/api/secure/VerifyDevice.aspx", verify, sid).body;
    EXPECT_EQ(value(r, "RETURN_STATUS"), "2");
    EXPECT_FALSE(value(r, "RETURN_STATUSDESCR").empty());

    // Plays the user's confirmation inside the emulator. It is tied to the session id, not to a
    // device.
    emu.passTwoFactor(QString::fromStdString(sid));
    // The refusal for a different device must not use up the confirmation: the next call, with the
    // right device, still succeeds.
    r = post(emu, "/api/secure/VerifyDevice.aspx", "SesID=" + sid + "&DeviceID=MAC_FM_OTHER", sid).body;
    EXPECT_EQ(value(r, "RETURN_STATUS"), "2");  // another device
    EXPECT_FALSE(value(r, "RETURN_STATUSDESCR").empty());
    EXPECT_EQ(value(post(emu, "/api/secure/VerifyDevice.aspx", verify, sid).body, "RETURN_STATUS"), "0");
    EXPECT_EQ(value(balance(emu, sid), "RETURN_STATUS"), "0");

    // The device is trusted now, until the trust is revoked.
    EXPECT_EQ(value(post(emu, kLogon, body).body, "RETURN_STATUS"), "0");
    emu.revokeTrustedDevices(QStringLiteral("tom"));
    // Revoking the trust brings the second step back for the very same device id.
    EXPECT_EQ(value(post(emu, kLogon, body).body, "RETURN_STATUS"), "69");
}

// Takes one user's session through renewal, idle expiry, final expiry and log-off, each step using
// the id left by the one before.
TEST(SessionPages, RenewalExpiryAndLogoff) {
    vlmtest::Emulator emu;
    const auto ann = emu.normalUser();
    const std::string sid = logon(emu, ann);
    ASSERT_FALSE(sid.empty());
    // The id to renew is sent both in the URL and in the body.
    const auto renew = [&](const std::string& id) {
        return post(emu, kLogon, "relogon=true&sesID=" + id + "&srcID=0&refID=0", id).body;
    };

    // A renewal hands out a new id; the old one is no longer valid.
    std::string r = renew(sid);
    EXPECT_EQ(value(r, "RETURN_STATUS"), "0");
    const std::string renewed = value(r, "RETURN_SESSIONID");
    EXPECT_EQ(renewed.size(), 32u);
    EXPECT_NE(renewed, sid);
    // A renewal reply is shorter than a logon reply, where LogonOutcomes requires this key.
    EXPECT_FALSE(has(r, "RETURN_AUTOGOTOGROUPSHARE"));
    EXPECT_EQ(value(balance(emu, sid), "RETURN_STATUS"), "1");
    EXPECT_EQ(value(balance(emu, renewed), "RETURN_STATUS"), "0");

    // Idle but renewable: calls answer 1, a renewal brings a live session back.
    EXPECT_EQ(emu.expireSessions(QStringLiteral("ann"), true), 1);
    EXPECT_EQ(value(balance(emu, renewed), "RETURN_STATUS"), "1");
    // The id changes again, so the following steps must go on with back and not with renewed.
    const std::string back = value(renew(renewed), "RETURN_SESSIONID");
    EXPECT_EQ(value(balance(emu, back), "RETURN_STATUS"), "0");

    // Gone: the renewal answers 1 as well.
    emu.expireSession(QString::fromStdString(back), false);
    EXPECT_EQ(value(balance(emu, back), "RETURN_STATUS"), "1");
    EXPECT_EQ(value(renew(back), "RETURN_STATUS"), "1");

    // Log-off ends the session; the URL's id wins over a stale body id.
    const std::string sid2 = logon(emu, ann);
    // The URL carries the real id and the body a wrong one; the probe on the next line shows that
    // the real session was ended.
    EXPECT_EQ(value(post(emu, kLogon, "logoff=true&sesID=stale&srcID=0&refID=0", sid2).body, "RETURN_STATUS"), "0");
    EXPECT_EQ(value(balance(emu, sid2), "RETURN_STATUS"), "1");
    // No session of ann may be left over from the earlier steps either.
    EXPECT_TRUE(emu.liveSessions(QStringLiteral("ann")).isEmpty());
    // No session at all.
    EXPECT_EQ(value(balance(emu, ""), "RETURN_STATUS"), "1");
}
