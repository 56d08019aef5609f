// The ordered writer: pieces in any order become the file's bytes in order,
// its bound holds the producer, its ahead limit holds the ranges that run
// ahead (never the piece it needs next, nor after a range stopped), retried
// pieces neither creep up the count nor land behind the writer, where a
// failed range goes on, and a writer that cannot open or write its file stops
// with a file error and leaves a prefix.
#include <FileHandle.h>
#include <PieceBufferPool.h>
#include <ResultCode.h>
#include <WriteFileForDownload.h>

#include <TestBytes.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Piece i of a file: bytes that differ from every other piece's.
QByteArray piece(int i, qsizetype size) { return vlmtest::patternBytes(size, quint64(i)); }

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class Writer : public ::testing::Test {
protected:
    QString localPath() const { return m_dir.filePath(QStringLiteral("file.bin")); }
    QByteArray partBytes() const { return vlmtest::readFile(localPath() + QStringLiteral(".part")); }

    std::shared_ptr<WriteFileForDownload> started(bool encrypted = false, qint64 cacheLimit = 0) {
        auto writer =
            cacheLimit ? std::make_shared<WriteFileForDownload>(cacheLimit) : std::make_shared<WriteFileForDownload>();
        writer->setCurrentLocalPath(localPath());
        writer->saveEncryptFlag(encrypted);
        writer->setCurrentOffset(0);
        EXPECT_TRUE(writer->startWriteThread());
        return writer;
    }

    vlmtest::TestHome m_home;
    QTemporaryDir m_dir;
};

TEST_F(Writer, PiecesInAnyOrderAreWrittenInOrder) {
    constexpr qsizetype kSize = 1000;
    struct Case {
        const char* name;
        std::vector<int> inserts;  // piece indexes in the order they come
        int written;               // pieces the file ends with (a gap drops the rest)
        bool encrypted;
    };
    const Case cases[] = {
        {"in order", {0, 1, 2, 3}, 4, false},
        {"2, 0, 1", {2, 0, 1}, 3, false},
        {"backwards", {5, 4, 3, 2, 1, 0}, 6, false},
        {"a retried piece replaces the buffered one", {2, 1, 2, 1, 0}, 3, false},
        {"a piece fetched again after it was written", {0, 1, 0, 2, 1}, 3, false},
        {"a gap, then the finished flag", {0, 1, 3, 4}, 2, false},
        {"nothing at the first key", {1, 2}, 0, false},
        {"encrypted: keys 128 past the local offsets", {1, 0, 2}, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(localPath() + QStringLiteral(".part"));
        const auto writer = started(c.encrypted);
        const qint64 shift = c.encrypted ? WriteFileForDownload::kEncryptHeaderSize : 0;
        for (int i : c.inserts) {
            ASSERT_TRUE(writer->insertWriteData(i * kSize + shift, piece(i, kSize), kSize, 1001 + i % 2));
            if (&i != &c.inserts.back()) {
                // Give the writer a turn now and then, so written and buffered pieces mix.
                std::this_thread::sleep_for(200us);
            }
        }
        writer->waitingThreadFinished();
        QByteArray expected;
        for (int i = 0; i < c.written; ++i) expected += piece(i, kSize);
        EXPECT_EQ(partBytes(), expected);
        EXPECT_EQ(writer->getCurrentOffset(), c.written * kSize);
        EXPECT_EQ(writer->getDownloadBufferInfoDictCount(), 0);
        EXPECT_EQ(writer->getLimitMaxCacheSize(), 0);
        EXPECT_EQ(writer->failureCode(), 0u);
    }
}

TEST_F(Writer, BoundHoldsTheProducerUntilTheWriterCatchesUp) {
    constexpr qsizetype kSize = 4096;
    constexpr int kPieces = 40;
    // Reached once more than five pieces wait: the sixth insert reaches it.
    const auto writer = started(false, 5 * kSize + 1);
    std::atomic<int> inserted{0};
    std::thread producer([&] {
        // Piece 0 comes last, from elsewhere: until then nothing can be written.
        for (int i = 1; i < kPieces; ++i) {
            if (!writer->waitForCacheRoom()) return;
            writer->insertWriteData(i * kSize, piece(i, kSize), kSize, 1001);
            ++inserted;
        }
    });
    ASSERT_TRUE(waitFor([&] { return inserted.load() == 6; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(inserted.load(), 6) << "the producer went past the bound";
    EXPECT_TRUE(writer->isReachLimitCacheSize());
    EXPECT_EQ(writer->getLimitMaxCacheSize(), 6 * kSize);

    writer->insertWriteData(0, piece(0, kSize), kSize, 1002);
    producer.join();
    writer->waitingThreadFinished();
    QByteArray expected;
    for (int i = 0; i < kPieces; ++i) expected += piece(i, kSize);
    EXPECT_EQ(partBytes(), expected);
}

TEST_F(Writer, RetriedPiecesDoNotCreepUpTheBufferedAmount) {
    constexpr qsizetype kSize = 4096;
    const auto writer = started(false, 3 * kSize);
    // A range retried over and over while a gap holds the writer.
    for (int attempt = 0; attempt < 50; ++attempt) {
        ASSERT_TRUE(writer->insertWriteData(1 * kSize, piece(1, kSize), kSize, 1001));
        ASSERT_TRUE(writer->insertWriteData(2 * kSize, piece(2, kSize), kSize, 1001));
    }
    EXPECT_EQ(writer->getLimitMaxCacheSize(), 2 * kSize);
    EXPECT_FALSE(writer->isReachLimitCacheSize());
    writer->insertWriteData(0, piece(0, kSize), kSize, 1002);
    writer->waitingThreadFinished();
    EXPECT_EQ(partBytes(), piece(0, kSize) + piece(1, kSize) + piece(2, kSize));
}

TEST_F(Writer, TheAheadLimitHoldsRangesThatRunAheadOfTheWriter) {
    // Four ranges of eight pieces; the first, whose pieces the writer needs,
    // starts only once the others have filled the limit.
    constexpr qsizetype kSize = 4096;
    constexpr int kRanges = 4, kPerRange = 8;
    constexpr qint64 kAhead = 5 * kSize;
    const auto writer = started();
    writer->setAheadLimit(kAhead);
    std::vector<std::thread> ahead;
    for (int r = 1; r < kRanges; ++r)
        ahead.emplace_back([&, r] {
            for (int i = r * kPerRange; i < (r + 1) * kPerRange; ++i)
                if (!writer->insertWriteData(i * kSize, piece(i, kSize), kSize, 1001 + r)) return;
        });
    ASSERT_TRUE(waitFor([&] { return writer->getLimitMaxCacheSize() == kAhead; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(writer->getLimitMaxCacheSize(), kAhead) << "an insert went past the limit";

    // The producer waits for room for a range of two pieces.
    std::atomic<bool> roomFound{false};
    std::thread producer([&] { roomFound = writer->waitForCacheRoom(2 * kSize); });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(roomFound.load());

    // The pieces the writer needs go in at once, however full the limit is.
    for (int i = 0; i < kPerRange; ++i) ASSERT_TRUE(writer->insertWriteData(i * kSize, piece(i, kSize), kSize, 1001));
    for (std::thread& t : ahead) t.join();
    producer.join();
    EXPECT_TRUE(roomFound.load());
    writer->waitingThreadFinished();
    QByteArray expected;
    for (int i = 0; i < kRanges * kPerRange; ++i) expected += piece(i, kSize);
    EXPECT_EQ(partBytes(), expected);
    // Above the limit only the piece being written (counted until written)
    // and the one the writer needs next.
    EXPECT_LE(writer->peakBufferedAmount(), kAhead + 2 * kSize);
}

TEST_F(Writer, AnInsertWaitingForRoomGoesOnWhenItsWriterCannotMakeAny) {
    // Piece 0 never comes: piece 1 fills the limit, piece 2 waits, until...
    constexpr qsizetype kSize = 1000;
    struct Case {
        const char* name;
        std::function<void(WriteFileForDownload&)> release;
        bool accepted;  // what the waiting insert answers
    };
    const Case cases[] = {
        {"a range stops delivering", [](WriteFileForDownload& w) { w.rangeStopped(); }, true},
        {"the writer is cancelled", [](WriteFileForDownload& w) { w.setCancelThread(true); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(localPath() + QStringLiteral(".part"));
        const auto writer = started();
        writer->setAheadLimit(kSize);
        ASSERT_TRUE(writer->insertWriteData(kSize, piece(1, kSize), kSize, 1002));
        std::atomic<int> answer{-1};
        std::thread range([&] { answer = writer->insertWriteData(2 * kSize, piece(2, kSize), kSize, 1002) ? 1 : 0; });
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(answer.load(), -1) << "the insert did not wait";
        c.release(*writer);
        const bool released = waitFor([&] { return answer.load() != -1; }, 2s);
        if (!released) writer->setCancelThread(true);  // ends the wait, so the test can end
        range.join();
        ASSERT_TRUE(released) << "the insert still waits";
        EXPECT_EQ(answer.load(), c.accepted ? 1 : 0);
        if (c.accepted) {
            // A range that goes on again is held once more.
            writer->rangeGoesOn();
            std::thread more([&] { writer->insertWriteData(3 * kSize, piece(3, kSize), kSize, 1002); });
            std::this_thread::sleep_for(30ms);
            EXPECT_EQ(writer->getDownloadBufferInfoDictCount(), 2);
            writer->insertWriteData(0, piece(0, kSize), kSize, 1001);
            more.join();
            writer->waitingThreadFinished();
            EXPECT_EQ(partBytes(), piece(0, kSize) + piece(1, kSize) + piece(2, kSize) + piece(3, kSize));
        }
    }
}

TEST_F(Writer, AFailedRangeGoesOnFromItsLastBufferedPieceOrTheWrittenPrefix) {
    // The writer is not started: what is buffered stays, the prefix is set.
    struct Case {
        const char* name;
        bool encrypted;
        qint64 written;                                   // local bytes written (currentFileOffset)
        std::vector<std::pair<qint64, qint64>> buffered;  // (server offset, thread id)
        qint64 thread, start, end;
        qint64 expected;
    };
    const Case cases[] = {
        {"its own last buffered piece", false, 0, {{100, 1001}, {200, 1001}, {300, 1002}}, 1001, 100, 300, 200},
        {"another thread's pieces are not its own", false, 0, {{300, 1002}}, 1001, 100, 400, -1},
        {"the written prefix inside the range", false, 150, {}, 1001, 100, 300, 150},
        {"the written prefix at the range's end: complete", false, 300, {}, 1001, 100, 300, 300},
        {"the written prefix past the range's end: complete", false, 500, {}, 1001, 100, 300, 300},
        {"nothing of the range yet", false, 50, {}, 1001, 100, 300, -1},
        {"encrypted: the prefix in server offsets", true, 32640, {}, 1001, 32768, 65536, 32768},
        {"encrypted: a prefix covering the range", true, 65408, {}, 1001, 32768, 65536, 65536},
        {"encrypted: a prefix 128 short of the range", true, 32512, {}, 1001, 32768, 65536, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileForDownload writer;
        writer.saveEncryptFlag(c.encrypted);
        writer.setCurrentOffset(c.written);
        for (const auto& [key, thread] : c.buffered) writer.insertWriteData(key, piece(int(key), 10), 10, thread);
        EXPECT_EQ(writer.getResumeBufferOffset(c.thread, c.start, c.end), c.expected);
    }
}

TEST_F(Writer, PiecesBehindTheWriterAreDroppedNotBuffered) {
    constexpr qsizetype kSize = 1000;
    const auto writer = started();
    for (int i = 0; i < 3; ++i) writer->insertWriteData(i * kSize, piece(i, kSize), kSize, 1001);
    ASSERT_TRUE(waitFor([&] { return writer->getCurrentOffset() == 3 * kSize; }));
    // The range is fetched again from its start after its bytes were written.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(writer->insertWriteData(i * kSize, piece(i, kSize), kSize, 1001));
    // A piece straddling the prefix keeps only its new part.
    QByteArray straddling = piece(2, kSize).right(kSize / 2) + piece(3, kSize);
    writer->insertWriteData(3 * kSize - kSize / 2, std::move(straddling), kSize / 2 + kSize, 1001);
    writer->waitingThreadFinished();
    EXPECT_EQ(partBytes(), piece(0, kSize) + piece(1, kSize) + piece(2, kSize) + piece(3, kSize));
    EXPECT_EQ(writer->getDownloadBufferInfoDictCount(), 0);
}

TEST_F(Writer, ManyRangesAtOnceWithRetries) {
    // Eight range blocks on their own threads, each retrying part of its range.
    constexpr qsizetype kSize = 2048;
    constexpr int kRanges = 8, kPerRange = 16;
    const auto writer = started(false, 6 * kSize);
    std::vector<std::thread> blocks;
    for (int r = 0; r < kRanges; ++r) {
        blocks.emplace_back([&, r] {
            const int first = r * kPerRange;
            for (int i = first; i < first + kPerRange; ++i)
                writer->insertWriteData(i * kSize, piece(i, kSize), kSize, 1001 + r);
            // A retry of its second half, from its last buffered piece or the prefix.
            const qint64 resume = writer->getResumeBufferOffset(1001 + r, first * kSize, (first + kPerRange) * kSize);
            if (resume >= 0)
                for (qint64 at = resume; at < (first + kPerRange) * kSize; at += kSize)
                    writer->insertWriteData(at, piece(int(at / kSize), kSize), kSize, 1001 + r);
        });
    }
    for (std::thread& t : blocks) t.join();
    writer->waitingThreadFinished();
    QByteArray expected;
    for (int i = 0; i < kRanges * kPerRange; ++i) expected += piece(i, kSize);
    EXPECT_EQ(partBytes(), expected);
    EXPECT_EQ(writer->getLimitMaxCacheSize(), 0);
}

TEST_F(Writer, PieceBuffersComeBackForTheNextPiecesAndGoWhenTheWriterDoes) {
    constexpr int kPieces = 40;
    {
        const auto writer = started();
        std::vector<const char*> first;
        for (int i = kPieces - 1; i >= 0; --i) {  // all buffered until the last
            QByteArray buffer = PieceBufferPool::take();
            buffer.append(piece(i, PieceBufferPool::kPieceSize));
            first.push_back(buffer.constData());
            writer->insertWriteData(i * PieceBufferPool::kPieceSize, std::move(buffer), PieceBufferPool::kPieceSize,
                                    1001);
        }
        writer->waitingThreadFinished();
        EXPECT_GE(PieceBufferPool::keptCount(), kPieces);
        // The next pieces are filled in the same memory.
        QByteArray again = PieceBufferPool::take();
        EXPECT_NE(std::find(first.begin(), first.end(), again.constData()), first.end());
        EXPECT_TRUE(again.isEmpty());
        EXPECT_GE(again.capacity(), PieceBufferPool::kPieceSize);
    }
    EXPECT_LE(PieceBufferPool::keptCount(), PieceBufferPool::kKeptIdle);
}

TEST_F(Writer, AFileThatCannotBeOpenedStopsTheWriterAtOnce) {
    WriteFileForDownload writer;
    writer.setCurrentLocalPath(m_dir.filePath(QStringLiteral("no such folder/file.bin")));
    EXPECT_FALSE(writer.startWriteThread());
    EXPECT_EQ(writer.failureCode(), quint64(KespFileError));
    EXPECT_FALSE(writer.insertWriteData(0, piece(0, 10), 10, 1001));
    EXPECT_FALSE(writer.waitForCacheRoom());
    writer.waitingThreadFinished();  // returns at once
}

// ---- A full disk ----

constexpr qsizetype kDiskPiece = 262144;
constexpr int kDiskPieces = 8;
// Room for three pieces and part of the fourth.
constexpr qint64 kDiskRoom = 1000 * 1024;

// The writer fills a disk with room for kDiskRoom bytes.
void fillTheDisk(const QString& folder) {
    const QString path = QDir(folder).filePath(QStringLiteral("big.bin"));
    WriteFileForDownload writer;
    writer.setCurrentLocalPath(path);
    writer.setCurrentOffset(0);
    ASSERT_TRUE(writer.startWriteThread());
    int taken = 0;
    for (int i = 0; i < kDiskPieces; ++i)
        if (writer.insertWriteData(i * kDiskPiece, piece(i, kDiskPiece), kDiskPiece, 1001)) ++taken;
    writer.waitingThreadFinished();
    EXPECT_EQ(writer.failureCode(), quint64(KespFileError));
    const qint64 whole = kDiskRoom / kDiskPiece * kDiskPiece;  // the whole pieces that fit
    EXPECT_EQ(writer.getCurrentOffset(), whole);
    const QByteArray bytes = vlmtest::readFile(path + QStringLiteral(".part"));
    EXPECT_EQ(bytes.size(), whole) << "the file is not cut back to its last whole piece";
    QByteArray expected;
    for (int i = 0; i < whole / kDiskPiece; ++i) expected += piece(i, kDiskPiece);
    EXPECT_TRUE(bytes == expected) << "the file is not the prefix of the download";
    EXPECT_FALSE(writer.insertWriteData(kDiskPieces * kDiskPiece, piece(0, 10), 10, 1001));

    // The single stream's file handle: the same rule.
    const auto handle = FileHandle::fileHandleCreatingAtPath(QDir(folder).filePath(QStringLiteral("one.bin")));
    ASSERT_TRUE(handle);
    QFile::remove(path + QStringLiteral(".part"));  // the room again
    qint64 wrote = 0;
    for (int i = 0; i < kDiskPieces; ++i) {
        if (!handle->writeData(piece(i, kDiskPiece))) break;
        wrote += kDiskPiece;
    }
    EXPECT_EQ(wrote, whole);
    EXPECT_EQ(qint64(handle->offsetInFile()), whole);
    EXPECT_EQ(QFileInfo(handle->path()).size(), whole);
}

TEST_F(Writer, AFullDiskStopsItWithAFileErrorAndLeavesThePrefix) {
    const QByteArray inner = qgetenv("VLM_TEST_TMPFS");
    if (!inner.isEmpty()) {
        // The run inside a mount namespace with a small tmpfs (see below).
        fillTheDisk(QString::fromLocal8Bit(inner));
        return;
    }
    // A tmpfs of kDiskRoom bytes in a mount namespace of its own, and this
    // test run again inside it.
    QTemporaryDir mount;
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString filter = QStringLiteral("%1.%2").arg(
        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()),
        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    QByteArray output;
    const int code =
        vlmtest::runCommand(QStringLiteral("VLM_TEST_TMPFS='%1' unshare -rm sh -c "
                                           "'mount -t tmpfs -o size=%2 tmpfs \"$VLM_TEST_TMPFS\" || exit 77; "
                                           "exec \"$0\" --gtest_filter=\"$1\"' '%3' '%4' 2>&1")
                                .arg(mount.path())
                                .arg(kDiskRoom)
                                .arg(self, filter),
                            &output);
    if (code >= 0 && code != 77 && output.contains("[==========]")) {
        EXPECT_EQ(code, 0) << output.constData();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
        return;
    }
    // No mount namespace here: the same limit through the largest file size
    // this process may write (short writes, then EFBIG).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = rlim_t(kDiskRoom);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    fillTheDisk(m_dir.path());
    setrlimit(RLIMIT_FSIZE, &old);
}

}  // namespace
