// The sync task list window and the task editor against the real manager
// and the emulator: the buttons by the row's state, what each button hands
// to the manager, deleting (refused while a pass runs, a default task's
// bookmark), quick create, refreshes posted from pass threads, the dark
// table; the editor's direction rule, refusals, clamps, copy semantics, next
// run dates under a clock change (python3 as the oracle), the save-copy
// question, shared folders and clearing the cache.
#include "shell/FMGlobalFunction.h"
#include "sync/EditSyncTaskViewController.h"
#include "sync/ManageSyncTask.h"
#include "sync/ManagerSyncTaskViewController.h"
#include "sync/SyncClock.h"
#include "sync/SyncTaskStates.h"
#include "sync/widgets/EditSyncTaskView.h"
#include "sync/widgets/ManagerSyncTaskView.h"

#include "../shell/RecordingNeighbours.h"

#include <APISettings.h>
#include <AccountBalance.h>
#include <ChildProcess.h>
#include <GtkBookmarks.h>
#include <GuiApplication.h>
#include <QtPrinters.h>
#include <ScriptedPresenter.h>
#include <SyncHarness.h>
#include <ZoneGuard.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <optional>
#include <thread>

namespace {

using foldersync::EditSyncTaskViewController;
using foldersync::ManagerSyncTaskViewController;
using foldersync::ManageSyncTask;
using foldersync::SyncTask;

// Server page that deletions go to. The cache test at the end counts the requests made to it and
// reads their parameters.
const QString kDeletePage = QStringLiteral("/api/file/DeletePaths.aspx");

// Polls done() and runs pending events between the checks. Refreshes posted from pass threads
// reach a window only while this thread processes events, so a plain sleep would never see them. A
// condition that already holds returns true before a single event is run; false means more than
// timeoutMs went by.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The manager's side of the list window, recorded: the name and the
// button of every call, and what the row showed at that moment.
class RecordingDelegate : public foldersync::ManagerSyncTaskProtocol {
public:
    // A snapshot by value, so that later changes to the window's selection or row do not alter
    // what was recorded.
    struct Call {
        QString name;
        int button = 0;
        int wanted = 0;
    };
    QList<Call> calls;
    bool answer = true;
    // Runs in the middle of the window's call, which lets a test look at the row and the buttons
    // as they are at the moment the manager hears of the click.
    std::function<void(foldersync::ManagerSyncTaskWindow*)> onCall;
    bool ManagerSyncTaskDelegate(foldersync::ManagerSyncTaskWindow* window) override {
        // Recorded before onCall runs, so a callback that touches the window cannot change the
        // entry.
        calls << Call{window->selectedTaskName(), window->clickedButton(), window->wantedState()};
        if (onCall) onCall(window);
        return answer;
    }
};

// Gives each test a logged-on account, known texts and a new manager. Many of the hooks used here
// are static (clock, window makers, folder choosers, intervals, path tables) and outlive a test,
// so one that sets such a hook relies on TearDown to put it back.
class SyncWindowsTest : public vlmtest::SyncHarness {
protected:
    static void SetUpTestSuite() {
        SyncHarness::SetUpTestSuite();
        // Qt widgets need an application object before the first of them is made, so it is asked
        // for once, ahead of the tests.
        vlmtest::guiApplication();
    }

    void SetUp() override {
        SyncHarness::SetUp();
        logOn();
        setStrings(strings());
        // Set before the manager is built. The setting is static, so TearDown writes 1000 and 2000
        // back.
        ManageSyncTask::setScheduleIntervalsForTesting(60000, 60000);  // no scheduler here
        m_manager = std::make_unique<ManageSyncTask>();
        m_manager->initSyncTaskList();
    }
    void TearDown() override {
        // The manager goes first, so none is alive while the hooks below are swapped out and the
        // harness beneath it is taken down.
        m_manager.reset();
        ManageSyncTask::setScheduleIntervalsForTesting(1000, 2000);
        // listed() switches the path tables off, and nothing else switches them on again before
        // the next test.
        ManageSyncTask::setPathTablesForTesting(true);
        // The makers, choosers and clocks that tests install often capture locals of the test body
        // by reference. Those locals are gone by now, so a hook left in place would call into dead
        // variables during the next test.
        foldersync::setSyncWindowMakers({});
        ManagerSyncTaskViewController::setWelcomeRunner({});
        EditSyncTaskViewController::setLocalFolderChooser({});
        EditSyncTaskViewController::setServerFolderPicker({});
        foldersync::SyncClock::setForTesting({});
        APISettings::sharedInstance().reset();
        SyncHarness::TearDown();
    }

    // Each state has a text of its own, because getTaskState() finds the state code from the text.
    // The placeholders are filled in before a message is shown: PeriodicallyRange with 1 and 23
    // reads "Between 1 and 23.", and CheckSyncPath gets the last part of the refused path.
    static QMap<QString, QString> strings() {
        return {{"IDS_TASKNAMEFOR", "Sync Task %d"},
                {"SyncReady", "Ready"},
                {"SyncNoExistSvr", "No server folder"},
                {"SyncNoExistLoc", "No local folder"},
                {"SyncRunning", "Running"},
                {"SyncFinished", "Finished"},
                {"SyncDisableStatus", "Disabled"},
                {"SyncWaiting", "Waiting"},
                {"SyncStop", "Stopped"},
                {"SyncNoExist", "No folders"},
                {"SyncHasError", "Error"},
                {"SyncInvalidate", "Invalid"},
                {"SyncDisable", "Disable"},
                {"SyncEnable", "Enable"},
                {"TaskNoBackup", "Never"},
                {"DeleteSyncTask", "Delete the task?"},
                {"EmptySncySvrPath", "Choose a server folder."},
                {"EmptySyncLocalPath", "Choose a local folder."},
                {"CheckSyncPath", "%@ is synchronised by another task."},
                {"PeriodicallyRange", "Between %d and %d."},
                {"SaveCopyForSyncPath", "Keep no copies?"},
                {"SyncShareFolder", "You may not delete in this shared folder."}};
    }

    // A task of the list in that state (no path table).
    std::shared_ptr<SyncTask> listed(const QString& name, int state,
                                     SyncDirection direction = SyncDirection::BothWays) {
        // Static, so it stays off for the rest of the test, also for tasks added in other ways.
        // TearDown turns it on again.
        ManageSyncTask::setPathTablesForTesting(false);
        SyncTaskInfo info;
        info.setTaskName(name);
        info.setLocalPath(QStringLiteral("/L/") + name);
        info.setServerPath(QStringLiteral("/S/") + name);
        info.setDirection(direction);
        // With this flag and the date below, the row shows "2026-05-04 08:30:00"; a task that has
        // not been synchronised shows the TaskNoBackup text instead.
        info.setBHasSync(true);
        info.setBackupDate(QDateTime(QDate(2026, 5, 4), QTime(8, 30)));
        m_manager->addTaskToList(info, 2);
        auto task = m_manager->GetTaskByName(name);
        // The state is set on the object the manager holds, fetched by name after the adding,
        // because info itself carries no state here.
        task->setTaskState(state);
        return task;
    }

    // A task saved in the list file over localRoot(name) and the server folder.
    std::shared_ptr<SyncTask> saved(const QString& name, const QString& server, const QString& local = QString()) {
        SyncTaskInfo info;
        info.setTaskName(name);
        // Tests for null, not for empty: leaving the argument out gives the default folder, while
        // an empty but non-null string would be used as it is.
        info.setLocalPath(local.isNull() ? localRoot(name) : local);
        info.setServerPath(server);
        info.setSchedule(SyncSchedule::Daily);
        info.setMTaskState(foldersync::kSyncFinished);
        info.setDating(QDateTime(QDate(2026, 5, 4), QTime(9, 0)));
        info.setValidBeginDate(QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
        info.setValidEndDate(QDateTime(QDate(2099, 1, 1), QTime(0, 0)));
        // Both folders exist before the task is saved, so a test that needs a missing server
        // folder has to build its task by hand.
        QDir().mkpath(info.localPath());
        // EXPECT and not ASSERT, since a gtest ASSERT returns without a value and cannot be used
        // in a function that returns the task. A failure here is reported and the test goes on.
        EXPECT_EQ(FMGlobalFunction::createServerDir(server, true), KespNoError);
        auto task = std::make_shared<SyncTask>();
        task->setPTaskInfo(info);
        EXPECT_TRUE(m_manager->saveTask(task));
        // The caller gets the very object that was given to the manager. The delete test depends
        // on that: it marks this task as running and expects the manager to notice.
        return task;
    }

    // A column of the task list file, one line per task.
    static QString rowsOfList(const QString& column) {
        // Reads the file through sqlite3 and not through the manager, so it shows what was really
        // stored. With one task the result is a bare value, such as "0" for its TaskState.
        return sqlite3(FMGlobalFunction::getSyncTaskListDBPath(),
                       QStringLiteral("select %1 from FMSyncTaskList order by TaskName;").arg(column));
    }

    // The informative texts of the message boxes shown so far.
    static QStringList shownTexts(const vlmtest::ScriptedPresenter& presenter) {
        // In the order shown, so comparing with a whole list also proves that no further message
        // came up.
        QStringList out;
        for (const auto& shown : presenter.shown()) out << shown.informative;
        return out;
    }

    std::unique_ptr<ManageSyncTask> m_manager;
};

// ---------------------------------------------------------------- the list

TEST_F(SyncWindowsTest, ButtonsFollowTheStateCodeOfTheSelectedRow) {
    // Two states whose texts are missing read alike; the buttons still
    // tell them apart.
    auto texts = strings();
    texts[QStringLiteral("SyncReady")] = QStringLiteral("");
    texts[QStringLiteral("SyncNoExistSvr")] = QStringLiteral("");
    setStrings(texts);
    // Adds T0 to T10 in this order, which makes the row number equal to the state code. The loop
    // further down depends on it when it passes k.state as the row to select.
    for (int state = 0; state <= 10; ++state) listed(QStringLiteral("T%1").arg(state), state);
    ManagerSyncTaskViewController list(*m_manager);
    list.setSyncTaskList(m_manager->tasks());
    list.awakeFromNib();
    ASSERT_EQ(list.model().rowCount(), 11);
    EXPECT_EQ(list.model().rows()[4].lastBackupDate, QStringLiteral("2026-05-04 08:30:00"));

    // A reference, so the checks in the loop read the buttons as they are after each selection and
    // not a copy from before it.
    const auto& c = list.controls();
    EXPECT_FALSE(c.disableButton.enabled || c.syncButton.enabled || c.editButton.enabled || c.deleteButton.enabled ||
                 c.ShowProgressBarButton.enabled);
    EXPECT_TRUE(c.closeButton.enabled);

    struct Case {
        int state;
        const char* text;  // null: as the previous selection left it
        bool sync, edit, remove, progress;
    };
    // The order matters because of the null texts. State 1 comes right after the second visit to
    // state 5, so its expected text is the "Enable" left there, and 2, 8 and 10 carry it on. The
    // first visit to 5 is followed by 3, which shows that the text also goes back to "Disable".
    const Case cases[] = {
        {0, "Disable", true, true, true, false},    {4, "Disable", true, true, true, false},
        {9, "Disable", true, true, true, false},    {7, "Disable", true, true, true, false},
        {5, "Enable", false, true, true, false},    {3, "Disable", false, false, false, true},
        {6, "Disable", false, false, false, false}, {5, "Enable", false, true, true, false},
        {1, nullptr, false, false, true, false},    {2, nullptr, false, false, true, false},
        {8, nullptr, false, false, true, false},    {10, nullptr, false, false, true, false},
    };
    // Empty only until the first case has run. That case names its text, so the empty value is
    // never compared.
    QString previousText;
    for (const Case& k : cases) {
        list.selectTableViewRow(k.state);
        EXPECT_TRUE(c.disableButton.enabled) << k.state;
        EXPECT_EQ(c.disableButton.text, k.text ? QString::fromLatin1(k.text) : previousText) << k.state;
        EXPECT_EQ(c.syncButton.enabled, k.sync) << k.state;
        EXPECT_EQ(c.editButton.enabled, k.edit) << k.state;
        EXPECT_EQ(c.deleteButton.enabled, k.remove) << k.state;
        EXPECT_EQ(c.ShowProgressBarButton.enabled, k.progress) << k.state;
        // Taken from the button itself, so a run of null cases hands the same text along from one
        // to the next.
        previousText = c.disableButton.text;
    }
    EXPECT_EQ(ManagerSyncTaskViewController::getTaskState(QStringLiteral("Waiting")), foldersync::kSyncWaiting);
}

// The delegate here only records, so every change seen in the rows or the buttons is the window's
// own doing. The button codes checked are 0 for enable or disable, 1 for sync now, 2 for edit and
// 4 for progress.
TEST_F(SyncWindowsTest, ButtonsAndDoubleClicksHandTheRowToTheManager) {
    // The rows are 0 for T0 (ready), 1 for T3 (running), 2 for T5 (disabled) and 3 for T6
    // (waiting), so from here on a row number is not a state code.
    for (const int state : {0, 3, 5, 6}) listed(QStringLiteral("T%1").arg(state), state);
    ManagerSyncTaskViewController list(*m_manager);
    RecordingDelegate delegate;
    list.setSyncTaskList(m_manager->tasks());
    list.setDelegate(&delegate);
    list.awakeFromNib();

    // Nothing without a selected row.
    list.syncButtonAction();
    list.editButtonAction();
    list.disableButtonAction();
    list.doubleClickRow(-1);
    EXPECT_TRUE(delegate.calls.isEmpty());

    // Double click: waiting does nothing, running shows progress, else edit.
    list.doubleClickRow(3);  // T6
    list.doubleClickRow(1);  // T3
    list.doubleClickRow(0);  // T0
    // Three double clicks but two calls: the one on the waiting T6 left no trace, and the other
    // two arrive in the order of the clicks.
    ASSERT_EQ(delegate.calls.size(), 2);
    EXPECT_EQ(delegate.calls[0].name, QStringLiteral("T3"));
    EXPECT_EQ(delegate.calls[0].button, 4);
    EXPECT_EQ(delegate.calls[1].name, QStringLiteral("T0"));
    EXPECT_EQ(delegate.calls[1].button, 2);

    // Enable and disable ask for the other state.
    delegate.calls.clear();
    list.selectTableViewRow(2);  // T5
    list.disableButtonAction();
    list.selectTableViewRow(0);
    list.disableButtonAction();
    ASSERT_EQ(delegate.calls.size(), 2);
    EXPECT_EQ(delegate.calls[0].button, 0);
    EXPECT_EQ(delegate.calls[0].wanted, foldersync::kSyncReady);
    EXPECT_EQ(delegate.calls[1].wanted, foldersync::kSyncDisableStatus);
    // The manager's task was not touched, so the new text comes from the window, which moved the
    // row to the wanted state by itself.
    EXPECT_EQ(list.controls().disableButton.text, QStringLiteral("Enable"));
    EXPECT_FALSE(list.controls().syncButton.enabled);

    // Sync now: the row waits before the manager hears of it.
    delegate.calls.clear();
    list.selectTableViewRow(0);
    // These start values are the opposite of what is expected, so the checks also fail if the
    // callback never runs.
    int stateSeen = -1;
    QString textSeen;
    bool syncEnabledSeen = true;
    delegate.onCall = [&](foldersync::ManagerSyncTaskWindow*) {
        stateSeen = list.model().rows()[0].nState;
        // Column 2 holds the state's text. It is read through the model as the table would read
        // it, next to the raw state code in the row.
        textSeen = list.model().data(list.model().index(0, 2)).toString();
        syncEnabledSeen = list.controls().syncButton.enabled;
    };
    list.syncButtonAction();
    ASSERT_EQ(delegate.calls.size(), 1);
    EXPECT_EQ(delegate.calls[0].button, 1);
    EXPECT_EQ(stateSeen, foldersync::kSyncWaiting);
    EXPECT_EQ(textSeen, QStringLiteral("Waiting"));
    EXPECT_FALSE(syncEnabledSeen);
}

// Runs with the real manager as the delegate, so a row disappears only if the manager agrees.
// Quick create is offered while the account has no default task; the test starts with one, deletes
// it, and creates and deletes it again through the welcome window.
TEST_F(SyncWindowsTest, DeleteAsksIsRefusedWhileAPassRunsAndDropsADefaultFoldersBookmark) {
    // The account may have its own default task, and the service offers them.
    const Neighbours before = Neighbours::current();
    vlmtest::Trace trace;
    auto transfer = std::make_shared<vlmtest::FakeTransferController>(trace);
    auto balance = std::make_shared<AccountBalance>();
    balance->setMaxSpace(quint64(1024) * 1048576);
    transfer->balance = balance;
    Neighbours n = before;
    n.transferController = transfer;
    Neighbours::install(n);
    // The override has to be in the emulator before the settings are dropped and fetched again
    // under a new logon. The assertion below stops the test if the offer is still off, as the
    // quick create button would then be hidden for another reason than the one tested.
    m_emu.overrideSetting("RETURN_ENABLEDEFAULTSYNC", "true");
    APISettings::sharedInstance().reset();
    TransferApiUtil::Logoff();
    logOn();
    APISettings::shareSettings().GetSettingInfo();
    ASSERT_TRUE(FMGlobalFunction::isAllowShowWelcomeSyncWindow());

    // Owner lies on the default local folder and becomes row 0, Work becomes row 1. Both get a
    // bookmark, so that deleting Work can show that an ordinary task's bookmark is left alone.
    const QString ownerFolder = FMGlobalFunction::getDefaultSyncLocalPath(false);
    auto owner = saved(QStringLiteral("Owner"), QStringLiteral("/VelmoraSync"), ownerFolder);
    auto work = saved(QStringLiteral("Work"), QStringLiteral("/Documents/Work"));
    ASSERT_TRUE(vlm::bookmarks::append(QUrl::fromLocalFile(ownerFolder)));
    ASSERT_TRUE(vlm::bookmarks::append(QUrl::fromLocalFile(localRoot(QStringLiteral("Work")))));
    // Reads the file anew on each call, because the deletions change it on disk. A file that
    // cannot be opened reads as empty.
    const auto bookmarks = [] {
        QFile f(vlm::bookmarks::file());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };

    ManagerSyncTaskViewController list(*m_manager);
    list.setSyncTaskList(m_manager->tasks());
    list.setDelegate(m_manager.get());
    list.awakeFromNib();
    EXPECT_FALSE(list.controls().quickCreateButton.visible);  // both default parts hold
    vlmtest::ScriptedPresenter presenter;

    // Cancel keeps it.
    list.selectTableViewRow(1);
    // Answers are laid down before the action, since the action shows the question and takes the
    // answer within the same call. 1 is Cancel and 0 is OK.
    presenter.answer(1);
    list.deleteButtonAction();
    EXPECT_EQ(list.model().rowCount(), 2);
    // A live pass refuses it in the manager: the row stays.
    work->setPStartBackupThread(QThread::currentThread());
    presenter.answer(0);
    list.deleteButtonAction();
    work->setPStartBackupThread(nullptr);
    EXPECT_EQ(list.model().rowCount(), 2);
    EXPECT_TRUE(m_manager->GetTaskByName(QStringLiteral("Work")));
    // Two questions for two clicks: the refusal comes from the manager after the user has
    // confirmed, and it adds no message of its own.
    EXPECT_EQ(shownTexts(presenter), QStringList({"Delete the task?", "Delete the task?"}));
    // Another task's bookmark stays.
    presenter.answer(0);
    // Row 1 is still selected, since neither the cancelled nor the refused deletion took it away.
    list.deleteButtonAction();
    EXPECT_EQ(list.model().rowCount(), 1);
    EXPECT_FALSE(m_manager->GetTaskByName(QStringLiteral("Work")));
    EXPECT_TRUE(bookmarks().contains(QUrl::fromLocalFile(localRoot(QStringLiteral("Work"))).toString()));
    EXPECT_FALSE(list.controls().quickCreateButton.visible);
    // The owner's default task takes its bookmark along, and quick create
    // comes back.
    list.selectTableViewRow(0);
    presenter.answer(0);
    list.deleteButtonAction();
    EXPECT_EQ(list.model().rowCount(), 0);
    EXPECT_FALSE(bookmarks().contains(QUrl::fromLocalFile(ownerFolder).toString()));
    EXPECT_TRUE(list.controls().quickCreateButton.visible);

    // Quick create: the welcome window makes the owner's task again; its row
    // appears and the button goes.
    ManagerSyncTaskViewController::setWelcomeRunner([&](int showType) {
        EXPECT_EQ(showType, 0);
        saved(QStringLiteral("Owner2"), QStringLiteral("/VelmoraSync"), ownerFolder);
        return std::make_pair(QString(), QString());
    });
    list.quickCreateAction();
    ASSERT_EQ(list.model().rowCount(), 1);
    EXPECT_EQ(list.model().rows()[0].taskName, QStringLiteral("Owner2"));
    EXPECT_FALSE(list.controls().quickCreateButton.visible);
    // The welcome window says to stop it: deleted without asking.
    const size_t asked = presenter.shown().size();
    ManagerSyncTaskViewController::setWelcomeRunner(
        [&](int) { return std::make_pair(QString(), ownerFolder.toUpper()); });
    list.quickCreateAction();
    EXPECT_EQ(list.model().rowCount(), 0);
    EXPECT_FALSE(m_manager->GetTaskByName(QStringLiteral("Owner2")));
    EXPECT_EQ(presenter.shown().size(), asked);
    Neighbours::install(before);
}

// A pass thread sends 1000 refreshes for T2 while this thread selects rows and runs events. The
// refreshes have to be queued to the window's thread; touching the rows directly from the pass
// thread would race with the clicks.
TEST_F(SyncWindowsTest, RefreshesFromAPassThreadArePostedWhileRowsAreClicked) {
    for (int i = 0; i < 4; ++i) listed(QStringLiteral("T%1").arg(i), foldersync::kSyncFinished);
    auto busy = m_manager->GetTaskByName(QStringLiteral("T2"));
    // The manager owns the window that the maker returns, so the test keeps a plain pointer to it.
    // It is valid only while showManageTaskView() runs.
    ManagerSyncTaskViewController* shown = nullptr;
    foldersync::setSyncWindowMakers(
        {[&](ManageSyncTask& manager) -> std::unique_ptr<foldersync::ManagerSyncTaskWindow> {
             auto list = std::make_unique<ManagerSyncTaskViewController>(manager);
             list->setSyncTaskList(manager.tasks());
             list->setDelegate(&manager);
             list->awakeFromNib();
             shown = list.get();
             // Takes the place of the modal loop: it runs inside showManageTaskView(), with the
             // window open, and the window closes when it returns.
             list->onRunModal = [&] {
                 std::atomic<bool> done{false};
                 std::thread pass([&] {
                     for (int i = 0; i < 1000; ++i) {
                         // The state is set before the refresh is asked for, so the refresh has
                         // something new to show. Odd rounds go through the manager with the task,
                         // even rounds straight to the window with the name, so both entries are
                         // used from the foreign thread.
                         busy->setTaskState(i % 2 ? foldersync::kSyncRunning : foldersync::kSyncFinished);
                         if (i % 2)
                             m_manager->refreshTaskByBackupDelegate(busy.get());
                         else
                             shown->refreshManageTaskViewControllerDelegate(QStringLiteral("T2"));
                     }
                     // A state that the loop never sets. Once row 2 shows it, the last refresh has
                     // arrived and not just one of the earlier ones.
                     busy->setTaskState(foldersync::kSyncHasError);
                     m_manager->refreshTaskByBackupDelegate(busy.get());
                     done = true;
                 });
                 int i = 0;
                 while (!done) {
                     // Goes round the rows 0 to 3, so the row being refreshed is selected again
                     // and again. The double click on row -1 must be ignored even in the middle of
                     // refreshes.
                     shown->selectTableViewRow(i++ % 4);
                     shown->doubleClickRow(-1);
                     QCoreApplication::processEvents();
                 }
                 // Joined before the lambda returns, because the thread uses the window and the
                 // window does not outlive this call. Refreshes may still be queued at this point,
                 // hence the pumping in the next line.
                 pass.join();
                 EXPECT_TRUE(pumpUntil([&] { return shown->model().rows()[2].nState == foldersync::kSyncHasError; }));
             };
             return list;
         },
         {}});
    m_manager->showManageTaskView();
    // A refresh that arrives after the window has gone is dropped.
    m_manager->refreshTaskByBackupDelegate(busy.get());
    // Gives a refresh that was queued for the closed window the chance to run, so that a stale
    // pointer would show up here.
    QCoreApplication::processEvents();
}

// An editor that saves the direction it is given.
class DirectionEditor : public foldersync::EditSyncTaskWindow {
public:
    explicit DirectionEditor(SyncDirection direction) : m_direction(direction) {}
    void setTask(const std::shared_ptr<SyncTask>& task) override { m_task = task; }
    void setBCreate(bool) override {}
    void setPresetPath(const QString&, bool) override {}
    void setTitle(const QString&) override {}
    int runModal() override {
        SyncTaskInfo info = m_task->pTaskInfo();
        info.setDirection(m_direction);
        m_task->setPTaskInfo(info);
        // The same value the real editor's nType() has after an accepted save.
        return 0;
    }

private:
    SyncDirection m_direction;
    std::shared_ptr<SyncTask> m_task;
};

// The list window as a new user meets it: a task whose server folder does
// not exist yet comes back by itself once the folder is made; the last
// synchronisation shows once a pass has run; an edit shows at once.
TEST_F(SyncWindowsTest, TheListFollowsAFolderMadeLaterAPassAndAnEdit) {
    auto texts = strings();
    texts.insert(QStringLiteral("SyncBoth"), QStringLiteral("Both ways"));
    texts.insert(QStringLiteral("SyncSvrToLoc"), QStringLiteral("Down"));
    setStrings(texts);
    // The clock lambda below holds this by reference, so assigning to now moves the time for the
    // manager as well.
    QDateTime now(QDate(2026, 5, 4), QTime(10, 0));
    foldersync::SyncClock::setForTesting([&now] { return now; });
    const QString later = QStringLiteral("/Documents/Later");
    // Built by hand and not with saved(), because that helper would create the server folder and
    // mark the task as finished. Here the folder has to be missing, and the next run lies after
    // the clock's date.
    SyncTaskInfo info;
    info.setTaskName(QStringLiteral("Work"));
    info.setLocalPath(localRoot(QStringLiteral("Work")));
    info.setServerPath(later);
    info.setSchedule(SyncSchedule::Daily);
    info.setDating(QDateTime(QDate(2026, 6, 1), QTime(9, 0)));
    info.setValidBeginDate(QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
    info.setValidEndDate(QDateTime(QDate(2099, 1, 1), QTime(0, 0)));
    QDir().mkpath(info.localPath());
    auto task = std::make_shared<SyncTask>();
    task->setPTaskInfo(info);
    ASSERT_TRUE(m_manager->saveTask(task));

    foldersync::setSyncWindowMakers(
        {[&](ManageSyncTask& manager) -> std::unique_ptr<foldersync::ManagerSyncTaskWindow> {
             auto list = std::make_unique<ManagerSyncTaskViewController>(manager);
             list->setSyncTaskList(manager.tasks());
             list->setDelegate(&manager);
             list->awakeFromNib();
             // Local to the maker, which has returned by the time the modal lambda runs. That is
             // why it is captured by value, while the test's own variables are taken by reference.
             ManagerSyncTaskViewController* shown = list.get();
             list->onRunModal = [&, shown] {
                 // Fetches the row anew each time, so every check sees what the latest refresh has
                 // left.
                 const auto row = [shown] { return shown->model().rows()[0]; };
                 const auto passEnded = [&] {
                     // The end of the pass and the change of the row are waited for separately,
                     // because the row follows only when the posted refresh has been run.
                     return pumpUntil([&] { return !task->IsSyncTaskWorking() && task->bFinishedBackup(); });
                 };
                 EXPECT_EQ(row().lastBackupDate, QStringLiteral("Never"));
                 shown->selectTableViewRow(0);
                 shown->syncButtonAction();
                 // A failed ASSERT in here leaves just this lambda; the window then closes and the
                 // test body carries on after showManageTaskView().
                 ASSERT_TRUE(passEnded());
                 ASSERT_TRUE(pumpUntil([&] { return row().nState == foldersync::kSyncNoExistSvr; }));
                 EXPECT_FALSE(shown->controls().syncButton.enabled);
                 EXPECT_FALSE(shown->controls().editButton.enabled);

                 // Looked at again at most every 30 s: the folder made
                 // meanwhile is seen at the next look.
                 EXPECT_FALSE(m_manager->recheckMissingFolders(task));
                 ASSERT_EQ(FMGlobalFunction::createServerDir(later, true), KespNoError);
                 now = now.addSecs(29);
                 EXPECT_FALSE(m_manager->recheckMissingFolders(task));
                 now = now.addSecs(1);
                 EXPECT_TRUE(m_manager->recheckMissingFolders(task));
                 EXPECT_TRUE(pumpUntil([&] { return row().nState == foldersync::kSyncReady; }));
                 EXPECT_TRUE(shown->controls().syncButton.enabled);
                 EXPECT_TRUE(shown->controls().editButton.enabled);
                 // The recovered state is in the list file as well, not just in the row.
                 EXPECT_EQ(rowsOfList(QStringLiteral("TaskState")), QStringLiteral("0"));

                 shown->syncButtonAction();
                 ASSERT_TRUE(passEnded());
                 EXPECT_TRUE(pumpUntil([&] { return row().nState == foldersync::kSyncFinished; }));
                 // The time is the test's clock after 29 and 1 seconds, not the computer's.
                 EXPECT_EQ(row().lastBackupDate, QStringLiteral("2026-05-04 10:00:30"));

                 EXPECT_EQ(row().syncAttribute, QStringLiteral("Both ways"));
                 shown->editButtonAction();
                 // No events are run after the edit, so the row has to be up to date when
                 // editButtonAction() returns.
                 EXPECT_EQ(row().syncAttribute, QStringLiteral("Down"));
             };
             return list;
         },
         [] { return std::make_unique<DirectionEditor>(SyncDirection::ServerToLocal); }});
    m_manager->showManageTaskView();
}

// Works on the real widgets, found by their object names. Selecting a row in the table has to
// reach the controller, and the controller's button states have to reach the buttons.
TEST_F(SyncWindowsTest, TheTableFollowsTheLightOrDarkPalette) {
    listed(QStringLiteral("Work"), foldersync::kSyncFinished, SyncDirection::ServerToLocal);
    foldersync::ManagerSyncTaskView view(*m_manager);
    // The tasks are set before load(), so the table has its row as soon as the view is up.
    view.controller().setSyncTaskList(m_manager->tasks());
    view.load();
    auto* table = view.findChild<QTableView*>(QStringLiteral("myTableView"));
    auto* syncButton = view.findChild<QPushButton*>(QStringLiteral("syncButton"));
    ASSERT_TRUE(table && syncButton);
    EXPECT_EQ(table->model()->rowCount(), 1);
    EXPECT_FALSE(syncButton->isEnabled());
    table->selectRow(0);
    EXPECT_TRUE(syncButton->isEnabled());
    EXPECT_EQ(view.findChild<QPushButton*>(QStringLiteral("disableButton"))->text(), QStringLiteral("Disable"));

    const QPalette before = view.palette();
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    // No events are run between setting a palette and reading the table's colour, so the table has
    // to be recoloured within setPalette().
    view.setPalette(dark);
    EXPECT_EQ(table->palette().color(QPalette::Base), QColor(0x32, 0x32, 0x32));
    QPalette light = before;
    // Set outright and not by going back to the former palette, so the result does not depend on
    // whether the desktop is light or dark.
    light.setColor(QPalette::Window, QColor(0xee, 0xee, 0xee));
    view.setPalette(light);
    EXPECT_EQ(table->palette().color(QPalette::Base), QColor(Qt::white));
}

// -------------------------------------------------------------- the editor

// An editor on a new task made as the manager makes one.
std::shared_ptr<SyncTask> newTask(const QString& name) {
    // Known to no manager and with both paths empty. The save tests compare against this bare
    // record to see that a refusal wrote nothing.
    auto task = std::make_shared<SyncTask>();
    SyncTaskInfo info;
    info.setTaskName(name);
    info.setDating(foldersync::placeholderDate());
    task->setPTaskInfo(info);
    return task;
}

// Rule 1 is what ServerToLocal forces and rule 2 what LocalToServer forces; in both cases the list
// is locked. With BothWays the user may choose, unless the rights on the server folder are too
// low, which locks the list at 1.
TEST_F(SyncWindowsTest, TheDirectionDecidesTheConflictRule) {
    ASSERT_EQ(FMGlobalFunction::createServerDir(QStringLiteral("/Documents/Own"), true), KespNoError);
    // The picker returns what this holds at the time of the click, so each case sets it just
    // before pressing the button.
    QString picked;
    EditSyncTaskViewController::setServerFolderPicker([&] { return picked; });
    struct Case {
        SyncDirection storedDirection;
        int storedRule;
        std::optional<SyncDirection> newDirection;  // none: unchanged
        QString pick;                               // a server folder picked, "" none
        int rule;
        bool enabled;
    };
    // Two cases show what is kept and what is not. Going from ServerToLocal to BothWays leaves
    // rule 1 and only unlocks the list, but picking a writable folder under BothWays replaces the
    // stored rule 2 with 0.
    const QList<Case> cases = {
        {SyncDirection::ServerToLocal, 0, std::nullopt, "", 1, false},  // a stored one-way task shows its forced rule
        {SyncDirection::LocalToServer, 0, std::nullopt, "", 2, false},
        {SyncDirection::BothWays, 2, std::nullopt, "", 2, true},
        {SyncDirection::BothWays, 2, SyncDirection::ServerToLocal, "", 1, false},
        {SyncDirection::BothWays, 0, SyncDirection::LocalToServer, "", 2, false},
        {SyncDirection::ServerToLocal, 1, SyncDirection::BothWays, "", 1, true},  // both ways frees the list
        {SyncDirection::BothWays, 2, std::nullopt, "/Documents/Own", 0,
         true},  // a writable folder: the newer file wins
        {SyncDirection::ServerToLocal, 1, std::nullopt, "/Documents/Own", 1, false},  // ... unless the direction forces
        {SyncDirection::BothWays, 0, std::nullopt, "//bob/Music", 1, false},          // below 6: the server wins
        {SyncDirection::LocalToServer, 2, std::nullopt, "//bob/Music", 2, false},
    };
    for (const Case& k : cases) {
        auto task = newTask(QStringLiteral("Edit"));
        SyncTaskInfo info = task->pTaskInfo();
        info.setLocalPath(localRoot());
        info.setServerPath(QStringLiteral("/Documents/Work"));
        info.setDirection(k.storedDirection);
        info.setNSyncOverwriteType(k.storedRule);
        task->setPTaskInfo(info);
        EditSyncTaskViewController editor(m_manager.get());
        editor.setPEditSyncTask(task);
        editor.awakeFromNib();
        if (k.newDirection) {
            // The control is changed first and the action called after it, as with a real click;
            // the action reads the control.
            editor.controls().syncDirectionPop = *k.newDirection;
            editor.syncDirectionPopAction();
        }
        if (!k.pick.isEmpty()) {
            picked = k.pick;
            editor.selectSyncSvrPathButtonAction();
            EXPECT_EQ(editor.controls().strSvrPath, k.pick);
        }
        EXPECT_EQ(editor.getOverwriteDirectionType(), k.rule)
            << int(k.storedDirection) << k.storedRule << k.pick.toStdString();
        EXPECT_EQ(editor.controls().overwriteDirectionPopEnabled, k.enabled)
            << int(k.storedDirection) << k.pick.toStdString();
    }
    // A new task on a folder the user may not write in: the server wins.
    auto task = newTask(QStringLiteral("New"));
    EditSyncTaskViewController editor(m_manager.get());
    editor.setPEditSyncTask(task);
    editor.setBCreateSyncTask(true);
    // The preset path has to be there before awakeFromNib(), which works out the rule and the
    // buttons from it. A server folder given in advance cannot be changed, so its button is off
    // while the local one stays on.
    editor.setStrSyncServerPath(QStringLiteral("//bob/Music"));
    editor.awakeFromNib();
    EXPECT_EQ(editor.getOverwriteDirectionType(), 1);
    EXPECT_FALSE(editor.controls().overwriteDirectionPopEnabled);
    EXPECT_FALSE(editor.controls().selectSyncSvrPathButtonEnabled);
    EXPECT_TRUE(editor.controls().selectSyncLocalPathButtonEnabled);
}

// Each refusal has to give exactly one message, empty the field that clashes and leave the task's
// record alone. The last case is accepted and shows what a save does write.
TEST_F(SyncWindowsTest, ASaveIsRefusedBeforeAnythingIsWritten) {
    saved(QStringLiteral("Work"), QStringLiteral("/Documents/Work"));
    const QString home = QFileInfo(localRoot()).path();  // holds every task's local root
    struct Case {
        QString server, local;
        SyncSchedule type = SyncSchedule::Daily;
        QString hour{QStringLiteral("1")}, minute{QStringLiteral("0")};
        QString message;  // "" accepted
        // True where the save itself clears the field, because the folder clashes with another
        // task. After a wrong period the paths stay.
        bool serverEmptied = false, localEmptied = false;
    };
    // A folder clashes when it lies inside another task's folder or contains it, on either side.
    // "/DOCUMENTS/" clashes as the parent of "/Documents/Work": case and the closing slash do not
    // count. "/Documents/Worker" passes, since whole path parts are compared and not just the
    // first letters. The server side is checked first, so the empty server path is reported alone.
    const QList<Case> cases = {
        {"", "/tmp/x", SyncSchedule::Daily, "1", "0", "Choose a server folder."},
        {"/Documents/Work/Sub", "/tmp/x", SyncSchedule::Daily, "1", "0", "Sub is synchronised by another task.", true},
        {"/DOCUMENTS/", "/tmp/x", SyncSchedule::Daily, "1", "0", "DOCUMENTS is synchronised by another task.", true},
        {"/Documents/Other", "", SyncSchedule::Daily, "1", "0", "Choose a local folder."},
        {"/Documents/Other", localRoot() + "/in", SyncSchedule::Daily, "1", "0", "in is synchronised by another task.",
         false, true},
        {"/Documents/Other", home, SyncSchedule::Daily, "1", "0", "Sync is synchronised by another task.", false, true},
        {"/Documents/Other", localRoot("Other"), SyncSchedule::Periodically, "24", "0", "Between 1 and 23."},
        {"/Documents/Other", localRoot("Other"), SyncSchedule::Periodically, "23", "60", "Between 0 and 59."},
        {"/Documents/Worker", localRoot("Worker"), SyncSchedule::Periodically, "23", "59",
         ""},  // a sibling sharing the prefix
    };
    for (const Case& k : cases) {
        vlmtest::ScriptedPresenter presenter;
        if (!k.message.isEmpty()) presenter.answer(0);
        auto task = newTask(QStringLiteral("New"));
        const SyncTaskInfo before = task->pTaskInfo();
        EditSyncTaskViewController editor(m_manager.get());
        editor.setPEditSyncTask(task);
        editor.setBCreateSyncTask(true);
        editor.awakeFromNib();
        auto& c = editor.controls();
        c.strSvrPath = k.server;
        c.strLocalPath = k.local;
        // syncDirectionPopAction() is not called here, yet the accepted save stores rule 1, so
        // saving works out the rule from the direction by itself.
        c.syncDirectionPop = SyncDirection::ServerToLocal;
        editor.backupTypeMatrixRadioAction(k.type);
        // Written straight into the controls, without controlTextDidEndEditing(), which would turn
        // 24 into 23 and hide the range check made by the save.
        c.periodicallyHour = k.hour;
        c.periodicallyMin = k.minute;
        editor.saveButtonAction();
        if (k.message.isEmpty()) {
            // nType() is 0 after an accepted save and 1 after a refused one.
            EXPECT_EQ(editor.nType(), 0) << k.server.toStdString() << k.local.toStdString();
            EXPECT_TRUE(shownTexts(presenter).isEmpty()) << shownTexts(presenter).join('|').toStdString();
            const SyncTaskInfo after = task->pTaskInfo();
            EXPECT_EQ(after.serverPath(), k.server);
            EXPECT_EQ(after.nSyncOverwriteType(), 1);
            EXPECT_EQ(after.schedule(), SyncSchedule::Periodically);
            EXPECT_EQ(after.periodicallyHour(), 23);
            EXPECT_EQ(after.periodicallyMin(), 59);
            EXPECT_FALSE(after.bHasSync());
            continue;
        }
        EXPECT_EQ(editor.nType(), 1) << k.server.toStdString() << k.local.toStdString();
        EXPECT_EQ(shownTexts(presenter), QStringList({k.message})) << k.server.toStdString() << k.local.toStdString();
        // The field has to be empty exactly when it was so from the start or the save cleared it;
        // a clash on one side must not empty the other.
        EXPECT_EQ(c.strSvrPath.isEmpty(), k.server.isEmpty() || k.serverEmptied) << k.server.toStdString();
        EXPECT_EQ(c.strLocalPath.isEmpty(), k.local.isEmpty() || k.localEmptied) << k.local.toStdString();
        // The task's record is as it was.
        const SyncTaskInfo after = task->pTaskInfo();
        EXPECT_EQ(after.serverPath(), before.serverPath());
        EXPECT_EQ(after.localPath(), before.localPath());
        EXPECT_EQ(after.direction(), before.direction());
        EXPECT_EQ(after.nSyncOverwriteType(), before.nSyncOverwriteType());
    }
}

// Tag 0 is the hours field with 1 to 23, tag 1 the minutes field with 0 to 59. So "0" becomes "1"
// as hours but stays "0" as minutes, and "99" becomes "23".
TEST_F(SyncWindowsTest, PeriodFieldsAreClampedWhenEditingEnds) {
    struct Case {
        int tag;
        QString typed, shown;
    };
    const QList<Case> cases = {{0, "0", "1"},   {0, "24", "23"}, {0, "99", "23"}, {0, "5", "5"},
                               {1, "75", "59"}, {1, "60", "59"}, {1, "59", "59"}, {1, "0", "0"}};
    EditSyncTaskViewController editor(m_manager.get());
    editor.setPEditSyncTask(newTask(QStringLiteral("New")));
    editor.setBCreateSyncTask(true);
    editor.awakeFromNib();
    for (const Case& k : cases) {
        // A reference into the controls, because the action corrects the text in place and the
        // check has to see the corrected one.
        QString& field = k.tag == 0 ? editor.controls().periodicallyHour : editor.controls().periodicallyMin;
        field = k.typed;
        editor.controlTextDidEndEditing(k.tag);
        EXPECT_EQ(field, k.shown) << k.tag << k.typed.toStdString();
    }
    // The window's field does the same when the user leaves it.
    foldersync::EditSyncTaskView view(m_manager.get());
    view.setTask(newTask(QStringLiteral("New")));
    view.setBCreate(true);
    view.load();
    auto* hours = view.findChild<QLineEdit*>(QStringLiteral("periodicallyHour"));
    auto* minutes = view.findChild<QLineEdit*>(QStringLiteral("periodicallyMin"));
    ASSERT_TRUE(hours && minutes);
    // The button with id 4 is the periodic schedule: it opens the hours and minutes and locks the
    // start time, which the next two checks confirm.
    view.backupType().button(4)->click();
    EXPECT_TRUE(hours->isEnabled());
    EXPECT_FALSE(view.findChild<QDateTimeEdit*>(QStringLiteral("startTimePicker"))->isEnabled());
    hours->setText(QStringLiteral("0"));
    // setText() does not emit editingFinished, so the signal is sent by hand to stand for the user
    // leaving the field.
    Q_EMIT hours->editingFinished();
    EXPECT_EQ(hours->text(), QStringLiteral("1"));
    minutes->setText(QStringLiteral("75"));
    Q_EMIT minutes->editingFinished();
    EXPECT_EQ(minutes->text(), QStringLiteral("59"));
}

// The editor changes its controls, is refused and is then cancelled. The stored task has to come
// out unchanged both in memory and in the list file, which means the editor may write to the task
// only when a save is accepted.
TEST_F(SyncWindowsTest, ARefusedSaveThenCancelLeavesTheStoredTaskAsItWas) {
    auto task = saved(QStringLiteral("Work"), QStringLiteral("/Documents/Work"));
    ASSERT_TRUE(m_manager->saveTaskListToDB());
    const QString listFile = FMGlobalFunction::getSyncTaskListDBPath();
    const QString rowBefore = sqlite3(listFile, QStringLiteral("select * from FMSyncTaskList"));
    ASSERT_FALSE(rowBefore.isEmpty());

    // Checked later on, because an editor that never opened would leave the task unchanged too.
    int runs = 0;
    foldersync::setSyncWindowMakers({{}, [&]() -> std::unique_ptr<foldersync::EditSyncTaskWindow> {
                                         auto editor = std::make_unique<EditSyncTaskViewController>(m_manager.get());
                                         EditSyncTaskViewController* e = editor.get();
                                         e->onRunModal = [e, &runs] {
                                             ++runs;
                                             e->controls().syncDirectionPop = SyncDirection::ServerToLocal;
                                             e->syncDirectionPopAction();
                                             e->backupTypeMatrixRadioAction(SyncSchedule::Periodically);
                                             // Not clamped, since editing is never ended here, so
                                             // the save finds 30 and refuses it.
                                             e->controls().periodicallyHour = QStringLiteral("30");
                                             e->saveButtonAction();  // refused: hours above 23
                                             e->cancelButtonAction();
                                         };
                                         return editor;
                                     }});
    vlmtest::ScriptedPresenter presenter;
    presenter.answer(0);
    ManagerSyncTaskViewController list(*m_manager);
    list.setSyncTaskList(m_manager->tasks());
    list.setDelegate(m_manager.get());
    list.awakeFromNib();
    list.selectTableViewRow(0);
    list.editButtonAction();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(shownTexts(presenter), QStringList({"Between 1 and 23."}));
    EXPECT_EQ(task->pTaskInfo().direction(), SyncDirection::BothWays);
    EXPECT_EQ(task->pTaskInfo().nSyncOverwriteType(), 0);
    EXPECT_EQ(task->pTaskInfo().schedule(), SyncSchedule::Daily);
    // Written once more so that a change left in memory would reach the file and show up in the
    // comparison of the whole row.
    ASSERT_TRUE(m_manager->saveTaskListToDB());
    EXPECT_EQ(sqlite3(listFile, QStringLiteral("select * from FMSyncTaskList")), rowBefore);
}

// The next run of a scheduled task, local time, under a zone whose clock
// moves forward on 2026-03-29: calendar days keep the time of day.
TEST_F(SyncWindowsTest, NextRunDatesFollowTheCalendarAcrossAClockChange) {
    // Set before the first QDateTime is made, as those below are in local time.
    vlmtest::ZoneGuard zone("Europe/Berlin");
    struct Case {
        QDateTime now;
        SyncSchedule type;
        int day;           // weekly: 0 Sunday
        QTime start;       // daily, weekly, once
        int hour, minute;  // periodic
        QString oracle;    // python3: the expected local date and time
    };
    const QDateTime thursday(QDate(2026, 3, 26), QTime(10, 0));
    const QDateTime saturday(QDate(2026, 3, 28), QTime(10, 0));
    const QList<Case> cases = {
        {thursday, SyncSchedule::Weekly, 1, QTime(9, 30), 0, 0, "2026-03-30 09:30"},  // Monday, after the change
        {thursday, SyncSchedule::Weekly, 4, QTime(9, 30), 0, 0, "2026-03-26 09:30"},  // today, passed: kept
        {thursday, SyncSchedule::Weekly, 4, QTime(11, 0), 0, 0, "2026-03-26 11:00"},
        {thursday, SyncSchedule::Daily, 0, QTime(9, 30), 0, 0, "2026-03-27 09:30"},  // passed: tomorrow
        {saturday, SyncSchedule::Daily, 0, QTime(9, 30), 0, 0, "2026-03-29 09:30"},  // tomorrow is the change
        {saturday, SyncSchedule::OneTime, 0, QTime(11, 0), 0, 0, "2026-03-28 11:00"},
        {saturday, SyncSchedule::Periodically, 0, QTime(), 20, 15,
         "2026-03-29 07:15"},  // 20 h 15 min, one hour skipped
    };
    // In weekly(), Thursday counts as 5, so for Monday d is (1 - 5 + 8) % 7 = 4 and the 26th
    // becomes the 30th; for Thursday it is 7 % 7 = 0, today. Adding days in one zone keeps the
    // time of day. periodic() goes through UTC: Saturday 10:00 is 09:00 UTC, plus 20 h 15 min is
    // 05:15 UTC, which is 07:15 in Berlin after the change.
    QString script = QStringLiteral(
        "from datetime import datetime, timedelta\n"
        "from zoneinfo import ZoneInfo\n"
        "z = ZoneInfo('Europe/Berlin')\n"
        "def weekly(now, day, h, m):\n"
        "    start = now.replace(hour=h, minute=m)\n"
        "    d = (day - (now.isoweekday() % 7 + 1) + 8) % 7\n"
        "    return start + timedelta(days=d)\n"
        "def daily(now, h, m):\n"
        "    start = now.replace(hour=h, minute=m)\n"
        "    return start + timedelta(days=1) if start < now else start\n"
        "def periodic(now, h, m):\n"
        "    return (now.astimezone(ZoneInfo('UTC')) + timedelta(hours=h, minutes=m)).astimezone(z)\n");
    for (const Case& k : cases) {
        const QString now = QStringLiteral("datetime(%1, %2, %3, %4, %5, tzinfo=z)")
                                .arg(k.now.date().year())
                                .arg(k.now.date().month())
                                .arg(k.now.date().day())
                                .arg(k.now.time().hour())
                                .arg(k.now.time().minute());
        // A task that runs once uses the daily formula: its 11:00 is still ahead of 10:00, so the
        // day stays the same.
        QString call;
        if (k.type == SyncSchedule::Weekly)
            call =
                QStringLiteral("weekly(%1, %2, %3, %4)").arg(now).arg(k.day).arg(k.start.hour()).arg(k.start.minute());
        else if (k.type == SyncSchedule::Periodically)
            call = QStringLiteral("periodic(%1, %2, %3)").arg(now).arg(k.hour).arg(k.minute);
        else
            call = QStringLiteral("daily(%1, %2, %3)").arg(now).arg(k.start.hour()).arg(k.start.minute());
        // One printed line per case in the order of the list, so line i of the output belongs to
        // case i and Python is started once for all of them.
        script += QStringLiteral("print(%1.strftime('%Y-%m-%d %H:%M'))\n").arg(call);
    }
    vlmtest::ChildProcess python;
    ASSERT_TRUE(
        python.start(QStandardPaths::findExecutable(QStringLiteral("python3")), {QStringLiteral("-c"), script}));
    ASSERT_TRUE(python.waitForFinished(60000));
    const QStringList oracle = QString::fromUtf8(python.output()).trimmed().split('\n');
    // Also guards the loop below, which reads oracle[i] for every case.
    ASSERT_EQ(oracle.size(), cases.size()) << python.output().toStdString();

    for (int i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        // Holds the written date against Python's before the editor is tested, so a wrong
        // expectation is told apart from a wrong editor.
        EXPECT_EQ(oracle[i], k.oracle) << i;
        foldersync::SyncClock::setForTesting([now = k.now] { return now; });
        EditSyncTaskViewController editor(m_manager.get());
        editor.setPEditSyncTask(newTask(QStringLiteral("New")));
        editor.setBCreateSyncTask(true);
        editor.awakeFromNib();
        editor.backupTypeMatrixRadioAction(k.type);
        editor.controls().daysPopupButton = k.day;
        // The picker gets today's date, and getDating() has to move the day where needed. The
        // periodic case has no start time, and QDateTime then uses midnight.
        editor.controls().startTimePicker = QDateTime(k.now.date(), k.start);
        editor.controls().periodicallyHour = QString::number(k.hour);
        editor.controls().periodicallyMin = QString::number(k.minute);
        EXPECT_EQ(editor.getDating().toString(QStringLiteral("yyyy-MM-dd HH:mm")), oracle[i]) << i;
    }
    // A new task's start time: half an hour from now, on the minute.
    foldersync::SyncClock::setForTesting([] { return QDateTime(QDate(2026, 3, 28), QTime(10, 7, 42)); });
    EditSyncTaskViewController editor(m_manager.get());
    editor.setPEditSyncTask(newTask(QStringLiteral("New")));
    editor.setBCreateSyncTask(true);
    editor.awakeFromNib();
    // 10:07:42 plus 30 minutes is 10:37:42, and the seconds are dropped and not rounded up to
    // 10:38.
    EXPECT_EQ(editor.controls().startTimePicker, QDateTime(QDate(2026, 3, 28), QTime(10, 37)));
}

// The question comes only when the box loses its tick. The test changes the control before calling
// the handler, because a real click has already switched the box when its handler runs.
TEST_F(SyncWindowsTest, UntickingSaveCopyAsks) {
    vlmtest::ScriptedPresenter presenter;
    EditSyncTaskViewController editor(m_manager.get());
    editor.setPEditSyncTask(newTask(QStringLiteral("New")));
    editor.setBCreateSyncTask(true);
    editor.awakeFromNib();
    EXPECT_TRUE(editor.controls().saveCopyCheckBox);
    // Cancel ticks it again, OK leaves it; ticking asks nothing.
    presenter.answer(1);
    editor.controls().saveCopyCheckBox = false;
    editor.saveCopyCheckBoxButton();
    EXPECT_TRUE(editor.controls().saveCopyCheckBox);
    presenter.answer(0);
    editor.controls().saveCopyCheckBox = false;
    editor.saveCopyCheckBoxButton();
    EXPECT_FALSE(editor.controls().saveCopyCheckBox);
    editor.controls().saveCopyCheckBox = true;
    editor.saveCopyCheckBoxButton();
    // Two questions for three clicks: ticking the box again was silent, and no answer had been
    // laid down for it.
    EXPECT_EQ(shownTexts(presenter), QStringList({"Keep no copies?", "Keep no copies?"}));
}

// Goes the whole way from the manager's create call through the editor to the list. The message
// about the shared folder is a warning here and not a refusal, so the task is in the list
// afterwards.
TEST_F(SyncWindowsTest, ANewTaskOnASharedFolderBelowFullRightsWarnsAndIsSaved) {
    const QString local = localRoot(QStringLiteral("Music"));
    QDir().mkpath(local);
    // The added "/." makes the chosen path differ from its canonical form, so the check on
    // localPath() shows that the editor cleans the path before saving.
    EditSyncTaskViewController::setLocalFolderChooser([&](const QString&) { return local + QStringLiteral("/."); });
    foldersync::setSyncWindowMakers({{}, [&]() -> std::unique_ptr<foldersync::EditSyncTaskWindow> {
                                         auto editor = std::make_unique<EditSyncTaskViewController>(m_manager.get());
                                         EditSyncTaskViewController* e = editor.get();
                                         e->onRunModal = [e] {
                                             // The server folder handed to createNewSyncTask() is
                                             // already in the field when the editor opens.
                                             EXPECT_EQ(e->controls().strSvrPath, QStringLiteral("//bob/Music"));
                                             e->selectSyncLocalPathButtonAction();
                                             e->realTimeCheckBoxAction();
                                             e->saveButtonAction();
                                         };
                                         return editor;
                                     }});
    vlmtest::ScriptedPresenter presenter;
    presenter.answer(0);
    m_manager->createNewSyncTask(0, QStringLiteral("//bob/Music"));
    EXPECT_EQ(shownTexts(presenter), QStringList({"You may not delete in this shared folder."}));
    // Asserted, because first() on an empty list is not allowed.
    ASSERT_EQ(m_manager->tasks().size(), 1);
    const SyncTaskInfo info = m_manager->tasks().first()->pTaskInfo();
    EXPECT_EQ(info.serverPath(), QStringLiteral("//bob/Music"));
    EXPECT_EQ(info.localPath(), local);  // canonical
    EXPECT_EQ(info.schedule(), SyncSchedule::RealTime);
    EXPECT_EQ(info.nSyncOverwriteType(), 1);
    EXPECT_EQ(info.validEndDate(), QDateTime(QDate(2099, 1, 1), QTime(23, 59, 59)));
    EXPECT_FALSE(info.bHasSync());
}

// Local side: the cache folder goes to the trash and the user's file stays. Server side: one
// delete request takes the cache folder away. No question is asked on either side.
TEST_F(SyncWindowsTest, ClearingTheCacheSendsBothSidesAwayUnasked) {
    const QString S = QStringLiteral("/Documents/Work");
    auto task = makeTask(QStringLiteral("Work"), S);
    // The general setting says not to use the trash. The request below still carries
    // moveTotrashFolder=true, so clearing the cache does not follow that setting.
    TransferApiUtil::shareTransferApiUtil().setDeleteToTrash(false);
    writeLocal(QStringLiteral("a.txt"), "a");
    // Puts something into the local cache. The file a.txt is still in the local tree at the end,
    // so clearing has to take the cache folder alone.
    ASSERT_TRUE(task->pSyncPath().moveExistLocalPathToCache(localRoot() + QStringLiteral("/a.txt"), true));
    ASSERT_EQ(task->pSyncPath().createSyncCachePath(S + QStringLiteral("/SyncCache_DeletedItem/x"), false), 0);
    // Forgets the requests made while setting up, so the count below covers the clearing alone.
    m_emu.clearRequests();

    vlmtest::ScriptedPresenter presenter;
    EditSyncTaskViewController editor(m_manager.get());
    editor.setPEditSyncTask(task);
    editor.awakeFromNib();
    editor.clearAllCacheButtonAction();
    EXPECT_TRUE(presenter.shown().empty());
    // The cache folder arrives in the trash as one item and not file by file.
    EXPECT_EQ(trashed(), QStringList({"SyncCache_DeletedItem"}));
    EXPECT_EQ(localTree(), QStringList({"a.txt 1"}));
    ASSERT_EQ(m_emu.requests(kDeletePage).size(), 1);
    EXPECT_EQ(m_emu.requests(kDeletePage).first().param(QStringLiteral("moveTotrashFolder")), QStringLiteral("true"));
    EXPECT_EQ(serverTree(S), QStringList());
}

}  // namespace
