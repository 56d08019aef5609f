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
#include "BenchEmulator.h"

#include <Pages.h>
#include <Service.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using vlmbench::Connection;
using vlmbench::formPost;
using vlmbench::stopChild;

constexpr std::uint64_t kBigSize = 1ULL << 30;
constexpr int kRequestsPerConnection = 1000;  // one call of a request side, per connection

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

// A streaming page of the benchmark's own: the big file whole, behind the
// header of the service's download streams.
void addStreamPage(velmora::Service& service, const std::string& bigFile) {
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
}

std::int64_t residentKiB(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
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
    return vlmbench::waitUntilAccepting(pid, port, 500) ? pid : -1;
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

    const vlmbench::EmulatorChild child = vlmbench::startEmulatorChild(
        (dir.path() + QStringLiteral("/data")).toStdString(),
        [bigFile = big.toStdString()](velmora::Service& service) { addStreamPage(service, bigFile); });
    if (child.pid < 0) return 1;
    const pid_t emulator = child.pid;
    const int working = child.working, web = child.web;
    // The redirect's reply, served by nginx as the same text.
    Connection probe(working);
    const std::string redirect = formPost("/api/Redirect.aspx?sesID=", "srcID=0&refID=0");
    const std::string replyText =
        "<P>RETURN_STATUS=0</P>\r\n<P>RETURN_WEBAPPURL=http://127.0.0.1:" + std::to_string(web) + "</P>\r\n";
    if (probe.roundTrip(redirect) != static_cast<std::int64_t>(replyText.size())) {
        std::fprintf(stderr, "the redirect's reply is not the expected text\n");
        stopChild(emulator);
        return 1;
    }
    const int nginxPort = vlmbench::freePort();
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
            options, vlmbench::streamSide(web, formPost("/file/BenchStream.aspx", "sesID=")),
            vlmbench::streamSide(nginxPort,
                                 "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Velmora bench\r\n\r\n"));
        vlmbench::printComparison("1 GiB stream, 1 connection", c, vlmbench::Reading::Speed, 1.0 / (1 << 20), "MiB/s");
    }
    stopChild(nginx);

    // Memory: 10,000 requests with 128 KiB bodies (a form page's field).
    const std::int64_t before = residentKiB(emulator);
    const std::string bigBody = "sesID=&parentPath=" + std::string(128 * 1024, 'p') +
                                "&recursive=0&fetchMethod=0&fetchNumber=3000&newReturn=1&srcID=0&refID=0";
    const std::string bigRequest = formPost("/api/file/GetFolderFileList.aspx?sesID=", bigBody);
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
