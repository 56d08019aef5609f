// Certificate checks of the transport: a TLS peer whose certificate comes from
// a test authority is refused, unless the setting "ExtraCAFile" names that
// authority. Nothing else (a trusted host, DebugHost) relaxes the check.
#include <ClientTest.h>
#include <CurlWrapper.h>
#include <Functions.h>
#include <ManageHosts.h>

#include <gtest/gtest.h>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const char* const kServerScript = R"PY(
import ssl, sys, http.server
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        body = b"<P>RETURN_STATUS=0</P>\r\n<P>RETURN_SECURE=yes</P>\r\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const QString d = m_dir.path();
        const QString commands =
            QStringLiteral(
                "cd '%1' && "
                "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=VelmoraTestCA "
                ">/dev/null 2>&1 && "
                "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 "
                ">/dev/null 2>&1 && "
                "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
                "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
                "-extfile ext.cnf >/dev/null 2>&1")
                .arg(d);
        ASSERT_EQ(vlmtest::runCommand(commands), 0);
        m_server.start(QStringLiteral("python3"),
                       {QStringLiteral("-c"), QString::fromLatin1(kServerScript), d + QStringLiteral("/server.pem"),
                        d + QStringLiteral("/server.key")});
        ASSERT_TRUE(m_server.waitForStarted(10000));
        ASSERT_TRUE(m_server.waitForReadyRead(20000));
        m_port = m_server.readLine().trimmed().toInt();
        ASSERT_GT(m_port, 0);
    }
    void TearDown() override {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
    QString request() {
        return CurlWrapper::GetURLReturnValue(QStringLiteral("https://127.0.0.1:%1/api/x.aspx?a=1").arg(m_port));
    }

    vlmtest::TestHome m_home;
    vlmtest::FixtureBundle m_bundle;
    vlmtest::ClientSetup m_client;
    QTemporaryDir m_dir;
    QProcess m_server;
    int m_port = 0;
};

}  // namespace

TEST_F(HttpsTest, TestAuthorityAcceptedOnlyThroughTheCASetting) {
    // The host counts as trusted (never probed): that does not relax TLS.
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.clearHosts();
    hosts.addHost(QStringLiteral("127.0.0.1:%1").arg(m_port), QDateTime::currentDateTime());
    hosts.setWorkingHost(QStringLiteral("127.0.0.1:%1").arg(m_port));
    ASSERT_TRUE(hosts.isTrustHost());

    const QString refused = request();
    EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), refused), "3");
    EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("CurlErrorCode"), refused), "60") << refused.toStdString();

    m_bundle.updateSettings({{"ExtraCAFile", m_dir.path() + QStringLiteral("/ca.pem")}});
    const QString accepted = request();
    EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), accepted), "0") << accepted.toStdString();
    EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("RETURN_SECURE"), accepted), "yes");

    m_bundle.updateSettings({{"ExtraCAFile", ""}});
    EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("CurlErrorCode"), request()), "60")
        << "a kept connection must not carry the authority over";
}
