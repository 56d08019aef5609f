// The progress dialog with its window, on the offscreen platform: what it
// shows of the progress record, and a slow copy on the service emulator that
// Cancel stops.
#include "shell/ProgressBarController.h"
#include "shell/WaitDialogCount.h"
#include "shell/widgets/ProgressWnd.h"

#include <ClientTest.h>
#include <GuiApplication.h>
#include <GuiSteps.h>
#include <ManageLogonStatus.h>
#include <OperationProgress.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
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

// The pages under which the emulator records requests; the Cancel test looks its progress and copy
// calls up by them.
const QString kProgressPage = QStringLiteral("/api/file/GetProgress.aspx");
const QString kCopyPage = QStringLiteral("/api/file/Copy.aspx");

// Null both when the thread has no dialog and when its view is not a ProgressWnd, so a step's
// condition can poll this before the dialog exists.
ProgressWnd* windowOf(QThread* thread) {
    ProgressBarWndController* dialog = ProgressBarController::shareProgressController().dialogForThread(thread);
    return dialog ? dynamic_cast<ProgressWnd*>(dialog->view()) : nullptr;
}

QString labelText(QThread* thread, const char* name) {
    ProgressWnd* window = windowOf(thread);
    auto* label = window ? window->findChild<QLabel*>(QLatin1String(name)) : nullptr;
    return label ? label->text() : QStringLiteral("<none>");
}

// Without a bar the result is -2, which no row expects and which differs from the -1 of a
// QProgressBar reset with its default range.
int barValue(QThread* thread) {
    ProgressWnd* window = windowOf(thread);
    auto* bar = window ? window->findChild<QProgressBar*>(QStringLiteral("progressCtrl")) : nullptr;
    return bar ? bar->value() : -2;
}

class ProgressWndTest : public vlmtest::EmulatorClientTest {
protected:
    void SetUp() override {
        // Qt needs the application object before any widget is created, so this comes first.
        vlmtest::guiApplication();
        ProgressWnd::install();
        EmulatorClientTest::SetUp();
    }
    void TearDown() override {
        // Undoes the pace the Cancel test sets. The checks after it run for every test here: no
        // dialog, wait count or waiting flag may outlast the test that caused it.
        m_emu.setOperationPace(0);
        EXPECT_EQ(ProgressBarController::shareProgressController().openDialogCount(), 0);
        EXPECT_EQ(WaitDialogCount::count(), 0);
        EXPECT_FALSE(ManageLogonStatus::shareManageLogonStatus().bWaitOtherProcess());
        EmulatorClientTest::TearDown();
    }
    void logOn() {
        const vlmtest::EmulatorUser ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        session();
        ASSERT_EQ(TransferApiUtil::sharePathTreeController().InitSvrPathTree(), KespNoError);
        // Forgets the requests made by logging on and loading the tree, so that a test's request
        // lists hold only what it causes itself.
        m_emu.clearRequests();
    }
};

// The worker keeps its dialog open by waiting at a gate, while a step on the GUI thread changes
// the record and reads the widgets back.
TEST_F(ProgressWndTest, TheDialogShowsTheRecordsFigures) {
    ProgressBarController& progress = ProgressBarController::shareProgressController();
    Gate done;
    std::atomic<bool> started{false};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        QThread* self = QThread::currentThread();
        progress.SetProgressMessage(self, QStringLiteral("Copying"));
        progress.SetProgressMessage(self, QString(""));  // ignored
        // Set only after both messages, so the step cannot look at the label before the worker has
        // written it.
        started = true;
        done.wait();
        progress.LeaveProgressModel(self);
    }));
    QThread* thread = worker.get();
    // Each row changes the record, then the display is refreshed.
    struct Row {
        const char* what;
        std::function<void(OperationProgress&)> change;
        int bar;
        const char* total;
        const char* left;
        const char* estimate;
    };
    // The rows build on one another, since they all change the same record and window: the 100 set
    // in the fifth row is still the bar's value in the last.
    const Row rows[] = {
        {"nothing reported", [](OperationProgress&) {}, 0, "", "", ""},
        {"a percentage", [](OperationProgress& p) { p.setPercent(40); }, 40, "", "", ""},
        {"0 leaves the bar", [](OperationProgress& p) { p.setPercent(0); }, 40, "", "", ""},
        {"above 100 leaves the bar", [](OperationProgress& p) { p.setPercent(101); }, 40, "", "", ""},
        {"100 fills it", [](OperationProgress& p) { p.setPercent(100); }, 100, "", "", ""},
        {"counts",
         [](OperationProgress& p) {
             // 4 files and 3 folders make 7 in all; with 1 of each done, 7 - 2 = 5 are left.
             p.setTotalFiles(4);
             p.setTotalFolders(3);
             p.setDoneFiles(1);
             p.setDoneFolders(1);
             p.setEstimateTime(QStringLiteral("00:01:10"));
         },
         100, "7", "5", "00:01:10"},
        {"all done: no count left shown, the last one stays",
         [](OperationProgress& p) {
             // Now 4 + 3 = 7 are done and 0 are left, so the label keeps its 5. The next row has 9
             // + 3 = 12 done out of 7, which must not wrap round to a huge unsigned number. In the
             // last one the total is 5000000000 + 3, and taking off 12 leaves 4999999991, beyond
             // 32 bits.
             p.setDoneFiles(4);
             p.setDoneFolders(3);
         },
         100, "7", "5", "00:01:10"},
        {"more done than in all is none left", [](OperationProgress& p) { p.setDoneFiles(9); }, 100, "7", "5",
         "00:01:10"},
        {"big counts", [](OperationProgress& p) { p.setTotalFiles(5000000000ull); }, 100, "5000000003", "4999999991",
         "00:01:10"},
    };
    // Compared with the number of rows at the end, so a step that never ran or stopped early fails
    // the test.
    std::atomic<int> checked{0};
    // Registered before EnterProgressMode, because that call does not return until the worker is
    // finished.
    when([&] { return started.load() && windowOf(thread); },
         [&] {
             ProgressBarWndController* dialog = progress.dialogForThread(thread);
             ASSERT_NE(dialog, nullptr);
             EXPECT_EQ(progress.getProgressInfo(thread), dialog->progressInfo());
             EXPECT_FALSE(progress.IsCancelProgressModel(thread));
             QApplication::processEvents();
             EXPECT_EQ(labelText(thread, "progressMsgCtrl"), QStringLiteral("Copying"));
             EXPECT_EQ(labelText(thread, "totalObjectDesCtrl"), QStringLiteral("Total Objects"));
             EXPECT_EQ(labelText(thread, "estimateLeftTimeDesCtrl"), QStringLiteral("Estimated Time Left:"));
             for (const Row& row : rows) {
                 SCOPED_TRACE(row.what);
                 row.change(*dialog->progressInfo());
                 // Called directly, so that a row need not wait for the periodic refresh.
                 dialog->refreshDisplay();
                 EXPECT_EQ(barValue(thread), row.bar);
                 EXPECT_EQ(labelText(thread, "totalObjectCtrl"), QString::fromLatin1(row.total));
                 EXPECT_EQ(labelText(thread, "leftObjectCtrl"), QString::fromLatin1(row.left));
                 EXPECT_EQ(labelText(thread, "estimateLeftTimeCtrl"), QString::fromLatin1(row.estimate));
                 ++checked;
             }
             // Lets the worker go on to LeaveProgressModel; until then it stays at the gate and
             // EnterProgressMode keeps waiting.
             done.open();
         });
    EXPECT_EQ(WaitDialogCount::count(), 0);
    progress.EnterProgressMode(thread);
    EXPECT_TRUE(thread->isFinished());
    EXPECT_EQ(checked.load(), int(std::size(rows)));
    // Without a dialog: cancelled, no record.
    EXPECT_TRUE(progress.IsCancelProgressModel(thread));
    EXPECT_TRUE(progress.IsCancelProgressModel(nullptr));
    EXPECT_EQ(progress.getProgressInfo(thread), nullptr);
    // A null thread has nothing to wait for, so the call just has to return.
    progress.EnterProgressMode(nullptr);
}

TEST_F(ProgressWndTest, CancelOfASlowCopyStopsTheOperationOnTheService) {
    logOn();
    std::shared_ptr<PathInfo> documents;
    ASSERT_EQ(TransferApiUtil::sharePathTreeController().FindPath(QStringLiteral("/Documents"), documents, false),
              KespNoError);
    ASSERT_TRUE(documents);
    // Slows the copy down so that it is still running when the first figures reach the window.
    m_emu.setOperationPace(250);
    ProgressBarController& progress = ProgressBarController::shareProgressController();
    std::atomic<quint64> code{~0ull};
    // Written by the worker and read here only after EnterProgressMode has returned, when the
    // worker has ended, so it needs no lock.
    QString id;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        QThread* self = QThread::currentThread();
        // A thread without a dialog counts as cancelled and has no record, so this check must come
        // before the record is used below.
        if (progress.IsCancelProgressModel(self)) {
            code = KespCancelled;
            return;
        }
        OperationProgress* record = progress.getProgressInfo(self);
        id = record->GetProgressID();
        quint64 result = TransferApiUtil::CopyPaths({documents}, QStringLiteral("/Empty"), record, false, nullptr);
        // Cancelling wins over whatever CopyPaths returned, even if the copy got through before
        // the stop took effect.
        if (progress.IsCancelProgressModel(self)) result = KespCancelled;
        code = result;
        progress.LeaveProgressModel(self);
    }));
    QThread* thread = worker.get();
    QString totalSeen;
    // Cancel once the service's figures are on show (the display refreshes
    // every second).
    when([&] { return windowOf(thread) && !labelText(thread, "totalObjectCtrl").isEmpty(); },
         [&] {
             totalSeen = labelText(thread, "totalObjectCtrl");
             // Closing the window is Cancel too.
             windowOf(thread)->close();
             // Closing only asks for the cancel. The window stays up until the worker, which still
             // uses the dialog's record, has left.
             EXPECT_TRUE(windowOf(thread)->isVisible());
         });
    progress.EnterProgressMode(thread);
    EXPECT_EQ(code.load(), KespCancelled);
    EXPECT_EQ(totalSeen, QStringLiteral("7"));
    EXPECT_EQ(m_emu.requests(kCopyPage).size(), 1);
    EXPECT_EQ(m_emu.requests(kCopyPage).last().param(QStringLiteral("progressID")), id);
    const QList<vlmtest::EmulatorRequest> asked = m_emu.requests(kProgressPage);
    // Calling last() on an empty list is not allowed, so the test stops here if the service was
    // never asked.
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.last().param(QStringLiteral("progressID")), id);
    // The stop is the last request for progress: no ordinary poll follows it.
    EXPECT_EQ(asked.last().param(QStringLiteral("action")), QStringLiteral("stop"));
}

// The empty worker never calls LeaveProgressModel, so the end of the thread alone has to close the
// dialog, even if it comes before the dialog is up. TearDown checks that none of the three rounds
// left one open.
TEST_F(ProgressWndTest, AWorkerThatEndsAtOnceStillClosesItsDialog) {
    ProgressBarController& progress = ProgressBarController::shareProgressController();
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<QThread> worker(QThread::create([] {}));
        progress.EnterProgressMode(worker.get());
        EXPECT_TRUE(worker->isFinished());
    }
    // Its poller ended with it, never asking the service to stop anything.
    for (const vlmtest::EmulatorRequest& r : m_emu.requests(kProgressPage))
        EXPECT_TRUE(r.param(QStringLiteral("action")).isNull());
}

}  // namespace
