// Partial files that transfers of a pass left behind, met by the passes
// after them: a transfer ended by a crash half-way, after which the user
// (or the server's other users) went on. Within two passes nothing of the
// program's stays: no ".part" on either side and no record of one; every
// pass that says it succeeded left nothing to do, and none after that says
// otherwise; what the user wrote is whole.
//
// A crash is left as a killed run leaves it: a pass whose transfers are held
// back marks the rows, then the partial file is made as the transfer makes
// it (its record in the part ledger first, then the file with some of its
// bytes, and for an upload the id the service gave it), and nothing more.
#include "shell/FMGlobalFunction.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"

#include <EncryManager.h>
#include <OwnParts.h>
#include <PartLedger.h>
#include <PasswordMan.h>
#include <ProgressCallback.h>
#include <QtPrinters.h>
#include <ResumeTransferMan.h>
#include <Store.h>
#include <SyncHarness.h>
#include <TestBytes.h>
#include <TransferInfo.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using foldersync::SyncTask;
using vlmtest::patternBytes;

const QString S = QStringLiteral("/Documents/Work");
const QString kSecret = QStringLiteral("/My Documents/My Encrypted Data");

class SyncLeftoverPartsTest : public vlmtest::SyncHarness {
protected:
    void TearDown() override {
        SyncTask::setTransfersForTesting(true);
        EncryManager::SetEnterEncryKeyProc(nullptr);
        SyncHarness::TearDown();
    }

    std::shared_ptr<SyncTask> task(const QString& serverRoot = S) {
        auto t = makeTask(QStringLiteral("Work"), serverRoot, serverRoot == S);
        SyncTaskInfo info = t->pTaskInfo();
        info.setSchedule(SyncSchedule::Daily);
        t->setPTaskInfo(info);
        return t;
    }
    int pass(const std::shared_ptr<SyncTask>& t) {
        t->startBackupProc();
        return t->pTaskInfo().mTaskState();
    }
    // A pass that marks the rows and transfers nothing: the state a pass
    // killed at its first transfer leaves in the path table.
    void passWithoutTransfers(const std::shared_ptr<SyncTask>& t) {
        SyncTask::setTransfersForTesting(false);
        t->startBackupProc();
        SyncTask::setTransfersForTesting(true);
    }
    QString local(const QString& rel) const { return localRoot() + QLatin1Char('/') + rel; }
    static QString service(const QString& svrPath) {
        QString path = svrPath;
        path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return path;
    }
    // The bytes the service holds at the path; null when no file is there.
    QByteArray serverBytes(const QString& svrPath) {
        const QString file = m_emu.storedFilePath(m_emu.normalUser().name, service(svrPath));
        return file.isEmpty() ? QByteArray() : vlmtest::readFile(file);
    }

    // A download of the server file to `rel` killed after some of its
    // bytes: its partial file here, recorded first.
    void leaveKilledDownload(const QString& rel, const QString& serverRoot, const QByteArray& someBytes) {
        const QString part = ResumeTransferMan::DownloadPartOf(local(rel));
        ASSERT_EQ(PartLedger::MakeLocalPart(part, serverRoot + QLatin1Char('/') + rel, local(rel)), KespNoError);
        QFile file(part);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(someBytes), someBytes.size());
    }
    // An upload of `rel` killed after its first part: its server ".part",
    // recorded first, with the id the service gave it.
    void leaveKilledUpload(const QString& rel, const QByteArray& firstPart) {
        const QString svrFile = S + QLatin1Char('/') + rel;
        ASSERT_EQ(ResumeTransferMan::NoteUploadStart(svrFile, local(rel)), KespNoError);
        QTemporaryFile bytes;
        ASSERT_TRUE(bytes.open());
        ASSERT_EQ(bytes.write(firstPart), firstPart.size());
        bytes.close();
        const quint64 id = m_emu.placeFile(m_emu.normalUser().name, service(svrFile + QStringLiteral(".part")),
                                           bytes.fileName(), at(50));
        ASSERT_NE(id, 0u);
        PartLedger::SetServerPartId(svrFile + QStringLiteral(".part"), id);
    }

    // What is left of the program's partial files: ".part" names in either
    // tree (the server's below serverRoot) and the ledger's records.
    QStringList leftovers(const QString& serverRoot = S) {
        QStringList out;
        for (const QString& line : localTree())
            if (line.section(QLatin1Char(' '), 0, 0).endsWith(QLatin1String(".part")))
                out << QStringLiteral("here: ") + line;
        for (const QString& line : serverTree(serverRoot))
            if (line.section(QLatin1Char(' '), 0, -2).endsWith(QLatin1String(".part")))
                out << QStringLiteral("server: ") + line;
        for (const QString& record : QDir(PartLedger::Folder()).entryList(QDir::Files | QDir::Hidden))
            out << QStringLiteral("record: ") + record;
        return out;
    }
    QString eventLogTail() const {
        return QString::fromUtf8(vlmtest::readFile(FMGlobalFunction::getSyncTaskEventLogFilePath()).right(1500));
    }
    int transferRequests() const {
        int n = 0;
        for (const auto& r : m_emu.requests())
            if (r.path.contains(QLatin1String("Upload"), Qt::CaseInsensitive) ||
                r.path.compare(QLatin1String("/file/DF.aspx"), Qt::CaseInsensitive) == 0 ||
                r.path.compare(QLatin1String("/api/file/DeletePaths.aspx"), Qt::CaseInsensitive) == 0)
                ++n;
        return n;
    }

    // Two passes: the second ends without error and nothing of the
    // program's is left after it; a pass that ends without error leaves
    // nothing; a third sends nothing.
    void expectConverges(const std::shared_ptr<SyncTask>& t, const QString& serverRoot = S) {
        for (int n = 1; n <= 2; ++n) {
            SCOPED_TRACE(n);
            const int state = pass(t);
            const QStringList left = leftovers(serverRoot);
            if (state == foldersync::kSyncFinished || n == 2) {
                EXPECT_EQ(left, QStringList()) << eventLogTail().toStdString();
            }
            if (n == 2) {
                EXPECT_EQ(state, foldersync::kSyncFinished) << eventLogTail().toStdString();
            }
        }
        m_emu.clearRequests();
        EXPECT_EQ(pass(t), foldersync::kSyncFinished) << eventLogTail().toStdString();
        EXPECT_EQ(transferRequests(), 0);
    }
};

// The crashes: a transfer of each kind killed half-way, then what the user
// did before the next pass. Each row states its files before the crash, the
// crash, the user's act and the end it must reach.
TEST_F(SyncLeftoverPartsTest, TransfersKilledHalfWayConverge) {
    const QByteArray small = patternBytes(100 * 1024, 1);  // no resume record is kept for it
    const QByteArray large = patternBytes(700 * 1024, 2);  // above the resume size, sent in parts
    const QByteArray serverEdit = patternBytes(600 * 1024, 3);
    const QByteArray localEdit = patternBytes(500 * 1024, 4);
    struct Row {
        const char* name;
        std::function<void()> before;  // the files in step, where the row needs it
        std::function<void()> crash;   // the marked rows and the killed transfer's leftovers
        std::function<void()> user;    // what happened before the next pass
        std::function<void()> end;
    };
    logOn();
    std::shared_ptr<SyncTask> t;
    const auto pending = [&] { passWithoutTransfers(t); };
    const Row rows[] = {
        {"a small download", [&] { putServer(QStringLiteral("small.bin"), small, at(0)); },
         [&] {
             pending();
             leaveKilledDownload(QStringLiteral("small.bin"), S, small.left(40 * 1024));
         },
         [] {}, [&] { EXPECT_EQ(vlmtest::readFile(local(QStringLiteral("small.bin"))), small); }},
        {"an upload", [&] { putLocal(QStringLiteral("up.bin"), large, at(0)); },
         [&] {
             pending();
             leaveKilledUpload(QStringLiteral("up.bin"), large.left(128 * 1024));
         },
         [] {}, [&] { EXPECT_EQ(serverBytes(S + QStringLiteral("/up.bin")), large); }},
        {"an upload whose file the user then deleted", [&] { putLocal(QStringLiteral("gone.bin"), large, at(0)); },
         [&] {
             pending();
             leaveKilledUpload(QStringLiteral("gone.bin"), large.left(128 * 1024));
         },
         [&] { ASSERT_TRUE(QFile::remove(local(QStringLiteral("gone.bin")))); },
         [&] {
             EXPECT_EQ(localTree(), QStringList());
             EXPECT_EQ(serverTree(S), QStringList());
         }},
        {"an upload whose file the user then renamed", [&] { putLocal(QStringLiteral("draft.bin"), large, at(0)); },
         [&] {
             pending();
             leaveKilledUpload(QStringLiteral("draft.bin"), large.left(128 * 1024));
         },
         [&] { ASSERT_TRUE(QFile::rename(local(QStringLiteral("draft.bin")), local(QStringLiteral("final.bin")))); },
         [&] {
             EXPECT_EQ(serverBytes(S + QStringLiteral("/final.bin")), large);
             EXPECT_TRUE(serverBytes(S + QStringLiteral("/draft.bin")).isNull());
             EXPECT_EQ(localTree(), QStringList({QStringLiteral("final.bin %1").arg(large.size())}));
         }},
        {"a download whose server file was then deleted", [&] { putServer(QStringLiteral("new.bin"), large, at(0)); },
         [&] {
             pending();
             leaveKilledDownload(QStringLiteral("new.bin"), S, large.left(300 * 1024));
         },
         [&] {
             ASSERT_EQ(TransferApiUtil::DeletePaths({S + QStringLiteral("/new.bin")}, nullptr, true, nullptr),
                       KespNoError);
         },
         [&] {
             EXPECT_EQ(localTree(), QStringList());
             EXPECT_EQ(serverTree(S), QStringList());
         }},
        {"a download of a server edit whose file was then deleted there",
         [&] {
             putServer(QStringLiteral("doc.bin"), large, at(0));
             ASSERT_EQ(pass(t), foldersync::kSyncFinished);
             putServer(QStringLiteral("doc.bin"), serverEdit, at(20));
         },
         [&] {
             pending();
             leaveKilledDownload(QStringLiteral("doc.bin"), S, serverEdit.left(300 * 1024));
         },
         [&] {
             ASSERT_EQ(TransferApiUtil::DeletePaths({S + QStringLiteral("/doc.bin")}, nullptr, true, nullptr),
                       KespNoError);
         },
         [&] {
             // Deleted there: deleted here too, into the trash.
             EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("doc.bin"))));
             EXPECT_EQ(lostContents({large, serverEdit}), QStringList());
         }},
        {"a download of a server edit whose file the user then edited here",
         [&] {
             putServer(QStringLiteral("notes.bin"), large, at(0));
             ASSERT_EQ(pass(t), foldersync::kSyncFinished);
             putServer(QStringLiteral("notes.bin"), serverEdit, at(20));
         },
         [&] {
             pending();
             leaveKilledDownload(QStringLiteral("notes.bin"), S, serverEdit.left(300 * 1024));
         },
         [&] { putLocal(QStringLiteral("notes.bin"), localEdit, at(30)); },
         [&] {
             // The newer edit, the user's, on both sides; the server's kept.
             EXPECT_EQ(vlmtest::readFile(local(QStringLiteral("notes.bin"))), localEdit);
             EXPECT_EQ(serverBytes(S + QStringLiteral("/notes.bin")), localEdit);
             EXPECT_EQ(lostContents({serverEdit, localEdit}), QStringList());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_tasks.clear();
        const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work"));
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(db + QString::fromLatin1(suffix));
        QDir(localRoot()).removeRecursively();
        TransferApiUtil::DeletePaths({S}, nullptr, false, nullptr);
        QDir(PartLedger::Folder()).removeRecursively();  // what a failed row left
        tree().ClearSvrPathTree();
        ASSERT_EQ(tree().InitSvrPathTree(), KespNoError);
        t = task();
        row.before();
        if (HasFatalFailure()) return;
        row.crash();
        if (HasFatalFailure()) return;
        ASSERT_EQ(leftovers().filter(QStringLiteral("record: ")).size(), 1);
        row.user();
        if (HasFatalFailure()) return;
        expectConverges(t);
        row.end();
    }
    m_emu.expectNoViolations();
}

// An encrypted folder's file whose download was killed half-way: it starts
// again (it cannot go on), and nothing of it stays.
TEST_F(SyncLeftoverPartsTest, AnEncryptedFoldersDownloadKilledHalfWayConverges) {
    m_bundle.updateSettings({{QStringLiteral("PasswordStoreKey"), QStringLiteral("733105crispowl2290481")}});
    logOn();
    ASSERT_TRUE(PasswordMan(TransferApiUtil::shareTransferApiUtil().customerID()).SetUserPassword("Leftover key 3"));
    ASSERT_EQ(FMGlobalFunction::createServerDir(QStringLiteral("/My Documents"), true), KespNoError);
    ASSERT_EQ(TransferApiUtil::AddFolder(kSecret, QString(), QString(), false), KespNoError);
    const QByteArray bytes = patternBytes(300 * 1024, 5);
    auto t = task(kSecret);
    putLocal(QStringLiteral("secret.bin"), bytes, at(0));
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    // The same server file to a fresh folder, killed half-way.
    t->closePathDB();
    const QString db = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work"));
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(db + QString::fromLatin1(suffix));
    QDir(localRoot()).removeRecursively();
    QDir().mkpath(localRoot());
    ASSERT_TRUE(t->createSyncPathTable());
    passWithoutTransfers(t);
    leaveKilledDownload(QStringLiteral("secret.bin"), kSecret, bytes.left(100 * 1024));
    ASSERT_EQ(PartLedger::LocalOwner(ResumeTransferMan::DownloadPartOf(local(QStringLiteral("secret.bin")))),
              PartOwner::Own);
    expectConverges(t, kSecret);
    EXPECT_EQ(vlmtest::readFile(local(QStringLiteral("secret.bin"))), bytes);
}

// A server folder renamed by another client while the pass uploads a large
// file into it: the upload fails there, and the next pass follows the
// rename, uploads the file at its new place and leaves no ".part" of it.
TEST_F(SyncLeftoverPartsTest, AServerFolderRenamedDuringAnUploadConverges) {
    logOn();
    auto t = task();
    putLocal(QStringLiteral("proj/old.txt"), "base old", at(0));
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    const QByteArray big = patternBytes(3 * 1024 * 1024, 6);
    putLocal(QStringLiteral("proj/zbig.bin"), big, at(10));

    // Once the first part of the upload is stored, the folder is renamed as
    // the service's rename page does it.
    class RenameAtFirstPart : public foldersync::RefreshTaskByBackupProtocol {
    public:
        explicit RenameAtFirstPart(std::function<void()> rename) : m_rename(std::move(rename)) {}
        void refreshTaskByBackupDelegate(SyncTask*) override {}
        void refreshTaskProgressBarDelegate(SyncTask* task) override {
            if (task->pPrgbarStatus().getHadSentSize() > 0 && !m_done.exchange(true)) m_rename();
        }
        void setWorkingTaskDelegate(SyncTask*) override {}
        bool renamed() const { return m_done; }

    private:
        std::function<void()> m_rename;
        std::atomic<bool> m_done{false};
    };
    const quint64 proj = m_emu.folderId(m_emu.normalUser().name, QStringLiteral("\\Documents\\Work\\proj"));
    ASSERT_NE(proj, 0u);
    RenameAtFirstPart hook([this, proj] {
        velmora::Store& store = m_emu.service().store();
        const auto lock = store.lock();
        std::optional<velmora::Item> item = store.item(proj);
        if (!item) return;
        item->name = "proj-renamed";
        item->mtime = QDateTime::currentSecsSinceEpoch();
        store.updateItem(*item);
    });
    t->setDelegate(&hook);
    const int first = pass(t);
    t->setDelegate(nullptr);
    ASSERT_TRUE(hook.renamed());
    if (first == foldersync::kSyncFinished) {
        EXPECT_EQ(leftovers(), QStringList());
    }
    expectConverges(t);
    EXPECT_EQ(serverBytes(S + QStringLiteral("/proj-renamed/zbig.bin")), big);
    EXPECT_EQ(vlmtest::readFile(local(QStringLiteral("proj-renamed/zbig.bin"))), big);
    EXPECT_EQ(vlmtest::readFile(local(QStringLiteral("proj-renamed/old.txt"))), QByteArray("base old"));
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("proj"))));
    m_emu.expectNoViolations();
}

// A download of this process writing into its partial file now (the
// transfer queue's, say, of a file the pass holds in step) is no leftover:
// a pass meanwhile leaves its partial file alone, and the download ends
// whole.
TEST_F(SyncLeftoverPartsTest, ADownloadRunningNowKeepsItsPartialFile) {
    logOn();
    auto t = task();
    const QByteArray bytes = patternBytes(600 * 1024, 7);
    putServer(QStringLiteral("live.bin"), bytes, at(0));
    ASSERT_EQ(pass(t), foldersync::kSyncFinished);
    const QString part = ResumeTransferMan::DownloadPartOf(local(QStringLiteral("live.bin")));

    // Held at its first report once its partial file is made.
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    class Hold : public ProgressCallbackDelegate {
    public:
        explicit Hold(std::function<bool()> hook) : m_hook(std::move(hook)) {}
        bool RefreshProgressInfo(TrueProgressCallback*) override { return m_hook(); }

    private:
        std::function<bool()> m_hook;
    } hold([&] {
        if (!QFileInfo::exists(part)) return true;
        std::unique_lock<std::mutex> guard(lock);
        held = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
        return true;
    });
    quint64 code = KespCancelled;
    std::thread download([&] {
        auto progress = std::make_shared<TrueProgressCallback>();
        progress->SetDelegate(&hold);
        progress->setThisSize(quint64(bytes.size()));
        TransferInfo info;
        info.setSvrFile(S + QStringLiteral("/live.bin"));
        info.setLocFile(local(QStringLiteral("live.bin")));
        info.setBytes(quint64(bytes.size()));
        info.setProgress(progress);
        code = TransferApiUtil::DownloadFile(&info);
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return held; });
    }
    EXPECT_EQ(pass(t), foldersync::kSyncFinished) << eventLogTail().toStdString();
    EXPECT_TRUE(QFileInfo::exists(part));
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
    }
    changed.notify_all();
    download.join();
    EXPECT_EQ(code, KespNoError) << TransferApiUtil::stringWithReturnCode(code).toStdString();
    EXPECT_EQ(vlmtest::readFile(local(QStringLiteral("live.bin"))), bytes);
    EXPECT_EQ(leftovers(), QStringList());
}

}  // namespace
