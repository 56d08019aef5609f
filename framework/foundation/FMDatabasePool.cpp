/*
 * Shares out connections to one database file by moving them between two lists, those at rest and
 * those in use, under one mutex. db() takes a resting connection or makes a new one, and
 * pushDatabaseBackInPool() returns it. inDatabase() wraps a block between these two calls, and the
 * transaction and save point forms run inside inDatabase(). Opening, closing and the delegate's
 * calls happen without the mutex held.
 */
#include "FMDatabasePool.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>

namespace {
// Shared by every pool and atomic, so blocks on different threads get different save point names.
std::atomic<long> g_poolSavePointIndex{0};
}  // namespace

FMDatabasePool::FMDatabasePool(const QString& path, int openFlags) : m_path(path), m_openFlags(openFlags) {}

std::unique_ptr<FMDatabasePool> FMDatabasePool::databasePoolWithPath(const QString& path) {
    return databasePoolWithPath(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

std::unique_ptr<FMDatabasePool> FMDatabasePool::databasePoolWithPath(const QString& path, int openFlags) {
    return std::unique_ptr<FMDatabasePool>(new FMDatabasePool(path, openFlags));
}

FMDatabasePool::~FMDatabasePool() { releaseAllDatabases(); }

void FMDatabasePool::setDelegate(FMDatabasePoolDelegate* delegate) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_delegate = delegate;
}

void FMDatabasePool::setMaximumNumberOfDatabasesToCreate(long maximum) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_maximumNumberOfDatabasesToCreate = maximum;
}

long FMDatabasePool::maximumNumberOfDatabasesToCreate() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_maximumNumberOfDatabasesToCreate;
}

long FMDatabasePool::countOfCheckedInDatabases() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return long(m_databaseInPool.size());
}

long FMDatabasePool::countOfCheckedOutDatabases() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return long(m_databaseOutPool.size());
}

long FMDatabasePool::countOfOpenDatabases() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return long(m_databaseInPool.size() + m_databaseOutPool.size());
}

void FMDatabasePool::releaseAllDatabases() {
    std::vector<std::shared_ptr<FMDatabase>> idle;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The swap empties the pool's list at once, so no other thread can take one of these
        // connections while they are being closed.
        idle.swap(m_databaseInPool);
        // Drops only the pool's own references. A user's shared pointer keeps its connection
        // alive, and giving it back later finds it in neither list.
        m_databaseOutPool.clear();
    }
    // Closed outside the lock: a close may wait for SQLite.
    for (const auto& database : idle) database->close();
}

// Works in three steps: choose and register a connection under the lock, open it and ask the
// delegate without the lock, then undo the registration if either says no.
std::shared_ptr<FMDatabase> FMDatabasePool::db() {
    std::shared_ptr<FMDatabase> database;
    bool isNew = false;
    FMDatabasePoolDelegate* delegate = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Copied under the lock because setDelegate() may change the member on another thread. The
        // calls come after unlocking, so a delegate can ask the pool for its counts without
        // locking the mutex twice.
        delegate = m_delegate;
        if (!m_databaseInPool.empty()) {
            // The connection given back last is reused first.
            database = m_databaseInPool.back();
            m_databaseInPool.pop_back();
        } else {
            const long count = long(m_databaseInPool.size() + m_databaseOutPool.size());
            // With a limit of 2 and two connections handed out, a third request gets null at once;
            // it does not wait for one to come back.
            if (m_maximumNumberOfDatabasesToCreate > 0 && count >= m_maximumNumberOfDatabasesToCreate) {
                FMDatabase::logMessage(
                    QStringLiteral("Maximum number of databases (%1) has already been reached!").arg(count));
                return nullptr;
            }
            database = FMDatabase::databaseWithPath(m_path);
            isNew = true;
        }
        // Counted as handed out from here on, so that the limit holds while
        // it opens outside the lock.
        database->setCheckedOut(true);
        m_databaseOutPool.push_back(database);
    }

    // Runs for a reused connection as well as a new one.
    bool usable = database->openWithFlags(m_openFlags);
    if (!usable)
        FMDatabase::logMessage(QStringLiteral("Could not open up the database at path %1").arg(m_path));
    else if (delegate && !delegate->databasePoolShouldAddDatabaseToPool(*this, *database))
        usable = false;
    if (!usable) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Frees the place this connection took in the limit. If releaseAllDatabases() cleared
            // the list meanwhile, nothing is erased.
            std::erase(m_databaseOutPool, database);
        }
        database->close();
        return nullptr;
    }
    if (isNew && delegate) delegate->databasePoolDidAddDatabase(*this, *database);
    return database;
}

bool FMDatabasePool::pushDatabaseBackInPool(const std::shared_ptr<FMDatabase>& database) {
    if (!database) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    if (std::find(m_databaseInPool.begin(), m_databaseInPool.end(), database) != m_databaseInPool.end()) {
        FMDatabase::logMessage(QStringLiteral("Database already in pool"));
        return false;
    }
    const auto out = std::find(m_databaseOutPool.begin(), m_databaseOutPool.end(), database);
    // Not handed out by this pool, or forgotten since; the connection is left untouched and stays
    // with the caller.
    if (out == m_databaseOutPool.end()) return false;
    // The move between lists happens under a single lock, so a connection is never counted twice
    // or missed by the counts.
    m_databaseOutPool.erase(out);
    database->setCheckedOut(false);
    m_databaseInPool.push_back(database);
    return true;
}

bool FMDatabasePool::inDatabase(const std::function<void(FMDatabase& db)>& block) {
    const std::shared_ptr<FMDatabase> database = db();
    if (!database) return false;
    block(*database);
    pushDatabaseBackInPool(database);
    return true;
}

// The result says whether the chosen ending worked, so a rollback the block asked for also gives
// true. When the transaction cannot begin, inDatabase() still returns true but done stays false.
bool FMDatabasePool::inTransactionImpl(const std::function<void(FMDatabase& db, bool* rollback)>& block,
                                       bool useDeferred) {
    bool done = false;
    const bool ran = inDatabase([&](FMDatabase& database) {
        const bool begun = useDeferred ? database.beginDeferredTransaction() : database.beginTransaction();
        if (!begun) return;
        bool shouldRollback = false;
        block(database, &shouldRollback);
        done = shouldRollback ? database.rollback() : database.commit();
        // A failed commit can leave the transaction open; rolling back keeps it from going into
        // the pool with the connection and meeting its next user.
        if (!done && !shouldRollback) database.rollback();
    });
    return ran && done;
}

bool FMDatabasePool::inTransaction(const std::function<void(FMDatabase& db, bool* rollback)>& block) {
    return inTransactionImpl(block, false);
}

bool FMDatabasePool::inDeferredTransaction(const std::function<void(FMDatabase& db, bool* rollback)>& block) {
    return inTransactionImpl(block, true);
}

FMError FMDatabasePool::inSavePoint(const std::function<void(FMDatabase& db, bool* rollback)>& block) {
    FMError error;
    const bool ran = inDatabase([&](FMDatabase& database) {
        const QString name = QStringLiteral("savePoint%1").arg(++g_poolSavePointIndex);
        if (!database.startSavePointWithName(name, &error)) return;
        bool shouldRollback = false;
        block(database, &shouldRollback);
        // Going back to a save point undoes its changes but leaves it on SQLite's stack, so the
        // release below is needed on both paths.
        if (shouldRollback) database.rollbackToSavePointWithName(name, &error);
        FMError releaseError;
        database.releaseSavePointWithName(name, &releaseError);
        // The release has its own error variable so that an earlier rollback error is the one
        // reported.
        if (error.isNull()) error = releaseError;
    });
    if (!ran)
        error = FMError{QStringLiteral("FMDatabase"), SQLITE_CANTOPEN,
                        QStringLiteral("Could not get a database from the pool at path %1").arg(m_path)};
    return error;
}
