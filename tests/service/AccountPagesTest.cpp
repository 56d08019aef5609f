// The account balance, account, mail and web pages over HTTP.
#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <cctype>
#include <regex>

#include "ServiceTestSupport.h"

using namespace svctest;

namespace {

// The status stays text, so the tests compare it with "0" and not with a number.
std::string st(const std::string& reply) { return value(reply, "RETURN_STATUS"); }

using Fields = std::vector<std::pair<std::string, std::string>>;

// The body is written by hand, with the session id unescaped in it; the id is passed to post as
// well.
std::string balance(const vlmtest::Emulator& emu, const std::string& sid) {
    return post(emu, "/api/secure/accountBalance.aspx", "sesID=" + sid + "&action=refresh&srcID=0&refID=0", sid).body;
}

std::string customerInfo(const vlmtest::Emulator& emu, const std::string& sid) {
    return call(emu, "/api/secure/customerInfo.aspx", sid, {{"sesID", sid}});
}

// createUser.aspx as the client fills it (its own srcID, then the source fragment's).
struct Profile {
    // Everything starts empty except the two names, so a test sets just the fields it is about.
    std::string customerId, username, password, email, oldPassword;
    std::string firstName = "F", lastName = "L", city, zip;
};
// Customer id "0", used with an empty session id, asks for a new account; any other id here is
// meant to change an existing one. Leave oldPassword out unless the password changes.
Profile account(const std::string& customerId, const std::string& username, const std::string& password,
                const std::string& email, const std::string& oldPassword = "") {
    Profile p;
    p.customerId = customerId;
    p.username = username;
    p.password = password;
    p.email = email;
    p.oldPassword = oldPassword;
    return p;
}
// The fields not taken from the profile are fixed, and CustomerInfoAndProfileChanges reads the
// country "44" and the cell phone number back, so change them in both places.
std::string createUser(const vlmtest::Emulator& emu, const std::string& sid, const Profile& p) {
    return call(emu, "/api/secure/createUser.aspx", sid,
                {{"timezone", "Central European Standard Time"},
                 {"sesID", sid},
                 {"srcID", "3.1"},
                 {"referalID", ""},
                 {"customerID", p.customerId},
                 {"username", p.username},
                 {"password", p.password},
                 {"email", p.email},
                 {"firstname", p.firstName},
                 {"lastname", p.lastName},
                 {"addressline1", "1 Main St."},
                 {"addressline2", ""},
                 {"city", p.city},
                 {"stateID", "0"},
                 {"zip", p.zip},
                 {"countryID", "44"},
                 {"homePhoneNumber", ""},
                 {"cellPhoneNumber", "+44 7700 900000"},
                 {"site", "0"},
                 {"oldpassword", p.oldPassword}});
}

// Makes a real logon with the password as plain text and gives its status: in these tests "0" is
// success, "63" a wrong password and "65" a name locked out after too many tries.
std::string logonStatus(const vlmtest::Emulator& emu, const std::string& name, const std::string& password) {
    return st(post(emu, "/api/secure/ApiLogon.aspx",
                   form({{"username", name},
                         {"password", password},
                         {"encrypt", "false"},
                         {"DeviceID", "MAC_FM_X"},
                         {"ReturnLogonStatus", "1"}}))
                  .body);
}

// An http of 0 means that no reply came at all, so a comparison with 200 or 403 fails rather than
// crashes.
struct Page {
    int http = 0;
    std::string body;
};
// An empty formBody means GET, anything else a POST of a form that the caller has already escaped.
// These pages are served on webPort.
Page web(const vlmtest::Emulator& emu, const std::string& target, const std::string& formBody = std::string()) {
    httplib::Client cli("127.0.0.1", emu.webPort());
    auto res = formBody.empty() ? cli.Get(target.c_str())
                                : cli.Post(target.c_str(), formBody, "application/x-www-form-urlencoded");
    return res ? Page{res->status, res->body} : Page{};
}

}  // namespace

TEST(AccountPages, AccountBalanceReportsTheStoredAccount) {
    vlmtest::Emulator emu;
    const std::string sid = logon(emu, emu.normalUser());
    const std::string r = balance(emu, sid);
    EXPECT_EQ(value(r, "RETURN_STATUS"), "0");
    // 2048 << 20 is 2147483648, one more than a 32-bit int can hold, hence the LL.
    EXPECT_EQ(value(r, "RETURN_MAXSPACE"), std::to_string(2048LL << 20));
    // Files of the seed: 26 + 8 + 8 + 70000 + 6 + 17 + 8 + 5 + 20 + 12 + 25 + 17 bytes in 12 files.
    EXPECT_EQ(value(r, "RETURN_FILESPACEUSED"), "70152");
    EXPECT_EQ(value(r, "RETURN_TOTALFILES"), "12");
    EXPECT_EQ(value(r, "RETURN_USERTYPE"), "P");
    // The logon at the top of this test is the one counted, so a further logon as this user before
    // the balance call would change the number.
    EXPECT_EQ(value(r, "RETURN_TOTALLOGONTIMES"), "1");
    EXPECT_EQ(value(r, "RETURN_DELETEFILETOTRASHFOLDER"), "Y");
    // Checks the length alone, not the time itself.
    EXPECT_EQ(value(r, "RETURN_LASTLOGONDATE").size(), 19u);
    // The seed's own values, none of them a client default.
    EXPECT_EQ(value(r, "RETURN_CASHBALANCE"), "12.50");
    EXPECT_EQ(value(r, "RETURN_SVCCOUPONBALANCE"), "3.25");
    EXPECT_EQ(value(r, "RETURN_PRODCOUPONBALANCE"), "0.75");
    EXPECT_EQ(value(r, "RETURN_CREDITLINE"), "100.50");
    EXPECT_EQ(value(r, "RETURN_TOTALPOINTS"), "42.75");
    EXPECT_EQ(value(r, "RETURN_MAXSUBITEMS"), "250");
    EXPECT_EQ(value(r, "RETURN_MAXDOWNLOADBYTES"), std::to_string(700LL << 20));
}

// The steps share one emulator and one session and build on each other: p keeps its changes from
// one save to the next, so their order matters.
TEST(AccountPages, CustomerInfoAndProfileChanges) {
    vlmtest::Emulator emu;
    const auto annUser = emu.normalUser();
    const std::string password = annUser.password.toStdString();
    const std::string ann = logon(emu, annUser);
    const std::string info = customerInfo(emu, ann);
    ASSERT_EQ(st(info), "0");
    EXPECT_EQ(value(info, "RETURN_SESID"), ann);
    EXPECT_EQ(value(info, "RETURN_USERNAME"), "ann");
    EXPECT_EQ(value(info, "RETURN_PASSWORD"), password);  // what the outside sign-in logs on with
    EXPECT_EQ(value(info, "RETURN_CUSTOMERID"), "1001");
    EXPECT_EQ(value(info, "RETURN_USERTYPE"), "P");
    EXPECT_EQ(value(info, "RETURN_FIRSTNAME"), "Ann");
    EXPECT_EQ(value(customerInfo(emu, logon(emu, emu.subUser())), "RETURN_PARENTID"), "1004");

    // A profile change: raw user text arrives whole (the ZIP code too); the session goes on.
    Profile p = account("1001", "ann", password, "ann@example.test");
    p.firstName = "Annie";
    p.lastName = "Archer";
    p.city = "Zürich & Co";
    // If this went out unescaped, the form would split at "&": the ZIP code would end at "1234 AB"
    // and a field x would appear.
    p.zip = "1234 AB&x=1,2";
    // The password and address are sent as they already stand, so no old password is needed and
    // nothing has to be confirmed.
    const std::string saved = createUser(emu, ann, p);
    ASSERT_EQ(st(saved), "0");
    EXPECT_EQ(value(saved, "RETURN_SESSIONID"), ann);
    EXPECT_EQ(value(saved, "RETURN_USERTYPE"), "P");
    EXPECT_EQ(value(saved, "RETURN_NEEDCONFIRM"), "false");
    const std::string after = customerInfo(emu, ann);
    EXPECT_EQ(value(after, "RETURN_FIRSTNAME"), "Annie");
    EXPECT_EQ(value(after, "RETURN_CITY"), "Zürich & Co");
    EXPECT_EQ(value(after, "RETURN_ZIP"), "1234 AB&x=1,2");
    EXPECT_EQ(value(after, "RETURN_COUNTRYID"), "44");
    EXPECT_EQ(value(after, "RETURN_CELLPHONENUMBER"), "+44 7700 900000");

    // Each row is a change that must be refused. The rows run before the password change below
    // because they send the password that is in force until then.
    struct Row {
        std::string what, sid;
        Profile p;
        std::string status;
    } rows[] = {
        {"a new password without the old", ann, account("1001", "ann", "N3w&pass", "ann@example.test", "nope"), "63"},
        {"another customer", ann, account("1002", "bob", password, "bob@example.test"), "2"},
        {"another name", ann, account("1001", "anna", password, "ann@example.test"), "2"},
        {"bob's address", ann, account("1001", "ann", password, "BOB@example.test"), "20"},
        {"no session", "", account("1001", "ann", password, "ann@example.test"), "1"},
    };
    // "63" is a wrong old password, "2" an id or name that is not the session's own, "20" an
    // address in use whatever its letter case, and "1" a missing session. Each refusal must also
    // bring a description.
    for (const Row& row : rows) {
        const std::string r = createUser(emu, row.sid, row.p);
        EXPECT_EQ(st(r), row.status) << row.what;
        EXPECT_FALSE(value(r, "RETURN_STATUSDESCR").empty()) << row.what;
    }

    // A new password with the old one: the old one no longer logs on, the new one does.
    p.password = "N3w pass&word=1";
    p.oldPassword = password;
    ASSERT_EQ(st(createUser(emu, ann, p)), "0");
    // Logs on afresh, since the session in ann was opened with the old password and goes on
    // working after the change.
    EXPECT_EQ(logonStatus(emu, "ann", password), "63");
    EXPECT_EQ(logonStatus(emu, "ann", p.password), "0");
    EXPECT_EQ(value(customerInfo(emu, ann), "RETURN_PASSWORD"), p.password);
    // A new e-mail address is to be confirmed.
    p.email = "ann.new@example.test";
    // The new password is already in force here, so the address is the one thing that changes and
    // the save is sent without an old password.
    p.oldPassword.clear();
    EXPECT_EQ(value(createUser(emu, ann, p), "RETURN_NEEDCONFIRM"), "true");
    // Read last, so that whatever the requests above added to the list is seen.
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}

TEST(AccountPages, SignUpAndFreeTryMakeAccountsThatLogOn) {
    vlmtest::Emulator emu;
    // No session and customer id "0" make this a sign-up. The space and "&" in the password have
    // to survive both the form and the later logon.
    const std::string made = createUser(emu, "", account("0", "newbie", "pa ss&1", "newbie@example.test"));
    ASSERT_EQ(st(made), "0");
    EXPECT_EQ(value(made, "RETURN_USERTYPE"), "F");
    // Signing up does not log on: there is no session in the answer, and the new user has to go
    // through the logon page.
    EXPECT_FALSE(has(made, "RETURN_SESSIONID"));
    EXPECT_EQ(logonStatus(emu, "newbie", "pa ss&1"), "0");
    // Each profile clashes in one field alone, the name or the address, and in other letter case,
    // so both comparisons are shown to ignore case.
    for (const Profile& taken :
         {account("0", "NEWBIE", "x", "other@example.test"), account("0", "other", "x", "Newbie@Example.test")}) {
        const std::string r = createUser(emu, "", taken);
        EXPECT_EQ(st(r), "20");
        EXPECT_EQ(value(r, "RETURN_STATUSDESCR"), "The email, UserName is already used!");
    }
    // A space in the name and an address without "@" are refused as malformed, "2", and not as
    // taken, "20".
    EXPECT_EQ(st(createUser(emu, "", account("0", "a b", "x", "ab@example.test"))), "2");
    EXPECT_EQ(st(createUser(emu, "", account("0", "ab", "x", "no-at-sign"))), "2");

    const auto freeTry = [&](const std::string& email) {
        return call(emu, "/api/secure/FreeTry.aspx", "", {{"email", email}});
    };
    const std::string tried = freeTry("new.person@example.test");
    ASSERT_EQ(st(tried), "0");
    // The client sends nothing but an address, so the name and password come from the service. The
    // name is the part before "@" without its dot: new.person gives newperson.
    const std::string name = value(tried, "RETURN_USERNAME"), pass = value(tried, "RETURN_PASSWORD");
    EXPECT_EQ(name, "newperson");
    EXPECT_GE(pass.size(), 12u);
    EXPECT_EQ(logonStatus(emu, name, pass), "0");
    const auto mails = emu.mails();
    // The count of one also shows that the sign-ups above, accepted or refused, sent no mail.
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].recipients, QStringLiteral("new.person@example.test"));
    EXPECT_FALSE(mails[0].body.contains(QString::fromStdString(pass)));  // no password by mail
    EXPECT_EQ(st(freeTry("NEW.person@example.test")), "20");
    EXPECT_EQ(st(freeTry("nobody")), "2");
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}

TEST(AccountPages, MailsReachTheOutboxWhole) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    // Gives the status alone; what was really sent is read from the outbox at the end.
    const auto send = [&](const std::string& to, const std::string& subject, const std::string& body) {
        return st(
            call(emu, "/api/Msg/SendEmail.aspx", ann,
                 {{"sesID", ann}, {"recipients", to}, {"subject", subject}, {"msgBody", body}, {"emailType", "1"}}));
    };
    const std::string subject = "Crash: it's \"bad\" (100%)";
    // Holds what a careless form or mail step would alter: a CRLF, "&" and "=", markup and
    // characters outside ASCII.
    const std::string body = "line 1\r\nline 2 &x=1, <p>not a tag</p> 日本";
    ASSERT_EQ(send("support@velmora.example, bob", subject, body), "0");
    // "60" answers recipients that are malformed or empty, "61" a mail with neither subject nor
    // body.
    EXPECT_EQ(send("not an address", "s", "b"), "60");
    EXPECT_EQ(send("", "s", "b"), "60");
    EXPECT_EQ(send("bob", "", ""), "61");
    // Asked without a session, as someone who forgot the password has none; the user name is
    // enough to find the address.
    const std::string forgot = call(emu, "/api/secure/ForgotPassword.aspx", "", {{"username", "bob"}, {"email", ""}});
    EXPECT_EQ(st(forgot), "0");
    EXPECT_EQ(st(call(emu, "/api/secure/ForgotPassword.aspx", "", {{"username", "nobody"}, {"email", ""}})), "62");

    const auto mails = emu.mails();
    // Two mails, in the order sent: the one to support and bob, then the password reminder. The
    // refused requests left nothing behind.
    ASSERT_EQ(mails.size(), 2);
    EXPECT_EQ(mails[0].sender, QStringLiteral("ann"));
    EXPECT_EQ(mails[0].recipients, QStringLiteral("support@velmora.example,bob@example.test"));
    EXPECT_EQ(mails[0].subject.toStdString(), subject);
    EXPECT_EQ(mails[0].body.toStdString(), body);
    EXPECT_EQ(mails[1].recipients, QStringLiteral("bob@example.test"));
    EXPECT_FALSE(mails[1].body.contains(emu.secondUser().password));
    EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
}

TEST(WebPages, AutologonOpensOnlyPagesOfThisHost) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    // The page to open comes escaped (this HTTP library, as stricter servers do, refuses a
    // second "?" in an address) or, without a query of its own, as it is.
    struct Row {
        // gotoUrl is written as it stands in the address, target as the page must show it, which
        // is why its "&" reads "&amp;".
        std::string gotoUrl, target;
    } rows[] = {
        {"%2Fsecure%2FSubscribe.aspx%3FsrcID%3D0%26refID%3D0", "/secure/Subscribe.aspx?srcID=0&amp;refID=0"},
        {"/secure/Desposit.aspx", "/secure/Desposit.aspx"},
        {"//elsewhere.example/x", "/"},
        {"https://elsewhere.example/", "/"},
        {"/a%22%3E%3Cscript%3E", "/"},  // would break out of the page
    };
    for (const Row& row : rows) {
        const Page p = web(emu, "/secure/autologon.aspx?sesID=" + ann + "&gotoURL=" + row.gotoUrl);
        EXPECT_EQ(p.http, 200) << row.gotoUrl;
        // The closing quote belongs to the search: without it, the target "/" would also match a
        // page that opens /secure or //elsewhere.example. A refused target still answers 200, but
        // leads to "/".
        EXPECT_NE(p.body.find("url=" + row.target + "\""), std::string::npos) << row.gotoUrl << "\n" << p.body;
    }
    // A page of this host is not enough: with an unknown session the answer is 403 and not a
    // redirect to "/".
    EXPECT_EQ(web(emu, "/secure/autologon.aspx?sesID=nope&gotoURL=/secure/Subscribe.aspx").http, 403);
    // These pages open without a session, under both spellings of the name and with a capital in
    // the folder.
    for (const char* page : {"/secure/Subscribe.aspx", "/secure/Desposit.aspx", "/Secure/Deposit.aspx"})
        EXPECT_EQ(web(emu, page).http, 200) << page;
}

TEST(WebPages, TwoFactorPageConfirmsAndSignInPageHandsOverASession) {
    vlmtest::Emulator emu;
    const auto tom = emu.twoFactorUser();
    const std::string r = post(emu, "/api/secure/ApiLogon.aspx",
                               form({{"username", "tom"},
                                     {"password", tom.password.toStdString()},
                                     {"encrypt", "false"},
                                     {"DeviceID", "MAC_FM_NEW"},
                                     {"ReturnLogonStatus", "1"}}))
                              .body;
    ASSERT_EQ(st(r), "69");
    // Status "69" comes with a session id all the same; the confirmation page and VerifyDevice
    // both need it.
    const std::string sid = value(r, "RETURN_SESSIONID");
    // Asks with the same session and device each time, so a changed answer can come only from what
    // was done on the page in between.
    const auto verify = [&] {
        return st(call(emu, "/api/secure/VerifyDevice.aspx", sid, {{"SesID", sid}, {"DeviceID", "MAC_FM_NEW"}}));
    };
    const std::string address = "/secure/mobiletfactorauthentication.aspx?SesID=" + sid +
                                "&DeviceID=MAC_FM_NEW&ClientType=DedOD&UserAgent=Velmora%20File%20Manager"
                                "&DeviceName=Box&t=1700000000.5";
    // Opening the page shows the form and confirms nothing, as the "2" from verify shows. It takes
    // the POST of confirm=1 to the same address to turn the answer into "0".
    const Page form1 = web(emu, address);
    EXPECT_EQ(form1.http, 200);
    EXPECT_NE(form1.body.find("id=\"confirm\""), std::string::npos);
    EXPECT_EQ(verify(), "2");  // not passed yet
    const Page passed = web(emu, address, "confirm=1");
    EXPECT_NE(passed.body.find("Mac.PassedTFactAuthentication(\"passed\")"), std::string::npos);
    EXPECT_EQ(verify(), "0");
    EXPECT_EQ(st(listFolder(emu, sid, "\\")), "0");
    // The confirmation belongs to the device that logged on: the same session with another
    // DeviceID is refused even after the first has passed.
    EXPECT_EQ(web(emu, "/secure/mobiletfactorauthentication.aspx?SesID=" + sid + "&DeviceID=OTHER").http, 403);

    // The sign-in page: a wrong password shows the form again; a right one hands over a live session.
    const auto annUser = emu.normalUser();
    const std::string signIn = "/secure/software-signin.aspx?backgroundcolor=E3E3E3";
    EXPECT_NE(web(emu, signIn).body.find("background:#E3E3E3"), std::string::npos);
    // A value that is not a plain hex colour is not copied into the style; the page falls back to
    // white.
    EXPECT_NE(web(emu, "/secure/software-signin.aspx?backgroundcolor=red;}").body.find("background:#FFFFFF"),
              std::string::npos);
    // One wrong try for ann, well below the five that lock bob out below, so ann can still sign in
    // later in this test.
    EXPECT_NE(web(emu, signIn, "username=ann&password=wrong").body.find("id=\"error\""), std::string::npos);
    // Guessing bob's password locks bob out of the page (and of the logon) for a while.
    for (int i = 0; i < 5; ++i) web(emu, signIn, "username=bob&password=guess" + std::to_string(i));
    const std::string right = "username=bob&password=" + enc(emu.secondUser().password.toStdString());
    // Even the right password is turned away while the lock holds, and the next line finds the
    // same lock on the logon page of the API.
    EXPECT_NE(web(emu, signIn, right).body.find("Too many"), std::string::npos);
    EXPECT_EQ(logonStatus(emu, "bob", emu.secondUser().password.toStdString()), "65");
    // Moves the emulator's clock instead of waiting; after that the very form refused above is
    // accepted.
    emu.advanceClock(301);
    EXPECT_NE(web(emu, signIn, right).body.find("Mac.LogonSuccess(\"bob\""), std::string::npos);
    // Kept in a variable because the match below holds iterators into its body, which must live as
    // long as m is used.
    const Page done = web(emu, signIn, "username=ann&password=" + enc(annUser.password.toStdString()));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(done.body, m, std::regex(R"re(Mac\.LogonSuccess\("ann","([0-9a-f]{32})"\))re")))
        << done.body;
    // Uses the id taken from the page's script, 32 lower-case hex digits, to show that the session
    // is live and belongs to ann.
    const std::string info = customerInfo(emu, m[1].str());
    EXPECT_EQ(st(info), "0");
    EXPECT_EQ(value(info, "RETURN_PASSWORD"), annUser.password.toStdString());
    // The form as a browser posts it: a space as "+", "+" itself as "%2B".
    std::string browserPassword;
    // The bytes must be unsigned: a negative char would be invalid for isalnum and would index
    // before the hex table. As an example, "&" is 0x26, so c >> 4 is 2 and c & 15 is 6, giving
    // "%26".
    for (unsigned char c : annUser.password.toStdString()) {
        static const char* const kHex = "0123456789ABCDEF";
        if (std::isalnum(c))
            browserPassword += static_cast<char>(c);
        else if (c == ' ')
            browserPassword += '+';
        else
            browserPassword += std::string("%") + kHex[c >> 4] + kHex[c & 15];
    }
    // Without a space in the seed's password the "+" form would go untested and the check below
    // would prove nothing about it.
    ASSERT_NE(annUser.password.indexOf(QLatin1Char(' ')), -1);
    EXPECT_NE(web(emu, signIn, "username=ann&password=" + browserPassword).body.find("Mac.LogonSuccess(\"ann\""),
              std::string::npos);
}

TEST(AccountPages, PasswordsAreSealedInTheCatalogue) {
    vlmtest::Emulator emu;
    const std::string ann = logon(emu, emu.normalUser());
    // An unusual text, so that finding it in the dump could not be chance.
    const std::string sharePassword = "share-secret-42";
    ASSERT_EQ(st(call(emu, "/api/Share/EditShare.aspx", ann,
                      {{"sesID", ann},
                       {"shareID", "0"},
                       {"shareName", "Sealed"},
                       {"shareDescr", ""},
                       {"sharepassword", sharePassword},
                       {"searchable", "N"},
                       {"users", "bob"},
                       {"catID", "0"},
                       {"subCatID", "0"},
                       {"pricePerFile", "0.000000"},
                       {"permissionID", "3.00"},
                       {"isShareToAllMembers", "N"},
                       {"folderPath", "\\Empty"},
                       {"SendChgNotification", "false"},
                       {"filters", ""}})),
              "0");
    // The pages hand the passwords out (the wire asks for them); the catalogue holds neither in the clear.
    QByteArray dump;
    // Needs the sqlite3 command-line tool on the machine; without it the exit code is not 0 and
    // the test stops here.
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("sqlite3 '%1/catalogue.db' .dump").arg(emu.dataDir()), &dump), 0);
    // Shows that the dump really holds the new share; an empty dump would pass every check below
    // for something absent.
    ASSERT_TRUE(dump.contains("Sealed"));
    EXPECT_FALSE(dump.contains(QByteArray::fromStdString(sharePassword)));
    EXPECT_FALSE(dump.contains(emu.normalUser().password.toUtf8()));
    // A dump prints blobs as hex digits, so a password stored as plain bytes in a blob would slip
    // past the text search above.
    EXPECT_FALSE(dump.contains(QByteArray::fromStdString(sharePassword).toHex()));
    QFile key(emu.dataDir() + QStringLiteral("/seal.key"));
    EXPECT_EQ(key.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    const std::string list = call(emu, "/api/Share/GetShareListDetail.aspx", ann, {{"sesID", ann}});
    // Names and passwords come as two lists in the same order, so the position of "Sealed" in one
    // picks its password from the other.
    const auto names = values(list, "RETURN_SHARENAME");
    const auto at = std::find(names.begin(), names.end(), "Sealed") - names.begin();
    // If the share is not listed, find gives the end and at equals the size, so this stops the
    // test before the index below runs past the list.
    ASSERT_LT(static_cast<std::size_t>(at), names.size());
    EXPECT_EQ(values(list, "RETURN_SHAREPASSWORD")[static_cast<std::size_t>(at)], sharePassword);
    EXPECT_EQ(value(customerInfo(emu, ann), "RETURN_PASSWORD"), emu.normalUser().password.toStdString());
}
