// Which certificate errors a logon web window lets pass: a chain leading to
// the authority of "ExtraCAFile", naming the host, on one of the service's
// hosts, for an unknown-authority error only. Chains made at test time.
#include "shell/web/WebCertificateRule.h"

#include <TestCertificates.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QFile>
#include <QSslCertificate>

#include <gtest/gtest.h>

using vlm::web::CertificateTrust;

namespace {

// Reads the certificates of a PEM file in file order and hands them on as DER bytes, the form
// acceptsCertificate takes. A file without a readable certificate gives an empty list rather than
// an error, so the caller has to check the size.
QList<QByteArray> derChain(const QString& pemFile) {
    QList<QByteArray> out;
    for (const QSslCertificate& c : QSslCertificate::fromPath(pemFile, QSsl::Pem)) out << c.toDer();
    return out;
}

}  // namespace

TEST(WebCertificateRule, OnlyTheExtraAuthorityOnTheServiceHosts) {
    vlmtest::TestCertificates ours;
    // A second authority under its own name. Its server certificate is well formed but does not
    // lead to the CA file of the first, so the refusal further down rests on the issuer.
    vlmtest::TestCertificates theirs(QStringLiteral("Another CA"));
    ASSERT_TRUE(ours.isValid()) << ours.error().toStdString();
    ASSERT_TRUE(theirs.isValid()) << theirs.error().toStdString();
    const QList<QByteArray> chain = derChain(ours.serverCert());
    const QList<QByteArray> foreign = derChain(theirs.serverCert());
    // The server file holds the leaf alone, so the authority has to come from the CA file and not
    // from the chain. Were the list empty, the refused rows would pass without testing their own
    // condition.
    ASSERT_EQ(chain.size(), 1);

    const CertificateTrust trust{ours.caFile(), {QStringLiteral("127.0.0.1:4443"), QStringLiteral("localhost")}};
    struct Case {
        const char* what;
        QString url;
        QList<QByteArray> chain;
        // Whether the error being judged is the unknown-authority one. When false, even a good
        // chain on a listed host is refused.
        bool authorityError;
        CertificateTrust trust;
        bool accepted;
    } cases[] = {
        {"configured host and port", QStringLiteral("https://127.0.0.1:4443/x"), chain, true, trust, true},
        {"configured name, any port", QStringLiteral("https://localhost:9/x"), chain, true, trust, true},
        {"the host's other port", QStringLiteral("https://127.0.0.1:4444/x"), chain, true, trust, false},
        {"a host the certificate names but the settings do not", QStringLiteral("https://127.0.0.1/x"), chain, true,
         CertificateTrust{ours.caFile(), {QStringLiteral("localhost")}}, false},
        {"a service host the certificate does not name", QStringLiteral("https://127.0.0.2:4443/x"), chain, true,
         CertificateTrust{ours.caFile(), {QStringLiteral("127.0.0.2:4443")}}, false},
        {"another authority's chain", QStringLiteral("https://127.0.0.1:4443/x"), foreign, true, trust, false},
        {"no extra authority", QStringLiteral("https://127.0.0.1:4443/x"), chain, true,
         CertificateTrust{QString(), trust.hosts}, false},
        {"an unreadable authority file", QStringLiteral("https://127.0.0.1:4443/x"), chain, true,
         CertificateTrust{ours.serverKey(), trust.hosts}, false},
        {"an error other than the authority", QStringLiteral("https://127.0.0.1:4443/x"), chain, false, trust, false},
        {"no chain", QStringLiteral("https://127.0.0.1:4443/x"), {}, true, trust, false},
        {"garbage for a chain",
         QStringLiteral("https://127.0.0.1:4443/x"),
         {QByteArray("not a certificate")},
         true,
         trust,
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vlm::web::acceptsCertificate(QUrl(c.url), c.chain, c.authorityError, c.trust), c.accepted) << c.what;
}

TEST(WebCertificateRule, ServiceHostsByNameAndPort) {
    // The first entry has capitals while QUrl gives the host in lower case, so the comparison must
    // ignore case. The IPv6 entry needs its brackets to tell the address from the port.
    const QStringList hosts{QStringLiteral("Files.Example.com"), QStringLiteral("127.0.0.1:8443"),
                            QStringLiteral("[::1]:9443")};
    struct Case {
        const char* url;
        bool service;
    } cases[] = {
        {"https://files.example.com/a", true},
        {"https://files.example.com:8443/a", true},
        {"https://127.0.0.1:8443/a", true},
        {"https://127.0.0.1/a", false},
        {"https://[::1]:9443/a", true},
        {"https://example.com/a", false},
        {"https://files.example.com.evil/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vlm::web::isServiceHost(QUrl(QString::fromLatin1(c.url)), hosts), c.service) << c.url;
}

TEST(WebCertificateRule, TrustComesFromTheSettingsAndTheLearntWebHost) {
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    bundle.updateSettings({{QStringLiteral("Host1"), QStringLiteral("127.0.0.1:1111")},
                           {QStringLiteral("Host2"), QStringLiteral("backup.example.com")},
                           {QStringLiteral("ExtraCAFile"), QStringLiteral("/etc/velmora/ca.pem")}});
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    // The learnt host lives in the shared instance, which outlasts this test, so it is cleared
    // again below.
    api.setRealWebHost(QStringLiteral("127.0.0.1:2222"));
    const CertificateTrust trust = vlm::web::currentCertificateTrust();
    // Cleared before the checks, so a failed one cannot leave it behind. The trust read above is a
    // snapshot and still holds port 2222.
    api.setRealWebHost(QStringLiteral(""));
    EXPECT_EQ(trust.caFile, QStringLiteral("/etc/velmora/ca.pem"));
    // The list comparison depends on order: Host1, Host2, then the learnt host.
    EXPECT_EQ(trust.hosts, (QStringList{QStringLiteral("127.0.0.1:1111"), QStringLiteral("backup.example.com"),
                                        QStringLiteral("127.0.0.1:2222")}));
    EXPECT_TRUE(trust.authorityOnly);
}
