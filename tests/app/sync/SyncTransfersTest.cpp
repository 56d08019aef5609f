// Whole passes with their transfers, end to end against the emulator: both
// trees equal afterwards, nothing sent again by the next pass, the replaced
// version of a conflict kept in the sync cache, failures that keep rows.
#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "sync/SyncClock.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"

#include <ChildProcess.h>
#include <EncryManager.h>
#include <PasswordMan.h>
#include <QtPrinters.h>
#include <ShareDetailInfo.h>
#include <SyncHarness.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include <unistd.h>
#include <utime.h>

namespace {

using foldersync::SyncTask;

const QString S = QStringLiteral("/Documents/Work");
const QString kUploadPage = QStringLiteral("/api/file/Upload.aspx");
const QString kDeletePage = QStringLiteral("/api/file/DeletePaths.aspx");
const QString kDownloadPage = QStringLiteral("/file/DF.aspx");

class SyncTransfersTest : public vlmtest::SyncHarness {
protected:
    std::shared_ptr<SyncTask> task(int overwrite = 0) {
        auto t = makeTask(QStringLiteral("Work"), S);
        SyncTaskInfo info = t->pTaskInfo();
        info.setNSyncOverwriteType(overwrite);
        info.setSchedule(SyncSchedule::Daily);
        t->setPTaskInfo(info);
        return t;
    }
    int pass(const std::shared_ptr<SyncTask>& t) {
        t->startBackupProc();
        return t->pTaskInfo().mTaskState();
    }
    // "rel md5" of every file below the local root (the sync cache left out).
    QStringList localDigests() const {
        QStringList out;
        QDirIterator it(localRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString rel = path.mid(localRoot().size() + 1);
            if (rel.startsWith(QLatin1String("SyncCache_DeletedItem"))) continue;
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            out << rel + QLatin1Char(' ') +
                       QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
        }
        out.sort();
        return out;
    }
    QStringList serverDigests() {
        QStringList out;
        for (const QString& line : serverTree(S)) {
            if (line.endsWith(QLatin1Char('/')) || line.startsWith(QLatin1String("SyncCache_DeletedItem"))) continue;
            const QString rel = line.section(QLatin1Char(' '), 0, -2);
            // An upload's unfinished ".part" (one a killed client's request
            // may still write after the file was sent again) is no user data.
            if (rel.endsWith(QLatin1String(".part"))) continue;
            QString service = S + QLatin1Char('/') + rel;
            service.replace(QLatin1Char('/'), QLatin1Char('\\'));
            QFile f(m_emu.storedFilePath(m_emu.normalUser().name, service));
            f.open(QIODevice::ReadOnly);
            out << rel + QLatin1Char(' ') +
                       QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex());
        }
        out.sort();
        return out;
    }
    int transferRequests() const {
        int n = 0;
        for (const auto& r : m_emu.requests())
            if (r.path.contains(QLatin1String("Upload"), Qt::CaseInsensitive) ||
                r.path.contains(QLatin1String("DownloadFile"), Qt::CaseInsensitive) ||
                r.path.compare(kDeletePage, Qt::CaseInsensitive) == 0)
                ++n;
        return n;
    }

    // No task, no path table, both roots empty.
    void startOver() {
        m_tasks.clear();
        const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work"));
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(db + QString::fromLatin1(suffix));
        QDir(localRoot()).removeRecursively();
        TransferApiUtil::DeletePaths({S}, nullptr, true, nullptr);
    }
    QString actionOf(const QString& rel) const {
        return sqlite3(FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work")),
                       QStringLiteral("select ActionType from Work where LocalPath = '%1'")
                           .arg(localRoot() + QLatin1Char('/') + rel));
    }
    int eventLinesWith(const QString& text) const {
        const QString log = QString::fromUtf8(vlmtest::readFile(FMGlobalFunction::getSyncTaskEventLogFilePath()));
        return int(log.count(text));
    }
    // Upload requests that carried a batch (several files in one form).
    int batchRequests() const {
        int n = 0;
        for (const auto& r : m_emu.requests(kUploadPage))
            if (r.body.contains("name=\"fileName1\"")) ++n;
        return n;
    }
};

// 200 KiB: too large for a batch, small enough for a parallel job.
QByteArray mid(int i) { return QByteArray(200 * 1024, char('a' + i % 26)) + QByteArray::number(i); }

TEST_F(SyncTransfersTest, TwoWayPassesLeaveBothTreesEqual) {
    logOn();
    auto t = task();
    for (int i = 0; i < 20; ++i)
        putLocal(QStringLiteral("up/dir%1/f%2.txt").arg(i % 4).arg(i), QByteArray::number(i), at(0));
    for (int i = 0; i < 20; ++i)
        putServer(QStringLiteral("down/dir%1/g%2.txt").arg(i % 4).arg(i), QByteArray::number(i * 7), at(0));
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(localDigests(), serverDigests());
    EXPECT_EQ(localDigests().size(), 40);

    // Changes and deletions on each side.
    putLocal(QStringLiteral("up/dir0/f0.txt"), "changed locally", at(10));
    putServer(QStringLiteral("down/dir1/g1.txt"), "changed on the server", at(10));
    QFile::remove(localRoot() + QStringLiteral("/up/dir1/f1.txt"));
    ASSERT_EQ(TransferApiUtil::DeletePaths({S + QStringLiteral("/down/dir2/g2.txt")}, nullptr, true, nullptr), 0u);
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(localDigests(), serverDigests());
    EXPECT_EQ(localDigests().size(), 38);

    // Nothing more to send.
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(transferRequests(), 0);
    m_emu.expectNoViolations();
}

// The program has no older cache layout: with the shipped string tables a
// pass renames nothing, and a user's own folder named as an older program's
// cache ("SyncCache") stays where it is on both sides, synchronised as any
// other folder.
TEST_F(SyncTransfersTest, AUserFolderNamedAsAnOlderCacheStaysOnBothSides) {
    const QString strings = QStringLiteral("strings/en.lproj/resource.strings");
    m_bundle.writeFile(strings, vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + strings));
    LoadString::shareLoadString().reset();
    logOn();
    auto t = task();
    putLocal(QStringLiteral("SyncCache/mine.txt"), "local", at(0));
    putServer(QStringLiteral("SyncCache/theirs.txt"), "server", at(0));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        EXPECT_EQ(localTree(), QStringList({"SyncCache/", "SyncCache/mine.txt 5", "SyncCache/theirs.txt 6"}));
        EXPECT_EQ(serverTree(S), QStringList({"SyncCache/", "SyncCache/mine.txt 5", "SyncCache/theirs.txt 6"}));
    }
    m_emu.expectNoViolations();
}

TEST_F(SyncTransfersTest, TheLoserOfAConflictIsKeptInTheSyncCache) {
    const struct {
        int overwrite;
        bool localWins;
    } cases[] = {{0, true}, {1, false}, {2, true}};
    logOn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.overwrite);
        auto t = task(c.overwrite);
        putLocal(QStringLiteral("c.txt"), "base", at(0));
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        putLocal(QStringLiteral("c.txt"), "local edit", at(20));
        putServer(QStringLiteral("c.txt"), "server edit", at(10));
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        EXPECT_EQ(localDigests(), serverDigests());
        QFile winner(localRoot() + QStringLiteral("/c.txt"));
        ASSERT_TRUE(winner.open(QIODevice::ReadOnly));
        EXPECT_EQ(winner.readAll(), c.localWins ? QByteArray("local edit") : QByteArray("server edit"));
        // The loser: in the local cache (a download replaced it) or the
        // server's (an upload replaced it).
        const QStringList cache = c.localWins ? serverTree(S + QStringLiteral("/SyncCache_DeletedItem"))
                                              : localTree(localRoot() + QStringLiteral("/SyncCache_DeletedItem"));
        bool found = false;
        for (const QString& line : cache)
            found = found || line.endsWith(QLatin1String("c.txt ") + QString::number(c.localWins ? 11 : 10));
        EXPECT_TRUE(found) << cache.join(QLatin1Char(',')).toStdString();
        startOver();
    }
}

TEST_F(SyncTransfersTest, AFailedUploadKeepsItsRow) {
    logOn();
    auto t = task();
    putLocal(QStringLiteral("a.txt"), "a", at(0));
    m_emu.forceUploadStatus(3, -1);
    // The retry comes 360 s after a first failed pass.
    const QDateTime now = QDateTime::currentDateTime();
    foldersync::SyncClock::setForTesting([now] { return now; });
    EXPECT_EQ(pass(t), foldersync::kSyncHasError);
    foldersync::SyncClock::setForTesting({});
    EXPECT_EQ(t->pTaskInfo().resumeDate(), now.addSecs(360));
    EXPECT_EQ(t->iErrorTimes(), 1);
    EXPECT_EQ(sqlite3(FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work")),
                      QStringLiteral("select ActionType from Work where LocalPath like '%a.txt'")),
              QStringLiteral("2"));
    m_emu.forceUploadStatus(0, 0);
    EXPECT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(localDigests(), serverDigests());
}

TEST_F(SyncTransfersTest, SmallFilesRunThreeAtATimeAndSmallUploadsInBatches) {
    logOn();
    auto t = task();
    for (int i = 0; i < 9; ++i) putLocal(QStringLiteral("up/m%1.bin").arg(i), mid(i), at(0));
    for (int i = 0; i < 9; ++i) putServer(QStringLiteral("down/m%1.bin").arg(i), mid(i + 100), at(0));
    for (int i = 0; i < 60; ++i) putLocal(QStringLiteral("tiny/t%1.txt").arg(i), QByteArray::number(i * 31), at(0));
    m_emu.setDelay(kUploadPage, 60);
    m_emu.setDelay(kDownloadPage, 60);
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(localDigests(), serverDigests());
    EXPECT_EQ(localDigests().size(), 78);
    // At most three jobs; a batch may be sent beside them from the pass
    // thread.
    EXPECT_LE(m_emu.peakConcurrent(kDownloadPage), 3);
    EXPECT_GE(m_emu.peakConcurrent(kDownloadPage), 2);
    EXPECT_LE(m_emu.peakConcurrent(kUploadPage), 4);
    EXPECT_GE(m_emu.peakConcurrent(kUploadPage), 2);
    // 60 small files in batches of at most 50.
    EXPECT_GE(batchRequests(), 2);
    EXPECT_LE(batchRequests(), 3);
    EXPECT_EQ(t->pPrgbarStatus().getCurrentHadTransferFileCount(), 78);
    EXPECT_EQ(t->pPrgbarStatus().getHadSentSize(), t->pPrgbarStatus().totalSize());
    m_emu.clearFaults();
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(transferRequests(), 0);

    // Without parallel transfers (as in the encrypted folder) one file at a
    // time.
    setSettings({{QStringLiteral("SupportMultipleFileTransfer"), QStringLiteral("0")}});
    for (int i = 0; i < 4; ++i) putLocal(QStringLiteral("up2/m%1.bin").arg(i), mid(i + 7), at(5));
    for (int i = 0; i < 4; ++i) putServer(QStringLiteral("down2/m%1.bin").arg(i), mid(i + 9), at(5));
    m_emu.setDelay(kUploadPage, 60);
    m_emu.setDelay(kDownloadPage, 60);
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(m_emu.peakConcurrent(kDownloadPage), 1);
    EXPECT_EQ(m_emu.peakConcurrent(kUploadPage), 1);
    EXPECT_EQ(localDigests(), serverDigests());
    m_emu.expectNoViolations();
}

// A pass lists each server folder once: the walk's listing serves the
// comparison (the root's is the one the pass made when it found the root
// changed), and the uploads are written from the records their replies
// left, however many batches and jobs they took. A pass over a tree in step
// lists every folder, each once. The versions a pass replaces or deletes on
// the server are kept in the sync cache's folder of the hour, which is not
// listed again for each copy; the checks that the root is still the same
// folder before the deletions list nothing (not its parent). Only a folder
// the pass deletes in is listed a second time: what the server holds when
// the deletion phase comes decides, not what the walk saw.
TEST_F(SyncTransfersTest, APassListsEachServerFolderOnce) {
    logOn();
    auto t = task();
    SyncTaskInfo info = t->pTaskInfo();
    info.setBSaveCopy(true);
    t->setPTaskInfo(info);
    // The first pass's uploads give the root a later time than it had when
    // that pass began: the second pass finds it changed and lists it first.
    m_emu.advanceClock(60);
    // More small files in one folder than a batch holds, a file too large
    // for a batch, and folders two levels down.
    for (int i = 0; i < 70; ++i) putLocal(QStringLiteral("a/f%1.txt").arg(i), QByteArray::number(i), at(0));
    putLocal(QStringLiteral("a/big.bin"), mid(1), at(0));
    for (int i = 0; i < 4; ++i) putLocal(QStringLiteral("a/b/g%1.txt").arg(i), QByteArray::number(i), at(0));
    for (int i = 0; i < 4; ++i) putLocal(QStringLiteral("c/d/e/h%1.txt").arg(i), QByteArray::number(i), at(0));
    putLocal(QStringLiteral("top.txt"), "top", at(0));
    const QStringList folders = {"", "a", "a/b", "c", "c/d", "c/d/e"};
    // Listing requests per folder below the task's server folder ("" for
    // the folder itself, ".." for its parent).
    const auto listings = [&] {
        QMap<QString, int> out;
        const QString root = QStringLiteral("\\Documents\\Work");
        for (const auto& r : m_emu.requests(QStringLiteral("/api/file/GetFolderFileList.aspx"))) {
            const QString folder = r.param(QStringLiteral("parentPath"));
            if (folder.compare(root, Qt::CaseInsensitive) == 0)
                ++out[QString()];
            else if (folder.compare(QStringLiteral("\\Documents"), Qt::CaseInsensitive) == 0)
                ++out[QStringLiteral("..")];
            else if (folder.startsWith(root + QLatin1Char('\\'), Qt::CaseInsensitive))
                ++out[folder.mid(root.size() + 1).replace(QLatin1Char('\\'), QLatin1Char('/'))];
        }
        return out;
    };
    const auto cacheCopies = [&] {
        int n = 0;
        for (const QString& line : serverTree(S + QStringLiteral("/SyncCache_DeletedItem")))
            if (line.contains(QLatin1String("_History/")) && !line.endsWith(QLatin1Char('/'))) ++n;
        return n;
    };
    const struct {
        const char* what;
        std::function<void()> change;
        bool everyFolder;       // each folder listed (else at most once)
        int copies;             // versions the pass keeps in the server's cache
        QStringList deletesIn;  // folders listed twice: by the walk, then before deleting in them
    } passes[] = {
        {"initial pass", [] {}, false, 0, {}},
        {"nothing changed", [] {}, true, 0, {}},
        {"incremental",
         [&] {
             // Replaced on the server: five files of one folder, one of
             // another; and a download.
             for (int i = 0; i < 5; ++i) putLocal(QStringLiteral("a/f%1.txt").arg(i), "changed", at(10));
             putLocal(QStringLiteral("a/b/g0.txt"), "changed", at(10));
             putServer(QStringLiteral("c/d/e/h0.txt"), "changed on the server", at(10));
         },
         false,
         6,
         {}},
        {"deletions",
         [&] {
             // Deleted locally (kept in the cache before they go on the
             // server), and on the server.
             for (int i = 10; i < 14; ++i) QFile::remove(localRoot() + QStringLiteral("/a/f%1.txt").arg(i));
             ASSERT_EQ(TransferApiUtil::DeletePaths({S + QStringLiteral("/c/d/e/h1.txt")}, nullptr, true, nullptr), 0u);
         },
         false,
         4,
         {"a", "c/d/e"}},
    };
    for (const auto& p : passes) {
        SCOPED_TRACE(p.what);
        p.change();
        const int copiesBefore = cacheCopies();
        m_emu.clearRequests();
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        const QMap<QString, int> counts = listings();
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            EXPECT_EQ(it.value(), p.deletesIn.contains(it.key()) ? 2 : 1)
                << "listings of \"" << it.key().toStdString() << "\"";
        for (const QString& folder : p.deletesIn) EXPECT_TRUE(counts.contains(folder)) << folder.toStdString();
        if (p.everyFolder) {
            EXPECT_EQ(counts.keys(), folders);
        }
        EXPECT_EQ(localDigests(), serverDigests());
        EXPECT_EQ(cacheCopies() - copiesBefore, p.copies);
    }
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(transferRequests(), 0);
    m_emu.expectNoViolations();
}

TEST_F(SyncTransfersTest, AFullQuotaStopsTheUploadsAndTheDownloadsStillRun) {
    logOn();
    auto t = task();
    for (int i = 0; i < 3; ++i) putLocal(QStringLiteral("u%1.bin").arg(i), mid(i), at(0));
    putServer(QStringLiteral("d.bin"), mid(50), at(0));
    m_emu.forceUploadStatus(7, -1);  // the service's "no space"
    EXPECT_EQ(pass(t), foldersync::kSyncHasError);
    // The first upload met the full quota: the others were not tried.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(actionOf(QStringLiteral("u%1.bin").arg(i)), QStringLiteral("2")) << i;
    EXPECT_EQ(t->pPrgbarStatus().getCurrentTransferErrorFileCount(), 1);
    EXPECT_EQ(actionOf(QStringLiteral("d.bin")), QStringLiteral("0"));
    EXPECT_TRUE(QFile::exists(localRoot() + QStringLiteral("/d.bin")));
    m_emu.forceUploadStatus(0, 0);
    EXPECT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(localDigests(), serverDigests());
}

// The uploads end mid-pass while batches are prepared ahead of their
// sending, by a stop and by a full quota: the batches not yet sent are given
// up (none goes after the end), a file's row is written only when the
// service answered for it, and the next pass sends the rest.
TEST_F(SyncTransfersTest, UploadsEndedWithBatchesPreparedAheadRecordOnlyWhatWasAnswered) {
    const struct {
        const char* what;
        bool stop;  // else a full quota
    } cases[] = {{"a stop", true}, {"a full quota", false}};
    const auto waitFor = [](const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 60000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    logOn();
    auto t = task();
    const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = QString::fromLatin1(c.stop ? "stopped" : "full");
        // 400 small files in four folders (the service's limit of items in a
        // folder is 250): eight batches.
        for (int i = 0; i < 400; ++i)
            putLocal(dir + QStringLiteral("/d%1/f%2.txt").arg(i / 100).arg(i), QByteArray::number(i * 7919), at(0));
        m_emu.clearRequests();
        if (c.stop) {
            m_emu.setDelay(kUploadPage, 100);
            std::thread running([&] { pass(t); });
            const bool sending = waitFor([&] { return batchRequests() >= 2; });
            t->setBStop(true);
            t->stopTransfer();
            const int sent = batchRequests();
            running.join();
            ASSERT_TRUE(sending);
            // At most the batch on its way when the stop came.
            EXPECT_LE(batchRequests(), sent + 1);
            t->setBStop(false);
        } else {
            m_emu.forceUploadStatus(7, -1);  // the service's "no space"
            EXPECT_EQ(pass(t), foldersync::kSyncHasError);
            EXPECT_EQ(batchRequests(), 1);
            m_emu.forceUploadStatus(0, 0);
        }
        m_emu.clearFaults();
        EXPECT_LT(batchRequests(), 8);
        // Rows in step only for files the service holds as they are.
        const QString prefix = localRoot() + QLatin1Char('/') + dir + QLatin1Char('/');
        const QStringList inStep =
            sqlite3(db, QStringLiteral("select LocalPath from Work where IsFolder = 0 and ActionType = 0 and "
                                       "LocalPath like '%1%'")
                            .arg(prefix))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList waiting =
            sqlite3(db, QStringLiteral("select LocalPath from Work where IsFolder = 0 and ActionType = 2 and "
                                       "LocalPath like '%1%'")
                            .arg(prefix))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_EQ(inStep.size() + waiting.size(), 400);
        EXPECT_FALSE(waiting.isEmpty());
        const QStringList server = serverDigests();
        for (const QString& path : inStep) {
            const QString rel = path.mid(localRoot().size() + 1);
            const int i = rel.section(QLatin1Char('f'), -1).section(QLatin1Char('.'), 0, 0).toInt();
            const QByteArray bytes = QByteArray::number(i * 7919);
            EXPECT_TRUE(
                server.contains(rel + QLatin1Char(' ') +
                                QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())))
                << rel.toStdString();
        }
        // Every mark was released: the next pass sends the rest.
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        EXPECT_EQ(localDigests(), serverDigests());
    }
    m_emu.expectNoViolations();
}

TEST_F(SyncTransfersTest, FailuresOfSingleFilesKeepTheirRows) {
    // The transfer window's texts for these codes.
    setStrings({{"msgFileNameError", "Invalid File Name"},
                {"fileNotExist", "File Not Found"},
                {"StrLogUploadFail", "Upload of %@ to %@ failed: %@"},
                {"StrLogDownloadFail", "Download of %@ to %@ failed: %@"}});
    logOn();
    auto t = task();
    // A name the service refuses, a file gone between the walk and its
    // upload, and a server name too long for a local file.
    putLocal(QStringLiteral(" .note"), "n", at(0));
    putLocal(QStringLiteral("gone.bin"), mid(1), at(0));
    putLocal(QStringLiteral("kept.bin"), mid(2), at(0));
    const QString longName = QString(300, QLatin1Char('x'));
    putServer(longName, "too long", at(0));
    SyncTask::setTransfersForTesting(false);
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    SyncTask::setTransfersForTesting(true);
    ASSERT_EQ(actionOf(QStringLiteral("gone.bin")), QStringLiteral("2"));
    ASSERT_TRUE(QFile::remove(localRoot() + QStringLiteral("/gone.bin")));
    t->pPrgbarStatus().reSet();
    ASSERT_TRUE(t->startSyncPaths(t->pDBHandle()));
    EXPECT_TRUE(t->pSyncPath().bHasError());
    EXPECT_EQ(t->pPrgbarStatus().getCurrentTransferErrorFileCount(), 3);
    EXPECT_EQ(actionOf(QStringLiteral(" .note")), QStringLiteral("2"));
    EXPECT_EQ(actionOf(QStringLiteral("gone.bin")), QStringLiteral("2"));
    EXPECT_EQ(actionOf(QStringLiteral("kept.bin")), QStringLiteral("0"));
    EXPECT_EQ(actionOf(longName), QStringLiteral("1"));
    EXPECT_EQ(eventLinesWith(localRoot() + QStringLiteral("/ .note: Invalid File Name")), 1);
    // Each failure's line gives the reason the transfer window gives, never
    // a bare code.
    const auto line = [&](const char* format, const QString& name) {
        return QString::fromLatin1(format).arg(localRoot() + QLatin1Char('/') + name, S + QLatin1Char('/') + name);
    };
    EXPECT_EQ(eventLinesWith(line("Upload of %1 to %2 failed: File Not Found", QStringLiteral("gone.bin"))), 1);
    EXPECT_EQ(eventLinesWith(line("Upload of %1 to %2 failed: Invalid File Name", QStringLiteral(" .note"))), 1);
    EXPECT_EQ(eventLinesWith(
                  QStringLiteral("Download of %1/%2 to %3/%2 failed: Invalid File Name").arg(S, longName, localRoot())),
              1);
    EXPECT_EQ(eventLinesWith(QStringLiteral("Error code")), 0);
    EXPECT_TRUE(findServer(S + QStringLiteral("/kept.bin")));
    EXPECT_FALSE(findServer(S + QStringLiteral("/ .note")));
}

TEST_F(SyncTransfersTest, AFailedBatchIsJudgedFilePerFile) {
    logOn();
    auto t = task();
    for (int i = 0; i < 6; ++i) putLocal(QStringLiteral("b%1.txt").arg(i), QByteArray::number(i), at(0));
    // The service already holds two of them as they are (an answer lost
    // after they were stored): those count as sent.
    putServer(QStringLiteral("b0.txt"), QByteArray::number(0), at(0));
    putServer(QStringLiteral("b1.txt"), QByteArray::number(1), at(0));
    SyncTask::setTransfersForTesting(false);
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    SyncTask::setTransfersForTesting(true);
    // The walk marks the two held files as in step already; set them back
    // to uploads, as a row-less first pass would.
    const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work"));
    t->closePathDB();
    sqlite3(db, QStringLiteral("update Work set ActionType = 2 where LocalPath like '%b_.txt'"));
    ASSERT_TRUE(t->createSyncPathTable());
    m_emu.forceUploadStatus(3, 1);
    t->pPrgbarStatus().reSet();
    ASSERT_TRUE(t->startSyncPaths(t->pDBHandle()));
    EXPECT_EQ(batchRequests(), 1);
    EXPECT_EQ(actionOf(QStringLiteral("b0.txt")), QStringLiteral("0"));
    EXPECT_EQ(actionOf(QStringLiteral("b1.txt")), QStringLiteral("0"));
    for (int i = 2; i < 6; ++i) EXPECT_EQ(actionOf(QStringLiteral("b%1.txt").arg(i)), QStringLiteral("2")) << i;
    EXPECT_EQ(t->pPrgbarStatus().getCurrentTransferErrorFileCount(), 4);
    EXPECT_EQ(t->pPrgbarStatus().getCurrentHadTransferFileCount(), 2);
    EXPECT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(localDigests(), serverDigests());
}

// The server folder's permission gates each phase: below 3.0 nothing runs
// (no error), below 6.0 no upload, below 7.0 no deletion of an item that
// was in step.
TEST_F(SyncTransfersTest, TheServerFolderPermissionGatesEachPhase) {
    const auto oldFile = [&](const QString& task, const QString& rel, const QByteArray& bytes) {
        const QString path = localRoot(task) + QLatin1Char('/') + rel;
        ASSERT_TRUE(vlmtest::writeFile(path, bytes));
        struct utimbuf times {};
        times.actime = times.modtime = time_t(at(0).toSecsSinceEpoch());
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    };
    const auto requests = [&](const QString& page) { return int(m_emu.requests(page).size()); };

    // 3.0 (bob's Music shared with ann): downloads run, uploads do not;
    // the file waits with its row at 2.
    logOn();
    {
        auto t = makeTask(QStringLiteral("Music"), QStringLiteral("//bob/Music"), false);
        oldFile(QStringLiteral("Music"), QStringLiteral("mine.txt"), "mine");
        EXPECT_EQ(pass(t), foldersync::kSyncFinished);
        EXPECT_EQ(localTree(localRoot(QStringLiteral("Music"))), QStringList({"mine.txt 4", "song.mp3 4096"}));
        EXPECT_EQ(requests(kUploadPage), 0);
        EXPECT_FALSE(findServer(QStringLiteral("//bob/Music/mine.txt")));
        EXPECT_EQ(sqlite3(FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Music")),
                          QStringLiteral("select ActionType from Music where LocalPath like '%mine.txt'")),
                  QStringLiteral("2"));
    }
    // 2.0 (a folder ann lets bob only view): nothing is scanned or sent,
    // and the pass ends without error.
    ASSERT_EQ(FMGlobalFunction::createServerDir(QStringLiteral("/Viewers"), true), KespNoError);
    placeServerFile(QStringLiteral("/Viewers/seen.txt"), "seen", at(0));
    ShareDetailInfo share;
    share.setName(QStringLiteral("Viewers"));
    share.setUsers(QStringLiteral("bob"));
    share.setFolderPath(QStringLiteral("/Viewers"));
    share.setPermission(2.0f);
    ASSERT_EQ(TransferApiUtil::EditShare(&share), KespNoError);
    logOn(m_emu.secondUser());
    {
        auto t = makeTask(QStringLiteral("Viewers"), QStringLiteral("//ann/Viewers"), false);
        oldFile(QStringLiteral("Viewers"), QStringLiteral("mine.txt"), "mine");
        EXPECT_EQ(pass(t), foldersync::kSyncFinished);
        EXPECT_FALSE(t->pSyncPath().bHasError());
        EXPECT_EQ(localTree(localRoot(QStringLiteral("Viewers"))), QStringList({"mine.txt 4"}));
        EXPECT_EQ(requests(kUploadPage) + requests(kDownloadPage) + requests(kDeletePage), 0);
    }
    // 6.5 (ann's Projects shared with bob): uploads run; a file deleted
    // locally after it was in step is not deleted on the server (7.0).
    {
        auto t = makeTask(QStringLiteral("Projects"), QStringLiteral("//ann/Projects"), false);
        oldFile(QStringLiteral("Projects"), QStringLiteral("bob.txt"), "from bob");
        EXPECT_EQ(pass(t), foldersync::kSyncFinished);
        EXPECT_TRUE(findServer(QStringLiteral("//ann/Projects/bob.txt")));
        ASSERT_TRUE(QFile::remove(localRoot(QStringLiteral("Projects")) + QStringLiteral("/bob.txt")));
        m_emu.clearRequests();
        EXPECT_EQ(pass(t), foldersync::kSyncFinished);
        EXPECT_EQ(requests(kDeletePage), 0);
        tree().ClearSvrPathTree();
        tree().InitSvrPathTree();
        EXPECT_TRUE(findServer(QStringLiteral("//ann/Projects/bob.txt")));
    }
}

// A pass killed at a seeded point (mid-upload, mid-batch, mid-download,
// during the deletions), then passes until nothing is left to do: both
// trees equal, nothing the user wrote lost, the path table whole and
// without a pending file row, no ".part" left as user data.
TEST_F(SyncTransfersTest, PassesKilledAtSeededPointsLoseNothing) {
    logOn();
    auto t = task();
    const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work"));
    std::mt19937 random(20261213);
    QMap<QString, QByteArray> written;  // "L:rel" and "S:rel": what the user last wrote there
    const auto local = [&](const QString& rel, const QByteArray& bytes, int minute) {
        putLocal(rel, bytes, at(minute));
        written[QStringLiteral("L:") + rel] = bytes;
    };
    const auto server = [&](const QString& rel, const QByteArray& bytes, int minute) {
        putServer(rel, bytes, at(minute));
        written[QStringLiteral("S:") + rel] = bytes;
    };
    const auto bytes = [&](int size) {
        QByteArray out(size, '\0');
        for (char& c : out) c = char(random() & 0xff);
        return out;
    };
    const struct {
        const char* page;
        int delayMs;
    } points[] = {{"/api/file/Upload.aspx", 40},
                  {"/api/file/Upload.aspx", 150},
                  {"/file/DF.aspx", 40},
                  {"/api/file/DeletePaths.aspx", 150}};
    const vlmtest::EmulatorUser user = m_emu.normalUser();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const int minute = 100 + round * 10;
        const QString r = QString::number(round);
        const QString p = QString::number(round - 1);
        for (int j = 0; j < 3; ++j) local(QStringLiteral("r%1/small%2.txt").arg(r).arg(j), bytes(50 + j), minute);
        local(QStringLiteral("r%1/big.bin").arg(r), bytes(400 * 1024), minute);
        server(QStringLiteral("s%1/a.bin").arg(r), bytes(200 * 1024), minute);
        server(QStringLiteral("s%1/t.txt").arg(r), bytes(70), minute);
        if (round > 0) {
            local(QStringLiteral("r%1/small0.txt").arg(p), bytes(90), minute + 1);
            server(QStringLiteral("s%1/t.txt").arg(p), bytes(80), minute + 1);
            ASSERT_TRUE(QFile::remove(localRoot() + QStringLiteral("/r%1/small1.txt").arg(p)));
            ASSERT_EQ(TransferApiUtil::DeletePaths({S + QStringLiteral("/s%1/a.bin").arg(p)}, nullptr, true, nullptr),
                      0u);
        }

        // The pass in a process of its own, killed after a seeded number of
        // requests to the page of this round's point.
        const auto& point = points[round % 4];
        const QString page = QString::fromLatin1(point.page);
        const int after = 1 + int(random() % 3);
        m_emu.clearRequests();
        m_emu.setDelay(page, point.delayMs);
        t->closePathDB();
        vlmtest::ChildProcess child;
        ASSERT_TRUE(child.start(QStringLiteral(VLM_SYNC_PASS_PATH),
                                {m_emu.hostPort(), user.name, user.password, QStringLiteral("Work"), localRoot(), S},
                                {{QStringLiteral("VELMORA_RESOURCES"), m_bundle.path()}}));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (child.running() && m_emu.requests(page).size() < after && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        child.kill();
        m_emu.clearFaults();
        // The request the child was waiting for still runs in the service;
        // it ends before the next pass (its late write to an upload's
        // ".part" racing the next upload's resume is the transfer engine's
        // matter, not the pass's).
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * point.delayMs + 100));
        ASSERT_TRUE(t->createSyncPathTable());

        // Then passes until one has nothing left to send.
        bool idle = false;
        for (int n = 0; n < 5 && !idle; ++n) {
            m_emu.clearRequests();
            EXPECT_EQ(pass(t), foldersync::kSyncFinished)
                << child.output().toStdString()
                << vlmtest::readFile(FMGlobalFunction::getSyncTaskEventLogFilePath()).right(1500).toStdString();
            idle = transferRequests() == 0;
        }
        EXPECT_TRUE(idle);
        EXPECT_EQ(localDigests(), serverDigests());
        for (const QString& line : localTree()) EXPECT_FALSE(line.section(QLatin1Char(' '), 0, 0).endsWith(".part"));
        t->closePathDB();
        EXPECT_EQ(sqlite3(db, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        EXPECT_EQ(
            sqlite3(db, QStringLiteral("select count(*) from Work where IsFolder = 0 and ActionType in (1, 2, 5, 6)")),
            QStringLiteral("0"));
        ASSERT_TRUE(t->createSyncPathTable());
        EXPECT_EQ(lostContents(written.values()), QStringList());
        if (HasFailure()) break;
    }
    m_emu.expectNoViolations();
}

// A transfer cancelled by itself (not by a stop of the pass): an upload's
// row stays 2 without error and the next rows go on; a cancelled download
// ends the download phase, its rows stay 1, no error. A local folder that
// cannot be made leaves the download's row at 1 with an error.
TEST_F(SyncTransfersTest, CancelledTransfersAndAnUncreatableLocalFolder) {
    struct CancelFirst : foldersync::RefreshTaskByBackupProtocol {
        QString prefix;  // the first transfer of a file named so is cancelled
        QString cancelled;
        void refreshTaskByBackupDelegate(SyncTask*) override {}
        void refreshTaskProgressBarDelegate(SyncTask* task) override {
            const auto shown = task->pPrgbarStatus().getPrgbarObject();
            if (!shown || !cancelled.isEmpty() || !QFileInfo(shown->localPath()).fileName().startsWith(prefix)) return;
            cancelled = QFileInfo(shown->localPath()).fileName();
            shown->setBClickedCancel(true);
        }
        void setWorkingTaskDelegate(SyncTask*) override {}
    } cancel;
    setSettings({{QStringLiteral("SupportMultipleFileTransfer"), QStringLiteral("0")}});
    logOn();
    auto t = task();
    t->setDelegate(&cancel);
    const auto actions = [&](const char* prefix) {
        QStringList out;
        for (int i = 0; i < 3; ++i) out << actionOf(QString::fromLatin1(prefix) + QString::number(i) + ".bin");
        out.sort();
        return out;
    };
    cancel.prefix = QStringLiteral("u");
    for (int i = 0; i < 3; ++i) putLocal(QStringLiteral("u%1.bin").arg(i), mid(i), at(0));
    EXPECT_EQ(pass(t), foldersync::kSyncFinished);
    ASSERT_FALSE(cancel.cancelled.isEmpty());
    EXPECT_EQ(actionOf(cancel.cancelled), QStringLiteral("2"));
    EXPECT_EQ(actions("u"), QStringList({"0", "0", "2"}));
    EXPECT_EQ(t->pPrgbarStatus().getCurrentTransferErrorFileCount(), 0);

    cancel.prefix = QStringLiteral("d");
    cancel.cancelled.clear();
    for (int i = 0; i < 3; ++i) putServer(QStringLiteral("d%1.bin").arg(i), mid(10 + i), at(0));
    EXPECT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_FALSE(t->pSyncPath().bHasError());
    ASSERT_FALSE(cancel.cancelled.isEmpty());
    EXPECT_EQ(actions("d"), QStringList({"1", "1", "1"}));
    cancel.prefix = QStringLiteral("none");
    EXPECT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(localDigests(), serverDigests());

    // The folder a download needs is a file now.
    putServer(QStringLiteral("deep/x.bin"), mid(20), at(0));
    SyncTask::setTransfersForTesting(false);
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    SyncTask::setTransfersForTesting(true);
    ASSERT_TRUE(QDir(localRoot() + QStringLiteral("/deep")).removeRecursively());
    writeLocal(QStringLiteral("deep"), "a file");
    t->pPrgbarStatus().reSet();
    ASSERT_TRUE(t->startSyncPaths(t->pDBHandle()));
    EXPECT_TRUE(t->pSyncPath().bHasError());
    EXPECT_EQ(t->pPrgbarStatus().getCurrentTransferErrorFileCount(), 1);
    EXPECT_EQ(actionOf(QStringLiteral("deep/x.bin")), QStringLiteral("1"));
    t->setDelegate(nullptr);
}

// One item a pass cannot handle never stops the rest of the task: a server
// folder whose name the local file system cannot hold, one nested beyond
// its path limit, a server name holding the service's path separator, a
// local rename of a file another user holds locked, a local folder renamed
// or moved where the server refuses it (moved but refused its new name, it
// goes back where it was). The item is named in the event log
// with the reason and left as it is on both sides; an edit on each side
// beside it is synchronised in the same pass, which ends with an error; the
// next pass tries the item again, and once nothing stands in its way, it
// goes through.
TEST_F(SyncTransfersTest, AnItemAPassCannotHandleIsLeftAndTheRestIsSynchronised) {
    setStrings({{"SyncSkipItem", "left %@: %@."},
                {"SyncSkipUnsavableName", "unsavable %@."},
                {"KespInvalidpath", "The path is not valid."}});
    logOn();
    const QString user = m_emu.normalUser().name;
    const QString second = m_emu.secondUser().name;
    const QString longName(256, QLatin1Char('n'));
    QString deep;  // folders of 250 bytes, as deep as the local path limit is exceeded
    for (int i = 0; i < 18; ++i) deep += (i ? QStringLiteral("/") : QString()) + QString(250, QChar('a' + i));
    const QString tooLong = QString::fromLocal8Bit(strerror(ENAMETOOLONG));
    const auto local = [&](const char* rel) { return localRoot() + QLatin1Char('/') + QLatin1String(rel); };
    const auto onServer = [&](const char* rel) { return bool(findServer(S + QLatin1Char('/') + QLatin1String(rel))); };
    struct Case {
        const char* what;
        std::function<void()> make;  // the bad item, after a pass in step
        QStringList said;            // what its event line holds
        QString kept;                // the item the server keeps (below the root)
        std::function<void()> left;  // after each pass that left it
        std::function<void()> mend;  // takes the obstacle away (none: null)
        std::function<void()> mended;
    };
    const Case cases[] = {
        {"a folder name over 255 bytes",
         [&] { putServer(longName + QStringLiteral("/in.txt"), "in", at(0)); },
         {QStringLiteral("left %1/%2: %3.").arg(S, longName, tooLong)},
         longName,
         [] {},
         [&] {
             ASSERT_EQ(TransferApiUtil::EditFolder(S + QLatin1Char('/') + longName, QStringLiteral("short"),
                                                   QStringLiteral(""), QStringLiteral("")),
                       0u);
         },
         [&] { EXPECT_TRUE(QFileInfo::exists(local("short/in.txt"))); }},
        {"folders nested beyond the local path limit",
         [&] { putServer(deep + QStringLiteral("/in.txt"), "in", at(0)); },
         {QStringLiteral("left ") + S + QLatin1Char('/') + deep.section(QLatin1Char('/'), 0, 0), tooLong},
         deep.section(QLatin1Char('/'), 0, 0),
         [] {},
         [&] {
             ASSERT_EQ(TransferApiUtil::DeletePaths({S + QLatin1Char('/') + deep.section(QLatin1Char('/'), 0, 0)},
                                                    nullptr, true, nullptr),
                       0u);
         },
         [] {}},
        {"a server name holding the service's path separator",
         [&] {
             const quint64 work = m_emu.folderId(user, QStringLiteral("\\Documents\\Work"));
             ASSERT_NE(work, 0u);
             const quint64 folder = m_emu.placeRawItem(user, work, "x\\y", true, {}, at(0));
             ASSERT_NE(folder, 0u);
             ASSERT_NE(m_emu.placeRawItem(user, folder, "in.txt", false, "in", at(0)), 0u);
         },
         {QStringLiteral("unsavable %1/x\\y.").arg(S)},
         QString(),
         [&] { EXPECT_FALSE(QFileInfo::exists(local("x"))); },
         nullptr,
         nullptr},
        {"a local rename of a file another user holds locked",
         [&] {
             ASSERT_TRUE(m_emu.lockFile(second, S + QStringLiteral("/locked.txt"), user));
             ASSERT_TRUE(QFile::rename(local("locked.txt"), local("renamed.txt")));
         },
         {QStringLiteral("left ") + local("renamed.txt") + QStringLiteral(": ")},
         QStringLiteral("locked.txt"),
         [] {},
         [&] { ASSERT_TRUE(m_emu.unlockFile(S + QStringLiteral("/locked.txt"), user)); },
         [&] {
             EXPECT_TRUE(onServer("renamed.txt"));
             EXPECT_FALSE(onServer("locked.txt"));
             EXPECT_TRUE(QFileInfo::exists(local("renamed.txt")));
         }},
        {"a local folder rename the server refuses",
         [&] {
             vlmtest::EmulatorFault refuse;
             refuse.forcedStatus = 7;
             refuse.forcedStatusCount = -1;
             m_emu.setFault(QStringLiteral("/api/file/NewEditFolder.aspx"), QStringLiteral("\\Documents\\Work\\dir"),
                            refuse);
             ASSERT_TRUE(QDir().rename(local("dir"), local("renamed")));
         },
         {QStringLiteral("left ") + local("renamed") + QStringLiteral(": ")},
         QStringLiteral("dir/"),
         [&] {
             EXPECT_TRUE(onServer("dir/inside.txt"));
             EXPECT_FALSE(QFileInfo::exists(local("dir")));
             EXPECT_TRUE(QFileInfo::exists(local("renamed/inside.txt")));
         },
         [&] { m_emu.clearFaults(); },
         [&] {
             EXPECT_TRUE(onServer("renamed/inside.txt"));
             EXPECT_FALSE(onServer("dir"));
             EXPECT_FALSE(QFileInfo::exists(local("dir")));
         }},
        {"a local folder moved and renamed where the server refuses the new name",
         [&] {
             vlmtest::EmulatorFault refuse;
             refuse.forcedStatus = 7;
             refuse.forcedStatusCount = -1;
             m_emu.setFault(QStringLiteral("/api/file/NewEditFolder.aspx"),
                            QStringLiteral("\\Documents\\Work\\sub\\dir"), refuse);
             ASSERT_TRUE(QDir().rename(local("dir"), local("sub/renamed")));
         },
         {QStringLiteral("left ") + local("sub/renamed") + QStringLiteral(": ")},
         QStringLiteral("dir/"),
         [&] {
             EXPECT_TRUE(onServer("dir/inside.txt"));
             EXPECT_FALSE(onServer("sub/dir"));
             EXPECT_TRUE(QFileInfo::exists(local("sub/renamed/inside.txt")));
             EXPECT_FALSE(QFileInfo::exists(local("sub/dir")));
         },
         [&] { m_emu.clearFaults(); },
         [&] {
             EXPECT_TRUE(onServer("sub/renamed/inside.txt"));
             EXPECT_FALSE(onServer("dir"));
             EXPECT_FALSE(onServer("sub/dir"));
             EXPECT_FALSE(QFileInfo::exists(local("sub/dir")));
         }},
        {"a local folder moved with a file inside another user holds locked",
         [&] {
             ASSERT_TRUE(m_emu.lockFile(second, S + QStringLiteral("/dir/inside.txt"), user));
             ASSERT_TRUE(QDir().rename(local("dir"), local("sub/dir")));
         },
         {QStringLiteral("left ") + local("sub/dir") + QStringLiteral(": ")},
         QStringLiteral("dir/"),
         [&] {
             EXPECT_TRUE(onServer("dir/inside.txt"));
             EXPECT_FALSE(QFileInfo::exists(local("dir")));
             EXPECT_TRUE(QFileInfo::exists(local("sub/dir/inside.txt")));
         },
         [&] { ASSERT_TRUE(m_emu.unlockFile(S + QStringLiteral("/dir/inside.txt"), user)); },
         [&] {
             EXPECT_TRUE(onServer("sub/dir/inside.txt"));
             EXPECT_FALSE(onServer("dir"));
             EXPECT_FALSE(QFileInfo::exists(local("dir")));
         }},
    };
    const QString eventLog = FMGlobalFunction::getSyncTaskEventLogFilePath();
    const auto contentOf = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = task();
        putLocal(QStringLiteral("up.txt"), "up", at(0));
        putServer(QStringLiteral("down.txt"), "down", at(0));
        putLocal(QStringLiteral("locked.txt"), "locked", at(0));
        putLocal(QStringLiteral("dir/inside.txt"), "inside", at(0));
        putLocal(QStringLiteral("sub/beside.txt"), "beside", at(0));
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        c.make();
        // Tried in two passes: each time the item is left, and an edit on
        // each side beside it goes through.
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            const QByteArray up = "up " + QByteArray::number(round);
            const QByteArray down = "down " + QByteArray::number(round);
            putLocal(QStringLiteral("up.txt"), up, at(10 * round));
            putServer(QStringLiteral("down.txt"), down, at(10 * round));
            const qint64 logBefore = QFileInfo(eventLog).size();
            m_emu.clearRequests();
            EXPECT_EQ(pass(t), foldersync::kSyncHasError);
            EXPECT_EQ(contentOf(local("down.txt")), down);
            QString service = S + QStringLiteral("/up.txt");
            service.replace(QLatin1Char('/'), QLatin1Char('\\'));
            EXPECT_EQ(contentOf(m_emu.storedFilePath(user, service)), up);
            const QString log = QString::fromUtf8(vlmtest::readFile(eventLog).mid(logBefore));
            for (const QString& said : c.said)
                EXPECT_TRUE(log.contains(said)) << said.toStdString() << '\n' << log.toStdString();
            EXPECT_FALSE(log.contains(QStringLiteral("Error code"))) << log.toStdString();
            // Nothing of it was deleted on either side (the tree listed
            // afresh).
            const QStringList server = serverTree(S);
            if (!c.kept.isEmpty()) {
                EXPECT_TRUE(std::any_of(server.begin(), server.end(), [&](const QString& item) {
                    return item.startsWith(c.kept);
                })) << server.join(',').toStdString();
            }
            c.left();
            EXPECT_EQ(lostContents({"in", "locked", "inside", "beside"}), QStringList());
        }
        if (c.mend) {
            c.mend();
            EXPECT_EQ(pass(t), foldersync::kSyncFinished);
            c.mended();
        }
        m_emu.clearFaults();
        startOver();
        m_emu.clearRequests();
    }
}

// A task over the encrypted folder: every file goes alone (no parallel
// jobs), each stored with its 128-byte header; the rows hold the server
// sizes with the header, so the next pass finds nothing changed.
TEST_F(SyncTransfersTest, TheEncryptedFolderOneFileAtATime) {
    m_bundle.updateSettings({{QStringLiteral("PasswordStoreKey"), QStringLiteral("402917quietfox8836150")}});
    logOn();
    EncryManager::SetEnterEncryKeyProc(nullptr);
    ASSERT_TRUE(PasswordMan(TransferApiUtil::shareTransferApiUtil().customerID()).SetUserPassword("Sync key 5"));
    const QString secret = QStringLiteral("/My Documents/My Encrypted Data");
    ASSERT_EQ(FMGlobalFunction::createServerDir(QStringLiteral("/My Documents"), true), KespNoError);
    ASSERT_EQ(TransferApiUtil::AddFolder(secret, QString(), QString(), false), KespNoError);
    auto t = makeTask(QStringLiteral("Work"), secret, false);
    for (int i = 0; i < 4; ++i) putLocal(QStringLiteral("m%1.bin").arg(i), mid(i), at(0));
    for (int i = 0; i < 3; ++i) putLocal(QStringLiteral("t%1.txt").arg(i), QByteArray::number(i * 11), at(0));
    m_emu.setDelay(kUploadPage, 30);
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(m_emu.peakConcurrent(kUploadPage), 1);
    m_emu.clearFaults();
    for (int i = 0; i < 4; ++i) {
        const std::shared_ptr<PathInfo> item = findServer(secret + QStringLiteral("/m%1.bin").arg(i));
        ASSERT_TRUE(item) << i;
        EXPECT_EQ(item->iSize(), quint64(mid(i).size() + 128));
    }
    EXPECT_EQ(sqlite3(FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work")),
                      QStringLiteral("select SvrFileSize - LocalFileSize from Work where LocalPath like '%m0.bin'")),
              QStringLiteral("128"));
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(transferRequests(), 0);

    // Downloads decipher, and are written with the plain size.
    QDir(localRoot()).removeRecursively();
    QDir().mkpath(localRoot());
    t->closePathDB();
    const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work"));
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(db + QString::fromLatin1(suffix));
    ASSERT_TRUE(t->createSyncPathTable());
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    QFile back(localRoot() + QStringLiteral("/m2.bin"));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), mid(2));
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(transferRequests(), 0);
}

// A local root on a removable volume that is no longer mounted (its folder
// left behind, empty): the pass ends in state 2 with an error, the task's
// recorded changes are dropped, and nothing is deleted on the server.
TEST_F(SyncTransfersTest, ARootOnAnUnmountedVolumeEndsInState2) {
    if (::geteuid() != 0) GTEST_SKIP() << "a folder below /media needs root";
    QTemporaryDir volume(QStringLiteral("/media/vlm-sync-XXXXXX"));
    ASSERT_TRUE(volume.isValid());
    const QString mountinfo = m_home.path() + QStringLiteral("/mountinfo");
    const QByteArray rootLine = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    ASSERT_TRUE(vlmtest::writeFile(
        mountinfo, rootLine + "40 22 8:17 / " + QFile::encodeName(volume.path()) + " rw - vfat /dev/sdb1 rw\n"));
    FMGlobalFunction::setMountInfoPath(mountinfo);
    struct Restore {
        ~Restore() { FMGlobalFunction::setMountInfoPath(QString()); }
    } restore;
    logOn();
    const QString root = volume.path() + QStringLiteral("/Work");
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_EQ(FMGlobalFunction::createServerDir(S, true), KespNoError);
    SyncTaskInfo info;
    info.setTaskName(QStringLiteral("Work"));
    info.setLocalPath(root);
    info.setServerPath(S);
    info.setSchedule(SyncSchedule::Daily);
    auto t = std::make_shared<SyncTask>();
    t->setPTaskInfo(info);
    ASSERT_TRUE(t->createSyncPathTable());
    m_tasks << t;
    ASSERT_TRUE(vlmtest::writeFile(root + QStringLiteral("/a.txt"), "on the stick"));
    struct utimbuf times {};
    times.actime = times.modtime = time_t(at(0).toSecsSinceEpoch());
    ASSERT_EQ(::utime(QFile::encodeName(root + QStringLiteral("/a.txt")).constData(), &times), 0);
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    ASSERT_TRUE(findServer(S + QStringLiteral("/a.txt")));

    // Unmounted: the volume's folder is still there, empty.
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/a.txt")));
    ASSERT_TRUE(vlmtest::writeFile(mountinfo, rootLine));
    const QString monitorFile = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work_Monitor"));
    {
        std::unique_ptr<FMDatabase> monitor = FMManagerSQLite::openMonitorLocalDB(monitorFile);
        ASSERT_TRUE(monitor);
        ASSERT_TRUE(FMManagerSQLite::createMonitorLocalTable(monitor.get()));
        ASSERT_TRUE(FMManagerSQLite::insertMonitorLocalInfo(
            monitor.get(), TransferApiUtil::shareTransferApiUtil().customerID().toLongLong(), QStringLiteral("Work"),
            root + QStringLiteral("/b.txt"), S + QStringLiteral("/b.txt"), 2));
        FMManagerSQLite::closeDatabase(monitor.get());
    }
    ASSERT_EQ(sqlite3(monitorFile, QStringLiteral("select count(*) from monitorLocal")), QStringLiteral("1"));
    m_emu.clearRequests();
    EXPECT_EQ(pass(t), foldersync::kSyncNoExistLoc);
    EXPECT_EQ(t->iErrorTimes(), 1);
    EXPECT_EQ(sqlite3(monitorFile, QStringLiteral("select count(*) from monitorLocal")), QStringLiteral("0"));
    EXPECT_EQ(transferRequests(), 0);
    tree().ClearSvrPathTree();
    tree().InitSvrPathTree();
    EXPECT_TRUE(findServer(S + QStringLiteral("/a.txt")));
}

}  // namespace

// The path table is committed every TransactionCount counted rows of a
// phase (the first row not counted) and at its end: a reader on a
// connection of its own sees the finished rows come in those steps, in each
// phase, while the phase reads its rows a slice at a time. The reader polls:
// on a loaded machine it may sleep through one step (about 60 ms), never see
// a count that was not committed.
TEST_F(SyncTransfersTest, CommitsComeEveryTransactionCountRows) {
    setSettings({{QStringLiteral("TransactionCount"), QStringLiteral("10")},
                 {QStringLiteral("SupportMultipleFileTransfer"), QStringLiteral("0")}});
    logOn();
    auto t = task();
    const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work"));
    const struct Phase {
        const char* what;
        bool upload;
    } phases[] = {{"uploads", true}, {"downloads", false}};
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.what);
        const QString prefix = phase.upload ? QStringLiteral("up/") : QStringLiteral("down/");
        for (int i = 0; i < 25; ++i) {
            const QString rel = prefix + QStringLiteral("f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
            // Above the batch's limit, so that every file is a counted row.
            const QByteArray bytes = QByteArray(140000, char('a' + i)) + QByteArray::number(i);
            if (phase.upload)
                putLocal(rel, bytes, at(0));
            else
                putServer(rel, bytes, at(0));
        }
        foldersync::SyncTask::setTransfersForTesting(false);
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        foldersync::SyncTask::setTransfersForTesting(true);

        std::atomic<bool> stop{false};
        QList<int> seen;  // the number of finished file rows, each change once
        std::thread reader([&] {
            auto own = FMManagerSQLite::openDatabase(db);
            while (!stop.load()) {
                auto rows = own->executeQuery(QStringLiteral("select count(*) from Work where IsFolder = 0 and "
                                                             "ActionType = 0 and LocalPath like ?"),
                                              QVariantList{localRoot() + QLatin1Char('/') + prefix + QLatin1Char('%')});
                if (rows && rows->next()) {
                    const int n = rows->intForColumnIndex(0);
                    if (seen.isEmpty() || seen.last() != n) seen << n;
                }
                if (rows) rows->close();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        m_emu.setDelay(kUploadPage, 15);
        m_emu.setDelay(kDownloadPage, 15);
        t->pPrgbarStatus().reSet();
        ASSERT_TRUE(t->startSyncPaths(t->pDBHandle()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
        reader.join();
        m_emu.clearFaults();
        // In order, only committed counts, ending with all rows; at least one
        // commit came before the phase's end.
        const QList<int> steps{0, 11, 21, 25};
        qsizetype next = 0;
        for (int n : std::as_const(seen)) {
            while (next < steps.size() && steps[next] != n) ++next;
            EXPECT_LT(next, steps.size())
                << "count " << n << " not at a commit, or out of order: " << ::testing::PrintToString(seen);
        }
        EXPECT_TRUE(!seen.isEmpty() && seen.last() == 25) << ::testing::PrintToString(seen);
        EXPECT_TRUE(seen.contains(11) || seen.contains(21)) << ::testing::PrintToString(seen);
        EXPECT_EQ(t->pPrgbarStatus().getCurrentHadTransferFileCount(), 25);
    }
    EXPECT_EQ(localDigests(), serverDigests());
}

// Codes of an upload that stop the upload phase: the file's row stays, the
// later uploads wait for the next pass. 12 (no key) and 74 (the server file
// changed) are the file's failure and the downloads still run; 105 (the
// session needs a new confirmation) ends the pass's transfers without error.
TEST_F(SyncTransfersTest, UploadCodesThatStopThePhase) {
    setSettings({{QStringLiteral("SupportMultipleFileTransfer"), QStringLiteral("0")}});
    const struct Case {
        int code;
        int state;
        int errorFiles;
        const char* download;  // the download's row after the pass
    } cases[] = {
        {KespEncryNoPassword, foldersync::kSyncHasError, 1, "0"},
        {KespServerFileMOdifyed, foldersync::kSyncHasError, 1, "0"},
        {KespReLogonNeedsTwoFactor, foldersync::kSyncFinished, 0, "1"},
    };
    logOn();
    auto t = task();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const QString dir = QStringLiteral("c%1/").arg(c.code);
        for (int i = 0; i < 3; ++i) putLocal(dir + QStringLiteral("u%1.bin").arg(i), mid(i), at(0));
        putServer(dir + QStringLiteral("d.bin"), mid(40), at(0));
        m_emu.forceUploadStatus(c.code, 1);
        m_emu.clearRequests();
        EXPECT_EQ(pass(t), c.state);
        EXPECT_EQ(m_emu.requests(kUploadPage).size(), 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(actionOf(dir + QStringLiteral("u%1.bin").arg(i)), QStringLiteral("2")) << i;
        EXPECT_EQ(actionOf(dir + QStringLiteral("d.bin")), QLatin1String(c.download));
        EXPECT_EQ(t->pPrgbarStatus().getCurrentTransferErrorFileCount(), c.errorFiles);
        // The next pass sends what was left.
        m_emu.forceUploadStatus(0, 0);
        EXPECT_EQ(pass(t), foldersync::kSyncFinished);
        EXPECT_EQ(localDigests(), serverDigests());
        EXPECT_EQ(actionOf(dir + QStringLiteral("u0.bin")), QStringLiteral("0"));
    }
    m_emu.expectNoViolations();
}

// A file of LimitThreadPoolSize bytes (3,169,280 as shipped) still runs as a
// job beside the pass thread; one byte more goes on the pass thread, in
// either direction.
TEST_F(SyncTransfersTest, TheJobLimitIsInclusive) {
    logOn();
    auto t = task();
    const qint64 limit = 3169280;
    const struct Case {
        const char* what;
        bool upload;
        qint64 size;
        bool jobs;
    } cases[] = {
        {"uploads at the limit", true, limit, true},
        {"uploads one byte above", true, limit + 1, false},
        {"downloads at the limit", false, limit, true},
        {"downloads one byte above", false, limit + 1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        for (int i = 0; i < 3; ++i) {
            const QString rel = QStringLiteral("b%1/f%2.bin").arg(n).arg(i);
            const QByteArray bytes = QByteArray(c.size - 1, char('k' + i)) + char('0' + n);
            if (c.upload)
                putLocal(rel, bytes, at(0));
            else
                putServer(rel, bytes, at(0));
        }
        foldersync::SyncTask::setTransfersForTesting(false);
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        foldersync::SyncTask::setTransfersForTesting(true);
        std::atomic<bool> stop{false}, sawJob{false};
        std::thread watch([&] {
            while (!stop.load()) {
                if (!t->pPrgbarStatus().isEqualZero()) sawJob = true;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        m_emu.setDelay(c.upload ? kUploadPage : kDownloadPage, 20);
        t->pPrgbarStatus().reSet();
        ASSERT_TRUE(t->startSyncPaths(t->pDBHandle()));
        stop = true;
        watch.join();
        m_emu.clearFaults();
        EXPECT_EQ(sawJob.load(), c.jobs);
        EXPECT_EQ(t->pPrgbarStatus().getCurrentHadTransferFileCount(), 3);
    }
    EXPECT_EQ(localDigests(), serverDigests());
}

// Renames and moves on each side, the server's made by another session of
// the user (curl) between two passes: the rows follow, the ids stay, nothing
// is uploaded, downloaded or deleted again, and both trees end equal.
TEST_F(SyncTransfersTest, RenamesAndMovesByAnotherSessionSendNothingAgain) {
    logOn();
    auto t = task();
    const QList<QByteArray> contents = {mid(1), mid(2), mid(3), mid(4), mid(5)};
    putLocal(QStringLiteral("a.bin"), contents[0], at(0));
    putLocal(QStringLiteral("dir/b.bin"), contents[1], at(0));
    putLocal(QStringLiteral("other/keep.bin"), contents[2], at(0));
    putServer(QStringLiteral("s.bin"), contents[3], at(0));
    putServer(QStringLiteral("sdir/c.bin"), contents[4], at(0));
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    ASSERT_EQ(localDigests(), serverDigests());
    const quint64 idA = findServer(S + QStringLiteral("/a.bin"))->iPathID();
    const quint64 idDir = findServer(S + QStringLiteral("/dir"))->iPathID();
    const quint64 idS = findServer(S + QStringLiteral("/s.bin"))->iPathID();
    const quint64 idSdir = findServer(S + QStringLiteral("/sdir"))->iPathID();

    // Another session of the user renames a file and moves a folder.
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    const QString web = QStringLiteral("http://") + m_emu.webHostPort();
    const auto form = [](const QString& path) { return QString::fromLatin1(QUrl::toPercentEncoding(path)); };
    QByteArray out;
    ASSERT_EQ(
        vlmtest::runCommand(QStringLiteral("curl -s -d 'username=%1&password=%2' '%3/api/secure/ApiLogon.aspx?sesID='")
                                .arg(ann.name, TransferApiUtil::EncodeURL(ann.password), web),
                            &out),
        0);
    const qsizetype found = out.indexOf("RETURN_SESSIONID=");
    ASSERT_GE(found, 0) << out.toStdString();
    const QString other = QString::fromLatin1(out.mid(found + 17, 32));
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("curl -s -d 'sesID=%1&filePath=%2&fileName=s2.bin' "
                                                 "'%3/api/file/EditFile.aspx?sesID=%1'")
                                      .arg(other, form(QStringLiteral("\\Documents\\Work\\s.bin")), web),
                                  &out),
              0);
    ASSERT_TRUE(out.contains("RETURN_STATUS=0<")) << out.toStdString();
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("curl -s -d 'sesID=%1&destFolderPath=%2&folderpath=%3&filepath=&"
                                                 "separator=%7C' '%4/api/file/Move.aspx?sesID=%1'")
                                      .arg(other, form(QStringLiteral("\\Documents\\Work\\other")),
                                           form(QStringLiteral("\\Documents\\Work\\sdir")), web),
                                  &out),
              0);
    ASSERT_TRUE(out.contains("RETURN_STATUS=0<")) << out.toStdString();
    // And this side renames a file and moves a folder.
    ASSERT_TRUE(QFile::rename(localRoot() + QStringLiteral("/a.bin"), localRoot() + QStringLiteral("/a2.bin")));
    ASSERT_TRUE(QDir().rename(localRoot() + QStringLiteral("/dir"), localRoot() + QStringLiteral("/other/dir")));

    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(transferRequests(), 0);
    EXPECT_EQ(localDigests(), serverDigests());
    EXPECT_EQ(localDigests().size(), 5);
    ASSERT_TRUE(findServer(S + QStringLiteral("/a2.bin")));
    EXPECT_EQ(findServer(S + QStringLiteral("/a2.bin"))->iPathID(), idA);
    ASSERT_TRUE(findServer(S + QStringLiteral("/other/dir")));
    EXPECT_EQ(findServer(S + QStringLiteral("/other/dir"))->iPathID(), idDir);
    EXPECT_EQ(findServer(S + QStringLiteral("/s2.bin"))->iPathID(), idS);
    EXPECT_EQ(findServer(S + QStringLiteral("/other/sdir"))->iPathID(), idSdir);
    EXPECT_TRUE(QFile::exists(localRoot() + QStringLiteral("/s2.bin")));
    EXPECT_TRUE(QFile::exists(localRoot() + QStringLiteral("/other/sdir/c.bin")));
    for (const char* rel : {"a2.bin", "other/dir/b.bin", "s2.bin", "other/sdir/c.bin"})
        EXPECT_EQ(actionOf(QString::fromLatin1(rel)), QStringLiteral("0")) << rel;
    EXPECT_EQ(lostContents(contents), QStringList());
    m_emu.clearRequests();
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    EXPECT_EQ(transferRequests(), 0);
    m_emu.expectNoViolations();
}

// A save made while a pass downloads the server's newer version of the file,
// in place or through a temporary file renamed over it, is never
// overwritten: the user's file stays, the download is kept in the sync
// cache, the event log says so (and names no copy as the replaced version),
// and the row waits; the next pass sends the save up, keeping the server's
// version in its cache. Nothing the user or the server held is lost.
TEST_F(SyncTransfersTest, ASaveDuringADownloadIsKept) {
    // Saves the file once the download has written bytes into its ".part".
    struct SaveDuringDownload : foldersync::RefreshTaskByBackupProtocol {
        QString path;
        bool throughTemporary = false;
        QByteArray bytes;
        bool saved = false;
        void refreshTaskByBackupDelegate(foldersync::SyncTask*) override {}
        void refreshTaskProgressBarDelegate(foldersync::SyncTask* task) override {
            const auto shown = task->pPrgbarStatus().getPrgbarObject();
            if (saved || !shown || shown->localPath() != path || QFileInfo(path + ".part").size() == 0) return;
            saved = true;
            if (throughTemporary) {
                const QString temporary = QFileInfo(path).path() + QStringLiteral("/.save.tmp");
                vlmtest::writeFile(temporary, bytes);
                ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData());
            } else {
                QFile file(path);  // the same inode, truncated and written
                if (file.open(QIODevice::WriteOnly)) file.write(bytes);
            }
        }
        void setWorkingTaskDelegate(foldersync::SyncTask*) override {}
    };
    setSettings({{QStringLiteral("SupportMultipleFileTransfer"), QStringLiteral("0")}});
    setStrings({{"SyncSavedReplacedCopy", "The version of %@ that was replaced is kept in %@."},
                {"SyncKeptChangedLocalFile", "%@ changed during its download; the download is in %@."}});
    logOn();
    for (const bool throughTemporary : {false, true}) {
        SCOPED_TRACE(throughTemporary ? "through a temporary file" : "in place");
        auto t = task();
        SaveDuringDownload save;
        save.path = localRoot() + QStringLiteral("/s.bin");
        save.throughTemporary = throughTemporary;
        save.bytes = "the user's save";
        const QByteArray base = mid(1);
        const QByteArray server = QByteArray(2 << 20, 's');
        putLocal(QStringLiteral("s.bin"), base, at(0));
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        putServer(QStringLiteral("s.bin"), server, at(10));

        t->setDelegate(&save);
        const int replacedLines = eventLinesWith(QStringLiteral("that was replaced"));
        const int keptLines = eventLinesWith(save.path + QStringLiteral(" changed during its download"));
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        t->setDelegate(nullptr);
        ASSERT_TRUE(save.saved);
        EXPECT_EQ(vlmtest::readFile(save.path), save.bytes);
        EXPECT_FALSE(QFile::exists(save.path + ".part"));
        // The download is in the local cache; the row waits for the next pass.
        bool kept = false;
        for (const QString& line : localTree(localRoot() + QStringLiteral("/SyncCache_DeletedItem")))
            kept = kept || line.endsWith(QStringLiteral("s.bin ") + QString::number(server.size()));
        EXPECT_TRUE(kept);
        EXPECT_EQ(actionOf(QStringLiteral("s.bin")), QStringLiteral("1"));
        EXPECT_EQ(eventLinesWith(save.path + QStringLiteral(" changed during its download")), keptLines + 1);
        EXPECT_EQ(eventLinesWith(QStringLiteral("that was replaced")), replacedLines);
        EXPECT_EQ(lostContents({base, server, save.bytes}), QStringList());

        // The next pass, once the save has settled (a file written in the
        // last two seconds waits for a later pass), sends the save up; the
        // server's version goes to its cache.
        {
            QFile saved(save.path);
            ASSERT_TRUE(saved.open(QIODevice::ReadWrite));
            ASSERT_TRUE(saved.setFileTime(at(30), QFileDevice::FileModificationTime));
        }
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        EXPECT_EQ(localDigests(), serverDigests());
        EXPECT_EQ(vlmtest::readFile(save.path), save.bytes);
        EXPECT_EQ(lostContents({base, server, save.bytes}), QStringList());

        startOver();
    }
    m_emu.expectNoViolations();
}

// A one-way task never renames or moves on its source side. Upload only: a
// file renamed and a folder moved on the server (the target) leave the local
// items as they are, and the pass sends them up again. Download only: the
// same done locally leaves the server's items, and the pass brings them
// down again. The renamed and moved items are new items to the pass.
TEST_F(SyncTransfersTest, OneWayTasksNeverRenameOnTheirSource) {
    logOn();
    for (const SyncDirection direction : {SyncDirection::LocalToServer, SyncDirection::ServerToLocal}) {
        SCOPED_TRACE(direction == SyncDirection::LocalToServer ? "upload only" : "download only");
        auto t = task(int(direction));  // the conflict rule a one-way direction forces
        SyncTaskInfo info = t->pTaskInfo();
        info.setDirection(direction);
        t->setPTaskInfo(info);
        const QList<QByteArray> contents = {mid(1), mid(2)};
        putLocal(QStringLiteral("e.bin"), contents[0], at(0));
        putLocal(QStringLiteral("dir/in.bin"), contents[1], at(0));
        QDir().mkpath(localRoot() + QStringLiteral("/other"));
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        ASSERT_EQ(localDigests(), serverDigests());
        const QStringList before = localDigests();

        // The target side renames the file and moves the folder.
        if (direction == SyncDirection::LocalToServer) {
            QString lockRet;
            ASSERT_EQ(TransferApiUtil::EditFile(S + QStringLiteral("/e.bin"), QStringLiteral("e2.bin"),
                                                QStringLiteral(""), QStringLiteral(""), &lockRet),
                      0u);
            ASSERT_TRUE(t->pSyncPath().cutSvrPath(S + QStringLiteral("/dir"), S + QStringLiteral("/other/dir")));
        } else {
            ASSERT_TRUE(QFile::rename(localRoot() + QStringLiteral("/e.bin"), localRoot() + QStringLiteral("/e2.bin")));
            ASSERT_TRUE(
                QDir().rename(localRoot() + QStringLiteral("/dir"), localRoot() + QStringLiteral("/other/dir")));
        }
        const QStringList trashBefore = trashed();
        m_emu.clearRequests();
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        ASSERT_EQ(pass(t), foldersync::kSyncFinished);
        // The source holds its items under their old names, and so does the
        // target again; the renamed and moved copies are on both sides too.
        const QStringList after = direction == SyncDirection::LocalToServer ? localDigests() : serverDigests();
        for (const QString& line : before) EXPECT_TRUE(after.contains(line)) << line.toStdString();
        EXPECT_EQ(localDigests(), serverDigests());
        EXPECT_TRUE(localDigests().contains(
            QStringLiteral("e2.bin ") +
            QString::fromLatin1(QCryptographicHash::hash(contents[0], QCryptographicHash::Md5).toHex())));
        EXPECT_EQ(trashed(), trashBefore);
        EXPECT_EQ(m_emu.requests(kDeletePage).size(), 0);
        EXPECT_EQ(lostContents(contents), QStringList());

        startOver();
    }
    m_emu.expectNoViolations();
}
