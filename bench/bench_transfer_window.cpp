// The transfer pane's refresh on the GUI thread against a bare model reset:
//
// - one refresh: the task list's snapshot, the comparison with the shown
//   rows by index (each refresh finds one row gone and one new), the button
//   states and the status line (FMTransferWndController::refreshUIProc, the
//   queued status computation run), over 10,000 and 100,000 rows; against a
//   bare QAbstractTableModel that takes the same snapshot and resets itself
//   (what a model without the comparison does, dropping the selection).
//   Both in the thread's CPU time. Rate = refreshes a second; ratio = ours'
//   time / the reset's (lower is better).
// - lateness: a 10 ms timer on the GUI thread while the 100,000-row pane
//   refreshes ten times a second for 3 s; the largest lateness of a tick.
//
//   bench_transfer_window [--rounds N] [--seconds S] [--quick]
#include "BenchSupport.h"

#include "queue/FMTransferWndController.h"
#include "shell/NeighbourStandIns.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

using namespace vlmbench;

// What a model that does not compare does: the snapshot in, a reset.
class ResetModel : public QAbstractTableModel {
public:
    void setRows(queue::TaskRows rows) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 8; }
    QVariant data(const QModelIndex&, int) const override { return {}; }

private:
    queue::TaskRows m_rows;
};

// One row leaves the list and one arrives, as between two real refreshes.
void churn(queue::FMTaskListController& list, int& next) {
    const queue::TaskRows rows = list.getTaskArrayCopy();
    if (!rows.isEmpty()) list.findTaskInfoAndRemove(rows[rows.size() / 2]->index());
    const QString name = QStringLiteral("/bench/new%1.bin").arg(next++);
    list.addTasklistInfo(queue::kTaskUpload, 0, name, name, 1000, false, QStringLiteral(""), QStringLiteral(""));
}

void fill(queue::FMTaskListController& list, int rows) {
    for (int i = 0; i < rows; ++i) {
        const QString local = QStringLiteral("/bench/local/file%1.bin").arg(i);
        const QString server = QStringLiteral("/Bench/file%1.bin").arg(i);
        list.addTasklistInfo(i % 2, 0, local, server, quint64(1000 + i), false, QStringLiteral(""), QStringLiteral(""));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    printHeader("bench_transfer_window: one refresh of the transfer pane vs a bare model reset", options);
    Neighbours::install(NeighbourStandIns::all());

    for (const int rows : {10000, 100000}) {
        queue::FMTaskListController list;
        fill(list, rows);
        queue::FMTransferWndController pane(list);
        ResetModel bare;
        int next = 0;
        pane.refreshUIProc();
        const Side ours = [&] {
            churn(list, next);
            const double t0 = threadCpuSeconds();
            pane.refreshUIProc();
            QCoreApplication::processEvents();  // the status line
            const bool ok = pane.model().rowCount() == rows && !pane.transferStatus().isEmpty();
            return Sample{ok ? 1.0 : -1.0, threadCpuSeconds() - t0};
        };
        const Side reset = [&] {
            churn(list, next);
            const double t0 = threadCpuSeconds();
            bare.setRows(list.getTaskArrayCopy());
            return Sample{bare.rowCount() == rows ? 1.0 : -1.0, threadCpuSeconds() - t0};
        };
        const QByteArray what = QStringLiteral("refresh of %1 rows, refreshes/s").arg(rows).toUtf8();
        printComparison(what.constData(), compare(options, ours, reset), Reading::Cost, 1, "/s");
    }

    {
        queue::FMTaskListController list;
        fill(list, 100000);
        queue::FMTransferWndController pane(list);
        int next = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, worst = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (last) worst = std::max(worst, now - last - 10'000'000);
            last = now;
        });
        QTimer refresh;
        refresh.setInterval(100);
        QObject::connect(&refresh, &QTimer::timeout, [&] {
            churn(list, next);
            pane.refreshUIProc();
        });
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        tick.start();
        refresh.start();
        loop.exec();
        std::printf("10 ms timer during 100,000-row refreshes (10 a second, 3 s): largest lateness %.1f ms\n",
                    double(worst) / 1e6);
    }
    printFooter();
    return 0;
}
