#pragma once
// A throw-away certificate authority and a server certificate it signed, made
// with the openssl tool in a temporary folder when the fixture is made:
//
//   vlmtest::TestCertificates certs;        // CA "Velmora Test CA", server for 127.0.0.1 and localhost
//   ASSERT_TRUE(certs.isValid());
//   vlmtest::Emulator emu(seed, certs.serverCert(), certs.serverKey());   // TLS on both listeners
//
// No test depends on the system's authorities: a client trusts caFile() alone.
#include <QString>
#include <QTemporaryDir>

namespace vlmtest {

class TestCertificates {
public:
    // `name` tells two authorities of one test apart (it is the CA's common name).
    explicit TestCertificates(const QString& name = QStringLiteral("Velmora Test CA"));
    bool isValid() const { return m_valid; }
    QString caFile() const;      // the authority's certificate (PEM)
    QString serverCert() const;  // the server's certificate (PEM), subjectAltName IP:127.0.0.1 and DNS:localhost
    QString serverKey() const;   // its private key (PEM)
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
    QString m_error;
};

}  // namespace vlmtest
