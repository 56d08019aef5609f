// A sync pass over a tree in step (nothing to transfer or delete): 10,000
// files in 1,000 folders, both walks and the stale-row step, against the
// outside tools that would find the same: `rsync -an --delete` of a copy of
// the tree to its mirror (the local side) plus one curl process fetching the
// 1,000 folders' listings on one connection (the server side).
//
// Two tasks over the same folders: a scheduled one (every folder listed and
// compared) and a real-time one whose walks skip folders unchanged since
// their rows (the shortcut; the emulator's folder times follow changes below,
// as the service's do). Files per second (medians), the ratio of times
// (ours / tool: our cost, aim at most 2), the process's CPU seconds per pass
// (the in-process emulator included) and the peak RSS at the end (run with
// --files 100000 for the large tree).
//
//   bench_sync_walk [--rounds N] [--seconds S] [--quick] [--files N]
#include "SyncBench.h"

#include "shell/OptionsMan.h"

#include <ClientTest.h>
#include <Emulator.h>
#include <PathTreeController.h>
#include <TestHome.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace vlmbench;

constexpr qint64 kOld = 1600000000;  // the files' modify time (long ago)

Side withCpu(Side side, std::vector<double>* cpu) {
    auto calls = std::make_shared<int>(0);
    return [=]() -> Sample {
        const double before = processCpuSeconds();
        const Sample s = side();
        if ((*calls)++ > 0) cpu->push_back(processCpuSeconds() - before);
        return s;
    };
}

double median(std::vector<double> v) { return spreadOf(std::move(v)).median; }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    silenceProgramLogging();
    Options options = parseOptions(argc, argv);
    if (options.rounds == 5) options.rounds = 3;
    int count = 10000;
    for (int i = 0; i + 1 < options.rest.size(); ++i)
        if (options.rest[i] == QLatin1String("--files")) count = std::max(10, options.rest[i + 1].toInt());
    const int folders = std::max(1, count / 10);

    vlmtest::TestHome home;
    SyncBenchService service;
    vlmtest::Emulator& emu = service.emu;
    emu.folderTimesFollow(true);
    // The root holds one folder for every ten files: its listing must not be
    // cut at the service's usual limit (3,000 items), or the first passes
    // would take the folders beyond it for new local ones.
    emu.overrideSetting(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QString::number(std::max(3000, folders)));
    if (!service.logOn()) return 1;
    const vlmtest::EmulatorUser ann = service.user;
    const QString session = service.session;
    const QString web = QStringLiteral("http://") + emu.webHostPort();

    // The same tree on both sides, placed (not sent), and a mirror of it.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/bench_sync_walk-XXXXXX"));
    const QString local = work.filePath(QStringLiteral("local"));
    const QString mirror = work.filePath(QStringLiteral("mirror"));
    const QString copy = work.filePath(QStringLiteral("copy"));
    QStringList folderNames;
    for (int k = 0; k < folders; ++k) folderNames << QFileInfo(treeFile(k, folders)).path();
    for (int i = 0; i < count; ++i) {
        const QString rel = treeFile(i, folders);
        // Small files: the walk's cost does not depend on their sizes.
        const QString path = local + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        const QByteArray bytes = QByteArray::number(i).repeated(8);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return 1;
        f.close();
        struct utimbuf times {};
        times.actime = times.modtime = time_t(kOld);
        if (::utime(QFile::encodeName(path).constData(), &times) != 0) return 1;
        if (emu.placeFile(ann.name, serviceForm(QStringLiteral("/Walk/") + rel), path,
                          QDateTime::fromSecsSinceEpoch(kOld)) == 0)
            return 1;
    }
    if (timeCommand(QStringLiteral("cp -a '%1' '%2' && cp -a '%1' '%3'").arg(local, mirror, copy)) < 0) return 1;
    // The tree learns of the folders placed meanwhile.
    TransferApiUtil::sharePathTreeController().ClearSvrPathTree();
    if (TransferApiUtil::sharePathTreeController().InitSvrPathTree() != KespNoError) return 1;
    printHeader("A pass over a tree in step against rsync -an and curl fetching the listings (files/s)", options);
    const double setupRss = peakRssMiB();  // the trees made and placed in the in-process emulator

    // The user's option that allows the real-time task's shortcut.
    OptionsMan::shareOptionsMan().initOptions();
    OptionsMan::shareOptionsMan().setSupportSyncPerform(true);

    // The first pass of each task writes its rows (nothing is sent: both
    // sides hold the same files).
    BenchTask scheduled(QStringLiteral("Scheduled"), local, QStringLiteral("/Walk"), SyncSchedule::Daily);
    BenchTask realTime(QStringLiteral("RealTime"), local, QStringLiteral("/Walk"), SyncSchedule::RealTime);
    if (!scheduled.pass() || !realTime.pass()) return 1;
    const qsizetype sent = emu.requests(QStringLiteral("/api/file/Upload.aspx")).size() +
                           emu.requests(QStringLiteral("/file/DF.aspx")).size();
    if (sent != 0) {
        std::fprintf(stderr, "the first passes transferred %lld requests' worth\n", (long long)sent);
        return 1;
    }
    // The emulator's log of requests is the test's, not the client's: it is
    // emptied after each pass (outside the time).
    emu.clearRequests();
    const double firstPassesRss = peakRssMiB();

    std::vector<double> cpuScheduled, cpuRealTime;
    const auto passSide = [&](BenchTask& task, std::vector<double>* cpu) {
        return withCpu(
            [&task, &emu, count]() -> Sample {
                const Clock::time_point t0 = Clock::now();
                const bool ok = task.pass();
                const double seconds = secondsBetween(t0, Clock::now());
                emu.clearRequests();
                return {ok ? double(count) : -1.0, seconds};
            },
            cpu);
    };
    CurlRequests listings(work.filePath(QStringLiteral("curlListings")), 1);
    for (const QString& folder : folderNames) {
        const QString form =
            QStringLiteral(
                "sesID=%1&parentPath=%2&recursive=0&fetchMethod=0&fetchNumber=25000"
                "&newReturn=1")
                .arg(session,
                     QString::fromLatin1(QUrl::toPercentEncoding(serviceForm(QStringLiteral("/Walk/") + folder))));
        listings.add(web + QStringLiteral("/api/file/GetFolderFileList.aspx?sesID=") + session,
                     QStringLiteral("data = \"%1\"").arg(form));
    }
    if (!listings.write()) return 1;
    const Side tool = [&]() -> Sample {
        const double t =
            timeCommand(QStringLiteral("rsync -an --delete '%1/' '%2/' && %3").arg(copy, mirror, listings.command()));
        return {t < 0 ? -1.0 : double(count), t};
    };

    const QByteArray whatOff = QStringLiteral("%1 files in %2 folders, shortcut off").arg(count).arg(folders).toUtf8();
    const Comparison off = compare(options, passSide(scheduled, &cpuScheduled), tool);
    printComparison(whatOff.constData(), off, Reading::Cost, 1.0, "files/s");
    const QByteArray whatOn = QStringLiteral("%1 files in %2 folders, shortcut on").arg(count).arg(folders).toUtf8();
    const Comparison on = compare(options, passSide(realTime, &cpuRealTime), tool);
    printComparison(whatOn.constData(), on, Reading::Cost, 1.0, "files/s");
    std::printf("CPU s per pass (medians, the in-process emulator included): shortcut off %.2f, on %.2f\n",
                median(cpuScheduled), median(cpuRealTime));
    std::printf(
        "peak RSS of this process with %d files: %.1f MiB (%.1f MiB before the first pass, %.1f MiB after "
        "the first passes)\n",
        count, peakRssMiB(), setupRss, firstPassesRss);
    scheduled.drop();
    realTime.drop();
    printFooter();
    return off.failed || on.failed ? 1 : 0;
}
