// The server pane opening a folder of 3,000 and of 20,000 files until its
// rows are bound, against curl sending the same GetFolderFileList request
// and python3 parsing the reply into one record per item:
//
// - ours: the pane (no display) opens the folder (openFolder: the listing on
//   a worker while the GUI thread waits in a local loop, the nodes made,
//   attached and bound, sorted by name); the path tree is emptied and loaded
//   again ("/" and "//") before each run, outside the time, so that every run
//   fetches the folder from the service.
// - the tool: `curl -s URL | python3 -c <parse>`, start-up included.
// Wall time. Rate = files a second; ratio = ours / tool (higher is better
// for us; 0.5 means we take twice the tool's time). The wait dialog's pause
// after a modal run is 0 for the comparison; the time with the landed pause
// (2 s) is printed beside it.
//
// The emulator runs in a child process with a seed of its own (the test
// seed with ann's storage holding the two folders, and RETURN_MAXSUBPATHCOUNT
// raised above 20,000).
//
//   bench_server_pane [--rounds N] [--seconds S] [--quick]
#include "BenchEmulator.h"
#include "BenchServerFolders.h"

#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"

#include <PathTreeController.h>
#include <ResultCode.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

namespace {

using namespace vlmbench;

const int kSizes[] = {3000, 20000};

QString folderName(int files) { return QStringLiteral("Many%1").arg(files); }

// The test seed with each normal user's storage also holding one folder per
// size.
bool writeSeed(const QString& path) {
    QList<QPair<QString, int>> folders;
    for (int files : kSizes) folders.append({folderName(files), files});
    return writeSeedWithLargeFolders(path, folders);
}

[[noreturn]] void fail(const char* what, const EmulatorChild& emulator) {
    std::fprintf(stderr, "bench_server_pane: %s\n", what);
    emulator.stop();
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir work;
    const QString seed = work.filePath(QStringLiteral("seed.json"));
    if (!writeSeed(seed)) {
        std::fprintf(stderr, "bench_server_pane: the seed was not written\n");
        return 1;
    }
    // Before any thread of this process.
    const EmulatorChild emulator =
        startEmulatorChild(work.filePath(QStringLiteral("data")).toStdString(), {}, {}, seed.toStdString());
    if (emulator.pid < 0) return 1;

    QCoreApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    printHeader("bench_server_pane: the server pane opening 3,000 and 20,000 files vs curl + python3", options);
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    const auto ann = seedUser("normal");
    if (!logOnToEmulator(bundle, emulator.working, ann)) fail("logon failed", emulator);
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    if (tree.InitSvrPathTree() != KespNoError) fail("the tree was not loaded", emulator);
    FMLogonController::setIsLogon(true);
    const QString session = TransferApiUtil::shareTransferApiUtil().sessionID();
    const QString web = QStringLiteral("http://127.0.0.1:%1").arg(emulator.web);
    const QString script = work.filePath(QStringLiteral("parse.py"));
    {
        QFile out(script);
        if (!out.open(QIODevice::WriteOnly) || out.write(kListingParse) < 0)
            fail("the parser was not written", emulator);
    }

    server::FMSvrFileUIController pane;
    pane.setRootContents(pane.manager()->getAllRootNodes());

    for (int files : kSizes) {
        const QString folder = QStringLiteral("/") + folderName(files);
        const auto openOnce = [&]() -> Sample {
            tree.ClearSvrPathTree();
            if (tree.InitSvrPathTree() != KespNoError) return Sample{-1, 0.0};
            pane.populateByPath(QStringLiteral("FMRoot"));
            const Clock::time_point t0 = Clock::now();
            pane.openFolder(folder);
            const int rows = pane.proxy().rowCount();
            const double seconds = secondsBetween(t0, Clock::now());
            if (rows != files) std::fprintf(stderr, "ours: %d rows of %d\n", rows, files);
            return Sample{rows == files ? double(files) : -1, seconds};
        };
        const QString command =
            QStringLiteral(
                "curl -s -d 'sesID=%1&parentPath=%5C%2&recursive=0&fetchMethod=0&fetchNumber=25000&newReturn=1' "
                "'%3/api/file/GetFolderFileList.aspx?sesID=%1' | python3 '%4'")
                .arg(session, folderName(files), web, script);
        const Side tool = [&] {
            QByteArray out;
            const double t = timeCommand(command, &out);
            // The folder's own record comes first.
            const bool whole = t >= 0 && out.trimmed().toInt() == files + 1;
            if (!whole) std::fprintf(stderr, "curl | python3: %s records\n", out.trimmed().constData());
            return Sample{whole ? double(files) : -1, t};
        };
        FMLoopController::setPauseAfterModalForTesting(0);
        const QByteArray what = QStringLiteral("open %1 files vs curl | python3").arg(files).toUtf8();
        printComparison(what.constData(), compare(options, openOnce, tool), Reading::Speed, 1, "files/s");
        FMLoopController::setPauseAfterModalForTesting(2000);
        const Sample landed = openOnce();
        std::printf("  with the landed 2 s pause after a modal run: %.3f s for %d files\n", landed.seconds.value_or(-1),
                    files);
    }
    printFooter();
    emulator.stop();
    return 0;
}
