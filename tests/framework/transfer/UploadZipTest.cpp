// The gzip road of an upload against the service emulator: files stored
// whole on every road (in sequence, parallel parts, compressed or not), the
// parts readable by python's gzip, the file changed or gone while it is
// read, cut connections, the part pool's limit, a lost session, an
// encrypted upload downloaded again, a resumed upload, and which files are
// gzipped.
#include "UploadTestFixture.h"

#include <ClientTest.h>

#include <EncryManager.h>
#include <GZipFile.h>
#include <PasswordMan.h>
#include <PathTreeController.h>
#include <ProgressCallback.h>
#include <ResultCode.h>
#include <ResumeTransferMan.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>
#include <VLMMD5.h>

#include <PropertyList.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using namespace vlmtest::upload;

// Joins eight short words in a seeded random order, so the same seed gives the same text and the
// text compresses well, unlike randomBytes. The longest word has 7 characters, so the loop passes
// n by at most 6 bytes, within the 16 reserved, before truncate cuts the excess.
QByteArray textBytes(qsizetype n, quint32 seed) {
    static const char* const kWords[] = {"upload ", "part ", "offset ", "the ", "file\n", "reader ", "of ", "2026 "};
    QRandomGenerator gen(seed);
    QByteArray b;
    b.reserve(n + 16);
    while (b.size() < n) b += kWords[gen.bounded(8)];
    b.truncate(n);
    return b;
}

// The mark is read from the query, so it works without parsing the body.
bool compressed(const vlmtest::EmulatorRequest& request) { return request.query.contains("&compress=true"); }

// Sets both times of the file to now and leaves its bytes and size alone, so a test can change the
// time stamp and nothing else. False when the call fails.
bool touch(const QString& path) {
    struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// The plain bytes of a file in the encrypted format, read the format's way
// (header fields, AES-128 of every whole block under the password, the tail
// complemented); null when the header does not fit the password.
QByteArray plainOfEncryptedForm(const QByteArray& stored, const QByteArray& password) {
    // The 128 header bytes must all be there before word() reads them; a shorter file counts as
    // not encrypted.
    if (stored.size() < 128) return QByteArray();
    // Reads four bytes, lowest first: 80 00 00 00 gives 128, whatever the byte order of the
    // machine.
    auto word = [&](int at) {
        quint32 v = 0;
        for (int k = 0; k < 4; ++k) v |= quint32(quint8(stored[at + k])) << (8 * k);
        return v;
    };
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(password.constData()), uInt(password.size())));
    // Three header words have to fit: the header's own length, a fixed value and zlib's CRC-32 of
    // the password. With a wrong password the CRC differs, and the result is null rather than
    // garbage.
    if (word(0) != 128 || word(4) != 0x01321AF2u || word(8) != crc) return QByteArray();
    const QByteArray body = stored.mid(128);
    QByteArray plain = body;
    unsigned char key[16] = {};
    // A password shorter than 16 bytes is filled up with zeros and a longer one is cut. The 12
    // characters used in the test below leave four zero bytes at the end of the key.
    std::memcpy(key, password.constData(), size_t(qMin<qsizetype>(16, password.size())));
    // Rounds down to whole AES blocks: a body of 700001 bytes gives 700000, and one byte is left
    // for the loop at the end.
    const int whole = int(body.size() / 16 * 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    // The format has no padding. With padding on, OpenSSL would hold back the last block until a
    // final call, and that block would be missing from plain.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int out = 0;
    if (whole > 0)
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &out,
                          reinterpret_cast<const unsigned char*>(body.constData()), whole);
    EVP_CIPHER_CTX_free(ctx);
    // The tail is shorter than a block, so it is not AES but each byte inverted: 0x9E on disk is
    // 0x61, an 'a'.
    for (qsizetype i = whole; i < body.size(); ++i) plain[i] = char(~quint8(body[i]));
    return plain;
}

class NoKeyPrompt : public EncryKeyPrompt {
public:
    // Answers every request with false and leaves the key string untouched; the counter lets a
    // test prove that the prompt was reached.
    bool EnterEncryKeyProc(QString&, bool) override {
        ++asked;
        return false;
    }
    std::atomic<int> asked{0};
};

class GzipRoad : public vlmtest::UploadTest {
protected:
    void SetUp() override {
        UploadTest::SetUp();
        logOn();
    }
    // Undoes what a test may have set outside its own members. The filter list sits in the shared
    // GZipFile and would carry over into the next test, and the prompt is a raw pointer that may
    // refer to an object on a test's stack.
    void TearDown() override {
        m_emu.keepGzipParts(QString());
        m_emu.clearFaults();
        EncryManager::SetEnterEncryKeyProc(nullptr);
        GZipFile::shareGzipFile().setFilterZipArray({});
        UploadTest::TearDown();
    }
    static bool sameFiles(const QString& a, const QString& b) {
        // cmp exits with 0 only for equal bytes. The empty path that storedPath gives when nothing
        // is stored counts as different, so a missing file cannot pass as a match.
        return !a.isEmpty() && !b.isEmpty() && vlmtest::runCommand(QStringLiteral("cmp -s '%1' '%2'").arg(a, b)) == 0;
    }
    // The kept gzip parts inflated by python's gzip module, in offset order,
    // into one file.
    QString inflatedByPython(const QString& partsDir) {
        const QString out = m_dir.filePath(QStringLiteral("inflated-%1").arg(++m_inflated));
        // Sorts by the number in front of the first dot: as text, 1048576 would come before 131072
        // and the parts would be joined in the wrong order. gzip.decompress raises an error on a
        // damaged stream, which ends the script with a non-zero exit code.
        const QString script = QStringLiteral(
            "import gzip, os, sys\n"
            "d = sys.argv[1]\n"
            "names = sorted(os.listdir(d), key=lambda n: int(n.split('.')[0]))\n"
            "with open(sys.argv[2], 'wb') as out:\n"
            "    for n in names:\n"
            "        with open(os.path.join(d, n), 'rb') as f:\n"
            "            out.write(gzip.decompress(f.read()))\n");
        const QString scriptPath = m_dir.filePath(QStringLiteral("inflate.py"));
        EXPECT_TRUE(vlmtest::writeFile(scriptPath, script.toUtf8()));
        EXPECT_EQ(vlmtest::runCommand(QStringLiteral("python3 '%1' '%2' '%3'").arg(scriptPath, partsDir, out)), 0);
        return out;
    }

    int m_inflated = 0;
};

}  // namespace

// Runs each case through the same checks: the stored bytes, the progress count, the fields of each
// logged part, the kept gzip parts, and last that no resume record is left. The cases share one
// logon and one emulator, so settings and logs are set anew for each.
TEST_F(GzipRoad, FilesArriveWholeOnEveryRoad) {
    const qint64 kMiB = 1 << 20;
    const struct Case {
        const char* what;
        const char* name;
        bool text;
        qint64 size;
        const char* pool;  // "TransferThreadPool"
        // Whether the parts should go gzipped. Random data is expected to be gzipped as well,
        // since the choice rests on type and size, not on how well the bytes compress.
        bool zipped;
    } cases[] = {
        {"in sequence, text", "seq.txt", true, 524289, "0", true},
        {"in sequence, random", "seq.bin", false, 2 * kMiB + 3, "0", true},
        {"parallel, just above the threshold", "edge.txt", true, 3169281, "1", true},
        {"parallel, random", "par.bin", false, 6 * kMiB + 5, "1", true},
        {"a type compressed already, parallel", "photo.jpg", false, 4 * kMiB, "1", false},
        {"50 MiB of text", "big.txt", true, 50 * kMiB, "1", true},
        {"50 MiB of random data", "big.bin", false, 50 * kMiB + 1, "1", true},
    };
    // "JPG" is listed in capitals while the case is photo.jpg, so the case also needs a match that
    // ignores capitals.
    GZipFile::shareGzipFile().setFilterZipArray({QStringLiteral("zip"), QStringLiteral("JPG")});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setting("TransferThreadPool", c.pool);
        const QString name = QString::fromLatin1(c.name);
        // Only the chosen branch is evaluated, so n rises once per case. It serves as the seed and
        // then as the number of the parts folder.
        const QString file = local(name, c.text ? textBytes(c.size, quint32(++n)) : randomBytes(c.size, quint32(++n)));
        const QString partsDir = m_dir.filePath(QStringLiteral("parts-%1").arg(n));
        ASSERT_TRUE(QDir().mkpath(partsDir));
        m_emu.keepGzipParts(partsDir);
        // Without this the log would still hold the parts of the case before, and first(), last()
        // and the offset check would mix two uploads.
        m_emu.clearRequests();
        auto progress = std::make_shared<TrueProgressCallback>();
        progress->setThisSize(quint64(c.size));
        const QString server = QStringLiteral("/Documents/") + name;
        ASSERT_EQ(upload(file, server, progress), KespNoError);
        EXPECT_TRUE(sameFiles(storedPath(server), file));
        // Progress counts local bytes, each part once, however the parts ran.
        EXPECT_EQ(progress->sentSize(), quint64(c.size));
        const QList<vlmtest::EmulatorRequest> parts = m_emu.requests(kUploadPage);
        ASSERT_FALSE(parts.isEmpty());
        for (const vlmtest::EmulatorRequest& part : parts) {
            EXPECT_EQ(compressed(part), c.zipped);
            // The size sent is that of the whole local file, also when the part itself is gzipped.
            EXPECT_EQ(field(part, "fileSize"), QString::number(c.size));
        }
        if (c.zipped) {
            // Each part is one gzip stream that python reads; together the
            // whole file.
            EXPECT_TRUE(sameFiles(inflatedByPython(partsDir), file));
        }
        if (QLatin1String(c.pool) == QLatin1String("1")) {
            // The first part is 32,768 bytes and goes alone; the last 32,768
            // bytes go last, alone.
            EXPECT_EQ(field(parts.first(), "offset"), QStringLiteral("0"));
            // For par.bin, 6291461 bytes, the last logged part has to start at 6258693. That it is
            // last in the log shows that it waited for the others.
            EXPECT_EQ(field(parts.last(), "offset"), QString::number(c.size - 32768));
            // The field's value is compared only for the upload that is not gzipped.
            if (!c.zipped) {
                EXPECT_EQ(field(parts.first(), "bytes"), QStringLiteral("32768"));
                EXPECT_EQ(field(parts.last(), "bytes"), QStringLiteral("32768"));
            }
        } else {
            // In sequence: offsets rise, each where the one before ended
            // (in local bytes: the kept part's inflated length).
            qint64 offset = -1;
            // The loop proves only that the offsets rise, starting from -1 so that a first offset
            // of 0 passes. That there is no gap or overlap follows from the inflated parts being
            // equal to the file.
            for (const vlmtest::EmulatorRequest& part : parts) {
                const qint64 at = field(part, "offset").toLongLong();
                EXPECT_GT(at, offset);
                offset = at;
            }
        }
        // An offset of 0 means that there is nothing to resume, so a finished upload has left no
        // record behind.
        EXPECT_EQ(ResumeTransferMan::CheckResume(server, file, false, true), 0u);
        // Source and parts go after each case, since the last two cases take 50 MiB each.
        QFile::remove(file);
        QDir(partsDir).removeRecursively();
    }
}

// Bytes this process has read through read(), pread() and the like.
qint64 bytesReadByThisProcess() {
    // The kernel's rchar counter covers the whole process, all threads together, and counts bytes
    // asked for through read calls even when they come from the page cache. A second pass over a
    // cached file therefore still shows.
    QFile io(QStringLiteral("/proc/self/io"));
    // Where the file cannot be opened the result is -1, and the caller then leaves out its check
    // of the amount read.
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

TEST_F(GzipRoad, ALargeFileIsDigestedFromThePartsItsReaderReads) {
    // Above the threshold by 3 MiB and 77 bytes, so the size is no round number of KiB.
    const qint64 size = qint64(VLMMD5::kThreadThreshold) + (3 << 20) + 77;
    for (const char* pool : {"1", "0"}) {
        SCOPED_TRACE(pool);
        setting("TransferThreadPool", pool);
        const QString name = QStringLiteral("digested%1.bin").arg(QLatin1String(pool));
        const QString file = local(name, randomBytes(size, 91));
        QByteArray reference;
        // The expected digest comes from a separate python script, so the client's own digest code
        // is not compared with itself.
        ASSERT_EQ(
            vlmtest::runCommand(QStringLiteral("python3 '%1' '%2'")
                                    .arg(QStringLiteral(VLM_TEST_SOURCE_DIR "/tests/support/magic_code.py"), file),
                                &reference),
            0);
        m_emu.clearRequests();
        // The two counts enclose the upload alone. The python run comes before them and the file
        // comparison after, so neither adds to the difference.
        const qint64 before = bytesReadByThisProcess();
        ASSERT_EQ(upload(file, QStringLiteral("/Documents/") + name), KespNoError);
        const qint64 read = bytesReadByThisProcess() - before;
        EXPECT_TRUE(sameFiles(storedPath(QStringLiteral("/Documents/") + name), file));
        const QList<vlmtest::EmulatorRequest> parts = m_emu.requests(kUploadPage);
        ASSERT_FALSE(parts.isEmpty());
        // The digest is known by the time the last part is queued.
        EXPECT_EQ(field(parts.last(), "magicCode"), QString::fromLatin1(reference.trimmed()));
        // The reader's one read, and the service's own check of the stored
        // file; a second read for the digest would make it three.
        if (before >= 0) {
            // Two passes read about 2 times the size and three would read 3 times, so a limit of
            // 2.5 tells them apart and leaves half a file for other reads.
            EXPECT_LT(read, size * 5 / 2) << "read " << read << " bytes for a file of " << size;
        }
    }
}

TEST_F(GzipRoad, VeryLargeFilesArriveWhole) {
    // 500 MiB of text and of random data: run with VLM_LARGE_UPLOADS=1.
    if (qEnvironmentVariable("VLM_LARGE_UPLOADS") != QLatin1String("1")) GTEST_SKIP() << "VLM_LARGE_UPLOADS is not 1";
    const qint64 size = qint64(500) << 20;
    int n = 0;
    for (bool text : {true, false}) {
        SCOPED_TRACE(text ? "text" : "random");
        const QString name =
            QStringLiteral("huge%1.%2").arg(++n).arg(text ? QStringLiteral("txt") : QStringLiteral("bin"));
        const QString file = local(name, text ? textBytes(size, 77) : randomBytes(size, 78));
        const QString partsDir = m_dir.filePath(QStringLiteral("hparts-%1").arg(n));
        ASSERT_TRUE(QDir().mkpath(partsDir));
        m_emu.keepGzipParts(partsDir);
        // Only the upload is timed; making the data and comparing the files stay outside.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(upload(file, QStringLiteral("/Documents/") + name), KespNoError);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The rate is in millions of bytes, not MiB: 500 MiB in 4 seconds prints as 131.1 MB/s.
        std::printf("%s: %.1f s, %.1f MB/s\n", qPrintable(name), seconds, double(size) / 1e6 / seconds);
        EXPECT_TRUE(sameFiles(storedPath(QStringLiteral("/Documents/") + name), file));
        EXPECT_TRUE(sameFiles(inflatedByPython(partsDir), file));
        QFile::remove(file);
        QDir(partsDir).removeRecursively();
        // Here the stored copy is removed too, which the 50 MiB cases leave in place, so the first
        // 500 MiB are gone before the second upload.
        QFile::remove(storedPath(QStringLiteral("/Documents/") + name));
    }
}

TEST_F(GzipRoad, AFileTouchedWhileItIsReadEndsWithItsCodeAndNoRecord) {
    for (const char* pool : {"0", "1"}) {
        SCOPED_TRACE(pool);
        setting("TransferThreadPool", pool);
        const QString name = QStringLiteral("touched%1.txt").arg(QLatin1String(pool));
        const QString file = local(name, textBytes(8 << 20, 31));
        const QString server = QStringLiteral("/Documents/") + name;
        auto progress = std::make_shared<ReportHook>([&](int report) {
            // The second report comes while the upload is under way, with parts already sent. The
            // bytes stay the same, so the new time stamp alone has to end the upload.
            if (report == 2) touch(file);
        });
        EXPECT_EQ(upload(file, server, progress), KespLocalFileModified);
        // The parts already accepted must not be resumed: an offset kept here could join the old
        // start of a file to a changed rest.
        EXPECT_EQ(ResumeTransferMan::CheckResume(server, file, false, true), 0u);
        EXPECT_TRUE(stored(server).isNull());
    }
}

TEST_F(GzipRoad, PartsWhoseConnectionBrokeAreSentAgain) {
    const struct Case {
        const char* what;
        // Each case arms its own fault on the emulator; the hook below calls it from within the
        // upload.
        std::function<void(vlmtest::Emulator&)> fault;
    } cases[] = {
        {"the reply cut after a few bytes", [](vlmtest::Emulator& e) { e.cutConnectionAfter(kUploadPage, 10, 3); }},
        {"HTTP 500", [](vlmtest::Emulator& e) { e.failWithHttp500(kUploadPage, 2); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("cut%1.txt").arg(++n);
        const QString file = local(name, textBytes((6 << 20) + 17, quint32(40 + n)));
        const QString server = QStringLiteral("/Documents/") + name;
        m_emu.clearRequests();
        // Once the first part is in, the next ones meet the fault.
        auto progress = std::make_shared<ReportHook>([&](int report) {
            // Armed on the first report only, so the repeated parts do not start the fault again.
            if (report == 1) c.fault(m_emu);
        });
        ASSERT_EQ(upload(file, server, progress), KespNoError);
        // Faults that were not used up would otherwise meet the uploads of the next case.
        m_emu.clearFaults();
        EXPECT_TRUE(sameFiles(storedPath(server), file));
        QSet<QString> offsets;
        int again = 0;
        // Counts parts logged under an offset seen before. Offsets 0, A, A, B, B give 2, which is
        // the least expected, as the smaller of the two faults is set for 2 requests.
        for (const vlmtest::EmulatorRequest& part : m_emu.requests(kUploadPage))
            if (!offsets.contains(field(part, "offset")))
                offsets.insert(field(part, "offset"));
            else
                ++again;
        EXPECT_GE(again, 2);
        // The progress counts every byte once.
        EXPECT_EQ(progress->sentSize(), quint64(QFileInfo(file).size()));
    }
}

TEST_F(GzipRoad, TheNumberOfPartsAtOnceFollowsThePool) {
    // Each part waits a little at the service, so that parts overlap as far
    // as the pool lets them. Without the speed steps the limit stays 2; with
    // them it rises once the parts grow (never beyond 7).
    m_emu.setDelay(kUploadPage, 100);
    const struct Case {
        const char* changeSpeed;
        qint64 size;
        // The bounds for the highest number of parts seen at once. Equal bounds of 2 and 2 demand
        // that the pool is really used and never exceeded; 3 to 7 demand that the limit has risen
        // at least once.
        int least, most;
    } cases[] = {
        {"0", 4 << 20, 2, 2},
        {"1", 12 << 20, 3, 7},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changeSpeed);
        setting("ChangeSpeed", c.changeSpeed);
        const QString name = QStringLiteral("pool%1.bin").arg(++n);
        // The second file is three times as large, which gives the limit time to rise before the
        // parts run out.
        const QString file = local(name, randomBytes(c.size, quint32(50 + n)));
        m_emu.clearRequests();
        ASSERT_EQ(upload(file, QStringLiteral("/Documents/") + name), KespNoError);
        const int peak = m_emu.peakConcurrent(kUploadPage);
        // The lower bound matters as much as the upper one: an upload that sent its parts one by
        // one would store the file correctly and fail only here.
        EXPECT_GE(peak, c.least);
        EXPECT_LE(peak, c.most);
        EXPECT_TRUE(sameFiles(storedPath(QStringLiteral("/Documents/") + name), file));
    }
}

TEST_F(GzipRoad, AnEncryptedUploadDownloadsToTheOriginal) {
    const QByteArray password("Secret key 7");
    setting("PasswordStoreKey", "402917quietfox8836150");
    // The password is stored for the logged-on customer before any upload, so the client can
    // encrypt without asking for a key.
    ASSERT_TRUE(PasswordMan(TransferApiUtil::shareTransferApiUtil().customerID()).SetUserPassword(password));
    const QString folder = QStringLiteral("/My Documents/My Encrypted Data");
    ASSERT_EQ(TransferApiUtil::AddFolder(folder, QString(), QString(), false), KespNoError);
    const struct Case {
        const char* name;
        const char* pool;
        // Neither size is a multiple of 16: the tails are 1 and 9 bytes, so both cases reach the
        // inverted tail as well as the AES blocks.
        qint64 size;
    } cases[] = {
        {"seq.txt", "0", 700001},
        {"par.txt", "1", (5 << 20) + 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setting("TransferThreadPool", c.pool);
        const QByteArray content = textBytes(c.size, 61);
        const QString file = local(QString::fromLatin1(c.name), content);
        const QString server = folder + QLatin1Char('/') + QString::fromLatin1(c.name);
        m_emu.clearRequests();
        ASSERT_EQ(upload(file, server), KespNoError);
        const QList<vlmtest::EmulatorRequest> parts = m_emu.requests(kUploadPage);
        ASSERT_FALSE(parts.isEmpty());
        for (const vlmtest::EmulatorRequest& part : parts) {
            EXPECT_TRUE(compressed(part));
            // An encrypted upload sends no digest field at all; field() gives null only when the
            // body has no match.
            EXPECT_TRUE(field(part, "magicCode").isNull());
            // Encryption adds the 128 header bytes and no padding, so 700001 bytes are announced
            // as 700129.
            EXPECT_EQ(field(part, "fileSize"), QString::number(c.size + 128));
        }
        // The stored file is the encrypted form of the original.
        EXPECT_EQ(plainOfEncryptedForm(stored(server), password), content);
        // And the download gives the original back.
        const QString back = m_dir.filePath(QStringLiteral("back-") + QString::fromLatin1(c.name));
        TransferApiUtil::sharePathTreeController().RefreshSvrPath(folder, false);
        TransferInfo info;
        info.setSvrFile(server);
        info.setLocFile(back);
        // The download is given the stored size, header included, though the file it writes is 128
        // bytes shorter.
        info.setBytes(quint64(c.size) + 128);
        auto progress = std::make_shared<TrueProgressCallback>();
        progress->setThisSize(quint64(c.size) + 128);
        info.setProgress(progress);
        ASSERT_EQ(TransferApiUtil::DownloadFile(&info), KespNoError);
        EXPECT_TRUE(sameFiles(back, file));
    }
}

TEST_F(GzipRoad, AResumedUploadGoesOnFromItsRecordAndDeletesItAtTheEnd) {
    // In sequence the record's offset is exact: no later part can have been accepted before the
    // refused one.
    setting("TransferThreadPool", "0");
    const QString file = local(QStringLiteral("resumed.bin"), randomBytes((2 << 20) + 99, 71));
    const QString server = QStringLiteral("/Documents/resumed.bin");
    // The fourth part is refused: the upload stops with the record at the
    // end of the third.
    auto progress = std::make_shared<ReportHook>([&](int report) {
        // The third report comes once three parts are in, so the single refusal meets the fourth.
        if (report == 3) m_emu.forceUploadStatus(80, 1);
    });
    ASSERT_EQ(upload(file, server, progress), KespFileLockedByOther);
    TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
    const quint64 offset = ResumeTransferMan::CheckResume(server, file, false, true);
    // Three parts of 131072 bytes give 393216. It is an ASSERT because the second run is only a
    // resumed one if this offset is there.
    ASSERT_EQ(offset, 3u * 131072);
    m_emu.clearRequests();
    ASSERT_EQ(upload(file, server), KespNoError);
    const QList<vlmtest::EmulatorRequest> parts = m_emu.requests(kUploadPage);
    ASSERT_FALSE(parts.isEmpty());
    // The second run has to start at 393216; a first offset of 0 would mean that the whole file
    // was sent again.
    EXPECT_EQ(field(parts.first(), "offset"), QString::number(offset));
    EXPECT_TRUE(sameFiles(storedPath(server), file));
    // Whole: the record is gone (not rewritten with the file's size).
    EXPECT_EQ(ResumeTransferMan::CheckResume(server, file, false, true), 0u);
    // Looks into the record file itself, so an entry left behind is found even if CheckResume
    // gives 0 for it.
    EXPECT_FALSE(vlmtest::readFile(ResumeTransferMan::GetResumeDataPath(true)).contains("resumed.bin"));
}

TEST_F(GzipRoad, AReaderThatStopsEarlyGivesItsCode) {
    // No key for the encrypted folder (the prompt cancelled): nothing stored.
    {
        SCOPED_TRACE("no key");
        setting("PasswordStoreKey", "402917quietfox8836150");
        const QString folder = QStringLiteral("/My Documents/My Encrypted Data");
        ASSERT_EQ(TransferApiUtil::AddFolder(folder, QString(), QString(), false), KespNoError);
        // No password is stored in this test, so the client has to ask; the prompt refuses.
        NoKeyPrompt prompt;
        EncryManager::SetEnterEncryKeyProc(&prompt);
        const QString file = local(QStringLiteral("nokey.txt"), textBytes(600000, 81));
        EXPECT_EQ(upload(file, folder + QStringLiteral("/nokey.txt")), KespEncryNoPassword);
        // Shows that the code above came after the prompt was asked, not from a failure before it.
        EXPECT_GE(prompt.asked.load(), 1);
        EXPECT_TRUE(stored(folder + QStringLiteral("/nokey.txt")).isNull());
        // The prompt is a local object of this block, so the pointer must be cleared before the
        // block ends.
        EncryManager::SetEnterEncryKeyProc(nullptr);
    }
    // The file deleted during the upload: the parts read before it went may
    // still go, then the reader's code.
    for (const char* pool : {"0", "1"}) {
        SCOPED_TRACE(pool);
        setting("TransferThreadPool", pool);
        const QString name = QStringLiteral("gone%1.bin").arg(QLatin1String(pool));
        // 24 MiB leave the reader much still to read when the second report removes the file.
        const QString file = local(name, randomBytes(24 << 20, 82));
        const QString server = QStringLiteral("/Documents/") + name;
        auto progress = std::make_shared<ReportHook>([&](int report) {
            if (report == 2) QFile::remove(file);
        });
        EXPECT_EQ(upload(file, server, progress), KespUnexpectedReply);
        // Some parts were accepted, but no file may appear at the service from them.
        EXPECT_TRUE(stored(server).isNull());
    }
}

TEST_F(GzipRoad, AParallelUploadWhoseLastPartFailedKeepsTheAcceptedPrefix) {
    // The service refuses the last part (it goes alone, after all others):
    // no success; the record holds the end of the parts accepted without a
    // gap, and the next run sends only the last part.
    const qint64 size = (6 << 20) + 11;
    const QString file = local(QStringLiteral("lastpart.txt"), textBytes(size, 83));
    const QString server = QStringLiteral("/Documents/lastpart.txt");
    struct LastPartRefused : TrueProgressCallback {
        LastPartRefused(vlmtest::Emulator& emu, quint64 before) : emu(emu), before(before) {}
        bool DoProgress(quint64 bytes, const QString& message) override {
            const bool goOn = TrueProgressCallback::DoProgress(bytes, message);
            // Runs after the base has counted this report. Once the counted bytes reach the start
            // of the last part, only that part is left to refuse. exchange lets a single report
            // arm the refusal, even if reports come from several threads at once.
            if (sentSize() + tempSize() >= before && !armed.exchange(true)) emu.forceUploadStatus(80, 1);
            return goOn;
        }
        vlmtest::Emulator& emu;
        quint64 before;
        std::atomic<bool> armed{false};
    };
    auto refusing = std::make_shared<LastPartRefused>(m_emu, quint64(size - 32768));
    EXPECT_EQ(upload(file, server, refusing), KespFileLockedByOther);
    TransferApiUtil::sharePathTreeController().RefreshSvrPath(QStringLiteral("/Documents"), false);
    // The record ends at 6258699, the end of everything accepted without a gap, and not at the
    // file's size.
    EXPECT_EQ(ResumeTransferMan::CheckResume(server, file, false, true), quint64(size - 32768));
    m_emu.clearRequests();
    ASSERT_EQ(upload(file, server), KespNoError);
    const QList<vlmtest::EmulatorRequest> parts = m_emu.requests(kUploadPage);
    // One request proves that the accepted parts were not sent again; it also has to hold before
    // first() is used.
    ASSERT_EQ(parts.size(), 1);
    EXPECT_EQ(field(parts.first(), "offset"), QString::number(size - 32768));
    EXPECT_TRUE(sameFiles(storedPath(server), file));
    EXPECT_EQ(ResumeTransferMan::CheckResume(server, file, false, true), 0u);
}

TEST_F(GzipRoad, ASessionLostDuringParallelPartsIsRenewedOnce) {
    const QString file = local(QStringLiteral("renewed.txt"), textBytes((8 << 20) + 3, 91));
    // The session ends in the middle of the upload, when several parts may be under way with it
    // and be refused together.
    m_emu.expireSessionAfter(session(), 6, true);
    const int before = renewals() + fullLogons();
    ASSERT_EQ(upload(file, QStringLiteral("/Documents/renewed.txt")), KespNoError);
    // Renewals and full logons are added up, since either one gives a new session. Exactly 1 means
    // that the refused parts shared one renewal instead of each making its own.
    EXPECT_EQ(renewals() + fullLogons() - before, 1);
    EXPECT_TRUE(sameFiles(storedPath(QStringLiteral("/Documents/renewed.txt")), file));
    session();
}

TEST_F(GzipRoad, WhatIsGzipped) {
    GZipFile& gzip = GZipFile::shareGzipFile();
    // Makes a file of the given size without building its content in memory: resize() extends the
    // empty file with zeros.
    auto sized = [&](const QString& name, qint64 size) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(size));
        return path;
    };
    // The list mixes small and capital letters, and so do the names below, so the comparison is
    // tried in both directions.
    gzip.setFilterZipArray({QStringLiteral("zip"), QStringLiteral("exe"), QStringLiteral("JPG")});
    const struct Case {
        const char* name;
        qint64 size;
        // The cases stand in pairs around the limits: 4095 and 4096 bytes for the smallest file,
        // 4194303 and 4194304 for a listed "exe". Only the last suffix counts, so archive.zip.txt
        // is gzipped, and a name without a suffix is too.
        bool zipped;
    } cases[] = {
        {"small.txt", 4095, false},     {"enough.txt", 4096, true},
        {"setup.exe", 4194303, true},                                  // a listed "exe" below 4 MiB
        {"big.EXE", 4194304, false},    {"photo.jpg", 100000, false},  // without regard to case
        {"archive.ZIP", 100000, false}, {"archive.zip.txt", 100000, true},
        {"noextension", 100000, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gzip.IsNeedZip(sized(QString::fromLatin1(c.name), c.size)), c.zipped) << c.name;
    // A file that does not exist gives false, not an error.
    EXPECT_FALSE(gzip.IsNeedZip(m_dir.filePath(QStringLiteral("missing.txt"))));
    // An empty list lets every type through.
    gzip.setFilterZipArray({});
    EXPECT_TRUE(gzip.IsNeedZip(sized(QStringLiteral("any.jpg"), 5000)));

    // The shipped list keeps compressed types out; a logon reads it.
    const QVariantMap shipped =
        vlm::plist::readFile(QStringLiteral(VLM_TEST_SOURCE_DIR "/resources/setting.plist")).toMap();
    // The shipped value is put into the test bundle first; the logon after it replaces the empty
    // list set above.
    m_bundle.updateSettings(
        {{QStringLiteral("FilterZipFileType"), shipped.value(QStringLiteral("FilterZipFileType"))}});
    logOn();
    for (const char* name : {"a.jpg", "b.MP4", "c.zip", "d.gz", "e.pdf", "f.docx"})
        EXPECT_FALSE(gzip.IsNeedZip(sized(QString::fromLatin1(name), 100000))) << name;
    for (const char* name : {"a.txt", "b.csv", "c.log", "d.bin"})
        EXPECT_TRUE(gzip.IsNeedZip(sized(QString::fromLatin1(name), 100000))) << name;

    // A service that does not take gzip gets nothing gzipped.
    m_emu.overrideSetting(QStringLiteral("RETURN_GZIP"), QStringLiteral("0"));
    // The changed setting is the service's, so the client is reset, pointed at the emulator again
    // and logged on anew to learn of it. The order matters: the logon needs the address that
    // pointAt sets after the reset.
    vlmtest::ClientSetup::reset();
    vlmtest::ClientSetup::pointAt(m_emu.hostPort());
    logOn();
    // A .txt of 100000 bytes was accepted above, so the false here can only come from the
    // service's setting.
    EXPECT_FALSE(gzip.IsNeedZip(sized(QStringLiteral("plain.txt"), 100000)));
    const QString file = local(QStringLiteral("nozip.txt"), textBytes(700000, 5));
    m_emu.clearRequests();
    ASSERT_EQ(upload(file, QStringLiteral("/Documents/nozip.txt")), KespNoError);
    for (const vlmtest::EmulatorRequest& part : m_emu.requests(kUploadPage)) EXPECT_FALSE(compressed(part));
    EXPECT_TRUE(sameFiles(storedPath(QStringLiteral("/Documents/nozip.txt")), file));
}

TEST_F(GzipRoad, TheListIsReplacedWholeWhileUploadsReadIt) {
    // A logon reads the list again while uploads on other threads ask about
    // their files: every answer comes from one whole list.
    GZipFile& gzip = GZipFile::shareGzipFile();
    const QString jpg = local(QStringLiteral("x.jpg"), textBytes(10000, 3));
    const QString zip = local(QStringLiteral("x.zip"), textBytes(10000, 4));
    const QStringList a{QStringLiteral("jpg")}, b{QStringLiteral("zip")};
    // The list is set before the readers start, so their first look already finds one of the two
    // allowed lists.
    gzip.setFilterZipArray(a);
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, asked{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                const QStringList list = gzip.filterZipArray();
                // A list caught half replaced, such as an empty one or one with both types, equals
                // neither a nor b and is counted.
                if (list != a && list != b) ++mixed;
                // The answers are not compared, since the right one changes with the list; the
                // calls are there to read the list while it is being replaced.
                gzip.IsNeedZip(jpg);
                gzip.IsNeedZip(zip);
                ++asked;
            }
        });
    for (int i = 0; i < 200; ++i) {
        // Even rounds write b and odd ones a, so each of the 200 rounds changes the list. initZip
        // then loads the setting as a logon would.
        m_bundle.updateSettings({{QStringLiteral("FilterZipFileType"), i % 2 ? a : b}});
        gzip.initZip();
    }
    // Set before the joins, as the readers loop until they see it.
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(mixed.load(), 0);
    // Without this the test would also pass if no reader had finished a single round.
    EXPECT_GT(asked.load(), 0);
}
