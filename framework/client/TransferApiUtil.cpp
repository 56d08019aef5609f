#include "TransferApiUtil.h"

#include "APISettings.h"
#include "ClientLog.h"
#include "CurlWrapper.h"
#include "ManageHosts.h"

#include <Functions.h>
#include <PasswordMan.h>
#include <VLMSetting.h>

namespace {

std::mutex g_hooksLock;
std::function<quint64()> g_reLogonHandler;

QString withScheme(const QString& host, bool ssl) {
    return (ssl ? QStringLiteral("https://") : QStringLiteral("http://")) + host;
}

}  // namespace

TransferApiUtil::TransferApiUtil()
    : m_host(VLMSetting::GetSettingValueForKey(QStringLiteral("Host1"), QStringLiteral("www.velmora.com"))) {}

TransferApiUtil& TransferApiUtil::shareTransferApiUtil() {
    static TransferApiUtil* instance = [] {
        auto* created = new TransferApiUtil;
        // The foundation reads the session through hooks, since it sits below
        // the service client.
        PasswordMan::SetCustomerIDSource([] { return shareTransferApiUtil().customerID(); });
        Functions::setSessionProvider({
            [] { return shareTransferApiUtil().customerID(); },
            [] { return GetHttpHost(); },
            [] { return GetSrcRefString(); },
            [] { return shareTransferApiUtil().sessionID(); },
        });
        return created;
    }();
    return *instance;
}

// ---- Request building ----

QString TransferApiUtil::getRealHttpHostEx(const QString& host) const {
    // With the SSL option on, every page goes over https whatever the server's
    // settings say: a missing or stripped switch must not send the session or a
    // password in the clear. With the option off, plain http is the user's choice.
    return withScheme(host, isEnableSSL());
}

QString TransferApiUtil::getRealHttpHost() const {
    QString host = realWebHost();
    if (host.isEmpty()) {
        host = ManageHosts::shareMnageHosts().getWorkingHost();
        qCDebug(lcClient, "real web host is empty, use host to connect web");
    }
    qCDebug(lcClient).noquote() << "real web host:" + host;
    return getRealHttpHostEx(host);
}

QString TransferApiUtil::GetHttpHost() { return shareTransferApiUtil().getRealHttpHost(); }

QString TransferApiUtil::GetSrcRefString() {
    return QStringLiteral("srcID=%1&refID=%2")
        .arg(VLMSetting::GetSettingValueForKey(QStringLiteral("srcID"), QStringLiteral("0")),
             VLMSetting::GetSettingValueForKey(QStringLiteral("refID"), QStringLiteral("0")));
}

QString TransferApiUtil::GetRealWebAppURL() {
    TransferApiUtil& self = shareTransferApiUtil();
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.checkHost(hosts.getVerifiedHost(), false);
    const QString verified = hosts.getVerifiedHost();
    const QString working = hosts.getWorkingHost();
    if (working.compare(verified, Qt::CaseInsensitive) != 0 || working.isNull() != verified.isNull()) {
        hosts.setWorkingHost(verified);
        self.setRealWebHost(QStringLiteral(""));
    } else if (!self.realWebHost().isEmpty()) {
        return GetHttpHost();
    }

    const QString base = GetHttpHost();
    const QString reply =
        CurlWrapper::GetURLReturnValue(base + QStringLiteral("/api/Redirect.aspx?") + GetSrcRefString());
    if (!reply.isEmpty()) {
        const QString webApp = Functions::GetValueByKey(QStringLiteral("RETURN_WEBAPPURL"), reply);
        if (!webApp.isEmpty()) {
            QString learnt;
            if (webApp.startsWith(QLatin1String("http://")))
                learnt = webApp.mid(7);
            else if (webApp.startsWith(QLatin1String("https://")))
                learnt = webApp.mid(8);
            self.setRealWebHost(learnt);
            return GetHttpHost();
        }
    }
    return base;
}

QString TransferApiUtil::GetFULLURLCheckSessionID(const QString& subURL, bool) {
    const QString base = GetRealWebAppURL();
    if (base.isEmpty()) return QString();
    QString address = base + subURL;
    address += address.endsWith(QLatin1String(".aspx")) ? QLatin1Char('?') : QLatin1Char('&');
    return address + GetSrcRefString();
}

QString TransferApiUtil::GetFullURLWithSubURL(const QString& subURL) { return GetFULLURLCheckSessionID(subURL, true); }

QString TransferApiUtil::GetFullURLWithSubURLEx(const QString& subURL, const QString& strHost) {
    if (strHost.isEmpty()) return GetFullURLWithSubURL(subURL);
    QString address = shareTransferApiUtil().getRealHttpHostEx(strHost) + subURL;
    address += address.endsWith(QLatin1String(".aspx")) ? QLatin1Char('?') : QLatin1Char('&');
    return address + GetSrcRefString();
}

QString TransferApiUtil::EncodeURL(const QString& text) {
    if (text.isNull()) return QString();
    static const struct {
        char16_t from;
        const char* to;
    } kReplacements[] = {
        {u'%', "%25"},  {u' ', "%20"}, {u'"', "%22"}, {u'^', "%5E"},  {u'&', "%26"}, {u'$', "%24"},
        {u'#', "%23"},  {u'@', "%40"}, {u'!', "%21"}, {u'(', "%28"},  {u')', "%29"}, {u'[', "%5B"},
        {u']', "%5D"},  {u'{', "%7B"}, {u'}', "%7D"}, {u'\'', "%27"}, {u'=', "%3D"}, {u'/', "%2F"},
        {u'\\', "%5C"}, {u'+', "%2B"}, {u'`', "%60"}, {u',', "%2c"},
    };
    QString encoded = text;
    for (const auto& r : kReplacements) encoded.replace(QChar(r.from), QLatin1String(r.to));
    if (encoded.isNull()) encoded = QStringLiteral("");
    return encoded;
}

quint64 TransferApiUtil::checkFullURL(const QString& address) { return address.isNull() ? 3 : 0; }

void TransferApiUtil::SetReLogonHandler(std::function<quint64()> handler) {
    std::lock_guard<std::mutex> g(g_hooksLock);
    g_reLogonHandler = std::move(handler);
}

quint64 TransferApiUtil::CallWithReLogon(const std::function<quint64()>& call) {
    // One road for every call: it waits while a logon rewrites the session and
    // shares one re-logon with the other threads that met the lost session.
    return CallWithSession(call);
}

quint64 TransferApiUtil::RunReLogon() {
    std::function<quint64()> handler;
    {
        std::lock_guard<std::mutex> g(g_hooksLock);
        handler = g_reLogonHandler;
    }
    if (handler) return handler();
    return ReLogonWithStoredAccount();
}
