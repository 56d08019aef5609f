// The paid-plan prompt's window on Qt's offscreen platform, shown by the Qt
// presenter for the framework's PaidDialog: its texts and buttons in order,
// each button's code (a page button opens the address through the desktop's
// opener and then asks Retry or Cancel in a second window), Escape and
// closing the window, and a worker thread waiting for the GUI thread.
#include "shell/widgets/PaidDialogWindow.h"
#include "shell/widgets/QtPresenter.h"

#include <GuiApplication.h>
#include <LoadString.h>
#include <PaidDialog.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

namespace {

QApplication& application() { return vlmtest::guiApplication(); }

// Waits on the GUI thread for the next prompt window and acts on it.
void whenPromptShows(std::function<void(PaidDialogWindow*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* window = dynamic_cast<PaidDialogWindow*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(window);
    });
    timer->start();
}

void pressEscape(QWidget* window) {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window, &esc);
}

class PaidDialogWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        LoadString::shareLoadString().reset();
        Presenter::install(&presenter);
        // The opener records the address it was given.
        m_record = home.path() + "/opened.txt";
        const QString opener = home.path() + "/opener.sh";
        QFile f(opener);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened.txt\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        presenter.setOpener(opener);
        TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
        api.setRealWebHost(QStringLiteral("web.example.test"));
        api.setEnableSSL(true);
        api.setSessionID(QStringLiteral("S-42"));
    }
    void TearDown() override {
        Presenter::install(nullptr);
        LoadString::shareLoadString().reset();
        TransferApiUtil::shareTransferApiUtil().resetParams();
        TransferApiUtil::shareTransferApiUtil().setRealWebHost(QStringLiteral(""));
        TransferApiUtil::shareTransferApiUtil().setEnableSSL(false);
    }
    // The addresses the opener was given so far (it runs detached: waits for `count`).
    QStringList opened(int count) {
        QElapsedTimer t;
        t.start();
        QStringList lines;
        while (t.elapsed() < 10000) {
            QFile f(m_record);
            if (f.open(QIODevice::ReadOnly)) lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
            if (lines.size() >= count) break;
            QThread::msleep(10);
        }
        return lines;
    }
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    QtPresenter presenter;
    QString m_record;
};

TEST_F(PaidDialogWindowTest, TextsButtonsInOrderAndTheCodeOfEach) {
    struct Row {
        int style;
        int press;  // the button pressed
        int retry;  // the button pressed in the Retry/Cancel window (-1: none comes)
        int code;
        const char* page;  // the page opened, if any
    };
    const Row rows[] = {
        {0, 0, -1, 0, nullptr},
        {1, 2, -1, 3, nullptr},                      // Cancel All
        {1, 0, 0, 1, "%2Fsecure%2FDesposit.aspx"},   // Deposit, then Retry
        {2, 0, 1, 2, "%2Fsecure%2FSubscribe.aspx"},  // Subscribe, then Cancel
        {3, 0, -1, 5, nullptr},
        {5, 1, -1, 1, nullptr},                       // OK
        {6, 0, -1, 1, "%2Fsecure%2FSubscribe.aspx"},  // opens the page, no question
        {8, 1, -1, 9, nullptr},                       // Continue
        {9, 1, -1, 2, nullptr},
    };
    int pages = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE("style " + std::to_string(row.style));
        const QStringList titles = PaidDialog::SetDialogLayoutWithStyle(row.style);
        bool inspected = false;
        whenPromptShows([&](PaidDialogWindow* window) {
            inspected = true;
            // Titled with the program's name, as its message boxes are
            // (untitled, the desktop would show the program's file name).
            EXPECT_FALSE(window->windowTitle().isEmpty());
            EXPECT_FALSE(window->findChild<QLabel*>("messageText")->isVisible());  // no message: hidden
            auto* informative = window->findChild<QLabel*>("informativeText");
            EXPECT_TRUE(informative->isVisible());
            EXPECT_EQ(informative->text(), "Your free plan is over its limit.");
            const QList<QPushButton*> buttons = window->buttons();
            ASSERT_EQ(buttons.size(), titles.size());
            for (int i = 0; i < buttons.size(); ++i) {
                EXPECT_EQ(buttons[i]->text(), titles[i]);
                if (i > 0) {
                    EXPECT_LT(buttons[i - 1]->x(), buttons[i]->x()) << "buttons out of order";
                }
            }
            EXPECT_TRUE(buttons[0]->isDefault());
            if (row.retry >= 0) {
                // The second window: Retry or Cancel, after the page was opened.
                whenPromptShows([&](PaidDialogWindow* again) {
                    ASSERT_EQ(again->buttons().size(), 2);
                    EXPECT_EQ(again->buttons()[0]->text(), "Retry");
                    again->buttons()[row.retry]->click();
                });
            }
            buttons[row.press]->click();
        });
        EXPECT_EQ(PaidDialog::InitWithMessage(QString(), "Your free plan is over its limit.", nullptr, row.style),
                  row.code);
        EXPECT_TRUE(inspected);
        if (row.page) {
            const QStringList addresses = opened(++pages);
            ASSERT_EQ(addresses.size(), pages);
            EXPECT_TRUE(addresses.last().startsWith(
                "https://web.example.test/secure/autologon.aspx?sesID=S-42&gotoURL=" + QString::fromLatin1(row.page)))
                << addresses.last().toStdString();
        }
    }
    EXPECT_EQ(opened(pages).size(), pages);  // no other page was opened
}

TEST_F(PaidDialogWindowTest, EscapeAndClosingPressCancelWhereThereIsOne) {
    struct Row {
        int style;
        bool escape;  // else the window is closed
        int code;
    };
    const Row rows[] = {
        {2, true, 2},   // Cancel
        {0, false, 2},  // Cancel, not Agree
        {1, true, 2},   // Cancel, not Cancel All
        {5, true, 1},   // no Cancel: any other answer, which for style 5 is OK
        {8, false, 2},  // no Cancel: not Continue
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("style " + std::to_string(row.style));
        whenPromptShows([&](PaidDialogWindow* window) {
            if (row.escape)
                pressEscape(window);
            else
                window->close();
        });
        EXPECT_EQ(PaidDialog::InitWithMessage("Message", "Text", nullptr, row.style), row.code);
    }
    EXPECT_EQ(opened(0).size(), 0);
}

TEST_F(PaidDialogWindowTest, WorkerWaitsWhileTheWindowIsOnTheGuiThread) {
    std::atomic<bool> done{false};
    std::atomic<bool> shownOnGui{false};
    QVariantMap info{{QStringLiteral("PaidDialogMSGKey"), QStringLiteral("Over the limit")},
                     {QStringLiteral("PaidDialogStyleKey"), 5}};
    std::thread worker([&] {
        TransferApiUtil::showPaidDlgPro(info);
        done = true;
    });
    whenPromptShows([&](PaidDialogWindow* window) {
        shownOnGui = QThread::currentThread() == QApplication::instance()->thread();
        EXPECT_FALSE(done.load());      // still waiting while the window is up
        window->buttons()[1]->click();  // OK
    });
    QElapsedTimer t;
    t.start();
    while (!done.load() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_TRUE(shownOnGui);
    EXPECT_TRUE(info.value(QStringLiteral("PaidDialogRetKey")).toBool());
    EXPECT_EQ(info.value(QStringLiteral("PaidDialogCodeKey")).toInt(), 1);
}

}  // namespace
