// Sending the logs to support and checking recipient lists, against the
// service emulator, under the wait dialog's window on the offscreen platform.
#include "shell/FMGlobalFunction.h"
#include "shell/FMLoopController.h"
#include "shell/widgets/LoopWnd.h"

#include <CSystemInformation.h>
#include <ClientTest.h>
#include <GuiApplication.h>
#include <GuiSteps.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <QtPrinters.h>
#include <ResultCode.h>
#include <ScriptedPresenter.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>

#include <functional>

namespace {

using vlmtest::when;

// The tests hand these paths to the emulator both to slow or fail a page and to pick out the
// requests it recorded, so they must be spelled as the client requests them.
const QString kDropBoxPage = QStringLiteral("/api/file/Upload_dropbox.aspx");
const QString kCustomerInfoPage = QStringLiteral("/api/secure/customerInfo.aspx");
const QString kGroupsPage = QStringLiteral("/api/contact/GetContactGroups.aspx");
const QString kSupportAddress = QStringLiteral("help@support.example.test");

// Runs `act` on the GUI thread (inside the dialog's modal run) once `ready`
// holds, looking every 5 ms.
LoopWnd* waitDialog() { return dynamic_cast<LoopWnd*>(QApplication::activeModalWidget()); }

QString readText(const QString& path) { return QString::fromUtf8(vlmtest::readFile(path)); }

// Logs the normal user on against the emulator, with message boxes replaced by a scripted
// presenter. The strings, the session, the log folder and the pause after a modal run are reached
// through static calls or shared instances, so what SetUp changes there outlives the test unless
// it is put back.
class SupportUploadTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        LoopWnd::install();
        // Shortened so that the tests don't sit through the normal pause. The setting is shared by
        // the whole process, which is why TearDown puts 2000 back.
        FMLoopController::setPauseAfterModalForTesting(20);
        EmulatorClientTest::SetUp();
        // The program's own English texts and a support address of the test's.
        for (const char* table : {"common", "resource"}) {
            const QString name = QStringLiteral("strings/en.lproj/%1.strings").arg(QLatin1String(table));
            m_bundle.writeFile(name, vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + name));
        }
        m_bundle.updateSettings({{QStringLiteral("SupportEmail"), kSupportAddress}});
        // Comes after the tables and settings are written, so that texts are looked up in the
        // files just put into the bundle.
        LoadString::shareLoadString().reset();
        const vlmtest::EmulatorUser ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        session();
        // Drops the requests of the logon, so that the counts the tests make begin with their own
        // calls.
        m_emu.clearRequests();
    }
    void TearDown() override {
        FMLoopController::setPauseAfterModalForTesting(2000);
        // Done before the base class tears down, so that no delay or forced status is left in the
        // emulator for what follows.
        m_emu.clearFaults();
        EmulatorClientTest::TearDown();
        LoadString::shareLoadString().reset();
    }

    static QString text(const char* key) { return LoadString::GetValueByKey(QLatin1String(key), QStringLiteral("")); }
    // The answer is an empty string when nothing was shown. That would equal an expected text that
    // is itself empty, so tests also check that the texts they compare with are not empty.
    QString lastMessage() const {
        const auto shown = m_presenter.shown();
        return shown.empty() ? QString() : shown.back().informative;
    }
    // Every password of the seed and every session id the emulator saw.
    QStringList secrets() const {
        QStringList out;
        for (const vlmtest::EmulatorUser& u : m_emu.users()) out << u.password;
        // Empty ids are left out because contains() is true for an empty string: one such entry
        // would fail expectNoSecrets on any file.
        for (const vlmtest::EmulatorRequest& r : m_emu.requests())
            if (!r.sessionId.isEmpty()) out << r.sessionId;
        // Added by itself because the recorded requests may have been cleared since the logon, and
        // with them the one place where the current id would be found.
        out << TransferApiUtil::shareTransferApiUtil().sessionID();
        return out;
    }
    void expectNoSecrets(const QString& file) {
        const QString content = readText(file);
        // Looks for both spellings: a password with a reserved character stands percent-encoded in
        // an address, where a search for the plain text would miss it.
        for (const QString& s : secrets()) {
            EXPECT_FALSE(content.contains(s)) << file.toStdString() << " holds " << s.toStdString();
            EXPECT_FALSE(content.contains(TransferApiUtil::EncodeURL(s))) << file.toStdString();
        }
    }

    // An older log, written before its lines were masked: a logon address,
    // a free-text line naming the password, and a harmless line.
    void writeOldLog() {
        const QString password = m_emu.normalUser().password;
        const QString sid = TransferApiUtil::shareTransferApiUtil().sessionID();
        // The live session id and password are put in, so the masking has real values to find: one
        // behind a parameter name, one in running text with no name to go by. The two-argument
        // arg() fills both places in one pass, so a percent sign within the id is not taken for a
        // place marker.
        const QString old = QStringLiteral(
                                "2026-12-01 10:00:00 POST /api/secure/ApiLogon.aspx?sesID=%1&x=1\n"
                                "2026-12-01 10:00:01 logon of ann with %2 done\n"
                                "2026-12-01 10:00:02 listing of / took 12 ms\n")
                                .arg(sid, password);
        ASSERT_TRUE(vlmtest::writeFile(logFolder() + QStringLiteral("/OldVLMLog.txt"), old.toUtf8()));
        // The current log (its writer masks as it writes; another test may
        // have stopped the shared writer, so the lines are put here).
        ASSERT_TRUE(ManageDebugLog::shareManageDebugLog().waitUntilWritten(5000));
        // Written after the wait above, so that lines still queued in the log's writer don't land
        // in the file once this text is in place.
        ASSERT_TRUE(vlmtest::writeFile(logFolder() + QStringLiteral("/VLMLog.txt"),
                                       "2026-12-13 10:00:00 POST /api/secure/createUser.aspx password=***&zip=1\n"
                                       "2026-12-13 10:00:01 support test: the current log\n"));
    }
    // The support upload, its one message answered.
    quint64 send(const QString& comment) {
        // Queued beforehand because the send blocks until its message is answered. The queue being
        // empty afterwards shows that the message did appear.
        m_presenter.answer(0);
        const quint64 code = FMGlobalFunction::sendEventLogsToSupport(comment);
        EXPECT_EQ(m_presenter.pendingAnswers(), 0u) << "no message after the send";
        return code;
    }
    static QString logFolder() { return ManageDebugLog::shareManageDebugLog().debugFilePath(); }
    static QString uploadFolder() { return logFolder() + QStringLiteral("/DebugLogToUpload"); }

    vlmtest::ScriptedPresenter m_presenter;
};

TEST_F(SupportUploadTest, SendLeavesTheMailAndEveryLogInTheDatedDropBoxFolder) {
    writeOldLog();
    // Crash reports: the program's files only (by the start of their names).
    const QString crashes = FMGlobalFunction::crashReportsFolder();
    EXPECT_EQ(crashes, m_home.dataHome() + QStringLiteral("/Velmora/CrashReports"));
    // A folder whose name has the right start: the scan must leave it out, as the expected list
    // below holds files alone.
    ASSERT_TRUE(QDir().mkpath(crashes + QStringLiteral("/Velmora FileManager folder")));
    const QStringList reports = {QStringLiteral("Velmora FileManager_2026-12-01-101010_host.crash"),
                                 QStringLiteral("Velmora FileManager.hang")};
    // The second name differs from the program's in case only, so the match on the start of the
    // name has to be case-sensitive.
    const QStringList others = {QStringLiteral("Other App_2026-12-01.crash"),
                                QStringLiteral("velmora filemanager_lower.crash")};
    for (const QString& name : reports + others)
        ASSERT_TRUE(vlmtest::writeFile(crashes + QLatin1Char('/') + name, "report of " + name.toUtf8()));
    QStringList found;
    FMGlobalFunction::scanCrashReports(QStringLiteral("Velmora FileManager"), found);
    // Sorted by name, not in the order of writing: '.' comes before '_', so the .hang report
    // precedes the dated .crash one.
    EXPECT_EQ(found, QStringList({crashes + QLatin1Char('/') + reports[1], crashes + QLatin1Char('/') + reports[0]}));

    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // The line feed, tab, quotes and ampersand must reach the mail unchanged. The body is split at
    // CR LF below, so the lone line feed here does not add a line.
    const QString comment = QStringLiteral("It stopped.\n\tTwice, after \"Sync\" & a restart.");
    EXPECT_EQ(send(comment), KespNoError);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    EXPECT_EQ(lastMessage(), text("SuccessFeedback"));
    EXPECT_FALSE(text("SuccessFeedback").isEmpty());

    // The mail: to the support address, the customer's e-mail in the subject.
    const QList<vlmtest::EmulatorMail> mails = m_emu.mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0].recipients, kSupportAddress);
    EXPECT_EQ(mails[0].subject, QStringLiteral("Velmora FileManager - ann@example.test"));
    const QStringList lines = mails[0].body.split(QStringLiteral("\r\n"));
    // Four lines, each ended by CR LF, give five pieces, the last one empty.
    ASSERT_EQ(lines.size(), 5) << mails[0].body.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Environment: ") + QSysInfo::prettyProductName() + QLatin1Char(' ') +
                            CSystemInformation::getOSVersion());
    EXPECT_FALSE(lines[0].contains(QStringLiteral("MacOS")));
    EXPECT_EQ(lines[1], QStringLiteral("Velmora FileManager: 0.1.0"));
    // The first capture is the dated folder's name, used again below to find the files in the drop
    // box; the second is the time within it.
    const QRegularExpressionMatch folder =
        QRegularExpression(QStringLiteral("^LogFilePath: ann\\\\(DedOD (\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d))$"))
            .match(lines[2]);
    ASSERT_TRUE(folder.hasMatch()) << lines[2].toStdString();
    const QDateTime stamp = QDateTime::fromString(folder.captured(2), QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    // The folder's time has whole seconds, so the lower bound loses its milliseconds too. With a
    // start at 10:00:05.700, `before` is 10:00:04.700 and the bound 10:00:04.000; a folder stamped
    // 10:00:05 lies within.
    EXPECT_TRUE(stamp >= before.addMSecs(-before.time().msec()) && stamp <= after) << lines[2].toStdString();
    EXPECT_EQ(lines[3], QStringLiteral("User Comments: ") + comment);
    EXPECT_EQ(lines[4], QString(""));

    // Every log and report in the dated folder of the drop box, whole.
    const QString box = m_emu.dropboxDir() + QStringLiteral("/support/ann/") + folder.captured(1);
    // Sorting without regard to case puts "Velmora..." before "VLMLog.txt"; by character code the
    // capital L would come first. The exact list also shows that the other reports were not sent.
    QStringList arrived = QDir(box).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    EXPECT_EQ(arrived, QStringList({"OldVLMLog.txt", reports[1], reports[0], "VLMLog.txt"}));
    for (const QString& name : reports)
        EXPECT_EQ(vlmtest::readFile(box + QLatin1Char('/') + name), "report of " + name.toUtf8());
    const QStringList oldLines = readText(box + QStringLiteral("/OldVLMLog.txt")).split(QLatin1Char('\n'));
    ASSERT_EQ(oldLines.size(), 4);
    EXPECT_EQ(oldLines[0], QStringLiteral("2026-12-01 10:00:00 POST /api/secure/ApiLogon.aspx?sesID=***&x=1"));
    EXPECT_EQ(oldLines[1], QStringLiteral("2026-12-01 10:00:01 logon of ann with *** done"));
    EXPECT_EQ(oldLines[2], QStringLiteral("2026-12-01 10:00:02 listing of / took 12 ms"));
    EXPECT_TRUE(
        readText(box + QStringLiteral("/VLMLog.txt")).contains(QStringLiteral("support test: the current log")));
    for (const QString& name : arrived) expectNoSecrets(box + QLatin1Char('/') + name);

    // The local copies and the reports sent are gone; other files stay.
    EXPECT_TRUE(QDir(uploadFolder()).entryList(QDir::Files).isEmpty());
    for (const QString& name : reports) EXPECT_FALSE(QFileInfo::exists(crashes + QLatin1Char('/') + name));
    for (const QString& name : others) EXPECT_TRUE(QFileInfo::exists(crashes + QLatin1Char('/') + name));
    // Of a log, the copy in the upload folder is what gets removed, and the original stays. Crash
    // reports differ: their originals go once sent.
    EXPECT_TRUE(QFileInfo::exists(logFolder() + QStringLiteral("/OldVLMLog.txt")));
}

TEST_F(SupportUploadTest, AFailedUploadIsReportedAndItsPrivateCopyStays) {
    writeOldLog();
    // The failure is set for the drop box page alone, so the mail still goes out and is counted
    // below.
    m_emu.forceUploadStatus(2, 100, kDropBoxPage);
    const quint64 code = send(QStringLiteral("Hello"));
    m_emu.forceUploadStatus(2, 0, kDropBoxPage);
    EXPECT_NE(code, KespNoError);
    EXPECT_EQ(lastMessage(), TransferApiUtil::stringWithReturnCode(code));
    EXPECT_EQ(m_emu.mails().size(), 1);
    for (const char* name : {"VLMLog.txt", "OldVLMLog.txt"}) {
        const QString copy = uploadFolder() + QLatin1Char('/') + QLatin1String(name);
        SCOPED_TRACE(name);
        ASSERT_TRUE(QFileInfo::exists(copy));
        // Qt reports the current user's rights in a second group of bits, 0x0700, beside the
        // owner's 0x7000. The mask drops that group and keeps owner, group and others: a file of
        // mode 0600 gives 0x6000.
        EXPECT_EQ(QFile::permissions(copy) & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        expectNoSecrets(copy);
    }
    // The folder also needs the owner's execute bit, without which its files could not be reached:
    // mode 0700, or 0x7000 after the mask.
    EXPECT_EQ(QFile::permissions(uploadFolder()) & 0x7077,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(SupportUploadTest, CancelBeforeTheMailSendsNothingAndAfterItKeepsTheUnsentLogs) {
    const struct {
        const char* name;
        QString slowPage;  // held while Cancel is pressed
        int mails;
    } cases[] = {
        {"before the mail", kCustomerInfoPage, 0},
        {"after the mail, during the first log", kDropBoxPage, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeOldLog();
        // The wait below looks for a recorded request to the slow page; one left from earlier
        // would let it press Cancel too soon.
        m_emu.clearRequests();
        // Held a minute: a send that answers Cancelled before then was ended
        // by Cancel, not by the reply (a request that ran on would answer
        // otherwise, a minute later).
        m_emu.setDelay(c.slowPage, 60000, 1);
        bool pressed = false;
        // Set up before send(), which does not return until the upload ends. The dialog, the mail
        // count and the arrived request together pin the moment: the client is then waiting on the
        // slow page.
        when([&] { return waitDialog() && m_emu.mails().size() == c.mails && !m_emu.requests(c.slowPage).isEmpty(); },
             [&] {
                 QTimer::singleShot(200, [&] {
                     LoopWnd* dialog = waitDialog();
                     ASSERT_NE(dialog, nullptr);
                     dialog->findChild<QPushButton*>(QStringLiteral("cancelBtn"))->click();
                     pressed = true;
                 });
             });
        EXPECT_EQ(send(QStringLiteral("Hello")), KespCancelled) << "the request ran on after Cancel";
        // Shows that the Cancelled code came after the button was really clicked.
        EXPECT_TRUE(pressed);
        EXPECT_EQ(lastMessage(), TransferApiUtil::stringWithReturnCode(KespCancelled));
        EXPECT_EQ(m_emu.mails().size(), c.mails);
        QStringList stored;
        for (QDirIterator it(m_emu.dropboxDir(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            stored << it.next();
        EXPECT_TRUE(stored.isEmpty()) << stored.join(' ').toStdString();
        if (c.mails == 0) {
            EXPECT_TRUE(m_emu.requests(kDropBoxPage).isEmpty());
        } else {
            // Nothing arrived whole; both copies wait for the next send.
            EXPECT_EQ(QDir(uploadFolder()).entryList(QDir::Files, QDir::Name),
                      QStringList({"OldVLMLog.txt", "VLMLog.txt"}));
            // Two logs were ready but one request was made: Cancel during the first keeps the
            // second from being started.
            EXPECT_EQ(m_emu.requests(kDropBoxPage).size(), 1);
        }
        m_emu.clearFaults();
    }
    // The next send replaces the copies and sends them.
    EXPECT_EQ(send(QStringLiteral("Again")), KespNoError);
    EXPECT_TRUE(QDir(uploadFolder()).entryList(QDir::Files).isEmpty());
}

TEST_F(SupportUploadTest, RecipientListsAreNormalisedOrRefusedWithOneMessage) {
    const QString invalid = text("invalidEmail");
    const QString noUser = text("msgShareUserError");
    ASSERT_FALSE(invalid.isEmpty());
    ASSERT_FALSE(noUser.isEmpty());
    const struct {
        const char* list;
        bool valid;
        const char* normalised;  // when valid
        // A malformed address gets the invalid-address text; an unknown group, or a list with
        // nothing left after trimming, gets the user error.
        QString message;         // when refused
        // The groups are fetched when the list names one, and once for the whole list: the row
        // with Friends and WORK expects 1, not 2.
        int groupFetches;
    } cases[] = {
        {"a@x.com, ;b@y.com", true, "a@x.com;b@y.com", {}, 0},
        {" bob ", true, "bob", {}, 0},  // checked as bob@velmora.com
        {"Group:\\Friends;group:\\WORK, c@z.org", true, "Group:\\Friends;group:\\WORK;c@z.org", {}, 1},
        {"GROUP:\\nobody", true, "GROUP:\\nobody", {}, 1},  // a group without contacts is still a group
        {"a@x.com;Group:\\Strangers", false, nullptr, noUser, 1},
        {"a@x.com;bob smith", false, nullptr, invalid, 0},
        {"a@@x.com", false, nullptr, invalid, 0},
        {"a@x", false, nullptr, invalid, 0},
        {" ; , ", false, nullptr, noUser, 0},
        {"   ", false, nullptr, noUser, 0},
        {"", false, nullptr, noUser, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        m_emu.clearRequests();
        // The presenter keeps its messages across the cases, so each case compares with the count
        // at its start.
        const size_t before = m_presenter.shown().size();
        QString normalised;
        // Queued for refused lists alone: a valid list shows no message, and an unused answer
        // would be left for a later case.
        if (!c.valid) m_presenter.answer(0);
        EXPECT_EQ(FMGlobalFunction::isAllValidEmail(QString::fromUtf8(c.list), &normalised), c.valid);
        const auto shown = m_presenter.shown();
        if (c.valid) {
            EXPECT_EQ(normalised, QString::fromUtf8(c.normalised));
            EXPECT_EQ(shown.size(), before);
        } else {
            ASSERT_EQ(shown.size(), before + 1);
            EXPECT_EQ(shown.back().informative, c.message);
        }
        EXPECT_EQ(m_emu.requests(kGroupsPage).size(), c.groupFetches);
    }
}

}  // namespace
