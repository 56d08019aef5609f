// Stop, resume, delete and cancel of many rows: the window's buttons, the
// group stops and the log-off.
#include "TaskListSupport.h"

#include "queue/FMTransferWndController.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMLoopController.h"

#include <GuiApplication.h>
#include <ResumeTransferMan.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace queue;

namespace {

// Returns the stored LocalPath values themselves, one per line, not a number. Error output is
// merged in, so a missing table or unreadable file gives text that fails the comparison instead of
// passing for an empty history, which gives "".
QString sqliteCount(const QString& file) {
    QByteArray out;
    vlmtest::runCommand(QStringLiteral("sqlite3 -batch '%1' 'select LocalPath from TaskHistory;' 2>&1").arg(file),
                        &out);
    return QString::fromUtf8(out).trimmed();
}

// Plays the user's selection: a test fills `selected` and the list reads it back when told to act
// on selected rows only. Removals are logged in the order they arrive, so a test can tell
// row-by-row removal from a single clearing.
class SelectingView : public TaskListView {
public:
    TaskRows selected;
    QStringList calls;
    void addItem(const TaskRow&) override {}
    void removeItem(const TaskRow& row) override { calls << "remove:" + row->localPath(); }
    void removeAllItems() override { calls << "removeAll"; }
    TaskRows selectedItems() const override { return selected; }
};

// Works on the list alone, with no logon and no worker threads: the tests take rows and report
// ends themselves. The member order matters, since `list` holds a pointer to `view` and, declared
// last, is destroyed first.
class StopResumeDeleteTest : public ::testing::Test {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        // The pause is static and outlasts the test, so TearDown has to put 2000 back.
        FMLoopController::setPauseAfterModalForTesting(0);
        // Nobody logs on here, so the customer ID is set by hand on the shared object and emptied
        // again in TearDown.
        TransferApiUtil::shareTransferApiUtil().setCustomerID("123");
        list.setListView(&view);
    }
    void TearDown() override {
        FMLoopController::setPauseAfterModalForTesting(2000);
        TransferApiUtil::shareTransferApiUtil().setCustomerID("");
    }
    // Adds a row and looks it up by both of its paths, so the test holds the list's row and sees
    // its later status changes.
    TaskRow add(int type, const QString& name, quint64 size = 100) {
        list.addTasklistInfo(type, 0, home.path() + "/" + name, "/Docs/" + name, size, false, "", "");
        return list.findTaskInfo(home.path() + "/" + name, "/Docs/" + name);
    }

    vlmtest::TestHome home;
    vlmtest::RecordingNeighbours neighbours;
    SelectingView view;
    queue::FMTaskListController list;
};

TEST_F(StopResumeDeleteTest, StopAndResume) {
    const TaskRow running = add(kTaskDownload, "r", 1000);
    const TaskRow waiting = add(kTaskDownload, "w", 100);
    const TaskRow failed = add(kTaskUpload, "f", 10);
    // Rows are handed out in the order they were added, so this takes "r" and leaves "w" waiting.
    const auto info = list.getNextTransferItem(kTaskDownload);
    ASSERT_EQ(info->index(), running->index());
    const auto up = list.getNextTransferItem(kTaskUpload);
    // Ends "f" before any stop, which gives it an error code that the later stop must not
    // overwrite.
    list.uploadEnd(KespNetError, up->index());
    view.selected = {waiting};
    list.stopAllTask(true);
    EXPECT_EQ(waiting->status(), kTaskEnded);
    EXPECT_EQ(running->status(), kTaskTransferring);
    // The downloads began with 1000 + 100 bytes; stopping "w" takes its 100 off, and "r" has sent
    // nothing yet.
    EXPECT_EQ(list.bytesRemainDownload(), 1000);
    vlmtest::expectCountersMatchRows(list, "selected stop");

    neighbours.trace.clear();
    list.stopAllTask(false);
    // The running row reads as stopped at once, though no end was reported for it; its worker
    // would learn of the stop from the cancel flag checked next.
    EXPECT_EQ(list.formatStatusColumn(running.get()), "Stopped");
    EXPECT_TRUE(info->progress()->IsClickedCancel());
    EXPECT_EQ(failed->retCode(), quint64(KespNetError));  // an ended row keeps its code
    // Taking the request also resets it, so a second take finds none.
    EXPECT_TRUE(list.takeClearBatchModeRequest());
    EXPECT_FALSE(list.takeClearBatchModeRequest());
    // Adding files is blocked only while the stop runs, but the scan pause is left on.
    EXPECT_EQ(neighbours.trace.calls().filter("scanner.").join(','),
              "scanner.setBStopAddFile:YES,scanner.setBPauseScan:YES,scanner.setBStopAddFile:NO");
    vlmtest::expectCountersMatchRows(list, "stop all");

    list.resumeAllTask(false);
    EXPECT_EQ(list.formatStatusColumn(failed.get()), "waiting");
    EXPECT_EQ(failed->retCode(), 0u);
    EXPECT_TRUE(list.isAllTaskRunning());
    vlmtest::expectCountersMatchRows(list, "resume all");
}

// A folder stop gives the code to every row below the folder, but only the
// uploads stop; "/Docs/b" is not below "/Docs/a".
TEST_F(StopResumeDeleteTest, FolderStop) {
    list.addTasklistInfo(kTaskUpload, 0, "/l/1", "/Docs/a/1", 1, false, "", "");
    list.addTasklistInfo(kTaskDownload, 0, "/l/2", "/Docs/a/2", 1, false, "", "");
    // Shares the leading characters "/Docs/a" but lies in another folder, so a plain prefix
    // comparison would wrongly stop it.
    list.addTasklistInfo(kTaskUpload, 0, "/l/3", "/Docs/ab/3", 1, false, "", "");
    // The folder's own path in other letter case: the match ignores case and includes the folder
    // itself.
    list.addTasklistInfo(kTaskUpload, 0, "/l/4", "/DOCS/A", 1, false, "", "");
    list.stopTaskItems("/Docs/a", kTaskUpload, KespServerFileMOdifyed);
    const TaskRows rows = list.getTaskArrayCopy();
    EXPECT_EQ(rows[0]->status(), kTaskEnded);
    EXPECT_EQ(rows[1]->status(), kTaskWaiting);
    EXPECT_EQ(rows[1]->retCode(), quint64(KespServerFileMOdifyed));
    EXPECT_EQ(rows[2]->status(), kTaskWaiting);
    EXPECT_EQ(rows[2]->retCode(), 0u);
    EXPECT_EQ(rows[3]->status(), kTaskEnded);
    vlmtest::expectCountersMatchRows(list, "folder stop");
}

TEST_F(StopResumeDeleteTest, EncryptedStopLeavesRunningRows) {
    list.addTasklistInfo(kTaskDownload, 0, "/l/1", "/My Documents/My Encrypted Data/1", 1, false, "", "");
    list.addTasklistInfo(kTaskDownload, 0, "/l/2", "/My Documents/My Encrypted Data/2", 1, false, "", "");
    list.addTasklistInfo(kTaskDownload, 0, "/l/3", "/Plain/3", 1, false, "", "");
    list.getNextTransferItem(kTaskDownload);
    // In this overload the flag limits the stop to rows in the encrypted folder; in the
    // one-argument form it means the selected rows.
    list.stopAllTask(kTaskDownload, true);
    const TaskRows rows = list.getTaskArrayCopy();
    EXPECT_EQ(rows[0]->status(), kTaskTransferring);
    EXPECT_EQ(rows[1]->status(), kTaskEnded);
    EXPECT_EQ(rows[2]->status(), kTaskWaiting);
}

TEST_F(StopResumeDeleteTest, DeleteSelectedAndAll) {
    list.loadTaskList();
    const TaskRow a = add(kTaskDownload, "a");
    const TaskRow b = add(kTaskUpload, "b");
    const TaskRow c = add(kTaskDownload, "c");
    ASSERT_TRUE(list.storeTaskList());
    const QString file = FMGlobalFunction::getSyncTaskPathDBPath("TaskHistory");

    // A running download's partial file goes with it; a file of the user's
    // that only bears such a name (no download made it) stays.
    vlmtest::writeFile(c->localPath() + ".part", "partial");
    // This record is what marks the partial file as the download's own; "a" gets a file of the
    // same kind without one.
    ResumeTransferMan::NoteDownloadPart(c->localPath() + ".part");
    vlmtest::writeFile(a->localPath() + ".part", "the user's");
    list.getNextTransferItem(kTaskDownload);  // a
    ASSERT_EQ(list.getNextTransferItem(kTaskDownload)->index(), c->index());
    // Selected in another order than the list's, and the view is told of the removals in the
    // selection's order.
    view.selected = {c, b};
    list.deleteAllTask(true);
    EXPECT_FALSE(QFile::exists(c->localPath() + ".part"));
    EXPECT_TRUE(QFile::exists(a->localPath() + ".part"));
    EXPECT_EQ(list.getTaskCount(), 1);
    // The test does not store again, so the deletion itself must have taken the two rows out of
    // the file.
    EXPECT_EQ(sqliteCount(file), a->localPath());
    EXPECT_EQ(view.calls.join(','), "remove:" + c->localPath() + ",remove:" + b->localPath());
    vlmtest::expectCountersMatchRows(list, "selected");

    view.calls.clear();
    list.deleteAllTask(false);
    EXPECT_EQ(list.getTaskCount(), 0);
    EXPECT_EQ(vlmtest::readFile(a->localPath() + ".part"), QByteArray("the user's"));
    EXPECT_EQ(sqliteCount(file), "");
    // Emptying the list reaches the view as one call, not one per row.
    EXPECT_EQ(view.calls.join(','), "removeAll");
    EXPECT_EQ(list.bytesTotal(), 0);
    // The trace was not cleared between the two deletions, so these three calls are all that both
    // of them made to the scanner.
    EXPECT_EQ(neighbours.trace.calls().filter("scanner.").join(','),
              "scanner.setBPauseScan:YES,scanner.setBClearAll:YES,scanner.waitingClearAllTask");
}

// A stopped download whose name is 251 to 255 bytes long wrote its partial
// file under the shortened name the download gives it; deleting the row
// removes that file, as it does the plain "<name>.part" of a shorter name.
TEST_F(StopResumeDeleteTest, DeletingAStoppedDownloadOfALongNameRemovesItsPartialFile) {
    // ".part" adds 5 bytes: a 250-byte name gives 255, the usual limit for a file name, while 251
    // gives 256 and needs shortening.
    for (const int bytes : {250, 251, 252, 253, 254, 255}) {
        SCOPED_TRACE(bytes);
        // A folder for each length, so the listing at the end shows only what this pass left
        // behind.
        const QString folder = home.path() + QStringLiteral("/long%1").arg(bytes);
        // Two-byte characters where they fit, so that the shortened name
        // must keep whole characters.
        const QString name = QString((bytes - 1) / 2, QChar(0x00E9)) + QString(bytes % 2 ? 1 : 2, QLatin1Char('x'));
        // Checks the construction: for 251, 125 two-byte characters and one "x"; for 250, 124 of
        // them and two.
        ASSERT_EQ(QFile::encodeName(name).size(), bytes);
        const QString local = folder + QLatin1Char('/') + name;
        list.addTasklistInfo(kTaskDownload, 0, local, "/Docs/" + name, 1000, false, "", "");
        const TaskRow row = list.findTaskInfo(local, "/Docs/" + name);
        ASSERT_TRUE(row);
        const auto info = list.getNextTransferItem(kTaskDownload);
        ASSERT_TRUE(info);
        ASSERT_EQ(info->index(), row->index());
        ASSERT_TRUE(
            vlmtest::writeFile(ResumeTransferMan::DownloadPartOf(local), "partial"));  // as the download writes it
        ResumeTransferMan::NoteDownloadPart(ResumeTransferMan::DownloadPartOf(local));
        view.selected = {row};
        // The row is running at this point, so it is stopped first and deleted as an ended row.
        list.stopAllTask(true);
        ASSERT_EQ(row->status(), kTaskEnded);
        list.deleteAllTask(true);
        EXPECT_EQ(list.getTaskCount(), 0);
        // Lists hidden entries too and expects none, so a leftover under either the full or the
        // shortened name fails.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
        vlmtest::expectCountersMatchRows(list, "long name");
    }
}

// The log-off through the transfer window: the rows are stored once, the
// list empties; an end reported afterwards finds no row.
TEST_F(StopResumeDeleteTest, LogOffStoresOnceAndEmptiesTheList) {
    list.loadTaskList();
    add(kTaskDownload, "a");
    const TaskRow b = add(kTaskUpload, "b");
    const auto info = list.getNextTransferItem(kTaskUpload);
    queue::FMTransferWndController window(list);
    // Cancelling comes first and only flags the running transfer; clearing then empties the list.
    window.cancelAllTask();
    EXPECT_TRUE(info->progress()->IsClickedCancel());
    window.clearAllTask();
    EXPECT_EQ(list.getTaskCount(), 0);
    EXPECT_EQ(list.totalItemsUpload(), 0);
    // `info` is shared and outlives its row, so a late worker can still report its index, which is
    // refused.
    EXPECT_FALSE(list.uploadEnd(KespCancelled, info->index()));
    const QString file = FMGlobalFunction::getSyncTaskPathDBPath("TaskHistory");
    // The running upload is stored along with the waiting download, in the order they were added.
    EXPECT_EQ(sqliteCount(file), home.path() + "/a\n" + b->localPath());
    EXPECT_EQ(window.taskArraryController() != nullptr, true);
}

}  // namespace
