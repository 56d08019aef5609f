// What the damaged-store check costs a store's open at start: SQLite's quick
// check and the look at the tables and columns, on the transfer queue's
// TaskHistory.db and on a sync task's path table (six indexes), 100,000 rows
// each, against the sqlite3 command running "PRAGMA quick_check" on the same
// file. Ours: the thread's CPU time of the check on an open connection, and
// the wall time of the owner's whole open with it; the open as it was
// without the check (open, version, table made when missing) beside it. The
// tool: its CPU time as a finished child, its start included. The files live
// on tmpfs (/dev/shm where there is one) and are read once before timing, so
// the pages come from memory, as they do at most starts.
//
//   bench_store_check [--rounds N] [--quick]
#include "BenchSupport.h"

#include "shell/FMManagerSQLite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace vlmbench;

constexpr int kRows = 100000;

double median(std::vector<double> v) { return spreadOf(std::move(v)).median; }

bool fillTaskHistory(const QString& file) {
    std::unique_ptr<FMDatabase> db = FMManagerSQLite::openTaskHistoryDB(file);
    if (!db || !db->beginTransaction()) return false;
    db->setShouldCacheStatements(true);
    for (int i = 0; i < kRows; ++i) {
        const QString name = QStringLiteral("/home/user/Documents/folder %1/file number %2.bin").arg(i / 100).arg(i);
        if (!FMManagerSQLite::insertTaskListHistoryData(db.get(), i % 2, 0, name, QStringLiteral("\\Documents") + name,
                                                        1 << 20, 0, false, QString(""), QString(""), true, 0))
            return false;
    }
    return db->commit();
}

bool fillPathTable(const QString& file, const QString& table) {
    std::unique_ptr<FMDatabase> db = FMManagerSQLite::openSyncTaskPathDB(file, table);
    if (!db || !db->beginTransaction()) return false;
    for (int i = 0; i < kRows; ++i) {
        PathProperty p;
        p.setLocalPath(QStringLiteral("/home/user/Sync/folder %1/file number %2.bin").arg(i / 100).arg(i));
        p.setSvrPath(QStringLiteral("\\Sync\\folder %1\\file number %2.bin").arg(i / 100).arg(i));
        p.setSvrFileID(i + 1);
        p.setLocalFileID(i + 1);
        p.setCompareNumber(1);
        if (!FMManagerSQLite::insertPathAction(&p, db.get(), table)) return false;
    }
    return db->commit();
}

struct Store {
    const char* name;
    QString file;
    FMManagerSQLite::StoreLayout layout;
    std::function<std::unique_ptr<FMDatabase>(const QString&)> open;  // the owner's open, with the check
    std::function<void(FMDatabase*)> before;                          // what the open did without it
};

void run(const Options& options, const Store& store) {
    std::vector<double> check, openWith, openWithout, tool;
    for (int round = 0; round < options.rounds; ++round) {
        {
            std::unique_ptr<FMDatabase> db = FMManagerSQLite::openDatabase(store.file);
            const double t0 = threadCpuSeconds();
            const bool sound = FMManagerSQLite::isSoundStore(db.get(), store.layout);
            check.push_back(threadCpuSeconds() - t0);
            if (!sound) {
                std::printf("%s: the store reads as damaged\n", store.name);
                return;
            }
        }
        {
            const Clock::time_point t0 = Clock::now();
            std::unique_ptr<FMDatabase> db = store.open(store.file);
            openWith.push_back(secondsBetween(t0, Clock::now()));
        }
        {
            const Clock::time_point t0 = Clock::now();
            std::unique_ptr<FMDatabase> db = FMManagerSQLite::openDatabase(store.file);
            FMManagerSQLite::GetDBVersion(db.get());
            store.before(db.get());
            openWithout.push_back(secondsBetween(t0, Clock::now()));
        }
        const double c0 = childrenCpuSeconds();
        QByteArray out;
        if (timeCommand(QStringLiteral("sqlite3 -batch '%1' 'PRAGMA quick_check;'").arg(store.file), &out) < 0 ||
            out.trimmed() != "ok")
            return;
        tool.push_back(childrenCpuSeconds() - c0);
    }
    std::printf("%-28s check %7.1f ms (min %.1f, max %.1f)  sqlite3 quick_check %7.1f ms  ratio %.2f\n", store.name,
                median(check) * 1e3, *std::min_element(check.begin(), check.end()) * 1e3,
                *std::max_element(check.begin(), check.end()) * 1e3, median(tool) * 1e3, median(check) / median(tool));
    std::printf("%-28s open with the check %7.1f ms, the open without it %7.1f ms (wall)\n", "", median(openWith) * 1e3,
                median(openWithout) * 1e3);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QTemporaryDir dir(base + QStringLiteral("/bench_store_check-XXXXXX"));
    if (!dir.isValid()) return 1;
    printHeader("bench_store_check: the damaged-store check at open, 100,000 rows", options,
                "rounds of one call each (--seconds %1 unused): the check, the open with it, the open without it, "
                "the tool");
    const QString table = QStringLiteral("Sync task");
    const Store stores[] = {
        {"TaskHistory.db", dir.filePath(QStringLiteral("TaskHistory.db")), FMManagerSQLite::taskHistoryLayout(),
         &FMManagerSQLite::openTaskHistoryDB, [](FMDatabase* db) { FMManagerSQLite::createTaskListHistoryTable(db); }},
        {"path table (6 indexes)", dir.filePath(table + QStringLiteral(".db")), FMManagerSQLite::pathTableLayout(table),
         [table](const QString& path) { return FMManagerSQLite::openSyncTaskPathDB(path, table); },
         [table](FMDatabase* db) { FMManagerSQLite::createPathTable(db, table); }},
    };
    if (!fillTaskHistory(stores[0].file) || !fillPathTable(stores[1].file, table)) {
        std::printf("the stores could not be filled\n");
        return 1;
    }
    for (const Store& store : stores) {
        std::printf("%-28s %lld bytes\n", store.name, static_cast<long long>(QFileInfo(store.file).size()));
        run(options, store);
    }
    printFooter();
    return 0;
}
