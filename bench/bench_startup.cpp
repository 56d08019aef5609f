// Start-up: the time from starting VelmoraFileManager to its main window
// shown, against a minimal Qt Widgets program (bench_minimal_window: one
// window, nothing but Qt Widgets linked) shown the same way, both on Qt's
// offscreen platform. Each side reports "main window shown" in the first turn
// of its event loop after show(); the timed span ends at that line, where
// the resident set is read, after which the program is stopped (not timed).
// The program gets a fresh home (its options as a first run has them: SSL
// on), a runtime folder and a bundle of its own, with the shipped settings
// but for the service's address: the emulator (in this process).
#include "BenchSupport.h"

#include <Emulator.h>
#include <PropertyList.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

struct Run {
    QTemporaryDir home, runtime;
};

// The resident set of a process, in KiB (-1 when it cannot be read).
long residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Starts the program; the seconds until it said its window has shown, and
// its resident set then (*rss, KiB).
double timeToShown(const QString& program, const QStringList& arguments, const QProcessEnvironment& env, long* rss) {
    QProcess p;
    p.setProcessEnvironment(env);
    const auto t0 = vlmbench::Clock::now();
    p.start(program, arguments);
    QByteArray out;
    double shown = -1;
    while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
        p.waitForReadyRead(50);
        out += p.readAllStandardOutput();
        if (out.contains("main window shown")) {
            shown = vlmbench::secondsBetween(t0, vlmbench::Clock::now());
            *rss = residentKiB(p.processId());
            break;
        }
        if (vlmbench::secondsBetween(t0, vlmbench::Clock::now()) > 60) break;
    }
    if (p.state() != QProcess::NotRunning) {
        ::kill(p.processId(), SIGTERM);
        if (!p.waitForFinished(30000)) p.kill();
    }
    p.waitForFinished(5000);
    return shown;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    const QString minimal = QStringLiteral(VLM_MINIMAL_WINDOW_PATH);
    const QString program = QStringLiteral(VLM_PROGRAM_PATH);

    QTemporaryDir home, runtime, bundle;
    vlmbench::timeCommand(
        QStringLiteral("cp -r '%1/.' '%2'").arg(QStringLiteral(VLM_SOURCE_RESOURCES_DIR), bundle.path()));
    const QString settings = bundle.path() + QStringLiteral("/setting.plist");
    QVariantMap map = vlm::plist::readFile(settings).toMap();
    vlmtest::Emulator emulator;
    map[QStringLiteral("Host1")] = emulator.hostPort();
    map[QStringLiteral("Host2")] = emulator.hostPort();
    vlm::plist::writeFile(settings, map);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("VELMORA_RESOURCES"), bundle.path());
    env.insert(QStringLiteral("VELMORA_REPORT_SHOWN"), QStringLiteral("1"));

    vlmbench::printHeader(
        "Start-up to the main window shown (offscreen, fresh home, shipped settings): VelmoraFileManager "
        "against a minimal Qt Widgets program",
        options);
    std::vector<long> rss[2];
    const auto side = [&env, &rss](int which, const QString& path) {
        return [&env, &rss, which, path]() -> vlmbench::Sample {
            long kib = -1;
            const double s = timeToShown(path, {}, env, &kib);
            if (s < 0) return {-1, {}};
            if (kib > 0) rss[which].push_back(kib);
            return {1, s};
        };
    };
    const vlmbench::Comparison c = vlmbench::compare(options, side(0, program), side(1, minimal));
    // Starts per second on each side; the ratio reads as our cost (time to
    // shown, ours over the minimal program's).
    vlmbench::printComparison("start to main window shown", c, vlmbench::Reading::Cost, 1.0, "starts/s");
    const auto median = [](std::vector<long> v) {
        if (v.empty()) return -1.0;
        std::sort(v.begin(), v.end());
        return double(v[v.size() / 2]);
    };
    const double ours = median(rss[0]), theirs = median(rss[1]);
    std::printf("  resident set when shown (medians): %.1f MiB vs %.1f MiB: %.2f\n", ours / 1024, theirs / 1024,
                theirs > 0 ? ours / theirs : 0.0);
    vlmbench::printFooter();
    return c.failed ? 1 : 0;
}
