/*
 * Exercises the SQLite layer end to end: it writes through one FMDatabase, then judges the result
 * by reading back through result sets, through the sqlite3 command-line tool or through a second
 * connection. The fixture gives a test its own folder and a log capture, so a test can check both
 * the return value and the message logged. Tests that must hold with and without statement caching
 * are parameterized and run in both modes. Locking tests pair two connections on one file and set
 * the timeouts so that a lock is either waited out or fails fast.
 */
#include "FMDatabaseTestSupport.h"

#include <FMDatabase.h>
#include <FMDatabaseAdditions.h>

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace {

// Shared state for the tests is the folder and the captured log. The log keeps growing during a
// test, so a test calls log.clear() before a step whose messages it wants to judge alone;
// otherwise an older line could satisfy or spoil the check.
class FMDatabaseTest : public ::testing::Test {
protected:
    QString dbPath() const { return home.path() + QStringLiteral("/test.db"); }
    // Uses EXPECT and not ASSERT because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns one. A failed open is therefore recorded as a
    // failure, but the caller still gets the object and goes on.
    std::unique_ptr<FMDatabase> openDb(const QString& path) {
        auto db = FMDatabase::databaseWithPath(path);
        EXPECT_TRUE(db->open());
        return db;
    }
    // The table name is joined into the SQL because SQLite cannot bind identifiers as parameters.
    // Pass plain literal names, as the callers here do; a name that needs quoting would break the
    // query.
    int rowCount(FMDatabase& db, const QString& table) {
        return db.intForQuery(QStringLiteral("select count(*) from ") + table);
    }

    // Both members belong to the fixture and outlive the local variables of a test body, so
    // databases opened inside a test are destroyed before the folder object and the log capture
    // are.
    vlmtest::TestHome home;
    fmtest::LogCapture log;
};

// The tests that hold with statements cached and with fresh ones, run once
// in each mode.
class FMDatabaseStatementTest : public FMDatabaseTest, public ::testing::WithParamInterface<bool> {};

// The 250 ms are chosen to survive storage as a real: a quarter of a second is exact in binary, so
// 1614834367.25 compares equal after the round trip. A fraction such as 0.1 would make the exact
// comparisons below depend on rounding.
const QDateTime kDate = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7, 250), QTimeZone::utc());

}  // namespace

// Values written through the layer keep their storage class as the sqlite3
// tool sees it, and read back with nil and empty kept apart.
TEST_F(FMDatabaseTest, ValuesKeepTheirStorageTypes) {
    auto db = openDb(dbPath());
    // The columns have no declared type on purpose. SQLite then applies no type conversion, and
    // typeof() reports the storage class the layer really bound. With a column declared as text,
    // for example, the integer 42 would be stored as the text "42".
    ASSERT_TRUE(db->executeUpdate(QStringLiteral(
        "create table t (emptyBlob, blob, date, i, big, flag, nada, nilString, emptyString, text, u32, lng, "
        "flt, ch)")));
    // The length is given because the data holds a zero byte. Built from the bare literal, the
    // array would stop after "a" and the test would no longer show that binary data passes through
    // whole.
    const QByteArray bytes("a\0b", 3);
    // Null and empty differ by type here: a null QByteArray is expected as an empty blob, while a
    // null QString and an invalid QVariant are expected as NULL. The value 4000000000u does not
    // fit a signed 32-bit integer, so binding it as int would turn it negative, and 'A' is
    // expected as the number 65.
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                                  QByteArray(), bytes, kDate, 42, qint64(1) << 40, true, QVariant(), QString(),
                                  QString(""), QStringLiteral("h\u00e9llo"), 4000000000u, -5L, 2.5f, 'A'));

    // Reading through the command-line tool keeps the layer's own conversions out of the check. A
    // fault that writes and reads wrongly in the same way would pass the result set checks below
    // but not this one.
    EXPECT_EQ(fmtest::sqliteCli(dbPath(),
                                "select typeof(emptyBlob), length(emptyBlob), typeof(blob), length(blob), "
                                "typeof(date), date, typeof(i), typeof(big), big, typeof(flag), flag, "
                                "typeof(nada), typeof(nilString), typeof(emptyString), typeof(text), text, u32, "
                                "typeof(lng), lng, typeof(flt), ch from t"),
              QStringLiteral("blob|0|blob|3|real|1614834367.25|integer|integer|1099511627776|integer|1|null|null|"
                             "text|text|h\u00e9llo|4000000000|integer|-5|real|65"));

    auto rs = db->executeQuery(QStringLiteral("select * from t"));
    ASSERT_TRUE(rs);
    ASSERT_TRUE(rs->next());
    // SQLite returns a null pointer for a blob of length zero just as it does for NULL. A reader
    // must look at the column type as well, or the empty blob would come back as a null array.
    EXPECT_FALSE(rs->dataForColumn("emptyBlob").isNull());
    EXPECT_TRUE(rs->dataForColumn("emptyBlob").isEmpty());
    EXPECT_EQ(rs->dataForColumn("blob"), bytes);
    // Compared while the set still stands on this row. Memory that SQLite hands out for a column
    // is valid until the statement steps on, is reset or is finalized, so a view of it must not be
    // kept past next().
    EXPECT_EQ(rs->dataNoCopyForColumn("blob"), bytes);
    EXPECT_EQ(rs->dateForColumn("date"), kDate);
    EXPECT_EQ(rs->intForColumn("i"), 42);
    EXPECT_EQ(rs->longLongIntForColumn("big"), qint64(1) << 40);
    EXPECT_EQ(rs->longForColumn("big"), 1L << 40);
    EXPECT_TRUE(rs->boolForColumn("flag"));
    EXPECT_EQ(rs->unsignedLongLongIntForColumn("u32"), 4000000000ull);
    EXPECT_DOUBLE_EQ(rs->doubleForColumn("flt"), 2.5);
    // Each getter has its own way to say NULL: a null string or array, an invalid date or variant,
    // or a null pointer. Both columns must behave alike, because after storage nothing tells a
    // null string from an invalid variant.
    for (const char* nilColumn : {"nada", "nilString"}) {
        SCOPED_TRACE(nilColumn);
        EXPECT_TRUE(rs->columnIsNull(nilColumn));
        EXPECT_TRUE(rs->stringForColumn(nilColumn).isNull());
        EXPECT_TRUE(rs->dataForColumn(nilColumn).isNull());
        EXPECT_FALSE(rs->dateForColumn(nilColumn).isValid());
        EXPECT_EQ(rs->UTF8StringForColumnName(nilColumn), nullptr);
        EXPECT_FALSE(rs->objectForColumnName(nilColumn).isValid());
    }
    EXPECT_FALSE(rs->stringForColumn("emptyString").isNull());
    EXPECT_TRUE(rs->stringForColumn("emptyString").isEmpty());
    EXPECT_EQ(rs->stringForColumn("text"), QStringLiteral("h\u00e9llo"));
    EXPECT_STREQ(reinterpret_cast<const char*>(rs->UTF8StringForColumnName("text")), "h\xc3\xa9llo");
    // Generic access follows the storage class and not the type that was written: the int 42 comes
    // back as a 64-bit integer, and the date as a plain double, since SQLite has no date type. A
    // caller who wants a date must ask for one.
    EXPECT_EQ((*rs)["i"].typeId(), QMetaType::LongLong);
    EXPECT_EQ((*rs)["date"].typeId(), QMetaType::Double);
    EXPECT_EQ((*rs)["blob"].toByteArray(), bytes);
    EXPECT_EQ((*rs)[9].toString(), QStringLiteral("h\u00e9llo"));
    const QVariantMap row = rs->resultDictionary();
    // The dictionary holds an entry for each of the 14 columns, the two NULL ones included, so a
    // key that is absent means an unknown column and not a NULL value.
    EXPECT_EQ(row.size(), 14);
    EXPECT_EQ(row.value("i").toInt(), 42);
    EXPECT_FALSE(rs->next());
}

// Dates written by other tools as text or real seconds read back alike.
TEST_F(FMDatabaseTest, DatesReadFromRealOrText) {
    // The untyped column keeps the quoted number as text, so rows one and two reach the date
    // getter in two storage classes with the same meaning. The third row checks that NULL gives an
    // invalid date and not the start of the epoch.
    fmtest::sqliteCli(dbPath(), "create table d (v); insert into d values (1614834367.25), ('1614834367.25'), (NULL)");
    auto db = openDb(dbPath());
    auto rs = db->executeQuery(QStringLiteral("select v from d order by rowid"));
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->dateForColumnIndex(0), kDate);
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->dateForColumnIndex(0), kDate);
    ASSERT_TRUE(rs->next());
    EXPECT_FALSE(rs->dateForColumnIndex(0).isValid());
}

// With a date format set, dates are stored as GMT text and parsed back.
TEST_F(FMDatabaseTest, DateFormatterStoresText) {
    auto db = openDb(dbPath());
    db->setDateFormat(FMDatabase::storeableDateFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    ASSERT_TRUE(db->hasDateFormatter());
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table d (v)")));
    // The format has no fraction of a second, so the 250 ms are taken off first: 05:06:07.250
    // becomes 05:06:07.000 and can compare equal after reading. Passing the date in local time
    // makes the write convert to GMT, which the stored text then proves.
    const QDateTime local = kDate.toLocalTime().addMSecs(-250);
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into d values (?)"), local));
    EXPECT_EQ(fmtest::sqliteCli(dbPath(), "select typeof(v), v from d"), QStringLiteral("text|2021-03-04 05:06:07"));
    EXPECT_EQ(db->dateForQuery(QStringLiteral("select v from d")), local);
}

// GMT text is read as GMT under any local zone, also for the hour that the
// local clocks skip when they go forward.
TEST_F(FMDatabaseTest, DateTextReadsAsGmtUnderEveryLocalZone) {
    struct Case {
        const char* zone;
        const char* text;
        QDateTime expected;
    };
    // At 02:00 New York jumps to 03:00 on 14 March and Berlin does the same on 28 March, so 02:30
    // does not exist there as local time. On 31 October Berlin has 02:30 twice. Tokyo has no clock
    // change but a fixed nine-hour offset. Text read as local time would shift in each of these
    // cases.
    const Case cases[] = {
        {"America/New_York", "2021-03-14 02:30:00", QDateTime(QDate(2021, 3, 14), QTime(2, 30), QTimeZone::utc())},
        {"Europe/Berlin", "2021-03-28 02:30:00", QDateTime(QDate(2021, 3, 28), QTime(2, 30), QTimeZone::utc())},
        {"Europe/Berlin", "2021-10-31 02:30:00", QDateTime(QDate(2021, 10, 31), QTime(2, 30), QTimeZone::utc())},
        {"Asia/Tokyo", "2021-03-04 05:06:07", QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7), QTimeZone::utc())},
    };
    fmtest::sqliteCli(dbPath(), "create table d (v)");
    auto db = openDb(dbPath());
    db->setDateFormat(FMDatabase::storeableDateFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.text);
        const char* old = std::getenv("TZ");
        // The value is copied because setenv may overwrite or release the memory getenv pointed
        // to. After that, the pointer serves just to tell a variable that was set from one that
        // was missing, so the loop can restore it or unset it. The C library takes up the change
        // with tzset.
        const std::string previous = old ? old : "";
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        // The same text is checked by parsing it directly and then by storing and querying it, so
        // both ways to a date must agree. The row is deleted first, which leaves the query a
        // single value to return.
        EXPECT_EQ(db->dateFromString(QString::fromLatin1(c.text)), c.expected);
        ASSERT_TRUE(db->executeUpdate(QStringLiteral("delete from d")));
        ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into d values (?)"), QString::fromLatin1(c.text)));
        EXPECT_EQ(db->dateForQuery(QStringLiteral("select v from d")), c.expected);
        if (old)
            ::setenv("TZ", previous.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    EXPECT_FALSE(db->dateFromString(QStringLiteral("not a date")).isValid());
}

// Fewer values than parameters fail and log; extra values are ignored. Named
// arguments bind ":key".
TEST_P(FMDatabaseStatementTest, BindCountRules) {
    // The parameter selects cached or fresh statements. The file name ends in 1 or 0 to match, so
    // the two modes do not share a file.
    const bool caching = GetParam();
    const QString path = dbPath() + (caching ? "1" : "0");
    auto db = openDb(path);
    db->setShouldCacheStatements(caching);
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table t (a, b, c)")));
    const QString insert = QStringLiteral("insert into t values (?, ?, ?)");

    struct Case {
        QVariantList args;
        bool ok;
    };
    // The order matters when statements are cached, since the five runs share one SQL text: the
    // two failures come between good runs. Only three rows may result; of {4, 5, 6, 7} the 7 is
    // dropped, and {1, 2} must not store a row whose last column still holds the 3 of the run
    // before.
    const Case cases[] = {
        {{1, 2, 3}, true},    {{1, 2}, false},    {{}, false},
        {{4, 5, 6, 7}, true}, {{8, 9, 10}, true},  // a cached statement still works after a failed bind
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(db->executeUpdate(insert, c.args), c.ok) << c.args.size() << " values";
        // The message must be present exactly when the call fails, hence the comparison with
        // !c.ok. The log is emptied on each pass; without that, the message of an earlier failure
        // with the same count could stand in for a missing one.
        EXPECT_EQ(log.contains(QStringLiteral("Error: the bind count (%1) is not correct for the # of variables "
                                              "in the query (3) (%2) (executeUpdate)")
                                   .arg(c.args.size())
                                   .arg(insert)),
                  !c.ok);
    }
    EXPECT_EQ(fmtest::sqliteCli(path, "select a, b, c from t"), QStringLiteral("1|2|3\n4|5|6\n8|9|10"));

    // The variable list reads one value per parameter; extras are ignored.
    EXPECT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (?, ?, ?)"), 11, 12, 13, 14));
    EXPECT_FALSE(db->executeUpdate(QStringLiteral("insert into t values (?, ?, ?)"), 11, 12));

    log.clear();
    EXPECT_FALSE(db->executeQuery(QStringLiteral("select * from t where a = ? and b = ?"), 1));
    EXPECT_TRUE(
        log.contains(QStringLiteral("Error: the bind count is not correct for the # of variables (executeQuery)")));

    // By name: a missing key fails, an unknown key is logged and skipped.
    log.clear();
    const QString named = QStringLiteral("insert into t values (:a, :b, :c)");
    EXPECT_FALSE(db->executeUpdateWithParameterDictionary(named, {{"a", 1}, {"b", 2}}));
    // Four keys for three parameters still succeed, because d matches no parameter and does not
    // count. A rule that compared only the number of entries would wrongly accept three keys of
    // which one is misspelled.
    EXPECT_TRUE(db->executeUpdateWithParameterDictionary(named, {{"a", 20}, {"b", 21}, {"c", 22}, {"d", 0}}));
    EXPECT_TRUE(log.contains(QStringLiteral("Could not find index for d")));
    auto rs = db->executeQueryWithParameterDictionary(QStringLiteral("select b from t where a = :a"), {{"a", 20}});
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->intForColumn("b"), 21);
    rs->close();

    // Clearing the log here limits the next check to what close() reports. A statement that one of
    // the failed binds had left prepared would show up as leaked.
    log.clear();
    db->close();
    EXPECT_FALSE(log.contains(QStringLiteral("Closing leaked statement")));
}

// A value that SQLite refuses to bind (longer than its length limit) fails
// the statement instead of storing NULL or the previous run's value.
TEST_P(FMDatabaseStatementTest, RefusedBindingFailsTheStatement) {
    const bool caching = GetParam();
    const QString path = dbPath() + (caching ? "1" : "0");
    auto db = openDb(path);
    db->setShouldCacheStatements(caching);
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table t (a)")));
    // The limit belongs to this connection alone and is counted in bytes. Lowering it to 100 lets
    // a value of 1000 bytes trigger SQLITE_TOOBIG without allocating huge data, and the sqlite3
    // tool reading the file later is not affected.
    sqlite3_limit(db->sqliteHandle(), SQLITE_LIMIT_LENGTH, 100);
    const QString insert = QStringLiteral("insert into t values (?)");
    // This good run comes first so that a cached statement has an older value bound. If a refused
    // bind were overlooked, SQLite would keep that value or NULL, and the insert would add a
    // second row instead of failing.
    ASSERT_TRUE(db->executeUpdate(insert, QByteArray(10, 'a')));
    struct Case {
        QVariant value;
    };
    // Blob and text are both tried because SQLite binds them through different functions, and each
    // one's return code has to be checked. Queries are held to the same rule as updates.
    const Case cases[] = {{QByteArray(1000, 'x')}, {QString(1000, QLatin1Char('y'))}};
    for (const Case& c : cases) {
        log.clear();
        EXPECT_FALSE(db->executeUpdate(insert, c.value));
        EXPECT_EQ(db->lastErrorCode(), SQLITE_TOOBIG);
        EXPECT_TRUE(log.contains(QStringLiteral("DB Error: %1").arg(SQLITE_TOOBIG)));
        EXPECT_FALSE(db->executeQuery(QStringLiteral("select ? as v"), c.value));
    }
    EXPECT_EQ(fmtest::sqliteCli(path, "select count(*), typeof(a), length(a) from t"), QStringLiteral("1|blob|10"));
    EXPECT_TRUE(db->executeUpdate(insert, QByteArray(20, 'b')));
    db->close();
}

// A statement that does not compile fails with SQLite's message and code;
// errors while stepping are reported the same way.
TEST_F(FMDatabaseTest, ErrorsCarryMessageAndCode) {
    auto db = openDb(dbPath());
    EXPECT_FALSE(db->executeUpdate(QStringLiteral("selec 1")));
    EXPECT_EQ(db->lastErrorCode(), SQLITE_ERROR);
    EXPECT_TRUE(db->hadError());
    EXPECT_EQ(db->lastErrorMessage(), QStringLiteral("near \"selec\": syntax error"));
    // The whole log is compared, not searched, so this fixes the three lines, their order and the
    // absence of others. It works without a clear() because opening the database is expected to
    // log nothing.
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("DB Error: 1 \"near \"selec\": syntax error\""),
                                        QStringLiteral("DB Query: selec 1"), QStringLiteral("DB Path: ") + dbPath()}));
    const FMError error = db->lastError();
    EXPECT_EQ(error.domain, QStringLiteral("FMDatabase"));
    EXPECT_EQ(error.code, SQLITE_ERROR);
    EXPECT_FALSE(db->executeQuery(QStringLiteral("select * from missing")));

    // A failure while stepping: a constraint.
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table t (a unique)")));
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (?)"), 1));
    // The error state belongs to the latest call on the connection: the successful insert has
    // replaced the error of the missing table. Code that needs an error must read it before
    // running another statement.
    EXPECT_FALSE(db->hadError());
    log.clear();
    FMError stepError;
    // The error pointer stands between the SQL and the values to bind. The second 1 breaks the
    // unique rule, which shows up while stepping and not while compiling, so it takes a different
    // path from the syntax error above.
    EXPECT_FALSE(db->update(QStringLiteral("insert into t values (?)"), &stepError, 1));
    EXPECT_EQ(stepError.code, SQLITE_CONSTRAINT);
    EXPECT_TRUE(stepError.message.contains(QStringLiteral("UNIQUE constraint failed")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("Unknown error calling sqlite3_step (19: UNIQUE constraint failed: t.a) eu")));
    EXPECT_TRUE(log.contains(QStringLiteral("DB Query: insert into t values (?)")));
    FMError noError;
    EXPECT_TRUE(db->update(QStringLiteral("insert into t values (?)"), &noError, 2));
    EXPECT_TRUE(noError.isNull());

    // With logsErrors off the failures are silent.
    db->setLogsErrors(false);
    log.clear();
    // One failure comes from compiling and one from stepping, since each path does its own logging
    // and both must respect the switch. The calls still return false; just the messages are gone.
    EXPECT_FALSE(db->executeUpdate(QStringLiteral("selec 1")));
    EXPECT_FALSE(db->executeUpdate(QStringLiteral("insert into t values (?)"), 1));
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

// Statements on a closed connection or a failed open fail cleanly.
TEST_F(FMDatabaseTest, ClosedAndUnopenableConnections) {
    FMDatabase closed(dbPath());
    EXPECT_FALSE(closed.executeUpdate(QStringLiteral("create table t (a)")));
    EXPECT_FALSE(closed.executeQuery(QStringLiteral("select 1")));
    EXPECT_TRUE(log.contains(QStringLiteral("The FMDatabase %1 is not open.").arg(closed.description())));
    EXPECT_FALSE(closed.goodConnection());

    // SQLite creates a missing file but not missing folders, so this open fails with the system
    // error ENOENT.
    FMDatabase missingFolder(home.path() + QStringLiteral("/no/such/folder/x.db"));
    EXPECT_FALSE(missingFolder.open());
    EXPECT_TRUE(log.contains(QStringLiteral("error opening!: %1").arg(SQLITE_CANTOPEN)));
    EXPECT_FALSE(missingFolder.isOpen());
    // The open's failure stays readable: its code and the system's reason.
    EXPECT_EQ(missingFolder.lastErrorCode(), SQLITE_CANTOPEN);
    // An extended code keeps the primary code in its low eight bits and puts detail above them.
    // For example, 270 is 14 + 256, and 270 & 0xff gives 14, which is SQLITE_CANTOPEN. The mask
    // makes the check independent of which detail is reported.
    EXPECT_EQ(missingFolder.lastExtendedErrorCode() & 0xff, SQLITE_CANTOPEN);
    EXPECT_EQ(missingFolder.lastSystemErrno(), ENOENT);
    EXPECT_FALSE(missingFolder.executeQuery(QStringLiteral("select 1")));
    EXPECT_TRUE(missingFolder.close());

    FMDatabase readOnly(dbPath());
    // Opening read-only does not create a file. The same object can then be opened with other
    // flags, so a failed open must leave it in a state from which a new attempt works.
    EXPECT_FALSE(readOnly.openWithFlags(SQLITE_OPEN_READONLY));  // the file does not exist
    EXPECT_TRUE(readOnly.openWithFlags(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    EXPECT_TRUE(readOnly.open());  // already open
    EXPECT_TRUE(readOnly.goodConnection());
    EXPECT_FALSE(readOnly.setKey(QStringLiteral("k")));
    EXPECT_FALSE(readOnly.rekeyWithData(QByteArray("k")));
}

// The update handler hears of each change that failed, with its codes, and
// of each that reached the file: a commit, or a change outside a
// transaction; nothing of reads, of changes inside a transaction, or of a
// statement that changed nothing.
TEST_F(FMDatabaseTest, TheUpdateHandlerHearsOfFailedAndStoredChanges) {
    auto db = openDb(dbPath());
    QList<int> heard;
    db->setUpdateHandler([&heard](int code, int) { heard << code; });
    // Creating a table changes no rows, so the list stays empty; the insert after it adds the
    // first SQLITE_OK. The delete matches no row and the query only reads, so neither adds an
    // entry.
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table t (a)")));
    EXPECT_EQ(heard, QList<int>{});
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (?)"), 1));
    EXPECT_EQ(heard, QList<int>{SQLITE_OK});
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("delete from t where a = ?"), 99));
    ASSERT_TRUE(db->executeQuery(QStringLiteral("select a from t")));
    EXPECT_EQ(heard, QList<int>{SQLITE_OK});
    // Two inserts inside the transaction add nothing to the list, since they could still be rolled
    // back. The commit then adds one entry for both, which takes the list from one SQLITE_OK to
    // two.
    ASSERT_TRUE(db->beginTransaction());
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (?)"), 2));
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (?)"), 3));
    EXPECT_EQ(heard, QList<int>{SQLITE_OK});
    ASSERT_TRUE(db->commit());
    EXPECT_EQ(heard, (QList<int>{SQLITE_OK, SQLITE_OK}));
    heard.clear();

    log.clear();
    EXPECT_FALSE(db->executeUpdate(QStringLiteral("insert into nowhere values (1)")));
    // The second connection holds an exclusive lock, so the insert must give up with SQLITE_BUSY.
    // The retry timeout is cut to 0.1 seconds to keep that wait short. The unknown table before it
    // fails at compile time, which gives the first of the two expected codes.
    FMDatabase holder(dbPath());
    ASSERT_TRUE(holder.open());
    ASSERT_TRUE(holder.beginTransaction());
    db->setRetryTimeout(0.1);
    EXPECT_FALSE(db->executeUpdate(QStringLiteral("insert into t values (?)"), 4));
    ASSERT_TRUE(holder.rollback());
    EXPECT_EQ(heard, (QList<int>{SQLITE_ERROR, SQLITE_BUSY}));
}

// Names are found in any letter case; an unknown name warns and reads as
// index -1 (zero and nil values).
TEST_F(FMDatabaseTest, ColumnNamesIgnoreLetterCase) {
    auto db = openDb(dbPath());
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table t (FileName, Size)")));
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (?, ?)"), QStringLiteral("a.txt"), 12));
    auto rs = db->executeQuery(QStringLiteral("select * from t"));
    ASSERT_TRUE(rs && rs->next());
    for (const char* name : {"FileName", "filename", "FILENAME"}) {
        EXPECT_EQ(rs->columnIndexForName(name), 0) << name;
        EXPECT_EQ(rs->stringForColumn(name), QStringLiteral("a.txt")) << name;
    }
    EXPECT_EQ(rs->intForColumn("sIZE"), 12);
    EXPECT_EQ(rs->columnNameForIndex(0), QStringLiteral("FileName"));
    EXPECT_EQ(rs->columnCount(), 2);
    // Matching a name in another letter case is normal use and must not warn. This check has to
    // come before the unknown name below, which does log.
    EXPECT_TRUE(log.lines().isEmpty());

    EXPECT_EQ(rs->columnIndexForName("nope"), -1);
    // An unknown column gives the same 0 as a stored zero or a NULL, so the value alone does not
    // reveal a misspelled name. The index of -1 and the warning do.
    EXPECT_EQ(rs->intForColumn("nope"), 0);
    EXPECT_EQ(rs->longLongIntForColumn("nope"), 0);
    EXPECT_TRUE(rs->stringForColumn("nope").isNull());
    EXPECT_TRUE(rs->dataForColumn("nope").isNull());
    EXPECT_FALSE(rs->dateForColumn("nope").isValid());
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: I could not find the column named 'nope'.")));
}

// next() answering false closes the set; close() of the database closes the
// sets still open, and may be repeated.
TEST_P(FMDatabaseStatementTest, ResultSetsCloseWithTheirDatabase) {
    const bool caching = GetParam();
    const QString path = dbPath() + (caching ? "1" : "0");
    auto db = openDb(path);
    db->setShouldCacheStatements(caching);
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table t (a)")));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (?)"), i));

    auto finished = db->executeQuery(QStringLiteral("select a from t"));
    ASSERT_TRUE(finished);
    int rows = 0;
    while (finished->next()) ++rows;
    EXPECT_EQ(rows, 3);
    EXPECT_TRUE(finished->isClosed());
    EXPECT_FALSE(finished->hasAnotherRow());
    EXPECT_FALSE(db->hasOpenResultSets());

    // The same query twice at once: each set has its own statement.
    auto started = db->executeQuery(QStringLiteral("select a from t"));
    auto untouched = db->executeQuery(QStringLiteral("select a from t"));
    ASSERT_TRUE(started && untouched);
    // The two sets are stepped in turn. The first reaches value 1 while the second stays on 0. If
    // a cached statement were shared, the three next() calls would move one cursor through 0, 1
    // and 2, and both sets would read the same row.
    ASSERT_TRUE(started->next());
    ASSERT_TRUE(started->hasAnotherRow());
    ASSERT_TRUE(untouched->next());
    ASSERT_TRUE(started->next());
    EXPECT_EQ(started->intForColumn("a"), 1);
    EXPECT_EQ(untouched->intForColumn("a"), 0);
    EXPECT_TRUE(db->hasOpenResultSets());

    log.clear();
    // Two sets are still in the middle of their rows here. SQLite does not fully close a
    // connection while it has unfinished statements, so the sets have to give theirs up first.
    // Their parent pointer is cleared too, and later calls on them answer false or null.
    EXPECT_TRUE(db->close());
    EXPECT_FALSE(log.contains(QStringLiteral("Closing leaked statement")));
    EXPECT_FALSE(db->hasOpenResultSets());
    EXPECT_TRUE(started->isClosed());
    EXPECT_EQ(started->parentDB(), nullptr);
    EXPECT_FALSE(started->next());
    EXPECT_FALSE(untouched->next());
    EXPECT_TRUE(untouched->stringForColumn("a").isNull());
    EXPECT_TRUE(db->close());

    // The file is free again: another connection can take an exclusive lock.
    FMDatabase other(path);
    ASSERT_TRUE(other.open());
    // With no waiting allowed, a lock left behind by the closed connection would fail the next
    // line at once instead of being hidden by a retry.
    other.setRetryTimeout(0);
    EXPECT_TRUE(other.beginTransaction());
    EXPECT_TRUE(other.rollback());

    // A set may outlive its database object.
    ASSERT_TRUE(db->open());
    // The set stands on a row when its database is destroyed. Its next call must notice that the
    // parent is gone and return false, not step a statement that has already been finalized.
    auto orphan = db->executeQuery(QStringLiteral("select a from t"));
    ASSERT_TRUE(orphan && orphan->next());
    db.reset();
    EXPECT_FALSE(orphan->next());
}

// A null path is an in-memory database, an empty path a temporary one; each
// connection gets its own.
TEST_F(FMDatabaseTest, MemoryAndTemporaryDatabases) {
    const QString previous = QDir::currentPath();
    // Moving into the test folder is what makes the last check meaningful: if a null or empty path
    // were taken as a relative file name, the file would be created here and the folder listing
    // would show it.
    ASSERT_TRUE(QDir::setCurrent(home.path()));
    for (const QString& path : {QString(), QString("")}) {
        SCOPED_TRACE(path.isNull() ? "null path" : "empty path");
        auto first = openDb(path);
        auto second = openDb(path);
        // The path is kept as it was given, null or empty, because that difference selects the
        // kind of database. It must last beyond the first open, since the object is closed and
        // opened again below.
        EXPECT_EQ(first->databasePath().isNull(), path.isNull());
        ASSERT_TRUE(first->executeUpdate(QStringLiteral("create table t (a)")));
        ASSERT_TRUE(first->executeUpdate(QStringLiteral("insert into t values (?)"), QByteArray(1000, 'x')));
        EXPECT_EQ(first->dataForQuery(QStringLiteral("select a from t")).size(), 1000);
        EXPECT_TRUE(first->tableExists(QStringLiteral("t")));
        EXPECT_FALSE(second->tableExists(QStringLiteral("t")));
        // Closing ends the life of either kind of database, so the reopened connection starts
        // empty and table t is gone. The second connection shows the same separation while both
        // are open.
        first->close();
        ASSERT_TRUE(first->open());
        EXPECT_FALSE(first->tableExists(QStringLiteral("t")));
    }
    EXPECT_TRUE(QDir(home.path()).entryList(QDir::Files).isEmpty());
    QDir::setCurrent(previous);
}

// Every connection waits about five seconds for a lock before failing; a lock
// that lasts longer than the timeout fails the statement cleanly.
TEST_F(FMDatabaseTest, BusyTimeoutWaitsThenFailsCleanly) {
    fmtest::sqliteCli(dbPath(), "create table t (a)");
    FMDatabase holder(dbPath());
    ASSERT_TRUE(holder.open());

    // Default timeout: the holder commits a moment after our write started.
    auto db = openDb(dbPath());
    EXPECT_DOUBLE_EQ(db->busyTimeout(), 5.0);
    ASSERT_TRUE(holder.beginTransaction());
    ASSERT_TRUE(holder.executeUpdate(QStringLiteral("insert into t values (?)"), 1));
    // The lock is held for 200 ms, far below the five-second default, so the write must wait and
    // then succeed. The main thread leaves holder alone until join(), which keeps that connection
    // in use by one thread at a time.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder.commit();
    });
    EXPECT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (?)"), 2));
    releaser.join();
    EXPECT_EQ(fmtest::sqliteCli(dbPath(), "select a from t order by a"), QStringLiteral("1\n2"));

    // A short timeout and a lock held throughout: writes and reads fail.
    FMDatabase impatient(dbPath());
    impatient.setBusyTimeout(0.1);
    ASSERT_TRUE(impatient.open());
    // Compiling the insert needs the schema, and reading it needs access to the file. Were it
    // first read under the lock, the failure would come from compiling, and the sqlite3_step
    // message expected below would not appear.
    EXPECT_EQ(rowCount(impatient, "t"), 2);  // the schema is read before the lock
    ASSERT_TRUE(holder.beginTransaction());
    log.clear();
    EXPECT_FALSE(impatient.executeUpdate(QStringLiteral("insert into t values (?)"), 3));
    EXPECT_EQ(impatient.lastErrorCode(), SQLITE_BUSY);
    EXPECT_TRUE(log.contains(QStringLiteral("Unknown error calling sqlite3_step (5: database is locked) eu")));
    auto rs = impatient.executeQuery(QStringLiteral("select a from t"));
    // With the schema known, making the set only compiles the query and succeeds under the lock.
    // The lock is met when next() first reads, so a false from next() can mean an error as well as
    // the end of the rows.
    ASSERT_TRUE(rs);
    EXPECT_FALSE(rs->next());
    EXPECT_TRUE(rs->isClosed());
    EXPECT_TRUE(log.contains(QStringLiteral("Database busy")));
    ASSERT_TRUE(holder.rollback());
    // The connection is usable again once the lock is gone.
    EXPECT_TRUE(impatient.executeUpdate(QStringLiteral("insert into t values (?)"), 3));

    // A timeout given to an open connection with setRetryTimeout applies at once.
    FMDatabase late(dbPath());
    late.setBusyTimeout(0);
    ASSERT_TRUE(late.open());
    // The connection was opened with no waiting at all, so without this change the insert would
    // fail as soon as it met the lock. The final count of 4 is made up of the values 1 to 4 from
    // the whole test.
    late.setRetryTimeout(5);
    ASSERT_TRUE(holder.beginTransaction());
    std::thread releaser2([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder.commit();
    });
    EXPECT_TRUE(late.executeUpdate(QStringLiteral("insert into t values (?)"), 4));
    releaser2.join();
    EXPECT_EQ(rowCount(late, "t"), 4);
}

// A row-returning statement given to executeUpdate is a caller's mistake:
// logged and refused (and stopped in debug builds).
TEST_F(FMDatabaseTest, UpdateWithRowReturningStatementFails) {
    auto db = openDb(dbPath());
#ifdef QT_NO_DEBUG
    EXPECT_FALSE(db->executeUpdate(QStringLiteral("select 1")));
    EXPECT_TRUE(log.contains(QStringLiteral("A executeUpdate is being called with a query string 'select 1'")));
    FMError error;
    EXPECT_FALSE(db->update(QStringLiteral("select ?"), &error, 1));
    EXPECT_FALSE(error.isNull());
    // The refusal happens after the call has marked the connection as busy, so the mark has to be
    // taken back on this path too. If it stayed set, the create table below would be refused.
    EXPECT_FALSE(db->inUse());
    EXPECT_TRUE(db->executeUpdate(QStringLiteral("create table t (a)")));
    log.clear();
    db->close();
    EXPECT_FALSE(log.contains(QStringLiteral("Closing leaked statement")));
#else
    // The death test runs the statement in a child process, so the stop does not end the test run.
    // The empty pattern accepts whatever the child prints.
    EXPECT_DEATH(db->executeUpdate(QStringLiteral("select 1")), "");  // the log capture holds the text
#endif
}

// A second statement started while one is running is refused, from the same
// thread (an SQL function calling back) or from another thread.
TEST_F(FMDatabaseTest, SecondStatementWhileOneRunsIsRefused) {
    auto db = openDb(dbPath());
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table t (a)")));

    // Both flags start with the opposite of what is expected. If the SQL function were not called
    // at all, they would keep these values and the checks would fail.
    bool nestedUpdate = true;
    bool nestedQueryIsNull = false;
    db->makeFunctionNamed(QStringLiteral("reenter"), 0, [&](sqlite3_context* context, int, sqlite3_value**) {
        nestedUpdate = db->executeUpdate(QStringLiteral("insert into t values (99)"));
        nestedQueryIsNull = db->executeQuery(QStringLiteral("select 1")) == nullptr;
        sqlite3_result_int(context, 7);
    });
    // SQLite calls the function while this insert is being stepped, so the nested calls meet a
    // busy connection. They are refused, the outer insert goes on with the function's result, and
    // the table holds 7 but not 99.
    EXPECT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (reenter())")));
    EXPECT_FALSE(nestedUpdate);
    EXPECT_TRUE(nestedQueryIsNull);
    EXPECT_TRUE(log.contains(QStringLiteral("The FMDatabase %1 is currently in use.").arg(db->description())));
    EXPECT_EQ(fmtest::sqliteCli(dbPath(), "select a from t"), QStringLiteral("7"));

    std::promise<void> entered;
    std::promise<bool> otherThreadResult;
    // The result is read twice, in the SQL function and again at the end of the test. A plain
    // future allows one get(), so a shared one is needed.
    std::shared_future<bool> otherDone = otherThreadResult.get_future().share();
    // The two promises fix the order: the function signals that the insert is running, the other
    // thread then tries its own insert, and the function waits for the answer. The attempt must be
    // refused at once; if it waited for the connection, both threads would block each other. The
    // refusal makes the function return 0.
    db->makeFunctionNamed(QStringLiteral("wait_for_other"), 0, [&](sqlite3_context* context, int, sqlite3_value**) {
        entered.set_value();
        sqlite3_result_int(context, otherDone.get() ? 1 : 0);
    });
    std::thread other([&] {
        entered.get_future().wait();
        otherThreadResult.set_value(db->executeUpdate(QStringLiteral("insert into t values (100)")));
    });
    EXPECT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (wait_for_other())")));
    other.join();
    EXPECT_FALSE(otherDone.get());
    EXPECT_FALSE(db->inUse());
    // The two rows are 7 from the first part and 0 from the second; 99 and 100 were refused.
    EXPECT_EQ(rowCount(*db, "t"), 2);
}

// beginTransaction takes the database for itself at once; a deferred one lets
// readers in until it writes. The flag follows successful begins and ends.
TEST_F(FMDatabaseTest, TransactionsAreExclusiveAndTracked) {
    fmtest::sqliteCli(dbPath(), "create table t (a); insert into t values (1)");
    auto db = openDb(dbPath());
    FMDatabase reader(dbPath());
    // No waiting makes a locked read fail at once. Logging is turned off because these failures
    // are expected.
    reader.setBusyTimeout(0);
    ASSERT_TRUE(reader.open());
    reader.setLogsErrors(false);

    ASSERT_TRUE(db->beginTransaction());
    EXPECT_TRUE(db->inTransaction());
    // The table holds one row, so 0 here stands for the failed read and not for a count. That is
    // why the error code is checked right after it, before another query replaces it.
    EXPECT_EQ(reader.intForQuery(QStringLiteral("select count(*) from t")), 0);  // locked out
    EXPECT_EQ(reader.lastErrorCode(), SQLITE_BUSY);
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (?)"), 2));
    ASSERT_TRUE(db->rollback());
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(reader.intForQuery(QStringLiteral("select count(*) from t")), 1);

    ASSERT_TRUE(db->beginDeferredTransaction());
    EXPECT_TRUE(db->inTransaction());
    EXPECT_EQ(reader.intForQuery(QStringLiteral("select count(*) from t")), 1);
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (?)"), 2));
    ASSERT_TRUE(db->commit());
    EXPECT_FALSE(db->inTransaction());
    EXPECT_EQ(reader.intForQuery(QStringLiteral("select count(*) from t")), 2);

    EXPECT_FALSE(db->commit());  // nothing to commit
    EXPECT_FALSE(db->inTransaction());
    ASSERT_TRUE(db->beginTransaction());
    // The refused begin must leave the flag set, because the first transaction is still open.
    // Likewise, the failed commit above must not set it. Closing the database ends the open
    // transaction and clears it.
    EXPECT_FALSE(db->beginTransaction());  // no nesting
    EXPECT_TRUE(db->inTransaction());
    db->close();
    EXPECT_FALSE(db->inTransaction());
}

// Save points: names are quoted, and inSavePoint rolls back when asked.
TEST_F(FMDatabaseTest, SavePoints) {
    auto db = openDb(dbPath());
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table t (a)")));
    // The apostrophe would end a quoted name early unless it is doubled, as in 'it''s', so this
    // name fails if it is pasted into the SQL as it stands.
    const QString name = QStringLiteral("it's");
    FMError error;
    ASSERT_TRUE(db->startSavePointWithName(name, &error));
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (?)"), 1));
    // Rolling back to a save point undoes the insert but leaves the save point open, so the
    // release after it is still needed and must succeed.
    ASSERT_TRUE(db->rollbackToSavePointWithName(name, &error));
    ASSERT_TRUE(db->releaseSavePointWithName(name, &error));
    EXPECT_TRUE(error.isNull());
    EXPECT_FALSE(db->releaseSavePointWithName(QStringLiteral("unknown"), &error));
    EXPECT_EQ(error.code, SQLITE_ERROR);

    // Asking for a rollback is not an error, so the returned error is null in both calls. Value 2
    // is undone, 3 is kept, and 1 was rolled back earlier, which leaves the single row 3.
    EXPECT_TRUE(db->inSavePoint([&](bool* rollback) {
                      db->executeUpdate(QStringLiteral("insert into t values (?)"), 2);
                      *rollback = true;
                  }).isNull());
    EXPECT_TRUE(
        db->inSavePoint([&](bool*) { db->executeUpdate(QStringLiteral("insert into t values (?)"), 3); }).isNull());
    EXPECT_EQ(fmtest::sqliteCli(dbPath(), "select a from t"), QStringLiteral("3"));
}

// Values are always bound: text that looks like SQL stays text, also through
// the format forms.
TEST_F(FMDatabaseTest, ValuesAreBoundNeverPasted) {
    auto db = openDb(dbPath());
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table t (a, b)")));
    const QString hostile = QStringLiteral("x'); drop table t; --");
    // The %@ stands without quotes in the SQL because it becomes a bound parameter. The second
    // insert passes a value that itself contains a percent sign, which must be stored as data and
    // not be read as part of the format.
    ASSERT_TRUE(db->executeUpdateWithFormat(QStringLiteral("insert into t values (%@, %d)"), hostile, 5));
    ASSERT_TRUE(db->executeUpdateWithFormat(QStringLiteral("insert into t values (%@, %lld)"), QStringLiteral("100%"),
                                            qint64(6)));
    EXPECT_TRUE(db->tableExists(QStringLiteral("t")));
    EXPECT_EQ(db->stringForQuery(QStringLiteral("select a from t where b = ?"), 5), hostile);
    // In the format a doubled percent sign stands for one, so SQLite receives the pattern '%\%'
    // with a backslash as escape: any text that ends in a real percent sign. That matches "100%"
    // with b = 6 and not the other row.
    auto rs =
        db->executeQueryWithFormat(QStringLiteral("select b from t where a like '%%\\%%' escape '\\' and b > %d"), 0);
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->intForColumnIndex(0), 6);
    EXPECT_FALSE(rs->next());
}

// Cached statements are reused across runs with new values.
TEST_F(FMDatabaseTest, CachedStatementsAreReused) {
    auto db = openDb(dbPath());
    db->setShouldCacheStatements(true);
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table t (a)")));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (?)"), i));
    for (int i = 0; i < 5; ++i) {
        // The set is destroyed at the end of each pass, which frees the cached statement for the
        // next one. The fifth run therefore finds the same statement with a use count of 5; a new
        // one for each run would show a lower count.
        auto rs = db->executeQuery(QStringLiteral("select a from t where a = ?"), i);
        ASSERT_TRUE(rs && rs->next());
        EXPECT_EQ(rs->intForColumnIndex(0), i);
        if (i == 4) {
            EXPECT_EQ(rs->statement()->useCount(), 5);
        }
    }
    // After clearing, the query must compile anew. The rows are untouched, since the cache holds
    // statements and not data.
    db->clearCachedStatements();
    EXPECT_EQ(db->intForQuery(QStringLiteral("select count(*) from t")), 5);
}

// Text is stored as exactly the bytes of QString::toUtf8, whatever its length
// and wherever a letter beyond ASCII stands (short ASCII text takes a quicker
// road than the rest; a lone surrogate becomes "?" on both).
TEST_F(FMDatabaseTest, TextIsStoredAsItsUtf8) {
    // The letters run from '!' (33) to 'z' (122) and then repeat, so the text is plain ASCII
    // without a zero, and a missing or swapped stretch shows up in the comparison.
    auto ascii = [](int n) {
        QString s;
        for (int i = 0; i < n; ++i) s += QChar(u'!' + i % 90);
        return s;
    };
    auto with = [&](int n, int at, char16_t unit) {
        QString s = ascii(n);
        s[at] = QChar(unit);
        return s;
    };
    // Lengths lie on both sides of 8, 16 and 256, where code that works in blocks or with a fixed
    // buffer would go wrong first. Other letters stand at the start, at the end and next to those
    // borders. U+0080 is the first beyond ASCII, and U+00FF fits in one byte yet takes two in
    // UTF-8, so a test for eight bits would miss both.
    const QString texts[] = {
        QString(""),
        ascii(1),
        ascii(7),
        ascii(8),
        ascii(9),
        ascii(16),
        ascii(17),
        ascii(256),
        ascii(257),
        QString(QStringLiteral("a\0b").data(), 3),
        with(1, 0, u'\u00e9'),
        with(9, 0, u'\u00e9'),
        with(9, 7, u'\u0080'),
        with(17, 8, u'\u4e2d'),
        with(17, 16, u'\u00ff'),
        with(256, 255, u'\u00e9'),
        with(257, 3, u'\u00e9'),
        with(20, 19, u'\xd800'),
        with(20, 4, u'\xdc00'),
    };
    auto db = openDb(dbPath());
    ASSERT_TRUE(db->executeUpdate(QStringLiteral("create table t (n, v)")));
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(db->executeUpdate(QStringLiteral("delete from t")));
        ASSERT_TRUE(db->executeUpdate(QStringLiteral("insert into t values (?, ?)"), int(i), texts[i]));
        // The cast to blob returns the stored bytes themselves, so the check does not pass through
        // the layer's conversion back to a string. The typeof column makes sure the value was
        // still bound as text.
        auto rs = db->executeQuery(QStringLiteral("select typeof(v), cast(v as blob) from t"));
        ASSERT_TRUE(rs && rs->next());
        EXPECT_EQ(rs->stringForColumnIndex(0), QStringLiteral("text"));
        EXPECT_EQ(rs->dataForColumnIndex(1), texts[i].toUtf8());
    }
}

// Runs each parameterized test twice, and the function below names the runs: false gives a name
// ending in /Fresh and true one ending in /Cached, which is easier to read and filter than an
// index.
INSTANTIATE_TEST_SUITE_P(Statements, FMDatabaseStatementTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Cached") : std::string("Fresh");
                         });
