// The service emulator against nginx on the same machine: requests per second
// of a small reply on kept-alive connections (the redirect against nginx
// returning the same text), with one and with eight connections, and a 1 GiB
// streaming reply against nginx serving the same file; then the emulator's
// resident memory after 10,000 requests with 128 KiB bodies.
//
// The emulator runs in a child process of its own (forked before any thread
// starts), so that its memory is its own; both servers are driven by the same
// load generator over raw sockets. nginx comes with `scripts/bootstrap --bench`.
//
//   bench_emulator [--rounds N] [--seconds S] [--quick]
#include "BenchSupport.h"

#include <Pages.h>
#include <Service.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

constexpr std::uint64_t kBigSize = 1ULL << 30;
constexpr int kRequestsPerConnection = 1000;  // one call of a request side, per connection

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int yes = 1;  // as libcurl does
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return fd;
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// One kept-alive connection of the load generator.
class Connection {
public:
    explicit Connection(int port) : m_port(port) {}
    ~Connection() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // Sends the request and reads the whole reply; the body's size, or -1.
    std::int64_t roundTrip(const std::string& request) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (m_fd < 0) m_fd = connectTo(m_port);
            if (m_fd < 0) return -1;
            const std::int64_t n = once(request);
            if (n >= 0) return n;
            ::close(m_fd);
            m_fd = -1;
        }
        return -1;
    }

private:
    std::int64_t once(const std::string& request) {
        std::size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n = ::send(m_fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return -1;
            sent += static_cast<std::size_t>(n);
        }
        m_buf.clear();
        std::size_t headEnd;
        char chunk[65536];
        while ((headEnd = m_buf.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) return -1;
            m_buf.append(chunk, static_cast<std::size_t>(n));
        }
        std::string head = m_buf.substr(0, headEnd);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t cl = head.find("content-length:");
        if (cl == std::string::npos || head.compare(0, 12, "http/1.1 200") != 0) return -1;
        const std::uint64_t length = std::strtoull(head.c_str() + cl + 15, nullptr, 10);
        std::uint64_t have = m_buf.size() - headEnd - 4;
        static thread_local std::vector<char> big(1 << 20);
        while (have < length) {
            const ssize_t n = ::recv(m_fd, big.data(), std::min<std::uint64_t>(big.size(), length - have), 0);
            if (n <= 0) return -1;
            have += static_cast<std::uint64_t>(n);
        }
        return static_cast<std::int64_t>(length);
    }

    int m_port;
    int m_fd = -1;
    std::string m_buf;
};

// `count` connections, each sending `perConnection` requests in its own thread.
vlmbench::Side requestSide(int port, int count, std::string request, int perConnection) {
    auto connections = std::make_shared<std::vector<std::unique_ptr<Connection>>>();
    for (int i = 0; i < count; ++i) connections->push_back(std::make_unique<Connection>(port));
    return [connections, request, perConnection]() -> vlmbench::Sample {
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (auto& c : *connections)
            threads.emplace_back([&, conn = c.get()] {
                for (int i = 0; i < perConnection && !failed; ++i)
                    if (conn->roundTrip(request) < 0) failed = true;
            });
        for (std::thread& t : threads) t.join();
        if (failed) return {-1, {}};
        return {static_cast<double>(connections->size()) * perConnection, {}};
    };
}

vlmbench::Side streamSide(int port, std::string request) {
    auto connection = std::make_shared<Connection>(port);
    return [connection, request]() -> vlmbench::Sample {
        const std::int64_t n = connection->roundTrip(request);
        return {n < 0 ? -1.0 : static_cast<double>(n), {}};
    };
}

std::string post(const std::string& target, const std::string& body) {
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Velmora bench\r\nAccept: */*\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::int64_t residentKiB(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The emulator in a child process: returns its pid, with its two ports.
pid_t startEmulator(const std::string& dataDir, const std::string& bigFile, int* working, int* web) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(fds[1]);
        int ports[2] = {0, 0};
        const bool ok = ::read(fds[0], ports, sizeof ports) == static_cast<ssize_t>(sizeof ports);
        ::close(fds[0]);
        *working = ports[0];
        *web = ports[1];
        return ok && ports[0] > 0 ? pid : -1;
    }
    ::close(fds[0]);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    velmora::Service service;
    // A streaming page of the benchmark's own: the big file whole, behind the
    // header of the service's download streams.
    service.addPages([bigFile](velmora::PageRegistry& registry) {
        velmora::ApiPage page = velmora::apiPage(velmora::SessionRule::None, nullptr,
                                                 {velmora::SessionIn::Body, velmora::BodyKind::Form, {"sesID"}});
        page.neverCompress = true;
        page.stream = [bigFile](velmora::PageContext&) {
            velmora::StreamReply out;
            out.file = bigFile;
            out.length = kBigSize;
            out.header = "BEGINSTATUSCODE=\"0\" FILELENGTH=\"" + std::to_string(kBigSize) + "\" \r\n\r\n";
            return out;
        };
        registry.addApi("/file/BenchStream.aspx", page);
    });
    velmora::ServiceOptions o;
    o.dataDir = dataDir;
    o.seedFile = VELMORA_SERVICE_SEED_DIR "/test.json";
    o.pbkdf2Iterations = 1000;
    std::string error;
    int ports[2] = {0, 0};
    if (service.start(o, &error)) {
        ports[0] = service.port();
        ports[1] = service.webPort();
    } else {
        std::fprintf(stderr, "the emulator did not start: %s\n", error.c_str());
    }
    if (::write(fds[1], ports, sizeof ports) < 0) _exit(1);
    ::close(fds[1]);
    int sig = 0;
    if (ports[0] > 0) sigwait(&signals, &sig);
    service.stop();
    _exit(0);
}

// nginx in the foreground under a prefix of its own; its pid, or -1.
pid_t startNginx(const QString& prefix, int port, const std::string& replyText) {
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
    if (nginx.isEmpty()) {
        std::fprintf(stderr, "nginx is missing: run scripts/bootstrap --bench\n");
        return -1;
    }
    QString escaped;
    for (char c : replyText)
        escaped += c == '\r' ? QStringLiteral("\\r") : c == '\n' ? QStringLiteral("\\n") : QString(QLatin1Char(c));
    QFile conf(prefix + QStringLiteral("/nginx.conf"));
    if (!conf.open(QIODevice::WriteOnly)) return -1;
    conf.write(QStringLiteral(
                   "worker_processes auto;\npid %1/nginx.pid;\nerror_log %1/error.log;\ndaemon off;\n"
                   "events { worker_connections 1024; }\n"
                   "http {\n access_log off;\n keepalive_requests 100000000;\n keepalive_timeout 60s;\n"
                   " client_body_temp_path %1/body; proxy_temp_path %1/proxy; fastcgi_temp_path %1/fastcgi;\n"
                   " uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;\n"
                   " sendfile on; tcp_nodelay on;\n"
                   " server {\n  listen 127.0.0.1:%2;\n  root %1/www;\n"
                   "  location = /api/Redirect.aspx { default_type \"text/html; charset=utf-8\"; return 200 \"%3\"; }\n"
                   " }\n}\n")
                   .arg(prefix)
                   .arg(port)
                   .arg(escaped)
                   .toUtf8());
    conf.close();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const QByteArray exe = nginx.toLocal8Bit(), p = prefix.toLocal8Bit(), c = conf.fileName().toLocal8Bit();
        ::execl(exe.constData(), exe.constData(), "-p", p.constData(), "-c", c.constData(), nullptr);
        _exit(127);
    }
    for (int i = 0; i < 500; ++i) {  // until it accepts
        const int fd = connectTo(port);
        if (fd >= 0) {
            ::close(fd);
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGTERM);
    return -1;
}

void stopChild(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    // nginx's workers run as another user: the folder and the file must be readable.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                          QFileDevice::ExeGroup);
    QDir().mkpath(dir.path() + QStringLiteral("/www"));
    const QString big = dir.path() + QStringLiteral("/www/big.bin");
    {
        QFile f(big);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) ^ (i >> 8));
        for (std::uint64_t written = 0; written < kBigSize; written += static_cast<std::uint64_t>(block.size()))
            f.write(block);
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                         QFileDevice::ReadGroup);
    }

    int working = 0, web = 0;
    const pid_t emulator =
        startEmulator((dir.path() + QStringLiteral("/data")).toStdString(), big.toStdString(), &working, &web);
    if (emulator < 0) return 1;
    // The redirect's reply, served by nginx as the same text.
    Connection probe(working);
    const std::string redirect = post("/api/Redirect.aspx?sesID=", "srcID=0&refID=0");
    const std::string replyText =
        "<P>RETURN_STATUS=0</P>\r\n<P>RETURN_WEBAPPURL=http://127.0.0.1:" + std::to_string(web) + "</P>\r\n";
    if (probe.roundTrip(redirect) != static_cast<std::int64_t>(replyText.size())) {
        std::fprintf(stderr, "the redirect's reply is not the expected text\n");
        stopChild(emulator);
        return 1;
    }
    const int nginxPort = freePort();
    const pid_t nginx = startNginx(dir.path(), nginxPort, replyText);
    if (nginx < 0) {
        stopChild(emulator);
        return 1;
    }

    vlmbench::printHeader("bench_emulator: the service emulator against nginx (rates: ours, then nginx)", options);
    std::printf("a %zu-byte reply on kept-alive connections; a %llu MiB stream on one connection\n", replyText.size(),
                static_cast<unsigned long long>(kBigSize >> 20));
    for (int count : {1, 8}) {
        const auto c = vlmbench::compare(options, requestSide(working, count, redirect, kRequestsPerConnection),
                                         requestSide(nginxPort, count, redirect, kRequestsPerConnection));
        const std::string what = "small reply, " + std::to_string(count) + " connection" + (count > 1 ? "s" : "");
        vlmbench::printComparison(what.c_str(), c, vlmbench::Reading::Speed, 1.0, "req/s");
    }
    {
        const auto c = vlmbench::compare(
            options, streamSide(web, post("/file/BenchStream.aspx", "sesID=")),
            streamSide(nginxPort, "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Velmora bench\r\n\r\n"));
        vlmbench::printComparison("1 GiB stream, 1 connection", c, vlmbench::Reading::Speed, 1.0 / (1 << 20), "MiB/s");
    }
    stopChild(nginx);

    // Memory: 10,000 requests with 128 KiB bodies (a form page's field).
    const std::int64_t before = residentKiB(emulator);
    const std::string bigBody = "sesID=&parentPath=" + std::string(128 * 1024, 'p') +
                                "&recursive=0&fetchMethod=0&fetchNumber=3000&newReturn=1&srcID=0&refID=0";
    const std::string bigRequest = post("/api/file/GetFolderFileList.aspx?sesID=", bigBody);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            Connection c(web);
            for (int i = 0; i < 10000 / 8; ++i)
                if (c.roundTrip(bigRequest) < 0) ++failures;
        });
    for (std::thread& t : threads) t.join();
    const std::int64_t after = residentKiB(emulator);
    std::printf("emulator RSS: %.1f MB at the start, %.1f MB after 10,000 requests of 128 KiB bodies (%d failed)\n",
                static_cast<double>(before) / 1024.0, static_cast<double>(after) / 1024.0, failures.load());
    vlmbench::printFooter();
    stopChild(emulator);
    return failures ? 1 : 0;
}
