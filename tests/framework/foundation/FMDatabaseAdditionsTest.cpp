/*
 * Runs the convenience calls of FMDatabase against a real database file: one-value queries,
 * questions about tables and columns, the numbers kept in the file header, and checking a
 * statement without running it. The fixture opens a new connection for each test, and each test
 * creates the tables it needs. Where the result must be visible outside the connection, the
 * sqlite3 tool reads or writes the same file. Several tests also check that no result set stays
 * open.
 */
#include "FMDatabaseTestSupport.h"

#include <FMDatabaseAdditions.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// db is declared last and so destroyed first, which ends the connection before the log capture and
// the home directory go away.
class FMDatabaseAdditionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = home.path() + QStringLiteral("/additions.db");
        db = FMDatabase::databaseWithPath(path);
        // A fatal failure in SetUp skips the test body, so the tests can use db without checking
        // it.
        ASSERT_TRUE(db->open());
    }
    vlmtest::TestHome home;
    fmtest::LogCapture log;
    QString path;
    std::unique_ptr<FMDatabase> db;
};

}  // namespace

// One-value queries read the first column of the first row, and answer zero
// or nil when there is no row.
TEST_F(FMDatabaseAdditionsTest, OneValueQueries) {
    // The columns have no declared type, so SQLite keeps each value in the type it was bound with.
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table t (name, size, ratio, data, stamp)")));
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (?, ?, ?, ?, ?)"), QStringLiteral("a"),
                                  qint64(3000000000), 0.5, QByteArray("xy"), 1614834367.25));
    const QString where = QStringLiteral(" from t where name = ?");
    EXPECT_EQ(db->stringForQuery("select name" + where, "a"), QStringLiteral("a"));
    // 3000000000 does not fit a signed 32-bit integer, so a value cut short on the way in or out
    // would show here.
    EXPECT_EQ(db->longForQuery("select size" + where, "a"), 3000000000L);
    EXPECT_EQ(db->intForQuery("select count(*)" + where, "a"), 1);
    EXPECT_TRUE(db->boolForQuery("select size" + where, "a"));
    EXPECT_DOUBLE_EQ(db->doubleForQuery("select ratio" + where, "a"), 0.5);
    EXPECT_EQ(db->dataForQuery("select data" + where, "a"), QByteArray("xy"));
    // The stamp is in seconds and the date counts milliseconds, so 1614834367.25 becomes
    // 1614834367250. A quarter is exact in binary, so no rounding is involved.
    EXPECT_EQ(db->dateForQuery("select stamp" + where, "a").toMSecsSinceEpoch(), 1614834367250);
    EXPECT_FALSE(db->hasOpenResultSets());

    EXPECT_TRUE(db->stringForQuery("select name" + where, "b").isNull());
    EXPECT_EQ(db->longForQuery("select size" + where, "b"), 0);
    EXPECT_TRUE(db->dataForQuery("select data" + where, "b").isNull());
    EXPECT_FALSE(db->dateForQuery("select stamp" + where, "b").isValid());
    // An unknown column makes the query itself fail, and the caller sees the same null as for a
    // missing row.
    EXPECT_TRUE(db->stringForQuery(QStringLiteral("select nope from t")).isNull());  // a failing query
}

// Schema questions ignore letter case and take any table name, quotes
// included, without it reaching the SQL as text.
TEST_F(FMDatabaseAdditionsTest, SchemaQuestions) {
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table Files (Path text, Size integer)")));
    // The brackets quote the name, so the apostrophe becomes part of it.
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table [it's] (a)")));
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create index FilesPath on Files (Path)")));

    EXPECT_TRUE(db->tableExists(QStringLiteral("files")));
    EXPECT_TRUE(db->tableExists(QStringLiteral("FILES")));
    EXPECT_TRUE(db->tableExists(QStringLiteral("it's")));
    // Pasted into a quoted SQL string, this name would make the condition true for every row and
    // the answer would be true.
    EXPECT_FALSE(db->tableExists(QStringLiteral("x' or '1'='1")));

    struct Case {
        const char* column;
        const char* table;
        bool exists;
    };
    // The last entry would close a quoted argument and turn the rest into a comment if the table
    // name were put into the SQL as text.
    const Case cases[] = {
        {"path", "Files", true},     {"SIZE", "files", true}, {"a", "it's", true},
        {"missing", "Files", false}, {"a", "nowhere", false}, {"a", "it's') --", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db->columnExists(c.column, c.table), c.exists) << c.column << " in " << c.table;

    auto columns = db->getTableSchema(QStringLiteral("Files"));
    ASSERT_TRUE(columns);
    QStringList seen;
    while (columns->next()) seen << columns->stringForColumn("name") + ":" + columns->stringForColumn("type").toLower();
    // Names come back as they were declared, not in the spelling of the question. The type is
    // lowered first, so its case does not matter here.
    EXPECT_EQ(seen, (QStringList{"Path:text", "Size:integer"}));

    auto schema = db->getSchema();
    ASSERT_TRUE(schema);
    QStringList entries;
    while (schema->next()) entries << schema->stringForColumn("type") + ":" + schema->stringForColumn("name");
    // This is not the order of creation: the index was created last but comes directly after its
    // table.
    EXPECT_EQ(entries, (QStringList{"table:Files", "index:FilesPath", "table:it's"}));
    // Both result sets still exist at this point, so reading them to the end is enough for them to
    // stop counting as open.
    EXPECT_FALSE(db->hasOpenResultSets());
}

// The user version and application id are the file's own, as the sqlite3
// tool reads and writes them.
TEST_F(FMDatabaseAdditionsTest, UserVersionAndApplicationIdMatchTheSqliteTool) {
    EXPECT_EQ(db->userVersion(), 0u);
    db->setUserVersion(7);
    EXPECT_EQ(fmtest::sqliteCli(path, "pragma user_version"), QStringLiteral("7"));
    // The connection is closed while the tool writes, so the value read after reopening must come
    // from the file.
    db->close();
    fmtest::sqliteCli(path, "pragma user_version = 12");
    ASSERT_TRUE(db->open());
    EXPECT_EQ(db->userVersion(), 12u);

    db->setApplicationIDString(QStringLiteral("VLMa"));
    // The four characters are packed with the first in the highest byte: V is 56, L is 4C, M is 4D
    // and a is 61.
    EXPECT_EQ(fmtest::sqliteCli(path, "pragma application_id"), QString::number(0x564C4D61));
    EXPECT_EQ(db->applicationID(), 0x564C4D61u);
    EXPECT_EQ(db->applicationIDString(), QStringLiteral("VLMa"));
    // Seven characters do not fit into four bytes, so the call changes nothing and the earlier id
    // stays.
    db->setApplicationIDString(QStringLiteral("toolong"));
    EXPECT_EQ(db->applicationIDString(), QStringLiteral("VLMa"));
    // SQLite treats the id as a signed 32-bit number and holds this one as -1, so it has to be
    // turned back into an unsigned value when read.
    db->setApplicationID(0xFFFFFFFFu);
    EXPECT_EQ(db->applicationID(), 0xFFFFFFFFu);
}

TEST_F(FMDatabaseAdditionsTest, ValidateSql) {
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table t (a)")));
    FMError error;
    // The placeholder has no value bound, which is no obstacle to checking the statement.
    EXPECT_TRUE(db->validateSQL(QStringLiteral("select a from t where a = ?"), &error));
    EXPECT_TRUE(error.isNull());
    EXPECT_FALSE(db->validateSQL(QStringLiteral("select b from t"), &error));
    EXPECT_EQ(error.domain, QStringLiteral("FMDatabase"));
    EXPECT_EQ(error.code, SQLITE_ERROR);
    EXPECT_EQ(error.message, QStringLiteral("no such column: b"));
    // The error argument may be null when only the answer is wanted.
    EXPECT_FALSE(db->validateSQL(QStringLiteral("selec"), nullptr));
    db->close();
    EXPECT_FALSE(db->validateSQL(QStringLiteral("select 1"), &error));
}
