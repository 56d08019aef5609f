// The local pane's paste and drop-move against cp -a and mv:
//
// - paste: a tree of 10,000 files (100 folders of 100 files of 1 KiB) pasted
//   into the folder the pane shows, from the file clipboard; ours is the time
//   from the paste until the pane's bound rows show the pasted folder, the
//   tool's `cp -a` of the same tree into a twin folder. Ratio = ours / cp -a
//   (lower is better).
// - drop-move: 10,000 files of the shown folder dragged onto a folder row of
//   the same pane; ours is the time of the drop until the rows are bound
//   again, the tool's `mv -t` of the same files on a twin folder. Ratio =
//   ours / mv.
// - the GUI thread meanwhile: a 10 ms QTimer's largest lateness during our
//   side (the file work runs on a worker while the GUI thread waits in a
//   local event loop).
//
//   bench_pane_paste [files] [--rounds N] [--quick]
#include "BenchSupport.h"

#include "browser/FMFileUIController.h"
#include "browser/FMLocFileManager.h"

#include "shell/Neighbours.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

using namespace vlmbench;

QString quoted(const QString& path) {
    QString out = path;
    out.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// The file clipboard holding local paths, as a copy in the pane left it.
class LocalClipboard : public FMPasteboardController {
public:
    QStringList paths;
    void addToPastBoard(const FileAttributeNodes&, bool) override {}
    QStringList readFromPastBoard(bool* local) override {
        if (local) *local = true;
        return paths;
    }
    qint64 recordCountOfPasteBoard() override { return paths.size(); }
    void addStringToPastBoard(const QString&) override {}
    QString readStringFromPastBoard() override { return {}; }
};

// The largest lateness of a 10 ms timer on this thread while it runs.
class Lateness {
public:
    Lateness() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last) m_late = std::max(m_late, double(now - m_last) / 1e6 - 10.0);
            m_last = now;
        });
        m_clock.start();
        m_timer.start(10);
    }
    double largest() const { return m_late; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_late = 0;
};

// Files "<prefix>000001"... of 1 KiB each in the folder (made here: a
// process per file would take longer than the measure).
bool makeFiles(const QString& folder, int count, const QString& prefix) {
    if (!QDir().mkpath(folder)) return false;
    const QByteArray kib(1024, 'x');
    for (int i = 1; i <= count; ++i) {
        QFile f(folder + QLatin1Char('/') + prefix + QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(kib) != kib.size()) return false;
    }
    return true;
}

struct Result {
    std::vector<double> ours, tool, ratios, lateness;
};

void print(const char* what, const Result& r) {
    const Spread o = spreadOf(r.ours), t = spreadOf(r.tool), q = spreadOf(r.ratios), l = spreadOf(r.lateness);
    std::printf(
        "%s: ours %.2f s, tool %.2f s (medians); ratio min %.2f  median %.2f  max %.2f  (%zu rounds); "
        "10 ms timer's largest lateness min %.1f  median %.1f  max %.1f ms\n",
        what, o.median, t.median, q.min, q.median, q.max, r.ours.size(), l.min, l.median, l.max);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options = parseOptions(argc, argv);
    const int files = options.rest.isEmpty() ? 10000 : std::max(100, options.rest.first().toInt());
    std::printf(
        "bench_pane_paste: %d files of 1 KiB, pane paste vs cp -a, pane drop-move vs mv\n"
        "%d rounds, ours first in even rounds; %s\n",
        files, options.rounds, loadAverage().toUtf8().constData());
    std::fflush(stdout);

    auto clipboard = std::make_shared<LocalClipboard>();
    Neighbours neighbours = Neighbours::current();
    neighbours.pasteboardController = clipboard;
    Neighbours::install(neighbours);

    QTemporaryDir dir;
    const QString tree = dir.path() + QStringLiteral("/source/tree");
    const int folders = std::max(1, files / 100);
    for (int f = 0; f < folders; ++f)
        if (!makeFiles(tree + QStringLiteral("/d%1").arg(f, 3, 10, QLatin1Char('0')), files / folders,
                       QStringLiteral("f"))) {
            std::fprintf(stderr, "the source tree could not be made\n");
            return 1;
        }
    clipboard->paths = {tree};

    browser::FMLocFileManager manager;
    browser::FMFileUIController pane(&manager);
    manager.setDelegate(&pane);

    Result paste, move;
    for (int round = 0; round < options.rounds; ++round) {
        const QString base = dir.path() + QStringLiteral("/round%1").arg(round);
        // Paste: into the shown folder until its row is bound.
        const QString into = base + QStringLiteral("/paste"), twin = base + QStringLiteral("/paste-twin");
        QDir().mkpath(into);
        QDir().mkpath(twin);
        auto ourPaste = [&] {
            pane.pathPopButtonClickedAction(into);
            Lateness late;
            const Clock::time_point t0 = Clock::now();
            pane.pasteAction();
            while (pane.findRowIndexByPath(into + QStringLiteral("/tree")) < 0)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            paste.ours.push_back(secondsBetween(t0, Clock::now()));
            paste.lateness.push_back(late.largest());
        };
        auto toolPaste = [&] {
            paste.tool.push_back(
                timeCommand(QStringLiteral("cp -a ") + quoted(tree) + QLatin1Char(' ') + quoted(twin)));
        };
        // Drop-move: every file of the shown folder onto its folder row.
        const QString shown = base + QStringLiteral("/move"), shownTwin = base + QStringLiteral("/move-twin");
        if (!makeFiles(shown, files, QStringLiteral("m")) || !makeFiles(shownTwin, files, QStringLiteral("m")))
            return 1;
        QDir().mkpath(shown + QStringLiteral("/into"));
        QDir().mkpath(shownTwin + QStringLiteral("/into"));
        auto ourMove = [&] {
            pane.pathPopButtonClickedAction(shown);
            FileAttributeNodes nodes;
            for (int row = 0; row < pane.numberOfRows(); ++row)
                if (const auto node = pane.nodeAtRow(row); node && node->isLeaf()) nodes << node;
            const int target = pane.findRowIndexByPath(shown + QStringLiteral("/into"));
            Lateness late;
            const Clock::time_point t0 = Clock::now();
            std::unique_ptr<QMimeData> data(pane.outlineViewWriteItems(nodes));
            const bool taken = data && pane.outlineViewAcceptDrop(data.get(), target, true, Qt::MoveAction);
            move.ours.push_back(taken && pane.numberOfRows() == 1 ? secondsBetween(t0, Clock::now()) : -1);
            move.lateness.push_back(late.largest());
        };
        auto toolMove = [&] {
            move.tool.push_back(timeCommand(QStringLiteral("cd ") + quoted(shownTwin) +
                                            QStringLiteral(" && find . -maxdepth 1 -type f -name 'm*' -print0 | "
                                                           "xargs -0 mv -t into --")));
        };
        if (round % 2 == 0) {
            ourPaste();
            toolPaste();
            ourMove();
            toolMove();
        } else {
            toolPaste();
            ourPaste();
            toolMove();
            ourMove();
        }
        if (paste.ours.back() <= 0 || paste.tool.back() <= 0 || move.ours.back() <= 0 || move.tool.back() <= 0) {
            std::fprintf(stderr, "round %d: a side failed\n", round);
            return 1;
        }
        if (QDir(into + QStringLiteral("/tree")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() != folders ||
            QDir(shown + QStringLiteral("/into")).entryList(QDir::Files).size() != files) {
            std::fprintf(stderr, "round %d: the pane's result differs from the tool's\n", round);
            return 1;
        }
        paste.ratios.push_back(paste.ours.back() / paste.tool.back());
        move.ratios.push_back(move.ours.back() / move.tool.back());
        pane.pathPopButtonClickedAction(QStringLiteral("FMRoot"));
        QDir(base).removeRecursively();
    }
    print("paste of the tree into the shown folder vs cp -a", paste);
    print("drop-move of the files onto a folder row vs mv", move);
    printFooter();
    return 0;
}
