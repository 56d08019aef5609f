#include "FMDatabaseTestSupport.h"

#include <FMDatabaseAdditions.h>
#include <FMDatabasePool.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace {

class FMDatabasePoolTest : public ::testing::Test {
protected:
    QString dbPath() const { return home.path() + QStringLiteral("/pool.db"); }
    vlmtest::TestHome home;
    fmtest::LogCapture log;
};

class CountingDelegate : public FMDatabasePoolDelegate {
public:
    bool databasePoolShouldAddDatabaseToPool(FMDatabasePool& pool, FMDatabase& database) override {
        ++asked;
        // Asking the pool from inside the delegate must not wait for itself.
        lastCheckedOut = pool.countOfCheckedOutDatabases();
        EXPECT_TRUE(database.isOpen());
        return accept;
    }
    void databasePoolDidAddDatabase(FMDatabasePool&, FMDatabase&) override { ++added; }
    bool accept = true;
    int asked = 0;
    int added = 0;
    long lastCheckedOut = -1;
};

}  // namespace

// Eight threads hold a connection each at the same time; a ninth request finds
// the limit reached and gets none; afterwards all eight wait in the pool.
TEST_F(FMDatabasePoolTest, EachThreadItsOwnConnectionUpToTheMaximum) {
    auto pool = FMDatabasePool::databasePoolWithPath(dbPath());
    pool->setMaximumNumberOfDatabasesToCreate(8);
    EXPECT_EQ(pool->countOfOpenDatabases(), 0);  // nothing opened before use

    std::latch allInside(9);
    std::latch release(1);
    std::mutex seenMutex;
    std::set<FMDatabase*> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            EXPECT_TRUE(pool->inDatabase([&](FMDatabase& db) {
                EXPECT_TRUE(db.checkedOut());
                EXPECT_EQ(db.intForQuery(QStringLiteral("select 7")), 7);
                {
                    std::lock_guard<std::mutex> lock(seenMutex);
                    seen.insert(&db);
                }
                allInside.arrive_and_wait();
                release.wait();
            }));
        });
    }
    allInside.arrive_and_wait();
    EXPECT_EQ(pool->countOfCheckedOutDatabases(), 8);
    EXPECT_EQ(pool->countOfCheckedInDatabases(), 0);
    bool ran = false;
    EXPECT_FALSE(pool->inDatabase([&](FMDatabase&) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(log.contains(QStringLiteral("Maximum number of databases (8) has already been reached!")));
    release.count_down();
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(pool->countOfCheckedOutDatabases(), 0);
    EXPECT_EQ(pool->countOfCheckedInDatabases(), 8);
    EXPECT_EQ(pool->countOfOpenDatabases(), 8);
    // Connections are reused: a block now gets one of the eight.
    FMDatabase* reused = nullptr;
    EXPECT_TRUE(pool->inDatabase([&](FMDatabase& db) { reused = &db; }));
    EXPECT_TRUE(seen.count(reused));
    EXPECT_FALSE(reused->checkedOut());

    pool->releaseAllDatabases();
    EXPECT_EQ(pool->countOfOpenDatabases(), 0);
}

// Transactions of eight threads on their own connections to one file: each
// increment is kept, a rolled-back change and a rolled-back save point are not.
TEST_F(FMDatabasePoolTest, TransactionsOfEightThreadsKeepEveryChange) {
    auto pool = FMDatabasePool::databasePoolWithPath(dbPath());
    ASSERT_TRUE(pool->inDatabase([](FMDatabase& db) {
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("create table counter (n)")));
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("insert into counter values (0)")));
    }));
    // A transaction that could not begin within the busy timeout (a loaded
    // machine) answers false and changes nothing; every one that answered
    // true kept its change.
    std::atomic<int> kept{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                if (pool->inTransaction([](FMDatabase& db, bool*) {
                        const int n = db.intForQuery(QStringLiteral("select n from counter"));
                        EXPECT_TRUE(db.executeUpdate(QStringLiteral("update counter set n = ?"), n + 1));
                    }))
                    ++kept;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_GT(kept, 0);
    EXPECT_LE(pool->countOfOpenDatabases(), 8);
    EXPECT_GE(pool->countOfOpenDatabases(), 1);

    EXPECT_TRUE(pool->inDeferredTransaction([](FMDatabase& db, bool*) { EXPECT_TRUE(db.inTransaction()); }));
    EXPECT_TRUE(pool->inTransaction([](FMDatabase& db, bool* rollback) {
        db.executeUpdate(QStringLiteral("update counter set n = -1"));
        *rollback = true;
    }));
    EXPECT_TRUE(pool->inSavePoint([](FMDatabase& db, bool* rollback) {
                        db.executeUpdate(QStringLiteral("update counter set n = -2"));
                        *rollback = true;
                    })
                    .isNull());
    EXPECT_EQ(fmtest::sqliteCli(dbPath(), QStringLiteral("select n from counter")), QString::number(kept));
}

// A transaction that cannot begin (another connection holds the file past
// the busy timeout) runs nothing and answers false: its block's changes are
// never made one by one outside it. Once the file is free it runs whole.
TEST_F(FMDatabasePoolTest, ATransactionThatCannotBeginRunsNothing) {
    auto pool = FMDatabasePool::databasePoolWithPath(dbPath());
    ASSERT_TRUE(pool->inDatabase([](FMDatabase& db) {
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("create table counter (n)")));
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("insert into counter values (0)")));
        db.setRetryTimeout(0.05);
    }));
    const auto addOne = [](bool* ran) {
        return [ran](FMDatabase& db, bool*) {
            *ran = true;
            const int n = db.intForQuery(QStringLiteral("select n from counter"));
            db.executeUpdate(QStringLiteral("update counter set n = ?"), n + 1);
        };
    };
    FMDatabase holder(dbPath());
    ASSERT_TRUE(holder.open());
    ASSERT_TRUE(holder.beginTransaction());
    {
        bool ran = false;
        EXPECT_FALSE(pool->inTransaction(addOne(&ran)));
        EXPECT_FALSE(ran);
        EXPECT_EQ(pool->countOfCheckedOutDatabases(), 0);
    }
    ASSERT_TRUE(holder.rollback());
    bool ran = false;
    EXPECT_TRUE(pool->inTransaction(addOne(&ran)));
    EXPECT_TRUE(ran);
    EXPECT_EQ(fmtest::sqliteCli(dbPath(), QStringLiteral("select n from counter")), QStringLiteral("1"));
}

// A connection given back twice, or one the pool did not hand out (another
// pool's, or one out while the pool was released), is refused and changes no
// count.
TEST_F(FMDatabasePoolTest, ConnectionGivenBackTwiceIsRefused) {
    auto pool = FMDatabasePool::databasePoolWithPath(dbPath());
    auto other = FMDatabasePool::databasePoolWithPath(dbPath());
    std::shared_ptr<FMDatabase> db = pool->db();
    ASSERT_TRUE(db);
    EXPECT_TRUE(pool->pushDatabaseBackInPool(db));
    EXPECT_FALSE(pool->pushDatabaseBackInPool(db));
    EXPECT_TRUE(log.contains(QStringLiteral("Database already in pool")));
    EXPECT_EQ(pool->countOfCheckedInDatabases(), 1);
    EXPECT_EQ(pool->countOfCheckedOutDatabases(), 0);

    std::shared_ptr<FMDatabase> foreign = other->db();
    EXPECT_FALSE(pool->pushDatabaseBackInPool(foreign));
    EXPECT_FALSE(pool->pushDatabaseBackInPool(nullptr));
    EXPECT_EQ(pool->countOfOpenDatabases(), 1);

    std::shared_ptr<FMDatabase> out = pool->db();
    ASSERT_EQ(out, db);  // the one in the pool is handed out again
    pool->releaseAllDatabases();
    EXPECT_TRUE(out->isOpen());  // still usable by its holder
    EXPECT_FALSE(pool->pushDatabaseBackInPool(out));
    EXPECT_EQ(pool->countOfOpenDatabases(), 0);
}

// The delegate is asked before every hand-out and told of new connections; a
// refusal closes the connection and runs no block.
TEST_F(FMDatabasePoolTest, DelegateDecidesAndHearsOfNewConnections) {
    auto pool = FMDatabasePool::databasePoolWithPath(dbPath());
    CountingDelegate delegate;
    pool->setDelegate(&delegate);
    EXPECT_TRUE(pool->inDatabase([](FMDatabase&) {}));
    EXPECT_TRUE(pool->inDatabase([](FMDatabase&) {}));
    EXPECT_EQ(delegate.asked, 2);
    EXPECT_EQ(delegate.added, 1);  // the second block reused the first connection
    EXPECT_EQ(delegate.lastCheckedOut, 1);

    delegate.accept = false;
    bool ran = false;
    EXPECT_FALSE(pool->inDatabase([&](FMDatabase&) { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(pool->countOfOpenDatabases(), 0);  // the refused connection is dropped
    EXPECT_EQ(pool->inSavePoint([](FMDatabase&, bool*) {}).code, SQLITE_CANTOPEN);
    pool->setDelegate(nullptr);
}

TEST_F(FMDatabasePoolTest, UnopenablePathGivesNoConnection) {
    const QString path = home.path() + QStringLiteral("/missing/pool.db");
    auto pool = FMDatabasePool::databasePoolWithPath(path);
    EXPECT_FALSE(pool->inTransaction([](FMDatabase&, bool*) { ADD_FAILURE() << "block ran"; }));
    EXPECT_TRUE(log.contains(QStringLiteral("Could not open up the database at path ") + path));
    EXPECT_EQ(pool->countOfOpenDatabases(), 0);
}
