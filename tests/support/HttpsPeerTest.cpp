/*
 * Gives a test an HTTPS peer of its own: openssl makes a test authority and a server certificate
 * signed by it, then python3 serves the scripted replies over TLS on a loopback port. SetUp keeps
 * that order because the peer loads the certificate and key as it starts, and its port is known
 * only once it has bound. TearDown kills and reaps the child whose pid SetUp left in m_server.
 */
#include "HttpsPeerTest.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>

// Handed to posix_spawnp, so the peer runs with the test's own environment.
extern char** environ;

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
    // The peer is reached by address, so its certificate needs the subjectAltName for 127.0.0.1.
    // The steps are chained with &&, so a failing one skips the rest.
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
    // With -c, python's sys.argv[0] is "-c", so the certificate and key land in sys.argv[1] and
    // [2].
    std::vector<QByteArray> arguments = {"python3", "-c", kServerScript,
                                         QFile::encodeName(d + QStringLiteral("/server.pem")),
                                         QFile::encodeName(d + QStringLiteral("/server.key"))};
    // One reply makes len(sys.argv) 5, so the script's range(3, 4, 2) yields just index 3, the
    // prefix, with the body at 4.
    for (const Reply& reply : replies()) {
        arguments.push_back(reply.pathPrefix);
        arguments.push_back(reply.body);
    }
    // These point into the buffers of arguments, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (QByteArray& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Its first line is its port; what it says on stderr (the handshakes the
    // client refuses) is not shown.
    int out[2];
    // Both ends close on exec; the dup2 onto stdout makes the copy the child keeps. The parent
    // closes its write end after the spawn, so a peer that dies gives end of file, not a wait for
    // the deadline.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawnp(&m_server, "python3", &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        // TearDown must not signal a pid that a failed spawn left undefined.
        m_server = -1;
        ::close(out[0]);
        FAIL() << "python3 did not start";
    }
    QByteArray line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each poll waits at most 100 ms, so the 20 second limit holds even for a silent peer.
    while (!line.contains('\n') && std::chrono::steady_clock::now() < end) {
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        char buffer[64];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0)
            line.append(buffer, qsizetype(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(out[0]);
    // Without a number in the line this is 0 and the assertion fails; m_server is still set, so
    // TearDown ends the peer.
    m_port = line.trimmed().toInt();
    ASSERT_GT(m_port, 0);
}

void HttpsPeerTest::TearDown() {
    // The test also keeps -1 from kill(), where it means every process the caller may signal.
    if (m_server > 0) {
        ::kill(m_server, SIGKILL);
        while (::waitpid(m_server, nullptr, 0) < 0 && errno == EINTR) {}
        m_server = -1;
    }
}

QString HttpsPeerTest::authorityFile() const { return m_dir.path() + QStringLiteral("/ca.pem"); }

}  // namespace vlmtest
