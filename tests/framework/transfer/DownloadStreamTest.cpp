// The download stream as the write callback reads it, fed block by block: a
// header split anywhere, file bytes that look like replies, error replies,
// pieces of 256 KiB, streams that end early, and encrypted files with and
// without their header, to a file or to the ordered writer.
#include <DownloadDataParam.h>
#include <DownloadParameter.h>
#include <FileHandle.h>
#include <ProgressCallback.h>
#include <WriteFileForDownload.h>

#include <EncryManager.h>
#include <LoadString.h>
#include <PasswordMan.h>
#include <ResultCode.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <vector>

namespace {

constexpr qsizetype kPiece = 262144;

QByteArray randomBytes(qsizetype n, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; i += 4) {
        const quint32 v = gen.generate();
        for (qsizetype k = 0; k < 4 && i + k < n; ++k) b[i + k] = char(v >> (8 * k));
    }
    return b;
}

QByteArray header(quint64 length) {
    return "BEGINSTATUSCODE=\"0\" FILELENGTH=\"" + QByteArray::number(length) + "\" />\r\n";
}

// Records the size of every reported piece.
class PieceLog : public TrueProgressCallback {
public:
    bool DoProgress(quint64 bytes, const QString& message) override {
        pieces.push_back(qsizetype(bytes));
        return TrueProgressCallback::DoProgress(bytes, message);
    }
    std::vector<qsizetype> pieces;
};

class DownloadStream : public ::testing::Test {
protected:
    QString target() const { return m_dir.filePath(QStringLiteral("file.bin")); }

    // A parameter writing to a fresh file, from server offset 0.
    std::unique_ptr<DownloadParameter> toFile() {
        auto params = std::make_unique<DownloadParameter>();
        vlmtest::writeFile(target(), {});
        params->setFileHandle(FileHandle::fileHandleForWritingAtPath(target()));
        params->setProgress(m_progress);
        return params;
    }
    // Feeds the stream in blocks: the given first sizes, then blocks of `rest`.
    // False when the callback stopped the request.
    static bool feed(DownloadDataParam& state, const QByteArray& stream, std::vector<qsizetype> first,
                     qsizetype rest = 16384) {
        qsizetype at = 0;
        size_t i = 0;
        while (at < stream.size()) {
            const qsizetype n = qMin(i < first.size() ? first[i] : rest, stream.size() - at);
            ++i;
            if (state.consume(stream.constData() + at, size_t(n)) != size_t(n)) return false;
            at += n;
        }
        return true;
    }
    QByteArray written() const { return vlmtest::readFile(target()); }

    vlmtest::TestHome m_home;
    vlmtest::FixtureBundle m_bundle;
    QTemporaryDir m_dir;
    std::shared_ptr<PieceLog> m_progress = std::make_shared<PieceLog>();
};

TEST_F(DownloadStream, HeaderSplitAnywhereGivesTheSameBytes) {
    const QByteArray payload = randomBytes(600 * 1024, 7);
    const QByteArray stream = header(quint64(payload.size())) + payload;
    const qsizetype headerSize = header(quint64(payload.size())).size();
    std::vector<std::vector<qsizetype>> splits = {{stream.size()}, {headerSize}, {headerSize + 1}};
    for (qsizetype k = 1; k < headerSize + 8; ++k) splits.push_back({k});
    splits.push_back(std::vector<qsizetype>(size_t(headerSize + 3), 1));  // a byte at a time
    for (const auto& split : splits) {
        SCOPED_TRACE(testing::PrintToString(split.size() > 3 ? std::vector<qsizetype>{-1} : split));
        auto params = toFile();
        DownloadDataParam state(params.get());
        ASSERT_TRUE(feed(state, stream, split));
        EXPECT_EQ(state.finish(true), 0u);
        EXPECT_FALSE(state.shortStream());
        EXPECT_EQ(params->nRetCode(), 0u);
        EXPECT_EQ(params->fileLength(), quint64(payload.size()));
        EXPECT_EQ(state.getReadBytes(), quint64(payload.size()));
        EXPECT_TRUE(written() == payload);
    }
}

TEST_F(DownloadStream, FileBytesThatReadAsAReplyAreData) {
    // A tiny file whose bytes are a reply line, in one block of a few dozen bytes.
    const QByteArray payload("<P>RETURN_STATUS=5</P>\r\n");
    for (const QByteArray& extra : {QByteArray(), QByteArray("<P>RETURN_STATUS=1</P>")}) {
        auto params = toFile();
        DownloadDataParam state(params.get());
        ASSERT_TRUE(feed(state, header(quint64(payload.size())) + payload + extra, {}));
        EXPECT_EQ(state.finish(true), 0u);
        EXPECT_EQ(written(), payload);  // bytes past FILELENGTH are dropped
    }
}

TEST_F(DownloadStream, ErrorRepliesAndBrokenHeaders) {
    struct Case {
        const char* name;
        QByteArray stream;
        quint64 code;
        bool stopsEarly;  // the callback stops it before the stream ends
    };
    const Case cases[] = {
        {"session lost", "<P>RETURN_STATUS=1</P>\r\n", KespNotLogon, false},
        {"no such file", "<P>RETURN_STATUS=78</P>\r\n<P>RETURN_STATUSDESCR=gone</P>\r\n", 78, false},
        {"server read error", "BEGINSTATUSCODE=\"2\" />\r\n", KespFileError, false},
        // Short error replies that name a length too: read as text first.
        {"server read error naming a length", "BEGINSTATUSCODE=\"2\" FILELENGTH=\"1000\" />\r\n", KespFileError, true},
        {"server read error naming a length of 0", "BEGINSTATUSCODE=\"2\" FILELENGTH=\"0\" />\r\n", KespFileError,
         true},
        {"a status before a length", "<P>RETURN_STATUS=13</P>\r\nBEGINSTATUSCODE=\"0\" FILELENGTH=\"10\" />\r\n", 13,
         true},
        {"a status of 0 before a length of 0",
         "<P>RETURN_STATUS=0</P>\r\nBEGINSTATUSCODE=\"2\" FILELENGTH=\"0\" />\r\n", KespUnexpectedReply, true},
        {"status 0 and no length", "<P>RETURN_STATUS=0</P>\r\n", KespUnexpectedReply, false},
        {"a length of 0", header(0) + "abc", KespUnexpectedReply, true},
        {"a length that is no number", "BEGINSTATUSCODE=\"0\" FILELENGTH=\"12a\" />\r\nabcdefghijkl",
         KespUnexpectedReply, true},
        {"a status in a reply longer than 149 bytes",
         "<P>RETURN_STATUS=5</P>\r\n<P>RETURN_STATUSDESCR=" + QByteArray(140, 'x') + "</P>\r\n", KespUnexpectedReply,
         false},
        {"an HTML page", "<html><body>Server Error in '/' Application.</body></html>", KespUnexpectedReply, false},
        {"more than 4 KiB without a length", QByteArray(5000, 'a'), KespUnexpectedReply, true},
        {"a header that stops before its payload start", "BEGINSTATUSCODE=\"0\" FILELENGTH=\"10\" /",
         KespUnexpectedReply, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto params = toFile();
        DownloadDataParam state(params.get());
        EXPECT_EQ(!feed(state, c.stream, {}), c.stopsEarly);
        EXPECT_EQ(state.finish(true), c.code);
        EXPECT_EQ(params->nRetCode(), c.code);
        EXPECT_TRUE(written().isEmpty());
    }
    // The error that names a length, a byte at a time, and followed by
    // bytes that would pass for the file.
    const QByteArray named("BEGINSTATUSCODE=\"2\" FILELENGTH=\"20\" />\r\n");
    for (const QByteArray& stream : {named, named + QByteArray(20, 'x')}) {
        auto params = toFile();
        DownloadDataParam state(params.get());
        EXPECT_FALSE(feed(state, stream, {}, 1));
        EXPECT_EQ(state.finish(false), quint64(KespFileError));
        EXPECT_EQ(state.getReadBytes(), 0u);
        EXPECT_TRUE(written().isEmpty());
    }
}

TEST_F(DownloadStream, PiecesOf256KiBAndAShorterLastOne) {
    struct Case {
        const char* name;
        qsizetype fileLength, sent;  // bytes of the file the stream holds
        std::vector<qsizetype> pieces;
        qsizetype waiting;  // buffered, not handed on
    };
    const Case cases[] = {
        {"300 KiB, all of it in one block", 300 * 1024, 300 * 1024, {kPiece, 44 * 1024}, 0},
        {"600 KiB of which 300 KiB so far", 600 * 1024, 300 * 1024, {kPiece}, 44 * 1024},
        {"exactly two pieces", 2 * kPiece, 2 * kPiece, {kPiece, kPiece}, 0},
        {"one byte", 1, 1, {1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_progress = std::make_shared<PieceLog>();
        auto params = toFile();
        DownloadDataParam state(params.get());
        ASSERT_TRUE(feed(state, header(quint64(c.fileLength)) + randomBytes(c.sent, 3), {}, 1 << 20));
        EXPECT_EQ(m_progress->pieces, c.pieces);
        EXPECT_EQ(state.GetDataLength(), c.waiting);
        EXPECT_EQ(m_progress->sentSize(), quint64(c.sent - c.waiting));
    }
}

TEST_F(DownloadStream, AStreamEndingEarlyIsAFailureAndWritesWholePiecesOnly) {
    const QByteArray payload = randomBytes(600 * 1024, 11);
    auto params = toFile();
    DownloadDataParam state(params.get());
    ASSERT_TRUE(feed(state, header(quint64(payload.size())) + payload.left(400 * 1024), {}));
    EXPECT_EQ(state.finish(true), 0u);
    EXPECT_TRUE(state.shortStream());
    EXPECT_TRUE(written() == payload.left(kPiece));
}

TEST_F(DownloadStream, AFileThatCannotBeWrittenStopsWithAFileError) {
    const QByteArray stream = header(600 * 1024) + randomBytes(600 * 1024, 13);
    // The single stream's file handle fails.
    auto params = toFile();
    params->fileHandle()->closeFile();
    DownloadDataParam toClosedFile(params.get());
    EXPECT_FALSE(feed(toClosedFile, stream, {}));
    EXPECT_EQ(toClosedFile.finish(true), quint64(KespFileError));
    EXPECT_EQ(m_progress->sentSize(), 0u);

    // The ordered writer could not open its file: the range stops too.
    auto writer = std::make_shared<WriteFileForDownload>();
    writer->setCurrentLocalPath(m_dir.filePath(QStringLiteral("missing folder/file.bin")));
    EXPECT_FALSE(writer->startWriteThread());
    DownloadParameter ranged;
    ranged.setWriteFileThread(writer);
    ranged.setThreadID(1001);
    DownloadDataParam toWriter(&ranged);
    EXPECT_FALSE(feed(toWriter, stream, {}));
    EXPECT_EQ(toWriter.finish(true), quint64(KespFileError));
}

class EncryptedStream : public DownloadStream {
protected:
    void SetUp() override {
        m_bundle.setSettings({{QStringLiteral("PasswordStoreKey"), QStringLiteral("402917quietfox8836150")}});
        LoadString::shareLoadString().reset();
        PasswordMan::SetCustomerIDSource([] { return QStringLiteral("cust1"); });
        EncryManager::SetEnterEncryKeyProc(nullptr);
        PasswordMan(QStringLiteral("cust1")).SetUserPassword(QByteArray("Secret key 1"));
        EncryManager writer(kPath);
        const QByteArray header = writer.CreateHeader();  // first: it finds the key
        ASSERT_EQ(header.size(), 128);
        m_stored = header + writer.EncryptData(m_plain);
    }
    void TearDown() override {
        // The service client installs its session as the source once per
        // process, when it is first used; later tests in this process (an
        // encrypted upload) need that source back, not none.
        PasswordMan::SetCustomerIDSource([] { return TransferApiUtil::shareTransferApiUtil().customerID(); });
        LoadString::shareLoadString().reset();
    }
    std::unique_ptr<DownloadParameter> encrypted(quint64 localOffset, const QString& path = QString()) {
        auto params = toFile();
        params->setBEncrypt(true);
        params->setOffset(localOffset);
        params->setEncryMan(std::make_shared<EncryManager>(path.isNull() ? kPath : path));
        return params;
    }
    // The stream of stored bytes [start, start + count).
    QByteArray streamOf(qsizetype start, qsizetype count) const {
        return header(quint64(count)) + m_stored.mid(start, count);
    }

    const QString kPath = QStringLiteral("/My Documents/My Encrypted Data/a.bin");
    const QByteArray m_plain = randomBytes(700 * 1024 + 5, 21);
    QByteArray m_stored;
};

TEST_F(EncryptedStream, FromOffsetZeroTheHeaderIsCheckedAndNotStored) {
    auto params = encrypted(0);
    DownloadDataParam state(params.get());
    ASSERT_TRUE(feed(state, streamOf(0, m_stored.size()), {100}));
    EXPECT_EQ(state.finish(true), 0u);
    EXPECT_TRUE(written() == m_plain);
    EXPECT_EQ(state.getReadBytes(), quint64(m_stored.size()));

    // Exactly the header: nothing written, 128 bytes read.
    params = encrypted(0);
    DownloadDataParam headerOnly(params.get());
    ASSERT_TRUE(feed(headerOnly, streamOf(0, 128), {}));
    EXPECT_EQ(headerOnly.finish(true), 0u);
    EXPECT_TRUE(written().isEmpty());
    EXPECT_EQ(headerOnly.getReadBytes(), 128u);

    // Fewer bytes than a header: no valid file.
    params = encrypted(0);
    DownloadDataParam tooShort(params.get());
    EXPECT_FALSE(feed(tooShort, streamOf(0, 100), {}));
    EXPECT_EQ(tooShort.finish(true), quint64(KespEncryNoPassword));
    EXPECT_TRUE(written().isEmpty());

    // A header of another key (no key of this path known): stopped, nothing written.
    PasswordMan(QStringLiteral("cust1")).SetUserPassword(QByteArray("another key"));
    params = encrypted(0, QStringLiteral("/enc/copy of a.bin"));
    DownloadDataParam wrongKey(params.get());
    EXPECT_FALSE(feed(wrongKey, streamOf(0, m_stored.size()), {}));
    EXPECT_EQ(wrongKey.finish(true), quint64(KespEncryNoPassword));
    EXPECT_TRUE(written().isEmpty());
}

TEST_F(EncryptedStream, RangesPastTheFirstRequestReachTheWriterAtTheirServerOffsets) {
    // The first request (stored bytes [0, 32768)) went to the file; ranges
    // from 32768 go to the writer, whose prefix is the 32,640 plain bytes.
    constexpr qsizetype kFirst = 32768;
    // One cipher for the file: the first request's header check gives it the key.
    std::shared_ptr<EncryManager> cipher;
    {
        auto params = encrypted(0);
        cipher = params->encryMan();
        DownloadDataParam first(params.get());
        ASSERT_TRUE(feed(first, streamOf(0, kFirst), {}));
        ASSERT_EQ(first.finish(true), 0u);
    }
    const QString local = m_dir.filePath(QStringLiteral("ranged.bin"));
    QFile::rename(target(), local + QStringLiteral(".part"));
    auto writer = std::make_shared<WriteFileForDownload>();
    writer->setCurrentLocalPath(local);
    writer->saveEncryptFlag(true);
    writer->setCurrentOffset(kFirst - 128);
    ASSERT_TRUE(writer->startWriteThread());

    // Two ranges of 512 KiB and the rest, the later ones first.
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    for (qsizetype at = kFirst; at < m_stored.size(); at += 512 * 1024)
        ranges.push_back({at, qMin<qsizetype>(512 * 1024, m_stored.size() - at)});
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        auto params = std::make_unique<DownloadParameter>();
        params->setBEncrypt(true);
        params->setOffset(quint64(it->first - 128));  // the local position
        params->setEncryMan(cipher);
        params->setWriteFileThread(writer);
        params->setThreadID(1001 + (it - ranges.rbegin()));
        DownloadDataParam state(params.get());
        ASSERT_TRUE(feed(state, streamOf(it->first, it->second), {}));
        ASSERT_EQ(state.finish(true), 0u);
    }
    writer->waitingThreadFinished();
    EXPECT_EQ(writer->getCurrentOffset(), m_plain.size());
    EXPECT_TRUE(vlmtest::readFile(local + QStringLiteral(".part")) == m_plain);
}

}  // namespace
