/*
 * Checks that a queue lets many threads share one SQLite connection by running their blocks one
 * after another, and that its transactions and save points keep or undo changes as the block asks.
 * Blocks run before the call returns, so the tests read captured variables directly afterwards.
 * The captured log shows the warnings and errors that the calls do not return. The last test needs
 * a process of its own because nested use of one queue ends the program.
 */
#include "FMDatabaseTestSupport.h"

#include <FMDatabaseAdditions.h>
#include <FMDatabaseQueue.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Each test gets its own home directory and database file. The log capture covers the whole test,
// opening the queue included.
class FMDatabaseQueueTest : public ::testing::Test {
protected:
    QString dbPath() const { return home.path() + QStringLiteral("/queue.db"); }
    vlmtest::TestHome home;
    fmtest::LogCapture log;
};

}  // namespace

// Blocks from many threads run one at a time; transactions commit unless the
// block asks for a rollback.
TEST_F(FMDatabaseQueueTest, SerialisesBlocksAndTransactions) {
    auto queue = FMDatabaseQueue::databaseQueueWithPath(dbPath());
    ASSERT_TRUE(queue);
    EXPECT_TRUE(queue->queueName().startsWith(QStringLiteral("fmdb.")));
    // An ASSERT inside the block leaves only the block, not the test, so the test would carry on
    // after a failure here.
    queue->inDatabase([](FMDatabase& db) {
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("create table counter (n)")));
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("insert into counter values (0)")));
    });

    // Read-modify-write in separate statements: only serial runs keep every
    // increment.
    std::vector<std::thread> threads;
    // Eight threads with 25 increments each must take the counter from 0 to exactly 200. Two
    // blocks reading the same n would lose one.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                queue->inTransaction([](FMDatabase& db, bool*) {
                    const int n = db.intForQuery(QStringLiteral("select n from counter"));
                    db.executeUpdate(QStringLiteral("update counter set n = ?"), n + 1);
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();

    queue->inTransaction([](FMDatabase& db, bool* rollback) {
        db.executeUpdate(QStringLiteral("update counter set n = -1"));
        *rollback = true;
    });
    queue->inDeferredTransaction([](FMDatabase& db, bool*) { EXPECT_TRUE(db.inTransaction()); });
    // A rollback that the block asked for is not an error, so the returned error is null.
    EXPECT_TRUE(queue
                    ->inSavePoint([](FMDatabase& db, bool* rollback) {
                        db.executeUpdate(QStringLiteral("update counter set n = -2"));
                        *rollback = true;
                    })
                    .isNull());
    int n = 0;
    queue->inDatabase([&](FMDatabase& db) {
        n = db.intForQuery(QStringLiteral("select n from counter"));
        EXPECT_FALSE(db.inTransaction());
    });
    // The values -1 and -2 were both rolled back, so only the increments are left.
    EXPECT_EQ(n, 200);
    EXPECT_FALSE(log.contains(QStringLiteral("Warning")));
}

TEST_F(FMDatabaseQueueTest, WarnsAboutResultSetsLeftOpen) {
    auto queue = FMDatabaseQueue::databaseQueueWithPath(dbPath());
    ASSERT_TRUE(queue);
    // Declared outside the block so that the result set is still open when the block ends, which
    // is what the queue warns about.
    std::unique_ptr<FMResultSet> leftOpen;
    queue->inDatabase([&](FMDatabase& db) { leftOpen = db.executeQuery(QStringLiteral("select 1")); });
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Warning: there is at least one open result set around after performing [FMDatabaseQueue inDatabase:]")));
    // Lets go of the result set while the queue and its connection still exist.
    leftOpen.reset();
}

TEST_F(FMDatabaseQueueTest, UnopenablePathGivesNoQueue) {
    const QString path = home.path() + QStringLiteral("/missing/queue.db");
    // The directory is missing and SQLite creates only the file, so opening fails and no queue is
    // returned.
    EXPECT_FALSE(FMDatabaseQueue::databaseQueueWithPath(path));
    EXPECT_TRUE(log.contains(QStringLiteral("Could not create database queue for path ") + path));
}

// After close the blocks get the closed connection, whose statements fail.
TEST_F(FMDatabaseQueueTest, ClosedQueueFailsCleanly) {
    auto queue = FMDatabaseQueue::databaseQueueWithPath(dbPath());
    ASSERT_TRUE(queue);
    queue->close();
    bool ran = false;
    // The block still runs after close, so code inside a block has to look at the result of its
    // statements.
    queue->inDatabase([&](FMDatabase& db) {
        ran = true;
        EXPECT_FALSE(db.executeUpdate(QStringLiteral("create table t (a)")));
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(log.contains(QStringLiteral("is not open.")));
}

// Without a log capture: the assertion's text must reach the console.
TEST(FMDatabaseQueueDeathTest, ReentrantUseStopsInsteadOfDeadlocking) {
    // In this style the child process starts the test program afresh and runs this test up to the
    // death check, instead of going on from a fork that may have copied locks held by other
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vlmtest::TestHome home;
    const QString path = home.path() + QStringLiteral("/queue.db");
    auto queue = FMDatabaseQueue::databaseQueueWithPath(path);
    ASSERT_TRUE(queue);
    // The inner call would wait for the outer block, which cannot finish before the inner call
    // returns. The queue detects this and stops with a message.
    EXPECT_DEATH(queue->inDatabase([&](FMDatabase&) { queue->inDatabase([](FMDatabase&) {}); }),
                 "inDatabase: was called reentrantly on the same queue, which would lead to a deadlock");
    // Another queue may be used from inside a block.
    auto other = FMDatabaseQueue::databaseQueueWithPath(path + "2");
    bool inner = false;
    queue->inDatabase([&](FMDatabase&) { other->inDatabase([&](FMDatabase&) { inner = true; }); });
    EXPECT_TRUE(inner);
}
