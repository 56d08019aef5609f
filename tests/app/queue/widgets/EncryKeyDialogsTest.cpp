// The encryption-key prompt asked from a transfer thread, its dialogs
// driven through their widgets on the GUI thread.
#include "../EnglishTables.h"
#include "../TaskListSupport.h"

#include "queue/widgets/EncryKeyController.h"
#include "queue/widgets/EncryKeyDialogs.h"

#include <GuiApplication.h>
#include <NotificationCenter.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace queue;

namespace {

// The key dialog on screen, if any.
QDialog* keyDialog() {
    // Goes by object name and visibility, so a dialog that has closed but not yet been deleted no
    // longer counts, and other top-level windows are passed over.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible() &&
            (dialog->objectName() == "SetEncryKeyDlg" || dialog->objectName() == "InputEncryKeyDlg"))
            return dialog;
    }
    return nullptr;
}

// Replaces the field's text through real key events, after checking that the field masks its
// input. A missing field ends only this helper, since ASSERT_NE returns from the function it
// stands in; the calling test goes on.
void type(QDialog& dialog, const char* field, const QString& text) {
    auto* edit = dialog.findChild<QLineEdit*>(field);
    ASSERT_NE(edit, nullptr) << field;
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    edit->clear();
    QTest::keyClicks(edit, text);
}

void click(QDialog& dialog, const char* button) { dialog.findChild<QAbstractButton*>(button)->click(); }

// What the prompt gave back: its answer, and the caller's string as it stood after the call,
// whether or not a key was written to it.
struct Asked {
    bool answer = false;
    QString key;
};

class EncryKeyDialogsTest : public ::testing::Test {
protected:
    // Qt needs its application object before any widget is created, so it is set up once ahead of
    // the first test.
    static void SetUpTestSuite() { vlmtest::guiApplication(); }
    void SetUp() override { TransferApiUtil::shareTransferApiUtil().setCustomerID("123"); }
    void TearDown() override { TransferApiUtil::shareTransferApiUtil().setCustomerID(""); }

    // Asks on a thread of its own, as the transfer engine does; `drive` runs
    // on the GUI thread inside the dialog's modal run.
    Asked ask(bool isEncrypt, const std::function<void(QDialog&)>& drive) {
        // These locals are shared by reference with the timer's lambda and the thread, so neither
        // may outlive this call: the thread is joined and the timer deleted before the return.
        Asked asked;
        // Atomic because the transfer thread sets it while the GUI thread polls it; driven is
        // touched on the GUI thread alone.
        std::atomic<bool> done{false};
        bool driven = false;
        auto* poll = new QTimer;
        poll->setInterval(5);
        // The dialog's modal run has an event loop of its own, and the timer keeps firing inside
        // it. That is how drive reaches a dialog while the prompt is still waiting for its answer.
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            QDialog* dialog = keyDialog();
            if (!dialog || driven) return;
            // Marked and stopped before drive runs, because simulated input can process events and
            // another tick would otherwise drive the same dialog twice.
            driven = true;
            poll->stop();
            drive(*dialog);
        });
        poll->start();
        std::thread transfer([&] {
            // A recognisable starting value, so a test can tell a string left alone from one that
            // was written.
            QString key = "stale";
            asked.answer = prompt.EnterEncryKeyProc(key, isEncrypt);
            asked.key = key;
            done = true;
        });
        QElapsedTimer clock;
        clock.start();
        // The GUI thread has to keep serving events here, or the dialog could never appear. Each
        // pass runs a short loop that a 5 ms single shot ends, so done is looked at again.
        while (!done && clock.elapsed() < 10000) {
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
        }
        transfer.join();
        delete poll;
        // Fails the test when the prompt returned without showing a dialog, in which case the
        // checks inside drive never ran.
        EXPECT_TRUE(driven);
        return asked;
    }
    TaskRow add(int type, const QString& server) {
        // The last part of the server path names the local file: "/Plain/p.doc" becomes "p.doc"
        // under the test home. Rows need different file names to get different local paths.
        const QString local = home.path() + "/" + server.section('/', -1);
        list.addTasklistInfo(type, 0, local, server, 100, false, "", "");
        return list.findTaskInfo(local, server);
    }

    vlmtest::TestHome home;
    vlmtest::EnglishTables english;
    vlmtest::RecordingNeighbours neighbours;
    vlmtest::ScriptedPresenter presenter;
    queue::FMTaskListController list;
    // Built from list, so it must stay declared after it; members are constructed in order of
    // declaration.
    EncryKeyController prompt{list};
};

TEST_F(EncryKeyDialogsTest, ANewKeyHasEightCharactersAndAConfirmationThatMayDifferInCase) {
    QStringList log;
    // A Qt message handler is a plain function pointer, so its lambda can capture nothing and
    // reaches the log through this static.
    static QStringList* s_log = nullptr;
    s_log = &log;
    // One scripted answer for each of the two refusals expected below.
    presenter.answer(0);
    presenter.answer(0);
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { s_log->append(message); });
    const Asked asked = ask(true, [](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Velmora FileManager");
        type(dialog, "newKey", "Secret7");
        type(dialog, "confirmKey", "Secret7");
        click(dialog, "okButton");  // 7 characters: refused, the dialog stays
        EXPECT_TRUE(dialog.isVisible());
        type(dialog, "newKey", "Secret8x");
        type(dialog, "confirmKey", "Secret9x");
        click(dialog, "okButton");  // not the same key
        EXPECT_TRUE(dialog.isVisible());
        type(dialog, "confirmKey", "sECRET8X");
        click(dialog, "okButton");  // case only: accepted
        EXPECT_FALSE(dialog.isVisible());
    });
    // Put back before log goes out of scope, as the handler writes into it.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(asked.answer);
    EXPECT_EQ(asked.key, "Secret8x");  // as typed first
    const auto shown = presenter.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].informative, "The encryption key must have more than 7 characters.");
    EXPECT_EQ(shown[1].informative, "The encryption key and its confirmation do not match.");
    // Ignoring case also catches the confirmation typed as "sECRET8X".
    for (const QString& line : log) EXPECT_FALSE(line.contains("Secret", Qt::CaseInsensitive)) << line.toStdString();
}

TEST_F(EncryKeyDialogsTest, AFilesKeyHasEightCharacters) {
    presenter.answer(0);
    const Asked asked = ask(false, [](QDialog& dialog) {
        type(dialog, "encryKey", "1234567");
        click(dialog, "okButton");
        EXPECT_TRUE(dialog.isVisible());
        type(dialog, "encryKey", "12345678");
        click(dialog, "okButton");
    });
    EXPECT_TRUE(asked.answer);
    EXPECT_EQ(asked.key, "12345678");
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].informative, "The encryption key must have more than 7 characters.");
}

// Every way of closing a dialog other than OK answers no key, and leaves
// the caller's string alone.
TEST_F(EncryKeyDialogsTest, ClosingEitherDialogAnswersNo) {
    const std::function<void(QDialog&)> closes[] = {
        [](QDialog& dialog) {
            // Eight characters would pass the length rule, so the refusal comes from the way of
            // closing and not from a short key.
            type(dialog, dialog.objectName() == "SetEncryKeyDlg" ? "newKey" : "encryKey", "abcdefgh");
            dialog.close();
        },
        [](QDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); },
        [](QDialog& dialog) { click(dialog, "cancelButton"); },
        [](QDialog&) {
            vlm::NotificationCenter::defaultCenter().postNotification(
                QString::fromLatin1(vlm::kCloseChildWindowsNotification));
        },
    };
    for (bool isEncrypt : {true, false}) {
        int way = 0;
        for (const auto& close : closes) {
            SCOPED_TRACE(testing::Message() << (isEncrypt ? "set" : "input") << " way " << way++);
            const Asked asked = ask(isEncrypt, close);
            EXPECT_FALSE(asked.answer);
            EXPECT_EQ(asked.key, "stale");
            EXPECT_EQ(keyDialog(), nullptr);
        }
    }
}

TEST_F(EncryKeyDialogsTest, CancelAllIsOfferedForTwoWaitingDownloadsAndStopsTheWaitingEncryptedRows) {
    const QString encrypted = "/My Documents/My Encrypted Data/";
    const TaskRow first = add(kTaskDownload, encrypted + "1.doc");
    const TaskRow plain = add(kTaskDownload, "/Plain/p.doc");
    const TaskRow upload = add(kTaskUpload, "/Plain/u.doc");
    ASSERT_TRUE(list.getNextTransferItem(kTaskDownload));  // the first one asks: running
    bool offered = true;
    Asked asked = ask(false, [&](QDialog& dialog) {
        offered = !dialog.findChild<QAbstractButton*>("cancelAllButton")->isHidden();
        click(dialog, "cancelButton");
    });
    EXPECT_FALSE(offered);  // one encrypted download only
    EXPECT_FALSE(asked.answer);

    const TaskRow second = add(kTaskDownload, encrypted + "2.doc");
    const TaskRow third = add(kTaskDownload, encrypted + "3.doc");
    asked = ask(false, [&](QDialog& dialog) {
        // isHidden reports whether the button itself was hidden, whatever the state of its parent
        // window.
        offered = !dialog.findChild<QAbstractButton*>("cancelAllButton")->isHidden();
        EXPECT_EQ(dialog.findChild<QAbstractButton*>("cancelAllButton")->text(), "Cancel All");
        click(dialog, "cancelAllButton");
    });
    EXPECT_TRUE(offered);
    EXPECT_FALSE(asked.answer);
    EXPECT_EQ(first->status(), kTaskTransferring);  // the one that asked goes on to its own end
    EXPECT_EQ(second->status(), kTaskEnded);
    EXPECT_EQ(third->status(), kTaskEnded);
    // Both lie outside the encrypted folder, so this upload does not show what happens to an
    // encrypted one.
    EXPECT_EQ(plain->status(), kTaskWaiting);
    EXPECT_EQ(upload->status(), kTaskWaiting);
    vlmtest::expectCountersMatchRows(list, "after Cancel All");
}

// The dialogs' own rules, without a prompt around them: a fresh dialog
// answers Cancel unless OK accepted a key, and the key is gone once wiped.
TEST_F(EncryKeyDialogsTest, TheDialogsForgetTheKey) {
    InputEncryKeyDlg input;
    // Reads 0 here and again after OK, so in this test it is strPSW that shows a key was taken.
    EXPECT_EQ(input.returnCode(), 0);
    EXPECT_EQ(input.strPSW(), "");
    input.show();
    type(input, "encryKey", "abcdefgh");
    click(input, "okButton");
    EXPECT_EQ(input.returnCode(), 0);
    EXPECT_EQ(input.strPSW(), "abcdefgh");
    // Must clear both copies: the stored key and the text still in the field.
    input.wipe();
    EXPECT_EQ(input.strPSW(), "");
    EXPECT_EQ(input.findChild<QLineEdit*>("encryKey")->text(), "");
}

}  // namespace
