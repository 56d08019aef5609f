/*
 * Decides whether a certificate the web engine has rejected may still pass, by verifying the chain
 * again with OpenSSL against one extra authority file. currentCertificateTrust collects the file
 * and the accepted hosts, and acceptsCertificate runs the cheap refusals, including isServiceHost,
 * before it builds any OpenSSL object. Every failure along the way, from an unreadable file to a
 * malformed certificate, ends in a refusal.
 */
#include "WebCertificateRule.h"

#include <TransferApiUtil.h>
#include <VLMSetting.h>

#include <QFile>
#include <QHostAddress>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace vlm::web {

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct StoreFree {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct CtxFree {
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
// Frees the certificates along with the stack, so whatever is pushed must belong to the stack
// alone.
struct StackFree {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

// d2i_X509 advances the pointer it is given, hence the local copy p; bytes that do not parse give
// a null pointer.
std::unique_ptr<X509, X509Free> fromDer(const QByteArray& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &p, der.size()));
}

}  // namespace

CertificateTrust currentCertificateTrust() {
    CertificateTrust trust;
    trust.caFile = VLMSetting::GetSettingValueForKey(QStringLiteral("ExtraCAFile"), QStringLiteral(""));
    for (const char* key : {"Host1", "Host2"}) {
        const QString host = VLMSetting::GetSettingValueForKey(QString::fromLatin1(key), QStringLiteral(""));
        if (!host.isEmpty()) trust.hosts << host;
    }
    const QString webHost = TransferApiUtil::shareTransferApiUtil().realWebHost();
    if (!webHost.isEmpty()) trust.hosts << webHost;
    return trust;
}

// An entry that is blank or does not parse is skipped, so it can never match by accident.
bool isServiceHost(const QUrl& url, const QStringList& hosts) {
    const QString host = url.host();
    if (host.isEmpty()) return false;
    const int defaultPort = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    for (const QString& entry : hosts) {
        // "name", "name:port", "[v6]:port": read as the authority of an address.
        const QUrl configured(QStringLiteral("https://") + entry.trimmed(), QUrl::StrictMode);
        if (!configured.isValid() || configured.host().isEmpty()) continue;
        if (configured.host().compare(host, Qt::CaseInsensitive) != 0) continue;
        if (configured.port() != -1 && configured.port() != url.port(defaultPort)) continue;
        return true;
    }
    return false;
}

bool acceptsCertificate(const QUrl& url, const QList<QByteArray>& derChain, bool authorityError,
                        const CertificateTrust& trust) {
    if (trust.authorityOnly && !authorityError) return false;
    if (trust.caFile.isEmpty() || derChain.isEmpty()) return false;
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) return false;
    if (!isServiceHost(url, trust.hosts)) return false;

    // The store holds only the authorities of caFile; no system default paths are loaded into it.
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), QFile::encodeName(trust.caFile).constData()) != 1) return false;
    auto leaf = fromDer(derChain.first());
    if (!leaf) return false;
    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    // Certificates after the first only help to build the path; being sent by the server does not
    // make them authorities.
    for (qsizetype i = 1; i < derChain.size(); ++i) {
        auto cert = fromDer(derChain[i]);
        if (!cert || !sk_X509_push(untrusted.get(), cert.get())) return false;
        // The stack owns the certificate once the push has succeeded; without the release it would
        // be freed twice.
        cert.release();
    }
    // The context borrows store, leaf and stack, so it is declared last and destroyed first.
    std::unique_ptr<X509_STORE_CTX, CtxFree> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) return false;
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    const QByteArray host = url.host().toUtf8();
    // An address is checked against the certificate's IP entries, a name
    // against its DNS entries.
    if (!QHostAddress(url.host()).isNull()) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.constData()) != 1) return false;
    } else if (X509_VERIFY_PARAM_set1_host(param, host.constData(), size_t(host.size())) != 1) {
        return false;
    }
    // Only 1 means verified; 0 and negative results both refuse.
    return X509_verify_cert(ctx.get()) == 1;
}

}  // namespace vlm::web
