// Pages of the account family: the account's space, money and counters; the
// customer's details (with the password, as the outside sign-in needs it),
// sign-up and profile changes, free-try accounts made from an e-mail address,
// the logon details by mail, and mails sent through the service (kept in the
// outbox for tests to read).
#include "Items.h"
#include "Pages.h"
#include "Service.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace velmora {
namespace {

// Answers account requests from the user records in the store. Each handler checks the form's
// values, reads or changes the records, and returns a Reply with RETURN_ keys or a failure with a
// status number. registerAccountPages ties the handlers to their paths, session rules and form
// fields. Handlers registered with a required session use ctx.user directly; the others do without
// it, and updateProfile looks the session up itself. signUp, freeTry and updateProfile hold the
// store's lock from their uniqueness checks to their last write, so two requests cannot both claim
// one name, address or id.
constexpr int kStatusBadValue = 2;           // a value is missing or not valid
constexpr int kStatusAccountTaken = 20;      // the name or the e-mail address has an account
constexpr int kStatusWrongOldPassword = 63;  // a new password without the right old one
constexpr int kStatusUnknownAccount = 62;    // logon details asked for an unknown account
constexpr int kStatusBadRecipient = 60;      // a mail to nobody, or to something not an address
constexpr int kStatusEmptyMail = 61;         // a mail without subject and text
// New ids start here or above the highest one in use. They are therefore never 0, the id that
// createUser takes as a request for a new account.
constexpr std::uint64_t kFirstCustomerId = 100000;
// 2 GiB, that is 2147483648 bytes. The LL suffix makes the shift 64-bit, as the result does not
// fit a 32-bit int.
constexpr std::int64_t kFreeSpace = 2LL << 30;
// The text a client recognises as "the name or address is taken".
const char* const kTakenText = "The email, UserName is already used!";

// A rough test of shape, not of the whole mail syntax: something before the first "@", a dot
// somewhere after it, and no dot at the end. "x@y" fails for want of the dot. Blanks, commas and
// semicolons are barred because sendEmail joins and splits recipient lists at them.
bool plausibleEmail(const std::string& e) {
    const std::size_t at = e.find('@');
    // at > 0 also proves that the text is not empty, which e.back() needs; keep it ahead of that
    // call.
    return at != std::string::npos && at > 0 && e.find('.', at) != std::string::npos && e.back() != '.' &&
           e.find_first_of(" \t,;") == std::string::npos;
}

// Account names: letters, digits, "-" and "_" (no dots, no blanks).
bool validAccountName(const std::string& n) {
    // The limit counts bytes, not letters: a name of 33 two-byte letters has 66 bytes and is
    // refused.
    if (n.empty() || n.size() > 64) return false;
    // The loop variable is unsigned because isalnum is undefined for negative char values. Bytes
    // from 0x80 up pass unchecked, which lets letters of other scripts through as UTF-8.
    for (unsigned char c : n)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c >= 0x80)) return false;
    return true;
}

// One more than the highest id in the store: ids 100000 and 100007 give 100008, an empty store
// gives 100000. The id is not reserved here, so the caller must hold the store's lock from this
// call until addUser has stored the record.
std::uint64_t nextCustomerId(Store& store) {
    std::uint64_t most = kFirstCustomerId - 1;
    for (const User& u : store.users()) most = std::max(most, u.id);
    return most + 1;
}

// Reads a numeric form field leniently: a missing field and a text that does not parse both give
// 0, so callers cannot tell these from a real 0.
std::int64_t number(const ApiRequest& rq, const char* field) {
    const auto v = parseDecimal(rq.value(field, "0"));
    return v ? static_cast<std::int64_t>(*v) : 0;
}

std::string randomPassword() {
    // The letters and digits that are easily confused in print (l, o, I, O, 0, 1) are left out,
    // which leaves 56 characters.
    static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    unsigned char raw[12];
    RAND_bytes(raw, sizeof raw);
    std::string out;
    // sizeof counts the terminating NUL, hence the - 1; without it a password could contain that
    // NUL. A byte of 200 gives index 32, the letter "J". Each of the 12 bytes yields one
    // character.
    for (unsigned char c : raw) out += kAlphabet[c % (sizeof kAlphabet - 1)];
    return out;
}

Reply accountBalance(PageContext& ctx) {
    const User& u = *ctx.user;
    // The used space comes from the service rather than from a field of the user record; the same
    // figure feeds both the byte count and its "MB" text below.
    const std::int64_t used = ctx.service.usedSpace(u.id);
    const std::int64_t maxDownload = ctx.service.maxDownloadBytes(u);
    // Whole mebibytes, rounded down: 2147483648 bytes read "2048 MB", and anything under 1048576
    // bytes reads "0 MB".
    const auto mib = [](std::int64_t bytes) { return std::to_string(bytes >> 20) + " MB"; };
    Reply r(status::Ok);
    r.add("RETURN_MAXSPACE", u.maxSpace);
    r.add("RETURN_FILESPACEUSED", used);
    r.add("RETURN_MSGSPACEUSED", 0);
    r.add("RETURN_MAXDOWNLOADBYTES", maxDownload);
    r.add("RETURN_USEDDOWNLOADBYTES", u.usedDownloadBytes);
    // An account with no recorded logon (0) reports the present time instead of a date at the
    // start of the epoch.
    r.add("RETURN_LASTLOGONDATE", serverDate(u.lastLogon ? u.lastLogon : nowSeconds()));
    r.add("RETURN_TOTALLOGONTIMES", u.logonCount);
    r.add("RETURN_TOTALSHARELOGONTIMES", 0);
    r.add("RETURN_TOTALFILES", ctx.store.fileCount(u.id));
    r.add("RETURN_TOTALMSGS", 0);
    r.addDecimal("RETURN_TOTALPOINTS", u.points);
    r.addDecimal("RETURN_CASHBALANCE", u.cashBalance);
    r.addDecimal("RETURN_SVCCOUPONBALANCE", u.svcCouponBalance);
    r.addDecimal("RETURN_PRODCOUPONBALANCE", u.prodCouponBalance);
    r.addDecimal("RETURN_CREDITLINE", u.creditLine);
    r.add("RETURN_MAXSUBITEMS", u.maxSubItems);
    r.add("RETURN_USERTYPE", u.type);
    r.add("RETURN_MAXSPACE_DESCR", mib(u.maxSpace));
    r.add("RETURN_USEDMAXSPACE_DESCR", mib(used));
    // A limit of 0 means no limit, so the text says "Unlimited", while RETURN_MAXDOWNLOADBYTES
    // above still carries the plain 0.
    r.add("RETURN_MAXDOWNLOADBYTES_DESCR", maxDownload ? mib(maxDownload) : "Unlimited");
    r.add("RETURN_USEDDOWNLOADBYTES_DESCR", mib(u.usedDownloadBytes));
    r.add("RETURN_SHOWHIDDENITEM", u.showHidden ? "Y" : "N");
    r.add("RETURN_KEEPFILEVERSION", u.keepVersions ? "Y" : "N");
    r.add("RETURN_DELETEFILETOTRASHFOLDER", u.deleteToTrash ? "Y" : "N");
    r.add("RETURN_FILEVERSIONNUM", u.versionCount);
    return r;
}

// Reads both ctx.user and ctx.session without a check, so the page must stay registered with
// SessionRule::Required.
Reply customerInfo(PageContext& ctx) {
    const User& u = *ctx.user;
    Reply r(status::Ok);
    r.add("RETURN_SESID", ctx.session->id);
    r.add("RETURN_USERNAME", u.name);
    r.add("RETURN_PASSWORD", ctx.store.passwordOf(u.id));
    r.add("RETURN_EMAIL", u.email);
    r.add("RETURN_FIRSTNAME", u.firstName);
    r.add("RETURN_LASTNAME", u.lastName);
    r.add("RETURN_ADDRESSLINE1", u.addressLine1);
    r.add("RETURN_ADDRESSLINE2", u.addressLine2);
    r.add("RETURN_CITY", u.city);
    r.add("RETURN_ZIP", u.zip);
    r.add("RETURN_HOMEPHONENUMBER", u.homePhone);
    r.add("RETURN_CELLPHONENUMBER", u.cellPhone);
    r.add("RETURN_USERTYPE", u.type);
    r.add("RETURN_CUSTOMERID", u.id);
    r.add("RETURN_REFERALID", u.referralId);
    r.add("RETURN_STATEID", u.stateId);
    r.add("RETURN_SITE", u.site);
    r.add("RETURN_COUNTRYID", u.countryId);
    r.add("RETURN_PARENTID", u.parentId);
    return r;
}

// Copies the profile fields shared by sign-up and profile change. Every field is overwritten, so
// one that the form leaves out does not keep its old value: a client has to send the whole profile
// each time. Name, e-mail address, password and id are left to the callers, as those need checks
// of their own.
void takeProfile(const ApiRequest& rq, User& u) {
    u.firstName = rq.value("firstname");
    u.lastName = rq.value("lastname");
    u.addressLine1 = rq.value("addressline1");
    u.addressLine2 = rq.value("addressline2");
    u.city = rq.value("city");
    u.zip = rq.value("zip");
    u.stateId = number(rq, "stateID");
    u.countryId = number(rq, "countryID");
    u.site = number(rq, "site");
    u.homePhone = rq.value("homePhoneNumber");
    u.cellPhone = rq.value("cellPhoneNumber");
    u.timezone = rq.value("timezone");
}

// Makes an account from the form. The values are checked before the lock is taken, as these checks
// need nothing from the store; the search for the name and address, the choice of the id and
// addUser then run under one lock.
Reply signUp(PageContext& ctx) {
    const ApiRequest& rq = ctx.request;
    User u;
    u.name = rq.value("username");
    u.email = rq.value("email");
    const std::string password = rq.value("password");
    if (!validAccountName(u.name)) return Reply::failure(kStatusBadValue, "The user name is not valid");
    if (password.empty()) return Reply::failure(kStatusBadValue, "The password is empty");
    if (!plausibleEmail(u.email)) return Reply::failure(kStatusBadValue, "The e-mail address is not valid");
    auto lock = ctx.store.lock();
    if (ctx.store.userByName(u.name) || ctx.store.userByEmail(u.email))
        return Reply::failure(kStatusAccountTaken, kTakenText);
    takeProfile(rq, u);
    u.id = nextCustomerId(ctx.store);
    u.type = "F";
    u.maxSpace = kFreeSpace;
    // A missing or unreadable referral id does not stop the sign-up; it is stored as 0.
    u.referralId = parseU64(rq.value("referalID")).value_or(0);
    if (!ctx.store.addUser(u, password, ctx.service.options().pbkdf2Iterations))
        return Reply::failure(kStatusAccountTaken, kTakenText);
    ctx.store.root(u.id);
    Reply r(status::Ok);
    r.add("RETURN_USERTYPE", u.type);
    r.add("RETURN_CUSTOMERID", u.id);
    r.add("RETURN_NEEDCONFIRM", "false");
    return r;
}

// The logged-on customer's profile and password. A new password needs the
// old one; a new e-mail address is to be confirmed (RETURN_NEEDCONFIRM).
Reply updateProfile(PageContext& ctx, std::uint64_t customerId) {
    const ApiRequest& rq = ctx.request;
    // The page is registered without a session rule because sign-up shares it, so the session, its
    // user and their state are all checked here.
    auto s = ctx.store.session(rq.sessionId());
    auto found = s ? ctx.store.userById(s->userId) : std::nullopt;
    if (!s || !found || !found->active || s->state != SessionState::Live || !s->confirmed)
        return Reply::failure(status::NotLoggedOn, "Session is not valid");
    User u = *found;
    if (u.id != customerId) return Reply::failure(kStatusBadValue, "The customer id is not the session's");
    // A client may send the unchanged name along. Names are compared by their key, so another
    // spelling with the same key passes too, but the stored spelling stays as it was.
    if (const std::string name = rq.value("username"); !name.empty() && Store::nameKey(name) != Store::nameKey(u.name))
        return Reply::failure(kStatusBadValue, "The user name cannot be changed");
    auto lock = ctx.store.lock();
    const std::string password = rq.value("password");
    // A password equal to the present one is no change and needs no old password. Only one that
    // does not verify against the stored password counts as new.
    const bool newPassword = !password.empty() && !ctx.store.verifyPassword(u.id, password);
    if (newPassword && !ctx.store.verifyPassword(u.id, rq.value("oldpassword")))
        return Reply::failure(kStatusWrongOldPassword, "The old password is not correct");
    // Without an email field the present address stays, unlike the profile fields, which are
    // overwritten.
    const std::string email = rq.value("email", u.email);
    const bool newEmail = Store::nameKey(email) != Store::nameKey(u.email);
    if (newEmail) {
        if (!plausibleEmail(email)) return Reply::failure(kStatusBadValue, "The e-mail address is not valid");
        // The account found under the new address may be the user's own, which is no conflict.
        if (auto other = ctx.store.userByEmail(email); other && other->id != u.id)
            return Reply::failure(kStatusAccountTaken, kTakenText);
    }
    u.email = email;
    takeProfile(rq, u);
    if (!ctx.store.updateUser(u)) return Reply::failure(status::Failed, "The profile cannot be saved");
    if (newPassword && !ctx.store.setPassword(u.id, password, ctx.service.options().pbkdf2Iterations))
        return Reply::failure(status::Failed, "The password cannot be saved");
    Reply r(status::Ok);
    r.add("RETURN_USERTYPE", u.type);
    r.add("RETURN_SESSIONID", s->id);
    r.add("RETURN_NEEDCONFIRM", newEmail ? "true" : "false");
    return r;
}

// The customer id picks the operation: 0 or no id signs up, any other number changes that
// customer's profile. An id that does not parse is refused, so that a garbled profile change
// cannot turn into a new account.
Reply createUser(PageContext& ctx) {
    const auto customerId = parseU64(ctx.request.value("customerID", "0"));
    if (!customerId) return Reply::failure(kStatusBadValue, "The customer id is not valid");
    return *customerId == 0 ? signUp(ctx) : updateProfile(ctx, *customerId);
}

// A free account for an e-mail address: the service picks the name and the password.
Reply freeTry(PageContext& ctx) {
    const std::string email = ctx.request.value("email");
    if (!plausibleEmail(email)) return Reply::failure(kStatusBadValue, "The e-mail address is not valid");
    auto lock = ctx.store.lock();
    if (ctx.store.userByEmail(email))
        return Reply::failure(kStatusAccountTaken, "The e-mail address belongs to an existing account");
    std::string base;
    // The name is built from the part before the "@": letters and digits in lower case, "-" and
    // "_" kept, all else dropped. "Jo.Smith" becomes "josmith". These are characters that
    // validAccountName accepts as well.
    for (unsigned char c : email.substr(0, email.find('@')))
        if (std::isalnum(c) || c == '-' || c == '_') base += static_cast<char>(std::tolower(c));
    // Nothing is left of a part such as "+", so a fixed name stands in.
    if (base.empty()) base = "user";
    std::string name = base;
    // A taken name gets the first free number from 2 on: with "ann" and "ann2" in use the result
    // is "ann3". The lock taken above keeps the name free until addUser.
    for (int n = 2; ctx.store.userByName(name); ++n) name = base + std::to_string(n);
    User u;
    u.id = nextCustomerId(ctx.store);
    u.name = name;
    u.email = email;
    u.type = "F";
    u.maxSpace = kFreeSpace;
    // The clear text is kept for the reply, the one place where the caller learns it; the welcome
    // mail names only the account.
    const std::string password = randomPassword();
    if (!ctx.store.addUser(u, password, ctx.service.options().pbkdf2Iterations))
        return Reply::failure(status::Failed, "The account cannot be made");
    ctx.store.root(u.id);
    Mail welcome;
    welcome.recipients = email;
    welcome.subject = "Your Velmora account";
    welcome.body = "Your free Velmora account " + name + " is ready.";
    ctx.store.addMail(welcome);
    Reply r(status::Ok);
    r.add("RETURN_USERNAME", name);
    r.add("RETURN_PASSWORD", password);
    r.add("RETURN_CUSTOMERID", u.id);
    r.add("RETURN_USERTYPE", u.type);
    return r;
}

// Mails the account's name to its address (never its password).
Reply forgotPassword(PageContext& ctx) {
    const std::string name = ctx.request.value("username");
    const std::string email = ctx.request.value("email");
    std::optional<User> u;
    if (!name.empty()) u = ctx.store.userByName(name);
    // The address is tried when the name is missing or finds no account, so a mistyped name with a
    // right address still works. The mail goes to the stored address, not to the one in the
    // request.
    if (!u && !email.empty()) u = ctx.store.userByEmail(email);
    if (!u || u->email.empty()) return Reply::failure(kStatusUnknownAccount, "No account has that name or address");
    Mail m;
    m.recipients = u->email;
    m.subject = "Your Velmora logon";
    m.body = "Your user name is " + u->name + ". Set a new password on the service's web site.";
    ctx.store.addMail(m);
    return Reply(status::Ok);
}

// Turns the recipients field into a list of addresses joined by commas. An entry is an address or
// the name of an account, which is replaced by that account's address. One bad entry refuses the
// whole mail, and nothing is stored until all checks have passed.
Reply sendEmail(PageContext& ctx) {
    const ApiRequest& rq = ctx.request;
    std::string recipients;
    std::string text = rq.value("recipients");
    std::replace(text.begin(), text.end(), ';', ',');
    std::size_t start = 0;
    // start may equal the size: after a trailing comma, or for an empty field, one last empty
    // entry is cut off and skipped. The final entry sets start to size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string one = text.substr(start, end - start);
        while (!one.empty() && one.front() == ' ') one.erase(0, 1);
        while (!one.empty() && one.back() == ' ') one.pop_back();
        // Moved on before the continue below; otherwise an empty entry would be read again without
        // end.
        start = end + 1;
        if (one.empty()) continue;
        if (!plausibleEmail(one)) {
            auto u = ctx.store.userByName(one);
            if (!u || u->email.empty()) return Reply::failure(kStatusBadRecipient, "A recipient is not valid: " + one);
            one = u->email;
        }
        recipients += (recipients.empty() ? "" : ",") + one;
    }
    if (recipients.empty()) return Reply::failure(kStatusBadRecipient, "The mail has no recipient");
    Mail m;
    m.sender = ctx.user->id;
    m.recipients = recipients;
    m.subject = rq.value("subject");
    m.body = rq.value("msgBody");
    // A subject or a text alone is enough; only a mail with neither is refused.
    if (m.subject.empty() && m.body.empty()) return Reply::failure(kStatusEmptyMail, "The mail is empty");
    ctx.store.addMail(m);
    return Reply(status::Ok);
}

}  // namespace

// Adds the pages of this family to the registry. The names given to apiForm are those that the
// wire check knows for the page, so a field that a handler starts to read has to be listed here
// too, or requests that send it may be recorded as violations.
void registerAccountPages(PageRegistry& registry) {
    const ApiPage balance = apiPage(SessionRule::Required, accountBalance, apiForm({"sesID", "action"}));
    registry.addApi("/api/secure/accountBalance.aspx", balance);
    // Also answered under /api/file/.
    registry.addApi("/api/file/accountBalance.aspx", balance);
    registry.addApi("/api/secure/customerInfo.aspx", apiPage(SessionRule::Required, customerInfo, apiForm({"sesID"})));
    WireForm create = apiForm({"timezone", "sesID",      "srcID",     "referalID", "customerID",      "username",
                               "password", "email",      "firstname", "lastname",  "addressline1",    "addressline2",
                               "city",     "stateID",    "zip",       "countryID", "homePhoneNumber", "cellPhoneNumber",
                               "site",     "oldpassword"});
    create.repeatable = {"srcID"};  // the page's own srcID, then the source fragment's
    // No session is required, since a sign-up has none yet; updateProfile makes up for that with
    // its own check.
    registry.addApi("/api/secure/createUser.aspx", apiPage(SessionRule::None, createUser, create));
    registry.addApi("/api/secure/FreeTry.aspx", apiPage(SessionRule::None, freeTry, apiForm({"email"})));
    registry.addApi("/api/secure/ForgotPassword.aspx",
                    apiPage(SessionRule::None, forgotPassword, apiForm({"username", "email"})));
    registry.addApi(
        "/api/Msg/SendEmail.aspx",
        apiPage(SessionRule::Required, sendEmail, apiForm({"sesID", "recipients", "subject", "msgBody", "emailType"})));
}

}  // namespace velmora
