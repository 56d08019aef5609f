// The server path tree: 100,000 adds and lookups against a flat hash map
// (std::unordered_map) of the lower-cased full paths (the least a cache of
// paths could do, without folders, totals or listings); the listings of a
// folder of 100 files and of one of 100 files and 10 folders against the
// same work on plain lists of their records (a kept list shared, two lists
// joined; `--listing`: these alone); and one folder of
// 3,000 items loaded from the in-process service emulator (the listing call
// and the merge into the tree) against curl fetching the same reply.
#include "BenchBundle.h"
#include "BenchSupport.h"

#include <CurlWrapper.h>
#include <Emulator.h>
#include <ManageHosts.h>
#include <PathTree.h>
#include <ResultCode.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <random>
#include <unordered_map>

namespace {

using vlmbench::Clock;
using vlmbench::Sample;

constexpr int kTop = 100, kSub = 10, kFiles = 100;  // 100,000 files in 1,100 folders
constexpr int kFolderItems = 3000;
constexpr int kCurlRequests = 5;  // per curl run, on one kept-alive connection

struct Paths {
    std::vector<std::shared_ptr<PathInfo>> records;
    QStringList lookups;  // every path once, shuffled, half of them in another case
};

Paths makePaths() {
    Paths p;
    p.records.reserve(kTop * kSub * kFiles);
    for (int t = 0; t < kTop; ++t)
        for (int s = 0; s < kSub; ++s)
            for (int f = 0; f < kFiles; ++f) {
                auto r = std::make_shared<PathInfo>();
                r->setPath(QStringLiteral("/Projects %1/Sub %2/Report %3 final.txt").arg(t).arg(s).arg(f));
                r->setISize(quint64(f) * 10 + 1);
                p.records.push_back(r);
            }
    for (const auto& r : p.records) p.lookups << r->path();
    std::mt19937 random(42);
    std::shuffle(p.lookups.begin(), p.lookups.end(), random);
    for (qsizetype i = 0; i < p.lookups.size(); i += 2) p.lookups[i] = p.lookups[i].toUpper();
    return p;
}

std::unique_ptr<PathTree> treeOf(const Paths& p) {
    auto tree = std::make_unique<PathTree>();
    auto root = std::make_shared<PathInfo>();
    root->setPath(QStringLiteral("/"));
    root->setBFolder(true);
    tree->AddPath(root, true);
    for (const auto& r : p.records) tree->AddPath(r, true);
    return tree;
}

struct QStringHash {
    size_t operator()(const QString& s) const noexcept { return qHash(s); }
};
using FlatMap = std::unordered_map<QString, std::shared_ptr<PathInfo>, QStringHash>;

FlatMap hashOf(const Paths& p) {
    FlatMap hash;
    hash.reserve(p.records.size());
    for (const auto& r : p.records) hash.emplace(r->path().toLower(), r);
    return hash;
}

// A seed with one user whose folder "/Big" holds the items.
QString writeSeed(const QString& folder) {
    QJsonArray items;
    for (int i = 0; i < kFolderItems; ++i) {
        QJsonObject item{{"name", QStringLiteral("item %1 Résumé.txt").arg(i, 4, 10, QLatin1Char('0'))},
                         {"content", QStringLiteral("x")},
                         {"modified", "03/01/2014 10:20:30"}};
        if (i % 10 == 0) item = {{"name", QStringLiteral("folder %1").arg(i)}, {"folder", true}};
        items.append(item);
    }
    const QJsonObject user{{"role", "normal"},
                           {"name", "ann"},
                           {"email", "ann@example.test"},
                           {"password", "bench pass"},
                           {"type", "P"},
                           {"customerId", 5001},
                           {"tree", QJsonArray{QJsonObject{{"name", "Big"}, {"folder", true}, {"items", items}}}}};
    const QString path = folder + QStringLiteral("/seed.json");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write(QJsonDocument(QJsonObject{{"users", QJsonArray{user}}}).toJson());
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    vlmbench::printHeader("Server path tree", options);

    // ---- 100,000 adds and lookups ----
    // In memory on this thread alone: each side is timed by the thread's CPU
    // time, which the machine's other work does not stretch.
    // --listing: the listing line alone.
    const bool listingOnly = options.rest.contains(QStringLiteral("--listing"));
    const Paths paths = makePaths();
    const double count = double(paths.records.size());
    if (!listingOnly) {
        const auto adds = vlmbench::compare(
            options,
            [&] {
                const double t0 = vlmbench::threadCpuSeconds();
                const std::unique_ptr<PathTree> tree = treeOf(paths);
                return Sample{count, vlmbench::threadCpuSeconds() - t0};
            },
            [&] {
                const double t0 = vlmbench::threadCpuSeconds();
                const auto hash = hashOf(paths);
                return Sample{hash.size() == size_t(count) ? count : -1, vlmbench::threadCpuSeconds() - t0};
            });
        vlmbench::printComparison("100,000 adds: tree / unordered_map", adds, vlmbench::Reading::Speed, 1e-3, "k/s");
    }

    const std::unique_ptr<PathTree> tree = treeOf(paths);
    if (!listingOnly) {
        const auto hash = hashOf(paths);
        const auto lookups = vlmbench::compare(
            options,
            [&] {
                const double t0 = vlmbench::threadCpuSeconds();
                qsizetype found = 0;
                for (const QString& p : paths.lookups) found += tree->FindItemByPath(p) != nullptr;
                return Sample{found == paths.lookups.size() ? count : -1, vlmbench::threadCpuSeconds() - t0};
            },
            [&] {
                const double t0 = vlmbench::threadCpuSeconds();
                qsizetype found = 0;
                for (const QString& p : paths.lookups) found += hash.count(p.toLower());
                return Sample{found == paths.lookups.size() ? count : -1, vlmbench::threadCpuSeconds() - t0};
            });
        vlmbench::printComparison("100,000 lookups: tree / unordered_map", lookups, vlmbench::Reading::Speed, 1e-3,
                                  "k/s");
    }

    std::printf("  totals carried: / holds %llu files in %llu folders\n",
                static_cast<unsigned long long>(tree->rootItem()->GetSubFilesCount()),
                static_cast<unsigned long long>(tree->rootItem()->GetSubFoldersCount()));

    // The listing of a folder against the same work on plain lists of its
    // records, kept as the tree keeps them: one of 100 files ("/Projects
    // 7/Sub 3"), whose listing is the kept list shared with the caller (a
    // list copied by reference), and one of 100 files and 10 folders
    // ("/Projects 8/Sub 3"), whose listing joins the kept list of each kind
    // into a new one (a list reserved, then both appended).
    const auto compareListing = [&](const char* what, const PathTreeItem* listedItem, const PathInfoArray& files,
                                    const PathInfoArray& folders) {
        constexpr int kListings = 1000;  // a turn of one side
        const qsizetype expected = qsizetype(kListings) * (files.size() + folders.size());
        const auto listings = vlmbench::compareInTurns(
            options,
            [&] {
                const double t0 = vlmbench::threadCpuSeconds();
                qsizetype items = 0;
                for (int i = 0; i < kListings; ++i) items += listedItem->GetSubPaths(false).size();
                return Sample{items == expected ? double(items) : -1, vlmbench::threadCpuSeconds() - t0};
            },
            [&] {
                const double t0 = vlmbench::threadCpuSeconds();
                qsizetype items = 0;
                for (int i = 0; i < kListings; ++i) {
                    PathInfoArray listing;
                    if (folders.isEmpty()) {
                        listing = files;
                    } else {
                        listing.reserve(files.size() + folders.size());
                        listing.append(files);
                        listing.append(folders);
                    }
                    items += listing.size();
                }
                return Sample{items == expected ? double(items) : -1, vlmbench::threadCpuSeconds() - t0};
            });
        vlmbench::printComparison(what, listings, vlmbench::Reading::Speed, 1e-3, "k items/s");
    };
    const auto filesOf = [&](int top, int sub) {
        return PathInfoArray(paths.records.begin() + (top * kSub + sub) * kFiles,
                             paths.records.begin() + (top * kSub + sub + 1) * kFiles);
    };
    compareListing("listing a 100-item folder: tree / shared list",
                   tree->FindFolderByPath(QStringLiteral("/Projects 7/Sub 3")), filesOf(7, 3), PathInfoArray());
    PathInfoArray subFolders;
    for (int i = 0; i < 10; ++i) {
        auto r = std::make_shared<PathInfo>();
        r->setPath(QStringLiteral("/Projects 8/Sub 3/Folder %1").arg(i));
        r->setBFolder(true);
        tree->AddPath(r, true);
        subFolders.push_back(r);
    }
    compareListing("listing 100 files and 10 folders: tree / two lists joined",
                   tree->FindFolderByPath(QStringLiteral("/Projects 8/Sub 3")), filesOf(8, 3), subFolders);
    if (listingOnly) {
        vlmbench::printFooter();
        return 0;
    }

    // ---- A folder of 3,000 items from the emulator ----
    QTemporaryDir seedDir;
    vlmtest::TestHome home;
    vlmtest::Emulator emu(writeSeed(seedDir.path()));
    vlmtest::FixtureBundle bundle;
    if (!vlmbench::useShippedBundle(bundle)) return 1;
    emu.applyToBundle(bundle);
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.clearHosts();
    hosts.addHost(emu.hostPort(), QDateTime::currentDateTime());
    hosts.checkHost(emu.hostPort(), true);
    TransferApiUtil::shareTransferApiUtil().setUserAgent(QStringLiteral("Velmora bench"));
    if (TransferApiUtil::Logon(QStringLiteral("ann"), QStringLiteral("bench pass")) != KespNoError) {
        std::fprintf(stderr, "logon failed\n");
        std::_Exit(1);
    }
    const QString folder = QStringLiteral("/Big");
    PathInfoArray probe;
    if (TransferApiUtil::GetSubFileFolderList(folder, true, 2, kFolderItems, probe) != KespNoError ||
        probe.size() != kFolderItems + 1) {
        std::fprintf(stderr, "listing failed (%lld records)\n", static_cast<long long>(probe.size()));
        std::_Exit(1);
    }
    const vlmtest::EmulatorRequest sent = emu.requests(QStringLiteral("/api/file/GetFolderFileList.aspx")).last();

    // Ours, in three steps: the reply alone, the listing (reply and parse),
    // and the merge into a tree holding the root's listing.
    const QString address = emu.webBaseUrl() + sent.path + QLatin1Char('?') + QString::fromUtf8(sent.body);
    std::vector<double> fetchMs, listMs, mergeMs;
    const auto load = vlmbench::compare(
        options,
        [&] {
            const Clock::time_point t0 = Clock::now();
            const QString reply = CurlWrapper::GetURLReturnValue(address);
            const Clock::time_point t1 = Clock::now();
            PathInfoArray listing;
            const quint64 code = TransferApiUtil::GetSubFileFolderList(folder, true, 2, kFolderItems, listing);
            const Clock::time_point t2 = Clock::now();
            PathTree merged;
            merged.AddPath(probe.first(), false);
            const quint64 mergeCode = merged.RefreshItem(listing);
            const Clock::time_point t3 = Clock::now();
            if (reply.isEmpty() || code != KespNoError || mergeCode != KespNoError) return Sample{-1, {}};
            fetchMs.push_back(vlmbench::secondsBetween(t0, t1) * 1e3);
            listMs.push_back(vlmbench::secondsBetween(t1, t2) * 1e3);
            mergeMs.push_back(vlmbench::secondsBetween(t2, t3) * 1e3);
            return Sample{double(kFolderItems), vlmbench::secondsBetween(t1, t3)};
        },
        [&] {
            // The same request with curl, timed by curl (its start-up not counted).
            QTemporaryDir dir;
            QFile config(dir.path() + QStringLiteral("/curl.cfg"));
            if (!config.open(QIODevice::WriteOnly)) return Sample{-1, {}};
            const QByteArray url = emu.webBaseUrl().toUtf8() + sent.path.toUtf8() + "?" + sent.query;
            for (int i = 0; i < kCurlRequests; ++i) {
                config.write("url = \"" + url + "\"\ndata-binary = \"" + sent.body +
                             "\"\nheader = \"Expect:\"\noutput = \"/dev/null\"\nwrite-out = \"%{time_total}\\n\"\n");
                if (i + 1 < kCurlRequests) config.write("next\n");
            }
            config.close();
            QByteArray out;
            if (vlmbench::timeCommand(QStringLiteral("curl -s -K ") + config.fileName(), &out) < 0)
                return Sample{-1, {}};
            double seconds = 0;
            for (const QByteArray& line : out.split('\n'))
                if (!line.trimmed().isEmpty()) seconds += line.trimmed().toDouble();
            return Sample{double(kFolderItems) * kCurlRequests, seconds};
        });
    vlmbench::printComparison("3,000-item folder: list+merge / curl fetch", load, vlmbench::Reading::Speed, 1e-3,
                              "k/s");
    const auto median = [](std::vector<double> v) { return vlmbench::spreadOf(std::move(v)).median; };
    std::printf(
        "  per load, medians: reply alone %.2f ms, listing (reply and parse) %.2f ms, merge %.2f ms (%d calls)\n",
        median(fetchMs), median(listMs), median(mergeMs), int(listMs.size()));
    vlmbench::printFooter();
    // Pooled connections stay open for the life of the process; the emulator's
    // shutdown would wait for them, so leave without tearing down.
    std::_Exit(0);
}
