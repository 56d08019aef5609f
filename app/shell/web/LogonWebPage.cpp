/*
 * Sets up an in-memory web profile, page and channel for a logon window, then decides which
 * addresses the page loads and which certificate errors it lets pass. A window publishes its
 * bridge with setBridge before it calls loadEncoded, because the injected script acts only when a
 * document is created. parseEncoded serves both the load and the origin a window gives its bridge,
 * so both read an address by the same rules.
 */
#include "LogonWebPage.h"

#include "WebBridge.h"
#include "WebCertificateRule.h"
#include "shell/ShellLog.h"

#include <QFile>
#include <QSslCertificate>
#include <QSysInfo>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace vlm::web {

LogonWebPage::LogonWebPage(QWebEngineView* view, QObject* parent) : QObject(parent), m_view(view) {
    // No storage name: off the record, nothing written below the home.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_page = new QWebEnginePage(m_profile, this);
    m_channel = new QWebChannel(this);
    m_page->setWebChannel(m_channel, QWebEngineScript::MainWorld);
    connect(m_page, &QWebEnginePage::certificateError, this, &LogonWebPage::onCertificateError);
    if (m_view) m_view->setPage(m_page);
}

// The page is deleted by hand because both objects are children of this one, and Qt would
// otherwise delete the profile first, as it was created first. Qt requires a profile to outlive
// its pages.
LogonWebPage::~LogonWebPage() {
    // The page before its profile (the window's view, made first, is gone by now).
    delete m_page;
    m_page = nullptr;
    delete m_profile;
    m_profile = nullptr;
}

void LogonWebPage::setBridge(BridgeGuard* bridge, const QString& method, int argumentCount) {
    // The channel name can hold one object, so an earlier bridge gives it up first. m_bridge is
    // null if that bridge was already destroyed.
    if (m_bridge) m_channel->deregisterObject(m_bridge);
    m_bridge = bridge;
    m_channel->registerObject(QStringLiteral("Mac"), bridge);
    QWebEngineScript script;
    script.setName(QStringLiteral("velmora-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(bridgeScript(method, argumentCount));
    QWebEngineScriptCollection& scripts = m_page->scripts();
    // Scripts are found by name and removed, so a second setBridge replaces the script instead of
    // running both.
    for (const QWebEngineScript& old : scripts.find(script.name())) scripts.remove(old);
    scripts.insert(script);
}

QUrl LogonWebPage::parseEncoded(const QString& address) {
    if (address.isEmpty()) return QUrl();
    // The values are escaped already: escaping again would turn "%" into "%25".
    const QUrl url = QUrl::fromEncoded(address.toUtf8(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return QUrl();
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return QUrl();
    return url;
}

bool LogonWebPage::loadEncoded(const QString& address) {
    const QUrl url = parseEncoded(address);
    if (url.isEmpty()) {
        // The address itself stays out of the log, since it can carry the session id.
        qCWarning(lcShell) << "the logon page's address is not valid; nothing loaded";
        return false;
    }
    m_page->load(url);
    return true;
}

void LogonWebPage::onCertificateError(const QWebEngineCertificateError& error) {
    ++m_certificateErrors;
    QList<QByteArray> chain;
    for (const QSslCertificate& cert : error.certificateChain()) chain << cert.toDer();
    // The signal hands over a const reference, while accepting and rejecting need a mutable
    // object. The copy shares the original's state, so the answer given on it counts for the
    // engine.
    QWebEngineCertificateError handled = error;
    const bool authority = error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid;
    // Both conditions must hold: the engine allows an override, and the certificate rule agrees
    // for this address, chain and error kind.
    if (error.isOverridable() && acceptsCertificate(error.url(), chain, authority, currentCertificateTrust())) {
        ++m_certificatesAccepted;
        handled.acceptCertificate();
        return;
    }
    qCWarning(lcShell).noquote() << "certificate of" << error.url().host() << "refused:" << error.description();
    handled.rejectCertificate();
}

QString prettyHostName() {
    QFile info(QStringLiteral("/etc/machine-info"));
    if (info.open(QIODevice::ReadOnly)) {
        while (!info.atEnd()) {
            const QString line = QString::fromUtf8(info.readLine()).trimmed();
            if (!line.startsWith(QLatin1String("PRETTY_HOSTNAME="))) continue;
            // 16 is the length of "PRETTY_HOSTNAME=". The value "Lab \"A\"" loses its outer
            // quotes, then its escaped ones become plain, which gives Lab "A". A blank value does
            // not end the search; later lines are still read.
            QString value = line.mid(16);
            if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
                value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            value.replace(QLatin1String("\\\""), QLatin1String("\""));
            if (!value.trimmed().isEmpty()) return value;
        }
    }
    return QSysInfo::machineHostName();
}

}  // namespace vlm::web
