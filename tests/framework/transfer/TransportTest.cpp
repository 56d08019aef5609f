// The transport of file transfers against the service emulator: a download
// to a file equal to the service's copy (whole, in ranges through the
// ordered writer, with the stream's header split), error replies, an HTTP
// error whose body looks like a stream, a stream cut short, a lost session,
// the session gate held only while an address is built, resume records read
// through the server path tree, and upload parts stored at their offsets.
#include <ClientTest.h>

#include <CurlHandleController.h>
#include <CurlWrapper.h>
#include <DownloadParameter.h>
#include <FileHandle.h>
#include <ProgressCallback.h>
#include <ResultCode.h>
#include <ResumeTransferMan.h>
#include <ServiceCall.h>
#include <SessionGate.h>
#include <TransferApiUtil.h>
#include <TransferSession.h>
#include <UploadBodyReader.h>
#include <UploadParameter.h>
#include <WriteFileForDownload.h>

#include <Dispatch.h>
#include <Functions.h>
#include <PropertyList.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QString kDownloadFormat =
    QStringLiteral("/file/DF.aspx?sesID=%@&filePath=%@&startByte=%qu&numBytes=%qu&apiVersion=2.2&separator=|");
const QString kUploadFormat = QStringLiteral("/api/file/Upload.aspx?sesID=%@&shareID=%qu&checkMaxSubItems=true");
const QString kBoundary = QStringLiteral("---------------------------0042731500093");

QByteArray randomBytes(qsizetype n, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; i += 4) {
        const quint32 v = gen.generate();
        for (qsizetype k = 0; k < 4 && i + k < n; ++k) b[i + k] = char(v >> (8 * k));
    }
    return b;
}

class Transport : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        EmulatorClientTest::SetUp();
        const vlmtest::EmulatorUser ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        m_user = ann.name;
        session();
    }

    // Puts the bytes into the user's storage; the service path of the file.
    QString place(const QString& name, const QByteArray& bytes) {
        const QString local = m_dir.filePath(QStringLiteral("source-") + name);
        vlmtest::writeFile(local, bytes);
        const QString path = QStringLiteral("\\Documents\\") + name;
        m_emu.placeFile(m_user, path, local, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
        return path;
    }
    // The address of one download request, as the engine builds it.
    static QString downloadAddress(const QString& servicePath, quint64 start, quint64 count) {
        return fillPageFormat(
            TransferApiUtil::GetFullURLWithSubURL(kDownloadFormat),
            {TransferApiUtil::shareTransferApiUtil().sessionID(), TransferApiUtil::EncodeURL(servicePath),
             QString::number(start), QString::number(count)});
    }
    // One request to a fresh file; the transport's reply.
    QString downloadToFile(const QString& servicePath, quint64 start, quint64 count, DownloadParameter& params) {
        vlmtest::writeFile(target(), {});
        params.setFileHandle(FileHandle::fileHandleForWritingAtPath(target()));
        params.setSvrFile(servicePath);
        params.setLocFile(target());
        params.setOffset(start);
        return CurlWrapper::DownloadURL(downloadAddress(servicePath, start, count), params);
    }
    QString target() const { return m_dir.filePath(QStringLiteral("download.bin")); }
    bool waitForRequest(const QString& page) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (m_emu.requests(page).isEmpty()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    bool sameAsStored(const QString& local, const QString& servicePath) {
        const QString stored = m_emu.storedFilePath(m_user, servicePath);
        return !stored.isEmpty() && vlmtest::runCommand(QStringLiteral("cmp -s '%1' '%2'").arg(local, stored)) == 0;
    }

    QString m_user;
    QTemporaryDir m_dir;
};

QString statusOf(const QString& reply) { return Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), reply); }

TEST_F(Transport, DownloadEqualsTheServicesCopyHoweverTheHeaderIsSplit) {
    const QByteArray content = randomBytes(3 * 262144 + 777, 1);
    const QString path = place(QStringLiteral("whole.bin"), content);
    for (const qint64 split : {qint64(-1), qint64(5), qint64(20), qint64(35), qint64(41)}) {
        SCOPED_TRACE(split);
        m_emu.splitDownloadHeader(split, 50);
        auto progress = std::make_shared<TrueProgressCallback>();
        progress->setTotalSize(quint64(content.size()));
        DownloadParameter params;
        params.setProgress(progress);
        EXPECT_EQ(downloadToFile(path, 0, quint64(content.size()), params),
                  QStringLiteral("<P>RETURN_STATUS=0</P>\r\n"));
        EXPECT_EQ(params.nRetCode(), 0u);
        EXPECT_EQ(params.fileLength(), quint64(content.size()));
        EXPECT_TRUE(sameAsStored(target(), path));
        EXPECT_EQ(progress->sentSize(), quint64(content.size()));
    }
    m_emu.splitDownloadHeader(-1);
    // The session id went in the body only.
    for (const vlmtest::EmulatorRequest& r : m_emu.requests(QStringLiteral("/file/DF.aspx")))
        EXPECT_TRUE(r.query.isEmpty()) << r.query.constData();
}

TEST_F(Transport, RangesAtOnceThroughTheOrderedWriter) {
    const QByteArray content = randomBytes(5 * 524288 + 1000, 2);
    const QString path = place(QStringLiteral("ranged.bin"), content);
    const QString local = m_dir.filePath(QStringLiteral("ranged.bin"));
    auto writer = std::make_shared<WriteFileForDownload>();
    writer->setCurrentLocalPath(local);
    writer->setCurrentOffset(0);
    ASSERT_TRUE(writer->startWriteThread());
    auto progress = std::make_shared<TrueProgressCallback>();
    progress->setTotalSize(quint64(content.size()));

    // Ranges of 512 KiB, all at once on the global queue, as range blocks run.
    std::atomic<int> failed{0};
    vlm::DispatchSemaphore done(0);
    int ranges = 0;
    for (qint64 at = 0; at < content.size(); at += 524288, ++ranges) {
        const qint64 bytes = qMin<qint64>(524288, content.size() - at);
        const QString address = downloadAddress(path, quint64(at), quint64(bytes));
        vlm::dispatch::async([&, at, address, id = 1001 + ranges] {
            DownloadParameter params;
            params.setWriteFileThread(writer);
            params.setProgress(progress);
            params.setThreadID(id);
            params.setOffset(quint64(at));
            params.setSvrFile(path);
            params.setLocFile(local);
            if (statusOf(CurlWrapper::DownloadURL(address, params)) != QStringLiteral("0")) ++failed;
            done.signal();
        });
    }
    for (int i = 0; i < ranges; ++i) ASSERT_TRUE(done.waitFor(60s));
    writer->waitingThreadFinished();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_TRUE(sameAsStored(local + QStringLiteral(".part"), path));
    EXPECT_EQ(progress->sentSize(), quint64(content.size()));
}

TEST_F(Transport, FailuresWriteNothingAndSayWhy) {
    const QByteArray content = randomBytes(600 * 1024, 3);
    const QString path = place(QStringLiteral("fail.bin"), content);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString servicePath;
        quint64 count;
        quint64 code;         // nRetCode
        qint64 writtenBytes;  // what the file holds afterwards
    };
    const Case cases[] = {
        {"no such file", [] {}, QStringLiteral("\\Documents\\none.bin"), 10, KespFileNotExist, 0},
        {"a span beyond the end", [] {}, path, quint64(content.size()) + 1, KespIllegal, 0},
        {"HTTP 500 with a sound stream as its body", [&] { m_emu.failDownloadWithHttp500(1); }, path,
         quint64(content.size()), 0, 0},
        {"a stream cut short: whole pieces only", [&] { m_emu.shortenDownloads(300000, 1); }, path,
         quint64(content.size()), 0, 262144},
        {"the connection dropped", [&] { m_emu.cutConnectionAfter(QStringLiteral("/file/DF.aspx"), 5000, 1); }, path,
         quint64(content.size()), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        DownloadParameter params;
        const QString reply = downloadToFile(c.servicePath, 0, c.count, params);
        EXPECT_EQ(statusOf(reply), QStringLiteral("3")) << reply.toStdString();
        EXPECT_EQ(params.nRetCode(), c.code);
        const QByteArray written = vlmtest::readFile(target());
        EXPECT_EQ(written.size(), c.writtenBytes);
        EXPECT_TRUE(written == content.left(c.writtenBytes));
        m_emu.clearFaults();
    }
}

TEST_F(Transport, ALostSessionStopsTheDownloadWithItsStatus) {
    const QString path = place(QStringLiteral("s.bin"), randomBytes(1000, 4));
    m_emu.expireSession(session(), false);
    DownloadParameter params;
    EXPECT_EQ(statusOf(downloadToFile(path, 0, 1000, params)), QStringLiteral("3"));
    EXPECT_EQ(params.nRetCode(), quint64(KespNotLogon));
    EXPECT_TRUE(vlmtest::readFile(target()).isEmpty());
}

TEST_F(Transport, ALongDownloadDoesNotHoldUpALogOff) {
    const QByteArray content = randomBytes(1 << 20, 6);
    const QString path = place(QStringLiteral("slow.bin"), content);
    const QString address = downloadAddress(path, 0, quint64(content.size()));
    m_emu.limitBandwidth(QStringLiteral("/file/DF.aspx"), 512 * 1024, 1);  // about two seconds
    std::atomic<bool> running{true};
    std::thread download([&] {
        DownloadParameter params;
        vlmtest::writeFile(target(), {});
        params.setFileHandle(FileHandle::fileHandleForWritingAtPath(target()));
        EXPECT_EQ(statusOf(CurlWrapper::DownloadURL(address, params)), QStringLiteral("0"));
        running = false;
    });
    ASSERT_TRUE(waitForRequest(QStringLiteral("/file/DF.aspx")));
    EXPECT_EQ(TransferApiUtil::Logoff(), KespNoError);
    EXPECT_TRUE(running.load()) << "the log-off waited for the download";
    download.join();
    EXPECT_TRUE(vlmtest::readFile(target()) == content);
}

TEST_F(Transport, ARequestWaitsForALogonToStoreItsSessionId) {
    // While a logon holds the exclusive side, the address waits for its session.
    std::atomic<bool> held{false};
    const QString renewed = QStringLiteral("renewed-session-id");
    std::thread logon([&] {
        vlm::session::LogonSide side;
        held = true;
        std::this_thread::sleep_for(200ms);
        TransferApiUtil::shareTransferApiUtil().setSessionID(renewed);
    });
    while (!held.load()) std::this_thread::yield();
    const QString address = TransferSession::requestAddress(
        kDownloadFormat, {ServiceCall::sessionID, QStringLiteral("x"), QStringLiteral("0"), QStringLiteral("1")});
    logon.join();
    EXPECT_TRUE(address.contains(QStringLiteral("sesID=") + renewed)) << address.toStdString();
    TransferApiUtil::shareTransferApiUtil().setSessionID(QStringLiteral(""));
}

TEST_F(Transport, ResumeRecordsTakeTheServiceFileFromThePathTree) {
    // The record holds the time the listing gives; resume follows it.
    place(QStringLiteral("resume.bin"), randomBytes(200000, 7));
    const QString svrFile = QStringLiteral("/Documents/resume.bin");
    const QString local = m_dir.filePath(QStringLiteral("resume.bin"));
    vlmtest::writeFile(local + QStringLiteral(".part"), randomBytes(65536, 8));
    ResumeTransferMan::NoteDownloadPart(local + QStringLiteral(".part"));  // the download's own
    ASSERT_TRUE(ResumeTransferMan::ModifyLogData(svrFile, local, 65536, false, false));
    const QVariantList list = vlm::plist::readFile(ResumeTransferMan::GetResumeDataPath(false)).toList();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toMap().value(QStringLiteral("SvrModifyDate")).toDateTime(),
              QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(ResumeTransferMan::CheckDownloadResume(svrFile, local, false), 65536u);
    EXPECT_FALSE(ResumeTransferMan::ModifyLogData(QStringLiteral("/Documents/none.bin"), local, 1, false, false));
}

// One part of an upload in the client's multipart form.
UploadParameter uploadPart(const QString& localPath, quint64 offset, const QByteArray& data, quint64 fileSize,
                           const QString& sessionID) {
    QByteArray body;
    auto field = [&](const char* name, const QString& value) {
        body += "--" + kBoundary.toUtf8() + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                value.toUtf8() + "\r\n";
    };
    field("offset", QString::number(offset));
    field("bytes", QString::number(data.size()));
    field("overwrite", QStringLiteral("true"));
    field("folderPath", QStringLiteral("\\Documents"));
    field("sesID", sessionID);
    field("fileCaption", QStringLiteral(""));
    field("fileDescr", QStringLiteral(""));
    field("modifyTime", QStringLiteral("05/01/2024 10:00:00"));
    field("previousModifyTime", QStringLiteral(""));
    field("fileSize", QString::number(fileSize));
    body += "--" + kBoundary.toUtf8() + "\r\nContent-Disposition: form-data; name=\"KEspGroupUpload\"; filename=\"" +
            localPath.toUtf8() + "\"\r\nContent-Type: image/jpeg\r\n\r\n" + data + "\r\n--" + kBoundary.toUtf8() +
            "--\r\n";
    UploadParameter params;
    params.setHeader(QStringLiteral("Content-Type: multipart/form-data: boundary=") + kBoundary);
    params.setData(body);
    params.setOffset(offset);
    params.setBytes(quint64(data.size()));
    params.setFileLength(fileSize);
    params.setLocFile(localPath);
    params.setSvrFile(QStringLiteral("/Documents/up.bin"));
    return params;
}

TEST_F(Transport, UploadPartsAreStoredAtTheirOffsets) {
    const QByteArray content = randomBytes(600 * 1024, 5);
    const QString address =
        TransferSession::requestAddress(kUploadFormat, {ServiceCall::sessionID, QStringLiteral("0")});
    const QString local = QStringLiteral("/home/ann/up.bin");
    const qsizetype third = content.size() / 3;

    UploadParameter first = uploadPart(local, 0, content.left(third), quint64(content.size()), session());
    EXPECT_EQ(statusOf(CurlWrapper::UploadFile(address, first)), QStringLiteral("0"));
    UploadParameter middle =
        uploadPart(local, quint64(third), content.mid(third, third), quint64(content.size()), session());
    middle.setThreadID(1002);
    const QString reply = CurlWrapper::UploadFile(address, middle);
    EXPECT_EQ(statusOf(reply), QStringLiteral("0")) << reply.toStdString();
    EXPECT_FALSE(Functions::GetValueByKey(QStringLiteral("RETURN_FILEID"), reply).isEmpty());
    // The ".part" holds both parts, the second at its offset.
    const QByteArray part = vlmtest::readFile(m_emu.storedFilePath(m_user, QStringLiteral("\\Documents\\up.bin.part")));
    EXPECT_TRUE(part.left(2 * third) == content.left(2 * third));

    UploadParameter last =
        uploadPart(local, quint64(2 * third), content.mid(2 * third), quint64(content.size()), session());
    EXPECT_EQ(statusOf(CurlWrapper::UploadFile(address, last)), QStringLiteral("0"));
    EXPECT_TRUE(vlmtest::readFile(m_emu.storedFilePath(m_user, QStringLiteral("\\Documents\\up.bin"))) == content);

    // An HTTP error is the network failure, in the upload's own form.
    m_emu.failWithHttp500(QStringLiteral("/api/file/Upload.aspx"), 1);
    UploadParameter refused = uploadPart(local, 0, content.left(10), 10, session());
    refused.setThreadID(1003);
    const QString failure = CurlWrapper::UploadFile(address, refused);
    EXPECT_TRUE(failure.startsWith(QStringLiteral("ThreadID: 1003 <P>RETURN_STATUS=3</P>"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("<P>CurlErrorDesc:"))) << failure.toStdString();
}

TEST_F(Transport, ACancelledCallSendsNoMoreTransferRequests) {
    const QString path = place(QStringLiteral("c.bin"), randomBytes(1000, 9));
    const QString address =
        TransferSession::requestAddress(kUploadFormat, {ServiceCall::sessionID, QStringLiteral("0")});
    {
        vlm::session::CallScope call;
        CurlHandleController::CancelConnection(std::this_thread::get_id());
        DownloadParameter download;
        EXPECT_EQ(statusOf(downloadToFile(path, 0, 1000, download)), QStringLiteral("3"));
        UploadParameter part = uploadPart(QStringLiteral("/home/ann/c.bin"), 0, "abc", 3, session());
        EXPECT_EQ(statusOf(CurlWrapper::UploadFile(address, part)), QStringLiteral("3"));
        EXPECT_TRUE(
            TransferSession::requestAddress(kUploadFormat, {ServiceCall::sessionID, QStringLiteral("0")}).isNull());
    }
    EXPECT_TRUE(m_emu.requests(QStringLiteral("/file/DF.aspx")).isEmpty());
    EXPECT_TRUE(m_emu.requests(QStringLiteral("/api/file/Upload.aspx")).isEmpty());
}

// The same request with its body given as pieces: the head, the data and
// the tail, cut where the part's own sender cuts it.
UploadParameter asPieces(UploadParameter params, qsizetype dataSize) {
    const QByteArray body = params.data();
    const qsizetype tail = kBoundary.size() + 8;  // "\r\n--" boundary "--\r\n"
    const qsizetype dataAt = body.size() - tail - dataSize;
    params.setData(QByteArray());
    params.setPieces({body.left(dataAt), body.mid(dataAt, dataSize), body.right(tail)});
    return params;
}

TEST_F(Transport, APartGivenAsPiecesArrivesAsTheSameBytes) {
    // Parts above and below the size that goes out with the request's head.
    for (const qsizetype size : {qsizetype(300 * 1024), qsizetype(1000)}) {
        SCOPED_TRACE(size);
        const QByteArray content = randomBytes(size, 11);
        const QString address =
            TransferSession::requestAddress(kUploadFormat, {ServiceCall::sessionID, QStringLiteral("0")});
        const QString local = QStringLiteral("/home/ann/pieces.bin");
        const qsizetype half = content.size() / 2;
        UploadParameter first =
            asPieces(uploadPart(local, 0, content.left(half), quint64(content.size()), session()), half);
        EXPECT_EQ(statusOf(CurlWrapper::UploadFile(address, first)), QStringLiteral("0"));
        UploadParameter second =
            asPieces(uploadPart(local, quint64(half), content.mid(half), quint64(content.size()), session()),
                     content.size() - half);
        EXPECT_EQ(statusOf(CurlWrapper::UploadFile(address, second)), QStringLiteral("0"));
        EXPECT_TRUE(vlmtest::readFile(m_emu.storedFilePath(m_user, QStringLiteral("\\Documents\\pieces.bin"))) ==
                    content);
    }
    EXPECT_TRUE(m_emu.violations().isEmpty());
}

// Every read of the pieces, in windows of any size and from any position a
// seek gives, is the body's bytes from there.
TEST(UploadBody, ReadsThePiecesAsOneStreamFromAnyPosition) {
    const QList<QByteArray> pieces{"head-", QByteArray(), "0123456789", "-", QByteArray(), "tail"};
    const QByteArray whole = pieces.join();
    struct Case {
        qint64 from;
        size_t window;
    };
    const Case cases[] = {{0, 1}, {0, 3}, {0, 64}, {5, 4}, {4, 2}, {15, 1}, {16, 5}, {whole.size() - 1, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << ", window " << c.window);
        UploadBodyReader reader(pieces);
        EXPECT_EQ(reader.total(), whole.size());
        ASSERT_TRUE(reader.seek(c.from));
        QByteArray got;
        char buffer[64];
        while (const size_t n = reader.read(buffer, c.window)) got.append(buffer, qsizetype(n));
        EXPECT_EQ(got, whole.mid(c.from));
        EXPECT_EQ(reader.position(), whole.size());
        // Back to the start after reading to the end: the body again, whole.
        ASSERT_TRUE(reader.seek(0));
        got.clear();
        while (const size_t n = reader.read(buffer, sizeof buffer)) got.append(buffer, qsizetype(n));
        EXPECT_EQ(got, whole);
    }
    UploadBodyReader reader(pieces);
    char buffer[4];
    reader.read(buffer, 3);
    EXPECT_FALSE(reader.seek(whole.size() + 1));
    EXPECT_FALSE(reader.seek(-1));
    EXPECT_EQ(reader.position(), 3);
    EXPECT_TRUE(reader.seek(whole.size()));
    EXPECT_EQ(reader.read(buffer, sizeof buffer), 0u);
}

class UploadReply : public vlmtest::FixedReplyClientTest {};

// A kept-alive connection that the peer closes without a reply is tried
// again on a new one: the body of pieces is read again from its start.
TEST_F(UploadReply, APartSentAgainOnANewConnectionCarriesItsWholeBody) {
    std::atomic<int> seen{0};
    m_server = std::make_unique<vlmtest::LocalHttpServer>(
        [&seen](vlmtest::LocalHttpServer&, int fd, const vlmtest::RecordedRequest&) {
            // The second request finds its connection closed.
            if (++seen == 2) return false;
            return vlmtest::LocalHttpServer::send(
                fd, vlmtest::LocalHttpServer::response(200, "<P>RETURN_STATUS=0</P>\r\n<P>RETURN_FILEID=5</P>\r\n"));
        });
    vlmtest::ClientSetup::reset();
    vlmtest::ClientSetup::pointAt(QString::fromLatin1(m_server->hostPort()));
    const QByteArray content = randomBytes(200 * 1024, 12);
    const QString page = address(QStringLiteral("/api/file/Upload.aspx?sesID=S1"));
    UploadParameter first =
        asPieces(uploadPart(QStringLiteral("/home/ann/a.bin"), 0, content.left(100), 1000, QStringLiteral("S1")), 100);
    EXPECT_EQ(statusOf(CurlWrapper::UploadFile(page, first)), QStringLiteral("0"));
    UploadParameter second =
        uploadPart(QStringLiteral("/home/ann/a.bin"), 0, content, quint64(content.size()), QStringLiteral("S1"));
    const QByteArray body = second.data();
    second = asPieces(second, content.size());
    EXPECT_EQ(statusOf(CurlWrapper::UploadFile(page, second)), QStringLiteral("0"));
    const std::vector<vlmtest::RecordedRequest> requests = m_server->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[1].body == body);
    EXPECT_TRUE(requests[2].body == body);
}

TEST_F(UploadReply, AReplyBeyondTheCapOfAnApiReplyIsANetworkFailure) {
    serve(QByteArray("<P>RETURN_STATUS=0</P>\r\n") + QByteArray(CurlWrapper::kMaxApiReplyBytes + 1, 'x'));
    UploadParameter params = uploadPart(QStringLiteral("/home/ann/a.bin"), 0, "abc", 3, QStringLiteral("S1"));
    const QString reply = CurlWrapper::UploadFile(address(QStringLiteral("/api/file/Upload.aspx?sesID=S1")), params);
    EXPECT_TRUE(reply.startsWith(QStringLiteral("<P>RETURN_STATUS=3</P>"))) << reply.left(200).toStdString();
    EXPECT_TRUE(reply.contains(QStringLiteral("reply larger than")));

    serve(QByteArray("<P>RETURN_STATUS=0</P>\r\n<P>RETURN_FILEID=5</P>\r\n"));
    EXPECT_EQ(CurlWrapper::UploadFile(address(QStringLiteral("/api/file/Upload.aspx?sesID=S1")), params),
              QStringLiteral("<P>RETURN_STATUS=0</P>\r\n<P>RETURN_FILEID=5</P>\r\n"));
}

}  // namespace
