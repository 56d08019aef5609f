#include "shell/FMManagerSQLite.h"

#include "shell/FMGlobalFunction.h"
#include "shell/ShellLog.h"
#include "shell/StorePages.h"

#include <FMTransaction.h>
#include <LoadString.h>
#include <MainThread.h>
#include <ManageDebugLog.h>
#include <NamedLock.h>
#include <PathUtilities.h>
#include <StoreTroubles.h>
#include <StringFormat.h>
#include <VLMMessagebox.h>

#include <sqlite3.h>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QSet>
#include <atomic>
#include <limits>
#include <mutex>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTaskListTable = QStringLiteral("FMSyncTaskList");
const QString kTaskHistoryTable = QStringLiteral("TaskHistory");
const QString kMonitorLocalTable = QStringLiteral("monitorLocal");
const QString kPerformanceTable = QStringLiteral("PerformanceSyncDB");
const QString kRemoteCacheTable = QStringLiteral("RemoteCacheTable");

// The database file made owner-only once SQLite has opened (and so made) it,
// before anything is written: its journal and write-ahead files take its
// mode. By its path, never through a descriptor of our own: closing one would
// drop every POSIX lock this process holds on the file, SQLite's included.
// Only a plain file is changed.
void makeOwnerOnly(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::chmod(name.constData(), st.st_mode & 0700);
}

// The lock of the change-record methods.
std::recursive_mutex& classLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

// A table name as it goes into the SQL text: quoted, its quotes doubled.
QString q(const QString& tableName) {
    return QLatin1Char('"') + FMManagerSQLite::mapDoubleQuote(tableName) + QLatin1Char('"');
}

// The statement with its "%@" standing for the quoted name of a caller's table.
// A walk runs the same statements on the same table for every item: each
// thread keeps the texts it made, by statement and table (the statement is
// always one of this file's literals: its address names it).
QString sql(const char* statement, const QString& tableName) {
    thread_local QHash<QPair<const char*, QString>, QString> texts;
    const QPair<const char*, QString> key(statement, tableName);
    const auto found = texts.constFind(key);
    if (found != texts.cend()) return *found;
    if (texts.size() >= 256) texts.clear();  // many tables over a long run: start again
    const QString text = QString::fromLatin1(statement).replace(QStringLiteral("%@"), q(tableName));
    texts.insert(key, text);
    return text;
}

// The statement of one of the fixed tables (a plain name).
QString fixedSql(const char* statement, const QString& tableName) {
    return QString::fromLatin1(statement).replace(QStringLiteral("%@"), tableName);
}

// LIKE's pattern for everything below the path: its wildcards and the escape
// character itself escaped with "^" (never "\", the server separator).
QString below(const QString& path, QChar separator) {
    QString pattern;
    pattern.reserve(path.size() + 4);
    for (const QChar c : path) {
        if (c == QLatin1Char('^') || c == QLatin1Char('%') || c == QLatin1Char('_')) pattern += QLatin1Char('^');
        pattern += c;
    }
    return pattern + separator + QLatin1Char('%');
}

QString belowLocal(const QString& path) { return below(path, QLatin1Char('/')); }
QString belowServer(const QString& path) { return below(path, QLatin1Char('\\')); }

// The bounds of everything below the path, for "Path >= ? and Path < ?": the
// path with its separator, and the path with the character after the
// separator. Under the path columns' NOCASE order they hold the same rows as
// LIKE's pattern above, but they keep a prepared statement: a bound LIKE
// pattern makes SQLite prepare its statement again at every new value.
QVariant lowestBelow(const QString& path, QChar separator) { return path + separator; }
QVariant pastBelow(const QString& path, QChar separator) { return path + QChar(char16_t(separator.unicode() + 1)); }
QVariant lowestBelowLocal(const QString& path) { return lowestBelow(path, QLatin1Char('/')); }
QVariant pastBelowLocal(const QString& path) { return pastBelow(path, QLatin1Char('/')); }
QVariant lowestBelowServer(const QString& path) { return lowestBelow(path, QLatin1Char('\\')); }
QVariant pastBelowServer(const QString& path) { return pastBelow(path, QLatin1Char('\\')); }

std::unique_ptr<FMResultSet> firstRow(std::unique_ptr<FMResultSet> rows) {
    if (rows && rows->next()) return rows;
    return nullptr;
}

bool tableExists(FMDatabase* db, const QString& tableName) {
    return firstRow(db->executeQuery(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name=?"),
                                     QVariantList{tableName})) != nullptr;
}

// A file with bytes in it. A folder in a database's place is no old file to
// replace: it is left alone, and opening it fails.
bool hasContent(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

QVariant date(const QDateTime& value) { return QVariant(value); }

// A task's settings, in the order of the task list's columns from
// LastRefreshSvrPathDate to NeedResumeTask: both the insert and the update
// of a task bind them so.
QVariantList taskSettings(const SyncTaskInfo* task) {
    return QVariantList{date(task->lastRefreshSvrPathDate()),
                        task->fileFilter(),
                        task->folderFilter(),
                        date(task->validBeginDate()),
                        date(task->validEndDate()),
                        date(task->dating()),
                        date(task->resumeDate()),
                        date(task->backupDate()),
                        task->taskType(),
                        task->nSyncAttributeType(),
                        task->nSyncOverwriteType(),
                        task->periodicallyHour(),
                        task->periodicallyMin(),
                        task->mTaskState(),
                        task->bSaveCopy(),
                        task->bShowDeleteMessage(),
                        task->bResumeTask()};
}

}  // namespace

// ---- General ----

std::unique_ptr<FMDatabase> FMManagerSQLite::openDatabase(const QString& path) {
    if (path.isEmpty()) return nullptr;
    return openMonitorLocalDB(path);
}

namespace {

// ---- Stores that cannot be used now: told once (StoreTroubles) ----

void storeWritten(const QString& path) { StoreTroubles::forget(path, true); }

bool isDamage(int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }

// SQLite makes a store's journal and write-ahead files with the mode the
// store's file has when it makes them: a store once opened while its file
// was read-only keeps read-only ones, through which no later connection
// could store anything. They are the store's own: owner read and write,
// for no one else. Only our own plain files are changed.
void mendCompanions(const QString& path) {
    for (const char* beside : {"-wal", "-shm", "-journal"}) {
        const QByteArray name = QFile::encodeName(path + QLatin1String(beside));
        struct stat st {};
        if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const mode_t mode = (st.st_mode & 0700) | S_IRUSR | S_IWUSR;
        if ((st.st_mode & 07777) != mode) ::chmod(name.constData(), mode);
    }
}

// Every change that cannot be stored told to the user, and damage SQLite
// notices in use unless the owner mends it.
void watchChanges(FMDatabase* db, const QString& path, FMManagerSQLite::DamageInUse damage) {
    db->setUpdateHandler([path, damage](int extendedCode, int systemErrno) {
        if (extendedCode == SQLITE_OK) {
            storeWritten(path);
            return;
        }
        using StoreTrouble = FMManagerSQLite::StoreTrouble;
        const StoreTrouble why = FMManagerSQLite::troubleOf(extendedCode, systemErrno);
        if (why != StoreTrouble::None)
            FMManagerSQLite::tellStoreTrouble(path, why, false);
        else if (isDamage(extendedCode) && damage == FMManagerSQLite::DamageInUse::Told)
            FMManagerSQLite::tellStoreTrouble(path, StoreTrouble::Damaged, false);
    });
}

// The store's file opened (and made when missing), owner-only with its
// companions mended, with every change that cannot be stored told to the
// user; null with the trouble when it cannot be opened.
std::unique_ptr<FMDatabase> openStoreFile(const QString& path, FMManagerSQLite::StoreTrouble* trouble,
                                          FMManagerSQLite::DamageInUse damage = FMManagerSQLite::DamageInUse::Told) {
    if (!path.isEmpty()) mendCompanions(path);
    std::unique_ptr<FMDatabase> db = FMDatabase::databaseWithPath(path);
    if (!db->open()) {
        qCWarning(lcShell) << "Could not open db.";
        *trouble = FMManagerSQLite::troubleOf(db.get());
        return nullptr;
    }
    *trouble = FMManagerSQLite::StoreTrouble::None;
    if (path.isEmpty()) return db;
    makeOwnerOnly(path);
    watchChanges(db.get(), path, damage);
    return db;
}

}  // namespace

std::unique_ptr<FMDatabase> FMManagerSQLite::openMonitorLocalDB(const QString& path) {
    StoreTrouble trouble;
    std::unique_ptr<FMDatabase> db = openStoreFile(path, &trouble);
    // Opened to store a change: one that cannot be is told.
    if (!db && trouble != StoreTrouble::None) tellStoreTrouble(path, trouble, false);
    return db;
}

bool FMManagerSQLite::closeDatabase(FMDatabase* db) { return db && db->close(); }

qint64 FMManagerSQLite::GetDBVersion(FMDatabase* db) {
    if (!db) return 0;
    std::unique_ptr<FMResultSet> rows = firstRow(db->executeQuery(QStringLiteral("PRAGMA user_version")));
    return rows ? rows->longLongIntForColumn(QStringLiteral("user_version")) : 0;
}

std::optional<qint64> FMManagerSQLite::readDBVersion(FMDatabase* db) {
    if (!db) return std::nullopt;
    std::unique_ptr<FMResultSet> rows = firstRow(db->executeQuery(QStringLiteral("PRAGMA user_version")));
    if (!rows) return std::nullopt;
    const qint64 version = rows->longLongIntForColumnIndex(0);
    rows->close();
    return version;
}

int FMManagerSQLite::getMonitorLocalDBVersion(FMDatabase* db) { return int(GetDBVersion(db)); }

void FMManagerSQLite::setDBVersion(qint64 version, FMDatabase* db) {
    if (!db) return;
    db->executeUpdate(QStringLiteral("PRAGMA user_version = %1").arg(qint32(version)));
}

bool FMManagerSQLite::SQLiteBeginTransaction(FMDatabase* db) { return db && db->beginTransaction(); }
bool FMManagerSQLite::SQLiteCommit(FMDatabase* db) { return db && db->commit(); }
bool FMManagerSQLite::SQLiteRollback(FMDatabase* db) { return db && db->rollback(); }

bool FMManagerSQLite::exitTable(FMDatabase* db, const QString& tableName) {
    if (!db) return false;
    const bool exists = tableExists(db, tableName);
    db->close();
    return exists;
}

bool FMManagerSQLite::DBIsCorrupt(FMDatabase* db) {
    if (!db) return false;
    std::unique_ptr<FMResultSet> rows = firstRow(db->executeQuery(QStringLiteral("PRAGMA integrity_check;")));
    // Pages the system failed to read are no damage of the file.
    if (rows && rows->stringForColumn(QStringLiteral("integrity_check")) != QLatin1String("ok"))
        return db->readErrorOfFiles() == 0;
    if (rows) return false;
    // A check that cannot run because the file is damaged is no pass.
    return FMManagerSQLite::failedOnDamage(db);
}

QString FMManagerSQLite::mapDoubleQuote(const QString& text) {
    QString out = text;
    return out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
}

QString FMManagerSQLite::mapPath(const QString& text) {
    QString out = text;
    return out.replace(QLatin1Char('"'), QStringLiteral("\\\""));
}

// ---- Path table of a sync task ----

bool FMManagerSQLite::createPathTable(FMDatabase* db, const QString& tableName) {
    if (!db || tableName.isEmpty()) return false;
    if (tableExists(db, tableName)) {
        // An index on the compare number, which files of an earlier build
        // have, cost two writes of it for each row a pass stamps, and served
        // one read a pass (which a task now makes once): it goes. Nothing
        // else in the file changes; a file that cannot drop it works on.
        db->executeUpdate(QStringLiteral("drop index if exists CompareNumberIndex"));
        return true;
    }
    if (!db->executeUpdate(
            sql("create table %@ (SvrPath nvarchar(1024) COLLATE NOCASE, SvrModidfyTime double, SvrFileID numeric, "
                "SvrFileSize numeric, LocalPath nvarchar(1024) COLLATE NOCASE, LocalModidfyTime double, "
                "LocalFileID numeric, LocalFileSize numeric, IsFolder integer, compareNumber integer, "
                "ActionType integer)",
                tableName)))
        return false;
    setDBVersion(6, db);
    // Index names are the file's, not the table's: one path table per file.
    static const char* const kIndexes[] = {
        "create index if not exists SvrPathIndex on %@(SvrPath)",
        "create index if not exists LocalPathIndex on %@(LocalPath)",
        "create index if not exists LocalFileIDIndex on %@(LocalFileID)",
        "create index if not exists SvrFileIDIndex on %@(SvrFileID)",
        "create index if not exists ServerPathAndFileIDIndex on %@(SvrPath, SvrFileID)",
        "create index if not exists LocalPathAndFileIDIndex on %@(LocalPath, LocalFileID)",
    };
    bool result = false;
    for (const char* index : kIndexes) result = db->executeUpdate(sql(index, tableName));
    return result;
}

bool FMManagerSQLite::deleteTaskFromSyncTaskPathDB(FMDatabase* db, const QString& tableName) {
    if (!db || tableName.isEmpty()) return false;
    return db->executeUpdate(sql("DROP TABLE IF EXISTS %@", tableName));
}

bool FMManagerSQLite::insertPathAction(const PathProperty* path, FMDatabase* db, const QString& tableName) {
    if (!db || !path || tableName.isEmpty()) return false;
    const bool done = db->executeUpdate(
        sql("insert into %@ (SvrPath, SvrModidfyTime, SvrFileID, SvrFileSize, LocalPath, LocalModidfyTime, "
            "LocalFileID, LocalFileSize, IsFolder, compareNumber, ActionType) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ? , "
            "?)",
            tableName),
        QVariantList{path->svrPath(), date(path->svrFileModifyDate()), path->svrFileID(), path->svrFileSize(),
                     path->localPath(), date(path->localFileModifyDate()), path->localFileID(), path->localFileSize(),
                     path->bFolder(), path->compareNumber(), path->nActionType()});
    if (!done) qCWarning(lcShell) << "Error:insertScanLocalPathAction";
    return done;
}

bool FMManagerSQLite::updateCompareNumber(FMDatabase* db, const QString& tableName, const QString& strPath,
                                          qint64 compareNumber, bool bLocal) {
    if (!db || tableName.isEmpty()) return false;
    if (bLocal)
        return db->executeUpdate(
            sql("update %@ set compareNumber=? where ((LocalPath >= ? and LocalPath < ?) or LocalPath=?)", tableName),
            QVariantList{compareNumber, lowestBelowLocal(strPath), pastBelowLocal(strPath), strPath});
    return db->executeUpdate(
        sql("update %@ set compareNumber=? where ((SvrPath >= ? and SvrPath < ?) or SvrPath=?)", tableName),
        QVariantList{compareNumber, lowestBelowServer(strPath), pastBelowServer(strPath), strPath});
}

bool FMManagerSQLite::updateCurrentPathCompareNumber(FMDatabase* db, const QString& tableName, const QString& strPath,
                                                     qint64 compareNumber, bool bLocal) {
    if (!db || tableName.isEmpty()) return false;
    return db->executeUpdate(sql(bLocal ? "update %@ set compareNumber=? where LocalPath=?"
                                        : "update %@ set compareNumber=? where SvrPath=?",
                                 tableName),
                             QVariantList{compareNumber, strPath});
}

bool FMManagerSQLite::updatePathName(FMDatabase* db, const QString& tableName, qint64 pathID, const QString& localPath,
                                     bool bLocal) {
    if (!db || tableName.isEmpty()) return false;
    return db->executeUpdate(
        sql(bLocal ? "update %@ set LocalPath=? where LocalFileID=?" : "update %@ set LocalPath=? where SvrFileID=?",
            tableName),
        QVariantList{localPath, pathID});
}

bool FMManagerSQLite::updateInfoByPath(FMDatabase* db, const QString& tableName, qint64 pathID, const QString& strPath,
                                       int actionType, qint64 compareNumber, qint64 fileSize,
                                       const QDateTime& modifyTime, bool bLocal) {
    if (!db || tableName.isEmpty() || pathID < 1) return false;
    // Rows whose compareNumber is 0 are left alone by every update of a
    // pass. Deliberate: the server form also finds the row by its local path;
    // synchronisation relies on it.
    if (bLocal)
        return db->executeUpdate(
            sql("update %@ set ActionType =? , compareNumber = ?, LocalFileSize=?, LocalFileID = ?, LocalModidfyTime "
                "=?, "
                "LocalPath=?  where LocalPath =? and compareNumber!=0",
                tableName),
            QVariantList{actionType, compareNumber, fileSize, pathID, date(modifyTime), strPath, strPath});
    return db->executeUpdate(
        sql("update %@ set ActionType =? , compareNumber = ?,SvrFileSize=?, SvrFileID = ?, SvrModidfyTime=? where "
            "LocalPath =? and compareNumber!=0",
            tableName),
        QVariantList{actionType, compareNumber, fileSize, pathID, date(modifyTime), strPath});
}

bool FMManagerSQLite::updateInfoByPathID(FMDatabase* db, const QString& tableName, qint64 pathID,
                                         const QString& strPath, int actionType, qint64 compareNumber, qint64 fileSize,
                                         const QDateTime& modifyTime, bool bLocal) {
    if (!db || tableName.isEmpty() || pathID < 1) return false;
    // Deliberate: the server form sets the local path too; synchronisation
    // passes the local path of the item it found by its server id.
    const char* statement =
        bLocal
            ? "update %@ set ActionType =? , compareNumber = ?, LocalFileSize=?, LocalPath =? , LocalModidfyTime =?  "
              "where LocalFileID = ? and compareNumber!=0"
            : "update %@ set ActionType =? , compareNumber = ?,SvrFileSize=?, LocalPath =? ,SvrModidfyTime=? where "
              "SvrFileID = ? and compareNumber!=0 ";
    return db->executeUpdate(sql(statement, tableName),
                             QVariantList{actionType, compareNumber, fileSize, strPath, date(modifyTime), pathID});
}

bool FMManagerSQLite::updateActionByPath(FMDatabase* db, const QString& tableName, const QString& localPath,
                                         int actionType, qint64 compareNumber) {
    if (!db || tableName.isEmpty()) return false;
    return db->executeUpdate(
        sql("update %@ set ActionType = ?, compareNumber = ? where LocalPath = ? and compareNumber!=0", tableName),
        QVariantList{actionType, compareNumber, localPath});
}

bool FMManagerSQLite::updateActionByRowID(FMDatabase* db, const QString& tableName, qint64 rowID,
                                          const QString& localPath, int actionType, qint64 compareNumber) {
    if (!db || tableName.isEmpty() || rowID < 1) return false;
    // The row is found by its rowid; the path is compared on that row alone
    // (a walk's look-up by path in the NOCASE index cost as much as the rest
    // of the write).
    return db->executeUpdate(sql("update %@ set ActionType = ?, compareNumber = ? where rowid = ? and LocalPath = ? "
                                 "and compareNumber!=0",
                                 tableName),
                             QVariantList{actionType, compareNumber, rowID, localPath});
}

bool FMManagerSQLite::updateActionByPathID(FMDatabase* db, const QString& tableName, qint64 svrFileID, int actionType,
                                           qint64 compareNumber) {
    if (!db || tableName.isEmpty() || svrFileID < 1) return false;
    return db->executeUpdate(
        sql("update %@ set ActionType = ?, compareNumber = ? where SvrFileID = ? and compareNumber!=0", tableName),
        QVariantList{actionType, compareNumber, svrFileID});
}

bool FMManagerSQLite::updateActionOfSubPaths(FMDatabase* db, const QString& tableName, const QString& localPath,
                                             int actionType, qint64 compareNumber) {
    if (!db || tableName.isEmpty()) return false;
    return db->executeUpdate(
        sql("update %@ set ActionType = ?, compareNumber = ? where ((LocalPath >= ? and "
            "LocalPath < ?) or LocalPath = ?) and compareNumber!=0",
            tableName),
        QVariantList{actionType, compareNumber, lowestBelowLocal(localPath), pastBelowLocal(localPath), localPath});
}

bool FMManagerSQLite::updateInfoByTransfter(FMDatabase* db, const QString& tableName, qint64 pathID,
                                            const QString& localPath, const QString& serverPath, int actionType,
                                            qint64 compareNumber, qint64 fileSize, const QDateTime& modifyTime,
                                            bool bUpload) {
    if (!db || tableName.isEmpty() || pathID < 1) return false;
    vlm::NamedLocker lock(QStringLiteral("SQLite"));
    if (bUpload)
        return db->executeUpdate(
            sql("update %@ set ActionType =? , compareNumber = ?,SvrFileSize=?, SvrFileID = ? , SvrPath =? "
                ",SvrModidfyTime=? where LocalPath =? and compareNumber!=0",
                tableName),
            QVariantList{actionType, compareNumber, fileSize, pathID, serverPath, date(modifyTime), localPath});
    return db->executeUpdate(
        sql("update %@ set ActionType =? , compareNumber = ?, LocalFileSize=?, LocalFileID = ? ,LocalPath "
            "=?,LocalModidfyTime =? where LocalPath =? and compareNumber!=0",
            tableName),
        QVariantList{actionType, compareNumber, fileSize, pathID, localPath, date(modifyTime), localPath});
}

bool FMManagerSQLite::updateInfoOfBothSides(FMDatabase* db, const QString& tableName, const PathProperty& row) {
    if (!db || tableName.isEmpty() || row.svrFileID() < 1 || row.localFileID() < 1) return false;
    vlm::NamedLocker lock(QStringLiteral("SQLite"));
    return db->executeUpdate(
        sql("update %@ set ActionType = ?, compareNumber = ?, SvrFileSize = ?, SvrFileID = ?, SvrPath = ?, "
            "SvrModidfyTime = ?, LocalFileSize = ?, LocalFileID = ?, LocalModidfyTime = ? where LocalPath = ? and "
            "compareNumber != 0",
            tableName),
        QVariantList{row.nActionType(), row.compareNumber(), row.svrFileSize(), row.svrFileID(), row.svrPath(),
                     date(row.svrFileModifyDate()), row.localFileSize(), row.localFileID(),
                     date(row.localFileModifyDate()), row.localPath()});
}

bool FMManagerSQLite::updateSubPaths(FMDatabase* db, const QString& tableName, const QString& localPath,
                                     const QString& replaceLocalPath) {
    if (!db || tableName.isEmpty()) return false;
    // Only the leading part is replaced: an inner occurrence of the old path
    // stays, and a row holding it in another letter case is renamed too.
    return db->executeUpdate(
        sql("update %@ set LocalPath = ? || substr(LocalPath, length(?) + 1) where "
            "((LocalPath >= ? and LocalPath < ?) or LocalPath=?)",
            tableName),
        QVariantList{replaceLocalPath, localPath, lowestBelowLocal(localPath), pastBelowLocal(localPath), localPath});
}

bool FMManagerSQLite::updateParentPath(FMDatabase* db, const QString& tableName, const QString& localPath,
                                       const QString& replaceLocalPath, const QString& svrPath,
                                       const QString& replaceSvrPath) {
    if (!db || tableName.isEmpty()) return false;
    const QString oldLocal = localPath + QLatin1Char('/');
    const QString oldServer = svrPath + QLatin1Char('\\');
    return db->executeUpdate(sql("update %@ set LocalPath = case when LocalPath like ? escape '^' then ? || "
                                 "substr(LocalPath, length(?) + 1) "
                                 "else LocalPath end, SvrPath = case when SvrPath like ? escape '^' then ? || "
                                 "substr(SvrPath, length(?) + 1) "
                                 "else SvrPath end",
                                 tableName),
                             QVariantList{belowLocal(localPath), replaceLocalPath + QLatin1Char('/'), oldLocal,
                                          belowServer(svrPath), replaceSvrPath + QLatin1Char('\\'), oldServer});
}

bool FMManagerSQLite::updateParentPath(FMDatabase* db, const QString& tableName, const QString& oldPath,
                                       const QString& newPath, bool bLocal) {
    if (!db || tableName.isEmpty()) return false;
    const QChar separator = bLocal ? QLatin1Char('/') : QLatin1Char('\\');
    return db->executeUpdate(sql(bLocal ? "update %@ set LocalPath = ? || substr(LocalPath, length(?) + 1) where "
                                          "LocalPath >= ? and LocalPath < ?"
                                        : "update %@ set SvrPath = ? || substr(SvrPath, length(?) + 1) where "
                                          "SvrPath >= ? and SvrPath < ?",
                                 tableName),
                             QVariantList{newPath + separator, oldPath + separator, lowestBelow(oldPath, separator),
                                          pastBelow(oldPath, separator)});
}

std::unique_ptr<FMResultSet> FMManagerSQLite::checkPathExitByPathID(FMDatabase* db, quint64 pathID,
                                                                    const QString& tableName, bool bLocal) {
    if (!db || tableName.isEmpty() || pathID == 0) return nullptr;
    return firstRow(db->executeQuery(
        sql(bLocal ? "select * from %@ where localFileID = ?" : "select * from %@ where svrFileID = ?", tableName),
        QVariantList{pathID}));
}

std::unique_ptr<FMResultSet> FMManagerSQLite::checkPathExitByPath(FMDatabase* db, const QString& path,
                                                                  const QString& tableName, bool bLocal) {
    if (!db || tableName.isEmpty() || path.isEmpty()) return nullptr;
    return firstRow(db->executeQuery(
        sql(bLocal ? "select * from %@ where LocalPath = ?" : "select * from %@ where SvrPath = ?", tableName),
        QVariantList{path}));
}

std::unique_ptr<FMResultSet> FMManagerSQLite::rowsAtLocalPath(FMDatabase* db, const QString& localPath,
                                                              const QString& tableName) {
    if (!db || tableName.isEmpty() || localPath.isEmpty()) return nullptr;
    return firstRow(db->executeQuery(sql("select *, rowid as RowID from %@ where LocalPath = ?", tableName),
                                     QVariantList{localPath}));
}

std::unique_ptr<FMResultSet> FMManagerSQLite::checkPathExit(FMDatabase* db, quint64 pathID, const QString& path,
                                                            const QString& tableName, bool bLocal) {
    if (!db || tableName.isEmpty() || path.isEmpty()) return nullptr;
    // Deliberate: the server form matches the path with LocalPath too;
    // synchronisation passes the local path in both.
    return firstRow(db->executeQuery(sql(bLocal ? "select * from %@ where localFileID = ? or LocalPath = ?"
                                                : "select * from %@ where svrFileID = ? or LocalPath = ?",
                                         tableName),
                                     QVariantList{pathID, path}));
}

std::unique_ptr<FMResultSet> FMManagerSQLite::selectPathByActionType(FMDatabase* db, int actionType,
                                                                     const QString& tableName, bool bFolder) {
    if (!db || tableName.isEmpty()) return nullptr;
    return firstRow(db->executeQuery(sql("select * from %@ where ActionType = ? and IsFolder = ?", tableName),
                                     QVariantList{actionType, bFolder}));
}

std::unique_ptr<FMResultSet> FMManagerSQLite::selectPathByActionTypeAfter(FMDatabase* db, int actionType,
                                                                          const QString& tableName, bool bFolder,
                                                                          qint64 afterRow, int limit) {
    if (!db || tableName.isEmpty() || limit < 1) return nullptr;
    return firstRow(db->executeQuery(sql("select rowid as RowNumber, * from %@ where ActionType = ? and IsFolder = ? "
                                         "and rowid > ? order by rowid limit ?",
                                         tableName),
                                     QVariantList{actionType, bFolder, afterRow, limit}));
}

std::unique_ptr<FMResultSet> FMManagerSQLite::selectPathByCompareNumber(FMDatabase* db, int actionType,
                                                                        const QString& tableName, bool bFolder,
                                                                        qint64 compareNumber) {
    if (!db || tableName.isEmpty()) return nullptr;
    return firstRow(
        db->executeQuery(sql("select * from %@ where ActionType = ? and IsFolder = ? and compareNumber = ?", tableName),
                         QVariantList{actionType, bFolder, compareNumber}));
}

bool FMManagerSQLite::checkPathExistByPathAndAction(FMDatabase* db, const QString& path, int actionType,
                                                    const QString& tableName) {
    if (!db) return true;
    if (tableName.isEmpty()) return false;
    return firstRow(db->executeQuery(
               sql("select ActionType from %@ where ((LocalPath >= ? and LocalPath < ?) or "
                   "LocalPath=?) and ActionType=? and IsFolder=? limit 1;",
                   tableName),
               QVariantList{lowestBelowLocal(path), pastBelowLocal(path), path, actionType, true})) != nullptr;
}

std::unique_ptr<FMResultSet> FMManagerSQLite::selectLocalMonitorDeletePaths(FMDatabase* db, const QString& path,
                                                                            const QString& tableName, bool bFolder,
                                                                            qint64 compareNumber) {
    if (!db || tableName.isEmpty()) return nullptr;
    if (bFolder)
        return firstRow(
            db->executeQuery(sql("select * from %@ where ((LocalPath >= ? and LocalPath < ?) or LocalPath=?) "
                                 "and compareNumber != ? and IsFolder = ?",
                                 tableName),
                             QVariantList{lowestBelowLocal(path), pastBelowLocal(path), path, compareNumber, bFolder}));
    return firstRow(db->executeQuery(
        sql("select * from %@ where (LocalPath >= ? and LocalPath < ?) and compareNumber != ? and IsFolder = ?",
            tableName),
        QVariantList{lowestBelowLocal(path), pastBelowLocal(path), compareNumber, bFolder}));
}

qint64 FMManagerSQLite::getTransferTotalSizeByAction(FMDatabase* db, int actionType, const QString& tableName) {
    if (!db || tableName.isEmpty()) return 0;
    std::unique_ptr<FMResultSet> rows =
        firstRow(db->executeQuery(sql(actionType == 1 ? "select sum(SvrFileSize) from %@ where ActionType=?"
                                                      : "select sum(LocalFileSize) from %@ where ActionType=?",
                                      tableName),
                                  QVariantList{actionType}));
    return rows ? rows->longLongIntForColumnIndex(0) : 0;
}

int FMManagerSQLite::getTransferFileTotalCount(FMDatabase* db, int actionType, const QString& tableName) {
    if (!db || tableName.isEmpty()) return -1;
    std::unique_ptr<FMResultSet> rows = firstRow(
        db->executeQuery(sql("select COUNT(*) from %@ where ActionType=?", tableName), QVariantList{actionType}));
    return rows ? rows->intForColumnIndex(0) : -1;
}

bool FMManagerSQLite::deletePathsByPath(FMDatabase* db, const QString& tableName, const QString& path, bool bLocal) {
    if (!db || tableName.isEmpty() || path.isEmpty()) return false;
    if (bLocal)
        return db->executeUpdate(
            sql("delete from %@ where ((LocalPath >= ? and LocalPath < ?) or LocalPath=?)", tableName),
            QVariantList{lowestBelowLocal(path), pastBelowLocal(path), path});
    return db->executeUpdate(sql("delete from %@ where ((SvrPath >= ? and SvrPath < ?) or SvrPath=?)", tableName),
                             QVariantList{lowestBelowServer(path), pastBelowServer(path), path});
}

bool FMManagerSQLite::deletePathsByPath(FMDatabase* db, const QString& tableName, const QString& path, bool bLocal,
                                        int actionType) {
    if (!db || tableName.isEmpty() || path.isEmpty()) return false;
    if (bLocal)
        return db->executeUpdate(
            sql("delete from %@ where ((LocalPath >= ? and LocalPath < ?) or LocalPath=?) and ActionType = ?",
                tableName),
            QVariantList{lowestBelowLocal(path), pastBelowLocal(path), path, actionType});
    return db->executeUpdate(
        sql("delete from %@ where ((SvrPath >= ? and SvrPath < ?) or SvrPath=?) and ActionType = ?", tableName),
        QVariantList{lowestBelowServer(path), pastBelowServer(path), path, actionType});
}

bool FMManagerSQLite::deletePathByPath(FMDatabase* db, const QString& tableName, const QString& path, bool bLocal) {
    if (!db || tableName.isEmpty()) return false;
    return db->executeUpdate(
        sql(bLocal ? "delete from %@ where LocalPath == ?" : "delete from %@ where SvrPath == ?", tableName),
        QVariantList{path});
}

bool FMManagerSQLite::deletePathByPathID(FMDatabase* db, const QString& tableName, qint64 pathID, bool bLocal) {
    if (!db || tableName.isEmpty()) return false;
    vlm::NamedLocker lock(QStringLiteral("SQLite"));
    return db->executeUpdate(
        sql(bLocal ? "delete from %@ where LocalFileID == ?" : "delete from %@ where SvrFileID == ?", tableName),
        QVariantList{pathID});
}

bool FMManagerSQLite::deleteUnusedPaths(FMDatabase* db, quint64 localCompareNumber, quint64 svrCompareNumber,
                                        const QString& tableName) {
    if (!db || tableName.isEmpty()) return false;
    return db->executeUpdate(sql("delete from %@ where compareNumber != ? and compareNumber != ?", tableName),
                             QVariantList{localCompareNumber, svrCompareNumber});
}

qint64 FMManagerSQLite::getMaxCompareNumber(FMDatabase* db, const QString& tableName) {
    if (!db || tableName.isEmpty()) return -1;
    std::unique_ptr<FMResultSet> rows =
        firstRow(db->executeQuery(sql("select ifnull(max(compareNumber), 0) as largest from %@", tableName)));
    if (!rows) return -1;
    const qint64 largest = rows->longLongIntForColumn(QStringLiteral("largest"));
    rows->close();
    return largest;
}

qint64 FMManagerSQLite::dataVersion(FMDatabase* db) {
    if (!db) return -1;
    std::unique_ptr<FMResultSet> rows = firstRow(db->executeQuery(QStringLiteral("PRAGMA data_version")));
    if (!rows) return -1;
    const qint64 version = rows->longLongIntForColumnIndex(0);
    rows->close();
    return version;
}

void FMManagerSQLite::releaseCache(FMDatabase* db) {
    if (db) db->executeUpdate(QStringLiteral("PRAGMA shrink_memory"));
}

// ---- Sync task list ----

bool FMManagerSQLite::createSyncTaskListTable(FMDatabase* db) {
    if (!db) return false;
    if (tableExists(db, kTaskListTable)) return true;
    const bool made = db->executeUpdate(fixedSql(
        "create table %@ (TaskName nvarchar(1024) COLLATE NOCASE, SvrPath nvarchar(1024) COLLATE NOCASE, "
        "LocalPath nvarchar(1024) COLLATE NOCASE, LastRefreshSvrPathDate double, FileFilter nvarchar(1024) COLLATE "
        "NOCASE, FolderFilter nvarchar(1024) COLLATE NOCASE, ValidBeginDate double, ValidEndDate double, Dating "
        "double, ResumeDate double, BackupDate double, TaskType integer, SyncAttributeType integer, "
        "SyncOverwriteType integer, PeriodicallyHour integer, PeriodicallyMin integer, TaskState integer, SaveCopy "
        "integer, ShowDeleteMessage integer, NeedResumeTask integer, HasSync integer, NeedCompareSubSvrPath "
        "nvarchar(1024) COLLATE NOCASE)",
        kTaskListTable));
    if (made) setDBVersion(2, db);
    return made;
}

bool FMManagerSQLite::needToCreateNewTaskListTable(FMDatabase* db) {
    // A version that cannot be read drops nothing.
    const std::optional<qint64> version = readDBVersion(db);
    if (!version || *version == 2) return false;
    db->closeOpenResultSets();
    if (!db->executeUpdate(fixedSql("DROP TABLE %@", kTaskListTable))) return false;
    return createSyncTaskListTable(db);
}

bool FMManagerSQLite::insertTaskInfo(FMDatabase* db, const SyncTaskInfo* task) {
    if (!db || !task) return false;
    // Deliberate: HasSync is not inserted (NULL until the first update).
    const bool done = db->executeUpdate(
        fixedSql("insert into %@ (TaskName, SvrPath, LocalPath, LastRefreshSvrPathDate, FileFilter, FolderFilter, "
                 "ValidBeginDate, ValidEndDate, Dating, ResumeDate, BackupDate, TaskType, SyncAttributeType, "
                 "SyncOverwriteType, PeriodicallyHour, PeriodicallyMin, TaskState, SaveCopy, ShowDeleteMessage, "
                 "NeedResumeTask,NeedCompareSubSvrPath) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                 kTaskListTable),
        QVariantList{task->taskName(), task->serverPath(), task->localPath()} + taskSettings(task) +
            QVariantList{task->strNeedCompareSubSvrPath()});
    if (!done) qCWarning(lcShell) << "Error:insertTaskInfo";
    return done;
}

bool FMManagerSQLite::updateTaskInfo(FMDatabase* db, const SyncTaskInfo* task) {
    if (!db || !task) return false;
    const bool done = db->executeUpdate(
        fixedSql(
            "update %@ set LastRefreshSvrPathDate=?, FileFilter=?, FolderFilter=?, ValidBeginDate=?, ValidEndDate=?, "
            "Dating=?, ResumeDate=?, BackupDate=?, TaskType=?, SyncAttributeType=?, SyncOverwriteType=?, "
            "PeriodicallyHour=?, PeriodicallyMin=?, TaskState = ? ,SaveCopy=?, ShowDeleteMessage=?, NeedResumeTask=? "
            ",SvrPath=?, LocalPath=?, HasSync=?, NeedCompareSubSvrPath=? where TaskName=?",
            kTaskListTable),
        taskSettings(task) + QVariantList{task->serverPath(), task->localPath(), task->bHasSync(),
                                          task->strNeedCompareSubSvrPath(), task->taskName()});
    if (!done) qCWarning(lcShell) << "Error:insertTaskInfo";
    return done;
}

bool FMManagerSQLite::deleteTaskFromSyncTaskList(FMDatabase* db, const QString& taskName) {
    if (!db || taskName.isEmpty()) return false;
    return db->executeUpdate(fixedSql("delete from %@ where TaskName = ?", kTaskListTable), QVariantList{taskName});
}

std::unique_ptr<FMResultSet> FMManagerSQLite::selectTaskList(FMDatabase* db, const QString& taskName) {
    if (!db) return nullptr;
    if (taskName.isEmpty()) return firstRow(db->executeQuery(fixedSql("select * from %@", kTaskListTable)));
    return firstRow(
        db->executeQuery(fixedSql("select * from %@ where TaskName = ?", kTaskListTable), QVariantList{taskName}));
}

// ---- Pending transfers ----

bool FMManagerSQLite::createTaskListHistoryTable(FMDatabase* db) {
    if (!db) return false;
    if (tableExists(db, kTaskHistoryTable)) return true;
    if (!db->executeUpdate(
            fixedSql("create table %@ (TaskType integer, TaskMode integer, ServerPath nvarchar(2048) COLLATE "
                     "NOCASE, LocalPath nvarchar(2048) COLLATE NOCASE, ToatlSize numeric, SentSize numeric, "
                     "IsFolder integer, ShareName nvarchar(1024) COLLATE NOCASE, CutFolder nvarchar(2048) "
                     "COLLATE NOCASE, ValidItem integer, PathHierarchy integer)",
                     kTaskHistoryTable)))
        return false;
    setDBVersion(4, db);
    db->executeUpdate(fixedSql("create index if not exists ServerPathAndLocalPathIndex on %@(ServerPath, LocalPath)",
                               kTaskHistoryTable));
    // A setting of this connection only.
    return db->executeUpdate(QStringLiteral("PRAGMA synchronous = OFF"));
}

bool FMManagerSQLite::insertTaskListHistoryData(FMDatabase* db, int taskType, int taskMode, const QString& localPath,
                                                const QString& serverPath, qint64 totalSize, qint64 sentSize,
                                                bool isFolder, const QString& shareName, const QString& cutFolder,
                                                bool bValid, int pathHierarchy) {
    if (!db) return false;
    const bool done = db->executeUpdate(
        fixedSql("insert into %@ (TaskType, TaskMode, ServerPath, LocalPath, ToatlSize, SentSize, IsFolder, ShareName, "
                 "CutFolder, ValidItem, PathHierarchy) values (?, ?, ?, ?, ?, ?, ?, ?, ?,?,?)",
                 kTaskHistoryTable),
        QVariantList{taskType, taskMode, serverPath, localPath, totalSize, sentSize, isFolder, shareName, cutFolder,
                     bValid, pathHierarchy});
    if (!done) qCWarning(lcShell) << "Error:insertTaskListHistoryData";
    return done;
}

bool FMManagerSQLite::deleteAllTaskListHistory(FMDatabase* db) {
    return db && db->executeUpdate(fixedSql("delete from %@", kTaskHistoryTable));
}

std::unique_ptr<FMResultSet> FMManagerSQLite::selectTaskListHistory(FMDatabase* db) {
    if (!db) return nullptr;
    return firstRow(db->executeQuery(fixedSql("select * from %@", kTaskHistoryTable)));
}

bool FMManagerSQLite::deleteTaskListHistory(FMDatabase* db, const QString& localPath, const QString& serverPath) {
    if (!db) return false;
    return db->executeUpdate(fixedSql("delete from %@ where ServerPath=? and LocalPath=?", kTaskHistoryTable),
                             QVariantList{serverPath, localPath});
}

bool FMManagerSQLite::deleteTaskListHistoryItem(FMDatabase* db, const QString& localPath, const QString& serverPath,
                                                int taskType) {
    if (!db) return false;
    return db->executeUpdate(
        fixedSql("delete from %@ where ServerPath=? and LocalPath=? and TaskType=?", kTaskHistoryTable),
        QVariantList{serverPath, localPath, taskType});
}

std::unique_ptr<FMResultSet> FMManagerSQLite::selectTaskListHistoryItem(FMDatabase* db, const QString& localPath,
                                                                        const QString& serverPath, int taskType) {
    if (!db) return nullptr;
    return firstRow(db->executeQuery(
        fixedSql("select * from %@ where ServerPath=? and LocalPath=? and TaskType=?", kTaskHistoryTable),
        QVariantList{serverPath, localPath, taskType}));
}

bool FMManagerSQLite::updateTransferListHistoryItemValid(FMDatabase* db, const QString& localPath, bool bValid,
                                                         int taskType) {
    if (!db) return false;
    return db->executeUpdate(
        fixedSql("update %@ set ValidItem=? where (LocalPath like ? escape '^' or LocalPath=?) and "
                 "TaskType=?",
                 kTaskHistoryTable),
        QVariantList{bValid, belowLocal(localPath), localPath, taskType});
}

bool FMManagerSQLite::deleteUnValidTaskHistoryItems(FMDatabase* db) {
    return db && db->executeUpdate(fixedSql("delete from %@ where ValidItem =?", kTaskHistoryTable), QVariantList{0});
}

// ---- Open-file cache ----

bool FMManagerSQLite::createMonitorOpenRemoteFileCachePathTable(FMDatabase* db, const QString& tableName) {
    if (!db || tableName.isEmpty()) return false;
    if (tableExists(db, tableName)) return true;
    return db->executeUpdate(
        sql("create table %@ (LocalPath nvarchar(1024) COLLATE NOCASE, SvrPath nvarchar(1024) "
            "COLLATE NOCASE, LocalModidfyTime double, SvrModifyTime double)",
            tableName));
}

bool FMManagerSQLite::insertRemoteFilePath(FMDatabase* db, const QString& localPath, const QString& svrPath,
                                           const QDateTime& modifyDate, const QDateTime& svrModifyTime,
                                           const QString& tableName) {
    if (!db || tableName.isEmpty() || localPath.isEmpty()) return false;
    const bool done = db->executeUpdate(
        sql("insert into %@ (LocalPath, SvrPath, LocalModidfyTime, SvrModifyTime) values (?, ?, ?, ?)", tableName),
        QVariantList{localPath, svrPath, date(modifyDate), date(svrModifyTime)});
    if (!done) qCWarning(lcShell) << "Error:insertRemoteFilePath";
    return done;
}

std::unique_ptr<FMResultSet> FMManagerSQLite::selectRemoteFileByPath(FMDatabase* db, const QString& localPath,
                                                                     bool bLocal, const QString& tableName) {
    if (!db || tableName.isEmpty() || localPath.isEmpty()) return nullptr;
    return firstRow(db->executeQuery(
        sql(bLocal ? "select * from %@ where LocalPath = ?" : "select * from %@ where SvrPath = ?", tableName),
        QVariantList{localPath}));
}

bool FMManagerSQLite::updateRemoteFileByPath(FMDatabase* db, const QString& localPath, const QDateTime& modifyDate,
                                             const QDateTime& svrModifyTime, const QString& tableName) {
    if (!db || tableName.isEmpty()) return false;
    return db->executeUpdate(sql("update %@ set LocalModidfyTime =?, SvrModifyTime=? where LocalPath =?", tableName),
                             QVariantList{date(modifyDate), date(svrModifyTime), localPath});
}

bool FMManagerSQLite::deleteRemoteFilePath(FMDatabase* db, const QString& localPath, const QString& tableName) {
    if (!db || tableName.isEmpty()) return false;
    return db->executeUpdate(sql("delete from %@  where LocalPath =?", tableName), QVariantList{localPath});
}

// ---- Local change records ----

bool FMManagerSQLite::createMonitorLocalTable(FMDatabase* db) {
    if (!db) return false;
    if (tableExists(db, kMonitorLocalTable)) return true;
    // Seq orders the rows and bounds a run (the rows up to the largest Seq at
    // its start), whatever the clock does; ActionTime is kept for the reader.
    const bool made = db->executeUpdate(
        fixedSql("create table %@ (Seq integer primary key autoincrement, TaskName nvarchar(1024) COLLATE NOCASE, "
                 "OriginalLocalPath nvarchar(1024) COLLATE NOCASE, SvrPath nvarchar(1024) COLLATE NOCASE, "
                 "ActionTime double, UserID numeric, ActionType int)",
                 kMonitorLocalTable));
    if (made) setDBVersion(2, db);
    return made;
}

qint64 FMManagerSQLite::getMaxMonitorSequence(FMDatabase* db, qint64 userID, const QString& taskName) {
    std::lock_guard<std::recursive_mutex> lock(classLock());
    if (!db) return -1;
    std::unique_ptr<FMResultSet> rows = firstRow(db->executeQuery(
        fixedSql("select COALESCE(MAX(Seq), 0) from %@ where TaskName = ? and UserID = ?", kMonitorLocalTable),
        QVariantList{taskName, userID}));
    return rows ? rows->longLongIntForColumnIndex(0) : -1;
}

std::unique_ptr<FMResultSet> FMManagerSQLite::selectMonitorLocalUpTo(FMDatabase* db, qint64 userID,
                                                                     const QString& taskName, int action,
                                                                     qint64 maxSequence) {
    std::lock_guard<std::recursive_mutex> lock(classLock());
    qCDebug(lcShell) << "selectMonitorLocalUpTo";
    if (!db) return nullptr;
    return firstRow(db->executeQuery(
        fixedSql("select * from %@ where TaskName = ? and UserID = ? and ActionType = ? and Seq <= ? order by Seq",
                 kMonitorLocalTable),
        QVariantList{taskName, userID, action, maxSequence}));
}

bool FMManagerSQLite::deleteMonitorLocalUpTo(FMDatabase* db, qint64 userID, const QString& taskName, int action,
                                             qint64 maxSequence) {
    std::lock_guard<std::recursive_mutex> lock(classLock());
    qCDebug(lcShell) << "deleteMonitorLocalUpTo";
    if (!db) return false;
    return db->executeUpdate(
        fixedSql("delete from %@ where TaskName = ? and UserID = ? and ActionType = ? and Seq <= ?",
                 kMonitorLocalTable),
        QVariantList{taskName, userID, action, maxSequence});
}

bool FMManagerSQLite::deleteMonitorLocalBySequence(FMDatabase* db, qint64 sequence) {
    std::lock_guard<std::recursive_mutex> lock(classLock());
    if (!db) return false;
    return db->executeUpdate(fixedSql("delete from %@ where Seq = ?", kMonitorLocalTable), QVariantList{sequence});
}

bool FMManagerSQLite::insertMonitorLocalInfo(FMDatabase* db, qint64 userID, const QString& taskName,
                                             const QString& originalLocalPath, const QString& svrPath, int action) {
    std::lock_guard<std::recursive_mutex> lock(classLock());
    qCDebug(lcShell) << "insertMonitorLocalInfo";
    if (!db) return false;
    return db->executeUpdate(
        fixedSql("insert into %@ (TaskName, OriginalLocalPath, SvrPath, ActionTime, UserID, "
                 "ActionType) values (?, ?, ?, ?, ?, ?)",
                 kMonitorLocalTable),
        QVariantList{taskName, originalLocalPath, svrPath, date(QDateTime::currentDateTime()), userID, action});
}

std::unique_ptr<FMResultSet> FMManagerSQLite::selectMonitorLocal(FMDatabase* db, qint64 userID, const QString& taskName,
                                                                 int action, const QDateTime& actionTime) {
    std::lock_guard<std::recursive_mutex> lock(classLock());
    qCDebug(lcShell) << "selectMonitorLocal";
    if (!db) return nullptr;
    return firstRow(db->executeQuery(
        fixedSql("select * from %@ where TaskName = ? and UserID = ? and ActionType = ? and ActionTime < ?",
                 kMonitorLocalTable),
        QVariantList{taskName, userID, action, date(actionTime)}));
}

bool FMManagerSQLite::deleteMonitorLocalByPath(FMDatabase* db, qint64 userID, const QString& taskName,
                                               const QString& originalPath) {
    std::lock_guard<std::recursive_mutex> lock(classLock());
    qCDebug(lcShell) << "deleteMonitorLocalByPath";
    if (!db) return false;
    return db->executeUpdate(
        fixedSql("delete from %@ where TaskName = ? and UserID = ? and OriginalLocalPath = ?", kMonitorLocalTable),
        QVariantList{taskName, userID, originalPath});
}

bool FMManagerSQLite::deleteMonitorLocalByAction(FMDatabase* db, qint64 userID, const QString& taskName, int action,
                                                 const QDateTime& actionTime) {
    std::lock_guard<std::recursive_mutex> lock(classLock());
    qCDebug(lcShell) << "deleteMonitorLocalByAction";
    if (!db) return false;
    return db->executeUpdate(
        fixedSql("delete from %@ where TaskName = ? and UserID = ? and ActionType = ? and ActionTime < ?",
                 kMonitorLocalTable),
        QVariantList{taskName, userID, action, date(actionTime)});
}

bool FMManagerSQLite::deleteAllMonitorLocal(FMDatabase* db, qint64, const QString&) {
    std::lock_guard<std::recursive_mutex> lock(classLock());
    qCDebug(lcShell) << "deleteAllMonitorLocal";
    if (!db) return false;
    // Deliberate: every row, whatever the user and task (one file per task).
    return db->executeUpdate(fixedSql("delete from %@", kMonitorLocalTable));
}

qint64 FMManagerSQLite::getMonitorCount(FMDatabase* db, qint64, const QString&) {
    std::lock_guard<std::recursive_mutex> lock(classLock());
    if (!db) return -1;
    // Deliberate: all rows of the file, whatever the user and task.
    std::unique_ptr<FMResultSet> rows =
        firstRow(db->executeQuery(fixedSql("select COUNT(*) from %@", kMonitorLocalTable)));
    return rows ? rows->longLongIntForColumnIndex(0) : -1;
}

QString FMManagerSQLite::monitorStringForColumn(FMResultSet* rows, const QString& columnName) {
    std::lock_guard<std::recursive_mutex> lock(classLock());
    return rows ? rows->stringForColumn(columnName) : QString();
}

// ---- Performance paths ----

bool FMManagerSQLite::createPerformanceSyncDBTable(FMDatabase* db, const QString& tableName) {
    if (!db || tableName.isEmpty()) return false;
    if (tableExists(db, tableName)) return true;
    const bool made = db->executeUpdate(
        sql("create table %@ (SvrPath nvarchar(1024) COLLATE NOCASE, UserID nvarchar(1024), ActionType integer)",
            tableName));
    if (made) setDBVersion(6, db);
    return made;
}

bool FMManagerSQLite::insertPerformanceSync(FMDatabase* db, const QString& serverPath, const QString& userID,
                                            int action) {
    if (!db || userID.isNull()) return false;
    return db->executeUpdate(fixedSql("insert into %@ (SvrPath, UserID, ActionType) values (?,?,?)", kPerformanceTable),
                             QVariantList{serverPath, userID, action});
}

bool FMManagerSQLite::existPerformancePath(FMDatabase* db, const QString& serverPath, const QString& userID) {
    if (!db) return false;
    return firstRow(db->executeQuery(fixedSql("select * from %@ where SvrPath = ? and UserID = ?", kPerformanceTable),
                                     QVariantList{serverPath, userID})) != nullptr;
}

bool FMManagerSQLite::deleteAllPerformance(FMDatabase* db, const QString& userID) {
    if (!db) return false;
    return db->executeUpdate(fixedSql("delete from %@ where userID = ?", kPerformanceTable), QVariantList{userID});
}

// ---- Damaged stores ----

namespace {

const QStringList kTaskHistoryColumns{"TaskType", "TaskMode",  "ServerPath", "LocalPath", "ToatlSize",    "SentSize",
                                      "IsFolder", "ShareName", "CutFolder",  "ValidItem", "PathHierarchy"};
const QStringList kTaskListColumns{"TaskName",
                                   "SvrPath",
                                   "LocalPath",
                                   "LastRefreshSvrPathDate",
                                   "FileFilter",
                                   "FolderFilter",
                                   "ValidBeginDate",
                                   "ValidEndDate",
                                   "Dating",
                                   "ResumeDate",
                                   "BackupDate",
                                   "TaskType",
                                   "SyncAttributeType",
                                   "SyncOverwriteType",
                                   "PeriodicallyHour",
                                   "PeriodicallyMin",
                                   "TaskState",
                                   "SaveCopy",
                                   "ShowDeleteMessage",
                                   "NeedResumeTask",
                                   "HasSync",
                                   "NeedCompareSubSvrPath"};
const QStringList kPathTableColumns{"SvrPath",   "SvrModidfyTime",   "SvrFileID",   "SvrFileSize",
                                    "LocalPath", "LocalModidfyTime", "LocalFileID", "LocalFileSize",
                                    "IsFolder",  "compareNumber",    "ActionType"};
const QStringList kRemoteCacheColumns{"LocalPath", "SvrPath", "LocalModidfyTime", "SvrModifyTime"};
const QStringList kMonitorLocalColumns{"Seq",        "TaskName", "OriginalLocalPath", "SvrPath",
                                       "ActionTime", "UserID",   "ActionType"};

// Whether the table exists; nothing when the schema cannot be read now.
std::optional<bool> hasTable(FMDatabase* db, const QString& tableName) {
    if (tableExists(db, tableName)) return true;
    if (db->hadError()) return std::nullopt;
    return false;
}

// The columns of a table as the file declares them, in their order, with
// the place of the one that stands for the rowid (an INTEGER PRIMARY KEY
// alone), -1 for none; no columns when there is no such table; nothing when
// the schema cannot be read now.
struct Declared {
    QStringList columns;
    int rowidColumn = -1;
};
std::optional<Declared> declaredColumns(FMDatabase* db, const QString& table) {
    Declared declared;
    int keys = 0;
    int integerKey = -1;
    for (std::unique_ptr<FMResultSet> rows =
             firstRow(db->executeQuery(QStringLiteral("PRAGMA table_info(%1)").arg(q(table))));
         rows && rows->hasAnotherRow(); rows->next()) {
        if (rows->intForColumn(QStringLiteral("pk")) > 0) {
            ++keys;
            if (rows->stringForColumn(QStringLiteral("type")).compare(QLatin1String("integer"), Qt::CaseInsensitive) ==
                0)
                integerKey = int(declared.columns.size());
        }
        declared.columns << rows->stringForColumn(QStringLiteral("name"));
    }
    if (db->hadError()) return std::nullopt;
    if (keys == 1) declared.rowidColumn = integerKey;
    return declared;
}

// What an opener finds in a file with bytes in it.
enum class Found { Sound, Old, Damaged, Unreadable };
struct Assessment {
    Found found = Found::Sound;
    qint64 version = 0;
    FMManagerSQLite::StoreTrouble trouble = FMManagerSQLite::StoreTrouble::None;
};

// SQLite's quick check, the version and the layout's tables and columns
// (from its version on). The check finds the file damaged when it answers
// anything but "ok", or cannot run because the file is damaged or no
// database; any other failure of any of these reads judges nothing: the
// store cannot be read now.
Assessment assess(FMDatabase* db, const FMManagerSQLite::StoreLayout& layout) {
    Assessment a;
    const auto unreadable = [&] {
        a.found = Found::Unreadable;
        a.trouble = FMManagerSQLite::troubleOf(db);
        if (a.trouble == FMManagerSQLite::StoreTrouble::None) a.trouble = FMManagerSQLite::StoreTrouble::DiskError;
        return a;
    };
    if (std::unique_ptr<FMResultSet> rows = firstRow(db->executeQuery(QStringLiteral("PRAGMA quick_check")))) {
        const bool ok = rows->stringForColumnIndex(0) == QLatin1String("ok");
        rows->close();
        // Pages the system failed to read are no damage of the file.
        if (!ok && db->readErrorOfFiles() != 0) return unreadable();
        if (!ok) {
            a.found = Found::Damaged;
            return a;
        }
    } else {
        if (!FMManagerSQLite::failedOnDamage(db)) return unreadable();
        a.found = Found::Damaged;
        return a;
    }
    const std::optional<qint64> version = FMManagerSQLite::readDBVersion(db);
    if (!version) return unreadable();
    a.version = *version;
    if (*version < layout.version) {
        a.found = Found::Old;  // the owner's version rule judges it
        return a;
    }
    for (const auto& [table, wanted] : layout.tables) {
        const std::optional<Declared> declared = declaredColumns(db, table);
        if (!declared) {
            if (!FMManagerSQLite::failedOnDamage(db)) return unreadable();
            a.found = Found::Damaged;
            return a;
        }
        for (const QString& column : wanted)
            if (!declared->columns.contains(column, Qt::CaseInsensitive)) {
                a.found = Found::Damaged;
                return a;
            }
    }
    return a;
}

// Whether a read ended on a trouble of the moment rather than on damage or
// its last row.
bool cutByTrouble(FMDatabase* db, FMManagerSQLite::StoreTrouble* trouble) {
    *trouble = FMManagerSQLite::troubleOf(db);
    return *trouble != FMManagerSQLite::StoreTrouble::None;
}

// Every row SQLite can still read of the table through it, by rowid:
// forwards in rowid order until the first page it cannot read, then
// backwards from the last row down to that point, so that the rows on both
// sides of a damaged page are kept. Our writers leave positive rowids only;
// a row out of order or not above 0 is what SQLite makes of a page past the
// end of a file cut short, and ends the read as an unreadable page does.
// False when a read was cut by a trouble of the moment (*trouble).
bool readTable(FMDatabase* db, const QString& table, const QStringList& columns, QMap<qint64, QVariantList>* rows,
               FMManagerSQLite::StoreTrouble* trouble) {
    const QString select =
        QStringLiteral("select rowid, %1 from %2 ").arg(columns.join(QStringLiteral(", ")), q(table));
    const auto take = [&](FMResultSet& r) {
        QVariantList row;
        for (int i = 0; i < columns.size(); ++i) row << r.objectForColumnIndex(i + 1);
        return row;
    };
    qint64 last = 0;
    for (std::unique_ptr<FMResultSet> r = firstRow(db->executeQuery(select + QStringLiteral("order by rowid")));
         r && r->hasAnotherRow(); r->next()) {
        const qint64 id = r->longLongIntForColumnIndex(0);
        if (id <= last) break;
        last = id;
        rows->insert(id, take(*r));
    }
    if (cutByTrouble(db, trouble)) return false;
    qint64 above = std::numeric_limits<qint64>::max();
    for (std::unique_ptr<FMResultSet> r = firstRow(
             db->executeQuery(select + QStringLiteral("where rowid > ? order by rowid desc"), QVariantList{last}));
         r && r->hasAnotherRow(); r->next()) {
        const qint64 id = r->longLongIntForColumnIndex(0);
        if (id <= last || id >= above) break;
        above = id;
        rows->insert(id, take(*r));
    }
    return !cutByTrouble(db, trouble);
}

// The rows the table's indexes still reach that the table did not give,
// by rowid, each with the values of the columns its indexes hold. An index
// is read whole from its own pages (a covering scan, "indexed by"), never
// through the table. False when a read was cut by a trouble of the moment.
bool readIndexes(FMDatabase* db, const QString& table, const QMap<qint64, QVariantList>& given,
                 QMap<qint64, QVariantMap>* reached, FMManagerSQLite::StoreTrouble* trouble) {
    QStringList indexes;
    for (std::unique_ptr<FMResultSet> r =
             firstRow(db->executeQuery(QStringLiteral("PRAGMA index_list(%1)").arg(q(table))));
         r && r->hasAnotherRow(); r->next())
        indexes << r->stringForColumn(QStringLiteral("name"));
    if (cutByTrouble(db, trouble)) return false;
    for (const QString& index : indexes) {
        QStringList columns;
        bool plain = true;  // on columns alone, no expression
        for (std::unique_ptr<FMResultSet> r =
                 firstRow(db->executeQuery(QStringLiteral("PRAGMA index_info(%1)").arg(q(index))));
             r && r->hasAnotherRow(); r->next()) {
            const QString column = r->stringForColumn(QStringLiteral("name"));
            if (column.isNull()) plain = false;
            columns << column;
        }
        if (cutByTrouble(db, trouble)) return false;
        if (!plain || columns.isEmpty()) continue;
        QStringList quoted;
        for (const QString& column : columns) quoted << q(column);
        const QString select = QStringLiteral("select rowid, %1 from %2 indexed by %3")
                                   .arg(quoted.join(QStringLiteral(", ")), q(table), q(index));
        for (std::unique_ptr<FMResultSet> r = firstRow(db->executeQuery(select)); r && r->hasAnotherRow(); r->next()) {
            const qint64 id = r->longLongIntForColumnIndex(0);
            if (given.contains(id)) continue;
            QVariantMap& values = (*reached)[id];
            for (int i = 0; i < columns.size(); ++i) values.insert(columns[i], r->objectForColumnIndex(i + 1));
        }
        if (cutByTrouble(db, trouble)) return false;
    }
    return true;
}

// The place of a column in the list, its letter case ignored as SQLite
// ignores it in names; -1 when it is not there.
qsizetype columnAt(const QStringList& columns, const QString& name) {
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (columns[i].compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

// Two values of a column as SQLite compares them for equality (numbers by
// value, whatever their storage class).
bool sameValue(const QVariant& a, const QVariant& b) {
    if (!a.isValid() || !b.isValid()) return a.isValid() == b.isValid();
    const bool aNumber = a.typeId() == QMetaType::LongLong || a.typeId() == QMetaType::Double;
    const bool bNumber = b.typeId() == QMetaType::LongLong || b.typeId() == QMetaType::Double;
    if (aNumber || bNumber) {
        if (!aNumber || !bNumber) return false;
        if (a.typeId() == QMetaType::LongLong && b.typeId() == QMetaType::LongLong)
            return a.toLongLong() == b.toLongLong();
        return a.toDouble() == b.toDouble();
    }
    return a.typeId() == b.typeId() && a == b;
}

// The whole rows of the file that the indexes reach, found on its pages:
// for each rowid, the records that agree with every value its indexes
// hold; a rowid whose agreeing records differ is left out (no guess which
// is the row). Each as the wanted columns' values.
QMap<qint64, QVariantList> rowsFromPages(const QString& path, const Declared& declared, const QStringList& columns,
                                         const QMap<qint64, QVariantMap>& reached) {
    QMap<qint64, QVariantList> rows;
    if (reached.isEmpty()) return rows;
    const QList<qint64> ids = reached.keys();
    const QSet<qint64> wanted(ids.cbegin(), ids.cend());
    const QHash<qint64, QList<QVariantList>> found = StorePages::recordsOf(path, wanted, int(declared.columns.size()));
    for (auto it = reached.cbegin(); it != reached.cend(); ++it) {
        std::optional<QVariantList> only;
        bool ambiguous = false;
        for (QVariantList record : found.value(it.key())) {
            if (declared.rowidColumn >= 0) record[declared.rowidColumn] = it.key();
            bool agrees = true;
            for (auto v = it.value().cbegin(); agrees && v != it.value().cend(); ++v) {
                const qsizetype at = columnAt(declared.columns, v.key());
                agrees = at >= 0 && sameValue(record[at], v.value());
            }
            if (!agrees) continue;
            if (!only) {
                only = record;
                continue;
            }
            for (qsizetype i = 0; !ambiguous && i < record.size(); ++i) ambiguous = !sameValue(record[i], (*only)[i]);
        }
        if (!only || ambiguous) continue;
        QVariantList row;
        for (const QString& column : columns) row << only->value(columnAt(declared.columns, column));
        rows.insert(it.key(), row);
    }
    return rows;
}

// The file and the journal and write-ahead files SQLite keeps beside it.
const char* const kBeside[] = {"", "-wal", "-shm", "-journal"};

// Moves the store aside under a name of its own (PathUtilities::
// KeepDamagedFileAside) with its journal and write-ahead files (which must
// not meet the new store), each owner-only. The name kept; null when the
// store could not be moved.
QString keepAside(const QString& path) {
    const QString kept = PathUtilities::KeepDamagedFileAside(path, QStringLiteral("FMManagerSQLite"));
    for (const char* beside : kBeside) {
        if (*beside == '\0') continue;
        const QString from = path + QLatin1String(beside);
        if (kept.isNull()) continue;
        const QString to = kept + QLatin1String(beside);
        QFile::remove(to);
        if (QFileInfo(from).isFile() && !QFileInfo(from).isSymLink()) {
            if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
                makeOwnerOnly(to);
            else
                QFile::remove(from);  // never left to be read into the new store
        }
    }
    return kept;
}

// Told once, when it is found: in the debug log, the event log, and in a
// message box on the GUI thread (the opening thread does not wait for it).
void tellUser(const QString& text) { StoreTroubles::tellUser(text); }

QString text(const char* key) { return LoadString::GetValueByKey(QLatin1String(key), QStringLiteral("")); }

// The damaged store's road: what can be read of it, kept aside, a new store
// with those rows, the user told. An owner that keeps its whole list stores
// it in the new store (storeOwnList, on db), and the user hears that it did.
// Answers the trouble that kept its rows from being read now (the store
// then left as it is, db untouched), or None.
FMManagerSQLite::StoreTrouble replaceDamaged(std::unique_ptr<FMDatabase>& db, const QString& path,
                                             const FMManagerSQLite::StoreLayout& layout,
                                             const std::function<bool()>& storeOwnList = {}) {
    using StoreTrouble = FMManagerSQLite::StoreTrouble;
    // A file cut short is read as far as it goes rather than refused whole.
    db->executeUpdate(QStringLiteral("PRAGMA writable_schema = ON"));
    // What SQLite gives of each table, and what its indexes reach besides.
    struct Carried {
        Declared declared;
        QStringList columns;
        QMap<qint64, QVariantList> rows;
        QMap<qint64, QVariantMap> reached;
    };
    QList<Carried> carried;
    for (const auto& [table, wanted] : layout.tables) {
        StoreTrouble trouble = StoreTrouble::None;
        const std::optional<Declared> declared = declaredColumns(db.get(), table);
        if (!declared && cutByTrouble(db.get(), &trouble)) return trouble;
        Carried c;
        if (declared) c.declared = *declared;
        for (const QString& column : wanted)
            if (declared && declared->columns.contains(column, Qt::CaseInsensitive)) c.columns << column;
        if (!c.columns.isEmpty() && (!readTable(db.get(), table, c.columns, &c.rows, &trouble) ||
                                     !readIndexes(db.get(), table, c.rows, &c.reached, &trouble)))
            return trouble;
        carried.append(std::move(c));
    }
    db->close();
    db.reset();
    // Set aside before its pages are read: bytes the reader cannot get
    // through are never met again by the next start.
    const QString kept = keepAside(path);
    if (kept.isNull()) {
        tellUser(stringWithFormat(text("msgStoreDamagedNotMoved"), {path}));
        db = FMManagerSQLite::openDatabase(path);
        return StoreTrouble::None;
    }
    qint64 count = 0;
    for (Carried& c : carried) {
        if (!c.columns.isEmpty()) c.rows.insert(rowsFromPages(kept, c.declared, c.columns, c.reached));
        count += c.rows.size();
    }
    db = FMManagerSQLite::openDatabase(path);
    bool ok = db && layout.create(db.get());
    FMTransaction transaction(ok ? db.get() : nullptr);
    ok = transaction.begun();
    for (qsizetype t = 0; ok && t < carried.size(); ++t) {
        const QStringList& columns = carried[t].columns;
        if (columns.isEmpty()) continue;
        const QString insert = QStringLiteral("insert into %1 (%2) values (%3)")
                                   .arg(q(layout.tables[t].first), columns.join(QStringLiteral(", ")),
                                        QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
        for (const QVariantList& row : std::as_const(carried[t].rows))
            if (!(ok = db->executeUpdate(insert, row))) break;
    }
    if (ok) ok = transaction.commit();
    if (!ok && db) {
        transaction.rollback();
        count = 0;
    }
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("Database %1 was damaged; %2 rows carried into a new one").arg(path).arg(count));
    if (db && storeOwnList && *layout.mendedNoticeKey && storeOwnList()) {
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("Database %1: the owner's whole list stored in the new one").arg(path));
        tellUser(stringWithFormat(text(layout.mendedNoticeKey), {kept}));
    } else {
        tellUser(stringWithFormat(text(layout.noticeKey), {count, kept}));
    }
    return StoreTrouble::None;
}

// Which store a file is, as the user knows it, from its name.
QString storeTitle(const QString& path) {
    QString base = QFileInfo(path).fileName();
    if (base.endsWith(QLatin1String(".db"))) base.chop(3);
    if (base == QLatin1String("VLMSyncTaskList")) return text("storeSyncTasks");
    if (base == QLatin1String("TaskHistory")) return text("storeTransfers");
    if (base == QLatin1String("TaskScanPathHistory")) return text("storeFolderTransfers");
    if (base == QLatin1String("VLMOpenRemoteFileCachePath")) return text("storeOpenFiles");
    if (base.endsWith(QLatin1String("_Monitor")))
        return stringWithFormat(text("storeSyncChanges"), {base.chopped(int(qstrlen("_Monitor")))});
    return stringWithFormat(text("storeSyncRecord"), {base});
}

}  // namespace

FMManagerSQLite::StoreTrouble FMManagerSQLite::troubleOf(int extendedCode, int systemErrno) {
    const int code = extendedCode & 0xff;
    switch (code) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return StoreTrouble::InUse;
        case SQLITE_FULL:
            return StoreTrouble::DiskFull;
        case SQLITE_READONLY:
            // A file moved away under the connection is no trouble of the
            // store's place.
            return extendedCode == SQLITE_READONLY_DBMOVED ? StoreTrouble::None : StoreTrouble::NoAccess;
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR:
            if (systemErrno == ENOSPC || systemErrno == EDQUOT) return StoreTrouble::DiskFull;
            if (code == SQLITE_CANTOPEN || systemErrno == EACCES || systemErrno == EPERM || systemErrno == EROFS)
                return StoreTrouble::NoAccess;
            return StoreTrouble::DiskError;
        default:
            return StoreTrouble::None;
    }
}

FMManagerSQLite::StoreTrouble FMManagerSQLite::troubleOf(const FMDatabase* db) {
    return db ? troubleOf(db->lastExtendedErrorCode(), db->lastSystemErrno()) : StoreTrouble::None;
}

void FMManagerSQLite::tellStoreTrouble(const QString& path, StoreTrouble trouble, bool reading) {
    if (trouble == StoreTrouble::None || path.isEmpty()) return;
    if (trouble == StoreTrouble::Damaged) {
        // Forgotten only when the store opens again.
        if (StoreTroubles::markTold(path, trouble, true))
            tellUser(stringWithFormat(text("msgStoreDamagedInUse"), {storeTitle(path), path}));
        return;
    }
    StoreTroubles::tell(path, storeTitle(path), trouble, reading);
}

bool FMManagerSQLite::readWasCut(FMDatabase* db, const QString& path) {
    if (!db || !db->hadError()) return false;
    const StoreTrouble trouble = troubleOf(db);
    tellStoreTrouble(path, trouble == StoreTrouble::None && failedOnDamage(db) ? StoreTrouble::Damaged : trouble, true);
    return true;
}

bool FMManagerSQLite::failedOnDamage(const FMDatabase* db) { return db && isDamage(db->lastErrorCode()); }

bool FMManagerSQLite::mendDamagedStore(std::unique_ptr<FMDatabase>& db, const QString& path, const StoreLayout& layout,
                                       DamageInUse damage, const std::function<bool()>& storeOwnList) {
    if (!db || path.isEmpty()) return false;
    // Once until the store opens again: a store that could not be set aside
    // is not read and told of at every change.
    if (!StoreTroubles::markTold(path, StoreTrouble::Damaged, true)) return false;
    const Assessment a = assess(db.get(), layout);
    if (a.found == Found::Unreadable) {
        tellStoreTrouble(path, a.trouble, true);
        return false;
    }
    if (a.found != Found::Damaged) return false;
    // The new store is watched as this one was before the owner stores in it.
    const auto storeWatched = [&] {
        if (!db) return false;
        watchChanges(db.get(), path, damage);
        return storeOwnList();
    };
    const StoreTrouble trouble =
        replaceDamaged(db, path, layout, storeOwnList ? std::function<bool()>(storeWatched) : std::function<bool()>());
    if (trouble != StoreTrouble::None) {
        tellStoreTrouble(path, trouble, true);
        return false;
    }
    if (!db) return false;
    watchChanges(db.get(), path, damage);
    StoreTroubles::forget(path, false);
    return true;
}

FMManagerSQLite::StoreLayout FMManagerSQLite::taskHistoryLayout() {
    return {{{kTaskHistoryTable, kTaskHistoryColumns}},
            4,
            &createTaskListHistoryTable,
            "msgStoreDamagedTransfers",
            "msgStoreDamagedTransfersMended"};
}

FMManagerSQLite::StoreLayout FMManagerSQLite::syncTaskListLayout() {
    return {{{kTaskListTable, kTaskListColumns}}, 2, &createSyncTaskListTable, "msgStoreDamagedSyncTasks"};
}

FMManagerSQLite::StoreLayout FMManagerSQLite::pathTableLayout(const QString& tableName) {
    return {{{tableName, kPathTableColumns}},
            6,
            [tableName](FMDatabase* db) { return createPathTable(db, tableName); },
            "msgStoreDamagedSyncRecord"};
}

FMManagerSQLite::StoreLayout FMManagerSQLite::remoteFileCacheLayout() {
    return {{{kRemoteCacheTable, kRemoteCacheColumns}},
            1,
            [](FMDatabase* db) {
                if (!createMonitorOpenRemoteFileCachePathTable(db, kRemoteCacheTable)) return false;
                setDBVersion(1, db);
                return true;
            },
            "msgStoreDamagedOpenFiles"};
}

FMManagerSQLite::StoreLayout FMManagerSQLite::monitorLocalLayout() {
    return {{{kMonitorLocalTable, kMonitorLocalColumns}}, 2, &createMonitorLocalTable, "msgStoreDamagedSyncChanges"};
}

bool FMManagerSQLite::isSoundStore(FMDatabase* db, const StoreLayout& layout) {
    if (!db) return false;
    const Found found = assess(db, layout).found;
    return found == Found::Sound || found == Found::Old;
}

// ---- Version and integrity rules ----

bool FMManagerSQLite::replaceDatabaseFile(std::unique_ptr<FMDatabase>& db, const QString& path) {
    if (db) db->close();
    db.reset();
    if (QFileInfo::exists(path) && !FMGlobalFunction::movePathToLocalTrash(path)) {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString aside = path + QLatin1Char('.') + stamp + QStringLiteral(".old");
        for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
            aside = path + QLatin1Char('.') + stamp + QLatin1Char('-') + QString::number(n) + QStringLiteral(".old");
        if (QFile::rename(path, aside)) {
            ManageDebugLog::shareManageDebugLog().AddLog(
                QStringLiteral("Database %1 could not go to the trash; moved aside to %2").arg(path, aside));
        } else {
            ManageDebugLog::shareManageDebugLog().AddLog(
                QStringLiteral("Database %1 could neither go to the trash nor be moved aside").arg(path));
            return false;
        }
    }
    db = openDatabase(path);
    return db != nullptr;
}

namespace {

// A pass writes its walks from one thread while the windows read the same
// file from others: with a write-ahead log the readers do not wait for the
// walk's transactions.
void useWriteAheadLog(FMDatabase* db) {
    if (!db) return;
    if (std::unique_ptr<FMResultSet> rows = db->executeQuery(QStringLiteral("PRAGMA journal_mode=WAL"))) {
        rows->next();  // the pragma runs when its row is read
        rows->close();
    }
}

// A walk runs the same few statements once or twice for every item: the
// connection keeps them prepared instead of compiling each again.
void preparePathTableConnection(FMDatabase* db) {
    if (!db) return;
    useWriteAheadLog(db);
    // The log is flushed to disk at its checkpoints, not at every commit (a
    // pass commits every TransactionCount rows): a program that ends loses
    // nothing, and the file stays whole; a system crash may take back the
    // last commits, whose items the next pass compares again.
    db->executeUpdate(QStringLiteral("PRAGMA synchronous = NORMAL"));
    // Every item of a walk is looked up in the table and in the indexes of
    // its local path and its server id, in the walk's order, which is not
    // the order the rows were written in. SQLite's default cache (2 MiB)
    // holds those pages for a task of about 3,000 files: past that every
    // look-up read pages from the system again, and a file cost more the
    // larger the task. This one holds them for about 140,000 files (about
    // 460 bytes a file); it fills only with pages read, and each pass gives
    // it back at its end (releaseCache).
    db->executeUpdate(QStringLiteral("PRAGMA cache_size = -65536"));
    db->setShouldCacheStatements(true);
}

// The road every opener starts with. A missing or empty file is opened as
// it is (*version -1). A file with bytes is assessed: a damaged one takes
// the damaged road (*version the new store's); one that cannot be read now
// (its check, version or tables) is left as it is, the user told, and null
// answered; otherwise *version is the version read. Null also when the
// file cannot be opened (told too).
std::unique_ptr<FMDatabase> openStore(const QString& path, const FMManagerSQLite::StoreLayout& layout, qint64* version,
                                      FMManagerSQLite::DamageInUse damage = FMManagerSQLite::DamageInUse::Told) {
    using StoreTrouble = FMManagerSQLite::StoreTrouble;
    *version = -1;
    const bool existed = hasContent(path);
    StoreTrouble trouble = StoreTrouble::None;
    std::unique_ptr<FMDatabase> db = openStoreFile(path, &trouble, damage);
    if (!db) {
        FMManagerSQLite::tellStoreTrouble(path, trouble, true);
        return nullptr;
    }
    if (existed) {
        const Assessment a = assess(db.get(), layout);
        if (a.found == Found::Unreadable) {
            FMManagerSQLite::tellStoreTrouble(path, a.trouble, true);
            return nullptr;
        }
        if (a.found == Found::Damaged) {
            trouble = replaceDamaged(db, path, layout);
            if (trouble != StoreTrouble::None) {
                FMManagerSQLite::tellStoreTrouble(path, trouble, true);
                return nullptr;
            }
            if (!db) return nullptr;
            watchChanges(db.get(), path, damage);
            *version = FMManagerSQLite::readDBVersion(db.get()).value_or(-1);
        } else {
            *version = a.version;
        }
    }
    StoreTroubles::forget(path, false);
    return db;
}

}  // namespace

std::unique_ptr<FMDatabase> FMManagerSQLite::openSyncTaskPathDB(const QString& path, const QString& tableName) {
    qint64 version = -1;
    std::unique_ptr<FMDatabase> db = openStore(path, pathTableLayout(tableName), &version);
    if (!db) return nullptr;
    if (version >= 0 && version < 6 && !replaceDatabaseFile(db, path)) return db;
    createPathTable(db.get(), tableName);
    preparePathTableConnection(db.get());
    return db;
}

bool FMManagerSQLite::checkSyncTaskPathDB(std::unique_ptr<FMDatabase>& db, const QString& path,
                                          const QString& tableName) {
    if (!db) return false;
    if (!DBIsCorrupt(db.get())) {
        // Pages the system failed to read judge nothing: the file stays for
        // the check of the task's next start (a check at every look-up
        // would read the whole table each time).
        if (db->readErrorOfFiles() != 0) tellStoreTrouble(path, StoreTrouble::DiskError, true);
        return true;
    }
    const StoreTrouble trouble = replaceDamaged(db, path, pathTableLayout(tableName));
    // Rows that cannot be read now: the file stays, and a later look-up
    // checks it again.
    tellStoreTrouble(path, trouble, true);
    if (db && trouble == StoreTrouble::None) preparePathTableConnection(db.get());
    return false;
}

bool FMManagerSQLite::recreateSyncTaskList(FMDatabase* db, const QList<SyncTaskInfo>& tasks) {
    FMTransaction transaction(db);
    if (!transaction.begun()) return false;
    bool ok = needToCreateNewTaskListTable(db);
    for (qsizetype i = 0; ok && i < tasks.size(); ++i) ok = insertTaskInfo(db, &tasks[i]);
    return ok && transaction.commit();
}

bool FMManagerSQLite::loadSyncTaskList(const QString& path, QList<SyncTaskInfo>* tasks,
                                       const std::function<SyncTaskInfo(FMResultSet&, qint64)>& readRow) {
    if (tasks) tasks->clear();
    qint64 version = -1;
    std::unique_ptr<FMDatabase> db = openStore(path, syncTaskListLayout(), &version);
    if (!db) return false;
    QList<SyncTaskInfo> read;
    bool ok = true;
    const std::optional<bool> exists = hasTable(db.get(), kTaskListTable);
    if (!exists) {
        tellStoreTrouble(path, troubleOf(db.get()), true);
        ok = false;
    } else if (!*exists) {
        ok = createSyncTaskListTable(db.get());
    } else {
        for (std::unique_ptr<FMResultSet> rows = selectTaskList(db.get(), QString()); rows && rows->hasAnotherRow();
             rows->next())
            read << readRow(*rows, version);
        // A list not read whole is never stored again in its place.
        if (readWasCut(db.get(), path))
            ok = false;
        else if (version < 2)
            ok = recreateSyncTaskList(db.get(), read);
    }
    db->close();
    if (tasks) *tasks = read;
    return ok;
}

std::unique_ptr<FMDatabase> FMManagerSQLite::openTaskHistoryDB(const QString& path) {
    return openTaskHistory(path, DamageInUse::Told);
}

std::unique_ptr<FMDatabase> FMManagerSQLite::openTaskHistoryDBMendingDamage(const QString& path) {
    return openTaskHistory(path, DamageInUse::Mended);
}

std::unique_ptr<FMDatabase> FMManagerSQLite::openTaskHistory(const QString& path, DamageInUse damage) {
    qint64 version = -1;
    std::unique_ptr<FMDatabase> db = openStore(path, taskHistoryLayout(), &version, damage);
    if (!db) return nullptr;
    if (version >= 0 && version < 4) {
        // The transfers an older file held are lost with it: the user hears
        // how many. A count that cannot be read now leaves the file as it is.
        qint64 held = 0;
        const std::optional<bool> exists = hasTable(db.get(), kTaskHistoryTable);
        std::unique_ptr<FMResultSet> rows =
            exists.value_or(false) ? firstRow(db->executeQuery(fixedSql("select count(*) from %@", kTaskHistoryTable)))
                                   : nullptr;
        if (rows) {
            held = rows->longLongIntForColumnIndex(0);
            rows->close();
        } else if (!exists || *exists) {
            tellStoreTrouble(path, troubleOf(db.get()), true);
            return nullptr;
        }
        if (!replaceDatabaseFile(db, path)) return db;
        if (db) watchChanges(db.get(), path, damage);
        if (held > 0) tellUser(stringWithFormat(text("msgStoredTransfersTrashed"), {held}));
    }
    createTaskListHistoryTable(db.get());
    return db;
}

std::unique_ptr<FMDatabase> FMManagerSQLite::openRemoteFileCacheDB(const QString& path) {
    qint64 version = -1;
    std::unique_ptr<FMDatabase> db = openStore(path, remoteFileCacheLayout(), &version);
    if (!db) return nullptr;
    if (version >= 0 && version < 1) {
        db->close();
        db.reset();
        QFile::remove(path);
        db = openDatabase(path);
        if (!db) return nullptr;
    }
    createMonitorOpenRemoteFileCachePathTable(db.get(), kRemoteCacheTable);
    setDBVersion(1, db.get());
    return db;
}

std::unique_ptr<FMDatabase> FMManagerSQLite::openMonitorLocalTableDB(const QString& path) {
    qint64 version = -1;
    std::unique_ptr<FMDatabase> db = openStore(path, monitorLocalLayout(), &version);
    if (!db) return nullptr;
    // The recorder writes while the run reads and deletes, each on its own
    // connection.
    useWriteAheadLog(db.get());
    // A table of the first layout has no sequence column; its rows are of no
    // use after a restart anyway, so it is made again.
    if (version < 2) {
        db->executeUpdate(fixedSql("drop table if exists %@", kMonitorLocalTable));
    }
    if (!createMonitorLocalTable(db.get())) {
        db->close();
        return nullptr;
    }
    return db;
}
