#pragma once
// One connection behind a serial queue: every block runs synchronously, one
// at a time, with the queue's database. Any thread may use the queue.
#include "FMDatabase.h"

#include <functional>
#include <memory>
#include <mutex>

class FMDatabaseQueue {
public:
    // Opens the database (created when missing); null when it cannot be
    // opened ("Could not create database queue for path %@" is logged).
    static std::unique_ptr<FMDatabaseQueue> databaseQueueWithPath(const QString& path);
    static std::unique_ptr<FMDatabaseQueue> databaseQueueWithPath(const QString& path, int openFlags);
    ~FMDatabaseQueue();
    FMDatabaseQueue(const FMDatabaseQueue&) = delete;
    FMDatabaseQueue& operator=(const FMDatabaseQueue&) = delete;

    QString path() const { return m_path; }
    int openFlags() const { return m_openFlags; }
    // "fmdb.<queue description>".
    QString queueName() const { return m_name; }

    // Closes the connection; later blocks get the closed database, whose
    // statements then fail as on any closed connection.
    void close();

    // Calling any of these from inside a block of the same queue would wait
    // for itself: the program stops with an assertion instead.
    void inDatabase(const std::function<void(FMDatabase& db)>& block);
    // Runs the block in an exclusive transaction, committed unless the block
    // sets *rollback.
    void inTransaction(const std::function<void(FMDatabase& db, bool* rollback)>& block);
    void inDeferredTransaction(const std::function<void(FMDatabase& db, bool* rollback)>& block);
    // Runs the block in a save point; returns the first error, or nil.
    FMError inSavePoint(const std::function<void(FMDatabase& db, bool* rollback)>& block);

private:
    FMDatabaseQueue(const QString& path, int openFlags);
    void runOnQueue(const std::function<void()>& work);
    void inTransactionImpl(const std::function<void(FMDatabase& db, bool* rollback)>& block, bool useDeferred);

    QString m_path;
    int m_openFlags = 0;
    QString m_name;
    std::mutex m_queue;
    std::unique_ptr<FMDatabase> m_db;
};
