// The upload digest ("magicCode"): the block transform, files against the
// fixtures' independent python reference, the digest thread and its cancel.
#include <ManageUploadMD5.h>
#include <ProgressCallback.h>
#include <VLMMD5.h>

#include <TestHome.h>

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <vector>

namespace {

QByteArray randomBytes(qsizetype n, quint32 seed) {
    QByteArray b((n + 3) / 4 * 4, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32*>(b.data()), b.size() / 4);
    b.truncate(n);
    return b;
}

// The transform as the wire format states it, one byte at a time.
QByteArray referenceTransform(QByteArray bytes) {
    bytes.append(QByteArray(-bytes.size() & 127, '\0'));
    QByteArray out(bytes.size(), '\0');
    for (qsizetype block = 0; block < bytes.size(); block += 128)
        for (int k = 0; k < 128; ++k) out[block + (k + 64) % 128] = char((uchar(bytes[block + k]) + k + 0x44) & 0xFF);
    return out;
}

// The python reference's digests of the files, one run for all.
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

}  // namespace

TEST(UploadMD5, TransformChangesEachByteByItsPositionAndSwapsTheHalves) {
    // The wire format's example: one byte 0x41, padded to a block; and block
    // edges with data behind them.
    unsigned char one[128];
    std::memset(one, 0xEE, sizeof(one));  // the padding is written by the transform
    one[0] = 0x41;
    ASSERT_EQ(VLMMD5::ModifyBuffer(one, 1), 128u);
    EXPECT_EQ(one[0], 0x84);
    EXPECT_EQ(one[64], 0x85);
    EXPECT_EQ(one[127], (63 + 0x44) & 0xFF);

    for (qsizetype n : {qsizetype(127), qsizetype(128), qsizetype(129), qsizetype(256), qsizetype(4096 + 77)}) {
        const QByteArray data = randomBytes(n, quint32(n));
        std::vector<unsigned char> buffer(size_t(n + 128), 0xEE);
        std::memcpy(buffer.data(), data.constData(), size_t(n));
        const quint64 digested = VLMMD5::ModifyBuffer(buffer.data(), quint64(n));
        const QByteArray expected = referenceTransform(data);
        ASSERT_EQ(digested, quint64(expected.size())) << n;
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buffer.data()), expected.size()), expected) << n;
    }
    EXPECT_EQ(VLMMD5::ModifyBuffer(nullptr, 5), 0u);
    EXPECT_EQ(VLMMD5::ModifyBuffer(one, 0), 0u);
}

TEST(UploadMD5, DigestsEqualThePythonReference) {
    // Sizes around a block, a 2 MiB chunk and the thread threshold; the last
    // two are digested on the digest thread.
    QTemporaryDir dir;
    const qint64 sizes[] = {0,
                            1,
                            128,
                            129,
                            131073,
                            VLMMD5::kChunk - 1,
                            VLMMD5::kChunk,
                            VLMMD5::kChunk + 200,
                            qint64(VLMMD5::kThreadThreshold),
                            qint64(VLMMD5::kThreadThreshold) + 1};
    QStringList files;
    for (qint64 size : sizes) {
        files << dir.path() + QStringLiteral("/f%1").arg(size);
        ASSERT_TRUE(vlmtest::writeFile(files.back(), randomBytes(size, quint32(size) + 7)));
    }
    const QStringList refs = pythonDigests(files);
    ASSERT_EQ(refs.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const qint64 size = sizes[i];
        EXPECT_EQ(VLMMD5::MD5File(files[i], nullptr), refs[i]) << size;
        EXPECT_EQ(refs[i].size(), 33);
        ManageUploadMD5 manager;
        ASSERT_TRUE(VLMMD5::CreateFileMD5(files[i], quint64(size), nullptr, manager));
        manager.waitingMD5ThreadFinish();
        EXPECT_EQ(manager.getMD5(), refs[i]) << size;

        // The same bytes fed in pieces of many lengths, across block and
        // piece edges.
        const QByteArray bytes = vlmtest::readFile(files[i]);
        const qint64 lengths[] = {1, 127, 129, 65535, 65536, 65537, 131072, 32768, 3};
        VLMMD5::Feed feed;
        for (qint64 at = 0, k = 0; at < bytes.size(); ++k) {
            const qint64 n = std::min(lengths[k % std::size(lengths)], bytes.size() - at);
            feed.add(bytes.constData() + at, n);
            at += n;
        }
        EXPECT_EQ(feed.finish(), refs[i]) << size;
    }
}

TEST(UploadMD5, NoDigestForAMissingFileAnEmptyPathOrACancel) {
    QTemporaryDir dir;
    EXPECT_TRUE(VLMMD5::MD5File(QString(), nullptr).isNull());
    EXPECT_TRUE(VLMMD5::MD5File(dir.path() + QStringLiteral("/missing"), nullptr).isNull());
    ManageUploadMD5 none;
    EXPECT_FALSE(VLMMD5::CreateFileMD5(QString(), 100, nullptr, none));
    EXPECT_EQ(none.getMD5(), QStringLiteral(""));

    // A cancel before the digest thread's first chunk ends leaves the text
    // empty; so do the requests that read it afterwards.
    const QString big = dir.path() + QStringLiteral("/big");
    ASSERT_TRUE(vlmtest::writeFile(big, randomBytes(VLMMD5::kThreadThreshold + 4096, 3)));
    auto progress = std::make_shared<TrueProgressCallback>();
    progress->setBCancelMD5(true);
    EXPECT_TRUE(VLMMD5::MD5File(big, progress).isNull());
    ManageUploadMD5 manager;
    ASSERT_TRUE(VLMMD5::CreateFileMD5(big, VLMMD5::kThreadThreshold + 4096, progress, manager));
    manager.waitingMD5ThreadFinish();
    EXPECT_EQ(manager.getMD5(), QStringLiteral(""));
    // A file that fits in one chunk never looks at the flag.
    const QString small = dir.path() + QStringLiteral("/small");
    ASSERT_TRUE(vlmtest::writeFile(small, "A"));
    EXPECT_FALSE(VLMMD5::MD5File(small, progress).isEmpty());
}
