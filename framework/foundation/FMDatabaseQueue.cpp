/*
 * Serializes all work on a single connection: each block runs on the calling thread while
 * runOnQueue() holds the queue's mutex, so callers on other threads wait their turn. Plain blocks,
 * transactions, save points and closing all pass through runOnQueue(). A list kept per thread
 * catches a block that calls back into its own queue.
 */
#include "FMDatabaseQueue.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {
// One counter for all queues, raised before use, so the first name is savePoint1.
std::atomic<long> g_queueSavePointIndex{0};
// The queues whose blocks are running on this thread.
thread_local std::vector<const FMDatabaseQueue*> t_runningQueues;
}  // namespace

// Only creates the connection object; databaseQueueWithPath() opens it.
FMDatabaseQueue::FMDatabaseQueue(const QString& path, int openFlags)
    : m_path(path),
      m_openFlags(openFlags),
      m_name(QStringLiteral("fmdb.<FMDatabaseQueue: 0x%1>").arg(reinterpret_cast<quintptr>(this), 0, 16)),
      m_db(FMDatabase::databaseWithPath(path)) {}

std::unique_ptr<FMDatabaseQueue> FMDatabaseQueue::databaseQueueWithPath(const QString& path) {
    return databaseQueueWithPath(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

std::unique_ptr<FMDatabaseQueue> FMDatabaseQueue::databaseQueueWithPath(const QString& path, int openFlags) {
    std::unique_ptr<FMDatabaseQueue> queue(new FMDatabaseQueue(path, openFlags));
    if (!queue->m_db->openWithFlags(openFlags)) {
        FMDatabase::logMessage(QStringLiteral("Could not create database queue for path %1").arg(path));
        return nullptr;
    }
    return queue;
}

// Closing takes the queue's mutex, so destruction waits for a running block to finish.
FMDatabaseQueue::~FMDatabaseQueue() { close(); }

void FMDatabaseQueue::runOnQueue(const std::function<void()>& work) {
    // Checked before locking, because a thread that locks a std::mutex it already holds may hang.
    // Nesting blocks of two different queues passes this check.
    if (std::find(t_runningQueues.begin(), t_runningQueues.end(), this) != t_runningQueues.end())
        qFatal("inDatabase: was called reentrantly on the same queue, which would lead to a deadlock");
    std::lock_guard<std::mutex> lock(m_queue);
    t_runningQueues.push_back(this);
    work();
    // Nested queues have already removed their own entries, so the last one is this queue.
    t_runningQueues.pop_back();
}

void FMDatabaseQueue::close() {
    runOnQueue([this] { m_db->close(); });
}

void FMDatabaseQueue::inDatabase(const std::function<void(FMDatabase& db)>& block) {
    runOnQueue([&] {
        block(*m_db);
        if (m_db->hasOpenResultSets())
            FMDatabase::logMessage(
                QStringLiteral("Warning: there is at least one open result set around after performing "
                               "[FMDatabaseQueue inDatabase:]"));
    });
}

void FMDatabaseQueue::inTransactionImpl(const std::function<void(FMDatabase& db, bool* rollback)>& block,
                                        bool useDeferred) {
    runOnQueue([&] {
        // A block that leaves the flag alone gets a commit.
        bool shouldRollback = false;
        if (useDeferred)
            m_db->beginDeferredTransaction();
        else
            m_db->beginTransaction();
        block(*m_db, &shouldRollback);
        if (shouldRollback)
            m_db->rollback();
        else
            m_db->commit();
    });
}

void FMDatabaseQueue::inTransaction(const std::function<void(FMDatabase& db, bool* rollback)>& block) {
    inTransactionImpl(block, false);
}

void FMDatabaseQueue::inDeferredTransaction(const std::function<void(FMDatabase& db, bool* rollback)>& block) {
    inTransactionImpl(block, true);
}

FMError FMDatabaseQueue::inSavePoint(const std::function<void(FMDatabase& db, bool* rollback)>& block) {
    FMError error;
    runOnQueue([&] {
        const QString name = QStringLiteral("savePoint%1").arg(++g_queueSavePointIndex);
        // When the save point cannot start, the block is skipped and the error goes to the caller.
        if (!m_db->startSavePointWithName(name, &error)) return;
        bool shouldRollback = false;
        block(*m_db, &shouldRollback);
        if (shouldRollback) m_db->rollbackToSavePointWithName(name, &error);
        FMError releaseError;
        // Needed after a rollback too, which leaves the save point itself in place. Its error is
        // reported only when no earlier one was recorded.
        m_db->releaseSavePointWithName(name, &releaseError);
        if (error.isNull()) error = releaseError;
    });
    return error;
}
