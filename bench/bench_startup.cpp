// Start-up: the time from starting VelmoraFileManager to the first paint of
// its logon window (the window a fresh start waits on: with no saved account
// the server pane's first load opens it, modal over the main window),
// against a minimal Qt Widgets program (bench_minimal_window: one window,
// nothing but Qt Widgets linked) to the first paint of its one window, both
// on Qt's offscreen platform: first its empty window (the aim's baseline),
// then, in rounds of their own, its window with text of the logon window's
// kind (labels, line edits, check boxes, buttons; `--text`), which pays for
// the fonts as the logon window does. Each side says so on its standard output
// ("logon window painted", "window painted"); the timed span ends when the
// line is read, where the resident set is read, after which the program is
// stopped (not timed). Beside it, from the same starts, the time to the
// main window shown (the line "main window shown", which each side prints in
// the first turn of its event loop after show()).
// The program gets a home of its own (fresh at the warm-up start, which
// writes the options as a first run has them: SSL on; no account is saved,
// so every start opens the logon window), a runtime folder and a bundle of
// its own, with the shipped settings but for the service's address: the
// emulator (in this process, plain http: the settings fetch tries TLS first).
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
#include <memory>
#include <vector>

namespace {

// The resident set of a process, in KiB (-1 when it cannot be read).
long residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

struct Start {
    double painted = -1;  // seconds to the paint line
    double shown = -1;    // seconds to "main window shown"
    long rssKiB = -1;     // resident set at the paint line
};

// Starts the program and reads its output until it said `paintedLine`.
Start timeStart(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                const QByteArray& paintedLine) {
    QProcess p;
    p.setProcessEnvironment(env);
    Start result;
    const auto t0 = vlmbench::Clock::now();
    p.start(program, arguments);
    QByteArray out;
    while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
        p.waitForReadyRead(50);
        out += p.readAllStandardOutput();
        const double now = vlmbench::secondsBetween(t0, vlmbench::Clock::now());
        if (result.shown < 0 && out.contains("main window shown")) result.shown = now;
        if (out.contains(paintedLine)) {
            result.painted = now;
            result.rssKiB = residentKiB(p.processId());
            break;
        }
        if (now > 60) break;
    }
    if (p.state() != QProcess::NotRunning) {
        ::kill(p.processId(), SIGTERM);
        if (!p.waitForFinished(30000)) p.kill();
    }
    p.waitForFinished(5000);
    return result;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    const QString minimal = QStringLiteral(VLM_MINIMAL_WINDOW_PATH);
    const QString program = QStringLiteral(VLM_PROGRAM_PATH);

    QTemporaryDir runtime, bundle;
    // The home in a folder with few neighbours, as /home/<user> is: the local
    // pane's first listing walks down to it, listing (and sniffing the files
    // of) every folder on the way, and a shared machine's /tmp holds hundreds.
    auto home = std::make_unique<QTemporaryDir>(QStringLiteral("/var/tmp/bench_startup-XXXXXX"));
    if (!home->isValid()) home = std::make_unique<QTemporaryDir>();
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
    env.insert(QStringLiteral("HOME"), home->path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home->path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home->path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home->path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("VELMORA_RESOURCES"), bundle.path());
    env.insert(QStringLiteral("VELMORA_REPORT_SHOWN"), QStringLiteral("1"));

    vlmbench::printHeader(
        "Start-up to the logon window's first paint (offscreen, fresh home, shipped settings): VelmoraFileManager "
        "against a minimal Qt Widgets program to its window's first paint",
        options);
    // Per comparison and side, every timed start: the time to "main window
    // shown" and the resident set at the paint.
    struct Figures {
        std::vector<double> shown[2], rss[2];
    };
    const auto side = [&env](Figures& figures, int which, const QString& path, const QStringList& arguments,
                             const QByteArray& line) {
        return [&env, &figures, which, path, arguments, line]() -> vlmbench::Sample {
            const Start s = timeStart(path, arguments, env, line);
            if (s.painted < 0) return {-1, {}};
            if (s.shown >= 0) figures.shown[which].push_back(s.shown);
            if (s.rssKiB > 0) figures.rss[which].push_back(double(s.rssKiB));
            return {1, s.painted};
        };
    };
    // Starts per second on each side; the ratio reads as our cost (time to
    // the paint, ours over the minimal program's).
    const auto report = [](const char* what, const vlmbench::Comparison& c, const Figures& figures) {
        vlmbench::printComparison(what, c, vlmbench::Reading::Cost, 1.0, "starts/s");
        const double oursShown = median(figures.shown[0]), theirsShown = median(figures.shown[1]);
        std::printf("  main window shown, same starts (medians): %.0f ms vs %.0f ms: %.2f\n", oursShown * 1000,
                    theirsShown * 1000, theirsShown > 0 ? oursShown / theirsShown : 0.0);
        const double ours = median(figures.rss[0]), theirs = median(figures.rss[1]);
        std::printf("  resident set at the paint (medians): %.1f MiB vs %.1f MiB: %.2f\n", ours / 1024, theirs / 1024,
                    theirs > 0 ? ours / theirs : 0.0);
        std::fflush(stdout);
    };
    Figures empty, text;
    const vlmbench::Comparison c = vlmbench::compare(options, side(empty, 0, program, {}, "logon window painted"),
                                                     side(empty, 1, minimal, {}, "window painted"));
    report("start to the logon window painted", c, empty);
    const vlmbench::Comparison t =
        vlmbench::compare(options, side(text, 0, program, {}, "logon window painted"),
                          side(text, 1, minimal, {QStringLiteral("--text")}, "window painted"));
    report("the same against a window with text", t, text);
    vlmbench::printFooter();
    return c.failed || t.failed ? 1 : 0;
}
