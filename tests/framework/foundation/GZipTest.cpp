// gzip in memory and in files against python3's zlib and the gzip tool.
#include "NSData+GZip.h"

#include <TestHome.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

class GZipTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(vlmtest::writeFile(path, bytes));
        return path;
    }
    QByteArray read(const QString& name) { return vlmtest::readFile(m_dir.filePath(name)); }
    int run(const QString& command, QByteArray* out = nullptr) { return vlmtest::runCommand(command, out); }
    QTemporaryDir m_dir;
};

// Text-like data that compresses, plus a random tail that does not.
QByteArray sampleData(int n) {
    QRandomGenerator gen(42);
    QByteArray b;
    while (b.size() < n)
        b += QByteArray("<P>RETURN_STATUS=0</P>\r\n<P>NAME=") + QByteArray::number(gen.bounded(1000)) + "</P>\r\n";
    b.truncate(n);
    for (int i = 0; i < 300 && i < n; ++i) b[n - 1 - i] = char(gen.bounded(256));
    return b;
}

QByteArray randomData(int n) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(7);
    for (char& c : b) c = char(gen.bounded(256));
    return b;
}

QByteArray lengthPrefixed(const QByteArray& plain, quint32 statedLength) {
    uLongf size = compressBound(uLong(plain.size()));
    QByteArray z(qsizetype(size), '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(plain.constData()),
             uLong(plain.size()));
    z.truncate(qsizetype(size));
    QByteArray out(4, '\0');
    out[0] = char(statedLength >> 24);
    out[1] = char(statedLength >> 16);
    out[2] = char(statedLength >> 8);
    out[3] = char(statedLength);
    return out + z;
}

}  // namespace

TEST_F(GZipTest, CompressMatchesPythonZlibAndPassesGzipTest) {
    // Random bytes do not shrink; zeros shrink to almost nothing, so their
    // inflated result outgrows its first guess many times. Results beyond
    // 32 MiB take memory of their own.
    const QByteArray inputs[] = {sampleData(1),
                                 sampleData(100),
                                 sampleData(70000),
                                 sampleData(1 << 20),
                                 randomData(1),
                                 randomData(1000),
                                 randomData(3 * (1 << 20) + 7),
                                 QByteArray(8 << 20, '\0'),
                                 QByteArray(40 << 20, '\0')};
    // One run of each tool over all of them: python3 makes py<i>.gz from
    // plain<i>, gzip tests every ours<i>.gz.
    const int count = int(std::size(inputs));
    std::vector<QByteArray> ours;
    QString files;
    for (int i = 0; i < count; ++i) {
        write(QStringLiteral("plain%1").arg(i), inputs[i]);
        ours.push_back(compressGZip(inputs[i]));
        ASSERT_FALSE(ours.back().isNull()) << i;
        write(QStringLiteral("ours%1.gz").arg(i), ours.back());
        files += QStringLiteral(" 'ours%1.gz'").arg(i);
    }
    ASSERT_EQ(run(QStringLiteral("cd '%1' && python3 -c \"import zlib\nfor i in range(%2):\n"
                                 " d=open('plain'+str(i),'rb').read(); "
                                 "c=zlib.compressobj(9, zlib.DEFLATED, 31, 8); "
                                 "open('py'+str(i)+'.gz','wb').write(c.compress(d)+c.flush())\"")
                      .arg(m_dir.path())
                      .arg(count)),
              0);
    EXPECT_EQ(run(QStringLiteral("cd '%1' && gzip -t%2").arg(m_dir.path(), files)), 0);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(inputs[i].size());
        EXPECT_EQ(ours[i], read(QStringLiteral("py%1.gz").arg(i)));
        EXPECT_TRUE(isGzippedData(ours[i]));
        EXPECT_EQ(decompressGZip(ours[i]), inputs[i]);
    }
    EXPECT_TRUE(compressGZip(QByteArray("")).isNull());
    EXPECT_TRUE(compressGZip(QByteArray()).isNull());
}

TEST_F(GZipTest, DecompressReadsGzipToolOutput) {
    const QByteArray plain = sampleData(300000);
    write(QStringLiteral("tool"), plain);
    ASSERT_EQ(run(QStringLiteral("gzip -9 -n '%1'").arg(m_dir.filePath("tool"))), 0);
    const QByteArray gz = read(QStringLiteral("tool.gz"));
    EXPECT_EQ(decompressGZip(gz), plain);
    // A cut stream is refused, not returned half.
    EXPECT_TRUE(decompressGZip(gz.left(gz.size() / 2)).isNull());
    EXPECT_TRUE(decompressGZip(gz.left(2)).isNull());
}

TEST(GZipForms, LengthPrefixedZlib) {
    const QByteArray five("hello");
    struct Case {
        QByteArray input;
        QByteArray expected;
        bool null;
    };
    const QByteArray big = sampleData(200000);
    const Case cases[] = {
        {lengthPrefixed(five, 5), five, false},
        {lengthPrefixed(big, quint32(big.size())), big, false},
        // A stated length larger than the data gives the data itself.
        {lengthPrefixed(five, 64), five, false},
        // A stated length that is too small fails.
        {lengthPrefixed(big, 100), QByteArray(), true},
        // Above 0x3FFFFFFF.
        {lengthPrefixed(five, 0x40000000u), QByteArray(), true},
        // A hostile length: 1 GiB - 1 claimed for a handful of bytes.
        {lengthPrefixed(five, 0x3FFFFFFFu), QByteArray(), true},
        // Not zlib after the prefix.
        {QByteArray::fromHex("00000005") + QByteArray("garbage!"), QByteArray(), true},
        // Three arbitrary bytes.
        {QByteArray::fromHex("010203"), QByteArray(), true},
        {QByteArray(""), QByteArray(), true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const QByteArray out = decompressGZip(cases[i].input);
        EXPECT_EQ(out.isNull(), cases[i].null);
        EXPECT_EQ(out, cases[i].expected);
    }
}

TEST(GZipForms, GzipSignature) {
    EXPECT_FALSE(isGzippedData(QByteArray::fromHex("1f")));
    EXPECT_TRUE(isGzippedData(QByteArray::fromHex("1f8b")));
    EXPECT_FALSE(isGzippedData(QByteArray::fromHex("8b1f00")));
    EXPECT_FALSE(isGzippedData(QByteArray()));
}

TEST_F(GZipTest, GzipFilesBothWays) {
    const QByteArray plain = sampleData(400000);  // more than one 128 KiB read step
    const QString ours = m_dir.filePath("ours.gz");
    ASSERT_TRUE(writeToGZipFile(plain, ours));
    EXPECT_EQ(run(QStringLiteral("gzip -t '%1'").arg(ours)), 0);
    QByteArray unzipped;
    ASSERT_EQ(run(QStringLiteral("gzip -dc '%1'").arg(ours), &unzipped), 0);
    EXPECT_EQ(unzipped, plain);
    EXPECT_EQ(initWithGZipFile(ours), plain);

    write(QStringLiteral("exact"), QByteArray(128 * 1024, 'z'));  // exactly one read step
    ASSERT_EQ(run(QStringLiteral("gzip -9 '%1'").arg(m_dir.filePath("exact"))), 0);
    EXPECT_EQ(initWithGZipFile(m_dir.filePath("exact.gz")), QByteArray(128 * 1024, 'z'));

    EXPECT_TRUE(initWithGZipFile(m_dir.filePath("missing.gz")).isNull());
    EXPECT_FALSE(writeToGZipFile(plain, m_dir.filePath("no/such/folder/x.gz")));
    // A cut file is refused.
    QFile cut(ours);
    ASSERT_TRUE(cut.resize(cut.size() / 2));
    EXPECT_TRUE(initWithGZipFile(ours).isNull());
}
