// The panes' outline model against an outside sort:
//
// - bind and sort: 100,000 nodes bound as one folder (FileTreeModel::bind,
//   which copies each row's texts and collator keys) and sorted by name
//   through FileTreeSortProxy (numeric, without case), against `sort -f` of
//   the same names from a file (its start-up included). Both timed in CPU
//   time (ours the thread's, the tool's as a finished child's). Rate = rows
//   a second; ratio = ours / tool (higher is better for us).
// - resident memory per bound row: the growth of the resident set from
//   binding the 100,000 rows (the nodes already made), divided by the rows.
//
//   bench_tree_model [--rounds N] [--seconds S] [--quick]
#include "BenchSupport.h"

#include "browser/FileTreeModel.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

using namespace vlmbench;

constexpr int kRows = 100000;

long residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * sysconf(_SC_PAGESIZE) : -1;
}

FileAttributeNodes makeNodes(QStringList& names) {
    QRandomGenerator random(42);
    FileAttributeNodes nodes;
    nodes.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        // Mixed case, numbers inside, in no order.
        const QString name = QStringLiteral("%1eport %2 draft%3.txt")
                                 .arg(random.bounded(2) ? QLatin1Char('R') : QLatin1Char('r'))
                                 .arg(random.bounded(1000000))
                                 .arg(i % 7);
        auto node = std::make_shared<FileAttributeNode>();
        node->setName(name);
        node->setFilePath(QStringLiteral("/bench/") + name);
        node->setFileKind(QStringLiteral("Plain Text"));
        node->setSize(quint64(random.bounded(1 << 30)));
        node->setDateModified(QDateTime::fromSecsSinceEpoch(1600000000 + random.bounded(100000000)));
        nodes << node;
        names << name;
    }
    return nodes;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    printHeader("bench_tree_model: bind and sort 100,000 rows by name vs sort -f", options);

    QStringList names;
    const FileAttributeNodes nodes = makeNodes(names);
    QTemporaryDir dir;
    const QString namesFile = dir.filePath(QStringLiteral("names.txt"));
    {
        QFile file(namesFile);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write(names.join(QLatin1Char('\n')).toUtf8() + '\n');
    }

    browser::FileTreeModel model;
    browser::FileTreeSortProxy proxy;
    proxy.setSourceModel(&model);

    const Side ours = [&] {
        const double t0 = threadCpuSeconds();
        proxy.sort(-1);
        model.bind(nodes);
        proxy.sort(browser::FileTreeModel::NameColumn, Qt::AscendingOrder);
        const bool ok = proxy.rowCount() == kRows && !proxy.index(0, 0).data().toString().isEmpty();
        return Sample{ok ? double(kRows) : -1, threadCpuSeconds() - t0};
    };
    const QString command = QStringLiteral("LC_ALL=C.UTF-8 sort -f '%1' > /dev/null").arg(namesFile);
    const Side tool = [&] {
        const double c0 = childrenCpuSeconds();
        if (timeCommand(command) < 0) return Sample{-1, {}};
        return Sample{double(kRows), childrenCpuSeconds() - c0};
    };
    printComparison("bind + sort by name, rows/s", compare(options, ours, tool), Reading::Speed, 1, "rows/s");

    // Memory: a fresh model, the nodes already made.
    {
        proxy.setSourceModel(nullptr);
        browser::FileTreeModel fresh;
        fresh.bind({});
        const long before = residentBytes();
        fresh.bind(nodes);
        const long after = residentBytes();
        std::printf("resident memory per bound row: %.0f bytes (%ld kB for %d rows)\n", double(after - before) / kRows,
                    (after - before) / 1024, kRows);
    }
    printFooter();
    return 0;
}
