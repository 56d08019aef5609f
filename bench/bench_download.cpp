// Download of one file against curl fetching the same stream: the client's
// whole road (logon, listing, the requests of one stream or of parallel
// ranges, the ordered writer, the ".part" renamed) in a process of its own,
// against `curl -d '<the request's body>' .../file/DF.aspx -o file` of the
// file in one request, in the same rounds (BenchSupport.h: alternating, a
// warm-up, each side downloading until at least --seconds passed). For both:
// MB/s (median over the rounds), CPU seconds and peak RSS of one download
// (wait4 and /usr/bin/time of each process, medians), and the ratio of
// speeds per round.
//
// Cases: 1 GiB with ranges off and on; and, under the emulator's cap of
// 10 MB/s per connection, 100 MiB with ranges on (the adaptive limit stays
// at 2 ranges with the setting "ChangeSpeed" off, the default; with it on,
// up to 7) against curl's one connection.
//
// The emulator runs in a child process started before any thread, its data
// on /dev/shm when there is room, with request-body digests off.
//
//   bench_download [--rounds N] [--quick] [--only 0|1|2] [--change-speed]
//   bench_download --client HOST USER PASSWORD PATH SIZE LOCAL RANGES CHANGESPEED   (our side, one run)
#include "BenchBundle.h"
#include "BenchEmulator.h"

#include <ProgressCallback.h>
#include <ResultCode.h>
#include <Service.h>
#include <TestHome.h>
#include <TransferApiUtil.h>
#include <TransferFiles.h>
#include <TransferInfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr quint64 kBig = 1ull << 30;
constexpr quint64 kCapped = 100ull << 20;
constexpr qint64 kCapBytesPerSecond = 10000000;

// The emulator's files: the big one and the capped one, bob's.
bool placeFiles(velmora::Service& service, const QString& source, std::string* error) {
    service.controls().setBodyDigests(false);
    return velmora::placeFile(service, "bob", "\\big.bin", source.toStdString() + "/big.bin", 1393669230, error) &&
           velmora::placeFile(service, "bob", "\\capped.bin", source.toStdString() + "/capped.bin", 1393669230, error);
}

void pointAt(const QString& host) {
    vlmbench::pointClientAt(host);
    TransferApiUtil::shareTransferApiUtil().setUniqueIdentifierOfDevice(QStringLiteral("bench-device"));
}

// Our side, one download in this process.
int runClient(int argc, char** argv) {
    if (argc < 10) return 2;
    QCoreApplication app(argc, argv);
    vlmtest::FixtureBundle bundle;
    if (!vlmbench::useShippedBundle(bundle)) return 4;
    const QString host = QString::fromLocal8Bit(argv[2]);
    bundle.updateSettings({{"Host1", host},
                           {"Host2", host},
                           {"TransferThreadPool", QString::fromLocal8Bit(argv[8])},
                           {"ChangeSpeed", QString::fromLocal8Bit(argv[9])}});
    pointAt(host);
    if (TransferApiUtil::Logon(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4])) != KespNoError)
        return 3;
    TransferInfo info;
    info.setSvrFile(QString::fromLocal8Bit(argv[5]));
    info.setBytes(QByteArray(argv[6]).toULongLong());
    info.setLocFile(QString::fromLocal8Bit(argv[7]));
    info.setProgress(std::make_shared<TrueProgressCallback>());
    const quint64 code = TransferApiUtil::DownloadFile(&info);
    if (code != KespNoError) std::fprintf(stderr, "download: code %llu\n", static_cast<unsigned long long>(code));
    std::fflush(stderr);
    std::_Exit(code == KespNoError ? 0 : 4);  // pooled connections stay open for the life of the process
}

struct Run {
    double seconds = -1;  // wall; negative: failed
    double cpu = 0;       // user + system
    double rssMiB = 0;    // peak
};

// Runs the command under /usr/bin/time, whose own small process forks it:
// the peak RSS of a process spawned from this one would start at ours.
Run spawnAndWait(const std::vector<std::string>& command, const std::string& rssFile) {
    std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", rssFile};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Run run;
    const vlmbench::Clock::time_point t0 = vlmbench::Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    const double wall = vlmbench::secondsBetween(t0, vlmbench::Clock::now());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    run.seconds = wall;
    run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    QFile rss(QString::fromStdString(rssFile));
    run.rssMiB = rss.open(QIODevice::ReadOnly) ? rss.readAll().trimmed().toDouble() / 1024.0 : 0;
    return run;
}

double median(std::vector<double> v) { return vlmbench::spreadOf(std::move(v)).median; }

// A side that downloads the file once a call, in a process of its own,
// keeping each timed call's CPU time and peak RSS (the first call, the
// warm-up, is not kept).
vlmbench::Side processSide(std::vector<std::string> command, std::string rssFile, std::string output, quint64 size,
                           std::vector<Run>* kept) {
    auto calls = std::make_shared<int>(0);
    return [=]() -> vlmbench::Sample {
        const Run run = spawnAndWait(command, rssFile);
        QFile::remove(QString::fromStdString(output));
        if (run.seconds <= 0) return {-1, {}};
        if ((*calls)++ > 0) kept->push_back(run);
        return {double(size), run.seconds};
    };
}

struct Case {
    const char* what;
    QString path;
    quint64 size;
    bool ranges;
    bool capped;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--client") return runClient(argc, argv);
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    // Three rounds unless asked for others (a round downloads 1 GiB at least twice).
    vlmbench::Options roundOptions = options;
    if (options.rounds == 5) roundOptions.rounds = 3;
    // --only N: one case (0 to 2); --change-speed: the setting "ChangeSpeed" "1" on our side.
    const qsizetype onlyAt = options.rest.indexOf(QStringLiteral("--only"));
    const int only = onlyAt >= 0 && onlyAt + 1 < options.rest.size() ? options.rest[onlyAt + 1].toInt() : -1;
    const bool changeSpeed = options.rest.contains(QStringLiteral("--change-speed"));

    // The files, and the emulator's data, on /dev/shm when it has room.
    struct statvfs fs {};
    const bool shm = ::statvfs("/dev/shm", &fs) == 0 && quint64(fs.f_bavail) * fs.f_frsize > 5 * kBig;
    QTemporaryDir work(shm ? QStringLiteral("/dev/shm/bench_download-XXXXXX") : QDir::tempPath() + "/bd-XXXXXX");
    const QString source = work.filePath(QStringLiteral("source"));
    QDir().mkpath(source);
    if (vlmtest::runCommand(QStringLiteral("head -c %1 /dev/urandom > '%2/big.bin' && head -c %3 /dev/urandom > "
                                           "'%2/capped.bin'")
                                .arg(kBig)
                                .arg(source)
                                .arg(kCapped)) != 0)
        return 1;
    const vlmbench::EmulatorChild emulator = vlmbench::startEmulatorChild(
        work.filePath(QStringLiteral("data")).toStdString(), {},
        [&source](velmora::Service& service, std::string* error) { return placeFiles(service, source, error); });
    if (emulator.pid < 0) return 1;
    const auto stopEmulator = [&emulator] { emulator.stop(); };
    const QString host = QStringLiteral("127.0.0.1:%1").arg(emulator.working);

    // A session for curl's requests: the parent's own logon (as bob, whose
    // storage holds the files).
    QCoreApplication app(argc, argv);
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    bundle.updateSettings({{"Host1", host}, {"Host2", host}});
    pointAt(host);
    const auto bob = vlmbench::seedUser("second");
    if (TransferApiUtil::Logon(bob.first, bob.second) != KespNoError) {
        std::fprintf(stderr, "logon failed\n");
        stopEmulator();
        return 1;
    }
    const QString webBase = QStringLiteral("http://127.0.0.1:%1").arg(emulator.web);
    const QString session = TransferApiUtil::shareTransferApiUtil().sessionID();
    auto control = [&](const QString& args) {
        return vlmtest::runCommand(
            QStringLiteral("curl -s -o /dev/null -d '%1' %2/__emulator/fault").arg(args, webBase));
    };

    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString out = work.filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    const Case cases[] = {
        {"1 GiB, ranges off", QStringLiteral("/big.bin"), kBig, false, false},
        {"1 GiB, ranges on", QStringLiteral("/big.bin"), kBig, true, false},
        {"100 MiB at 10 MB/s per connection, ranges on", QStringLiteral("/capped.bin"), kCapped, true, true},
    };
    std::printf("Download of one file against curl -d of the same stream (%s, %s)\n",
                shm ? "files on /dev/shm" : "files on disk", vlmbench::loadAverage().toUtf8().constData());
    for (int k = 0; k < 3; ++k) {
        const Case& c = cases[k];
        if (only >= 0 && only != k) continue;
        control(c.capped ? QStringLiteral("page=/file/DF.aspx&bytesPerSecond=%1").arg(kCapBytesPerSecond)
                         : QStringLiteral("page=/file/DF.aspx&bytesPerSecond=0"));
        const std::string body =
            QStringLiteral("sesID=%1&filePath=%2&startByte=0&numBytes=%3&apiVersion=2.2&separator=|")
                .arg(session, TransferApiUtil::EncodeURL(QStringLiteral("\\") + c.path.mid(1)))
                .arg(c.size)
                .toStdString();
        const std::string curlOut = (out + QStringLiteral("/curl.bin")).toStdString();
        const std::string rssFile = (out + QStringLiteral("/rss.txt")).toStdString();
        const std::string ourOut = (out + QStringLiteral("/ours.bin")).toStdString();
        const std::vector<std::string> curl = {
            "curl", "-s", "-f", "-d", body, (webBase + "/file/DF.aspx").toStdString(), "-o", curlOut};
        const std::vector<std::string> ours = {self.toStdString(),       "--client",
                                               host.toStdString(),       bob.first.toStdString(),
                                               bob.second.toStdString(), c.path.toStdString(),
                                               std::to_string(c.size),   ourOut,
                                               c.ranges ? "1" : "0",     changeSpeed ? "1" : "0"};
        std::vector<Run> ourRuns, curlRuns;
        const vlmbench::Comparison compared =
            vlmbench::compare(roundOptions, processSide(ours, rssFile, ourOut, c.size, &ourRuns),
                              processSide(curl, rssFile, curlOut, c.size, &curlRuns));
        if (compared.failed) {
            std::printf("%-48s FAILED\n", c.what);
            continue;
        }
        auto medianOf = [](const std::vector<Run>& runs, double Run::*field) {
            std::vector<double> v;
            for (const Run& r : runs) v.push_back(r.*field);
            return median(v);
        };
        const vlmbench::Spread r = vlmbench::spreadOf(vlmbench::ratiosOf(compared, vlmbench::Reading::Speed));
        std::printf(
            "%-48s ours %7.1f MB/s %5.2f CPU s %6.1f MiB RSS | curl %7.1f MB/s %5.2f CPU s %6.1f MiB RSS | ratio min "
            "%.2f median %.2f max %.2f (%zu rounds)\n",
            c.what, median(compared.ours) / 1e6, medianOf(ourRuns, &Run::cpu), medianOf(ourRuns, &Run::rssMiB),
            median(compared.tool) / 1e6, medianOf(curlRuns, &Run::cpu), medianOf(curlRuns, &Run::rssMiB), r.min,
            r.median, r.max, compared.ours.size());
        std::fflush(stdout);
    }
    control(QStringLiteral("page=/file/DF.aspx&bytesPerSecond=0"));
    stopEmulator();
    // _Exit skips destructors: the files (over 2 GiB, in memory on /dev/shm) go first.
    work.remove();
    std::_Exit(0);
}
