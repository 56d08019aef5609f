// Web pages of the web-application host, for a browser or the client's web
// views: the automatic logon that opens a service page for a session, the
// plain account pages it leads to, the two-factor confirmation page and the
// sign-in page, the addresses of shares and publishes. The two-factor and
// sign-in pages call the client's script bridge ("Mac") once the
// user has passed: Mac.PassedTFactAuthentication(text) and
// Mac.LogonSuccess(user name, session id).
#include "Items.h"
#include "Pages.h"
#include "Service.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

constexpr int kMaxFailures = 5;
constexpr std::int64_t kLockSeconds = 300;

std::string html(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A JavaScript string literal (double-quoted) that cannot end the script.
std::string jsString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            static const char* const kHex = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string page(const std::string& title, const std::string& body, const std::string& head = std::string()) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + html(title) + "</title>" + head +
           "</head>\n<body>\n<h1>" + html(title) + "</h1>\n" + body + "\n</body></html>\n";
}

// A parameter of the address, decoded (names without regard to case).
std::string queryValue(const PageContext& ctx, std::string_view name) { return ctx.request.query.value(name); }

// A form a browser posts (application/x-www-form-urlencoded): a space comes
// as "+", a "+" itself as "%2B".
Params browserForm(const PageContext& ctx) {
    std::string body = ctx.request.rawBody;
    std::string spaced;
    spaced.reserve(body.size());
    for (char c : body) {
        if (c == '+')
            spaced += "%20";
        else
            spaced += c;
    }
    return Params::parse(spaced);
}

// A live, confirmed session and its user.
std::optional<User> sessionUser(PageContext& ctx, const std::string& sessionId) {
    auto s = sessionId.empty() ? std::nullopt : ctx.store.session(sessionId);
    if (!s || s->state != SessionState::Live || !s->confirmed) return std::nullopt;
    auto u = ctx.store.userById(s->userId);
    if (!u || !u->active) return std::nullopt;
    return u;
}

// Opens a page of this service for a session: the address's gotoURL (the
// rest of the address after it, since the page's own query is not escaped).
// Only a path of this host is followed, never another site.
std::string autologon(PageContext& ctx, int* httpStatus) {
    auto u = sessionUser(ctx, queryValue(ctx, "sesID"));
    if (!u) {
        *httpStatus = 403;
        return page("Session ended", "<p>Your session has ended. Log on again in Velmora.</p>");
    }
    std::string target = "/";
    const std::string& raw = ctx.request.rawQuery;
    for (std::size_t at = raw.find("gotoURL="); at != std::string::npos; at = raw.find("gotoURL=", at + 1)) {
        if (at == 0 || raw[at - 1] == '&') {
            target = decodeLenient(raw.substr(at + 8));
            break;
        }
    }
    if (target.empty() || target[0] != '/' || target.rfind("//", 0) == 0 || target.find('\\') != std::string::npos ||
        target.find_first_of("\r\n\"<>") != std::string::npos)
        target = "/";
    return page("Velmora", "<p>Signed in as " + html(u->name) + ". <a href=\"" + html(target) + "\">Continue</a></p>",
                "<meta http-equiv=\"refresh\" content=\"0; url=" + html(target) + "\">");
}

WebPage plain(const std::string& title, const std::string& text, bool anyHost = false) {
    return {[title, text](PageContext&, int*) { return page(title, "<p>" + html(text) + "</p>"); }, anyHost};
}

// The two-factor page: a confirm button; once pressed, the session has passed
// and the page tells the client.
std::string twoFactor(PageContext& ctx, int* httpStatus) {
    const std::string sid = queryValue(ctx, "SesID");
    auto s = sid.empty() ? std::nullopt : ctx.store.session(sid);
    if (!s || s->state == SessionState::Gone) {
        *httpStatus = 403;
        return page("Two-factor authentication", "<p>The session has ended. Log on again.</p>");
    }
    const std::string device = queryValue(ctx, "DeviceID");
    if (!device.empty() && device != s->deviceId) {
        *httpStatus = 403;
        return page("Two-factor authentication", "<p>This page belongs to another device.</p>");
    }
    const Params form = browserForm(ctx);
    if (ctx.request.method == "POST" && isTrue(form.value("confirm"))) {
        ctx.store.setSessionTwoFactorPassed(s->id);
        return page("Two-factor authentication", "<p id=\"passed\">Confirmed. You may close this window.</p>",
                    "<script>function passed(){if(window.Mac&&window.Mac.PassedTFactAuthentication)"
                    "window.Mac.PassedTFactAuthentication(\"passed\");}"
                    "document.addEventListener(\"DOMContentLoaded\",passed);</script>");
    }
    auto u = ctx.store.userById(s->userId);
    return page("Two-factor authentication",
                "<p>Confirm that " + html(u ? u->name : std::string()) + " is logging on from " +
                    html(queryValue(ctx, "DeviceName")) +
                    ".</p>\n<form method=\"post\"><input type=\"hidden\" name=\"confirm\" value=\"1\">"
                    "<button id=\"confirm\" type=\"submit\">Confirm</button></form>");
}

// The sign-in page: a name (or e-mail address) and a password open a live
// session, which the page hands to the client.
std::string signIn(PageContext& ctx, int*) {
    std::string colour = queryValue(ctx, "backgroundcolor");
    if (colour.size() != 6 ||
        !std::all_of(colour.begin(), colour.end(), [](unsigned char c) { return std::isxdigit(c); }))
        colour = "FFFFFF";
    const std::string style = "<style>body{background:#" + colour + "}</style>";
    const std::string formHtml =
        "<form method=\"post\"><label>User name <input name=\"username\" id=\"username\"></label> "
        "<label>Password <input name=\"password\" id=\"password\" type=\"password\"></label> "
        "<button id=\"signin\" type=\"submit\">Sign in</button></form>";
    if (ctx.request.method != "POST") return page("Sign in", formHtml, style);
    const Params form = browserForm(ctx);
    const std::int64_t now = ctx.service.clock().now();
    auto u = ctx.store.userByNameOrEmail(form.value("username"));
    // The logon's guard against guessing: five wrong passwords lock the account for a while.
    if (u && u->lockedUntil > now)
        return page("Sign in", "<p id=\"error\">Too many failed sign-ins; try again later.</p>\n" + formHtml, style);
    if (!u || !u->active || !ctx.store.verifyPassword(u->id, form.value("password"))) {
        if (u)
            ctx.store.updateLogonCounters(u->id, false, u->failedLogons + 1 >= kMaxFailures ? now + kLockSeconds : 0);
        return page("Sign in", "<p id=\"error\">The user name or password is not correct.</p>\n" + formHtml, style);
    }
    ctx.store.updateLogonCounters(u->id, true, 0);
    const std::string sid = ctx.store.createSession(u->id, "WEB_SIGNIN", true, now);
    return page("Sign in", "<p id=\"done\">Signed in as " + html(u->name) + ".</p>",
                style + "<script>function done(){if(window.Mac&&window.Mac.LogonSuccess)window.Mac.LogonSuccess(" +
                    jsString(u->name) + "," + jsString(sid) +
                    ");}document.addEventListener(\"DOMContentLoaded\",done);</script>");
}

// The addresses of shares and publishes, on the publish host that the
// settings name (any host here): a share with a password at
// "/sharing/ShareLogon.aspx?key=<id>/<password>", a publish or a share
// without one at "/folder/p<id>", a publish at "/pub/<user>/<name>", and an
// item inside it at "/pub/<user>/<name>/<names below>" (a published file's
// address is that of its publish's folder and its own name). A folder
// answers its listing, a file a page that names it with its size; a wrong
// or missing key 403, an unknown publish or item 404.
std::string folderListing(PageContext& ctx, const std::string& title, std::uint64_t folderId) {
    std::string body = "<ul id=\"listing\">";
    if (folderId != 0)
        for (const Item& it : ctx.store.children(folderId)) body += "\n<li>" + html(it.name) + "</li>";
    return page(title, body + "\n</ul>");
}

std::string listing(PageContext& ctx, const Share& sh) { return folderListing(ctx, sh.name, sh.folderId); }

std::string filePage(const Item& file) {
    return page(file.name, "<p id=\"file\">" + html(file.name) + "</p>\n<p id=\"size\">" + std::to_string(file.size) +
                               " bytes</p>");
}

std::string shareRefused(int* httpStatus) {
    *httpStatus = 403;
    return page("Share", "<p>This share cannot be opened with this address.</p>");
}

std::string shareLogon(PageContext& ctx, int* httpStatus) {
    const std::string key = queryValue(ctx, "key");
    const std::size_t slash = key.find('/');
    if (slash == std::string::npos) return shareRefused(httpStatus);
    const auto id = parseU64(key.substr(0, slash));
    const auto sh = id ? ctx.store.share(*id) : std::nullopt;
    if (!sh || sh->isPublish() || sh->password.empty() || sh->password != key.substr(slash + 1))
        return shareRefused(httpStatus);
    return listing(ctx, *sh);
}

std::string folderAddress(PageContext& ctx, int* httpStatus) {
    const std::string& path = ctx.request.path;
    const std::size_t at = lowerAscii(path).find("/folder/p");
    const auto id = at == 0 ? parseU64(path.substr(9)) : std::nullopt;
    const auto sh = id ? ctx.store.share(*id) : std::nullopt;
    if (!sh || (!sh->isPublish() && !sh->password.empty())) return shareRefused(httpStatus);
    return listing(ctx, *sh);
}

std::string publishAddress(PageContext& ctx, int* httpStatus) {
    // "<user>/<publish>[/<name>...]", each part as the address escapes it.
    std::vector<std::string> parts;
    const std::string rest = ctx.request.path.size() > 5 ? ctx.request.path.substr(5) : std::string();
    for (std::size_t from = 0; from <= rest.size();) {
        std::size_t slash = rest.find('/', from);
        if (slash == std::string::npos) slash = rest.size();
        if (slash > from) parts.push_back(decodeLenient(rest.substr(from, slash - from)));
        from = slash + 1;
    }
    std::optional<Share> publish;
    if (parts.size() >= 2) {
        if (const auto owner = ctx.store.userByName(parts[0])) {
            const std::string name = Store::nameKey(parts[1]);
            for (const Share& sh : ctx.store.sharesOwnedBy(owner->id))
                if (sh.isPublish() && Store::nameKey(sh.name) == name) {
                    publish = sh;
                    break;
                }
        }
    }
    if (!publish) {
        *httpStatus = 404;
        return page("Not found", "<p>No such published folder.</p>");
    }
    if (parts.size() == 2) return listing(ctx, *publish);
    // Down the published folder by the names below it.
    std::optional<Item> item;
    std::uint64_t folder = publish->folderId;
    for (std::size_t i = 2; i < parts.size() && folder != 0; ++i) {
        item = ctx.store.child(folder, parts[i]);
        if (!item) break;
        folder = item->folder ? item->id : 0;
        if (!item->folder && i + 1 < parts.size()) item.reset();  // a name below a file
    }
    if (!item) {
        *httpStatus = 404;
        return page("Not found", "<p>No such published file or folder.</p>");
    }
    return item->folder ? folderListing(ctx, item->name, item->id) : filePage(*item);
}

}  // namespace

void registerWebPages(PageRegistry& registry) {
    registry.addWeb("/secure/autologon.aspx", {autologon});
    // Share and publish addresses ("*": the rest of the path is the page's).
    registry.addWeb("/sharing/ShareLogon.aspx", {shareLogon, true});
    registry.addWeb("/folder/p*", {folderAddress, true});
    registry.addWeb("/pub/*", {publishAddress, true});
    // The sharing pages the program opens in the browser.
    registry.addWeb("/sharing/ShareNotify.aspx", plain("Share notification", "Notify the recipients of your share."));
    registry.addWeb("/msg/ContactGroupList.aspx", plain("Contact groups", "Your contacts and contact groups."));
    // The plain pages the program sends the user's browser to.
    registry.addWeb("/", plain("Velmora", "Velmora online storage: your files, anywhere.", true));
    registry.addWeb("/help/default.aspx", plain("Help", "Velmora File Manager help.", true));
    registry.addWeb("/secure/forgotpassword.aspx",
                    plain("Forgot password", "Enter your e-mail address to reset your password.", true));
    registry.addWeb("/secure/Subscribe.aspx", plain("Subscribe", "Choose a paid plan for your account.", true));
    registry.addWeb("/secure/Deposit.aspx", plain("Deposit", "Add money to your account's balance."));
    registry.addWeb("/secure/Desposit.aspx", plain("Deposit", "Add money to your account's balance."));
    registry.addWeb("/secure/CustOption.aspx", plain("Account options", "Your account's options."));
    registry.addWeb("/secure/signup.aspx", plain("Sign up", "Make a Velmora account."));
    registry.addWeb("/secure/mobiletfactorauthentication.aspx", {twoFactor});
    registry.addWeb("/secure/software-signin.aspx", {signIn});
    // Browsers and web views ask every site for its icon: none here, and no
    // breach of the wire either.
    registry.addWeb("/favicon.ico", {[](PageContext&, int* httpStatus) {
                        *httpStatus = 404;
                        return std::string();
                    }});
}

}  // namespace velmora
