// Restoring items from a sync task's cache, end to end against the
// emulator: the walk of the local and the server cache, the range and the
// three rules, the newest copy of several, what is skipped, the task held
// disabled during the restore and given its state back (also after Stop),
// items in the way sent to the Trash or the recycle bin, the status line
// and the closing counts.
#include "shell/FMGlobalFunction.h"
#include "shell/NeighbourStandIns.h"
#include "sync/ManageSyncTask.h"
#include "sync/RestoreSyncFilesWindowController.h"
#include "sync/SyncClock.h"
#include "sync/SyncPath.h"
#include "sync/SyncTaskStates.h"

#include <GuiApplication.h>
#include <QtPrinters.h>
#include <ScriptedPresenter.h>
#include <SyncHarness.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

using foldersync::ManageSyncTask;
using foldersync::RestoreSyncFilesWindowController;
using foldersync::SyncTask;

const QString kDeletePage = QStringLiteral("/api/file/DeletePaths.aspx");
const QString kListPage = QStringLiteral("/api/file/GetFolderFileList.aspx");
const QString S = QStringLiteral("/Documents/Work");

bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void setModified(const QString& path, const QDateTime& when) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

class SyncRestoreTest : public vlmtest::SyncHarness {
protected:
    // Posted work reaches the test's thread through the application's loop.
    static void SetUpTestSuite() {
        SyncHarness::SetUpTestSuite();
        vlmtest::guiApplication();
    }
    void SetUp() override {
        SyncHarness::SetUp();
        logOn();
        setStrings({{"RestoreCacheConfirmationMsg", "Restore into %@?"},
                    {"RestoreCacheCheckingMsg", "Checking %@"},
                    {"RestoreCacheToDestinationMsg", "Restored %lld of %lld"},
                    {"RestoreCacheResultMsg", "%lld restored, %lld failed."}});
        ManageSyncTask::setScheduleIntervalsForTesting(60000, 60000);
        m_manager = std::make_unique<ManageSyncTask>(NeighbourStandIns::all().syncTaskManager);
        m_manager->initSyncTaskList();
        m_task = makeTask(QStringLiteral("Work"), S);
        ASSERT_TRUE(m_manager->saveTask(m_task));
        m_task->setTaskState(foldersync::kSyncFinished);
        TransferApiUtil::shareTransferApiUtil().setDeleteToTrash(false);
    }
    void TearDown() override {
        m_task.reset();
        m_manager.reset();
        ManageSyncTask::setScheduleIntervalsForTesting(1000, 2000);
        foldersync::SyncClock::setForTesting({});
        SyncHarness::TearDown();
    }

    QString localCache() const { return localRoot() + QLatin1Char('/') + foldersync::SyncPath::cacheFolderName(); }
    QString serverCache() const { return S + QLatin1Char('/') + foldersync::SyncPath::cacheFolderName(); }

    // A window on one side's cache, restoring into the pair's root.
    std::unique_ptr<RestoreSyncFilesWindowController> window(bool bLocal) {
        auto w = std::make_unique<RestoreSyncFilesWindowController>(m_manager.get());
        w->setBLocalCache(bLocal);
        w->setSourcePath(bLocal ? localCache() : serverCache());
        w->setRootSyncPath(bLocal ? localRoot() : S);
        w->setDestinationPath(bLocal ? localRoot() : S);
        w->windowDidLoad();
        return w;
    }
    // Runs a restore to its end with that rule and range; the closing text.
    QString restore(RestoreSyncFilesWindowController& w, int rule, const QDateTime& from, const QDateTime& to) {
        vlmtest::ScriptedPresenter presenter;
        presenter.answer(0);  // Yes
        presenter.answer(0);  // the closing counts
        w.controls().ruleComboBox = rule;
        w.controls().beginDatePicker = from;
        w.controls().endDatePicker = to;
        w.restoreAction();
        EXPECT_TRUE(pumpUntil([&] { return w.isFinished(); }));
        const auto shown = presenter.shown();
        return shown.size() == 2 ? shown[1].informative : QString();
    }
    QDateTime now() const { return QDateTime::currentDateTime(); }

    std::unique_ptr<ManageSyncTask> m_manager;
    std::shared_ptr<SyncTask> m_task;
};

TEST_F(SyncRestoreTest, DestinationsDropHistoryFoldersAndCutTheCacheName) {
    auto w = window(true);
    struct Case {
        const char* relative;
        QString local;
    };
    const QList<Case> cases = {
        {"", localRoot()},
        {"R/05-04-2026-09_History", localRoot() + "/R"},
        {"R/S/05-04-2026-09_History", localRoot() + "/R/S"},
        {"SyncCache_DeletedItem/R/05-04-2026-09_History", localRoot() + "/SyncCache/R"},
    };
    for (const Case& k : cases) EXPECT_EQ(w->convertLocalCacehPath(QString::fromLatin1(k.relative)), k.local);
    auto s = window(false);
    EXPECT_EQ(s->convertServerCacehPath(QStringLiteral("R/05-04-2026-09_History")), S + QStringLiteral("/R"));
    EXPECT_TRUE(RestoreSyncFilesWindowController::isHidePath(QStringLiteral("/a/.b/c")));
    EXPECT_FALSE(RestoreSyncFilesWindowController::isHidePath(QStringLiteral("/a/b.c")));
    EXPECT_TRUE(RestoreSyncFilesWindowController::isSystemPath(QStringLiteral("/dev")));
    // The range pickers keep a day between them.
    w->controls().beginDatePicker = w->controls().endDatePicker.addSecs(60);
    w->beginDateAction();
    EXPECT_EQ(w->controls().endDatePicker, w->controls().beginDatePicker.addSecs(86400));
}

TEST_F(SyncRestoreTest, LocalCacheByRangeAndRule) {
    // Two saves of a.txt an hour apart, b.txt saved and then deleted,
    // c.txt saved and changed since.
    writeLocal(QStringLiteral("a.txt"), "a1");
    writeLocal(QStringLiteral("sub/b.txt"), "b1");
    writeLocal(QStringLiteral("c.txt"), "c1");
    foldersync::SyncClock::setForTesting([] { return QDateTime(QDate(2026, 5, 4), QTime(9, 0)); });
    foldersync::SyncPath& pair = m_task->pSyncPath();
    ASSERT_TRUE(pair.moveExistLocalPathToCache(localRoot() + "/a.txt", true));
    ASSERT_TRUE(pair.moveExistLocalPathToCache(localRoot() + "/sub/b.txt", true));
    ASSERT_TRUE(pair.moveExistLocalPathToCache(localRoot() + "/c.txt", true));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writeLocal(QStringLiteral("a.txt"), "a2");
    foldersync::SyncClock::setForTesting([] { return QDateTime(QDate(2026, 5, 4), QTime(10, 0)); });
    ASSERT_TRUE(pair.moveExistLocalPathToCache(localRoot() + "/a.txt", true));
    writeLocal(QStringLiteral("a.txt"), "a3");
    ASSERT_TRUE(QFile::remove(localRoot() + "/sub/b.txt"));
    writeLocal(QStringLiteral("c.txt"), "c2");
    foldersync::SyncClock::setForTesting({});
    // Never restored: unfinished, hidden, linked, special and marked entries.
    const QString hour = localCache() + "/05-04-2026-10_History";
    ASSERT_TRUE(vlmtest::writeFile(hour + "/d.txt.part", "part"));
    ASSERT_TRUE(vlmtest::writeFile(hour + "/.hidden", "hidden"));
    ASSERT_TRUE(vlmtest::writeFile(hour + "/e_DeletedItem.txt", "marked"));
    ASSERT_TRUE(QFile::link(localRoot() + "/a.txt", hour + "/link.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(hour + "/pipe").constData(), 0600), 0);
    const QStringList before = localTree();

    // Outside the range: nothing.
    {
        auto w = window(true);
        EXPECT_EQ(restore(*w, 2, now().addSecs(3600), now().addSecs(7200)), "0 restored, 0 failed.");
        EXPECT_EQ(localTree(), before);
    }
    // Rule 0: only where nothing is in the way (b.txt).
    {
        auto w = window(true);
        std::optional<int> stateDuring;
        w->onChanged = [&] {
            if (!stateDuring && w->isFinished() == false && !w->statusLines().isEmpty())
                stateDuring = m_manager->GetSyncTaskState(localRoot(), true);
        };
        EXPECT_EQ(restore(*w, 0, now().addSecs(-3600), now().addSecs(60)), "1 restored, 0 failed.");
        EXPECT_EQ(stateDuring, foldersync::kSyncDisableStatus);
        EXPECT_EQ(m_manager->GetSyncTaskState(localRoot(), true), foldersync::kSyncFinished);
        EXPECT_EQ(bytesOf(localRoot() + "/sub/b.txt"), "b1");
        EXPECT_EQ(bytesOf(localRoot() + "/a.txt"), "a3");
    }
    // Rule 1: over an item not newer than the copy; c.txt changed later
    // stays, a.txt made old gives way (to the Trash) to the newest copy.
    setModified(localRoot() + "/a.txt", now().addSecs(-7200));
    {
        auto w = window(true);
        EXPECT_EQ(restore(*w, 1, now().addSecs(-3600), now().addSecs(60)), "1 restored, 0 failed.");
        EXPECT_EQ(bytesOf(localRoot() + "/a.txt"), "a2");
        EXPECT_EQ(bytesOf(localRoot() + "/c.txt"), "c2");
        EXPECT_EQ(trashed(), QStringList({"a.txt"}));
    }
    // Rule 2: over anything; the item in the way goes to the Trash first.
    {
        auto w = window(true);
        EXPECT_EQ(restore(*w, 2, now().addSecs(-3600), now().addSecs(60)), "2 restored, 0 failed.");
        EXPECT_EQ(bytesOf(localRoot() + "/c.txt"), "c1");
        EXPECT_EQ(bytesOf(localRoot() + "/a.txt"), "a1");  // the older copy was left in the cache
        EXPECT_EQ(trashed().size(), 3);
    }
    // What was skipped is still in the cache.
    for (const char* name : {"d.txt.part", ".hidden", "e_DeletedItem.txt", "link.txt", "pipe"})
        EXPECT_TRUE(QFileInfo(hour + "/" + name).exists() || QFileInfo(hour + "/" + name).isSymLink()) << name;
    ASSERT_TRUE(QFile::remove(hour + "/pipe"));  // reading it would wait for a writer
    EXPECT_TRUE(lostContents({"a1", "a2", "a3", "b1", "c1", "c2"}).isEmpty());
}

TEST_F(SyncRestoreTest, LocalStatusEveryHundredthAndStopGivesTheStateBack) {
    const QString hour = localCache() + "/R/05-04-2026-10_History";
    for (int i = 0; i < 250; ++i) ASSERT_TRUE(vlmtest::writeFile(hour + QStringLiteral("/f%1.txt").arg(i), "x"));
    auto w = window(true);
    EXPECT_EQ(restore(*w, 0, now().addSecs(-3600), now().addSecs(60)), "250 restored, 0 failed.");
    QStringList restored;
    for (const QString& line : w->statusLines())
        if (line.startsWith("Restored")) restored << line;
    EXPECT_EQ(restored, QStringList({"Restored 100 of 250", "Restored 200 of 250"}));
    EXPECT_EQ(m_manager->GetSyncTaskState(localRoot(), true), foldersync::kSyncFinished);

    // Stop: the worker ends at its next step, the task's state comes back.
    m_task->setTaskState(foldersync::kSyncHasError);
    auto s = window(true);
    vlmtest::ScriptedPresenter presenter;
    presenter.answer(0);
    presenter.answer(0);
    s->restoreAction();
    s->stopRestoreAction();
    EXPECT_TRUE(s->isFinished());
    EXPECT_EQ(m_manager->GetSyncTaskState(localRoot(), true), foldersync::kSyncHasError);
}

TEST_F(SyncRestoreTest, ServerCacheByRuleWithTheNewestCopyAndTheRecycleBin) {
    const auto upload = [&](const QString& path, const QByteArray& bytes) {
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        file.write(bytes);
        file.close();
        QString service = path;
        service.replace('/', '\\');
        ASSERT_NE(m_emu.placeFile(m_emu.normalUser().name, service, file.fileName(), now().addSecs(-86400)), 0u);
    };
    const QString cache = serverCache();
    upload(S + "/a.txt", "a-now");
    upload(cache + "/05-04-2026-09_History/a.txt", "a-old");
    upload(cache + "/sub/05-04-2026-09_History/b.txt", "b-old");
    upload(cache + "/05-04-2026-09_History/x.part", "part");
    upload(cache + "/05-04-2026-09_History/.hidden", "hidden");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    upload(cache + "/sub/05-04-2026-10_History/b.txt", "b-new!!");  // created later: wins
    tree().ClearSvrPathTree();
    tree().InitSvrPathTree();

    // Rule 0: b.txt (its newest copy); a.txt is in the way.
    {
        auto w = window(false);
        EXPECT_EQ(restore(*w, 0, now().addSecs(-3600), now().addSecs(60)), "1 restored, 0 failed.");
        EXPECT_EQ(m_manager->GetSyncTaskState(S, false), foldersync::kSyncFinished);
    }
    EXPECT_EQ(serverTree(S),
              QStringList({"SyncCache_DeletedItem/", "SyncCache_DeletedItem/05-04-2026-09_History/",
                           "SyncCache_DeletedItem/05-04-2026-09_History/.hidden 6",
                           "SyncCache_DeletedItem/05-04-2026-09_History/a.txt 5",
                           "SyncCache_DeletedItem/05-04-2026-09_History/x.part 4", "SyncCache_DeletedItem/sub/",
                           "SyncCache_DeletedItem/sub/05-04-2026-09_History/",
                           "SyncCache_DeletedItem/sub/05-04-2026-09_History/b.txt 5",
                           "SyncCache_DeletedItem/sub/05-04-2026-10_History/", "a.txt 5", "sub/", "sub/b.txt 7"}));
    // Rule 2: a.txt replaces the one in the way, which goes to the recycle bin.
    m_emu.clearRequests();
    {
        auto w = window(false);
        EXPECT_EQ(restore(*w, 2, now().addSecs(-3600), now().addSecs(60)), "2 restored, 0 failed.");
    }
    ASSERT_EQ(m_emu.requests(kDeletePage).size(), 2);
    EXPECT_EQ(m_emu.requests(kDeletePage).first().param(QStringLiteral("moveTotrashFolder")), QStringLiteral("true"));
    EXPECT_TRUE(lostContents({"a-now", "a-old", "b-old", "b-new!!"}).isEmpty());
    EXPECT_TRUE(findServer(S + "/a.txt"));
    EXPECT_TRUE(findServer(cache + "/05-04-2026-09_History/x.part"));
}

TEST_F(SyncRestoreTest, ServerStatusEveryTenthAndListingsRetriedUntilStop) {
    const QString hour = serverCache() + "/05-04-2026-10_History";
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("x");
    file.close();
    for (int i = 0; i < 25; ++i) {
        QString service = hour + QStringLiteral("/f%1.txt").arg(i);
        service.replace('/', '\\');
        ASSERT_NE(m_emu.placeFile(m_emu.normalUser().name, service, file.fileName(), now()), 0u);
    }
    tree().ClearSvrPathTree();
    tree().InitSvrPathTree();
    {
        auto w = window(false);
        EXPECT_EQ(restore(*w, 0, now().addSecs(-3600), now().addSecs(60)), "25 restored, 0 failed.");
        QStringList restored;
        for (const QString& line : w->statusLines())
            if (line.startsWith("Restored")) restored << line;
        EXPECT_EQ(restored, QStringList({"Restored 10 of 25", "Restored 20 of 25"}));
    }
    // A listing that keeps failing is tried again with growing pauses until
    // Stop; the task's state comes back.
    m_emu.forceStatus(kListPage, 3, -1);
    m_emu.clearRequests();
    auto w = window(false);
    vlmtest::ScriptedPresenter presenter;
    presenter.answer(0);
    presenter.answer(0);
    w->restoreAction();
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_EQ(m_manager->GetSyncTaskState(S, false), foldersync::kSyncDisableStatus);
    w->stopRestoreAction();
    m_emu.clearFaults();
    EXPECT_TRUE(w->isFinished());
    // 0.1 + 0.2 + 0.4 + 0.8 s: about five listings, not sixteen.
    const auto listings = m_emu.requests(kListPage).size();
    EXPECT_GE(listings, 3u);
    EXPECT_LE(listings, 10u);
    EXPECT_EQ(m_manager->GetSyncTaskState(S, false), foldersync::kSyncFinished);
    EXPECT_EQ(w->successCount(), 0);
}

}  // namespace
