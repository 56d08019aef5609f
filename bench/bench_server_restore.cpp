// The server pane's restore of an unmarked folder of the recycle bin: 2,000
// marked files in 50 folders below it, restored by the pane's breadth-first
// walk, against curl sending the same 51 listings and 2,000 restore requests
// on one connection (a config file whose entries `next` separates):
//
// - ours: `recursiveRecycleBinFolder` on a worker under the wait dialog (no
//   window), as the restore command runs it: each level listed through the
//   path tree, each marked item restored with its own request. The path tree
//   starts from its roots each time (the way to the folder is listed outside
//   the time), so every round sends the 51 listings.
// - the tool: `curl -s -K config`, start-up included; the listings' bodies as
//   the client sends them, the items' ids read from the emulator.
// After each run (outside the time) a page of the benchmark's own puts the
// restored items back into the bin and answers how many had been restored:
// a run counts only when all 2,000 were. Wall time. Rate = items a second;
// ratio = ours / tool (1 = as fast as curl; the aim is at most 1.5 times the
// tool's time, a ratio of 0.67 or more).
//
//   bench_server_restore [--rounds N] [--seconds S] [--quick]
#include "BenchEmulator.h"
#include "BenchServerFolders.h"

#include "server/FMSvrFileUIController.h"
#include "shell/FMLogonController.h"
#include "shell/FMLoopController.h"

#include <Pages.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <Store.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <mutex>

namespace {

using namespace vlmbench;

const int kFolders = 50;
const int kFilesPerFolder = 40;
const int kItems = kFolders * kFilesPerFolder;
const QString kWalked = QStringLiteral("Bench Old");
const QString kWalkedPath = QStringLiteral("/Recycle Bin/Bench Old");
const QString kRestoredInto = QStringLiteral("Restored");
const char* const kRebinPage = "/api/bench/Rebin.aspx";

// The test seed with the normal user's storage also holding "Restored" and a
// recycle bin whose unmarked folder holds the marked files, 40 in each of 50
// unmarked folders, each deleted from "Restored".
bool writeSeed(const QString& path) {
    return writeSeedEditingNormalUsers(path, [&](QJsonObject& user) {
        QJsonArray folders;
        for (int f = 0; f < kFolders; ++f) {
            QJsonArray files;
            for (int i = 0; i < kFilesPerFolder; ++i)
                files.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("f%1-%2.txt_DeletedItem1")
                                                                      .arg(f, 2, 10, QLatin1Char('0'))
                                                                      .arg(i, 3, 10, QLatin1Char('0'))},
                                         {QStringLiteral("size"), 100 + i},
                                         {QStringLiteral("deletedFrom"), QStringLiteral("/") + kRestoredInto}});
            folders.append(
                QJsonObject{{QStringLiteral("name"), QStringLiteral("Folder %1").arg(f, 2, 10, QLatin1Char('0'))},
                            {QStringLiteral("folder"), true},
                            {QStringLiteral("items"), files}});
        }
        QJsonArray tree = user.value(QStringLiteral("tree")).toArray();
        tree.append(QJsonObject{{QStringLiteral("name"), kRestoredInto},
                                {QStringLiteral("folder"), true},
                                {QStringLiteral("items"), QJsonArray()}});
        const QJsonObject walked{
            {QStringLiteral("name"), kWalked}, {QStringLiteral("folder"), true}, {QStringLiteral("items"), folders}};
        tree.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("Recycle Bin")},
                                {QStringLiteral("folder"), true},
                                {QStringLiteral("items"), QJsonArray{walked}}});
        user.insert(QStringLiteral("tree"), tree);
    });
}

// The marked files as seeded, in the walk's order (folder by folder); the
// benchmark's page puts them back and answers how many had left their place.
struct Binned {
    std::mutex lock;
    std::vector<velmora::Item> files;
};

bool recordBinned(velmora::Service& service, Binned& binned, std::string* error) {
    velmora::Store& store = service.store();
    auto guard = store.lock();
    const auto user = store.userByName(seedUser("normal").first.toStdString());
    const auto bin = user ? store.child(store.root(user->id).id, "Recycle Bin") : std::nullopt;
    const auto walked = bin ? store.child(bin->id, kWalked.toStdString()) : std::nullopt;
    if (!walked) {
        *error = "the walked folder is not in the seed";
        return false;
    }
    std::lock_guard<std::mutex> g(binned.lock);
    for (const velmora::Item& folder : store.children(walked->id))
        for (const velmora::Item& file : store.children(folder.id))
            if (!file.folder) binned.files.push_back(file);
    if (int(binned.files.size()) != kItems) {
        *error = "the seed's bin holds " + std::to_string(binned.files.size()) + " files";
        return false;
    }
    return true;
}

void addRebinPage(velmora::Service& service, const std::shared_ptr<Binned>& binned) {
    service.addPages([binned](velmora::PageRegistry& registry) {
        registry.addApi(kRebinPage, velmora::apiPage(
                                        velmora::SessionRule::None,
                                        [binned](velmora::PageContext& ctx) {
                                            auto guard = ctx.store.lock();
                                            std::lock_guard<std::mutex> g(binned->lock);
                                            int restored = 0;
                                            for (const velmora::Item& file : binned->files) {
                                                const auto now = ctx.store.item(file.id);
                                                if (now && now->parent != file.parent) ++restored;
                                                if (!ctx.store.updateItem(file))
                                                    return velmora::Reply::failure(2, "not put back");
                                            }
                                            velmora::Reply r(0);
                                            r.add("RETURN_RESTOREDCOUNT", restored);
                                            for (const velmora::Item& file : binned->files)
                                                r.add("RETURN_FILEID", file.id);
                                            return r;
                                        },
                                        velmora::apiForm({})));
    });
}

[[noreturn]] void fail(const char* what, const EmulatorChild& emulator) {
    std::fprintf(stderr, "bench_server_restore: %s\n", what);
    emulator.stop();
    std::_Exit(1);
}

// Puts the items back; how many had been restored (-1: the page failed). The
// ids in the walk's order go to `ids` when given.
int rebin(int port, QStringList* ids = nullptr) {
    QByteArray out;
    const QString command =
        QStringLiteral("curl -s -d '' 'http://127.0.0.1:%1%2'").arg(port).arg(QLatin1String(kRebinPage));
    if (timeCommand(command, &out) < 0) return -1;
    const QString reply = QString::fromUtf8(out);
    const QRegularExpressionMatch count =
        QRegularExpression(QStringLiteral("RETURN_RESTOREDCOUNT=(\\d+)")).match(reply);
    if (!count.hasMatch()) {
        std::fprintf(stderr, "the benchmark page answered: %s\n",
                     out.left(300).toPercentEncoding("<>/=_ ").constData());
        return -1;
    }
    if (ids) {
        ids->clear();
        auto it = QRegularExpression(QStringLiteral("RETURN_FILEID=(\\d+)")).globalMatch(reply);
        while (it.hasNext()) *ids << it.next().captured(1);
    }
    return count.captured(1).toInt();
}

QString encoded(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir work;
    const QString seed = work.filePath(QStringLiteral("seed.json"));
    if (!writeSeed(seed)) {
        std::fprintf(stderr, "bench_server_restore: the seed was not written\n");
        return 1;
    }
    auto binned = std::make_shared<Binned>();
    // Before any thread of this process.
    const EmulatorChild emulator = startEmulatorChild(
        work.filePath(QStringLiteral("data")).toStdString(),
        [binned](velmora::Service& service) { addRebinPage(service, binned); },
        [binned](velmora::Service& service, std::string* error) { return recordBinned(service, *binned, error); },
        seed.toStdString());
    if (emulator.pid < 0) return 1;

    QCoreApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    printHeader(
        "bench_server_restore: restore of 2,000 marked items in 50 folders by the walk vs curl (one "
        "connection)",
        options);
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    const auto ann = seedUser("normal");
    if (!logOnToEmulator(bundle, emulator.working, ann)) fail("logon failed", emulator);
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    FMLogonController::setIsLogon(true);
    FMLoopController::setPauseAfterModalForTesting(0);
    QStringList ids;
    if (const int restored = rebin(emulator.web, &ids); restored != 0 || ids.size() != kItems) {
        std::fprintf(stderr, "%d restored, %lld ids\n", restored, qint64(ids.size()));
        fail("the bin was not read", emulator);
    }

    const auto ours = [&]() -> Sample {
        // A tree from its roots, the way to the folder listed: the walk lists
        // the folder and its 50 folders itself.
        tree.ClearSvrPathTree();
        if (tree.InitSvrPathTree() != KespNoError || tree.GetFolderID(kWalkedPath, false) == 0) return {-1, {}};
        const Clock::time_point t0 = Clock::now();
        FMLoopController::runUnderWaitDialog([](QThread* self) {
            LoopWork work(self);
            server::FMSvrFileUIController::recursiveRecycleBinFolder(work, kWalkedPath);
        });
        const double seconds = secondsBetween(t0, Clock::now());
        const int restored = rebin(emulator.web);
        if (restored != kItems) std::fprintf(stderr, "ours: %d restored of %d\n", restored, kItems);
        return Sample{restored == kItems ? double(kItems) : -1, seconds};
    };

    // The tool's requests, in the walk's order: the folder's listing, then
    // each folder's listing followed by its items' restores.
    const QString session = TransferApiUtil::shareTransferApiUtil().sessionID();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(emulator.web);
    QString config;
    const auto list = [&](const QString& servicePath) {
        config += QStringLiteral(
                      "url = \"%1/api/file/GetFolderFileList.aspx?sesID=%2\"\n"
                      "data = \"sesID=%2&parentPath=%3&recursive=0&fetchMethod=0&fetchNumber=25000"
                      "&newReturn=1\"\nnext\n")
                      .arg(base, session, encoded(servicePath));
    };
    list(QStringLiteral("\\Recycle Bin\\") + kWalked);
    for (int f = 0; f < kFolders; ++f) {
        list(QStringLiteral("\\Recycle Bin\\%1\\Folder %2").arg(kWalked).arg(f, 2, 10, QLatin1Char('0')));
        for (int i = 0; i < kFilesPerFolder; ++i)
            config += QStringLiteral(
                          "url = \"%1/api/file/RestoreFileFolder.aspx?sesID=%2\"\n"
                          "data = \"sesID=%2&fileIDs=%3&overWrite=true\"\nnext\n")
                          .arg(base, session, ids[f * kFilesPerFolder + i]);
    }
    // `next` separates entries: none after the last.
    config.chop(QStringLiteral("next\n").size());
    const QString configFile = work.filePath(QStringLiteral("curl.config"));
    {
        QFile out(configFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(config.toUtf8()) < 0)
            fail("the curl config was not written", emulator);
    }
    const Side tool = [&] {
        const double t = timeCommand(QStringLiteral("curl -s -K '%1' > /dev/null").arg(configFile));
        const int restored = rebin(emulator.web);
        if (restored != kItems) std::fprintf(stderr, "curl: %d restored of %d\n", restored, kItems);
        return Sample{t >= 0 && restored == kItems ? double(kItems) : -1, t};
    };
    printComparison("restore of 2,000 in 50 folders vs curl -K", compare(options, ours, tool), Reading::Speed, 1,
                    "items/s");
    std::printf("  aim: at most 1.5 times the tool's time (ratio 0.67 or more)\n");
    printFooter();
    emulator.stop();
    return 0;
}
