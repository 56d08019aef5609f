// The SQLite layer against the raw SQLite C interface doing the same work on
// the same machine: 100,000 inserts in transactions of 1,000 rows (with the
// statement cache and a reused raw statement; without, and a statement
// prepared per row), then 100,000 rows read back column by column by name.
// The databases live on tmpfs (/dev/shm when there is one), so that the
// layer's own cost is measured rather than the disk's. Both sides are timed
// in the CPU time of the thread doing the work, so that a busy machine does
// not count against one side. Ratios are the layer's time over the raw
// interface's (1.00: no overhead).
//
//   bench_sqlite [--rounds N] [--seconds S] [--quick]
#include "BenchSupport.h"

#include <FMDatabase.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <strings.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A whole multiple of kBatch, which the insert loops rely on: they commit only after the last row
// of a full batch. Row 99,999 leaves remainder 999 and closes the final transaction; with 100,500
// rows the last 500 would stay uncommitted.
constexpr int kRows = 100000;
constexpr int kBatch = 1000;
const char* const kCreate = "create table items (path text, size integer, mtime real, flag integer)";
// Both insert paths supply the four values in this order, so the raw bind indexes 1 to 4 follow
// the column list here.
const char* const kInsert = "insert into items (path, size, mtime, flag) values (?, ?, ?, ?)";
const char* const kSelect = "select path, size, mtime, flag from items";

// Spreads the files over 97 folder names while the file number keeps each path distinct: 100 gives
// folder3/file100.txt.
QString pathOf(int i) { return QStringLiteral("/Documents/Projects/folder%1/file%2.txt").arg(i % 97).arg(i); }

struct Row {
    QString path;
    qint64 size;
    double mtime;
    bool flag;
};

// Built once before any timing and shared by both sides, so making the strings is charged to
// neither. Row 5, for example, has size 20480, mtime 1600000001.25 and a false flag.
std::vector<Row> makeRows() {
    std::vector<Row> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) rows.push_back({pathOf(i), qint64(i) * 4096, 1.6e9 + i * 0.25, i % 3 == 0});
    return rows;
}

// --- raw C interface -------------------------------------------------------

sqlite3* rawOpen(const QString& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.toUtf8().constData(), &db);
    sqlite3_busy_timeout(db, 5000);
    // Expects a fresh file, since the table must not exist yet. The caller owns the returned
    // handle and closes it.
    sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    return db;
}

// With reusePrepared one statement serves every row and is reset between them; without it each row
// prepares and finalizes its own. Transactions open at rows 0, 1000, 2000 and commit after rows
// 999, 1999, 2999 in both modes.
void rawInsert(sqlite3* db, const std::vector<Row>& rows, bool reusePrepared) {
    sqlite3_stmt* stmt = nullptr;
    if (reusePrepared) sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr);
    for (int i = 0; i < kRows; ++i) {
        if (i % kBatch == 0) sqlite3_exec(db, "begin exclusive transaction", nullptr, nullptr, nullptr);
        if (!reusePrepared) sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr);
        const Row& row = rows[i];
        const QByteArray path = row.path.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy: a binding outlasts sqlite3_reset, while
        // this byte array dies at the end of the iteration.
        sqlite3_bind_text(stmt, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, row.size);
        sqlite3_bind_double(stmt, 3, row.mtime);
        sqlite3_bind_int(stmt, 4, row.flag ? 1 : 0);
        if (sqlite3_step(stmt) != SQLITE_DONE) std::fprintf(stderr, "raw insert failed\n");
        if (reusePrepared) {
            // A stepped statement must be reset before it accepts new bindings. The old ones need
            // no clearing, as the next row overwrites all four.
            sqlite3_reset(stmt);
        } else {
            sqlite3_finalize(stmt);
        }
        if (i % kBatch == kBatch - 1) sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr);
    }
    // The reused statement has to go before the caller's sqlite3_close, which refuses to close a
    // connection that still has statements.
    if (reusePrepared) sqlite3_finalize(stmt);
}

// Ignores case and returns the first match, or -1 when no column has the name.
int columnByName(sqlite3_stmt* stmt, const char* name) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i)
        if (strcasecmp(sqlite3_column_name(stmt, i), name) == 0) return i;
    return -1;
}

qint64 rawRead(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &stmt, nullptr);
    // The names are resolved once, ahead of the loop, whereas layerRead passes them for every row;
    // the read ratio therefore includes the layer's lookup by name.
    const int path = columnByName(stmt, "path"), size = columnByName(stmt, "size"), mtime = columnByName(stmt, "mtime"),
              flag = columnByName(stmt, "flag");
    // A checksum that makes every column count and lets the two readers be compared. Row 3 adds 37
    // for the path length, 12288, 1600000000 (the mtime's fraction is cut) and 1 for the flag:
    // 1600012326.
    qint64 check = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, path));
        // The text belongs to SQLite and is valid only until the next step, so it is copied into a
        // QString here. The byte count is asked for after the text, when it describes the UTF-8
        // form.
        const QString value = QString::fromUtf8(text, sqlite3_column_bytes(stmt, path));
        check += value.size() + sqlite3_column_int64(stmt, size) + qint64(sqlite3_column_double(stmt, mtime)) +
                 (sqlite3_column_int(stmt, flag) != 0);
    }
    sqlite3_finalize(stmt);
    return check;
}

// --- the layer ---------------------------------------------------------------

void layerInsert(FMDatabase& db, const std::vector<Row>& rows) {
    // Converted once, so the loop does not pay for it per row.
    const QString insert = QString::fromLatin1(kInsert);
    for (int i = 0; i < kRows; ++i) {
        if (i % kBatch == 0) db.beginTransaction();
        const Row& row = rows[i];
        if (!db.executeUpdate(insert, row.path, row.size, row.mtime, row.flag))
            std::fprintf(stderr, "layer insert failed\n");
        if (i % kBatch == kBatch - 1) db.commit();
    }
}

// Must add up the same terms as rawRead, or the comparison in main fails. A query without a result
// set skips the loop and returns 0, which cannot match the filled table's sum.
qint64 layerRead(FMDatabase& db) {
    const QString path = QStringLiteral("path"), size = QStringLiteral("size"), mtime = QStringLiteral("mtime"),
                  flag = QStringLiteral("flag");
    qint64 check = 0;
    auto rs = db.executeQuery(QString::fromLatin1(kSelect));
    while (rs && rs->next())
        check += rs->stringForColumn(path).size() + rs->longLongIntForColumn(size) +
                 qint64(rs->doubleForColumn(mtime)) + rs->boolForColumn(flag);
    return check;
}

}  // namespace

using namespace vlmbench;

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QTemporaryDir dir(base + QStringLiteral("/bench_sqlite-XXXXXX"));
    if (!dir.isValid()) return 1;
    const std::vector<Row> rows = makeRows();
    int file = 0;
    // The counter gives every run a new name, so the create statement never meets an existing
    // table.
    auto nextFile = [&] { return dir.path() + QStringLiteral("/bench%1.db").arg(file++); };

    printHeader(
        QStringLiteral("bench_sqlite: SQLite %1 through the layer and raw, %2 rows in transactions of %3, in %4")
            .arg(QString::fromLatin1(sqlite3_libversion()))
            .arg(kRows)
            .arg(kBatch)
            .arg(base)
            .toUtf8()
            .constData(),
        options);

    // Each call fills a fresh database file; only the inserts are timed.
    auto rawInserts = [&](bool reusePrepared) -> Side {
        // The flag is captured by value because the factory's parameter is gone by the time the
        // returned function runs; the references reach main's locals, which outlive it.
        return [&, reusePrepared]() -> Sample {
            const QString f = nextFile();
            sqlite3* db = rawOpen(f);
            const double t0 = threadCpuSeconds();
            rawInsert(db, rows, reusePrepared);
            const double t = threadCpuSeconds() - t0;
            sqlite3_close(db);
            QFile::remove(f);
            return {double(kRows), t};
        };
    };
    auto layerInserts = [&](bool cache) -> Side {
        return [&, cache]() -> Sample {
            const QString f = nextFile();
            // Kept outside the block so the time survives it, while the database object is
            // destroyed before its file is removed.
            double t = 0;
            {
                FMDatabase db(f);
                db.open();
                db.executeUpdate(QString::fromLatin1(kCreate));
                db.setShouldCacheStatements(cache);
                const double t0 = threadCpuSeconds();
                layerInsert(db, rows);
                t = threadCpuSeconds() - t0;
            }
            QFile::remove(f);
            return {double(kRows), t};
        };
    };
    printComparison("inserts, statement cache on / reused raw", compare(options, layerInserts(true), rawInserts(true)),
                    Reading::Cost, 1e-3, "krows/s");
    printComparison("inserts, cache off / raw prepare per row",
                    compare(options, layerInserts(false), rawInserts(false)), Reading::Cost, 1e-3, "krows/s");

    // Reads of one filled database, both sides checked against each other.
    const QString filled = nextFile();
    {
        // Filled through the raw interface alone, so what both readers see does not depend on the
        // layer's inserts.
        sqlite3* db = rawOpen(filled);
        rawInsert(db, rows, true);
        sqlite3_close(db);
    }
    sqlite3* rawDb = nullptr;
    sqlite3_open(filled.toUtf8().constData(), &rawDb);
    // Declared after the temporary folder and so destroyed before it, which means the folder is
    // deleted only once this object is gone.
    FMDatabase layerDb(filled);
    layerDb.open();
    // The reference sum, taken untimed; a later read on either side that differs from it reports
    // -1 instead of its row count.
    const qint64 expected = rawRead(rawDb);
    const Side rawReads = [&]() -> Sample {
        const double t0 = threadCpuSeconds();
        const bool same = rawRead(rawDb) == expected;
        return {same ? double(kRows) : -1, threadCpuSeconds() - t0};
    };
    const Side layerReads = [&]() -> Sample {
        const double t0 = threadCpuSeconds();
        const bool same = layerRead(layerDb) == expected;
        return {same ? double(kRows) : -1, threadCpuSeconds() - t0};
    };
    printComparison("reads by column name / raw by index", compare(options, layerReads, rawReads), Reading::Cost, 1e-3,
                    "krows/s");
    sqlite3_close(rawDb);
    printFooter();
    return 0;
}
