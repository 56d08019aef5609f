// The large-folder feeder against the emulator: the row limit, what the
// walk leaves out, stop, resume and delete of all rows, pending-share rows,
// the scan rows across a log-off and at logon.
#include "QueueHarness.h"

#include "queue/FMLimitTransferItemController.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"
#include "shell/FMManagerSQLite.h"

#include <FMDatabase.h>
#include <TestHome.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <iostream>

#include <unistd.h>

using namespace queue;

namespace {

QString sqlite(const QString& db, const QString& sql) {
    QByteArray out;
    vlmtest::runCommand(QStringLiteral("sqlite3 -batch '%1' '%2' 2>&1").arg(db, sql), &out);
    return QString::fromUtf8(out).trimmed();
}

QString scanDb() { return FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("TaskScanPathHistory")); }

int components(const QString& path) { return 1 + int(path.split('/', Qt::SkipEmptyParts).size()); }

class LimitTransferFeederTest : public vlmtest::QueueHarness {
protected:
    void SetUp() override {
        QueueHarness::SetUp();
        m_bundle.updateSettings({{QStringLiteral("SupportLimitTransferList"), QStringLiteral("1")},
                                 {QStringLiteral("maxLimitTransferCount"), QStringLiteral("100")}});
        FMLogonController::setIsLogon(true);
        // The log-off's wait for each thread is over when the thread ends:
        // with ten minutes, a wait that slept it out would hang the test.
        queue::FMLimitTransferItemController::setThreadWaitForTesting(10 * 60 * 1000);
        feeder = std::make_unique<queue::FMLimitTransferItemController>(controller());
        controller().setLimitTransferItemController(feeder.get());
        // The program's feeder, as the list's operations and the log-off reach it.
        Neighbours n = Neighbours::current();
        n.limitTransferItemController =
            std::shared_ptr<::FMLimitTransferItemController>(feeder.get(), [](::FMLimitTransferItemController*) {});
        Neighbours::install(std::move(n));
    }
    void TearDown() override {
        stopFeeder();
        stopWorkers();
        Neighbours n = Neighbours::current();
        n.limitTransferItemController = neighbours.scanner;
        Neighbours::install(std::move(n));
        controller().setLimitTransferItemController(nullptr);
        feeder.reset();
        queue::FMLimitTransferItemController::setThreadWaitForTesting(100);
        FMGlobalFunction::setMountInfoPath(QString());
        FMLogonController::setIsLogon(false);
        QueueHarness::TearDown();
    }
    // As the log-off does: its wait ends with the threads.
    void stopFeeder() {
        if (!feeder) return;
        feeder->setBPauseScan(true);
        feeder->cancelThread();
        feeder->waitingForThread();
        for (QThread* t : {feeder->limitThread(), feeder->createFolderThread()}) {
            if (t) {
                EXPECT_TRUE(t->isFinished());
            }
        }
    }
    // The feeder's logon part alone (the workers stay stopped).
    void startFeederOnly() {
        list().loadTaskList();
        feeder->loadTaskLitst();
        feeder->startThread();
        feeder->startCreateFolderThread();
    }
    // Writes files/folder files in folders/folder sub-folders below root.
    static void writeTree(const QString& root, int folders, int subFolders, int files) {
        for (int f = 0; f < folders; ++f)
            for (int s = 0; s < subFolders; ++s)
                for (int i = 0; i < files; ++i)
                    ASSERT_TRUE(
                        vlmtest::writeFile(QStringLiteral("%1/f%2/s%3/file%4.txt").arg(root).arg(f).arg(s).arg(i),
                                           QStringLiteral("%1-%2-%3").arg(f).arg(s).arg(i).toUtf8()));
    }
    // Upload rows added in the given status.
    int rowsIn(int status) {
        int n = 0;
        for (const TaskRow& r : list().getTaskArrayCopy()) n += r->status() == status ? 1 : 0;
        return n;
    }
    void removeRows(int count) {
        for (const TaskRow& r : list().getTaskArrayCopy()) {
            if (count-- <= 0) break;
            list().deleteTaskDetailsInfo(r);
        }
    }

    std::unique_ptr<queue::FMLimitTransferItemController> feeder;
};

}  // namespace

// 1,000 files in nested folders with a limit of 100: the list never holds
// more than 100 rows, every file arrives with its bytes; dot names, a link
// and a mount point are left out; the empty folder is made.
TEST_F(LimitTransferFeederTest, FeedsATreeWithinTheLimit) {
    const QString src = m_home.path() + "/big/Tree";
    writeTree(src, 4, 5, 50);
    ASSERT_TRUE(vlmtest::writeFile(src + "/.dot/skipped.txt", "no"));
    ASSERT_TRUE(vlmtest::writeFile(src + "/f0/.skipped.txt", "no"));
    ASSERT_TRUE(vlmtest::writeFile(m_home.path() + "/big/outside/o.txt", "no"));
    ASSERT_EQ(::symlink(qPrintable(m_home.path() + "/big/outside"), qPrintable(src + "/link")), 0);
    ASSERT_TRUE(vlmtest::writeFile(src + "/mnt/skipped.txt", "no"));
    ASSERT_TRUE(QDir().mkpath(src + "/f1/empty"));
    const QString table = m_home.path() + "/mountinfo";
    ASSERT_TRUE(vlmtest::writeFile(table, QStringLiteral("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                         "40 22 8:2 / %1/mnt rw - ext4 /dev/sdb1 rw\n")
                                              .arg(src)
                                              .toUtf8()));
    FMGlobalFunction::setMountInfoPath(table);

    controller().loadHistory();
    controller().startUpload({src}, QStringLiteral("/Fed"));
    int most = 0;
    QElapsedTimer timer;
    timer.start();
    // Sampled every 50 ms until the feeder's queue and the list are empty.
    while (timer.elapsed() < 180000) {
        most = std::max(most, list().getTaskCount());
        if (feeder->getTaskCount() == 0 && list().getTaskCount() == 0) break;
        waitWithEvents([] { return false; }, 50);
    }
    EXPECT_LE(most, 100);
    EXPECT_GE(most, 50);
    ASSERT_EQ(list().getTaskCount(), 0) << rowsLeft().join("; ").toStdString();
    for (int f = 0; f < 4; ++f)
        for (int s = 0; s < 5; ++s)
            for (int i = 0; i < 50; ++i) {
                const QString rel = QStringLiteral("f%1/s%2/file%3.txt").arg(f).arg(s).arg(i);
                ASSERT_EQ(vlmtest::readFile(m_emu.storedFilePath(m_emu.normalUser().name,
                                                                 "\\Fed\\Tree\\" + QString(rel).replace('/', '\\'))),
                          vlmtest::readFile(src + "/" + rel))
                    << rel.toStdString();
            }
    for (const char* skipped : {"\\Fed\\Tree\\.dot\\skipped.txt", "\\Fed\\Tree\\f0\\.skipped.txt",
                                "\\Fed\\Tree\\link\\o.txt", "\\Fed\\Tree\\mnt\\skipped.txt"})
        EXPECT_TRUE(m_emu.storedFilePath(m_emu.normalUser().name, QString::fromLatin1(skipped)).isEmpty()) << skipped;
    EXPECT_TRUE(waitWithEvents(
        [&] {
            PathTreeController& tree = TransferApiUtil::sharePathTreeController();
            tree.ClearSvrPathTree();
            std::shared_ptr<PathInfo> record;
            return tree.FindPath(QStringLiteral("/Fed/Tree/f1/empty"), record, false) == KespNoError && record &&
                   record->isFolder();
        },
        20000));
    // The walk ended: no scan row is left.
    EXPECT_EQ(sqlite(scanDb(), "select count(*) from TaskHistory;"), QStringLiteral("0"));
}

// Stop, resume and delete of all rows as the list's operations drive the
// feeder; rows of a pending share carry its name.
TEST_F(LimitTransferFeederTest, StopResumeDeleteAndShareRows) {
    const QString src = m_home.path() + "/flat/Share";
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(vlmtest::writeFile(QStringLiteral("%1/x%2.txt").arg(src).arg(i, 3, 10, QLatin1Char('0')), "x"));
    startFeederOnly();
    controller().startAddTaskThread({QVariantMap{{"Type", kTaskUpload},
                                                 {"LocalPath", src},
                                                 {"SvrFolderPath", QStringLiteral("/Pending")},
                                                 {"IsFolder", true},
                                                 {"Mode", kTaskModeShare},
                                                 {"ShareName", QStringLiteral("Proj")}}},
                                    kTaskUpload);
    ASSERT_TRUE(waitWithEvents([&] { return list().getTaskCount() == 100; }, 20000));
    const TaskRow first = list().getTaskArrayCopy().value(0);
    EXPECT_EQ(first->mode(), kTaskModeShare);
    EXPECT_EQ(first->shareName(), QStringLiteral("Proj"));
    EXPECT_TRUE(first->serverPath().startsWith(QStringLiteral("/Pending/Share/x")))
        << first->serverPath().toStdString();
    EXPECT_EQ(rowsIn(kTaskWaiting), 100);

    // Stop all through the list: every row stops, and the files the walk
    // hands over once there is room again come in stopped, each within the
    // feeder's 0.1 s wait round.
    list().stopAllTask(false);
    EXPECT_EQ(rowsIn(kTaskEnded), 100);
    for (const int room : {1, 20}) {
        removeRows(room);
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(waitWithEvents([&] { return list().getTaskCount() == 100; }, 10000));
        const qint64 latency = timer.elapsed();
        std::cout << "[          ] " << room << " stopped row(s) added " << latency << " ms after the room was made"
                  << std::endl;
        RecordProperty(QStringLiteral("stoppedRowsAfterMs_%1").arg(room).toStdString(), int(latency));
        // Generous for a loaded machine; the measured figure is printed above.
        EXPECT_LT(latency, 3000);
        EXPECT_EQ(rowsIn(kTaskEnded), 100);
    }

    // Resume all: the rows wait again, and so do the next ones.
    list().resumeAllTask(false);
    EXPECT_EQ(rowsIn(kTaskWaiting), 100);
    removeRows(30);
    ASSERT_TRUE(waitWithEvents([&] { return list().getTaskCount() == 100; }, 5000));
    EXPECT_EQ(rowsIn(kTaskWaiting), 100);

    // Delete all: the walk stops, its queue and scan rows go.
    EXPECT_NE(sqlite(scanDb(), "select count(*) from TaskHistory;"), QStringLiteral("0"));
    feeder->setBPauseScan(true);
    feeder->setBClearAll(true);
    feeder->waitingClearAllTask();
    EXPECT_EQ(feeder->getTaskCount(), 0);
    EXPECT_FALSE(feeder->bClearAll());
    EXPECT_EQ(sqlite(scanDb(), "select count(*) from TaskHistory;"), QStringLiteral("0"));
}

// Rows of an unfinished walk at logon: a sub-folder recorded before its
// parent's listing ended queues the parent again (never above the chosen
// folder) and the unconfirmed rows go; with the switch at "0" every row goes.
TEST_F(LimitTransferFeederTest, ScanRowsAtLogon) {
    const QString top = m_home.path() + "/seed/Top";
    const QString lone = m_home.path() + "/seed/Lone";
    ASSERT_TRUE(QDir().mkpath(top + "/a"));
    {
        std::unique_ptr<FMDatabase> db = FMManagerSQLite::openTaskHistoryDB(scanDb());
        ASSERT_TRUE(db);
        ASSERT_TRUE(FMManagerSQLite::insertTaskListHistoryData(db.get(), kTaskUpload, 0, top + "/a", "/S/Top/a", 0, 0,
                                                               true, "", "", false, components(top)));
        ASSERT_TRUE(FMManagerSQLite::insertTaskListHistoryData(db.get(), kTaskUpload, 0, lone, "/S/Lone", 0, 0, true,
                                                               "", "", false, components(lone)));
    }
    feeder->loadTaskLitst();
    EXPECT_EQ(feeder->getTaskCount(), 1);
    EXPECT_EQ(sqlite(scanDb(), "select LocalPath, ServerPath, ValidItem from TaskHistory;"), top + "|/S/Top|1");

    m_bundle.updateSettings({{QStringLiteral("SupportLimitTransferList"), QStringLiteral("0")}});
    feeder->waitingForThread();
    feeder->loadTaskLitst();
    EXPECT_EQ(feeder->getTaskCount(), 0);
    EXPECT_EQ(sqlite(scanDb(), "select count(*) from TaskHistory;"), QStringLiteral("0"));
}

// A log-off (the shell's log-off worker) in the middle of a walk keeps its
// scan rows; the next logon continues it until every file was handed over.
TEST_F(LimitTransferFeederTest, LogOffMidScanThenLogonContinues) {
    const QString src = m_home.path() + "/lo/Walk";
    writeTree(src, 3, 4, 30);
    startFeederOnly();
    controller().startUpload({src}, QStringLiteral("/Walk"));
    ASSERT_TRUE(waitWithEvents([&] { return list().getTaskCount() == 100; }, 20000));
    // The shell's log-off worker, under its wait dialog.
    {
        vlmtest::NoWindow window;
        FileManagerAppDelegate app(&window);
        app.runLogOffWorker();
    }
    for (QThread* t : {feeder->limitThread(), feeder->createFolderThread()}) {
        if (t) {
            EXPECT_TRUE(waitWithEvents([t] { return t->isFinished(); }, 10000));
        }
    }
    const QString rows = sqlite(scanDb(), "select count(*) from TaskHistory where ValidItem=1;");
    EXPECT_GT(rows.toInt(), 0) << rows.toStdString();

    // Logon again: rows handed over so far stay listed; the walk goes on.
    QSet<QString> seen;
    for (const TaskRow& r : list().getTaskArrayCopy()) seen << r->localPath();
    feeder->loadTaskLitst();
    feeder->reset();
    feeder->startThread();
    QElapsedTimer timer;
    timer.start();
    while (seen.size() < 360 && timer.elapsed() < 60000) {
        for (const TaskRow& r : list().getTaskArrayCopy()) {
            seen << r->localPath();
            list().deleteTaskDetailsInfo(r);
        }
        waitWithEvents([] { return false; }, 20);
    }
    QStringList missing;
    for (int f = 0; f < 3; ++f)
        for (int s = 0; s < 4; ++s)
            for (int i = 0; i < 30; ++i) {
                const QString path = QStringLiteral("%1/f%2/s%3/file%4.txt").arg(src).arg(f).arg(s).arg(i);
                if (!seen.contains(path)) missing << path.mid(src.size());
            }
    EXPECT_EQ(seen.size(), 360) << missing.join(' ').toStdString();
    EXPECT_TRUE(waitWithEvents([&] { return feeder->getTaskCount() == 0; }, 10000));
}
