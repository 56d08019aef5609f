// Upload of one file against the service emulator: sizes around the part and
// digest thresholds stored whole with the reference digest, the statuses the
// service may answer, a session lost and renewed, an upload killed and
// resumed, the same file skipped or renamed, stale ".part" files, names a
// request cannot carry, a file changed while it is sent, and the free plan's
// limits.
#include "UploadTestFixture.h"

#include <ChildProcess.h>
#include <ClientTest.h>
#include <ScriptedPresenter.h>

#include <EncryManager.h>
#include <ManageUploadMD5.h>
#include <PasswordMan.h>
#include <PathTreeController.h>
#include <ProgressCallback.h>
#include <ResultCode.h>
#include <ResumeTransferMan.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>

#include <Bundle.h>
#include <Functions.h>
#include <LoadString.h>

#include <APISettings.h>
#include <ListingCut.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <utime.h>

using namespace std::chrono_literals;

namespace {

using namespace vlmtest::upload;

// The python reference's digests, one run for all files.
QStringList pythonDigests(const QStringList& files) {
    const QString script = QStringLiteral(VLM_TEST_SOURCE_DIR "/tests/support/magic_code.py");
    QByteArray out;
    if (vlmtest::runCommand(QStringLiteral("python3 '%1' '%2'").arg(script, files.join(QStringLiteral("' '"))), &out) !=
        0)
        return {};
    QStringList lines;
    for (const QByteArray& line : out.trimmed().split('\n')) lines << QString::fromLatin1(line);
    return lines;
}

QString urlSession(const vlmtest::EmulatorRequest& request) {
    const QRegularExpression re(QStringLiteral("sesID=([^&]*)"));
    const QRegularExpressionMatch m = re.match(request.query);
    return m.hasMatch() ? m.captured(1) : QString();
}

bool setModified(const QString& path, const QDateTime& time) {
    struct utimbuf times {};
    times.actime = times.modtime = time_t(time.toSecsSinceEpoch());
    return ::utime(QFile::encodeName(path).constData(), &times) == 0;
}

class UploadRoad : public vlmtest::UploadTest {
protected:
    void SetUp() override {
        UploadTest::SetUp();
        m_bundle.updateSettings({{QStringLiteral("SupportZip"), QStringLiteral("0")}});
        logOn();
    }
};

}  // namespace

TEST_F(UploadRoad, FilesOfEverySizeArriveWholeWithTheReferenceDigest) {
    // Around the part (131,072), the gzip threshold (524,288) and the digest
    // thread (above 15 MiB: the first parts go without the digest, the
    // later ones carry it). The service checks every digest it receives.
    const qsizetype sizes[] = {0, 1, 131072, 131073, 524288, 20 << 20};
    QStringList files;
    for (qsizetype size : sizes) files << local(QStringLiteral("f%1.bin").arg(size), randomBytes(size, quint32(size)));
    const QStringList refs = pythonDigests(files);
    ASSERT_EQ(refs.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const qsizetype size = sizes[i];
        SCOPED_TRACE(size);
        m_emu.clearRequests();
        const QString name = QStringLiteral("f%1.bin").arg(size);
        // The digest of a large file runs beside the parts: the first part
        // waits at the service long enough for it to end, so that the parts
        // after it carry the digest.
        if (size > (15 << 20)) m_emu.setDelay(kUploadPage, 1500, 1);
        ASSERT_EQ(upload(files[i], QStringLiteral("/Documents/") + name), KespNoError);
        EXPECT_EQ(stored(QStringLiteral("\\Documents\\") + name), vlmtest::readFile(files[i]));
        const QList<vlmtest::EmulatorRequest> parts = m_emu.requests(kUploadPage);
        ASSERT_EQ(parts.size(), std::max<qsizetype>(1, (size + 131071) / 131072));
        qsizetype offset = 0;
        QStringList codes;
        for (const vlmtest::EmulatorRequest& part : parts) {
            EXPECT_EQ(field(part, "offset"), QString::number(offset));
            EXPECT_EQ(field(part, "fileSize"), QString::number(size));
            offset += field(part, "bytes").toLongLong();
            if (!field(part, "magicCode").isNull()) codes << field(part, "magicCode");
        }
        EXPECT_EQ(offset, size);
        if (size <= 131072) {
            EXPECT_TRUE(codes.isEmpty());
        } else {
            // Every part built once the digest was known carries it, the
            // last part always.
            ASSERT_FALSE(codes.isEmpty());
            for (const QString& code : codes) EXPECT_EQ(code, refs[i]);
            EXPECT_EQ(field(parts.last(), "magicCode"), refs[i]);
        }
    }
}

TEST_F(UploadRoad, PartsFollowingTheSpeedStepsLeaveNoGapAndNoOverlap) {
    // The part size changes after the first part (the speed step's fixed
    // size): each part starts where the one before ended.
    m_bundle.updateSettings({{QStringLiteral("ChangeSpeed"), QStringLiteral("1")},
                             {QStringLiteral("UploadBuffer"), QStringLiteral("200000")}});
    const QByteArray content = randomBytes(1000000, 81);
    const QString file = local(QStringLiteral("steps.bin"), content);
    EXPECT_EQ(upload(file, QStringLiteral("/Documents/steps.bin")), KespNoError);
    EXPECT_EQ(stored(QStringLiteral("\\Documents\\steps.bin")), content);
    qint64 offset = 0;
    QStringList sizes;
    for (const vlmtest::EmulatorRequest& part : m_emu.requests(kUploadPage)) {
        EXPECT_EQ(field(part, "offset"), QString::number(offset));
        offset += field(part, "bytes").toLongLong();
        sizes << field(part, "bytes");
    }
    EXPECT_EQ(offset, content.size());
    EXPECT_EQ(sizes.first(), QStringLiteral("131072"));
    EXPECT_EQ(sizes[1], QStringLiteral("200000")) << sizes.join(QLatin1Char(' ')).toStdString();
}

TEST_F(UploadRoad, StatusesOfTheServiceBecomeResultCodes) {
    const QByteArray small = randomBytes(1000, 5);
    const struct Case {
        const char* what;
        int status;  // -1: no status at all
        int count;
        quint64 code;
        bool stored;
    } cases[] = {
        {"the service holds the whole file", 24, 1, KespNoError, false},
        {"upload failed", 80, 1, KespFileLockedByOther, false},
        {"refused", 2, 1, KespFileLockedByOther, false},
        {"no status", -1, 1, KespFileLockedByOther, false},
        {"session lost once: renewed, sent again", 1, 1, KespNoError, true},
        {"session lost twice", 1, 2, KespNotLogon, false},
        {"no right", 10, 1, KespPermissionDenied, false},
        {"no space", 7, 1, KespNoSpace, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("s%1.bin").arg(++n);
        const QString file = local(name, small);
        m_emu.clearRequests();
        m_emu.forceUploadStatus(c.status, c.count);
        EXPECT_EQ(upload(file, QStringLiteral("/Documents/") + name), c.code);
        m_emu.forceUploadStatus(0, 0);
        EXPECT_EQ(stored(QStringLiteral("\\Documents\\") + name).isNull(), !c.stored);
        if (c.status == 1 && c.count == 1) {
            // The part sent again carries the renewed session in the address
            // and in the form alike.
            const QList<vlmtest::EmulatorRequest> parts = m_emu.requests(kUploadPage);
            ASSERT_EQ(parts.size(), 2);
            EXPECT_NE(urlSession(parts[1]), urlSession(parts[0]));
            EXPECT_EQ(field(parts[1], "sesID"), urlSession(parts[1]));
        }
    }
}

TEST_F(UploadRoad, StatusEightMovesTheServerCopyToTheRecycleBin) {
    // The service lost the upload: what it holds of it goes to the recycle
    // bin, the file itself for a small file, else the ".part" of the parts
    // accepted so far.
    const struct Case {
        const char* name;
        qsizetype size;
        const char* gone;  // service path
    } cases[] = {
        {"readme.txt", 1000, "\\readme.txt"},
        {"large.bin", 400000, "\\Documents\\large.bin.part"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool large = c.size > 131072;
        const QString file = local(QString::fromLatin1(c.name), randomBytes(c.size, 41));
        const QString server = large ? QStringLiteral("/Documents/") + QString::fromLatin1(c.name)
                                     : QStringLiteral("/") + QString::fromLatin1(c.name);
        if (!large) {
            ASSERT_FALSE(m_emu.storedFilePath(m_user, QString::fromLatin1(c.gone)).isEmpty());
        }
        m_emu.clearRequests();
        // A large file meets the status at its second part.
        auto progress = std::make_shared<ReportHook>([&](int report) {
            if (report == 1 && large) m_emu.forceUploadStatus(8, 1);
        });
        if (!large) m_emu.forceUploadStatus(8, 1);
        EXPECT_EQ(upload(file, server, progress), KespDuplicatedName);
        m_emu.forceUploadStatus(0, 0);
        const QList<vlmtest::EmulatorRequest> deletes = m_emu.requests(QStringLiteral("/api/file/DeletePaths.aspx"));
        ASSERT_EQ(deletes.size(), 1);
        EXPECT_EQ(deletes[0].param(QStringLiteral("moveTotrashFolder")), QStringLiteral("true"));
        EXPECT_TRUE(m_emu.storedFilePath(m_user, QString::fromLatin1(c.gone)).isEmpty());
    }
}

TEST_F(UploadRoad, TheSameFileIsNotSentAndTakesTheLocalNamesCase) {
    // The seed's Report.txt, with its size and time.
    const QByteArray content = "Quarterly report\nline two\n";
    const QDateTime time(QDate(2014, 3, 1), QTime(10, 20, 30), Qt::UTC);
    const struct Case {
        const char* localName;
        const char* serverNameAfter;
    } cases[] = {
        {"report.txt", "Report.txt"},  // no capitals: the server name stays
        {"Report.txt", "Report.txt"},  // the same name
        {"REPORT.txt", "REPORT.txt"},  // renamed, nothing uploaded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localName);
        QDir(m_dir.path()).mkpath(QString::fromLatin1(c.localName));
        const QString file =
            m_dir.filePath(QString::fromLatin1(c.localName) + QStringLiteral("/") + QString::fromLatin1(c.localName));
        ASSERT_TRUE(vlmtest::writeFile(file, content));
        ASSERT_TRUE(setModified(file, time));
        m_emu.clearRequests();
        EXPECT_EQ(upload(file, QStringLiteral("/Documents/Report.txt")), KespNoError);
        EXPECT_TRUE(m_emu.requests(kUploadPage).isEmpty());
        std::shared_ptr<PathInfo> node;
        TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
        ASSERT_EQ(
            TransferApiUtil::sharePathTreeController().FindPath(QStringLiteral("/Documents/Report.txt"), node, false),
            KespNoError);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->name(), QString::fromLatin1(c.serverNameAfter));
    }
}

TEST_F(UploadRoad, EveryPartNamesTheFolderFileAndTimeOfItsOwnUpload) {
    // The folder, the file and its time are worked out once per upload on the
    // sending thread: uploads one after another on the same thread carry
    // their own, never those of the upload before, and a file saved again
    // between two uploads sends its new time.
    ASSERT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/Documents/Other"), QString(), QString(), true), KespNoError);
    const QString a = local(QStringLiteral("a.bin"), randomBytes(300000, 21));
    const QString b = local(QStringLiteral("b.bin"), randomBytes(300000, 22));
    const QDateTime first(QDate(2014, 3, 1), QTime(10, 20, 30), Qt::UTC);
    const QDateTime later = first.addDays(1);  // an hour apart would count as the same file
    const struct Step {
        QString file;
        const char* server;
        QDateTime time;
        const char* folderPath;
    } steps[] = {
        {a, "/Documents/a.bin", first, "\\Documents"},
        {a, "/Documents/Other/a.bin", first, "\\Documents\\Other"},
        {a, "/Documents/Other/a.bin", later, "\\Documents\\Other"},
        {b, "/Documents/Other/b.bin", later, "\\Documents\\Other"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.server);
        ASSERT_TRUE(setModified(step.file, step.time));
        m_emu.clearRequests();
        ASSERT_EQ(upload(step.file, QString::fromLatin1(step.server)), KespNoError);
        const QList<vlmtest::EmulatorRequest> parts = m_emu.requests(kUploadPage);
        ASSERT_EQ(parts.size(), 3);
        for (const vlmtest::EmulatorRequest& part : parts) {
            EXPECT_EQ(field(part, "folderPath"), QString::fromLatin1(step.folderPath));
            EXPECT_EQ(field(part, "modifyTime"), Functions::stringFromSvrDate(step.time));
            EXPECT_TRUE(part.body.contains(("filename=\"" + QFile::encodeName(step.file) + "\"")));
        }
    }
}

// A server ".part" an earlier upload of the file left (its record shows it)
// is deleted before a fresh upload. One the program has no record of is a
// file of the user's: never deleted, never written into (the service begins
// the ".part" anew at an upload's first part, whatever the file's size): the
// upload waits with its code, before any request.
TEST_F(UploadRoad, AStaleServerPartIsDeletedBeforeAFreshUploadOnlyWhereItIsTheUploads) {
    const QString stale = local(QStringLiteral("stale"), randomBytes(131072, 10));
    const struct {
        const char* name;
        int size;
        bool recorded;
        quint64 code;
    } cases[] = {
        {"an earlier upload's", 300000, true, KespNoError},
        {"the user's, beside a file sent in parts", 310000, false, KespPartFileInTheWay},
        {"the user's, beside a small file", 1000, false, KespPartFileInTheWay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(m_emu.placeFile(m_user, QStringLiteral("\\Documents\\big.bin.part"), stale,
                                  QDateTime::currentDateTimeUtc()),
                  0u);
        TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
        const QByteArray content = randomBytes(c.size, quint32(11 + c.size + (c.recorded ? 1 : 0)));
        const QString file = local(QStringLiteral("big.bin"), content);
        if (c.recorded) ResumeTransferMan::NoteUploadStart(QStringLiteral("/Documents/big.bin"), file);
        m_emu.clearRequests();
        EXPECT_EQ(upload(file, QStringLiteral("/Documents/big.bin")), c.code);
        EXPECT_EQ(m_emu.requests(QStringLiteral("/api/file/DeletePaths.aspx")).size(), c.recorded ? 1 : 0);
        const QString part = m_emu.storedFilePath(m_user, QStringLiteral("\\Documents\\big.bin.part"));
        if (c.recorded) {
            EXPECT_TRUE(part.isEmpty());
        } else {
            ASSERT_FALSE(part.isEmpty());
            EXPECT_EQ(vlmtest::readFile(part), vlmtest::readFile(stale));
        }
        if (c.code == KespNoError) {
            EXPECT_EQ(stored(QStringLiteral("\\Documents\\big.bin")), content);
        } else {
            EXPECT_TRUE(m_emu.requests(kUploadPage).isEmpty());
        }
        QString lockRet;
        if (!part.isEmpty())
            TransferApiUtil::DeletePaths({QStringLiteral("/Documents/big.bin.part")}, nullptr, false, &lockRet);
    }
}

// A file of the user's saved at "<file>.part" after the folder was listed (a
// long sync pass, a pane open for hours): a file sent in parts asks the
// service just before its first part, not the listing, and waits for it,
// leaving it whole; one request, and nothing sent. An earlier run's own
// ".part" unknown to the listing goes as before.
TEST_F(UploadRoad, AUsersPartSavedAfterTheListingStopsAFileSentInParts) {
    const QString detailsPage = QStringLiteral("/api/file/GetFileDetail.aspx");
    const QString users = local(QStringLiteral("users"), randomBytes(150000, 31));
    ASSERT_EQ(TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false),
              KespNoError);
    ASSERT_NE(
        m_emu.placeFile(m_user, QStringLiteral("\\Documents\\big.bin.part"), users, QDateTime::currentDateTimeUtc()),
        0u);
    ASSERT_FALSE(TransferApiUtil::sharePathTreeController().IsPathExist(QStringLiteral("/Documents/big.bin.part")));
    const QString file = local(QStringLiteral("big.bin"), randomBytes(300000, 32));

    m_emu.clearRequests();
    EXPECT_EQ(upload(file, QStringLiteral("/Documents/big.bin")), KespPartFileInTheWay);
    EXPECT_EQ(m_emu.requests(detailsPage).size(), 1);
    EXPECT_TRUE(m_emu.requests(kUploadPage).isEmpty());
    EXPECT_TRUE(m_emu.requests(QStringLiteral("/api/file/DeletePaths.aspx")).isEmpty());
    const QString part = m_emu.storedFilePath(m_user, QStringLiteral("\\Documents\\big.bin.part"));
    ASSERT_FALSE(part.isEmpty());
    EXPECT_EQ(vlmtest::readFile(part), vlmtest::readFile(users));

    // Claimed by this program's record, the same file makes way.
    ResumeTransferMan::NoteUploadStart(QStringLiteral("/Documents/big.bin"), file);
    EXPECT_EQ(upload(file, QStringLiteral("/Documents/big.bin")), KespNoError);
    EXPECT_EQ(stored(QStringLiteral("\\Documents\\big.bin")), vlmtest::readFile(file));
    EXPECT_TRUE(m_emu.storedFilePath(m_user, QStringLiteral("\\Documents\\big.bin.part")).isEmpty());
}

// A folder whose listing was cut at its count may hold a ".part" the tree does
// not show, and the upload asks the service for it. A reply that cannot be
// read is no answer: the upload stops with its code before it sends a byte,
// since its first part would begin that file anew; only the service's own
// "no such file" lets it go on.
TEST_F(UploadRoad, BeyondACutListingOnlyTheServicesNoFileLetsTheUploadBegin) {
    const QString detailsPage = QStringLiteral("/api/file/GetFileDetail.aspx");
    m_emu.overrideSetting(QStringLiteral("RETURN_MAXSUBPATHCOUNT"), QStringLiteral("2"));
    APISettings::sharedInstance().reset();
    logOn();
    APISettings::sharedInstance().GetSettingInfo();
    ASSERT_EQ(APISettings::sharedInstance().maxSubPathCount(), 2u);
    const QString users = local(QStringLiteral("users"), randomBytes(200000, 21));
    for (const char* name : {"a1.txt", "a2.txt", "a3.txt"})
        ASSERT_NE(m_emu.placeFile(m_user, QStringLiteral("\\Documents\\") + QLatin1String(name), users,
                                  QDateTime::currentDateTimeUtc()),
                  0u);
    ASSERT_NE(
        m_emu.placeFile(m_user, QStringLiteral("\\Documents\\big.bin.part"), users, QDateTime::currentDateTimeUtc()),
        0u);
    TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
    ASSERT_NE(vlm::listing::cutAt(QStringLiteral("/Documents")), 0u);
    ASSERT_FALSE(TransferApiUtil::sharePathTreeController().IsPathExist(QStringLiteral("/Documents/big.bin.part")));
    const QString file = local(QStringLiteral("big.bin"), randomBytes(300000, 22));

    m_emu.answerUnreadableStatus(detailsPage);
    m_emu.clearRequests();
    EXPECT_NE(upload(file, QStringLiteral("/Documents/big.bin")), KespNoError);
    EXPECT_TRUE(m_emu.requests(kUploadPage).isEmpty());
    EXPECT_TRUE(m_emu.requests(QStringLiteral("/api/file/DeletePaths.aspx")).isEmpty());
    m_emu.clearFault(detailsPage);
    const QString part = m_emu.storedFilePath(m_user, QStringLiteral("\\Documents\\big.bin.part"));
    ASSERT_FALSE(part.isEmpty());
    EXPECT_EQ(vlmtest::readFile(part), vlmtest::readFile(users));

    // The service's answer, once readable, finds the user's file: the upload waits for it.
    EXPECT_EQ(upload(file, QStringLiteral("/Documents/big.bin")), KespPartFileInTheWay);
    EXPECT_EQ(vlmtest::readFile(part), vlmtest::readFile(users));
}

TEST_F(UploadRoad, ALocalPathWithAControlCharacterIsRefusedBeforeAnyRequest) {
    for (const char* name : {"line\nbreak.txt", "carriage\rreturn.txt", "tab\tname.txt"}) {
        SCOPED_TRACE(name);
        const QString file = local(QString::fromLatin1(name), "data");
        m_emu.clearRequests();
        EXPECT_EQ(upload(file, QStringLiteral("/Documents/x.txt")), KespInvalidFileName);
        EXPECT_TRUE(m_emu.requests(kUploadPage).isEmpty());
    }
    // Characters the service refuses in names travel as tokens.
    const QString file = local(QStringLiteral("a:b?.txt"), "data");
    EXPECT_EQ(upload(file, QStringLiteral("/Documents/a:b?.txt")), KespNoError);
    EXPECT_EQ(stored(QStringLiteral("\\Documents\\a_-ColNb_-QstN.txt")), QByteArray("data"));
}

TEST_F(UploadRoad, AFileChangedWhileItIsSentEndsWithItsCodeAndNoRecord) {
    // Saved again after the first part was accepted: the upload stops before
    // the next part, and the resume record goes.
    const QString file = local(QStringLiteral("changing.bin"), randomBytes(600000, 11));
    const QString server = QStringLiteral("/Documents/changing.bin");
    auto progress = std::make_shared<ReportHook>([&](int report) {
        if (report == 2) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            f.seek(10);
            f.write("changed");
        }
    });
    EXPECT_EQ(upload(file, server, progress), KespLocalFileModified);
    EXPECT_EQ(ResumeTransferMan::CheckResume(server, file, false, true), 0u);
    EXPECT_TRUE(stored(QStringLiteral("\\Documents\\changing.bin")).isNull());
    EXPECT_LT(m_emu.requests(kUploadPage).size(), 5);
}

TEST_F(UploadRoad, ARefusedDigestDropsTheResumeRecordSoTheNextRunStartsAfresh) {
    // Stopped after two parts; then the file is replaced by one of the same
    // size and the old time, so the run that goes on mixes two contents and
    // the service refuses its digest (9). The record goes with that answer:
    // the run after starts from 0 and stores the new content whole.
    setting("SupportZip", "0");
    const QString file = local(QStringLiteral("swapped.bin"), randomBytes(500000, 31));
    const QString server = QStringLiteral("/Documents/swapped.bin");
    std::shared_ptr<ReportHook> progress;
    progress = std::make_shared<ReportHook>([&progress](int report) {
        if (report == 3) progress->setBClickedCancel(true);
    });
    ASSERT_EQ(upload(file, server, progress), KespCancelled);
    ASSERT_GT(ResumeTransferMan::CheckResume(server, file, false, true), 0u);

    const QDateTime time = QFileInfo(file).lastModified();
    const QByteArray replacement = randomBytes(500000, 32);
    ASSERT_TRUE(vlmtest::writeFile(file, replacement));
    struct utimbuf times {};
    times.actime = time_t(time.toSecsSinceEpoch());
    times.modtime = time_t(time.toSecsSinceEpoch());
    ASSERT_EQ(utime(QFile::encodeName(file).constData(), &times), 0);
    ASSERT_GT(ResumeTransferMan::CheckResume(server, file, false, true), 0u);

    EXPECT_EQ(upload(file, server), KespOperationFailed);
    EXPECT_EQ(ResumeTransferMan::CheckResume(server, file, false, true), 0u);
    m_emu.clearRequests();
    EXPECT_EQ(upload(file, server), KespNoError);
    const QList<vlmtest::EmulatorRequest> parts = m_emu.requests(kUploadPage);
    ASSERT_FALSE(parts.isEmpty());
    EXPECT_EQ(field(parts.first(), "offset"), QStringLiteral("0"));
    EXPECT_EQ(stored(server), replacement);
}

TEST_F(UploadRoad, OneRenewalServesTwoUploadsThatMeetAnExpiredSession) {
    const QString a = local(QStringLiteral("a.bin"), randomBytes(200000, 1));
    const QString b = local(QStringLiteral("b.bin"), randomBytes(200000, 2));
    ASSERT_EQ(m_emu.expireSessions(m_user, true), 1);
    const int before = renewals() + fullLogons();
    std::atomic<quint64> ra{99}, rb{99};
    std::thread ta([&] { ra = upload(a, QStringLiteral("/Documents/a.bin")); });
    std::thread tb([&] { rb = upload(b, QStringLiteral("/Documents/b.bin")); });
    ta.join();
    tb.join();
    EXPECT_EQ(ra.load(), KespNoError);
    EXPECT_EQ(rb.load(), KespNoError);
    EXPECT_EQ(renewals() + fullLogons() - before, 1);
    EXPECT_EQ(stored(QStringLiteral("\\Documents\\a.bin")), vlmtest::readFile(a));
    EXPECT_EQ(stored(QStringLiteral("\\Documents\\b.bin")), vlmtest::readFile(b));
    session();
}

TEST_F(UploadRoad, RefusedUploadsEndWithTheirCodesAndStoreNothing) {
    const struct Case {
        const char* what;
        const char* user;  // role
        const char* server;
        const char* stored;  // service path of the owner's file
        const char* owner;
        qsizetype size;
        quint64 code;
    } cases[] = {
        {"a folder that does not exist", "normal", "/Nowhere/new.bin", "\\Nowhere\\new.bin", "ann", 1000,
         KespFileError},
        {"an account without the space", "groupadmin", "/Team/large.bin", "\\Team\\large.bin", "grace", 2 << 20,
         KespNoSpace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        logOn(m_emu.user(QString::fromLatin1(c.user)));
        const QString file = local(QStringLiteral("refused.bin"), randomBytes(c.size, 51));
        EXPECT_EQ(upload(file, QString::fromUtf8(c.server)), c.code);
        EXPECT_TRUE(m_emu.storedFilePath(QString::fromLatin1(c.owner), QString::fromUtf8(c.stored)).isEmpty());
        EXPECT_TRUE(
            m_emu.storedFilePath(QString::fromLatin1(c.owner), QString::fromUtf8(c.stored) + QStringLiteral(".part"))
                .isEmpty());
    }
}

TEST_F(UploadRoad, AnEncryptedFolderGetsTheHeaderAndEncipheredPartsWithoutDigest) {
    const QByteArray password("Secret key 1");
    m_bundle.updateSettings({{QStringLiteral("PasswordStoreKey"), QStringLiteral("402917quietfox8836150")}});
    EncryManager::SetEnterEncryKeyProc(nullptr);
    ASSERT_TRUE(PasswordMan(TransferApiUtil::shareTransferApiUtil().customerID()).SetUserPassword(password));
    const QString folder = QStringLiteral("/My Documents/My Encrypted Data");
    ASSERT_EQ(TransferApiUtil::AddFolder(folder, QString(), QString(), false), KespNoError);
    const QByteArray content = randomBytes(300000, 61);
    const QString file = local(QStringLiteral("secret.bin"), content);
    m_emu.clearRequests();
    auto progress = std::make_shared<TrueProgressCallback>();
    ASSERT_EQ(upload(file, folder + QStringLiteral("/secret.bin"), progress), KespNoError);
    // Progress counts the user's bytes, not the header.
    EXPECT_EQ(progress->sentSize(), quint64(content.size()));
    const QByteArray stored = this->stored(QStringLiteral("\\My Documents\\My Encrypted Data\\secret.bin"));
    ASSERT_EQ(stored.size(), content.size() + 128);
    EncryManager check(folder + QStringLiteral("/secret.bin"));
    EXPECT_TRUE(check.CheckHeader(stored.left(128)));
    EXPECT_EQ(EncryManager::DecryptDataWithPasswordBytes(stored.mid(128), password), content);
    // Server offsets behind the header; the first part carries it; no digest.
    const QList<vlmtest::EmulatorRequest> parts = m_emu.requests(kUploadPage);
    ASSERT_EQ(parts.size(), 3);
    const char* offsets[] = {"0", "131200", "262272"};
    const char* bytes[] = {"131200", "131072", "37856"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(field(parts[i], "offset"), QString::fromLatin1(offsets[i]));
        EXPECT_EQ(field(parts[i], "bytes"), QString::fromLatin1(bytes[i]));
        EXPECT_EQ(field(parts[i], "fileSize"), QStringLiteral("300128"));
        EXPECT_TRUE(field(parts[i], "magicCode").isNull());
    }
}

// ---- An upload killed with SIGKILL, then run again ----
//
// The upload that gets killed runs in a child process: this test binary
// again, running only the disabled test below, which takes what it needs
// from the environment (the parent's folders, so that the resume record
// lands where the parent reads it).

namespace {
const char* const kChildVariable = "VLM_UPLOAD_CHILD";
}

TEST(UploadChild, DISABLED_UploadsOneFileForTheKillTest) {
    const QStringList args = qEnvironmentVariable(kChildVariable).split(QLatin1Char('\t'));
    ASSERT_EQ(args.size(), 9);
    for (int i = 0; i < 4; ++i) {
        const char* vars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
        ::setenv(vars[i], QFile::encodeName(args[i]).constData(), 1);
    }
    vlm::Bundle::setResourceRoot(args[4]);
    vlmtest::ClientSetup::reset();
    vlmtest::ClientSetup::pointAt(args[5]);
    ASSERT_EQ(TransferApiUtil::Logon(args[6], args[7]), KespNoError);
    const QStringList paths = args[8].split(QLatin1Char('|'));
    TransferInfo info;
    info.setLocFile(paths[0]);
    info.setSvrFile(paths[1]);
    UploadFileInfo uploadInfo;
    TransferApiUtil::UploadFile(&info, &uploadInfo);
}

TEST_F(UploadRoad, AnUploadKilledAfterAFewPartsContinuesFromTheServerPart) {
    const QByteArray content = randomBytes(40 * 131072 + 999, 21);
    const QString file = local(QStringLiteral("killed.bin"), content);
    const QString server = QStringLiteral("/Documents/killed.bin");
    // Slow parts, so that the child is killed in the middle.
    m_emu.setDelay(kUploadPage, 50);
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    const QMap<QString, QString> env{
        {QString::fromLatin1(kChildVariable),
         QStringList{qEnvironmentVariable("HOME"), qEnvironmentVariable("XDG_DATA_HOME"),
                     qEnvironmentVariable("XDG_CONFIG_HOME"), qEnvironmentVariable("XDG_CACHE_HOME"), m_bundle.path(),
                     m_emu.hostPort(), ann.name, ann.password, file + QStringLiteral("|") + server}
             .join(QLatin1Char('\t'))}};
    vlmtest::ChildProcess child;
    ASSERT_TRUE(child.start(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
                            {QStringLiteral("--gtest_also_run_disabled_tests"),
                             QStringLiteral("--gtest_filter=UploadChild.DISABLED_UploadsOneFileForTheKillTest")},
                            env));
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (m_emu.requests(kUploadPage).size() < 6 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(m_emu.requests(kUploadPage).size(), 6) << child.output().toStdString();
    child.kill();
    m_emu.clearFault(kUploadPage);
    const qsizetype sentBefore = m_emu.requests(kUploadPage).size();
    ASSERT_LT(sentBefore, 41);

    // Run again: the record and the server's ".part" agree, so the upload
    // goes on where the record stands and never starts at 0 again.
    const quint64 offset = ResumeTransferMan::CheckResume(server, file, false, true);
    EXPECT_GT(offset, 0u) << vlmtest::readFile(ResumeTransferMan::GetResumeDataPath(true)).toStdString() << "\n"
                          << child.output().toStdString();
    m_emu.clearRequests();
    EXPECT_EQ(upload(file, server), KespNoError);
    const QList<vlmtest::EmulatorRequest> parts = m_emu.requests(kUploadPage);
    ASSERT_FALSE(parts.isEmpty());
    EXPECT_EQ(field(parts.first(), "offset"), QString::number(offset));
    EXPECT_EQ(stored(QStringLiteral("\\Documents\\killed.bin")), content);
    EXPECT_EQ(ResumeTransferMan::CheckResume(server, file, false, true), 0u);
    session();
}

// ---- The free plan's limits ----

namespace {

class FreePlanUpload : public vlmtest::UploadTest {
protected:
    void SetUp() override {
        UploadTest::SetUp();
        m_bundle.updateSettings({{QStringLiteral("SupportZip"), QStringLiteral("0")}});
        // 1 MiB at most per file for free users.
        m_emu.overrideSetting(QStringLiteral("RETURN_MAXSINGLEFILESIZE"), QStringLiteral("1"));
        m_emu.overrideSetting(QStringLiteral("RETURN_MAXSHAREBYTES"), QStringLiteral("1"));
        LoadString::shareLoadString().setBLoaded(true);
        LoadString::shareLoadString().AddStrings(
            {{QStringLiteral("MaxSingleFileforFreeUser"), QStringLiteral("%@: at most %qu MB")}});
        logOn(m_emu.subUser());  // type G: the free plan, at most 3 items a folder
    }
    // A file of the name into "/Inbox".
    quint64 upload(const QString& name, const QByteArray& bytes) {
        return UploadTest::upload(local(name, bytes), QStringLiteral("/Inbox/") + name);
    }
    QByteArray stored(const QString& name) const { return UploadTest::stored(QStringLiteral("/Inbox/") + name); }

    vlmtest::ScriptedPresenter m_presenter;
};

}  // namespace

TEST_F(FreePlanUpload, AFileAboveTheSizeLimitAsksAndGoesOnlyAfterTheUpgrade) {
    const QByteArray big = randomBytes((1 << 20) + 1, 31);
    // Cancel: nothing is sent.
    m_presenter.answer(1);
    EXPECT_EQ(upload(QStringLiteral("big.bin"), big), KespMaxSingleFileforFreeUser);
    EXPECT_TRUE(m_emu.requests(kUploadPage).isEmpty());
    ASSERT_EQ(m_presenter.shown().size(), 1u);
    EXPECT_EQ(m_presenter.shown()[0].informative, QStringLiteral("big.bin: at most 1 MB"));
    // Upgrade, then Retry: the file goes.
    m_presenter.answer(0);
    m_presenter.answer(0);
    EXPECT_EQ(upload(QStringLiteral("big.bin"), big), KespNoError);
    EXPECT_EQ(stored(QStringLiteral("big.bin")), big);
    // At the limit: no question.
    const size_t asked = m_presenter.shown().size();
    EXPECT_EQ(upload(QStringLiteral("limit.bin"), randomBytes(1 << 20, 32)), KespNoError);
    EXPECT_EQ(m_presenter.shown().size(), asked);
}

TEST_F(FreePlanUpload, UploadedBytesAreCountedOncePerPartAgainstTheLimit) {
    // The part that takes the count past the limit is accepted, the next
    // one asks; local bytes, each part once.
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    api.setMaxUploadBytes(300000);
    EXPECT_EQ(upload(QStringLiteral("counted.bin"), randomBytes(300001, 71)), KespNoError);
    EXPECT_EQ(api.totalUploadBytes(), 300001u);
    EXPECT_TRUE(m_presenter.shown().empty());
    m_presenter.answer(1);  // OK: go on
    EXPECT_EQ(upload(QStringLiteral("over.bin"), randomBytes(1000, 72)), KespNoError);
    ASSERT_EQ(m_presenter.shown().size(), 1u);  // asked, the count started again
    EXPECT_EQ(api.totalUploadBytes(), 0u);
    api.setMaxUploadBytes(0);
}

TEST_F(FreePlanUpload, TheShareUploadCountBelongsToTheUpload) {
    // 1 MiB for shares; the check of a larger file starts the upload's own
    // count, parts add to it, the part after it passed the limit asks; the
    // session's download flag is never touched.
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    const QString folder = QStringLiteral("/Inbox");  // the session's own type answers for it
    std::atomic<quint64> count{0};
    EXPECT_TRUE(TransferApiUtil::AddUploadShareBytes(1000, folder, true, count));  // not counting
    EXPECT_EQ(count.load(), 0u);
    EXPECT_TRUE(TransferApiUtil::AddUploadShareBytes(1 << 20, folder, false, count));  // at the limit
    EXPECT_EQ(count.load(), 0u);
    EXPECT_TRUE(TransferApiUtil::AddUploadShareBytes((1 << 20) + 1, folder, false, count));
    EXPECT_EQ(count.load(), 1u);
    EXPECT_TRUE(TransferApiUtil::AddUploadShareBytes(1 << 20, folder, true, count));
    EXPECT_EQ(count.load(), (1u << 20) + 1);
    EXPECT_TRUE(m_presenter.shown().empty());
    m_presenter.answer(0);  // Upgrade, then Cancel in the retry question
    m_presenter.answer(1);
    EXPECT_FALSE(TransferApiUtil::AddUploadShareBytes(10, folder, true, count));
    EXPECT_EQ(m_presenter.shown().size(), 2u);
    EXPECT_EQ(count.load(), 1u);  // counting again
    EXPECT_EQ(api.downloadShareBytes(), 0u);
    EXPECT_EQ(api.uploadShareBytes(), 0u);
}

TEST_F(FreePlanUpload, TheFolderItemLimitAsksAndSendsOnceMore) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(upload(QStringLiteral("f%1.txt").arg(i), "x"), KespNoError);
    ASSERT_TRUE(m_presenter.shown().empty());
    // Cancel: the limit's code, one request.
    m_emu.clearRequests();
    m_presenter.answer(1);
    EXPECT_EQ(upload(QStringLiteral("fourth.txt"), "y"), KespSubItemLimitation);
    EXPECT_EQ(m_emu.requests(kUploadPage).size(), 1);
    // Upgrade and Retry: sent once more; the folder is still full.
    m_emu.clearRequests();
    m_presenter.answer(0);
    m_presenter.answer(0);
    const size_t asked = m_presenter.shown().size();
    EXPECT_EQ(upload(QStringLiteral("fourth.txt"), "y"), KespSubItemLimitation);
    EXPECT_EQ(m_emu.requests(kUploadPage).size(), 2);
    EXPECT_EQ(m_presenter.shown().size(), asked + 2);  // the prompt and its retry question, once
    EXPECT_TRUE(stored(QStringLiteral("fourth.txt")).isNull());
}
