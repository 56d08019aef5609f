// The server pane's refresh of the folder it shows, 5,000 files of which one
// changed, against curl fetching the same GetFolderFileList listing and
// python3 parsing it into one record per item:
//
// - ours: `refreshItemsByPath` of the shown folder with the folder's listing
//   already in the path tree (listed once before the rounds), so the time is
//   the patch beyond the listing: the records matched with the pane's nodes,
//   one node added (it is taken out of the pane before each run, outside the
//   time), the change queued. Nothing is bound in the time (the change
//   thread's reload runs after it).
// - the tool: `curl -s URL | python3 -c <parse>`, start-up included.
// Wall time. Rate = items a second; ratio = ours / tool (higher is better
// for us: 10 means the patch takes a tenth of the tool's time).
//
//   bench_server_refresh [--rounds N] [--seconds S] [--quick]
#include "BenchEmulator.h"
#include "BenchServerFolders.h"

#include "browser/FMFileUIController.h"
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"

#include <PathTreeController.h>
#include <ResultCode.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

using namespace vlmbench;

const int kFiles = 5000;
const QString kFolder = QStringLiteral("Many5000");

// The test seed with each normal user's storage also holding the folder.
bool writeSeed(const QString& path) { return writeSeedWithLargeFolders(path, {{kFolder, kFiles}}); }

[[noreturn]] void fail(const char* what, const EmulatorChild& emulator) {
    std::fprintf(stderr, "bench_server_refresh: %s\n", what);
    emulator.stop();
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir work;
    const QString seed = work.filePath(QStringLiteral("seed.json"));
    if (!writeSeed(seed)) {
        std::fprintf(stderr, "bench_server_refresh: the seed was not written\n");
        return 1;
    }
    // Before any thread of this process.
    const EmulatorChild emulator =
        startEmulatorChild(work.filePath(QStringLiteral("data")).toStdString(), {}, {}, seed.toStdString());
    if (emulator.pid < 0) return 1;

    QCoreApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    printHeader("bench_server_refresh: refresh of a shown folder of 5,000 files, one changed, vs curl + python3",
                options);
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    const auto ann = seedUser("normal");
    if (!logOnToEmulator(bundle, emulator.working, ann)) fail("logon failed", emulator);
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    if (tree.InitSvrPathTree() != KespNoError) fail("the tree was not loaded", emulator);
    FMLogonController::setIsLogon(true);
    FMLoopController::setPauseAfterModalForTesting(0);
    const QString session = TransferApiUtil::shareTransferApiUtil().sessionID();
    const QString web = QStringLiteral("http://127.0.0.1:%1").arg(emulator.web);
    const QString script = work.filePath(QStringLiteral("parse.py"));
    {
        QFile out(script);
        if (!out.open(QIODevice::WriteOnly) || out.write(kListingParse) < 0)
            fail("the parser was not written", emulator);
    }

    server::FMSvrFileUIController pane;
    pane.startProcessChangeThread();
    pane.setRootContents(pane.manager()->getAllRootNodes());
    const QString folder = QStringLiteral("/") + kFolder;
    pane.openFolder(folder);
    const auto shown = pane.findAttributeFromContents(folder, true);
    if (!shown || pane.proxy().rowCount() != kFiles) fail("the folder was not shown", emulator);

    const auto refreshOnce = [&]() -> Sample {
        // One change: a file the pane lost, which the refresh adds back.
        {
            browser::FMFileUIController::Locker guard(pane);
            const auto gone = shown->children()->takeLast();
            shown->childrenDictionary().remove(shown->childKey(gone->name()));
        }
        const Clock::time_point t0 = Clock::now();
        pane.refreshItemsByPath(folder);
        const double seconds = secondsBetween(t0, Clock::now());
        QCoreApplication::processEvents();
        const bool whole = shown->children()->size() == kFiles;
        if (!whole) std::fprintf(stderr, "ours: %lld children of %d\n", qint64(shown->children()->size()), kFiles);
        return Sample{whole ? double(kFiles) : -1, seconds};
    };
    const QString command =
        QStringLiteral(
            "curl -s -d 'sesID=%1&parentPath=%5C%2&recursive=0&fetchMethod=0&fetchNumber=25000&newReturn=1' "
            "'%3/api/file/GetFolderFileList.aspx?sesID=%1' | python3 '%4'")
            .arg(session, kFolder, web, script);
    const Side tool = [&] {
        QByteArray out;
        const double t = timeCommand(command, &out);
        // The folder's own record comes first.
        const bool whole = t >= 0 && out.trimmed().toInt() == kFiles + 1;
        if (!whole) std::fprintf(stderr, "curl | python3: %s records\n", out.trimmed().constData());
        return Sample{whole ? double(kFiles) : -1, t};
    };
    printComparison("refresh of 5,000 (1 changed) vs curl | python3", compare(options, refreshOnce, tool),
                    Reading::Speed, 1, "items/s");
    std::printf("  aim: the patch at most 0.1 of the tool's time (ratio 10 or more)\n");
    printFooter();
    pane.stopProcessChangeThread();
    if (QThread* thread = pane.processUIChangeThread()) thread->wait(2000);
    emulator.stop();
    return 0;
}
