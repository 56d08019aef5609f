// Pages of the session family: web-application host, server settings, logon
// (with renewal and log-off) and device confirmation.
#include "Pages.h"
#include "Service.h"

#include <utility>
#include <vector>

namespace velmora {
namespace {

// In logon the password is checked before this, so an inactive account with a wrong password
// answers 63, not 21.
constexpr int kStatusInactive = 21;
constexpr int kStatusUnknownUser = 62;
constexpr int kStatusWrongPassword = 63;
constexpr int kStatusTooManyFailures = 65;
constexpr int kStatusNeedTwoFactor = 69;
constexpr int kMaxFailedLogons = 5;
constexpr std::int64_t kLockSeconds = 300;

Reply redirect(PageContext& ctx) {
    Reply r(status::Ok);
    r.add("RETURN_WEBAPPURL", ctx.service.webBaseUrl());
    return r;
}

Reply settings(PageContext& ctx) {
    const std::string base = ctx.service.baseUrl();
    // A vector keeps the keys in this order. The %s and %I64d marks are sent as they stand;
    // nothing is filled in here.
    std::vector<std::pair<std::string, std::string>> values = {
        {"RETURN_ASKSUBSCRIBE", "0"},
        {"RETURN_ASKSUBSCRIBEMESSAGE", ""},
        {"RETURN_MAXSYNC", "2"},
        {"RETURN_MAXSUBPATHCOUNT", "3000"},
        {"RETURN_MININTERTIME", "5"},
        {"RETURN_AUTOSYNCSVRTOLOC", "false"},
        {"RETURN_ONLYGETSUBLIST", "false"},
        {"RETURN_MAXSHAREBYTES", "0"},
        {"RETURN_PUBLISHURL", base},
        {"RETURN_NORMALPUBURL", "%s/pub/%s"},
        {"RETURN_SAFEPUBURL", "%s/pub/%s"},
        {"RETURN_FOLDERPUBURL", "%s/folder/p%I64d"},
        {"RETURN_SUBFOLDERPUBURL", "%s/folder/p%I64d"},
        {"RETURN_FREEPUBLISHEXPIRETIME", "20"},
        {"RETURN_ALBUMDOMAIN", ""},
        {"RETURN_ENABLESSL", "false"},
        {"RETURN_SESSIONTIMEOUT", std::to_string(ctx.service.options().sessionTimeoutMinutes)},
        {"RETURN_GZIP", "1"},
        {"RETURN_fullfileFilter", ""},
        {"RETURN_fullFolderFilter", ""},
        {"RETURN_GROUPBACKUPURL", ""},
        {"RETURN_ENABLESHARE", "true"},
        {"RETURN_ENABLEPUBLISH", "true"},
        {"RETURN_ENABLESHARETONORMALUSER", "true"},
        {"RETURN_AUTOSENDSHARENOTIFICATION", "true"},
        {"RETURN_ENABLEPREMIUMFILES", "true"},
        {"RETURN_ENABLESEARCH", "true"},
        {"RETURN_ENABLESEARCHFORFREEUSER", "true"},
        {"RETURN_MAXSINGLEFILESIZE", "0"},
        {"RETURN_SEARCHPAGESIZE", "3000"},
        {"RETURN_GROUPUPGRADEURL", ""},
        {"RETURN_GROUPMANAGEMENTURL", ""},
        {"RETURN_FREESUBSCRIPTION_DESCR", ""},
        {"RETURN_PAIDSUBSCRIPTION_DESCR", ""},
        {"RETURN_SUPPORTGROUP", "true"},
        {"RETURN_ENABLETHIRDSSO", "true"},
        {"RETURN_SUPPORTDROPBOXID", "support"},
        {"RETURN_VIDEOTHUMBNAILHOST", ""},
        {"RETURN_CONVERTIBLEOFFICEFILEEXTENSIONS", ""},
        {"RETURN_PREVIEWABLEFILEEXTENSIONS", ""},
        {"RETURN_ENABLEDEFAULTSYNC", "false"},
    };
    // The seed's values, then the test's overrides.
    auto overrides = ctx.service.seedSettings();
    for (const auto& [key, value] : ctx.service.controls().settingOverrides()) overrides[key] = value;
    for (auto& [key, value] : values) {
        auto it = overrides.find(key);
        // Taking a used key out leaves just the keys that the list above lacks, so the last loop
        // adds them without sending a key twice. The map is a copy, so the service's settings stay
        // as they are.
        if (it != overrides.end()) {
            value = it->second;
            overrides.erase(it);
        }
    }
    Reply r(status::Ok);
    for (const auto& [key, value] : values) r.add(key, value);
    for (const auto& [key, value] : overrides) r.add(key, value);
    return r;
}

// Shared by logon and renew so that both answers carry the same account keys; the start folder
// goes out at logon but not at renewal.
void addSessionFields(Reply& r, const User& u, const std::string& sessionId, bool withStartFolder) {
    r.add("RETURN_SESSIONID", sessionId);
    r.add("RETURN_USERTYPE", u.type);
    r.add("RETURN_PARENTID", u.parentId);
    r.add("RETURN_USERNAME", u.name);
    r.add("RETURN_CUSTOMERID", u.id);
    r.add("RETURN_ALLOWSUBSCRIBE", u.allowSubscribe ? "true" : "false");
    r.add("RETURN_MININTERTIME", u.minInterTime);
    r.add("RETURN_AUTOSYNCPATHCOUNT", u.autoSyncPathCount);
    if (withStartFolder) r.add("RETURN_AUTOGOTOGROUPSHARE", u.startFolder);
    r.add("RETURN_MAXBYTES", u.maxUploadMiB);
    r.add("RETURN_MAXDOWNLOADBYTES", u.maxDownloadMiB);
    r.add("RETURN_EMAILSERVICELEVEL", u.emailServiceLevel);
}

Reply logoff(PageContext& ctx) {
    const std::string id = ctx.request.sessionId();
    if (!id.empty()) ctx.store.deleteSession(id);
    return Reply(status::Ok);
}

// The page is registered without a session rule, so the session is checked here. An unconfirmed
// one is refused because the new session is created as confirmed; without that test a renewal
// would skip the two-factor step.
Reply renew(PageContext& ctx) {
    auto s = ctx.store.session(ctx.request.sessionId());
    if (!s || s->state == SessionState::Gone || !s->confirmed)
        return Reply::failure(status::NotLoggedOn, "The session has ended");
    auto u = ctx.store.userById(s->userId);
    if (!u) return Reply::failure(status::NotLoggedOn, "The session has ended");
    if (!u->active) return Reply::failure(kStatusInactive, "The account is not active");
    // A renewal hands out a new session id; the old one ends.
    const std::string id = ctx.store.createSession(u->id, s->deviceId, true, ctx.service.clock().now());
    ctx.store.deleteSession(s->id);
    Reply r(status::Ok);
    addSessionFields(r, *u, id, false);
    return r;
}

// One address serves three requests: logoff is looked at first, then relogon, and without either
// the password is checked. With both flags set the session is ended and not renewed.
Reply logon(PageContext& ctx) {
    const ApiRequest& rq = ctx.request;
    if (isTrue(rq.value("logoff"))) return logoff(ctx);
    if (isTrue(rq.value("relogon"))) return renew(ctx);

    std::optional<User> user;
    // A non-empty e-mail decides alone: when it matches no account, the user name is not tried and
    // the answer is 62.
    if (auto email = rq.find("email"); email && !email->empty())
        user = ctx.store.userByEmail(*email);
    else if (auto name = rq.find("username"); name && !name->empty())
        user = ctx.store.userByName(*name);
    if (!user) return Reply::failure(kStatusUnknownUser, "The user name or e-mail address is not known");

    const std::int64_t now = ctx.service.clock().now();
    // Tested before the password, so the right password is refused too while the lock runs, and
    // tries made meanwhile are not counted. Once now equals lockedUntil the lock is over.
    if (user->lockedUntil > now)
        return Reply::failure(kStatusTooManyFailures, "Too many failed logons; try again later");
    if (!ctx.store.verifyPassword(user->id, rq.value("password"))) {
        // failedLogons is the count before this try: with 4 stored, 4 + 1 reaches 5 and at clock
        // 1000 the account is locked until 1300; with 3 stored the lock time passed is 0.
        const bool lockNow = user->failedLogons + 1 >= kMaxFailedLogons;
        ctx.store.updateLogonCounters(user->id, false, lockNow ? now + kLockSeconds : 0);
        return Reply::failure(kStatusWrongPassword, "The password is not correct");
    }
    if (!user->active) return Reply::failure(kStatusInactive, "The account is not active");

    const std::string device = rq.value("DeviceID");
    // Without two-factor the session is confirmed at once. With it, the device must be named and
    // already trusted; an empty id is not looked up.
    const bool confirmed = !user->twoFactor || (!device.empty() && ctx.store.isTrustedDevice(user->id, device));
    ctx.store.updateLogonCounters(user->id, true, 0);
    // A session is made in both cases: with status 69 the client still gets an id, which it needs
    // for verifyDevice.
    const std::string id = ctx.store.createSession(user->id, device, confirmed, now);
    Reply r(confirmed ? status::Ok : kStatusNeedTwoFactor);
    addSessionFields(r, *user, id, true);
    if (!confirmed) r.add("RETURN_STATUSDESCR", "Two-factor authentication is needed for this device");
    return r;
}

// Second half of a two-factor logon. It uses the session without a null test, so it must stay
// registered under a rule that supplies one.
Reply verifyDevice(PageContext& ctx) {
    const Session& s = *ctx.session;
    if (s.confirmed) return Reply(status::Ok);
    const std::string device = ctx.request.value("DeviceID");
    if (device != s.deviceId) return Reply::failure(status::Failed, "The device does not match the session");
    // The flag is just read here; it must have been set on the session before this call.
    if (!s.twoFactorPassed) return Reply::failure(status::Failed, "Two-factor authentication has not been passed");
    ctx.store.confirmSession(s.id);
    // From now on a logon naming this device is confirmed straight away, without status 69.
    ctx.store.trustDevice(s.userId, s.deviceId);
    return Reply(status::Ok);
}

}  // namespace

void registerSessionPages(PageRegistry& registry) {
    registry.addApi("/api/Redirect.aspx", apiPage(SessionRule::None, redirect, apiForm({}), PageHost::Working));
    registry.addApi("/api/file/setting.aspx",
                    apiPage(SessionRule::None, settings, {SessionIn::Address, BodyKind::Empty, {}}, PageHost::Working));
    // No session rule, because a first logon has no session yet; renew and logoff read the session
    // id from the request themselves.
    registry.addApi("/api/secure/ApiLogon.aspx",
                    apiPage(SessionRule::None, logon,
                            apiForm({"username", "email", "password", "encrypt", "DeviceID", "ReturnLogonStatus",
                                     "relogon", "logoff", "sesID"})));
    // The session that needs this page is not confirmed yet, hence the looser rule.
    registry.addApi("/api/secure/VerifyDevice.aspx",
                    apiPage(SessionRule::Unconfirmed, verifyDevice, apiForm({"SesID", "DeviceID"})));
}

}  // namespace velmora
