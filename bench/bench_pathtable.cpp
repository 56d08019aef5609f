// The application's statements on a sync task's path table of 100,000 rows
// against the same SQL run by the sqlite3 command on a copy of the file:
// the subtree update of compareNumber over 10, 1,000 and 50,000 rows, the
// subtree delete (rolled back after each run), the size sum of an action and
// 10,000 look-ups of a path. The files live on tmpfs (/dev/shm when there is
// one), so that the statements' own cost is measured rather than the disk's.
//
// Each side is timed by the CPU time of its statements: ours by the thread's
// CPU clock around the calls, the tool's by its own ".timer" (user + system
// of each statement; its start-up and its ".parameter" commands are not
// counted). The ratio is our time over the tool's (1.00: no overhead).
// First it prints the query plans of the subtree match with its escaped LIKE,
// from both sides.
//
//   bench_pathtable [--rounds N] [--seconds S] [--quick]
#include "BenchSupport.h"

#include "shell/FMManagerSQLite.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <time.h>

#include <cstdio>

namespace {

using namespace vlmbench;

const QString kTable = QStringLiteral("Sync task");
const QString kQuotedTable = QStringLiteral("\"Sync task\"");
constexpr int kRows = 100000;

// The subtrees: names holding "_" (a wildcard of LIKE) beside decoys that an
// unescaped pattern would also match.
const QString kSmall = QStringLiteral("/r/s_10");     // 10 rows below it
const QString kMiddle = QStringLiteral("/r/m_1000");  // 1,000
const QString kLarge = QStringLiteral("/r/b_50000");  // 50,000

QString rowPath(int i) {
    if (i < 50000) return kLarge + QStringLiteral("/d%1/f%2").arg(i / 100).arg(i);
    if (i < 51000) return kMiddle + QStringLiteral("/f%1").arg(i);
    if (i < 51010) return kSmall + QStringLiteral("/f%1").arg(i);
    if (i < 51020) return QStringLiteral("/r/sX10/f%1").arg(i);
    return QStringLiteral("/r/other/d%1/f%2").arg(i / 100).arg(i);
}

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QString likeBelow(const QString& path) {
    QString pattern;
    for (const QChar c : path) {
        if (c == QLatin1Char('^') || c == QLatin1Char('%') || c == QLatin1Char('_')) pattern += QLatin1Char('^');
        pattern += c;
    }
    return pattern + QStringLiteral("/%");
}

bool fill(const QString& file) {
    auto db = FMManagerSQLite::openDatabase(file);
    if (!db || !FMManagerSQLite::createPathTable(db.get(), kTable) || !db->beginTransaction()) return false;
    for (int i = 0; i < kRows; ++i) {
        PathProperty p;
        p.setLocalPath(rowPath(i));
        QString server = p.localPath();
        p.setSvrPath(server.replace(QLatin1Char('/'), QLatin1Char('\\')));
        p.setLocalFileID(quint64(i + 1));
        p.setSvrFileID(quint64(i + 1));
        p.setSvrFileSize(quint64(i) * 512);
        p.setLocalFileSize(quint64(i) * 512);
        p.setCompareNumber(1);
        p.setNActionType(i % 4);
        if (!FMManagerSQLite::insertPathAction(&p, db.get(), kTable)) return false;
    }
    return db->commit();
}

// The sqlite3 command on the file: the script's statements marked with a line
// "@" before them are timed; the CPU seconds of those (user + system), or -1.
double toolSeconds(const QString& file, const QString& script, int* timed = nullptr) {
    const QString scriptFile = file + QStringLiteral(".sql");
    QFile f(scriptFile);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
    f.write((QStringLiteral(".timer on\n.output /dev/null\n") + script).toUtf8());
    f.close();
    QByteArray out;
    if (timeCommand(QStringLiteral("sqlite3 -batch '%1' < '%2'").arg(file, scriptFile), &out) < 0) return -1;
    // The ".print @" lines go to /dev/null; the timer's lines come in
    // statement order, so the marks are counted in the script instead.
    const QStringList lines = script.split(QLatin1Char('\n'));
    QList<bool> marked;
    bool nextMarked = false;
    for (const QString& line : lines) {
        if (line == QLatin1String("-- @")) {
            nextMarked = true;
        } else if (!line.isEmpty() && !line.startsWith(QLatin1Char('.')) && !line.startsWith(QLatin1String("--"))) {
            marked << nextMarked;
            nextMarked = false;
        }
    }
    static const QRegularExpression timer(QStringLiteral("^Run Time: real [0-9.]+ user ([0-9.]+) sys ([0-9.]+)$"));
    double seconds = 0;
    int index = 0, counted = 0;
    for (const QByteArray& line : out.split('\n')) {
        const auto m = timer.match(QString::fromLatin1(line));
        if (!m.hasMatch()) continue;
        if (index < marked.size() && marked[index]) {
            seconds += m.captured(1).toDouble() + m.captured(2).toDouble();
            ++counted;
        }
        ++index;
    }
    if (index != marked.size()) {
        std::fprintf(stderr, "sqlite3 timed %d statements, the script has %lld\n", index, qlonglong(marked.size()));
        return -1;
    }
    if (timed) *timed = counted;
    return seconds;
}

QString param(int index, const QString& value) {
    return QStringLiteral(".parameter set ?%1 '%2'\n").arg(index).arg(value);
}
QString param(int index, qint64 value) { return QStringLiteral(".parameter set ?%1 %2\n").arg(index).arg(value); }

const QString kUpdate =
    QStringLiteral("update %1 set compareNumber=? where (LocalPath like ? escape '^' or LocalPath=?);")
        .arg(QStringLiteral("\"Sync task\""));
const QString kDelete = QStringLiteral("delete from %1 where (LocalPath like ? escape '^' or LocalPath=?);")
                            .arg(QStringLiteral("\"Sync task\""));
const QString kSum =
    QStringLiteral("select sum(LocalFileSize) from %1 where ActionType=?;").arg(QStringLiteral("\"Sync task\""));
const QString kLookUp = QStringLiteral("select * from %1 where LocalPath = ?;").arg(QStringLiteral("\"Sync task\""));

// Subtree update of compareNumber, `calls` times per sample.
std::pair<Side, Side> updateSides(FMDatabase* ours, const QString& toolFile, const QString& subtree, int calls) {
    auto n = std::make_shared<qint64>(2);
    const Side mine = [=]() -> Sample {
        const double t0 = threadSeconds();
        for (int i = 0; i < calls; ++i)
            if (!FMManagerSQLite::updateCompareNumber(ours, kTable, subtree, ++*n, true)) return {-1, {}};
        return {double(calls), threadSeconds() - t0};
    };
    const Side tool = [=]() -> Sample {
        QString script = param(2, likeBelow(subtree)) + param(3, subtree);
        for (int i = 0; i < calls; ++i)
            script += param(1, ++*n) + QStringLiteral("-- @\n") + kUpdate + QLatin1Char('\n');
        const double s = toolSeconds(toolFile, script);
        return {s < 0 ? -1 : double(calls), s};
    };
    return {mine, tool};
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    QTemporaryDir dir(base + QStringLiteral("/bench_pathtable-XXXXXX"));
    const QString filled = dir.path() + QStringLiteral("/filled.db");
    const QString oursFile = dir.path() + QStringLiteral("/ours.db");
    const QString toolFile = dir.path() + QStringLiteral("/tool.db");
    if (!fill(filled) || !QFile::copy(filled, oursFile) || !QFile::copy(filled, toolFile)) {
        std::fprintf(stderr, "could not make the path table\n");
        return 1;
    }
    printHeader("Path table of 100,000 rows: the application's statements / the sqlite3 command, CPU time", options);

    auto db = FMManagerSQLite::openDatabase(oursFile);
    if (!db) return 1;

    // The plans of the subtree match, with the values bound.
    std::printf("query plan of the subtree update (ours):\n");
    auto plan = db->executeQuery(QStringLiteral("EXPLAIN QUERY PLAN ") + kUpdate.chopped(1),
                                 QVariantList{1, likeBelow(kMiddle), kMiddle});
    while (plan && plan->next())
        std::printf("  %s\n", plan->stringForColumn(QStringLiteral("detail")).toUtf8().constData());
    plan.reset();
    QByteArray toolPlan;
    const QString planScript = dir.path() + QStringLiteral("/plan.sql");
    {
        QFile f(planScript);
        f.open(QIODevice::WriteOnly);
        f.write((param(1, 1) + param(2, likeBelow(kMiddle)) + param(3, kMiddle) +
                 QStringLiteral("EXPLAIN QUERY PLAN ") + kUpdate + QLatin1Char('\n'))
                    .toUtf8());
    }
    timeCommand(QStringLiteral("sqlite3 -batch '%1' < '%2'").arg(toolFile, planScript), &toolPlan);
    std::printf("query plan of the subtree update (sqlite3):\n%s", toolPlan.constData());

    for (const auto& [what, subtree, calls] : {std::tuple{"update compareNumber, subtree of 10 rows", kSmall, 200},
                                               std::tuple{"update compareNumber, subtree of 1,000 rows", kMiddle, 20},
                                               std::tuple{"update compareNumber, subtree of 50,000 rows", kLarge, 2}}) {
        const auto [mine, tool] = updateSides(db.get(), toolFile, subtree, calls);
        printComparison(what, compare(options, mine, tool), Reading::Cost, 1, "stmt/s");
    }

    {
        // Deletes are rolled back after each one; only the delete is timed.
        constexpr int calls = 5;
        const Side mine = [&]() -> Sample {
            double spent = 0;
            for (int i = 0; i < calls; ++i) {
                if (!db->beginTransaction()) return {-1, {}};
                const double t0 = threadSeconds();
                const bool ok = FMManagerSQLite::deletePathsByPath(db.get(), kTable, kMiddle, true);
                spent += threadSeconds() - t0;
                if (!ok || db->changes() != 1000 || !db->rollback()) return {-1, {}};
            }
            return {double(calls), spent};
        };
        const Side tool = [&]() -> Sample {
            QString script = param(1, likeBelow(kMiddle)) + param(2, kMiddle);
            for (int i = 0; i < calls; ++i)
                script += QStringLiteral("BEGIN EXCLUSIVE;\n-- @\n") + kDelete + QStringLiteral("\nROLLBACK;\n");
            const double s = toolSeconds(toolFile, script);
            return {s < 0 ? -1 : double(calls), s};
        };
        printComparison("deletePathsByPath, subtree of 1,000 rows", compare(options, mine, tool), Reading::Cost, 1,
                        "stmt/s");
    }

    {
        constexpr int calls = 5;
        const Side mine = [&]() -> Sample {
            const double t0 = threadSeconds();
            for (int i = 0; i < calls; ++i)
                if (FMManagerSQLite::getTransferTotalSizeByAction(db.get(), 2, kTable) <= 0) return {-1, {}};
            return {double(calls), threadSeconds() - t0};
        };
        const Side tool = [&]() -> Sample {
            QString script = param(1, 2);
            for (int i = 0; i < calls; ++i) script += QStringLiteral("-- @\n") + kSum + QLatin1Char('\n');
            const double s = toolSeconds(toolFile, script);
            return {s < 0 ? -1 : double(calls), s};
        };
        printComparison("getTransferTotalSizeByAction", compare(options, mine, tool), Reading::Cost, 1, "stmt/s");
    }

    {
        constexpr int lookUps = 10000;
        QStringList paths;
        for (int i = 0; i < lookUps; ++i) paths << rowPath(int((quint64(i) * 7919u) % kRows));
        const Side mine = [&]() -> Sample {
            const double t0 = threadSeconds();
            for (const QString& path : paths)
                if (!FMManagerSQLite::checkPathExitByPath(db.get(), path, kTable, true)) return {-1, {}};
            return {double(lookUps), threadSeconds() - t0};
        };
        QString script;
        for (const QString& path : paths)
            script += param(1, path) + QStringLiteral("-- @\n") + kLookUp + QLatin1Char('\n');
        const Side tool = [&]() -> Sample {
            const double s = toolSeconds(toolFile, script);
            return {s < 0 ? -1 : double(lookUps), s};
        };
        printComparison("checkPathExitByPath, 10,000 look-ups", compare(options, mine, tool), Reading::Cost, 1e-3,
                        "k/s");
    }
    printFooter();
    return 0;
}
