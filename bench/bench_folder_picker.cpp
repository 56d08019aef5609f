// The share target folder picker listing a folder of 3,000 sub-folders until
// its rows are bound, against curl sending the same GetFolderFileList request
// and python3 parsing the reply into one record per item:
//
// - ours: the picker's pane (no display) shows the folder open
//   (outlineViewItemDidExpand: the listing by the picker's file manager on a
//   worker while the GUI thread waits in a local loop, one node per shown
//   folder, attached and bound, sorted by name); before each run, outside
//   the time, the path tree is emptied and loaded again and the picker's
//   first tree ("FMRoot", "/" and its folders) is made, so that every run
//   fetches the folder from the service.
// - the tool: `curl -s URL | python3 -c <parse>`, start-up included.
// Wall time. Rate = folders a second; ratio = ours / tool (higher is better
// for us; 0.5 means we take twice the tool's time). The wait dialog's pause
// after a modal run is 0.
//
// The emulator runs in a child process with a seed of its own (the test
// seed with ann's storage holding the folder, and RETURN_MAXSUBPATHCOUNT
// raised above 3,000).
//
//   bench_folder_picker [--rounds N] [--seconds S] [--quick]
#include "BenchEmulator.h"
#include "BenchServerFolders.h"

#include "server/FMSvrFileUIController.h"
#include "sharing/FMSelectSvrPathWndController.h"
#include "sharing/FMSvrFileManagerEx.h"
#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"

#include <PathTreeController.h>
#include <ResultCode.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

using namespace vlmbench;

constexpr int kFolders = 3000;
const QString kFolder = QStringLiteral("ManyFolders");

// The test seed with ann's storage also holding a folder of kFolders empty
// sub-folders.
bool writeSeed(const QString& path) {
    if (!writeSeedWithLargeFolders(path, {})) return false;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return false;
    QJsonObject seed = QJsonDocument::fromJson(in.readAll()).object();
    in.close();
    QJsonArray users = seed.value(QStringLiteral("users")).toArray();
    for (qsizetype u = 0; u < users.size(); ++u) {
        QJsonObject user = users[u].toObject();
        if (user.value(QStringLiteral("role")).toString() != QLatin1String("normal")) continue;
        QJsonArray tree = user.value(QStringLiteral("tree")).toArray();
        QJsonArray items;
        for (int i = 0; i < kFolders; ++i)
            items.append(
                QJsonObject{{QStringLiteral("name"), QStringLiteral("folder %1").arg(i, 5, 10, QLatin1Char('0'))},
                            {QStringLiteral("folder"), true},
                            {QStringLiteral("items"), QJsonArray()}});
        tree.append(QJsonObject{
            {QStringLiteral("name"), kFolder}, {QStringLiteral("folder"), true}, {QStringLiteral("items"), items}});
        user.insert(QStringLiteral("tree"), tree);
        users[u] = user;
    }
    seed.insert(QStringLiteral("users"), users);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(seed).toJson(QJsonDocument::Compact)) > 0;
}

[[noreturn]] void fail(const char* what, const EmulatorChild& emulator) {
    std::fprintf(stderr, "bench_folder_picker: %s\n", what);
    emulator.stop();
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir work;
    const QString seed = work.filePath(QStringLiteral("seed.json"));
    if (!writeSeed(seed)) {
        std::fprintf(stderr, "bench_folder_picker: the seed was not written\n");
        return 1;
    }
    // Before any thread of this process.
    const EmulatorChild emulator =
        startEmulatorChild(work.filePath(QStringLiteral("data")).toStdString(), {}, {}, seed.toStdString());
    if (emulator.pid < 0) return 1;

    QCoreApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    printHeader("bench_folder_picker: the folder picker listing 3,000 folders vs curl + python3", options);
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

    sharing::FMSelectSvrPathWndController picker;
    server::FMSvrFileUIController& pane = picker.svrFileUIController();
    const QString folder = QStringLiteral("/") + kFolder;
    const auto listOnce = [&]() -> Sample {
        tree.ClearSvrPathTree();
        if (tree.InitSvrPathTree() != KespNoError) return Sample{-1, 0.0};
        pane.setRootContents(picker.fileManager()->getAllRootNodes());
        pane.populateByPath(QStringLiteral("FMRoot"));
        pane.loadExpandedFolders();
        const int row = pane.findRowIndexByPath(folder);
        if (row < 0) return Sample{-1, 0.0};
        const int before = pane.proxy().rowCount(pane.rowIndex(row));
        const Clock::time_point t0 = Clock::now();
        pane.outlineViewItemDidExpand(pane.rowIndex(row));
        const int rows = pane.proxy().rowCount(pane.rowIndex(pane.findRowIndexByPath(folder)));
        const double seconds = secondsBetween(t0, Clock::now());
        if (before != 0 || rows != kFolders)
            std::fprintf(stderr, "ours: %d rows of %d (%d before)\n", rows, kFolders, before);
        return Sample{rows == kFolders ? double(kFolders) : -1, seconds};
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
        const bool whole = t >= 0 && out.trimmed().toInt() == kFolders + 1;
        if (!whole) std::fprintf(stderr, "curl | python3: %s records\n", out.trimmed().constData());
        return Sample{whole ? double(kFolders) : -1, t};
    };
    printComparison("list 3,000 folders vs curl | python3", compare(options, listOnce, tool), Reading::Speed, 1,
                    "folders/s");
    FMLoopController::setPauseAfterModalForTesting(2000);
    printFooter();
    emulator.stop();
    return 0;
}
