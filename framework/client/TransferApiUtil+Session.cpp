// The session family: logon, renewal, re-logon after a lost session, log-off,
// the device confirmation and the web sign-in addresses. Their pages are the
// emulator's session family (service/pages/SessionPages.cpp).
//
// The logon, the renewal and the log-off rewrite the session: they hold the
// session gate's exclusive side (SessionGate.h) and send outside it. Each is a
// call of its own for a cancel: CancelConnection of its thread ends it with
// KespCancelled wherever it waits, and its query is never written to the
// debug log.
#include "TransferApiUtil.h"

#include "APISettings.h"
#include "ManageHosts.h"
#include "ManageLogonStatus.h"
#include "PathTreeController.h"
#include "ResultCode.h"
#include "ServiceCall.h"
#include "SessionGate.h"
#include "ShareTaskController.h"

#include <ManageDebugLog.h>

namespace {

// The logon page's address: an e-mail address logs on as "email", any other
// name as "username".
QString logonAddressFormat(const QString& name) {
    return name.contains(QLatin1Char('@'))
               ? QStringLiteral(
                     "/api/secure/ApiLogon.aspx?email=%@&password=%@&encrypt=%@&DeviceID=%@&ReturnLogonStatus=1")
               : QStringLiteral(
                     "/api/secure/ApiLogon.aspx?username=%@&password=%@&encrypt=%@&DeviceID=%@&ReturnLogonStatus=1");
}

// The device id as the logon sends it: empty, never nil.
QString deviceIdOrEmpty(TransferApiUtil& self) {
    QString deviceID = self.uniqueIdentifierOfDevice();
    if (deviceID.isNull()) deviceID = QStringLiteral("");
    return deviceID;
}

constexpr quint64 kMiB = 1048576;

// The fields a logon and a renewal store from their reply.
void storeSessionFields(const ServiceReply& reply, bool withDefaultPath) {
    TransferApiUtil& self = TransferApiUtil::shareTransferApiUtil();
    self.setSessionID(reply.value("RETURN_SESSIONID"));
    self.setUserType(reply.value("RETURN_USERTYPE"));
    self.setParentID(reply.value("RETURN_PARENTID"));
    const QString userName = reply.value("RETURN_USERNAME");
    if (!userName.isNull()) self.setUserName(userName);
    self.setCustomerID(reply.value("RETURN_CUSTOMERID"));
    self.setAllowSubscrib(reply.flag("RETURN_ALLOWSUBSCRIBE"));
    self.setMinInterTime(reply.number("RETURN_MININTERTIME"));
    self.setMaxSyncPathCount(reply.number("RETURN_AUTOSYNCPATHCOUNT"));
    if (withDefaultPath) {
        QString path = reply.value("RETURN_AUTOGOTOGROUPSHARE");
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        self.setStrDefaultLogOnPath(path);
    }
    self.setMaxUploadBytes(reply.number("RETURN_MAXBYTES") * kMiB);
    self.setMaxDownloadBytes(reply.number("RETURN_MAXDOWNLOADBYTES") * kMiB);
    self.setEmlSvcLevel(reply.value("RETURN_EMAILSERVICELEVEL").toInt());
    vlm::session::sessionChanged();
}

// The renewal; the caller holds the session gate's exclusive side.
quint64 renewSession() {
    TransferApiUtil& self = TransferApiUtil::shareTransferApiUtil();
    const QString session = self.sessionID();
    if (session.isEmpty()) return KespParameterError;
    return ServiceCall(QStringLiteral("/api/secure/ApiLogon.aspx?relogon=%@&sesID=%@"),
                       {QStringLiteral("true"), session})
        .withoutGate()
        .withSecretQuery()
        .run(
            [](const ServiceReply& reply) {
                storeSessionFields(reply, false);
                return KespNoError;
            },
            [&self](const ServiceReply& reply) -> quint64 {
                if (reply.status() != QStringLiteral("1")) return reply.statusCode();
                self.setSessionID(QStringLiteral("0"));
                return KespNotLogon;
            });
}

// A certificate the transport could not verify (libcurl's code 60).
bool certificateRefused(const ServiceReply& reply) {
    return reply.status() == QStringLiteral("3") && reply.value("CurlErrorCode") == QStringLiteral("60");
}

// The logon; the caller holds the session gate's exclusive side.
quint64 logonUnderGate(const QString& name, const QString& password) {
    using Api = TransferApiUtil;
    TransferApiUtil& self = Api::shareTransferApiUtil();
    self.setBSucessLogon(false);

    const QString session = self.sessionID();
    if (!session.isEmpty() && session != QStringLiteral("0")) {
        // Only the same account may take the session over: a renewal checks no
        // password, so another name (or another password) starts afresh.
        const bool sameAccount = self.userName().compare(name, Qt::CaseInsensitive) == 0 && self.passWord() == password;
        if (sameAccount) {
            if (renewSession() == KespNoError) return KespNoError;
            // A cancel during the renewal ends the logon: no full logon follows.
            if (vlm::session::cancelled()) return KespCancelled;
        } else {
            // Nothing of the other account's storage or shares stays in the cache.
            self.resetParams();
            Api::sharePathTreeController().ClearSvrPathTree();
            Api::shareTaskController().RemoveAll();
        }
    }

    const quint64 settings = APISettings::sharedInstance().GetSettingInfo();
    if (vlm::session::cancelled()) return KespCancelled;
    if (settings != KespNoError) return settings;

    const QString format = logonAddressFormat(name);
    const QString deviceID = deviceIdOrEmpty(self);
    const ServiceCall page =
        ServiceCall(format, {Api::EncodeURL(name), Api::EncodeURL(password),
                             self.bEncryPassword() ? QStringLiteral("true") : QStringLiteral("false"), deviceID})
            .withoutGate()
            .withSecretQuery()
            .readsMissingStatusAs(KespUnexpectedReply)
            .logsUnexpected(QStringLiteral("Logon"));

    QString address = page.address();
    if (vlm::session::cancelled()) return KespCancelled;
    if (address.isEmpty()) return KespNetError;
    self.setSessionID(QStringLiteral(""));
    self.setUserName(name);
    self.setPassWord(password);
    ServiceReply reply = ServiceCall::send(address);
    if (vlm::session::cancelled()) return KespCancelled;
    if (certificateRefused(reply) && !self.isEnableSSL()) {
        // One more try.
        address = page.address();
        if (address.isEmpty()) return KespNetError;
        reply = ServiceCall::send(address);
        if (vlm::session::cancelled()) return KespCancelled;
    }

    auto logged = [&self](const ServiceReply& reply, quint64 code) -> quint64 {
        if (code == KespNoError || code == KespNeedTwoFactor) {
            storeSessionFields(reply, true);
            self.setBSucessLogon(true);
        }
        if (code == UserNotExist) code = KespMsgPassword;
        self.setReLogOnRet(static_cast<qint64>(code));
        return code == KespSubUserNeedTwoFactor ? SubUserNeedTwoFactorAuthentication : code;
    };
    return page.read(
        reply, [&](const ServiceReply& r) { return logged(r, KespNoError); },
        [&](const ServiceReply& r) { return r.hasNumericStatus() ? logged(r, r.statusCode()) : KespUnexpectedReply; });
}

// A re-logon that needs two-factor confirmation: the application is told
// (once) to log the user off.
quint64 reLogonCode(quint64 logonCode) {
    if (logonCode != KespNeedTwoFactor) return logonCode;
    ManageLogonStatus& status = ManageLogonStatus::shareManageLogonStatus();
    if (status.firstCheckTwoFactorAuthenticationResult()) status.setLogonStatus(1);
    return KespReLogonNeedsTwoFactor;
}

}  // namespace

// ---- Logon, renewal, re-logon and log-off ----

namespace {

std::mutex g_afterLogonLock;
std::function<void()>& afterLogonHook() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

void TransferApiUtil::SetAfterLogonHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(g_afterLogonLock);
    afterLogonHook() = std::move(hook);
}

quint64 TransferApiUtil::Logon(const QString& name, const QString& password) {
    const vlm::session::CallScope call;
    quint64 code;
    {
        const vlm::session::LogonSide side;
        if (side.code() != KespNoError) return side.code();
        code = logonUnderGate(name, password);
    }
    if (vlm::session::cancelled()) return KespCancelled;
    if (code == KespNoError) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> g(g_afterLogonLock);
            hook = afterLogonHook();
        }
        if (hook) hook();
    }
    return code;
}

quint64 TransferApiUtil::TwoFactorAuthenticationLogo(const QString& name, const QString& password) {
    return reLogonCode(Logon(name, password));
}

quint64 TransferApiUtil::ReLogonWithStoredAccount() {
    const vlm::session::CallScope call;
    quint64 code = KespNoError;
    {
        // The name and password are read under the gate: a log-off that ran
        // meanwhile has emptied them, and the account stays logged off.
        const vlm::session::LogonSide side;
        if (side.code() != KespNoError) return side.code();
        TransferApiUtil& self = shareTransferApiUtil();
        const QString name = self.userName();
        // Nobody is logged on: there is nothing to log on again with.
        if (name.isEmpty()) return KespNotLogon;
        code = logonUnderGate(name, self.passWord());
    }
    if (vlm::session::cancelled()) return KespCancelled;
    return reLogonCode(code);
}

quint64 TransferApiUtil::UpdateUserInfo() {
    const vlm::session::CallScope call;
    const vlm::session::LogonSide side;
    if (side.code() != KespNoError) return side.code();
    const quint64 code = renewSession();
    return vlm::session::cancelled() ? quint64(KespCancelled) : code;
}

quint64 TransferApiUtil::ReLogonAfterLostSession(quint64 generationSeen) {
    return vlm::session::reLogonAfterLostSession(generationSeen);
}

quint64 TransferApiUtil::CallWithSession(const std::function<quint64()>& call) {
    return vlm::session::callWithSession(call);
}

quint64 TransferApiUtil::Logoff() { return Logoff(shareTransferApiUtil().sessionGeneration()); }

quint64 TransferApiUtil::Logoff(quint64 generation) {
    const vlm::session::CallScope call;
    const vlm::session::LogonSide side;
    if (side.code() != KespNoError) return side.code();
    TransferApiUtil& self = shareTransferApiUtil();
    // A log-off that waited while a new logon completed must not end the new
    // session: checked on the logon side, where no logon can slip in.
    if (self.sessionGeneration() != generation) return KespNoError;
    // Any status ends the session here, and the cached server tree and share
    // list with it; a reply without one keeps them.
    auto ended = [&self](quint64 code) {
        self.resetParams();
        vlm::session::sessionChanged();
        sharePathTreeController().ClearSvrPathTree();
        shareTaskController().RemoveAll();
        return code;
    };
    return ServiceCall(QStringLiteral("/api/secure/ApiLogon.aspx?logoff=true&sesID=%@"), {ServiceCall::sessionID})
        .withoutGate()
        .withSecretQuery()
        .readsMissingStatusAs(KespUnexpectedReply)
        .logsUnexpected(QStringLiteral("Logoff"))
        .run(
            [&](const ServiceReply&) {
                self.setBSucessLogon(false);
                return ended(KespNoError);
            },
            // A status that is not a number must not read as a successful log-off.
            [&](const ServiceReply& reply) { return ended(reply.statusCode()); });
}

// ---- Two-factor confirmation and web sign-in ----

QString TransferApiUtil::verifyDeviceID() {
    QString refusal;
    const quint64 code =
        ServiceCall(QStringLiteral("/api/secure/VerifyDevice.aspx?SesID=%@&DeviceID=%@"),
                    {ServiceCall::sessionID, EncodeURL(shareTransferApiUtil().uniqueIdentifierOfDevice())})
            .withoutReLogon()
            .readsMissingStatusAs(KespUnexpectedReply)
            .run([](const ServiceReply&) { return KespNoError; },
                 [&refusal](const ServiceReply& reply) {
                     refusal = reply.value("RETURN_STATUSDESCR");
                     return reply.statusCode();
                 });
    // Only a reply that says so confirms the device: a network failure or an
    // unreadable reply must not read as confirmed.
    if (code == KespNoError) return QStringLiteral("");
    return refusal.isEmpty() ? stringWithReturnCode(code) : refusal;
}

QString TransferApiUtil::GetTwoFactorAuthenticationURL(const QString& clientType, const QString& deviceName) {
    TransferApiUtil& self = shareTransferApiUtil();
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // Every value escaped, as on the other pages: a device name such as
    // "Bob's box & co #2" must arrive whole, not as a fragment and more fields.
    const auto encoded = [](const QString& text) { return text.isNull() ? QStringLiteral("") : EncodeURL(text); };
    return ServiceCall(
               QStringLiteral("/secure/mobiletfactorauthentication.aspx?SesID=%@&DeviceID=%@&ClientType=%@&UserAgent=%@"
                              "&DeviceName=%@&t=%f"),
               {ServiceCall::sessionID, encoded(self.uniqueIdentifierOfDevice()), encoded(clientType),
                encoded(self.userAgent()), encoded(deviceName), QString::number(now, 'f', 6)})
        .address();
}

QString TransferApiUtil::getThirdLogonURL(const QString& backgroundColor) {
    const QString color = backgroundColor.isNull() ? QStringLiteral("") : EncodeURL(backgroundColor);
    return ServiceCall(QStringLiteral("/secure/software-signin.aspx?backgroundcolor=%@"), {color}).address();
}

QString TransferApiUtil::getSAMLLogonURL() {
    return ServiceCall(QStringLiteral("/secure/Software-Signin-SAML.aspx")).address();
}

QString TransferApiUtil::getReLogonURL(const QString& name, const QString& password) {
    TransferApiUtil& self = shareTransferApiUtil();
    self.setBSucessLogon(false);
    const QString format = logonAddressFormat(name);
    const QString deviceID = deviceIdOrEmpty(self);
    const bool knowsHost = !self.realWebHost().isEmpty() || !ManageHosts::shareMnageHosts().getWorkingHost().isEmpty();
    QString prefix = knowsHost ? self.getRealHttpHost() : ServiceWebAddress();
    if (self.isEnableSSL() && APISettings::sharedInstance().bEnabledSSLOnServer() &&
        prefix.startsWith(QLatin1String("http://")))
        prefix.replace(0, 7, QStringLiteral("https://"));
    const QString address =
        prefix +
        fillPageFormat(format, {EncodeURL(name), EncodeURL(password),
                                self.bEncryPassword() ? QStringLiteral("true") : QStringLiteral("false"), deviceID});
    self.setSessionID(QStringLiteral(""));
    // Masked here already: the line waits in memory for the log's writer.
    ManageDebugLog::shareManageDebugLog().AddLog(
        ManageDebugLog::maskSecrets(QStringLiteral("getReLogonURL:") + address));
    return address;
}
