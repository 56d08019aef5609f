// The feedback window on the offscreen platform, opened from the Tools menu's
// action: its texts, the comment field's keys, an empty comment, and Send
// against the service emulator. Also the English texts of every key the
// quota prompt, the feedback window and the support upload use.
#include "../RecordingNeighbours.h"
#include "shell/FMLoopController.h"
#include "shell/FileManagerAppDelegate.h"
#include "shell/widgets/FeedbackWindow.h"
#include "shell/widgets/LoopWnd.h"

#include <ClientTest.h>
#include <GuiApplication.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <QtPrinters.h>
#include <ResultCode.h>
#include <ScriptedPresenter.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace {

// Each window test queues its steps with whenShows and then calls sentSupportAction, which stays
// in the window's modal run until the window closes. The queued steps run inside that call: they
// find the fields by object name, type, and click. What was sent is then read from the emulator,
// and what was said from the scripted presenter. This class ignores whatever the delegate tells
// its main window, so no real one is needed. The last test opens no window and only looks up
// texts.
class NoWindow : public MainWindowView {
public:
    void setWindowTitle(const QString&) override {}
    void setItemTitle(const QString&, const QString&) override {}
    void setItemEnabled(const QString&, bool) override {}
    void setItemImage(const QString&, const QString&) override {}
    void setItemTextColor(const QString&, bool) override {}
    void setStatusText(const QString&) override {}
    void miniaturize() override {}
    bool isDarkAppearance() const override { return false; }
    void selectAll(QObject*) override {}
};

// Presses and releases a key in the widget, as typing does.
void press(QWidget* widget, int key, const QString& text = QString()) {
    // sendEvent delivers at once and straight to the widget, so both events are handled when this
    // returns and a caller can check the text on the next line.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &up);
}

void type(QWidget* widget, const QString& text) {
    // Qt's codes for letters are those of the capitals: 'o' goes out as Qt::Key_O with the text
    // "o". The text keeps the case, and no Shift is sent even for a capital.
    for (const QChar c : text) press(widget, c.toUpper().unicode(), QString(c));
}

// Runs `act` on the GUI thread once a window of type W is the active modal one.
template <class W>
void whenShows(std::function<void(W*)> act) {
    // Must be set up before the call that opens the window, since that call blocks and the timer
    // fires in its event loop. If no such window shows, `act` never runs, so callers set a flag in
    // it and check the flag afterwards.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // Null both when nothing is modal and when the modal window is of another type; either way
        // the next tick looks again.
        auto* window = dynamic_cast<W*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible()) return;
        // Stopped before `act`, which may run events itself: another tick would then start the
        // steps a second time. Deletion is deferred because this runs inside the timer's own
        // signal.
        timer->stop();
        timer->deleteLater();
        act(window);
    });
    timer->start();
}

class FeedbackWindowTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        FeedbackWindow::install();
        LoopWnd::install();
        // A static setting that outlives the test, so TearDown puts back the 2000 ms.
        FMLoopController::setPauseAfterModalForTesting(20);
        EmulatorClientTest::SetUp();
        for (const char* table : {"common", "resource"}) {
            const QString name = QStringLiteral("strings/en.lproj/%1.strings").arg(QLatin1String(table));
            m_bundle.writeFile(name, vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + name));
        }
        // Comes after both tables are written, so that look-ups from here on find them and not
        // texts loaded by an earlier test.
        LoadString::shareLoadString().reset();
        const vlmtest::EmulatorUser ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        session();
        // The logon has sent requests of its own; without this the check that nothing was sent
        // would fail.
        m_emu.clearRequests();
    }
    void TearDown() override {
        FeedbackWindowController::setWindowFactory({});
        FMLoopController::setPauseAfterModalForTesting(2000);
        EmulatorClientTest::TearDown();
        LoadString::shareLoadString().reset();
    }
    // A missing key gives an empty string, so comparing with text() alone could match two empty
    // texts.
    static QString text(const char* key) { return LoadString::GetValueByKey(QLatin1String(key), QStringLiteral("")); }

    vlmtest::ScriptedPresenter m_presenter;
    vlmtest::RecordingNeighbours m_neighbours;
    NoWindow m_window;
};

TEST_F(FeedbackWindowTest, AnEmptyCommentKeepsTheWindowAndReturnAndTabInsertTheirCharacters) {
    FileManagerAppDelegate delegate(&m_window);
    bool checked = false;
    whenShows<FeedbackWindow>([&](FeedbackWindow* window) {
        checked = true;
        EXPECT_EQ(window->windowTitle(), text("FeedbackDlgTitle"));
        EXPECT_EQ(window->findChild<QLabel*>("descTextField")->text(), text("SendSupportDesc"));
        auto* comment = window->findChild<QPlainTextEdit*>("textField");
        auto* send = window->findChild<QPushButton*>("sendBtn");

        // Send with nothing written: the message, and the window stays.
        m_presenter.answer(0);
        // The answer is queued first because the click shows its message before it returns.
        send->click();
        ASSERT_EQ(m_presenter.shown().size(), 1u);
        EXPECT_EQ(m_presenter.shown()[0].informative, text("FeedbackCommentNotEmpty"));
        EXPECT_FALSE(text("FeedbackCommentNotEmpty").isEmpty());
        EXPECT_TRUE(window->isVisible());

        // Return and Tab go into the comment; the window neither sends nor closes.
        comment->setFocus();
        type(comment, QStringLiteral("one"));
        press(comment, Qt::Key_Return, QStringLiteral("\r"));
        press(comment, Qt::Key_Tab, QStringLiteral("\t"));
        press(comment, Qt::Key_Enter, QStringLiteral("\r"));
        type(comment, QStringLiteral("two"));
        // Both Return and Enter arrive as "\r" and read back as "\n": "one", Return, Tab, Enter,
        // "two" gives "one\n\t\ntwo".
        EXPECT_EQ(comment->toPlainText(), QStringLiteral("one\n\t\ntwo"));
        EXPECT_TRUE(window->isVisible());
        // Still the one message from the empty Send; a Return that triggered Send would have gone
        // on with the comment "one".
        EXPECT_EQ(m_presenter.shown().size(), 1u);

        // Ends the modal run, which lets sentSupportAction below return.
        window->findChild<QPushButton*>("cancelBtn")->click();
    });
    delegate.sentSupportAction();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(m_emu.mails().isEmpty());
    EXPECT_TRUE(m_emu.requests().isEmpty()) << "something was sent";
}

TEST_F(FeedbackWindowTest, SendMailsTheCommentAndSendsTheLogsThenCloses) {
    FileManagerAppDelegate delegate(&m_window);
    ManageDebugLog& log = ManageDebugLog::shareManageDebugLog();
    // Lines still waiting to be written go out first, so they do not mix with the file written
    // next.
    ASSERT_TRUE(log.waitUntilWritten(5000));
    ASSERT_TRUE(vlmtest::writeFile(log.debugFilePath() + QStringLiteral("/VLMLog.txt"),
                                   "2026-12-13 10:00:01 feedback test: a line of the log\n"));
    m_presenter.answer(0);  // the message after the send
    bool sent = false;
    whenShows<FeedbackWindow>([&](FeedbackWindow* window) {
        auto* comment = window->findChild<QPlainTextEdit*>("textField");
        comment->setFocus();
        type(comment, QStringLiteral("Uploads stall"));
        press(comment, Qt::Key_Return, QStringLiteral("\r"));
        type(comment, QStringLiteral("at 99%."));
        // Set before the click, so it shows only that the window opened; the mail and the message
        // below show how the send went.
        sent = true;
        window->findChild<QPushButton*>("sendBtn")->click();
    });
    delegate.sentSupportAction();
    EXPECT_TRUE(sent);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the window stayed";
    const QList<vlmtest::EmulatorMail> mails = m_emu.mails();
    ASSERT_EQ(mails.size(), 1);
    // The break typed in the comment stays a bare "\n", while the mail's own lines end in "\r\n".
    EXPECT_TRUE(mails[0].body.contains(QStringLiteral("\r\nUser Comments: Uploads stall\nat 99%.\r\n")))
        << mails[0].body.toStdString();
    ASSERT_FALSE(m_presenter.shown().empty());
    EXPECT_EQ(m_presenter.shown().back().informative, text("SuccessFeedback"));
    // The one queued answer was used, so a message really was presented.
    EXPECT_EQ(m_presenter.pendingAnswers(), 0u);
    EXPECT_FALSE(m_emu.requests(QStringLiteral("/api/file/Upload_dropbox.aspx")).isEmpty());
    // The upload's working folder holds no files afterwards; a folder that does not exist passes
    // too.
    EXPECT_TRUE(QDir(ManageDebugLog::shareManageDebugLog().debugFilePath() + QStringLiteral("/DebugLogToUpload"))
                    .entryList(QDir::Files)
                    .isEmpty());
}

// Every key these windows and the support upload read with an empty default
// has an English text (an empty default would show nothing).
TEST(ShellWindowTexts, EveryKeyHasAnEnglishText) {
    // Outside the fixture, so it sets up its own home and bundle; it needs neither a logon nor the
    // emulator.
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    for (const char* table : {"common", "resource"}) {
        const QString name = QStringLiteral("strings/en.lproj/%1.strings").arg(QLatin1String(table));
        bundle.writeFile(name, vlmtest::readFile(QStringLiteral(VLM_SOURCE_RESOURCES_DIR "/") + name));
    }
    LoadString::shareLoadString().reset();
    for (const char* key : {"subscriptionWndTitle",  "msgDownloadSubscription",
                            "msgUploadSubscription", "msgMoreBytesForSubuser",
                            "msgMoreStorgeSubuser",  "maxDownloadBytes",
                            "usedDownloadBytes",     "downBytesForOperation",
                            "maximumSpace",          "usedSpace",
                            "spaceForOperation",     "FeedbackDlgTitle",
                            "SendSupportDesc",       "FeedbackCommentNotEmpty",
                            "SuccessFeedback",       "SendingLogsToSupport",
                            "stringVersion",         "checkGroupName",
                            "contactGroupName",      "emailServer",
                            "msgShareUserError",     "invalidEmail",
                            "KespCancelled"}) {
        EXPECT_FALSE(LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")).isEmpty()) << key;
    }
    // The shared object outlives this test's bundle, so its texts are dropped here for the tests
    // that follow.
    LoadString::shareLoadString().reset();
}

}  // namespace
