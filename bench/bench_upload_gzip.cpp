// Upload of one file against the outside tools, in the same run, each side a
// process of its own:
//
// - random data (1 GiB) under a listed extension (".zip": not compressed), at
//   the settings the program ships ("ChangeSpeed" "": parts of 131,072 bytes,
//   two at a time; "DebugLog" "1"), then the same with "ChangeSpeed" "1":
//   ours against curl streaming the file to the emulator's sink (`curl -X
//   POST -T file`: `--data-binary @file` reads the file into memory and fails
//   at 1 GiB with "out of memory"; the aim with "ChangeSpeed" "1" is 0.9 of
//   it) and against a thin client posting the same parts (the offsets and
//   lengths our side sent in its warm-up) on raw sockets with nothing around
//   them, the first alone, the middle ones on two connections at once, the
//   last alone, as the service needs them: the upload page's own ceiling for
//   those parts (the aim at the shipped settings is 0.9 of it);
// - text (1 GiB of C headers, repeated) and random data (1 GiB) uploaded
//   with compression at the shipped settings: ours (logon, the reader
//   compressing parts on N cores, parallel parts) against `pigz -9 -p N -c
//   file > /dev/null` (both pinned with taskset to the same N cores: the aim
//   is 0.9 of pigz), against `gzip -9 -c file > /dev/null` (one core: the
//   compressor's own ceiling) and against curl to the sink.
//
// Ours uploads as the transfer queue does, with a progress object: the
// file's digest, computed on its own thread beside the parts and sent once
// ready, is cancelled when the last part is done (without one the call waits
// for the whole file's digest: --without-progress measures that).
//
// Per side: MB/s of the file's bytes, CPU seconds (user + system, wait4),
// bytes on the wire (ours: the request bodies the emulator logged; the thin
// client's: its request bodies; curl to the sink: the file; the compressors: their output), the
// emulator's CPU during the run, and for ours also the rate of the upload
// call alone (without the process's start-up and logon). Ratios ours / side
// per round, min/median/max. Rounds alternate the order of the sides
// after one warm-up of each; in a round each side runs until at least
// --seconds (2 s) of its time passed, its rate over all its runs. After each
// case: the CPU of each thread of ours' last run and of the emulator's
// threads during it (where the time goes); with --profile DIR one more run
// of ours, not counted, under `perf record --call-graph dwarf` and the emulator
// under `perf record -g`; with --wrap "CMD" every run of ours runs under CMD
// (e.g. "valgrind --tool=callgrind --callgrind-out-file=DIR/ours.%p": the
// instructions of ours, steady on a busy machine; its rates are then not
// ours).
//
// The emulator runs in a child process (started before any thread), its
// data and the files on /dev/shm when there is room, with its digest check
// and the log's body digests off, on the cores this process may use less
// those of --cores (it stands for the service's machine).
//
//   bench_upload_gzip [--rounds N] [--seconds S] [--quick] [--size MiB] [--cores LIST]
//                     [--only shipped|plain|text|random] [--profile DIR] [--without-progress] [--wrap "CMD"]
//   bench_upload_gzip --client HOST USER PASSWORD FILE SVRPATH CHANGESPEED WIREFILE [--without-progress]
//                     (our side, one run; CHANGESPEED "shipped": it and "DebugLog" as shipped)
//   bench_upload_gzip --thin PORT FILE PLANDIR (the thin client, one run)
#include "BenchEmulator.h"
#include "BenchSupport.h"
#include "ThinUpload.h"

#include <ManageHosts.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <Service.h>
#include <TestHome.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>

#include <ProgressCallback.h>
#include <PropertyList.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

QPair<QString, QString> seedUser(const char* role) {
    QFile seed(QStringLiteral(VELMORA_SERVICE_SEED_DIR "/test.json"));
    if (!seed.open(QIODevice::ReadOnly)) return {};
    for (const QJsonValue& u : QJsonDocument::fromJson(seed.readAll()).object().value("users").toArray())
        if (u.toObject().value("role").toString() == QLatin1String(role))
            return {u.toObject().value("name").toString(), u.toObject().value("password").toString()};
    return {};
}

void pointAt(const QString& host) {
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.clearHosts();
    hosts.addHost(host, QDateTime::currentDateTime());
    hosts.checkHost(host, true);
    TransferApiUtil::shareTransferApiUtil().setUniqueIdentifierOfDevice(QStringLiteral("bench-device"));
}

// Bytes this process wrote (files and sockets alike).
quint64 writtenBytes() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("wchar:")) return line.mid(6).trimmed().toULongLong();
    return 0;
}

// CPU seconds (user, system) of each thread of a process, by thread id.
struct ThreadCpu {
    double user = 0, system = 0;
};

std::map<long, ThreadCpu> threadCpu(const QString& pid) {
    std::map<long, ThreadCpu> out;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    for (const QString& tid :
         QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/task/%2/stat").arg(pid, tid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13) continue;
        out[tid.toLong()] = {double(fields[11].toLongLong()) / tick, double(fields[12].toLongLong()) / tick};
    }
    return out;
}

// "main 0.52+0.31, 0.40+0.90, ..." (user+system CPU s): the threads that used
// at least 10 ms, the busiest first; `main` is the process's first thread.
QString threadLine(const std::map<long, ThreadCpu>& threads, long mainTid) {
    std::vector<std::pair<long, ThreadCpu>> v(threads.begin(), threads.end());
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
        return a.second.user + a.second.system > b.second.user + b.second.system;
    });
    QStringList parts;
    for (const auto& [tid, t] : v)
        if (t.user + t.system >= 0.01)
            parts << QStringLiteral("%1%2+%3")
                         .arg(tid == mainTid ? QStringLiteral("main ") : QString())
                         .arg(t.user, 0, 'f', 2)
                         .arg(t.system, 0, 'f', 2);
    return parts.join(QStringLiteral(", "));
}

// Our side, one upload in this process.
int runClient(int argc, char** argv) {
    if (argc < 9) return 2;
    const vlmbench::Clock::time_point started = vlmbench::Clock::now();
    QCoreApplication app(argc, argv);
    vlmtest::FixtureBundle bundle;
    const QString host = QString::fromLocal8Bit(argv[2]);
    const QVariantMap shipped = vlm::plist::readFile(QStringLiteral(VLM_SOURCE_SETTINGS)).toMap();
    // "shipped": "ChangeSpeed" and "DebugLog" as the program ships them (the
    // debug log then written to this process's home).
    const bool asShipped = QByteArray(argv[7]) == "shipped";
    bundle.updateSettings(
        {{"Host1", host},
         {"Host2", host},
         {"DebugLog", asShipped ? shipped.value(QStringLiteral("DebugLog")) : QVariant(QStringLiteral("0"))},
         {"ChangeSpeed",
          asShipped ? shipped.value(QStringLiteral("ChangeSpeed")) : QVariant(QString::fromLocal8Bit(argv[7]))},
         {"FilterZipFileType", shipped.value(QStringLiteral("FilterZipFileType"))}});
    pointAt(host);
    if (TransferApiUtil::Logon(QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4])) != KespNoError)
        return 3;
    TransferInfo info;
    info.setLocFile(QString::fromLocal8Bit(argv[5]));
    info.setSvrFile(QString::fromLocal8Bit(argv[6]));
    // With a progress object, as the transfer queue uploads: the file's digest
    // (computed beside the parts, sent once ready) is cancelled when the last
    // part is done instead of being waited for.
    if (!(argc > 9 && QByteArray(argv[9]) == "--without-progress"))
        info.setProgress(std::make_shared<TrueProgressCallback>());
    UploadFileInfo uploadInfo;
    const quint64 before = writtenBytes();
    const vlmbench::Clock::time_point called = vlmbench::Clock::now();
    const quint64 code = TransferApiUtil::UploadFile(&info, &uploadInfo);
    const double call = vlmbench::secondsBetween(called, vlmbench::Clock::now());
    const quint64 wire = writtenBytes() - before;
    if (code != KespNoError) std::fprintf(stderr, "upload: code %llu\n", static_cast<unsigned long long>(code));
    QFile out(QString::fromLocal8Bit(argv[8]));
    // The bytes this process wrote, and the seconds of the upload call alone.
    if (out.open(QIODevice::WriteOnly)) out.write(QByteArray::number(wire) + ' ' + QByteArray::number(call, 'f', 6));
    out.close();
    // Where this process's CPU went, thread by thread (the upload's own).
    QFile threads(QString::fromLocal8Bit(argv[8]) + QStringLiteral(".threads"));
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    if (threads.open(QIODevice::WriteOnly))
        threads.write((threadLine(threadCpu(QStringLiteral("self")), long(::getpid())) +
                       QStringLiteral("; %1 minor page faults; the upload call %2 s, after %3 s of start-up and logon")
                           .arg(self.ru_minflt)
                           .arg(call, 0, 'f', 3)
                           .arg(vlmbench::secondsBetween(started, called), 0, 'f', 3))
                          .toUtf8());
    threads.close();
    std::fflush(stderr);
    std::_Exit(code == KespNoError ? 0 : 4);  // pooled connections stay open for the life of the process
}

struct Run {
    double seconds = -1;  // wall; negative: failed
    double cpu = 0;       // user + system
};

Run spawnAndWait(const std::vector<std::string>& args) {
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed (%s %d): %s ...\n", WIFEXITED(status) ? "exit code" : "signal",
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status),
                     args.size() > 3 ? args[3].c_str() : args[0].c_str());
        return run;
    }
    run.seconds = wall;
    run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

// CPU seconds a process has used so far (/proc/<pid>/stat).
double processCpu(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> v) { return vlmbench::spreadOf(std::move(v)).median; }

// The cores of a list as taskset reads it ("4-7", "0,2,5-6"); false when it
// does not parse.
bool coresOf(const QString& list, cpu_set_t& set) {
    CPU_ZERO(&set);
    for (const QString& item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList ends = item.split(QLatin1Char('-'));
        bool a = false, b = true;
        const int from = ends.value(0).toInt(&a);
        const int to = ends.size() > 1 ? ends.value(1).toInt(&b) : from;
        if (!a || !b || ends.size() > 2 || from < 0 || to < from || to >= CPU_SETSIZE) return false;
        for (int c = from; c <= to; ++c) CPU_SET(c, &set);
    }
    return CPU_COUNT(&set) > 0;
}

qint64 fileSize(const QString& path) { return QFileInfo(path).size(); }

bool makeTextFile(const QString& path, qint64 size) {
    // Real text: the system's C headers, repeated to the size.
    const QString seed = path + QStringLiteral(".seed");
    if (vlmtest::runCommand(QStringLiteral("find /usr/include -name '*.h' -type f -print0 | sort -z | "
                                           "xargs -0 cat > '%1'")
                                .arg(seed)) != 0 ||
        fileSize(seed) < (1 << 20))
        return false;
    const bool ok = vlmtest::runCommand(QStringLiteral("while cat '%1'; do :; done 2>/dev/null | head -c %2 > '%3'")
                                            .arg(seed)
                                            .arg(size)
                                            .arg(path)) == 0;
    QFile::remove(seed);
    return ok && fileSize(path) == size;
}

struct Part {
    qint64 offset = 0, bytes = 0;
};

// The parts of our side's last upload in the emulator's log (since it was
// cleared), and the bytes of their bodies.
std::vector<Part> loggedParts(const QString& webBase, qint64* bodyBytes = nullptr) {
    QByteArray out;
    vlmtest::runCommand(QStringLiteral("curl -s '%1/__emulator/log'").arg(webBase), &out);
    std::vector<Part> parts;
    if (bodyBytes) *bodyBytes = 0;
    const QRegularExpression offsetRe(QStringLiteral("name=\"offset\"\\r\\n\\r\\n(\\d+)\\r\\n"));
    const QRegularExpression bytesRe(QStringLiteral("name=\"bytes\"\\r\\n\\r\\n(\\d+)\\r\\n"));
    for (const QJsonValue& r : QJsonDocument::fromJson(out).object().value("requests").toArray()) {
        const QJsonObject o = r.toObject();
        if (o.value("path").toString().compare(QStringLiteral("/api/file/Upload.aspx"), Qt::CaseInsensitive) != 0)
            continue;
        if (bodyBytes) *bodyBytes += qint64(o.value("bodySize").toDouble());
        const QString body = o.value("body").toString();
        const auto a = offsetRe.match(body), b = bytesRe.match(body);
        if (a.hasMatch() && b.hasMatch()) parts.push_back({a.captured(1).toLongLong(), b.captured(1).toLongLong()});
    }
    return parts;
}

// The thin client's plan for the file's parts in those offsets and lengths
// (ThinUpload.h), for the thin client's process: every request's heads and
// tail in "<dir>/heads", a line "offset bytes request-head-length
// form-head-length tail-length" per request in "<dir>/plan". Returns the
// bytes of the request bodies, 0 on failure.
qint64 writeThinPlan(const QString& file, const std::vector<Part>& parts, const QString& name, const QString& address,
                     const QString& sessionID, const QString& dir) {
    if (parts.size() < 3) return 0;
    std::vector<vlmbench::ThinPart> thinParts;
    for (const Part& p : parts) thinParts.push_back({p.offset, p.bytes});
    const vlmbench::ThinPlan plan = vlmbench::thinPlan(fileSize(file), thinParts, name, address, sessionID);
    if (plan.items.size() != parts.size()) return 0;
    QByteArray lines;
    for (const vlmbench::ThinItem& i : plan.items)
        lines += QByteArray::number(i.offset) + ' ' + QByteArray::number(i.bytes) + ' ' +
                 QByteArray::number(i.request) + ' ' + QByteArray::number(i.form) + ' ' + QByteArray::number(i.tail) +
                 '\n';
    QFile h(dir + QStringLiteral("/heads")), l(dir + QStringLiteral("/plan"));
    if (!h.open(QIODevice::WriteOnly) || h.write(plan.heads) != plan.heads.size() || !l.open(QIODevice::WriteOnly) ||
        l.write(lines) != lines.size())
        return 0;
    return plan.bodyBytes;
}

// The thin client: the plan's parts posted on raw sockets as the service
// needs them, the first alone, the middle ones on two connections at once,
// the last alone; nothing but the bytes of the requests and the replies.
int runThin(int argc, char** argv) {
    if (argc < 5) return 2;
    const int port = std::atoi(argv[2]);
    const QString dir = QString::fromLocal8Bit(argv[4]);
    QFile h(dir + QStringLiteral("/heads")), l(dir + QStringLiteral("/plan"));
    if (!h.open(QIODevice::ReadOnly) || !l.open(QIODevice::ReadOnly)) return 3;
    vlmbench::ThinPlan plan;
    plan.heads = h.readAll();
    qint64 at = 0;
    for (const QByteArray& line : l.readAll().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 5) continue;
        const vlmbench::ThinItem i{f[0].toLongLong(), f[1].toLongLong(), f[2].toLongLong(),
                                   f[3].toLongLong(), f[4].toLongLong(), at};
        at += i.request + i.form + i.tail;
        plan.items.push_back(i);
    }
    const std::vector<vlmbench::ThinItem>& items = plan.items;
    const int file = ::open(argv[3], O_RDONLY | O_CLOEXEC);
    if (file < 0 || items.size() < 3 || at != plan.heads.size()) return 3;
    const int socks[2] = {vlmbench::connectLoopback(port), vlmbench::connectLoopback(port)};
    if (socks[0] < 0 || socks[1] < 0) return 4;
    std::string buffers[2], replies[2];
    if (!vlmbench::thinRequest(socks[0], file, plan, items.front(), buffers[0], replies[0])) {
        std::fprintf(stderr, "thin: the first part failed: %s\n", replies[0].substr(0, 400).c_str());
        return 5;
    }
    std::atomic<size_t> next{1};
    std::atomic<bool> ok{true};
    auto middle = [&](int k) {
        for (size_t i; ok && (i = next++) + 1 < items.size();)
            if (!vlmbench::thinRequest(socks[k], file, plan, items[i], buffers[k], replies[k])) ok = false;
    };
    std::thread second(middle, 1);
    middle(0);
    second.join();
    if (!ok || !vlmbench::thinRequest(socks[0], file, plan, items.back(), buffers[0], replies[0])) return 5;
    return 0;
}

struct Side {
    QString name;
    std::vector<std::string> command;  // empty: ours
    qint64 wire = 0;                   // bytes on the wire or written (tools); ours: measured per run
    std::vector<double> rate, cpu, wires, service, call;  // call: ours' upload call alone, MB/s
    bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--client") return runClient(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--thin") return runThin(argc, argv);
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    const int rounds = options.rounds == 5 ? 3 : options.rounds;
    auto option = [&](const char* name, const QString& fallback) {
        const qsizetype at = options.rest.indexOf(QString::fromLatin1(name));
        return at >= 0 && at + 1 < options.rest.size() ? options.rest[at + 1] : fallback;
    };
    const qint64 size = option("--size", QStringLiteral("1024")).toLongLong() << 20;
    const QString cores = option("--cores", QStringLiteral("4-7"));
    const QString only = option("--only", QString());
    const QString profile = option("--profile", QString());
    const bool withoutProgress = options.rest.contains(QStringLiteral("--without-progress"));
    // Ours run under a command (its words split at spaces), e.g. "valgrind
    // --tool=callgrind": instruction counts, which a busy machine leaves as
    // they are. Its rates are then not ours.
    std::vector<std::string> wrap;
    for (const QString& word : option("--wrap", QString()).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        wrap.push_back(word.toStdString());
    // The number of cores in the list, as taskset reads it.
    QByteArray nproc;
    vlmtest::runCommand(QStringLiteral("taskset -c '%1' nproc").arg(cores), &nproc);
    const QString n = QString::fromLatin1(nproc.trimmed());
    if (n.toInt() <= 0) {
        std::fprintf(stderr, "bad --cores %s\n", qPrintable(cores));
        return 2;
    }
    const QString firstCore = cores.split(QRegularExpression(QStringLiteral("[-,]"))).first();

    struct statvfs fs {};
    const bool shm =
        ::statvfs("/dev/shm", &fs) == 0 && quint64(fs.f_bavail) * fs.f_frsize > quint64(5 * size + (1 << 30));
    QTemporaryDir work(shm ? QStringLiteral("/dev/shm/bench_upload_gzip-XXXXXX") : QDir::tempPath() + "/bug-XXXXXX");
    const QString text = work.filePath(QStringLiteral("text.txt"));
    const QString random = work.filePath(QStringLiteral("random.bin"));
    const QString plain = work.filePath(QStringLiteral("random.zip"));
    if (!makeTextFile(text, size) ||
        vlmtest::runCommand(QStringLiteral("head -c %1 /dev/urandom > '%2'").arg(size).arg(random)) != 0 ||
        ::link(QFile::encodeName(random).constData(), QFile::encodeName(plain).constData()) != 0) {
        std::fprintf(stderr, "cannot write the files\n");
        return 1;
    }
    // The emulator stands for the service, which runs on a machine of its
    // own: it runs on the cores this process may use less ours' (all of them
    // when nothing is left), so that it takes no CPU from the side measured on
    // ours' cores and none from pigz's.
    cpu_set_t emulatorCores;
    {
        cpu_set_t own, ours;
        if (::sched_getaffinity(0, sizeof own, &own) != 0 || !coresOf(cores, ours)) CPU_ZERO(&own);
        CPU_ZERO(&emulatorCores);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &own) && !CPU_ISSET(c, &ours)) CPU_SET(c, &emulatorCores);
    }
    QStringList emulatorList;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &emulatorCores)) emulatorList << QString::number(c);
    // The emulator without its digest check and the log's body digests.
    const vlmbench::EmulatorChild emulator = vlmbench::startEmulatorChild(
        work.filePath(QStringLiteral("data")).toStdString(),
        [emulatorCores](velmora::Service&) {
            // Before the emulator makes its threads: they inherit it.
            if (CPU_COUNT(&emulatorCores) > 0) ::sched_setaffinity(0, sizeof emulatorCores, &emulatorCores);
        },
        [](velmora::Service& service, std::string*) {
            service.controls().setBodyDigests(false);
            service.transfers().setMagicCheck(false);
            return true;
        });
    if (emulator.pid < 0) return 1;
    const int working = emulator.working, web = emulator.web;
    auto stopEmulator = [&emulator] { emulator.stop(); };
    const QString host = QStringLiteral("127.0.0.1:%1").arg(working);
    const QString webBase = QStringLiteral("http://127.0.0.1:%1").arg(web);

    QCoreApplication app(argc, argv);
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    bundle.updateSettings({{"Host1", host}, {"Host2", host}, {"DebugLog", "0"}});
    pointAt(host);
    const auto ann = seedUser("normal");
    if (TransferApiUtil::Logon(ann.first, ann.second) != KespNoError) {
        std::fprintf(stderr, "logon failed\n");
        stopEmulator();
        return 1;
    }
    const QString session = TransferApiUtil::shareTransferApiUtil().sessionID();
    const QString sink = webBase + QStringLiteral("/__emulator/sink");
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString wireFile = work.filePath(QStringLiteral("wire"));
    // Removes the file a case stored (ours and the thin client both store it
    // under the local file's name) for good, so that it does not count against
    // the account's space in the next case. The uploads ran in other
    // processes: this one's tree lists the folder afresh first, as the delete
    // leaves out items its tree does not hold.
    auto removeStored = [](const QStringList& paths) {
        PathTreeController& tree = TransferApiUtil::sharePathTreeController();
        tree.ClearSvrPathTree();
        if (tree.InitSvrPathTree() != KespNoError) return;
        QStringList found;
        for (const QString& path : paths) {
            std::shared_ptr<PathInfo> item;
            if (tree.FindPath(path, item, false) == KespNoError && item) found << path;
        }
        QString lockRet;
        const quint64 code =
            found.isEmpty() ? KespNoError : TransferApiUtil::DeletePaths(found, nullptr, false, &lockRet);
        if (code != KespNoError)
            std::fprintf(stderr, "cannot remove %s: code %llu\n", qPrintable(found.join(QStringLiteral(", "))),
                         static_cast<unsigned long long>(code));
    };

    std::printf(
        "Upload of one file on the gzip road, %lld MiB (%s); compressors pinned to cores %s, the emulator to %s (%s)\n",
        size >> 20, shm ? "files on /dev/shm" : "files on disk", qPrintable(cores),
        emulatorList.isEmpty() ? "any" : qPrintable(emulatorList.join(QLatin1Char(','))),
        qPrintable(vlmbench::loadAverage()));
    std::fflush(stdout);

    struct Case {
        const char* what;
        QString file;
        const char* changeSpeed;
        bool compressed;
    };
    // "shipped": "ChangeSpeed" and "DebugLog" as the program ships them.
    const Case cases[] = {
        {"shipped", plain, "shipped", false},
        {"plain", plain, "1", false},
        {"text", text, "shipped", true},
        {"random", random, "shipped", true},
    };
    qint64 stamp = 1600000000;
    bool anyFailed = false;
    for (const Case& c : cases) {
        if (!only.isEmpty() && only != QLatin1String(c.what)) continue;
        const QString svrPath = QStringLiteral("/Documents/ours-") + QFileInfo(c.file).fileName();
        const QStringList caseFiles = {QStringLiteral("/Documents/") + QFileInfo(c.file).fileName()};
        std::vector<std::string> ours = {"taskset",
                                         "-c",
                                         cores.toStdString(),
                                         self.toStdString(),
                                         "--client",
                                         host.toStdString(),
                                         ann.first.toStdString(),
                                         ann.second.toStdString(),
                                         c.file.toStdString(),
                                         svrPath.toStdString(),
                                         c.changeSpeed,
                                         wireFile.toStdString()};
        if (withoutProgress) ours.push_back("--without-progress");
        auto sh = [](const QString& command) {
            return std::vector<std::string>{"/bin/sh", "-c", command.toStdString()};
        };
        std::vector<Side> sides;
        sides.push_back({QStringLiteral("ours"), {}, 0, {}, {}, {}, {}, {}, false});
        sides.push_back(
            {QStringLiteral("curl -T (POST) to the sink"),
             sh(QStringLiteral("curl -s -S -f -o /dev/null -H 'Expect:' -X POST -T '%1' '%2'").arg(c.file, sink)),
             size,
             {},
             {},
             {},
             {},
             {},
             false});
        if (c.compressed) {
            QByteArray out;
            vlmtest::runCommand(QStringLiteral("pigz -9 -p %1 -c '%2' | wc -c").arg(n, c.file), &out);
            const qint64 gz = out.trimmed().toLongLong();
            sides.push_back(
                {QStringLiteral("pigz -9 -p %1 (same cores)").arg(n),
                 sh(QStringLiteral("taskset -c '%1' pigz -9 -p %2 -c '%3' > /dev/null").arg(cores, n, c.file)),
                 gz,
                 {},
                 {},
                 {},
                 {},
                 {},
                 false});
            sides.push_back({QStringLiteral("gzip -9 (one core)"),
                             sh(QStringLiteral("taskset -c %1 gzip -9 -c '%2' > /dev/null").arg(firstCore, c.file)),
                             gz,
                             {},
                             {},
                             {},
                             {},
                             {},
                             false});
        }
        // One upload of ours; with `profile`, both processes under `perf
        // record -g` (into the profile folder). The threads' CPU of the last
        // run is kept for the report.
        QString clientThreads, serviceThreads;
        auto uploadOnce = [&](const QString& profile, double* seconds, double* cpu, double* service,
                              double* call) -> bool {
            QString lockRet;
            TransferApiUtil::DeletePaths({svrPath}, nullptr, false, &lockRet);
            struct utimbuf times {};
            times.actime = times.modtime = time_t(++stamp);
            ::utime(QFile::encodeName(c.file).constData(), &times);
            vlmtest::runCommand(QStringLiteral("curl -s -o /dev/null -d '' '%1/__emulator/log/clear'").arg(webBase));
            std::vector<std::string> command = ours;
            command.insert(command.begin() + 3, wrap.begin(), wrap.end());
            pid_t perf = -1;
            if (!profile.isEmpty()) {
                const std::string prefix = (profile + QLatin1Char('/') + QLatin1String(c.what)).toStdString();
                // Ours with stacks from the debug information: libcurl and the C
                // library keep no frame pointers.
                command.insert(command.begin() + 3, {"perf", "record", "-q", "--call-graph", "dwarf,16384", "-F",
                                                     "1999", "-o", prefix + "-ours.data", "--"});
                const std::string pid = std::to_string(emulator.pid), out = prefix + "-emulator.data";
                const char* args[] = {"perf", "record", "-q", "-g", "-p", pid.c_str(), "-o", out.c_str(), nullptr};
                if (posix_spawnp(&perf, "perf", nullptr, nullptr, const_cast<char**>(args), environ) != 0) perf = -1;
                ::usleep(300000);  // perf attached
            }
            const std::map<long, ThreadCpu> serviceBefore = threadCpu(QString::number(emulator.pid));
            const double before = processCpu(emulator.pid);
            const Run r = spawnAndWait(command);
            *service = processCpu(emulator.pid) - before;
            std::map<long, ThreadCpu> serviceAfter = threadCpu(QString::number(emulator.pid));
            for (auto& [tid, t] : serviceAfter) {
                const auto it = serviceBefore.find(tid);
                if (it == serviceBefore.end()) continue;
                t.user -= it->second.user;
                t.system -= it->second.system;
            }
            if (perf > 0) {
                ::kill(perf, SIGINT);
                ::waitpid(perf, nullptr, 0);
            }
            if (r.seconds <= 0) return false;
            QFile wire(wireFile);
            *call = wire.open(QIODevice::ReadOnly) ? wire.readAll().split(' ').value(1).toDouble() : 0;
            QFile threads(wireFile + QStringLiteral(".threads"));
            clientThreads = threads.open(QIODevice::ReadOnly) ? QString::fromUtf8(threads.readAll()) : QString();
            serviceThreads = threadLine(serviceAfter, long(emulator.pid));
            *seconds = r.seconds;
            *cpu = r.cpu;
            return true;
        };
        // Each side runs until at least --seconds of its time passed in a
        // round; its rate is over all its runs.
        auto runOurs = [&](Side& side, bool counted) -> bool {
            double spent = 0, cpu = 0, service = 0, calls = 0;
            int runs = 0;
            do {
                double seconds = 0, oneCpu = 0, oneService = 0, call = 0;
                if (!uploadOnce(QString(), &seconds, &oneCpu, &oneService, &call)) return false;
                spent += seconds;
                calls += call;
                cpu += oneCpu;
                service += oneService;
                ++runs;
            } while (counted && spent < options.seconds);
            if (counted) {
                qint64 bodies = 0;
                loggedParts(webBase, &bodies);
                side.rate.push_back(double(size) * runs / 1e6 / spent);
                side.cpu.push_back(cpu / runs);
                side.wires.push_back(double(bodies));
                side.service.push_back(service / runs);
                if (calls > 0) side.call.push_back(double(size) * runs / 1e6 / calls);
            }
            return true;
        };
        auto runTool = [&](Side& side, bool counted) -> bool {
            double spent = 0, cpu = 0, service = 0;
            int runs = 0;
            do {
                const double before = processCpu(emulator.pid);
                const Run r = spawnAndWait(side.command);
                service += processCpu(emulator.pid) - before;
                if (r.seconds <= 0) return false;
                spent += r.seconds;
                cpu += r.cpu;
                ++runs;
            } while (counted && spent < options.seconds);
            if (counted) {
                side.rate.push_back(double(size) * runs / 1e6 / spent);
                side.cpu.push_back(cpu / runs);
                side.wires.push_back(double(side.wire));
                side.service.push_back(service / runs);
            }
            return true;
        };
        // Warm-up: each side once (the page cache, the emulator's workers);
        // the parts of our warm-up give curl's parts.
        bool failed = !runOurs(sides[0], false);
        if (!c.compressed && !failed) {
            const std::vector<Part> parts = loggedParts(webBase);
            const QString partsDir = work.filePath(QStringLiteral("parts"));
            QDir().mkpath(partsDir);
            const QString address =
                TransferApiUtil::getURLAfterLogon(false, QStringLiteral("/Documents"), false, false);
            // The thin client replaces the file ours stored, as each run of ours
            // replaces the one before: a second 1 GiB file beside it would not
            // fit the account's 2 GiB.
            const qint64 bytes = writeThinPlan(c.file, parts, QFileInfo(c.file).fileName(), address, session, partsDir);
            if (bytes > 0)
                sides.push_back({QStringLiteral("thin client, the same %1 parts").arg(parts.size()),
                                 {"taskset", "-c", cores.toStdString(), self.toStdString(), "--thin",
                                  std::to_string(QUrl(address).port()), c.file.toStdString(), partsDir.toStdString()},
                                 bytes,
                                 {},
                                 {},
                                 {},
                                 {},
                                 {},
                                 false});
            else
                std::fprintf(stderr, "cannot write the thin client's plan (%zu parts logged)\n", parts.size());
        }
        // The compressors need no warm-up of their own: the file is in the
        // page cache by now.
        for (size_t k = 1; k < sides.size() && !failed; ++k)
            if (!sides[k].name.contains(QLatin1String("gzip"))) failed = !runTool(sides[k], false);
        for (int round = 0; round < rounds && !failed; ++round) {
            // Each round starts with another side.
            for (size_t i = 0; i < sides.size() && !failed; ++i) {
                const size_t k = (i + size_t(round)) % sides.size();
                failed = k == 0 ? !runOurs(sides[0], true) : !runTool(sides[k], true);
            }
        }
        if (failed) {
            std::printf("%-8s FAILED\n", c.what);
            anyFailed = true;
            removeStored(caseFiles);
            continue;
        }
        const Side& o = sides[0];
        std::printf("%s (%s, ChangeSpeed %s):\n", c.what, c.compressed ? "compressed" : "not compressed",
                    qstrcmp(c.changeSpeed, "shipped") == 0 ? "and DebugLog as shipped" : c.changeSpeed);
        std::printf("  %-40s %8.1f MB/s %7.2f CPU s %8.1f MiB of bodies, emulator %.2f CPU s\n", "ours", median(o.rate),
                    median(o.cpu), median(o.wires) / (1 << 20), median(o.service));
        std::printf("  %-40s %8.1f MB/s (the process without its start-up and logon)\n", "ours, the upload call alone",
                    median(o.call));
        for (size_t k = 1; k < sides.size(); ++k) {
            std::vector<double> ratio;
            for (size_t r = 0; r < o.rate.size(); ++r) ratio.push_back(o.rate[r] / sides[k].rate[r]);
            const vlmbench::Spread s = vlmbench::spreadOf(ratio);
            std::printf(
                "  %-40s %8.1f MB/s %7.2f CPU s %8.1f MiB, emulator %.2f CPU s | ours / it: min %.2f median %.2f max "
                "%.2f (%zu rounds)\n",
                qPrintable(sides[k].name), median(sides[k].rate), median(sides[k].cpu),
                double(sides[k].wire) / (1 << 20), median(sides[k].service), s.min, s.median, s.max, ratio.size());
        }
        std::printf("  threads of ours' last run, CPU s user+system: %s\n", qPrintable(clientThreads));
        std::printf("  emulator's threads in that run: %s\n", qPrintable(serviceThreads));
        if (!profile.isEmpty()) {
            double seconds = 0, cpu = 0, service = 0, call = 0;
            if (uploadOnce(profile, &seconds, &cpu, &service, &call))
                std::printf("  profiled run (not counted): %.1f MB/s; perf data in %s/%s-{ours,emulator}.data\n",
                            double(size) / 1e6 / seconds, qPrintable(profile), c.what);
        }
        std::fflush(stdout);
        removeStored(caseFiles);
        QDir(work.filePath(QStringLiteral("parts"))).removeRecursively();
    }
    std::printf("%s at the end\n", qPrintable(vlmbench::loadAverage()));
    std::fflush(stdout);  // _Exit below flushes nothing
    stopEmulator();
    // _Exit skips destructors: the files and the emulator's data (several GiB,
    // in memory on /dev/shm) go first.
    work.remove();
    std::_Exit(anyFailed ? 1 : 0);
}
