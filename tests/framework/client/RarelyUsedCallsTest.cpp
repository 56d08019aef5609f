// Calls that the application does not make, against the service emulator
// with the backup-task pages as a page family of this test: one table of
// the requests each sends (page, fields as the service reads them) and what
// it answers; the addresses the thumbnail and document builders make; the
// inverse of the query escaping.
#include <ClientTest.h>

#include <Pages.h>

#include <APISettings.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <ManageDebugLog.h>

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// The backup-task pages as the service names their fields.
void registerBackupPages(velmora::PageRegistry& registry) {
    using velmora::apiForm;
    using velmora::apiPage;
    using velmora::PageContext;
    using velmora::Reply;
    using velmora::SessionRule;
    // The ampersand in the fixed answer checks that the client hands the value back unchanged.
    registry.addApi("/api/Backup/GetBAckupTaskName.aspx",
                    apiPage(
                        SessionRule::Required,
                        [](PageContext&) { return Reply(0).add("RETURN_TASKNAMES", "Daily,Photos & Music"); },
                        apiForm({"sesID", "DBVersion"})));
    // Echoes the task name as the service decoded it, so the reply also shows whether the client
    // escaped the field properly.
    registry.addApi("/api/backup/getBackupTask.aspx",
                    apiPage(
                        SessionRule::Required,
                        [](PageContext& ctx) { return Reply(0).add("RETURN_TASK", ctx.request.value("taskName")); },
                        apiForm({"sesID", "taskName", "getlocalPath"})));
    registry.addApi("/api/backup/DeleteBackupTask.aspx", apiPage(
                                                             SessionRule::Required,
                                                             [](PageContext& ctx) {
                                                                 // The one name that is refused. Code 2 must come
                                                                 // back as the result of the client's call, see the
                                                                 // row "delete refused".
                                                                 return ctx.request.value("taskNames") == "missing"
                                                                            ? Reply::failure(2, "No such task")
                                                                            : Reply(0);
                                                             },
                                                             apiForm({"sesID", "taskNames"})));
}

class RarelyUsedCallsTest : public vlmtest::EmulatorClientTest {
protected:
    // Runs once before the first test of the suite, so the tests share one emulator and each has
    // to clear or filter the requests it counts.
    static void SetUpTestSuite() {
        s_emu = new vlmtest::Emulator(vlmtest::Emulator::defaultSeedFile(), registerBackupPages);
    }
};

// Logs on first, because the backup pages require a session, then runs a table of calls. Each row
// makes one call and compares its result, the request the emulator recorded and the text handed
// back.
TEST_F(RarelyUsedCallsTest, EachSendsItsFieldsAndReadsItsReply) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
    const QString sid = session();
    // The rows' lambdas write here by reference; the loop empties it before each call.
    QString out;
    struct Row {
        const char* what;
        std::function<quint64()> call;
        QString page;  // empty: no request
        // Only the fields listed are compared. The session field is sent too but not listed.
        std::map<QString, QString> fields;
        // Either one of the client's own codes or the status the service answered, such as 2 or
        // 62.
        quint64 code;
        QString output;  // what the call hands back in `out` (null: not checked)
    };
    // Building the table sends nothing: the calls sit in lambdas and run one at a time in the
    // loop. Many values hold an ampersand, an equals sign or a space, which would split or damage
    // the query if they were not escaped.
    const Row rows[] = {
        {"task names",
         [&] { return TransferApiUtil::getTaskNames(QStringLiteral("3.1 & up"), out); },
         "/api/Backup/GetBAckupTaskName.aspx",
         {{"DBVersion", "3.1 & up"}},
         KespNoError,
         QStringLiteral("Daily,Photos & Music")},
        {"one task",
         [&] {
             // Unlike getTaskNames, which hands back only the value of its field, this call hands
             // back the whole reply text.
             return TransferApiUtil::getTaskList(QStringLiteral("Photos & Music"), QStringLiteral("/home/a b"), out);
         },
         "/api/backup/getBackupTask.aspx",
         {{"taskName", "Photos & Music"}, {"getlocalPath", "/home/a b"}},
         KespNoError,
         QStringLiteral("<P>RETURN_STATUS=0</P>\r\n<P>RETURN_TASK=Photos & Music</P>\r\n")},
        {"delete",
         [] { return TransferApiUtil::deleteTasks(QStringLiteral("Daily,Photos")); },
         "/api/backup/DeleteBackupTask.aspx",
         {{"taskNames", "Daily,Photos"}},
         KespNoError,
         QString()},
        {"delete refused",
         [] { return TransferApiUtil::deleteTasks(QStringLiteral("missing")); },
         "/api/backup/DeleteBackupTask.aspx",
         {{"taskNames", "missing"}},
         2,
         QString()},
        {"delete nothing",
         [] { return TransferApiUtil::deleteTasks(QStringLiteral("")); },
         "",
         {},
         KespParameterError,
         QString()},
        {"logon details by name",
         [&] { return TransferApiUtil::GetLogonInfo(ann.name, QString()); },
         "/api/secure/ForgotPassword.aspx",
         {{"username", ann.name}, {"email", ""}},
         KespNoError,
         QString()},
        {"logon details of nobody",
         [] { return TransferApiUtil::GetLogonInfo(QStringLiteral("no&body"), QStringLiteral("x=y@example.test")); },
         "/api/secure/ForgotPassword.aspx",
         {{"username", "no&body"}, {"email", "x=y@example.test"}},
         62,
         QString()},
        {"logon details of no one",
         [] { return TransferApiUtil::GetLogonInfo(QString(), QStringLiteral("")); },
         "",
         {},
         KespParameterError,
         QString()},
        {"page content",
         [&] {
             // The caller supplies the finished query here, escapes included. A single arg call
             // replaces only the lowest marker, %1, and leaves the %2 of "%2Ftmp" alone; a second
             // arg would replace it and spoil the path.
             out = TransferApiUtil::GetURLContent(QStringLiteral("/api/backup/getBackupTask.aspx?sesID=%1"
                                                                 "&taskName=Weekly&getlocalPath=%2Ftmp")
                                                      .arg(sid));
             // GetURLContent returns text and no code, so the row makes up a code: an empty text
             // counts as a net error.
             return out.isEmpty() ? quint64(KespNetError) : quint64(KespNoError);
         },
         "/api/backup/getBackupTask.aspx",
         {{"taskName", "Weekly"}, {"getlocalPath", "/tmp"}},
         KespNoError,
         QStringLiteral("<P>RETURN_STATUS=0</P>\r\n<P>RETURN_TASK=Weekly</P>\r\n")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Drops what the logon and the earlier rows sent, so that the count below belongs to this
        // call alone.
        m_emu.clearRequests();
        // A null text, so an answer left by the row before cannot pass for this one's.
        out = QString();
        EXPECT_EQ(row.call(), row.code);
        const QList<vlmtest::EmulatorRequest> sent = m_emu.requests();
        // Rows without a page are calls refused for their parameters; they must fail before
        // anything is sent.
        if (row.page.isEmpty()) {
            EXPECT_TRUE(sent.isEmpty());
            continue;
        }
        // Must stop the test on failure, because sent[0] is read next.
        ASSERT_EQ(sent.size(), 1);
        // Upper and lower case in the path do not matter here.
        EXPECT_EQ(sent[0].path.compare(row.page, Qt::CaseInsensitive), 0) << sent[0].path.toStdString();
        for (const auto& [name, value] : row.fields) EXPECT_EQ(sent[0].param(name), value) << name.toStdString();
        // Tests for null and not for empty: QString() means unchecked, while an empty but non-null
        // text would be compared.
        if (!row.output.isNull()) {
            EXPECT_EQ(out, row.output);
        }
    }
    // The logon details went to the account's address, without the password.
    const vlmtest::EmulatorMail mail = m_emu.mails().last();
    // The row that gave only the user name caused this mail, so the service looked up the address
    // itself. The later row for an unknown name must not have sent one, or it would be the last.
    EXPECT_EQ(mail.recipients, ann.email);
    EXPECT_FALSE(mail.body.contains(ann.password));
}

// Compares whole addresses, so the order of the parameters counts as well as their values.
TEST_F(RarelyUsedCallsTest, AddressesOfThumbnailsAndDocuments) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    // Set before the logon. The video addresses below must use this host, while the others use the
    // web address.
    m_emu.overrideSetting(QStringLiteral("RETURN_VIDEOTHUMBNAILHOST"), QStringLiteral("video.example.test"));
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
    const QString sid = session();
    const QString web = m_emu.webBaseUrl();
    const QString fragment = QStringLiteral("srcID=0&refID=0");
    // The last argument of getVideoThumbnailURL fills both width and height. A share number other
    // than 0 also adds "share=true": share 7 has it, share 0 does not. The last three builders
    // answer an empty text.
    const std::pair<QString, QString> cases[] = {
        {TransferApiUtil::getCloudFileThumbnailURL(12, 0), web + "/api/file/MultimediaThumbnail.aspx?sesID=" + sid +
                                                               "&fileID=12&shareID=0&size=pv&loaddefault=false&" +
                                                               fragment},
        {TransferApiUtil::getVideoThumbnailURL(12, 7, 320),
         "http://video.example.test/api/file/VideoFileThumbnail.ashx?sesID=" + sid +
             "&fileID=12&width=320&height=320&shareID=7&loaddefault=true&share=true&" + fragment},
        {TransferApiUtil::getVideoThumbnailURL(12, 0, 64),
         "http://video.example.test/api/file/VideoFileThumbnail.ashx?sesID=" + sid +
             "&fileID=12&width=64&height=64&shareID=0&loaddefault=true&" + fragment},
        {TransferApiUtil::getInvokingOfficeforiOSURL(QStringLiteral("/Docs/plan.docx")),
         web + "/webdav/sesID" + sid + "/Docs/plan.docx"},
        {TransferApiUtil::getThumbnailURL(), ""},
        {TransferApiUtil::getPreviewURL(), ""},
        {TransferApiUtil::getMobileShareURL(), ""},
    };
    for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
    // Building an address must not fetch it.
    EXPECT_TRUE(m_emu.requests(QStringLiteral("/api/file/MultimediaThumbnail.aspx")).isEmpty());
}

// The logon page's address with the account in it: the name decides the
// form, both values escaped; the session is cleared and the debug log gets
// the address without the password.
TEST_F(RarelyUsedCallsTest, ReLogonAddressCarriesTheAccountAndEndsTheSession) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    const QString web = m_emu.webBaseUrl();
    const QString device = api.uniqueIdentifierOfDevice();
    // Holds characters with a meaning in a query. Escaped it reads p%26ss%3Dw%25rd%20%231, as in
    // both rows below.
    const QString password = QStringLiteral("p&ss=w%rd #1");
    struct Row {
        QString name;
        bool encrypted;
        QString expected;
    };
    // A name with an at sign goes out as "email", another as "username". The encrypted setting
    // changes only the "encrypt" field; the password text is the same in both rows.
    const Row rows[] = {
        {ann.name, false,
         web + "/api/secure/ApiLogon.aspx?username=" + ann.name +
             "&password=p%26ss%3Dw%25rd%20%231&encrypt=false&DeviceID=" + device + "&ReturnLogonStatus=1"},
        {QStringLiteral("ann+1@example.test"), true,
         web +
             "/api/secure/ApiLogon.aspx?email=ann%2B1%40example.test&password=p%26ss%3Dw%25rd%20%231"
             "&encrypt=true&DeviceID=" +
             device + "&ReturnLogonStatus=1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        api.setBEncryPassword(row.encrypted);
        // Set to true for each row, so the false below must come from getReLogonURL. Building this
        // address is not a plain read: it ends the session in the shared object.
        api.setBSucessLogon(true);
        EXPECT_EQ(TransferApiUtil::getReLogonURL(row.name, password), row.expected);
        EXPECT_FALSE(api.bSucessLogon());
        EXPECT_EQ(api.sessionID(), QStringLiteral(""));
    }
    // The object is shared by the whole process, so its settings are put back for the tests that
    // follow.
    api.setBEncryPassword(false);
    // With the SSL option and the service's switch on, over https.
    api.setEnableSSL(true);
    EXPECT_TRUE(TransferApiUtil::getReLogonURL(ann.name, password).startsWith(QStringLiteral("https://")));
    api.setEnableSSL(false);

    ManageDebugLog& log = ManageDebugLog::shareManageDebugLog();
    // The file is read only after the pending log lines have been written to it; without the wait
    // the line could still be missing.
    ASSERT_TRUE(log.waitUntilWritten(5000));
    QFile file(log.getDebugFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The line for the first row: the password is replaced by three stars and the rest of the
    // address is left as it was.
    EXPECT_TRUE(text.contains(QStringLiteral("getReLogonURL:") + web +
                              "/api/secure/ApiLogon.aspx?username=" + ann.name + "&password=***&encrypt=false"));
    // Looks for the password in its escaped form, the next line for the start of it as typed;
    // neither may be in the log.
    EXPECT_FALSE(text.contains(TransferApiUtil::EncodeURL(password)));
    EXPECT_FALSE(text.contains(QStringLiteral("p&ss")));
    // No request was made for it.
    EXPECT_TRUE(m_emu.requests(QStringLiteral("/api/secure/ApiLogon.aspx")).size() == 1);
}

// The percent sign has to be handled before the other characters, or the percent signs of their
// escapes would be escaped again: an ampersand would end as %2526 instead of %26.
TEST(EncodeURL, EscapesEachListedCharacterOnce) {
    // The comma becomes %2c in lower case while the other escapes use capitals. Letters outside
    // ASCII pass through unescaped.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"%\"^&$#@!()[]{}'=/\\+`, ", "%25%22%5E%26%24%23%40%21%28%29%5B%5D%7B%7D%27%3D%2F%5C%2B%60%2c%20"},
        {"100%25 a&b", "100%2525%20a%26b"},  // an escape in the text is escaped again
        {"b9484fa4a38fad3a6aeb8a4e321d1bdb", "b9484fa4a38fad3a6aeb8a4e321d1bdb"},
        {"日本 ü=1", "日本%20ü%3D1"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransferApiUtil::EncodeURL(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // Empty and null stay distinct: an empty text gives an empty one, a null text gives null.
    EXPECT_FALSE(TransferApiUtil::EncodeURL(QStringLiteral("")).isNull());
    EXPECT_TRUE(TransferApiUtil::EncodeURL(QString()).isNull());
}

// Decoding must run in the reverse order, with %25 last. Done first, it would turn %2526 into %26
// and the next step would make an ampersand of that, so an escape typed by the user would be lost.
TEST(DecodeURL, UndoesEncodeURLExactly) {
    const QString texts[] = {
        QStringLiteral("%\"^&$#@!()[]{}'=/\\+`, plain"),
        QStringLiteral("%2526 and %26 as typed"),  // escapes in the text come back as typed
        QStringLiteral("100%25"),
        QStringLiteral("日本 ünï"),
        QStringLiteral(""),
    };
    // The text "100%25" becomes "100%2525" and must come back as "100%25", not as "100%".
    for (const QString& text : texts) EXPECT_EQ(TransferApiUtil::DecodeURL(TransferApiUtil::EncodeURL(text)), text);
    EXPECT_EQ(TransferApiUtil::DecodeURL(QStringLiteral("%2526")), QStringLiteral("%26"));  // "%25" last
    // Only the lower-case form that EncodeURL writes for a comma is undone; %2C stays as it is.
    EXPECT_EQ(TransferApiUtil::DecodeURL(QStringLiteral("a%2cb%2Cc")), QStringLiteral("a,b%2Cc"));
    EXPECT_TRUE(TransferApiUtil::DecodeURL(QString()).isNull());
}

}  // namespace
