// The local file manager against the same work done plainly, and outside
// tools, on the same folders:
//
// - listing: getCurSubItems of a folder of 10,000 and of 100,000 files (one
//   node each: name, size, date, kind) against readdir + fstatat in this
//   process (each name decoded, its type, size and date kept: the aim's
//   baseline), both in the thread's CPU time; and, as a report, against
//   `find DIR -maxdepth 1 -printf '%s %T@ %f\n'` (one stat each, like ours;
//   its CPU time, its start-up included). Rate = entries a second; ratio = ours
//   / baseline (higher is better for us).
// - copy: a tree of 10,000 files (100 folders of 100 files of 1 KiB) copied
//   by FileOps (temporary name, modes and dates kept) against `cp -a`. Rate
//   = files a second.
// - trash: 10,000 files moved to the trash one by one by the manager against
//   one `gio trash` of all of them. Rate = files a second. The trash lies in
//   a temporary home.
//
//   bench_local_listing [--rounds N] [--seconds S] [--quick]
#include "BenchSupport.h"
#include "InProcessListing.h"

#include "browser/FMLocFileManager.h"

#include <FileOps.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

namespace {

using namespace vlmbench;

bool makeFiles(const QString& folder, int count, int bytes) {
    if (!QDir().mkpath(folder)) return false;
    const QByteArray data(bytes, 'x');
    for (int i = 0; i < count; ++i) {
        QFile f(folder + QStringLiteral("/file %1.txt").arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != bytes) return false;
    }
    return true;
}

QString quoted(const QString& path) {
    QString out = path;
    out.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

void compareListing(const Options& options, browser::FMLocFileManager& manager, const QString& folder, int count) {
    const Side ours = [&] {
        const double t0 = threadCpuSeconds();
        const auto nodes = manager.getCurSubItems(folder);
        return Sample{nodes.size() == count ? double(count) : -1, threadCpuSeconds() - t0};
    };
    const Side plain = [&] {
        const double t0 = threadCpuSeconds();
        const auto entries = listInProcess(folder);
        return Sample{entries.size() == size_t(count) ? double(count) : -1, threadCpuSeconds() - t0};
    };
    const Side find = [&] {
        const double cpu0 = childrenCpuSeconds();
        const double t = timeCommand(QStringLiteral("find ") + quoted(folder) +
                                     QStringLiteral(" -maxdepth 1 -printf '%s %T@ %f\\n' >/dev/null"));
        return Sample{t < 0 ? -1 : double(count), childrenCpuSeconds() - cpu0};
    };
    const QByteArray label = QByteArray::number(count);
    printComparison(("list " + label + " files vs readdir + fstatat in process, CPU").constData(),
                    compare(options, ours, plain), Reading::Speed, 1, "files/s");
    printComparison(("list " + label + " files vs find -printf (report), CPU").constData(),
                    compare(options, ours, find), Reading::Speed, 1, "files/s");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    printHeader("bench_local_listing: the local file manager vs readdir + fstatat, find, cp -a and gio trash", options);

    QTemporaryDir dir;
    qputenv("HOME", QFile::encodeName(dir.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/data")));
    browser::FMLocFileManager manager;

    for (int count : {10000, 100000}) {
        const QString folder = dir.path() + QStringLiteral("/list%1").arg(count);
        if (!makeFiles(folder, count, 0)) return 1;
        compareListing(options, manager, folder, count);
        QDir(folder).removeRecursively();
    }

    // Copy: a fresh destination each call, removed outside the timing.
    const QString tree = dir.path() + QStringLiteral("/tree");
    for (int i = 0; i < 100; ++i)
        if (!makeFiles(tree + QStringLiteral("/folder %1").arg(i), 100, 1024)) return 1;
    const QString dest = dir.path() + QStringLiteral("/dest");
    const Side copyOurs = [&] {
        QDir(dest).removeRecursively();
        QDir().mkpath(dest);
        const Clock::time_point t0 = Clock::now();
        const bool ok = vlm::FileOps::copyItem(tree, dest, false);
        return Sample{ok ? 10000.0 : -1, secondsBetween(t0, Clock::now())};
    };
    const Side copyTool = [&] {
        QDir(dest).removeRecursively();
        QDir().mkpath(dest);
        const double t = timeCommand(QStringLiteral("cp -a ") + quoted(tree) + QLatin1Char(' ') + quoted(dest));
        return Sample{t < 0 ? -1 : 10000.0, t};
    };
    printComparison("copy a tree of 10,000 files vs cp -a", compare(options, copyOurs, copyTool), Reading::Speed, 1,
                    "files/s");
    QDir(dest).removeRecursively();

    // Trash: fresh files each call, made and the trash emptied outside the timing.
    const QString doomed = dir.path() + QStringLiteral("/doomed");
    const QString trash = dir.path() + QStringLiteral("/data/Trash");
    const auto fresh = [&] {
        QDir(trash).removeRecursively();
        QDir(doomed).removeRecursively();
        return makeFiles(doomed, 10000, 0);
    };
    const Side trashOurs = [&] {
        if (!fresh()) return Sample{-1, std::nullopt};
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < 10000; ++i)
            if (!manager.moveToTrash(doomed + QStringLiteral("/file %1.txt").arg(i))) return Sample{-1, std::nullopt};
        return Sample{10000.0, secondsBetween(t0, Clock::now())};
    };
    const Side trashTool = [&] {
        if (!fresh()) return Sample{-1, std::nullopt};
        const double t = timeCommand(QStringLiteral("cd ") + quoted(doomed) + QStringLiteral(" && gio trash -- *"));
        return Sample{t < 0 ? -1 : 10000.0, t};
    };
    printComparison("trash 10,000 files vs gio trash", compare(options, trashOurs, trashTool), Reading::Speed, 1,
                    "files/s");
    printFooter();
    return 0;
}
