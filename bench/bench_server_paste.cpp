// The server pane's paste of 1,000 server items into a folder that holds
// 1,000 others, against curl posting the same Copy request and a curl
// listing of the destination:
//
// - ours: `pasteAction` with the clipboard holding the 1,000 paths and the
//   destination shown: the namesake tests against the destination's 1,000
//   rows, the copy (one request under the progress dialog, which the
//   benchmark does not hold open) and the destination's reload.
// - the tool: `curl` posting Copy.aspx with the same fields, then `curl`
//   fetching the destination's GetFolderFileList listing, start-up included.
// After each call, outside the time, the copies are deleted again. Wall
// time. Rate = items a second; ratio = ours / tool (higher is better for us).
//
//   bench_server_paste [--rounds N] [--seconds S] [--quick]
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
#include <QTemporaryDir>
#include <QUrl>

namespace {

using namespace vlmbench;

const int kItems = 1000;
const QString kSource = QStringLiteral("PasteSource");
const QString kOurs = QStringLiteral("PasteOurs");
const QString kTools = QStringLiteral("PasteTool");

// The clipboard: the source's paths, as the server pane copied them.
class SourcePasteboard : public FMPasteboardController {
public:
    explicit SourcePasteboard(QStringList paths) : m_paths(std::move(paths)) {}
    void addToPastBoard(const FileAttributeNodes&, bool) override {}
    QStringList readFromPastBoard(bool* local) override {
        if (local) *local = false;
        return m_paths;
    }
    qint64 recordCountOfPasteBoard() override { return m_paths.size(); }
    void addStringToPastBoard(const QString&) override {}
    QString readStringFromPastBoard() override { return {}; }

private:
    QStringList m_paths;
};

// The copies of the source's files in a folder, deleted (the folder listed
// again first); the number of items the folder holds afterwards.
qsizetype removeCopies(const QString& folder) {
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    tree.RefreshSvrPath(folder, false);
    PathInfoArray items;
    tree.GetSubList(folder, items, false, false);
    QStringList copies;
    for (const auto& item : items)
        if (item && item->name().startsWith(QLatin1String("source "))) copies << item->path();
    if (!copies.isEmpty()) TransferApiUtil::DeletePaths(copies, nullptr, false, nullptr);
    tree.RefreshSvrPath(folder, false);
    items.clear();
    tree.GetSubList(folder, items, false, false);
    return items.size();
}

[[noreturn]] void fail(const char* what, const EmulatorChild& emulator) {
    std::fprintf(stderr, "bench_server_paste: %s\n", what);
    emulator.stop();
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir work;
    const QString seed = work.filePath(QStringLiteral("seed.json"));
    if (!writeSeedWithLargeFolders(seed, {{kSource, kItems}, {kOurs, kItems}, {kTools, kItems}},
                                   [](const QString& folder) {
                                       return folder == kSource ? QStringLiteral("source ") : QStringLiteral("file ");
                                   })) {
        std::fprintf(stderr, "bench_server_paste: the seed was not written\n");
        return 1;
    }
    // Before any thread of this process.
    const EmulatorChild emulator =
        startEmulatorChild(work.filePath(QStringLiteral("data")).toStdString(), {}, {}, seed.toStdString());
    if (emulator.pid < 0) return 1;

    QCoreApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    printHeader("bench_server_paste: paste of 1,000 server items into a folder of 1,000, vs curl Copy + listing",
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

    QStringList sources;
    QStringList escaped;  // the service's form of each path, escaped on its own
    for (int i = 0; i < kItems; ++i) {
        const QString name = QStringLiteral("source %1.txt").arg(i, 5, 10, QLatin1Char('0'));
        sources << QStringLiteral("/") + kSource + QStringLiteral("/") + name;
        escaped << QString::fromLatin1(
            QUrl::toPercentEncoding(QStringLiteral("\\") + kSource + QStringLiteral("\\") + name));
    }
    Neighbours n = Neighbours::current();
    n.pasteboardController = std::make_shared<SourcePasteboard>(sources);
    Neighbours::install(n);

    server::FMSvrFileUIController pane;
    pane.startProcessChangeThread();
    pane.setRootContents(pane.manager()->getAllRootNodes());
    const QString ours = QStringLiteral("/") + kOurs;
    pane.openFolder(ours);
    if (pane.proxy().rowCount() != kItems) fail("the destination was not shown", emulator);

    const auto pasteOnce = [&]() -> Sample {
        const Clock::time_point t0 = Clock::now();
        pane.setClickedRow(-1);
        pane.pasteAction();
        const double seconds = secondsBetween(t0, Clock::now());
        QCoreApplication::processEvents();
        const auto shown = pane.findAttributeFromContents(ours, true);
        const bool whole = shown && shown->children() && shown->children()->size() == 2 * kItems;
        if (!whole) std::fprintf(stderr, "ours: the destination does not hold both sets\n");
        const bool clean = removeCopies(ours) == kItems;
        pane.refreshItemsByPath(ours);
        QCoreApplication::processEvents();
        return Sample{whole && clean ? double(kItems) : -1, seconds};
    };

    const QString body =
        QStringLiteral(
            "destFolderPath=%5C%1&folderpath=&filepath=%2&destShareID=0&srcShareID=0&newReturn=1&separator=|")
            .arg(kTools, escaped.join(QLatin1Char('|')));
    const QString bodyFile = work.filePath(QStringLiteral("copy.txt"));
    {
        QFile out(bodyFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(body.toUtf8()) < 0) fail("the body was not written", emulator);
    }
    // The body file's name joins apart: "%5C" of the listing's path must
    // stay text.
    const QString command =
        QStringLiteral("curl -s -o /dev/null --data-binary @'") + bodyFile +
        QStringLiteral(
            "' '%3/api/file/Copy.aspx?sesID=%1' && "
            "curl -s -d 'sesID=%1&parentPath=%5C%2&recursive=0&fetchMethod=0&fetchNumber=25000&newReturn=1' "
            "'%3/api/file/GetFolderFileList.aspx?sesID=%1' | python3 '%4'")
            .arg(session, kTools, web, script);
    const QString tools = QStringLiteral("/") + kTools;
    const Side tool = [&] {
        QByteArray out;
        const double t = timeCommand(command, &out);
        // The folder's own record comes first.
        const bool whole = t >= 0 && out.trimmed().toInt() == 2 * kItems + 1;
        if (!whole) std::fprintf(stderr, "curl | python3: %s records\n", out.trimmed().constData());
        const bool clean = removeCopies(tools) == kItems;
        return Sample{whole && clean ? double(kItems) : -1, t};
    };
    printComparison("paste of 1,000 into 1,000 vs curl Copy + listing", compare(options, pasteOnce, tool),
                    Reading::Speed, 1, "items/s");
    std::printf("  aim: the paste at most 1.5 times the tools' time (ratio 0.67 or more)\n");
    printFooter();
    pane.stopProcessChangeThread();
    if (QThread* thread = pane.processUIChangeThread()) thread->wait(2000);
    emulator.stop();
    return 0;
}
