#include "HttpsPeerTest.h"

namespace vlmtest {

namespace {

// argv: certificate, key, then pairs of a path prefix and its reply body.
const char* const kServerScript = R"PY(
import os, ssl, sys, http.server
replies = [(sys.argv[i], os.fsencode(sys.argv[i + 1])) for i in range(3, len(sys.argv) - 1, 2)]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        body = next(b for p, b in replies if self.path.startswith(p))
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

}  // namespace

void HttpsPeerTest::SetUp() {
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
    ASSERT_EQ(runCommand(commands), 0);
    QStringList arguments = {QStringLiteral("-c"), QString::fromLatin1(kServerScript),
                             d + QStringLiteral("/server.pem"), d + QStringLiteral("/server.key")};
    for (const Reply& reply : replies())
        arguments << QString::fromLatin1(reply.pathPrefix) << QString::fromLatin1(reply.body);
    m_server.start(QStringLiteral("python3"), arguments);
    ASSERT_TRUE(m_server.waitForStarted(10000));
    ASSERT_TRUE(m_server.waitForReadyRead(20000));
    m_port = m_server.readLine().trimmed().toInt();
    ASSERT_GT(m_port, 0);
}

void HttpsPeerTest::TearDown() {
    m_server.kill();
    m_server.waitForFinished(5000);
}

QString HttpsPeerTest::authorityFile() const { return m_dir.path() + QStringLiteral("/ca.pem"); }

}  // namespace vlmtest
