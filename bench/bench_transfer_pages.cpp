// The emulator's transfer pages against outside tools on the same machine:
//
// - download: /file/DF.aspx streaming a 1 GiB file on one kept-alive
//   connection, against nginx (sendfile) serving the same file, or
//   python3 -m http.server when nginx is missing; MiB/s;
// - upload: /api/file/Upload.aspx taking the same 1 GiB in parts of 131,072
//   and of 1,572,864 bytes, against the sink page that reads and drops the
//   same bodies; both driven by one curl run posting every part on one
//   kept-alive connection (curl -K); MiB/s.
//
// The emulator runs in this process with its data on /dev/shm (when it has
// room) and the magicCode check off, as for every client benchmark; the
// files are bob's (ann's space of 2 GiB does not hold two of them).
//
//   bench_transfer_pages [--rounds N] [--seconds S] [--quick] [download|upload]
#include "BenchEmulator.h"

#include <Service.h>
#include <TransferFiles.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using vlmbench::Connection;
using vlmbench::formPost;
using vlmbench::stopChild;

constexpr std::uint64_t kBigSize = 1ULL << 30;
const std::string kBoundary = std::string(27, '-') + "0042731500093";

std::string valueOf(const std::string& reply, const std::string& key) {
    const std::size_t at = reply.find(key + "=");
    if (at == std::string::npos) return {};
    const std::size_t end = reply.find("</P>", at);
    return reply.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

// nginx (or python3's server) serving `root` on `port`; its pid, or -1.
pid_t startFileServer(const QString& prefix, const QString& root, int port, QString* name) {
    const QString nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")});
    QStringList argv;
    if (!nginx.isEmpty()) {
        *name = QStringLiteral("nginx");
        QFile conf(prefix + QStringLiteral("/nginx.conf"));
        if (!conf.open(QIODevice::WriteOnly)) return -1;
        conf.write(QStringLiteral("worker_processes auto;\npid %1/nginx.pid;\nerror_log %1/error.log;\ndaemon off;\n"
                                  "events { worker_connections 1024; }\n"
                                  "http {\n access_log off;\n keepalive_requests 100000000;\n keepalive_timeout 60s;\n"
                                  " client_body_temp_path %1/body; proxy_temp_path %1/proxy;\n"
                                  " fastcgi_temp_path %1/fastcgi; uwsgi_temp_path %1/uwsgi; scgi_temp_path %1/scgi;\n"
                                  " sendfile on; tcp_nodelay on;\n"
                                  " server {\n  listen 127.0.0.1:%2;\n  root %3;\n }\n}\n")
                       .arg(prefix)
                       .arg(port)
                       .arg(root)
                       .toUtf8());
        conf.close();
        argv = {nginx, QStringLiteral("-p"), prefix, QStringLiteral("-c"), conf.fileName()};
    } else {
        *name = QStringLiteral("python3 http.server");
        argv = {QStringLiteral("python3"),     QStringLiteral("-m"),
                QStringLiteral("http.server"), QString::number(port),
                QStringLiteral("--bind"),      QStringLiteral("127.0.0.1"),
                QStringLiteral("--directory"), root};
    }
    std::vector<QByteArray> bytes;
    for (const QString& a : argv) bytes.push_back(a.toLocal8Bit());
    std::vector<char*> args;
    for (QByteArray& b : bytes) args.push_back(b.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(args[0], args.data());
        _exit(127);
    }
    return vlmbench::waitUntilAccepting(pid, port, 1000) ? pid : -1;
}

std::string field(const std::string& name, const std::string& value) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// The parts of the big file as the client's requests, in memory.
std::vector<std::string> partRequests(const QString& bigFile, std::uint64_t partSize, const std::string& target,
                                      const std::string& sid) {
    std::vector<std::string> out;
    QFile in(bigFile);
    if (!in.open(QIODevice::ReadOnly)) return out;
    for (std::uint64_t at = 0; at < kBigSize; at += partSize) {
        const QByteArray data = in.read(static_cast<qint64>(std::min(partSize, kBigSize - at)));
        const std::string head = field("offset", std::to_string(at)) + field("bytes", std::to_string(data.size())) +
                                 field("overwrite", "true") + field("folderPath", "\\") + field("sesID", sid) +
                                 field("fileCaption", "") + field("fileDescr", "") +
                                 field("modifyTime", "03/01/2014 10:20:30") + field("previousModifyTime", "") +
                                 field("fileSize", std::to_string(kBigSize)) + "--" + kBoundary +
                                 "\r\nContent-Disposition: form-data; name=\"KEspGroupUpload\"; "
                                 "filename=\"/home/bob/upload.bin\"\r\nContent-Type: image/jpeg\r\n\r\n";
        const std::string tail = "\r\n--" + kBoundary + "--\r\n";
        const std::size_t length = head.size() + static_cast<std::size_t>(data.size()) + tail.size();
        std::string request = "POST " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Velmora bench\r\nAccept: */*\r\n"
                              "Content-Type: multipart/form-data: boundary=" +
                              kBoundary + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
        request.reserve(request.size() + length);
        request += head;
        request.append(data.constData(), static_cast<std::size_t>(data.size()));
        request += tail;
        out.push_back(std::move(request));
    }
    return out;
}

// Every part, each reply status 0: on one kept-alive connection in order, or
// as the client's parallel blocks send them: the first part alone, the
// middle ones over `connections` connections at once, the last alone.
vlmbench::Side partsSide(int port, std::shared_ptr<std::vector<std::string>> requests, int connections = 1) {
    auto pool = std::make_shared<std::vector<std::unique_ptr<Connection>>>();
    for (int i = 0; i < connections; ++i) pool->push_back(std::make_unique<Connection>(port));
    return [pool, requests]() -> vlmbench::Sample {
        const auto send = [&requests](Connection& c, std::size_t i) {
            std::string reply;
            if (c.roundTrip((*requests)[i], &reply) >= 0 && valueOf(reply, "RETURN_STATUS") == "0") return true;
            std::fprintf(stderr, "part %zu failed: %s\n", i, reply.substr(0, 300).c_str());
            return false;
        };
        const std::size_t n = requests->size();
        if (pool->size() == 1 || n < 3) {
            for (std::size_t i = 0; i < n; ++i)
                if (!send(*pool->front(), i)) return {-1, {}};
            return {static_cast<double>(kBigSize), {}};
        }
        if (!send(*pool->front(), 0)) return {-1, {}};
        std::atomic<std::size_t> next{1};
        std::atomic<bool> failed{false};
        std::vector<std::thread> threads;
        for (auto& c : *pool)
            threads.emplace_back([&, conn = c.get()] {
                for (std::size_t i; !failed && (i = next++) < n - 1;)
                    if (!send(*conn, i)) failed = true;
            });
        for (std::thread& t : threads) t.join();
        if (failed || !send(*pool->front(), n - 1)) return {-1, {}};
        return {static_cast<double>(kBigSize), {}};
    };
}

}  // namespace

int main(int argc, char** argv) {
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    // nginx's workers run as another user: the folder and the file must be readable.
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup |
                          QFileDevice::ExeGroup;
    QFile::setPermissions(dir.path(), readable);
    QDir().mkpath(dir.path() + QStringLiteral("/www"));
    QFile::setPermissions(dir.path() + QStringLiteral("/www"), readable);
    const QString big = dir.path() + QStringLiteral("/www/big.bin");
    {
        QFile f(big);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        QByteArray block(1 << 20, '\0');
        std::uint32_t x = 2463534242u;
        for (std::uint64_t written = 0; written < kBigSize; written += static_cast<std::uint64_t>(block.size())) {
            for (char& c : block) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                c = static_cast<char>(x);
            }
            f.write(block);
        }
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                         QFileDevice::ReadGroup);
    }

    // The emulator's data in memory when there is room: its own disk is not what is measured.
    struct statvfs shm {};
    const bool inMemory =
        ::statvfs("/dev/shm", &shm) == 0 && static_cast<std::uint64_t>(shm.f_bavail) * shm.f_frsize > 4 * kBigSize;
    QTemporaryDir dataDir(inMemory ? QStringLiteral("/dev/shm/vlmbench-XXXXXX")
                                   : dir.path() + QStringLiteral("/data-XXXXXX"));
    velmora::Service service;
    velmora::ServiceOptions o;
    o.dataDir = (dataDir.path() + QStringLiteral("/data")).toStdString();
    o.seedFile = VELMORA_SERVICE_SEED_DIR "/test.json";
    o.pbkdf2Iterations = 1000;
    std::string error;
    if (!service.start(o, &error)) {
        std::fprintf(stderr, "the emulator did not start: %s\n", error.c_str());
        return 1;
    }
    // As every client benchmark runs it: no magicCode check, no body digests in the log.
    service.transfers().setMagicCheck(false);
    service.controls().setBodyDigests(false);
    const int web = service.webPort();
    if (!velmora::placeFile(service, "bob", "\\big.bin", big.toStdString(), 1393669230, &error)) {
        std::fprintf(stderr, "cannot place the file: %s\n", error.c_str());
        return 1;
    }
    std::string reply;
    std::string password;
    for (const velmora::SeedUser& u : velmora::readSeedUsers(o.seedFile))
        if (u.role == "second") password = u.password;
    std::string encoded;
    for (char c : password) {
        static const std::string kEscaped = "%\"^&$#@!()[]{}'=/\\+`, ";
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
        encoded += kEscaped.find(c) == std::string::npos ? std::string(1, c) : c == ',' ? "%2c" : hex;
    }
    Connection logon(web);
    logon.roundTrip(formPost("/api/secure/ApiLogon.aspx?sesID=",
                             "username=bob&password=" + encoded + "&encrypt=false&DeviceID=BENCH&ReturnLogonStatus=1"),
                    &reply);
    const std::string sid = valueOf(reply, "RETURN_SESSIONID");
    if (sid.empty()) {
        std::fprintf(stderr, "logon failed: %s\n", reply.c_str());
        return 1;
    }

    vlmbench::printHeader("bench_transfer_pages: the emulator's transfer pages (rates: ours, then the tool's)",
                          options);
    std::printf("emulator data on %s, magicCode check and log digests off\n",
                inMemory ? "/dev/shm" : "the temporary folder's disk");

    const bool downloads = !options.rest.contains(QStringLiteral("upload"));
    const bool uploads = !options.rest.contains(QStringLiteral("download"));

    // Download.
    const int filePort = vlmbench::freePort();
    QString serverName;
    const pid_t server =
        downloads ? startFileServer(dir.path(), dir.path() + QStringLiteral("/www"), filePort, &serverName) : -1;
    if (downloads && server < 0) {
        std::fprintf(stderr, "no file server for the download baseline\n");
    } else if (downloads) {
        const std::string df = formPost(
            "/file/DF.aspx", "sesID=" + sid + "&filePath=%5Cbig.bin&startByte=0&numBytes=" + std::to_string(kBigSize) +
                                 "&apiVersion=2.2&separator=|&srcID=0&refID=0");
        const std::string get = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Velmora bench\r\n\r\n";
        const auto c = vlmbench::compare(options, vlmbench::streamSide(web, df), vlmbench::streamSide(filePort, get));
        const std::string what = "DF.aspx 1 GiB vs " + serverName.toStdString();
        vlmbench::printComparison(what.c_str(), c, vlmbench::Reading::Speed, 1.0 / (1 << 20), "MiB/s");
        stopChild(server);
    }

    // Upload: the pages' parts from a thin client, against curl streaming the
    // same bytes to the sink in one request, and against the same part bodies
    // sent to the sink.
    int failed = 0;
    const std::string sink = "http://127.0.0.1:" + std::to_string(web) + "/__emulator/sink";
    const vlmbench::Side curlSide = [&big, &sink]() -> vlmbench::Sample {
        const double t =
            vlmbench::timeCommand(QStringLiteral("curl -s -S -f -o /dev/null -H 'Expect:' -X POST -T '%1' '%2'")
                                      .arg(big, QString::fromStdString(sink)));
        if (t < 0) return {-1, {}};
        return {static_cast<double>(kBigSize), t};
    };
    for (std::uint64_t partSize : {std::uint64_t(131072), std::uint64_t(1572864)}) {
        if (!uploads) break;
        const auto toPage = std::make_shared<std::vector<std::string>>(partRequests(
            big, partSize, "/api/file/Upload.aspx?sesID=" + sid + "&shareID=0&checkMaxSubItems=true&srcID=0&refID=0",
            sid));
        const auto toSink =
            std::make_shared<std::vector<std::string>>(partRequests(big, partSize, "/__emulator/sink", sid));
        const std::string size = std::to_string(partSize);
        const auto a = vlmbench::compare(options, partsSide(web, toPage), curlSide);
        vlmbench::printComparison(("Upload.aspx, parts of " + size + " vs curl -T to the sink").c_str(), a,
                                  vlmbench::Reading::Speed, 1.0 / (1 << 20), "MiB/s");
        const auto b = vlmbench::compare(options, partsSide(web, toPage), partsSide(web, toSink));
        vlmbench::printComparison(("Upload.aspx, parts of " + size + " vs the same to the sink").c_str(), b,
                                  vlmbench::Reading::Speed, 1.0 / (1 << 20), "MiB/s");
        // Two parts at once, as the client's parallel blocks send them by default.
        const auto c = vlmbench::compare(options, partsSide(web, toPage, 2), curlSide);
        vlmbench::printComparison(("Upload.aspx, parts of " + size + " on 2 connections vs curl -T").c_str(), c,
                                  vlmbench::Reading::Speed, 1.0 / (1 << 20), "MiB/s");
        // The page stored the file whole.
        const std::string stored = velmora::storedFilePath(service, "bob", "\\upload.bin");
        const bool whole =
            !stored.empty() &&
            vlmbench::timeCommand(QStringLiteral("cmp '%1' '%2'").arg(QString::fromStdString(stored), big)) >= 0;
        if (!whole || a.failed || b.failed || c.failed) ++failed;
        std::printf("  %zu requests a round; the stored file %s\n", toPage->size(),
                    whole ? "equals the source" : "DIFFERS from the source");
    }
    vlmbench::printFooter();
    service.stop();
    return failed ? 1 : 0;
}
