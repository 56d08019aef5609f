// Sharing: the pending shares' file and one folder share's worker.
//
// 1. Store plus load of 1,000 pending shares ("ShareTaskHistory": the
//    records to dictionaries, the XML property list written atomically, read
//    back and parsed into records, the passwords enciphered and deciphered)
//    against python3's plistlib dumping the same array to a file (written
//    and renamed) and loading it back. Ours is timed by the thread's CPU
//    clock, python by its own process time around its loop (its start-up not
//    counted). Ratio = our time over python's; aim: at most 3.
// 2. A folder share's create worker under the (windowless) wait dialog
//    against the in-process emulator: its three requests (the listing that
//    finds the folder's id, EditShare, SendShareNotification), the share
//    list's update and the result, against curl replaying the same three
//    requests on one kept-alive connection, timed by curl (time_total of
//    each; its start-up not counted). Wall time on our side. Ratio = our time
//    over curl's; aim: at most 1.5.
//
//   bench_sharing [--rounds N] [--seconds S] [--quick]
#include "BenchBundle.h"
#include "BenchSupport.h"

#include "sharing/FMShareController.h"
#include "sharing/FMShareTaskController.h"
#include "shell/FMLoopController.h"

#include <APISettings.h>
#include <Emulator.h>
#include <ManageHosts.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ShareTaskController.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {

using vlmbench::Clock;
using vlmbench::Sample;

constexpr int kEntries = 1000;
constexpr int kPythonLoops = 10;  // store-and-load pairs per python run

sharing::FMShareTaskController& pending() { return sharing::FMShareTaskController::shareTaskController(); }

// Every entry counted in: a load marks its entries as read from the file,
// which the next store would drop as having no upload left.
void countEveryEntryIn() {
    for (const auto& entry : pending().shareTaskArray()) pending().plusShareFileCount(entry->shareDetailsInfo->name());
}

// python3's plistlib on the stored file: `loops` times dump (to a new file,
// renamed over the copy) and load; prints its process time.
const char* kPythonScript =
    "import os, plistlib, sys, time\n"
    "src, dst, loops = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
    "with open(src, 'rb') as f: data = plistlib.load(f)\n"
    "assert len(data) == %1\n"
    "t0 = time.process_time()\n"
    "for i in range(loops):\n"
    "    with open(dst + '.new', 'wb') as f: plistlib.dump(data, f)\n"
    "    os.rename(dst + '.new', dst)\n"
    "    with open(dst, 'rb') as f: data = plistlib.load(f)\n"
    "print(time.process_time() - t0)\n";

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    vlmbench::printHeader("Sharing: the pending shares' file and a folder share's worker", options);

    vlmtest::TestHome home;
    vlmtest::Emulator emu(QStringLiteral(VLM_TEST_SOURCE_DIR "/tests/framework/client/seeds/sharing.json"));
    vlmtest::FixtureBundle bundle;
    if (!vlmbench::useShippedBundle(bundle)) return 1;
    emu.applyToBundle(bundle);
    bundle.updateSettings({{"usersettingpsw", "bench key of the saved accounts"}});
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.clearHosts();
    hosts.addHost(emu.hostPort(), QDateTime::currentDateTime());
    hosts.checkHost(emu.hostPort(), true);
    TransferApiUtil::shareTransferApiUtil().setUserAgent(QStringLiteral("Velmora bench"));
    const vlmtest::EmulatorUser ann = emu.normalUser();
    if (TransferApiUtil::Logon(ann.name, ann.password) != KespNoError ||
        APISettings::shareSettings().GetSettingInfo() != KespNoError ||
        TransferApiUtil::sharePathTreeController().InitSvrPathTree() != KespNoError) {
        std::fprintf(stderr, "logon failed\n");
        std::_Exit(1);
    }
    FMLoopController::setPauseAfterModalForTesting(0);

    // ---- 1. Store plus load of 1,000 pending shares ----
    for (int i = 0; i < kEntries; ++i) {
        ShareDetailInfo info;
        info.setName(QStringLiteral("Pending share %1 of the week's photos").arg(i));
        info.setDescription(QStringLiteral("Photos & notes <%1>").arg(i));
        info.setFolderPath(QStringLiteral("/Photos/2024/Week %1").arg(i));
        info.setUsers(QStringLiteral("bob, carl@example.test, dora@example.test"));
        info.setPassword(QStringLiteral("k3y%1abcdefg").arg(i));
        info.setPermission(i % 2 ? 6.5f : 3.0f);
        info.setIsShare(i % 3 != 0);
        info.setCreateTime(QStringLiteral("03/01/2024 10:20:30"));
        info.setModifyTime(QStringLiteral("03/01/2024 10:20:30"));
        pending().addShareTaskInfo(info, info.isShare());
        pending().plusShareFileCount(info.name());
    }
    const QString file = sharing::FMShareTaskController::historyPath();
    QTemporaryDir work;
    const QString script = work.filePath(QStringLiteral("roundtrip.py"));
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly)) std::_Exit(1);
        f.write(QString::fromLatin1(kPythonScript).arg(kEntries).toUtf8());
    }
    const auto history = vlmbench::compare(
        options,
        [&] {
            const double t0 = vlmbench::threadCpuSeconds();
            pending().storeShareTaskInfo();
            pending().loadShareTaskInfo(true);
            const double spent = vlmbench::threadCpuSeconds() - t0;
            const qsizetype entries = pending().shareTaskArray().size();
            countEveryEntryIn();
            return Sample{entries == kEntries ? double(kEntries) : -1, spent};
        },
        [&] {
            QByteArray out;
            const QString command = QStringLiteral("python3 '%1' '%2' '%3' %4")
                                        .arg(script, file, work.filePath(QStringLiteral("copy.plist")))
                                        .arg(kPythonLoops);
            if (vlmbench::timeCommand(command, &out) < 0) return Sample{-1, {}};
            return Sample{double(kEntries) * kPythonLoops, out.trimmed().toDouble()};
        });
    vlmbench::printComparison("store+load of 1,000 pending shares / plistlib", history, vlmbench::Reading::Cost, 1e-3,
                              "k/s");
    pending().clearShareTask();

    // ---- 2. A folder share's worker against curl ----
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    int made = 0;
    const auto shareOnce = [&]() -> bool {
        // The tree forgets the folder, so that the worker lists the root to
        // find its id, as after a logon.
        tree.ClearSvrPathTree();
        sharing::FMShareController controller;
        ShareDetailInfo info;
        info.setName(QStringLiteral("Bench share %1").arg(++made));
        info.setFolderPath(QStringLiteral("/Shared"));
        info.setUsers(QStringLiteral("bob"));
        info.setPassword(QStringLiteral("bench4bob"));
        controller.setShareDetailsInfo(info);
        controller.shareServerFolder(QStringLiteral("/Shared"), false, true);
        return TransferApiUtil::shareTaskController().FindShareByName(info.name(), true) != nullptr;
    };
    emu.clearRequests();
    if (!shareOnce()) {
        std::fprintf(stderr, "the folder share failed\n");
        std::_Exit(1);
    }
    QList<vlmtest::EmulatorRequest> three;
    for (const vlmtest::EmulatorRequest& r : emu.requests())
        if (r.listener == QLatin1String("webapp")) three << r;
    if (three.size() != 3) {
        std::fprintf(stderr, "the worker sent %lld requests, not 3\n", static_cast<long long>(three.size()));
        std::_Exit(1);
    }
    std::printf("  the worker's requests: %s, %s, %s\n", three[0].path.toUtf8().constData(),
                three[1].path.toUtf8().constData(), three[2].path.toUtf8().constData());
    const auto share = vlmbench::compare(
        options,
        [&] {
            const Clock::time_point t0 = Clock::now();
            const bool ok = shareOnce();
            return Sample{ok ? 1.0 : -1, vlmbench::secondsBetween(t0, Clock::now())};
        },
        [&] {
            QFile config(work.filePath(QStringLiteral("curl.cfg")));
            if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Sample{-1, {}};
            for (int i = 0; i < three.size(); ++i) {
                const vlmtest::EmulatorRequest& r = three[i];
                const QByteArray url = emu.webBaseUrl().toUtf8() + r.path.toUtf8() + "?" + r.query;
                config.write("url = \"" + url + "\"\n");
                if (r.method == QLatin1String("POST")) config.write("data-binary = \"" + r.body + "\"\n");
                config.write("header = \"Expect:\"\noutput = \"/dev/null\"\nwrite-out = \"%{time_total}\\n\"\n");
                if (i + 1 < three.size()) config.write("next\n");
            }
            config.close();
            QByteArray out;
            if (vlmbench::timeCommand(QStringLiteral("curl -s -K '%1'").arg(config.fileName()), &out) < 0)
                return Sample{-1, {}};
            double seconds = 0;
            for (const QByteArray& line : out.split('\n'))
                if (!line.trimmed().isEmpty()) seconds += line.trimmed().toDouble();
            return Sample{1.0, seconds};
        });
    vlmbench::printComparison("folder share: worker / curl's 3 requests", share, vlmbench::Reading::Cost, 1.0, "/s");
    vlmbench::printFooter();
    // Pooled connections stay open for the life of the process; the emulator's
    // shutdown would wait for them, so leave without tearing down.
    std::_Exit(0);
}
