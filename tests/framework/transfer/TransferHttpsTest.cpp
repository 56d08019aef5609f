// Certificate checks of file transfers: a download or an upload part to a TLS
// peer whose certificate comes from a test authority is refused, unless the
// setting "ExtraCAFile" names that authority; a trusted host changes nothing.
#include <ClientTest.h>

#include <CurlWrapper.h>
#include <DownloadParameter.h>
#include <FileHandle.h>
#include <Functions.h>
#include <ManageHosts.h>
#include <UploadParameter.h>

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
        if self.path.startswith("/file/DF.aspx"):
            body = b'BEGINSTATUSCODE="0" FILELENGTH="5" />\r\nhello'
        else:
            body = b"<P>RETURN_STATUS=0</P>\r\n<P>RETURN_FILEID=77</P>\r\n"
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

class TransferHttps : public ::testing::Test {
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
    // Status and curl code of a download and of an upload part.
    QStringList transfer() {
        const QString file = m_dir.filePath(QStringLiteral("got.bin"));
        vlmtest::writeFile(file, {});
        DownloadParameter download;
        download.setFileHandle(FileHandle::fileHandleForWritingAtPath(file));
        const QString downloaded = CurlWrapper::DownloadURL(
            QStringLiteral("https://127.0.0.1:%1/file/DF.aspx?sesID=S1&filePath=%%5ca&startByte=0&numBytes=5")
                .arg(m_port),
            download);
        UploadParameter upload;
        upload.setHeader(QStringLiteral("Content-Type: multipart/form-data: boundary=x"));
        upload.setData(QByteArray("--x--\r\n"));
        const QString uploaded = CurlWrapper::UploadFile(
            QStringLiteral("https://127.0.0.1:%1/api/file/Upload.aspx?sesID=S1&shareID=0").arg(m_port), upload);
        auto key = [](const char* name, const QString& reply) {
            return Functions::GetValueByKey(QString::fromLatin1(name), reply);
        };
        return {key("RETURN_STATUS", downloaded), key("CurlErrorCode", downloaded), key("RETURN_STATUS", uploaded),
                key("CurlErrorCode", uploaded), QString::fromLatin1(vlmtest::readFile(file))};
    }

    vlmtest::TestHome m_home;
    vlmtest::FixtureBundle m_bundle;
    vlmtest::ClientSetup m_client;
    QTemporaryDir m_dir;
    QProcess m_server;
    int m_port = 0;
};

TEST_F(TransferHttps, TestAuthorityAcceptedOnlyThroughTheCASetting) {
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.clearHosts();
    hosts.addHost(QStringLiteral("127.0.0.1:%1").arg(m_port), QDateTime::currentDateTime());
    hosts.setWorkingHost(QStringLiteral("127.0.0.1:%1").arg(m_port));
    ASSERT_TRUE(hosts.isTrustHost());

    EXPECT_EQ(transfer(), (QStringList{"3", "60", "3", "60", ""}));
    m_bundle.updateSettings({{"ExtraCAFile", m_dir.path() + QStringLiteral("/ca.pem")}});
    EXPECT_EQ(transfer(), (QStringList{"0", QString(), "0", QString(), "hello"}));
}

}  // namespace
