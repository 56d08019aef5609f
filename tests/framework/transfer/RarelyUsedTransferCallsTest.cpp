// Calls of the transfer side that the application does not make, against the
// service emulator with their pages as a page family of this test: the
// backup task list posted as a request's whole body, the store-purchase check
// sent as a JSON request, the one-file form items of an upload, and the
// addresses built for other callers.
#include <ClientTest.h>

#include <Pages.h>

#include <CurlWrapper.h>
#include <PathInfo.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadParameter.h>

#include <Functions.h>

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

// The pages as the service names them. The task list page refuses a list
// holding "refuse"; the purchase page answers the receipt's first word as
// its status ("none": no status line at all).
void registerPages(velmora::PageRegistry& registry) {
    using velmora::PageContext;
    using velmora::Reply;
    using velmora::SessionRule;
    velmora::ApiPage taskList;
    taskList.rule = SessionRule::Required;
    taskList.wire = velmora::WireForm(velmora::SessionIn::Query, velmora::BodyKind::Form, {"sesID", "srcID", "refID"});
    taskList.handler = [](PageContext& ctx) {
        if (ctx.request.rawBody.find("refuse") != std::string::npos) return Reply::failure(2, "Bad task list");
        return Reply(0).add("RETURN_TASKSIZE", std::to_string(ctx.request.rawBody.size()));
    };
    registry.addApi("/api/Backup/NewEditBackupTask.aspx", taskList);

    velmora::ApiPage purchase;
    purchase.rule = SessionRule::Required;
    purchase.wire =
        velmora::WireForm(velmora::SessionIn::Query, velmora::BodyKind::Form, {"sesID", "test", "srcID", "refID"});
    purchase.handler = [](PageContext& ctx) {
        const std::string& body = ctx.request.rawBody;
        const std::string prefix = "receiptdata=";
        if (body.rfind(prefix, 0) != 0) return Reply::failure(4, "No receipt");
        const std::string receipt = body.substr(prefix.size());
        const std::string word = receipt.substr(0, receipt.find(' '));
        if (word == "none") return Reply::withoutStatus().add("RETURN_NOTE", "no status");
        if (word == "ok") return Reply(0);
        return Reply::failure(std::stoi(word), "Receipt refused");
    };
    registry.addApi("/api/Secure/PurchaseOnAppStore.aspx", purchase);
}

class RarelyUsedTransferCalls : public vlmtest::EmulatorClientTest {
protected:
    static void SetUpTestSuite() { s_emu = new vlmtest::Emulator(vlmtest::Emulator::defaultSeedFile(), registerPages); }
    void SetUp() override {
        EmulatorClientTest::SetUp();
        m_ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(m_ann.name, m_ann.password), KespNoError);
        session();
    }
    vlmtest::EmulatorUser m_ann;
};

// The list is the request's whole body, as it is; the session travels in the
// address; a lost session is renewed and the list sent once more with the
// new one.
TEST_F(RarelyUsedTransferCalls, TaskListIsPostedAsTheWholeBody) {
    const QString list =
        QStringLiteral("<Task name=\"Photos & Music\" path=\"/home/ann/Bilder ü\"/>\r\n<Task a=b%20/>");
    EXPECT_EQ(TransferApiUtil::UploadTaskList(list), KespNoError);
    QList<vlmtest::EmulatorRequest> sent = m_emu.requests(QStringLiteral("/api/Backup/NewEditBackupTask.aspx"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].body, list.toUtf8());
    EXPECT_EQ(sent[0].sessionId, session());
    EXPECT_TRUE(sent[0].query.startsWith("sesID=" + session().toUtf8() + "&srcID=0&refID=0")) << sent[0].query.data();

    EXPECT_EQ(TransferApiUtil::UploadTaskList(QStringLiteral("refuse this")), 2u);

    m_emu.clearRequests();
    const QString before = session();
    ASSERT_GT(m_emu.expireSessions(m_ann.name, true), 0);
    EXPECT_EQ(TransferApiUtil::UploadTaskList(list), KespNoError);
    sent = m_emu.requests(QStringLiteral("/api/Backup/NewEditBackupTask.aspx"));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].sessionId, before);
    EXPECT_NE(sent[1].sessionId, before);
    EXPECT_EQ(sent[1].sessionId, session());
    EXPECT_EQ(sent[1].body, list.toUtf8());

    m_emu.clearRequests();
    EXPECT_EQ(TransferApiUtil::UploadTaskList(QStringLiteral("")), KespParameterError);
    EXPECT_EQ(TransferApiUtil::UploadTaskList(QString()), KespParameterError);
    EXPECT_TRUE(m_emu.requests().isEmpty());
}

// The receipt goes as it is behind "receiptdata="; the status is the answer,
// 1 when the reply has none or the request fails, and status 1 of the page
// is answered without a re-logon.
TEST_F(RarelyUsedTransferCalls, PurchaseCheckAnswersTheStatusAsANumber) {
    struct Row {
        const char* receipt;
        bool sandBox;
        quint64 code;
    };
    const Row rows[] = {
        {"ok MIIT+/abc==", false, KespNoError},
        {"21004 MIIT+/abc==", true, 21004},
        {"none", false, KespNotLogon},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.receipt);
        m_emu.clearRequests();
        EXPECT_EQ(TransferApiUtil::VerifyPurchase(QString::fromLatin1(row.receipt), row.sandBox), row.code);
        const QList<vlmtest::EmulatorRequest> sent =
            m_emu.requests(QStringLiteral("/api/Secure/PurchaseOnAppStore.aspx"));
        ASSERT_EQ(sent.size(), 1);
        EXPECT_EQ(sent[0].body, QByteArray("receiptdata=") + row.receipt);
        EXPECT_EQ(sent[0].param(QStringLiteral("test")),
                  row.sandBox ? QStringLiteral("true") : QStringLiteral("false"));
        EXPECT_EQ(sent[0].sessionId, session());
    }

    m_emu.clearRequests();
    ASSERT_GT(m_emu.expireSessions(m_ann.name, true), 0);
    EXPECT_EQ(TransferApiUtil::VerifyPurchase(QStringLiteral("ok"), false), KespNotLogon);
    EXPECT_EQ(m_emu.requests().size(), 1);  // no renewal, no repeat
}

TEST(ProduceJSONRequest, FailureIsStatusOneWithTheDescription) {
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    // Nothing listens on port 9 of the loopback.
    const QString reply = CurlWrapper::ProduceJSONRequest(QStringLiteral("http://127.0.0.1:9/api/x.aspx?a=1"), "b=2");
    EXPECT_TRUE(
        reply.startsWith(QStringLiteral("<P>RETURN_STATUS=1</P>\r\n<P>RETURN_STATUSDESCR=</P>\r\n"
                                        "<P>CurlErrorCode=7</P>\r\n<P>CurlErrorDesc:")))
        << reply.toStdString();
}

// The items CallGetHeaderInfo makes, with the data and the tail, are a part
// the upload page stores.
TEST_F(RarelyUsedTransferCalls, HeaderItemsMakeAnUploadTheServiceStores) {
    const QByteArray data("twelve bytes");
    const QString boundary = TransferApiUtil::BuildRandomBoundaryText();
    const QMap<QString, QString> fields{
        {QStringLiteral("ParamBegin"), TransferApiUtil::GetParamBegin(boundary)},
        {QStringLiteral("offset"), QStringLiteral("0")},
        {QStringLiteral("bytes"), QString::number(data.size())},
        {QStringLiteral("overwrite"), QStringLiteral("true")},
        {QStringLiteral("folderPath"), QStringLiteral("\\Documents")},
        {QStringLiteral("sesID"), session()},
        {QStringLiteral("modifyTime"), QStringLiteral("05/01/2024 10:00:00")},
        {QStringLiteral("fileSize"), QString::number(data.size())},
        {QStringLiteral("filename"), QStringLiteral("/home/ann/notes.txt")},
    };
    const QString items = TransferApiUtil::CallGetHeaderInfo(fields, false, 3);
    EXPECT_EQ(items, TransferApiUtil::GetHeaderInfo(fields, false));
    UploadParameter params;
    params.setHeader(TransferApiUtil::GetUploadContentTypeLine(boundary));
    params.setData(items.toUtf8() + data + TransferApiUtil::GetBodyTail(boundary).toUtf8());
    const QString reply = CurlWrapper::UploadFile(
        TransferApiUtil::getURLAfterLogon(false, QStringLiteral("/Documents"), false, false), params);
    EXPECT_EQ(Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), reply), QStringLiteral("0"))
        << reply.toStdString();
    EXPECT_EQ(vlmtest::readFile(m_emu.storedFilePath(m_ann.name, QStringLiteral("\\Documents\\notes.txt"))), data);
}

// The upload road's task-list flag names the folder in the address.
TEST_F(RarelyUsedTransferCalls, TaskListFlagAddsTheParentPath) {
    const QString plain = TransferApiUtil::getURLAfterLogon(false, QStringLiteral("/Documents/a&b #1"), false, true);
    const QString withList = TransferApiUtil::getURLAfterLogon(false, QStringLiteral("/Documents/a&b #1"), true, true);
    EXPECT_EQ(withList, plain.left(plain.size() - int(qstrlen("&compress=true"))) +
                            QStringLiteral("&parentPath=%5CDocuments%5Ca%26b%20%231&compress=true"));
}

// Each address as a table: the path mapped and escaped (the download task's
// as a URL component), "&share=true" for a share path, the session id of
// now; none without a record.
TEST_F(RarelyUsedTransferCalls, AddressesForOtherCallers) {
    const QString sid = session();
    const QString df = m_emu.webBaseUrl() + QStringLiteral("/file/DF.aspx?sesID=") + sid;
    const QString fragment = QStringLiteral("&srcID=0&refID=0");

    PathInfo own;
    own.setPath(QStringLiteral("/Docs/a&b #1=ü+%.txt"));
    own.setISize(1234567);
    PathInfo shared;
    shared.setPath(QStringLiteral("//bob/Shared/x y.txt"));
    shared.setISize(5);
    TransferInfo task;
    task.setSvrFile(QStringLiteral("/Docs/a&b #1=ü+%.txt"));
    task.setBytes(77);
    TransferInfo sharedTask;
    sharedTask.setSvrFile(QStringLiteral("//bob/Shared/x y.txt"));
    sharedTask.setBytes(5);

    const std::pair<QString, QString> cases[] = {
        {TransferApiUtil::GetDownloadFileURL(&own),
         df + "&filePath=%5CDocs%5Ca%26b%20%231%3Dü%2B%25.txt&startByte=0&numBytes=1234567&separator=|" + fragment},
        {TransferApiUtil::GetDownloadFileURL(&shared),
         df + "&filePath=%5C%5Cbob%5CShared%5Cx%20y.txt&startByte=0&numBytes=5&separator=|" + fragment + "&share=true"},
        {TransferApiUtil::GetDownloadTaskURL(&task),
         df + "&filePath=%5CDocs%5Ca%26b%20%231%3D%C3%BC%2B%25.txt&startByte=0&numBytes=77&outputErrorInHeader=true" +
             fragment},
        {TransferApiUtil::GetDownloadTaskURL(&sharedTask),
         df + "&filePath=%5C%5Cbob%5CShared%5Cx%20y.txt&startByte=0&numBytes=5&outputErrorInHeader=true" + fragment +
             "&share=true"},
        {TransferApiUtil::GetiOSBackgroundUploadURL(), "http://" + m_emu.hostPort() +
                                                           "/api/file/Upload.aspx?sesID=" + sid +
                                                           "&checkMaxSubItems=true&srcID=0&refID=0&overwrite=true"},
    };
    for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
    EXPECT_TRUE(TransferApiUtil::GetDownloadFileURL(nullptr).isNull());
    EXPECT_TRUE(TransferApiUtil::GetDownloadTaskURL(nullptr).isNull());
    EXPECT_TRUE(TransferApiUtil::GetUploadTaskURL(&task).isNull());
    EXPECT_TRUE(m_emu.requests(QStringLiteral("/file/DF.aspx")).isEmpty());
}

}  // namespace
