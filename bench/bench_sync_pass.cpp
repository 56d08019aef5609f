// Whole sync passes with their transfers against outside tools and the
// transfer queue doing the same transfers, over two trees of 10,000 files
// each: files of 1 to 64 KiB in 100 folders below the root (the mixed tree),
// and files of 4 KiB in 111 folders (the root, its 10 folders and their 10
// each; the 4 KiB tree).
//
// The mixed tree:
// - initial upload: a pass of a new two-way task over the filled local
//   folder into an empty server folder (walks, 100 folders made, the files
//   in batches and jobs) against curl uploading the same files (each whole,
//   as the client's form) with xargs -P 3, each curl process on one
//   connection; the server folders of the curl side are made before its
//   time starts. `cp -a` of the tree is the floor (report). Also against
//   the transfer queue uploading the same tree into an empty server folder
//   as a user starts it: the local folder's items handed to the queue's
//   upload command (one row a file, the server folders made by the upload
//   worker), timed until the list is empty.
// - initial download: a pass of a new task over an empty local folder and
//   the filled server folder against curl fetching the same download streams
//   (DF) with xargs -P 3, and against the queue downloading the same tree
//   into an empty local folder as a user starts it (the server folder's
//   items handed to the queue's download command), timed until the list is
//   empty.
// - incremental: 100 of the 10,000 files changed (not timed), then a pass
//   of a task that was in step, against `rsync -a` of a copy of the tree to a
//   mirror plus curl uploading the 100 changed files.
// - nothing changed: a pass of that task in step against `rsync -n -a` of
//   the copy to its mirror (in step too) plus one curl process sending the
//   listing requests the pass sends, each server folder once, on one kept
//   connection; both tools as whole processes, one after the other.
// The 4 KiB tree: the initial upload and the initial download against the
// queue, and the pass with nothing changed against the tools, as above.
// The realistic trees (`--tree real`): 1,000, 10,000 and 50,000 files in
// count / 20 folders up to 6 deep, skewed folder sizes, names with spaces and
// accents: the pass with nothing changed against the tools, as above, at
// each size (a task in step after its first pass uploaded the tree), with
// the cost a file at each size.
//
// Each side's call does the whole work once; files per second (medians, the
// incremental: changed files), the ratio of times (ours / tool: our cost;
// aims at most 1.5 for the initial upload against curl, 1.2 for the initial
// upload and download against the queue, 3 for the incremental, 2 for the
// pass with nothing changed), the process's CPU seconds per pass (the
// in-process emulator's included) and the peak RSS at the end; also the
// listing requests of the last pass of each kind. Large files are the
// transfer engine's (bench_download, bench_upload_road).
//
//   bench_sync_pass [--rounds N] [--seconds S] [--quick] [--files N] [--tree mixed|4k|real] [--rows upload|unchanged]
//
// `--tree real` runs the realistic trees alone (`--files N`: one of them).
//
// `--rows upload` runs the initial upload's rows alone (against curl, cp and
// the queue on the mixed tree, against the queue on the 4 KiB tree);
// `--rows unchanged` the 4 KiB tree's pass with nothing changed alone.
#include "BenchQueue.h"
#include "SyncBench.h"

#include "shell/FMLogonController.h"

#include <ClientTest.h>
#include <Emulator.h>
#include <PathTreeController.h>
#include <TestHome.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

using namespace vlmbench;

constexpr qint64 kOld = 1600000000;  // the files' modify time (long ago)

// A tree of the benchmark: its files (where file i lies below the root, its
// size) and its folders below the root, parents first.
struct Tree {
    QString label;  // for the lines: "" (the mixed tree) or "4 KiB tree: "
    int count = 0;
    QStringList folders;
    std::function<QString(int)> file;
    std::function<qint64(int)> size;
};

Tree mixedTree(int count) {
    constexpr int kFolders = 100;
    Tree tree;
    tree.count = count;
    for (int k = 0; k < kFolders; ++k) tree.folders << QFileInfo(treeFile(k, kFolders)).path();
    tree.file = [](int i) { return treeFile(i, kFolders); };
    tree.size = treeFileSize;
    return tree;
}

// 4 KiB files spread over the root, its 10 folders and their 10 each.
Tree fourKiBTree(int count) {
    Tree tree;
    tree.label = QStringLiteral("4 KiB tree: ");
    tree.count = count;
    for (int a = 0; a < 10; ++a) tree.folders << QStringLiteral("p%1").arg(a);
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b) tree.folders << QStringLiteral("p%1/q%2").arg(a).arg(b);
    QStringList holders = tree.folders;
    holders.prepend(QString());
    tree.file = [holders](int i) {
        const QString& folder = holders[i % holders.size()];
        const QString name = QStringLiteral("f%1.bin").arg(i, 6, 10, QLatin1Char('0'));
        return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
    };
    tree.size = [](int) { return qint64(4096); };
    return tree;
}

// A tree as users keep them: count / 20 folders up to 6 deep below the
// root, their names and the files' with spaces and accents, and the files
// spread unevenly (a few folders hold most of them, many hold a handful);
// files of 1 to 4 KiB. The same tree for the same count.
Tree realisticTree(int count) {
    static const char* const kFolderWords[] = {"Projets été",  "Fotos año", "Documents de travail", "Übersicht",
                                               "Réunions",     "Archive",   "Clients Zoë",          "Factures",
                                               "Notes à lire", "Família"};
    static const char* const kFileWords[] = {"rapport final", "café menu", "naïve résumé",  "plan",  "Übung",
                                             "photo",         "budget",    "lettre à Noël", "notes", "données"};
    static const char* const kExtensions[] = {".txt", ".pdf", ".docx", ".jpg", ".xlsx", ".md"};
    quint32 state = 20240611u;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    Tree tree;
    tree.label = QStringLiteral("realistic tree: ");
    tree.count = count;
    const int folderCount = std::max(1, count / 20);
    // Holder 0 is the root; each folder's parent is an earlier holder.
    QStringList holders{QString()};
    std::vector<int> depth{0};
    for (int k = 1; k <= folderCount; ++k) {
        int parent = int(next() % quint32(k));
        while (depth[size_t(parent)] >= 6) parent = int(next() % quint32(k));
        const QString name = QString::fromUtf8(kFolderWords[next() % 10]) + QStringLiteral(" %1").arg(k);
        holders << (holders[parent].isEmpty() ? name : holders[parent] + QLatin1Char('/') + name);
        depth.push_back(depth[size_t(parent)] + 1);
    }
    tree.folders = holders.mid(1);
    auto files = std::make_shared<QStringList>();
    files->reserve(count);
    for (int i = 0; i < count; ++i) {
        // u^3 of a uniform u: the first holders get most files.
        const double u = double(next() % 1000000u) / 1e6;
        const QString& holder = holders[int(double(folderCount + 1) * u * u * u)];
        const QString name = QString::fromUtf8(kFileWords[next() % 10]) + QStringLiteral(" %1").arg(i) +
                             QString::fromLatin1(kExtensions[next() % 6]);
        files->append(holder.isEmpty() ? name : holder + QLatin1Char('/') + name);
    }
    tree.file = [files](int i) { return files->at(i); };
    tree.size = [](int i) { return qint64(1024 * (1 + (i * 7) % 4)); };
    return tree;
}

// The test seed with listings of up to 100,000 items and no item limit for
// the normal user, written to `path`.
bool writeSeedForLargeFolders(const QString& path) {
    QFile in(vlmtest::Emulator::defaultSeedFile());
    if (!in.open(QIODevice::ReadOnly)) return false;
    QJsonObject seed = QJsonDocument::fromJson(in.readAll()).object();
    QJsonObject settings = seed.value(QStringLiteral("settings")).toObject();
    settings.insert(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QStringLiteral("100000"));
    seed.insert(QStringLiteral("settings"), settings);
    QJsonArray users = seed.value(QStringLiteral("users")).toArray();
    for (qsizetype u = 0; u < users.size(); ++u) {
        QJsonObject user = users[u].toObject();
        if (user.value(QStringLiteral("role")).toString() != QLatin1String("normal")) continue;
        user.insert(QStringLiteral("maxSubItems"), 0);
        users[u] = user;
    }
    seed.insert(QStringLiteral("users"), users);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(seed).toJson(QJsonDocument::Compact)) > 0;
}

bool writeTree(const Tree& tree, const QString& root) {
    for (int i = 0; i < tree.count; ++i)
        if (!writeBenchFile(root + QLatin1Char('/') + tree.file(i), tree.size(i), i, 0, kOld)) return false;
    return true;
}

Side withCpu(Side side, std::vector<double>* cpu) {
    auto calls = std::make_shared<int>(0);
    return [=]() -> Sample {
        const double before = processCpuSeconds();
        const Sample s = side();
        if ((*calls)++ > 0) cpu->push_back(processCpuSeconds() - before);
        return s;
    };
}

double median(std::vector<double> v) { return spreadOf(std::move(v)).median; }

// The listing requests the emulator served since its log was last emptied;
// the log is emptied (outside the times).
int takeListings(vlmtest::Emulator& emu) {
    const int n = int(emu.requests(QStringLiteral("/api/file/GetFolderFileList.aspx")).size());
    emu.clearRequests();
    return n;
}

bool makeServerFolders(const Tree& tree, const QString& root) {
    if (FMGlobalFunction::createServerDir(root, true) != KespNoError) return false;
    for (const QString& folder : tree.folders)
        if (FMGlobalFunction::createServerDir(root + QLatin1Char('/') + folder, true) != KespNoError) return false;
    return true;
}

// The items a user selects to transfer a whole tree: the root's folders and
// files, as paths below `root`.
QStringList rootItems(const Tree& tree, const QString& root) {
    QSet<QString> items;
    for (int i = 0; i < tree.count; ++i) items.insert(tree.file(i).section(QLatin1Char('/'), 0, 0));
    QStringList paths;
    for (const QString& item : items) paths << root + QLatin1Char('/') + item;
    paths.sort();
    return paths;
}

void printLine(const Tree& tree, const QString& what, const Comparison& c) {
    printComparison((tree.label + what).toUtf8().constData(), c, Reading::Cost, 1.0, "files/s");
}

// What the sides of one tree share.
struct Bench {
    const Options& options;
    vlmtest::Emulator& emu;
    const vlmtest::EmulatorUser& user;
    BenchQueue& queue;
    QTemporaryDir& work;
    int run = 0;
    bool failed = false;

    void print(const Tree& tree, const QString& what, const Comparison& c) {
        printLine(tree, what, c);
        failed = failed || c.failed;
    }

    // A pass of a new two-way task over the filled local folder into an
    // empty server folder.
    Side passUp(const Tree& tree, const QString& source, std::vector<double>* cpu, int* listings) {
        return withCpu(
            [=, this]() -> Sample {
                const QString name = QStringLiteral("Up%1").arg(++run);
                const QString root = QStringLiteral("/SyncUp%1").arg(run);
                if (FMGlobalFunction::createServerDir(root, true) != KespNoError) return {-1, {}};
                BenchTask task(name, source, root, SyncSchedule::Daily);
                takeListings(emu);
                const Clock::time_point t0 = Clock::now();
                const bool ok = task.pass();
                const double t = secondsBetween(t0, Clock::now());
                *listings = takeListings(emu);
                task.drop();
                deleteServerFolder(root);
                return {ok ? double(tree.count) : -1.0, t};
            },
            cpu);
    }

    // The queue's upload of the same tree into an empty server folder: the
    // local folder's items selected and uploaded, as a user starts it.
    Side queueUp(const Tree& tree, const QString& source, std::vector<double>* cpu) {
        const QStringList items = rootItems(tree, source);
        return withCpu(
            [=, this]() -> Sample {
                const QString root = QStringLiteral("/QueueUp%1").arg(++run);
                if (FMGlobalFunction::createServerDir(root, true) != KespNoError) return {-1, {}};
                const Clock::time_point t0 = Clock::now();
                queue.controller.startUpload(items, root);
                bool ok = queue.runUntilEmpty();
                const double t = secondsBetween(t0, Clock::now());
                for (int i = 0; ok && i < tree.count; ++i)
                    ok = !emu.storedFilePath(user.name, serviceForm(root + QLatin1Char('/') + tree.file(i))).isEmpty();
                if (!ok) std::fprintf(stderr, "the queue did not store every file\n");
                deleteServerFolder(root);
                return {ok ? double(tree.count) : -1.0, t};
            },
            cpu);
    }

    // A pass of a new task over an empty local folder and the filled server
    // folder.
    Side passDown(const Tree& tree, const QString& seeded, std::vector<double>* cpu) {
        return withCpu(
            [=, this]() -> Sample {
                const QString name = QStringLiteral("Down%1").arg(++run);
                const QString local = work.filePath(QStringLiteral("down"));
                QDir(local).removeRecursively();
                QDir().mkpath(local);
                BenchTask task(name, local, seeded, SyncSchedule::Daily);
                const Clock::time_point t0 = Clock::now();
                const bool ok = task.pass();
                const double t = secondsBetween(t0, Clock::now());
                task.drop();
                return {ok ? double(tree.count) : -1.0, t};
            },
            cpu);
    }

    // The queue's download of the same tree into an empty local folder: the
    // server folder's items selected and downloaded, as a user starts it.
    Side queueDown(const Tree& tree, const QString& seeded, std::vector<double>* cpu) {
        const QStringList items = rootItems(tree, seeded);
        return withCpu(
            [=, this]() -> Sample {
                const QString local = work.filePath(QStringLiteral("queueDown"));
                QDir(local).removeRecursively();
                QDir().mkpath(local);
                const Clock::time_point t0 = Clock::now();
                queue.controller.startDownLoad(items, local);
                bool ok = queue.runUntilEmpty();
                const double t = secondsBetween(t0, Clock::now());
                for (int i = 0; ok && i < tree.count; ++i)
                    ok = QFileInfo(local + QLatin1Char('/') + tree.file(i)).size() == tree.size(i);
                if (!ok) std::fprintf(stderr, "the queue did not download every file\n");
                return {ok ? double(tree.count) : -1.0, t};
            },
            cpu);
    }

    // Nothing changed: a pass of a task in step against `rsync -n -a` of the
    // tools' copy to its mirror (in step too) and one curl process sending
    // the listing requests the pass sends. A pass with nothing changed since
    // the last one (not timed) shows the listing requests; the tool's curl
    // sends the same for the task's folders, each once (not the check of the
    // root's parent). The listings of that pass in *listings.
    Comparison unchanged(const Tree& tree, BenchTask& task, const QString& serverRoot, const QString& toolSource,
                         const QString& mirror, std::vector<double>* cpu, int* listings) {
        const auto giveUp = [&] {
            print(tree, QStringLiteral("nothing changed"), Comparison{{}, {}, true});
            return Comparison{{}, {}, true};
        };
        takeListings(emu);
        const bool same = task.pass();
        const QList<vlmtest::EmulatorRequest> listed = emu.requests(QStringLiteral("/api/file/GetFolderFileList.aspx"));
        *listings = same ? takeListings(emu) : -1;
        CurlRequests listingRequests(work.filePath(QStringLiteral("curlSame%1").arg(++run)), 1);
        QSet<QString> listedFolders;
        const QString taskRoot = serviceForm(serverRoot);
        for (const vlmtest::EmulatorRequest& r : listed) {
            const QString folder = r.param(QStringLiteral("parentPath"));
            const bool inTask = folder.compare(taskRoot, Qt::CaseInsensitive) == 0 ||
                                folder.startsWith(taskRoot + QLatin1Char('\\'), Qt::CaseInsensitive);
            if (!inTask || listedFolders.contains(folder)) continue;
            listedFolders.insert(folder);
            if (r.body.size() != qsizetype(r.bodySize)) return giveUp();
            const QString address = (r.listener == QLatin1String("webapp") ? emu.webBaseUrl() : emu.baseUrl()) +
                                    r.path +
                                    (r.query.isEmpty() ? QString() : QLatin1Char('?') + QString::fromLatin1(r.query));
            const QString body =
                work.filePath(QStringLiteral("listingBodies%1/%2").arg(run).arg(listingRequests.size()));
            const bool post = r.method == QLatin1String("POST");
            if (post && !vlmtest::writeFile(body, r.body)) return giveUp();
            const QByteArray type = r.header("Content-Type");
            listingRequests.add(address, post ? QStringLiteral("data-binary = \"@%1\"").arg(body) : QString(),
                                type.isEmpty()
                                    ? QStringList()
                                    : QStringList{QStringLiteral("Content-Type: ") + QString::fromLatin1(type)});
        }
        if (!listingRequests.write()) return giveUp();
        const Side passSame = withCpu(
            [&]() -> Sample {
                emu.clearRequests();
                const Clock::time_point t0 = Clock::now();
                const bool ok = task.pass();
                return {ok ? double(tree.count) : -1.0, secondsBetween(t0, Clock::now())};
            },
            cpu);
        const QString command = listingRequests.command();
        const Side toolSame = [&]() -> Sample {
            const double t =
                timeCommand(QStringLiteral("rsync -n -a '%1/' '%2/' && %3").arg(toolSource, mirror, command));
            return {t < 0 ? -1.0 : double(tree.count), t};
        };
        const Comparison c = compare(options, passSame, toolSame);
        print(tree,
              QStringLiteral("%1 files, nothing changed vs rsync -n + curl listing %2 folders")
                  .arg(tree.count)
                  .arg(listingRequests.size()),
              c);
        return c;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    silenceProgramLogging();
    Options options = parseOptions(argc, argv);
    if (options.rounds == 5) options.rounds = 3;
    int count = 10000;
    bool countGiven = false;
    QString only;
    QString rows;
    for (int i = 0; i + 1 < options.rest.size(); ++i) {
        if (options.rest[i] == QLatin1String("--files")) {
            count = std::max(111, options.rest[i + 1].toInt());
            countGiven = true;
        }
        if (options.rest[i] == QLatin1String("--tree")) only = options.rest[i + 1];
        if (options.rest[i] == QLatin1String("--rows")) rows = options.rest[i + 1];
    }
    if (!rows.isEmpty() && rows != QLatin1String("upload") && rows != QLatin1String("unchanged")) {
        std::fprintf(stderr,
                     "--rows takes \"upload\" (the initial upload's rows alone) or \"unchanged\" (the 4 KiB "
                     "tree's pass with nothing changed alone)\n");
        return 2;
    }
    const bool uploadOnly = rows == QLatin1String("upload");
    const bool unchangedOnly = rows == QLatin1String("unchanged");
    if (unchangedOnly) only = QStringLiteral("4k");
    const bool runMixed = only.isEmpty() || only == QLatin1String("mixed");
    const bool run4k = only.isEmpty() || only == QLatin1String("4k");
    const bool runReal = only == QLatin1String("real");
    const int changed = std::min(100, count);
    const Tree mixed = mixedTree(count);
    const Tree small = fourKiBTree(count);

    vlmtest::TestHome home;
    // The realistic trees' folders hold thousands of files: the service
    // lists them whole and takes them all.
    QTemporaryDir seedDir;
    const QString realSeed = seedDir.filePath(QStringLiteral("seed.json"));
    if (runReal && !writeSeedForLargeFolders(realSeed)) return 1;
    SyncBenchService service(runReal ? realSeed : vlmtest::Emulator::defaultSeedFile());
    vlmtest::Emulator& emu = service.emu;
    emu.checkMagicCode(false);  // curl's bodies carry no digest
    vlmtest::EmulatorAccount account;
    account.maxDownloadBytes = 1LL << 40;
    if (!service.logOn(account)) return 1;
    const vlmtest::EmulatorUser ann = service.user;
    const QString session = service.session;
    const QString web = QStringLiteral("http://") + emu.webHostPort();

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/bench_sync_pass-XXXXXX"));
    const QString source = work.filePath(QStringLiteral("source"));
    const QString source4k = work.filePath(QStringLiteral("source4k"));
    // The server copies the download sides fetch.
    const auto seed = [&](const Tree& tree, const QString& local, const QString& server) {
        if (!writeTree(tree, local)) return false;
        for (int i = 0; i < tree.count; ++i)
            if (emu.placeFile(ann.name, serviceForm(server + QLatin1Char('/') + tree.file(i)),
                              local + QLatin1Char('/') + tree.file(i), QDateTime::fromSecsSinceEpoch(kOld)) == 0)
                return false;
        return true;
    };
    if (runMixed && !seed(mixed, source, QStringLiteral("/Seeded"))) return 1;
    if (run4k && !seed(small, source4k, QStringLiteral("/Seeded4k"))) return 1;
    printHeader("Sync passes against curl, cp, rsync and the queue doing the same transfers (files/s)", options);
    // The tree learns of the folders placed meanwhile.
    TransferApiUtil::sharePathTreeController().ClearSvrPathTree();
    if (TransferApiUtil::sharePathTreeController().InitSvrPathTree() != KespNoError) return 1;

    FMLogonController::setIsLogon(true);
    BenchQueue queue;
    Bench bench{options, emu, ann, queue, work};

    const QString files = QString::number(count);
    // The mixed tree's upload rows, then its others; listing requests of the
    // last pass of each kind.
    std::vector<double> cpuUp, cpuQueue;
    int listingsUp = -1;
    if (runMixed) {
        const Side passUp = bench.passUp(mixed, source, &cpuUp, &listingsUp);
        const QString address = TransferApiUtil::getURLAfterLogon(false, QStringLiteral("/CurlUp"), false, false);
        CurlRequests curlUpRequests(work.filePath(QStringLiteral("curlUp")), 3);
        for (int i = 0; i < count; ++i) {
            QString contentType;
            const QString rel = mixed.file(i);
            const QString body = work.filePath(QStringLiteral("bodies/") + rel);
            if (!writeUploadBody(source + QLatin1Char('/') + rel, QStringLiteral("/CurlUp/") + QFileInfo(rel).path(),
                                 session, body, contentType))
                return 1;
            curlUpRequests.add(address, QStringLiteral("data-binary = \"@%1\"").arg(body), {contentType});
        }
        if (!curlUpRequests.write()) return 1;
        const Side curlUp = [&]() -> Sample {
            if (!makeServerFolders(mixed, QStringLiteral("/CurlUp"))) return {-1, {}};
            const double t = timeCommand(curlUpRequests.command());
            deleteServerFolder(QStringLiteral("/CurlUp"));
            return {t < 0 ? -1.0 : double(count), t};
        };
        const QString floorDir = work.filePath(QStringLiteral("floor"));
        const Side cpFloor = [&]() -> Sample {
            QDir(floorDir).removeRecursively();
            const double t = timeCommand(QStringLiteral("cp -a '%1' '%2'").arg(source, floorDir));
            return {t < 0 ? -1.0 : double(count), t};
        };
        const Side queueUp = bench.queueUp(mixed, source, &cpuQueue);
        bench.print(mixed, QStringLiteral("initial upload of %1 files vs curl xargs -P 3").arg(files),
                    compare(options, passUp, curlUp));
        bench.print(mixed, QStringLiteral("initial upload of %1 files vs cp -a (floor)").arg(files),
                    compare(options, passUp, cpFloor));
        bench.print(mixed, QStringLiteral("initial upload of %1 files vs the queue").arg(files),
                    compare(options, passUp, queueUp));
        if (uploadOnly)
            std::printf(
                "CPU s per pass (medians, the in-process emulator included): initial upload %.2f; the queue's "
                "upload %.2f\nlisting requests per pass (%lld server folders): initial upload %d\n",
                median(cpuUp), median(cpuQueue), static_cast<long long>(mixed.folders.size() + 1), listingsUp);
    }
    if (runMixed && !uploadOnly) {
        std::vector<double> cpuDown, cpuInc, cpuSame, cpuQueueDown;
        int listingsInc = -1, listingsSame = -1;
        const Side passDown = bench.passDown(mixed, QStringLiteral("/Seeded"), &cpuDown);
        CurlRequests curlDownRequests(work.filePath(QStringLiteral("curlDown")), 3);
        const QString curlDownDir = work.filePath(QStringLiteral("curlDownFiles"));
        for (int i = 0; i < count; ++i) {
            const QString rel = mixed.file(i);
            const QString form =
                QStringLiteral(
                    "sesID=%1&filePath=%2&startByte=0&numBytes=%3&apiVersion=2.2&separator=|&srcID=0"
                    "&refID=0")
                    .arg(session,
                         QString::fromLatin1(QUrl::toPercentEncoding(serviceForm(QStringLiteral("/Seeded/") + rel))),
                         QString::number(mixed.size(i)));
            curlDownRequests.add(web + QStringLiteral("/file/DF.aspx"), QStringLiteral("data = \"%1\"").arg(form), {},
                                 curlDownDir + QLatin1Char('/') + rel);
        }
        if (!curlDownRequests.write()) return 1;
        const Side curlDown = [&]() -> Sample {
            QDir(curlDownDir).removeRecursively();
            const double t = timeCommand(curlDownRequests.command());
            return {t < 0 ? -1.0 : double(count), t};
        };
        const Side queueDown = bench.queueDown(mixed, QStringLiteral("/Seeded"), &cpuQueueDown);

        // Incremental: a task in step, and a copy of the tree with its mirror.
        const QString incLocal = work.filePath(QStringLiteral("inc"));
        const QString toolSource = work.filePath(QStringLiteral("toolSource"));
        const QString mirror = work.filePath(QStringLiteral("mirror"));
        if (timeCommand(QStringLiteral("cp -a '%1' '%2' && cp -a '%1' '%3' && cp -a '%1' '%4'")
                            .arg(source, incLocal, toolSource, mirror)) < 0)
            return 1;
        if (FMGlobalFunction::createServerDir(QStringLiteral("/SyncInc"), true) != KespNoError) return 1;
        BenchTask incTask(QStringLiteral("Inc"), incLocal, QStringLiteral("/SyncInc"), SyncSchedule::Daily);
        if (!incTask.pass()) return 1;
        if (!makeServerFolders(mixed, QStringLiteral("/CurlInc"))) return 1;
        int version = 0;
        const auto changedFile = [&](int k) { return (k * (count / changed) + version) % count; };
        const auto changeFiles = [&](const QString& root) {
            ++version;
            for (int k = 0; k < changed; ++k) {
                const int i = changedFile(k);
                if (!writeBenchFile(root + QLatin1Char('/') + mixed.file(i), mixed.size(i), i, quint32(version),
                                    kOld + version))
                    return false;
            }
            return true;
        };
        const Side passInc = withCpu(
            [&]() -> Sample {
                if (!changeFiles(incLocal)) return {-1, {}};
                takeListings(emu);
                const Clock::time_point t0 = Clock::now();
                const bool ok = incTask.pass();
                const double t = secondsBetween(t0, Clock::now());
                listingsInc = takeListings(emu);
                return {ok ? double(changed) : -1.0, t};
            },
            &cpuInc);
        const QString incAddress = TransferApiUtil::getURLAfterLogon(false, QStringLiteral("/CurlInc"), false, false);
        const Side toolInc = [&]() -> Sample {
            if (!changeFiles(toolSource)) return {-1, {}};
            CurlRequests requests(work.filePath(QStringLiteral("curlInc%1").arg(version)), 3);
            for (int k = 0; k < changed; ++k) {
                const QString rel = mixed.file(changedFile(k));
                const QString body = work.filePath(QStringLiteral("incBodies/") + rel);
                QString contentType;
                if (!writeUploadBody(toolSource + QLatin1Char('/') + rel,
                                     QStringLiteral("/CurlInc/") + QFileInfo(rel).path(), session, body, contentType))
                    return {-1, {}};
                requests.add(incAddress, QStringLiteral("data-binary = \"@%1\"").arg(body), {contentType});
            }
            if (!requests.write()) return {-1, {}};
            const double t =
                timeCommand(QStringLiteral("rsync -a '%1/' '%2/' && %3").arg(toolSource, mirror, requests.command()));
            return {t < 0 ? -1.0 : double(changed), t};
        };

        bench.print(mixed, QStringLiteral("initial download of %1 files vs curl xargs -P 3").arg(files),
                    compare(options, passDown, curlDown));
        bench.print(mixed, QStringLiteral("initial download of %1 files vs the queue").arg(files),
                    compare(options, passDown, queueDown));
        bench.print(mixed, QStringLiteral("%1 of %2 changed vs rsync -a + curl").arg(changed).arg(files),
                    compare(options, passInc, toolInc));
        // The task and the tools' copy are in step after the incremental's
        // last calls.
        bench.unchanged(mixed, incTask, QStringLiteral("/SyncInc"), toolSource, mirror, &cpuSame, &listingsSame);
        std::printf(
            "CPU s per pass (medians, the in-process emulator included): initial upload %.2f, download %.2f, "
            "incremental %.2f, nothing changed %.2f; the queue's upload %.2f, download %.2f\n",
            median(cpuUp), median(cpuDown), median(cpuInc), median(cpuSame), median(cpuQueue), median(cpuQueueDown));
        std::printf(
            "listing requests per pass (%lld server folders): initial upload %d, incremental %d, nothing changed "
            "%d\n",
            static_cast<long long>(mixed.folders.size() + 1), listingsUp, listingsInc, listingsSame);
        incTask.drop();
    }

    // The 4 KiB tree's upload row, then its others.
    std::vector<double> cpuUp4k, cpuQueue4k;
    int listingsUp4k = -1;
    if (run4k && !unchangedOnly) {
        bench.print(small, QStringLiteral("initial upload of %1 files vs the queue").arg(files),
                    compare(options, bench.passUp(small, source4k, &cpuUp4k, &listingsUp4k),
                            bench.queueUp(small, source4k, &cpuQueue4k)));
        if (uploadOnly)
            std::printf(
                "4 KiB tree: CPU s per pass (medians, the in-process emulator included): initial upload %.2f; the "
                "queue's upload %.2f\n4 KiB tree: listing requests per pass (%lld server folders): initial upload "
                "%d\n",
                median(cpuUp4k), median(cpuQueue4k), static_cast<long long>(small.folders.size() + 1), listingsUp4k);
    }
    if (run4k && !uploadOnly) {
        std::vector<double> cpuDown, cpuSame, cpuQueueDown;
        int listingsSame = -1;
        if (!unchangedOnly)
            bench.print(small, QStringLiteral("initial download of %1 files vs the queue").arg(files),
                        compare(options, bench.passDown(small, QStringLiteral("/Seeded4k"), &cpuDown),
                                bench.queueDown(small, QStringLiteral("/Seeded4k"), &cpuQueueDown)));
        // A task in step, and the tools' copy of the tree with its mirror.
        const QString sameLocal = work.filePath(QStringLiteral("same4k"));
        const QString toolSource = work.filePath(QStringLiteral("toolSource4k"));
        const QString mirror = work.filePath(QStringLiteral("mirror4k"));
        if (timeCommand(QStringLiteral("cp -a '%1' '%2' && cp -a '%1' '%3' && cp -a '%1' '%4'")
                            .arg(source4k, sameLocal, toolSource, mirror)) < 0)
            return 1;
        if (FMGlobalFunction::createServerDir(QStringLiteral("/SyncSame4k"), true) != KespNoError) return 1;
        BenchTask sameTask(QStringLiteral("Same4k"), sameLocal, QStringLiteral("/SyncSame4k"), SyncSchedule::Daily);
        if (!sameTask.pass()) return 1;
        bench.unchanged(small, sameTask, QStringLiteral("/SyncSame4k"), toolSource, mirror, &cpuSame, &listingsSame);
        std::printf(
            "4 KiB tree: CPU s per pass (medians, the in-process emulator included): initial upload %.2f, download "
            "%.2f, nothing changed %.2f; the queue's upload %.2f, download %.2f\n",
            median(cpuUp4k), median(cpuDown), median(cpuSame), median(cpuQueue4k), median(cpuQueueDown));
        std::printf(
            "4 KiB tree: listing requests per pass (%lld server folders): initial upload %d, nothing changed %d\n",
            static_cast<long long>(small.folders.size() + 1), listingsUp4k, listingsSame);
        sameTask.drop();
    }

    // The realistic trees: the pass with nothing changed at each size.
    if (runReal) {
        const QList<int> sizes = countGiven ? QList<int>{count} : QList<int>{1000, 10000, 50000};
        for (int files : sizes) {
            const Tree real = realisticTree(files);
            const QString local = work.filePath(QStringLiteral("real%1").arg(files));
            const QString toolSource = work.filePath(QStringLiteral("toolSourceReal%1").arg(files));
            const QString mirror = work.filePath(QStringLiteral("mirrorReal%1").arg(files));
            const QString serverRoot = QStringLiteral("/SyncReal%1").arg(files);
            if (!writeTree(real, local) ||
                timeCommand(QStringLiteral("cp -a '%1' '%2' && cp -a '%1' '%3'").arg(local, toolSource, mirror)) < 0 ||
                FMGlobalFunction::createServerDir(serverRoot, true) != KespNoError)
                return 1;
            BenchTask task(QStringLiteral("Real%1").arg(files), local, serverRoot, SyncSchedule::Daily);
            // The first pass uploads the tree; the task is in step after it.
            if (!task.pass()) return 1;
            std::vector<double> cpuSame;
            int listingsSame = -1;
            const Comparison c = bench.unchanged(real, task, serverRoot, toolSource, mirror, &cpuSame, &listingsSame);
            if (!c.failed)
                std::printf(
                    "realistic tree: %d files in %lld folders: %.1f us a file (ours), %.1f us (the tools); CPU s per "
                    "pass %.2f; listing requests per pass %d\n",
                    files, static_cast<long long>(real.folders.size()), 1e6 / median(c.ours), 1e6 / median(c.tool),
                    median(cpuSame), listingsSame);
            task.drop();
            deleteServerFolder(serverRoot);
            for (const QString& dir : {local, toolSource, mirror}) QDir(dir).removeRecursively();
        }
    }

    std::printf("peak RSS of this process: %.1f MiB\n", peakRssMiB());
    printFooter();
    return bench.failed ? 1 : 0;
}
