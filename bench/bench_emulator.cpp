// The service emulator against nginx on the same machine: requests per second
// of a small reply on kept-alive connections (the redirect against nginx
// returning the same text), with one and with eight connections, and a 1 GiB
// streaming reply against nginx serving the same file; then the emulator's
// resident memory after 10,000 requests with 128 KiB bodies. Then by folder
// size: listings of folders of 2,000, 20,000 and 100,000 items (the client's
// compressed request) against nginx sending the same reply from a file, and
// placements of 2,000, 10,000 and 50,000 files into a new folder (the file
// control, one request a file) against nginx storing the same files by PUT;
// each size's cost per item shows how the work grows with the folder.
//
// The emulator runs in a child process of its own (forked before any thread
// starts), so that its memory is its own; both servers are driven by the same
// load generator over raw sockets. nginx comes with `scripts/bootstrap --bench`.
//
//   bench_emulator [--rounds N] [--seconds S] [--quick] [folders]
//
// `folders` runs the rows by folder size alone.
#include "BenchEmulator.h"

#include <Pages.h>
#include <Service.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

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

// nginx in the foreground under a prefix of its own, serving `www` and the
// given locations, its files named after `tag`; its pid, or -1.
pid_t startNginxWith(const QString& prefix, int port, const QString& tag, const QString& workers,
                     const QString& locations) {
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
    if (nginx.isEmpty()) {
        std::fprintf(stderr, "nginx is missing: run scripts/bootstrap --bench\n");
        return -1;
    }
    QFile conf(prefix + QStringLiteral("/%1.conf").arg(tag));
    if (!conf.open(QIODevice::WriteOnly)) return -1;
    conf.write(
        QStringLiteral("worker_processes %4;\npid %1/%3.pid;\nerror_log %1/error-%3.log;\ndaemon off;\n"
                       "events { worker_connections 1024; }\n"
                       "http {\n access_log off;\n keepalive_requests 100000000;\n keepalive_timeout 60s;\n"
                       " client_body_temp_path %1/body; proxy_temp_path %1/proxy; fastcgi_temp_path %1/fastcgi;\n"
                       " uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;\n"
                       " sendfile on; tcp_nodelay on;\n"
                       " server {\n  listen 127.0.0.1:%2;\n  root %1/www;\n%5 }\n}\n")
            .arg(prefix)
            .arg(port)
            .arg(tag, workers, locations)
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

// nginx answering the redirect page with `replyText`.
pid_t startNginx(const QString& prefix, int port, const std::string& replyText) {
    QString escaped;
    for (char c : replyText)
        escaped += c == '\r' ? QStringLiteral("\\r") : c == '\n' ? QStringLiteral("\\n") : QString(QLatin1Char(c));
    return startNginxWith(prefix, port, QStringLiteral("nginx"), QStringLiteral("auto"),
                          QStringLiteral("  location = /api/Redirect.aspx { default_type \"text/html; charset=utf-8\"; "
                                         "return 200 \"%1\"; }\n")
                              .arg(escaped));
}

// ---- Folder sizes: listings and placements ----

// The listed folders' sizes, and the placed folders'.
constexpr int kListedSizes[] = {2000, 20000, 100000};
constexpr int kPlacedSizes[] = {2000, 10000, 50000};

QString listedFolder(int items) { return QStringLiteral("Many%1").arg(items); }

// The test seed with the normal user's storage also holding a folder of each
// listed size ("file 000000.txt" on, 100 bytes each).
bool writeFolderSeed(const QString& path) {
    QFile in(QStringLiteral(VELMORA_SERVICE_SEED_DIR "/test.json"));
    if (!in.open(QIODevice::ReadOnly)) return false;
    QJsonObject seed = QJsonDocument::fromJson(in.readAll()).object();
    QJsonArray users = seed.value(QStringLiteral("users")).toArray();
    for (qsizetype u = 0; u < users.size(); ++u) {
        QJsonObject user = users[u].toObject();
        if (user.value(QStringLiteral("role")).toString() != QLatin1String("normal")) continue;
        QJsonArray tree = user.value(QStringLiteral("tree")).toArray();
        for (int items : kListedSizes) {
            QJsonArray files;
            for (int i = 0; i < items; ++i)
                files.append(
                    QJsonObject{{QStringLiteral("name"), QStringLiteral("file %1.txt").arg(i, 6, 10, QLatin1Char('0'))},
                                {QStringLiteral("size"), 100}});
            tree.append(QJsonObject{{QStringLiteral("name"), listedFolder(items)},
                                    {QStringLiteral("folder"), true},
                                    {QStringLiteral("items"), files}});
        }
        user.insert(QStringLiteral("tree"), tree);
        users[u] = user;
    }
    seed.insert(QStringLiteral("users"), users);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(seed).toJson(QJsonDocument::Compact)) > 0;
}

// Percent-encoding of a form value, as the client sends it.
std::string formValue(const QString& text) { return QUrl::toPercentEncoding(text).toStdString(); }

// A session of the seed's normal user on the web-application host; "" when
// the logon fails.
std::string logOn(int web) {
    const auto [name, password] = vlmbench::seedUser("normal");
    Connection c(web);
    std::string reply;
    const std::string body = "username=" + formValue(name) + "&password=" + formValue(password);
    if (c.roundTrip(formPost("/api/secure/ApiLogon.aspx?sesID=", body), &reply) < 0) return {};
    const std::size_t at = reply.find("RETURN_SESSIONID=");
    if (at == std::string::npos) return {};
    const std::size_t end = reply.find('<', at);
    return reply.substr(at + 17, end == std::string::npos ? std::string::npos : end - at - 17);
}

// The listing request of a folder as the client sends it (compressed reply).
std::string listingRequest(const std::string& session, int items) {
    return formPost("/api/file/GetFolderFileList.aspx?sesID=" + session,
                    "parentPath=" + formValue(QStringLiteral("\\") + listedFolder(items)) +
                        "&recursive=1&fetchMethod=2&fetchNumber=" + std::to_string(items + 100) +
                        "&newReturn=1&velmorazip=true");
}

// nginx serving `www` as static files and storing PUT bodies below `dav`.
pid_t startNginxForFolders(const QString& prefix, int port) {
    return startNginxWith(
        prefix, port, QStringLiteral("nginx-folders"), QStringLiteral("1"),
        QStringLiteral("  location /dav/ { root %1; dav_methods PUT; create_full_put_path on; }\n").arg(prefix));
}

// Listings of folders of each listed size against nginx serving the same
// reply's bytes, and placements of each placed size's files into a new folder
// against nginx storing the same files by PUT. The emulator child holds the
// listed folders (its seed).
int runFolderRows(const vlmbench::Options& options, const QString& dir, const vlmbench::EmulatorChild& child,
                  double seedSeconds) {
    const int nginxPort = vlmbench::freePort();
    QDir().mkpath(dir + QStringLiteral("/dav"));
    QFile::setPermissions(dir + QStringLiteral("/dav"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther |
                              QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup);
    const std::string session = logOn(child.web);
    if (session.empty()) {
        std::fprintf(stderr, "the logon to the emulator failed\n");
        return 1;
    }
    // The replies, as nginx's files.
    for (int items : kListedSizes) {
        Connection c(child.web);
        std::string reply;
        if (c.roundTrip(listingRequest(session, items), &reply, std::string::npos) < 0 || reply.empty()) return 1;
        QFile f(dir + QStringLiteral("/www/listing%1.txt").arg(items));
        if (!f.open(QIODevice::WriteOnly) || f.write(reply.data(), qint64(reply.size())) != qint64(reply.size()))
            return 1;
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                         QFileDevice::ReadGroup);
    }
    const pid_t nginx = startNginxForFolders(dir, nginxPort);
    if (nginx < 0) return 1;
    std::printf("emulator's start with a seed of %d items in three folders: %.2f s\n",
                kListedSizes[0] + kListedSizes[1] + kListedSizes[2], seedSeconds);
    std::printf("listings: GetFolderFileList (compressed) vs nginx sending the same reply from a file; items/s\n");
    bool failed = false;
    for (int items : kListedSizes) {
        const auto listing = [](int port, std::string request, int units) -> vlmbench::Side {
            auto c = std::make_shared<Connection>(port);
            return [c, request, units]() -> vlmbench::Sample { return {c->roundTrip(request) < 0 ? -1.0 : units, {}}; };
        };
        const std::string get = "GET /listing" + std::to_string(items) +
                                ".txt HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Velmora bench\r\n\r\n";
        const auto c = vlmbench::compare(options, listing(child.web, listingRequest(session, items), items),
                                         listing(nginxPort, get, items));
        const std::string what = "listing of " + std::to_string(items) + " items";
        vlmbench::printComparison(what.c_str(), c, vlmbench::Reading::Cost, 1.0, "items/s");
        if (!c.failed)
            std::printf("  %.2f us an item (ours), %.3f us (nginx)\n", 1e6 / vlmbench::spreadOf(c.ours).median,
                        1e6 / vlmbench::spreadOf(c.tool).median);
        failed = failed || c.failed;
    }
    std::printf(
        "placements: files of 1 KiB into a new folder, one request each, through the emulator's file "
        "control vs nginx storing them by PUT; files/s\n");
    const std::string content(1024, 'b');
    int calls = 0;
    for (int files : kPlacedSizes) {
        const auto place = [&, files](bool ours) -> vlmbench::Side {
            return [&, files, ours]() -> vlmbench::Sample {
                Connection c(ours ? child.working : nginxPort);
                const int call = ++calls;
                for (int i = 0; i < files; ++i) {
                    const QString name = QStringLiteral("file %1.txt").arg(i, 6, 10, QLatin1Char('0'));
                    std::string target;
                    if (ours)
                        target = "/__emulator/file/place?user=" + formValue(vlmbench::seedUser("normal").first) +
                                 "&path=" + formValue(QStringLiteral("\\Placed%1\\").arg(call) + name);
                    else
                        target = "/dav/placed" + std::to_string(call) + "/" + formValue(name);
                    const std::string request = std::string(ours ? "POST " : "PUT ") + target +
                                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Velmora bench\r\n"
                                                "Content-Length: " +
                                                std::to_string(content.size()) + "\r\n\r\n" + content;
                    if (c.roundTrip(request) < 0) return {-1, {}};
                }
                return {double(files), {}};
            };
        };
        const auto c = vlmbench::compare(options, place(true), place(false));
        const std::string what = "placing " + std::to_string(files) + " files";
        vlmbench::printComparison(what.c_str(), c, vlmbench::Reading::Cost, 1.0, "files/s");
        if (!c.failed)
            std::printf("  %.1f us a file (ours), %.1f us (nginx)\n", 1e6 / vlmbench::spreadOf(c.ours).median,
                        1e6 / vlmbench::spreadOf(c.tool).median);
        failed = failed || c.failed;
    }
    stopChild(nginx);
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    const bool foldersOnly = options.rest.contains(QStringLiteral("folders"));
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    // nginx's workers run as another user: the folder and the file must be readable.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                          QFileDevice::ExeGroup);
    QDir().mkpath(dir.path() + QStringLiteral("/www"));
    // The folder rows' emulator, with its large folders: forked before any thread.
    const QString folderSeed = dir.path() + QStringLiteral("/folders.json");
    if (!writeFolderSeed(folderSeed)) return 1;
    const vlmbench::Clock::time_point seedStart = vlmbench::Clock::now();
    const vlmbench::EmulatorChild folders = vlmbench::startEmulatorChild(
        (dir.path() + QStringLiteral("/folderData")).toStdString(), {}, {}, folderSeed.toStdString());
    const double seedSeconds = vlmbench::secondsBetween(seedStart, vlmbench::Clock::now());
    if (folders.pid < 0) return 1;
    const struct StopAtEnd {
        const vlmbench::EmulatorChild& child;
        ~StopAtEnd() { child.stop(); }
    } stopFolders{folders};
    if (foldersOnly) {
        vlmbench::printHeader("bench_emulator: listings and placements by folder size against nginx", options);
        const int rc = runFolderRows(options, dir.path(), folders, seedSeconds);
        vlmbench::printFooter();
        return rc;
    }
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
    const int folderRows = runFolderRows(options, dir.path(), folders, seedSeconds);
    vlmbench::printFooter();
    stopChild(emulator);
    return failures || folderRows ? 1 : 0;
}
