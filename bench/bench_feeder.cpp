// Queueing a very large local folder, against find(1) listing the same tree
// (`find . -type f | wc -l`): a tree of 100,000 files (1,000 folders of 100,
// below 10 folders) handed to startUpload (its add thread walks the tree and
// adds one row per file, workers stopped), and the large-folder feeder's pass
// over it (limit 10,000; this thread removes rows as they appear): its time
// to the first row and for the whole pass. Ratios are our time over the
// tool's (our cost: below 1 we are faster than find). Also the growth of
// VmRSS while the 100,000 rows are listed (aim: at most 100 MB).
//
// The emulator runs in a child process (the commands look up the target
// folder and make the folders that hold no file).
//
//   bench_feeder [--rounds N] [--seconds S] [--quick] [--files N]
#include "BenchBundle.h"
#include "BenchEmulator.h"

#include "queue/FMLimitTransferItemController.h"
#include "queue/FMTaskListController.h"
#include "queue/FMTransferController.h"
#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"

#include <ResultCode.h>
#include <Service.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

double vmRssMiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    if (options.rounds == 5) options.rounds = 3;
    int count = 100000;
    for (int i = 0; i + 1 < options.rest.size(); ++i)
        if (options.rest[i] == QLatin1String("--files")) count = std::max(100, options.rest[i + 1].toInt());

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/bench_feeder-XXXXXX"));
    const QString tree = work.filePath(QStringLiteral("Tree"));
    const int perFolder = 100;
    for (int i = 0; i < count; ++i) {
        const int folder = i / perFolder;
        const QString dir = QStringLiteral("%1/t%2/f%3").arg(tree).arg(folder % 10).arg(folder);
        if (i % perFolder == 0 && !QDir().mkpath(dir)) return 1;
        QFile f(QStringLiteral("%1/x%2.txt").arg(dir).arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write("x") != 1) return 1;
    }
    const vlmbench::EmulatorChild emulator = vlmbench::startEmulatorChild(
        work.filePath(QStringLiteral("data")).toStdString(), {}, [](velmora::Service& service, std::string*) {
            service.controls().setBodyDigests(false);
            return true;
        });
    if (emulator.pid < 0) return 1;
    const QString host = QStringLiteral("127.0.0.1:%1").arg(emulator.working);

    QCoreApplication app(argc, argv);
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    if (!vlmbench::useShippedBundle(bundle)) {
        emulator.stop();
        return 1;
    }
    bundle.updateSettings(
        {{"Host1", host}, {"Host2", host}, {"SupportLimitTransferList", "1"}, {"maxLimitTransferCount", "10000"}});
    vlmbench::pointClientAt(host);
    const auto ann = vlmbench::seedUser("normal");
    if (TransferApiUtil::Logon(ann.first, ann.second) != KespNoError) {
        std::fprintf(stderr, "logon failed\n");
        emulator.stop();
        return 1;
    }
    FMLogonController::setIsLogon(true);
    FMLoopController::setPauseAfterModalForTesting(0);
    vlmbench::printHeader("Large folders: queueing a tree of files against find listing it (files/s)", options);

    queue::FMTaskListController list;
    queue::FMTransferController controller(list);
    const QString findCommand = QStringLiteral("cd '%1' && find . -type f | wc -l").arg(tree);
    const vlmbench::Side find = [&]() -> vlmbench::Sample {
        QByteArray out;
        const double t = vlmbench::timeCommand(findCommand, &out);
        return {out.trimmed().toInt() == count ? double(count) : -1.0, t};
    };

    // The expansion (the switch off for this side: a plain walk).
    int run = 0;
    double rssGrowth = 0;
    const vlmbench::Side expand = [&]() -> vlmbench::Sample {
        bundle.updateSettings({{"SupportLimitTransferList", "0"}});
        const double before = vmRssMiB();
        const vlmbench::Clock::time_point t0 = vlmbench::Clock::now();
        controller.startUpload({tree}, QStringLiteral("/Expand%1").arg(++run));
        const double t = vlmbench::secondsBetween(t0, vlmbench::Clock::now());
        const int rows = list.getTaskCount();
        rssGrowth = std::max(rssGrowth, vmRssMiB() - before);
        list.clearAllTaks();
        return {rows == count ? double(count) : -1.0, t};
    };
    const vlmbench::Comparison expansion = vlmbench::compare(options, expand, find);
    vlmbench::printComparison("startUpload expansion", expansion, vlmbench::Reading::Cost, 1.0, "files/s");
    std::printf("VmRSS growth with %d rows listed: %.1f MB (aim at most 100)\n", count, rssGrowth);

    // The feeder's pass.
    queue::FMLimitTransferItemController feeder(controller);
    controller.setLimitTransferItemController(&feeder);
    feeder.loadTaskLitst();
    feeder.startThread();
    feeder.startCreateFolderThread();
    std::vector<double> firstRow;
    const vlmbench::Side pass = [&]() -> vlmbench::Sample {
        bundle.updateSettings({{"SupportLimitTransferList", "1"}});
        const vlmbench::Clock::time_point t0 = vlmbench::Clock::now();
        controller.startUpload({tree}, QStringLiteral("/Fed%1").arg(++run));
        int seen = 0;
        bool first = true;
        while (seen < count) {
            const queue::TaskRows rows = list.getTaskArrayCopy();
            if (first && !rows.isEmpty()) {
                firstRow.push_back(vlmbench::secondsBetween(t0, vlmbench::Clock::now()));
                first = false;
            }
            for (const queue::TaskRow& row : rows) list.deleteTaskDetailsInfo(row);
            seen += int(rows.size());
            if (rows.isEmpty()) {
                if (vlmbench::secondsBetween(t0, vlmbench::Clock::now()) > 600) return {-1, {}};
                spin(5);
            }
        }
        return {double(seen), vlmbench::secondsBetween(t0, vlmbench::Clock::now())};
    };
    const vlmbench::Comparison feed = vlmbench::compare(options, pass, find);
    vlmbench::printComparison("feeder whole pass", feed, vlmbench::Reading::Cost, 1.0, "files/s");
    if (!firstRow.empty()) {
        std::sort(firstRow.begin(), firstRow.end());
        std::printf("feeder time to its first row: median %.3f s (min %.3f, max %.3f)\n", firstRow[firstRow.size() / 2],
                    firstRow.front(), firstRow.back());
    }
    feeder.setBPauseScan(true);
    feeder.cancelThread();
    feeder.waitingForThread();
    controller.setLimitTransferItemController(nullptr);
    vlmbench::printFooter();
    emulator.stop();
    return 0;
}
