// The SQLite layer against the raw SQLite C interface doing the same work on
// the same machine: 100,000 inserts in transactions of 1,000 rows, then
// 100,000 rows read back column by column by name. Prints times and ratios
// (layer / raw; 1.00 means no overhead).
#include <FMDatabase.h>

#include <QByteArray>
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

constexpr int kRows = 100000;
constexpr int kBatch = 1000;
constexpr int kRuns = 7;
const char* const kCreate = "create table items (path text, size integer, mtime real, flag integer)";
const char* const kInsert = "insert into items (path, size, mtime, flag) values (?, ?, ?, ?)";
const char* const kSelect = "select path, size, mtime, flag from items";

QString pathOf(int i) { return QStringLiteral("/Documents/Projects/folder%1/file%2.txt").arg(i % 97).arg(i); }

struct Row {
    QString path;
    qint64 size;
    double mtime;
    bool flag;
};

std::vector<Row> makeRows() {
    std::vector<Row> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) rows.push_back({pathOf(i), qint64(i) * 4096, 1.6e9 + i * 0.25, i % 3 == 0});
    return rows;
}

double millis(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// --- raw C interface -------------------------------------------------------

sqlite3* rawOpen(const QString& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.toUtf8().constData(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    return db;
}

void rawInsert(sqlite3* db, const std::vector<Row>& rows, bool reusePrepared) {
    sqlite3_stmt* stmt = nullptr;
    if (reusePrepared) sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr);
    for (int i = 0; i < kRows; ++i) {
        if (i % kBatch == 0) sqlite3_exec(db, "begin exclusive transaction", nullptr, nullptr, nullptr);
        if (!reusePrepared) sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr);
        const Row& row = rows[i];
        const QByteArray path = row.path.toUtf8();
        sqlite3_bind_text(stmt, 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, row.size);
        sqlite3_bind_double(stmt, 3, row.mtime);
        sqlite3_bind_int(stmt, 4, row.flag ? 1 : 0);
        if (sqlite3_step(stmt) != SQLITE_DONE) std::fprintf(stderr, "raw insert failed\n");
        if (reusePrepared) {
            sqlite3_reset(stmt);
        } else {
            sqlite3_finalize(stmt);
        }
        if (i % kBatch == kBatch - 1) sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr);
    }
    if (reusePrepared) sqlite3_finalize(stmt);
}

int columnByName(sqlite3_stmt* stmt, const char* name) {
    for (int i = 0; i < sqlite3_column_count(stmt); ++i)
        if (strcasecmp(sqlite3_column_name(stmt, i), name) == 0) return i;
    return -1;
}

qint64 rawRead(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &stmt, nullptr);
    const int path = columnByName(stmt, "path"), size = columnByName(stmt, "size"), mtime = columnByName(stmt, "mtime"),
              flag = columnByName(stmt, "flag");
    qint64 check = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, path));
        const QString value = QString::fromUtf8(text, sqlite3_column_bytes(stmt, path));
        check += value.size() + sqlite3_column_int64(stmt, size) + qint64(sqlite3_column_double(stmt, mtime)) +
                 (sqlite3_column_int(stmt, flag) != 0);
    }
    sqlite3_finalize(stmt);
    return check;
}

// --- the layer ---------------------------------------------------------------

void layerInsert(FMDatabase& db, const std::vector<Row>& rows) {
    const QString insert = QString::fromLatin1(kInsert);
    for (int i = 0; i < kRows; ++i) {
        if (i % kBatch == 0) db.beginTransaction();
        const Row& row = rows[i];
        if (!db.executeUpdate(insert, row.path, row.size, row.mtime, row.flag))
            std::fprintf(stderr, "layer insert failed\n");
        if (i % kBatch == kBatch - 1) db.commit();
    }
}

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

int main() {
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    const std::vector<Row> rows = makeRows();
    int file = 0;
    auto nextFile = [&] { return dir.path() + QStringLiteral("/bench%1.db").arg(file++); };

    std::vector<double> rawPrepared, rawEach, layerCached, layerFresh, rawReads, layerReads;
    qint64 rawCheck = 0, layerCheck = 0;
    for (int run = 0; run < kRuns; ++run) {
        {
            const QString f = nextFile();
            sqlite3* db = rawOpen(f);
            rawPrepared.push_back(millis([&] { rawInsert(db, rows, true); }));
            rawReads.push_back(millis([&] { rawCheck = rawRead(db); }));
            sqlite3_close(db);
        }
        {
            const QString f = nextFile();
            sqlite3* db = rawOpen(f);
            rawEach.push_back(millis([&] { rawInsert(db, rows, false); }));
            sqlite3_close(db);
        }
        {
            FMDatabase db(nextFile());
            db.open();
            db.executeUpdate(QString::fromLatin1(kCreate));
            db.setShouldCacheStatements(true);
            layerCached.push_back(millis([&] { layerInsert(db, rows); }));
            layerReads.push_back(millis([&] { layerCheck = layerRead(db); }));
        }
        {
            FMDatabase db(nextFile());
            db.open();
            db.executeUpdate(QString::fromLatin1(kCreate));
            layerFresh.push_back(millis([&] { layerInsert(db, rows); }));
        }
    }
    if (rawCheck != layerCheck) {
        std::fprintf(stderr, "read results differ: %lld vs %lld\n", rawCheck, layerCheck);
        return 1;
    }

    std::printf("SQLite %s, %d rows, transactions of %d, median of %d runs\n", sqlite3_libversion(), kRows, kBatch,
                kRuns);
    // Runs were interleaved; the ratio is the median of the per-run ratios,
    // which keeps changes in disk load out of it.
    auto line = [](const char* what, const std::vector<double>& layer, const std::vector<double>& raw) {
        std::vector<double> ratios;
        for (size_t i = 0; i < layer.size(); ++i) ratios.push_back(layer[i] / raw[i]);
        std::printf("%-52s layer %8.1f ms  raw %8.1f ms  ratio %.2f\n", what, median(layer), median(raw),
                    median(ratios));
    };
    line("inserts, statement cache on / raw reused statement", layerCached, rawPrepared);
    line("inserts, statement cache off / raw prepare per row", layerFresh, rawEach);
    line("reads by column name / raw by looked-up index", layerReads, rawReads);
    return 0;
}
