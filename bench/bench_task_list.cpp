// The transfer queue's task list with 100,000 rows: adding them (each add
// checks the pair rule), handing every row out and ending each with success
// (removal by index), against python3 doing the same over a dict keyed by
// the same lower-cased pairs, with an ordered waiting queue per direction.
// Paths are 60 to 90 characters. Ours is timed in the thread's CPU time,
// python3 by its own process_time around the work (its start not counted).
// Ratio = ours / tool (rows per second). Then the resident memory that
// 100,000 waiting rows add to the process (VmRSS before and after).
//
//   bench_task_list [--rounds N] [--seconds S] [--quick]
#include "BenchSupport.h"

#include "queue/FMTaskListController.h"

#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kRows = 100'000;

// The same path rule as the python side: a stem padded with 'x' to a
// length of 60 to 90 characters.
QString padded(QString stem, int length) {
    while (stem.size() < length) stem += QLatin1Char('x');
    return stem;
}
QString localPath(int i) {
    return padded(QString::asprintf("/home/user/Documents/Project%02d/file%06d_", i % 97, i), 60 + (i * 7919) % 31);
}
QString serverPath(int i) {
    return padded(QString::asprintf("/My Documents/Backup%02d/File%06d_", i % 53, i), 60 + (i * 104729) % 31);
}

const char* kPython = R"(
import sys, time
from collections import deque
n = int(sys.argv[1])
def padded(stem, length):
    return stem + 'x' * max(0, length - len(stem))
pairs = [(padded('/home/user/Documents/Project%02d/file%06d_' % (i % 97, i), 60 + (i * 7919) % 31),
          padded('/My Documents/Backup%02d/File%06d_' % (i % 53, i), 60 + (i * 104729) % 31)) for i in range(n)]
t0 = time.process_time()
rows, waiting, index = {}, (deque(), deque()), 0
for i, (local, server) in enumerate(pairs):
    key = (local + '\n' + server).lower()
    if key in rows:
        continue
    row = [i % 2, 0, index, local, server, 1000 + i]
    rows[key] = row
    waiting[row[0]].append(key)
    index += 1
done = 0
for t in (0, 1):
    while waiting[t]:
        key = waiting[t].popleft()
        row = rows[key]
        row[1] = 2
        del rows[key]
        done += 1
t1 = time.process_time()
print(done, t1 - t0)
)";

vlmbench::Sample ours() {
    std::vector<std::pair<QString, QString>> pairs;
    pairs.reserve(kRows);
    for (int i = 0; i < kRows; ++i) pairs.emplace_back(localPath(i), serverPath(i));
    queue::FMTaskListController list;
    const double t0 = vlmbench::threadCpuSeconds();
    for (int i = 0; i < kRows; ++i)
        list.addTasklistInfo(i % 2, queue::kTaskModePlain, pairs[size_t(i)].first, pairs[size_t(i)].second,
                             quint64(1000 + i), false, QString(""), QString(""));
    int done = 0;
    for (int type : {queue::kTaskDownload, queue::kTaskUpload}) {
        while (const auto info = list.getNextTransferItem(type)) {
            const queue::TaskRow row = list.findTaskInfoAndRemove(info->index());
            list.modifyRemainByte(row->totalSize(), false, type, true);
            list.modifyRemainByte(row->totalSize(), false, type, false);
            ++done;
        }
    }
    const double t1 = vlmbench::threadCpuSeconds();
    if (done != kRows || list.getTaskCount() != 0) return {-1, {}};
    return {double(done), t1 - t0};
}

vlmbench::Sample python(const QString& script) {
    QByteArray out;
    if (vlmbench::timeCommand(QStringLiteral("python3 '%1' %2").arg(script).arg(kRows), &out) < 0) return {-1, {}};
    const QList<QByteArray> fields = out.trimmed().split(' ');
    if (fields.size() != 2 || fields[0].toInt() != kRows) return {-1, {}};
    return {double(kRows), fields[1].toDouble()};
}

qint64 residentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("task_list.py"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly) || file.write(kPython) < 0) return 1;
    file.close();

    vlmbench::printHeader("Task list: add, hand-out and success end of 100,000 rows; ours / python3 dict", options);
    // Memory of 100,000 waiting rows, first: the rounds below leave freed
    // memory the rows would reuse.
    std::vector<std::pair<QString, QString>> pairs;
    for (int i = 0; i < kRows; ++i) pairs.emplace_back(localPath(i), serverPath(i));
    const qint64 before = residentKiB();
    auto* list = new queue::FMTaskListController;
    for (int i = 0; i < kRows; ++i)
        list->addTasklistInfo(i % 2, queue::kTaskModePlain, pairs[size_t(i)].first, pairs[size_t(i)].second, 1000,
                              false, QString(""), QString(""));
    const qint64 after = residentKiB();
    std::printf("VmRSS growth for 100,000 waiting rows: %.1f MB (aim: at most 100 MB)\n",
                double(after - before) / 1024.0);
    delete list;

    const vlmbench::Comparison c = vlmbench::compare(options, ours, [&] { return python(script); });
    vlmbench::printComparison("add + hand-out + end, 100,000 rows", c, vlmbench::Reading::Speed, 1e-3, "krows/s");

    vlmbench::printFooter();
    return 0;
}
