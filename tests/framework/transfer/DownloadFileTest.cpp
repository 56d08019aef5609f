// Download of one file against the service emulator: every size road (empty,
// one stream, the range threshold, 4 and 8 MiB ranges) to a file equal to the
// service's copy with its date; faults of the stream that end in the whole
// file or in a failure with the old local file intact; paths that would
// climb out of their folder; a download stopped half-way that goes on from
// its ".part"; encrypted files deciphered with the stored key and with the
// key the user types; the paid-content prompts bounded to one retry, and
// each refusal at the end of a download (14 to 17) with its box or prompt,
// its remembered answer and its retry.
#include <ChildProcess.h>
#include <ChildTest.h>
#include <ClientTest.h>
#include <QtPrinters.h>
#include <TestBytes.h>

#include <DownloadContext.h>
#include <PaidDialog.h>
#include <PathTreeController.h>
#include <ProgressCallback.h>
#include <ResultCode.h>
#include <ResumeTransferMan.h>
#include <ScriptedPresenter.h>
#include <ShowDlgMan.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>

#include <EncryManager.h>
#include <Functions.h>
#include <LoadString.h>
#include <PasswordMan.h>
#include <VLMSetting.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

const QString kDF = QStringLiteral("/file/DF.aspx");
const QDateTime kServerDate(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::UTC);

using vlmtest::encryptedForm;
using vlmtest::patternBytes;

struct Span {
    quint64 start = 0;
    quint64 count = 0;
};

Span spanOf(const vlmtest::EmulatorRequest& r) {
    return {r.param(QStringLiteral("startByte")).toULongLong(), r.param(QStringLiteral("numBytes")).toULongLong()};
}

class KeyPrompt : public EncryKeyPrompt {
public:
    explicit KeyPrompt(QString key) : m_key(std::move(key)) {}
    bool EnterEncryKeyProc(QString& key, bool) override {
        ++asked;
        key = m_key;
        return true;
    }
    std::atomic<int> asked{0};

private:
    QString m_key;
};

class DownloadFileTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        EmulatorClientTest::SetUp();
        m_user = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(m_user.name, m_user.password), KespNoError);
        session();
    }
    void TearDown() override {
        m_emu.clearFaults();
        m_emu.clampDownloads(false);
        m_emu.shortenDownloads(-1);
        EmulatorClientTest::TearDown();
    }

    // Puts the bytes into an owner's storage (the client's path form for
    // the folder, "/Documents" by default); the path the user downloads.
    QString place(const QString& name, const QByteArray& bytes, const QString& folder = QStringLiteral("/Documents"),
                  const QString& owner = QString()) {
        const QString source = m_dir.filePath(QStringLiteral("source-") + name);
        EXPECT_TRUE(vlmtest::writeFile(source, bytes));
        QString servicePath = folder + QLatin1Char('/') + name;
        servicePath.replace(QLatin1Char('/'), QLatin1Char('\\'));
        EXPECT_NE(m_emu.placeFile(owner.isEmpty() ? m_user.name : owner, servicePath, source, kServerDate), 0u);
        return folder + QLatin1Char('/') + name;
    }
    QString stored(const QString& path, const QString& owner = QString()) const {
        QString servicePath = path;
        servicePath.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return m_emu.storedFilePath(owner.isEmpty() ? m_user.name : owner, servicePath);
    }
    QString local(const QString& name) const { return m_dir.filePath(QStringLiteral("out/") + name); }

    quint64 download(const QString& svrPath, quint64 size, const QString& localPath,
                     std::shared_ptr<TrueProgressCallback> progress = nullptr) {
        QDir().mkpath(QFileInfo(localPath).path());
        TransferInfo info;
        info.setSvrFile(svrPath);
        info.setLocFile(localPath);
        info.setBytes(size);
        if (!progress) progress = std::make_shared<TrueProgressCallback>();
        progress->setThisSize(size);
        info.setProgress(progress);
        return TransferApiUtil::DownloadFile(&info);
    }
    static bool sameFiles(const QString& a, const QString& b) {
        return !a.isEmpty() && !b.isEmpty() && vlmtest::runCommand(QStringLiteral("cmp -s '%1' '%2'").arg(a, b)) == 0;
    }
    static QByteArray contents(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void setting(const QString& key, const QString& value) { m_bundle.updateSettings({{key, value}}); }
    QList<Span> spans() const {
        QList<Span> out;
        for (const vlmtest::EmulatorRequest& r : m_emu.requests(kDF)) out << spanOf(r);
        return out;
    }

    vlmtest::EmulatorUser m_user;
    QTemporaryDir m_dir;
};

// Every road by size: the local file equals the service's copy, carries the
// server's date, replaced the old file, and left neither ".part" nor a
// resume record; the requests cover the file exactly, in the road's sizes.
TEST_F(DownloadFileTest, EachSizeArrivesWholeWithTheServersDate) {
    struct Row {
        quint64 size;
        quint64 request;  // the size of each request but the last
    };
    const Row rows[] = {
        {0, 0},
        {100 * 1024, 100 * 1024},
        {3169280, 3169280},               // the threshold: one stream
        {3169281, 524288},                // one byte more: ranges
        {60ull << 20, 4ull << 20},        // 4 MiB ranges
        {(120ull << 20) + 5, 8ull << 20}  // 8 MiB ranges, and a short last one
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        m_emu.clearRequests();
        const QString name = QStringLiteral("f%1.bin").arg(row.size);
        const QString path = place(name, patternBytes(qsizetype(row.size), row.size));
        TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
        const QString target = local(name);
        QDir().mkpath(QFileInfo(target).path());
        ASSERT_TRUE(vlmtest::writeFile(target, QByteArrayLiteral("the old file")));

        auto progress = std::make_shared<TrueProgressCallback>();
        ASSERT_EQ(download(path, row.size, target, progress), KespNoError);
        EXPECT_TRUE(sameFiles(target, stored(path)));
        EXPECT_EQ(QFileInfo(target).size(), qint64(row.size));
        EXPECT_EQ(QFileInfo(target).lastModified().toUTC(), kServerDate);
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
        EXPECT_EQ(progress->sentSize(), row.size);
        EXPECT_EQ(ResumeTransferMan::CheckDownloadResume(path, target, false), 0u);

        QList<Span> got = spans();
        std::sort(got.begin(), got.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
        quint64 next = 0;
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].start, next);
            if (i + 1 < got.size()) {
                EXPECT_EQ(got[i].count, row.request);
            }
            next += got[i].count;
        }
        EXPECT_EQ(next, row.size);
        QFile::remove(m_dir.filePath(QStringLiteral("source-") + name));
        QFile::remove(target);
    }
}

// Faults of the stream: each ends in the whole file, or in a failure code
// with the old local file intact, never in a short file reported as done.
TEST_F(DownloadFileTest, FaultsEndWithTheWholeFileOrAFailureAndTheOldFileIntact) {
    struct Row {
        const char* what;
        quint64 size;
        std::function<void(vlmtest::Emulator&, const QString& session)> fault;
        quint64 expected;   // the download's code
        int maxDFRequests;  // no endless retry
    };
    const quint64 ranged = (4ull << 20) + 1000;  // 8 ranges of 512 KiB and a short one
    const quint64 stream = 1ull << 20;
    const Row rows[] = {
        {"connection cut inside a range", ranged,
         [](vlmtest::Emulator& e, const QString&) { e.cutConnectionAfter(kDF, 300000, 1); }, KespNoError, 12},
        {"short stream of a range", ranged, [](vlmtest::Emulator& e, const QString&) { e.shortenDownloads(200000, 1); },
         KespNoError, 12},
        {"HTTP 500 on the third range", ranged,
         [](vlmtest::Emulator& e, const QString&) { e.failDownloadWithHttp500(3); }, KespNoError, 12},
        {"session expiring mid-file (ranges)", ranged,
         [](vlmtest::Emulator& e, const QString& s) { e.expireSessionAfter(s, 4, true); }, KespNoError, 24},
        {"session expiring mid-file (one stream)", stream,
         [](vlmtest::Emulator& e, const QString& s) { e.expireSessionAfter(s, 0, true); }, KespNoError, 3},
        {"short stream of the one stream", stream,
         [](vlmtest::Emulator& e, const QString&) { e.shortenDownloads(5000, 1); }, KespNetError, 1},
        {"connection cut in the one stream", stream,
         [](vlmtest::Emulator& e, const QString&) { e.cutConnectionAfter(kDF, 5000, 1); }, KespNetError, 1},
        {"a clamped reply (the service's file is shorter)", ranged,
         [](vlmtest::Emulator& e, const QString&) { e.clampDownloads(true); }, KespUnexpectedReply, 12},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = QStringLiteral("fault%1.bin").arg(n++);
        const QByteArray bytes = patternBytes(qsizetype(row.size), 77 + n);
        const QString path = place(name, bytes);
        TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
        if (std::string(row.what).find("clamped") != std::string::npos) {
            // The service's copy shrinks after the listing.
            place(name, bytes.left(bytes.size() - 500));  // only the last range is cut
        }
        const QString target = local(name);
        QDir().mkpath(QFileInfo(target).path());
        ASSERT_TRUE(vlmtest::writeFile(target, QByteArrayLiteral("the old file")));
        m_emu.clearRequests();
        row.fault(m_emu, session());

        const quint64 code = download(path, row.size, target);
        m_emu.clearFaults();
        m_emu.clampDownloads(false);
        m_emu.shortenDownloads(-1);
        session();
        EXPECT_EQ(code, row.expected);
        if (code == KespNoError) {
            EXPECT_EQ(contents(target), bytes);
        } else {
            EXPECT_EQ(contents(target), QByteArrayLiteral("the old file"));
        }
        EXPECT_LE(m_emu.requests(kDF).size(), row.maxDFRequests);
    }
}

// A service file replaced by a shorter one after the listing: the strict
// service refuses the span; either way no short file takes the old one's place.
TEST_F(DownloadFileTest, AShorterServerFileAfterTheListingIsAFailure) {
    const QByteArray bytes = patternBytes(600000, 5);
    const QString path = place(QStringLiteral("shrunk.bin"), bytes);
    TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
    place(QStringLiteral("shrunk.bin"), bytes.left(400000));
    const QString target = local(QStringLiteral("shrunk.bin"));
    QDir().mkpath(QFileInfo(target).path());
    ASSERT_TRUE(vlmtest::writeFile(target, QByteArrayLiteral("the old file")));
    EXPECT_NE(download(path, quint64(bytes.size()), target), KespNoError);
    EXPECT_EQ(contents(target), QByteArrayLiteral("the old file"));
}

// The service's short "cannot read the file" reply, with or without a
// length: every road ends with the file error at once (no range retries it:
// a retry asks for a span asked before), the old file intact.
TEST_F(DownloadFileTest, AShortFileErrorEndsEveryRoadAtOnce) {
    struct Row {
        const char* what;
        quint64 size;
        qint64 length;  // the FILELENGTH the error names, -1 none
    };
    const quint64 ranged = (4ull << 20) + 1000;  // ranges of 512 KiB
    const Row rows[] = {
        {"ranges, no length", ranged, -1},
        {"ranges, a length of 1000", ranged, 1000},
        {"ranges, a length of 0", ranged, 0},
        {"ranges, the range's own length", ranged, 524288},
        {"one stream, a length of 1000", 1ull << 20, 1000},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = QStringLiteral("unreadable%1.bin").arg(n++);
        const QString path = place(name, patternBytes(qsizetype(row.size), 300 + n));
        TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
        const QString target = local(name);
        QDir().mkpath(QFileInfo(target).path());
        ASSERT_TRUE(vlmtest::writeFile(target, QByteArrayLiteral("the old file")));
        m_emu.clearRequests();
        m_emu.unreadableDownloads(-1, row.length);
        const quint64 code = download(path, row.size, target);
        m_emu.unreadableDownloads(0);
        EXPECT_EQ(code, quint64(KespFileError));
        const auto asked = m_emu.requests(kDF);
        EXPECT_LE(asked.size(), 3);
        std::set<quint64> starts;
        for (const auto& request : asked) EXPECT_TRUE(starts.insert(spanOf(request).start).second) << "a retry";
        EXPECT_EQ(contents(target), QByteArrayLiteral("the old file"));
    }
}

// A ".part" left from an earlier run of a file too small to resume is
// removed before the first byte: neither a failure nor a success shows its
// bytes, and the download asks from 0.
TEST_F(DownloadFileTest, AStalePartBelowTheResumeSizeIsRemovedFirst) {
    const QByteArray bytes = patternBytes(100 * 1024, 41);
    const QString path = place(QStringLiteral("small.bin"), bytes);
    TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
    const QString target = local(QStringLiteral("small.bin"));
    const QString part = target + QStringLiteral(".part");
    QDir().mkpath(QFileInfo(target).path());
    ASSERT_TRUE(vlmtest::writeFile(target, QByteArrayLiteral("the old file")));
    const QByteArray stale(300 * 1024, 's');
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "the request fails" : "the request succeeds");
        ASSERT_TRUE(vlmtest::writeFile(part, stale));
        ResumeTransferMan::NoteDownloadPart(part);  // an earlier run's
        ResumeTransferMan::ModifyLogData(path, target, quint64(stale.size()), false, false);
        m_emu.clearRequests();
        if (fails) m_emu.unreadableDownloads(1);
        const quint64 code = download(path, quint64(bytes.size()), target);
        if (fails) {
            EXPECT_EQ(code, quint64(KespFileError));
            EXPECT_EQ(contents(target), QByteArrayLiteral("the old file"));
            EXPECT_FALSE(contents(part).contains('s')) << QFileInfo(part).size();
        } else {
            ASSERT_EQ(code, KespNoError);
            EXPECT_EQ(contents(target), bytes);
            EXPECT_FALSE(QFileInfo::exists(part));
        }
        const QList<Span> got = spans();
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].start, 0u);
    }
}

// A partial file no download of this program made (no record, not made by
// a run of this process) is the user's: the download waits with its code,
// and neither it nor the local file is touched; once the name is free the
// file comes.
TEST_F(DownloadFileTest, AUsersFileUnderThePartialFilesNameIsNeverOverwritten) {
    const QByteArray bytes = patternBytes(300 * 1024, 43);
    const QString path = place(QStringLiteral("big.bin"), bytes);
    TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
    const QString target = local(QStringLiteral("big.bin"));
    const QString part = target + QStringLiteral(".part");
    QDir().mkpath(QFileInfo(target).path());
    ASSERT_TRUE(vlmtest::writeFile(target, QByteArrayLiteral("the old file")));
    const QByteArray users(2048, 'u');
    ASSERT_TRUE(vlmtest::writeFile(part, users));
    m_emu.clearRequests();
    EXPECT_EQ(download(path, quint64(bytes.size()), target), quint64(KespPartFileInTheWay));
    EXPECT_EQ(contents(part), users);
    EXPECT_EQ(contents(target), QByteArrayLiteral("the old file"));
    EXPECT_TRUE(spans().isEmpty());

    ASSERT_TRUE(QFile::rename(part, target + QStringLiteral(".mine")));
    EXPECT_EQ(download(path, quint64(bytes.size()), target), KespNoError);
    EXPECT_EQ(contents(target), bytes);
    EXPECT_EQ(contents(target + QStringLiteral(".mine")), users);
}

// A cancel while the ranges wait to retry a network failure ends the
// download with the cancel, whichever flag the canceller sets, and no range
// asks again; the ".part" stays for a later run. The wait is five minutes
// here: a download that ends before it, without a retry, was ended by the
// cancel.
TEST_F(DownloadFileTest, ACancelDuringARetryWaitEndsTheDownloadWithoutARetry) {
    const quint64 size = (4ull << 20) + 1000;
    const QString path = place(QStringLiteral("retry.bin"), patternBytes(qsizetype(size), 55));
    TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
    const QString target = local(QStringLiteral("retry.bin"));
    for (const bool clicked : {false, true}) {
        SCOPED_TRACE(clicked ? "clicked cancel" : "cancelled");
        m_emu.clearRequests();
        m_emu.cutConnectionAfter(kDF, 300000);  // every range fails after one piece
        auto progress = std::make_shared<TrueProgressCallback>();
        struct {
            std::mutex lock;
            std::condition_variable changed;
            bool waiting = false;
            std::optional<quint64> code;
        } state;
        TransferApiUtil::SetRangeRetryWaitForTesting(300, [&] {
            std::lock_guard<std::mutex> hold(state.lock);
            state.waiting = true;
            state.changed.notify_all();
        });
        std::thread downloader([&] {
            const quint64 code = download(path, size, target, progress);
            std::lock_guard<std::mutex> hold(state.lock);
            state.code = code;
            state.changed.notify_all();
        });
        {
            std::unique_lock<std::mutex> hold(state.lock);
            state.changed.wait(hold, [&] { return state.waiting || state.code; });
        }
        if (clicked)
            progress->setBClickedCancel(true);
        else
            progress->setBCancelled(true);
        {
            std::unique_lock<std::mutex> hold(state.lock);
            state.changed.wait(hold, [&] { return bool(state.code); });
        }
        downloader.join();
        TransferApiUtil::SetRangeRetryWaitForTesting(0);
        m_emu.clearFaults();
        EXPECT_TRUE(state.waiting);
        EXPECT_EQ(*state.code, quint64(KespCancelled));
        EXPECT_LE(m_emu.requests(kDF).size(), 2);  // no retry was sent
        EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral(".part")));
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

// Paths that would climb out of the chosen folder are refused before any
// request and any byte written, whatever the service holds.
TEST_F(DownloadFileTest, PathsThatClimbOutAreRefusedBeforeAnyByte) {
    struct Row {
        QString svr;
        QString local;
    };
    const QString base = m_dir.filePath(QStringLiteral("out"));
    const Row rows[] = {
        {QStringLiteral("/Documents/../../.ssh"), base + QStringLiteral("/Documents/../../.ssh")},
        {QStringLiteral("\\Documents\\..\\..\\.ssh"), base + QStringLiteral("/Documents/x")},
        {QStringLiteral("/Documents/./a.bin"), base + QStringLiteral("/Documents/a.bin")},
        {QStringLiteral("/Documents/a.bin"), base + QStringLiteral("/Documents/../../a.bin")},
    };
    m_emu.clearRequests();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.svr.toStdString() + " -> " + row.local.toStdString());
        EXPECT_EQ(download(row.svr, 1000, row.local), KespInvalidpath);
    }
    EXPECT_TRUE(m_emu.requests(kDF).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral(".ssh"))));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral(".ssh.part"))));
}

// Stopped half-way (the user cancels), the next run goes on from the
// ".part" with the record of the first, in ranges and in one stream.
TEST_F(DownloadFileTest, AStoppedDownloadGoesOnFromItsPart) {
    for (const bool ranges : {true, false}) {
        SCOPED_TRACE(ranges ? "ranges" : "one stream");
        setting(QStringLiteral("TransferThreadPool"), ranges ? QStringLiteral("1") : QStringLiteral("0"));
        const quint64 size = (6ull << 20) + 333;
        const QByteArray bytes = patternBytes(qsizetype(size), ranges ? 1 : 2);
        const QString name = ranges ? QStringLiteral("r.bin") : QStringLiteral("s.bin");
        const QString path = place(name, bytes);
        TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
        const QString target = local(name);

        // Slow enough to stop half-way: the progress cancels past 2 MiB.
        m_emu.limitBandwidth(kDF, 4 << 20);
        class Stopper : public ProgressCallbackDelegate {
        public:
            bool RefreshProgressInfo(TrueProgressCallback* p) override { return p->sentSize() < (2u << 20); }
        } stopper;
        auto progress = std::make_shared<TrueProgressCallback>();
        progress->SetDelegate(&stopper);
        EXPECT_EQ(download(path, size, target, progress), KespCancelled);
        m_emu.clearFaults();
        const qint64 partSize = QFileInfo(target + QStringLiteral(".part")).size();
        EXPECT_GT(partSize, 0);
        EXPECT_LT(partSize, qint64(size));
        EXPECT_FALSE(QFileInfo::exists(target));

        m_emu.clearRequests();
        ASSERT_EQ(download(path, size, target), KespNoError);
        EXPECT_EQ(contents(target), bytes);
        QList<Span> got = spans();
        ASSERT_FALSE(got.isEmpty());
        quint64 first = got[0].start;
        for (const Span& s : got) first = qMin(first, s.start);
        EXPECT_EQ(first, quint64(partSize));
    }
}

// The service's file replaced while the ranges run (by new bytes of the
// same size and a new time, or by a longer file of the same time): the
// ranges would make one file of two versions. The download fails with its
// code, the old local file stays, and neither ".part" nor record is left.
TEST_F(DownloadFileTest, AFileReplacedOnTheServerWhileItDownloadsIsAFailure) {
    struct Row {
        const char* what;
        qsizetype newSize;
        QDateTime newTime;
    };
    const qsizetype size = 8 << 20;  // ranges of 1 MiB
    const Row rows[] = {
        {"new bytes, the same size, a new time", size, kServerDate.addSecs(3600)},
        {"a longer file of the same time", size + (size / 4), kServerDate},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = QStringLiteral("replaced%1.bin").arg(n++);
        const QString path = place(name, patternBytes(size, 500 + n));
        TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
        const QString target = local(name);
        QDir().mkpath(QFileInfo(target).path());
        ASSERT_TRUE(vlmtest::writeFile(target, QByteArrayLiteral("the old file")));
        const QString replacement = m_dir.filePath(QStringLiteral("replacement-") + name);
        ASSERT_TRUE(vlmtest::writeFile(replacement, patternBytes(row.newSize, 600 + n)));
        m_emu.limitBandwidth(kDF, 2 << 20);
        std::atomic<bool> replaced{false};
        std::thread replacer([&] {
            QElapsedTimer t;
            t.start();
            while (QFileInfo(target + QStringLiteral(".part")).size() < (2 << 20) && t.elapsed() < 30000)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            QString servicePath = path;
            servicePath.replace(QLatin1Char('/'), QLatin1Char('\\'));
            replaced = m_emu.placeFile(m_user.name, servicePath, replacement, row.newTime) != 0;
        });
        const quint64 code = download(path, quint64(size), target);
        replacer.join();
        m_emu.clearFaults();
        ASSERT_TRUE(replaced.load());
        EXPECT_EQ(code, quint64(KespServerFileChanged));
        EXPECT_EQ(contents(target), QByteArrayLiteral("the old file"));
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")));
        EXPECT_EQ(ResumeTransferMan::CheckDownloadResume(path, target, false), 0u);
    }
}

// The listed size is checked against the service's: a listing's 0 (what it
// makes of "-1", "x12" or "0") asks the file's details first, a size the
// details do not give either is a failure, and a size other than the
// file's, or a file that grew after the listing, never ends in a cut file
// reported as done. The old local file survives every failure.
TEST_F(DownloadFileTest, TheListedSizeIsCheckedAgainstTheServersFile) {
    const QByteArray eleven("eleven byte");
    struct Row {
        const char* what;
        QByteArray server;  // the service's file
        quint64 listed;     // the size the download is given
        std::function<void(vlmtest::Emulator&)> before;
        quint64 code;
        QByteArray result;  // the local file afterwards
    };
    const QByteArray old("the old file");
    const auto nothing = [](vlmtest::Emulator&) {};
    const Row rows[] = {
        {"listed -1, \"x12\" or 0 (0): the details give 11", eleven, 0, nothing, KespNoError, eleven},
        {"listed 0, no size in the details", eleven, 0,
         [](vlmtest::Emulator& e) { e.forceStatus(QStringLiteral("/api/file/GetFileDetail.aspx"), 0); },
         KespServerFileSizeUnknown, old},
        {"listed 0 and an empty file", QByteArray(""), 0, nothing, KespNoError, QByteArray()},
        {"listed 5", eleven, 5, nothing, KespServerFileChanged, old},
        {"the right size", eleven, 11, nothing, KespNoError, eleven},
        {"larger than the file", eleven, 20, nothing, KespIllegal, old},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString name = QStringLiteral("listed%1.txt").arg(n++);
        const QString path = place(name, row.server);
        TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
        const QString target = local(name);
        QDir().mkpath(QFileInfo(target).path());
        ASSERT_TRUE(vlmtest::writeFile(target, old));
        row.before(m_emu);
        EXPECT_EQ(download(path, row.listed, target), row.code);
        m_emu.clearFaults();
        EXPECT_EQ(contents(target), row.result);
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".part")) && row.code == KespServerFileChanged);
    }
    // A file that grew after the listing arrives whole or not at all.
    const QString path = place(QStringLiteral("grown.txt"), eleven);
    TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
    place(QStringLiteral("grown.txt"), eleven + "and more");
    const QString target = local(QStringLiteral("grown.txt"));
    ASSERT_TRUE(vlmtest::writeFile(target, old));
    EXPECT_EQ(download(path, quint64(eleven.size()), target), quint64(KespServerFileChanged));
    EXPECT_EQ(contents(target), old);
}

// Names too long for their ".part" (251 to 255 bytes) take a shortened
// partial name and arrive whole, in one stream and in ranges; nothing else
// is left in the folder.
TEST_F(DownloadFileTest, NamesUpTo255BytesArriveWhole) {
    struct Row {
        int nameBytes;
        quint64 size;
    };
    const Row rows[] = {{250, 5000}, {251, 5000}, {255, 5000}, {255, (4ull << 20) + 7}};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.nameBytes);
        QString name = QStringLiteral("n%1-").arg(n++);
        name += QString(row.nameBytes - name.size() - 4, QLatin1Char('x')) + QStringLiteral(".bin");
        ASSERT_EQ(QFile::encodeName(name).size(), row.nameBytes);
        const QByteArray bytes = patternBytes(qsizetype(row.size), 900 + n);
        const QString source = m_dir.filePath(QStringLiteral("long-source%1").arg(n));
        ASSERT_TRUE(vlmtest::writeFile(source, bytes));
        const QString path = QStringLiteral("/Documents/") + name;
        ASSERT_NE(m_emu.placeFile(m_user.name, QStringLiteral("\\Documents\\") + name, source, kServerDate), 0u);
        TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
        const QString folder = m_dir.filePath(QStringLiteral("long%1").arg(n));
        const QString target = folder + QLatin1Char('/') + name;
        ASSERT_EQ(download(path, row.size, target), KespNoError);
        EXPECT_EQ(contents(target), bytes);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }
}

// The partial file's name: whole up to 250 bytes; beyond, shortened to at
// most 255 bytes of whole characters, still ending in ".part", the same for
// the same name and apart for names that share the kept prefix.
TEST(DownloadPartName, LongNamesAreShortenedToStayUniqueAndWhole) {
    const QString dir = QStringLiteral("/tmp/d/");
    const QString n250 = QString(250, QLatin1Char('a'));
    EXPECT_EQ(ResumeTransferMan::DownloadPartOf(dir + n250), dir + n250 + QStringLiteral(".part"));
    const QString a = QString(254, QLatin1Char('a')) + QLatin1Char('1');
    const QString b = QString(254, QLatin1Char('a')) + QLatin1Char('2');
    const QString wide = QString(127, QChar(0x00E9)) + QString::fromUtf8("\xF0\x9F\x98\x80");  // 254 + 4 bytes
    QSet<QString> seen;
    for (const QString& name : {a, b, wide}) {
        const QString part = ResumeTransferMan::DownloadPartOf(dir + name);
        SCOPED_TRACE(part.toStdString());
        EXPECT_TRUE(part.startsWith(dir));
        EXPECT_TRUE(part.endsWith(QStringLiteral(".part")));
        const QByteArray partName = QFile::encodeName(part.mid(dir.size()));
        EXPECT_LE(partName.size(), 255);
        EXPECT_EQ(QFile::encodeName(QFile::decodeName(partName)), partName);  // no character cut in two
        EXPECT_EQ(ResumeTransferMan::DownloadPartOf(dir + name), part);
        seen.insert(part);
    }
    EXPECT_EQ(seen.size(), 3);
}

// Names no file should take are refused before any request and any byte:
// an empty name, control characters and terminal escapes (C0, DEL, C1),
// and a local folder in the file's place. Nothing is left behind.
TEST_F(DownloadFileTest, NamesThatNoFileShouldTakeAreRefusedBeforeAnyByte) {
    const QString out = m_dir.filePath(QStringLiteral("refused"));
    QDir().mkpath(out + QStringLiteral("/sub"));
    struct Row {
        const char* what;
        QString svr;
        QString local;
        quint64 code;
    };
    const Row rows[] = {
        {"an empty server name", QStringLiteral("/Documents/"), out + QStringLiteral("/"), KespInvalidFileName},
        {"an empty local name", QStringLiteral("/Documents/a.bin"), out + QStringLiteral("/"), KespInvalidFileName},
        {"an escape sequence", QStringLiteral("/Documents/a\x1b[2Jb.bin"), out + QStringLiteral("/a\x1b[2Jb.bin"),
         KespInvalidFileName},
        {"a newline", QStringLiteral("/Documents/a\nb.bin"), out + QStringLiteral("/a\nb.bin"), KespInvalidFileName},
        {"DEL", QStringLiteral("/Documents/a\x7f"), out + QStringLiteral("/a\x7f"), KespInvalidFileName},
        {"a C1 escape", QStringLiteral("/Documents/a") + QChar(0x9B) + QStringLiteral("2J"),
         out + QStringLiteral("/a") + QChar(0x9B) + QStringLiteral("2J"), KespInvalidFileName},
        {"an existing local folder", QStringLiteral("/Documents/sub"), out + QStringLiteral("/sub"), KespFileError},
    };
    m_emu.clearRequests();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(download(row.svr, 1000, row.local), row.code);
    }
    EXPECT_TRUE(m_emu.requests(kDF).isEmpty());
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("sub")});
    EXPECT_TRUE(QDir(out + QStringLiteral("/sub")).isEmpty());
}

// A failed download leaves a ".part" only where a later run goes on from it
// (with its resume record): a file above the resume size ended by a fault
// that passes. Names that no local file can take, names the service does
// not find, listed sizes and streams that do not match the file leave
// nothing; the old local file stays in every case.
TEST_F(DownloadFileTest, AFailedDownloadLeavesAPartOnlyWhereARunGoesOnFromIt) {
    struct Row {
        const char* what;
        QString name;     // the server's and the local name
        qsizetype bytes;  // the service's file: -1 none, -2 stored under a name no request can name
        quint64 listed;   // the size the download is given
        std::function<void(vlmtest::Emulator&)> fault;
        quint64 code;
        bool keepsPart;
    };
    const auto none = [](vlmtest::Emulator&) {};
    const QString longName = QString(296, QLatin1Char('L')) + QStringLiteral(".bin");  // 300 bytes
    const quint64 big = 1ull << 20;
    const Row rows[] = {
        {"a name of 300 bytes", longName, 5000, 5000, none, KespInvalidFileName, false},
        {"a name of 300 bytes in ranges", longName, qsizetype(big) * 4, big * 4, none, KespInvalidFileName, false},
        {"a name the service does not find", QStringLiteral("gone.bin"), -1, big, none, KespFileNotExist, false},
        {"a name holding a quote", QStringLiteral("say \"hi\".txt"), -2, 5000, none, KespFileNotExist, false},
        {"a name holding a backslash", QStringLiteral("C:\\x"), -2, 5000, none, KespFileNotExist, false},
        {"a listed size far above the file's", QStringLiteral("huge.bin"), 5000, 1ull << 40, none, KespIllegal, false},
        {"a stream that names another length", QStringLiteral("lying.bin"), qsizetype(big), big + 4096,
         [](vlmtest::Emulator& e) { e.clampDownloads(true); }, KespUnexpectedReply, false},
        {"a small file cut off", QStringLiteral("small.bin"), 100000, 100000,
         [](vlmtest::Emulator& e) { e.cutConnectionAfter(kDF, 5000, 1); }, KespNetError, false},
        {"a large file cut off", QStringLiteral("large.bin"), qsizetype(big), big,
         [](vlmtest::Emulator& e) { e.cutConnectionAfter(kDF, 300000, 1); }, KespNetError, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString folder = m_dir.filePath(QStringLiteral("left%1").arg(n++));
        const QString path = QStringLiteral("/Documents/") + row.name;
        if (row.bytes >= 0) {
            const QString source = m_dir.filePath(QStringLiteral("left-source%1").arg(n));
            ASSERT_TRUE(vlmtest::writeFile(source, patternBytes(row.bytes, 1200 + n)));
            ASSERT_NE(m_emu.placeFile(m_user.name, QStringLiteral("\\Documents\\") + row.name, source, kServerDate),
                      0u);
        } else if (row.bytes == -2) {
            // Stored under the name as it stands, which no request can name.
            const quint64 documents = m_emu.folderId(m_user.name, QStringLiteral("\\Documents"));
            ASSERT_NE(documents, 0u);
            ASSERT_NE(m_emu.placeRawItem(m_user.name, documents, row.name.toStdString(), false, patternBytes(5000, 7),
                                         kServerDate),
                      0u);
        }
        TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
        const QString target = folder + QLatin1Char('/') + row.name;
        QDir().mkpath(folder);
        const bool nameFits = QFile::encodeName(row.name).size() <= 255;
        if (nameFits) {
            ASSERT_TRUE(vlmtest::writeFile(target, "the old file"));
        }
        row.fault(m_emu);
        const quint64 code = download(path, row.listed, target);
        m_emu.clearFaults();
        m_emu.clampDownloads(false);
        session();
        EXPECT_EQ(code, row.code);
        QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        const QString part = ResumeTransferMan::DownloadPartOf(target);
        if (row.keepsPart) {
            EXPECT_TRUE(left.removeOne(QFileInfo(part).fileName())) << left.join(' ').toStdString();
            EXPECT_EQ(ResumeTransferMan::CheckDownloadResume(path, target, false), quint64(QFileInfo(part).size()));
        } else {
            EXPECT_EQ(ResumeTransferMan::CheckDownloadResume(path, target, false), 0u);
        }
        if (nameFits) {
            EXPECT_EQ(left, QStringList{row.name});
            EXPECT_EQ(contents(target), QByteArrayLiteral("the old file"));
        } else {
            EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
        }
    }
}

// A free user past the owner's download allowance is asked once per
// download, however many ranges cross it; a refusal stops every range and
// keeps the old file.
TEST_F(DownloadFileTest, TheQuotaPromptComesOncePerDownload) {
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    api.setUserType(QStringLiteral("F"));
    api.setMaxDownloadBytes(1 << 20);
    api.setTotalDownloadBytes(0);
    const QByteArray bytes = patternBytes((4 << 20) + 99, 61);
    const QString path = place(QStringLiteral("quota.bin"), bytes);
    const QString target = local(QStringLiteral("quota.bin"));
    {
        vlmtest::ScriptedPresenter presenter;
        for (int i = 0; i < 10; ++i) presenter.answer(1);  // OK: go on
        ASSERT_EQ(download(path, quint64(bytes.size()), target), KespNoError);
        EXPECT_EQ(contents(target), bytes);
        EXPECT_EQ(presenter.shown().size(), 1u);
    }
    {
        api.setTotalDownloadBytes(0);
        ASSERT_TRUE(vlmtest::writeFile(target, QByteArrayLiteral("the old file")));
        vlmtest::ScriptedPresenter presenter;
        presenter.answer(0);  // Upgrade ...
        presenter.answer(1);  // ... and Cancel instead of Retry
        EXPECT_EQ(download(path, quint64(bytes.size()), target), KespCancelled);
        EXPECT_EQ(contents(target), QByteArrayLiteral("the old file"));
        EXPECT_EQ(presenter.shown().size(), 2u);
    }
}

// Encrypted files placed by the test in the encrypted-file format: the
// download deciphers them to the original, with the key from the password
// store or from the user, in ranges (the header first) and in one stream.
TEST_F(DownloadFileTest, EncryptedFilesDecipherToTheOriginal) {
    const QByteArray password("sesame-key-1");
    setting(QStringLiteral("PasswordStoreKey"), QStringLiteral("771203brightowl5521"));
    // The store keeps the user's keys under the session's customer.
    PasswordMan::SetCustomerIDSource([] { return TransferApiUtil::shareTransferApiUtil().customerID(); });
    struct Row {
        const char* what;
        qsizetype plainSize;
        bool fromPrompt;
    };
    const Row rows[] = {
        // Typed keys first: the prompt keeps each file's key for its own path.
        {"ranges, typed key", (4 << 20) + 1, true},
        {"one stream, typed key", 333, true},
        {"one stream, stored key", 100 * 1024 + 7, false},
        {"ranges, stored key", (5 << 20) + 13, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QByteArray plain = patternBytes(row.plainSize, 900 + n);
        const QString name = QStringLiteral("secret%1.bin").arg(n++);
        const QString folder = QStringLiteral("/My Documents/My Encrypted Data");
        const QString path = place(name, encryptedForm(plain, password), folder);
        TransferApiUtil::sharePathTreeController().RefreshSvrPath(folder, false);
        KeyPrompt prompt{QString::fromUtf8(password)};
        EncryManager::SetEnterEncryKeyProc(row.fromPrompt ? &prompt : nullptr);
        PasswordMan store;
        if (!row.fromPrompt) {
            ASSERT_TRUE(store.SetUserPassword(password));
        }
        const QString target = local(name);

        const quint64 code = download(path, quint64(plain.size()) + 128, target);
        EncryManager::SetEnterEncryKeyProc(nullptr);
        ASSERT_EQ(code, KespNoError);
        EXPECT_EQ(contents(target), plain);
        EXPECT_EQ(prompt.asked.load(), row.fromPrompt ? 1 : 0);
    }
}

}  // namespace

namespace {

// The download of another process, killed with SIGKILL half-way: the next
// run here goes on from its ".part" (the record the download wrote when it
// began) and the file is whole. The other process is this test binary
// running DISABLED_DownloadFileChild.DownloadsWhatTheParentNames.
TEST_F(DownloadFileTest, KilledHalfWayItResumesFromThePart) {
    const quint64 size = 120ull << 20;
    const QByteArray bytes = patternBytes(qsizetype(size), 4242);
    const QString path = place(QStringLiteral("big.bin"), bytes);
    const QString target = local(QStringLiteral("big.bin"));
    QDir().mkpath(QFileInfo(target).path());
    m_emu.limitBandwidth(kDF, 12 << 20);

    QMap<QString, QString> env;
    env.insert(QStringLiteral("VLM_DOWNLOAD_CHILD"),
               QStringList{m_emu.hostPort(), m_user.name, m_user.password, path, QString::number(size), target}.join(
                   QLatin1Char('\n')));
    vlmtest::ChildProcess child;
    ASSERT_TRUE(
        vlmtest::startChildTest(child, QStringLiteral("DISABLED_DownloadFileChild.DownloadsWhatTheParentNames"), env));
    const QString part = target + QStringLiteral(".part");
    QElapsedTimer waited;
    waited.start();
    while (QFileInfo(part).size() < qint64(size / 3) && child.running() && waited.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(child.running()) << "the child ended before half-way: " << child.output().constData();
    child.kill();
    m_emu.clearFaults();
    const qint64 partSize = QFileInfo(part).size();
    ASSERT_GT(partSize, 0);
    ASSERT_LT(partSize, qint64(size));
    EXPECT_FALSE(QFileInfo::exists(target));

    m_emu.clearRequests();
    ASSERT_EQ(download(path, size, target), KespNoError);
    EXPECT_TRUE(sameFiles(target, stored(path)));
    quint64 first = size;
    for (const Span& s : spans()) first = qMin(first, s.start);
    EXPECT_EQ(first, quint64(partSize));
}

// A disk that fills up half-way, on both roads: the download fails with the
// local file error (no success with a cut file), the old local file stays as it was, and the
// ".part" keeps what arrived with its resume record; once there is room
// again the next download goes on from it and leaves neither behind. Run in
// a mount namespace of its own on a small tmpfs (the test starts itself
// there), else under a limit on the size of a file this process may write.
TEST_F(DownloadFileTest, AFullDiskFailsKeepsTheOldFileAndThePartForLater) {
    constexpr qint64 kRoom = 16 << 20;
    constexpr qint64 kFree = 3 << 20;  // what the filler leaves
    const QByteArray inner = qgetenv("VLM_TEST_TMPFS");
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QString folder;
    if (inner.isEmpty()) {
        QTemporaryDir mount;
        const QString filter = QStringLiteral("%1.%2").arg(
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()),
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        QByteArray output;
        const int code =
            vlmtest::runCommand(QStringLiteral("VLM_TEST_TMPFS='%1' unshare -rm sh -c "
                                               "'mount -t tmpfs -o size=%2 tmpfs \"$VLM_TEST_TMPFS\" || exit 77; "
                                               "exec \"$0\" --gtest_filter=\"$1\"' '%3' '%4' 2>&1")
                                    .arg(mount.path())
                                    .arg(kRoom)
                                    .arg(self, filter),
                                &output);
        if (code >= 0 && code != 77 && output.contains("[==========]")) {
            EXPECT_EQ(code, 0) << output.constData();
            EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
            return;
        }
        folder = m_dir.filePath(QStringLiteral("limited"));  // no mount namespace here
    } else {
        folder = QString::fromLocal8Bit(inner);
    }
    const bool tmpfs = !inner.isEmpty();
    const QString filler = QDir(folder).filePath(QStringLiteral("filler"));
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto fill = [&] {
        if (tmpfs) {
            ASSERT_TRUE(vlmtest::writeFile(filler, QByteArray(kRoom - kFree, 'f')));
        } else {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = old;
            small.rlim_cur = rlim_t(kFree);
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
    };
    const auto makeRoom = [&] {
        if (tmpfs)
            QFile::remove(filler);
        else
            setrlimit(RLIMIT_FSIZE, &old);
    };
    for (const bool ranges : {true, false}) {
        SCOPED_TRACE(ranges ? "ranges" : "one stream");
        setting(QStringLiteral("TransferThreadPool"), ranges ? QStringLiteral("1") : QStringLiteral("0"));
        const quint64 size = (6ull << 20) + 333;
        const QByteArray bytes = patternBytes(qsizetype(size), ranges ? 31 : 32);
        const QString name = ranges ? QStringLiteral("full-r.bin") : QStringLiteral("full-s.bin");
        const QString path = place(name, bytes);
        TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
        const QString target = QDir(folder).filePath(name);
        const QString part = target + QStringLiteral(".part");
        QDir().mkpath(folder);
        ASSERT_TRUE(vlmtest::writeFile(target, QByteArrayLiteral("the old file")));
        fill();
        const quint64 code = download(path, size, target);
        makeRoom();
        EXPECT_EQ(code, quint64(KespFileError));  // "A local file could not be read or written."
        EXPECT_EQ(contents(target), QByteArrayLiteral("the old file"));
        const qint64 kept = QFileInfo(part).size();
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, qint64(size));
        EXPECT_EQ(contents(part), bytes.left(kept)) << "the kept bytes are not the file's first bytes";
        EXPECT_EQ(ResumeTransferMan::CheckDownloadResume(path, target, false), quint64(kept));

        m_emu.clearRequests();
        ASSERT_EQ(download(path, size, target), KespNoError);
        EXPECT_EQ(contents(target), bytes);
        EXPECT_FALSE(QFileInfo::exists(part));
        EXPECT_EQ(ResumeTransferMan::CheckDownloadResume(path, target, false), 0u);
        quint64 first = size;
        for (const Span& s : spans()) first = qMin(first, s.start);
        EXPECT_EQ(first, quint64(kept)) << "the second download began again";
        QFile::remove(target);  // the room of the next road
    }
}

// Runs only when the test above starts it, in a process of its own.
TEST(DISABLED_DownloadFileChild, DownloadsWhatTheParentNames) {
    const QStringList args = qEnvironmentVariable("VLM_DOWNLOAD_CHILD").split(QLatin1Char('\n'));
    ASSERT_EQ(args.size(), 6);
    vlmtest::ChildClient client(args[0]);
    ASSERT_EQ(TransferApiUtil::Logon(args[1], args[2]), KespNoError);
    TransferInfo info;
    info.setSvrFile(args[3]);
    info.setBytes(args[4].toULongLong());
    info.setLocFile(args[5]);
    info.setProgress(std::make_shared<TrueProgressCallback>());
    TransferApiUtil::DownloadFile(&info);
}

}  // namespace

namespace {

// A paid file in bob's share, refused by the service with 15 (the number of
// refusals given by the test): the prompts shown and the requests sent.
class PaidDownload : public DownloadFileTest {
protected:
    struct Outcome {
        quint64 code = 0;
        int prompts = 0;
        int requests = 0;
        QByteArray bytes;
    };
    Outcome run(int refusals, std::initializer_list<int> answers) {
        const QString name = QStringLiteral("paid%1.bin").arg(m_runs++);
        const QByteArray bytes = patternBytes(200000, 31);
        place(name, bytes, QStringLiteral("/Music"), m_emu.secondUser().name);
        const QString path = QStringLiteral("//") + m_emu.secondUser().name + QStringLiteral("/Music/") + name;
        vlmtest::ScriptedPresenter presenter;
        for (const int a : answers) presenter.answer(a);
        m_emu.clearRequests();
        m_emu.forceStatus(kDF, KespDownloadPaidFile, refusals);
        Outcome out;
        out.code = download(path, quint64(bytes.size()), local(name));
        m_emu.clearFaults();
        out.prompts = int(presenter.shown().size());
        out.requests = int(m_emu.requests(kDF).size());
        out.bytes = contents(local(name));
        return out;
    }
    int m_runs = 0;
};

// Agree on the paid file's prompt (style 0) is a yes to paying: the request
// goes again, once; refused again, the download ends with the code.
TEST_F(PaidDownload, AgreeToPayRetriesOnce) {
    const QByteArray expected = patternBytes(200000, 31);
    Outcome once = run(1, {0});  // Agree
    EXPECT_EQ(once.code, KespNoError);
    EXPECT_EQ(once.prompts, 1);
    EXPECT_EQ(once.requests, 2);
    EXPECT_EQ(once.bytes, expected);

    TransferApiUtil::shareShowDlgMan().RemoveAll();
    Outcome always = run(-1, {0});
    EXPECT_EQ(always.code, KespDownloadPaidFile);
    EXPECT_EQ(always.prompts, 1);
    EXPECT_EQ(always.requests, 2);

    TransferApiUtil::shareShowDlgMan().RemoveAll();
    Outcome cancel = run(-1, {1});  // Cancel
    EXPECT_EQ(cancel.code, KespDownloadPaidFile);
    EXPECT_EQ(cancel.requests, 1);
}

// An account whose balance is below the file's price.
class PaidDownloadWithoutBalance : public PaidDownload {
protected:
    static void SetUpTestSuite() {
        s_seedDir = new QTemporaryDir;
        QFile in(vlmtest::Emulator::defaultSeedFile());
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QJsonObject seed = QJsonDocument::fromJson(in.readAll()).object();
        QJsonArray users = seed.value(QStringLiteral("users")).toArray();
        for (qsizetype i = 0; i < users.size(); ++i) {
            QJsonObject u = users[i].toObject();
            if (u.value(QStringLiteral("role")).toString() == QStringLiteral("normal")) {
                u.insert(QStringLiteral("cashBalance"), -2.5);
                users[i] = u;
            }
        }
        seed.insert(QStringLiteral("users"), users);
        const QString path = s_seedDir->filePath(QStringLiteral("seed.json"));
        ASSERT_TRUE(vlmtest::writeFile(path, QJsonDocument(seed).toJson()));
        s_emu = new vlmtest::Emulator(path);
    }
    static void TearDownTestSuite() {
        EmulatorClientTest::TearDownTestSuite();
        delete s_seedDir;
        s_seedDir = nullptr;
    }
    static QTemporaryDir* s_seedDir;
};
QTemporaryDir* PaidDownloadWithoutBalance::s_seedDir = nullptr;

// A remembered "go on without balance" retries the refused request without
// asking, once: the service refusing again ends the download with 15 rather
// than retrying for as long as it refuses.
TEST_F(PaidDownloadWithoutBalance, ARememberedAnswerRetriesOnce) {
    const QString share = QStringLiteral("//") + m_emu.secondUser().name + QStringLiteral("/Music/paid0.bin");
    TransferApiUtil::shareShowDlgMan().AddPaidFolderPath(share, 3, true);
    Outcome out = run(-1, {});
    EXPECT_EQ(out.code, KespDownloadPaidFile);
    EXPECT_EQ(out.prompts, 0);
    EXPECT_EQ(out.requests, 2);

    // Without a remembered answer: the deposit prompt; "Cancel all" ends it.
    TransferApiUtil::shareShowDlgMan().RemoveAll();
    out = run(-1, {2});
    EXPECT_EQ(out.code, KespDownloadPaidFile);
    EXPECT_EQ(out.prompts, 1);
    EXPECT_EQ(out.requests, 1);
}

// Each refusal of the end of a download (14 to 17), forced on the download
// page once per step: the box or the prompt of the code with the account's
// figures, the answer remembered per share where the code keeps one (14 by
// the sharing user, 15 by the shared folder), and a second request only
// where the answer, or the remembered one, goes on. Prices are 0: a balance
// of 12.5 covers them, one of -2.5 does not.
class DownloadEndPrompts : public DownloadFileTest {
protected:
    void SetUp() override {
        DownloadFileTest::SetUp();
        m_bundle.setStrings(
            QStringLiteral("resource"),
            {{QStringLiteral("KespNoDownloadBytesShare"), QStringLiteral("no bytes in the share")},
             {QStringLiteral("SharePaidNoCash"), QStringLiteral("the share needs a deposit")},
             {QStringLiteral("PublishPaidNoCash"), QStringLiteral("costs %.2f, deposit")},
             {QStringLiteral("PublishPaid"), QStringLiteral("costs %.2f of %.2f")},
             {QStringLiteral("NoDownloadBytes"), QStringLiteral("space %@ used %@ downloads %@ used %@")},
             {QStringLiteral("NotEnoughBalance"), QStringLiteral("costs %.2f of %.2f, deposit")},
             {QStringLiteral("RetryTextDeposite"), QStringLiteral("retry after the deposit")},
             {QStringLiteral("RetryTextUpgrage"), QStringLiteral("retry after the upgrade")}});
        LoadString::shareLoadString().reset();
        TransferApiUtil::shareShowDlgMan().RemoveAll();
    }
    void TearDown() override {
        TransferApiUtil::shareShowDlgMan().RemoveAll();
        LoadString::shareLoadString().reset();
        DownloadFileTest::TearDown();
    }

    enum class Where { Own, BobsMusic, TomsWork };
    struct Step {
        const char* what;
        Where where;
        double cash;
        std::vector<int> answers;
        // What was shown, in order: "box: <text>" or "prompt <style>: <text>".
        QStringList shown;
        bool retried;
    };

    // Downloads a new file of the place with the code forced once and checks
    // the step's outcome.
    void run(quint64 code, const Step& step) {
        SCOPED_TRACE(step.what);
        const QString name = QStringLiteral("end%1.bin").arg(m_runs++);
        const QByteArray bytes = patternBytes(150000, quint64(m_runs));
        QString path;
        switch (step.where) {
            case Where::Own:
                path = place(name, bytes);
                break;
            case Where::BobsMusic:
                place(name, bytes, QStringLiteral("/Music"), m_emu.secondUser().name);
                path = QStringLiteral("//") + m_emu.secondUser().name + QStringLiteral("/Music/") + name;
                break;
            case Where::TomsWork:
                place(name, bytes, QStringLiteral("/Work"), m_emu.twoFactorUser().name);
                path = QStringLiteral("//") + m_emu.twoFactorUser().name + QStringLiteral("/Work Files/") + name;
                break;
        }
        // The account's figures once the file is placed (what it takes of
        // the space would change them).
        vlmtest::EmulatorAccount account;
        account.cashBalance = step.cash;
        account.maxSpace = kMaxSpace;
        account.usedSpace = kUsedSpace;
        account.maxDownloadBytes = kMaxDownload;
        account.usedDownloadBytes = kUsedDownload;
        m_emu.setAccount(m_user.name, account);
        vlmtest::ScriptedPresenter presenter;
        for (const int a : step.answers) presenter.answer(a);
        m_emu.clearRequests();
        m_emu.forceStatus(kDF, int(code), 1);
        const quint64 result = download(path, quint64(bytes.size()), local(name));
        m_emu.clearFaults();

        QStringList shown;
        for (const vlmtest::ScriptedPresenter::Shown& s : presenter.shown()) {
            if (s.kind == vlmtest::ScriptedPresenter::Kind::Alert) {
                shown << QStringLiteral("box: ") + s.informative;
                continue;
            }
            int style = -1;
            for (const int candidate : {0, 1, 2, 4, 9})
                if (s.buttons == PaidDialog::SetDialogLayoutWithStyle(candidate)) style = candidate;
            shown << QStringLiteral("prompt %1: %2").arg(style).arg(s.informative);
        }
        EXPECT_EQ(shown, step.shown);
        EXPECT_EQ(presenter.pendingAnswers(), 0u);
        EXPECT_EQ(m_emu.requests(kDF).size(), step.retried ? 2 : 1);
        if (step.retried) {
            EXPECT_EQ(result, KespNoError);
            EXPECT_EQ(contents(local(name)), bytes);
        } else {
            EXPECT_EQ(result, code);
            EXPECT_FALSE(QFileInfo::exists(local(name)));
        }
    }
    void runAll(quint64 code, std::initializer_list<Step> steps) {
        TransferApiUtil::shareShowDlgMan().RemoveAll();
        for (const Step& step : steps) run(code, step);
    }
    static constexpr qint64 kMaxSpace = qint64(2) << 30;
    static constexpr qint64 kUsedSpace = qint64(5) << 20;
    static constexpr qint64 kMaxDownload = qint64(700) << 20;
    static constexpr qint64 kUsedDownload = qint64(699) << 20;
    int m_runs = 0;
};

constexpr double kCovered = 12.5;
constexpr double kShort = -2.5;

// 14, the sharing user has no download bytes left. Covered by the balance:
// a box, remembered as "no" for the sharing user. Not covered: the deposit
// prompt; Deposit and Retry go on once and are remembered, after which that
// user's files end without asking (as a remembered answer of 14 does);
// Cancel is not remembered.
TEST_F(DownloadEndPrompts, ShareWithoutDownloadBytes) {
    const QString box = QStringLiteral("box: no bytes in the share");
    const QString deposit = QStringLiteral("prompt 1: the share needs a deposit");
    const QString retry = QStringLiteral("prompt 9: retry after the deposit");
    runAll(KespNoDownloadBytesShare,
           {
               {"covered: the box", Where::BobsMusic, kCovered, {0}, {box}, false},
               {"covered: remembered for bob", Where::BobsMusic, kCovered, {}, {}, false},
               {"covered: tom's share asks", Where::TomsWork, kCovered, {0}, {box}, false},
               {"short: deposit, retry", Where::BobsMusic, kShort, {0, 0}, {deposit, retry}, true},
               {"short: remembered for bob", Where::BobsMusic, kShort, {}, {}, false},
               {"short: tom's share asks, cancel", Where::TomsWork, kShort, {1}, {deposit}, false},
               {"short: asked again, cancel all", Where::TomsWork, kShort, {2}, {deposit}, false},
           });
}

// 15, a paid file. Covered: Agree or Cancel, each remembered for the shared
// folder (Agree goes on, then and later). Not covered: the deposit prompt;
// Deposit and Retry go on and are remembered; Cancel All is not.
TEST_F(DownloadEndPrompts, PaidFile) {
    const QString agree = QStringLiteral("prompt 0: costs 0.00 of 12.50");
    const QString deposit = QStringLiteral("prompt 1: costs 0.00, deposit");
    const QString retry = QStringLiteral("prompt 9: retry after the deposit");
    runAll(KespDownloadPaidFile,
           {
               {"covered: cancel", Where::BobsMusic, kCovered, {1}, {agree}, false},
               {"covered: the cancel remembered for bob's music", Where::BobsMusic, kCovered, {}, {}, false},
               {"covered: tom's folder asks, agree", Where::TomsWork, kCovered, {0}, {agree}, true},
               {"covered: the agreement remembered", Where::TomsWork, kCovered, {}, {}, true},
               {"short: deposit, retry", Where::BobsMusic, kShort, {0, 0}, {deposit, retry}, true},
               {"short: remembered for bob's music", Where::BobsMusic, kShort, {}, {}, true},
               {"short: tom's folder asks, cancel all", Where::TomsWork, kShort, {2}, {deposit}, false},
               {"short: asked again", Where::TomsWork, kShort, {1}, {deposit}, false},
           });
}

// 16, no download bytes left: the subscription prompt with the account's
// space and download figures, asked at every download.
TEST_F(DownloadEndPrompts, NoDownloadBytes) {
    const QString subscribe =
        QStringLiteral("prompt 2: space %1 used %2 downloads %3 used %4")
            .arg(Functions::FormatSizeToString(kMaxSpace), Functions::FormatSizeToString(kUsedSpace),
                 Functions::FormatSizeToString(kMaxDownload), Functions::FormatSizeToString(kUsedDownload));
    const QString retry = QStringLiteral("prompt 9: retry after the upgrade");
    runAll(KespNoDownloadBytes,
           {
               {"subscribe, retry", Where::Own, kCovered, {0, 0}, {subscribe, retry}, true},
               {"cancel", Where::Own, kCovered, {1}, {subscribe}, false},
               {"asked again, subscribe, cancel", Where::Own, kCovered, {0, 1}, {subscribe, retry}, false},
           });
}

// 17, a balance below the price: the deposit prompt with the price and the
// balance, asked at every download.
TEST_F(DownloadEndPrompts, BalanceBelowThePrice) {
    const QString deposit = QStringLiteral("prompt 4: costs 0.00 of 12.50, deposit");
    const QString retry = QStringLiteral("prompt 9: retry after the deposit");
    runAll(KespNotEnoughBalance, {
                                     {"deposit, retry", Where::BobsMusic, kCovered, {0, 0}, {deposit, retry}, true},
                                     {"cancel", Where::BobsMusic, kCovered, {1}, {deposit}, false},
                                     {"asked again", Where::BobsMusic, kCovered, {1}, {deposit}, false},
                                 });
}

}  // namespace
