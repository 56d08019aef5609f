// The application's statements, checked on real files and, where the file's
// own form matters, through the sqlite3 tool.
#include "shell/FMManagerSQLite.h"

#include <QtPrinters.h>
#include <TestHome.h>

#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QSet>

#include <sys/stat.h>

#include <functional>

namespace {

// The sqlite3 tool on the file with a script on its standard input.
QString sqliteTool(const QString& file, const QString& script) {
    // The number runs on across calls and tests in the process, so a second script on the same
    // file gets a name of its own: ".script1", then ".script2".
    static int n = 0;
    const QString scriptFile = file + QStringLiteral(".script%1").arg(++n);
    vlmtest::writeFile(scriptFile, script.toUtf8());
    QByteArray out;
    // The single quotes keep a name such as "Task A_Monitor.db" one word for the shell, so neither
    // path may hold a single quote. Standard error joins the output, so a complaint of the tool
    // turns up in the text a test compares instead of getting lost.
    vlmtest::runCommand(QStringLiteral("sqlite3 -batch '%1' < '%2' 2>&1").arg(file, scriptFile), &out);
    // Trimming drops the last newline, so expected texts end without one and a script that prints
    // nothing gives "".
    return QString::fromUtf8(out).trimmed();
}

// GoogleTest builds a new fixture object for each test, so home is made anew every time. Tests
// that use the same file name, such as "sync.db", count on that to begin without each other's
// rows.
class FMManagerSQLiteTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return home.path() + "/" + name; }
    vlmtest::TestHome home;
};

// Builds a row with fixed values the tests rely on. Server size 10 and local size 20 differ so
// that a sum shows which side it took, and the action is 1. LocalFileID is the length of the path,
// 4 for "/a/b", so it is above zero for a non-empty path but not unique. No server id is set, and
// it reads back as 0.
PathProperty item(const QString& localPath, const QString& svrPath, qint64 compareNumber, bool folder = false) {
    PathProperty p;
    p.setLocalPath(localPath);
    p.setSvrPath(svrPath);
    p.setCompareNumber(compareNumber);
    p.setBFolder(folder);
    p.setLocalFileID(quint64(localPath.size()));
    p.setSvrFileSize(10);
    p.setLocalFileSize(20);
    p.setNActionType(1);
    return p;
}

// LocalPath of each row whose column holds the value.
QSet<QString> rowsWhere(FMDatabase* db, const QString& table, const QString& column, const QVariant& value) {
    // A query that fails leaves the set empty, which looks the same as no match. Being a set, the
    // result says which paths were found, not how many rows or in what order.
    QSet<QString> found;
    // A bound parameter can stand for a value but not for a name, so the table and column are
    // spliced into the text and have to be plain names there.
    auto rows =
        db->executeQuery("select LocalPath from \"" + table + "\" where " + column + " = ?", QVariantList{value});
    while (rows && rows->next()) found.insert(rows->stringForColumnIndex(0));
    return found;
}

// Used after deletes and renames, where the paths themselves are the result. Two rows with the
// same path would count as one here.
QSet<QString> allLocalPaths(FMDatabase* db, const QString& table) {
    QSet<QString> found;
    auto rows = db->executeQuery("select LocalPath from \"" + table + "\"");
    while (rows && rows->next()) found.insert(rows->stringForColumnIndex(0));
    return found;
}

}  // namespace

// Every area's database file is owner-only whatever the umask, and so are
// the journal and write-ahead files SQLite makes beside it; an older file
// readable by others is made owner-only when it is opened.
TEST_F(FMManagerSQLiteTest, DatabaseFilesAreOwnerOnly) {
    // Keeps the permission bits and drops the file type, so the result compares directly with
    // 0600. A file that can't be read by stat gives -1, which no mode equals, so a missing file
    // fails the check.
    const auto mode = [](const QString& file) {
        struct stat st {};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    // With 022 a plainly created file would come out as 0644, so 0600 below can't be owed to the
    // mask. The mask belongs to the whole process, hence the saved value put back after the loop.
    const mode_t umaskBefore = ::umask(022);
    using Opener = std::function<std::unique_ptr<FMDatabase>(const QString&)>;
    // Pairs each file name with the function that opens it. The openers share one signature except
    // openSyncTaskPathDB, which also takes a task name and is therefore wrapped in a lambda.
    const struct {
        const char* file;
        Opener open;
    } stores[] = {
        {"TaskHistory.db", &FMManagerSQLite::openTaskHistoryDB},
        {"TaskScanPathHistory.db", &FMManagerSQLite::openTaskHistoryDB},
        {"VLMSyncTaskList.db", &FMManagerSQLite::openDatabase},
        {"VLMOpenRemoteFileCachePath.db", &FMManagerSQLite::openRemoteFileCacheDB},
        {"Work.db", [](const QString& p) { return FMManagerSQLite::openSyncTaskPathDB(p, QStringLiteral("Work")); }},
        {"Work_monitor.db", &FMManagerSQLite::openMonitorLocalTableDB},
    };
    for (const auto& store : stores) {
        SCOPED_TRACE(store.file);
        const QString file = path(store.file);
        std::unique_ptr<FMDatabase> db = store.open(file);
        ASSERT_TRUE(db);
        // A write, so that a journal or write-ahead file exists meanwhile.
        ASSERT_TRUE(db->beginTransaction());
        ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table if not exists probe (x)")));
        ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into probe values (1)")));
        EXPECT_EQ(mode(file), 0600);
        // Which of these exist depends on the journal mode: a rollback journal lives beside the
        // file while a transaction is open, the other two belong to write-ahead logging. So the
        // check runs before the commit and passes over names that aren't there.
        for (const char* beside : {"-journal", "-wal", "-shm"}) {
            if (QFile::exists(file + beside)) {
                EXPECT_EQ(mode(file + beside), 0600) << beside;
            }
        }
        ASSERT_TRUE(db->commit());
        // Ends the first connection, so that the next opening starts from a file at rest whose
        // mode has been loosened to 0644.
        db.reset();
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        // The database returned here is a temporary that is gone by the next line. The mode read
        // there is what opening left on the file, not something that holds just while a connection
        // lives.
        ASSERT_TRUE(store.open(file));
        EXPECT_EQ(mode(file), 0600);
    }
    ::umask(umaskBefore);
}

// Each table as the sqlite3 tool sees it: its columns, types and collations,
// its indexes and its version.
TEST_F(FMManagerSQLiteTest, TablesAndVersionsAsStored) {
    // The expected text is what the tool's .schema prints. It writes CREATE TABLE IF NOT EXISTS
    // for a table whose name is stored in quotes and plain CREATE TABLE for the others, so the
    // texts also show which tables take a caller's name. Index statements come out as they were
    // written, so column order and letter case count too.
    const struct {
        const char* file;
        std::function<bool(FMDatabase*)> create;
        const char* schema;
        int version;
    } cases[] = {
        {"task.db", [](FMDatabase* db) { return FMManagerSQLite::createPathTable(db, "Task A"); },
         "CREATE TABLE IF NOT EXISTS \"Task A\" (SvrPath nvarchar(1024) COLLATE NOCASE, SvrModidfyTime double, "
         "SvrFileID numeric, "
         "SvrFileSize numeric, LocalPath nvarchar(1024) COLLATE NOCASE, LocalModidfyTime double, LocalFileID numeric, "
         "LocalFileSize numeric, IsFolder integer, compareNumber integer, ActionType integer);\n"
         "CREATE INDEX SvrPathIndex on \"Task A\"(SvrPath);\n"
         "CREATE INDEX LocalPathIndex on \"Task A\"(LocalPath);\n"
         "CREATE INDEX LocalFileIDIndex on \"Task A\"(LocalFileID);\n"
         "CREATE INDEX SvrFileIDIndex on \"Task A\"(SvrFileID);\n"
         "CREATE INDEX ServerPathAndFileIDIndex on \"Task A\"(SvrPath, SvrFileID);\n"
         "CREATE INDEX LocalPathAndFileIDIndex on \"Task A\"(LocalPath, LocalFileID);",
         6},
        {"VLMSyncTaskList.db", [](FMDatabase* db) { return FMManagerSQLite::createSyncTaskListTable(db); },
         "CREATE TABLE FMSyncTaskList (TaskName nvarchar(1024) COLLATE NOCASE, SvrPath nvarchar(1024) COLLATE "
         "NOCASE, LocalPath nvarchar(1024) COLLATE NOCASE, LastRefreshSvrPathDate double, FileFilter nvarchar(1024) "
         "COLLATE NOCASE, FolderFilter nvarchar(1024) COLLATE NOCASE, ValidBeginDate double, ValidEndDate double, "
         "Dating double, ResumeDate double, BackupDate double, TaskType integer, SyncAttributeType integer, "
         "SyncOverwriteType integer, PeriodicallyHour integer, PeriodicallyMin integer, TaskState integer, SaveCopy "
         "integer, ShowDeleteMessage integer, NeedResumeTask integer, HasSync integer, NeedCompareSubSvrPath "
         "nvarchar(1024) COLLATE NOCASE);",
         2},
        {"TaskHistory.db", [](FMDatabase* db) { return FMManagerSQLite::createTaskListHistoryTable(db); },
         "CREATE TABLE TaskHistory (TaskType integer, TaskMode integer, ServerPath nvarchar(2048) COLLATE NOCASE, "
         "LocalPath nvarchar(2048) COLLATE NOCASE, ToatlSize numeric, SentSize numeric, IsFolder integer, ShareName "
         "nvarchar(1024) COLLATE NOCASE, CutFolder nvarchar(2048) COLLATE NOCASE, ValidItem integer, PathHierarchy "
         "integer);\n"
         "CREATE INDEX ServerPathAndLocalPathIndex on TaskHistory(ServerPath, LocalPath);",
         4},
        {"VLMOpenRemoteFileCachePath.db",
         [](FMDatabase* db) {
             return FMManagerSQLite::createMonitorOpenRemoteFileCachePathTable(db, "RemoteCacheTable");
         },
         "CREATE TABLE IF NOT EXISTS \"RemoteCacheTable\" (LocalPath nvarchar(1024) COLLATE NOCASE, SvrPath "
         "nvarchar(1024) COLLATE "
         "NOCASE, LocalModidfyTime double, SvrModifyTime double);",
         0},  // the owner sets it
        {"Task A_Monitor.db", [](FMDatabase* db) { return FMManagerSQLite::createMonitorLocalTable(db); },
         "CREATE TABLE monitorLocal (Seq integer primary key autoincrement, TaskName nvarchar(1024) COLLATE "
         "NOCASE, OriginalLocalPath nvarchar(1024) COLLATE NOCASE, SvrPath nvarchar(1024) COLLATE NOCASE, "
         "ActionTime double, UserID numeric, ActionType int);\nCREATE TABLE sqlite_sequence(name,seq);",
         2},
        {"PerformancePath.db", [](FMDatabase* db) { return FMManagerSQLite::createPerformanceSyncDBTable(db, "Perf"); },
         "CREATE TABLE IF NOT EXISTS \"Perf\" (SvrPath nvarchar(1024) COLLATE NOCASE, UserID nvarchar(1024), "
         "ActionType integer);",
         6},
    };
    for (const auto& c : cases) {
        // Every case goes through the plain openDatabase, so the version found later comes from
        // the create call and not from an opener meant for that area. The case that expects 0
        // shows that opening alone sets none.
        auto db = FMManagerSQLite::openDatabase(path(c.file));
        ASSERT_TRUE(db) << c.file;
        EXPECT_TRUE(c.create(db.get())) << c.file;
        // The second call has to succeed without adding anything; a table or index made twice
        // would show in the schema compared below.
        EXPECT_TRUE(c.create(db.get())) << c.file << ": a second call finds the table";
        // Closed before the tool reads the file, so that the tool finds the finished state and no
        // lock of this connection. The unique_ptr still owns the object and frees it at the end of
        // the turn.
        FMManagerSQLite::closeDatabase(db.get());
        // SQLite adds sqlite_sequence by itself once a table has an autoincrement key, which is
        // why the monitorLocal case expects a second statement.
        EXPECT_EQ(sqliteTool(path(c.file), ".schema"), QString::fromLatin1(c.schema)) << c.file;
        EXPECT_EQ(sqliteTool(path(c.file), "PRAGMA user_version;"), QString::number(c.version)) << c.file;
    }
}

// What each subtree statement touches in a table holding names that LIKE
// would read as wildcards ("_" matches any one character, "%" any run).
TEST_F(FMManagerSQLiteTest, SubtreeStatementsTouchTheSubtreeOnly) {
    // One table serves all the cases, and the lambdas below capture its name by reference.
    const QString table = "Sync";
    // Also names whose character after "b" lies just before or after the
    // separators ("." and "0" beside "/", "[" and "]" beside "\\").
    const QStringList fixture = {"/a/b",    "/a/b/x", "/a/bc",   "/a/b_c/x", "/a/bXc/x", "/a/b%/y",
                                 "/a/bz/y", "/A/B/Y", "/a/b./x", "/a/b0/x",  "/a/b[/x",  "/a/b]/x"};
    // Puts the table back to the twelve fixture rows, all folders with action 1 and compareNumber
    // 7. Every case starts from this state, so what an earlier one changed or deleted can't leak
    // into the next.
    auto reset = [&](FMDatabase* db) {
        ASSERT_TRUE(db->beginTransaction());
        db->executeUpdate("delete from \"" + table + "\"");
        for (const QString& local : fixture) {
            // The server path is the local path with the separators turned: "/a/b_c/x" gives
            // "\a\b_c\x". Server cases can therefore be judged by the LocalPath of the rows they
            // touch.
            QString server = local;
            server.replace('/', '\\');
            const PathProperty p = item(local, server, 7, true);
            ASSERT_TRUE(FMManagerSQLite::insertPathAction(&p, db, table));
        }
        ASSERT_TRUE(db->commit());
    };
    using Set = QSet<QString>;
    // Rows start at 7 and the updates write 9, so a 9 marks a touched row. For "/a/b" the row
    // itself, "/a/b/x" and, as the column is NOCASE, "/A/B/Y" belong to the subtree. "/a/bc"
    // shares the letters but has no separator after them, and "/a/b./x" and "/a/b0/x" sort
    // directly before and after the block that starts with "/a/b/".
    const struct {
        const char* what;
        std::function<bool(FMDatabase*)> run;
        Set changed;  // rows whose compareNumber became 9 (or that were deleted)
        bool deletes;
    } cases[] = {
        {"local /a/b",
         [&](FMDatabase* db) { return FMManagerSQLite::updateCompareNumber(db, table, "/a/b", 9, true); },
         {"/a/b", "/a/b/x", "/A/B/Y"},
         false},
        {"local /a/b_c",
         [&](FMDatabase* db) { return FMManagerSQLite::updateCompareNumber(db, table, "/a/b_c", 9, true); },
         {"/a/b_c/x"},
         false},
        {"local /a/b%",
         [&](FMDatabase* db) { return FMManagerSQLite::updateCompareNumber(db, table, "/a/b%", 9, true); },
         {"/a/b%/y"},
         false},
        {"server \\a\\b_c",
         [&](FMDatabase* db) { return FMManagerSQLite::updateCompareNumber(db, table, "\\a\\b_c", 9, false); },
         {"/a/b_c/x"},
         false},
        {"server \\A\\B",
         [&](FMDatabase* db) { return FMManagerSQLite::updateCompareNumber(db, table, "\\A\\B", 9, false); },
         {"/a/b", "/a/b/x", "/A/B/Y"},
         false},
        {"delete /a/b_c",
         [&](FMDatabase* db) { return FMManagerSQLite::deletePathsByPath(db, table, "/a/b_c", true); },
         {"/a/b_c/x"},
         true},
        {"delete server \\a\\b%",
         [&](FMDatabase* db) { return FMManagerSQLite::deletePathsByPath(db, table, "\\a\\b%", false); },
         {"/a/b%/y"},
         true},
        {"delete /a/b with action",
         [&](FMDatabase* db) { return FMManagerSQLite::deletePathsByPath(db, table, "/a/b", true, 1); },
         {"/a/b", "/a/b/x", "/A/B/Y"},
         true},
    };
    auto db = FMManagerSQLite::openDatabase(path("sync.db"));
    ASSERT_TRUE(FMManagerSQLite::createPathTable(db.get(), table));
    for (const auto& c : cases) {
        reset(db.get());
        ASSERT_TRUE(c.run(db.get())) << c.what;
        const Set all(fixture.begin(), fixture.end());
        // After a delete there is no 9 to look for, so the rows left are compared with the fixture
        // less the expected ones. "delete /a/b with action" must leave 12 - 3 = 9 rows.
        if (c.deletes)
            EXPECT_EQ(allLocalPaths(db.get(), table), all - c.changed) << c.what;
        else
            EXPECT_EQ(rowsWhere(db.get(), table, "compareNumber", 9), c.changed) << c.what;
    }

    // The queries over a subtree see the same rows.
    reset(db.get());
    // No row is "/a/b_c" itself; the answer comes from "/a/b_c/x" below it.
    EXPECT_TRUE(FMManagerSQLite::checkPathExistByPathAndAction(db.get(), "/a/b_c", 1, table));
    // Were "_" a wildcard, "/a/b_" would match "/a/bc" and the answer would be true.
    EXPECT_FALSE(FMManagerSQLite::checkPathExistByPathAndAction(db.get(), "/a/b_", 1, table));
    // The fixture holds folders, so these are the first files in the table. "/a/bf" has the prefix
    // without the separator and "/a/b_c/f" lies in another subtree, so one of the three is below
    // "/a/b".
    for (const char* file : {"/a/b/f", "/a/bf", "/a/b_c/f"}) {
        const PathProperty p = item(file, "", 7, false);
        ASSERT_TRUE(FMManagerSQLite::insertPathAction(&p, db.get(), table));
    }
    // The flag chooses between files and folders: false finds "/a/b/f" and not the folder
    // "/a/b/x", while true further down finds the folder "/a/b_c/x" and not the file "/a/b_c/f".
    auto below = FMManagerSQLite::selectLocalMonitorDeletePaths(db.get(), "/a/b", table, false, 0);
    Set seen;
    // A result from the select functions already stands on its first row, so it is read before
    // next() is called. Results straight from executeQuery, as in rowsWhere, need next() first.
    // Calling next() too early here would lose a row.
    for (; below && below->hasAnotherRow(); below->next()) seen.insert(below->stringForColumn("LocalPath"));
    EXPECT_EQ(seen, Set({"/a/b/f"}));  // files below the path only
    auto subtree = FMManagerSQLite::selectLocalMonitorDeletePaths(db.get(), "/a/b_c", table, true, 0);
    ASSERT_TRUE(subtree);
    EXPECT_EQ(subtree->stringForColumn("LocalPath"), "/a/b_c/x");
    EXPECT_FALSE(subtree->next());
}

// A move renames the leading part only, in whatever case the rows hold it.
TEST_F(FMManagerSQLiteTest, UpdateSubPathsReplacesTheLeadingPartOnly) {
    auto db = FMManagerSQLite::openDatabase(path("sync.db"));
    ASSERT_TRUE(FMManagerSQLite::createPathTable(db.get(), "T"));
    // Each row is given with the path it should have after "/a/b" becomes "/n". In "/a/b/x/a/b/z"
    // the first four characters are exchanged and the rest stays, second "/a/b" included, giving
    // "/n/x/a/b/z". A replace over the whole string would give "/n/x/n/z" and would also change
    // "/x/a/b".
    const struct {
        const char* before;
        const char* after;
    } rows[] = {
        {"/a/b", "/n"},     {"/a/b/x", "/n/x"},       {"/A/B/y", "/n/y"},   {"/a/b/x/a/b/z", "/n/x/a/b/z"},
        {"/a/bc", "/a/bc"}, {"/a/b_c/x", "/a/b_c/x"}, {"/x/a/b", "/x/a/b"},
    };
    for (const auto& r : rows) {
        const PathProperty p = item(r.before, "", 1);
        ASSERT_TRUE(FMManagerSQLite::insertPathAction(&p, db.get(), "T"));
    }
    ASSERT_TRUE(FMManagerSQLite::updateSubPaths(db.get(), "T", "/a/b", "/n"));
    QSet<QString> expected;
    for (const auto& r : rows) expected.insert(r.after);
    EXPECT_EQ(allLocalPaths(db.get(), "T"), expected);

    // The parent-path forms rename below "<old>/" (and "<old>\") the same way.
    ASSERT_TRUE(FMManagerSQLite::updateParentPath(db.get(), "T", "/n", "/m", true));
    // This form takes a local pair and a server pair in one call. The rows here have empty server
    // paths, so what can be seen is the local half: "/a/bc" becomes "/z/bc".
    ASSERT_TRUE(FMManagerSQLite::updateParentPath(db.get(), "T", "/a", "/z", "\\x", "\\y"));
    // "/n" keeps its name because it isn't below "/n/", whereas "/n/x" became "/m/x". "/x/a/b"
    // starts with neither old path and stays.
    EXPECT_EQ(allLocalPaths(db.get(), "T"),
              QSet<QString>({"/n", "/m/x", "/m/y", "/m/x/a/b/z", "/z/bc", "/z/b_c/x", "/x/a/b"}));
}

// The statements of a pass leave rows whose compareNumber is 0 alone, and the
// server forms find the row by its local path, as synchronisation expects.
TEST_F(FMManagerSQLiteTest, PassUpdatesSkipRowsMarkedZero) {
    auto db = FMManagerSQLite::openDatabase(path("sync.db"));
    ASSERT_TRUE(FMManagerSQLite::createPathTable(db.get(), "T"));
    // The two rows differ in what matters here: compareNumber 0 shuts a row out of the updates, 5
    // lets them through. Both get the same calls.
    const PathProperty zero = item("/z", "\\z", 0);
    const PathProperty live = item("/l", "\\l", 5);
    ASSERT_TRUE(FMManagerSQLite::insertPathAction(&zero, db.get(), "T"));
    ASSERT_TRUE(FMManagerSQLite::insertPathAction(&live, db.get(), "T"));
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000);
    // The calls return true for "/z" as well, although its row stays as it was. True means that
    // the statement ran, not that a row changed.
    for (const char* local : {"/z", "/l"}) {
        EXPECT_TRUE(FMManagerSQLite::updateInfoByPath(db.get(), "T", 42, local, 3, 8, 99, when, true));
        EXPECT_TRUE(FMManagerSQLite::updateInfoByPath(db.get(), "T", 43, local, 3, 8, 98, when, false));
        EXPECT_TRUE(FMManagerSQLite::updateInfoByTransfter(db.get(), "T", 44, local, "\\up", 4, 8, 97, when, true));
    }
    // An id of 0 is refused before anything is written, so the action of "/l" is still the 4 of
    // the last transfer update when it is read below.
    EXPECT_FALSE(FMManagerSQLite::updateInfoByPath(db.get(), "T", 0, "/l", 3, 8, 99, when, true));
    auto z = FMManagerSQLite::checkPathExitByPath(db.get(), "/z", "T", true);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->intForColumn("compareNumber"), 0);
    EXPECT_EQ(z->intForColumn("ActionType"), 1);
    EXPECT_EQ(z->stringForColumn("SvrPath"), "\\z");
    // Lets go of the open read statement before the test goes on to other queries and writes; the
    // other resets do the same.
    z.reset();
    auto l = FMManagerSQLite::checkPathExitByPath(db.get(), "/l", "T", true);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->intForColumn("ActionType"), 4);
    EXPECT_EQ(l->longLongIntForColumn("LocalFileID"), 42);
    EXPECT_EQ(l->longLongIntForColumn("SvrFileID"), 44);
    EXPECT_EQ(l->stringForColumn("SvrPath"), "\\up");
    EXPECT_EQ(l->longLongIntForColumn("SvrFileSize"), 97);
    EXPECT_EQ(l->dateForColumn("SvrModidfyTime"), when);
    l.reset();
    // Both sides in one statement: the same fields as the two transfer
    // forms, the row at 0 left alone; no write with an id below 1.
    const PathProperty third = item("/b", "\\b", 5);
    // A third row with a number other than 0, so that the statement for both sides has one it may
    // write.
    ASSERT_TRUE(FMManagerSQLite::insertPathAction(&third, db.get(), "T"));
    // No two fields of a kind share a value: ids 45 and 46, sizes 96 and 95, times one and two
    // seconds after when. A column filled from the wrong side would show in the checks.
    PathProperty both;
    // The row was stored as "/b"; the other letter case makes the update rely on the NOCASE match.
    both.setLocalPath("/B");
    both.setSvrPath("\\both");
    both.setSvrFileID(45);
    both.setSvrFileSize(96);
    both.setSvrFileModifyDate(when.addSecs(1));
    both.setLocalFileID(46);
    both.setLocalFileSize(95);
    both.setLocalFileModifyDate(when.addSecs(2));
    both.setNActionType(0);
    both.setCompareNumber(9);
    EXPECT_TRUE(FMManagerSQLite::updateInfoOfBothSides(db.get(), "T", both));
    // Differs from both in the missing local id and in the number 10. Had the refused call written
    // anyway, the number read from "/b" below would be 10 instead of 9.
    PathProperty noId = both;
    noId.setLocalFileID(0);
    noId.setCompareNumber(10);
    EXPECT_FALSE(FMManagerSQLite::updateInfoOfBothSides(db.get(), "T", noId));
    // Same values, now aimed at the row with number 0. Again the call succeeds and the row keeps
    // its old path and server id.
    both.setLocalPath("/z");
    EXPECT_TRUE(FMManagerSQLite::updateInfoOfBothSides(db.get(), "T", both));
    auto untouched = FMManagerSQLite::checkPathExitByPath(db.get(), "/z", "T", true);
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->intForColumn("compareNumber"), 0);
    EXPECT_EQ(untouched->stringForColumn("SvrPath"), "\\z");
    EXPECT_EQ(untouched->longLongIntForColumn("SvrFileID"), 0);
    untouched.reset();
    auto done = FMManagerSQLite::checkPathExitByPath(db.get(), "/b", "T", true);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->intForColumn("ActionType"), 0);
    EXPECT_EQ(done->intForColumn("compareNumber"), 9);
    EXPECT_EQ(done->stringForColumn("SvrPath"), "\\both");
    EXPECT_EQ(done->longLongIntForColumn("SvrFileID"), 45);
    EXPECT_EQ(done->longLongIntForColumn("SvrFileSize"), 96);
    EXPECT_EQ(done->dateForColumn("SvrModidfyTime"), when.addSecs(1));
    EXPECT_EQ(done->longLongIntForColumn("LocalFileID"), 46);
    EXPECT_EQ(done->longLongIntForColumn("LocalFileSize"), 95);
    EXPECT_EQ(done->dateForColumn("LocalModidfyTime"), when.addSecs(2));
    done.reset();
    // Takes "/b" away, so the id and stamp checks below work on the two first rows alone.
    ASSERT_TRUE(FMManagerSQLite::deletePathByPath(db.get(), "T", "/b", true));
    // By id: the server form writes the local path.
    EXPECT_TRUE(FMManagerSQLite::updateInfoByPathID(db.get(), "T", 44, "/moved", 2, 8, 1, when, false));
    EXPECT_TRUE(FMManagerSQLite::checkPathExitByPath(db.get(), "/moved", "T", true));
    // Here the id is 0 and the row is still found by its path, unlike in checkPathExitByPathID,
    // which has nothing but the id to go by.
    EXPECT_TRUE(FMManagerSQLite::checkPathExit(db.get(), 0, "/moved", "T", false));
    EXPECT_TRUE(FMManagerSQLite::checkPathExitByPathID(db.get(), 44, "T", false));
    // "/z" holds server id 0, since none was ever set. The query would find that row if 0 were not
    // refused as an id.
    EXPECT_FALSE(FMManagerSQLite::checkPathExitByPathID(db.get(), 0, "T", false));
    // The stamps write the action and the number only, matched as the full
    // forms match (local path in any letter case, server id); rows at 0 stay.
    for (const char* local : {"/z", "/Z"})
        EXPECT_TRUE(FMManagerSQLite::updateActionByPath(db.get(), "T", local, 6, 11));
    EXPECT_TRUE(FMManagerSQLite::updateActionByPathID(db.get(), "T", 44, 6, 12));
    EXPECT_FALSE(FMManagerSQLite::updateActionByPathID(db.get(), "T", 0, 6, 12));
    // Runs last on purpose: the row first got action 6 and number 12 by its id, so 5 and 8 below
    // show that the path form reached it too, despite the capitals.
    EXPECT_TRUE(FMManagerSQLite::updateActionByPath(db.get(), "T", "/MOVED", 5, 8));
    z = FMManagerSQLite::checkPathExitByPath(db.get(), "/z", "T", true);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->intForColumn("compareNumber"), 0);
    EXPECT_EQ(z->intForColumn("ActionType"), 1);
    z.reset();
    // LocalPath and SvrFileSize still hold what updateInfoByPathID wrote, which shows that the
    // stamps leave the other columns alone.
    auto moved = FMManagerSQLite::checkPathExitByPathID(db.get(), 44, "T", false);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->intForColumn("ActionType"), 5);
    EXPECT_EQ(moved->intForColumn("compareNumber"), 8);
    EXPECT_EQ(moved->stringForColumn("LocalPath"), "/moved");
    EXPECT_EQ(moved->longLongIntForColumn("SvrFileSize"), 1);
    moved.reset();
    // A walk's row read with its rowid is written back by it, matched as the
    // path's form matches: at the path (any letter case), number not 0.
    const auto rowIdOf = [&](const QString& local) {
        // No row gives a null result, which becomes 0 here; the two ASSERT_GT checks below turn
        // that into a failure.
        auto rows = FMManagerSQLite::rowsAtLocalPath(db.get(), local, "T");
        if (!rows) return qint64(0);
        // The table's eleven columns come first in their own order and the row id is added as the
        // twelfth. Code that reads by position therefore still finds LocalPath at 4 and ActionType
        // at 10.
        EXPECT_EQ(rows->columnCount(), 12);
        EXPECT_EQ(rows->columnNameForIndex(10), "ActionType");
        // The stored paths are in lower case, so the stored spelling has to come back, not the one
        // asked for.
        EXPECT_EQ(rows->stringForColumnIndex(4), local.toLower());
        return rows->longLongIntForColumn("RowID");
    };
    const qint64 movedRow = rowIdOf("/moved");
    const qint64 zRow = rowIdOf("/z");
    ASSERT_GT(movedRow, 0);
    ASSERT_GT(zRow, 0);
    EXPECT_FALSE(FMManagerSQLite::rowsAtLocalPath(db.get(), "/none", "T"));
    // Joins action and number into one text such as "7|8", so a single comparison covers both; a
    // missing row gives an empty string. The result is released on return, before the next write.
    const auto actionAndNumber = [&](const QString& local) {
        auto rows = FMManagerSQLite::checkPathExitByPath(db.get(), local, "T", true);
        return rows ? QStringLiteral("%1|%2")
                          .arg(rows->intForColumn("ActionType"))
                          .arg(rows->intForColumn("compareNumber"))
                    : QString();
    };
    // Row id and path name the same row, apart from letter case, and its number is 8, so the stamp
    // lands.
    EXPECT_TRUE(FMManagerSQLite::updateActionByRowID(db.get(), "T", movedRow, "/MOVED", 7, 8));
    EXPECT_EQ(actionAndNumber("/moved"), "7|8");
    // The row id belongs to "/moved" but the path is "/z", so no row meets both conditions and
    // nothing changes, though the call returns true. In the next call both fit, but the number 0
    // keeps the row out.
    EXPECT_TRUE(FMManagerSQLite::updateActionByRowID(db.get(), "T", movedRow, "/z", 3, 3));
    EXPECT_TRUE(FMManagerSQLite::updateActionByRowID(db.get(), "T", zRow, "/z", 3, 3));
    EXPECT_EQ(actionAndNumber("/moved"), "7|8");
    EXPECT_EQ(actionAndNumber("/z"), "1|0");
    EXPECT_FALSE(FMManagerSQLite::updateActionByRowID(db.get(), "T", 0, "/moved", 3, 3));
    // "/moved" stands at 7|8 and stays; "/z" at 1|0 goes. The number 0 protects a row from the
    // updates above, not from this clean-up.
    EXPECT_TRUE(FMManagerSQLite::deleteUnusedPaths(db.get(), 8, 9, "T"));
    EXPECT_EQ(allLocalPaths(db.get(), "T"), QSet<QString>({"/moved"}));
}

// Task names with spaces and quotes name their own tables; paths holding
// quotes are stored and found as they are.
TEST_F(FMManagerSQLiteTest, NamesAndPathsWithQuotesStayData) {
    auto db = FMManagerSQLite::openDatabase(path("names.db"));
    // A table name can't be bound as a parameter, so it has to be quoted into each statement.
    // These names hold the characters that could end such quoting early: double quotes, a single
    // quote with a semicolon, and brackets.
    const QString names[] = {"My \"task\" 2", "Robert'); DROP TABLE x; --", "a]b[c", "Copy of task"};
    for (const QString& name : names) {
        ASSERT_TRUE(FMManagerSQLite::createPathTable(db.get(), name)) << qPrintable(name);
        const PathProperty p = item("/say \"hi\"/x", "\\say \"hi\"\\x", 7);
        ASSERT_TRUE(FMManagerSQLite::insertPathAction(&p, db.get(), name)) << qPrintable(name);
        // Addresses the parent folder, so the row "/say "hi"/x" goes from 7 to 9 through the
        // subtree match with the quotes inside the bounds.
        EXPECT_TRUE(FMManagerSQLite::updateCompareNumber(db.get(), name, "/say \"hi\"", 9, true));
        auto row = FMManagerSQLite::checkPathExitByPath(db.get(), "/say \"hi\"/x", name, true);
        ASSERT_TRUE(row) << qPrintable(name);
        EXPECT_EQ(row->intForColumn("compareNumber"), 9);
    }
    EXPECT_TRUE(db->tableExists("My \"task\" 2"));
    // The result rows of the loop are gone by now. SQLite refuses to drop a table while a
    // statement of the same connection is still reading.
    EXPECT_TRUE(FMManagerSQLite::deleteTaskFromSyncTaskPathDB(db.get(), "My \"task\" 2"));
    EXPECT_FALSE(db->tableExists("My \"task\" 2"));
    EXPECT_TRUE(db->tableExists("Robert'); DROP TABLE x; --"));

    // Pending transfers with quoted paths.
    ASSERT_TRUE(FMManagerSQLite::createTaskListHistoryTable(db.get()));
    // Two entries, the second below the first's local path, to tell which of them the update and
    // the clean-up reach.
    ASSERT_TRUE(FMManagerSQLite::insertTaskListHistoryData(db.get(), 1, 0, "/l \"1\"", "\\s \"1\"", 10, 0, false, "",
                                                           "", true, 2));
    ASSERT_TRUE(FMManagerSQLite::insertTaskListHistoryData(db.get(), 2, 0, "/l \"1\"/in", "\\s", 10, 0, false, "", "",
                                                           true, 2));
    EXPECT_TRUE(FMManagerSQLite::selectTaskListHistoryItem(db.get(), "/l \"1\"", "\\s \"1\"", 1));
    // Given the first entry's path, this leaves that entry valid and marks the one below it. The
    // next call removes what is marked, so a single row is left to read.
    EXPECT_TRUE(FMManagerSQLite::updateTransferListHistoryItemValid(db.get(), "/l \"1\"", false, 2));
    EXPECT_TRUE(FMManagerSQLite::deleteUnValidTaskHistoryItems(db.get()));
    auto left = FMManagerSQLite::selectTaskListHistory(db.get());
    ASSERT_TRUE(left);
    EXPECT_EQ(left->stringForColumn("LocalPath"), "/l \"1\"");
    EXPECT_FALSE(left->next());
    EXPECT_TRUE(FMManagerSQLite::deleteTaskListHistoryItem(db.get(), "/l \"1\"", "\\s \"1\"", 1));
    // An empty table gives a null result, not a result without rows, so callers test the pointer
    // before they read.
    EXPECT_FALSE(FMManagerSQLite::selectTaskListHistory(db.get()));
}

// Failure values: a missing table, no database, no table name.
TEST_F(FMManagerSQLiteTest, FailureValues) {
    // Opened without creating a table, so the calls with "Missing" run into a statement that can't
    // be prepared.
    auto db = FMManagerSQLite::openDatabase(path("empty.db"));
    ASSERT_TRUE(db);
    // The count tells failure from absence: -1 here, 0 further down for a table without rows of
    // that action. The sum on the next line gives 0 in both cases, so a caller can't tell them
    // apart by it.
    EXPECT_EQ(FMManagerSQLite::getTransferFileTotalCount(db.get(), 1, "Missing"), -1);
    EXPECT_EQ(FMManagerSQLite::getTransferTotalSizeByAction(db.get(), 1, "Missing"), 0);
    EXPECT_FALSE(FMManagerSQLite::checkPathExistByPathAndAction(db.get(), "/a", 1, "Missing"));
    EXPECT_FALSE(FMManagerSQLite::selectTaskList(db.get(), QString()));

    // Without a database the answer is true, while a missing table gave false above. A true from
    // this function therefore doesn't prove that a row exists.
    EXPECT_TRUE(FMManagerSQLite::checkPathExistByPathAndAction(nullptr, "/a", 1, "T"));
    EXPECT_EQ(FMManagerSQLite::getTransferFileTotalCount(nullptr, 1, "T"), -1);
    EXPECT_EQ(FMManagerSQLite::getMonitorCount(nullptr, 1, "t"), -1);
    EXPECT_EQ(FMManagerSQLite::GetDBVersion(nullptr), 0);
    EXPECT_FALSE(FMManagerSQLite::createPathTable(db.get(), ""));
    EXPECT_FALSE(FMManagerSQLite::updateCompareNumber(db.get(), "", "/a", 1, true));
    EXPECT_FALSE(FMManagerSQLite::insertPathAction(nullptr, db.get(), "T"));
    EXPECT_FALSE(FMManagerSQLite::insertTaskInfo(db.get(), nullptr));
    EXPECT_FALSE(FMManagerSQLite::closeDatabase(nullptr));
    // SQLite itself would accept an empty name and open a temporary database; here it is refused.
    EXPECT_FALSE(FMManagerSQLite::openDatabase(""));

    // Sums and counts of a table.
    ASSERT_TRUE(FMManagerSQLite::createPathTable(db.get(), "T"));
    for (int i = 0; i < 3; ++i) {
        const PathProperty p = item(QString("/f%1").arg(i), "", 1);
        ASSERT_TRUE(FMManagerSQLite::insertPathAction(&p, db.get(), "T"));
    }
    EXPECT_EQ(FMManagerSQLite::getTransferFileTotalCount(db.get(), 1, "T"), 3);
    EXPECT_EQ(FMManagerSQLite::getTransferFileTotalCount(db.get(), 2, "T"), 0);
    // Three rows of server size 10 make 30; the local sizes would have made 60.
    EXPECT_EQ(FMManagerSQLite::getTransferTotalSizeByAction(db.get(), 1, "T"), 30);  // server sizes
    EXPECT_EQ(FMManagerSQLite::getTransferTotalSizeByAction(db.get(), 2, "T"), 0);

    // exitTable answers and leaves the database closed.
    EXPECT_TRUE(FMManagerSQLite::exitTable(db.get(), "T"));
    EXPECT_FALSE(db->isOpen());
    // The call before closed the database, so it is opened again for the second question. The
    // answer false closes it just the same.
    ASSERT_TRUE(db->open());
    EXPECT_FALSE(FMManagerSQLite::exitTable(db.get(), "Missing"));
    EXPECT_FALSE(db->isOpen());
}

// Rows of an action read slice by slice while the reader changes them: each
// row that still holds the action when its slice is read comes exactly once,
// in table order.
TEST_F(FMManagerSQLiteTest, SlicesOfRowsByActionWhileRowsChange) {
    auto db = FMManagerSQLite::openDatabase(path("slices.db"));
    ASSERT_TRUE(db);
    ASSERT_TRUE(FMManagerSQLite::createPathTable(db.get(), "T"));
    // i % 3 == 2 holds for 2, 5 and 8, which get action 1; the other eight rows get action 2. The
    // one folder, f5, is among the three.
    for (int i = 0; i < 11; ++i) {
        PathProperty p = item(QString("/f%1").arg(i), "", 1, i == 5);
        p.setNActionType(i % 3 == 2 ? 1 : 2);
        ASSERT_TRUE(FMManagerSQLite::insertPathAction(&p, db.get(), "T"));
    }
    // Files with action 2: f0 f1 f3 f4 f6 f7 f9 f10 (f5 is a folder).
    QStringList read;
    // Below the first row number SQLite gives out, so the first slice starts at the top of the
    // table.
    qint64 after = 0;
    int slices = 0;
    // With at most three rows a slice, the loop reads f0 f1 f3, then f4 f6 f9, then f10, and ends
    // when the fourth call finds nothing and returns null. It goes on from the last row number,
    // not from a count of rows read: finished rows leave the action, so an offset of 3 would jump
    // over rows not yet read.
    while (auto rows = FMManagerSQLite::selectPathByActionTypeAfter(db.get(), 2, "T", false, after, 3)) {
        ++slices;
        QStringList slice;
        do {
            slice << rows->stringForColumn("LocalPath");
            // Overwritten for each row, so it ends as the number of the slice's last row, and the
            // next call takes up behind it.
            after = rows->longLongIntForColumn("RowNumber");
        } while (rows->next());
        // The reading is finished before the updates below change the same table.
        rows->close();
        read << slice;
        // The reader finishes its rows (they leave the action) and one row
        // further on changes before its slice is read.
        const auto finish = [&](const QString& localPath) {
            return db->executeUpdate("update \"T\" set ActionType = 0 where LocalPath = ?", QVariantList{localPath});
        };
        for (const QString& done : slice) ASSERT_TRUE(finish(done));
        // Happens once, after f0 f1 f3 were read and before the slice that would have held f7.
        // That is why f7 is missing from the expected list and f9 moves up.
        if (slices == 1) {
            ASSERT_TRUE(finish("/f7"));
        }
    }
    EXPECT_EQ(read, QStringList({"/f0", "/f1", "/f3", "/f4", "/f6", "/f9", "/f10"}));
    EXPECT_EQ(slices, 3);
    // A limit of 0, a missing table and a missing database all give null, the same sign that ends
    // the loop above.
    EXPECT_FALSE(FMManagerSQLite::selectPathByActionTypeAfter(db.get(), 2, "T", false, 0, 0));
    EXPECT_FALSE(FMManagerSQLite::selectPathByActionTypeAfter(db.get(), 2, "Missing", false, 0, 5));
    EXPECT_FALSE(FMManagerSQLite::selectPathByActionTypeAfter(nullptr, 2, "T", false, 0, 5));
}

// The task list, the change records, the open-file cache and the
// performance paths, each through a round trip.
TEST_F(FMManagerSQLiteTest, RowsOfTheOtherTables) {
    auto db = FMManagerSQLite::openDatabase(path("list.db"));
    ASSERT_TRUE(FMManagerSQLite::createSyncTaskListTable(db.get()));
    SyncTaskInfo task;
    task.setTaskName("Photos \"2024\"");
    task.setServerPath("\\Photos");
    task.setLocalPath("/home/u/Photos");
    task.setValidBeginDate(QDateTime::fromSecsSinceEpoch(1600000000));
    task.setBSaveCopy(true);
    task.setPeriodicallyHour(5);
    task.setStrNeedCompareSubSvrPath("\\Photos\\new");
    ASSERT_TRUE(FMManagerSQLite::insertTaskInfo(db.get(), &task));
    auto row = FMManagerSQLite::selectTaskList(db.get(), "photos \"2024\"");  // NOCASE key
    ASSERT_TRUE(row);
    // The insert leaves this column NULL; the update further down is what fills it.
    EXPECT_TRUE(row->columnIsNull("HasSync"));
    // The second argument decides whether NeedCompareSubSvrPath is read: with 2 it comes back as
    // stored, with 1 the same row gives an empty string.
    const SyncTaskInfo read = SyncTaskInfo::fromRow(*row, 2);
    EXPECT_EQ(read.taskName(), task.taskName());
    EXPECT_EQ(read.validBeginDate(), task.validBeginDate());
    EXPECT_TRUE(read.bSaveCopy());
    EXPECT_EQ(read.periodicallyHour(), 5);
    EXPECT_EQ(read.strNeedCompareSubSvrPath(), "\\Photos\\new");
    EXPECT_EQ(SyncTaskInfo::fromRow(*row, 1).strNeedCompareSubSvrPath(), "");
    row.reset();
    // The update finds the row by the task name, which stays the same, so the local path can
    // change along with the flag.
    task.setBHasSync(true);
    task.setLocalPath("/elsewhere");
    ASSERT_TRUE(FMManagerSQLite::updateTaskInfo(db.get(), &task));
    row = FMManagerSQLite::selectTaskList(db.get(), task.taskName());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->intForColumn("HasSync"), 1);
    EXPECT_EQ(row->stringForColumn("LocalPath"), "/elsewhere");
    row.reset();
    EXPECT_TRUE(FMManagerSQLite::deleteTaskFromSyncTaskList(db.get(), task.taskName()));
    EXPECT_FALSE(FMManagerSQLite::selectTaskList(db.get(), QString()));

    // Change records: the count and the clearing ignore user and task.
    auto monitor = FMManagerSQLite::openMonitorLocalTableDB(path("T_Monitor.db"));
    ASSERT_TRUE(monitor);
    EXPECT_EQ(FMManagerSQLite::getMonitorLocalDBVersion(monitor.get()), 2);
    ASSERT_TRUE(FMManagerSQLite::insertMonitorLocalInfo(monitor.get(), 7, "T", "/a \"x\"", "\\a", 2));
    ASSERT_TRUE(FMManagerSQLite::insertMonitorLocalInfo(monitor.get(), 8, "U", "/b", "\\b", 2));
    // The two records belong to different users and tasks, yet the count for 7 and "T" is 2.
    EXPECT_EQ(FMManagerSQLite::getMonitorCount(monitor.get(), 7, "T"), 2);
    // Unlike the count, the select does go by user and task and finds "/a "x"" alone. The limit
    // lies five seconds ahead, so records stamped a moment ago are inside it.
    auto change =
        FMManagerSQLite::selectMonitorLocal(monitor.get(), 7, "T", 2, QDateTime::currentDateTime().addSecs(5));
    ASSERT_TRUE(change);
    EXPECT_EQ(FMManagerSQLite::monitorStringForColumn(change.get(), "OriginalLocalPath"), "/a \"x\"");
    EXPECT_FALSE(change->next());
    change.reset();
    EXPECT_TRUE(FMManagerSQLite::deleteMonitorLocalByPath(monitor.get(), 7, "T", "/a \"x\""));
    EXPECT_EQ(FMManagerSQLite::getMonitorCount(monitor.get(), 7, "T"), 1);
    // The one record left is user 8's of task "U", and clearing for 7 and "T" removes it too.
    EXPECT_TRUE(FMManagerSQLite::deleteAllMonitorLocal(monitor.get(), 7, "T"));
    EXPECT_EQ(FMManagerSQLite::getMonitorCount(monitor.get(), 7, "T"), 0);

    // The open-file cache.
    auto cache = FMManagerSQLite::openRemoteFileCacheDB(path("cache.db"));
    ASSERT_TRUE(cache);
    const QDateTime t1 = QDateTime::fromSecsSinceEpoch(1000), t2 = QDateTime::fromSecsSinceEpoch(2000);
    ASSERT_TRUE(FMManagerSQLite::insertRemoteFilePath(cache.get(), "/c/f", "\\f", t1, t1, "RemoteCacheTable"));
    // An empty local path is refused, as the rows are updated and deleted by it.
    EXPECT_FALSE(FMManagerSQLite::insertRemoteFilePath(cache.get(), "", "\\f", t1, t1, "RemoteCacheTable"));
    EXPECT_TRUE(FMManagerSQLite::updateRemoteFileByPath(cache.get(), "/c/f", t2, t2, "RemoteCacheTable"));
    // With false the path is compared with SvrPath, again in any letter case: "\F" finds "\f".
    // With true, as in the last check, it is compared with LocalPath.
    auto cached = FMManagerSQLite::selectRemoteFileByPath(cache.get(), "\\F", false, "RemoteCacheTable");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->dateForColumn("SvrModifyTime"), t2);
    cached.reset();
    EXPECT_TRUE(FMManagerSQLite::deleteRemoteFilePath(cache.get(), "/c/f", "RemoteCacheTable"));
    EXPECT_FALSE(FMManagerSQLite::selectRemoteFileByPath(cache.get(), "/c/f", true, "RemoteCacheTable"));

    // Performance paths: rows in PerformanceSyncDB whatever table was made.
    ASSERT_TRUE(FMManagerSQLite::createPerformanceSyncDBTable(db.get(), "PerformanceSyncDB"));
    // A record without a user is refused; the later lookup and the clearing both name one.
    EXPECT_FALSE(FMManagerSQLite::insertPerformanceSync(db.get(), "\\p", QString(), 1));
    ASSERT_TRUE(FMManagerSQLite::insertPerformanceSync(db.get(), "\\p", "u1", 1));
    EXPECT_TRUE(FMManagerSQLite::existPerformancePath(db.get(), "\\P", "u1"));
    EXPECT_TRUE(FMManagerSQLite::deleteAllPerformance(db.get(), "u1"));
    EXPECT_FALSE(FMManagerSQLite::existPerformancePath(db.get(), "\\p", "u1"));
}

// Change records are bounded by their sequence, not by the clock: rows
// written while a run works (or with the clock set back) are left for the
// next run. A file of the first layout is made again without its rows.
TEST_F(FMManagerSQLiteTest, ChangeRecordsBySequence) {
    const QString file = path("Old_Monitor.db");
    // Makes a file with version 1, no Seq column and one record. The empty output also proves that
    // the script ran without an error, since the tool's messages would be part of it.
    ASSERT_EQ(sqliteTool(file,
                         "create table monitorLocal (TaskName nvarchar(1024) COLLATE NOCASE, OriginalLocalPath "
                         "nvarchar(1024) COLLATE NOCASE, SvrPath nvarchar(1024) COLLATE NOCASE, ActionTime double, "
                         "UserID numeric, ActionType int); insert into monitorLocal values ('T', '/old', '\\old', 0, "
                         "7, 2); PRAGMA user_version = 1;"),
              "");
    auto monitor = FMManagerSQLite::openMonitorLocalTableDB(file);
    ASSERT_TRUE(monitor);
    EXPECT_EQ(FMManagerSQLite::getMonitorLocalDBVersion(monitor.get()), 2);
    // The "/old" record is gone: the table was made again, not altered.
    EXPECT_EQ(FMManagerSQLite::getMonitorCount(monitor.get(), 7, "T"), 0);
    // Write-ahead mode is stored in the file, so another process sees it too. It also lets the
    // tool read below while monitor is still open.
    EXPECT_EQ(sqliteTool(file, "PRAGMA journal_mode;"), "wal");
    // An empty table gives 0, below the first Seq of 1; -1 is kept for the call without a
    // database.
    EXPECT_EQ(FMManagerSQLite::getMaxMonitorSequence(monitor.get(), 7, "T"), 0);

    ASSERT_TRUE(FMManagerSQLite::insertMonitorLocalInfo(monitor.get(), 7, "T", "/a", "\\a", 2));
    ASSERT_TRUE(FMManagerSQLite::insertMonitorLocalInfo(monitor.get(), 7, "T", "/b", "\\b", 5));
    ASSERT_TRUE(FMManagerSQLite::insertMonitorLocalInfo(monitor.get(), 8, "T", "/c", "\\c", 2));
    // The rows get Seq 1, 2 and 3, but the third is user 8's, so the highest for user 7 is 2.
    const qint64 bound = FMManagerSQLite::getMaxMonitorSequence(monitor.get(), 7, "T");
    EXPECT_EQ(bound, 2);
    // A row written after the bound was taken, stamped an hour earlier.
    ASSERT_TRUE(FMManagerSQLite::insertMonitorLocalInfo(monitor.get(), 7, "T", "/d", "\\d", 2));
    // 3600 seconds is the hour. A limit by time would let this row into the run; its Seq of 4
    // keeps it out.
    monitor->executeUpdate("update monitorLocal set ActionTime = ActionTime - 3600 where OriginalLocalPath = '/d'");

    QStringList seen;
    // Of the four rows "/b" has action 5, "/c" belongs to user 8 and "/d" lies beyond the bound,
    // so "/a" is the one read.
    if (auto rows = FMManagerSQLite::selectMonitorLocalUpTo(monitor.get(), 7, "T", 2, bound)) do
            seen << rows->stringForColumn("OriginalLocalPath");
        while (rows->next());
    EXPECT_EQ(seen, QStringList({"/a"}));
    // Takes the same user, task, action and bound as the select, so it removes just what was read
    // and "/d" waits for the next run.
    EXPECT_TRUE(FMManagerSQLite::deleteMonitorLocalUpTo(monitor.get(), 7, "T", 2, bound));
    EXPECT_EQ(sqliteTool(file, "select OriginalLocalPath, Seq from monitorLocal order by Seq;"), "/b|2\n/c|3\n/d|4");
    EXPECT_TRUE(FMManagerSQLite::deleteMonitorLocalBySequence(monitor.get(), 2));
    // With Seq 2 deleted, "/d" is user 7's last record, so the highest is 4 although that row
    // carries the earliest time.
    EXPECT_EQ(FMManagerSQLite::getMaxMonitorSequence(monitor.get(), 7, "T"), 4);
    EXPECT_EQ(FMManagerSQLite::getMaxMonitorSequence(nullptr, 7, "T"), -1);
}

// The bounds of a subtree run on the path index.
TEST_F(FMManagerSQLiteTest, SubtreeMatchUsesThePathIndex) {
    auto db = FMManagerSQLite::openDatabase(path("plan.db"));
    ASSERT_TRUE(FMManagerSQLite::createPathTable(db.get(), "T"));
    QStringList plan;
    // "0" is the character right after "/", so from "/a/b_c/" up to but not including "/a/b_c0"
    // lie exactly the paths that start with "/a/b_c/"; the last condition adds the folder itself.
    // The text is written out here, not taken from FMManagerSQLite, so the test speaks for its
    // statements only as long as both have the same form.
    auto rows = db->executeQuery(
        "EXPLAIN QUERY PLAN update \"T\" set compareNumber=? where ((LocalPath >= ? and LocalPath < ?) or "
        "LocalPath=?)",
        QVariantList{1, "/a/b_c/", "/a/b_c0", "/a/b_c"});
    while (rows && rows->next()) plan << rows->stringForColumn("detail");
    // The pattern wants both bounds used within the index, not one bound and a filter. The \w*
    // lets SQLite choose either index that begins with LocalPath, the single one or the one with
    // the file id.
    EXPECT_TRUE(
        plan.join('\n').contains(QRegularExpression("INDEX LocalPath\\w*Index \\(LocalPath>\\? AND LocalPath<\\?\\)")))
        << qPrintable(plan.join('\n'));
    // A condition joined by "or" that had no index would send SQLite through the whole table, and
    // the plan would say SCAN.
    EXPECT_FALSE(plan.join('\n').contains("SCAN")) << qPrintable(plan.join('\n'));
}
