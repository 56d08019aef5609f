// The drop box (logs sent to support): its address, and uploads through it
// against the service emulator.
#include "UploadTestFixture.h"

#include <ClientTest.h>

#include <ProgressCallback.h>
#include <ResultCode.h>
#include <TestBytes.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

namespace {

// Both the text looked for in the built address and the filter for the emulator's request list,
// delays and forced replies, so one value ties all these tests to the same page.
const QString kDropBoxPage = QStringLiteral("/api/file/Upload_dropbox.aspx");
// The backslash separates two folder levels: boxed() finds the stored file under ann/DedOD...,
// with a slash in its place. The spaces also give the address something to escape.
const QString kFolder = QStringLiteral("ann\\DedOD 2024-05-01 10-00-00");

// The query of an address, each value decoded.
QMap<QString, QString> queryOf(const QString& address) {
    QMap<QString, QString> out;
    const QString query = address.mid(address.indexOf(QLatin1Char('?')) + 1);
    // Splitting comes before decoding, so an escaped & or = inside a value can't break a pair. For
    // Name=a%26b%3Dc the cut is at the first =, and only then does the value become a&b=c.
    for (const QString& pair : query.split(QLatin1Char('&'))) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // A pair without = gives eq == -1, and the whole text becomes both key and value. A
        // repeated key keeps its last value.
        out.insert(pair.left(eq), TransferApiUtil::DecodeURL(pair.mid(eq + 1)));
    }
    return out;
}

class DropBox : public vlmtest::UploadTest {
protected:
    void SetUp() override {
        UploadTest::SetUp();
        logOn();
    }
};

}  // namespace

TEST_F(DropBox, TheAddressCarriesEveryValueEscaped) {
    TransferApiUtil& self = TransferApiUtil::shareTransferApiUtil();
    // Read once before the user name changes, so the loop also shows that uniqueID doesn't follow
    // the name.
    const QString customer = self.customerID();
    // Names with the characters that would cut the address or change a value.
    for (const char* name : {"ann", "a&b=c", "x#y", "p+q r", "50%"}) {
        SCOPED_TRACE(name);
        self.setUserName(QString::fromUtf8(name));
        for (bool zip : {false, true}) {
            const QString address =
                TransferApiUtil::getURLAfterLogon(true, kFolder + QStringLiteral(" #1&2"), false, zip);
            ASSERT_TRUE(address.contains(kDropBoxPage)) << address.toStdString();
            // A raw # would start the fragment and cut off the rest of the query. The folder
            // suffix puts one in every round, even for the plain name ann.
            EXPECT_FALSE(address.contains(QLatin1Char('#')));
            const QMap<QString, QString> q = queryOf(address);
            EXPECT_EQ(q.value(QStringLiteral("sesID")), self.sessionID());
            EXPECT_EQ(q.value(QStringLiteral("dropboxID")), QStringLiteral("support"));
            EXPECT_EQ(q.value(QStringLiteral("Name")), QString::fromUtf8(name));
            EXPECT_EQ(q.value(QStringLiteral("Subfolder")), kFolder + QStringLiteral(" #1&2"));
            EXPECT_EQ(q.value(QStringLiteral("uniqueID")), customer);
            EXPECT_EQ(q.contains(QStringLiteral("compress")), zip);
        }
    }
    // The name lives in the shared instance and would otherwise stay at 50% after this test.
    self.setUserName(m_user);
}

namespace {

QByteArray textBytes(qsizetype n, int seed) {
    static const char* const kWords[] = {"upload ", "part ", "session ", "reply\n", "folder ", "12345 ", "log: "};
    QByteArray b;
    b.reserve(n + 16);
    // The same n and seed give the same text. With seed 1 the indexes start 1, 6, 4: "part ",
    // "log: ", "folder ". The i / 11 term shifts the sequence every 11 words, so it isn't one
    // fixed cycle of seven. The last word can overshoot n by up to 7 bytes, which the reserve
    // covers and truncate() removes.
    for (int i = 0; b.size() < n; ++i) b += kWords[(i * 5 + seed + i / 11) % 7];
    b.truncate(n);
    return b;
}

}  // namespace

class DropBoxUpload : public DropBox {
protected:
    quint64 upload(const QString& locFile, std::shared_ptr<TrueProgressCallback> progress = nullptr) {
        TransferInfo info;
        info.setLocFile(locFile);
        // The service receives only the folder part as Subfolder; the file name after the last
        // slash comes from the local file.
        info.setSvrFile(kFolder + QLatin1Char('/') + QFileInfo(locFile).fileName());
        info.setProgress(std::move(progress));
        UploadFileInfo uploadInfo;
        // This flag sends the upload to the drop box page instead of the ordinary upload page.
        uploadInfo.setBDropBox(true);
        return TransferApiUtil::UploadFile(&info, &uploadInfo);
    }
    QString local(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(vlmtest::writeFile(path, bytes));
        return path;
    }
    // The path is built from dropboxID, then the user name, then the subfolder, so it holds only
    // while ann is logged on.
    QString boxed(const QString& name) const {
        return m_emu.dropboxDir() + QStringLiteral("/support/ann/DedOD 2024-05-01 10-00-00/") + name;
    }
};

TEST_F(DropBoxUpload, LogsArriveWholeAndAnEmptyFileSendsNothing) {
    // Sizes around the gzip threshold of a part and beyond the size where
    // parts go in parallel; text compresses, random bytes do not.
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {
        {"one.txt", textBytes(1, 1)},
        {"small.txt", textBytes(4095, 2)},
        {"VLMLog.txt", textBytes(300000, 3)},
        {"crash.bin", vlmtest::patternBytes(600000, 4)},
        {"OldVLMLog.txt", textBytes(3500000, 5)},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        // Requests of the previous file must go first, or sent.first() would describe that one.
        m_emu.clearRequests();
        const QString path = local(QString::fromLatin1(f.name), f.bytes);
        ASSERT_EQ(upload(path), KespNoError);
        EXPECT_EQ(vlmtest::readFile(boxed(QString::fromLatin1(f.name))), f.bytes);
        const QList<vlmtest::EmulatorRequest> sent = m_emu.requests(kDropBoxPage);
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.first().param(QStringLiteral("Subfolder")), kFolder);
        EXPECT_TRUE(m_emu.requests(QStringLiteral("/api/file/Upload.aspx")).isEmpty());
    }
    m_emu.clearRequests();
    EXPECT_EQ(upload(local(QStringLiteral("empty.txt"), QByteArray())), KespNoError);
    EXPECT_TRUE(m_emu.requests(kDropBoxPage).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(boxed(QStringLiteral("empty.txt"))));
}

TEST_F(DropBoxUpload, RepliesOfTheDropBoxBecomeCodes) {
    const QString path = local(QStringLiteral("VLMLog.txt"), textBytes(5000, 7));
    // The 5000 bytes travel in one request, so the request count equals the number of attempts.
    // With status 1 forced once, the second attempt succeeds; forced twice, the second attempt
    // fails too and the upload ends with KespNotLogon, without a third.
    const struct {
        int status;  // -1: a reply without a status
        int count;
        quint64 code;
        int requests;
    } rows[] = {
        {-1, 1, KespNoError, 1},  // a reply without a status counts as stored
        {80, 1, KespFileLockedByOther, 1}, {7, 1, 7, 1}, {1, 1, KespNoError, 2},  // one renewal, the part once more
        {1, 2, KespNotLogon, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "status " << row.status << " x" << row.count);
        m_emu.clearRequests();
        m_emu.forceUploadStatus(row.status, row.count, kDropBoxPage);
        EXPECT_EQ(upload(path), row.code);
        EXPECT_EQ(m_emu.requests(kDropBoxPage).size(), row.requests);
        // A count of 0 ends the forcing, so no unused reply reaches the next row.
        m_emu.forceUploadStatus(0, 0, kDropBoxPage);
    }
    session();
}

TEST_F(DropBoxUpload, AFileThatGoesAwayMidwayEndsWithTheReadersCode) {
    // The first part waits at the service while the file is deleted: the
    // reader cannot read the next part.
    const QString path = local(QStringLiteral("gone.bin"), vlmtest::patternBytes(2000000, 9));
    // Only the first request is held, for 800 ms. The file is removed about 300 ms after the
    // thread starts, while that request is still waiting.
    m_emu.setDelay(kDropBoxPage, 800, 1);
    quint64 code = 0;
    // The thread variable hides the fixture's upload(), hence this->. The lambda writes code by
    // reference, so it may be read only after join().
    std::thread upload([&] { code = this->upload(path); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(QFile::remove(path));
    upload.join();
    EXPECT_TRUE(code == KespUnexpectedReply || code == KespFileError) << code;
}
