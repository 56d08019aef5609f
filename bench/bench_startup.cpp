// Start-up: the time from starting VelmoraFileManager to its main window
// shown, against an empty Qt Widgets program (this benchmark itself with
// --empty-window) shown the same way, both on Qt's offscreen platform. Each
// side reports "main window shown" in the first turn of its event loop after
// show(); the timed span ends at that line, after which the program is
// stopped (not timed). The program gets a home, a runtime folder and a bundle
// of its own, its service the emulator (in this process).
#include "BenchSupport.h"

#include <Emulator.h>
#include <PropertyList.h>

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>

namespace {

int emptyWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1000, 680);
    window.show();
    QTimer::singleShot(0, &window, [] {
        std::fputs("main window shown\n", stdout);
        std::fflush(stdout);
    });
    QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });
    return app.exec();
}

struct Run {
    QTemporaryDir home, runtime;
};

// Starts the program; the seconds until it said its window has shown.
double timeToShown(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) {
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
    if (argc > 1 && QByteArray(argv[1]) == "--empty-window") return emptyWindow(argc, argv);
    QCoreApplication app(argc, argv);
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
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
    // A later run whose options keep SSL off: the emulator speaks plain http.
    QDir().mkpath(home.path() + QStringLiteral("/data/Velmora/Options/FileManager"));
    vlm::plist::writeFile(
        home.path() + QStringLiteral("/data/Velmora/Options/FileManager/Options.plist"),
        QVariantMap{{QStringLiteral("SystemOptions"), QVariantMap{{QStringLiteral("UseSSL"), false}}}});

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
        "Start-up to the main window shown (offscreen): VelmoraFileManager against an empty "
        "Qt Widgets window",
        options);
    const auto side = [&env](const QString& path, const QStringList& args) {
        return [&env, path, args]() -> vlmbench::Sample {
            const double s = timeToShown(path, args, env);
            if (s < 0) return {-1, {}};
            return {1, s};
        };
    };
    const vlmbench::Comparison c =
        vlmbench::compare(options, side(program, {}), side(self, {QStringLiteral("--empty-window")}));
    // Starts per second on each side; the ratio reads as our cost (time to
    // shown, ours over the empty window's).
    vlmbench::printComparison("start to main window shown", c, vlmbench::Reading::Cost, 1.0, "starts/s");
    vlmbench::printFooter();
    return c.failed ? 1 : 0;
}
