#pragma once
// Which certificate errors a logon web window may let pass: the transport's
// own rule. A certificate the system does not trust is taken only when its
// chain, as the server sent it, leads to an authority of the setting
// "ExtraCAFile" (a test or company authority), names the host, and the host
// is one of the service's: the hosts of "Host1" and "Host2", and the
// web-application host learnt from the redirect. Every other error is refused.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace vlm::web {

struct CertificateTrust {
    QString caFile;             // PEM file of extra authorities; none when empty
    QStringList hosts;          // "name" or "name:port" entries
    bool authorityOnly = true;  // only an unknown authority may be let pass
};

// The trust of the running program, read now from the settings and the client.
CertificateTrust currentCertificateTrust();

// Whether the chain (DER, the server's certificate first) of the address may
// pass. `authorityError` tells whether the engine's error is an unknown
// authority (the only error the rule can lift).
bool acceptsCertificate(const QUrl& url, const QList<QByteArray>& derChain, bool authorityError,
                        const CertificateTrust& trust);

// Whether the address's host (and port, when the entry gives one) is one of
// the entries.
bool isServiceHost(const QUrl& url, const QStringList& hosts);

}  // namespace vlm::web
