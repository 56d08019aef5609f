// A task's path database: the file and its format, the rows the writers
// leave, the root row of a pass, damaged and old files, and the same-item
// tests.
#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "sync/SyncFs.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"

#include <GuiApplication.h>
#include <LoadString.h>
#include <PathInfo.h>
#include <QtPrinters.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>
#include <TransferApiUtil.h>
#include <ZoneGuard.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Runs a task's path database against real files in the home that m_home supplies, and checks the
// rows and the file format mostly through the sqlite3 command line tool, so a fault in the
// database layer cannot hide itself. A test takes a configured task from newTask(), and
// createSyncPathTable() must then succeed before pDBHandle() is used or rows are written. Items of
// the server scan are made by serverItem(), those of the local scan are files below root().
// Dropping the task closes the file, which tests do before they damage, replace or reopen it.
class SyncPathTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The customer ID and the loaded texts live in objects shared by the whole process, so
        // they are set before a task exists and the ID is emptied again in TearDown().
        TransferApiUtil::shareTransferApiUtil().setCustomerID(QStringLiteral("123"));
        LoadString::shareLoadString().reset();
        QDir().mkpath(root());
    }
    // The task goes first, so its database is closed while the customer ID and the home it was
    // opened under still stand.
    void TearDown() override {
        m_task.reset();
        TransferApiUtil::shareTransferApiUtil().setCustomerID(QStringLiteral(""));
    }

    QString root() const { return m_home.path() + QStringLiteral("/Work"); }
    // The name must equal the task name set in newTask(), or sql() would look at a different file
    // than the one the task writes.
    QString dbFile() const { return FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("Work")); }

    // Configures a task but opens no database; the caller does that. The compare number 17 is what
    // later shows up in the compareNumber column of inserted rows.
    std::unique_ptr<foldersync::SyncTask> newTask() {
        auto task = std::make_unique<foldersync::SyncTask>();
        SyncTaskInfo info;
        info.setTaskName(QStringLiteral("Work"));
        info.setLocalPath(root());
        info.setServerPath(QStringLiteral("/Documents/Work"));
        task->setPTaskInfo(info);
        task->setCompareNumber(17);
        return task;
    }
    // Each item gets the same fixed modification time; a test that compares times must set its
    // own. The size stays 0 unless given, which suits folders.
    static std::shared_ptr<PathInfo> serverItem(const QString& path, quint64 id, bool folder, quint64 size = 0) {
        auto item = std::make_shared<PathInfo>();
        item->setPath(path);
        item->setIPathID(id);
        item->setBFolder(folder);
        item->setISize(size);
        item->setModifyTime(QDateTime::fromSecsSinceEpoch(1600000000));
        return item;
    }
    // Returns columns joined by "|" and rows by line breaks. Error output is merged in, so a
    // failed statement shows its message in the failed comparison. The statement stands inside
    // double quotes in a shell command: single quotes are fine in it, but double quotes, dollar
    // signs and backticks are not. Both values go into one arg() call, so a "%1" inside either is
    // not replaced a second time.
    QString sql(const QString& statement) const {
        QByteArray out;
        vlmtest::runCommand(QStringLiteral("sqlite3 '%1' \"%2\" 2>&1").arg(dbFile(), statement), &out);
        return QString::fromUtf8(out).trimmed();
    }

    // Declared before m_task, so it is destroyed after it and the home outlives the task.
    vlmtest::TestHome m_home;
    std::unique_ptr<foldersync::SyncTask> m_task;
};

TEST_F(SyncPathTableTest, ANewFileHoldsTheStoredFormat) {
    m_task = newTask();
    ASSERT_TRUE(m_task->createSyncPathTable());
    EXPECT_EQ(sql("PRAGMA user_version"), QStringLiteral("6"));
    EXPECT_EQ(sql("PRAGMA journal_mode"), QStringLiteral("wal"));
    EXPECT_EQ(sql("select name from sqlite_master where type = 'index' order by name"),
              QStringLiteral("LocalFileIDIndex\nLocalPathAndFileIDIndex\nLocalPathIndex\n"
                             "ServerPathAndFileIDIndex\nSvrFileIDIndex\nSvrPathIndex"));
    // The column order counts as much as the names, because a row from "select *" is read by
    // position.
    EXPECT_EQ(sql("select group_concat(name, ',') from pragma_table_info('Work')"),
              QStringLiteral("SvrPath,SvrModidfyTime,SvrFileID,SvrFileSize,LocalPath,LocalModidfyTime,LocalFileID,"
                             "LocalFileSize,IsFolder,compareNumber,ActionType"));
}

// A file of the same version made by the build that indexed the compare
// numbers loses that index when opened, and keeps its rows, its other six
// indexes and its version.
TEST_F(SyncPathTableTest, AStoredFileWithTheCompareNumbersIndexLosesItAndKeepsItsRows) {
    // The file is built before the task exists, so createSyncPathTable() meets it as a stored one.
    // It carries version 6, since an older version would be sent to the trash instead of being
    // changed in place. The higher compare number, 41, is in the first row, so taking the last
    // row's number would not pass for the maximum.
    ASSERT_EQ(vlmtest::runCommand(
                  QStringLiteral(
                      "sqlite3 '%1' \"create table Work (SvrPath nvarchar(1024) COLLATE NOCASE, SvrModidfyTime double, "
                      "SvrFileID numeric, SvrFileSize numeric, LocalPath nvarchar(1024) COLLATE NOCASE, "
                      "LocalModidfyTime double, LocalFileID numeric, LocalFileSize numeric, IsFolder integer, "
                      "compareNumber integer, ActionType integer); "
                      "create index SvrPathIndex on Work(SvrPath); create index LocalPathIndex on Work(LocalPath); "
                      "create index LocalFileIDIndex on Work(LocalFileID); "
                      "create index SvrFileIDIndex on Work(SvrFileID); "
                      "create index ServerPathAndFileIDIndex on Work(SvrPath, SvrFileID); "
                      "create index LocalPathAndFileIDIndex on Work(LocalPath, LocalFileID); "
                      "create index CompareNumberIndex on Work(compareNumber); "
                      "insert into Work values ('', 0, 7, 3, '/w/a', 0, 9, 3, 0, 41, 0); "
                      "insert into Work values ('', 0, 8, 3, '/w/b', 0, 10, 3, 0, 40, 0); "
                      "PRAGMA user_version=6;\"")
                      .arg(dbFile())),
              0);
    m_task = newTask();
    ASSERT_TRUE(m_task->createSyncPathTable());
    EXPECT_EQ(sql("select count(*) from sqlite_master where type = 'index' and name = 'CompareNumberIndex'"),
              QStringLiteral("0"));
    EXPECT_EQ(sql("select count(*) from sqlite_master where type = 'index'"), QStringLiteral("6"));
    EXPECT_EQ(sql("PRAGMA user_version"), QStringLiteral("6"));
    EXPECT_EQ(sql("select LocalPath, compareNumber from Work order by rowid"), QStringLiteral("/w/a|41\n/w/b|40"));
    EXPECT_EQ(FMManagerSQLite::getMaxCompareNumber(m_task->pDBHandle(), QStringLiteral("Work")), 41);
    // Nothing in the trash shows that the file was altered where it lay and not replaced by a
    // fresh one.
    EXPECT_FALSE(QFileInfo::exists(m_home.dataHome() + QStringLiteral("/Trash/files/Work.db")));
}

// The placeholder stays a local wall time wherever the zone moves: in each
// zone it is that zone's 1971-01-01 00:00:00 (the first zone's instant is
// not kept).
TEST(SyncPlaceholderDateTest, IsMidnightOfItsDayInTheZoneOfTheMoment) {
    // Midnight of 1971-01-01 in UTC is 365 * 86400 = 31536000. New York is five hours behind, so
    // 18000 is added; Tokyo is nine hours ahead, so 32400 is taken off. London kept UTC+1 through
    // that winter, so its value is 3600 lower and not equal to UTC's.
    const struct {
        const char* zone;
        qint64 seconds;
    } cases[] = {
        {"America/New_York", 31554000}, {"Asia/Tokyo", 31503600}, {"UTC", 31536000}, {"Europe/London", 31532400}};
    for (const auto& c : cases) {
        vlmtest::ZoneGuard zone(c.zone);
        EXPECT_EQ(foldersync::placeholderDate().toSecsSinceEpoch(), c.seconds) << c.zone;
        EXPECT_EQ(foldersync::placeholderDate().toString("yyyy-MM-dd HH:mm:ss"), QStringLiteral("1971-01-01 00:00:00"))
            << c.zone;
    }
}

// The placeholder is a local-time marker: under a zone away from UTC the row
// still reads back as 1971-01-01 00:00:00 local.
TEST_F(SyncPathTableTest, RowsOfTheServerScanAndOfTheLocalScan) {
    vlmtest::ZoneGuard zone("America/New_York");
    m_task = newTask();
    ASSERT_TRUE(m_task->createSyncPathTable());
    ASSERT_TRUE(vlmtest::writeFile(root() + QStringLiteral("/local.txt"), "12345"));
    // 2^53 + 1 is the first whole number a double cannot hold, so an ID that passed through a
    // floating point value would come back one lower. 2^63 + 5 does not fit a signed 64-bit
    // integer, the widest SQLite stores, and so is kept as the negative number with the same bits.
    const quint64 bigId = (quint64(1) << 53) + 1;
    const quint64 hugeId = (quint64(1) << 63) + 5;
    ASSERT_TRUE(
        m_task->insertSvrPathToDB(serverItem("/Documents/Work/Sub/s.txt", bigId, false, 9), m_task->pDBHandle(), 1));
    // The server root is spelled in another case here; the row must still get a local path that
    // begins with the task's own root spelling.
    ASSERT_TRUE(m_task->insertSvrPathToDB(serverItem("/documents/work/Big", hugeId, true), m_task->pDBHandle(), 1));
    ASSERT_TRUE(m_task->insertLocalPathToDB(root() + QStringLiteral("/local.txt"), m_task->pDBHandle(), 2));
    // Outside the pair or no local name: no row.
    EXPECT_FALSE(m_task->insertSvrPathToDB(serverItem("/Documents/Work2/x", 5, false), m_task->pDBHandle(), 1));
    EXPECT_FALSE(m_task->insertSvrPathToDB(serverItem("/Documents/Work/../x", 5, false), m_task->pDBHandle(), 1));
    EXPECT_FALSE(m_task->insertLocalPathToDB(m_home.path() + QStringLiteral("/elsewhere"), m_task->pDBHandle(), 2));

    // The inode is cast to a signed number, as the database prints it.
    const qint64 localIno = qint64(foldersync::SyncFs::identify(root() + QStringLiteral("/local.txt")).ino);
    // A row of the server scan has an empty server path and zeros on the local side, while a row
    // of the local scan stores the mapped server path and zeros on the server side. quote() is
    // needed because an empty text and NULL would otherwise both print as nothing. The last column
    // is the action number passed to the insert.
    EXPECT_EQ(sql("select quote(SvrPath), LocalPath, LocalFileID, LocalFileSize, SvrFileID, SvrFileSize, IsFolder, "
                  "compareNumber, ActionType from Work order by rowid"),
              QStringLiteral("''|%1/Sub/s.txt|0|0|%2|9|0|17|1\n"
                             "''|%1/Big|0|0|%3|0|1|17|1\n"
                             "'/Documents/Work/local.txt'|%1/local.txt|%4|5|0|0|0|17|2")
                  .arg(root())
                  .arg(bigId)
                  .arg(qint64(hugeId))
                  .arg(localIno));

    // Dates read back through the layer: the placeholder on the missing side.
    std::unique_ptr<FMResultSet> rows =
        FMManagerSQLite::checkPathExitByPathID(m_task->pDBHandle(), bigId, QStringLiteral("Work"), false);
    // The result already stands on its row, so columns are read without a call to next().
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->unsignedLongLongIntForColumn(QStringLiteral("SvrFileID")), bigId);
    EXPECT_EQ(rows->dateForColumn(QStringLiteral("LocalModidfyTime")).toString("yyyy-MM-dd HH:mm:ss"),
              QStringLiteral("1971-01-01 00:00:00"));
    // The stored value is negative, and reading it as unsigned has to give back the same 64 bits.
    rows = FMManagerSQLite::checkPathExitByPathID(m_task->pDBHandle(), hugeId, QStringLiteral("Work"), false);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->unsignedLongLongIntForColumn(QStringLiteral("SvrFileID")), hugeId);
    rows = FMManagerSQLite::checkPathExitByPath(m_task->pDBHandle(), root() + QStringLiteral("/local.txt"),
                                                QStringLiteral("Work"), true);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->dateForColumn(QStringLiteral("SvrModidfyTime")), foldersync::placeholderDate());
    EXPECT_EQ(foldersync::placeholderDate().toString("yyyy-MM-dd HH:mm:ss t"),
              QStringLiteral("1971-01-01 00:00:00 EST"));
}

// A row reads the same from "select *" (read by position) and from results
// of other layouts (read by name): every column lands in its own field.
TEST_F(SyncPathTableTest, ARowReadsTheSameWhateverItsResultsLayout) {
    m_task = newTask();
    ASSERT_TRUE(m_task->createSyncPathTable());
    FMDatabase* db = m_task->pDBHandle();
    // Each number is different, so two swapped columns cannot cancel out. The fractions .5 and .25
    // are exact in binary and must arrive as 500 and 250 milliseconds.
    ASSERT_TRUE(
        db->executeUpdate(QStringLiteral("insert into Work values ('/S/a', 1600000001.5, 11, 12, '/L/a', "
                                         "1600000002.25, 13, 14, 1, 15, 6)")));
    // Uses EXPECT because the lambda returns a value, which ASSERT does not allow. The row is
    // copied out before the result set is destroyed.
    const auto read = [&](const QString& statement) {
        std::unique_ptr<FMResultSet> rows = db->executeQuery(statement);
        EXPECT_TRUE(rows && rows->next()) << qPrintable(statement);
        return rows ? foldersync::SyncRow::from(*rows) : foldersync::SyncRow{};
    };
    // Joins the fields into one line for a single comparison. The server path is not part of that
    // line.
    const auto text = [](const foldersync::SyncRow& r) {
        return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10")
            .arg(r.localPath)
            .arg(r.localFileID)
            .arg(r.localFileSize)
            .arg(r.localModifyDate.toMSecsSinceEpoch())
            .arg(r.svrFileID)
            .arg(r.svrFileSize)
            .arg(r.svrModifyDate.toMSecsSinceEpoch())
            .arg(r.isFolder)
            .arg(r.compareNumber)
            .arg(r.actionType);
    };
    const QString expected = QStringLiteral("/L/a 13 14 1600000002250 11 12 1600000001500 1 15 6");
    // The layouts are the table's own order, the same shifted by one leading column, the reverse
    // order, and one with the usual count and order but the last column renamed. In the last, the
    // count alone would suggest reading by position; the name does not match, so the action reads
    // as 0 and the expected text ends in 0 instead of 6.
    for (const char* statement : {"select * from Work", "select rowid as RowNumber, * from Work",
                                  "select ActionType, compareNumber, IsFolder, LocalFileSize, LocalFileID, "
                                  "LocalModidfyTime, LocalPath, SvrFileSize, SvrFileID, SvrModidfyTime, SvrPath "
                                  "from Work",
                                  "select SvrPath, SvrModidfyTime, SvrFileID, SvrFileSize, LocalPath, "
                                  "LocalModidfyTime, LocalFileID, LocalFileSize, IsFolder, compareNumber, "
                                  "ActionType as Action from Work"})
        EXPECT_EQ(text(read(QString::fromLatin1(statement))),
                  QString::fromLatin1(statement).endsWith(QLatin1String("Action from Work"))
                      ? expected.left(expected.size() - 1) + QLatin1Char('0')
                      : expected)
            << statement;
}

TEST_F(SyncPathTableTest, TheRootRowStaysWhileBothRootsAreTheSameAndIsWrittenAfreshOtherwise) {
    m_task = newTask();
    ASSERT_TRUE(m_task->createSyncPathTable());
    FMDatabase* db = m_task->pDBHandle();
    auto svrRoot = serverItem("/Documents/Work", 500, true);
    // Without a server root there is nothing to pair the local root with, so the check fails.
    EXPECT_FALSE(m_task->CheckSyncParentPathInDB(root(), nullptr));
    ASSERT_TRUE(m_task->CheckSyncParentPathInDB(root(), svrRoot));
    ASSERT_TRUE(vlmtest::writeFile(root() + QStringLiteral("/child.txt"), "c"));
    // The child row is a marker: it survives only if the next check leaves the table alone.
    ASSERT_TRUE(m_task->insertLocalPathToDB(root() + QStringLiteral("/child.txt"), db, 2));
    const QString rootIno = QString::number(foldersync::SyncFs::identify(root()).ino);

    // Same inode, same server id: the table stays as it is.
    ASSERT_TRUE(m_task->CheckSyncParentPathInDB(root(), svrRoot));
    // Two rows are the root and the child; a rewritten table would hold one.
    EXPECT_EQ(sql("select count(*) from Work"), QStringLiteral("2"));
    EXPECT_EQ(m_task->rootIdentity().ino, foldersync::SyncFs::identify(root()).ino);

    // Another server folder: one fresh root row.
    ASSERT_TRUE(m_task->CheckSyncParentPathInDB(root(), serverItem("/Documents/Other", 501, true)));
    // The child row is gone and the root row carries the new server ID 501, so a changed ID on one
    // side is enough to start over.
    EXPECT_EQ(sql("select LocalPath, LocalFileID, SvrFileID, ActionType from Work"),
              QStringLiteral("%1|%2|501|0").arg(root(), rootIno));

    // The local root re-created (the old folder kept aside holds its inode).
    ASSERT_TRUE(m_task->insertLocalPathToDB(root() + QStringLiteral("/child.txt"), db, 2));
    // Renaming keeps the old folder's inode in use, so the new folder cannot be given the same
    // number and look unchanged.
    ASSERT_TRUE(QDir().rename(root(), root() + QStringLiteral(".old")));
    ASSERT_TRUE(QDir().mkpath(root()));
    ASSERT_TRUE(m_task->CheckSyncParentPathInDB(root(), serverItem("/Documents/Other", 501, true)));
    EXPECT_EQ(sql("select LocalPath, LocalFileID, SvrFileID from Work"),
              QStringLiteral("%1|%2|501").arg(root()).arg(foldersync::SyncFs::identify(root()).ino));

    // A missing local root: state 2, nothing written.
    ASSERT_TRUE(QDir(root()).removeRecursively());
    EXPECT_FALSE(m_task->CheckSyncParentPathInDB(root(), svrRoot));
    EXPECT_EQ(m_task->pTaskInfo().mTaskState(), foldersync::kSyncNoExistLoc);
    // The server ID passed, 500, also differs from the stored 501, yet the one row remains: a
    // missing local root is noticed before the table is emptied.
    EXPECT_EQ(sql("select count(*) from Work"), QStringLiteral("1"));
}

// Goes through three states of the same file in turn, each built from what the last one left: an
// old version, damaged content and a folder in its place.
TEST_F(SyncPathTableTest, OldDamagedAndMisplacedFilesAreNeverWrittenInto) {
    const QString file = dbFile();
    // Version 5: to the trash, an empty file in its place.
    ASSERT_EQ(
        vlmtest::runCommand(QStringLiteral("sqlite3 '%1' 'create table Work(x); PRAGMA user_version=5;'").arg(file)),
        0);
    m_task = newTask();
    ASSERT_TRUE(m_task->createSyncPathTable());
    EXPECT_EQ(sql("PRAGMA user_version"), QStringLiteral("6"));
    EXPECT_EQ(sql("select count(*) from Work"), QStringLiteral("0"));
    EXPECT_TRUE(QFileInfo::exists(m_home.dataHome() + QStringLiteral("/Trash/files/Work.db")));

    // Damaged pages.
    ASSERT_TRUE(m_task->insertLocalPathToDB(root(), m_task->pDBHandle(), 0));
    m_task.reset();
    // Together with the root row these make 41 rows, which spread the table over enough of the
    // file for the overwrite below to hit real content.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(vlmtest::writeFile(root() + QStringLiteral("/f%1").arg(i), "x"));
    m_task = newTask();
    ASSERT_TRUE(m_task->createSyncPathTable());
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(m_task->insertLocalPathToDB(root() + QStringLiteral("/f%1").arg(i), m_task->pDBHandle(), 2));
    m_task.reset();  // closed: the log is checkpointed into the file
    // Overwrites bytes 2048 to 8191 with random data. The start of the file, with the SQLite
    // header, stays intact, and notrunc keeps what follows, so it is still taken for a database
    // and the damage lies inside.
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("dd if=/dev/urandom of='%1' bs=1024 seek=2 count=6 conv=notrunc "
                                                 "2>/dev/null")
                                      .arg(file)),
              0);
    {
        // Found at open now: kept aside, what still reads carried over, the
        // user told once; the task's check then passes.
        vlmtest::guiApplication();
        // The presenter and its answer must be in place before the table is opened, because the
        // message is raised during that call.
        vlmtest::ScriptedPresenter presenter;
        presenter.answer(0);
        m_task = newTask();
        ASSERT_TRUE(m_task->createSyncPathTable());
        // Lets pending events run, so a message that was queued is counted too.
        QCoreApplication::processEvents();
        EXPECT_EQ(presenter.shown().size(), 1u);
    }
    EXPECT_TRUE(QFileInfo::exists(file + QStringLiteral(".damaged")));
    ASSERT_TRUE(m_task->pDBHandle());
    EXPECT_EQ(sql("PRAGMA integrity_check"), QStringLiteral("ok"));
    // How many rows survive depends on the random bytes, so only the upper limit is fixed: 40
    // files and the root.
    EXPECT_LE(sql("select count(*) from Work").toInt(), 41);
    m_task->checkDB();
    EXPECT_TRUE(m_task->bHasChechkDB());

    // A folder in the file's place: no handle, nothing written, no root row.
    m_task.reset();
    ASSERT_TRUE(QFile::remove(file));
    // These results are not asserted, because SQLite normally removes both side files itself when
    // the last connection closes.
    QFile::remove(file + QStringLiteral("-wal"));
    QFile::remove(file + QStringLiteral("-shm"));
    ASSERT_TRUE(QDir().mkpath(file));
    m_task = newTask();
    EXPECT_FALSE(m_task->createSyncPathTable());
    EXPECT_EQ(m_task->pDBHandle(), nullptr);
    EXPECT_FALSE(m_task->CheckSyncParentPathInDB(root(), serverItem("/Documents/Work", 500, true)));
    // An empty folder shows that no database or side file was put inside it.
    EXPECT_TRUE(QDir(file).isEmpty());
}

// One-hour tolerance kept: an equal-size edit 3597-3603 s after the last sync
// counts as unchanged.
TEST_F(SyncPathTableTest, SameTimeRuleWithItsOneHourShift) {
    // Times count as equal up to 3 seconds apart, or when their distance is within 3 seconds of
    // one hour. So 3597 passes, being 3 short of 3600, while 3596 and 3604 are 4 away and fail, as
    // does a plain 4.
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1700000000);
    const struct {
        int seconds;
        bool same;
    } cases[] = {{0, true},    {3, true},    {4, false},   {3596, false},
                 {3597, true}, {3600, true}, {3603, true}, {3604, false}};
    ASSERT_TRUE(vlmtest::writeFile(root() + QStringLiteral("/f.txt"), "abc"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        // The shift is tried in both directions, since either side may be the later one.
        for (int sign : {1, -1}) {
            const QDateTime other = base.addSecs(sign * c.seconds);
            EXPECT_EQ(foldersync::SyncTask::isSvrFileSame(base, 10, other, 10), c.same);
            EXPECT_EQ(foldersync::SyncTask::isSvrFolderSame(base, other), c.same);
            QFile file(root() + QStringLiteral("/f.txt"));
            // ReadWrite keeps the three bytes; a mode that truncates would change the size and
            // make the comparison fail for the wrong reason.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(other, QFileDevice::FileModificationTime));
            file.close();
            EXPECT_EQ(foldersync::SyncTask::isLocalFileSame(root() + QStringLiteral("/f.txt"), base, 3), c.same);
        }
    }
    // Equal times do not outweigh a difference in size.
    EXPECT_FALSE(foldersync::SyncTask::isSvrFileSame(base, 10, base, 11));
    EXPECT_FALSE(foldersync::SyncTask::isLocalFileSame(root() + QStringLiteral("/f.txt"), base.addSecs(3600), 4));
    EXPECT_FALSE(foldersync::SyncTask::isLocalFileSame(QStringLiteral(""), base, 3));
}

TEST_F(SyncPathTableTest, StaleRowsAndPermissionTexts) {
    m_task = newTask();
    ASSERT_TRUE(m_task->createSyncPathTable());
    ASSERT_TRUE(vlmtest::writeFile(root() + QStringLiteral("/a"), "a"));
    ASSERT_TRUE(vlmtest::writeFile(root() + QStringLiteral("/b"), "b"));
    ASSERT_TRUE(vlmtest::writeFile(root() + QStringLiteral("/c"), "c"));
    // The three rows get compare numbers 5, 6 and 7, which leaves 7 as the task's current number
    // when the cleanup runs.
    m_task->setCompareNumber(5);
    ASSERT_TRUE(m_task->insertLocalPathToDB(root() + QStringLiteral("/a"), m_task->pDBHandle(), 0));
    m_task->setCompareNumber(6);
    ASSERT_TRUE(m_task->insertLocalPathToDB(root() + QStringLiteral("/b"), m_task->pDBHandle(), 0));
    m_task->setCompareNumber(7);
    ASSERT_TRUE(m_task->insertLocalPathToDB(root() + QStringLiteral("/c"), m_task->pDBHandle(), 0));
    // With 5 as the server's number and 7 as the current one, rows a and c each match one of them
    // and stay. Row b, with 6, matches neither and is removed.
    m_task->setSvrCompareNumber(5);
    ASSERT_TRUE(m_task->clearUnusedInfoFromDB(m_task->pDBHandle()));
    EXPECT_EQ(sql("select LocalPath from Work order by LocalPath"), QStringLiteral("%1/a\n%1/c").arg(root()));

    // A row follows its item through a rename (found by inode).
    ASSERT_TRUE(QFile::rename(root() + QStringLiteral("/c"), root() + QStringLiteral("/c2")));
    // The old path no longer exists, so the row of c is reached through the inode of c2; its path
    // and action are then updated together.
    ASSERT_TRUE(m_task->updateLocalDBPathByPathID(root() + QStringLiteral("/c2"), m_task->pDBHandle(), 2));
    EXPECT_EQ(sql("select LocalPath, ActionType from Work where LocalPath like '%c2'"),
              QStringLiteral("%1/c2|2").arg(root()));

    // The bits are 4 for read, 2 for write and 1 for run. 6 lacks only run, 5 only write and 3
    // only read, and each has its own text. With no bit set, or all three, the general text is
    // returned.
    const struct {
        int bits;
        const char* key;
    } texts[] = {{6, "noRun %@"}, {5, "noWrite %@"}, {3, "noRead %@"}, {0, "none %@"}, {7, "none %@"}};
    vlmtest::FixtureBundle bundle;
    bundle.setStrings("resource", {{"LocalPathNoRunPermission", "noRun %@"},
                                   {"LocalPathNoWritePermission", "noWrite %@"},
                                   {"LocalPathNoReadPermission", "noRead %@"},
                                   {"LocalPathNoPermission", "none %@"}});
    // The shared texts are reset before the loop so that the ones from this bundle are used, and
    // again afterwards so that they do not stay for other tests.
    LoadString::shareLoadString().reset();
    for (const auto& t : texts)
        EXPECT_EQ(foldersync::SyncTask::getLocalPathPermission(t.bits, QStringLiteral("/p")),
                  QString::fromUtf8(t.key).replace(QStringLiteral("%@"), QStringLiteral("/p")));
    LoadString::shareLoadString().reset();
}

}  // namespace

namespace {

// A file in an encrypted server folder is 128 bytes larger on the server (its
// header); the comparison takes them off.
TEST_F(SyncPathTableTest, AnEncryptedFoldersHeaderDoesNotCountAsAChange) {
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000);
    ASSERT_TRUE(vlmtest::writeFile(root() + QStringLiteral("/f.txt"), QByteArray(1000, 'e')));
    QFile file(root() + QStringLiteral("/f.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    file.close();
    // The local file has 1000 bytes and all times agree, so size alone decides. In the encrypted
    // folder 1128 - 128 = 1000 matches and gives 0, while 1000 - 128 = 872 differs and gives 2. In
    // the plain folder nothing is taken off: 1128 differs and gives 1, and 1000 matches.
    const struct {
        const char* serverRoot;
        quint64 serverSize;
        int expected;
    } cases[] = {
        {"/My Documents/My Encrypted Data/Work", 1128, 0},
        {"/My Documents/My Encrypted Data/Work", 1000, 2},
        {"/Documents/Work", 1128, 1},
        {"/Documents/Work", 1000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serverRoot);
        m_task = newTask();
        // The info is changed as a copy and has to be set back. The server root is what tells the
        // task whether the folder is encrypted, so it is set before anything is compared.
        SyncTaskInfo info = m_task->pTaskInfo();
        info.setServerPath(QString::fromUtf8(c.serverRoot));
        m_task->setPTaskInfo(info);
        ASSERT_TRUE(m_task->createSyncPathTable());
        // The four cases share one database file and one local path, so the row of the case before
        // is cleared out first.
        FMManagerSQLite::deleteUnusedPaths(m_task->pDBHandle(), 0, 0, QStringLiteral("Work"));
        auto item = serverItem(QString::fromUtf8(c.serverRoot) + QStringLiteral("/f.txt"), 77, false, c.serverSize);
        // Replaces the fixed time from serverItem() with the file's own, so a difference in time
        // cannot affect the result.
        item->setModifyTime(when);
        ASSERT_TRUE(
            m_task->insertPathInfoToDB(root() + QStringLiteral("/f.txt"), item, nullptr, m_task->pDBHandle(), 0));
        std::unique_ptr<FMResultSet> row = FMManagerSQLite::checkPathExitByPath(
            m_task->pDBHandle(), root() + QStringLiteral("/f.txt"), QStringLiteral("Work"), true);
        ASSERT_TRUE(row);
        EXPECT_EQ(m_task->checkSvrFileAndLocalFileSame(row.get(), root() + QStringLiteral("/f.txt")), c.expected);
        // A missing row and an empty local path both give 3, apart from the results for equal and
        // different files.
        EXPECT_EQ(m_task->checkSvrFileAndLocalFileSame(nullptr, root() + QStringLiteral("/f.txt")), 3);
        EXPECT_EQ(m_task->checkSvrFileAndLocalFileSame(row.get(), QStringLiteral("")), 3);
        // The result set belongs to the task's open database, so it is released before the task
        // closes it.
        row.reset();
        m_task.reset();
    }
}

}  // namespace
