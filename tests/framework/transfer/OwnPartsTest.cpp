// The program's own partial files against the service emulator: a transfer
// of every kind (a small download, a resumable one, an encrypted folder's
// file, an upload sent in parts) stopped, or ended with the program's quit
// or its kill, or followed by a hundred transfers that leave records of
// their own, goes on or starts again and ends whole, never taking its own
// ".part" for the user's; its records' folder unwritable makes no partial
// file; a damaged record is set aside and told once; a file the user saves
// at the partial file's name while the download runs stays whole.
//
// A quit and a kill happen in another process (this test binary running
// DISABLED_OwnPartsChild.StopsOrIsKilled): the first half of the transfer
// runs there and ends with its orderly stop or with SIGKILL at its first
// progress report, and the next run is this process's.
#include <ChildProcess.h>
#include <ChildTest.h>
#include <ClientTest.h>
#include <QtPrinters.h>
#include <ScriptedPresenter.h>
#include <StoreFaults.h>
#include <TestBytes.h>

#include <OwnParts.h>
#include <PartLedger.h>
#include <PathTreeController.h>
#include <ProgressCallback.h>
#include <ResultCode.h>
#include <ResumeTransferMan.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>

#include <EncryManager.h>
#include <LoadString.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

#include <unistd.h>

namespace {

const QDateTime kServerDate(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::UTC);
const QByteArray kKey("own-parts-key-7");
const QString kEncryptedFolder = QStringLiteral("/My Documents/My Encrypted Data");
using vlmtest::encryptedForm;
using vlmtest::patternBytes;

class KeyPrompt : public EncryKeyPrompt {
public:
    bool EnterEncryKeyProc(QString& key, bool) override {
        key = QString::fromUtf8(kKey);
        return true;
    }
};

// At each progress report: the hook's answer (false stops the transfer).
class OnReport : public ProgressCallbackDelegate {
public:
    explicit OnReport(std::function<bool(TrueProgressCallback*)> hook) : m_hook(std::move(hook)) {}
    bool RefreshProgressInfo(TrueProgressCallback* progress) override { return m_hook(progress); }

private:
    std::function<bool(TrueProgressCallback*)> m_hook;
};

enum class Kind { SmallDownload, LargeDownload, EncryptedDownload, Upload };

const char* nameOf(Kind kind) {
    switch (kind) {
        case Kind::SmallDownload:
            return "a download of 128 KiB or less";
        case Kind::LargeDownload:
            return "a download above 128 KiB";
        case Kind::EncryptedDownload:
            return "an encrypted folder's file";
        default:
            return "an upload sent in parts";
    }
}

enum class Break { StopThenResume, StopQuitResume, Killed, HundredLater };

const char* nameOf(Break b) {
    switch (b) {
        case Break::StopThenResume:
            return "stopped, then resumed in the same run";
        case Break::StopQuitResume:
            return "stopped, the program quit, then resumed";
        case Break::Killed:
            return "the program killed half-way, then started again";
        default:
            return "a hundred later transfers, then resumed";
    }
}

// One transfer: what the row names and what must arrive.
struct Transfer {
    Kind kind = Kind::SmallDownload;
    QString svrPath;
    QString localPath;
    quint64 size = 0;  // as the row gives it: the stored size of a download
    QByteArray bytes;  // what must arrive, at the local path or on the server
};

quint64 runTransfer(const Transfer& t, ProgressCallbackDelegate* delegate) {
    auto progress = std::make_shared<TrueProgressCallback>();
    progress->SetDelegate(delegate);
    progress->setThisSize(t.size);
    TransferInfo info;
    info.setSvrFile(t.svrPath);
    info.setLocFile(t.localPath);
    info.setProgress(progress);
    if (t.kind == Kind::Upload) {
        UploadFileInfo uploadInfo;
        return TransferApiUtil::UploadFile(&info, &uploadInfo);
    }
    info.setBytes(t.size);
    return TransferApiUtil::DownloadFile(&info);
}

// The records' files in the ledger's folder (set-aside copies apart).
QStringList records() {
    QStringList names = QDir(PartLedger::Folder()).entryList(QDir::Files | QDir::Hidden);
    names.removeIf([](const QString& n) { return n.contains(QLatin1String(".damaged")); });
    return names;
}

class OwnPartsTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        EmulatorClientTest::SetUp();
        m_user = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(m_user.name, m_user.password), KespNoError);
        session();
        EncryManager::SetEnterEncryKeyProc(&m_prompt);
        QDir().mkpath(m_dir.filePath(QStringLiteral("out")));
    }
    void TearDown() override {
        LoadString::shareLoadString().reset();
        EncryManager::SetEnterEncryKeyProc(nullptr);
        m_emu.clearFaults();
        EmulatorClientTest::TearDown();
    }

    // The program's English tables in the test's bundle: what the user is
    // told is read from them.
    void useProgramTexts() {
        for (const char* table : {"resource.strings", "common.strings"})
            m_bundle.writeFile(QStringLiteral("strings/en.lproj/") + QLatin1String(table),
                               vlmtest::readFile(QStringLiteral(VLM_TEST_SOURCE_DIR "/resources/strings/en.lproj/") +
                                                 QLatin1String(table)));
        LoadString::shareLoadString().reset();
    }

    void placeOnServer(const QString& folder, const QString& name, const QByteArray& stored) {
        const QString source = m_dir.filePath(QStringLiteral("source-") + name);
        ASSERT_TRUE(vlmtest::writeFile(source, stored));
        QString servicePath = folder + QLatin1Char('/') + name;
        servicePath.replace(QLatin1Char('/'), QLatin1Char('\\'));
        ASSERT_NE(m_emu.placeFile(m_user.name, servicePath, source, kServerDate), 0u);
    }
    QString storedPath(const QString& path) const {
        QString servicePath = path;
        servicePath.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return m_emu.storedFilePath(m_user.name, servicePath);
    }

    // A transfer of the kind, its files in place; `n` keeps names apart.
    Transfer make(Kind kind, const QString& tag, qsizetype bytes = 0, bool placed = false) {
        Transfer t;
        t.kind = kind;
        const QString name = tag + QStringLiteral(".bin");
        t.localPath = m_dir.filePath(QStringLiteral("out/") + name);
        const quint64 seed = qHash(tag);
        switch (kind) {
            case Kind::SmallDownload:
            case Kind::LargeDownload: {
                t.bytes = patternBytes(bytes ? bytes : kind == Kind::SmallDownload ? 100 * 1024 : (1 << 20) + 7, seed);
                if (!placed) placeOnServer(QStringLiteral("/Documents"), name, t.bytes);
                t.svrPath = QStringLiteral("/Documents/") + name;
                t.size = quint64(t.bytes.size());
                break;
            }
            case Kind::EncryptedDownload: {
                t.bytes = patternBytes(200 * 1024 + 5, seed);
                placeOnServer(kEncryptedFolder, name, encryptedForm(t.bytes, kKey));
                t.svrPath = kEncryptedFolder + QLatin1Char('/') + name;
                t.size = quint64(t.bytes.size()) + 128;
                break;
            }
            case Kind::Upload: {
                t.bytes = patternBytes(bytes ? bytes : 400 * 1024 + 3, seed);
                EXPECT_TRUE(vlmtest::writeFile(t.localPath, t.bytes));
                t.svrPath = QStringLiteral("/Documents/") + name;
                t.size = quint64(t.bytes.size());
                break;
            }
        }
        TransferApiUtil::sharePathTreeController().ClearSvrPathTree();
        return t;
    }

    // The transfer stopped at its first progress report, as the row's Stop.
    quint64 stopAtFirstReport(const Transfer& t) {
        OnReport stop([](TrueProgressCallback*) { return false; });
        return runTransfer(t, &stop);
    }

    // The first half in another process: stopped there (then the process
    // ends in order) or killed at its first report.
    void runInChild(const Transfer& t, bool kill) {
        QMap<QString, QString> env;
        env.insert(
            QStringLiteral("VLM_OWNPARTS_CHILD"),
            QStringList{m_emu.hostPort(), m_user.name, m_user.password, QString::number(int(t.kind)), t.svrPath,
                        t.localPath, QString::number(t.size), kill ? QStringLiteral("kill") : QStringLiteral("stop")}
                .join(QLatin1Char('\n')));
        vlmtest::ChildProcess child;
        ASSERT_TRUE(vlmtest::startChildTest(child, QStringLiteral("DISABLED_OwnPartsChild.StopsOrIsKilled"), env));
        ASSERT_TRUE(child.waitForFinished(600000)) << child.output().constData();
        if (!kill) {
            EXPECT_TRUE(child.output().contains("[  PASSED  ] 1 test")) << child.output().constData();
        }
    }

    // The row run again to its end: whole, and (unless other rows are
    // left) nothing of the program's left.
    void expectCompletes(const Transfer& t, bool lastRow = true) {
        TransferApiUtil::sharePathTreeController().ClearSvrPathTree();
        const quint64 code = runTransfer(t, nullptr);
        ASSERT_EQ(code, KespNoError) << TransferApiUtil::stringWithReturnCode(code).toStdString();
        if (t.kind == Kind::Upload) {
            EXPECT_EQ(vlmtest::readFile(storedPath(t.svrPath)), t.bytes);
            EXPECT_TRUE(storedPath(t.svrPath + QStringLiteral(".part")).isEmpty());
        } else {
            EXPECT_EQ(vlmtest::readFile(t.localPath), t.bytes);
            EXPECT_FALSE(QFileInfo::exists(ResumeTransferMan::DownloadPartOf(t.localPath)));
        }
        if (lastRow) {
            EXPECT_EQ(records(), QStringList());
        }
    }

    // A hundred later transfers of the same direction, each stopped at its
    // first report, so that each leaves its records (of files just above
    // the resume size: each keeps a resume record); they end whole after the
    // row, their partial files their own too.
    void hundredLaterTransfers(Kind kind, bool finish) {
        const Kind later = kind == Kind::Upload ? Kind::Upload : Kind::LargeDownload;
        for (int i = 0; i < 100; ++i) {
            // Their server files are placed once.
            const Transfer t = make(later, QStringLiteral("later%1").arg(i), 140 * 1024, finish);
            if (finish) {
                expectCompletes(t, i == 99);
            } else {
                ASSERT_EQ(stopAtFirstReport(t), quint64(KespCancelled)) << i;
            }
        }
    }

    // The row of the kind through the break, then run again to its end.
    void breakThenComplete(Kind kind) {
        int n = 0;
        for (const Break b : {Break::StopThenResume, Break::StopQuitResume, Break::Killed, Break::HundredLater}) {
            SCOPED_TRACE(nameOf(b));
            const Transfer t = make(kind, QStringLiteral("row%1").arg(n++));
            switch (b) {
                case Break::StopThenResume:
                    ASSERT_EQ(stopAtFirstReport(t), quint64(KespCancelled));
                    break;
                case Break::StopQuitResume:
                    runInChild(t, false);
                    break;
                case Break::Killed:
                    runInChild(t, true);
                    break;
                case Break::HundredLater:
                    ASSERT_EQ(stopAtFirstReport(t), quint64(KespCancelled));
                    hundredLaterTransfers(kind, false);
                    break;
            }
            if (HasFatalFailure()) return;
            // What the break left: the row's partial file, here or there.
            if (kind == Kind::Upload) {
                EXPECT_FALSE(storedPath(t.svrPath + QStringLiteral(".part")).isEmpty());
            } else {
                EXPECT_TRUE(QFileInfo::exists(ResumeTransferMan::DownloadPartOf(t.localPath)));
            }
            expectCompletes(t, b != Break::HundredLater);
            if (b == Break::HundredLater) hundredLaterTransfers(kind, true);
        }
    }

    vlmtest::EmulatorUser m_user;
    KeyPrompt m_prompt;
    QTemporaryDir m_dir;
};

// Each kind of row through each break (stopped and resumed in the same run,
// stopped before a quit, killed half-way, followed by a hundred transfers
// that leave records of their own): it goes on or starts again and ends
// whole, never taking its own partial file for the user's (110).
TEST_F(OwnPartsTest, ASmallDownloadEndsWholeAfterEveryBreak) { breakThenComplete(Kind::SmallDownload); }
TEST_F(OwnPartsTest, AResumableDownloadEndsWholeAfterEveryBreak) { breakThenComplete(Kind::LargeDownload); }
TEST_F(OwnPartsTest, AnEncryptedFoldersFileEndsWholeAfterEveryBreak) { breakThenComplete(Kind::EncryptedDownload); }
TEST_F(OwnPartsTest, AnUploadInPartsEndsWholeAfterEveryBreak) { breakThenComplete(Kind::Upload); }

// The records' folder cannot be written when a transfer starts: the
// transfer ends with its code, told once, before it makes a partial file
// here or sends a byte there; once the folder can be written again the same
// row ends whole.
TEST_F(OwnPartsTest, ARecordThatCannotBeWrittenMakesNoPartialFile) {
    useProgramTexts();
    vlmtest::ScriptedPresenter presenter;
    for (int i = 0; i < 3; ++i) presenter.answer(0);
    size_t seen = 0;
    int n = 0;
    for (const Kind kind : {Kind::SmallDownload, Kind::LargeDownload, Kind::Upload}) {
        SCOPED_TRACE(nameOf(kind));
        const Transfer t = make(kind, QStringLiteral("locked%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(PartLedger::Folder()));
        m_emu.clearRequests();
        {
            vlmtest::ReadOnlyFolder locked(PartLedger::Folder());
            ASSERT_TRUE(locked.holds());
            EXPECT_EQ(runTransfer(t, nullptr), quint64(KespPartRecordNotStored));
            EXPECT_EQ(runTransfer(t, nullptr), quint64(KespPartRecordNotStored));
        }
        if (kind == Kind::Upload) {
            EXPECT_TRUE(m_emu.requests(QStringLiteral("/api/file/Upload.aspx")).isEmpty());
            EXPECT_TRUE(storedPath(t.svrPath + QStringLiteral(".part")).isEmpty());
        } else {
            EXPECT_TRUE(m_emu.requests(QStringLiteral("/file/DF.aspx")).isEmpty());
            EXPECT_FALSE(QFileInfo::exists(ResumeTransferMan::DownloadPartOf(t.localPath)));
        }
        // Told once, however many transfers met it (again only after a
        // record was stored meanwhile).
        QCoreApplication::processEvents();
        const QStringList told = presenter.toldSince(&seen);
        ASSERT_EQ(told.size(), 1) << told.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(told.first().contains(PartLedger::Folder())) << told.first().toStdString();
        expectCompletes(t);
    }
}

// A record damaged while its transfer was stopped: it is set aside (kept,
// numbered), the user told once; its partial file is then nobody's record,
// so the row waits with 110, whose text says the program has no record of
// the file, not that it did not make it; the file stays.
TEST_F(OwnPartsTest, ADamagedRecordIsSetAsideToldOnceAndItsFileLeftWithATrueText) {
    useProgramTexts();
    vlmtest::ScriptedPresenter presenter;
    presenter.answer(0);
    size_t seen = 0;
    const Transfer t = make(Kind::LargeDownload, QStringLiteral("damaged"));
    ASSERT_EQ(stopAtFirstReport(t), quint64(KespCancelled));
    const QString part = ResumeTransferMan::DownloadPartOf(t.localPath);
    const QByteArray left = vlmtest::readFile(part);
    ASSERT_FALSE(left.isEmpty());
    const QStringList held = records();
    ASSERT_EQ(held.size(), 1);
    const QString record = QDir(PartLedger::Folder()).filePath(held.first());
    ASSERT_TRUE(vlmtest::writeFile(record, QByteArrayLiteral("\x01garbage that is no record")));

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(runTransfer(t, nullptr), quint64(KespPartFileInTheWay));
        EXPECT_EQ(vlmtest::readFile(part), left);
        EXPECT_FALSE(QFileInfo::exists(t.localPath));
    }
    EXPECT_EQ(vlmtest::readFile(record + QStringLiteral(".damaged")),
              QByteArrayLiteral("\x01garbage that is no record"));
    EXPECT_EQ(records(), QStringList());
    QCoreApplication::processEvents();
    const QStringList told = presenter.toldSince(&seen);
    ASSERT_EQ(told.size(), 1) << told.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(told.first().contains(record + QStringLiteral(".damaged"))) << told.first().toStdString();
    const QString text = TransferApiUtil::stringWithReturnCode(KespPartFileInTheWay);
    EXPECT_TRUE(text.contains(QStringLiteral("no record"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("did not make"))) << text.toStdString();
}

// A record left for a partial file that is gone (its process ended between
// removing the file and its record) does not stand in the way of the next
// partial file of that name: that file's record takes its place, and the
// file is known for the program's own from the record alone.
TEST_F(OwnPartsTest, ARecordLeftForAPartialFileThatIsGoneGivesWayToTheNextOne) {
    const QString part = m_dir.filePath(QStringLiteral("out/left.bin.part"));
    ASSERT_TRUE(vlmtest::writeFile(part, QByteArrayLiteral("an earlier run's bytes")));
    ASSERT_EQ(PartLedger::AdoptLocalPart(part, QString(), QString()), quint64(KespNoError));
    ASSERT_TRUE(QFile::remove(part));
    ASSERT_EQ(records().size(), 1);

    quint64 run = 0;
    ASSERT_EQ(PartLedger::MakeLocalPart(part, QString(), QString(), &run), quint64(KespNoError));
    EXPECT_EQ(records().size(), 1);
    // Settled, the run writes no more: the answer comes from the record.
    PartLedger::SettleLocalPart(part, run);
    EXPECT_FALSE(PartLedger::WritingNow(part));
    EXPECT_EQ(PartLedger::LocalOwner(part), PartOwner::Own);
    EXPECT_TRUE(PartLedger::RemoveOwnLocalPart(part));
    EXPECT_FALSE(QFileInfo::exists(part));
    EXPECT_EQ(records(), QStringList());
}

// The user saves a file of their own at the partial file's name while the
// download runs (written beside it, renamed over it): the download ends
// with 110, and the user's file stays whole at its name; the local file is
// not made from it. The next run, once the user moved it away, ends whole.
TEST_F(OwnPartsTest, AUsersFileSavedAtThePartialNameMidDownloadStaysWhole) {
    for (const bool ranges : {false, true}) {
        SCOPED_TRACE(ranges ? "ranges" : "one stream");
        Transfer t = make(Kind::LargeDownload, ranges ? QStringLiteral("saved-r") : QStringLiteral("saved-s"));
        if (ranges) {
            t.bytes = patternBytes((5 << 20) + 11, 77);
            placeOnServer(QStringLiteral("/Documents"), QStringLiteral("saved-r.bin"), t.bytes);
            t.size = quint64(t.bytes.size());
        }
        const QString part = ResumeTransferMan::DownloadPartOf(t.localPath);
        const QByteArray users = patternBytes(51203, 5);
        bool saved = false;
        OnReport save([&](TrueProgressCallback*) {
            // Once the download made its partial file (its first report
            // comes before it begins).
            if (!saved && QFileInfo::exists(part)) {
                saved = true;
                const QString beside = part + QStringLiteral(".saving");
                EXPECT_TRUE(vlmtest::writeFile(beside, users));
                EXPECT_EQ(::rename(QFile::encodeName(beside).constData(), QFile::encodeName(part).constData()), 0);
            }
            return true;
        });
        EXPECT_EQ(runTransfer(t, &save), quint64(KespPartFileInTheWay));
        EXPECT_TRUE(saved);
        EXPECT_EQ(vlmtest::readFile(part), users);
        EXPECT_FALSE(QFileInfo::exists(t.localPath));
        // Once it is moved away, the row ends whole.
        ASSERT_TRUE(QFile::rename(part, t.localPath + QStringLiteral(".mine")));
        expectCompletes(t);
        EXPECT_EQ(vlmtest::readFile(t.localPath + QStringLiteral(".mine")), users);
    }
}

// A stopped run still ending while its row runs again into the same name
// (the queue resumes a row before the cancelled transfer returned): the
// stopped run's end leaves the record of the run that writes now, so that
// the file the new run goes on writing stays the program's. The new run
// either starts the file again (a small or encrypted file) or goes on
// writing the same one (a resumable file).
TEST_F(OwnPartsTest, AStoppedRunEndingWhileItsRowRunsAgainLeavesTheNewRunsFileItsOwn) {
    for (const bool sameFile : {false, true}) {
        SCOPED_TRACE(sameFile ? "the same file written on" : "the file made again");
        const QString part =
            m_dir.filePath(sameFile ? QStringLiteral("out/on.bin.part") : QStringLiteral("out/again.bin.part"));
        quint64 stopped = 0;
        ASSERT_EQ(PartLedger::MakeLocalPart(part, QStringLiteral("/Documents/x.bin"), part.chopped(5), &stopped),
                  quint64(KespNoError));
        ASSERT_TRUE(vlmtest::writeFile(part, patternBytes(1000, 1)));
        quint64 running = 0;
        if (sameFile) {
            ASSERT_EQ(PartLedger::ReopenLocalPart(part, &running), quint64(KespNoError));
        } else {
            ASSERT_TRUE(PartLedger::RemoveOwnLocalPart(part));
            ASSERT_EQ(PartLedger::MakeLocalPart(part, QStringLiteral("/Documents/x.bin"), part.chopped(5), &running),
                      quint64(KespNoError));
        }
        EXPECT_NE(running, stopped);
        PartLedger::SettleLocalPart(part, stopped);
        // The running run writes on, then ends as a stop would.
        QFile more(part);
        ASSERT_TRUE(more.open(QIODevice::Append));
        ASSERT_EQ(more.write(patternBytes(3000, 2)), 3000);
        more.close();
        EXPECT_EQ(PartLedger::LocalOwner(part), PartOwner::Own);
        PartLedger::SettleLocalPart(part, running);
        EXPECT_EQ(PartLedger::LocalOwner(part), PartOwner::Own);
        // Settled now: a write from outside makes it another's file.
        ASSERT_TRUE(more.open(QIODevice::Append));
        ASSERT_EQ(more.write("x", 1), 1);
        more.close();
        EXPECT_EQ(PartLedger::LocalOwner(part), PartOwner::User);
    }
}

}  // namespace

// Runs only when the table above starts it, in a process of its own: the
// first half of one transfer, stopped at its first report (the process then
// ends in order) or killed there.
TEST(DISABLED_OwnPartsChild, StopsOrIsKilled) {
    const QStringList args = qEnvironmentVariable("VLM_OWNPARTS_CHILD").split(QLatin1Char('\n'));
    ASSERT_EQ(args.size(), 8);
    vlmtest::ChildClient client(args[0]);
    ASSERT_EQ(TransferApiUtil::Logon(args[1], args[2]), KespNoError);
    KeyPrompt prompt;
    EncryManager::SetEnterEncryKeyProc(&prompt);
    Transfer t;
    t.kind = Kind(args[3].toInt());
    t.svrPath = args[4];
    t.localPath = args[5];
    t.size = args[6].toULongLong();
    const bool kill = args[7] == QLatin1String("kill");
    const QString part = ResumeTransferMan::DownloadPartOf(t.localPath);
    OnReport end([&](TrueProgressCallback*) {
        // Killed once bytes arrived: a download reports once before it begins.
        if (kill && (t.kind == Kind::Upload || QFileInfo(part).size() > 0)) ::kill(::getpid(), SIGKILL);
        return false;
    });
    EXPECT_EQ(runTransfer(t, &end), quint64(KespCancelled));
    EncryManager::SetEnterEncryKeyProc(nullptr);
}
