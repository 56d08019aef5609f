// Batches of small uploads: what the batch takes and when it is due, and the
// batch request against the service emulator (files whole in their folders,
// runs per folder type, statuses, a lost session, files that changed after
// they were collected), and batches sealed ahead of their sending.
#include "UploadTestFixture.h"

#include <ClientTest.h>

#include <APISettings.h>
#include <BatchMode.h>
#include <BatchSending.h>
#include <EncryManager.h>
#include <PasswordMan.h>
#include <PathTreeController.h>
#include <ProgressCallback.h>
#include <ResultCode.h>
#include <SealedBatches.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

const QString kUploadPage = QStringLiteral("/api/file/Upload.aspx");

QByteArray pattern(qsizetype n, int seed) {
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) b[i] = char((i * 31 + seed * 7 + i / 97) & 0xFF);
    return b;
}

// A field of a logged request body (the whole body is logged up to 4 KiB).
QString field(const vlmtest::EmulatorRequest& request, const QString& name) {
    const QRegularExpression re(QStringLiteral("name=\"%1\"\\r\\n\\r\\n([^\\r]*)\\r\\n").arg(name));
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(request.body));
    return m.hasMatch() ? m.captured(1) : QString();
}

}  // namespace

// ---- Collecting ----

TEST(BatchCollect, SmallFilesJoinUntilFiftyOrTheSizeLimit) {
    // Which files the batch takes (0: uploaded alone).
    const struct {
        const char* path;
        quint64 size;
        quint64 code;
    } offers[] = {
        {"/tmp/a/largest.bin", 131071, KespBatchQueued}, {"/tmp/a/too-large.bin", 131072, KespNoError},
        {"/tmp/a/line\nbreak.txt", 10, KespNoError},     {"/tmp/a/tab\tname.txt", 10, KespNoError},
        {"/tmp/a/say \"hi\".txt", 10, KespNoError},      {"/tmp/a/empty.txt", 0, KespBatchQueued},
    };
    for (const auto& o : offers) {
        SCOPED_TRACE(o.path);
        BatchMode batch;
        EXPECT_EQ(batch.batchFileUpload(QString::fromUtf8(o.path), QStringLiteral("/Documents"), QString(), QString(),
                                        nullptr, o.size),
                  o.code);
        EXPECT_EQ(batch.getBatchCount(), o.code == KespNoError ? 0 : 1);
        EXPECT_EQ(batch.checkBatchDict().contains(QString::fromUtf8(o.path)), o.code != KespNoError);
    }

    // The fiftieth file makes the batch due.
    BatchMode fifty;
    for (int i = 0; i < 49; ++i)
        ASSERT_EQ(fifty.batchFileUpload(QStringLiteral("/tmp/f%1").arg(i), QStringLiteral("/D"), QString(), QString(),
                                        nullptr, 1024),
                  KespBatchQueued);
    EXPECT_EQ(fifty.batchFileUpload(QStringLiteral("/tmp/f49"), QStringLiteral("/D"), QString(), QString(), nullptr, 1),
              KespBatchDue);

    // So does a file that takes the sizes above 131,071 bytes.
    BatchMode sizes;
    EXPECT_EQ(
        sizes.batchFileUpload(QStringLiteral("/tmp/s1"), QStringLiteral("/D"), QString(), QString(), nullptr, 65536),
        KespBatchQueued);
    EXPECT_EQ(
        sizes.batchFileUpload(QStringLiteral("/tmp/s2"), QStringLiteral("/D"), QString(), QString(), nullptr, 65535),
        KespBatchQueued);
    EXPECT_EQ(sizes.batchFileUpload(QStringLiteral("/tmp/s3"), QStringLiteral("/D"), QString(), QString(), nullptr, 1),
              KespBatchDue);
}

TEST(BatchCollect, AGivenUpBatchLeavesNoSizeBehind) {
    // A batch given up (clearBatchMode) starts the next one from nothing, as
    // a sent one does (clearAll): a left-over size would make it due early.
    BatchMode batch;
    EXPECT_EQ(
        batch.batchFileUpload(QStringLiteral("/tmp/x1"), QStringLiteral("/D"), QString(), QString(), nullptr, 100000),
        KespBatchQueued);
    batch.clearBatchMode();
    EXPECT_EQ(batch.getBatchCount(), 0);
    EXPECT_TRUE(batch.checkBatchDict().isEmpty());
    EXPECT_EQ(batch.currentBatchTotalSize(), 0u);
    EXPECT_EQ(
        batch.batchFileUpload(QStringLiteral("/tmp/x2"), QStringLiteral("/D"), QString(), QString(), nullptr, 100000),
        KespBatchQueued);
    // clearAll empties the list and the size; the paths stay for the owner.
    batch.clearAll();
    EXPECT_EQ(batch.getBatchCount(), 0);
    EXPECT_EQ(batch.currentBatchTotalSize(), 0u);
    EXPECT_TRUE(batch.checkBatchDict().contains(QStringLiteral("/tmp/x2")));
}

// ---- Sending, against the emulator ----

namespace {

class BatchUpload : public vlmtest::UploadTest {
protected:
    void SetUp() override {
        UploadTest::SetUp();
        logOn();
    }
    // Offers the files as an owner does: sends when the batch is due and
    // when the files run out. The codes of the sendings.
    QList<quint64> runOwner(BatchMode& batch, const QList<QPair<QString, QString>>& files) {
        QList<quint64> codes;
        for (const auto& [localPath, folder] : files) {
            const quint64 size = quint64(QFileInfo(localPath).size());
            const quint64 code = batch.batchFileUpload(localPath, folder, QString(), QString(),
                                                       std::make_shared<TrueProgressCallback>(), size);
            EXPECT_NE(code, KespNoError) << localPath.toStdString();
            if (code == KespBatchDue) codes << batch.doBatchWork();
        }
        if (batch.getBatchCount() > 0) codes << batch.doBatchWork();
        return codes;
    }
    QList<BatchFileInfo> infos(const QStringList& paths, const QString& folder) {
        QList<BatchFileInfo> out;
        for (const QString& p : paths) {
            BatchFileInfo f;
            f.strLocal = p;
            f.strServer = folder;
            f.iSize = quint64(QFileInfo(p).size());
            out << f;
        }
        return out;
    }
};

}  // namespace

TEST_F(BatchUpload, OneHundredTwentySmallFilesGoInBatchesOfFiftyFiftyAndTwenty) {
    // With and without compression of the batch.
    for (const char* gzip : {"1", "0"}) {
        SCOPED_TRACE(gzip);
        m_emu.overrideSetting(QStringLiteral("RETURN_GZIP"), QString::fromLatin1(gzip));
        APISettings::sharedInstance().reset();
        ASSERT_EQ(APISettings::sharedInstance().GetSettingInfo(), 0);
        ASSERT_EQ(APISettings::sharedInstance().bSupportGZip(), *gzip == '1');
        m_emu.clearRequests();
        QList<QPair<QString, QString>> files;
        for (int i = 0; i < 120; ++i)
            files << qMakePair(local(QStringLiteral("g%1-%2.txt").arg(gzip).arg(i), pattern(1024, i)),
                               QStringLiteral("/Documents"));
        BatchMode batch;
        EXPECT_EQ(runOwner(batch, files), (QList<quint64>{0, 0, 0}));
        const QList<vlmtest::EmulatorRequest> sent = m_emu.requests(kUploadPage);
        ASSERT_EQ(sent.size(), 3);
        // Batches of 50, 50 and 20: each request begins with the file after
        // the last of the one before (a request's log keeps the body's first
        // 4 KiB, the first files' fields).
        const int firsts[] = {0, 50, 100};
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(field(sent[r], QStringLiteral("fileName0")),
                      QStringLiteral("g%1-%2.txt").arg(gzip).arg(firsts[r]));
            EXPECT_EQ(field(sent[r], QStringLiteral("fileSize0")), QStringLiteral("1024"));
            EXPECT_EQ(field(sent[r], QStringLiteral("folderPath0")), QStringLiteral("\\Documents"));
            EXPECT_EQ(sent[r].param(QStringLiteral("compress")), QString::fromLatin1(*gzip == '1' ? "true" : nullptr));
        }
        for (int i = 0; i < 120; ++i)
            ASSERT_EQ(stored(QStringLiteral("\\Documents\\g%1-%2.txt").arg(gzip).arg(i)), pattern(1024, i)) << i;
        // The files are in the path tree with their sizes.
        std::shared_ptr<PathInfo> node;
        ASSERT_EQ(TransferApiUtil::sharePathTreeController().FindPath(
                      QStringLiteral("/Documents/g%1-119.txt").arg(gzip), node, false),
                  KespNoError);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->iSize(), 1024u);
    }
}

TEST_F(BatchUpload, SizesPastTheLimitCloseTheBatchEarly) {
    QList<QPair<QString, QString>> files;
    for (int i = 0; i < 5; ++i)
        files << qMakePair(local(QStringLiteral("m%1.bin").arg(i), pattern(50000, i)), QStringLiteral("/Documents"));
    BatchMode batch;
    EXPECT_EQ(runOwner(batch, files), (QList<quint64>{0, 0}));
    const QList<vlmtest::EmulatorRequest> sent = m_emu.requests(kUploadPage);
    ASSERT_EQ(sent.size(), 2);
    // 3 x 50,000 passes 131,071: the third file closes the first batch.
    EXPECT_EQ(field(sent[0], QStringLiteral("numFiles")), QStringLiteral("3"));
    EXPECT_EQ(field(sent[1], QStringLiteral("numFiles")), QStringLiteral("2"));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(stored(QStringLiteral("\\Documents\\m%1.bin").arg(i)), pattern(50000, i));
}

TEST_F(BatchUpload, FilesOfSeveralFoldersGoTogetherAndAnEncryptedFolderGetsARequestOfItsOwn) {
    const QByteArray password("Batch key 7");
    m_bundle.updateSettings({{QStringLiteral("PasswordStoreKey"), QStringLiteral("402917quietfox8836150")}});
    EncryManager::SetEnterEncryKeyProc(nullptr);
    ASSERT_TRUE(PasswordMan(TransferApiUtil::shareTransferApiUtil().customerID()).SetUserPassword(password));
    const QString secret = QStringLiteral("/My Documents/My Encrypted Data");
    ASSERT_EQ(TransferApiUtil::AddFolder(secret, QString(), QString(), false), KespNoError);
    ASSERT_EQ(TransferApiUtil::AddFolder(QStringLiteral("/Music"), QString(), QString(), false), KespNoError);
    m_emu.clearRequests();

    // Two own folders in one request, the encrypted folder's file alone,
    // then the own storage again: three requests, in list order.
    QList<BatchFileInfo> files;
    const auto add = [&](const QString& name, const QString& folder, int seed) {
        BatchFileInfo f;
        f.strLocal = local(name, pattern(3000 + seed, seed));
        f.strServer = folder;
        f.iSize = quint64(3000 + seed);
        files << f;
    };
    add(QStringLiteral("plain1.txt"), QStringLiteral("/Documents"), 1);
    add(QStringLiteral("plain2.txt"), QStringLiteral("/Music"), 2);
    add(QStringLiteral("secret.txt"), secret, 3);
    add(QStringLiteral("plain3.txt"), QStringLiteral("/Documents"), 4);
    ASSERT_EQ(TransferApiUtil::batchUploadFile(files, QString(), true), KespNoError);

    const QList<vlmtest::EmulatorRequest> sent = m_emu.requests(kUploadPage);
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(field(sent[0], QStringLiteral("numFiles")), QStringLiteral("2"));
    EXPECT_EQ(field(sent[0], QStringLiteral("folderPath1")), QStringLiteral("\\Music"));
    EXPECT_EQ(field(sent[1], QStringLiteral("numFiles")), QStringLiteral("1"));
    EXPECT_EQ(field(sent[1], QStringLiteral("fileSize0")), QString::number(3003 + 128));
    EXPECT_EQ(field(sent[2], QStringLiteral("fileName0")), QStringLiteral("plain3.txt"));
    EXPECT_EQ(stored(QStringLiteral("\\Documents\\plain1.txt")), pattern(3001, 1));
    EXPECT_EQ(stored(QStringLiteral("\\Music\\plain2.txt")), pattern(3002, 2));
    EXPECT_EQ(stored(QStringLiteral("\\Documents\\plain3.txt")), pattern(3004, 4));
    // The encrypted folder's file is stored enciphered behind its header.
    const QByteArray enciphered = stored(QStringLiteral("\\My Documents\\My Encrypted Data\\secret.txt"));
    ASSERT_EQ(enciphered.size(), 3003 + 128);
    EncryManager check(secret + QStringLiteral("/secret.txt"));
    EXPECT_TRUE(check.CheckHeader(enciphered.left(128)));
    EXPECT_NE(enciphered.mid(128), pattern(3003, 3));
    EXPECT_EQ(EncryManager::DecryptDataWithPasswordBytes(enciphered.mid(128), password), pattern(3003, 3));
}

TEST_F(BatchUpload, BatchesStartedInTwoLanesAreAllPreparedAndGoInTheirOrder) {
    // Twelve batches of three files started at once in two lanes: the ten
    // that find both lanes busy wait their turn, and each is sent as the
    // lone batch would be.
    constexpr int kBatches = 12;
    std::vector<std::shared_ptr<BatchSending>> batches;
    BatchSending::Lanes lanes(2);
    for (int b = 0; b < kBatches; ++b) {
        QStringList paths;
        for (int f = 0; f < 3; ++f)
            paths << local(QStringLiteral("lane%1-%2.txt").arg(b).arg(f), pattern(2000 + 100 * f, b * 3 + f));
        batches.push_back(std::make_shared<BatchSending>(infos(paths, QStringLiteral("/Documents"))));
        batches.back()->start(lanes);
    }
    m_emu.clearRequests();
    // Sent in order on a thread of its own: a batch left waiting would hold
    // its send() for ever.
    auto sent = std::make_shared<std::promise<QList<quint64>>>();
    std::future<QList<quint64>> codes = sent->get_future();
    std::thread([batches, sent] {
        QList<quint64> out;
        for (const auto& batch : batches) out << batch->send();
        sent->set_value(out);
    }).detach();
    ASSERT_EQ(codes.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(codes.get(), QList<quint64>(kBatches, KespNoError));
    const QList<vlmtest::EmulatorRequest> requests = m_emu.requests(kUploadPage);
    ASSERT_EQ(requests.size(), kBatches);
    for (int b = 0; b < kBatches; ++b) {
        EXPECT_EQ(field(requests[b], QStringLiteral("fileName0")), QStringLiteral("lane%1-0.txt").arg(b));
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(stored(QStringLiteral("\\Documents\\lane%1-%2.txt").arg(b).arg(f)),
                      pattern(2000 + 100 * f, b * 3 + f));
    }
}

TEST_F(BatchUpload, StatusesOfTheServiceBecomeTheBatchsCode) {
    const QStringList paths = {local(QStringLiteral("s1.txt"), pattern(100, 1)),
                               local(QStringLiteral("s2.txt"), pattern(200, 2))};
    const struct {
        int status;  // -1: a reply without a status
        int count;
        quint64 code;
        int requests;
    } rows[] = {
        {2, 1, KespUploadFailed, 1},
        {-1, 1, KespUploadFailed, 1},
        {5, 1, KespFileError, 1},
        {7, 1, KespNoSpace, 1},
        {10, 1, KespPermissionDenied, 1},
        {11, 1, KespSubItemLimitation, 1},
        {18, 1, KespNegativeCash, 1},
        {3, 1, KespNetError, 1},
        {44, 1, 44, 1},
        // One id for two files: the batch fails although the service took it.
        {0, 1, KespUnexpectedReply, 1},
        // A lost session: one renewal and the batch again; a second loss is the answer.
        {1, 1, KespNoError, 2},
        {1, 2, KespNotLogon, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "status " << row.status << " x" << row.count);
        m_emu.clearRequests();
        m_emu.forceUploadStatus(row.status, row.count);
        EXPECT_EQ(TransferApiUtil::batchUploadFile(infos(paths, QStringLiteral("/Documents")), QString(), true),
                  row.code);
        EXPECT_EQ(m_emu.requests(kUploadPage).size(), row.requests);
        m_emu.forceUploadStatus(0, 0);
    }
    session();
}

TEST_F(BatchUpload, ALostSessionIsRenewedOnceWithTheNewIdInAddressAndForm) {
    const QStringList paths = {local(QStringLiteral("r1.txt"), pattern(10, 1))};
    const QString before = session();
    m_emu.expireSessions(m_user, true);
    m_emu.clearRequests();
    ASSERT_EQ(TransferApiUtil::batchUploadFile(infos(paths, QStringLiteral("/Documents")), QString(), true),
              KespNoError);
    const QList<vlmtest::EmulatorRequest> sent = m_emu.requests(kUploadPage);
    ASSERT_EQ(sent.size(), 2);
    const QString after = session();
    EXPECT_NE(after, before);
    EXPECT_EQ(field(sent[1], QStringLiteral("sesID")), after);
    EXPECT_EQ(sent[1].param(QStringLiteral("sesID")), after);
    EXPECT_EQ(renewals(), 1);
    EXPECT_EQ(stored(QStringLiteral("\\Documents\\r1.txt")), pattern(10, 1));
}

TEST_F(BatchUpload, AFileThatGrewOrWentAfterCollectingFailsTheBatchBeforeAnyRequest) {
    const QString kept = local(QStringLiteral("kept.txt"), pattern(100, 1));
    const struct {
        const char* name;
        std::function<void(const QString&)> change;
    } cases[] = {
        {"grew", [](const QString& p) { ASSERT_TRUE(vlmtest::writeFile(p, pattern(131072, 9))); }},
        {"gone", [](const QString& p) { ASSERT_TRUE(QFile::remove(p)); }},
        {"a folder now", [](const QString& p) { ASSERT_TRUE(QFile::remove(p) && QDir().mkdir(p)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString changed = local(QString::fromLatin1(c.name), pattern(100, 2));
        BatchMode batch;
        ASSERT_EQ(batch.batchFileUpload(kept, QStringLiteral("/Documents"), QString(), QString(), nullptr, 100),
                  KespBatchQueued);
        ASSERT_EQ(batch.batchFileUpload(changed, QStringLiteral("/Documents"), QString(), QString(), nullptr, 100),
                  KespBatchQueued);
        c.change(changed);
        m_emu.clearRequests();
        EXPECT_EQ(batch.doBatchWork(), KespUnexpectedReply);
        EXPECT_TRUE(m_emu.requests(kUploadPage).isEmpty());
    }
}

TEST_F(BatchUpload, ANameTheBatchCannotCarryGoesAloneWhileTheOthersBatchGoesOn) {
    // A control character: refused by the single-file road (90). A double
    // quote: the single-file road sends it in the service's token form.
    const QString good = local(QStringLiteral("good.txt"), pattern(500, 1));
    const QString broken = local(QStringLiteral("bad\rname.txt"), pattern(500, 2));
    const QString quoted = local(QStringLiteral("say \"hi\".txt"), pattern(500, 3));
    BatchMode batch;
    for (const QString& p : {broken, quoted})
        EXPECT_EQ(batch.batchFileUpload(p, QStringLiteral("/Documents"), QString(), QString(), nullptr, 500),
                  KespNoError);
    EXPECT_EQ(batch.batchFileUpload(good, QStringLiteral("/Documents"), QString(), QString(), nullptr, 500),
              KespBatchQueued);
    const auto alone = [](const QString& path, const QString& name) {
        TransferInfo info;
        info.setLocFile(path);
        info.setSvrFile(QStringLiteral("/Documents/") + name);
        UploadFileInfo uploadInfo;
        return TransferApiUtil::UploadFile(&info, &uploadInfo);
    };
    EXPECT_EQ(alone(broken, QStringLiteral("bad\rname.txt")), KespInvalidFileName);
    EXPECT_EQ(alone(quoted, QStringLiteral("say \"hi\".txt")), KespNoError);
    EXPECT_EQ(batch.doBatchWork(), KespNoError);
    EXPECT_EQ(stored(QStringLiteral("\\Documents\\good.txt")), pattern(500, 1));
    EXPECT_EQ(stored(QStringLiteral("\\Documents\\say _-DbqThi_-DbqT.txt")), pattern(500, 3));
}

// Batches sealed ahead: read and gzipped in parallel while earlier ones are
// sent, yet sent in the order sealed, each whole; never more than `ahead`
// wait, and batches given up are never sent.
TEST_F(BatchUpload, SealedBatchesGoInTheOrderSealedAndWholeWhilePreparedInParallel) {
    m_emu.overrideSetting(QStringLiteral("RETURN_GZIP"), QStringLiteral("1"));
    APISettings::sharedInstance().reset();
    ASSERT_EQ(APISettings::sharedInstance().GetSettingInfo(), 0);
    m_emu.clearRequests();
    SealedBatches<int> sealed(3);
    QList<int> ended;
    const auto end = [&](int&& batch, quint64 code) {
        EXPECT_EQ(code, KespNoError) << batch;
        ended << batch;
        return true;
    };
    // Batches of 40 files of 3 KiB and of one small file in turn: a later
    // batch is often ready before an earlier one.
    const auto fileOf = [](int batch, int i) { return QStringLiteral("s%1-%2.txt").arg(batch).arg(i); };
    const auto sizeOf = [](int batch) { return batch % 2 == 0 ? 3072 : 100; };
    const auto countOf = [](int batch) { return batch % 2 == 0 ? 40 : 1; };
    for (int b = 0; b < 10; ++b) {
        QStringList paths;
        for (int i = 0; i < countOf(b); ++i) paths << local(fileOf(b, i), pattern(sizeOf(b), b * 100 + i));
        sealed.seal(infos(paths, QStringLiteral("/Documents")), b);
        EXPECT_LE(sealed.size(), 3u);
        sealed.send(false, end);
        EXPECT_LT(sealed.size(), 3u);
    }
    sealed.send(true, end);
    EXPECT_TRUE(sealed.empty());
    EXPECT_EQ(ended, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const QList<vlmtest::EmulatorRequest> sent = m_emu.requests(kUploadPage);
    ASSERT_EQ(sent.size(), 10);
    // Each request begins with its batch's first file (the log keeps the
    // body's first 4 KiB); every file is stored whole.
    for (int b = 0; b < 10; ++b) {
        EXPECT_EQ(field(sent[b], QStringLiteral("fileName0")), fileOf(b, 0)) << b;
        EXPECT_EQ(sent[b].param(QStringLiteral("compress")), QStringLiteral("true")) << b;
        for (int i = 0; i < countOf(b); ++i)
            ASSERT_EQ(stored(QStringLiteral("\\Documents\\") + fileOf(b, i)), pattern(sizeOf(b), b * 100 + i))
                << b << " " << i;
    }

    // Given up: nothing more is sent.
    for (int b = 10; b < 12; ++b)
        sealed.seal(infos({local(fileOf(b, 0), pattern(100, b))}, QStringLiteral("/Documents")), b);
    EXPECT_EQ(sealed.giveUp(), (std::vector<int>{10, 11}));
    EXPECT_TRUE(sealed.empty());
    sealed.send(true, end);
    EXPECT_EQ(m_emu.requests(kUploadPage).size(), 10);
    m_emu.expectNoViolations();
}
