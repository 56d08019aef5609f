// The version and integrity rules as the owners of the files run them.
#include "shell/FMManagerSQLite.h"

#include <GuiApplication.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <QtPrinters.h>
#include <ScriptedPresenter.h>
#include <StoreFaults.h>
#include <StringFormat.h>
#include <TestHome.h>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstring>
#include <functional>
#include <optional>

#include <sys/stat.h>

namespace {

// One statement of the sqlite3 tool on the file, its output trimmed.
QString sqliteTool(const QString& file, const QString& statement) {
    const QString script = file + ".sql";
    vlmtest::writeFile(script, statement.toUtf8());
    QByteArray out;
    vlmtest::runCommand(QStringLiteral("sqlite3 -batch '%1' < '%2' 2>&1").arg(file, script), &out);
    QFile::remove(script);
    return QString::fromUtf8(out).trimmed();
}

class DatabaseRulesTest : public ::testing::Test {
protected:
    // The rules report to the process-wide debug log, which a test run
    // earlier in the same process may have stopped (the quit road does).
    void SetUp() override {
        vlmtest::guiApplication();
        ManageDebugLog::shareManageDebugLog().restartForTesting();
    }
    void TearDown() override {
        ManageDebugLog::shareManageDebugLog().waitUntilWritten(5000);
        QCoreApplication::processEvents();  // what the rules told the user, shown here
    }
    // The texts the user was told, each once, since the last call.
    QStringList told() {
        QCoreApplication::processEvents();
        QStringList texts;
        const auto shown = presenter.shown();
        for (size_t i = seen; i < shown.size(); ++i) texts << shown[i].informative;
        seen = shown.size();
        return texts;
    }
    static QString text(const char* key) { return LoadString::GetValueByKey(QLatin1String(key), QString()); }

    QString path(const QString& name) const { return home.path() + "/db/" + name; }
    QString trashFiles() const { return home.dataHome() + "/Trash/files"; }
    QStringList trashed() const { return QDir(trashFiles()).entryList(QDir::Files | QDir::NoDotAndDotDot); }
    // A file made by another program: the statements, then the version.
    void makeFile(const QString& file, const QString& statements, int version) {
        QDir().mkpath(QFileInfo(file).path());
        QFile::remove(file);
        ASSERT_EQ(sqliteTool(file, statements + QStringLiteral("\nPRAGMA user_version = %1;").arg(version)), "");
    }
    vlmtest::TestHome home;
    vlmtest::ScriptedPresenter presenter;
    size_t seen = 0;
};

const char kOldHistory[] =
    "create table TaskHistory (TaskType integer, ServerPath nvarchar(2048), LocalPath nvarchar(2048));"
    "insert into TaskHistory values (1, '\\a', '/a');";
const char kCurrentHistory[] =
    "create table TaskHistory (TaskType integer, TaskMode integer, ServerPath nvarchar(2048) COLLATE NOCASE, LocalPath "
    "nvarchar(2048) COLLATE NOCASE, ToatlSize numeric, SentSize numeric, IsFolder integer, ShareName nvarchar(1024) "
    "COLLATE NOCASE, CutFolder nvarchar(2048) COLLATE NOCASE, ValidItem integer, PathHierarchy integer);"
    "insert into TaskHistory (TaskType, ServerPath, LocalPath) values (1, '\\a', '/a');";

}  // namespace

// Pending transfers: a file older than version 4 goes to the trash and an
// empty one at version 4 takes its place, the user told how many transfers
// went with it; a current file is kept.
TEST_F(DatabaseRulesTest, OldPendingTransfersGoToTheTrash) {
    const struct {
        const char* what;
        int version;  // -1: no file
        bool trashed;
    } cases[] = {{"version 3", 3, true}, {"version 0", 0, true}, {"version 4", 4, false}, {"no file", -1, false}};
    for (const auto& c : cases) {
        const QString file = path("TaskHistory.db");
        QDir(home.dataHome() + "/Trash").removeRecursively();
        QFile::remove(file);
        if (c.version >= 0) makeFile(file, c.version == 4 ? kCurrentHistory : kOldHistory, c.version);

        if (c.trashed) presenter.answer(0);
        auto db = FMManagerSQLite::openTaskHistoryDB(file);
        ASSERT_TRUE(db) << c.what;
        // The transfers lost with the old file are told, with their number.
        EXPECT_EQ(told(),
                  c.trashed ? QStringList{stringWithFormat(text("msgStoredTransfersTrashed"), {1})} : QStringList{})
            << c.what;
        EXPECT_EQ(FMManagerSQLite::GetDBVersion(db.get()), 4) << c.what;
        const bool rowsKept = FMManagerSQLite::selectTaskListHistory(db.get()) != nullptr;
        EXPECT_EQ(rowsKept, c.version == 4) << c.what;
        EXPECT_TRUE(
            FMManagerSQLite::insertTaskListHistoryData(db.get(), 1, 0, "/l", "\\s", 1, 0, false, "", "", true, 1))
            << c.what;
        db.reset();
        if (c.trashed) {
            ASSERT_EQ(trashed(), QStringList{"TaskHistory.db"}) << c.what;
            EXPECT_EQ(
                sqliteTool(trashFiles() + "/TaskHistory.db", "PRAGMA user_version; select LocalPath from TaskHistory;"),
                QString("%1\n/a").arg(c.version))
                << c.what;
            EXPECT_TRUE(QFileInfo::exists(home.dataHome() + "/Trash/info/TaskHistory.db.trashinfo")) << c.what;
        } else {
            EXPECT_TRUE(trashed().isEmpty()) << c.what;
        }
        EXPECT_EQ(sqliteTool(file, "PRAGMA user_version;"), "4") << c.what;
    }
}

// Where the trash cannot take the file, the old file is moved aside in its
// own folder and a fresh one is used; the debug log says where it went.
TEST_F(DatabaseRulesTest, WithoutAUsableTrashTheOldFileIsMovedAside) {
    ASSERT_TRUE(vlmtest::writeFile(home.dataHome() + "/Trash", "not a folder"));
    const QString file = path("TaskHistory.db");
    makeFile(file, kOldHistory, 3);

    presenter.answer(0);
    auto db = FMManagerSQLite::openTaskHistoryDB(file);
    ASSERT_TRUE(db);
    EXPECT_EQ(told().size(), 1);
    EXPECT_EQ(FMManagerSQLite::GetDBVersion(db.get()), 4);
    EXPECT_TRUE(FMManagerSQLite::insertTaskListHistoryData(db.get(), 1, 0, "/l", "\\s", 1, 0, false, "", "", true, 1));
    db.reset();

    const QStringList aside = QDir(path("")).entryList({"TaskHistory.db.*.old"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << qPrintable(QDir(path("")).entryList().join(' '));
    EXPECT_TRUE(QRegularExpression("^TaskHistory\\.db\\.\\d{8}-\\d{6}\\.old$").match(aside[0]).hasMatch())
        << qPrintable(aside[0]);
    EXPECT_EQ(sqliteTool(path(aside[0]), "PRAGMA user_version; select LocalPath from TaskHistory;"), "3\n/a");
    EXPECT_EQ(sqliteTool(file, "PRAGMA user_version; select count(*) from TaskHistory;"), "4\n1");
    EXPECT_TRUE(QDir(home.path()).entryList({"files", "info"}).isEmpty());

    ASSERT_TRUE(ManageDebugLog::shareManageDebugLog().waitUntilWritten(5000));
    const QByteArray log = vlmtest::readFile(ManageDebugLog::shareManageDebugLog().getDebugFilePath());
    EXPECT_TRUE(log.contains(("moved aside to " + path(aside[0])).toUtf8())) << log.constData();
}

// A sync task's path table: an old file goes to the trash at open; one whose
// pages are damaged is kept aside at open (the quick check); one whose index
// no longer matches its table passes that check, and is kept aside when the
// task's integrity check finds it, after which the check passes. Each time
// the rows still readable are carried over and the user is told.
TEST_F(DatabaseRulesTest, OldOrDamagedPathTablesAreReplaced) {
    const QString file = path("Task A.db");
    const QString table = "Task A";
    makeFile(file, "create table \"Task A\" (LocalPath text); insert into \"Task A\" values ('/old');", 5);
    auto db = FMManagerSQLite::openSyncTaskPathDB(file, table);
    ASSERT_TRUE(db);
    EXPECT_EQ(FMManagerSQLite::GetDBVersion(db.get()), 6);
    EXPECT_FALSE(FMManagerSQLite::checkPathExitByPath(db.get(), "/old", table, true));
    EXPECT_EQ(trashed(), QStringList{"Task A.db"});
    EXPECT_EQ(told(), QStringList{});

    // Rows enough for several pages, then one page overwritten.
    constexpr int kRows = 2000;
    ASSERT_TRUE(db->beginTransaction());
    for (int i = 0; i < kRows; ++i) {
        PathProperty p;
        p.setLocalPath(QString("/data/folder/file number %1 with a long enough name").arg(i));
        p.setCompareNumber(1);
        ASSERT_TRUE(FMManagerSQLite::insertPathAction(&p, db.get(), table));
    }
    ASSERT_TRUE(db->commit());
    EXPECT_TRUE(FMManagerSQLite::checkSyncTaskPathDB(db, file, table));  // sound: passes, nothing moved
    db.reset();
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_GT(f.size(), 8 * 4096);
        f.seek(3 * 4096);
        f.write(QByteArray(4096, '\xA5'));
    }
    presenter.answer(0);
    db = FMManagerSQLite::openSyncTaskPathDB(file, table);  // version 6 still reads
    ASSERT_TRUE(db);
    EXPECT_EQ(told().size(), 1);
    EXPECT_FALSE(FMManagerSQLite::DBIsCorrupt(db.get()));
    EXPECT_TRUE(FMManagerSQLite::checkSyncTaskPathDB(db, file, table));
    const int carried = FMManagerSQLite::getTransferFileTotalCount(db.get(), 0, table);
    EXPECT_GT(carried, 0);
    EXPECT_LE(carried, kRows);  // the page overwritten may be one of an index
    EXPECT_TRUE(QFile::exists(file + ".damaged"));
    EXPECT_EQ(trashed().size(), 1);

    // An index that names another column than the one it holds.
    db.reset();
    QFile::remove(file + ".damaged");
    EXPECT_EQ(sqliteTool(file,
                         "PRAGMA writable_schema = ON; update sqlite_master set sql = replace(sql, "
                         "'(LocalPath)', '(SvrPath)') where name = 'LocalPathIndex';"),
              "");
    db = FMManagerSQLite::openSyncTaskPathDB(file, table);
    ASSERT_TRUE(db);
    EXPECT_FALSE(QFile::exists(file + ".damaged"));
    EXPECT_TRUE(FMManagerSQLite::DBIsCorrupt(db.get()));
    presenter.answer(0);
    EXPECT_FALSE(FMManagerSQLite::checkSyncTaskPathDB(db, file, table));
    ASSERT_TRUE(db);
    EXPECT_EQ(told(), QStringList{stringWithFormat(text("msgStoreDamagedSyncRecord"), {carried, file + ".damaged"})});
    EXPECT_TRUE(FMManagerSQLite::checkSyncTaskPathDB(db, file, table));
    EXPECT_EQ(FMManagerSQLite::getTransferFileTotalCount(db.get(), 0, table), carried);
    EXPECT_TRUE(QFile::exists(file + ".damaged"));

    // A file that is no database at all counts as damaged too: nothing of it
    // can be read. It is kept beside the copy of the last damage, which
    // stays as it was.
    db.reset();
    const QByteArray earlier = vlmtest::readFile(file + ".damaged");
    ASSERT_TRUE(vlmtest::writeFile(file, QByteArray(8192, 'x')));
    auto raw = FMManagerSQLite::openDatabase(file);
    ASSERT_TRUE(raw);
    EXPECT_TRUE(FMManagerSQLite::DBIsCorrupt(raw.get()));
    raw.reset();
    presenter.answer(0);
    db = FMManagerSQLite::openSyncTaskPathDB(file, table);
    ASSERT_TRUE(db);
    EXPECT_FALSE(FMManagerSQLite::DBIsCorrupt(db.get()));
    EXPECT_EQ(told(), QStringList{stringWithFormat(text("msgStoreDamagedSyncRecord"), {0, file + ".damaged.2"})});
    EXPECT_EQ(vlmtest::readFile(file + ".damaged.2"), QByteArray(8192, 'x'));
    EXPECT_EQ(vlmtest::readFile(file + ".damaged"), earlier);
    EXPECT_EQ(trashed().size(), 1);
}

namespace {

const char kTaskListV1[] =
    "create table FMSyncTaskList (TaskName nvarchar(1024) COLLATE NOCASE, SvrPath nvarchar(1024) COLLATE NOCASE, "
    "LocalPath nvarchar(1024) COLLATE NOCASE, LastRefreshSvrPathDate double, FileFilter nvarchar(1024), FolderFilter "
    "nvarchar(1024), ValidBeginDate double, ValidEndDate double, Dating double, ResumeDate double, BackupDate double, "
    "TaskType integer, SyncAttributeType integer, SyncOverwriteType integer, PeriodicallyHour integer, "
    "PeriodicallyMin integer, TaskState integer, SaveCopy integer, ShowDeleteMessage integer, NeedResumeTask integer, "
    "HasSync integer);"
    "insert into FMSyncTaskList (TaskName, SvrPath, LocalPath, TaskType, SaveCopy) values ('One', '\\one', '/one', 1, "
    "1);"
    "insert into FMSyncTaskList (TaskName, SvrPath, LocalPath, TaskType, SaveCopy) values ('Two ''x''', '\\two', "
    "'/two', 2, 0);";

// Denies every insert into the task list after the first.
int denySecondInsert(void* count, int action, const char* table, const char*, const char*, const char*) {
    if (action == SQLITE_INSERT && table && std::strcmp(table, "FMSyncTaskList") == 0 &&
        (*static_cast<int*>(count))++ >= 1)
        return SQLITE_DENY;
    return SQLITE_OK;
}

}  // namespace

// The task list is read at its own version and stored again at version 2, all
// or nothing.
TEST_F(DatabaseRulesTest, AnOlderTaskListIsRewrittenAtVersion2AllOrNothing) {
    const QString file = path("VLMSyncTaskList.db");
    makeFile(file, kTaskListV1, 1);

    // A failing insert halfway: the old table, its rows and version stay.
    {
        auto db = FMManagerSQLite::openDatabase(file);
        ASSERT_TRUE(db);
        QList<SyncTaskInfo> tasks;
        for (auto rows = FMManagerSQLite::selectTaskList(db.get(), ""); rows && rows->hasAnotherRow(); rows->next())
            tasks << SyncTaskInfo::fromRow(*rows, 1);
        ASSERT_EQ(tasks.size(), 2);
        int inserts = 0;
        sqlite3_set_authorizer(db->sqliteHandle(), denySecondInsert, &inserts);
        EXPECT_FALSE(FMManagerSQLite::recreateSyncTaskList(db.get(), tasks));
        sqlite3_set_authorizer(db->sqliteHandle(), nullptr, nullptr);
        EXPECT_EQ(inserts, 2);
    }
    EXPECT_EQ(sqliteTool(file, "PRAGMA user_version; select TaskName from FMSyncTaskList order by TaskName;"),
              "1\nOne\nTwo 'x'");
    EXPECT_FALSE(sqliteTool(file, ".schema FMSyncTaskList").contains("NeedCompareSubSvrPath"));

    // The owner's load: rows read at version 1, the file now at version 2.
    QList<SyncTaskInfo> tasks;
    ASSERT_TRUE(FMManagerSQLite::loadSyncTaskList(file, &tasks));
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_EQ(tasks[0].taskName(), "One");
    EXPECT_TRUE(tasks[0].bSaveCopy());
    EXPECT_EQ(tasks[1].taskName(), "Two 'x'");
    EXPECT_EQ(tasks[1].strNeedCompareSubSvrPath(), "");
    EXPECT_EQ(sqliteTool(file,
                         "PRAGMA user_version; select TaskName, TaskType, quote(NeedCompareSubSvrPath), "
                         "quote(HasSync) from FMSyncTaskList order by TaskName;"),
              "2\nOne|1|''|NULL\nTwo 'x'|2|''|NULL");

    // At version 2 the file is left as it is; a new file gets the table.
    const QString before = sqliteTool(file, ".dump");
    ASSERT_TRUE(FMManagerSQLite::loadSyncTaskList(file, &tasks));
    EXPECT_EQ(tasks.size(), 2);
    EXPECT_EQ(sqliteTool(file, ".dump"), before);
    const QString fresh = path("new/VLMSyncTaskList.db");
    QDir().mkpath(QFileInfo(fresh).path());
    ASSERT_TRUE(FMManagerSQLite::loadSyncTaskList(fresh, &tasks));
    EXPECT_TRUE(tasks.isEmpty());
    EXPECT_EQ(sqliteTool(fresh, "PRAGMA user_version;"), "2");
    EXPECT_TRUE(trashed().isEmpty());
}

// The open-file cache below version 1 is deleted, not trashed.
TEST_F(DatabaseRulesTest, AnUnversionedFileCacheIsDeleted) {
    const QString file = path("VLMOpenRemoteFileCachePath.db");
    const char cache[] =
        "create table RemoteCacheTable (LocalPath nvarchar(1024) COLLATE NOCASE, SvrPath nvarchar(1024) COLLATE "
        "NOCASE, "
        "LocalModidfyTime double, SvrModifyTime double); insert into RemoteCacheTable (LocalPath) values ('/c');";
    for (int version : {0, 1}) {
        makeFile(file, cache, version);
        auto db = FMManagerSQLite::openRemoteFileCacheDB(file);
        ASSERT_TRUE(db);
        EXPECT_EQ(FMManagerSQLite::selectRemoteFileByPath(db.get(), "/c", true, "RemoteCacheTable") != nullptr,
                  version == 1)
            << version;
        db.reset();
        EXPECT_EQ(sqliteTool(file, "PRAGMA user_version;"), "1");
    }
    EXPECT_TRUE(trashed().isEmpty());
}

namespace {

// One area's store as its owner opens it, with one write of the owner and
// the column that tells its rows apart.
struct Store {
    const char* file;
    const char* table;
    const char* key;
    const char* otherColumn;  // a column of no index, which an older writer may lack
    std::function<std::unique_ptr<FMDatabase>(const QString&)> open;
    std::function<bool(FMDatabase*, const QString&)> write;  // a row whose key is the text
    const char* notice;
    bool indexed;  // an index holds the key
};

const Store kStores[] = {
    {"TaskHistory.db", "TaskHistory", "LocalPath", "PathHierarchy", &FMManagerSQLite::openTaskHistoryDB,
     [](FMDatabase* db, const QString& key) {
         return FMManagerSQLite::insertTaskListHistoryData(db, 1, 0, key, "\\s", 1, 0, false, "", "", true, 1);
     },
     "msgStoreDamagedTransfers", true},
    {"VLMSyncTaskList.db", "FMSyncTaskList", "TaskName", "NeedCompareSubSvrPath",
     [](const QString& path) {
         QList<SyncTaskInfo> tasks;
         FMManagerSQLite::loadSyncTaskList(path, &tasks);
         return FMManagerSQLite::openDatabase(path);
     },
     [](FMDatabase* db, const QString& key) {
         SyncTaskInfo task;
         task.setTaskName(key);
         return FMManagerSQLite::insertTaskInfo(db, &task);
     },
     "msgStoreDamagedSyncTasks", false},
    {"Work.db", "Work", "LocalPath", "ActionType",
     [](const QString& path) { return FMManagerSQLite::openSyncTaskPathDB(path, "Work"); },
     [](FMDatabase* db, const QString& key) {
         PathProperty path;
         path.setLocalPath(key);
         path.setCompareNumber(1);
         return FMManagerSQLite::insertPathAction(&path, db, "Work");
     },
     "msgStoreDamagedSyncRecord", true},
    {"Work_Monitor.db", "monitorLocal", "OriginalLocalPath", "ActionType", &FMManagerSQLite::openMonitorLocalTableDB,
     [](FMDatabase* db, const QString& key) {
         return FMManagerSQLite::insertMonitorLocalInfo(db, 1, "Work", key, "\\s", 1);
     },
     "msgStoreDamagedSyncChanges", false},
    {"VLMOpenRemoteFileCachePath.db", "RemoteCacheTable", "LocalPath", "SvrModifyTime",
     &FMManagerSQLite::openRemoteFileCacheDB,
     [](FMDatabase* db, const QString& key) {
         const QDateTime now = QDateTime::currentDateTime();
         return FMManagerSQLite::insertRemoteFilePath(db, key, "\\s", now, now, "RemoteCacheTable");
     },
     "msgStoreDamagedOpenFiles", false},
};

QStringList keysIn(FMDatabase* db, const Store& store) {
    QStringList keys;
    for (auto rows =
             db->executeQuery(QStringLiteral("select %1 from \"%2\" order by rowid").arg(store.key, store.table));
         rows && rows->next();)
        keys << rows->stringForColumnIndex(0);
    return keys;
}

int fileMode(const QString& file) {
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

}  // namespace

// Every area's store, damaged four ways while its header and version still
// read: the store is kept aside owner-only as "<file>.damaged", and each
// later damage beside the earlier copies as "<file>.damaged.2"..., what
// SQLite can still read of it is carried into a new store (through the
// table, then through its indexes), the user is told once how much was
// carried and where the damaged file is, and storing works again.
TEST_F(DatabaseRulesTest, DamagedStoresAreKeptAsideWhatCanBeReadCarriedOverAndTheUserToldOnce) {
    constexpr int kRows = 2000;
    QStringList all;
    for (int i = 0; i < kRows; ++i)
        all << QString("/data/folder/entry number %1 with a name long enough").arg(i, 5, 10, QChar('0'));
    enum Form { PageZeroed, RootZeroed, WrongSchema, Truncated };
    const struct {
        Form form;
        const char* what;
    } forms[] = {{PageZeroed, "a page zeroed, the header intact"},
                 {RootZeroed, "the table's root page zeroed, its indexes intact"},
                 {WrongSchema, "a column missing at the current version"},
                 {Truncated, "the file cut short"}};
    for (const Store& store : kStores) {
        QList<QPair<QString, QByteArray>> keptBefore;  // each damage's copy stays as it was kept
        QDir().mkpath(path(""));
        for (const QString& name : QDir(path("")).entryList(QDir::Files)) QFile::remove(path(name));
        for (const auto& form : forms) {
            SCOPED_TRACE(std::string(store.file) + ": " + form.what);
            const QString file = path(store.file);
            const QString kept =
                file + ".damaged" + (keptBefore.isEmpty() ? QString() : QString(".%1").arg(keptBefore.size() + 1));
            for (const char* beside : {"", "-wal", "-shm", "-journal"}) QFile::remove(file + beside);
            {
                std::unique_ptr<FMDatabase> db = store.open(file);
                ASSERT_TRUE(db);
                ASSERT_TRUE(db->beginTransaction());
                for (const QString& key : all) ASSERT_TRUE(store.write(db.get(), key));
                ASSERT_TRUE(db->commit());
            }
            int lost = 0;  // the rows of the zeroed page
            if (form.form == PageZeroed) {
                // A leaf of the table in the middle of the file, and how many
                // rows it holds.
                const QStringList leaf =
                    sqliteTool(file, QString("select pageno, ncell from dbstat where name = '%1' "
                                             "and pagetype = 'leaf' order by pageno limit 1 offset 3;")
                                         .arg(store.table))
                        .split('|');
                ASSERT_EQ(leaf.size(), 2);
                lost = leaf[1].toInt();
                ASSERT_GT(lost, 0);
                const int pageSize = sqliteTool(file, "PRAGMA page_size;").toInt();
                QFile f(file);
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                ASSERT_TRUE(f.seek((leaf[0].toLongLong() - 1) * pageSize));
                ASSERT_EQ(f.write(QByteArray(pageSize, '\0')), pageSize);
            } else if (form.form == RootZeroed) {
                const int root = sqliteTool(file, QString("select rootpage from sqlite_master where type = 'table' "
                                                          "and name = '%1';")
                                                      .arg(store.table))
                                     .toInt();
                ASSERT_GT(root, 1);
                const int pageSize = sqliteTool(file, "PRAGMA page_size;").toInt();
                QFile f(file);
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                ASSERT_TRUE(f.seek(qint64(root - 1) * pageSize));
                ASSERT_EQ(f.write(QByteArray(pageSize, '\0')), pageSize);
            } else if (form.form == WrongSchema) {
                ASSERT_EQ(
                    sqliteTool(file, QString("alter table \"%1\" drop column %2;").arg(store.table, store.otherColumn)),
                    "");
            } else {
                QFile f(file);
                ASSERT_TRUE(f.resize(f.size() * 6 / 10));
            }
            ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
            const QByteArray damaged = vlmtest::readFile(file);

            presenter.answer(0);
            std::unique_ptr<FMDatabase> db = store.open(file);
            ASSERT_TRUE(db);
            const QStringList carried = keysIn(db.get(), store);
            if (form.form == PageZeroed) {
                EXPECT_EQ(carried.size(), kRows - lost);
            } else if (form.form == RootZeroed) {
                // What an index reaches comes whole from the pages it was on;
                // nothing reaches the rows of a table without one.
                EXPECT_EQ(carried, store.indexed ? all : QStringList{});
            } else if (form.form == WrongSchema) {
                EXPECT_EQ(carried, all);
            } else {
                EXPECT_GT(carried.size(), 0);
                EXPECT_LT(carried.size(), kRows);
            }
            // Carried rows are the stored ones, in their order.
            QStringList inOrder = carried;
            for (const QString& key : all)
                if (!inOrder.isEmpty() && inOrder.front() == key) inOrder.pop_front();
            EXPECT_TRUE(inOrder.isEmpty()) << qPrintable(inOrder.value(0));

            EXPECT_EQ(vlmtest::readFile(kept), damaged);
            EXPECT_EQ(fileMode(kept), 0600);
            for (const auto& [earlier, bytes] : keptBefore)
                EXPECT_EQ(vlmtest::readFile(earlier), bytes) << qPrintable(earlier);
            keptBefore.append({kept, damaged});
            for (const char* beside : {"-wal", "-shm", "-journal"})
                if (QFile::exists(kept + beside)) {
                    EXPECT_EQ(fileMode(kept + beside), 0600) << beside;
                }
            EXPECT_EQ(told(), QStringList{stringWithFormat(text(store.notice), {carried.size(), kept})});
            EXPECT_FALSE(text(store.notice).isEmpty());

            // Storing works again, and a later open finds nothing to tell.
            EXPECT_TRUE(store.write(db.get(), "/after"));
            db.reset();
            db = store.open(file);
            ASSERT_TRUE(db);
            EXPECT_EQ(keysIn(db.get(), store), carried + QStringList{"/after"});
            EXPECT_TRUE(store.write(db.get(), "/later"));
            db.reset();
            EXPECT_EQ(told(), QStringList{});
            EXPECT_EQ(sqliteTool(file, "PRAGMA quick_check;"), "ok");
            EXPECT_EQ(fileMode(file), 0600);
        }
    }
}

// ---- Stores that cannot be used now ----
//
// Each area's store, through the function its owner opens it with, while
// another program holds it locked past the busy timeout, while its reads
// fail, on a full disk and in a read-only folder. The file stays byte for
// byte, nothing goes to the trash or aside, the user is told once which
// store and why, and with the cause gone the next open uses the store with
// all its rows.

namespace {

// A store as its owner opens it: what the open read (its rows' keys; null
// connection when the owner works without it), and one change the owner
// stores (the task list's owner opens a connection of its own for each).
struct Opened {
    std::unique_ptr<FMDatabase> db;
    QStringList keys;
};
struct OwnedStore {
    const char* file;
    const char* title;  // its title's text, then what fills it
    const char* titleArgument;
    bool writeAheadLog;    // the log's index must be made to read it
    bool holdsConnection;  // the owner keeps the connection it opened
    std::function<Opened(const QString&)> open;
    std::function<bool(const QString&, FMDatabase*, const QString&)> write;
};

QStringList keysOf(FMDatabase* db, const char* select) {
    QStringList keys;
    for (auto rows = db ? db->executeQuery(QLatin1String(select)) : nullptr; rows && rows->next();)
        keys << rows->stringForColumnIndex(0);
    return keys;
}

Opened opened(std::unique_ptr<FMDatabase> db, const char* select) {
    Opened o;
    o.keys = keysOf(db.get(), select);
    o.db = std::move(db);
    return o;
}

bool insertTransfer(const QString&, FMDatabase* db, const QString& key) {
    return FMManagerSQLite::insertTaskListHistoryData(db, 1, 0, key, "\\s", 1, 0, false, "", "", true, 1);
}

const OwnedStore kOwnedStores[] = {
    {"TaskHistory.db", "storeTransfers", nullptr, false, true,
     [](const QString& path) {
         return opened(FMManagerSQLite::openTaskHistoryDB(path), "select LocalPath from TaskHistory order by rowid");
     },
     insertTransfer},
    {"TaskScanPathHistory.db", "storeFolderTransfers", nullptr, false, true,
     [](const QString& path) {
         return opened(FMManagerSQLite::openTaskHistoryDB(path), "select LocalPath from TaskHistory order by rowid");
     },
     insertTransfer},
    {"VLMSyncTaskList.db", "storeSyncTasks", nullptr, false, false,
     [](const QString& path) {
         Opened o;
         QList<SyncTaskInfo> tasks;
         FMManagerSQLite::loadSyncTaskList(path, &tasks);
         for (const SyncTaskInfo& task : tasks) o.keys << task.taskName();
         return o;
     },
     [](const QString& path, FMDatabase*, const QString& key) {
         // As the sync manager stores a task: a connection of its own.
         std::unique_ptr<FMDatabase> db = FMManagerSQLite::openDatabase(path);
         SyncTaskInfo task;
         task.setTaskName(key);
         return db && FMManagerSQLite::insertTaskInfo(db.get(), &task);
     }},
    {"Work.db", "storeSyncRecord", "Work", true, true,
     [](const QString& path) {
         return opened(FMManagerSQLite::openSyncTaskPathDB(path, "Work"), "select LocalPath from Work order by rowid");
     },
     [](const QString&, FMDatabase* db, const QString& key) {
         PathProperty row;
         row.setLocalPath(key);
         row.setCompareNumber(1);
         return FMManagerSQLite::insertPathAction(&row, db, "Work");
     }},
    {"Work_Monitor.db", "storeSyncChanges", "Work", true, true,
     [](const QString& path) {
         return opened(FMManagerSQLite::openMonitorLocalTableDB(path),
                       "select OriginalLocalPath from monitorLocal order by rowid");
     },
     [](const QString&, FMDatabase* db, const QString& key) {
         return FMManagerSQLite::insertMonitorLocalInfo(db, 1, "Work", key, "\\s", 1);
     }},
    {"VLMOpenRemoteFileCachePath.db", "storeOpenFiles", nullptr, false, true,
     [](const QString& path) {
         return opened(FMManagerSQLite::openRemoteFileCacheDB(path),
                       "select LocalPath from RemoteCacheTable order by rowid");
     },
     [](const QString&, FMDatabase* db, const QString& key) {
         const QDateTime now = QDateTime::currentDateTime();
         return FMManagerSQLite::insertRemoteFilePath(db, key, "\\s", now, now, "RemoteCacheTable");
     }},
};

enum class Cause { Locked, ReadError, PageReadError, DiskFull, ReadOnlyFolder, ReadOnlyFile };

const char* nameOf(Cause cause) {
    switch (cause) {
        case Cause::Locked:
            return "locked past the busy timeout";
        case Cause::ReadError:
            return "its reads failing";
        case Cause::PageReadError:
            return "the system failing its reads past the first page";
        case Cause::DiskFull:
            return "a full disk";
        case Cause::ReadOnlyFolder:
            return "a read-only folder";
        default:
            return "a read-only file (its companions made so by SQLite)";
    }
}

}  // namespace

class StoreTroubleTest : public DatabaseRulesTest, public ::testing::WithParamInterface<size_t> {
protected:
    // What the folder holds besides the store's own file and what SQLite
    // keeps beside it while it is open: nothing is put aside or added.
    QStringList others(const QString& file) const {
        QStringList names = QDir(path("")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        names.removeAll(file);
        for (const char* beside : {"-wal", "-shm", "-journal"}) names.removeAll(file + beside);
        return names;
    }
};

TEST_P(StoreTroubleTest, AStoreThatCannotBeUsedNowIsLeftAsItIsAndTheUserToldOnce) {
    const OwnedStore& store = kOwnedStores[GetParam()];
    const QString file = path(store.file);
    const QString title =
        store.titleArgument ? stringWithFormat(text(store.title), {QString(store.titleArgument)}) : text(store.title);
    ASSERT_FALSE(title.isEmpty());
    QStringList all;
    for (int i = 0; i < 50; ++i) all << QString("/data/entry %1").arg(i, 2, 10, QChar('0'));

    for (const Cause cause : {Cause::Locked, Cause::ReadError, Cause::PageReadError, Cause::DiskFull,
                              Cause::ReadOnlyFolder, Cause::ReadOnlyFile}) {
        SCOPED_TRACE(std::string(store.file) + ", " + nameOf(cause));
        QDir(path("")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(path("")));
        // File permissions hold as for a user without root's powers, from
        // the read-only session to the next one.
        std::optional<vlmtest::PermissionsHold> permissions;
        if (cause == Cause::ReadOnlyFile) permissions.emplace();
        {
            Opened made = store.open(file);
            ASSERT_EQ(made.keys, QStringList{});
            for (const QString& key : all) ASSERT_TRUE(store.write(file, made.db.get(), key));
        }
        const QByteArray bytes = vlmtest::readFile(file);
        ASSERT_FALSE(bytes.isEmpty());

        // Read when the store cannot be read now; written when it can be
        // read but nothing new can be stored.
        // A read-only file of a write-ahead log is read through the index
        // SQLite makes beside it.
        const bool reading = cause == Cause::Locked || cause == Cause::ReadError || cause == Cause::PageReadError ||
                             (store.writeAheadLog && cause != Cause::ReadOnlyFile);
        QString why;
        {
            std::optional<vlmtest::StoreLock> locker;
            std::optional<vlmtest::StoreFaults> faults;
            std::optional<vlmtest::ReadOnlyFolder> readOnly;
            std::optional<vlmtest::ReadOnlyFile> readOnlyFile;
            switch (cause) {
                case Cause::Locked:
                    locker.emplace(file);
                    ASSERT_TRUE(locker->locked());
                    why = text("storeTroubleInUse");
                    break;
                case Cause::ReadError:
                    faults.emplace(path(""));
                    faults->set(vlmtest::StoreFaults::Fault::ReadError);
                    why = text("storeTroubleDiskError");
                    break;
                case Cause::PageReadError:
                    faults.emplace(path(""));
                    faults->set(vlmtest::StoreFaults::Fault::PageReadError);
                    why = text("storeTroubleDiskError");
                    break;
                case Cause::DiskFull:
                    faults.emplace(path(""));
                    faults->set(vlmtest::StoreFaults::Fault::DiskFull);
                    why = text("storeTroubleDiskFull");
                    break;
                case Cause::ReadOnlyFile:
                    readOnlyFile.emplace(file);
                    if (!readOnlyFile->holds()) GTEST_SKIP() << "this thread can still write a read-only file";
                    why = text("storeTroubleNoAccess");
                    break;
                case Cause::ReadOnlyFolder:
                    readOnly.emplace(path(""));
                    if (!readOnly->holds()) GTEST_SKIP() << "this thread can still write in a read-only folder";
                    why = text("storeTroubleNoAccess");
                    break;
            }
            presenter.answer(0);
            // Opened, and a change stored, twice.
            for (int round = 0; round < 2; ++round) {
                Opened o = store.open(file);
                EXPECT_EQ(o.keys, reading ? QStringList{} : all) << round;
                if (store.holdsConnection) {
                    EXPECT_EQ(o.db != nullptr, !reading) << round;
                }
                EXPECT_FALSE(store.write(file, o.db.get(), QString("/new %1").arg(round))) << round;
            }
        }
        EXPECT_EQ(told(), QStringList{stringWithFormat(
                              text(reading ? "msgStoreCannotBeRead" : "msgStoreCannotBeWritten"), {title, file, why})});
        EXPECT_EQ(vlmtest::readFile(file), bytes);
        EXPECT_EQ(others(store.file), QStringList{});
        EXPECT_EQ(trashed(), QStringList{});

        // The cause gone (a read-only file's companions still as SQLite made
        // them): every row, and storing works again, untold.
        Opened o = store.open(file);
        EXPECT_EQ(o.keys, all);
        EXPECT_TRUE(store.write(file, o.db.get(), "/after"));
        o.db.reset();
        EXPECT_EQ(store.open(file).keys, all + QStringList{"/after"});
        EXPECT_EQ(told(), QStringList{});
    }
}

// Damage SQLite finds while the store is in use: its table's root page
// zeroed from outside, the owner's connection having given back its cache.
// The user is told once that changes cannot be stored, nothing is set aside
// while the store is in use, and the next open sets the damaged file aside
// as any damage found at open (what the indexes reach carried over, told).
// So too when the same connection met a read error of the moment earlier
// in the session and stored again once the disk was well: the damage is
// still damage, and the row stored after the error is carried with the rest.
TEST_P(StoreTroubleTest, AStoreFoundDamagedInUseIsToldOnceAndSetAsideAtTheNextOpen) {
    const OwnedStore& store = kOwnedStores[GetParam()];
    const QString file = path(store.file);
    const QString name = QString::fromLatin1(store.file);
    // The store's table, what the user is told when it is set aside, and
    // whether an index holds the key.
    const struct {
        const char* table;
        const char* notice;
        bool indexed;
    } kind = name.startsWith("Task")       ? decltype(kind){"TaskHistory", "msgStoreDamagedTransfers", true}
             : name.startsWith("VLMSync")  ? decltype(kind){"FMSyncTaskList", "msgStoreDamagedSyncTasks", false}
             : name == "Work.db"           ? decltype(kind){"Work", "msgStoreDamagedSyncRecord", true}
             : name.endsWith("Monitor.db") ? decltype(kind){"monitorLocal", "msgStoreDamagedSyncChanges", false}
                                           : decltype(kind){"RemoteCacheTable", "msgStoreDamagedOpenFiles", false};
    const QString title =
        store.titleArgument ? stringWithFormat(text(store.title), {QString(store.titleArgument)}) : text(store.title);
    for (const bool readErrorFirst : {false, true}) {
        SCOPED_TRACE(readErrorFirst ? "a read error, then the disk well, then damage" : "damage");
        // Rows over several pages: the table's root holds none of them.
        QStringList all;
        for (int i = 0; i < 120; ++i)
            all << QString("/data/a folder with a name long enough to fill pages/entry %1 ").arg(i, 3, 10, QChar('0')) +
                       QString(80, QChar('x'));
        QDir(path("")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(path("")));

        Opened o = store.open(file);
        for (const QString& key : all) ASSERT_TRUE(store.write(file, o.db.get(), key));
        if (readErrorFirst) {
            // The disk fails the store's reads past its first page for one
            // change, then reads well again.
            FMManagerSQLite::releaseCache(o.db.get());
            {
                vlmtest::StoreFaults faults(path(""));
                faults.set(vlmtest::StoreFaults::Fault::PageReadError);
                presenter.answer(0);
                EXPECT_FALSE(store.write(file, o.db.get(), "/during the error"));
            }
            EXPECT_EQ(told(), QStringList{stringWithFormat(text("msgStoreCannotBeWritten"),
                                                           {title, file, text("storeTroubleDiskError")})});
            all << "/after the error";
            ASSERT_TRUE(store.write(file, o.db.get(), all.last()));
        }
        if (o.db) {
            // The table's pages in the file itself, not only in the log.
            if (auto rows = o.db->executeQuery("PRAGMA wal_checkpoint(TRUNCATE)")) rows->next();
        }
        const int root = sqliteTool(file, QString("select rootpage from sqlite_master where type = 'table' and "
                                                  "name = '%1';")
                                              .arg(kind.table))
                             .toInt();
        ASSERT_GT(root, 1);
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(qint64(root - 1) * 4096));
            ASSERT_EQ(f.write(QByteArray(4096, '\0')), 4096);
        }
        FMManagerSQLite::releaseCache(o.db.get());
        const QByteArray damaged = vlmtest::readFile(file);

        presenter.answer(0);
        EXPECT_FALSE(store.write(file, o.db.get(), "/new 1"));
        EXPECT_FALSE(store.write(file, o.db.get(), "/new 2"));
        EXPECT_EQ(told(), QStringList{stringWithFormat(text("msgStoreDamagedInUse"), {title, file})});
        EXPECT_FALSE(text("msgStoreDamagedInUse").isEmpty());
        EXPECT_EQ(others(store.file), QStringList{});
        EXPECT_EQ(vlmtest::readFile(file), damaged);
        o.db.reset();

        const QString kept = file + ".damaged";
        presenter.answer(0);
        Opened next = store.open(file);
        EXPECT_EQ(next.keys, kind.indexed ? all : QStringList{});
        EXPECT_EQ(told(), QStringList{stringWithFormat(text(kind.notice), {next.keys.size(), kept})});
        EXPECT_EQ(vlmtest::readFile(kept), damaged);
        EXPECT_TRUE(store.write(file, next.db.get(), "/after"));
        next.db.reset();
        EXPECT_EQ(store.open(file).keys, next.keys + QStringList{"/after"});
        EXPECT_EQ(told(), QStringList{});
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTroubleTest, ::testing::Range<size_t>(0, std::size(kOwnedStores)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             QString name = QString::fromLatin1(kOwnedStores[info.param].file);
                             name.remove(QStringLiteral(".db"));
                             name.remove(QLatin1Char('_'));
                             return name.toStdString();
                         });
