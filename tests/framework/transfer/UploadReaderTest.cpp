// The reader of the gzip road without a service: the parts it makes (their
// sizes, positions, flags and bytes, in file order however many threads
// compress them), how far it reads ahead, why it stops, and the compression
// of one buffer.
#include <TestHome.h>

#include <LocalFileState.h>
#include <NSData+GZIP.h>
#include <PrepareForUpload.h>
#include <ResultCode.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <zlib.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

QByteArray randomBytes(qsizetype n, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) b[i] = char(gen.generate());
    return b;
}

// Text that compresses about as well as source code does.
QByteArray textBytes(qsizetype n, quint32 seed) {
    static const char* const kWords[] = {"upload ", "part ", "offset ", "the ", "file\n", "reader ", "of ", "42 "};
    QRandomGenerator gen(seed);
    QByteArray b;
    b.reserve(n + 16);
    while (b.size() < n) b += kWords[gen.bounded(8)];
    b.truncate(n);
    return b;
}

// zlib's inflate of one gzip stream; null when it is not exactly one.
QByteArray gunzip(const QByteArray& in) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, 31) != Z_OK) return QByteArray();
    QByteArray out;
    char buf[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, qsizetype(sizeof buf - z.avail_out));
    }
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? (out.isNull() ? QByteArray("") : out) : QByteArray();
}

// The compression as a plain loop over an output buffer that grows by
// 16,384 bytes whenever it is full: the reference the sized-once output must
// equal byte for byte.
QByteArray growingGzip(const QByteArray& in, int level) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return QByteArray();
    QByteArray out(16384, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    qsizetype produced = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (produced == out.size()) out.resize(out.size() + 16384);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = uInt(out.size() - produced);
        rc = deflate(&z, Z_FINISH);
        produced = out.size() - qsizetype(z.avail_out);
    }
    deflateEnd(&z);
    out.truncate(produced);
    return out;
}

struct Made {
    std::vector<std::shared_ptr<PrepareForUploadData>> parts;
    bool modified = false;
    quint64 failure = 0;
};

class UploadReader : public ::testing::Test {
protected:
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(vlmtest::writeFile(path, bytes));
        return path;
    }
    void setUp(PrepareForUpload& reader, const QString& path, qint64 offset, qint64 partSize, bool zip, bool parallel,
               int compressors) {
        const std::optional<LocalFileState> state = LocalFileState::of(path);
        ASSERT_TRUE(state);
        reader.setStrLocalFilePath(path);
        reader.setSvrFile(QStringLiteral("/Documents/x"));
        reader.setOffset(offset);
        reader.setLocFileSize(state->size);
        reader.setUploadSpeed(partSize);
        reader.setBNeedZip(zip);
        reader.setBSupportThreadPool(parallel);
        reader.setCompressorCount(compressors);
        reader.setModifyDate(*state);
    }
    // Every part the reader makes, taken as they come.
    Made readAll(const QString& path, qint64 offset, qint64 partSize, bool zip, bool parallel, int compressors) {
        PrepareForUpload reader;
        setUp(reader, path, offset, partSize, zip, parallel, compressors);
        reader.StartThread();
        Made made;
        while (auto part = reader.WaitUploadData()) made.parts.push_back(part);
        reader.waitFinishedThread();
        EXPECT_TRUE(reader.bFinish());
        made.modified = reader.bFileBeenModified();
        made.failure = reader.failureCode();
        return made;
    }

    vlmtest::TestHome m_home;
    QTemporaryDir m_dir;
};

}  // namespace

TEST(GzipOfParts, OneStreamAtLevelNineWithTheBytesOfAGrowingBuffer) {
    const struct Case {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"one byte", QByteArray("x")},
        {"text of a part", textBytes(131072, 1)},
        {"random bytes, which grow a little", randomBytes(131072 + 5, 2)},
        {"a large part", textBytes(1572864, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray gz = gzippedData(c.data);
        ASSERT_FALSE(gz.isEmpty());
        EXPECT_EQ(gz, growingGzip(c.data, 9));
        // A gzip header (method 8, no name) whose XFL says "best compression".
        EXPECT_EQ(quint8(gz[0]), 0x1f);
        EXPECT_EQ(quint8(gz[1]), 0x8b);
        EXPECT_EQ(quint8(gz[2]), 8);
        EXPECT_EQ(quint8(gz[3]), 0);
        EXPECT_EQ(quint8(gz[8]), 2);
        EXPECT_EQ(gunzip(gz), c.data);
    }
    EXPECT_TRUE(gzippedData(QByteArray()).isNull());
    EXPECT_TRUE(gzippedData(QByteArray("")).isNull());
    // A fraction picks the nearest whole level; negative: zlib's default.
    const QByteArray text = textBytes(100000, 4);
    EXPECT_EQ(gzippedDataWithCompressionLevel(text, 0.5f), growingGzip(text, 5));
    EXPECT_EQ(gzippedDataWithCompressionLevel(text, -1.0f), growingGzip(text, Z_DEFAULT_COMPRESSION));
    // Each thread keeps its stream between buffers: the bytes are those of a
    // fresh stream whatever was compressed before, at whatever level.
    for (const Case& c : cases) EXPECT_EQ(gzippedData(c.data), growingGzip(c.data, 9)) << c.what;
    std::thread other([&] { EXPECT_EQ(gzippedData(text), growingGzip(text, 9)); });
    other.join();
}

TEST_F(UploadReader, PartsCoverTheFileInOrderWithTheirPositionsAndFlags) {
    const qint64 size = 3 * 131072 + 40000 + 32768;
    const QString path = file(QStringLiteral("a.bin"), randomBytes(size, 5));
    const struct Case {
        const char* what;
        bool parallel;
        qint64 offset;
        std::vector<qint64> lengths;
    } cases[] = {
        {"in sequence: parts of the given size, the last one shorter", false, 0, {131072, 131072, 131072, 72768}},
        {"resumed in sequence", false, 262144, {131072, 72768}},
        // The first part 32,768, the last 32,768 held back and sent last.
        {"parallel", true, 0, {32768, 131072, 131072, 131072, 7232, 32768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Made made = readAll(path, c.offset, 131072, false, c.parallel, 1);
        EXPECT_EQ(made.failure, 0u);
        ASSERT_EQ(made.parts.size(), c.lengths.size());
        const QByteArray content = vlmtest::readFile(path);
        qint64 position = c.offset;
        for (size_t i = 0; i < made.parts.size(); ++i) {
            const PrepareForUploadData& part = *made.parts[i];
            EXPECT_EQ(qint64(part.uploadBytes()), c.lengths[i]) << i;
            EXPECT_EQ(qint64(part.orignalOffset()), position) << i;
            EXPECT_EQ(part.offset(), part.orignalOffset());
            EXPECT_EQ(qint64(part.localFileSize()), size);
            EXPECT_EQ(part.trueBytes(), part.uploadBytes());
            EXPECT_EQ(part.uploadData(), content.mid(position, c.lengths[i]));
            EXPECT_EQ(part.bLastPart(), i + 1 == made.parts.size()) << i;
            EXPECT_TRUE(part.encryHeader().isEmpty());
            position += c.lengths[i];
        }
        EXPECT_EQ(position, size);
    }
}

TEST_F(UploadReader, ABlockTakingPartsItselfLeavesTheLastToTheRoad) {
    // Parallel (the last part held back) and in sequence (the last part is
    // the file's end): the blocks' taking stops before the last part, which
    // stays queued for the road.
    const QString path = file(QStringLiteral("l.bin"), randomBytes(5 * 131072 + 999, 8));
    for (bool parallel : {true, false}) {
        SCOPED_TRACE(parallel);
        PrepareForUpload reader;
        setUp(reader, path, 0, 131072, false, parallel, 1);
        reader.StartThread();
        qint64 taken = 0;
        while (auto part = reader.WaitUploadDataBeforeLast()) {
            EXPECT_FALSE(part->bLastPart());
            EXPECT_EQ(qint64(part->orignalOffset()), taken);
            taken += qint64(part->uploadBytes());
        }
        const std::shared_ptr<PrepareForUploadData> last = reader.WaitUploadData();
        ASSERT_TRUE(last);
        EXPECT_TRUE(last->bLastPart());
        EXPECT_EQ(qint64(last->orignalOffset()), taken);
        EXPECT_EQ(taken + qint64(last->uploadBytes()), 5 * 131072 + 999);
        EXPECT_FALSE(reader.WaitUploadData());
        EXPECT_FALSE(reader.WaitUploadDataBeforeLast());
    }
}

TEST_F(UploadReader, PartsCompressedOnSeveralThreadsAreTheSameBytesInTheSameOrder) {
    const QString path = file(QStringLiteral("t.txt"), textBytes(40 * 131072 + 777, 6));
    const Made one = readAll(path, 0, 131072, true, true, 1);
    ASSERT_EQ(one.parts.size(), 42u);
    const QByteArray content = vlmtest::readFile(path);
    for (size_t i = 0; i < one.parts.size(); ++i) {
        SCOPED_TRACE(i);
        const PrepareForUploadData& a = *one.parts[i];
        EXPECT_EQ(a.trueBytes(), quint64(a.uploadData().size()));
        EXPECT_LT(a.trueBytes(), a.uploadBytes() / 2);
        EXPECT_EQ(gunzip(a.uploadData()), content.mid(qsizetype(a.orignalOffset()), qsizetype(a.uploadBytes())));
    }
    // Fewer compressors than parts read ahead, as many, and more.
    for (int compressors : {2, 6, 16}) {
        SCOPED_TRACE(compressors);
        const Made many = readAll(path, 0, 131072, true, true, compressors);
        EXPECT_EQ(many.failure, 0u);
        ASSERT_EQ(many.parts.size(), one.parts.size());
        for (size_t i = 0; i < one.parts.size(); ++i) {
            EXPECT_EQ(many.parts[i]->orignalOffset(), one.parts[i]->orignalOffset()) << i;
            EXPECT_EQ(many.parts[i]->uploadData(), one.parts[i]->uploadData()) << i;
            EXPECT_EQ(many.parts[i]->bLastPart(), one.parts[i]->bLastPart()) << i;
        }
    }
}

TEST_F(UploadReader, AStopWhileCompressorsRunEndsThemAndLeavesNoGap) {
    // Parts of 512 KiB of text take long enough to compress that the stop
    // comes while the compressors run and parts wait for them; the parts
    // queued before it are whole and follow each other, none after a gap.
    const QString path = file(QStringLiteral("s.txt"), textBytes(524288, 9).repeated(20));
    const QByteArray content = vlmtest::readFile(path);
    for (int compressors : {2, 4}) {
        SCOPED_TRACE(compressors);
        PrepareForUpload reader;
        setUp(reader, path, 0, 524288, true, false, compressors);
        reader.StartThread();
        auto first = reader.WaitUploadData();
        ASSERT_TRUE(first);
        reader.setBStop(true);
        reader.waitFinishedThread();
        EXPECT_TRUE(reader.bFinish());
        EXPECT_EQ(reader.failureCode(), 0u);
        qint64 position = qint64(first->uploadBytes());
        while (auto part = reader.GetUploadData()) {
            EXPECT_EQ(qint64(part->orignalOffset()), position);
            EXPECT_EQ(gunzip(part->uploadData()), content.mid(position, qsizetype(part->uploadBytes())));
            position += qint64(part->uploadBytes());
        }
        EXPECT_LT(position, content.size());
    }
}

TEST(PartBuffers, AGivenBufferIsTakenAgainAndOneStillHeldKeepsItsBytes) {
    PartBuffers buffers(2);
    QByteArray a = buffers.take(131072);
    ASSERT_EQ(a.size(), 131072);
    EXPECT_GT(a.capacity(), 131072 + 131072 / 1000 + 18);  // a compressed bound fits
    const char* memory = a.constData();
    buffers.give(std::move(a));
    // A smaller part takes the same memory; a larger one gets new memory.
    QByteArray b = buffers.take(32768);
    EXPECT_EQ(b.size(), 32768);
    EXPECT_EQ(b.constData(), memory);
    buffers.give(b);
    const QByteArray larger = buffers.take(1572864);
    EXPECT_NE(larger.constData(), memory);
    // b still holds the buffer it gave: writing the next taker's bytes must
    // not change b's.
    std::memset(b.data(), 'b', size_t(b.size()));
    QByteArray c = buffers.take(32768);
    std::memset(c.data(), 'c', size_t(c.size()));
    EXPECT_EQ(b, QByteArray(32768, 'b'));
    EXPECT_EQ(c, QByteArray(32768, 'c'));
}

TEST_F(UploadReader, BytesHeldAfterTheirPartWentStayWhole) {
    const QString path = file(QStringLiteral("r.bin"), textBytes(60 * 131072, 10));
    const QByteArray content = vlmtest::readFile(path);
    for (const auto& [zip, compressors] : {std::pair{false, 1}, std::pair{true, 1}, std::pair{true, 4}}) {
        SCOPED_TRACE(testing::Message() << zip << ' ' << compressors);
        PrepareForUpload reader;
        setUp(reader, path, 0, 131072, zip, false, compressors);
        reader.StartThread();
        // The parts are let go at once (their buffers lent to later parts),
        // but every fifth one's bytes are held on.
        std::vector<std::pair<qint64, QByteArray>> kept;
        int n = 0;
        while (auto part = reader.WaitUploadData())
            if (++n % 5 == 0) kept.emplace_back(qint64(part->orignalOffset()), part->uploadData());
        reader.waitFinishedThread();
        EXPECT_EQ(n, 60);
        for (const auto& [offset, bytes] : kept) {
            const QByteArray plain = zip ? gunzip(bytes) : bytes;
            EXPECT_EQ(plain, content.mid(offset, 131072)) << offset;
        }
    }
}

TEST_F(UploadReader, ReadingAheadStopsAtTheWindowAndTheNextPartTakesTheNewSize) {
    const QString path = file(QStringLiteral("w.bin"), textBytes(100 * 131072, 7));
    for (int compressors : {1, 4}) {
        SCOPED_TRACE(compressors);
        PrepareForUpload reader;
        setUp(reader, path, 0, 131072, true, false, compressors);
        reader.StartThread();
        // Nobody takes parts: the reader stops at the window (every part
        // read is waiting or being compressed), and goes no further.
        const int window = readAheadWindow(compressors);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (reader.uploadDataCount() < window && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(reader.uploadDataCount(), window);
        EXPECT_FALSE(reader.bFinish());
        // A new size reaches the parts read from now on.
        reader.setUploadSpeed(200000);
        std::vector<qint64> lengths;
        for (int i = 0; i < window + 1; ++i) {
            auto part = reader.WaitUploadData();
            ASSERT_TRUE(part);
            lengths.push_back(qint64(part->uploadBytes()));
        }
        EXPECT_EQ(lengths.front(), 131072);
        EXPECT_EQ(lengths.back(), 200000);
        reader.setBStop(true);
        reader.waitFinishedThread();
        EXPECT_TRUE(reader.bFinish());
        EXPECT_EQ(reader.failureCode(), 0u);  // stopped, not failed
    }
}

TEST_F(UploadReader, AChangedGoneOrReplacedFileStopsTheReaderBeforeItsNextPart) {
    const QByteArray content = randomBytes(20 * 131072, 8);
    const struct Case {
        const char* what;
        std::function<void(const QString&)> change;
        bool modified;
        quint64 failure;
    } cases[] = {
        {"touched (same bytes, a new time)",
         [](const QString& p) {
             struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
             ::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, 0);
         },
         true, 0},
        {"deleted", [](const QString& p) { QFile::remove(p); }, false, KespUnexpectedReply},
        {"saved by a rename with the same size and time",
         [&](const QString& p) {
             const QString other = p + QStringLiteral(".new");
             ASSERT_TRUE(vlmtest::writeFile(other, content));
             struct stat st {};
             ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), times, 0);
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(p).constData()), 0);
         },
         true, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = file(QStringLiteral("c%1.bin").arg(++n), content);
        PrepareForUpload reader;
        setUp(reader, path, 0, 131072, false, false, 1);
        reader.StartThread();
        // The first parts are read before the change.
        auto first = reader.WaitUploadData();
        ASSERT_TRUE(first);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (reader.uploadDataCount() < prepareCount && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        c.change(path);
        int more = 0;
        while (reader.WaitUploadData()) ++more;
        EXPECT_EQ(more, prepareCount);  // what was read before; nothing after
        reader.waitFinishedThread();
        EXPECT_EQ(reader.bFileBeenModified(), c.modified);
        EXPECT_EQ(reader.failureCode(), c.failure);
    }
}
