// The server pane's search of a folder holding 3,000 hits (30 % folders),
// against curl asking the same Search pages and python3 parsing them into
// one record per hit:
//
// - ours: `searchAction` with the conditions dialog answered OK (name "hit"
//   in the folder), its question whether to show more than a page of hits
//   answered Yes, and the results window closed without a pick: the pages
//   asked under the wait dialog (no window), each hit made a row, each
//   folder hit's record loaded into the path tree (one listing of the
//   folder), the results table built. The path tree is loaded anew before
//   each run, outside the time, so every run loads the folder's records.
// - the tool: `curl` for each page (the service's page size) piped into
//   `python3 -c <parse>`, start-up included.
// Wall time. Rate = hits a second; ratio = ours / tool (higher is better
// for us). The requests of one search of ours are printed too: the Search
// pages and, apart, the listings that loaded the folder hits' records.
//
//   bench_server_search [--rounds N] [--seconds S] [--quick]
#include "BenchEmulator.h"
#include "BenchServerFolders.h"

#include "../tests/app/shell/ScriptedForms.h"

#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"

#include <APISettings.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

using namespace vlmbench;

const int kHits = 3000;
const int kFolders = 900;  // 30 %
const QString kFolder = QStringLiteral("Search3000");

// The test seed with each normal user's storage also holding the folder:
// hit folders (empty) and hit files, and listings allowed up to 25,000 items.
bool writeSeed(const QString& path) {
    return writeSeedEditingNormalUsers(path, [&](QJsonObject& user) {
        QJsonArray items;
        for (int i = 0; i < kHits; ++i) {
            const QString number = QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
            if (i < kFolders)
                items.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("hit dir ") + number},
                                         {QStringLiteral("folder"), true},
                                         {QStringLiteral("items"), QJsonArray()}});
            else
                items.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("hit ") + number + ".txt"},
                                         {QStringLiteral("size"), 1000 + i}});
        }
        QJsonArray tree = user.value(QStringLiteral("tree")).toArray();
        tree.append(QJsonObject{
            {QStringLiteral("name"), kFolder}, {QStringLiteral("folder"), true}, {QStringLiteral("items"), items}});
        user.insert(QStringLiteral("tree"), tree);
    });
}

[[noreturn]] void fail(const char* what, const EmulatorChild& emulator) {
    std::fprintf(stderr, "bench_server_search: %s\n", what);
    emulator.stop();
    std::_Exit(1);
}

// The emulator's request log: the Search pages and the folder listings.
QPair<int, int> loggedRequests(const QString& web) {
    QByteArray out;
    vlmtest::runCommand(QStringLiteral("curl -s '%1/__emulator/log'").arg(web), &out);
    int searches = 0, listings = 0;
    for (const QJsonValue& r : QJsonDocument::fromJson(out).object().value(QStringLiteral("requests")).toArray()) {
        const QString page = r.toObject().value(QStringLiteral("path")).toString();
        if (page.compare(QStringLiteral("/api/File/Search.aspx"), Qt::CaseInsensitive) == 0) ++searches;
        if (page.compare(QStringLiteral("/api/file/GetFolderFileList.aspx"), Qt::CaseInsensitive) == 0) ++listings;
    }
    return {searches, listings};
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir work;
    const QString seed = work.filePath(QStringLiteral("seed.json"));
    if (!writeSeed(seed)) {
        std::fprintf(stderr, "bench_server_search: the seed was not written\n");
        return 1;
    }
    // Before any thread of this process.
    const EmulatorChild emulator =
        startEmulatorChild(work.filePath(QStringLiteral("data")).toStdString(), {}, {}, seed.toStdString());
    if (emulator.pid < 0) return 1;

    QCoreApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    printHeader("bench_server_search: one search of 3,000 hits (900 folders) vs curl + python3", options);
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    const auto ann = seedUser("normal");
    if (!logOnToEmulator(bundle, emulator.working, ann)) fail("logon failed", emulator);
    if (APISettings::shareSettings().GetSettingInfo() != KespNoError) fail("no settings", emulator);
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
    const int pageSize = int(APISettings::shareSettings().maxSearchPageSize());
    const int pages = (kHits + pageSize - 1) / pageSize;

    server::FMSvrFileUIController pane;
    pane.setRootContents(pane.manager()->getAllRootNodes());
    vlmtest::ScriptedForms forms;
    // The question "show all N hits?" that a search of more than a page asks
    // (the user answers Yes).
    vlmtest::ScriptedPresenter presenter;
    const QString folder = QStringLiteral("/") + kFolder;
    const auto searchOnce = [&]() -> Sample {
        if (tree.InitSvrPathTree() != KespNoError) return Sample{-1, 0};
        forms.script(QStringLiteral("SearchSettingDlg"), [&](vlmtest::ScriptedFormView& view) {
            view.texts[QStringLiteral("searchName")] = QStringLiteral("hit");
            view.texts[QStringLiteral("searchPath")] = folder;
            view.press(QStringLiteral("OKAction"));
        });
        int rows = -1;
        forms.script(QStringLiteral("ShowSearchWindowController"), [&](vlmtest::ScriptedFormView& view) {
            if (QAbstractItemModel* model = view.models.value(QStringLiteral("searchTableView")))
                rows = model->rowCount();
        });
        presenter.answer(0);
        const Clock::time_point t0 = Clock::now();
        pane.searchAction();
        const double seconds = secondsBetween(t0, Clock::now());
        if (rows != kHits) std::fprintf(stderr, "ours: %d rows of %d\n", rows, kHits);
        return Sample{rows == kHits ? double(kHits) : -1, seconds};
    };

    // One search, counted in the emulator's log.
    vlmtest::runCommand(QStringLiteral("curl -s -o /dev/null -d '' '%1/__emulator/log/clear'").arg(web));
    if (searchOnce().units < 0) fail("the search did not show every hit", emulator);
    const QPair<int, int> requests = loggedRequests(web);
    std::printf(
        "  one search: %d Search pages of %d hits (%d expected); apart, %d folder listings for the "
        "folder hits' records\n",
        requests.first, pageSize, pages, requests.second);

    QString command = QStringLiteral("(");
    for (int page = 0; page < pages; ++page)
        command +=
            QStringLiteral(
                "curl -s -d 'sesID=%1&parentPath=%2&objName=hit&page=%3&pageSize=%4"
                "&afterDate=&beforeDate=&minSize=0&maxSize=0' '%5/api/File/Search.aspx?sesID=%1'; ")
                // One call: an escape such as "%5C" in a value is never read as a placeholder.
                .arg(session, QStringLiteral("%5C") + kFolder, QString::number(page), QString::number(pageSize), web);
    command += QStringLiteral(") | python3 '%1'").arg(script);
    const Side tool = [&] {
        QByteArray out;
        const double t = timeCommand(command, &out);
        const bool whole = t >= 0 && out.trimmed().toInt() == kHits;
        if (!whole) std::fprintf(stderr, "curl | python3: %s records\n", out.trimmed().constData());
        return Sample{whole ? double(kHits) : -1, t};
    };
    printComparison("search of 3,000 hits vs curl | python3", compare(options, searchOnce, tool), Reading::Speed, 1,
                    "hits/s");
    std::printf("  aim: at most twice the tool's time (ratio 0.5 or more)\n");
    printFooter();
    emulator.stop();
    return 0;
}
