// The transfer controller end to end against the emulator: the workers, the
// small-file batch, blocks, the quota prompts, the speed sampler, the save
// thread and the log-off road.
#include "QueueHarness.h"

#include "queue/QueueCodes.h"
#include "shell/FMGlobalFunction.h"

#include <BatchMode.h>
#include <StoreFaults.h>
#include <TestHome.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <map>

using namespace queue;

namespace {

const QString kUploadPage = QStringLiteral("/api/file/Upload.aspx");
const QString kDownloadPage = QStringLiteral("/file/DF.aspx");

QByteArray randomBytes(qint64 size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (qint64 i = 0; i + 4 <= size; i += 4) {
        const quint32 v = gen.generate();
        memcpy(data.data() + i, &v, 4);
    }
    for (qint64 i = size & ~qint64(3); i < size; ++i) data[i] = char(gen.generate());
    return data;
}

bool writeBytes(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QString md5Listing(const QString& folder) {
    QByteArray out;
    vlmtest::runCommand(QStringLiteral("cd '%1' && md5sum * | sort -k2").arg(folder), &out);
    return QString::fromUtf8(out);
}

QString sqlite(const QString& db, const QString& sql) {
    QByteArray out;
    vlmtest::runCommand(QStringLiteral("sqlite3 -batch '%1' '%2' 2>&1").arg(db, sql), &out);
    return QString::fromUtf8(out).trimmed();
}

// Batch requests (the only upload requests that number their files).
QList<vlmtest::EmulatorRequest> batchRequests(const vlmtest::Emulator& emu) {
    QList<vlmtest::EmulatorRequest> out;
    for (const vlmtest::EmulatorRequest& r : emu.requests(kUploadPage))
        if (r.body.contains("name=\"fileName0\"")) out << r;
    return out;
}

// Context switches of this process's threads by name (the name a QThread
// gets from its object name at its start, cut to 15 characters).
std::map<QString, qint64> switchesByThreadName() {
    std::map<QString, qint64> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly)) continue;
        QString name;
        qint64 switches = 0;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Name:")) name = QString::fromUtf8(line.mid(5).trimmed());
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        out[name] += switches;
    }
    return out;
}

class TransferControllerTest : public vlmtest::QueueHarness {};

}  // namespace

// Rows queued before the workers start: 60 files of 1 KiB go in batches of
// 50 and 10, five of 1 MiB as blocks, one of 50 MiB on the worker; then all
// of them come back into a new folder, equal byte for byte, and the list
// and its table end empty.
TEST_F(TransferControllerTest, UploadsAndDownloadsEndToEnd) {
    const QString src = m_home.path() + "/src";
    const QString dst = m_home.path() + "/dst";
    struct File {
        QString name;
        qint64 size;
    };
    QList<File> files;
    for (int i = 0; i < 60; ++i) files << File{QStringLiteral("small%1.bin").arg(i, 2, 10, QLatin1Char('0')), 1024};
    for (int i = 0; i < 5; ++i) files << File{QStringLiteral("mid%1.bin").arg(i), 1 << 20};
    files << File{QStringLiteral("large.bin"), 50 << 20};
    quint32 seed = 1;
    for (const File& f : files) ASSERT_TRUE(writeBytes(src + "/" + f.name, randomBytes(f.size, seed++)));
    for (const File& f : files)
        ASSERT_GE(list().addTasklistInfo(kTaskUpload, kTaskModePlain, src + "/" + f.name, "/QueueRun/" + f.name,
                                         quint64(f.size), false, "", ""),
                  0);
    m_emu.clearRequests();

    controller().loadHistory();
    runUntilDone();
    const auto batches = batchRequests(m_emu);
    ASSERT_EQ(batches.size(), 2);
    // 50 files of 1 KiB in the first, 10 in the second (the form's heads add
    // under 1,000 bytes a file).
    EXPECT_GT(batches[0].bodySize, 50u * 1024);
    EXPECT_LT(batches[0].bodySize, 50u * (1024 + 1000));
    EXPECT_GT(batches[1].bodySize, 10u * 1024);
    EXPECT_LT(batches[1].bodySize, 10u * (1024 + 1000));
    EXPECT_EQ(controller().blocksStarted(kTaskUpload), 5);
    EXPECT_EQ(controller().liveUploadWorkers(), 1);

    for (const File& f : files)
        ASSERT_GE(list().addTasklistInfo(kTaskDownload, kTaskModePlain, dst + "/" + f.name, "/QueueRun/" + f.name,
                                         quint64(f.size), false, "", ""),
                  0);
    runUntilDone();
    EXPECT_EQ(controller().blocksStarted(kTaskDownload), 65);
    EXPECT_EQ(md5Listing(dst), md5Listing(src));
    EXPECT_FALSE(md5Listing(dst).isEmpty());
    EXPECT_EQ(list().getTaskCount(), 0);
    // The save thread stores an empty list at once.
    const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("TaskHistory"));
    EXPECT_TRUE(waitWithEvents([&] { return sqlite(db, "select count(*) from TaskHistory;") == "0"; }, 15000))
        << sqlite(db, "select count(*) from TaskHistory;").toStdString();
    // One request for each small and middle download, several for the large one.
    EXPECT_GE(m_emu.requests(kDownloadPage).size(), 66);
}

// A row for each fault, in one run: each ends with its code, or comes back
// by itself and completes.
TEST_F(TransferControllerTest, FaultsEndTheirRowsWithTheirCodes) {
    const QString src = m_home.path() + "/src";
    const QString dst = m_home.path() + "/dst";
    ASSERT_TRUE(writeBytes(src + "/.dot.bin", randomBytes(100, 1)));
    ASSERT_TRUE(writeBytes(src + "/gone.bin", randomBytes(100, 2)));
    ASSERT_TRUE(writeBytes(src + "/conflict.bin", randomBytes(200000, 3)));
    ASSERT_TRUE(writeBytes(src + "/sameFolder.bin", randomBytes(200000, 4)));
    const auto add = [&](int type, const QString& local, const QString& server, quint64 size) {
        ASSERT_GE(list().addTasklistInfo(type, kTaskModePlain, local, server, size, false, "", ""), 0);
    };
    // A bad name: 90 without a request. A local file deleted after queueing: 1000.
    add(kTaskUpload, src + "/.dot.bin", "/QueueRun/.dot.bin", 100);
    add(kTaskUpload, src + "/gone.bin", "/QueueRun/gone.bin", 100);
    ASSERT_TRUE(QFile::remove(src + "/gone.bin"));
    // A server file deleted after queueing: 1000. A ".." component: 5, nothing written.
    add(kTaskDownload, dst + "/vanished.txt", "/Documents/vanished.txt", 10);
    add(kTaskDownload, dst + "/sub/../escape.txt", "/Documents/Report.txt", 26);
    // A cut download stream: a network failure, then the row comes back by
    // itself and completes.
    add(kTaskDownload, dst + "/Report.txt", "/Documents/Report.txt", 26);
    m_emu.cutConnectionAfter(kDownloadPage, 10, 1);
    // The service's 74 (the server file changed): the row ends with it and
    // the folder's other uploads stop with it.
    m_emu.forceUploadStatus(74, 1);
    add(kTaskUpload, src + "/conflict.bin", "/Conflict/conflict.bin", 200000);
    add(kTaskUpload, src + "/sameFolder.bin", "/Conflict/sameFolder.bin", 200000);

    // One file at a time, so that the folder stop meets the second upload
    // while it waits.
    m_bundle.updateSettings({{QStringLiteral("SupportMultipleFileTransfer"), QStringLiteral("0")}});
    std::atomic<bool> sawNetError{false};
    controller().loadHistory();
    const QStringList failing = {src + "/.dot.bin",          src + "/gone.bin",     dst + "/vanished.txt",
                                 dst + "/sub/../escape.txt", src + "/conflict.bin", src + "/sameFolder.bin"};
    ASSERT_TRUE(waitWithEvents(
        [&] {
            if (const TaskRow r = row(dst + "/Report.txt");
                r && r->status() == kTaskEnded && r->retCode() == KespNetError)
                sawNetError = true;
            const TaskRows rows = list().getTaskArrayCopy();
            if (rows.size() != failing.size()) return false;
            for (const TaskRow& r : rows)
                if (r->status() != kTaskEnded) return false;
            return true;
        },
        60000))
        << rowsLeft().join("; ").toStdString();
    EXPECT_TRUE(sawNetError);
    EXPECT_EQ(row(src + "/.dot.bin")->retCode(), KespInvalidFileName);
    EXPECT_EQ(row(src + "/gone.bin")->retCode(), KespTaskFileNotExist);
    EXPECT_EQ(row(dst + "/vanished.txt")->retCode(), KespTaskFileNotExist);
    EXPECT_EQ(row(dst + "/sub/../escape.txt")->retCode(), KespInvalidpath);
    EXPECT_EQ(row(src + "/conflict.bin")->retCode(), KespServerFileMOdifyed);
    EXPECT_EQ(row(src + "/sameFolder.bin")->retCode(), KespServerFileMOdifyed);
    EXPECT_FALSE(QFileInfo::exists(dst + "/sub"));
    EXPECT_FALSE(QFileInfo::exists(dst + "/escape.txt"));
    EXPECT_EQ(vlmtest::readFile(dst + "/Report.txt"), QByteArray("Quarterly report\nline two\n"));
    for (const vlmtest::EmulatorRequest& r : m_emu.requests(kUploadPage))
        EXPECT_FALSE(r.body.contains(".dot.bin")) << "a request for the bad name";
}

// A file of the user's under the name of a transfer's unfinished file (a
// local "X.part" beside a download of X, small and large, and a server one
// beside an upload of a file sent in parts) is never overwritten nor
// deleted: the row ends with its reason, which the status column shows,
// and the file stays whole. Renamed, the rows resumed complete.
TEST_F(TransferControllerTest, AUsersPartFileEndsTheQueuesTransferWithItsReasonAndStaysWhole) {
    const QString src = m_home.path() + "/src";
    const QString dst = m_home.path() + "/dst";
    const QByteArray big = randomBytes(300000, 7);
    ASSERT_TRUE(writeBytes(src + "/big.bin", big));
    ASSERT_TRUE(writeBytes(dst + "/Report.txt.part", randomBytes(2048, 8)));
    ASSERT_TRUE(writeBytes(src + "/part", randomBytes(200000, 9)));
    ASSERT_NE(m_emu.placeFile("ann", "\\QueueRun\\big.bin.part", src + "/part", QDateTime::currentDateTimeUtc()), 0u);
    ASSERT_NE(m_emu.placeFile("ann", "\\QueueRun\\large.bin", src + "/big.bin", QDateTime::currentDateTimeUtc()), 0u);
    ASSERT_TRUE(writeBytes(dst + "/large.bin.part", randomBytes(150000, 10)));
    ASSERT_TRUE(TransferApiUtil::sharePathTreeController().RefreshSvrPath("/QueueRun", false) == KespNoError);
    const QMap<QString, QByteArray> parts = {{dst + "/Report.txt.part", vlmtest::readFile(dst + "/Report.txt.part")},
                                             {dst + "/large.bin.part", vlmtest::readFile(dst + "/large.bin.part")}};
    ASSERT_GE(list().addTasklistInfo(kTaskDownload, kTaskModePlain, dst + "/Report.txt", "/Documents/Report.txt", 26,
                                     false, "", ""),
              0);
    ASSERT_GE(list().addTasklistInfo(kTaskDownload, kTaskModePlain, dst + "/large.bin", "/QueueRun/large.bin",
                                     quint64(big.size()), false, "", ""),
              0);
    ASSERT_GE(list().addTasklistInfo(kTaskUpload, kTaskModePlain, src + "/big.bin", "/QueueRun/big.bin",
                                     quint64(big.size()), false, "", ""),
              0);
    controller().loadHistory();
    const QStringList rowsOf = {dst + "/Report.txt", dst + "/large.bin", src + "/big.bin"};
    ASSERT_TRUE(waitWithEvents(
        [&] {
            for (const QString& local : rowsOf)
                if (const TaskRow r = row(local); !r || r->status() != kTaskEnded) return false;
            return true;
        },
        60000))
        << rowsLeft().join("; ").toStdString();
    const QString reason = TransferApiUtil::stringWithReturnCode(KespPartFileInTheWay);
    for (const QString& local : rowsOf) {
        SCOPED_TRACE(local.toStdString());
        EXPECT_EQ(row(local)->retCode(), KespPartFileInTheWay);
        EXPECT_EQ(list().formatStatusColumn(row(local).get()), reason);
    }
    for (auto it = parts.cbegin(); it != parts.cend(); ++it) EXPECT_EQ(vlmtest::readFile(it.key()), it.value());
    EXPECT_FALSE(QFileInfo::exists(dst + "/Report.txt"));
    EXPECT_FALSE(QFileInfo::exists(dst + "/large.bin"));
    EXPECT_EQ(vlmtest::readFile(m_emu.storedFilePath("ann", "\\QueueRun\\big.bin.part")),
              vlmtest::readFile(src + "/part"));
    EXPECT_TRUE(m_emu.storedFilePath("ann", "\\QueueRun\\big.bin").isEmpty());
    EXPECT_TRUE(m_emu.requests(kDownloadPage).isEmpty());
    EXPECT_TRUE(m_emu.requests(kUploadPage).isEmpty());
}

// An expired session: the transfer logs on again once and completes.
TEST_F(TransferControllerTest, AnExpiredSessionLogsOnOnceAndCompletes) {
    const QString dst = m_home.path() + "/dst";
    ASSERT_GE(list().addTasklistInfo(kTaskDownload, kTaskModePlain, dst + "/todo.txt", "/Documents/Notes/todo.txt", 8,
                                     false, "", ""),
              0);
    // The path tree first, so that the expiry meets the transfer itself.
    std::shared_ptr<PathInfo> record;
    ASSERT_EQ(TransferApiUtil::sharePathTreeController().FindPath("/Documents/Notes/todo.txt", record, false),
              KespNoError);
    controller().initAccountBalance(true);
    const int logonsBefore = fullLogons() + renewals();
    EXPECT_EQ(m_emu.expireSessions(m_emu.normalUser().name, true), 1);
    controller().loadHistory();
    runUntilDone();
    EXPECT_EQ(fullLogons() + renewals() - logonsBefore, 1);
    EXPECT_EQ(vlmtest::readFile(dst + "/todo.txt"), QByteArray("buy milk"));
}

// The quota check against the account's record, on the GUI thread.
TEST_F(TransferControllerTest, QuotaTable) {
    const QString ann = m_emu.normalUser().name;
    const qint64 max = 10000000, used = 9000000;
    vlmtest::EmulatorAccount account;
    account.maxSpace = max;
    account.usedSpace = used;
    account.type = QStringLiteral("F");  // a free plan
    m_emu.setAccount(ann, account);
    ASSERT_EQ(controller().initAccountBalance(true), KespNoError);
    bool cancelAll = false;

    // An exact fit goes on without a window.
    EXPECT_TRUE(controller().preUpload(quint64(max - used), &cancelAll));
    EXPECT_EQ(subscription.runs(), 0);
    // A need of 0 passes for uploads, also over the limit; not for downloads.
    vlmtest::EmulatorAccount over;
    over.usedSpace = max + 5;
    over.maxDownloadBytes = 100;
    over.usedDownloadBytes = 101;
    m_emu.setAccount(ann, over);
    ASSERT_EQ(controller().initAccountBalance(true), KespNoError);
    EXPECT_TRUE(controller().preUpload(0, &cancelAll));
    EXPECT_EQ(subscription.runs(), 0);
    EXPECT_FALSE(controller().preDownLoad(0, &cancelAll));
    EXPECT_EQ(subscription.runs(), 1);

    // A download allowance of 0 is no limit (the service's unlimited
    // account): any download goes on without a window. Storage space has no
    // such value: a maximum of 0 is full.
    vlmtest::EmulatorAccount unlimited;
    unlimited.maxSpace = 0;
    unlimited.maxDownloadBytes = 0;
    unlimited.usedDownloadBytes = qint64(5) << 30;
    m_emu.setAccount(ann, unlimited);
    ASSERT_EQ(controller().initAccountBalance(true), KespNoError);
    ASSERT_EQ(controller().accountBalance()->maxDownloadBytes(), 0u);
    EXPECT_TRUE(controller().preDownLoad(0, &cancelAll));
    EXPECT_TRUE(controller().preDownLoad(quint64(1) << 40, &cancelAll));
    EXPECT_EQ(subscription.runs(), 1);
    EXPECT_FALSE(controller().preUpload(1, &cancelAll));  // the window cancelled
    EXPECT_EQ(subscription.runs(), 2);
    m_emu.setAccount(ann, account);

    // Subscribe, then Retry: the new limit fits the need exactly, which is
    // refused after a Retry; one more byte goes on. A free plan logs on again.
    const quint64 need = 2000000;
    struct Case {
        const char* what;
        QString type;
        qint64 newMax;
        bool goesOn;
        int logons;
    };
    const Case cases[] = {
        {"exact fit after Retry", "F", used + qint64(need), false, 1},
        {"room after Retry", "F", used + qint64(need) + 1, true, 1},
        {"a paid plan's Retry", "P", used + qint64(need) + 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vlmtest::EmulatorAccount plan = account;
        plan.type = c.type;
        m_emu.setAccount(ann, plan);
        ASSERT_EQ(controller().initAccountBalance(true), KespNoError);
        TransferApiUtil::shareTransferApiUtil().setUserType(c.type);
        subscription.push('S');
        presenter.answer(0);  // Retry
        presenter.setOnShow([&](const vlmtest::ScriptedPresenter::Shown&) {
            vlmtest::EmulatorAccount grown;
            grown.maxSpace = c.newMax;
            m_emu.setAccount(ann, grown);
        });
        const int logons = fullLogons() + renewals();
        const int runs = subscription.runs();
        cancelAll = false;
        EXPECT_EQ(controller().preUpload(need, &cancelAll), c.goesOn);
        EXPECT_EQ(subscription.runs(), runs + 1);
        EXPECT_EQ(fullLogons() + renewals() - logons, c.logons);
        EXPECT_FALSE(cancelAll);
        presenter.setOnShow({});
        session();
    }
    // Cancel all in the window is reported.
    m_emu.setAccount(ann, account);
    ASSERT_EQ(controller().initAccountBalance(true), KespNoError);
    subscription.push('A');
    cancelAll = false;
    EXPECT_FALSE(controller().preUpload(need, &cancelAll));
    EXPECT_TRUE(cancelAll);
    // A failed fetch keeps the record.
    const auto before = controller().accountBalance();
    m_emu.forceStatus(QStringLiteral("/api/secure/accountBalance.aspx"), 9);
    EXPECT_EQ(controller().initAccountBalance(true), 9u);
    EXPECT_EQ(controller().accountBalance(), before);
}

// Too little space: one window; declined, the row ends with 10 and the other
// uploads stop; cancel-all in the window is not kept: the next transfer that
// does not fit shows the window again.
TEST_F(TransferControllerTest, LowQuotaStopsUploadsAndAsksAgainAfterCancelAll) {
    const QString src = m_home.path() + "/src";
    vlmtest::EmulatorAccount account;
    account.maxSpace = 10000000;
    account.usedSpace = 10000000 - 1000;
    m_emu.setAccount(m_emu.normalUser().name, account);
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        ASSERT_TRUE(writeBytes(src + "/" + name, randomBytes(5000, 7)));
        ASSERT_GE(list().addTasklistInfo(kTaskUpload, kTaskModePlain, src + "/" + name,
                                         QStringLiteral("/Quota/") + name, 5000, false, "", ""),
                  0);
    }
    // Into a folder another user shares: the owner's space, never asked.
    ASSERT_TRUE(writeBytes(src + "/shared.bin", randomBytes(5000, 8)));
    ASSERT_GE(list().addTasklistInfo(kTaskUpload, kTaskModePlain, src + "/shared.bin", "//tom/Work Files/shared.bin",
                                     5000, false, "", ""),
              0);
    subscription.push('C');
    controller().loadHistory();
    const QStringList all = {src + "/a.bin", src + "/b.bin", src + "/c.bin"};
    runUntilDone(all);
    EXPECT_EQ(subscription.runs(), 1);
    EXPECT_EQ(row(src + "/a.bin")->retCode(), KespNoSpace);
    EXPECT_EQ(subscription.needs(), QList<quint64>{5000});
    EXPECT_FALSE(m_emu.storedFilePath(QStringLiteral("tom"), QStringLiteral("\\Work\\shared.bin")).isEmpty());

    subscription.push('A');
    list().resumeAllTask(false);
    runUntilDone(all);
    EXPECT_EQ(subscription.runs(), 2);
    subscription.push('C');
    list().resumeAllTask(false);
    runUntilDone(all);
    EXPECT_EQ(subscription.runs(), 3);
    EXPECT_EQ(m_emu.requests(kUploadPage).size(), 1);  // the share's file only
}

// Blocks: at most 3 beside the worker's own file (4 download streams at
// once); a file opened for editing and one of 3,169,281 bytes never run as
// blocks. Speeds read above 0 while bytes move and 0 a cycle after.
TEST_F(TransferControllerTest, BlocksAreBoundedAndSpeedsFollowTheBytes) {
    const QString dst = m_home.path() + "/dst";
    const QString staged = m_home.path() + "/staged.bin";
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(writeBytes(staged, randomBytes(20000, quint32(i))));
        ASSERT_NE(m_emu.placeFile(m_emu.normalUser().name, QStringLiteral("\\Lim\\f%1.bin").arg(i), staged,
                                  QDateTime::currentDateTimeUtc()),
                  0u);
        ASSERT_GE(list().addTasklistInfo(kTaskDownload, kTaskModePlain, dst + QStringLiteral("/f%1.bin").arg(i),
                                         QStringLiteral("/Lim/f%1.bin").arg(i), 20000, false, "", ""),
                  0);
    }
    m_emu.setDelay(kDownloadPage, 300);
    controller().loadHistory();
    runUntilDone();
    EXPECT_LE(m_emu.peakConcurrent(kDownloadPage), 4);
    EXPECT_GE(m_emu.peakConcurrent(kDownloadPage), 2);
    EXPECT_EQ(controller().blocksStarted(kTaskDownload), 10);
    m_emu.clearFaults();
    // The path tree learns of files placed behind its back by a new listing.
    TransferApiUtil::sharePathTreeController().ClearSvrPathTree();

    ASSERT_TRUE(writeBytes(staged, randomBytes(3169281, 99)));
    ASSERT_NE(m_emu.placeFile(m_emu.normalUser().name, QStringLiteral("\\Lim\\large.bin"), staged,
                              QDateTime::currentDateTimeUtc()),
              0u);
    ASSERT_GE(list().addTasklistInfo(kTaskDownload, kTaskModePlain, dst + "/large.bin", "/Lim/large.bin", 3169281,
                                     false, "", ""),
              0);
    ASSERT_GE(
        list().addTasklistInfo(kTaskDownload, kTaskModeOpen, dst + "/opened.bin", "/Lim/f0.bin", 20000, false, "", ""),
        0);
    m_emu.limitBandwidth(kDownloadPage, 2 << 20);
    bool sawSpeed = false;
    ASSERT_TRUE(waitWithEvents(
        [&] {
            sawSpeed = sawSpeed || controller().taskList().speedDownload() > 0;
            return list().getTaskCount() == 0;
        },
        60000))
        << rowsLeft().join("; ").toStdString();
    EXPECT_EQ(controller().blocksStarted(kTaskDownload), 10);
    EXPECT_TRUE(sawSpeed);
    EXPECT_TRUE(waitWithEvents([&] { return controller().taskList().speedDownload() == 0; }, 1000));
    EXPECT_EQ(vlmtest::readFile(dst + "/large.bin"), vlmtest::readFile(staged));
}

// With nothing to transfer the workers, the speed sampler and the save
// thread sleep on their events (polls of 0.1 s woke each ten or twenty times
// a second); a row added wakes them at once: it is sent, and its speed is
// sampled while it runs.
TEST_F(TransferControllerTest, IdleThreadsSleepUntilARowComes) {
    controller().loadHistory();
    const QStringList names = {QStringLiteral("uploadProc"), QStringLiteral("downloadProc"),
                               QStringLiteral("calSpeedProc"), QStringLiteral("saveTaskListPro")};
    ASSERT_TRUE(waitWithEvents(
        [&] {
            const auto counts = switchesByThreadName();
            return std::all_of(names.begin(), names.end(), [&](const QString& n) { return counts.count(n) > 0; });
        },
        10000));
    // A moment to settle into the idle waits, then a second and a half watched.
    waitWithEvents([] { return false; }, 300);
    const auto before = switchesByThreadName();
    waitWithEvents([] { return false; }, 1500);
    const auto after = switchesByThreadName();
    for (const QString& name : names) EXPECT_LE(after.at(name) - before.at(name), 2) << name.toStdString();

    const QString src = m_home.path() + QStringLiteral("/idle.bin");
    ASSERT_TRUE(writeBytes(src, randomBytes(4 << 20, 7)));
    // Its first parts answered late, so that it runs for a few samples
    // however fast the machine.
    m_emu.setDelay(kUploadPage, 200, 10);
    bool sawSpeed = false;
    ASSERT_GE(
        list().addTasklistInfo(kTaskUpload, kTaskModePlain, src, QStringLiteral("/idle.bin"), 4 << 20, false, "", ""),
        0);
    ASSERT_TRUE(waitWithEvents(
        [&] {
            sawSpeed = sawSpeed || controller().taskList().speedUpload() > 0;
            return list().getTaskCount() == 0;
        },
        60000))
        << rowsLeft().join("; ").toStdString();
    EXPECT_TRUE(sawSpeed);
    m_emu.clearFaults();
}

// While all three blocks run, the worker prepares the next small downloads,
// which the first blocks to end run. A stop of all rows while they wait
// leaves them stopped, and a stop of the workers gives them back to waiting:
// neither ever asks the service for them. Resumed, or with new workers,
// every row arrives.
TEST_F(TransferControllerTest, APreparedDownloadNeverStartsAfterAStop) {
    const QString dst = m_home.path() + "/dst";
    const QString staged = m_home.path() + "/staged.bin";
    ASSERT_TRUE(writeBytes(staged, randomBytes(20000, 11)));
    const auto local = [&](int i) { return dst + QStringLiteral("/p%1.bin").arg(i); };
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(m_emu.placeFile(m_emu.normalUser().name, QStringLiteral("\\Prep\\p%1.bin").arg(i), staged,
                                  QDateTime::currentDateTimeUtc()),
                  0u);
        ASSERT_GE(list().addTasklistInfo(kTaskDownload, kTaskModePlain, local(i),
                                         QStringLiteral("/Prep/p%1.bin").arg(i), 20000, false, "", ""),
                  0);
    }
    const auto asked = [&](int i) {
        const QByteArray name = QStringLiteral("p%1.bin").arg(i).toUtf8();
        for (const vlmtest::EmulatorRequest& r : m_emu.requests())
            if (r.body.contains(name) || r.query.contains(name)) return true;
        return false;
    };
    // The first three wait for their replies (their blocks have started:
    // a block handed out but not begun when the stop comes never starts);
    // the other two are prepared.
    const auto preparedBehindThreeBlocks = [&](int started) {
        return [&, started] {
            return controller().preparedDownloadCount() == 2 && controller().multipleDownloadCount() == 3 &&
                   controller().blocksStarted(kTaskDownload) == started;
        };
    };
    m_emu.setDelay(kDownloadPage, 2000);
    controller().loadHistory();
    ASSERT_TRUE(waitWithEvents(preparedBehindThreeBlocks(3), 20000)) << rowsLeft().join("; ").toStdString();
    ASSERT_EQ(row(local(3))->status(), kTaskTransferring);
    ASSERT_EQ(row(local(4))->status(), kTaskTransferring);
    EXPECT_FALSE(asked(3));
    EXPECT_FALSE(asked(4));

    list().stopAllTask(false);
    ASSERT_TRUE(waitWithEvents(
        [&] { return controller().multipleDownloadCount() == 0 && controller().preparedDownloadCount() == 0; }, 20000));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(row(local(i))->status(), kTaskEnded) << i;
    EXPECT_FALSE(asked(3));
    EXPECT_FALSE(asked(4));
    EXPECT_EQ(controller().blocksStarted(kTaskDownload), 3);

    list().resumeAllTask(false);
    ASSERT_TRUE(waitWithEvents(preparedBehindThreeBlocks(6), 20000)) << rowsLeft().join("; ").toStdString();
    controller().stopTranferThread();
    ASSERT_TRUE(waitWithEvents([&] { return controller().downloadThread()->isFinished(); }, 20000));
    EXPECT_EQ(controller().preparedDownloadCount(), 0);
    EXPECT_EQ(row(local(3))->status(), kTaskWaiting);
    EXPECT_EQ(row(local(4))->status(), kTaskWaiting);
    // The three blocks end by themselves; nothing takes the rows left.
    ASSERT_TRUE(waitWithEvents([&] { return list().getTaskCount() == 2; }, 20000))
        << rowsLeft().join("; ").toStdString();
    EXPECT_FALSE(asked(3));
    EXPECT_FALSE(asked(4));

    m_emu.clearFaults();
    controller().startTransferThread();
    runUntilDone();
    EXPECT_EQ(controller().blocksStarted(kTaskDownload), 8);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(vlmtest::readFile(local(i)), vlmtest::readFile(staged)) << i;
}

// A path the sync pass is uploading: that row waits, later rows finish, then
// it runs under the queue's mark. The first upload is answered with 3 (a
// network error): its row comes back by itself at the worker's next idle
// resume and its new run is marked again, as any retried row's is (on a
// loaded machine a network error can meet any row). Every path is sent
// under its mark; the queue's marks are gone at the end.
TEST_F(TransferControllerTest, ARowTheSyncPassHoldsWaitsWhileLaterRowsRun) {
    const QString src = m_home.path() + "/src";
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        ASSERT_TRUE(writeBytes(src + "/" + name, randomBytes(200000, 3)));
        ASSERT_GE(list().addTasklistInfo(kTaskUpload, kTaskModePlain, src + "/" + name, QStringLiteral("/Busy/") + name,
                                         200000, false, "", ""),
                  0);
    }
    neighbours.sync->setPassUploading(QStringLiteral("/BUSY/a.bin"), true);
    m_emu.forceStatus(kUploadPage, 3, 1);
    controller().loadHistory();
    ASSERT_TRUE(waitWithEvents([&] { return list().getTaskCount() == 1; }, 30000))
        << rowsLeft().join("; ").toStdString();
    ASSERT_TRUE(row(src + "/a.bin"));
    EXPECT_NE(row(src + "/a.bin")->status(), kTaskEnded);
    neighbours.sync->setPassUploading(QStringLiteral("/BUSY/a.bin"), false);
    runUntilDone();
    EXPECT_TRUE(waitWithEvents([&] { return neighbours.sync->queueMarks().isEmpty(); }, 3000))
        << neighbours.sync->queueMarks().join(", ").toStdString();
    const QStringList marks = neighbours.sync->everMarked();
    EXPECT_EQ(
        QSet<QString>(marks.begin(), marks.end()),
        (QSet<QString>{QStringLiteral("/Busy/a.bin"), QStringLiteral("/Busy/b.bin"), QStringLiteral("/Busy/c.bin")}))
        << marks.join(", ").toStdString();
    EXPECT_GE(marks.size(), 4) << "the row answered with 3 was not marked again: " << marks.join(", ").toStdString();
    EXPECT_EQ(m_emu.storedFilePath(m_emu.normalUser().name, QStringLiteral("\\Busy\\a.bin")).isEmpty(), false);
}

// The pass takes a path just as the queue marks it and lets go at once, so
// that the queue's mark is refused but the pass no longer holds the path:
// the row waits as for a path the pass holds and is sent later under its own
// mark, never without it (the pass could take the path again meanwhile).
TEST_F(TransferControllerTest, ARowWhoseMarkThePassRefusedIsSentOnlyUnderItsMark) {
    const QString local = m_home.path() + "/src/a.bin";
    ASSERT_TRUE(writeBytes(local, randomBytes(200000, 7)));
    ASSERT_GE(list().addTasklistInfo(kTaskUpload, kTaskModePlain, local, "/Busy/a.bin", 200000, false, "", ""), 0);
    const auto taken = std::make_shared<std::atomic<bool>>(false);
    const auto refused = std::make_shared<std::atomic<int>>(0);
    vlmtest::FakeSync* fake = neighbours.sync.get();
    fake->beforeMark = [fake, taken](const QString& path) {
        if (!taken->exchange(true)) fake->setPassUploading(path, true);
    };
    fake->afterMark = [fake, refused](const QString& path, bool marked) {
        if (marked) return;
        refused->fetch_add(1);
        fake->setPassUploading(path, false);
    };
    controller().loadHistory();
    runUntilDone();
    EXPECT_EQ(refused->load(), 1);
    EXPECT_EQ(fake->everMarked(), QStringList{QStringLiteral("/Busy/a.bin")});
    EXPECT_TRUE(waitWithEvents([&] { return fake->queueMarks().isEmpty(); }, 3000))
        << fake->queueMarks().join(", ").toStdString();
    EXPECT_EQ(vlmtest::readFile(m_emu.storedFilePath(m_emu.normalUser().name, QStringLiteral("\\Busy\\a.bin"))),
              vlmtest::readFile(local));
}

// A pending share's upload row stored by an earlier run is counted in its
// share when the list loads, and completes the share when it is uploaded.
TEST_F(TransferControllerTest, AnEarlierRunsShareRowCompletesItsShare) {
    const QString src = m_home.path() + "/src";
    list().loadTaskList();
    ASSERT_TRUE(writeBytes(src + "/shared.bin", randomBytes(1 << 20, 5)));
    // Stored by the earlier run; this run's shares know nothing of it yet.
    const TaskRow stored = std::make_shared<FMTaskDetailsInfo>();
    stored->setType(kTaskUpload);
    stored->setMode(kTaskModeShare);
    stored->setLocalPath(src + "/shared.bin");
    stored->setServerPath("/Shared/shared.bin");
    stored->setTotalSize(1 << 20);
    stored->setShareName("S1");
    list().addTaskDetailsInfo(stored);
    ASSERT_TRUE(list().storeTaskList());
    EXPECT_EQ(neighbours.shareTasks->count(QStringLiteral("S1")), 0);
    list().clearAllTaks();

    controller().loadHistory();
    EXPECT_EQ(neighbours.shareTasks->loads(), QList<bool>{true});
    EXPECT_EQ(neighbours.shareTasks->count(QStringLiteral("S1")), 1);
    ASSERT_EQ(list().getTaskCount(), 1);
    list().resumeAllTask(false);
    runUntilDone();
    EXPECT_TRUE(waitWithEvents([&] { return !neighbours.shareTasks->completed().isEmpty(); }, 5000));
    EXPECT_EQ(neighbours.shareTasks->completed(), QStringList{QStringLiteral("S1")});
}

// The pending shares hear whether the queue was read whole: a stored list
// another program holds past the busy timeout was not, and no share may be
// judged against it.
TEST_F(TransferControllerTest, TheSharesHearWhetherTheQueueWasReadWhole) {
    list().loadTaskList();
    ASSERT_TRUE(list().storeTaskList());
    list().clearAllTaks();
    vlmtest::StoreLock other(FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("TaskHistory")));
    ASSERT_TRUE(other.locked());
    presenter.answer(0);  // the list cannot be read now: told once
    controller().loadHistory();
    EXPECT_EQ(neighbours.shareTasks->loads(), QList<bool>{false});
}

// Log-off while uploads run, then a logon at once: the rows come back
// stopped, one upload worker runs at a time, and resumed they complete.
TEST_F(TransferControllerTest, LogOffMidTransferThenLogonResumesTheRows) {
    const QString src = m_home.path() + "/src";
    QStringList all;
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        ASSERT_TRUE(writeBytes(src + "/" + name, randomBytes(1 << 20, quint32(i))));
        ASSERT_GE(list().addTasklistInfo(kTaskUpload, kTaskModePlain, src + "/" + name, "/LogOff/" + name, 1 << 20,
                                         false, "", ""),
                  0);
        all << src + "/" + name;
    }
    m_emu.setDelay(kUploadPage, 400);
    controller().loadHistory();
    ASSERT_TRUE(waitWithEvents([&] { return !m_emu.requests(kUploadPage).isEmpty(); }, 20000));

    // The shell's log-off: the threads stopped, 0.1 s for each, the list
    // stored and cancelled, then cleared.
    controller().stopTranferThread();
    controller().stopCalSpeedThread();
    for (QThread* thread : {controller().uploadThread(), controller().downloadThread(), controller().calSpeedThread()})
        if (thread && !thread->isFinished()) QThread::msleep(100);
    controller().saveHistory();
    list().cancelAllTask();
    list().clearAllTaks();
    m_emu.clearFaults();

    // The next logon at once.
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
    session();
    controller().loadHistory();
    EXPECT_EQ(list().getTaskCount(), all.size());
    for (const TaskRow& r : list().getTaskArrayCopy())
        EXPECT_EQ(r->status(), kTaskEnded) << r->localPath().toStdString();
    list().resumeAllTask(false);
    int mostWorkers = 0;
    ASSERT_TRUE(waitWithEvents(
        [&] {
            mostWorkers = std::max(mostWorkers, controller().liveUploadWorkers());
            return list().getTaskCount() == 0;
        },
        60000))
        << rowsLeft().join("; ").toStdString();
    EXPECT_EQ(mostWorkers, 1);
    for (const QString& local : all)
        EXPECT_EQ(vlmtest::readFile(m_emu.storedFilePath(ann.name, "\\LogOff\\" + QFileInfo(local).fileName())),
                  vlmtest::readFile(local))
            << local.toStdString();
}

// A test's controller ended while a block still waits for its reply: the
// controller waits for the block, whose end asks for a save, and ends.
TEST_F(TransferControllerTest, AControllerEndsWhileABlockStillRuns) {
    const QString staged = m_home.path() + "/staged.bin";
    ASSERT_TRUE(writeBytes(staged, randomBytes(20000, 21)));
    ASSERT_NE(m_emu.placeFile(m_emu.normalUser().name, QStringLiteral("\\Late\\late.bin"), staged,
                              QDateTime::currentDateTimeUtc()),
              0u);
    ASSERT_GE(list().addTasklistInfo(kTaskDownload, kTaskModePlain, m_home.path() + "/dst/late.bin", "/Late/late.bin",
                                     20000, false, "", ""),
              0);
    m_emu.setDelay(kDownloadPage, 2000, 1);
    controller().loadHistory();
    ASSERT_TRUE(waitWithEvents(
        [&] { return !m_emu.requests(kDownloadPage).isEmpty() && controller().multipleDownloadCount() == 1; }, 20000))
        << rowsLeft().join("; ").toStdString();
    EXPECT_TRUE(endControllerWithin(20000)) << "the controller still waits for its block";
}

// Rows stopped and resumed at once, while their cancelled transfers still
// wait for a reply: each late end (a clicked cancel) ends only its own
// transfer, and the rows complete on their next run, as blocks, as rows
// prepared behind three blocks and on the worker, in both directions. The
// running byte totals end at 0.
TEST_F(TransferControllerTest, ARowResumedBeforeItsCancelledTransferEndedCompletes) {
    struct Case {
        const char* name;
        int type;
        int files;
        qint64 size;
    };
    const Case cases[] = {
        {"download block", kTaskDownload, 1, 20000},
        {"downloads prepared behind three blocks", kTaskDownload, 5, 20000},
        {"download on the worker", kTaskDownload, 1, 3169281},
        {"upload block", kTaskUpload, 1, 200000},
        {"upload on the worker", kTaskUpload, 1, 3169281},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool download = c.type == kTaskDownload;
        const QString folder = QStringLiteral("Race%1").arg(round++);
        const QString page = download ? kDownloadPage : kUploadPage;
        QStringList locals;
        for (int i = 0; i < c.files; ++i) {
            const QString name = QStringLiteral("r%1.bin").arg(i);
            const QString source = m_home.path() + "/" + folder + "-src/" + name;
            ASSERT_TRUE(writeBytes(source, randomBytes(c.size, quint32(round * 10 + i))));
            if (download) {
                ASSERT_NE(m_emu.placeFile(m_emu.normalUser().name, "\\" + folder + "\\" + name, source,
                                          QDateTime::currentDateTimeUtc()),
                          0u);
            }
            locals << (download ? m_home.path() + "/" + folder + "-dst/" + name : source);
        }
        // The path tree learns of files placed behind its back by a new listing.
        TransferApiUtil::sharePathTreeController().ClearSvrPathTree();
        // The first requests of both runs wait for their replies: the late
        // ends come while the rows are waiting or running again. Behind three
        // blocks every request waits, so that no block ends before the worker
        // has prepared the rows after them, however loaded the machine.
        const bool prepared = c.files > 3;
        m_emu.clearRequests();
        m_emu.setDelay(page, 3000, prepared ? -1 : 2);
        for (const QString& local : locals)
            ASSERT_GE(
                list().addTasklistInfo(c.type, kTaskModePlain, local, "/" + folder + "/" + QFileInfo(local).fileName(),
                                       quint64(c.size), false, "", ""),
                0);
        if (round == 1) controller().loadHistory();
        ASSERT_TRUE(waitWithEvents(
            [&] {
                return prepared ? controller().preparedDownloadCount() == 2 && controller().multipleDownloadCount() == 3
                                : !m_emu.requests(page).isEmpty();
            },
            20000))
            << rowsLeft().join("; ").toStdString();
        list().stopAllTask(false);
        list().resumeAllTask(false);
        runUntilDone();
        for (const QString& local : locals) {
            const QString name = QFileInfo(local).fileName();
            const QString source = m_home.path() + "/" + folder + "-src/" + name;
            const QString arrived =
                download ? local : m_emu.storedFilePath(m_emu.normalUser().name, "\\" + folder + "\\" + name);
            EXPECT_EQ(vlmtest::readFile(arrived), vlmtest::readFile(source)) << name.toStdString();
        }
        EXPECT_TRUE(
            waitWithEvents([&] { return list().tempBytesDownload() == 0 && list().tempBytesUpload() == 0; }, 5000))
            << list().tempBytesDownload() << " " << list().tempBytesUpload();
        m_emu.clearFaults();
    }
}

// An upload block's row stopped and resumed while the block's cancelled
// transfer still ran: the row runs again as a new block before the old one
// ends. The old block's end leaves the path's mark against the sync pass to
// the new run, which holds it until it ends.
TEST_F(TransferControllerTest, AResumedUploadBlockKeepsItsMarkAgainstTheSyncPass) {
    const QString local = m_home.path() + "/src/kept.bin";
    ASSERT_TRUE(writeBytes(local, randomBytes(200000, 31)));
    ASSERT_GE(list().addTasklistInfo(kTaskUpload, kTaskModePlain, local, "/Kept/kept.bin", 200000, false, "", ""), 0);
    m_emu.setDelay(kUploadPage, 3000, 1);
    controller().loadHistory();
    // The first block's request has reached the service and holds its delay.
    ASSERT_TRUE(waitWithEvents(
        [&] { return controller().multipleUploadCount() == 1 && !m_emu.requests(kUploadPage).isEmpty(); }, 20000))
        << rowsLeft().join("; ").toStdString();
    const auto first = row(local)->progress();
    list().stopAllTask(false);
    // The new block's request outlasts the old one's, so that the new run is
    // seen alone once the old block has ended.
    m_emu.setDelay(kUploadPage, 6000, 1);
    list().resumeAllTask(false);
    // The old block has ended once one block runs, with the row's new progress object.
    const auto runsAgain = [&] {
        const TaskRow r = row(local);
        return r && r->status() == kTaskTransferring && r->progress() != first;
    };
    ASSERT_TRUE(waitWithEvents([&] { return runsAgain() && controller().multipleUploadCount() == 1; }, 20000))
        << rowsLeft().join("; ").toStdString();
    const QString mark = QStringLiteral("/Kept/kept.bin").toCaseFolded();
    // Until the new run ends, the mark stays.
    waitWithEvents([&] { return !runsAgain() || !neighbours.sync->queueMarks().contains(mark); }, 20000);
    EXPECT_TRUE(!runsAgain() || neighbours.sync->queueMarks().contains(mark))
        << "the new run lost its mark: " << neighbours.sync->queueMarks().join(", ").toStdString();
    runUntilDone();
    EXPECT_TRUE(waitWithEvents([&] { return neighbours.sync->queueMarks().isEmpty(); }, 5000))
        << neighbours.sync->queueMarks().join(", ").toStdString();
    EXPECT_EQ(vlmtest::readFile(m_emu.storedFilePath(m_emu.normalUser().name, "\\Kept\\kept.bin")),
              vlmtest::readFile(local));
}
