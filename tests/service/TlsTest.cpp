// Both listeners over TLS: the addresses the service hands out say https, a
// client that trusts the test authority alone is served, plain HTTP is not,
// and the command line takes the certificate and key only together.
#include <SanitizerReports.h>
#include "ServiceTestSupport.h"

#include <TestCertificates.h>

#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

using namespace svctest;

namespace {

// Builds a client whose trust rests on the CA file of certs, with verification switched on
// explicitly. Which authority is passed decides the outcome: the listener's own gives a session, a
// different one makes the handshake fail before a request is sent.
std::unique_ptr<httplib::SSLClient> trustingClient(int port, const vlmtest::TestCertificates& certs) {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    c->set_ca_cert_path(certs.caFile().toStdString().c_str());
    c->enable_server_certificate_verification(true);
    c->set_connection_timeout(10);
    c->set_read_timeout(30);
    return c;
}

}  // namespace

TEST(Tls, BothListenersServeTlsAndNameHttpsAddresses) {
    vlmtest::TestCertificates certs;
    ASSERT_TRUE(certs.isValid()) << certs.error().toStdString();
    // Certificate and key go to the emulator as file paths, so the validity of certs is asserted
    // first; after a failed generation the listeners would have nothing to start with.
    vlmtest::Emulator emu(vlmtest::Emulator::defaultSeedFile(), certs.serverCert(), certs.serverKey());
    ASSERT_TRUE(emu.isRunning());
    EXPECT_TRUE(emu.baseUrl().startsWith(QStringLiteral("https://127.0.0.1:")));
    EXPECT_TRUE(emu.webBaseUrl().startsWith(QStringLiteral("https://127.0.0.1:")));

    // The working host's redirect names the web application over https.
    auto working = trustingClient(emu.port(), certs);
    auto redirect = working->Post("/api/Redirect.aspx?sesID=", "srcID=0&refID=0", "application/x-www-form-urlencoded");
    ASSERT_TRUE(redirect) << httplib::to_string(redirect.error());
    // The address in the reply has to equal the emulator's own web address, scheme and port
    // included, because a client goes on to that host with exactly this text.
    EXPECT_EQ(value(redirect->body, "RETURN_WEBAPPURL"), emu.webBaseUrl().toStdString());

    // The web-application host: a logon and a web page.
    const auto user = emu.normalUser();
    auto web = trustingClient(emu.webPort(), certs);
    auto logon = web->Post("/api/secure/ApiLogon.aspx?sesID=",
                           "username=" + enc(user.name.toStdString()) + "&password=" + enc(user.password.toStdString()),
                           "application/x-www-form-urlencoded");
    ASSERT_TRUE(logon) << httplib::to_string(logon.error());
    EXPECT_EQ(value(logon->body, "RETURN_STATUS"), "0");
    auto signIn = web->Get("/secure/software-signin.aspx?backgroundcolor=E3E3E3");
    ASSERT_TRUE(signIn);
    EXPECT_EQ(signIn->status, 200);

    // Plain HTTP on a TLS listener gets no page.
    httplib::Client plain("127.0.0.1", emu.webPort());
    plain.set_connection_timeout(5);
    plain.set_read_timeout(5);
    auto refused = plain.Get("/secure/software-signin.aspx");
    // Either outcome counts as a refusal: no reply, where the result is false and must not be
    // dereferenced, or a reply with a status other than 200. The order of the two operands keeps
    // the first case from reaching the status.
    EXPECT_TRUE(!refused || refused->status != 200);

    // A client that trusts another authority refuses the service.
    vlmtest::TestCertificates stranger(QStringLiteral("Another CA"));
    ASSERT_TRUE(stranger.isValid());
    // The request is the one that succeeded above; just the trusted authority differs. The failed
    // handshake leaves an empty result, not an HTTP status, so the result itself is tested.
    auto untrusting = trustingClient(emu.webPort(), stranger);
    EXPECT_FALSE(untrusting->Get("/secure/software-signin.aspx"));
}

TEST(Tls, CommandLineTakesCertificateAndKeyTogether) {
    vlmtest::TestCertificates certs;
    ASSERT_TRUE(certs.isValid()) << certs.error().toStdString();
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/d");
    const QString seed = vlmtest::Emulator::defaultSeedFile();
    struct Case {
        QStringList extra;
        int status;  // -1: runs and names https addresses
    } cases[] = {
        {{QStringLiteral("--tls-cert"), certs.serverCert()}, 2},
        {{QStringLiteral("--tls-key"), certs.serverKey()}, 2},
        {{QStringLiteral("--tls-cert"), certs.serverKey(), QStringLiteral("--tls-key"), certs.serverKey()}, 1},
        {{QStringLiteral("--tls-cert"), certs.serverCert(), QStringLiteral("--tls-key"), certs.serverKey()}, -1},
    };
    // The cases share one data directory. That works because a process is waited for before the
    // next one starts, so two services are not run on the directory at once.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.join(QLatin1Char(' ')).toStdString());
        QProcess p;
        p.start(QStringLiteral(VELMORA_SERVICE_EXE),
                QStringList{QStringLiteral("--data"), data, QStringLiteral("--seed"), seed} + c.extra);
        ASSERT_TRUE(p.waitForStarted(10000));
        // One option alone ends with status 2, while a pair whose certificate file really holds a
        // key ends with 1.
        if (c.status >= 0) {
            ASSERT_TRUE(p.waitForFinished(30000));
            EXPECT_EQ(p.exitCode(), c.status);
            vlmtest::expectNoSanitizerReport(QStringLiteral("the emulator"), p);
            continue;
        }
        QStringList lines;
        // Two lines on standard output announce the listeners. One wake-up may bring both or just
        // one, hence the inner loop; a timeout or an early exit ends the outer loop and the size
        // check below reports it.
        while (lines.size() < 2 && p.waitForReadyRead(30000))
            while (p.canReadLine()) lines << QString::fromUtf8(p.readLine()).trimmed();
        ASSERT_EQ(lines.size(), 2);
        const int port = lines[0].section(QLatin1Char(':'), -1).toInt();
        auto client = trustingClient(port, certs);
        auto redirect =
            client->Post("/api/Redirect.aspx?sesID=", "srcID=0&refID=0", "application/x-www-form-urlencoded");
        ASSERT_TRUE(redirect);
        EXPECT_EQ(value(redirect->body, "RETURN_WEBAPPURL"),
                  "https://" + lines[1].section(QLatin1Char(' '), -1).toStdString());
        p.terminate();
        EXPECT_TRUE(p.waitForFinished(10000));
        // The report is looked for after the process has ended, since leak checks run at exit.
        vlmtest::expectNoSanitizerReport(QStringLiteral("the emulator"), p);
        EXPECT_EQ(p.exitCode(), 0);
    }
}
