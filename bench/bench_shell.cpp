// The shell's local work against outside tools and bare Qt:
//
// - folder size: FMGlobalFunction::folderSizeAtPath over a tree of 20,000
//   files in 200 folders (on tmpfs when /dev/shm is there) against
//   `du -sb` on the same tree (its start-up included: it is what the size
//   used to cost). Rate = trees a second; ratio = ours / tool (higher is
//   better for us).
// - wait dialog: the round trip of FMLoopController::EnterLoopModel with its
//   window (the pause after the modal run set to 0) around a worker that does
//   nothing, against a bare QDialog whose exec() starts a QThread when shown
//   and is closed by the thread's finished(). Offscreen platform. Rate =
//   dialogs a second; ratio = ours / bare.
// It also prints the largest lateness of a 10 ms GUI timer over 100 dialogs
// (pause 5 ms) and over one dialog with the full 2 s pause.
//
//   bench_shell [--rounds N] [--seconds S] [--quick]
#include "BenchSupport.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMLoopController.h"
#include "shell/widgets/LoopWnd.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

using namespace vlmbench;

bool makeTree(const QString& root, int folders, int filesPerFolder) {
    for (int d = 0; d < folders; ++d) {
        const QString folder = root + QStringLiteral("/d%1").arg(d);
        if (!QDir().mkpath(folder)) return false;
        for (int f = 0; f < filesPerFolder; ++f) {
            QFile file(folder + QStringLiteral("/f%1.bin").arg(f));
            if (!file.open(QIODevice::WriteOnly)) return false;
            file.write(QByteArray((d * 131 + f * 17) % 3000, 'x'));
        }
    }
    return true;
}

// The bare form: a dialog that starts its thread when shown and is closed by
// the thread's end.
class BareDialog : public QDialog {
public:
    explicit BareDialog(QThread* thread) : m_thread(thread) {
        connect(thread, &QThread::finished, this, &QDialog::accept, Qt::QueuedConnection);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        if (!m_thread->isRunning() && !m_thread->isFinished()) m_thread->start();
    }

private:
    QThread* m_thread;
};

// The largest lateness of a 10 ms GUI timer while `dialogs` dialogs come and
// go, ours or bare ones.
qint64 largestLateness(int dialogs, bool bare = false) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = qMax(worst, now - last - 10);
        last = now;
    });
    tick.start();
    last = clock.elapsed();
    for (int i = 0; i < dialogs; ++i) {
        std::unique_ptr<QThread> worker(QThread::create([] {}));
        if (bare) {
            BareDialog dialog(worker.get());
            dialog.exec();
            worker->wait();
        } else {
            FMLoopController::shareLoopController().EnterLoopModel(worker.get());
        }
    }
    tick.stop();
    return worst;
}

// The offscreen platform's notes on every window are no result.
void quietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietOffscreen);
    QApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    printHeader("bench_shell: folder size against du -sb, the wait dialog against a bare dialog", options);

    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                             ? QStringLiteral("/dev/shm/vlm-bench-XXXXXX")
                             : QDir::tempPath() + "/vlm-bench-XXXXXX";
    QTemporaryDir dir(base);
    const QString tree = dir.filePath(QStringLiteral("tree"));
    if (!dir.isValid() || !makeTree(tree, 200, 100)) {
        std::fprintf(stderr, "cannot make the tree\n");
        return 1;
    }
    QByteArray du;
    timeCommand(QStringLiteral("du -sb '%1'").arg(tree), &du);
    std::printf("tree of 20,000 files: ours %llu bytes (files only), du -sb %s bytes (folders' own sizes too)\n",
                static_cast<unsigned long long>(FMGlobalFunction::folderSizeAtPath(tree)),
                du.split('\t').value(0).constData());
    const Comparison size = compare(
        options,
        [&] {
            return Sample{FMGlobalFunction::folderSizeAtPath(tree) > 0 ? 1.0 : -1.0, std::nullopt};
        },
        [&] {
            return Sample{timeCommand(QStringLiteral("du -sb '%1' >/dev/null").arg(tree)) > 0 ? 1.0 : -1.0,
                          std::nullopt};
        });
    printComparison("folder size, 20,000 files (trees/s)", size, Reading::Speed, 1, "tree/s");

    LoopWnd::install();
    FMLoopController::setPauseAfterModalForTesting(0);
    const Comparison dialog = compare(
        options,
        [] {
            std::unique_ptr<QThread> worker(QThread::create([] {}));
            FMLoopController::shareLoopController().EnterLoopModel(worker.get());
            return Sample{worker->isFinished() ? 1.0 : -1.0, std::nullopt};
        },
        [] {
            std::unique_ptr<QThread> worker(QThread::create([] {}));
            BareDialog bare(worker.get());
            bare.exec();
            worker->wait();
            return Sample{1.0, std::nullopt};
        });
    printComparison("wait dialog round trip, no pause (dialogs/s)", dialog, Reading::Speed, 1, "dlg/s");

    FMLoopController::setPauseAfterModalForTesting(5);
    const qint64 many = largestLateness(100);
    const qint64 bare = largestLateness(100, true);
    FMLoopController::setPauseAfterModalForTesting(2000);
    const qint64 one = largestLateness(1);
    std::printf(
        "largest lateness of a 10 ms timer: %lld ms over 100 dialogs (pause 5 ms; %lld ms over 100 bare "
        "ones), %lld ms over one with the 2 s pause\n",
        static_cast<long long>(many), static_cast<long long>(bare), static_cast<long long>(one));
    printFooter();
    return 0;
}
