// A double-click on a server folder of 2,000 files until its rows are shown,
// as the user does it: the server pane with its view (offscreen), the wait
// dialog's window and its shipped pause, the pane's change thread running.
// Against the fastest honest road to the same rows in this process: the
// listing call alone (GetFolderFileList, parsed into records) and the fill
// of a pane model with the folder's nodes (bound and sorted by name).
//
// - first open: the path tree is emptied and loaded again ("/" and "//")
//   before each run, outside the time, so that the folder is fetched from
//   the service; the baseline is the listing call plus the fill;
// - reopen: the folder listed already (the pane went back to "/" outside
//   the time); the baseline is the fill alone.
// Wall time. Ratio = our time / the baseline's (read as our cost: 2 means we
// take twice the baseline's time). Aim: 2 or less at the first open, and no
// wait at a reopen (about the fill's time).
//
// The emulator runs in a child process with a seed of its own (the test
// seed with ann's storage also holding the folder).
//
//   bench_server_folder_open [--rounds N] [--seconds S] [--quick]
#include "BenchEmulator.h"
#include "BenchServerFolders.h"

#include "browser/FileTreeModel.h"
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "server/widgets/FMSvrFileUIView.h"
#include "shell/FMLogonController.h"
#include "shell/widgets/LoopWnd.h"

#include <PathTreeController.h>
#include <ResultCode.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTreeView>

namespace {

using namespace vlmbench;

constexpr int kFiles = 2000;
const QString kFolder = QStringLiteral("/Many2000");

[[noreturn]] void fail(const char* what, const EmulatorChild& emulator) {
    std::fprintf(stderr, "bench_server_folder_open: %s\n", what);
    emulator.stop();
    std::_Exit(1);
}

// The pane model filled with the nodes of the records, sorted by name.
double fill(const PathInfoArray& records) {
    const Clock::time_point t0 = Clock::now();
    FileAttributeNodes nodes;
    nodes.reserve(records.size());
    for (const auto& record : records)
        if (record && record->isShow()) nodes << server::FMSvrFileManager::nodeFromPathInfo(*record, true);
    std::recursive_mutex lock;
    browser::FileTreeModel model;
    browser::FileTreeModel::Pane pane;
    pane.lock = &lock;
    model.setPane(pane);
    browser::FileTreeSortProxy proxy;
    proxy.setSourceModel(&model);
    proxy.sort(browser::FileTreeModel::NameColumn);
    model.bind(nodes);
    const double seconds = secondsBetween(t0, Clock::now());
    return proxy.rowCount() == kFiles ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir work;
    const QString seed = work.filePath(QStringLiteral("seed.json"));
    if (!writeSeedWithLargeFolders(seed, {{kFolder.mid(1), kFiles}})) {
        std::fprintf(stderr, "bench_server_folder_open: the seed was not written\n");
        return 1;
    }
    // Before any thread of this process.
    const EmulatorChild emulator =
        startEmulatorChild(work.filePath(QStringLiteral("data")).toStdString(), {}, {}, seed.toStdString());
    if (emulator.pid < 0) return 1;

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    printHeader("bench_server_folder_open: a double-click on a folder of 2,000 files vs the listing call and the fill",
                options);
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    const auto ann = seedUser("normal");
    if (!logOnToEmulator(bundle, emulator.working, ann)) fail("logon failed", emulator);
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    if (tree.InitSvrPathTree() != KespNoError) fail("the tree was not loaded", emulator);
    FMLogonController::setIsLogon(true);
    LoopWnd::install();

    server::FMSvrFileUIController pane;
    pane.setRootContents(pane.manager()->getAllRootNodes());
    pane.startProcessChangeThread();
    server::FMSvrFileUIView view(pane);
    view.resize(1000, 700);
    view.show();
    QTreeView* outline = view.outlineView();

    // Double-clicks the folder's row in "/" and waits until its rows show.
    const auto doubleClick = [&]() -> Sample {
        pane.openFolder(QStringLiteral("/"));
        const int row = pane.findRowIndexByPath(kFolder);
        if (row < 0) return Sample{-1, 0.0};
        const QModelIndex index = pane.rowIndex(row);
        const Clock::time_point t0 = Clock::now();
        Q_EMIT outline->doubleClicked(index);
        while (pane.currentDirectory() != kFolder || pane.proxy().rowCount() != kFiles)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return Sample{double(kFiles), secondsBetween(t0, Clock::now())};
    };
    const auto firstOpen = [&]() -> Sample {
        tree.ClearSvrPathTree();
        if (tree.InitSvrPathTree() != KespNoError) return Sample{-1, 0.0};
        pane.setRootContents(pane.manager()->getAllRootNodes());
        return doubleClick();
    };
    const auto listAndFill = [&]() -> Sample {
        const Clock::time_point t0 = Clock::now();
        PathInfoArray records;
        if (TransferApiUtil::GetSubFileFolderList(kFolder, false, 2, kFiles + 100, records) != KespNoError)
            return Sample{-1, 0.0};
        const double listed = secondsBetween(t0, Clock::now());
        // The folder's own record comes first.
        if (!records.isEmpty()) records.removeFirst();
        const double filled = fill(records);
        return Sample{filled < 0 ? -1 : double(kFiles), listed + filled};
    };
    const auto fillAlone = [&]() -> Sample {
        const PathInfoArray records = tree.GetSubPathList(kFolder, false);
        const double filled = fill(records);
        return Sample{filled < 0 ? -1 : double(kFiles), filled};
    };
    printComparison("first open vs listing + fill", compare(options, firstOpen, listAndFill), Reading::Cost, 1,
                    "files/s");
    printComparison("reopen vs fill", compare(options, doubleClick, fillAlone), Reading::Cost, 1, "files/s");
    pane.stopProcessChangeThread();
    printFooter();
    emulator.stop();
    return 0;
}
