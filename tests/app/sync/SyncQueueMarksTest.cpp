// The program's sync manager between the transfer queue and a sync pass: a
// file the pass is uploading is not taken by the queue until the pass ends
// it, and a file the queue is uploading is left by the pass for its next
// run; the two never hold one server path at once (letter case aside).
#include "../queue/QueueHarness.h"

#include "shell/FMGlobalFunction.h"
#include "sync/ManageSyncTask.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"
#include "sync/SyncUploadMarks.h"

#include <TestHome.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using foldersync::SyncTask;
using foldersync::SyncUploadMarks;

const QString S = QStringLiteral("/Documents/Work");
const QString kUploadPage = QStringLiteral("/api/file/Upload.aspx");

QByteArray bytes(qint64 size, char fill) { return QByteArray(size, fill) + QByteArray::number(size); }

bool writeBytes(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A minute ago: long enough that a pass does not take the file for one
// being written.
bool setOld(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadWrite) &&
           f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
}

// Watches the registry until stopped: whether both sides ever held the path
// at once, and whether each side held it at all.
class OverlapWatch {
public:
    explicit OverlapWatch(const QString& path) : m_path(path) {
        m_thread = std::thread([this] {
            SyncUploadMarks& marks = SyncUploadMarks::shareSyncUploadMarks();
            while (!m_stop.load()) {
                const bool pass = marks.exists(SyncUploadMarks::kPass, m_path);
                const bool queue = marks.exists(SyncUploadMarks::kQueue, m_path);
                if (pass) sawPass = true;
                if (queue) sawQueue = true;
                if (pass && queue) overlapped = true;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~OverlapWatch() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::atomic<bool> sawPass{false}, sawQueue{false}, overlapped{false};

private:
    QString m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class SyncQueueMarksTest : public vlmtest::QueueHarness {
protected:
    void SetUp() override {
        QueueHarness::SetUp();
        // The program's manager in place of the recording fake's marks.
        Neighbours n = Neighbours::current();
        n.syncTaskManager = std::make_shared<foldersync::ManageSyncTask>();
        Neighbours::install(std::move(n));
        ASSERT_EQ(TransferApiUtil::sharePathTreeController().InitSvrPathTree(), KespNoError);
        m_emu.clearRequests();
    }
    void TearDown() override {
        if (m_pass.joinable()) m_pass.join();
        m_task.reset();
        QueueHarness::TearDown();
    }

    QString localRoot() const { return m_home.path() + QStringLiteral("/Sync/Work"); }

    std::shared_ptr<SyncTask> task() {
        SyncTaskInfo info;
        info.setTaskName(QStringLiteral("Work"));
        info.setLocalPath(localRoot());
        info.setServerPath(S);
        info.setSchedule(SyncSchedule::Daily);
        QDir().mkpath(localRoot());
        EXPECT_EQ(FMGlobalFunction::createServerDir(S, true), KespNoError);
        auto t = std::make_shared<SyncTask>();
        t->setPTaskInfo(info);
        EXPECT_TRUE(t->createSyncPathTable());
        m_task = t;
        return t;
    }
    // The pass on a thread of its own; passEnded() once it returned.
    void startPass(const std::shared_ptr<SyncTask>& t) {
        m_passEnded = false;
        m_pass = std::thread([this, t] {
            t->startBackupProc();
            m_passEnded = true;
        });
    }
    bool passEnded() const { return m_passEnded.load(); }
    void joinPass() {
        ASSERT_TRUE(waitWithEvents([this] { return passEnded(); }, 60000));
        m_pass.join();
    }

    QString actionOf(const QString& rel) const {
        QByteArray out;
        vlmtest::runCommand(QStringLiteral("sqlite3 -batch '%1' \"select ActionType from Work where LocalPath = "
                                           "'%2'\" 2>&1")
                                .arg(FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work")),
                                     localRoot() + QLatin1Char('/') + rel),
                            &out);
        return QString::fromUtf8(out).trimmed();
    }
    QByteArray stored(const QString& svrPath) const {
        QString service = svrPath;
        service.replace(QLatin1Char('/'), QLatin1Char('\\'));
        QFile f(m_emu.storedFilePath(m_emu.normalUser().name, service));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    std::shared_ptr<SyncTask> m_task;

private:
    std::thread m_pass;
    std::atomic<bool> m_passEnded{false};
};

}  // namespace

// The pass holds the file: the queue's row for the same server path (in
// other letter case) waits and runs after the pass let the file go; the
// queue's bytes are what the service holds in the end.
TEST_F(SyncQueueMarksTest, AFileThePassUploadsIsNotTakenByTheQueue) {
    auto t = task();
    const QByteArray passBytes = bytes(4 * 1024 * 1024, 'p');
    ASSERT_TRUE(writeBytes(localRoot() + QStringLiteral("/big.bin"), passBytes));
    ASSERT_TRUE(setOld(localRoot() + QStringLiteral("/big.bin")));
    const QString queued = m_home.path() + QStringLiteral("/src/big.bin");
    const QByteArray queueBytes = bytes(300000, 'q');
    ASSERT_TRUE(writeBytes(queued, queueBytes));

    OverlapWatch watch(S + QStringLiteral("/big.bin"));
    m_emu.setDelay(kUploadPage, 100);
    startPass(t);
    ASSERT_TRUE(waitWithEvents([&] { return watch.sawPass.load() || passEnded(); }, 30000));
    ASSERT_FALSE(passEnded()) << "the pass ended before its upload was seen";
    ASSERT_GE(list().addTasklistInfo(queue::kTaskUpload, queue::kTaskModePlain, queued, S + QStringLiteral("/BIG.bin"),
                                     quint64(queueBytes.size()), false, "", ""),
              0);
    controller().loadHistory();
    joinPass();
    EXPECT_EQ(m_task->pTaskInfo().mTaskState(), foldersync::kSyncFinished);
    EXPECT_EQ(actionOf(QStringLiteral("big.bin")), QStringLiteral("0"));
    m_emu.setDelay(kUploadPage, 0);
    runUntilDone();
    watch.stop();
    EXPECT_FALSE(watch.overlapped.load());
    EXPECT_TRUE(watch.sawQueue.load());
    EXPECT_EQ(stored(S + QStringLiteral("/big.bin")), queueBytes);
    m_emu.expectNoViolations();
}

// The queue holds the file: the pass leaves its row at 2 (no error) and
// sends it at a later run; meanwhile only the queue wrote it.
TEST_F(SyncQueueMarksTest, AFileTheQueueUploadsIsLeftByThePass) {
    auto t = task();
    const QString queued = m_home.path() + QStringLiteral("/src/q.bin");
    const QByteArray queueBytes = bytes(4 * 1024 * 1024, 'q');
    ASSERT_TRUE(writeBytes(queued, queueBytes));
    const QByteArray passBytes = bytes(200000, 'p');
    ASSERT_TRUE(writeBytes(localRoot() + QStringLiteral("/Q.bin"), passBytes));
    ASSERT_TRUE(setOld(localRoot() + QStringLiteral("/Q.bin")));

    OverlapWatch watch(S + QStringLiteral("/q.bin"));
    // Slow enough that the queue still sends the file when the pass meets
    // it on a loaded machine (the pass itself sends nothing to that page).
    m_emu.setDelay(kUploadPage, 2000);
    ASSERT_GE(list().addTasklistInfo(queue::kTaskUpload, queue::kTaskModePlain, queued, S + QStringLiteral("/q.bin"),
                                     quint64(queueBytes.size()), false, "", ""),
              0);
    controller().loadHistory();
    ASSERT_TRUE(waitWithEvents([&] { return watch.sawQueue.load(); }, 30000));
    startPass(t);
    joinPass();
    const bool queueStillSending =
        SyncUploadMarks::shareSyncUploadMarks().exists(SyncUploadMarks::kQueue, S + QStringLiteral("/q.bin"));
    EXPECT_EQ(m_task->pTaskInfo().mTaskState(), foldersync::kSyncFinished);
    EXPECT_FALSE(m_task->pSyncPath().bHasError());
    if (queueStillSending) {
        EXPECT_EQ(actionOf(QStringLiteral("Q.bin")), QStringLiteral("2"));
    } else {
        ADD_FAILURE() << "the queue's upload ended before the pass met the file; no overlap was tried";
    }
    m_emu.setDelay(kUploadPage, 0);
    runUntilDone();
    watch.stop();
    EXPECT_FALSE(watch.overlapped.load());
    EXPECT_FALSE(watch.sawPass.load());
    EXPECT_EQ(stored(S + QStringLiteral("/q.bin")), queueBytes);
    m_emu.expectNoViolations();
}

// A queue row's upload block stopped and resumed while the block still ran:
// the new run marks the path again before the old block ends. Once both have
// ended the queue holds no mark, so that a pass may send the file again.
TEST_F(SyncQueueMarksTest, AResumedUploadBlockLeavesNoMarkOnceBothRunsEnded) {
    const QString local = m_home.path() + QStringLiteral("/src/kept.bin");
    const QString svrPath = S + QStringLiteral("/kept.bin");
    ASSERT_TRUE(writeBytes(local, bytes(200000, 'k')));
    ASSERT_GE(
        list().addTasklistInfo(queue::kTaskUpload, queue::kTaskModePlain, local, svrPath, 200000 + 6, false, "", ""),
        0);
    m_emu.setDelay(kUploadPage, 3000, 1);
    controller().loadHistory();
    ASSERT_TRUE(waitWithEvents(
        [&] { return controller().multipleUploadCount() == 1 && !m_emu.requests(kUploadPage).isEmpty(); }, 20000));
    const auto first = row(local)->progress();
    list().stopAllTask(false);
    // The new run's request outlasts the old one's: the old block ends first.
    m_emu.setDelay(kUploadPage, 6000, 1);
    list().resumeAllTask(false);
    // Both runs at once: the old one's request still held by the service.
    ASSERT_TRUE(waitWithEvents([&] { return controller().multipleUploadCount() == 2; }, 20000));
    EXPECT_NE(row(local)->progress(), first);
    runUntilDone();
    const SyncUploadMarks& marks = SyncUploadMarks::shareSyncUploadMarks();
    EXPECT_TRUE(waitWithEvents([&] { return !marks.exists(SyncUploadMarks::kQueue, svrPath); }, 5000))
        << "the queue still marks " << svrPath.toStdString();
    EXPECT_EQ(stored(svrPath), bytes(200000, 'k'));
}
