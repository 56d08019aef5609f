// The progress state of a pass (counts, the sticky result, the progress
// objects shown and cancelled) and the texts of the progress window.
#include "sync/SyncTask.h"
#include "sync/SyncTaskPrgbarStatus.h"
#include "sync/SyncTransferWndController.h"
#include "sync/SyncUploadMarks.h"

#include <GuiApplication.h>
#include <LoadString.h>
#include <ProgressCallback.h>
#include <ResultCode.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using foldersync::SyncTaskPrgbarStatus;
using foldersync::SyncTransferSnapshot;
using foldersync::SyncTransferWndController;
using foldersync::SyncTransferWndRefresh;

// The server path is the local one behind a fixed prefix, so a test can tell the two apart.
// Callers give each object its own size, percent and speed, and a value read back then shows which
// object it came from.
std::shared_ptr<TrueProgressCallback> progress(const QString& local, quint64 total, quint64 percent, qint64 speed) {
    auto p = std::make_shared<TrueProgressCallback>();
    p->setLocalPath(local);
    p->setSvrPath(QStringLiteral("/S") + local);
    p->setTotalSize(total);
    p->setPercent(percent);
    p->setNowSpeed(speed);
    return p;
}

TEST(SyncTaskPrgbarStatusTest, CountsNeverGoBelowZeroAndStopAtThree) {
    SyncTaskPrgbarStatus status;
    EXPECT_TRUE(status.isEqualZero());
    // A decrease at zero must be ignored. Were the count to drop to -1, the three adds that follow
    // would only bring it to 2 and the limit would not be reported.
    status.decreaseMultipleTransferCount();
    EXPECT_TRUE(status.isEqualZero());
    for (int i = 0; i < 3; ++i) status.addMultipleTransferCount();
    EXPECT_TRUE(status.isMaxMultipleTransferCount());
    status.decreaseMultipleTransferCount();
    EXPECT_FALSE(status.isMaxMultipleTransferCount());
    EXPECT_FALSE(status.isEqualZero());

    // From many threads at once.
    SyncTaskPrgbarStatus shared;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 1000; ++i) {
                // Each add is paired with a decrease in the same thread, so the count has to end
                // at zero even when four threads meet at the limit of three.
                shared.addMultipleTransferCount();
                shared.addHadSentSize(3);
                shared.addtHadTransferFileCount(1);
                shared.decreaseMultipleTransferCount();
            }
        });
    // The totals are exact only once all four threads have ended. Every thread adds 3 bytes and 1
    // file in each of 1000 rounds, which gives 12000 and 4000; an update lost between threads
    // would leave less.
    for (auto& t : threads) t.join();
    EXPECT_TRUE(shared.isEqualZero());
    EXPECT_EQ(shared.getHadSentSize(), 12000);
    EXPECT_EQ(shared.getCurrentHadTransferFileCount(), 4000);
}

TEST(SyncTaskPrgbarStatusTest, TheResultSticksUntilAnotherStorableCode) {
    // The first row shows that success and a cancel do not replace a stored error, the second that
    // a later storable code does, so this is not simply "first error wins". The codes of the third
    // row are not stored at all, and the fourth row shows that one of them does not wipe an error
    // already there.
    const struct {
        std::vector<qint64> codes;
        qint64 expected;
    } cases[] = {
        {{KespNetError, KespNoError, KespCancelled}, KespNetError},
        {{KespNetError, KespReLogonNeedsTwoFactor}, KespReLogonNeedsTwoFactor},
        {{KespEncryNoPassword, KespSubItemLimitation, KespServerFileMOdifyed, KespFreeSubItemLimit}, 0},
        {{KespNoSpace, KespServerFileMOdifyed}, KespNoSpace},
    };
    for (const auto& c : cases) {
        // A result sticks to its object, so each row needs a fresh one; otherwise a row would
        // start with the code left by the row before.
        SyncTaskPrgbarStatus status;
        for (qint64 code : c.codes) status.setCurrentTransferRet(code);
        EXPECT_EQ(status.getCurrentTransferRet(), c.expected);
    }
}

// Each report adds the bytes moved since the one before: a part in
// progress is not counted again at every report, and bytes dropped for a
// part sent again are counted once.
TEST(SyncTaskPrgbarStatusTest, ReportsAddOnlyTheirOwnBytes) {
    // Declared before the progress object, which is handed this task's address, so that the local
    // reference to the progress is dropped before the task is destroyed.
    foldersync::SyncTask task;
    auto p = std::make_shared<foldersync::SyncTransferProgress>();
    p->SetDelegate(&task);
    p->setThisSize(1000);
    // A reference to the task's own status: the reports made through the delegate change it, and
    // the sums below read it directly.
    SyncTaskPrgbarStatus& status = task.pPrgbarStatus();
    const auto sent = [&] { return status.getHadSentSize(); };
    // One part in three reports, then confirmed.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(p->DoProgress(100, QString()));
    EXPECT_EQ(sent(), 300);
    // Confirming the part adds nothing, because its 300 bytes were already counted report by
    // report.
    p->DoneProgress();
    EXPECT_EQ(sent(), 300);
    // The next part fails after 150 bytes and is sent again from its start.
    p->DoProgress(150, QString());
    EXPECT_EQ(sent(), 450);
    // Puts the part back to its start while the 300 confirmed bytes stay. The next report of 100
    // reaches 300 + 100 = 400, below the 450 already counted, so nothing is added. The report of
    // 200 reaches 600, and only the 150 bytes beyond 450 are added.
    p->setTempSize(0);
    p->DoProgress(100, QString());
    EXPECT_EQ(sent(), 450);
    p->DoProgress(200, QString());
    EXPECT_EQ(sent(), 600);
    p->DoneProgress();
    // The rest confirmed without a report of its own.
    p->setSentSize(1000);
    // Of the 1000 bytes now set as sent, 600 were counted through reports, so the call has to hand
    // over the remaining 400. Adding the full sent size here would count the first 600 twice.
    status.addHadSentSize(qint64(p->takeConfirmedBytes()));
    EXPECT_EQ(sent(), 1000);
    EXPECT_EQ(task.prgbarType(), 1);
    p->stopCalThread();
}

TEST(SyncTaskPrgbarStatusTest, TheOldestSingleTransferIsShownThenTheBatch) {
    SyncTaskPrgbarStatus status;
    EXPECT_EQ(status.getPrgbarObject(), nullptr);
    EXPECT_FALSE(status.getProgressBarInfo());
    auto batch1 = progress(QStringLiteral("/b1"), 10, 1, 1);
    auto batch2 = progress(QStringLiteral("/b2"), 20, 2, 2);
    status.addNewBatchPrgbar(batch1, QStringLiteral("/b1"));
    status.addNewBatchPrgbar(batch2, QStringLiteral("/b2"));
    EXPECT_EQ(status.getPrgbarObject(), batch1);
    // Path, size, percent and speed are read from a copy that this call takes from the object
    // being shown. It therefore has to be called again whenever another object comes to the front,
    // as is done after the single transfers are added.
    ASSERT_TRUE(status.getProgressBarInfo());
    EXPECT_EQ(status.path(), QStringLiteral("/b1"));
    auto single1 = progress(QStringLiteral("/s1"), 300, 30, 7);
    auto single2 = progress(QStringLiteral("/s2"), 400, 40, 8);
    status.addNewPrgbar(single1, QStringLiteral("/s1"));
    status.addNewPrgbar(single2, QStringLiteral("/s2"));
    // A single transfer goes before the batch objects although those were registered earlier, and
    // the second single one does not push the first aside.
    EXPECT_EQ(status.getPrgbarObject(), single1);
    ASSERT_TRUE(status.getProgressBarInfo());
    EXPECT_EQ(status.path(), QStringLiteral("/s1"));
    EXPECT_EQ(status.fileSize(), 300);
    EXPECT_EQ(status.percent(), 30);
    EXPECT_EQ(status.speed(), 7);
    // Entries are removed by the path they were registered under, and the next oldest single
    // transfer moves up.
    status.removeUnusedPrgbar(QStringLiteral("/s1"));
    EXPECT_EQ(status.getPrgbarObject(), single2);

    // A new pass leaves the registered objects and the batch list alone.
    status.addBatchFile({QStringLiteral("/b1"), 10, 5});
    status.addHadSentSize(99);
    status.setCurrentTransferRet(KespNetError);
    status.reSet();
    EXPECT_EQ(status.getHadSentSize(), 0);
    EXPECT_EQ(status.getCurrentTransferRet(), 0);
    EXPECT_EQ(status.path(), QStringLiteral(""));
    EXPECT_EQ(status.getPrgbarObject(), single2);
    EXPECT_EQ(status.batchArray().size(), 1u);

    // Stopping cancels every registered transfer and keeps the entries.
    status.stopAllPrgbar();
    for (const auto& p : {single2, batch1, batch2}) {
        EXPECT_TRUE(p->IsCancelled());
        EXPECT_TRUE(p->IsClickedCancel());
        EXPECT_TRUE(p->bCancelMD5());
    }
    // This object was removed before the stop, so the stop no longer reaches it.
    EXPECT_FALSE(single1->IsCancelled());
    EXPECT_EQ(status.getPrgbarObject(), single2);
    SyncTaskPrgbarStatus empty;
    // Stopping with nothing registered has to return normally; there is no state to compare
    // afterwards.
    empty.stopAllPrgbar();
}

class SyncTransferWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixed templates make the expected texts independent of the wording the program ships
        // with.
        m_home.setStrings(QStringLiteral("resource"), {{"TimeFormat", "%d:%d:%d"},
                                                       {"IDS_STRRATE", "%@/s"},
                                                       {"IDS_STRESTIMATETIME", "%@ of %@"},
                                                       {"SyncTransferCount", "%lld done of %lld, %lld failed"},
                                                       {"SyncUploadPath", "Uploading"},
                                                       {"SyncDownloadPath", "Downloading"}});
        // The string table is shared by the whole process, so it is reset once the new strings are
        // in place, and again in TearDown so that later tests do not see them.
        LoadString::shareLoadString().reset();
    }
    void TearDown() override { LoadString::shareLoadString().reset(); }
    vlmtest::FixtureBundle m_home;
};

TEST_F(SyncTransferWndTest, RefreshTexts) {
    SyncTransferSnapshot base;
    base.totalSize = 1000;
    base.sentSize = 250;
    base.hasProgress = true;
    base.filePercent = 40;
    base.localPath = QStringLiteral("/home/a.bin");
    base.svrPath = QStringLiteral("/Docs/a.bin");
    // With 100 bytes already sent, 3725 remain. At a speed of 1 that is 3725 seconds, or 1 hour, 2
    // minutes and 5 seconds, shown as "1:2:5".
    base.thisSize = 3725 + 100;
    base.fileSentSize = 100;
    base.speed = 1;
    base.doneCount = 2;
    base.totalCount = 5;
    base.failedCount = 1;

    // Time left, percent and captions.
    {
        SyncTransferSnapshot s = base;
        s.upload = true;
        s.download = true;
        const SyncTransferWndRefresh r = SyncTransferWndController::computeRefresh(s);
        EXPECT_EQ(r.fileTimeLeft, QStringLiteral("1:2:5"));
        EXPECT_EQ(r.filePathNote, QStringLiteral("Uploading"));  // the upload caption wins
        EXPECT_EQ(r.filePath, QStringLiteral("/home/a.bin"));
        EXPECT_EQ(r.filePercent, 40);
        // 250 of 1000 bytes for the whole task, which is independent of the 40 percent of the
        // current file.
        EXPECT_DOUBLE_EQ(r.taskPercent, 25.0);
        EXPECT_EQ(r.statusText, QStringLiteral("2 done of 5, 1 failed"));
        EXPECT_TRUE(r.transferSizeChanged);
    }
    {
        SyncTransferSnapshot s = base;
        s.download = true;
        // Speed and total size are the divisors for the time left and the task percent. With both
        // at zero the results must be plain zeros.
        s.speed = 0;
        s.totalSize = 0;
        const SyncTransferWndRefresh r = SyncTransferWndController::computeRefresh(s);
        EXPECT_EQ(r.fileTimeLeft, QStringLiteral("0:0:0"));
        EXPECT_EQ(r.filePathNote, QStringLiteral("Downloading"));
        EXPECT_EQ(r.filePath, QStringLiteral("/Docs/a.bin"));
        EXPECT_DOUBLE_EQ(r.taskPercent, 0.0);
    }
    {
        // Scanning: only the scan message.
        SyncTransferSnapshot s = base;
        // The counts and the file progress of the base snapshot are still filled in, so the scan
        // message has to win over them.
        s.scanning = true;
        s.scanMsg = QStringLiteral("Comparing...");
        const SyncTransferWndRefresh r = SyncTransferWndController::computeRefresh(s);
        EXPECT_TRUE(r.scanning);
        EXPECT_EQ(r.statusText, QStringLiteral("Comparing..."));
    }
    {
        // No count text: the status is kept.
        m_home.setStrings(QStringLiteral("resource"), {{"SyncTransferCount", ""}});
        LoadString::shareLoadString().reset();
        const SyncTransferWndRefresh r = SyncTransferWndController::computeRefresh(base);
        EXPECT_FALSE(r.statusChanged);
    }
}

}  // namespace

namespace {

class RecordingView : public foldersync::SyncTransferWndView {
public:
    void setWindowTitle(const QString&) override {}
    void setCaptions(const QString& path, const QString&, const QString&, const QString&, const QString&,
                     const QString&, const QString&) override {
        pathCaption = path;
    }
    void applyRefresh(const SyncTransferWndRefresh& r) override {
        ++applied;
        last = r;
    }
    void clearFields() override { ++cleared; }
    void closeView() override { ++closed; }
    QString pathCaption;
    // Plain integers, read by the test while the worker threads still run. The view's methods must
    // therefore be called on the test's own thread, from its event processing, and not directly
    // from a worker.
    int applied = 0;
    int cleared = 0;
    int closed = 0;
    SyncTransferWndRefresh last;
};

TEST(SyncTransferWndThreadsTest, RefreshesFromFourThreadsWhileItCloses) {
    vlmtest::guiApplication();
    RecordingView view;
    auto* controller = new SyncTransferWndController(&view);
    // Set before the window is loaded: the message has to appear on loading, without a further
    // refresh.
    controller->setScanMsg(QStringLiteral("Comparing"));
    controller->awakeFromNib();
    EXPECT_EQ(view.last.statusText, QStringLiteral("Comparing"));
    controller->setBShow(true);
    // Shared by reference with all four threads without a lock, which works because it is filled
    // in before they start and not changed afterwards.
    SyncTransferSnapshot s;
    s.totalSize = 10;
    s.sentSize = 5;
    std::atomic<bool> go{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (go) controller->refreshPrgBarInfo(s);
        });
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    controller->endModalAndCloseView();
    // Taken right after the close with no event processing in between. The workers keep sending
    // refreshes during the rounds that follow, so both those still queued at the close and those
    // sent after it get their chance to show up wrongly.
    const int appliedAtClose = view.applied;
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    go = false;
    for (auto& t : threads) t.join();
    QCoreApplication::processEvents();
    EXPECT_GT(appliedAtClose, 0);
    EXPECT_EQ(view.applied, appliedAtClose);  // nothing shown after the close
    EXPECT_EQ(view.closed, 1);
    EXPECT_EQ(view.cleared, 1);
    // Only after the join, since the workers call the controller through this pointer. The event
    // round after it lets anything still queued run, which must not reach the deleted object.
    delete controller;
    QCoreApplication::processEvents();
}

}  // namespace

namespace {

TEST(SyncUploadMarksTest, ThePassAndTheQueueNeverHoldOnePathAtOnce) {
    foldersync::SyncUploadMarks marks;
    using M = foldersync::SyncUploadMarks;
    EXPECT_TRUE(marks.claim(M::kPass, QStringLiteral("/Docs/A.txt")));
    EXPECT_TRUE(marks.claim(M::kPass, QStringLiteral("/Docs/b.txt")));    // several marks per thread
    EXPECT_FALSE(marks.claim(M::kQueue, QStringLiteral("/docs/a.TXT")));  // letter case ignored
    // The first mark is still there after the second claim: a thread's marks add up and do not
    // replace each other.
    EXPECT_TRUE(marks.existUploadingFilePath(QStringLiteral("/DOCS/A.TXT")));
    marks.release(M::kPass, QStringLiteral("/Docs/A.txt"));
    EXPECT_FALSE(marks.existUploadingFilePath(QStringLiteral("/Docs/A.txt")));
    EXPECT_TRUE(marks.existUploadingFilePath(QStringLiteral("/Docs/b.txt")));
    std::thread([&] {
        marks.release(M::kPass, QStringLiteral(""));  // another thread's marks stay
        // The main thread holds this path, so the claim is refused even though it comes from the
        // same side: a mark belongs to its thread as well as to its side.
        EXPECT_FALSE(marks.claim(M::kPass, QStringLiteral("/Docs/b.txt")));
    }).join();
    EXPECT_TRUE(marks.existUploadingFilePath(QStringLiteral("/Docs/b.txt")));
    marks.setUploadingFilePath(QStringLiteral(""));
    EXPECT_FALSE(marks.existUploadingFilePath(QStringLiteral("/Docs/b.txt")));

    // Two threads, one per side, claiming one path 100 rounds each: never
    // both at once.
    std::atomic<int> holders{0};
    std::atomic<bool> overlap{false};
    const auto round = [&](M::Side side) {
        for (int i = 0; i < 100; ++i) {
            while (!marks.claim(side, QStringLiteral("/Docs/one.bin"))) std::this_thread::yield();
            // The increment and the test of its result are one atomic step. A result of 2 means
            // that the other thread is between its own claim and release.
            if (++holders > 1) overlap = true;
            // Holding the mark for a moment gives the other thread time to run into it.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            // Must come before the release. The other way round, the other thread could claim the
            // path and raise the counter to 2 while this one had already let go, and an overlap
            // would be reported that never happened.
            --holders;
            marks.release(side, QStringLiteral("/Docs/one.bin"));
        }
    };
    std::thread pass(round, M::kPass);
    std::thread queue(round, M::kQueue);
    pass.join();
    queue.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_FALSE(marks.existUIUploadingFilePath(QStringLiteral("/Docs/one.bin")));
}

}  // namespace
