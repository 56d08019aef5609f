#include "FMDatabaseTestSupport.h"

#include <FMDatabase.h>
#include <FMTransaction.h>

#include <gtest/gtest.h>

namespace {

class FMTransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = FMDatabase::databaseWithPath(home.path() + QStringLiteral("/test.db"));
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table t (a)")));
    }
    int rows() { return db->intForQuery(QStringLiteral("select count(*) from t")); }
    bool insert(int value) { return db->executeUpdate(QStringLiteral("insert into t values (?)"), value); }

    vlmtest::TestHome home;
    fmtest::LogCapture log;
    std::unique_ptr<FMDatabase> db;
};

}  // namespace

// What is written stays only through commit(); leaving the scope, also early,
// rolls back, and the connection is free for the next transaction.
TEST_F(FMTransactionTest, WritesStayOnlyThroughCommit) {
    {
        FMTransaction transaction(db.get());
        ASSERT_TRUE(transaction.begun());
        EXPECT_TRUE(db->inTransaction());
        ASSERT_TRUE(insert(1));
    }
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(rows(), 0);

    {
        FMTransaction transaction(db.get());
        ASSERT_TRUE(insert(2));
        EXPECT_TRUE(transaction.commit());
        EXPECT_FALSE(transaction.commit());  // ended once
        EXPECT_FALSE(transaction.rollback());
    }
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(rows(), 1);

    {
        FMTransaction transaction(db.get());
        ASSERT_TRUE(insert(3));
        EXPECT_TRUE(transaction.rollback());
    }
    EXPECT_EQ(rows(), 1);
}

// A commit SQLite refuses (here a deferred foreign key still broken) leaves
// SQLite's transaction open; the guard rolls it back, so that the next
// transaction on the connection can begin and the refused rows are gone.
TEST_F(FMTransactionTest, ACommitThatFailsIsRolledBack) {
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("pragma foreign_keys = on")));
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table parent (id integer primary key)")));
    ASSERT_TRUE(db->executeUpdate(
        QStringLiteral("create table child (p integer references parent(id) deferrable initially deferred)")));
    db->setLogsErrors(false);
    {
        FMTransaction transaction(db.get());
        ASSERT_TRUE(transaction.begun());
        ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into child values (?)"), 5));
        EXPECT_FALSE(transaction.commit());
        EXPECT_FALSE(db->inTransaction());
    }
    EXPECT_EQ(db->intForQuery(QStringLiteral("select count(*) from child")), 0);
    FMTransaction next(db.get());
    EXPECT_TRUE(next.begun());
}

// Without a connection, or where the begin failed (a transaction is open
// already), the guard sends nothing: the open transaction is not ended by it.
TEST_F(FMTransactionTest, AGuardThatDidNotBeginSendsNothing) {
    {
        FMTransaction none(nullptr);
        EXPECT_FALSE(none.begun());
        EXPECT_FALSE(none.commit());
        EXPECT_FALSE(none.rollback());
    }
    ASSERT_TRUE(db->beginTransaction());
    ASSERT_TRUE(insert(1));
    db->setLogsErrors(false);
    {
        FMTransaction inner(db.get());
        EXPECT_FALSE(inner.begun());
        EXPECT_FALSE(inner.commit());
    }
    EXPECT_TRUE(db->inTransaction());
    ASSERT_TRUE(db->commit());
    EXPECT_EQ(rows(), 1);
}
