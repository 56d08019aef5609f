#pragma once
// Every SQL statement of the application. The class methods take an open
// database (FMDatabase) and run one statement each; the owners of the
// databases (the transfer queue, the open-file cache, folder synchronisation)
// open and close the files through the rules at the end, which check each
// file's version and integrity.
//
// The databases, each a file in the per-customer folder (FMGlobalFunction):
//   path table of a sync task   "<task>.db", table named after the task, version 6
//   sync task list              VLMSyncTaskList.db, FMSyncTaskList, version 2
//   pending transfers           TaskHistory.db and TaskScanPathHistory.db, TaskHistory, version 4
//   open-file cache             VLMOpenRemoteFileCachePath.db, RemoteCacheTable, version 1
//   local change records        "<task>_Monitor.db", monitorLocal, version 1
//   performance paths           PerformancePath.db, PerformanceSyncDB, version 6 (unused)
// Text columns are nvarchar(n) COLLATE NOCASE: comparisons with them, and
// LIKE, ignore the case of ASCII letters only (a C++ comparison that must
// agree with a row folds ASCII only too).
//
// Conventions of every method:
// - A null database makes a method answer its failure value (false, null,
//   0 or -1) and do nothing; so does an empty table name where one is taken.
// - Names and paths are bound values, never part of the SQL text; a table
//   name goes into the text quoted ("" doubled), so a task name holding
//   spaces or quotes names its own table.
// - An item and everything below it are matched by the path itself or by
//   LIKE on the path followed by "/%" (local paths) or "\%" (server paths),
//   with LIKE's wildcards in the path escaped (ESCAPE '^'): "_" and "%" in a
//   name match only themselves. NOCASE and the column's index still serve it.
// - A query answers its rows already stepped onto the first one (read it,
//   then next() for each further row), or null when there is none.
// - Failures answer false or null; FMDatabase logs the SQLite error.
#include "shell/PathProperty.h"
#include "shell/SyncTaskInfo.h"

#include <FMDatabase.h>
#include <FMResultSet.h>
#include <StoreTroubles.h>

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class FMManagerSQLite {
public:
    FMManagerSQLite() = delete;

    // ---- General ----
    // Null for an empty path, or (logged "Could not open db.") when the file
    // cannot be opened; the file is made when missing.
    static std::unique_ptr<FMDatabase> openDatabase(const QString& path);
    static std::unique_ptr<FMDatabase> openMonitorLocalDB(const QString& path);
    static bool closeDatabase(FMDatabase* db);
    // PRAGMA user_version; 0 when there is no answer.
    static qint64 GetDBVersion(FMDatabase* db);
    // PRAGMA user_version as read; nothing when it cannot be read now (the
    // file in use, a disk error...), which is no version 0: a rule that
    // replaces an old file judges only a version it read.
    static std::optional<qint64> readDBVersion(FMDatabase* db);
    static int getMonitorLocalDBVersion(FMDatabase* db);
    static void setDBVersion(qint64 version, FMDatabase* db);
    static bool SQLiteBeginTransaction(FMDatabase* db);  // exclusive
    static bool SQLiteCommit(FMDatabase* db);
    static bool SQLiteRollback(FMDatabase* db);
    // Whether the table exists; the database is closed afterwards either way.
    static bool exitTable(FMDatabase* db, const QString& tableName);
    // "PRAGMA integrity_check" answers anything but "ok", or fails because the
    // file is damaged or no database; pages the system failed to read
    // (FMDatabase::readErrorOfFiles) are no damage.
    static bool DBIsCorrupt(FMDatabase* db);
    // Every '"' doubled / a backslash before every '"'.
    static QString mapDoubleQuote(const QString& text);
    static QString mapPath(const QString& text);

    // ---- Path table of a sync task (T the table, the task's name) ----
    // True when the table existed; else makes it, sets version 6 and makes
    // the six indexes (the last one's result).
    static bool createPathTable(FMDatabase* db, const QString& tableName);
    static bool deleteTaskFromSyncTaskPathDB(FMDatabase* db, const QString& tableName);
    static bool insertPathAction(const PathProperty* path, FMDatabase* db, const QString& tableName);
    // The subtree of the path (local, or server with bLocal false).
    static bool updateCompareNumber(FMDatabase* db, const QString& tableName, const QString& strPath,
                                    qint64 compareNumber, bool bLocal);
    static bool updateCurrentPathCompareNumber(FMDatabase* db, const QString& tableName, const QString& strPath,
                                               qint64 compareNumber, bool bLocal);
    static bool updatePathName(FMDatabase* db, const QString& tableName, qint64 pathID, const QString& localPath,
                               bool bLocal);
    // Both forms match the row by its local path. False when pathID < 1.
    static bool updateInfoByPath(FMDatabase* db, const QString& tableName, qint64 pathID, const QString& strPath,
                                 int actionType, qint64 compareNumber, qint64 fileSize, const QDateTime& modifyTime,
                                 bool bLocal);
    // Both forms set the row's local path. False when pathID < 1.
    static bool updateInfoByPathID(FMDatabase* db, const QString& tableName, qint64 pathID, const QString& strPath,
                                   int actionType, qint64 compareNumber, qint64 fileSize, const QDateTime& modifyTime,
                                   bool bLocal);
    // Only the action and compareNumber of the rows updateInfoByPath (bLocal)
    // or updateInfoByPathID (else) would write, matched alike (by local path,
    // or by server id): for a row whose other values are already the item's,
    // without rewriting its indexed columns. The second form is false when
    // svrFileID < 1.
    static bool updateActionByPath(FMDatabase* db, const QString& tableName, const QString& localPath, int actionType,
                                   qint64 compareNumber);
    static bool updateActionByPathID(FMDatabase* db, const QString& tableName, qint64 svrFileID, int actionType,
                                     qint64 compareNumber);
    // updateActionByPath for the one row at localPath whose rowid a read has
    // just given (looked up by its rowid; a row no longer at localPath, or
    // of compare number 0, is left as the path's form leaves it).
    static bool updateActionByRowID(FMDatabase* db, const QString& tableName, qint64 rowID, const QString& localPath,
                                    int actionType, qint64 compareNumber);
    // The action and number of the row at localPath and of every row below
    // it (a folder's whole subtree).
    static bool updateActionOfSubPaths(FMDatabase* db, const QString& tableName, const QString& localPath,
                                       int actionType, qint64 compareNumber);
    // Under the named lock "SQLite". False when pathID < 1.
    static bool updateInfoByTransfter(FMDatabase* db, const QString& tableName, qint64 pathID,  // spelling kept
                                      const QString& localPath, const QString& serverPath, int actionType,
                                      qint64 compareNumber, qint64 fileSize, const QDateTime& modifyTime, bool bUpload);
    // Both sides of the rows at row's local path (compareNumber not 0) in
    // one statement, as updateInfoByTransfter for each side: the server
    // path, id, size and time, the local id, size and time, the action and
    // the compare number. Under the named lock "SQLite". False when an id
    // is below 1.
    static bool updateInfoOfBothSides(FMDatabase* db, const QString& tableName, const PathProperty& row);
    // The rows of the local subtree of localPath get replaceLocalPath in place
    // of their leading localPath (in whatever letter case they hold it).
    static bool updateSubPaths(FMDatabase* db, const QString& tableName, const QString& localPath,
                               const QString& replaceLocalPath);
    // Leading "<old>/" of every local path and "<old>\" of every server path
    // replaced.
    static bool updateParentPath(FMDatabase* db, const QString& tableName, const QString& localPath,
                                 const QString& replaceLocalPath, const QString& svrPath,
                                 const QString& replaceSvrPath);
    static bool updateParentPath(FMDatabase* db, const QString& tableName, const QString& oldPath,
                                 const QString& newPath, bool bLocal);
    // Null for id 0.
    static std::unique_ptr<FMResultSet> checkPathExitByPathID(FMDatabase* db, quint64 pathID, const QString& tableName,
                                                              bool bLocal);
    // Null for an empty path.
    static std::unique_ptr<FMResultSet> checkPathExitByPath(FMDatabase* db, const QString& path,
                                                            const QString& tableName, bool bLocal);
    // The rows at a local path, with the table's columns in their order and
    // then the rowid ("RowID"). Null for an empty path or no row.
    static std::unique_ptr<FMResultSet> rowsAtLocalPath(FMDatabase* db, const QString& localPath,
                                                        const QString& tableName);
    // By id or path; the path is matched with the local column in both forms.
    // Null for an empty path.
    static std::unique_ptr<FMResultSet> checkPathExit(FMDatabase* db, quint64 pathID, const QString& path,
                                                      const QString& tableName, bool bLocal);
    static std::unique_ptr<FMResultSet> selectPathByActionType(FMDatabase* db, int actionType, const QString& tableName,
                                                               bool bFolder);
    // A slice of selectPathByActionType's rows in the table's own order: at
    // most limit rows after the row numbered afterRow (0 from the start), each
    // also answering its number as "RowNumber" (the next slice starts after
    // the last). Rows changed meanwhile keep their numbers, so a slice never
    // repeats a row already read. Null when no row is left or limit < 1.
    static std::unique_ptr<FMResultSet> selectPathByActionTypeAfter(FMDatabase* db, int actionType,
                                                                    const QString& tableName, bool bFolder,
                                                                    qint64 afterRow, int limit);
    static std::unique_ptr<FMResultSet> selectPathByCompareNumber(FMDatabase* db, int actionType,
                                                                  const QString& tableName, bool bFolder,
                                                                  qint64 compareNumber);
    // A folder of the local subtree with the action; true for a null database.
    static bool checkPathExistByPathAndAction(FMDatabase* db, const QString& path, int actionType,
                                              const QString& tableName);
    // bFolder: the subtree; else the items below the path only.
    static std::unique_ptr<FMResultSet> selectLocalMonitorDeletePaths(FMDatabase* db, const QString& path,
                                                                      const QString& tableName, bool bFolder,
                                                                      qint64 compareNumber);
    // Sum of server sizes (action 1) or local sizes (any other); 0 when none.
    static qint64 getTransferTotalSizeByAction(FMDatabase* db, int actionType, const QString& tableName);
    // -1 when there is no answer (no table, say).
    static int getTransferFileTotalCount(FMDatabase* db, int actionType, const QString& tableName);
    // False for an empty path.
    static bool deletePathsByPath(FMDatabase* db, const QString& tableName, const QString& path, bool bLocal);
    static bool deletePathsByPath(FMDatabase* db, const QString& tableName, const QString& path, bool bLocal,
                                  int actionType);
    static bool deletePathByPath(FMDatabase* db, const QString& tableName, const QString& path, bool bLocal);
    // Under the named lock "SQLite".
    static bool deletePathByPathID(FMDatabase* db, const QString& tableName, qint64 pathID, bool bLocal);
    static bool deleteUnusedPaths(FMDatabase* db, quint64 localCompareNumber, quint64 svrCompareNumber,
                                  const QString& tableName);
    // The largest compareNumber of the table; 0 when it holds no row, -1
    // when there is no answer.
    static qint64 getMaxCompareNumber(FMDatabase* db, const QString& tableName);
    // The file's change count as this connection sees it: it moves whenever
    // another connection (or process) commits to the file, never for this
    // connection's own commits; -1 when it cannot be read.
    static qint64 dataVersion(FMDatabase* db);
    // Gives back the memory of the connection's page cache (a sync task's
    // path table keeps a large one while its pass runs).
    static void releaseCache(FMDatabase* db);

    // ---- Sync task list (FMSyncTaskList) ----
    // True when the table existed; else makes it at version 2.
    static bool createSyncTaskListTable(FMDatabase* db);
    // Unless the version is 2: drops the table and makes it anew at version 2
    // (true). Opens no transaction: the caller's transaction holds the drop,
    // the new table and its rows together (recreateSyncTaskList).
    static bool needToCreateNewTaskListTable(FMDatabase* db);
    // HasSync stays NULL in a new row.
    static bool insertTaskInfo(FMDatabase* db, const SyncTaskInfo* task);
    static bool updateTaskInfo(FMDatabase* db, const SyncTaskInfo* task);
    static bool deleteTaskFromSyncTaskList(FMDatabase* db, const QString& taskName);
    // Every task for an empty name.
    static std::unique_ptr<FMResultSet> selectTaskList(FMDatabase* db, const QString& taskName);

    // ---- Pending transfers (TaskHistory) ----
    // True when the table existed; else makes it at version 4 with its index
    // and turns this connection's synchronous writes off.
    static bool createTaskListHistoryTable(FMDatabase* db);
    static bool insertTaskListHistoryData(FMDatabase* db, int taskType, int taskMode, const QString& localPath,
                                          const QString& serverPath, qint64 totalSize, qint64 sentSize, bool isFolder,
                                          const QString& shareName, const QString& cutFolder, bool bValid,
                                          int pathHierarchy);
    static bool deleteAllTaskListHistory(FMDatabase* db);
    static std::unique_ptr<FMResultSet> selectTaskListHistory(FMDatabase* db);
    static bool deleteTaskListHistory(FMDatabase* db, const QString& localPath, const QString& serverPath);
    static bool deleteTaskListHistoryItem(FMDatabase* db, const QString& localPath, const QString& serverPath,
                                          int taskType);
    static std::unique_ptr<FMResultSet> selectTaskListHistoryItem(FMDatabase* db, const QString& localPath,
                                                                  const QString& serverPath, int taskType);
    // The local subtree of the path.
    static bool updateTransferListHistoryItemValid(FMDatabase* db, const QString& localPath, bool bValid, int taskType);
    static bool deleteUnValidTaskHistoryItems(FMDatabase* db);

    // ---- Open-file cache (T: RemoteCacheTable) ----
    // True when the table existed; else makes it (the owner sets the version).
    static bool createMonitorOpenRemoteFileCachePathTable(FMDatabase* db, const QString& tableName);
    static bool insertRemoteFilePath(FMDatabase* db, const QString& localPath, const QString& svrPath,
                                     const QDateTime& modifyDate, const QDateTime& svrModifyTime,
                                     const QString& tableName);
    static std::unique_ptr<FMResultSet> selectRemoteFileByPath(FMDatabase* db, const QString& localPath, bool bLocal,
                                                               const QString& tableName);
    static bool updateRemoteFileByPath(FMDatabase* db, const QString& localPath, const QDateTime& modifyDate,
                                       const QDateTime& svrModifyTime, const QString& tableName);
    static bool deleteRemoteFilePath(FMDatabase* db, const QString& localPath, const QString& tableName);

    // ---- Local change records (monitorLocal; one file per task) ----
    // These run under a lock of the class and log their name, all but
    // createMonitorLocalTable.
    static bool createMonitorLocalTable(FMDatabase* db);
    static bool insertMonitorLocalInfo(FMDatabase* db, qint64 userID, const QString& taskName,
                                       const QString& originalLocalPath, const QString& svrPath, int action);
    static std::unique_ptr<FMResultSet> selectMonitorLocal(FMDatabase* db, qint64 userID, const QString& taskName,
                                                           int action, const QDateTime& actionTime);
    static bool deleteMonitorLocalByPath(FMDatabase* db, qint64 userID, const QString& taskName,
                                         const QString& originalPath);
    static bool deleteMonitorLocalByAction(FMDatabase* db, qint64 userID, const QString& taskName, int action,
                                           const QDateTime& actionTime);
    // Every row of the file, whatever the user and task.
    static bool deleteAllMonitorLocal(FMDatabase* db, qint64 userID, const QString& taskName);
    // All rows of the file; -1 when there is no answer.
    static qint64 getMonitorCount(FMDatabase* db, qint64 userID, const QString& taskName);
    // The largest sequence number of the task's rows (0 without rows, -1
    // without an answer); a run handles the rows up to it.
    static qint64 getMaxMonitorSequence(FMDatabase* db, qint64 userID, const QString& taskName);
    // The task's rows with the action up to the sequence number, oldest first.
    static std::unique_ptr<FMResultSet> selectMonitorLocalUpTo(FMDatabase* db, qint64 userID, const QString& taskName,
                                                               int action, qint64 maxSequence);
    static bool deleteMonitorLocalUpTo(FMDatabase* db, qint64 userID, const QString& taskName, int action,
                                       qint64 maxSequence);
    static bool deleteMonitorLocalBySequence(FMDatabase* db, qint64 sequence);
    static QString monitorStringForColumn(FMResultSet* rows, const QString& columnName);

    // ---- Performance paths (PerformanceSyncDB; unused by the program) ----
    static bool createPerformanceSyncDBTable(FMDatabase* db, const QString& tableName);
    static bool insertPerformanceSync(FMDatabase* db, const QString& serverPath, const QString& userID, int action);
    static bool existPerformancePath(FMDatabase* db, const QString& serverPath, const QString& userID);
    static bool deleteAllPerformance(FMDatabase* db, const QString& userID);

    // ---- Stores that cannot be used now ----
    // Why a store's file cannot be read or written at the moment, from a
    // failure's extended SQLite code and system error number: in use by
    // another program past the busy timeout (SQLITE_BUSY, SQLITE_LOCKED), a
    // full disk (SQLITE_FULL, or ENOSPC and EDQUOT), a file or folder that
    // cannot be opened or written (SQLITE_READONLY, SQLITE_CANTOPEN, or
    // EACCES, EPERM and EROFS), any other disk error (SQLITE_IOERR). None
    // for a failure of another kind (a damaged file, a statement's own
    // error), and for a file moved away under an open connection.
    // Damaged is none of these: it is what tellStoreTrouble tells of a store
    // SQLite found damaged while in use (troubleOf never answers it).
    using StoreTrouble = StoreTroubles::Trouble;
    static StoreTrouble troubleOf(int extendedCode, int systemErrno);
    // The trouble of the connection's last failure (a failed open's too).
    static StoreTrouble troubleOf(const FMDatabase* db);
    // Tells the user once per store file and trouble, in a message box
    // posted to the GUI thread, the event log and the debug log, naming the
    // store, its file and the trouble: that it could not be read and was
    // left as it is (reading), or that changes to it could not be stored.
    // Told again only after the store opened soundly meanwhile. Any thread.
    // Damaged: that the store was found damaged in use, its changes cannot
    // be stored, and the next open sets it aside (told once until then).
    static void tellStoreTrouble(const QString& path, StoreTrouble trouble, bool reading);
    // The connection's last failure was on a damaged file or no database (a
    // read the system failed is none: FMDatabase answers it as SQLITE_IOERR).
    static bool failedOnDamage(const FMDatabase* db);
    // What a connection does about damage SQLite notices while the store is
    // in use (a change failing on it): tells the user once (Told), or leaves
    // it to its owner, who mends it at once (mendDamagedStore).
    enum class DamageInUse { Told, Mended };
    // After rows of a store were read: whether the read ended on a failure
    // rather than after its last row, so that what was read is not the
    // whole (never to be written back as the store's contents); the user is
    // told when it was a trouble above, or damage (Damaged).
    static bool readWasCut(FMDatabase* db, const QString& path);

    // ---- Version and integrity rules, for the owners of the files ----
    // A file that is too old is not repaired: it goes to the user's trash
    // and an empty one takes its place (a damaged one takes the road of
    // damaged stores below). Where the trash cannot
    // take it (no usable trash), it is moved aside in its own folder as
    // "<file>.<yyyyMMdd-HHmmss>.old", never deleted, and the debug log says
    // so. A missing or empty file is simply used. A file that cannot be
    // opened or read now (its check, version or tables) is left as it is:
    // the opener answers null (the owner works without it) and the user is
    // told once (tellStoreTrouble); the next open tries again. Every
    // connection they open tells the user once when a change cannot be
    // stored (tellStoreTrouble).

    // A sync task's path table: a file below version 6 is replaced; the table
    // is made when missing; the file keeps a write-ahead log (journal_mode WAL)
    // and the connection keeps its statements prepared (shouldCacheStatements).
    static std::unique_ptr<FMDatabase> openSyncTaskPathDB(const QString& path, const QString& tableName);
    // The integrity check the task runs at its first look-ups until one
    // passes: a damaged file takes the road of damaged stores (the table made
    // again with the rows still readable). True when the check passed, or
    // judged nothing because the system failed to read pages (the file left
    // as it is, the user told once).
    static bool checkSyncTaskPathDB(std::unique_ptr<FMDatabase>& db, const QString& path, const QString& tableName);
    // The sync task list: every task, read at the file's version by readRow;
    // a file without the table gets it at version 2; a table below version 2
    // is stored again at version 2 (recreateSyncTaskList), a newer one is
    // read and left as it is. False when the file cannot be opened, read
    // whole or rewritten (tasks still holds what was read; a list not read
    // whole is never rewritten).
    static bool loadSyncTaskList(
        const QString& path, QList<SyncTaskInfo>* tasks,
        const std::function<SyncTaskInfo(FMResultSet&, qint64)>& readRow = SyncTaskInfo::fromRow);
    // One transaction: the table dropped and made anew at version 2, then
    // every task inserted. On any failure it is rolled back, and the old table
    // with its rows and version stays.
    static bool recreateSyncTaskList(FMDatabase* db, const QList<SyncTaskInfo>& tasks);
    // Pending transfers (TaskHistory.db, TaskScanPathHistory.db): a file below
    // version 4 is replaced, and when it held transfers the user is told how
    // many were lost; the table is made when missing.
    static std::unique_ptr<FMDatabase> openTaskHistoryDB(const QString& path);
    // The same for an owner that mends damage found in use itself
    // (DamageInUse::Mended): the queue's list, stored whole each time.
    static std::unique_ptr<FMDatabase> openTaskHistoryDBMendingDamage(const QString& path);
    // The open-file cache: a file below version 1 is deleted; the table is
    // made when missing and the version set to 1.
    static std::unique_ptr<FMDatabase> openRemoteFileCacheDB(const QString& path);
    // A task's change records (write-ahead log): a file below version 2 has
    // its table made again (without its rows); the table is made when
    // missing at version 2, with the sequence column Seq.
    static std::unique_ptr<FMDatabase> openMonitorLocalTableDB(const QString& path);
    // Closes the database, moves its file to the trash (or aside) and opens an
    // empty one in its place; db is null when that cannot be opened.
    static bool replaceDatabaseFile(std::unique_ptr<FMDatabase>& db, const QString& path);

    // ---- Damaged stores ----
    // Every opener above runs this road first on a file with bytes in it,
    // before its version rule. A store is damaged when SQLite's quick check
    // ("PRAGMA quick_check") does not answer "ok" (a page overwritten, the
    // file cut short, no database at all; a check that cannot run for another
    // reason, such as the file being busy, judges nothing: the store cannot
    // be read now), or, at its current version or later, when it lacks a
    // table or column this version writes. A damaged store is kept aside as
    // "<file>.damaged", or "<file>.damaged.<n>" beside earlier copies (each
    // kept, owner-only, its journal and write-ahead files beside it as
    // "<kept>-wal"...), an empty one made in its place, every row SQLite can
    // still read of its tables carried into it (the columns both hold, in
    // one transaction, in rowid order): what the table gives, then the rows
    // its indexes still reach whose whole record is found on a page of the
    // file (StorePages, reading the copy once it is set aside), each once. The user is told once: what the store
    // held, how many entries were carried over, where the damaged file is.
    // A file that cannot be moved aside is used as it is, and the user is
    // told that too; one whose rows cannot be read now (in use, a disk
    // error) is left as it is, as above.
    //
    // What this version writes in one store.
    struct StoreLayout {
        QList<QPair<QString, QStringList>> tables;  // each table with its columns
        qint64 version = 0;                         // the tables are checked from this version on
        std::function<bool(FMDatabase*)> create;    // makes an empty store (tables and version)
        // What the user is told: %d the entries carried over, %@ the kept file.
        const char* noticeKey = "";
        // What the user is told instead when an owner that mends damage found
        // in use stored its whole list in the new store: %@ the kept file.
        const char* mendedNoticeKey = "";
    };
    // The layouts of the stores the openers above use.
    static StoreLayout taskHistoryLayout();
    static StoreLayout syncTaskListLayout();
    static StoreLayout pathTableLayout(const QString& tableName);
    static StoreLayout remoteFileCacheLayout();
    static StoreLayout monitorLocalLayout();
    // True when quick check passes and the layout's tables and columns are
    // there (these only checked at its version or later).
    static bool isSoundStore(FMDatabase* db, const StoreLayout& layout);
    // After a change failed on damage while the store was in use (no
    // transaction open): the store is judged as at open, and a damaged one
    // takes the road above (kept aside, what can be read carried into a new
    // store, the user told once); db is then the new store's connection,
    // watched as the opener's was (damage). False, db as it was, when it is
    // not found damaged, its rows cannot be read now (told as at open), it
    // could not be set aside, or it was mended once already since it was
    // opened (a store that could not be set aside is not read again at
    // every change). An owner that keeps its whole list in memory stores it
    // in the new store through storeOwnList (on db, before the user is
    // told): when it succeeds the user hears that the list was stored
    // (the layout's mendedNoticeKey), not what was carried over.
    static bool mendDamagedStore(std::unique_ptr<FMDatabase>& db, const QString& path, const StoreLayout& layout,
                                 DamageInUse damage, const std::function<bool()>& storeOwnList = {});

private:
    static std::unique_ptr<FMDatabase> openTaskHistory(const QString& path, DamageInUse damage);
};
