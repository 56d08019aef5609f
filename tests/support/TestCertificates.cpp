/*
 * Makes a certificate authority and a server certificate by running the openssl tool three times
 * in one temporary folder, all within the constructor. Each run reads files the one before it
 * wrote, so their order is fixed, and the first that fails ends the chain and leaves its output as
 * the error text. The path methods only join file names to the folder, so the files can be relied
 * on only once the object reports itself valid.
 */
#include "TestCertificates.h"

#include "TestHome.h"

#include <QFile>

namespace vlmtest {

namespace {

// Through runCommand's posix_spawn, not QProcess (see runCommand).
bool openssl(const QString& dir, const QStringList& args, QString* error) {
    // The `cd` lets the arguments name files relative to the folder. Quoting keeps an argument
    // with spaces whole: /CN=Velmora Test CA reaches openssl as one word.
    QString command = QStringLiteral("cd ") + shellQuoted(dir) + QStringLiteral(" && openssl");
    for (const QString& arg : args) command += QLatin1Char(' ') + shellQuoted(arg);
    QByteArray out;
    // runCommand drops standard error, so openssl's messages reach `out` only through this
    // redirection.
    if (runCommand(command + QStringLiteral(" 2>&1"), &out) != 0) {
        *error = QStringLiteral("openssl ") + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                 QString::fromLocal8Bit(out);
        return false;
    }
    return true;
}

}  // namespace

TestCertificates::TestCertificates(const QString& name) {
    const QString d = m_dir.path();
    QFile ext(d + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the extensions file");
        return;
    }
    ext.write(
        "basicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\n"
        "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // Closed here so that the text is on disk before the openssl process reads it.
    ext.close();
    // Shared by both keys. -nodes leaves them unencrypted, so that openssl asks for no passphrase.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The authority lasts 3 days and the server certificate 2, so the signer outlives what it
    // signed. The extensions are given at signing, through -extfile, as the request carries none.
    m_valid =
        openssl(d,
                QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                    QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("3"),
                                QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                                QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                                QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                &m_error) &&
        openssl(d,
                QStringList{QStringLiteral("req")} + ec +
                    QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
                &m_error) &&
        openssl(d,
                {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                 QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                 QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                 QStringLiteral("-extfile"), QStringLiteral("server.ext"), QStringLiteral("-out"),
                 QStringLiteral("server.pem")},
                &m_error);
}

QString TestCertificates::caFile() const { return m_dir.path() + QStringLiteral("/ca.pem"); }
QString TestCertificates::serverCert() const { return m_dir.path() + QStringLiteral("/server.pem"); }
QString TestCertificates::serverKey() const { return m_dir.path() + QStringLiteral("/server.key"); }

}  // namespace vlmtest
