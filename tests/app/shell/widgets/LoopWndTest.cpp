// The wait dialog with its window, on the offscreen platform, around workers
// that call the service emulator as the program's workers do.
#include "../DialogsRemoved.h"
#include "shell/FMLoopController.h"
#include "shell/WaitDialogCount.h"
#include "shell/widgets/LoopWnd.h"

#include <ClientTest.h>
#include <CurlHandleController.h>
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

using vlmtest::dialogsRemoved;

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
    std::atomic<bool> shown{false}, called{false};
    std::atomic<quint64> code{~0ull};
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
        PathInfoArray items;
        quint64 result = TransferApiUtil::GetSubFileFolderList(QStringLiteral("/"), false, 2, 100, items);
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
        EXPECT_TRUE(dialogsRemoved());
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
    // The listing's reply is held for twenty minutes and the stall rule
    // waits longer: only an abort by the cancel ends the call during it.
    CurlHandleController::SetConnectionTimeOutForTesting(3600);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_emu.clearRequests();
        if (c.when == During) m_emu.setDelay(kListPage, 20 * 60 * 1000, 1);
        // The worker waits after its message until the dialog's text has been
        // read: a worker let through would end, and its dialog with it, before
        // a slow machine's next look.
        ListingWorker worker(true, c.when == After);
        QThread* thread = worker.thread.get();
        QString shownText;
        when([&] { return worker.shown.load(); },
             [&] {
                 QApplication::processEvents();
                 if (LoopWnd* w = windowOf(thread))
                     shownText = w->findChild<QLabel*>(QStringLiteral("descriptionCtrl"))->text();
                 if (c.when == Before) pressCancel(thread);
                 worker.beforeCall.open();
             });
        if (c.when == During) when([&] { return m_emu.requests(kListPage).size() == 1; }, [&] { pressCancel(thread); });
        if (c.when == After)
            when([&] { return worker.called.load(); },
                 [&] {
                     pressCancel(thread);
                     worker.afterCall.open();
                 });
        FMLoopController::shareLoopController().EnterLoopModel(thread);
        EXPECT_TRUE(thread->isFinished());
        EXPECT_EQ(worker.code.load(), c.code);
        EXPECT_EQ(m_emu.requests(kListPage).size(), c.requests);
        EXPECT_EQ(shownText, QStringLiteral("Listing /"));
        if (c.when == During) {
            m_emu.endDelays();
            m_emu.clearFault(kListPage);
        }
        EXPECT_TRUE(dialogsRemoved());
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
    // The outer dialog's pause still holds the flag; then both are gone.
    EXPECT_TRUE(ManageLogonStatus::shareManageLogonStatus().bWaitOtherProcess());
    EXPECT_TRUE(dialogsRemoved());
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

// Dialogs opened in another's pause, from its caller and from a worker's
// nested dialog: every caller has its result at once, the count covers every
// dialog still pausing, and the flag stays up until the last has gone. A
// dialog in its pause answers for no thread (its caller deleted the worker).
TEST_F(LoopWndTest, DialogsOpenedInAnothersPauseKeepTheCountAndTheFlag) {
    FMLoopController& loop = FMLoopController::shareLoopController();
    ManageLogonStatus& status = ManageLogonStatus::shareManageLogonStatus();
    // A pause that outlasts the test's steps on any machine, ended below.
    constexpr int kPause = 10 * 60 * 1000;
    FMLoopController::setPauseAfterModalForTesting(kPause);
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> workerEnd{-1};
    const auto enter = [&](const std::function<void()>& work) {
        auto worker = std::unique_ptr<QThread>(QThread::create([&, work] {
            loop.WaitForCreateModel(QThread::currentThread());
            work();
            workerEnd = clock.elapsed();
        }));
        loop.EnterLoopModel(worker.get());
        const qint64 late = clock.elapsed() - workerEnd;
        EXPECT_TRUE(worker->isFinished());
        EXPECT_LT(late, kPause / 2) << "the caller waited for the pause";
        EXPECT_EQ(loop.dialogForThread(worker.get()), nullptr);
        EXPECT_TRUE(loop.IsCancelLoopModel(worker.get()));
    };
    std::atomic<int> countInNested{0};
    enter([] { QThread::msleep(50); });
    EXPECT_EQ(WaitDialogCount::count(), 1);
    EXPECT_EQ(loop.openDialogCount(), 1);
    EXPECT_TRUE(status.bWaitOtherProcess());
    // Back to back, the second one's worker opening a nested dialog.
    enter([&] {
        std::unique_ptr<QThread> nested(QThread::create([&] {
            loop.WaitForCreateModel(QThread::currentThread());
            countInNested = WaitDialogCount::count();
        }));
        loop.EnterLoopModel(nested.get());
    });
    EXPECT_EQ(countInNested.load(), 3);
    EXPECT_EQ(WaitDialogCount::count(), 3);
    EXPECT_EQ(loop.openDialogCount(), 3);
    EXPECT_TRUE(status.bWaitOtherProcess());
    enter([] {});
    EXPECT_EQ(WaitDialogCount::count(), 4);
    EXPECT_TRUE(status.bWaitOtherProcess());
    loop.endPausesForTesting();
    ASSERT_TRUE(dialogsRemoved());
    EXPECT_FALSE(status.bWaitOtherProcess());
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
    // waiting for its dialog hears NO at once (the status may stay 1 for as
    // long as the forced log-off takes) and sends nothing.
    ManageLogonStatus::shareManageLogonStatus().setLogonStatus(1);
    // The status goes back to 0 only once the answer is in: a worker that
    // waited for it would wait for ever.
    std::atomic<bool> createdDuring{true}, cancelledDuring{false};
    std::atomic<int> answer{-1};
    Gate release;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        answer = loop.WaitForCreateModel(QThread::currentThread()) ? 1 : 0;
        release.wait();
    }));
    QThread* thread = worker.get();
    when([&] { return windowOf(thread) && windowOf(thread)->isVisible() && answer.load() >= 0; },
         [&] {
             createdDuring = loop.IsCreateModel(thread);
             cancelledDuring = loop.IsCancelLoopModel(thread);
             ManageLogonStatus::shareManageLogonStatus().setLogonStatus(0);
             release.open();
         });
    loop.EnterLoopModel(thread);
    EXPECT_EQ(answer.load(), 0);
    EXPECT_FALSE(createdDuring);
    EXPECT_TRUE(cancelledDuring);
    EXPECT_TRUE(m_emu.requests(kListPage).isEmpty());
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
    // A stall of the GUI thread (a sleep through the 2 s pause, a wait for a
    // worker) shows as a lateness near the pause or the worker's time. The
    // bound is half the pause: scheduling noise on a machine busy with
    // parallel builds and tests reached 310 ms.
    FMLoopController::setPauseAfterModalForTesting(5);
    // The first dialog's window loads what every window shares (fonts, the
    // style); that is no stall of the dialogs' coming and going.
    largestLateness(1);
    EXPECT_LT(largestLateness(100), 1000);
    EXPECT_TRUE(dialogsRemoved());
    FMLoopController::setPauseAfterModalForTesting(2000);
    EXPECT_LT(largestLateness(1), 1000);
    EXPECT_TRUE(dialogsRemoved());
}

// The pause of 2 s: the caller has the worker's result within 0.2 s of its
// end, the dialog's flag stays up through the pause and is down after it.
TEST(LoopWndPauseTest, TheCallerDoesNotWaitForThePause) {
    vlmtest::guiApplication();
    LoopWnd::install();
    ManageLogonStatus& status = ManageLogonStatus::shareManageLogonStatus();
    ASSERT_EQ(FMLoopController::pauseAfterModal(), 2000);
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> workerEnd{-1};
    std::atomic<int> result{0};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        FMLoopController::shareLoopController().WaitForCreateModel(QThread::currentThread());
        QThread::msleep(100);
        result = 7;
        workerEnd = clock.elapsed();
    }));
    FMLoopController::shareLoopController().EnterLoopModel(worker.get());
    const qint64 returned = clock.elapsed();
    EXPECT_EQ(result.load(), 7);
    EXPECT_LT(returned - workerEnd, 200);
    worker.reset();
    bool upAtOnce = status.bWaitOtherProcess(), upLate = false;
    while (clock.elapsed() < returned + 1700) QApplication::processEvents(QEventLoop::AllEvents, 10);
    upLate = status.bWaitOtherProcess();
    ASSERT_TRUE(dialogsRemoved(3000));
    const qint64 removed = clock.elapsed();
    EXPECT_TRUE(upAtOnce);
    EXPECT_TRUE(upLate);
    EXPECT_FALSE(status.bWaitOtherProcess());
    EXPECT_GE(removed - returned, 1900);
    EXPECT_LT(removed - returned, 2800);
}

}  // namespace
