// The stored task list: storeTaskList of 10,000 and 100,000 rows (one
// transaction rewriting "TaskHistory") against the sqlite3 command importing
// the same rows in one transaction into the same schema; loadTaskList of
// them against sqlite3 selecting them. Ours is timed in the thread's CPU
// time, sqlite3 by its CPU time as a finished child (its start and the
// parsing of its script counted). Ratio = ours / tool (rows per second).
// Then the wall time taskInfoLock is held by one store (the whole store:
// nothing is added, handed out or ended meanwhile). The files live on tmpfs
// where there is one.
//
//   bench_task_store [--rounds N] [--seconds S] [--quick]
#include "BenchSupport.h"

#include "queue/FMTaskListController.h"
#include "shell/FMGlobalFunction.h"

#include <TransferApiUtil.h>

#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QString localPath(int i) { return QString::asprintf("/home/user/Documents/Project%02d/file%06d.dat", i % 97, i); }
QString serverPath(int i) { return QString::asprintf("/My Documents/Backup%02d/file%06d.dat", i % 53, i); }

void fill(queue::FMTaskListController& list, int rows) {
    for (int i = 0; i < rows; ++i)
        list.addTasklistInfo(i % 2, queue::kTaskModePlain, localPath(i), serverPath(i), quint64(1000 + i), false,
                             QString(""), QString(""));
}

// The tool's script: the same rows into the same table, in one transaction.
QString importScript(const QString& dir, int rows) {
    const QString path = dir + QStringLiteral("/import%1.sql").arg(rows);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    QByteArray sql = "PRAGMA synchronous = OFF;\nBEGIN EXCLUSIVE;\ndelete from TaskHistory;\n";
    for (int i = 0; i < rows; ++i)
        sql += QStringLiteral(
                   "insert into TaskHistory (TaskType, TaskMode, ServerPath, LocalPath, ToatlSize, SentSize, "
                   "IsFolder, ShareName, CutFolder, ValidItem, PathHierarchy) values (%1, 0, '%2', '%3', "
                   "%4, 0, 0, '', '', 1, 0);\n")
                   .arg(i % 2)
                   .arg(serverPath(i), localPath(i))
                   .arg(1000 + i)
                   .toUtf8();
    sql += "COMMIT;\n";
    f.write(sql);
    return path;
}

// sqlite3 running a script on the file, its output dropped.
vlmbench::Sample tool(const QString& db, const QString& script) {
    const double before = vlmbench::childrenCpuSeconds();
    if (vlmbench::timeCommand(QStringLiteral("sqlite3 -batch '%1' < '%2' > /dev/null").arg(db, script)) < 0)
        return {-1, {}};
    return {1, vlmbench::childrenCpuSeconds() - before};
}

}  // namespace

int main(int argc, char** argv) {
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    QString base = QStringLiteral("/dev/shm");
    if (!QFileInfo(base).isWritable()) base = QDir::tempPath();
    QTemporaryDir dir(base + QStringLiteral("/bench_task_store-XXXXXX"));
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    qputenv("HOME", dir.path().toUtf8());
    TransferApiUtil::shareTransferApiUtil().setCustomerID(QStringLiteral("4242"));
    const QString ours = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("TaskHistory"));
    const QString toolDb = dir.path() + QStringLiteral("/tool.db");

    // The store's log lines would be timed with it.
    QLoggingCategory::setFilterRules(QStringLiteral("vlm.app.queue.info=false"));
    vlmbench::printHeader("Stored task list: ours / sqlite3", options);
    for (int rows : {10'000, 100'000}) {
        queue::FMTaskListController list;
        list.loadTaskList();
        fill(list, rows);
        QFile::remove(toolDb);
        if (!list.storeTaskList() || !QFile::copy(ours, toolDb)) {
            std::printf("could not prepare the stores of %d rows\n", rows);
            return 1;
        }
        const QString script = importScript(dir.path(), rows);
        const QString selectScript = dir.path() + QStringLiteral("/select.sql");
        QFile s(selectScript);
        if (!s.open(QIODevice::WriteOnly) || s.write("select * from TaskHistory;\n") < 0) return 1;
        s.close();

        const auto store = vlmbench::compare(
            options,
            [&] {
                const double t0 = vlmbench::threadCpuSeconds();
                if (!list.storeTaskList()) return vlmbench::Sample{-1, {}};
                return vlmbench::Sample{double(rows), vlmbench::threadCpuSeconds() - t0};
            },
            [&] {
                vlmbench::Sample sample = tool(toolDb, script);
                if (sample.units > 0) sample.units = rows;
                return sample;
            });
        vlmbench::printComparison(QStringLiteral("store %1 rows").arg(rows).toUtf8().constData(), store,
                                  vlmbench::Reading::Speed, 1e-3, "krows/s");
        const auto load = vlmbench::compare(
            options,
            [&] {
                queue::FMTaskListController loaded;
                const double t0 = vlmbench::threadCpuSeconds();
                loaded.loadTaskList();
                const double t1 = vlmbench::threadCpuSeconds();
                if (loaded.getTaskCount() != rows) return vlmbench::Sample{-1, {}};
                return vlmbench::Sample{double(rows), t1 - t0};
            },
            [&] {
                vlmbench::Sample sample = tool(toolDb, selectScript);
                if (sample.units > 0) sample.units = rows;
                return sample;
            });
        vlmbench::printComparison(QStringLiteral("load %1 rows").arg(rows).toUtf8().constData(), load,
                                  vlmbench::Reading::Speed, 1e-3, "krows/s");
        // The rows' lock is held for the whole store.
        const auto t0 = vlmbench::Clock::now();
        list.storeTaskList();
        std::printf("taskInfoLock held by one store of %d rows: %.1f ms (wall)\n", rows,
                    vlmbench::secondsBetween(t0, vlmbench::Clock::now()) * 1000);
    }
    vlmbench::printFooter();
    return 0;
}
