// Restoring items from a sync task's cache, end to end against the
// emulator: the walk of the local and the server cache, the range and the
// three rules, the newest copy of several, what is skipped, the task held
// disabled during the restore and given its state back (also after Stop),
// items in the way sent to the Trash or the recycle bin, the status line
// and the closing counts.
#include "shell/FMGlobalFunction.h"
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
#include <QRegularExpression>
#include <QTemporaryFile>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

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

QString lastOf(const QString& rel) { return rel.mid(rel.lastIndexOf('/') + 1); }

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
        m_manager = std::make_unique<ManageSyncTask>();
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

    // ---- Real passes with Save Copy, over two hours of the service's clock

    void deleteServer(const QString& rel) {
        ASSERT_EQ(TransferApiUtil::DeletePaths({S + QLatin1Char('/') + rel}, nullptr, true, nullptr), 0u);
    }
    void pass() {
        m_task->setBStop(false);
        m_task->startBackupProc();
        ASSERT_EQ(m_task->pTaskInfo().mTaskState(), foldersync::kSyncFinished);
    }
    // The bytes of a file compared by cmp(1) with the expected ones.
    static bool cmpEqual(const QString& path, const QByteArray& expected) {
        QTemporaryFile want;
        if (!want.open()) return false;
        want.write(expected);
        want.close();
        return vlmtest::runCommand(QStringLiteral("cmp -s '%1' '%2'").arg(path, want.fileName())) == 0;
    }
    QString serverFile(const QString& rel) const {
        QString service = S + QLatin1Char('/') + rel;
        service.replace('/', '\\');
        return m_emu.storedFilePath(m_emu.normalUser().name, service);
    }

    // Two-way passes with Save Copy. Hour one: "x1" versions in step, then
    // an overwrite and a deletion each way; hour two (the service's clock
    // and the area's clock an hour on): the same files overwritten again
    // and one more deletion each way. The sync caches then hold:
    //   local   hour one  s.txt "s1", sub/t.txt "t1"   hour two  s.txt "s2", v.txt "v1"
    //   server  hour one  a.txt "a1", sub/l.txt "l1"   hour two  a.txt "a2", u.txt "u1"
    // and the trees s.txt "s3", a.txt "a3". m_between is a moment between the
    // two hours' passes.
    void passesOverTwoHours() {
        SyncTaskInfo info = m_task->pTaskInfo();
        info.setBSaveCopy(true);
        info.setNSyncOverwriteType(0);
        info.setSchedule(SyncSchedule::Daily);
        m_task->setPTaskInfo(info);
        const QDateTime base = now().addDays(-30);
        // "sub/l.txt" starts as "l1".
        const auto first = [](const QString& rel) { return lastOf(rel).left(1).toLatin1() + "1"; };
        for (const QString rel : {"a.txt", "sub/l.txt", "u.txt"}) putLocal(rel, first(rel), base);
        for (const QString rel : {"s.txt", "sub/t.txt", "v.txt"}) putServer(rel, first(rel), base);
        ASSERT_NO_FATAL_FAILURE(pass());
        ASSERT_TRUE(cmpEqual(serverFile("a.txt"), "a1"));
        ASSERT_TRUE(cmpEqual(localRoot() + "/sub/t.txt", "t1"));

        putLocal("a.txt", "a2", base.addSecs(600));
        putServer("s.txt", "s2", base.addSecs(600));
        ASSERT_TRUE(QFile::remove(localRoot() + "/sub/l.txt"));
        ASSERT_NO_FATAL_FAILURE(deleteServer("sub/t.txt"));
        ASSERT_NO_FATAL_FAILURE(pass());

        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_between = now();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_emu.advanceClock(3600);
        foldersync::SyncClock::setForTesting([] { return QDateTime::currentDateTime().addSecs(3600); });
        putLocal("a.txt", "a3", base.addSecs(1200));
        putServer("s.txt", "s3", base.addSecs(1200));
        ASSERT_TRUE(QFile::remove(localRoot() + "/u.txt"));
        ASSERT_NO_FATAL_FAILURE(deleteServer("v.txt"));
        ASSERT_NO_FATAL_FAILURE(pass());

        ASSERT_TRUE(cmpEqual(localRoot() + "/a.txt", "a3"));
        ASSERT_TRUE(cmpEqual(serverFile("s.txt"), "s3"));
        for (const char* rel : {"sub/l.txt", "u.txt", "sub/t.txt", "v.txt"}) {
            ASSERT_FALSE(QFileInfo::exists(localRoot() + "/" + rel)) << rel;
            ASSERT_FALSE(findServer(S + "/" + rel)) << rel;
        }
    }
    // Every version the passes met.
    static QList<QByteArray> allVersions() { return {"a1", "a2", "a3", "s1", "s2", "s3", "l1", "t1", "u1", "v1"}; }

    std::unique_ptr<ManageSyncTask> m_manager;
    QDateTime m_between;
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
        placeServerFile(path, bytes, now().addSecs(-86400));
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
    for (int i = 0; i < 25; ++i) placeServerFile(hour + QStringLiteral("/f%1.txt").arg(i), "x", now());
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

TEST_F(SyncRestoreTest, LocalCacheOfRealPassesOverTwoHours) {
    ASSERT_NO_FATAL_FAILURE(passesOverTwoHours());
    const QDateTime later = now().addSecs(3 * 3600);
    const auto stateDuringRestore = [&](RestoreSyncFilesWindowController& w, std::optional<int>& seen) {
        w.onChanged = [&] {
            if (!seen && !w.isFinished() && !w.statusLines().isEmpty())
                seen = m_manager->GetSyncTaskState(localRoot(), true);
        };
    };
    // The second hour only, rule 0: v.txt comes back; s.txt is in the way.
    {
        auto w = window(true);
        std::optional<int> during;
        stateDuringRestore(*w, during);
        EXPECT_EQ(restore(*w, 0, m_between, later), "1 restored, 0 failed.");
        EXPECT_EQ(during, foldersync::kSyncDisableStatus);
        EXPECT_EQ(m_manager->GetSyncTaskState(localRoot(), true), foldersync::kSyncFinished);
        EXPECT_TRUE(cmpEqual(localRoot() + "/v.txt", "v1"));
        EXPECT_TRUE(cmpEqual(localRoot() + "/s.txt", "s3"));
    }
    // Both hours, rule 1: over s.txt (modified before the copy was saved)
    // with the newer of its two copies; sub/t.txt, gone locally, stays out.
    const QStringList trashBefore = trashed();
    {
        auto w = window(true);
        EXPECT_EQ(restore(*w, 1, m_between.addSecs(-3600), later), "1 restored, 0 failed.");
        EXPECT_TRUE(cmpEqual(localRoot() + "/s.txt", "s2"));
        EXPECT_FALSE(QFileInfo::exists(localRoot() + "/sub/t.txt"));
        ASSERT_EQ(trashed().size(), trashBefore.size() + 1);
    }
    // Rule 2: over anything; the copy left (s1) replaces s2, which goes to
    // the Trash; sub/t.txt comes back into its folder.
    {
        auto w = window(true);
        EXPECT_EQ(restore(*w, 2, m_between.addSecs(-3600), later), "2 restored, 0 failed.");
        EXPECT_TRUE(cmpEqual(localRoot() + "/s.txt", "s1"));
        EXPECT_TRUE(cmpEqual(localRoot() + "/sub/t.txt", "t1"));
        EXPECT_EQ(trashed().size(), trashBefore.size() + 2);
    }
    EXPECT_EQ(localTree(localCache()).filter(QRegularExpression(QStringLiteral(" \\d+$"))), QStringList());
    EXPECT_TRUE(lostContents(allVersions()).isEmpty());

    // The next pass: the restored items reach the server; s.txt, older than
    // the server's s3, is replaced again and kept in the cache. Nothing lost.
    ASSERT_NO_FATAL_FAILURE(pass());
    EXPECT_TRUE(cmpEqual(serverFile("v.txt"), "v1"));
    EXPECT_TRUE(cmpEqual(serverFile("sub/t.txt"), "t1"));
    EXPECT_TRUE(cmpEqual(localRoot() + "/s.txt", "s3"));
    EXPECT_TRUE(lostContents(allVersions()).isEmpty());
    m_emu.expectNoViolations();
}

TEST_F(SyncRestoreTest, ServerCacheOfRealPassesOverTwoHours) {
    ASSERT_NO_FATAL_FAILURE(passesOverTwoHours());
    // The service's dates: the copies of the second hour were made an hour
    // on.
    const QDateTime later = now().addSecs(3 * 3600);
    const QDateTime secondHour = m_between.addSecs(1800);
    // The second hour only, rule 0: u.txt comes back; a.txt is in the way.
    {
        auto w = window(false);
        std::optional<int> during;
        w->onChanged = [&] {
            if (!during && !w->isFinished() && !w->statusLines().isEmpty())
                during = m_manager->GetSyncTaskState(S, false);
        };
        EXPECT_EQ(restore(*w, 0, secondHour, later), "1 restored, 0 failed.");
        EXPECT_EQ(during, foldersync::kSyncDisableStatus);
        EXPECT_EQ(m_manager->GetSyncTaskState(S, false), foldersync::kSyncFinished);
        EXPECT_TRUE(cmpEqual(serverFile("u.txt"), "u1"));
        EXPECT_TRUE(cmpEqual(serverFile("a.txt"), "a3"));
        EXPECT_FALSE(findServer(S + "/sub/l.txt"));
    }
    // Both hours, rule 1: over a.txt (modified before the copies were made)
    // with the newer of its two copies, a3 into the recycle bin; sub/l.txt,
    // gone on the server, comes back.
    m_emu.clearRequests();
    {
        auto w = window(false);
        EXPECT_EQ(restore(*w, 1, m_between.addSecs(-3600), later), "2 restored, 0 failed.");
        EXPECT_TRUE(cmpEqual(serverFile("a.txt"), "a2"));
        EXPECT_TRUE(cmpEqual(serverFile("sub/l.txt"), "l1"));
    }
    ASSERT_EQ(m_emu.requests(kDeletePage).size(), 1);
    EXPECT_EQ(m_emu.requests(kDeletePage).first().param(QStringLiteral("moveTotrashFolder")), QStringLiteral("true"));
    // Rule 2: the copy left (a1) replaces a2, which goes to the recycle bin.
    m_emu.clearRequests();
    {
        auto w = window(false);
        EXPECT_EQ(restore(*w, 2, m_between.addSecs(-3600), later), "1 restored, 0 failed.");
        EXPECT_TRUE(cmpEqual(serverFile("a.txt"), "a1"));
    }
    EXPECT_EQ(m_emu.requests(kDeletePage).size(), 1);
    for (const QString& line : serverTree(serverCache())) EXPECT_TRUE(line.endsWith('/')) << line.toStdString();
    EXPECT_TRUE(lostContents(allVersions()).isEmpty());

    // The next pass: the restored items reach the local side; a.txt, older
    // than the local a3, is replaced again and kept in the cache.
    ASSERT_NO_FATAL_FAILURE(pass());
    EXPECT_TRUE(cmpEqual(localRoot() + "/u.txt", "u1"));
    EXPECT_TRUE(cmpEqual(localRoot() + "/sub/l.txt", "l1"));
    EXPECT_TRUE(cmpEqual(serverFile("a.txt"), "a3"));
    EXPECT_TRUE(lostContents(allVersions()).isEmpty());
    m_emu.expectNoViolations();
}

}  // namespace
