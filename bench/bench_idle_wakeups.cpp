// An idle program: VelmoraFileManager logged on (a saved account, the
// automatic logon) against the emulator, both panes open, nothing
// transferring, against the minimal Qt Widgets program of bench_startup
// (one window, nothing but Qt Widgets) idle beside it. Both run on Qt's
// offscreen platform at the same time, so a round sees the same machine on
// both sides.
//
// A wake-up is a context switch of any thread of the process (voluntary and
// involuntary, from /proc/PID/task/TID/status), summed over the threads
// living at the round's start and end (a thread born meanwhile counts whole).
// The program counts once its logon has been asked and the emulator has then
// seen no request for 5 s. Each round lasts --seconds (12 by default; five
// rounds: a minute); wake-ups a second of each side per round, min / median /
// max, and the program's CPU time. Then the program's threads with the most
// wake-ups over all rounds, by name.
//
// Aim: under 5 wake-ups a second.
//
//   bench_idle_wakeups [--rounds N] [--seconds S] [--quick]
#include "BenchSupport.h"

#include "shell/OptionsMan.h"

#include <Emulator.h>
#include <PropertyList.h>
#include <TestHome.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

using namespace vlmbench;

struct ThreadCount {
    QString name;
    qint64 switches = 0;
};

// Context switches of every thread of a process, by thread id.
QMap<qint64, ThreadCount> threadSwitches(qint64 pid) {
    QMap<qint64, ThreadCount> out;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly)) continue;  // ended meanwhile
        ThreadCount count;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Name:")) count.name = QString::fromUtf8(line.mid(5).trimmed());
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                count.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        out.insert(tid.toLongLong(), count);
    }
    return out;
}

// User and system CPU time of a process, in seconds.
double processCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The switches between two readings, per thread (a thread born meanwhile
// counts whole; one ended meanwhile is lost to both readings).
QMap<qint64, ThreadCount> between(const QMap<qint64, ThreadCount>& a, const QMap<qint64, ThreadCount>& b) {
    QMap<qint64, ThreadCount> out;
    for (auto it = b.cbegin(); it != b.cend(); ++it) {
        ThreadCount c = it.value();
        c.switches -= a.value(it.key()).switches;
        out.insert(it.key(), c);
    }
    return out;
}

qint64 total(const QMap<qint64, ThreadCount>& counts) {
    qint64 n = 0;
    for (const ThreadCount& c : counts) n += c.switches;
    return n;
}

void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    ::kill(pid_t(p.processId()), SIGTERM);
    if (!p.waitForFinished(30000)) p.kill();
    p.waitForFinished(5000);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options = parseOptions(argc, argv);
    bool secondsGiven = false;
    for (int i = 1; i < argc; ++i) secondsGiven = secondsGiven || QByteArray(argv[i]) == "--seconds";
    if (!secondsGiven) options.seconds = options.rounds == 2 && options.seconds < 1 ? 5 : 12;
    printHeader("bench_idle_wakeups: the program idle and logged on vs a minimal Qt Widgets program, wake-ups a second",
                options);

    // HOME and the XDG folders of this process and its children.
    vlmtest::TestHome home;
    QTemporaryDir runtime, bundle;
    timeCommand(QStringLiteral("cp -r '%1/.' '%2'").arg(QStringLiteral(VLM_SOURCE_RESOURCES_DIR), bundle.path()));
    const QString settings = bundle.path() + QStringLiteral("/setting.plist");
    QVariantMap map = vlm::plist::readFile(settings).toMap();
    vlmtest::Emulator emulator;
    map[QStringLiteral("Host1")] = emulator.hostPort();
    map[QStringLiteral("Host2")] = emulator.hostPort();
    vlm::plist::writeFile(settings, map);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("VELMORA_RESOURCES", QFile::encodeName(bundle.path()));
    qputenv("VELMORA_REPORT_SHOWN", "1");
    // The options of a later run (plain http: the emulator has no TLS here),
    // then the account the automatic logon uses.
    vlm::plist::writeFile(OptionsMan::getOptionsFile(), QVariantMap{{QStringLiteral("SystemOptions"),
                                                                     QVariantMap{{QStringLiteral("UseSSL"), false}}}});
    {
        QProcess save;
        const vlmtest::EmulatorUser ann = emulator.normalUser();
        save.start(QStringLiteral(VLM_SAVE_ACCOUNT_PATH), {ann.name, ann.password});
        if (!save.waitForFinished(30000) || save.exitCode() != 0) {
            std::fprintf(stderr, "the account could not be saved: %s\n", save.readAllStandardError().constData());
            return 1;
        }
    }

    QProcess program, minimal;
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
    minimal.setStandardOutputFile(QProcess::nullDevice());
    program.start(QStringLiteral(VLM_PROGRAM_PATH), {});
    minimal.start(QStringLiteral(VLM_MINIMAL_WINDOW_PATH), {});
    if (!program.waitForStarted(30000) || !minimal.waitForStarted(30000)) return 1;

    // Logged on and quiet: the logon asked, then no request for 5 s.
    const QString logonPage = QStringLiteral("/api/secure/ApiLogon.aspx");
    QElapsedTimer clock;
    clock.start();
    qsizetype seen = -1;
    qint64 quietSince = 0;
    for (;;) {
        QThread::msleep(200);
        QCoreApplication::processEvents();
        if (program.state() == QProcess::NotRunning) {
            std::fprintf(stderr, "the program ended before it was idle\n");
            return 1;
        }
        const qsizetype n = emulator.requests().size();
        if (n != seen) {
            seen = n;
            quietSince = clock.elapsed();
        }
        if (!emulator.requests(logonPage).isEmpty() && clock.elapsed() - quietSince > 5000) break;
        if (clock.elapsed() > 180000) {
            std::fprintf(stderr, "no logon, or no quiet, within 3 minutes (%lld requests)\n", qlonglong(seen));
            stop(program);
            stop(minimal);
            return 1;
        }
    }
    std::printf("idle after %.1f s (%lld requests to the emulator)\n", double(clock.elapsed()) / 1000, qlonglong(seen));

    std::vector<double> ours, theirs, cpu;
    QMap<QString, qint64> byName;
    const qsizetype requestsBefore = emulator.requests().size();
    for (int round = 0; round < options.rounds; ++round) {
        const auto a = threadSwitches(program.processId());
        const auto m = threadSwitches(minimal.processId());
        const double cpu0 = processCpuSeconds(program.processId());
        const Clock::time_point t0 = Clock::now();
        QThread::msleep(static_cast<unsigned long>(options.seconds * 1000));
        const auto b = threadSwitches(program.processId());
        const auto n = threadSwitches(minimal.processId());
        const double seconds = secondsBetween(t0, Clock::now());
        const double cpu1 = processCpuSeconds(program.processId());
        const auto d = between(a, b);
        for (const ThreadCount& c : d) byName[c.name] += c.switches;
        ours.push_back(double(total(d)) / seconds);
        theirs.push_back(double(total(between(m, n))) / seconds);
        cpu.push_back((cpu1 - cpu0) / seconds * 100);
        std::printf("round %d: %.2f vs %.2f wake-ups/s, CPU %.2f %% of a core (%s)\n", round + 1, ours.back(),
                    theirs.back(), cpu.back(), qPrintable(loadAverage()));
        std::fflush(stdout);
    }
    const qsizetype requestsDuring = emulator.requests().size() - requestsBefore;

    const Spread o = spreadOf(ours), t = spreadOf(theirs), c = spreadOf(cpu);
    std::printf("idle wake-ups a second: %.2f (%.2f to %.2f) vs the minimal program %.2f (%.2f to %.2f)\n", o.median,
                o.min, o.max, t.median, t.min, t.max);
    std::printf("the program's CPU: %.3f %% of a core (%.3f to %.3f); %lld requests to the emulator meanwhile\n",
                c.median, c.min, c.max, qlonglong(requestsDuring));
    std::vector<std::pair<qint64, QString>> threads;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) threads.emplace_back(it.value(), it.key());
    std::sort(threads.rbegin(), threads.rend());
    std::printf("threads by wake-ups over %d rounds:\n", options.rounds);
    for (size_t i = 0; i < threads.size() && i < 12; ++i)
        std::printf("  %-20s %lld\n", qPrintable(threads[i].second), qlonglong(threads[i].first));
    printFooter();
    stop(program);
    stop(minimal);
    return 0;
}
