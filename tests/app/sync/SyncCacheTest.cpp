// The sync cache on both sides: where a saved copy goes, one copy per name
// and hour, what a failed save leaves, the cache's names, and clearing it.
#include "shell/FMGlobalFunction.h"
#include "sync/SyncClock.h"
#include "sync/SyncFs.h"
#include "sync/SyncPath.h"

#include <QtPrinters.h>
#include <SyncHarness.h>
#include <ZoneGuard.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

namespace {

// Drives the pair object of a sync task directly, without running whole passes, and checks the
// results in the local tree, the trash, the event log and an emulated service. The fixture
// replaces the sync clock with its own time, which decides the hour in the name of a history
// folder, so a test moves to another folder by advancing that time. Tests log on first, then make
// a task, then use its pair. Server tests also rebuild the client's path tree after placing files,
// and clear the recorded requests before the step whose requests they count.
const QString kDeletePage = QStringLiteral("/api/file/DeletePaths.aspx");
const QString kCopyPage = QStringLiteral("/api/file/Copy.aspx");

// Holds the time the sync code sees. Tests change m_now between calls to stay within one cache
// hour or to cross into the next.
class SyncCacheTest : public vlmtest::SyncHarness {
protected:
    void SetUp() override {
        SyncHarness::SetUp();
        // The lambda reads m_now at each call, so a later assignment takes effect without
        // installing the clock again.
        foldersync::SyncClock::setForTesting([this] { return m_now; });
    }
    void TearDown() override {
        // The installed lambda holds this fixture's address, so it has to be removed before the
        // fixture is destroyed; otherwise a later clock call would read a dead object.
        foldersync::SyncClock::setForTesting({});
        SyncHarness::TearDown();
    }
    // Counts occurrences of the text in the whole log, not lines: a line holding it twice would
    // count as two.
    int eventLinesWith(const QString& text) const {
        const QString log = QString::fromUtf8(vlmtest::readFile(FMGlobalFunction::getSyncTaskEventLogFilePath()));
        return int(log.count(text));
    }

    // Declared ahead of m_now because members are initialised in declaration order and m_now is a
    // local time, whose meaning depends on the zone.
    vlmtest::ZoneGuard m_zone{"America/New_York"};
    QDateTime m_now = QDateTime(QDate(2026, 3, 5), QTime(14, 20, 0));
};

TEST_F(SyncCacheTest, LocalCopiesGoToTheirHourAndReplaceOnlyTheirOwnHour) {
    logOn();
    auto task = makeTask(QStringLiteral("Work"), QStringLiteral("/Documents/Work"), false);
    foldersync::SyncPath& pair = task->pSyncPath();
    const QString L = localRoot();
    writeLocal(QStringLiteral("R/name.txt"), "first");
    // Taken from the real clock, not m_now: the system stamps a file's birth time, and the test
    // clock does not move that. A copy must be born no earlier than this second, even though its
    // folder is named for 2026-03-05.
    const qint64 saveTime = QDateTime::currentSecsSinceEpoch();

    QString copy;
    ASSERT_TRUE(pair.moveExistLocalPathToCache(L + QStringLiteral("/R/name.txt"), true, &copy));
    const QString hour = L + QStringLiteral("/SyncCache_DeletedItem/R/03-05-2026-14_History");
    EXPECT_EQ(copy, hour + QStringLiteral("/name.txt"));
    EXPECT_EQ(vlmtest::readFile(copy), QByteArray("first"));
    const foldersync::SyncFs::Identity saved = foldersync::SyncFs::identify(copy);
    // A negative birth time skips the check; otherwise the nanoseconds are cut to whole seconds to
    // match saveTime.
    if (saved.btimeNs >= 0) {
        EXPECT_GE(saved.btimeNs / 1000000000, saveTime);
    }
    EXPECT_EQ(vlmtest::readFile(L + QStringLiteral("/R/name.txt")), QByteArray("first"));  // a copy, not a move

    // Again within the hour: one copy, the newer; the older is in the trash.
    writeLocal(QStringLiteral("R/name.txt"), "second");
    // 14:20 becomes 14:50, still hour 14, so the save meets the copy made before. The next step of
    // 30 minutes gives 15:20 and a new folder.
    m_now = m_now.addSecs(30 * 60);
    ASSERT_TRUE(pair.moveExistLocalPathToCache(L + QStringLiteral("/R/name.txt"), true));
    EXPECT_EQ(vlmtest::readFile(copy), QByteArray("second"));
    EXPECT_EQ(trashed(), QStringList({"name.txt"}));
    EXPECT_EQ(vlmtest::readFile(m_home.dataHome() + QStringLiteral("/Trash/files/name.txt")), QByteArray("first"));

    // The next hour: a second history folder.
    m_now = m_now.addSecs(30 * 60);
    ASSERT_TRUE(pair.moveExistLocalPathToCache(L + QStringLiteral("/R/name.txt"), true));
    // The number after each file name is its size: both hours now hold "second", 6 bytes.
    EXPECT_EQ(localTree(L + QStringLiteral("/SyncCache_DeletedItem")),
              QStringList({"R/", "R/03-05-2026-14_History/", "R/03-05-2026-14_History/name.txt 6",
                           "R/03-05-2026-15_History/", "R/03-05-2026-15_History/name.txt 6"}));

    // Nothing to save, cache off, outside the pair.
    EXPECT_FALSE(pair.moveExistLocalPathToCache(L + QStringLiteral("/missing"), true));
    // With the second argument false the same missing path succeeds, so a true result alone does
    // not prove that a copy exists.
    EXPECT_TRUE(pair.moveExistLocalPathToCache(L + QStringLiteral("/missing"), false));
    EXPECT_FALSE(pair.moveExistLocalPathToCache(m_home.path() + QStringLiteral("/x"), true));
    EXPECT_FALSE(pair.moveExistLocalPathToCache(QStringLiteral(""), true));
}

TEST_F(SyncCacheTest, AFailedSaveStopsTheOverwriteAndSaveCopyOffStillSavesTheReplacedFile) {
    logOn();
    auto task = makeTask(QStringLiteral("Work"), QStringLiteral("/Documents/Work"), false);
    foldersync::SyncPath& pair = task->pSyncPath();
    const QString L = localRoot();
    const QString S = QStringLiteral("/Documents/Work");
    ASSERT_FALSE(pair.bSaveCopy());

    // Save Copy off: the download's target is saved all the same, one line names the copy.
    writeLocal(QStringLiteral("R/t.txt"), "mine");
    ASSERT_TRUE(pair.syncTransferPath(1, L, QStringLiteral(""), S, S + QStringLiteral("/R/t.txt"), 0, 42));
    EXPECT_EQ(pair.fileID(), 42u);
    const QString copy = L + QStringLiteral("/SyncCache_DeletedItem/R/03-05-2026-14_History/t.txt");
    EXPECT_EQ(vlmtest::readFile(copy), QByteArray("mine"));
    EXPECT_EQ(eventLinesWith(copy), 1);
    // No target yet: nothing to save.
    ASSERT_TRUE(pair.syncTransferPath(1, L, QStringLiteral(""), S, S + QStringLiteral("/R/new.txt"), 0, 43));

    // A history folder that cannot be made: NO, the target untouched.
    writeLocal(QStringLiteral("Q/t.txt"), "keep");
    // A plain file takes the name Q inside the cache, so no hour folder can be created beneath it.
    writeLocal(QStringLiteral("SyncCache_DeletedItem/Q"), "a file where the folder goes");
    // Taken after both writes, so a half-made folder or a missing target would show as a
    // difference. It also serves the stopped case below, as the failed transfer must leave the
    // tree the same.
    const QStringList before = localTree();
    EXPECT_FALSE(pair.syncTransferPath(1, L, QStringLiteral(""), S, S + QStringLiteral("/Q/t.txt"), 0, 44));
    EXPECT_EQ(localTree(), before);

    // Stopped: NO, nothing touched.
    pair.setBStop(true);
    EXPECT_FALSE(pair.syncTransferPath(1, L, QStringLiteral(""), S, S + QStringLiteral("/R/t.txt"), 0, 45));
    // Type 2 is the upload: here the local path is given and the server path is left empty.
    EXPECT_FALSE(pair.syncTransferPath(2, L, L + QStringLiteral("/R/t.txt"), S, QStringLiteral(""), 0, 45));
    EXPECT_EQ(localTree(), before);
    // The stop flag persists through the refused transfers and is cleared by resetForPass().
    pair.resetForPass();
    EXPECT_FALSE(pair.bStop());
}

TEST_F(SyncCacheTest, TheCacheNamesComeFromTheTextsOnlyWhenTheyCarryTheirMarkers) {
    // The cache name needs "_DeletedItem" and the history name "_History", or the default is used.
    // Having the marker is not enough: "../_History" contains it and is still refused. An accepted
    // history text is appended to the hour as it stands, so "_History_Of" gives
    // 03-05-2026-14_History_Of.
    const struct {
        const char* cache;
        const char* history;
        const char* place;
    } cases[] = {
        {"", "", "SyncCache_DeletedItem/R/03-05-2026-14_History"},
        {"MyCache", "Hour", "SyncCache_DeletedItem/R/03-05-2026-14_History"},
        {"..", "../_History", "SyncCache_DeletedItem/R/03-05-2026-14_History"},
        {"Kept_DeletedItem", "_History_Of", "Kept_DeletedItem/R/03-05-2026-14_History_Of"},
    };
    logOn();
    auto task = makeTask(QStringLiteral("Work"), QStringLiteral("/Documents/Work"), false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        // The task is made once, before the loop, so each save has to pick up the names current at
        // that moment.
        setStrings(
            {{"NewSyncCachePath", QString::fromUtf8(c.cache)}, {"SyncCacheHistory", QString::fromUtf8(c.history)}});
        writeLocal(QStringLiteral("R/n.txt"), "n");
        QString copy;
        ASSERT_TRUE(task->pSyncPath().moveExistLocalPathToCache(localRoot() + QStringLiteral("/R/n.txt"), true, &copy));
        EXPECT_EQ(copy, localRoot() + QLatin1Char('/') + QString::fromUtf8(c.place) + QStringLiteral("/n.txt"));
    }
}

TEST_F(SyncCacheTest, ServerCopiesGoToTheirHourAndAnOlderOneToTheRecycleBin) {
    logOn();
    const QString S = QStringLiteral("/Documents/Work");
    auto task = makeTask(QStringLiteral("Work"), S);
    foldersync::SyncPath& pair = task->pSyncPath();
    QTemporaryDir dir;
    ASSERT_TRUE(vlmtest::writeFile(dir.path() + QStringLiteral("/s.txt"), "server bytes"));
    ASSERT_NE(m_emu.placeFile(m_emu.normalUser().name, QStringLiteral("\\Documents\\Work\\R\\s.txt"),
                              dir.path() + QStringLiteral("/s.txt"), m_now),
              0u);
    // The file was placed straight into the emulator, so the client's path tree is emptied and
    // loaded again for the pair to find it.
    tree().ClearSvrPathTree();
    tree().InitSvrPathTree();

    QString copy;
    ASSERT_TRUE(pair.moveExistSvrPathToCache(S + QStringLiteral("/R/s.txt"), true, &copy));
    EXPECT_EQ(copy, S + QStringLiteral("/SyncCache_DeletedItem/R/03-05-2026-14_History/s.txt"));
    // Drops the requests of the first save, so the single delete counted below belongs to the
    // second one, which replaces the copy of the same hour.
    m_emu.clearRequests();
    ASSERT_TRUE(pair.moveExistSvrPathToCache(S + QStringLiteral("/R/s.txt"), true));
    ASSERT_EQ(m_emu.requests(kDeletePage).size(), 1);
    EXPECT_EQ(m_emu.requests(kDeletePage).first().param(QStringLiteral("moveTotrashFolder")), QStringLiteral("true"));
    // 14:20 becomes 15:20, so this save gets its own folder and leaves the hour 14 copy in place.
    m_now = m_now.addSecs(3600);
    ASSERT_TRUE(pair.moveExistSvrPathToCache(S + QStringLiteral("/R/s.txt"), true));
    EXPECT_EQ(serverTree(S + QStringLiteral("/SyncCache_DeletedItem")),
              QStringList({"R/", "R/03-05-2026-14_History/", "R/03-05-2026-14_History/s.txt 12",
                           "R/03-05-2026-15_History/", "R/03-05-2026-15_History/s.txt 12"}));

    // An upload onto the server file with Save Copy off saves it first.
    writeLocal(QStringLiteral("R/s.txt"), "local");
    // Now 16:20: the copy expected in the hour 16 folder can only come from the upload, since the
    // earlier saves used hours 14 and 15.
    m_now = m_now.addSecs(3600);
    ASSERT_TRUE(
        pair.syncTransferPath(2, localRoot(), localRoot() + QStringLiteral("/R/s.txt"), S, QStringLiteral(""), 0, 9));
    EXPECT_TRUE(findServer(S + QStringLiteral("/SyncCache_DeletedItem/R/03-05-2026-16_History/s.txt")));
    // Outside the pair or missing: no save.
    EXPECT_FALSE(pair.moveExistSvrPathToCache(QStringLiteral("/Documents/Report.txt"), true));
    EXPECT_FALSE(pair.moveExistSvrPathToCache(S + QStringLiteral("/R/none.txt"), true));
}

TEST_F(SyncCacheTest, AServerSaveThatCannotMakeItsFolderCopiesNothing) {
    logOn();
    const QString S = QStringLiteral("/Documents/Work");
    auto task = makeTask(QStringLiteral("Work"), S);
    QTemporaryDir dir;
    ASSERT_TRUE(vlmtest::writeFile(dir.path() + QStringLiteral("/s.txt"), "x"));
    m_emu.placeFile(m_emu.normalUser().name, QStringLiteral("\\Documents\\Work\\s.txt"),
                    dir.path() + QStringLiteral("/s.txt"), m_now);
    tree().ClearSvrPathTree();
    tree().InitSvrPathTree();
    m_emu.clearRequests();
    // Makes the folder request fail with a status. The save must stop there: a copy request would
    // have no folder to go to, and a delete request could remove an earlier copy with no new one
    // to replace it.
    m_emu.forceStatus(QStringLiteral("/api/file/NewEditFolder.aspx"), 7, -1);
    EXPECT_FALSE(task->pSyncPath().moveExistSvrPathToCache(S + QStringLiteral("/s.txt"), true));
    m_emu.clearFaults();
    EXPECT_TRUE(m_emu.requests(kCopyPage).isEmpty());
    EXPECT_TRUE(m_emu.requests(kDeletePage).isEmpty());
}

TEST_F(SyncCacheTest, ClearingTheCacheTrashesBothSidesWhateverTheDeleteSetting) {
    logOn();
    const QString S = QStringLiteral("/Documents/Work");
    auto task = makeTask(QStringLiteral("Work"), S);
    // Turns the general delete-to-trash setting off, so the trash and recycle bin results below
    // show that clearing the cache does not follow it.
    TransferApiUtil::shareTransferApiUtil().setDeleteToTrash(false);
    writeLocal(QStringLiteral("a.txt"), "a");
    ASSERT_TRUE(task->pSyncPath().moveExistLocalPathToCache(localRoot() + QStringLiteral("/a.txt"), true));
    // The second argument false selects the server side, as it does for deleteSyncCachePath(); 0
    // means success. This gives the server a cache folder without saving a file there.
    ASSERT_EQ(task->pSyncPath().createSyncCachePath(S + QStringLiteral("/SyncCache_DeletedItem/x"), false), 0);
    m_emu.clearRequests();

    EXPECT_EQ(task->pSyncPath().deleteSyncCachePath(true), 0);
    // The cache folder goes to the trash as one item, not file by file, and the saved file's
    // original stays in the pair.
    EXPECT_EQ(trashed(), QStringList({"SyncCache_DeletedItem"}));
    EXPECT_EQ(localTree(), QStringList({"a.txt 1"}));
    EXPECT_EQ(task->pSyncPath().deleteSyncCachePath(false), 0);
    ASSERT_EQ(m_emu.requests(kDeletePage).size(), 1);
    EXPECT_EQ(m_emu.requests(kDeletePage).first().param(QStringLiteral("moveTotrashFolder")), QStringLiteral("true"));
    EXPECT_EQ(serverTree(S), QStringList());
    // Nothing left to clear.
    EXPECT_EQ(task->pSyncPath().deleteSyncCachePath(true), 0);
    EXPECT_EQ(task->pSyncPath().deleteSyncCachePath(false), 0);
}

}  // namespace
