// The wait dialog with its window, on the offscreen platform, around workers
// that call the service emulator as the program's workers do.
#include "shell/FMLoopController.h"
#include "shell/WaitDialogCount.h"
#include "shell/widgets/LoopWnd.h"

#include <ClientTest.h>
#include <GuiApplication.h>
#include <GuiSteps.h>
#include <ManageLogonStatus.h>
#include <PathInfo.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace {

using vlmtest::Gate;
using vlmtest::when;

const QString kListPage = QStringLiteral("/api/file/GetFolderFileList.aspx");

LoopWnd* windowOf(QThread* thread) {
    FMLoopWndController* dialog = FMLoopController::shareLoopController().dialogForThread(thread);
    return dialog ? dynamic_cast<LoopWnd*>(dialog->view()) : nullptr;
}

void pressCancel(QThread* thread) {
    LoopWnd* window = windowOf(thread);
    ASSERT_NE(window, nullptr);
    auto* cancel = window->findChild<QPushButton*>(QStringLiteral("cancelBtn"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
}

// A worker as the program writes them: it waits for its dialog, sets the
// text, checks for a cancel, lists "/", checks again.
struct ListingWorker {
    std::atomic<bool> shown{false}, calling{false}, called{false};
    std::atomic<quint64> code{~0ull};
    std::atomic<qint64> callMs{-1};
    Gate beforeCall, afterCall;
    std::unique_ptr<QThread> thread;

    explicit ListingWorker(bool holdBefore = false, bool holdAfter = false) {
        if (!holdBefore) beforeCall.open();
        if (!holdAfter) afterCall.open();
        thread.reset(QThread::create([this] { run(); }));
    }

    void run() {
        FMLoopController& loop = FMLoopController::shareLoopController();
        QThread* self = QThread::currentThread();
        if (!loop.WaitForCreateModel(self)) return;
        loop.SetLoopMessage(self, QStringLiteral("Listing /"));
        shown = true;
        beforeCall.wait();
        if (loop.IsCancelLoopModel(self)) {
            code = KespCancelled;
            return;
        }
        calling = true;
        QElapsedTimer t;
        t.start();
        PathInfoArray items;
        quint64 result = TransferApiUtil::GetSubFileFolderList(QStringLiteral("/"), false, 2, 100, items);
        callMs = t.elapsed();
        called = true;
        afterCall.wait();
        if (loop.IsCancelLoopModel(self)) result = KespCancelled;
        code = result;
        loop.LeaveLoopModel(self);
    }
};

class LoopWndTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        LoopWnd::install();
        FMLoopController::setPauseAfterModalForTesting(20);
        EmulatorClientTest::SetUp();
        FMLoopController::installAsPathTreeLoopDelegate();
        const vlmtest::EmulatorUser ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        session();
        m_emu.clearRequests();
    }
    void TearDown() override {
        ManageLogonStatus::shareManageLogonStatus().setLogonStatus(0);
        FMLoopController::setPauseAfterModalForTesting(2000);
        EXPECT_EQ(FMLoopController::shareLoopController().openDialogCount(), 0);
        EXPECT_EQ(WaitDialogCount::count(), 0);
        EXPECT_FALSE(ManageLogonStatus::shareManageLogonStatus().bWaitOtherProcess());
        EmulatorClientTest::TearDown();
    }
};

TEST_F(LoopWndTest, CancelBeforeDuringAndAfterTheCallGivesCancelled) {
    enum When { Never, Before, During, After };
    const struct {
        const char* name;
        When when;
        quint64 code;
        int requests;
    } cases[] = {
        {"not cancelled", Never, KespNoError, 1},
        {"before the call: nothing is sent", Before, KespCancelled, 0},
        {"during the call: the request is aborted", During, KespCancelled, 1},
        {"after the call: its success is overridden", After, KespCancelled, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_emu.clearRequests();
        if (c.when == During) m_emu.setDelay(kListPage, 8000, 1);
        ListingWorker worker(c.when == Before, c.when == After);
        QThread* thread = worker.thread.get();
        QString shownText;
        switch (c.when) {
            case Never:
                break;
            case Before:
                when([&] { return worker.shown.load(); },
                     [&] {
                         pressCancel(thread);
                         worker.beforeCall.open();
                     });
                break;
            case During:
                when([&] { return worker.calling.load(); },
                     [&] { QTimer::singleShot(300, [&] { pressCancel(thread); }); });
                break;
            case After:
                when([&] { return worker.called.load(); },
                     [&] {
                         pressCancel(thread);
                         worker.afterCall.open();
                     });
                break;
        }
        when([&] { return worker.shown.load(); },
             [&] {
                 QApplication::processEvents();
                 if (LoopWnd* w = windowOf(thread))
                     shownText = w->findChild<QLabel*>(QStringLiteral("descriptionCtrl"))->text();
             });
        FMLoopController::shareLoopController().EnterLoopModel(thread);
        EXPECT_TRUE(thread->isFinished());
        EXPECT_EQ(worker.code.load(), c.code);
        EXPECT_EQ(m_emu.requests(kListPage).size(), c.requests);
        EXPECT_EQ(shownText, QStringLiteral("Listing /"));
        if (c.when == During) {
            EXPECT_LT(worker.callMs.load(), 2000) << "the request ran on after the cancel";
            m_emu.clearFault(kListPage);
        }
        EXPECT_EQ(FMLoopController::shareLoopController().openDialogCount(), 0);
    }
}

TEST_F(LoopWndTest, NestedDialogsAreCancelledApartAndTheFlagStaysUpUntilTheOuterEnds) {
    FMLoopController& loop = FMLoopController::shareLoopController();
    ListingWorker inner(true, false);
    QThread* innerThread = inner.thread.get();
    std::atomic<bool> innerSeesCancel{false}, outerSeesCancel{true}, flagAfterInner{false}, flagAfterReset{false};
    std::atomic<int> countInside{0};
    std::unique_ptr<QThread> outer(QThread::create([&] {
        QThread* self = QThread::currentThread();
        ASSERT_TRUE(loop.WaitForCreateModel(self));
        // Opened from this worker: handed over to the GUI thread, which sits
        // in the outer dialog's modal run.
        loop.EnterLoopModel(innerThread);
        flagAfterInner = ManageLogonStatus::shareManageLogonStatus().bWaitOtherProcess();
        EXPECT_FALSE(loop.IsCancelLoopModel(self));
    }));
    QThread* outerThread = outer.get();
    when([&] { return inner.shown.load(); },
         [&] {
             countInside = WaitDialogCount::count();
             // A plain reset (a logon starting, the forced log-off) leaves
             // the flag up while dialogs are open.
             WaitDialogCount::resetWaitOtherProcess();
             flagAfterReset = ManageLogonStatus::shareManageLogonStatus().bWaitOtherProcess();
             pressCancel(innerThread);
             innerSeesCancel = loop.IsCancelLoopModel(innerThread);
             outerSeesCancel = loop.IsCancelLoopModel(outerThread);
             inner.beforeCall.open();
         });
    loop.EnterLoopModel(outerThread);
    EXPECT_EQ(inner.code.load(), KespCancelled);
    EXPECT_TRUE(innerSeesCancel);
    EXPECT_FALSE(outerSeesCancel);
    EXPECT_EQ(countInside.load(), 2);
    EXPECT_TRUE(flagAfterInner) << "the inner dialog lowered the flag while the outer one was open";
    EXPECT_TRUE(flagAfterReset);
    EXPECT_FALSE(ManageLogonStatus::shareManageLogonStatus().bWaitOtherProcess());
    EXPECT_TRUE(m_emu.requests(kListPage).isEmpty());
}

TEST_F(LoopWndTest, EscAndClosingMeanCancelAndTheDialogStaysUntilItsWorkerEnds) {
    FMLoopController& loop = FMLoopController::shareLoopController();
    ListingWorker worker(true, false);
    QThread* thread = worker.thread.get();
    std::atomic<bool> visibleAfterEsc{false}, visibleAfterClose{false}, noCloseButton{false}, modal{false};
    std::atomic<bool> runningAtReturn{true};
    when([&] { return worker.shown.load(); },
         [&] {
             LoopWnd* window = windowOf(thread);
             ASSERT_NE(window, nullptr);
             noCloseButton = !(window->windowFlags() & Qt::WindowCloseButtonHint);
             modal = window->windowModality() == Qt::ApplicationModal;
             QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(window, &esc);
             visibleAfterEsc = window->isVisible();
             window->close();
             visibleAfterClose = window->isVisible();
             EXPECT_TRUE(loop.IsCancelLoopModel(thread));
             QTimer::singleShot(100, [&] { worker.beforeCall.open(); });
         });
    loop.EnterLoopModel(thread);
    runningAtReturn = thread->isRunning();
    EXPECT_TRUE(noCloseButton);
    EXPECT_TRUE(modal);
    EXPECT_TRUE(visibleAfterEsc);
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_FALSE(runningAtReturn);
    EXPECT_EQ(worker.code.load(), KespCancelled);
    EXPECT_TRUE(m_emu.requests(kListPage).isEmpty());
}

TEST_F(LoopWndTest, ThePauseRunsQueuedCallsAndADialogOpenedThereUnwindsFirst) {
    FMLoopController& loop = FMLoopController::shareLoopController();
    FMLoopController::setPauseAfterModalForTesting(400);
    std::unique_ptr<QThread> outer(QThread::create([] {}));
    std::unique_ptr<QThread> inner(QThread::create([] {}));
    QThread* outerThread = outer.get();
    QStringList order;
    int countInside = 0;
    bool flagAfterInner = false;
    // Once the outer dialog's run has ended, its pause is on: a call queued
    // there opens the inner dialog.
    when([&] { return outerThread->isFinished(); },
         [&] {
             QTimer::singleShot(100, [&] {
                 order << QStringLiteral("inner opens");
                 when([&] { return windowOf(inner.get()) != nullptr; },
                      [&] { countInside = WaitDialogCount::count(); });
                 loop.EnterLoopModel(inner.get());
                 order << QStringLiteral("inner returned");
                 flagAfterInner = ManageLogonStatus::shareManageLogonStatus().bWaitOtherProcess();
                 // The outer dialog is still listed (its pause goes on); a
                 // text for it now or after it has gone changes nothing.
                 loop.SetLoopMessage(outerThread, QStringLiteral("late"));
             });
         });
    loop.EnterLoopModel(outerThread);
    order << QStringLiteral("outer returned");
    loop.SetLoopMessage(outerThread, QStringLiteral("later"));
    QApplication::processEvents();
    EXPECT_EQ(order, QStringList({"inner opens", "inner returned", "outer returned"}));
    EXPECT_EQ(countInside, 2);
    EXPECT_TRUE(flagAfterInner);
    EXPECT_TRUE(inner->isFinished());
}

TEST_F(LoopWndTest, QueriesWithoutADialogAndWhileTheLogonStatusIsOne) {
    FMLoopController& loop = FMLoopController::shareLoopController();
    QThread stranger;
    for (QThread* thread : {static_cast<QThread*>(nullptr), QThread::currentThread(), &stranger}) {
        EXPECT_TRUE(loop.IsCancelLoopModel(thread));
        EXPECT_FALSE(loop.IsCreateModel(thread));
        EXPECT_FALSE(loop.WaitForCreateModel(thread));
        loop.SetLoopMessage(thread, QStringLiteral("nobody"));  // nothing happens
    }
    loop.EnterLoopModel(nullptr);
    EXPECT_EQ(WaitDialogCount::count(), 0);
    // The count never goes below 0; with none open a reset lowers the flag.
    WaitDialogCount::leave();
    EXPECT_EQ(WaitDialogCount::count(), 0);
    ManageLogonStatus::shareManageLogonStatus().setBWaitOtherProcess(true);
    WaitDialogCount::resetWaitOtherProcess();
    EXPECT_FALSE(ManageLogonStatus::shareManageLogonStatus().bWaitOtherProcess());
    WaitDialogCount::enter();
    EXPECT_TRUE(ManageLogonStatus::shareManageLogonStatus().bWaitOtherProcess());
    WaitDialogCount::leave();
    EXPECT_FALSE(ManageLogonStatus::shareManageLogonStatus().bWaitOtherProcess());

    // Status 1: no dialog counts as shown and every one as cancelled; a worker
    // waiting for its dialog goes on once the status is back to 0.
    ManageLogonStatus::shareManageLogonStatus().setLogonStatus(1);
    std::atomic<bool> createdDuring{true}, cancelledDuring{false}, passed{false};
    ListingWorker worker;
    QThread* thread = worker.thread.get();
    when([&] { return windowOf(thread) && windowOf(thread)->isVisible(); },
         [&] {
             QTimer::singleShot(150, [&] {
                 createdDuring = loop.IsCreateModel(thread);
                 cancelledDuring = loop.IsCancelLoopModel(thread);
                 passed = worker.shown.load();
                 ManageLogonStatus::shareManageLogonStatus().setLogonStatus(0);
             });
         });
    loop.EnterLoopModel(thread);
    EXPECT_FALSE(createdDuring);
    EXPECT_TRUE(cancelledDuring);
    EXPECT_FALSE(passed);
    EXPECT_EQ(worker.code.load(), KespNoError);
}

TEST_F(LoopWndTest, ThePathTreeListsThroughTheDialogFromAnyThread) {
    // The path tree's look-ups with a dialog, from the GUI thread and from a
    // thread of its own (handed over to the GUI thread).
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    std::shared_ptr<PathInfo> found;
    EXPECT_EQ(tree.FindPath(QStringLiteral("/Documents/Report.txt"), found, true), KespNoError);
    EXPECT_TRUE(found);
    EXPECT_EQ(m_emu.requests(kListPage).size(), 2);
    std::atomic<quint64> fromThread{~0ull};
    std::unique_ptr<QThread> caller(QThread::create([&] {
        std::shared_ptr<PathInfo> deep;
        fromThread = tree.FindPath(QStringLiteral("/Documents/Notes/Deep/deep.bin"), deep, true);
    }));
    caller->start();
    QElapsedTimer t;
    t.start();
    while (!caller->isFinished() && t.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    caller->wait();
    EXPECT_EQ(fromThread.load(), KespNoError);
    EXPECT_EQ(m_emu.requests(kListPage).size(), 4);
}

// The largest lateness of a 10 ms timer on the GUI thread while dialogs come
// and go.
qint64 largestLateness(int dialogs) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = qMax(worst, now - last - 10);
        last = now;
    });
    tick.start();
    last = clock.elapsed();
    for (int i = 0; i < dialogs; ++i) {
        std::unique_ptr<QThread> worker(QThread::create([] {}));
        FMLoopController::shareLoopController().EnterLoopModel(worker.get());
    }
    tick.stop();
    return worst;
}

TEST(LoopWndPauseTest, DialogsComeAndGoWithoutFreezingTheProgram) {
    vlmtest::guiApplication();
    LoopWnd::install();
    // A stall of the GUI thread (a sleep, a wait for a worker) shows as a
    // lateness near the pause or the worker's time; scheduling noise on a
    // busy machine stays far below the bound.
    FMLoopController::setPauseAfterModalForTesting(5);
    EXPECT_LT(largestLateness(100), 250);
    FMLoopController::setPauseAfterModalForTesting(2000);
    QElapsedTimer t;
    t.start();
    EXPECT_LT(largestLateness(1), 250);
    EXPECT_GE(t.elapsed(), 2000);
    EXPECT_EQ(WaitDialogCount::count(), 0);
}

}  // namespace
