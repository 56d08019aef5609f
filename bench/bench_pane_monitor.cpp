// The local pane's folder monitor against `inotifywait -m` on a burst of new
// files in the folder shown:
//
// - the burst: 10,000 `touch` by one `xargs` child into the shown (watched)
//   folder of an offscreen pane. Ours: the time from the burst's start until
//   the pane's bound rows match the disk (every file shown). The tool:
//   `inotifywait -m -e create` on the same folder in the same round, the time
//   from the burst's start to its last line. Ratio = ours / inotifywait's
//   (lower is better); our watcher batches for about a second by design.
// - our CPU: this process's user and system time from the burst's start until
//   the rows match, less the thread that reads inotifywait's output.
// - the GUI thread meanwhile: a 10 ms QTimer's largest lateness (the events
//   are applied on the GUI thread in slices of about 10 ms).
//
//   bench_pane_monitor [files] [--rounds N] [--quick]
#include "BenchSupport.h"

#include "browser/FMFileUIController.h"
#include "browser/FMLocFileManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vlmbench;

QString quoted(const QString& path) {
    QString out = path;
    out.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// inotifywait -m on one folder; a reader thread counts its lines and keeps
// the time of the last.
class InotifyWait {
public:
    bool start(const QString& folder) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return false;
        const QByteArray path = QFile::encodeName(folder);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            close(out[0]);
            close(err[0]);
            execlp("inotifywait", "inotifywait", "-m", "--format", "%f", "-e", "create", path.constData(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        if (m_pid < 0) return false;
        FILE* errors = fdopen(err[0], "r");
        char line[4096];
        bool ready = false;
        while (std::fgets(line, sizeof line, errors))
            if (std::strstr(line, "Watches established")) {
                ready = true;
                break;
            }
        m_errReader = std::thread([errors] {
            char rest[4096];
            while (std::fgets(rest, sizeof rest, errors)) {}
            std::fclose(errors);
        });
        m_reader = std::thread([this, fd = out[0]] {
            FILE* in = fdopen(fd, "r");
            char text[4096];
            while (std::fgets(text, sizeof text, in)) {
                std::lock_guard<std::mutex> guard(m_lock);
                ++m_lines;
                m_last = Clock::now();
            }
            m_cpu = threadCpuSeconds();
            std::fclose(in);
        });
        return ready;
    }
    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_reader.joinable()) m_reader.join();
        if (m_errReader.joinable()) m_errReader.join();
    }
    long lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    Clock::time_point last() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_last;
    }
    double readerCpu() const { return m_cpu; }

private:
    pid_t m_pid = -1;
    std::thread m_reader, m_errReader;
    std::mutex m_lock;
    long m_lines = 0;
    Clock::time_point m_last;
    std::atomic<double> m_cpu{0};
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options = parseOptions(argc, argv);
    const int files = options.rest.isEmpty() ? 10000 : std::max(1, options.rest.first().toInt());
    std::printf(
        "bench_pane_monitor: a burst of %d touch into the shown folder, pane vs inotifywait -m\n"
        "%d rounds, each a fresh folder watched by both sides at once; %s\n",
        files, options.rounds, loadAverage().toUtf8().constData());
    std::fflush(stdout);

    QTemporaryDir dir;
    browser::FMLocFileManager manager;
    browser::FMFileUIController pane(&manager);
    manager.setDelegate(&pane);
    pane.startMonitorThread();

    std::vector<double> ours, tool, ratios, cpu, lateness;
    for (int round = 0; round < options.rounds; ++round) {
        const QString folder = dir.path() + QStringLiteral("/round%1").arg(round);
        QDir().mkpath(folder);
        pane.pathPopButtonClickedAction(folder);
        InotifyWait inotify;
        if (!inotify.start(folder)) {
            std::fprintf(stderr, "inotifywait did not start (inotify-tools installed?)\n");
            return 1;
        }
        // The pane's watch is up once an event of a file made now arrives.
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        double late = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (lastTick) late = std::max(late, double(now - lastTick) / 1e6 - 10.0);
            lastTick = now;
        });
        QProcess burst;
        const double cpu0 = processCpuSeconds();
        const Clock::time_point t0 = Clock::now();
        ticker.start(10);
        burst.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("cd ") + quoted(folder) + QStringLiteral(" && seq -f 'f%06g' 1 ") +
                                       QString::number(files) + QStringLiteral(" | xargs touch")});
        QEventLoop loop;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (pane.proxy().rowCount() >= files) loop.quit();
        });
        look.start(5);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        const Clock::time_point shown = Clock::now();
        const double cpuUsed = processCpuSeconds() - cpu0;
        ticker.stop();
        burst.waitForFinished(-1);
        const bool complete = pane.proxy().rowCount() == files;
        // inotifywait's last line: it has printed every file.
        QElapsedTimer waited;
        waited.start();
        while (inotify.lines() < files && waited.elapsed() < 60000) QThread::msleep(5);
        const Clock::time_point toolLast = inotify.last();
        const bool toolComplete = inotify.lines() >= files;
        inotify.stop();
        if (!complete || !toolComplete) {
            std::fprintf(stderr, "round %d: the pane shows %d of %d files, inotifywait printed %ld\n", round,
                         pane.proxy().rowCount(), files, inotify.lines());
            return 1;
        }
        const double o = secondsBetween(t0, shown), t = secondsBetween(t0, toolLast);
        ours.push_back(o);
        tool.push_back(t);
        ratios.push_back(o / t);
        cpu.push_back(cpuUsed - inotify.readerCpu());
        lateness.push_back(late);
        pane.pathPopButtonClickedAction(QStringLiteral("FMRoot"));
        QDir(folder).removeRecursively();
    }
    const Spread o = spreadOf(ours), t = spreadOf(tool), r = spreadOf(ratios), c = spreadOf(cpu),
                 l = spreadOf(lateness);
    std::printf(
        "burst of %d files until shown: ours %.2f s, inotifywait %.2f s (medians); "
        "ratio min %.2f  median %.2f  max %.2f  (%zu rounds)\n",
        files, o.median, t.median, r.min, r.median, r.max, ours.size());
    std::printf("our CPU per burst: min %.2f  median %.2f  max %.2f s\n", c.min, c.median, c.max);
    std::printf("10 ms timer's largest lateness per burst: min %.1f  median %.1f  max %.1f ms\n", l.min, l.median,
                l.max);
    printFooter();
    return 0;
}
