// Restoring from a sync task's cache (the restore window's worker,
// `foldersync::RestoreSyncFilesWindowController`, rule 0 over the whole
// range) against outside tools doing the same work:
//
// - local: 10,000 cached files of 1 to 64 KiB in 100 history folders
//   ("<root>/SyncCache_DeletedItem/dNNN/05-04-2026-09_History/fNNNNNN.bin")
//   restored into the pair's root, against python3 doing the same walk
//   (breadth first, the same names left out), the same mapping (history
//   folders dropped, the newest copy of a destination kept, nothing in the
//   way) and os.rename of each file into its folder (made when missing).
// - server: 1,000 cached items in 10 history folders restored, against curl
//   sending the same Move requests (one item each) on one connection.
//
// After each call, outside the time, the files go back into the cache.
// Wall time from the start of the restore to its closing message (ours) or
// of the command (tool, start-up included). Items a second; ratio = ours /
// tool (higher is better for us).
//
//   bench_sync_restore [--rounds N] [--seconds S] [--quick] [--files N] [--items N]
#include "BenchBundle.h"
#include "SyncBench.h"

#include "sync/ManageSyncTask.h"
#include "sync/RestoreSyncFilesWindowController.h"

#include <ClientTest.h>
#include <Emulator.h>
#include <LoadString.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using foldersync::ManageSyncTask;
using foldersync::RestoreSyncFilesWindowController;
using namespace vlmbench;

constexpr int kLocalFolders = 100;
constexpr int kServerFolders = 10;
constexpr qint64 kOld = 1600000000;  // the files' modify time (long ago)
const QString kCacheName = QStringLiteral("SyncCache_DeletedItem");
const QString kHistory = QStringLiteral("05-04-2026-09_History");
const QString kServerRoot = QStringLiteral("/Restore");

// The same walk, mapping and moves as the restore's worker, in python3.
const char* const kPythonRestore = R"PY(import os, stat, sys
cache, dest = sys.argv[1], sys.argv[2]
copies = {}
queue = [cache]
while queue:
    folder = queue.pop(0)
    with os.scandir(folder) as it:
        entries = sorted(it, key=lambda e: e.name)
    rel = os.path.relpath(folder, cache)
    out = dest
    for part in ([] if rel == '.' else rel.split('/')):
        if '_History' in part:
            continue
        cut = part.find('_DeletedItem')
        name = part[:cut] if cut >= 0 else part
        if name:
            out = os.path.join(out, name)
    for e in entries:
        name = e.name
        if name.startswith('.') or '_DeletedItem' in name:
            continue
        st = e.stat(follow_symlinks=False)
        if stat.S_ISDIR(st.st_mode):
            queue.append(e.path)
            continue
        if not stat.S_ISREG(st.st_mode) or name.endswith('.part'):
            continue
        target = os.path.join(out, name)
        if os.path.lexists(target):
            continue
        old = copies.get(target)
        if old is None or st.st_mtime > old[1]:
            copies[target] = (e.path, st.st_mtime)
for target, (source, _) in copies.items():
    os.makedirs(os.path.dirname(target), exist_ok=True)
    os.rename(source, target)
print(len(copies))
)PY";

// A restore of one side's cache into the pair's root, rule 0, the whole
// range; the restored count (negative: it did not end) and its wall time.
Sample restoreOnce(ManageSyncTask& manager, bool local, const QString& cache, const QString& root) {
    vlmtest::ScriptedPresenter presenter;
    presenter.answer(0);  // Yes
    presenter.answer(0);  // the closing counts
    RestoreSyncFilesWindowController window(&manager);
    window.setBLocalCache(local);
    window.setSourcePath(cache);
    window.setRootSyncPath(root);
    window.setDestinationPath(root);
    window.windowDidLoad();
    window.controls().ruleComboBox = 0;
    window.controls().beginDatePicker = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
    window.controls().endDatePicker = QDateTime::currentDateTime().addDays(1);
    const Clock::time_point t0 = Clock::now();
    window.restoreAction();
    if (!window.controls().restoreViewVisible) {
        std::fprintf(stderr, "the restore did not start\n");
        return {-1, {}};
    }
    while (!window.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double t = secondsBetween(t0, Clock::now());
    if (window.failedCount() != 0) std::fprintf(stderr, "%lld failed\n", window.failedCount());
    return {window.failedCount() == 0 ? double(window.successCount()) : -1.0, t};
}

// Local file i: its cached place and its restored place.
QString localCached(const QString& root, int i) {
    return QStringLiteral("%1/%2/d%3/%4/f%5.bin")
        .arg(root, kCacheName)
        .arg(i % kLocalFolders, 3, 10, QLatin1Char('0'))
        .arg(kHistory)
        .arg(i, 6, 10, QLatin1Char('0'));
}
QString localRestored(const QString& root, int i) {
    return QStringLiteral("%1/d%2/f%3.bin")
        .arg(root)
        .arg(i % kLocalFolders, 3, 10, QLatin1Char('0'))
        .arg(i, 6, 10, QLatin1Char('0'));
}

// Every restored local file back into the cache; false when one is missing.
bool putLocalBack(const QString& root, int count) {
    for (int i = 0; i < count; ++i)
        if (!QFile::rename(localRestored(root, i), localCached(root, i))) return false;
    return true;
}

QString serverFolder(int k) { return kServerRoot + QStringLiteral("/d%1").arg(k, 2, 10, QLatin1Char('0')); }
QString serverHistory(int k) {
    return kServerRoot + QStringLiteral("/%1/d%2/%3").arg(kCacheName).arg(k, 2, 10, QLatin1Char('0')).arg(kHistory);
}

// Every restored server item back into its history folder (one move per
// folder); false when the folders do not hold them all.
bool putServerBack(int items) {
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    int moved = 0;
    for (int k = 0; k < kServerFolders; ++k) {
        if (tree.RefreshSvrPath(serverFolder(k), false) != KespNoError) return false;
        PathInfoArray restored;
        tree.GetSubList(serverFolder(k), restored, false, false);
        if (restored.isEmpty()) continue;
        QString lockRet;
        if (TransferApiUtil::CopyPaths(restored, serverHistory(k), nullptr, true, &lockRet) != KespNoError)
            return false;
        moved += int(restored.size());
        tree.RefreshSvrPath(serverHistory(k), false);
    }
    return moved == items;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    silenceProgramLogging();
    Options options = parseOptions(argc, argv);
    int count = 10000;
    int items = 1000;
    for (int i = 0; i + 1 < options.rest.size(); ++i) {
        if (options.rest[i] == QLatin1String("--files")) count = std::max(kLocalFolders, options.rest[i + 1].toInt());
        if (options.rest[i] == QLatin1String("--items")) items = std::max(kServerFolders, options.rest[i + 1].toInt());
    }

    vlmtest::TestHome home;
    vlmtest::Emulator emu;
    vlmtest::FixtureBundle bundle;
    if (!vlmbench::useShippedBundle(bundle)) return 1;
    emu.applyToBundle(bundle);
    emu.checkMagicCode(false);
    emu.logBodyDigests(false);
    bundle.setStrings(QStringLiteral("resource"),
                      {{QStringLiteral("RestoreCacheConfirmationMsg"), QStringLiteral("Restore into %@?")},
                       {QStringLiteral("RestoreCacheCheckingMsg"), QStringLiteral("Checking %@")},
                       {QStringLiteral("RestoreCacheToDestinationMsg"), QStringLiteral("Restored %lld of %lld")},
                       {QStringLiteral("RestoreCacheResultMsg"), QStringLiteral("%lld restored, %lld failed.")}});
    LoadString::shareLoadString().reset();
    vlmtest::ClientSetup client;
    vlmtest::ClientSetup::pointAt(emu.hostPort());
    const vlmtest::EmulatorUser ann = emu.normalUser();
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    if (TransferApiUtil::Logon(ann.name, ann.password) != KespNoError || tree.InitSvrPathTree() != KespNoError) {
        std::fprintf(stderr, "logon failed\n");
        return 1;
    }
    TransferApiUtil::shareTransferApiUtil().setDeleteToTrash(false);
    const QString session = TransferApiUtil::shareTransferApiUtil().sessionID();
    const QString web = QStringLiteral("http://") + emu.webHostPort();
    foldersync::ManageSyncTask manager;
    manager.initSyncTaskList();

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/bench_sync_restore-XXXXXX"));
    const QString script = work.filePath(QStringLiteral("restore.py"));
    {
        QFile out(script);
        if (!out.open(QIODevice::WriteOnly) || out.write(kPythonRestore) < 0) return 1;
    }

    // Local: the cache of 10,000 files.
    const QString root = work.filePath(QStringLiteral("local"));
    for (int i = 0; i < count; ++i) {
        if (!writeTreeFile(work.filePath(QStringLiteral("seed")), i, kLocalFolders, 0, kOld)) return 1;
        const QString cached = localCached(root, i);
        QDir().mkpath(QFileInfo(cached).path());
        if (!QFile::rename(work.filePath(QStringLiteral("seed/")) + treeFile(i, kLocalFolders), cached)) return 1;
    }
    const QString localCache = root + QLatin1Char('/') + kCacheName;
    const Side oursLocal = [&]() -> Sample {
        const Sample s = restoreOnce(manager, true, localCache, root);
        if (s.units != count || !putLocalBack(root, count)) {
            std::fprintf(stderr, "ours: %.0f of %d local files restored\n", s.units, count);
            return {-1, {}};
        }
        return s;
    };
    // The system's interpreter where there is one (a version manager's
    // wrapper would add its own start-up).
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                                 : QStringLiteral("python3");
    const Side pythonLocal = [&]() -> Sample {
        QByteArray out;
        const double t = timeCommand(QStringLiteral("%1 '%2' '%3' '%4'").arg(python, script, localCache, root), &out);
        if (t < 0 || out.trimmed().toInt() != count || !putLocalBack(root, count)) {
            std::fprintf(stderr, "python3: %s local files restored\n", out.trimmed().constData());
            return {-1, {}};
        }
        return {double(count), t};
    };

    // Server: 1,000 items in 10 history folders, placed by the emulator.
    const QString seedFile = work.filePath(QStringLiteral("item.bin"));
    {
        QFile out(seedFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray(4096, 'x')) < 0) return 1;
    }
    if (FMGlobalFunction::createServerDir(kServerRoot, true) != KespNoError) return 1;
    QStringList itemPaths;
    for (int i = 0; i < items; ++i) {
        const int k = i % kServerFolders;
        const QString path = serverHistory(k) + QStringLiteral("/f%1.bin").arg(i, 5, 10, QLatin1Char('0'));
        if (emu.placeFile(ann.name, serviceForm(path), seedFile, QDateTime::fromSecsSinceEpoch(kOld)) == 0) return 1;
        itemPaths << path;
    }
    tree.ClearSvrPathTree();
    if (tree.InitSvrPathTree() != KespNoError) return 1;
    const QString serverCache = kServerRoot + QLatin1Char('/') + kCacheName;
    const Side oursServer = [&]() -> Sample {
        const Sample s = restoreOnce(manager, false, serverCache, kServerRoot);
        if (s.units != items || !putServerBack(items)) {
            std::fprintf(stderr, "ours: %.0f of %d server items restored\n", s.units, items);
            return {-1, {}};
        }
        return s;
    };
    // The same Move requests (one item each), on one connection.
    CurlRequests moves(work.filePath(QStringLiteral("curlMove")), 1);
    const QString moveAddress = web + QStringLiteral("/api/file/Move.aspx?sesID=") + session;
    for (int i = 0; i < items; ++i) {
        const QString form = QStringLiteral(
                                 "destFolderPath=%1&folderpath=&filepath=%2&destShareID=0&srcShareID=0&newReturn=1"
                                 "&separator=|")
                                 .arg(QString::fromLatin1(QUrl::toPercentEncoding(serviceForm(serverFolder(i % 10)))),
                                      QString::fromLatin1(QUrl::toPercentEncoding(serviceForm(itemPaths[i]))));
        moves.add(moveAddress, QStringLiteral("data = \"%1\"").arg(form));
    }
    if (!moves.write()) return 1;
    for (int k = 0; k < kServerFolders; ++k)
        if (FMGlobalFunction::createServerDir(serverFolder(k), true) != KespNoError) return 1;
    const Side curlServer = [&]() -> Sample {
        const double t = timeCommand(moves.command());
        if (t < 0 || !putServerBack(items)) {
            std::fprintf(stderr, "curl: the moves did not all arrive\n");
            return {-1, {}};
        }
        return {double(items), t};
    };

    printHeader("bench_sync_restore: restores from the sync cache vs python3 and curl doing the same (items/s)",
                options);
    const QByteArray whatLocal =
        QStringLiteral("local restore of %1 files vs python3 walk + os.rename").arg(count).toUtf8();
    const Comparison local = compare(options, oursLocal, pythonLocal);
    printComparison(whatLocal.constData(), local, Reading::Speed, 1.0, "items/s");
    const QByteArray whatServer = QStringLiteral("server restore of %1 items vs curl Move x %1").arg(items).toUtf8();
    const Comparison server = compare(options, oursServer, curlServer);
    printComparison(whatServer.constData(), server, Reading::Speed, 1.0, "items/s");
    printFooter();
    return local.failed || server.failed ? 1 : 0;
}
