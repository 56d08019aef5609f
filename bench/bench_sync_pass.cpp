// Whole sync passes with their transfers against outside tools doing the
// same transfers, over a tree of 10,000 files of 1 to 64 KiB in 100
// folders:
//
// - initial upload: a pass of a new two-way task over the filled local
//   folder into an empty server folder (walks, 100 folders made, the files
//   in batches and jobs) against curl uploading the same files (each whole,
//   as the client's form) with xargs -P 3, each curl process on one
//   connection; the server folders of the curl side are made before its
//   time starts. `cp -a` of the tree is the floor (report). Also against
//   the transfer queue uploading the same tree into an empty server folder
//   as a user starts it: the local folder's 100 folders handed to the
//   queue's upload command (one row a file, the server folders made by the
//   upload worker), timed until the list is empty.
// - initial download: a pass of a new task over an empty local folder and
//   the filled server folder against curl fetching the same download streams
//   (DF) with xargs -P 3.
// - incremental: 100 of the 10,000 files changed (not timed), then a pass
//   of a task that was in step, against `rsync -a` of a copy of the tree to a
//   mirror plus curl uploading the 100 changed files.
// - nothing changed: a pass of that task in step against `rsync -n -a` of
//   the copy to its mirror (in step too) plus one curl process sending the
//   listing requests the pass sends, each server folder once, on one kept
//   connection; both tools as whole processes, one after the other.
//
// Each side's call does the whole work once; files per second (medians, the
// incremental: changed files), the ratio of times (ours / tool: our cost;
// aims at most 1.5 for the initial upload against curl, 1.2 against the
// queue, 3 for the incremental, 2 for the pass with nothing changed), the
// process's CPU seconds per pass (the in-process emulator's included) and
// the peak RSS at the end; also the listing requests of the last pass of
// each kind. Large files are the transfer engine's (bench_download,
// bench_upload_road).
//
//   bench_sync_pass [--rounds N] [--seconds S] [--quick] [--files N]
#include "BenchQueue.h"
#include "SyncBench.h"

#include "shell/FMLogonController.h"

#include <ClientTest.h>
#include <Emulator.h>
#include <PathTreeController.h>
#include <TestHome.h>

#include <QCoreApplication>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace vlmbench;

constexpr int kFolders = 100;
constexpr qint64 kOld = 1600000000;  // the files' modify time (long ago)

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

bool makeServerFolders(const QString& root) {
    if (FMGlobalFunction::createServerDir(root, true) != KespNoError) return false;
    for (int k = 0; k < kFolders; ++k)
        if (FMGlobalFunction::createServerDir(root + QStringLiteral("/d%1").arg(k, 3, 10, QLatin1Char('0')), true) !=
            KespNoError)
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    silenceProgramLogging();
    Options options = parseOptions(argc, argv);
    if (options.rounds == 5) options.rounds = 3;
    int count = 10000;
    for (int i = 0; i + 1 < options.rest.size(); ++i)
        if (options.rest[i] == QLatin1String("--files")) count = std::max(kFolders, options.rest[i + 1].toInt());
    const int changed = std::min(100, count);

    vlmtest::TestHome home;
    SyncBenchService service;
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
    for (int i = 0; i < count; ++i)
        if (!writeTreeFile(source, i, kFolders, 0, kOld)) return 1;
    // The server copy the download side fetches.
    for (int i = 0; i < count; ++i)
        if (emu.placeFile(ann.name, serviceForm(QStringLiteral("/Seeded/") + treeFile(i, kFolders)),
                          source + QLatin1Char('/') + treeFile(i, kFolders), QDateTime::fromSecsSinceEpoch(kOld)) == 0)
            return 1;
    printHeader("Sync passes against curl, cp and rsync doing the same transfers (files/s)", options);
    // The tree learns of the folders placed meanwhile.
    TransferApiUtil::sharePathTreeController().ClearSvrPathTree();
    if (TransferApiUtil::sharePathTreeController().InitSvrPathTree() != KespNoError) return 1;

    // Initial upload.
    int run = 0;
    std::vector<double> cpuUp, cpuDown, cpuInc;
    // Listing requests of the last pass of each kind.
    int listingsUp = -1, listingsInc = -1, listingsSame = -1;
    const Side passUp = withCpu(
        [&]() -> Sample {
            const QString name = QStringLiteral("Up%1").arg(++run);
            const QString root = QStringLiteral("/SyncUp%1").arg(run);
            if (FMGlobalFunction::createServerDir(root, true) != KespNoError) return {-1, {}};
            BenchTask task(name, source, root, 1);
            takeListings(emu);
            const Clock::time_point t0 = Clock::now();
            const bool ok = task.pass();
            const double t = secondsBetween(t0, Clock::now());
            listingsUp = takeListings(emu);
            task.drop();
            deleteServerFolder(root);
            return {ok ? double(count) : -1.0, t};
        },
        &cpuUp);
    const QString address = TransferApiUtil::getURLAfterLogon(false, QStringLiteral("/CurlUp"), false, false);
    CurlRequests curlUpRequests(work.filePath(QStringLiteral("curlUp")), 3);
    for (int i = 0; i < count; ++i) {
        QString contentType;
        const QString rel = treeFile(i, kFolders);
        const QString body = work.filePath(QStringLiteral("bodies/") + rel);
        if (!writeUploadBody(source + QLatin1Char('/') + rel, QStringLiteral("/CurlUp/") + QFileInfo(rel).path(),
                             session, body, contentType))
            return 1;
        curlUpRequests.add(address, QStringLiteral("data-binary = \"@%1\"").arg(body), {contentType});
    }
    if (!curlUpRequests.write()) return 1;
    const Side curlUp = [&]() -> Sample {
        if (!makeServerFolders(QStringLiteral("/CurlUp"))) return {-1, {}};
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

    // The queue's upload of the same tree into an empty server folder: the
    // local folder's folders selected and uploaded, as a user starts it.
    FMLogonController::setIsLogon(true);
    BenchQueue queue;
    QStringList sourceFolders;
    for (const QString& name : QDir(source).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        sourceFolders << source + QLatin1Char('/') + name;
    std::vector<double> cpuQueue;
    const Side queueUp = withCpu(
        [&]() -> Sample {
            const QString root = QStringLiteral("/QueueUp%1").arg(++run);
            if (FMGlobalFunction::createServerDir(root, true) != KespNoError) return {-1, {}};
            const Clock::time_point t0 = Clock::now();
            queue.controller.startUpload(sourceFolders, root);
            bool ok = queue.runUntilEmpty();
            const double t = secondsBetween(t0, Clock::now());
            for (int i = 0; ok && i < count; ++i)
                ok = !emu.storedFilePath(ann.name, serviceForm(root + QLatin1Char('/') + treeFile(i, kFolders)))
                          .isEmpty();
            if (!ok) std::fprintf(stderr, "the queue did not store every file\n");
            deleteServerFolder(root);
            return {ok ? double(count) : -1.0, t};
        },
        &cpuQueue);

    // Initial download.
    const Side passDown = withCpu(
        [&]() -> Sample {
            const QString name = QStringLiteral("Down%1").arg(++run);
            const QString local = work.filePath(QStringLiteral("down"));
            QDir(local).removeRecursively();
            QDir().mkpath(local);
            BenchTask task(name, local, QStringLiteral("/Seeded"), 1);
            const Clock::time_point t0 = Clock::now();
            const bool ok = task.pass();
            const double t = secondsBetween(t0, Clock::now());
            task.drop();
            return {ok ? double(count) : -1.0, t};
        },
        &cpuDown);
    CurlRequests curlDownRequests(work.filePath(QStringLiteral("curlDown")), 3);
    const QString curlDownDir = work.filePath(QStringLiteral("curlDownFiles"));
    for (int i = 0; i < count; ++i) {
        const QString rel = treeFile(i, kFolders);
        const QString form =
            QStringLiteral(
                "sesID=%1&filePath=%2&startByte=0&numBytes=%3&apiVersion=2.2&separator=|&srcID=0"
                "&refID=0")
                .arg(session,
                     QString::fromLatin1(QUrl::toPercentEncoding(serviceForm(QStringLiteral("/Seeded/") + rel))),
                     QString::number(treeFileSize(i)));
        curlDownRequests.add(web + QStringLiteral("/file/DF.aspx"), QStringLiteral("data = \"%1\"").arg(form), {},
                             curlDownDir + QLatin1Char('/') + rel);
    }
    if (!curlDownRequests.write()) return 1;
    const Side curlDown = [&]() -> Sample {
        QDir(curlDownDir).removeRecursively();
        const double t = timeCommand(curlDownRequests.command());
        return {t < 0 ? -1.0 : double(count), t};
    };

    // Incremental: a task in step, and a copy of the tree with its mirror.
    const QString incLocal = work.filePath(QStringLiteral("inc"));
    const QString toolSource = work.filePath(QStringLiteral("toolSource"));
    const QString mirror = work.filePath(QStringLiteral("mirror"));
    if (timeCommand(QStringLiteral("cp -a '%1' '%2' && cp -a '%1' '%3' && cp -a '%1' '%4'")
                        .arg(source, incLocal, toolSource, mirror)) < 0)
        return 1;
    if (FMGlobalFunction::createServerDir(QStringLiteral("/SyncInc"), true) != KespNoError) return 1;
    BenchTask incTask(QStringLiteral("Inc"), incLocal, QStringLiteral("/SyncInc"), 1);
    if (!incTask.pass()) return 1;
    if (!makeServerFolders(QStringLiteral("/CurlInc"))) return 1;
    int version = 0;
    const auto changeFiles = [&](const QString& root) {
        ++version;
        for (int k = 0; k < changed; ++k) {
            const int i = (k * (count / changed) + version) % count;
            if (!writeTreeFile(root, i, kFolders, quint32(version), kOld + version)) return false;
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
            const QString rel = treeFile((k * (count / changed) + version) % count, kFolders);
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

    const QByteArray whatUp = QStringLiteral("initial upload of %1 files vs curl xargs -P 3").arg(count).toUtf8();
    const Comparison up = compare(options, passUp, curlUp);
    printComparison(whatUp.constData(), up, Reading::Cost, 1.0, "files/s");
    const QByteArray whatFloor = QStringLiteral("initial upload of %1 files vs cp -a (floor)").arg(count).toUtf8();
    const Comparison floor = compare(options, passUp, cpFloor);
    printComparison(whatFloor.constData(), floor, Reading::Cost, 1.0, "files/s");
    const QByteArray whatQueue = QStringLiteral("initial upload of %1 files vs the queue").arg(count).toUtf8();
    const Comparison viaQueue = compare(options, passUp, queueUp);
    printComparison(whatQueue.constData(), viaQueue, Reading::Cost, 1.0, "files/s");
    const QByteArray whatDown = QStringLiteral("initial download of %1 files vs curl xargs -P 3").arg(count).toUtf8();
    const Comparison down = compare(options, passDown, curlDown);
    printComparison(whatDown.constData(), down, Reading::Cost, 1.0, "files/s");
    const QByteArray whatInc = QStringLiteral("%1 of %2 changed vs rsync -a + curl").arg(changed).arg(count).toUtf8();
    const Comparison inc = compare(options, passInc, toolInc);
    printComparison(whatInc.constData(), inc, Reading::Cost, 1.0, "files/s");

    // Nothing changed: the task and the tools' copy are in step after the
    // incremental's last calls. A pass with nothing changed since the last
    // one (not timed) shows the listing requests; the tool's curl sends the
    // same for the task's folders, each once (not the check of the root's
    // parent).
    takeListings(emu);
    const bool same = incTask.pass();
    const QList<vlmtest::EmulatorRequest> listed = emu.requests(QStringLiteral("/api/file/GetFolderFileList.aspx"));
    listingsSame = takeListings(emu);
    CurlRequests listingRequests(work.filePath(QStringLiteral("curlSame")), 1);
    QSet<QString> listedFolders;
    const QString incRoot = serviceForm(QStringLiteral("/SyncInc"));
    for (const vlmtest::EmulatorRequest& r : listed) {
        const QString folder = r.param(QStringLiteral("parentPath"));
        const bool inTask = folder.compare(incRoot, Qt::CaseInsensitive) == 0 ||
                            folder.startsWith(incRoot + QLatin1Char('\\'), Qt::CaseInsensitive);
        if (!inTask || listedFolders.contains(folder)) continue;
        listedFolders.insert(folder);
        if (r.body.size() != qsizetype(r.bodySize)) return 1;
        const QString address = (r.listener == QLatin1String("webapp") ? emu.webBaseUrl() : emu.baseUrl()) + r.path +
                                (r.query.isEmpty() ? QString() : QLatin1Char('?') + QString::fromLatin1(r.query));
        const QString body = work.filePath(QStringLiteral("listingBodies/%1").arg(listingRequests.size()));
        const bool post = r.method == QLatin1String("POST");
        if (post && !vlmtest::writeFile(body, r.body)) return 1;
        const QByteArray type = r.header("Content-Type");
        listingRequests.add(
            address, post ? QStringLiteral("data-binary = \"@%1\"").arg(body) : QString(),
            type.isEmpty() ? QStringList() : QStringList{QStringLiteral("Content-Type: ") + QString::fromLatin1(type)});
    }
    if (!listingRequests.write()) return 1;
    std::vector<double> cpuSame;
    const Side passSame = withCpu(
        [&]() -> Sample {
            emu.clearRequests();
            const Clock::time_point t0 = Clock::now();
            const bool ok = incTask.pass();
            return {ok ? double(count) : -1.0, secondsBetween(t0, Clock::now())};
        },
        &cpuSame);
    const Side toolSame = [&]() -> Sample {
        const double t = timeCommand(
            QStringLiteral("rsync -n -a '%1/' '%2/' && %3").arg(toolSource, mirror, listingRequests.command()));
        return {t < 0 ? -1.0 : double(count), t};
    };
    const QByteArray whatSame = QStringLiteral("%1 files, nothing changed vs rsync -n + curl listing %2 folders")
                                    .arg(count)
                                    .arg(listingRequests.size())
                                    .toUtf8();
    const Comparison unchanged = compare(options, passSame, toolSame);
    printComparison(whatSame.constData(), unchanged, Reading::Cost, 1.0, "files/s");

    std::printf(
        "CPU s per pass (medians, the in-process emulator included): initial upload %.2f, download %.2f, "
        "incremental %.2f, nothing changed %.2f; the queue's upload %.2f\n",
        median(cpuUp), median(cpuDown), median(cpuInc), median(cpuSame), median(cpuQueue));
    std::printf(
        "listing requests per pass (%d server folders): initial upload %d, incremental %d, nothing changed %d%s\n",
        kFolders + 1, listingsUp, listingsInc, listingsSame, same ? "" : " (the pass failed)");
    std::printf("peak RSS of this process: %.1f MiB\n", peakRssMiB());
    incTask.drop();
    printFooter();
    return up.failed || viaQueue.failed || down.failed || inc.failed || unchanged.failed ? 1 : 0;
}
