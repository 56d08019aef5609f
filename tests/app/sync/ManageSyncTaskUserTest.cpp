// The user's changes inside synchronised folders as the manager carries
// them (a renamed root, a new folder, a paste, a refresh of the server
// tree), the free plan's limit on new tasks, and the welcome window's
// default tasks, against the emulator.
#include "shell/FMGlobalFunction.h"
#include "sync/ManageSyncTask.h"
#include "sync/SyncTaskStates.h"
#include "sync/WelcomeSyncController.h"

#include "../shell/RecordingNeighbours.h"

#include <APISettings.h>
#include <AccountBalance.h>
#include <CustomerInfo.h>
#include <GtkBookmarks.h>
#include <ScriptedPresenter.h>
#include <ShareDetailInfo.h>
#include <SyncHarness.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <thread>

namespace {

using foldersync::ManageSyncTask;
using foldersync::SyncTask;

const QString kCopyPage = QStringLiteral("/api/file/Copy.aspx");
const QString kUploadPage = QStringLiteral("/api/file/Upload.aspx");
const QString kListPage = QStringLiteral("/api/file/GetFolderFileList.aspx");

// The condition is tested before the clock, so one that already holds succeeds whatever the
// timeout. On a timeout it returns false rather than failing the test itself, which is why callers
// wrap it in ASSERT_TRUE.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Each test gets a fresh manager, made after the logon and after the strings are set. The
// intervals, window makers and settings are global and outlive the manager, so TearDown has to put
// them back for the next test.
class ManageSyncTaskUserTest : public vlmtest::SyncHarness {
protected:
    void SetUp() override {
        SyncHarness::SetUp();
        logOn();
        setStrings({{"IDS_TASKNAMEFOR", "Sync Task %d"},
                    {"IDS_MAXSYNCHRONIZATION", "A free account synchronises at most %@ folders."},
                    {"msgRetryAfterOrder", "Upgrade, then try again."},
                    {"WelcomeSyncDlgPath", "%@ with %@"},
                    {"WelcomeSyncDlgSubUserPath", "group: %@ with %@"},
                    {"SyncedFolder", "synchronised already"},
                    {"DeleteDefaultSyncTask", "Stop synchronising %@?"}});
        ManageSyncTask::setScheduleIntervalsForTesting(60000, 60000);  // no scheduler in these tests
        m_manager = std::make_unique<ManageSyncTask>();
        m_manager->initSyncTaskList();
    }
    void TearDown() override {
        // The manager goes first, while the logon and the harness it was built on still exist; the
        // harness is taken down last.
        m_manager.reset();
        ManageSyncTask::setScheduleIntervalsForTesting(1000, 2000);
        // A maker installed by a test may hold references to that test's local variables, so none
        // may survive the test.
        foldersync::setSyncWindowMakers({});
        APISettings::sharedInstance().reset();
        SyncHarness::TearDown();
    }

    // Makes a task whose name is also the name of its local folder, with both folders created
    // before the task is saved. The helper returns a value, so it has to use EXPECT, as ASSERT
    // works only in functions returning void; a failed step is reported and the test goes on.
    std::shared_ptr<SyncTask> save(const QString& name, const QString& server, SyncSchedule type, int state) {
        SyncTaskInfo info;
        info.setTaskName(name);
        info.setLocalPath(localRoot(name));
        info.setServerPath(server);
        info.setSchedule(type);
        info.setMTaskState(state);
        QDir().mkpath(info.localPath());
        EXPECT_EQ(FMGlobalFunction::createServerDir(server, true), KespNoError);
        auto task = std::make_shared<SyncTask>();
        task->setPTaskInfo(info);
        EXPECT_TRUE(m_manager->saveTask(task));
        // Saving queues a real-time task; these tests run passes by hand.
        m_manager->RemoveTaskFromWaitlist(task);
        // The requested state is set once more after the task was saved and taken off the wait
        // list, so the test starts from it whatever queueing did to the state.
        task->setTaskState(state);
        return task;
    }
    // Files written a moment ago count as still being written: the test's
    // files are made an hour old.
    static void age(const QString& root) {
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        // One instant for every pass: a file aged again stays unchanged.
        static const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
        while (it.hasNext()) {
            QFile f(it.next());
            // Qt sets a file time only on an open file, and ReadWrite opens it without truncating
            // the contents.
            f.open(QIODevice::ReadWrite);
            f.setFileTime(old, QFileDevice::FileModificationTime);
        }
    }
    // Ages the files, starts the pass by task name and blocks until it is over. A failed ASSERT in
    // here leaves only this helper, so the calling test still runs its own checks afterwards.
    void runPass(const std::shared_ptr<SyncTask>& task) {
        age(task->pTaskInfo().localPath());
        ASSERT_TRUE(m_manager->StartBackupByUser(task->taskName(), false));
        ASSERT_TRUE(waitFor([&] { return !task->IsSyncTaskWorking() && task->bFinishedBackup(); }));
        // The manager keeps its own notion of a working task, apart from the task's flags. Waiting
        // for both keeps the next step from meeting a manager that is still busy.
        ASSERT_TRUE(waitFor([&] { return !m_manager->isWorkingTask(); }));
    }

    std::unique_ptr<ManageSyncTask> m_manager;
};

// ------------------------------------------------------- user operations

TEST_F(ManageSyncTaskUserTest, RenamingTheLocalRootMovesTheTaskAndItsRows) {
    auto task = save("Work", "/Documents/Work", SyncSchedule::RealTime, foldersync::kSyncFinished);
    writeLocal("a.txt", "one");
    writeLocal("sub/b.txt", "two");
    runPass(task);
    // An entry is the path below the root followed by the size in bytes, so "one" in a.txt gives
    // "a.txt 3"; folders end in a slash and have no size.
    ASSERT_EQ(serverTree("/Documents/Work"), QStringList({"a.txt 3", "sub/", "sub/b.txt 3"}));

    const QString oldRoot = localRoot();
    const QString newRoot = localRoot("Work2");
    // The folder is renamed on disk first and the manager is told afterwards, so the new path
    // exists when the manager starts watching it.
    ASSERT_TRUE(QDir().rename(oldRoot, newRoot));
    // Taken just before the call, so that the check below proves exactly one restart of the watch,
    // on the new path.
    const int starts = task->watchStarts();
    m_manager->editSyncFolderNameByUser(oldRoot, "Work2", true);
    EXPECT_EQ(task->pTaskInfo().localPath(), newRoot);
    EXPECT_EQ(task->pSyncPath().strLocalPath(), newRoot);
    EXPECT_EQ(task->watchStarts(), starts + 1);
    EXPECT_EQ(sqlite3(FMGlobalFunction::getSyncTaskListDBPath(), "select LocalPath from FMSyncTaskList;"), newRoot);
    // The task keeps the name "Work" although its folder is now Work2, so its path database and
    // the table inside are still found under the old name.
    const QString pathDB = FMGlobalFunction::getSyncTaskPathDBPath("Work");
    // The slash after the old root matters: without it the pattern for ".../Work" would also match
    // the moved rows under ".../Work2", and the count could not be 0.
    EXPECT_EQ(
        sqlite3(pathDB, QStringLiteral("select count(*) from Work where LocalPath like '%1%%';").arg(oldRoot + "/")),
        "0");

    // The next pass finds both sides in step.
    m_emu.clearRequests();
    task->setTaskState(foldersync::kSyncFinished);
    runPass(task);
    // No upload means that the moved rows still match the files. Had their paths been lost, both
    // files would have looked new to this pass.
    EXPECT_TRUE(m_emu.requests(kUploadPage).isEmpty());
    EXPECT_EQ(localTree(newRoot), QStringList({"a.txt 3", "sub/", "sub/b.txt 3"}));

    // A rename below the root, or of a running task's root, changes nothing.
    m_manager->editSyncFolderNameByUser(newRoot + "/sub", "sub2", true);
    EXPECT_EQ(task->pTaskInfo().localPath(), newRoot);
    // Waiting is enough to count as busy here; no pass has to be in progress for the rename to be
    // refused.
    task->setTaskState(foldersync::kSyncWaiting);
    m_manager->editSyncFolderNameByUser(newRoot, "Work3", true);
    EXPECT_EQ(task->pTaskInfo().localPath(), newRoot);
}

TEST_F(ManageSyncTaskUserTest, ANewFolderReachesTheServerOnlyForAnActiveRealTimeTask) {
    auto live = save("Live", "/Documents/Live", SyncSchedule::RealTime, foldersync::kSyncFinished);
    auto off = save("Off", "/Documents/Off", SyncSchedule::RealTime, foldersync::kSyncDisableStatus);
    auto daily = save("Daily", "/Documents/Daily", SyncSchedule::Daily, foldersync::kSyncFinished);
    // The same folder is made in all three roots. Off is real-time but disabled and Daily is
    // enabled but not real-time, so each of them misses one of the two conditions that Live meets.
    for (const QString name : {"Live", "Off", "Daily"}) {
        QDir().mkpath(localRoot(name) + "/New");
        m_manager->creatSyncFolderByUser(localRoot(name) + "/New", true);
    }
    // No pass has run and nothing is waited for, so the folder must have been created on the
    // server by the call itself.
    EXPECT_EQ(serverTree("/Documents/Live"), QStringList({"New/"}));
    EXPECT_TRUE(serverTree("/Documents/Off").isEmpty());
    EXPECT_TRUE(serverTree("/Documents/Daily").isEmpty());
    m_emu.expectNoViolations();
}

TEST_F(ManageSyncTaskUserTest, APasteIsCopiedOnTheServerInOneRequest) {
    auto live = save("Live", "/Documents/Live", SyncSchedule::RealTime, foldersync::kSyncFinished);
    writeLocal("a.txt", "aaa", "Live");
    writeLocal("b.txt", "bb", "Live");
    writeLocal("c/d.txt", "d", "Live");
    // The sources have to be on the server before the paste, since a server-side copy can only
    // take what is already there.
    runPass(live);
    ASSERT_EQ(serverTree("/Documents/Live"), QStringList({"a.txt 3", "b.txt 2", "c/", "c/d.txt 1"}));

    // The user copied the three items into "dest" (the pane did it locally).
    const QString root = localRoot("Live");
    QDir().mkpath(root + "/dest/c");
    QFile::copy(root + "/a.txt", root + "/dest/a.txt");
    QFile::copy(root + "/b.txt", root + "/dest/b.txt");
    QFile::copy(root + "/c/d.txt", root + "/dest/c/d.txt");
    // Creates the destination on the server ahead of the paste. The request log is cleared after
    // this, so that it holds the paste alone.
    m_manager->creatSyncFolderByUser(root + "/dest", true);
    m_emu.clearRequests();
    m_manager->syncPastPathByUser({root + "/a.txt", root + "/b.txt", root + "/c"}, root + "/dest", true, false);
    // Three sources, one of them a folder with a file inside, must share a single copy request;
    // one request for each source would give 3.
    EXPECT_EQ(m_emu.requests(kCopyPage).size(), 1);
    EXPECT_EQ(serverTree("/Documents/Live/dest"), QStringList({"a.txt 3", "b.txt 2", "c/", "c/d.txt 1"}));

    // A daily task waits for its pass.
    auto daily = save("Daily", "/Documents/Daily", SyncSchedule::Daily, foldersync::kSyncFinished);
    writeLocal("x.txt", "x", "Daily");
    // Drops the copy request of the Live task, so that an empty list below speaks for the daily
    // task alone.
    m_emu.clearRequests();
    m_manager->syncPastPathByUser({localRoot("Daily") + "/x.txt"}, localRoot("Daily"), true, false);
    EXPECT_TRUE(m_emu.requests(kCopyPage).isEmpty());
    m_emu.expectNoViolations();
}

TEST_F(ManageSyncTaskUserTest, ARefreshAboveARootStopsOnlyAComparingPass) {
    auto task = save("Work", "/Documents/Work", SyncSchedule::Daily, foldersync::kSyncFinished);
    for (int i = 0; i < 5; ++i) writeLocal(QStringLiteral("f%1/x.txt").arg(i), "x");
    // Transferring, not comparing: left alone.
    task->setTaskState(foldersync::kSyncRunning);
    task->setBCompareSyncFile(false);
    m_manager->stopSyncByRefresh("/Documents", false);
    EXPECT_FALSE(task->bStop());
    task->setTaskState(foldersync::kSyncFinished);

    // Slows the folder listings down, which keeps the comparing phase open long enough for the
    // test to catch it.
    m_emu.setDelay(kListPage, 200);
    ASSERT_TRUE(m_manager->StartBackupByUser("Work", false));
    // The start returns before the pass is comparing, so both the state and the flag are waited
    // for. A refresh sent too early would find nothing to stop.
    ASSERT_TRUE(waitFor(
        [&] { return task->pTaskInfo().mTaskState() == foldersync::kSyncRunning && task->isComparingSyncFile(); }));
    // Elsewhere: nothing.
    m_manager->stopSyncByRefresh("/Other", false);
    EXPECT_FALSE(task->bStop());
    // The lower-case path still has to match the task's "/Documents/Work", so letter case does not
    // count when the refreshed path is compared with a root.
    m_manager->stopSyncByRefresh("/documents", false);
    EXPECT_TRUE(task->bStop());
    // Checked without waiting: when the call returns, the pass must already have ended, not merely
    // been asked to stop.
    EXPECT_FALSE(task->IsSyncTaskWorking());
    m_emu.clearFaults();
}

TEST_F(ManageSyncTaskUserTest, SyncCommandsOfThePanes) {
    auto task = save("Work", "/Documents/Work", SyncSchedule::Daily, foldersync::kSyncFinished);
    m_manager->syncTaskByUser("/nowhere", true);
    EXPECT_FALSE(task->IsSyncTaskWorking());
    // No file x exists. A path below the local root is enough to pick the task, whereas "/nowhere"
    // above lies under no root and starts nothing.
    m_manager->syncTaskByUser(localRoot() + "/x", true);
    // The state alone would prove nothing, because save already set it to finished; the flag for a
    // completed backup is therefore awaited as well.
    ASSERT_TRUE(waitFor(
        [&] { return task->pTaskInfo().mTaskState() == foldersync::kSyncFinished && task->bFinishedBackup(); }));
}

// ------------------------------------------------------- free plan limit

class ScriptedEditor : public foldersync::EditSyncTaskWindow {
public:
    explicit ScriptedEditor(int* runs) : m_runs(runs) {}
    void setTask(const std::shared_ptr<SyncTask>&) override {}
    void setBCreate(bool) override {}
    void setPresetPath(const QString&, bool) override {}
    void setTitle(const QString&) override {}
    int runModal() override {
        ++*m_runs;
        return 1;
    }

private:
    // Borrowed from the test, which must keep the counter alive as long as an editor can be made.
    int* m_runs;
};

TEST_F(ManageSyncTaskUserTest, AFreeAccountAtItsLimitMustUpgradeFirst) {
    int editors = 0;
    foldersync::setSyncWindowMakers({nullptr, [&] { return std::make_unique<ScriptedEditor>(&editors); }});
    m_emu.overrideSetting("RETURN_MAXSYNC", "1");
    // Reset after the override, so that the limit is read anew as 1 and not taken from settings
    // loaded earlier.
    APISettings::sharedInstance().reset();
    vlmtest::EmulatorAccount free;
    free.type = "F";
    m_emu.setAccount(m_emu.normalUser().name, free);
    CustomerInfo info;
    // Changing the account in the emulator does not inform the client; this request fetches the
    // customer data that IsFreeUser is then checked against.
    ASSERT_EQ(TransferApiUtil::GetCustomerInfo(&info), KespNoError);
    ASSERT_TRUE(TransferApiUtil::IsFreeUser(QString()));

    // Below the limit: the editor opens.
    m_manager->createNewSyncTask(1, localRoot("A"));
    EXPECT_EQ(editors, 1);
    // Saves the first task, which brings the count to the limit of 1; the scripted editor above
    // made none.
    save("A", "/Documents/A", SyncSchedule::Daily, foldersync::kSyncFinished);

    vlmtest::ScriptedPresenter presenter;
    // At the limit, Cancel: no editor.
    presenter.answer(1);
    m_manager->createNewSyncTask(1, localRoot("B"));
    EXPECT_EQ(editors, 1);
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].message, "A free account synchronises at most 1 folders.");
    EXPECT_EQ(presenter.shown()[0].informative, "Upgrade, then try again.");
    // Upgrade, Retry while still free: no editor.
    presenter.answer(0);
    presenter.answer(0);
    m_manager->createNewSyncTask(1, localRoot("B"));
    EXPECT_EQ(editors, 1);
    // Two dialogs were answered but one address opened: Upgrade opens the page, while Retry just
    // checks the account again.
    EXPECT_EQ(presenter.openedAddresses().size(), 1);
    // Upgrade, and the account is paid by the time the user says Retry.
    presenter.setOnShow([&](const vlmtest::ScriptedPresenter::Shown&) {
        if (presenter.openedAddresses().size() == 2) {
            vlmtest::EmulatorAccount paid;
            paid.type = "P";
            m_emu.setAccount(m_emu.normalUser().name, paid);
        }
    });
    presenter.answer(0);
    presenter.answer(0);
    m_manager->createNewSyncTask(1, localRoot("B"));
    EXPECT_EQ(editors, 2);
    // A limit of 0 is none.
    m_emu.overrideSetting("RETURN_MAXSYNC", "0");
    APISettings::sharedInstance().reset();
    // Back to a free account, or the editor would open because the user has paid and the limit of
    // 0 would go untested.
    m_emu.setAccount(m_emu.normalUser().name, free);
    ASSERT_EQ(TransferApiUtil::GetCustomerInfo(&info), KespNoError);
    m_manager->createNewSyncTask(1, localRoot("C"));
    EXPECT_EQ(editors, 3);
    // The five queued answers (one, two and two) must all be used up; one left over would mean
    // that an expected dialog did not appear.
    EXPECT_EQ(presenter.pendingAnswers(), 0u);
}

// --------------------------------------------------------------- welcome

TEST_F(ManageSyncTaskUserTest, WelcomeMakesTheOwnersDefaultTask) {
    foldersync::WelcomeSyncController welcome(m_manager.get());
    welcome.setShowType(1);
    int closes = 0;
    welcome.onClose = [&] { ++closes; };
    // Loading the window does more than fill in the controls: both folders of the offered task
    // must exist afterwards, before Start is pressed.
    welcome.windowDidLoad();
    const auto& c = welcome.controls();
    const QString local = FMGlobalFunction::getDefaultSyncLocalPath(false);
    // Ann's group has no writable share and she does not administer one.
    EXPECT_TRUE(c.owner.visible);
    EXPECT_TRUE(c.owner.checked);
    EXPECT_FALSE(c.owner.red);
    EXPECT_EQ(c.owner.text, local + " with /VelmoraSync");
    EXPECT_FALSE(c.subuser.visible);
    EXPECT_FALSE(c.adminVisible);
    EXPECT_FALSE(c.closeVisible);
    EXPECT_TRUE(QDir(local).exists());
    EXPECT_TRUE(findServer("/VelmoraSync"));

    welcome.startAction();
    EXPECT_EQ(closes, 1);
    // The "%d" in the name template is filled with 0 for the first task of an empty list.
    auto task = m_manager->GetTaskByName("Sync Task 0");
    ASSERT_TRUE(task);
    const SyncTaskInfo info = task->pTaskInfo();
    EXPECT_EQ(info.localPath(), local);
    EXPECT_EQ(info.serverPath(), "/VelmoraSync");
    EXPECT_EQ(info.schedule(), SyncSchedule::RealTime);
    EXPECT_TRUE(info.bSaveCopy());
    EXPECT_FALSE(info.bShowDeleteMessage());
    // Here the task is not taken off the wait list as save does, so its place in the queue and its
    // waiting state can be checked.
    EXPECT_TRUE(m_manager->findTaskFromWaitList(task));
    EXPECT_EQ(info.mTaskState(), foldersync::kSyncWaiting);
    QFile bookmarks(vlm::bookmarks::file());
    ASSERT_TRUE(bookmarks.open(QIODevice::ReadOnly));
    // The bookmark file holds percent-encoded file URLs, so the path is encoded the same way
    // before it is looked for.
    EXPECT_TRUE(bookmarks.readAll().contains(QUrl::fromLocalFile(local).toEncoded()));

    // Opened again: the line is red, and Start makes no second task.
    foldersync::WelcomeSyncController again(m_manager.get());
    again.windowDidLoad();
    EXPECT_TRUE(again.controls().owner.red);
    // The usual line with a full stop and the SyncedFolder string added.
    EXPECT_EQ(again.controls().owner.text, local + " with /VelmoraSync. synchronised already");
    EXPECT_FALSE(again.controls().owner.checked);
    again.startAction();
    EXPECT_EQ(m_manager->tasks().size(), 1);

    // Unticking asks; No ticks again, Yes leaves it for the opener to remove.
    vlmtest::ScriptedPresenter presenter;
    foldersync::WelcomeSyncController third(m_manager.get());
    third.windowDidLoad();
    // In this question 1 is No and 0 is Yes.
    presenter.answer(1);
    third.ownerCheckBoxAction(false);
    EXPECT_TRUE(third.controls().owner.checked);
    ASSERT_EQ(presenter.shown().size(), 1u);
    // The question names the folder, VelmoraSync, and not the task, which is called "Sync Task 0".
    EXPECT_EQ(presenter.shown()[0].informative, "Stop synchronising VelmoraSync?");
    presenter.answer(0);
    third.ownerCheckBoxAction(false);
    EXPECT_FALSE(third.controls().owner.checked);
    EXPECT_TRUE(third.getDeleteTaskLocalPath(false).isNull());  // not closed yet
    // Cancel closes the window and still hands over the unticked folder. The argument false asks
    // for the owner's folder and true for the group's, which was not unticked and so stays null.
    third.cancelAction();
    EXPECT_EQ(third.getDeleteTaskLocalPath(false), local);
    EXPECT_TRUE(third.getDeleteTaskLocalPath(true).isNull());
}

// Walks several accounts through the window and checks which lines each one is offered. The
// account's space comes from a fake transfer controller, put in place for this test and replaced
// by the former neighbours at the end.
TEST_F(ManageSyncTaskUserTest, WelcomeLinesFollowTheAccount) {
    const Neighbours before = Neighbours::current();
    vlmtest::Trace trace;
    auto transfer = std::make_shared<vlmtest::FakeTransferController>(trace);
    Neighbours n = before;
    n.transferController = transfer;
    Neighbours::install(n);
    // Switches to another account: logs off and on, gives the fake controller that account's space
    // and reloads the task list, since the manager would otherwise keep the previous user's tasks.
    const auto as = [&](const QString& role, quint64 maxSpaceMiB) {
        TransferApiUtil::Logoff();
        logOn(m_emu.user(role));
        auto balance = std::make_shared<AccountBalance>();
        // The balance is kept in bytes: 2048 MiB is 2147483648, one more than a signed 32-bit
        // integer holds, hence the 64-bit parameter.
        balance->setMaxSpace(maxSpaceMiB * 1048576);
        transfer->balance = balance;
        // This logon's own task list.
        m_manager->stopDoScheduleTaskThread();
        m_manager->initSyncTaskList();
    };
    struct Case {
        const char* role;
        quint64 maxSpaceMiB;
        bool groupWrite;  // the group's writable share is on
        bool owner, subuser, inOwnerPlace, admin;
    };
    // grace administers the group of sam; she switches its share on midway.
    const Case cases[] = {
        {"normal", 2048, false, true, false, false, false},
        {"subuser", 2048, false, true, false, false, false},
        {"groupadmin", 1, false, true, false, false, true},
        // grace switches the group's writing on, which shares "GroupWrite"
        {"groupadmin", 1, true, true, false, false, true},
        {"subuser", 2048, true, true, true, false, false},
        {"subuser", 299, true, false, true, true, false},  // below 300 MiB
    };
    vlmtest::ScriptedPresenter presenter;
    for (const Case& c : cases) {
        as(QString::fromUtf8(c.role), c.maxSpaceMiB);
        if (c.groupWrite && QString::fromUtf8(c.role) == "groupadmin") {
            foldersync::WelcomeSyncController offer(m_manager.get());
            offer.windowDidLoad();
            ASSERT_TRUE(offer.controls().adminVisible);
            // A refusal shows the service's text and changes nothing.
            m_emu.forceStatus(QStringLiteral("/api/group/groupsync.aspx"), 2);
            presenter.answer(0);
            offer.enableAction();
            ASSERT_EQ(presenter.shown().size(), 1u);
            EXPECT_EQ(presenter.shown()[0].informative, "Injected status");
            EXPECT_TRUE(offer.controls().adminVisible);
            m_emu.clearFaults();
            offer.enableAction();
            EXPECT_FALSE(offer.controls().adminVisible);
            EXPECT_TRUE(offer.controls().subuser.visible);
            EXPECT_TRUE(offer.controls().subuser.checked);
            EXPECT_EQ(presenter.shown().size(), 1u);
            // The switch made the group's writable folder, shared with the
            // members for writing.
            tree().ClearSvrPathTree();
            tree().InitSvrPathTree();
            std::shared_ptr<PathInfo> made;
            ASSERT_EQ(tree().FindPath(QStringLiteral("/GroupWrite"), made, false), KespNoError);
            ASSERT_TRUE(made && made->isFolder());
        }
        foldersync::WelcomeSyncController welcome(m_manager.get());
        welcome.windowDidLoad();
        const auto& w = welcome.controls();
        EXPECT_EQ(w.owner.visible, c.owner) << c.role << c.maxSpaceMiB;
        EXPECT_EQ(w.subuser.visible, c.subuser) << c.role << c.maxSpaceMiB;
        EXPECT_EQ(w.subuserInOwnerPlace, c.inOwnerPlace) << c.role << c.maxSpaceMiB;
        EXPECT_EQ(w.adminVisible, c.admin) << c.role << c.maxSpaceMiB;
        if (c.subuser) {
            EXPECT_TRUE(w.subuser.checked);
            // Only the beginning is compared; the server path after "with" is left out here and
            // appears in full in the task list at the end.
            EXPECT_TRUE(
                w.subuser.text.startsWith("group: " + FMGlobalFunction::getDefaultSyncLocalPath(true) + " with "))
                << w.subuser.text.toStdString();
        }
    }
    // A member with room for both: Start makes two real-time tasks, both
    // waiting, their folders bookmarked.
    as(QStringLiteral("subuser"), 2048);
    foldersync::WelcomeSyncController welcome(m_manager.get());
    welcome.windowDidLoad();
    welcome.startAction();
    const auto tasks = m_manager->tasks();
    ASSERT_EQ(tasks.size(), 2);
    // The lists are compared whole, so both tasks must be queued, in the order in which they were
    // made.
    EXPECT_EQ(m_manager->waitingTaskList(), tasks);
    QStringList made;
    for (const auto& task : tasks)
        made << task->taskName() + " " + task->pTaskInfo().localPath() + " " + task->pTaskInfo().serverPath();
    // Drops the last part of the path, leaving the parent folder that both default folders share.
    const QString home = FMGlobalFunction::getDefaultSyncLocalPath(false).section('/', 0, -2);
    // The group's folder lies in another account's space, so its server path starts with two
    // slashes and the name of the sharing user.
    EXPECT_EQ(made, QStringList({"Sync Task 0 " + home + "/VelmoraSync /VelmoraSync",
                                 "Sync Task 1 " + home + "/GroupSync //grace/GroupWrite/GroupSync"}));
    QFile bookmarks(vlm::bookmarks::file());
    ASSERT_TRUE(bookmarks.open(QIODevice::ReadOnly));
    const QByteArray marks = bookmarks.readAll();
    EXPECT_TRUE(marks.contains(QUrl::fromLocalFile(home + "/VelmoraSync").toEncoded()));
    EXPECT_TRUE(marks.contains(QUrl::fromLocalFile(home + "/GroupSync").toEncoded()));
    Neighbours::install(before);
}

}  // namespace
