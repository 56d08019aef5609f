// A browser pane opening a folder of 100,000 files against the same work done
// plainly and outside tools:
//
// - open: the local pane (no display) shows the folder by its path pop-up
//   until the rows are bound and sorted by name, against readdir + fstatat
//   in this process with the names sorted by a collator's sort keys as the
//   pane sorts them (numbers by value, letter case ignored: the aim's
//   baseline); and, as a report, against `find DIR -maxdepth 1 -printf '%s
//   %T@ %f\n'` (a stat each, its start-up included). Wall time. Rate =
//   files a second; ratio = ours / baseline (higher is better for us).
// - the GUI thread meanwhile: a 10 ms QTimer runs while the pane opens the
//   folder (the listing runs on a worker, the GUI thread waits in a local
//   event loop); its largest and median lateness over our side's calls.
// - resident memory per row: the growth of the resident set from opening the
//   folder once, divided by the rows (nodes, rows and sort keys).
//
//   bench_pane_open [--rounds N] [--seconds S] [--quick]
#include "BenchSupport.h"
#include "InProcessListing.h"

#include "browser/FMFileUIController.h"
#include "browser/FMLocFileManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

namespace {

using namespace vlmbench;

constexpr int kFiles = 100000;

long residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * sysconf(_SC_PAGESIZE) : -1;
}

QString quoted(const QString& path) {
    QString out = path;
    out.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    printHeader("bench_pane_open: a pane opens a folder of 100,000 files vs readdir + stat + sort, and find", options);

    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/big");
    QDir().mkpath(folder);
    for (int i = 0; i < kFiles; ++i) {
        QFile f(folder + QStringLiteral("/Report %1 draft.txt").arg((i * 7919) % kFiles));
        if (!f.open(QIODevice::WriteOnly)) return 1;
    }

    browser::FMLocFileManager manager;
    browser::FMFileUIController pane(&manager);
    manager.setDelegate(&pane);

    std::vector<double> lateness;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last) lateness.push_back(std::max(0.0, double(now - last) / 1e6 - 10.0));
        last = now;
    });

    long memoryPerRow = -1;
    const Side ours = [&] {
        pane.pathPopButtonClickedAction(QStringLiteral("FMRoot"));
        const long before = residentBytes();
        last = 0;
        ticker.start(10);
        const Clock::time_point t0 = Clock::now();
        pane.pathPopButtonClickedAction(folder);
        const int rows = pane.proxy().rowCount();
        const double seconds = secondsBetween(t0, Clock::now());
        ticker.stop();
        if (memoryPerRow < 0) memoryPerRow = (residentBytes() - before) / std::max(1, rows);
        return Sample{rows == kFiles ? double(kFiles) : -1, seconds};
    };
    const Side plain = [&] {
        return Sample{listAndSortInProcess(folder) == kFiles ? double(kFiles) : -1, std::nullopt};
    };
    const Side find = [&] {
        const double t = timeCommand(QStringLiteral("find ") + quoted(folder) +
                                     QStringLiteral(" -maxdepth 1 -printf '%s %T@ %f\\n' >/dev/null"));
        return Sample{t < 0 ? -1 : double(kFiles), t};
    };
    printComparison("open 100,000 files vs readdir + fstatat + collator sort in process", compare(options, ours, plain),
                    Reading::Speed, 1, "files/s");
    printComparison("open 100,000 files vs find -printf (report)", compare(options, ours, find), Reading::Speed, 1,
                    "files/s");
    const Spread late = spreadOf(lateness);
    std::printf("10 ms timer while opening: lateness median %.1f ms, largest %.1f ms (%zu ticks)\n", late.median,
                late.max, lateness.size());
    std::printf("resident memory per row: %ld bytes\n", memoryPerRow);
    printFooter();
    return 0;
}
