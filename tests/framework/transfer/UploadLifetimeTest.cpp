// How long the parts of a parallel upload live: an upload that ends early
// (a part refused by the service, or the user's cancel) while other parts
// are still on their way returns only once every part it started has
// ended. The parts work on the upload's own objects (its reader, its
// digest, its record of the upload), which are gone once it returns.
#include <ClientTest.h>

#include <GZipFile.h>
#include <ProgressCallback.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace {

const QString kUploadPage = QStringLiteral("/api/file/Upload.aspx");

QByteArray randomBytes(qsizetype n, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i + 4 <= n; i += 4) {
        const quint32 v = gen.generate();
        std::memcpy(b.data() + i, &v, 4);
    }
    return b;
}

// Counts the reports of accepted parts (one per part the service took) and
// runs a step at a given report, on the thread of the part that makes it.
class PartReports : public TrueProgressCallback {
public:
    explicit PartReports(std::function<void(int)> step) : m_step(std::move(step)) {}
    bool DoProgress(quint64 bytes, const QString& message) override {
        m_step(++m_reports);
        return TrueProgressCallback::DoProgress(bytes, message);
    }
    int reports() const { return m_reports.load(); }

private:
    std::function<void(int)> m_step;
    std::atomic<int> m_reports{0};
};

class UploadLifetime : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        EmulatorClientTest::SetUp();
        const vlmtest::EmulatorUser ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        session();
        // Parts of 131,072 bytes, at most two at once; no digest, so that
        // every progress report is a part's.
        m_bundle.updateSettings({{QStringLiteral("ChangeSpeed"), QStringLiteral("0")},
                                 {QStringLiteral("SupportMD5"), QStringLiteral("0")}});
    }
    void TearDown() override {
        m_emu.clearFaults();
        GZipFile::shareGzipFile().setFilterZipArray({});
        EmulatorClientTest::TearDown();
    }

    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(UploadLifetime, AnUploadEndedEarlyReturnsOnlyAfterEveryPartItStartedHasEnded) {
    // Once the first part (which travels alone) is in, the next part is held
    // at the service for a second and every later one for 150 ms: while
    // the held part is out, the upload ends, either because the held part
    // is refused once it is answered (the parts beside it keep going until
    // then) or because the user cancels meanwhile.
    const struct Case {
        const char* name;
        bool refused;  // else cancelled at the third report
        bool gzip;
        quint64 code;
    } cases[] = {
        {"refused.bin", true, true, KespPermissionDenied},
        {"cancelled.zip", false, false, KespCancelled},
    };
    GZipFile::shareGzipFile().setFilterZipArray({QStringLiteral("zip")});
    quint32 seed = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = m_dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(vlmtest::writeFile(file, randomBytes(4 << 20, ++seed)));
        ASSERT_EQ(GZipFile::shareGzipFile().IsNeedZip(file), c.gzip);
        m_emu.clearFaults();
        m_emu.clearRequests();
        std::shared_ptr<PartReports> progress;
        progress = std::make_shared<PartReports>([&, refused = c.refused](int report) {
            if (report == 1) {
                vlmtest::EmulatorFault held;
                held.delayMs = 1000;
                held.times = 1;
                if (refused) {
                    held.forcedStatus = 10;  // no right to the folder
                    held.forcedStatusCount = 1;
                }
                m_emu.setFault(kUploadPage, held);
                m_emu.setDelay(QStringLiteral("*"), 150);
            }
            if (report == 3 && !refused) progress->setBCancelled(true);
        });

        TransferInfo info;
        info.setLocFile(file);
        info.setSvrFile(QStringLiteral("/Documents/") + QString::fromLatin1(c.name));
        info.setProgress(progress);
        UploadFileInfo uploadInfo;
        const quint64 code = TransferApiUtil::UploadFile(&info, &uploadInfo);
        // Taken at once: a part still out now would report after this.
        const int reports = progress->reports();
        const qsizetype parts = m_emu.requests(kUploadPage).size();

        EXPECT_EQ(code, c.code);
        // The held part and at least one beside it were sent, and the upload
        // stopped well before the file's 32 parts.
        EXPECT_GE(parts, 3);
        EXPECT_LT(parts, 32);
        // Every part that reached the service had its answer read before the
        // upload returned: each accepted one reported.
        EXPECT_EQ(reports, parts - (c.refused ? 1 : 0));
    }
}

// A row stopped and resumed at once: the stopped run's first part has gone
// out whole, and the service acts on it only a second later. The stopped
// run ends once that part is answered, and the resumed run of the same file
// waits for that end, so the late part never begins the ".part" again under
// the resumed run's parts (which then find the partial file gone). Every
// request is held 150 ms, so that the resumed run would still be sending
// when the late part is acted on.
TEST_F(UploadLifetime, ARunResumedAtOnceIsNotHurtByTheStoppedRunsLatePart) {
    const QByteArray bytes = randomBytes(2 << 20, 90);
    const QString file = m_dir.filePath(QStringLiteral("resumed.bin"));
    ASSERT_TRUE(vlmtest::writeFile(file, bytes));
    const QString svrFile = QStringLiteral("/Documents/resumed.bin");
    const auto run = [&](const std::shared_ptr<TrueProgressCallback>& progress) {
        TransferInfo info;
        info.setLocFile(file);
        info.setSvrFile(svrFile);
        info.setProgress(progress);
        UploadFileInfo uploadInfo;
        return TransferApiUtil::UploadFile(&info, &uploadInfo);
    };
    m_emu.setDelay(kUploadPage, 1000, 1);
    m_emu.setDelay(QStringLiteral("*"), 150);
    m_emu.clearRequests();

    auto stopped = std::make_shared<TrueProgressCallback>();
    std::atomic<quint64> stoppedCode{KespNoError};
    std::thread first([&] { stoppedCode = run(stopped); });
    // The service has the first part's whole body once it logs the request.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_emu.requests(kUploadPage).isEmpty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool sent = !m_emu.requests(kUploadPage).isEmpty();
    stopped->setBCancelled(true);
    const quint64 resumedCode = run(std::make_shared<TrueProgressCallback>());
    first.join();
    ASSERT_TRUE(sent);

    EXPECT_EQ(stoppedCode.load(), KespCancelled);
    EXPECT_EQ(resumedCode, KespNoError);
    const QString stored = m_emu.storedFilePath(m_emu.normalUser().name, QStringLiteral("\\Documents\\resumed.bin"));
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_EQ(vlmtest::readFile(stored), bytes);
    EXPECT_TRUE(
        m_emu.storedFilePath(m_emu.normalUser().name, QStringLiteral("\\Documents\\resumed.bin.part")).isEmpty());
}
