// The panes' path questions to the sync task manager: 100,000 questions
// (half `IsSyncTaskPath`, half `canProceedUserAction`, local and server
// paths alike, a third of them outside every task) over 200 tasks, against
// python3 answering the same questions with prefix tests over the same
// roots (exact for local paths, lower-cased for server paths, a "/"
// boundary, the cache folder left out). Ours in the thread's CPU time,
// python3 by its own process_time around the questions. Ratio = ours / tool
// (questions per second); both must give the same number of YES answers.
// Then the due test of one scheduler cycle over the 200 tasks (nowDating of
// each, on a copy of the list), in microseconds (aim: below 5 ms).
//
//   bench_sync_paths [--rounds N] [--seconds S] [--quick]
#include "BenchSupport.h"

#include "sync/ManageSyncTask.h"
#include "sync/SyncPath.h"

#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kTasks = 200;
constexpr int kQuestions = 100'000;

QString localRoot(int i) { return QString::asprintf("/home/user/Sync/Folder%03d", i); }
QString serverRoot(int i) { return QString::asprintf("/My Documents/Sync/Folder%03d", i); }

// Question i: a path below task (i * 7) % 200, or (every third) a sibling
// that only shares a prefix; local for even i, server (in another case)
// for odd i.
QString question(int i) {
    const int t = (i * 7) % kTasks;
    const bool local = i % 2 == 0;
    QString root = local ? localRoot(t) : serverRoot(t).toUpper();
    if (i % 3 == 0) root += QLatin1Char('x');
    return root + QString::asprintf("/sub%02d/file%05d.txt", i % 13, i);
}

const char* kPython = R"(
import sys, time
n, tasks, cache = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
local = ['/home/user/Sync/Folder%03d' % i for i in range(tasks)]
server = [('/My Documents/Sync/Folder%03d' % i).lower() for i in range(tasks)]
def question(i):
    t = (i * 7) % tasks
    root = local[t] if i % 2 == 0 else ('/My Documents/Sync/Folder%03d' % t).upper()
    if i % 3 == 0:
        root += 'x'
    return root + '/sub%02d/file%05d.txt' % (i % 13, i)
qs = [question(i) for i in range(n)]
def holds(root, path):
    return path == root or path.startswith(root + '/')
t0 = time.process_time()
yes = 0
for i, q in enumerate(qs):
    if i % 2 == 0:
        roots, p = local, q
    else:
        roots, p = server, q.lower()
    for r in roots:
        if holds(r, p) and not holds(r + '/' + (cache if i % 2 == 0 else cache.lower()), p):
            yes += 1
            break
t1 = time.process_time()
print(yes, t1 - t0)
)";

int g_expectedYes = -1;

vlmbench::Sample ours(foldersync::ManageSyncTask& manager, const std::vector<QString>& questions) {
    const double t0 = vlmbench::threadCpuSeconds();
    int yes = 0;
    for (int i = 0; i < kQuestions; ++i) {
        const bool local = i % 2 == 0;
        // canProceedUserAction answers YES outside every task too: its YES
        // for a path inside counts only when IsSyncTaskPath says so.
        const bool inside = (i / 2) % 2 == 0 ? manager.IsSyncTaskPath(questions[size_t(i)], local)
                                             : manager.IsSyncTaskPath(questions[size_t(i)], local) &&
                                                   manager.canProceedUserAction(questions[size_t(i)], local);
        yes += inside ? 1 : 0;
    }
    const double t1 = vlmbench::threadCpuSeconds();
    if (g_expectedYes >= 0 && yes != g_expectedYes) return {-1, {}};
    return {double(kQuestions), t1 - t0};
}

vlmbench::Sample python(const QString& script) {
    QByteArray out;
    const QString command = QStringLiteral("python3 '%1' %2 %3 '%4'")
                                .arg(script)
                                .arg(kQuestions)
                                .arg(kTasks)
                                .arg(foldersync::SyncPath::cacheFolderName());
    if (vlmbench::timeCommand(command, &out) < 0) return {-1, {}};
    const QList<QByteArray> fields = out.trimmed().split(' ');
    if (fields.size() != 2) return {-1, {}};
    g_expectedYes = fields[0].toInt();
    return {double(kQuestions), fields[1].toDouble()};
}

}  // namespace

int main(int argc, char** argv) {
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("sync_paths.py"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly) || file.write(kPython) < 0) return 1;
    file.close();

    // The tasks as the list would load them, without path tables.
    foldersync::ManageSyncTask::setPathTablesForTesting(false);
    foldersync::ManageSyncTask manager;
    for (int i = 0; i < kTasks; ++i) {
        SyncTaskInfo info;
        info.setTaskName(QString::asprintf("Task %03d", i));
        info.setLocalPath(localRoot(i));
        info.setServerPath(serverRoot(i));
        info.setSchedule(SyncSchedule(i % 5));  // every kind in turn
        info.setMTaskState(4);
        info.setDating(QDateTime::currentDateTime().addDays(1));
        info.setBackupDate(QDateTime::currentDateTime().addDays(-1));
        info.setValidBeginDate(QDateTime::currentDateTime().addDays(-10));
        info.setValidEndDate(QDateTime::currentDateTime().addDays(10));
        manager.addTaskToList(info, 2);
    }
    for (const auto& task : manager.tasks()) task->setBStartRealTimeTaskByLogon(true);
    std::vector<QString> questions;
    questions.reserve(kQuestions);
    for (int i = 0; i < kQuestions; ++i) questions.push_back(question(i));

    vlmbench::printHeader("Sync path questions: 100,000 over 200 tasks; ours / python3 prefix tests", options);
    python(script);  // the expected answers first
    const vlmbench::Comparison c = vlmbench::compare(
        options, [&] { return ours(manager, questions); }, [&] { return python(script); });
    vlmbench::printComparison("IsSyncTaskPath / canProceedUserAction", c, vlmbench::Reading::Speed, 1e-3, "kq/s");

    // The due test of one scheduler cycle.
    std::vector<double> cycles;
    for (int round = 0; round < 50; ++round) {
        const double t0 = vlmbench::threadCpuSeconds();
        int due = 0;
        for (const auto& task : manager.tasks()) due += manager.nowDating(task) ? 1 : 0;
        const double t1 = vlmbench::threadCpuSeconds();
        if (due != 0) {
            std::printf("unexpected: %d tasks due\n", due);
            return 1;
        }
        cycles.push_back((t1 - t0) * 1e6);
    }
    const vlmbench::Spread s = vlmbench::spreadOf(cycles);
    std::printf("scheduler cycle, 200 tasks: min %.0f, median %.0f, max %.0f us (aim: below 5000 us)\n", s.min,
                s.median, s.max);
    vlmbench::printFooter();
    return 0;
}
