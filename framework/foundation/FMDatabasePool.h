#pragma once
// A pool of connections to one database file: each block runs on a connection
// of its own, taken from the pool (or opened when none is free) and given back
// when the block returns, so blocks of several threads run side by side, each
// thread on its own connection. Blocks that write to the same file still meet
// SQLite's locks; a busy connection waits up to its busy timeout.
//
// A connection is handed out and given back under the pool's lock. The pool
// keeps every connection it made until releaseAllDatabases() or its
// destruction; one handed out at that moment stays with its user and is
// closed when the user lets it go.
#include "FMDatabase.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class FMDatabasePool;

// Asked by the pool about its connections; every answer has a default.
class FMDatabasePoolDelegate {
public:
    virtual ~FMDatabasePoolDelegate() = default;
    // Asked before a connection is handed out, a new one or one from the
    // pool; false closes and drops it, and the caller gets none.
    virtual bool databasePoolShouldAddDatabaseToPool(FMDatabasePool& pool, FMDatabase& database) {
        (void)pool;
        (void)database;
        return true;
    }
    // Told after a new connection joined the pool.
    virtual void databasePoolDidAddDatabase(FMDatabasePool& pool, FMDatabase& database) {
        (void)pool;
        (void)database;
    }
};

class FMDatabasePool {
public:
    // Opens nothing yet: connections open when first needed (the file is
    // created when missing).
    static std::unique_ptr<FMDatabasePool> databasePoolWithPath(const QString& path);
    static std::unique_ptr<FMDatabasePool> databasePoolWithPath(const QString& path, int openFlags);
    ~FMDatabasePool();
    FMDatabasePool(const FMDatabasePool&) = delete;
    FMDatabasePool& operator=(const FMDatabasePool&) = delete;

    QString path() const { return m_path; }
    int openFlags() const { return m_openFlags; }

    // Not owned; must outlive the pool or be set back to null first.
    void setDelegate(FMDatabasePoolDelegate* delegate);
    // 0 (the default) sets no limit. The limit counts the connections in the
    // pool and those handed out.
    void setMaximumNumberOfDatabasesToCreate(long maximum);
    long maximumNumberOfDatabasesToCreate() const;

    long countOfCheckedInDatabases() const;
    long countOfCheckedOutDatabases() const;
    long countOfOpenDatabases() const;
    // Closes the connections in the pool and forgets every connection; one
    // handed out now is refused when given back and closes with its user.
    void releaseAllDatabases();

    // Each runs the block on a connection of its own and gives it back
    // afterwards. False, without running the block, when the pool has no
    // connection to give (the limit is reached, the file cannot be opened or
    // the delegate refused; each is logged).
    bool inDatabase(const std::function<void(FMDatabase& db)>& block);
    // In an exclusive transaction, committed unless the block sets *rollback.
    // False, without running the block, when the transaction cannot begin
    // (the file stays locked past the busy timeout): its changes are never
    // made one by one outside it. False too when the commit fails.
    bool inTransaction(const std::function<void(FMDatabase& db, bool* rollback)>& block);
    bool inDeferredTransaction(const std::function<void(FMDatabase& db, bool* rollback)>& block);
    // In a save point; returns the first error, or nil. A pool without a
    // connection to give answers an error of code SQLITE_CANTOPEN.
    FMError inSavePoint(const std::function<void(FMDatabase& db, bool* rollback)>& block);

    // The two halves of the blocks above, for a caller that keeps a
    // connection across calls. db() answers null when there is none to give.
    std::shared_ptr<FMDatabase> db();
    // Gives a connection back. Refused (false, logged "Database already in
    // pool") when it is in the pool already; refused when the pool did not
    // hand it out (another pool's, or one handed out before
    // releaseAllDatabases()).
    bool pushDatabaseBackInPool(const std::shared_ptr<FMDatabase>& database);

private:
    FMDatabasePool(const QString& path, int openFlags);
    bool inTransactionImpl(const std::function<void(FMDatabase& db, bool* rollback)>& block, bool useDeferred);

    const QString m_path;
    const int m_openFlags;
    mutable std::mutex m_lock;
    FMDatabasePoolDelegate* m_delegate = nullptr;
    long m_maximumNumberOfDatabasesToCreate = 0;
    std::vector<std::shared_ptr<FMDatabase>> m_databaseInPool;
    std::vector<std::shared_ptr<FMDatabase>> m_databaseOutPool;
};
