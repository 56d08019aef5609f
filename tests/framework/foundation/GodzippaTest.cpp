// Deflate and inflate with the caller's settings against python3's zlib and
// the gzip tool: the same bytes as zlib's own compressobj for every level,
// window size (gzip, zlib, raw), memory level and strategy, each side
// reading the other's streams; refused settings and damaged streams give the
// category's error.
#include "NSData+Godzippa.h"

#include <TestHome.h>

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

// Text that compresses, with a random tail that does not.
QByteArray sampleData(int n) {
    // The fixed seed gives the same bytes on every run, so a mismatch can be reproduced.
    QRandomGenerator gen(11);
    // The loop below may run past n, since it appends whole records; truncate then cuts the text
    // to exactly n bytes.
    QByteArray b;
    while (b.size() < n) b += "<P>PATH=/Documents/" + QByteArray::number(gen.bounded(5000)) + ".txt</P>\r\n";
    b.truncate(n);
    // Replaces bytes from the end backwards: with n = 300000 these are indexes 299999 down to
    // 299500. The second condition keeps an n below 500 from reaching before the start of the
    // array.
    for (int i = 0; i < 500 && i < n; ++i) b[n - 1 - i] = char(gen.bounded(256));
    return b;
}

// One row of deflate settings. The same four values go to dataByGZipCompressingAtLevel and, in
// this order, into the python tuple (l,w,m,st), so the order of the fields matters to the table as
// well as to the script's text.
struct Settings {
    int level;
    int windowSize;
    int memoryLevel;
    int strategy;
};

// gzip (25 to 31), zlib (9 to 15) and raw (-9 to -15) streams, every
// strategy, the levels' ends and zlib's default level.
const Settings kSettings[] = {
    {9, 31, 8, Z_DEFAULT_STRATEGY},  // what dataByGZipCompressingWithError makes
    {-1, 31, 9, Z_FILTERED},
    {3, 25, 4, Z_DEFAULT_STRATEGY},
    {1, 15, 8, Z_DEFAULT_STRATEGY},
    {0, 15, 8, Z_DEFAULT_STRATEGY},
    {6, 9, 1, Z_HUFFMAN_ONLY},
    {5, -15, 8, Z_RLE},
    {9, -9, 9, Z_FIXED},
};

// Tells the table's gzip rows from the others: 31 and 25 give true, while 15, 9, -9 and -15 give
// false. zlib marks a gzip wrapper by adding 16 to the window bits, so 31 is a 15-bit window and
// 25 a 9-bit one.
bool isGzip(int windowSize) { return windowSize > 15; }

}  // namespace

// Works in three passes over files in one temporary folder: write the inputs and our streams, let
// python and gzip read them and write python's own, then compare both sides in this process. The
// passes depend on each other's files, so the steps that produce them use ASSERT and stop the test
// on failure.
TEST(Godzippa, StreamsMatchPythonZlibAndReadBothWays) {
    QTemporaryDir dir;
    // The empty input is an empty array and not a null one, because null is what the functions
    // return for an error.
    const QByteArray inputs[] = {QByteArray(""), QByteArray("x"), sampleData(300000)};
    const int inputCount = int(std::size(inputs));
    const int settingsCount = int(std::size(kSettings));
    // Filled with the settings in the outer loop and the inputs in the inner one. The lookups
    // further down compute their index from that order.
    std::vector<QByteArray> ours;
    QString pythonSettings;
    QString gzipFiles;
    for (int i = 0; i < inputCount; ++i)
        ASSERT_TRUE(vlmtest::writeFile(dir.filePath(QStringLiteral("plain%1").arg(i)), inputs[i]));
    for (int s = 0; s < settingsCount; ++s) {
        const Settings& set = kSettings[s];
        // Appends one python tuple per row, for example "(9,31,8,0)," for the first. Python
        // accepts the comma left after the last tuple in the list.
        pythonSettings +=
            QStringLiteral("(%1,%2,%3,%4),").arg(set.level).arg(set.windowSize).arg(set.memoryLevel).arg(set.strategy);
        for (int i = 0; i < inputCount; ++i) {
            ZlibError error;
            // Filled in beforehand so that the isNull check below proves that a successful call
            // clears the caller's error, and does not merely leave it alone.
            error.domain = QStringLiteral("stale");
            ours.push_back(dataByGZipCompressingAtLevel(inputs[i], set.level, set.windowSize, set.memoryLevel,
                                                        set.strategy, &error));
            // This holds for the empty input too: its stream still has bytes of its own, so a null
            // can only mean failure.
            EXPECT_FALSE(ours.back().isNull()) << s << " " << i;
            EXPECT_TRUE(error.isNull()) << s << " " << i;
            const QString name = QStringLiteral("ours%1-%2").arg(s).arg(i);
            ASSERT_TRUE(vlmtest::writeFile(dir.filePath(name), ours.back()));
            // Each name brings its own leading space, which is why the command below puts the list
            // directly after "gzip -t".
            if (isGzip(set.windowSize)) gzipFiles += QStringLiteral(" '%1'").arg(name);
        }
    }
    // One python run: py<s>-<i> is zlib's stream of plain<i> with settings s,
    // back<s>-<i> what zlib reads from ours<s>-<i>.
    const QString script = QStringLiteral(
                               "import zlib\n"
                               "for s,(l,w,m,st) in enumerate([%1]):\n"
                               " for i in range(%2):\n"
                               "  d=open('plain%d'%i,'rb').read()\n"
                               "  c=zlib.compressobj(l,zlib.DEFLATED,w,m,st)\n"
                               "  open('py%d-%d'%(s,i),'wb').write(c.compress(d)+c.flush())\n"
                               "  o=open('ours%d-%d'%(s,i),'rb').read()\n"
                               "  open('back%d-%d'%(s,i),'wb').write(zlib.decompress(o,w))\n")
                               .arg(pythonSettings)
                               .arg(inputCount);
    ASSERT_TRUE(vlmtest::writeFile(dir.filePath(QStringLiteral("run.py")), script.toUtf8()));
    // An exception in the script, such as zlib refusing one of our streams, gives a non-zero exit.
    // The test must stop then, since the files read below would be incomplete.
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("cd '%1' && python3 run.py").arg(dir.path())), 0);
    // A second, independent reader: -t unpacks each file and compares the check sum and length in
    // its trailer without writing output.
    EXPECT_EQ(vlmtest::runCommand(QStringLiteral("cd '%1' && gzip -t%2").arg(dir.path(), gzipFiles)), 0);

    for (int s = 0; s < settingsCount; ++s) {
        const Settings& set = kSettings[s];
        for (int i = 0; i < inputCount; ++i) {
            SCOPED_TRACE(testing::Message()
                         << "level " << set.level << ", window " << set.windowSize << ", memory " << set.memoryLevel
                         << ", strategy " << set.strategy << ", " << inputs[i].size() << " bytes");
            const QByteArray theirs = vlmtest::readFile(dir.filePath(QStringLiteral("py%1-%2").arg(s).arg(i)));
            // Undoes the filling order: with three inputs, settings 2 and input 1 are at 2 * 3 + 1
            // = 7.
            const QByteArray& mine = ours[size_t(s * inputCount + i)];
            // Stored blocks (level 0) are cut where the output space ends,
            // which differs between callers; other levels' bytes do not.
            if (set.level != 0) {
                EXPECT_EQ(mine, theirs);
            }
            // Covers level 0 as well, where the bytes are not compared: whatever the block cuts,
            // zlib must get the input back.
            EXPECT_EQ(vlmtest::readFile(dir.filePath(QStringLiteral("back%1-%2").arg(s).arg(i))), inputs[i]);
            ZlibError error;
            const QByteArray read = dataByGZipDecompressingDataWithWindowSize(theirs, set.windowSize, &error);
            EXPECT_EQ(read, inputs[i]);
            // Needed beside the comparison above, because a null QByteArray compares equal to an
            // empty one. For the empty input only this line tells success from failure.
            EXPECT_FALSE(read.isNull());
            EXPECT_TRUE(error.isNull());
            // Inflating with the header's own settings: 47 reads gzip and
            // zlib, 0 any zlib window.
            if (set.windowSize > 0) {
                // 47 is 32 + 15, zlib's value for detecting the header with the largest window.
                // Raw streams have no header to detect, so negative windows are left out.
                EXPECT_EQ(dataByGZipDecompressingDataWithWindowSize(theirs, 47, nullptr), inputs[i]);
            }
            if (set.windowSize > 0 && !isGzip(set.windowSize)) {
                // With 0, zlib takes the window size from the stream's zlib header, so the 9-bit
                // row is read as well as the 15-bit ones.
                EXPECT_EQ(dataByGZipDecompressingDataWithWindowSize(theirs, 0, nullptr), inputs[i]);
            }
        }
    }
    // The plain forms are the gzip settings of the table's first row.
    for (int i = 0; i < inputCount; ++i) {
        ZlibError error;
        const QByteArray gz = dataByGZipCompressingWithError(inputs[i], &error);
        // Row 0 occupies the first inputCount places of ours, so the input's index alone finds its
        // stream.
        EXPECT_EQ(gz, ours[size_t(i)]);
        EXPECT_EQ(dataByGZipDecompressingDataWithError(gz, &error), inputs[i]);
        EXPECT_TRUE(error.isNull());
    }
}

// Runs each failing call twice, with and without an error object, and follows it with a good call
// on the same error object. The streams made first are the raw material: some are damaged here,
// others are read with settings that do not fit them.
TEST(Godzippa, RefusedSettingsAndDamagedStreamsGiveTheError) {
    const QByteArray plain = sampleData(20000);
    const QByteArray gz = dataByGZipCompressingWithError(plain, nullptr);
    const QByteArray raw = dataByGZipCompressingAtLevel(plain, 6, -15, 8, Z_DEFAULT_STRATEGY, nullptr);
    const QByteArray zlib15 = dataByGZipCompressingAtLevel(plain, 6, 15, 8, Z_DEFAULT_STRATEGY, nullptr);
    ASSERT_FALSE(gz.isNull());
    QByteArray badCrc = gz;
    // A gzip stream ends with four bytes of CRC and four of length, so size - 8 is the first CRC
    // byte. The compressed data stays intact and only the final check can fail. XOR with a
    // non-zero value is sure to change the byte.
    badCrc[badCrc.size() - 8] = char(badCrc[badCrc.size() - 8] ^ 0x55);
    QByteArray badBody = gz;
    // Flips all bits of a byte in the middle, well away from the header and the trailer.
    badBody[badBody.size() / 2] = char(badBody[badBody.size() / 2] ^ 0xFF);

    // Expected for settings refused before any data is handled. The inflate cases with windows 7
    // and 48 expect this same text.
    const QString initFailed = QStringLiteral("Failed deflateInit");
    // Expected when the settings are accepted but the stream cannot be read to its end; the cases
    // below reach it through inflating.
    const QString streamFailed = QStringLiteral("Error deflating payload");
    struct Case {
        const char* what;
        // The lambdas hold references to the streams above, so the cases must not outlive this
        // test body.
        std::function<QByteArray(ZlibError*)> run;
        int code;
        QString text;
    };
    const Case cases[] = {
        {"level 10", [&](ZlibError* e) { return dataByGZipCompressingAtLevel(plain, 10, 31, 8, 0, e); }, Z_STREAM_ERROR,
         initFailed},
        {"level -2", [&](ZlibError* e) { return dataByGZipCompressingAtLevel(plain, -2, 31, 8, 0, e); }, Z_STREAM_ERROR,
         initFailed},
        {"window 7", [&](ZlibError* e) { return dataByGZipCompressingAtLevel(plain, 6, 7, 8, 0, e); }, Z_STREAM_ERROR,
         initFailed},
        {"window 32", [&](ZlibError* e) { return dataByGZipCompressingAtLevel(plain, 6, 32, 8, 0, e); }, Z_STREAM_ERROR,
         initFailed},
        {"window -16", [&](ZlibError* e) { return dataByGZipCompressingAtLevel(plain, 6, -16, 8, 0, e); },
         Z_STREAM_ERROR, initFailed},
        {"memory level 0", [&](ZlibError* e) { return dataByGZipCompressingAtLevel(plain, 6, 31, 0, 0, e); },
         Z_STREAM_ERROR, initFailed},
        {"strategy 5", [&](ZlibError* e) { return dataByGZipCompressingAtLevel(plain, 6, 31, 8, 5, e); },
         Z_STREAM_ERROR, initFailed},
        {"inflate window 7", [&](ZlibError* e) { return dataByGZipDecompressingDataWithWindowSize(gz, 7, e); },
         Z_STREAM_ERROR, initFailed},
        {"inflate window 48", [&](ZlibError* e) { return dataByGZipDecompressingDataWithWindowSize(gz, 48, e); },
         Z_STREAM_ERROR, initFailed},
        {"a damaged body", [&](ZlibError* e) { return dataByGZipDecompressingDataWithError(badBody, e); }, Z_DATA_ERROR,
         streamFailed},
        {"a wrong check sum", [&](ZlibError* e) { return dataByGZipDecompressingDataWithError(badCrc, e); },
         Z_DATA_ERROR, streamFailed},
        {"a cut stream", [&](ZlibError* e) { return dataByGZipDecompressingDataWithError(gz.left(gz.size() / 2), e); },
         Z_BUF_ERROR, streamFailed},
        {"no bytes", [&](ZlibError* e) { return dataByGZipDecompressingDataWithError(QByteArray(""), e); }, Z_BUF_ERROR,
         streamFailed},
        {"raw read as gzip", [&](ZlibError* e) { return dataByGZipDecompressingDataWithError(raw, e); }, Z_DATA_ERROR,
         streamFailed},
        {"a window too small", [&](ZlibError* e) { return dataByGZipDecompressingDataWithWindowSize(zlib15, 9, e); },
         Z_DATA_ERROR, streamFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZlibError error;
        const QByteArray out = c.run(&error);
        // Null and not just empty, so that a caller can tell a failure from a payload of no bytes.
        EXPECT_TRUE(out.isNull());
        EXPECT_EQ(error.domain, "com.godzippa.zlib.error");
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.localizedDescription, c.text);
        // Without an error to fill in, the answer is the same null.
        EXPECT_TRUE(c.run(nullptr).isNull());
        // A success afterwards leaves no error behind.
        EXPECT_EQ(dataByGZipDecompressingDataWithError(gz, &error), plain);
        EXPECT_TRUE(error.isNull());
    }
}
