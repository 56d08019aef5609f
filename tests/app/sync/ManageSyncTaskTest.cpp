// The sync task manager against the emulator: the task list file (first
// start, older and newer versions, stored paths, duplicates, rows that went
// missing), creating and removing tasks, the path questions of the panes,
// when tasks are due and the scheduler that runs them one at a time, sync
// now, and the stop at log-off.
#include "../shell/RecordingNeighbours.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "sync/ManageMonitorLocalPaths.h"
#include "sync/ManageSyncTask.h"
#include "sync/SyncClock.h"
#include "sync/SyncTaskStates.h"
#include "sync/SyncTransferWndController.h"

#include <ChildProcess.h>
#include <CurlHandleController.h>
#include <GuiApplication.h>
#include <ScriptedPresenter.h>
#include <SyncHarness.h>
#include <ZoneGuard.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using foldersync::ManageSyncTask;
using foldersync::SyncTask;

bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A manager that records the order in which passes start.
class RecordingManager : public ManageSyncTask {
public:
    RecordingManager() = default;
    // The scheduler's and the passes' threads call the override below: they
    // end before it goes (the manager's own destructor ends them after this
    // part of the object is gone, while a pass may still report its end).
    ~RecordingManager() override { stopDoScheduleTaskThread(); }
    void passMessageDelegate(SyncTask* task, const QString& text, bool starting) override {
        if (starting) {
            std::lock_guard<std::mutex> guard(m_startsMutex);
            m_starts << task->taskName();
        }
        ManageSyncTask::passMessageDelegate(task, text, starting);
    }
    QStringList starts() const {
        std::lock_guard<std::mutex> guard(m_startsMutex);
        return m_starts;
    }

private:
    mutable std::mutex m_startsMutex;
    QStringList m_starts;
};

class ManageSyncTaskTest : public vlmtest::SyncHarness {
protected:
    // Files written a moment ago count as still being written: the test's
    // files are made an hour old (or secondsBack).
    static void age(const QString& root, int secondsBack = 3600) {
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        const QDateTime old = QDateTime::currentDateTime().addSecs(-secondsBack);
        while (it.hasNext()) {
            QFile f(it.next());
            f.open(QIODevice::ReadWrite);
            f.setFileTime(old, QFileDevice::FileModificationTime);
        }
    }
    void SetUp() override {
        SyncHarness::SetUp();
        logOn();
        setStrings({{"IDS_TASKNAMEFOR", "Sync Task %d"}});
        // The scheduler stays in its start-up wait unless a test shortens it.
        ManageSyncTask::setScheduleIntervalsForTesting(60000, 60000);
        m_manager = std::make_unique<RecordingManager>();
    }
    void TearDown() override {
        m_manager.reset();
        ManageSyncTask::setScheduleIntervalsForTesting(1000, 2000);
        ManageSyncTask::setLogOffWaitForTesting(30000);
        ManageSyncTask::setPathTablesForTesting(true);
        foldersync::SyncClock::setForTesting({});
        SyncHarness::TearDown();
    }

    static QString listFile() { return FMGlobalFunction::getSyncTaskListDBPath(); }

    // A task record over localRoot(name) and the server folder (both made).
    SyncTaskInfo record(const QString& name, const QString& serverRoot, SyncSchedule type = SyncSchedule::RealTime) {
        SyncTaskInfo info;
        info.setTaskName(name);
        info.setLocalPath(localRoot(name));
        info.setServerPath(serverRoot);
        info.setSchedule(type);
        info.setMTaskState(foldersync::kSyncFinished);
        info.setValidBeginDate(QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
        info.setValidEndDate(QDateTime(QDate(2099, 1, 1), QTime(0, 0)));
        QDir().mkpath(info.localPath());
        EXPECT_EQ(FMGlobalFunction::createServerDir(serverRoot, true), KespNoError);
        return info;
    }
    std::shared_ptr<SyncTask> taskOf(const SyncTaskInfo& info) {
        auto task = std::make_shared<SyncTask>();
        task->setPTaskInfo(info);
        return task;
    }
    std::shared_ptr<SyncTask> save(const SyncTaskInfo& info) {
        auto task = taskOf(info);
        EXPECT_TRUE(m_manager->saveTask(task)) << info.taskName().toStdString();
        return task;
    }
    QString rows(const QString& columns = QStringLiteral("TaskName, SvrPath, TaskState")) const {
        return sqlite3(listFile(), QStringLiteral("select %1 from FMSyncTaskList order by TaskName;").arg(columns));
    }
    // A task list file made by hand with sqlite3 at the version.
    void writeListFile(const QString& sql, int version) {
        QFile::remove(listFile());
        QDir().mkpath(QFileInfo(listFile()).path());
        const QString out = sqlite3(listFile(), sql + QStringLiteral(" PRAGMA user_version=%1;").arg(version));
        ASSERT_TRUE(out.isEmpty()) << out.toStdString();
    }

    std::unique_ptr<RecordingManager> m_manager;
};

const QString kV2Table = QStringLiteral(
    "create table FMSyncTaskList (TaskName nvarchar(1024) COLLATE NOCASE, SvrPath nvarchar(1024) COLLATE NOCASE, "
    "LocalPath nvarchar(1024) COLLATE NOCASE, LastRefreshSvrPathDate double, FileFilter nvarchar(1024), FolderFilter "
    "nvarchar(1024), ValidBeginDate double, ValidEndDate double, Dating double, ResumeDate double, BackupDate double, "
    "TaskType integer, SyncAttributeType integer, SyncOverwriteType integer, PeriodicallyHour integer, "
    "PeriodicallyMin integer, TaskState integer, SaveCopy integer, ShowDeleteMessage integer, NeedResumeTask integer, "
    "HasSync integer, NeedCompareSubSvrPath nvarchar(1024));");

// ------------------------------------------------------------ the list file

TEST_F(ManageSyncTaskTest, AFirstStartMakesAnEmptyVersion2List) {
    QFile::remove(listFile());
    m_manager->initSyncTaskList();
    EXPECT_TRUE(m_manager->tasks().isEmpty());
    EXPECT_EQ(sqlite3(listFile(), "PRAGMA user_version; select count(*) from FMSyncTaskList;"), "2\n0");
}

TEST_F(ManageSyncTaskTest, OlderListsAreRewrittenNewerOnesLeftAlone) {
    // Version 1: no NeedCompareSubSvrPath; read, then stored again at 2.
    writeListFile(QStringLiteral("create table FMSyncTaskList (TaskName nvarchar(1024), SvrPath nvarchar(1024), "
                                 "LocalPath nvarchar(1024), LastRefreshSvrPathDate double, FileFilter text, "
                                 "FolderFilter text, ValidBeginDate double, ValidEndDate double, Dating double, "
                                 "ResumeDate double, BackupDate double, TaskType integer, SyncAttributeType integer, "
                                 "SyncOverwriteType integer, PeriodicallyHour integer, PeriodicallyMin integer, "
                                 "TaskState integer, SaveCopy integer, ShowDeleteMessage integer, NeedResumeTask "
                                 "integer, HasSync integer);"
                                 "insert into FMSyncTaskList (TaskName, SvrPath, LocalPath, TaskType, TaskState) "
                                 "values ('Old', '/Old', '/home/x/Old', 1, 4);"),
                  1);
    m_manager->initSyncTaskList();
    ASSERT_EQ(m_manager->tasks().size(), 1);
    EXPECT_EQ(m_manager->tasks()[0]->pTaskInfo().strNeedCompareSubSvrPath(), "");
    EXPECT_EQ(sqlite3(listFile(), "PRAGMA user_version; select TaskName, TaskType from FMSyncTaskList;"), "2\nOld|1");
    m_manager->stopDoScheduleTaskThread();

    // Version 3, from a later program: read, and never rewritten (not even
    // by the save at log-off, which finds its row).
    writeListFile(kV2Table + QStringLiteral("insert into FMSyncTaskList (TaskName, SvrPath, LocalPath, TaskType, "
                                            "TaskState, ShowDeleteMessage, HasSync) values ('New', '/New', "
                                            "'/home/x/New', 1, 4, 1, 1);"),
                  3);
    const QByteArray before = fileBytes(listFile());
    m_manager->initSyncTaskList();
    ASSERT_EQ(m_manager->tasks().size(), 1);
    EXPECT_EQ(fileBytes(listFile()), before);
    // The confirmation of deletions and the sync mark are read back.
    EXPECT_TRUE(m_manager->tasks()[0]->pTaskInfo().bShowDeleteMessage());
    EXPECT_TRUE(m_manager->tasks()[0]->pTaskInfo().bHasSync());
    EXPECT_EQ(sqlite3(listFile(), "PRAGMA user_version;"), "3");
}

TEST_F(ManageSyncTaskTest, StoredRowsAreRepairedOnLoad) {
    writeListFile(
        kV2Table + QStringLiteral("insert into FMSyncTaskList (TaskName, SvrPath, LocalPath, TaskState) values "
                                  "('A', '\\Docs\\Work', '/l/a', 3), ('B', '/Docs', '/l/b', 6), "
                                  "('C', '//ann/Shared', '/l/c', 5), ('c', '/Other', '/l/c2', 4);"),
        2);
    m_manager->initSyncTaskList();
    const auto tasks = m_manager->tasks();
    ASSERT_EQ(tasks.size(), 3);  // "c" differs from "C" in case only
    QStringList seen;
    for (const auto& task : tasks) {
        const SyncTaskInfo info = task->pTaskInfo();
        seen << QStringLiteral("%1 %2 %3 %4")
                    .arg(info.taskName(), info.serverPath(), task->pSyncPath().strSvrPath())
                    .arg(info.mTaskState());
    }
    // A stored "\" path reaches the task and its pair in server form; a
    // pass that was running or waiting when the program ended is over.
    EXPECT_EQ(seen, QStringList({"A /Docs/Work /Docs/Work 0", "B /Docs /Docs 0", "C //ann/Shared //ann/Shared 5"}));
    for (const auto& task : tasks) EXPECT_EQ(task->delegate(), m_manager.get());
}

TEST_F(ManageSyncTaskTest, SavingInsertsARowThatWentMissing) {
    m_manager->initSyncTaskList();
    save(record("Work", "/Documents/Work", SyncSchedule::Daily));
    save(record("Other", "/Documents/Other", SyncSchedule::Daily));
    sqlite3(listFile(), "delete from FMSyncTaskList where TaskName='Other';");
    EXPECT_TRUE(m_manager->saveTaskListToDB());
    EXPECT_EQ(rows("TaskName"), "Other\nWork");
    // A one-row write inserts too.
    sqlite3(listFile(), "delete from FMSyncTaskList;");
    EXPECT_TRUE(m_manager->updateTaskInfoForDB(m_manager->GetTaskByName("Work")));
    EXPECT_EQ(rows("TaskName"), "Work");
}

TEST_F(ManageSyncTaskTest, AListThatCannotBeOpenedLeavesAnEmptyListAndRefusesNewTasks) {
    QFile::remove(listFile());
    QDir().mkpath(listFile());  // a folder in the file's place
    m_manager->initSyncTaskList();
    EXPECT_TRUE(m_manager->tasks().isEmpty());
    EXPECT_FALSE(m_manager->saveTask(taskOf(record("Work", "/Documents/Work", SyncSchedule::Daily))));
    EXPECT_TRUE(m_manager->tasks().isEmpty());
    EXPECT_FALSE(m_manager->saveTaskListToDB());
}

// A damaged list (garbage, a database cut short before its only task) is
// kept beside itself, the user is told once (event log and a message), and a
// fresh list lets tasks be set up again.
TEST_F(ManageSyncTaskTest, ADamagedListIsKeptAsideTheUserToldOnceAndANewListStarted) {
    vlmtest::guiApplication();
    setStrings(
        {{"IDS_TASKNAMEFOR", "Sync Task %d"}, {"msgStoreDamagedSyncTasks", "Task list damaged, %d read, kept as %@."}});
    m_manager->initSyncTaskList();
    save(record("Work", "/Documents/Work", SyncSchedule::Daily));
    m_manager->setBLogOff(true);
    m_manager->stopDoScheduleTaskThread();
    const QByteArray sound = fileBytes(listFile());
    ASSERT_GT(sound.size(), 2048);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    for (const Case& c : {Case{"garbage", QByteArray(3000, 'x')}, Case{"cut short", sound.left(sound.size() / 2)}}) {
        vlmtest::ScriptedPresenter presenter;
        presenter.answer(0);  // OK
        const QString kept = listFile() + QStringLiteral(".damaged");
        QFile::remove(kept);
        ASSERT_TRUE(vlmtest::writeFile(listFile(), c.bytes));
        m_manager->initSyncTaskList();
        EXPECT_TRUE(m_manager->tasks().isEmpty()) << c.name;
        EXPECT_EQ(fileBytes(kept), c.bytes) << c.name;
        const QString told = QStringLiteral("Task list damaged, 0 read, kept as ") + kept + QStringLiteral(".");
        EXPECT_TRUE(waitFor(
            [&] {
                QCoreApplication::processEvents();
                return !presenter.shown().empty();
            },
            10000))
            << c.name;
        ASSERT_EQ(presenter.shown().size(), 1u) << c.name;
        EXPECT_EQ(presenter.shown()[0].informative, told) << c.name;
        EXPECT_EQ(QString::fromUtf8(fileBytes(FMGlobalFunction::getSyncTaskEventLogFilePath())).count(told), 1)
            << c.name;
        // The new list holds new tasks; a later logon says nothing more.
        save(record("Work", "/Documents/Work", SyncSchedule::Daily));
        EXPECT_EQ(rows("TaskName"), "Work") << c.name;
        m_manager->setBLogOff(true);
        m_manager->stopDoScheduleTaskThread();
        m_manager->initSyncTaskList();
        EXPECT_EQ(m_manager->tasks().size(), 1) << c.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(presenter.shown().size(), 1u) << c.name;
        m_manager->setBLogOff(true);
        m_manager->stopDoScheduleTaskThread();
        QFile::remove(FMGlobalFunction::getSyncTaskEventLogFilePath());
    }
}

// -------------------------------------------------------- names, new tasks

TEST_F(ManageSyncTaskTest, NamesAndOverlappingRoots) {
    m_manager->initSyncTaskList();
    EXPECT_EQ(m_manager->CreateRandomName(), "Sync Task 0");
    save(record("Sync Task 0", "/Documents/Work", SyncSchedule::Daily));
    EXPECT_EQ(m_manager->CreateRandomName(), "Sync Task 1");
    EXPECT_TRUE(m_manager->existTaskInTaskList("sync task 0"));
    EXPECT_FALSE(m_manager->GetTaskByName("sync task 0"));

    struct Case {
        const char* local;  // below the home's Sync folder
        const char* server;
        bool accepted;
    };
    const Case cases[] = {
        {"Sync Task 0/inner", "/Elsewhere", false},   // local root inside another's
        {"", "/Elsewhere2", false},                   // local root holding another's
        {"X", "/documents/work/sub", false},          // server root inside (any case)
        {"Y", "/Documents", false},                   // server root holding another's
        {"Sync Task 0 2", "/Documents/Work2", true},  // sibling prefixes overlap nothing
    };
    int n = 10;
    for (const Case& c : cases) {
        SyncTaskInfo info;
        info.setTaskName(QStringLiteral("Case %1").arg(n++));
        info.setLocalPath(m_home.path() + QStringLiteral("/Sync/") + QString::fromUtf8(c.local));
        info.setLocalPath(QDir::cleanPath(info.localPath()));
        info.setServerPath(QString::fromUtf8(c.server));
        info.setSchedule(SyncSchedule::Daily);
        EXPECT_EQ(m_manager->saveTask(taskOf(info)), c.accepted) << c.local << " " << c.server;
    }
    // A name taken in another case, or none at all, is refused.
    SyncTaskInfo twin = record("SYNC TASK 0", "/Fresh", SyncSchedule::Daily);
    twin.setLocalPath(localRoot("Fresh"));
    EXPECT_FALSE(m_manager->saveTask(taskOf(twin)));
    twin.setTaskName(QStringLiteral(""));
    EXPECT_FALSE(m_manager->saveTask(taskOf(twin)));
}

TEST_F(ManageSyncTaskTest, AllHundredNamesTakenGivesNoName) {
    m_manager->initSyncTaskList();
    ManageSyncTask::setPathTablesForTesting(false);
    for (int i = 0; i < 100; ++i) {
        SyncTaskInfo info;
        info.setTaskName(QStringLiteral("Sync Task %1").arg(i));
        info.setLocalPath(QStringLiteral("/nonexistent/l%1").arg(i));
        info.setServerPath(QStringLiteral("/s%1").arg(i));
        m_manager->addTaskToList(info, 2);
    }
    EXPECT_EQ(m_manager->CreateRandomName(), "");
}

TEST_F(ManageSyncTaskTest, ARealTimeTaskIsQueuedWhenSaved) {
    m_manager->initSyncTaskList();
    auto daily = save(record("Daily", "/Documents/Daily", SyncSchedule::Daily));
    auto live = save(record("Live", "/Documents/Live", SyncSchedule::RealTime));
    EXPECT_EQ(m_manager->waitingTaskList(), QList<std::shared_ptr<SyncTask>>({live}));
    EXPECT_EQ(live->pTaskInfo().mTaskState(), foldersync::kSyncWaiting);
    EXPECT_EQ(rows("TaskName, TaskType"), "Daily|1\nLive|0");
}

// ------------------------------------------------------------------ removal

TEST_F(ManageSyncTaskTest, RemovalDestroysTheRowAndBothDatabasesButNotUnderALivePass) {
    m_manager->initSyncTaskList();
    auto task = save(record("Work", "/Documents/Work", SyncSchedule::Daily));
    const QString pathDB = FMGlobalFunction::getSyncTaskPathDBPath("Work");
    const QString monitorDB = FMGlobalFunction::getSyncTaskPathDBPath("Work_Monitor");
    ASSERT_TRUE(QFileInfo::exists(pathDB));
    FMManagerSQLite::openMonitorLocalTableDB(monitorDB);
    ASSERT_TRUE(QFileInfo::exists(monitorDB));

    // A pass thread that has not ended yet keeps the task.
    task->setPStartBackupThread(QThread::currentThread());
    EXPECT_FALSE(m_manager->removeTaskFromTaskList("Work"));
    EXPECT_TRUE(m_manager->GetTaskByName("Work"));
    EXPECT_TRUE(QFileInfo::exists(pathDB));
    task->setPStartBackupThread(nullptr);

    EXPECT_TRUE(m_manager->removeTaskFromTaskList("Work"));
    EXPECT_FALSE(m_manager->GetTaskByName("Work"));
    EXPECT_FALSE(QFileInfo::exists(pathDB));
    EXPECT_FALSE(QFileInfo::exists(monitorDB));
    EXPECT_EQ(rows(), "");
    // The next logon does not see it.
    m_manager->stopDoScheduleTaskThread();
    m_manager->initSyncTaskList();
    EXPECT_TRUE(m_manager->tasks().isEmpty());
}

// A list window whose row button the test presses.
class ScriptedListWindow : public foldersync::ManagerSyncTaskWindow {
public:
    QString name;
    int button = 0;
    int state = 0;
    QStringList redrawn;
    QString selectedTaskName() const override { return name; }
    int clickedButton() const override { return button; }
    int wantedState() const override { return state; }
    void refrsehTaskListView(const QString& taskName) override { redrawn << taskName; }
    void refreshManageTaskViewControllerDelegate(const QString&) override {}
    void runModal() override {}
};

TEST_F(ManageSyncTaskTest, RowButtonsOfTheListWindow) {
    m_manager->initSyncTaskList();
    auto task = save(record("Work", "/Documents/Work", SyncSchedule::Daily));
    ScriptedListWindow window;
    window.name = QStringLiteral("Work");

    // Disable: the state is stored, a running pass would stop.
    window.state = foldersync::kSyncDisableStatus;
    EXPECT_TRUE(m_manager->ManagerSyncTaskDelegate(&window));
    EXPECT_EQ(task->pTaskInfo().mTaskState(), foldersync::kSyncDisableStatus);
    EXPECT_TRUE(task->bStop());
    EXPECT_EQ(task->watchStops(), 1);
    EXPECT_EQ(window.redrawn, QStringList({"Work"}));
    EXPECT_EQ(rows("TaskName, TaskState"), "Work|5");
    // Sync now of a disabled task does nothing.
    window.button = 1;
    EXPECT_TRUE(m_manager->ManagerSyncTaskDelegate(&window));
    EXPECT_FALSE(task->IsSyncTaskWorking());
    // Enable.
    window.button = 0;
    window.state = foldersync::kSyncReady;
    EXPECT_TRUE(m_manager->ManagerSyncTaskDelegate(&window));
    EXPECT_EQ(rows("TaskName, TaskState"), "Work|0");

    // Delete: refused while a pass thread lives, then done.
    window.button = 3;
    task->setPStartBackupThread(QThread::currentThread());
    EXPECT_FALSE(m_manager->ManagerSyncTaskDelegate(&window));
    EXPECT_TRUE(m_manager->GetTaskByName("Work"));
    task->setPStartBackupThread(nullptr);
    EXPECT_TRUE(m_manager->ManagerSyncTaskDelegate(&window));
    EXPECT_FALSE(m_manager->GetTaskByName("Work"));
    EXPECT_EQ(rows(), "");
    // A name no task bears, or no window: nothing, YES.
    EXPECT_TRUE(m_manager->ManagerSyncTaskDelegate(&window));
    EXPECT_TRUE(m_manager->ManagerSyncTaskDelegate(nullptr));
}

// The restore window disables the task that holds its folder: a real-time
// task's pass ends disabled and its watch with it (the restore's moves are
// no user's changes); the state given back starts the watch again.
TEST_F(ManageSyncTaskTest, ARealTimeTaskDisabledForARestoreEndsItsPassAndItsWatch) {
    vlmtest::guiApplication();
    m_manager->initSyncTaskList();
    writeLocal("a.txt", "one", "Work");
    auto task = save(record("Work", "/Documents/Work", SyncSchedule::RealTime));
    // Listings slow enough that the pass still compares when it is disabled
    // (the stop cancels the request under way).
    m_emu.setDelay(QStringLiteral("/api/file/GetFolderFileList.aspx"), 3000);
    ASSERT_TRUE(m_manager->StartBackupByUser("Work", false));
    ASSERT_TRUE(
        waitFor([&] { return task->isWatching() && task->pTaskInfo().mTaskState() == foldersync::kSyncRunning; }));

    m_manager->SetSyncTaskState(localRoot("Work") + QStringLiteral("/a.txt"), true, foldersync::kSyncDisableStatus);
    EXPECT_FALSE(task->IsSyncTaskWorking());
    EXPECT_EQ(task->pTaskInfo().mTaskState(), foldersync::kSyncDisableStatus);
    EXPECT_FALSE(task->isWatching());
    m_emu.clearFaults();

    m_manager->SetSyncTaskState(localRoot("Work"), true, foldersync::kSyncFinished);
    EXPECT_EQ(task->pTaskInfo().mTaskState(), foldersync::kSyncFinished);
    EXPECT_TRUE(waitFor([&] { return task->isWatching(); }, 10000));
    task->stopWatchEvent();
}

// ------------------------------------------------------------- path queries

TEST_F(ManageSyncTaskTest, PathQuestionsOverManyTasks) {
    m_manager->initSyncTaskList();
    ManageSyncTask::setPathTablesForTesting(false);
    // 200 tasks: /L/t<i> paired with /S/t<i>; t1 has t10..t19 as siblings
    // with a common prefix; "Nested" lies inside t5.
    for (int i = 0; i < 200; ++i) {
        SyncTaskInfo info;
        info.setTaskName(QStringLiteral("t%1").arg(i));
        info.setLocalPath(QStringLiteral("/L/t%1").arg(i));
        info.setServerPath(QStringLiteral("/S/t%1").arg(i));
        info.setMTaskState(foldersync::kSyncFinished);
        m_manager->addTaskToList(info, 2);
    }
    m_manager->GetTaskByName("t7")->setTaskState(foldersync::kSyncRunning);
    SyncTaskInfo nested;
    nested.setTaskName(QStringLiteral("Nested"));
    nested.setLocalPath(QStringLiteral("/L/t5/deep"));
    nested.setServerPath(QStringLiteral("/S/t5/deep"));
    nested.setMTaskState(foldersync::kSyncDisableStatus);
    m_manager->addTaskToList(nested, 2);
    const QString cache = foldersync::SyncPath::cacheFolderName();

    struct Case {
        QString path;
        bool bLocal;
        bool isSyncPath;
        QString root;  // null: none
        int state;
    };
    const QList<Case> cases = {
        {"/L/t1/a.txt", true, true, "/L/t1", 4},
        {"/L/t1", true, true, "/L/t1", 4},
        {"/L/t199/x", true, true, "/L/t199", 4},
        {"/L/t1x", true, false, QString(), 0},               // a sibling sharing the prefix
        {"/l/t1/a.txt", true, false, QString(), 0},          // local paths keep their case
        {"/s/T1/A.TXT", false, true, "/S/t1", 4},            // server paths do not
        {"/S/t12", false, true, "/S/t12", 4},                // not t1's
        {"/L/t5/deep/f", true, true, "/L/t5/deep", 5},       // the deepest root answers
        {"/L/t5/deeper", true, true, "/L/t5", 4},            // a prefix is no parent
        {"/L/t3/" + cache + "/x", true, false, "/L/t3", 4},  // the cache is no sync path
        {"/S/t7/f", false, true, "/S/t7", 3},
        {"/Elsewhere", false, false, QString(), 0},
    };
    for (const Case& c : cases) {
        const std::string at = c.path.toStdString();
        EXPECT_EQ(m_manager->IsSyncTaskPath(c.path, c.bLocal), c.isSyncPath) << at;
        EXPECT_EQ(m_manager->getSyncTaskRootPath(c.path, c.bLocal), c.root) << at;
        EXPECT_EQ(m_manager->GetSyncTaskState(c.path, c.bLocal), c.state) << at;
    }
    EXPECT_TRUE(m_manager->IsSyncCachePath("/L/t3/" + cache + "/x", true));
    EXPECT_FALSE(m_manager->IsSyncCachePath("/L/t3/x", true));
    EXPECT_TRUE(m_manager->isSynctTaskCreatePath("/s/t9", false));
    EXPECT_FALSE(m_manager->isSynctTaskCreatePath("/S/t9/x", false));
    // A running task refuses the user's changes; others allow them.
    EXPECT_FALSE(m_manager->canProceedUserAction("/S/T7/f", false));
    EXPECT_TRUE(m_manager->IsSyncRunning("/S/T7/f", false));
    EXPECT_TRUE(m_manager->canProceedUserAction("/S/t8/f", false));
    EXPECT_TRUE(m_manager->canProceedUserAction("/Elsewhere", false));

    // A restore disables the task that holds the folder, not its prefix twin.
    m_manager->SetSyncTaskState("/L/t1/sub", true, foldersync::kSyncDisableStatus);
    EXPECT_EQ(m_manager->GetTaskByName("t1")->pTaskInfo().mTaskState(), foldersync::kSyncDisableStatus);
    EXPECT_EQ(m_manager->GetTaskByName("t10")->pTaskInfo().mTaskState(), foldersync::kSyncFinished);
    m_manager->SetSyncTaskState("/L/t1/sub", true, foldersync::kSyncWaiting);
    EXPECT_EQ(m_manager->GetTaskByName("t1")->pTaskInfo().mTaskState(), foldersync::kSyncReady);

    // At log-off every walk answers NO at once.
    m_manager->setBLogOff(true);
    EXPECT_FALSE(m_manager->canProceedUserAction("/S/t8/f", false));
}

// ------------------------------------------------------------- due or not

struct DueCase {
    const char* what;
    SyncSchedule type;
    int state;
    QDateTime dating;
    QDateTime backup;
    QDateTime now;
    bool due;
    QDateTime validEnd = QDateTime(QDate(2099, 1, 1), QTime(0, 0));
    bool startedSinceLogon = true;
};

// The due rules of scheduled tasks written again in python3, with the
// zone's own rules (zoneinfo), on wall-clock times of Europe/Berlin: one
// line per case "type state dating backup now validEnd started", 1 or 0
// back per line.
const char kDueOracle[] = R"(
import sys
from datetime import datetime, timedelta
from zoneinfo import ZoneInfo
zone = ZoneInfo('Europe/Berlin')
def at(text):
    return datetime.strptime(text, '%Y-%m-%dT%H:%M:%S.%f').replace(tzinfo=zone).timestamp()
for line in open(sys.argv[1]):
    f = line.split()
    kind, state, started = int(f[0]), int(f[1]), f[6] == '1'
    dating, backup, now, end = at(f[2]), at(f[3]), at(f[4]), at(f[5])
    begin = at('2026-03-01T00:00:00.000')
    due = False
    local_now = datetime.fromtimestamp(now, zone)
    minute = now - local_now.second
    if kind == 0:
        due = (not started and state not in (5, 1, 2)) or state == 0
    elif kind == 3 and begin <= backup <= end and backup >= dating:
        due = False
    elif minute < begin or minute > end:
        due = False
    elif kind in (1, 3):
        if dating < begin:
            due = False
        elif state == 9:
            due = minute >= dating
        elif backup > dating and backup - dating < 86400:
            due = False
        else:
            due = minute > dating
    elif kind == 2:
        due = datetime.fromtimestamp(minute, zone).weekday() == datetime.fromtimestamp(dating, zone).weekday() and minute > dating
    elif kind == 4:
        due = minute >= dating
    print(1 if due else 0)
)";

TEST_F(ManageSyncTaskTest, WhenATaskIsDue) {
    // Under a zone with summer time: 29 March 2026 02:00 becomes 03:00.
    vlmtest::ZoneGuard zone("Europe/Berlin");
    m_manager->initSyncTaskList();
    const auto t = [](int day, int h, int m, int s, int ms = 0) {
        return QDateTime(QDate(2026, 3, day), QTime(h, m, s, ms));
    };
    const QDateTime yesterday = t(22, 9, 5, 0);
    const QList<DueCase> cases = {
        // daily: the minute of now (seconds dropped, fraction kept) against the date
        {"09:00:30 at 09:00:45", SyncSchedule::Daily, 4, t(23, 9, 0, 30), yesterday, t(23, 9, 0, 45, 500), false},
        {"09:00:30 at 09:01:00", SyncSchedule::Daily, 4, t(23, 9, 0, 30), yesterday, t(23, 9, 1, 0), true},
        {"09:00:00 at 09:00:00.5", SyncSchedule::Daily, 4, t(23, 9, 0, 0), yesterday, t(23, 9, 0, 0, 500), true},
        {"ended 09:00:10, not moved on", SyncSchedule::Daily, 4, t(23, 9, 0, 0), t(23, 9, 0, 10), t(23, 9, 5, 0),
         false},
        {"ended with an error", SyncSchedule::Daily, 9, t(23, 9, 0, 0), yesterday, t(23, 9, 1, 0), true},
        {"an error before its time", SyncSchedule::Daily, 9, t(23, 9, 0, 0), yesterday, t(23, 8, 59, 0), false},
        {"validity ended yesterday", SyncSchedule::Daily, 4, t(23, 9, 0, 0), yesterday, t(23, 9, 1, 0), false,
         t(22, 0, 0, 0)},
        // weekly: the 29th is a Sunday, as the 22nd
        {"weekly, same weekday", SyncSchedule::Weekly, 4, t(22, 9, 0, 0), t(15, 9, 0, 0), t(29, 9, 0, 10), true},
        {"weekly, another weekday", SyncSchedule::Weekly, 4, t(22, 9, 0, 0), t(15, 9, 0, 0), t(30, 9, 0, 10), false},
        // once: a run inside its validity, not before its date, was the one
        {"once, done", SyncSchedule::OneTime, 4, t(23, 9, 0, 0), t(23, 9, 0, 5), t(25, 9, 0, 0), false},
        {"once, due", SyncSchedule::OneTime, 4, t(23, 9, 0, 0), yesterday, t(23, 9, 1, 0), true},
        {"periodic, at its minute", SyncSchedule::Periodically, 4, t(23, 9, 0, 0), yesterday, t(23, 9, 0, 5), true},
        {"periodic, before", SyncSchedule::Periodically, 4, t(23, 9, 0, 0), yesterday, t(23, 8, 59, 59), false},
        // across the change of clock: 03:00:30 is the first valid minute
        {"summer time 03:00:30 at 03:00:45", SyncSchedule::Daily, 4, t(29, 3, 0, 30), t(28, 3, 1, 0), t(29, 3, 0, 45),
         false},
        {"summer time 03:00:30 at 03:01", SyncSchedule::Daily, 4, t(29, 3, 0, 30), t(28, 3, 1, 0), t(29, 3, 1, 0),
         true},
        // real time
        {"real time, finished, after logon", SyncSchedule::RealTime, 4, t(23, 9, 0, 0), yesterday, t(23, 9, 0, 0), true,
         QDateTime(QDate(2099, 1, 1), QTime(0, 0)), false},
        {"real time, finished, scheduled once", SyncSchedule::RealTime, 4, t(23, 9, 0, 0), yesterday, t(23, 9, 0, 0),
         false},
        {"real time, ready", SyncSchedule::RealTime, 0, t(23, 9, 0, 0), yesterday, t(23, 9, 0, 0), true},
        {"real time, disabled, after logon", SyncSchedule::RealTime, 5, t(23, 9, 0, 0), yesterday, t(23, 9, 0, 0),
         false, QDateTime(QDate(2099, 1, 1), QTime(0, 0)), false},
    };
    // The oracle's answers first.
    QTemporaryDir scratch;
    QFile table(scratch.filePath("cases.txt"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    const auto iso = [](const QDateTime& d) { return d.toString("yyyy-MM-ddTHH:mm:ss.zzz"); };
    for (const DueCase& c : cases)
        table.write(QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                        .arg(int(c.type))
                        .arg(c.state)
                        .arg(iso(c.dating), iso(c.backup), iso(c.now), iso(c.validEnd))
                        .arg(c.startedSinceLogon ? 1 : 0)
                        .toUtf8());
    table.close();
    QFile script(scratch.filePath("due.py"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(kDueOracle);
    script.close();
    QByteArray out;
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("python3 '%1' '%2'").arg(script.fileName(), table.fileName()), &out),
              0)
        << out.toStdString();
    const QList<QByteArray> oracle = out.trimmed().split('\n');
    ASSERT_EQ(oracle.size(), cases.size()) << out.toStdString();
    int i = 0;
    for (const DueCase& c : cases) {
        EXPECT_EQ(oracle[i++] == "1", c.due) << "oracle: " << c.what;
        SyncTaskInfo info;
        info.setTaskName(QStringLiteral("T"));
        info.setSchedule(c.type);
        info.setMTaskState(c.state);
        info.setDating(c.dating);
        info.setBackupDate(c.backup);
        info.setValidBeginDate(t(1, 0, 0, 0));
        info.setValidEndDate(c.validEnd);
        auto task = taskOf(info);
        task->setBStartRealTimeTaskByLogon(c.startedSinceLogon);
        const QDateTime now = c.now;
        foldersync::SyncClock::setForTesting([now] { return now; });
        EXPECT_EQ(m_manager->nowDating(task), c.due) << c.what;
        if (c.state == 9 && c.due) {
            EXPECT_EQ(task->pTaskInfo().mTaskState(), 0) << c.what;
        }
    }
    // An error retry decides alone.
    SyncTaskInfo retry;
    retry.setTaskName(QStringLiteral("R"));
    retry.setSchedule(SyncSchedule::Daily);
    retry.setBResumeTask(true);
    retry.setResumeDate(t(23, 9, 0, 0));
    foldersync::SyncClock::setForTesting([&] { return t(23, 9, 0, 1); });
    EXPECT_TRUE(m_manager->nowDating(taskOf(retry)));
    foldersync::SyncClock::setForTesting([&] { return t(23, 8, 59, 59); });
    EXPECT_FALSE(m_manager->nowDating(taskOf(retry)));
    // Nothing is due while the user's refresh waits.
    m_manager->setWaitingRefreshByUser(true);
    SyncTaskInfo ready;
    ready.setTaskName(QStringLiteral("Ready"));
    EXPECT_FALSE(m_manager->nowDating(taskOf(ready)));
}

// --------------------------------------------------------------- scheduler

TEST_F(ManageSyncTaskTest, DueTasksRunOneAfterAnotherInListOrder) {
    // Noon tomorrow: every date of the test on one day, and the files (an
    // hour old) long written.
    const QDateTime now(QDate::currentDate().addDays(1), QTime(12, 0, 30));
    foldersync::SyncClock::setForTesting([now] { return now; });
    ManageSyncTask::setScheduleIntervalsForTesting(2, 20);
    m_manager->initSyncTaskList();
    const QDateTime earlier = now.addSecs(-3600);
    const auto scheduled = [&](const char* name, SyncSchedule type, const QDateTime& dating) {
        SyncTaskInfo info =
            record(QString::fromUtf8(name), QStringLiteral("/Documents/") + QString::fromUtf8(name), type);
        info.setDating(dating);
        info.setBackupDate(now.addDays(-8));
        info.setPeriodicallyHour(1);
        save(info);
    };
    QDir().mkpath(localRoot("Daily"));
    writeLocal("a.txt", "daily's file", "Daily");
    age(localRoot("Daily"));
    scheduled("Daily", SyncSchedule::Daily, earlier);
    scheduled("Weekly", SyncSchedule::Weekly, earlier);
    scheduled("Once", SyncSchedule::OneTime, earlier);
    scheduled("Periodic", SyncSchedule::Periodically, earlier);

    ASSERT_TRUE(waitFor([&] {
        if (m_manager->starts().size() < 4) return false;
        for (const auto& task : m_manager->tasks())
            if (task->pTaskInfo().mTaskState() != foldersync::kSyncFinished || task->IsSyncTaskWorking()) return false;
        return true;
    }));
    EXPECT_EQ(m_manager->starts(), QStringList({"Daily", "Weekly", "Once", "Periodic"}));
    EXPECT_EQ(serverTree("/Documents/Daily"), QStringList({"a.txt 12"}));
    // Each ran once: its next date moved on, its row written.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(m_manager->starts().size(), 4);
    EXPECT_EQ(rows("TaskName, TaskState"), "Daily|4\nOnce|4\nPeriodic|4\nWeekly|4");
    m_emu.expectNoViolations();
}

TEST_F(ManageSyncTaskTest, SyncNowQueuesBehindARunningPassAndRefusesTheRunningAndDisabledTask) {
    ManageSyncTask::setScheduleIntervalsForTesting(2, 20);  // the scheduler starts the queued task
    m_manager->initSyncTaskList();
    SyncTaskInfo slowInfo = record("Slow", "/Documents/Slow", SyncSchedule::Daily);
    auto slow = save(slowInfo);
    auto other = save(record("Other", "/Documents/Other", SyncSchedule::Daily));
    SyncTaskInfo offInfo = record("Off", "/Documents/Off", SyncSchedule::Daily);
    offInfo.setMTaskState(foldersync::kSyncDisableStatus);
    auto off = save(offInfo);
    m_emu.setDelay(QStringLiteral("/api/file/GetFolderFileList.aspx"), 300);

    EXPECT_TRUE(m_manager->StartBackupByUser("Slow", false));
    ASSERT_TRUE(waitFor([&] { return slow->pTaskInfo().mTaskState() == foldersync::kSyncRunning; }));
    // The user stops the running pass; a second sync now must not undo it.
    slow->setBStop(true);
    EXPECT_FALSE(m_manager->StartBackupByUser("Slow", false));
    EXPECT_TRUE(slow->bStop());
    // Another task waits its turn.
    EXPECT_TRUE(m_manager->StartBackupByUser("Other", false));
    EXPECT_EQ(other->pTaskInfo().mTaskState(), foldersync::kSyncWaiting);
    EXPECT_TRUE(m_manager->findTaskFromWaitList(other));
    // A disabled task stays disabled.
    EXPECT_FALSE(m_manager->StartBackupByUser("Off", false));
    EXPECT_EQ(off->pTaskInfo().mTaskState(), foldersync::kSyncDisableStatus);
    EXPECT_FALSE(m_manager->StartBackupByUser("Nobody", false));

    ASSERT_TRUE(waitFor([&] { return other->pTaskInfo().mTaskState() == foldersync::kSyncFinished; }));
    EXPECT_EQ(m_manager->starts(), QStringList({"Slow", "Other"}));
    EXPECT_EQ(off->pTaskInfo().mTaskState(), foldersync::kSyncDisableStatus);
    m_emu.clearFaults();
}

// The start-up wait lasts an hour here and the log-off waits for the
// scheduler for two: only a stop that wakes the wait lets the log-off end.
TEST_F(ManageSyncTaskTest, LogOffInTheStartUpWaitEndsAtOnce) {
    ManageSyncTask::setScheduleIntervalsForTesting(60000, 60000);
    ManageSyncTask::setLogOffWaitForTesting(2 * 3600 * 1000);
    m_manager->initSyncTaskList();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_manager->setBLogOff(true);
    m_manager->stopDoScheduleTaskThread();
}

// The open-file cache watch is handed on: started at logon, stopped at
// log-off, its rows forwarded; without a watch the forwards answer nothing.
TEST_F(ManageSyncTaskTest, TheCacheWatchIsHandedOnAndAbsentAnswersNothing) {
    const QString cached = QStringLiteral("/c/a.txt");
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
    {
        vlmtest::Trace trace;
        auto monitor = std::make_shared<vlmtest::FakeCacheMonitor>(trace);
        Neighbours n;
        n.openFileCacheMonitor = monitor;
        Neighbours::install(n);
        m_manager->initSyncTaskList();
        m_manager->addOpenRemoteFileCahcePathToDB(cached, local, QStringLiteral("/a.txt"), local);
        EXPECT_EQ(m_manager->getOpenRemoteFileModifyDate(cached, true), local);
        m_manager->finishedUploadOpenRemoteFileChacePath(cached, local.addSecs(60), QStringLiteral("/a.txt"),
                                                         local.addSecs(60));
        EXPECT_EQ(m_manager->getOpenRemoteFileModifyDate(cached, true), local.addSecs(60));
        m_manager->setBLogOff(true);
        m_manager->stopDoScheduleTaskThread();
        EXPECT_EQ(trace.calls(),
                  (QStringList{QStringLiteral("cache.createWatchEvent"), QStringLiteral("cache.stopWatchEvent")}));
    }
    Neighbours::install({});
    ASSERT_FALSE(Neighbours::current().openFileCacheMonitor);
    m_manager->addOpenRemoteFileCahcePathToDB(cached, local, QStringLiteral("/a.txt"), local);
    m_manager->finishedUploadOpenRemoteFileChacePath(cached, local, QStringLiteral("/a.txt"), local);
    EXPECT_TRUE(m_manager->getOpenRemoteFileModifyDate(cached, true).isNull());
    EXPECT_TRUE(m_manager->getOpenRemoteFileModifyDate(QStringLiteral("/a.txt"), false).isNull());
}

// Log-off waits for a check of a saved file that the cache watch has under
// way, but no longer than every other wait of the stop: a check that never
// ends is left running.
// A cache watch whose stop, like the program's, waits on the watch's thread
// while a check is under way.
class StuckCacheWatch : public vlmtest::FakeCacheMonitor {
public:
    using FakeCacheMonitor::FakeCacheMonitor;
    std::atomic<bool> stopBlocks{false};
    void stopWatchEvent() override {
        FakeCacheMonitor::stopWatchEvent();
        while (stopBlocks.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

TEST_F(ManageSyncTaskTest, LogOffWaitsForTheCacheWatchsCheckWithinTheBound) {
    vlmtest::Trace trace;
    auto monitor = std::make_shared<StuckCacheWatch>(trace);
    Neighbours n;
    n.openFileCacheMonitor = monitor;
    Neighbours::install(n);

    m_manager->initSyncTaskList();
    monitor->setBusy(true);
    std::thread checker([&] {
        // Ends the check once log-off waits for it: the wait ends with it.
        waitFor([&] { return monitor->finishWaits.load() >= 1; }, 10000);
        monitor->setBusy(false);
    });
    m_manager->setBLogOff(true);
    m_manager->stopDoScheduleTaskThread();
    checker.join();
    EXPECT_EQ(monitor->finishWaits.load(), 1);
    EXPECT_TRUE(monitor->isFinishCactchMonitor());

    ManageSyncTask::setLogOffWaitForTesting(500);
    m_manager->initSyncTaskList();
    monitor->setBusy(true);
    monitor->stopBlocks = true;
    std::atomic<bool> stopped{false};
    std::thread logOff([&] {
        m_manager->setBLogOff(true);
        m_manager->stopDoScheduleTaskThread();
        stopped = true;
    });
    const bool returned = waitFor([&] { return stopped.load(); }, 15000);
    // The check ends after all (and a stop without a bound with it).
    monitor->stopBlocks = false;
    monitor->setBusy(false);
    logOff.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(trace.calls(),
              (QStringList{QStringLiteral("cache.createWatchEvent"), QStringLiteral("cache.stopWatchEvent"),
                           QStringLiteral("cache.createWatchEvent"), QStringLiteral("cache.stopWatchEvent")}));
    Neighbours::install({});
}

// The progress window's view: what reaches it is counted.
class ProgressView : public foldersync::SyncTransferWndView {
public:
    void setWindowTitle(const QString&) override {}
    void setCaptions(const QString&, const QString&, const QString&, const QString&, const QString&, const QString&,
                     const QString&) override {}
    void applyRefresh(const foldersync::SyncTransferWndRefresh&) override { ++applied; }
    void clearFields() override {}
    void closeView() override { ++closed; }
    int applied = 0;
    int closed = 0;
};

bool processUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 30000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// One progress window while shown; a pass's refreshes reach it from the
// pass's thread and the pass's end closes it; then refreshes go nowhere and
// the next showing makes a new window.
TEST_F(ManageSyncTaskTest, TheProgressWindowFollowsThePassAndClosesAtItsEnd) {
    vlmtest::guiApplication();
    std::vector<std::unique_ptr<ProgressView>> views;
    std::vector<std::unique_ptr<foldersync::SyncTransferWndController>> windows;
    foldersync::setSyncTransferWindowMaker([&](const QString& scanMessage) {
        views.push_back(std::make_unique<ProgressView>());
        windows.push_back(std::make_unique<foldersync::SyncTransferWndController>(views.back().get()));
        foldersync::SyncTransferWndController* window = windows.back().get();
        window->setScanMsg(scanMessage);
        window->awakeFromNib();
        window->setBShow(true);
        return window;
    });
    m_manager->showSyncTaskProgressBarView();
    m_manager->showSyncTaskProgressBarView();
    ASSERT_EQ(windows.size(), 1u);

    auto task = taskOf(record("Work", "/Documents/Work", SyncSchedule::Daily));
    const auto fromPass = [&](int type) {
        task->setPrgbarType(type);
        std::thread pass([&] { m_manager->refreshTaskProgressBarDelegate(task.get()); });
        pass.join();
    };
    fromPass(1);
    ASSERT_TRUE(processUntil([&] { return views[0]->applied > 0; }));
    // The end of the pass closes the window on the GUI thread (it used to
    // take the window's lock twice there and hang).
    fromPass(2);
    ASSERT_TRUE(processUntil([&] { return views[0]->closed == 1; }));
    const int applied = views[0]->applied;
    fromPass(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(views[0]->applied, applied);

    m_manager->showSyncTaskProgressBarView();
    ASSERT_EQ(windows.size(), 2u);
    windows[1]->endModalAndCloseView();
    foldersync::setSyncTransferWindowMaker({});
    m_manager->showSyncTaskProgressBarView();
    EXPECT_EQ(windows.size(), 2u);
}

// The log-off comes while the pass waits for the listing of its folder: the
// service holds the listing for twenty minutes, the stall rule and the
// log-off's wait for the pass are longer, so only the log-off's cancel ends
// the request in time; the cancelled request is no failure of the pass.
TEST_F(ManageSyncTaskTest, LogOffMidPassSavesTheListAndTheNextAccountKeepsItsOwn) {
    const QString listPage = QStringLiteral("/api/file/GetFolderFileList.aspx");
    m_manager->initSyncTaskList();
    writeLocal("a.txt", "one", "Sync Task 0");
    auto task = save(record("Sync Task 0", "/Documents/Work", SyncSchedule::Daily));
    const QString root = QStringLiteral("\\Documents\\Work");
    vlmtest::EmulatorFault hold;
    hold.delayMs = 20 * 60 * 1000;
    m_emu.setFault(listPage, root, hold);
    CurlHandleController::SetConnectionTimeOutForTesting(3600);
    ManageSyncTask::setLogOffWaitForTesting(2 * 3600 * 1000);
    m_emu.clearRequests();
    ASSERT_TRUE(m_manager->StartBackupByUser("Sync Task 0", false));
    ASSERT_TRUE(waitFor([&] {
        const QList<vlmtest::EmulatorRequest> asked = m_emu.requests(listPage);
        return std::any_of(asked.begin(), asked.end(), [&](const vlmtest::EmulatorRequest& r) {
            return r.param(QStringLiteral("parentPath")) == root;
        });
    }));
    ASSERT_EQ(task->pTaskInfo().mTaskState(), foldersync::kSyncRunning);
    const QString annList = listFile();
    const QString datesBefore = sqlite3(annList, "select Dating, BackupDate from FMSyncTaskList;");

    m_manager->setBLogOff(true);
    m_manager->stopDoScheduleTaskThread();
    EXPECT_FALSE(task->IsSyncTaskWorking());
    EXPECT_TRUE(m_manager->tasks().isEmpty());
    // The pass did not finish: the task is stored ready (the next logon runs
    // it), not finished, with its dates as they were.
    EXPECT_EQ(sqlite3(annList, "select TaskName, TaskState from FMSyncTaskList;"), "Sync Task 0|0");
    EXPECT_EQ(sqlite3(annList, "select Dating, BackupDate from FMSyncTaskList;"), datesBefore);
    m_emu.endDelays();
    m_emu.clearFaults();

    // Bob logs on at once, with a task of the same name of his own.
    TransferApiUtil::Logoff();
    logOn(m_emu.secondUser());
    ASSERT_NE(listFile(), annList);
    QDir().mkpath(QFileInfo(listFile()).path());
    sqlite3(listFile(), kV2Table + QStringLiteral("insert into FMSyncTaskList (TaskName, SvrPath, LocalPath, TaskType, "
                                                  "TaskState) values ('Sync Task 0', '/Bob', '/nonexistent/bob', 1, "
                                                  "4); PRAGMA user_version=2;"));
    const QString bobRows = rows("*");
    m_manager->initSyncTaskList();
    ASSERT_EQ(m_manager->tasks().size(), 1);
    EXPECT_EQ(m_manager->tasks()[0]->pTaskInfo().serverPath(), "/Bob");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rows("*"), bobRows);
}

TEST_F(ManageSyncTaskTest, ARunStoppedByAKillStartsAfreshAndConverges) {
    // What a killed program leaves: the row still says running.
    record("Work", "/Documents/Work", SyncSchedule::Daily);
    writeLocal("a.txt", "local bytes");
    age(localRoot());
    writeListFile(kV2Table + QStringLiteral("insert into FMSyncTaskList (TaskName, SvrPath, LocalPath, TaskType, "
                                            "TaskState) values ('Work', '/Documents/Work', '%1', 1, 3);")
                                 .arg(localRoot()),
                  2);
    m_manager->initSyncTaskList();
    auto task = m_manager->GetTaskByName("Work");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->pTaskInfo().mTaskState(), foldersync::kSyncReady);
    ASSERT_TRUE(m_manager->StartBackupByUser("Work", false));
    ASSERT_TRUE(waitFor([&] { return task->pTaskInfo().mTaskState() == foldersync::kSyncFinished; }));
    EXPECT_EQ(serverTree("/Documents/Work"), localTree());
}

// The clock set back an hour after the watch recorded a change: the
// recorded rows are still applied, once, and the scheduler does not start a
// pass every cycle for rows it cannot see.
TEST_F(ManageSyncTaskTest, RecordedChangesAreAppliedOnceWhenTheClockIsSetBack) {
    vlmtest::guiApplication();  // the watch delivers through an event loop
    std::atomic<qint64> offset{0};
    foldersync::SyncClock::setForTesting([&offset] { return QDateTime::currentDateTime().addSecs(offset.load()); });
    ManageSyncTask::setScheduleIntervalsForTesting(2, 20);
    // The server folder's time stays put: the server poll (asked at once
    // after the clock went back) starts no pass of its own for the upload.
    m_emu.folderTimesFollow(false);
    m_manager->initSyncTaskList();
    auto live = save(record("Live", "/Documents/Live", SyncSchedule::RealTime));
    // The first pass after logon is full and starts the watch.
    ASSERT_TRUE(waitFor([&] {
        return m_manager->starts().size() == 1 && live->pTaskInfo().mTaskState() == foldersync::kSyncFinished &&
               !live->IsSyncTaskWorking() && live->isWatching();
    }));
    // Nothing runs while the change is recorded (the user's refresh holds
    // the scheduler).
    m_manager->setWaitingRefreshByUser(true);
    writeLocal("new.txt", "written before the clock went back", "Live");
    ASSERT_TRUE(waitFor([&] { return live->needToMonitorSync(); }));
    offset = -3600;
    m_manager->setWaitingRefreshByUser(false);
    ASSERT_TRUE(waitFor([&] {
        return !live->needToMonitorSync() && !live->IsSyncTaskWorking() &&
               serverTree("/Documents/Live") == QStringList({"new.txt 34"});
    })) << serverTree("/Documents/Live").join(',').toStdString();
    const int passes = int(m_manager->starts().size());
    EXPECT_EQ(passes, 2);
    // A second's worth of scheduler cycles (50) starts nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(m_manager->starts().size(), passes);
    m_emu.expectNoViolations();
}

// The program killed with SIGKILL in the middle of a pass (a process of its
// own running the task through its manager): the list still says running;
// the next start reads it as ready, the task runs and the trees converge.
TEST_F(ManageSyncTaskTest, AProgramKilledMidPassLeavesATaskThatRunsAgain) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    record("Work", "/Documents/Work", SyncSchedule::Daily);
    // Files above the batch size go part by part, each part slowed below.
    for (int i = 0; i < 3; ++i)
        writeLocal(QStringLiteral("f%1.bin").arg(i), QByteArray(4 * 1024 * 1024 + i, char('a' + i)));
    age(localRoot());
    writeListFile(kV2Table + QStringLiteral("insert into FMSyncTaskList (TaskName, SvrPath, LocalPath, TaskType, "
                                            "TaskState) values ('Work', '/Documents/Work', '%1', 1, 0);")
                                 .arg(localRoot()),
                  2);
    const QString upload = QStringLiteral("/api/file/Upload.aspx");
    m_emu.setDelay(upload, 100);
    vlmtest::ChildProcess child;
    ASSERT_TRUE(
        child.start(QStringLiteral(VLM_SYNC_PASS_PATH),
                    {m_emu.hostPort(), ann.name, ann.password, QStringLiteral("--manager"), QStringLiteral("Work")},
                    {{QStringLiteral("VELMORA_RESOURCES"), m_bundle.path()}}));
    ASSERT_TRUE(waitFor([&] { return !child.running() || m_emu.requests(upload).size() >= 5; }))
        << child.output().toStdString();
    ASSERT_TRUE(child.running()) << child.output().toStdString();
    child.kill();
    m_emu.clearFaults();
    // Whatever state the killed program's list holds, the next start reads
    // it as ready.
    const QString left = rows(QStringLiteral("TaskState"));
    EXPECT_TRUE(left == QStringLiteral("0") || left == QStringLiteral("3") || left == QStringLiteral("6"))
        << left.toStdString();
    // The request the child waited for ends in the service first.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    m_manager->initSyncTaskList();
    auto task = m_manager->GetTaskByName("Work");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->pTaskInfo().mTaskState(), foldersync::kSyncReady);
    ASSERT_TRUE(m_manager->StartBackupByUser("Work", false));
    ASSERT_TRUE(waitFor([&] { return task->pTaskInfo().mTaskState() == foldersync::kSyncFinished; }));
    EXPECT_EQ(serverTree("/Documents/Work"), localTree());
    EXPECT_EQ(localTree().size(), 3);
    m_emu.expectNoViolations();
}

// A program killed with SIGKILL while its real-time task's watch had
// recorded changes not yet applied: the next start drops the rows, runs a
// full pass, and the trees converge without losing what the user wrote.
TEST_F(ManageSyncTaskTest, AProgramKilledWithRecordedChangesPendingConvergesByAFullPass) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    record("Work", "/Documents/Work", SyncSchedule::RealTime);
    const QByteArray before = "synchronised by the first pass";
    writeLocal("old.txt", before);
    age(localRoot());
    writeListFile(kV2Table + QStringLiteral("insert into FMSyncTaskList (TaskName, SvrPath, LocalPath, TaskType, "
                                            "TaskState) values ('Work', '/Documents/Work', '%1', 0, 0);")
                                 .arg(localRoot()),
                  2);
    vlmtest::ChildProcess child;
    ASSERT_TRUE(
        child.start(QStringLiteral(VLM_SYNC_PASS_PATH),
                    {m_emu.hostPort(), ann.name, ann.password, QStringLiteral("--watch"), QStringLiteral("Work")},
                    {{QStringLiteral("VELMORA_RESOURCES"), m_bundle.path()}}));
    ASSERT_TRUE(waitFor([&] { return !child.running() || child.output().contains("watching"); }))
        << child.output().toStdString();
    ASSERT_TRUE(child.running()) << child.output().toStdString();
    ASSERT_EQ(serverTree("/Documents/Work"), QStringList({"old.txt 30"}));

    // Changes the child's watch records, and kill -9 before any run.
    const QList<QByteArray> written = {"a new file", "the old file changed", "in a new folder"};
    writeLocal("new.txt", written[0]);
    writeLocal("old.txt", written[1]);
    writeLocal("dir/inner.txt", written[2]);
    const QString monitor = foldersync::ManageMonitorLocalPaths::monitorDBFile(QStringLiteral("Work"));
    const auto pending = [&] { return sqlite3(monitor, QStringLiteral("select count(*) from monitorLocal")); };
    ASSERT_TRUE(waitFor([&] { return pending() == QStringLiteral("3"); })) << pending().toStdString();
    child.kill();
    // The edits stay later than the synchronised version: two times within
    // the compare's tolerance ("IgnoreTimeSpan") would let the larger file
    // count as the newer one, and the service's copy would win.
    age(localRoot(), 1800);

    // The next start: the rows are gone, the first pass is full.
    ManageSyncTask::setScheduleIntervalsForTesting(2, 20);
    m_manager->initSyncTaskList();
    EXPECT_EQ(pending(), QStringLiteral("0"));
    auto task = m_manager->GetTaskByName("Work");
    ASSERT_TRUE(task);
    ASSERT_TRUE(waitFor([&] {
        return !m_manager->starts().isEmpty() && task->pTaskInfo().mTaskState() == foldersync::kSyncFinished &&
               !task->IsSyncTaskWorking();
    }));
    EXPECT_FALSE(task->bMonitorSync());
    EXPECT_EQ(localTree(), QStringList({"dir/", "dir/inner.txt 15", "new.txt 10", "old.txt 20"}));
    // The server holds the same, and the replaced version in its sync cache.
    QStringList server = serverTree("/Documents/Work");
    const QStringList cached = server.filter(QStringLiteral("SyncCache_DeletedItem"));
    for (const QString& item : cached) server.removeAll(item);
    EXPECT_EQ(server, localTree());
    EXPECT_EQ(lostContents(written + QList<QByteArray>{before}), QStringList());
    m_emu.expectNoViolations();
}

}  // namespace
