// Drags and drops of the local pane, offscreen: synthetic drop events on the
// outline's viewport against a temporary tree, with recording transfer and
// sync fakes; drops from another program compared with cp -a and mv.
#include "browser/DragTypes.h"
#include "browser/FMFileUIController.h"
#include "browser/FMLocFileManager.h"
#include "browser/widgets/FMFileUIView.h"

#include "../ScriptedPane.h"

#include <GuiApplication.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTreeView>
#include <QUrl>

#include <memory>

#include <sys/stat.h>

namespace {

using browser::FMFileUIController;
using browser::FMFileUIView;
using browser::FMLocFileManager;
using vlmtest::writeFile;

// What a drop does: the drop event's answer, and what the drag's answer was
// over the same point.
struct Answer {
    bool moveAccepted;
    bool dropAccepted;
};

class FMFileUIViewDropTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vlmtest::guiApplication(); }
    void SetUp() override {
        folder = home.path() + QStringLiteral("/shown");
        for (const char* name : {"a.txt", "b.txt", "c.txt", "f/inside.txt", "g/c.txt", "g/sub/deep.txt"})
            ASSERT_TRUE(writeFile(path(QLatin1String(name)), name));
        manager.setDelegate(&pane);
        view.resize(700, 500);
        view.show();
        pane.pathPopButtonClickedAction(folder);
        ASSERT_EQ(pane.currentDirectory(), folder);
        tree = view.outlineView();
    }
    QString path(const QString& name) const { return folder + QLatin1Char('/') + name; }
    bool exists(const QString& name) const { return QFileInfo::exists(path(name)); }
    int rowOf(const QString& name) { return pane.findRowIndexByPath(path(name)); }
    // The middle of a row; a point below the last row for -1.
    QPoint pointOf(int row) {
        if (row < 0) return QPoint(20, tree->viewport()->height() - 5);
        tree->scrollTo(pane.rowIndex(row));
        return tree->visualRect(pane.rowIndex(row)).center();
    }
    // The pane at "FMRoot", its rows the roots.
    void showRoots() {
        pane.initOutlineProc(QStringLiteral("FMRoot"));  // the roots are loaded; the home shows
        pane.pathPopButtonClickedAction(QStringLiteral("FMRoot"));
        ASSERT_EQ(pane.currentDirectory(), QStringLiteral("FMRoot"));
        ASSERT_GT(pane.numberOfRows(), 0);
    }
    // A drag that this outline starts with the rows' nodes (as the model
    // asks the pane when the user drags them).
    std::unique_ptr<QMimeData> dragRows(const QStringList& names) {
        FileAttributeNodes nodes;
        for (const QString& name : names) nodes << pane.nodeAtRow(rowOf(name));
        return std::unique_ptr<QMimeData>(pane.outlineViewWriteItems(nodes));
    }
    // Moves over the point, then drops there; Shift proposes a move.
    Answer drop(const QMimeData* data, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        // Moves and the drop reach the widget that took the drag's entry.
        QDragEnterEvent enter(at, actions, data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(tree->viewport(), &enter);
        QDragMoveEvent move(at, actions, data, Qt::LeftButton, modifiers);
        QCoreApplication::sendEvent(tree->viewport(), &move);
        QDropEvent dropEvent(QPointF(at), actions, data, Qt::LeftButton, modifiers);
        EXPECT_EQ(dropEvent.proposedAction(), modifiers & Qt::ShiftModifier ? Qt::MoveAction : Qt::CopyAction);
        QCoreApplication::sendEvent(tree->viewport(), &dropEvent);
        return {move.isAccepted(), dropEvent.isAccepted()};
    }
    Answer dropOn(const QMimeData* data, const QString& name) { return drop(data, pointOf(rowOf(name))); }

    vlmtest::TestHome home;
    vlmtest::RecordingNeighbours neighbours;
    vlmtest::ScriptedPresenter presenter;
    QString folder;
    FMLocFileManager manager;
    FMFileUIController pane{&manager};
    FMFileUIView view{pane};
    QTreeView* tree = nullptr;
};

TEST_F(FMFileUIViewDropTest, ADragCarriesTheTopItemsAndNeverARoot) {
    tree->expand(pane.rowIndex(rowOf(QStringLiteral("f"))));
    ASSERT_GE(rowOf(QStringLiteral("f/inside.txt")), 0);
    // The model asks the pane through the proxy, as the view's drag does.
    const QModelIndexList rows = {pane.rowIndex(rowOf(QStringLiteral("f"))),
                                  pane.rowIndex(rowOf(QStringLiteral("f/inside.txt"))),
                                  pane.rowIndex(rowOf(QStringLiteral("a.txt")))};
    std::unique_ptr<QMimeData> data(pane.proxy().mimeData(rows));
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat(QLatin1String(browser::kLocOutlineDragType)));
    EXPECT_EQ(data->urls(), QList<QUrl>({QUrl::fromLocalFile(path(QStringLiteral("f"))),
                                         QUrl::fromLocalFile(path(QStringLiteral("a.txt")))}));
    EXPECT_EQ(pane.draggedNodes().size(), 2);
    EXPECT_TRUE(pane.isOwnDragData(data.get()));
    EXPECT_TRUE(pane.proxy().supportedDragActions().testFlags(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction));

    // The roots cannot be dragged; the last drag's nodes stay.
    showRoots();
    std::unique_ptr<QMimeData> root(pane.proxy().mimeData({pane.rowIndex(0)}));
    EXPECT_FALSE(root);
    EXPECT_EQ(pane.draggedNodes().size(), 2);
}

TEST_F(FMFileUIViewDropTest, DropsOfThisOutlineMoveItemsIntoTheFolderMeant) {
    tree->expand(pane.rowIndex(rowOf(QStringLiteral("f"))));
    ASSERT_GE(rowOf(QStringLiteral("f/inside.txt")), 0);

    // Onto a folder row: moved on disk and in the tree.
    auto data = dragRows({QStringLiteral("a.txt")});
    Answer answer = dropOn(data.get(), QStringLiteral("f"));
    EXPECT_TRUE(answer.moveAccepted && answer.dropAccepted);
    EXPECT_TRUE(exists(QStringLiteral("f/a.txt")));
    EXPECT_FALSE(exists(QStringLiteral("a.txt")));
    EXPECT_GE(rowOf(QStringLiteral("f/a.txt")), 0);
    EXPECT_LT(rowOf(QStringLiteral("a.txt")), 0);

    // Onto a file row: into the folder that holds it.
    data = dragRows({QStringLiteral("b.txt")});
    answer = dropOn(data.get(), QStringLiteral("f/inside.txt"));
    EXPECT_TRUE(answer.dropAccepted);
    EXPECT_TRUE(exists(QStringLiteral("f/b.txt")));

    // A folder onto itself or below it: refused, nothing moves.
    data = dragRows({QStringLiteral("f")});
    answer = dropOn(data.get(), QStringLiteral("f"));
    EXPECT_FALSE(answer.moveAccepted || answer.dropAccepted);
    answer = dropOn(data.get(), QStringLiteral("f/inside.txt"));
    EXPECT_FALSE(answer.moveAccepted || answer.dropAccepted);
    EXPECT_TRUE(exists(QStringLiteral("f/inside.txt")));

    // Onto its own parent (below the last row: the shown folder): nothing,
    // and taken.
    data = dragRows({QStringLiteral("c.txt")});
    answer = drop(data.get(), pointOf(-1));
    EXPECT_TRUE(answer.dropAccepted);
    EXPECT_TRUE(exists(QStringLiteral("c.txt")));
    EXPECT_GE(rowOf(QStringLiteral("c.txt")), 0);
    // A file row without a parent row is no target.
    answer = dropOn(data.get(), QStringLiteral("c.txt"));
    EXPECT_FALSE(answer.moveAccepted || answer.dropAccepted);

    // A failed move (g holds a c.txt already): the item stays, still taken.
    answer = dropOn(data.get(), QStringLiteral("g"));
    EXPECT_TRUE(answer.dropAccepted);
    EXPECT_EQ(vlmtest::readFile(path(QStringLiteral("c.txt"))), QByteArray("c.txt"));
    EXPECT_EQ(vlmtest::readFile(path(QStringLiteral("g/c.txt"))), QByteArray("g/c.txt"));
    EXPECT_GE(rowOf(QStringLiteral("c.txt")), 0);

    // A moved folder takes its expanded rows along: their paths follow.
    data = dragRows({QStringLiteral("f")});
    EXPECT_TRUE(dropOn(data.get(), QStringLiteral("g")).dropAccepted);
    EXPECT_TRUE(exists(QStringLiteral("g/f/inside.txt")));
    const auto moved = pane.draggedNodes().value(0);
    ASSERT_TRUE(moved && moved->children());
    for (const auto& child : *moved->children())
        EXPECT_TRUE(child->filePath().startsWith(path(QStringLiteral("g/f/")))) << child->filePath().toStdString();
    EXPECT_FALSE(pane.parentNode()->childrenDictionary().contains(QStringLiteral("f")));
    EXPECT_TRUE(presenter.shown().empty());
    EXPECT_TRUE(neighbours.trace.calls().filter(QStringLiteral("sync.")).filter(QStringLiteral("syncPast")).isEmpty());
}

TEST_F(FMFileUIViewDropTest, ItemsInARunningSyncStayWithOneMessageTheOthersMove) {
    neighbours.sync->busyPaths << path(QStringLiteral("a.txt")) << path(QStringLiteral("b.txt"));
    neighbours.sync->syncPaths << path(QStringLiteral("g"));
    presenter.answer(0);
    auto data = dragRows({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
    // c.txt clashes in g: a free folder of its own.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("g/c.txt"))));
    EXPECT_TRUE(dropOn(data.get(), QStringLiteral("g")).dropAccepted);
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown().back().informative,
              path(QStringLiteral("a.txt")) +
                  QStringLiteral(" belongs to a synchronisation in progress and cannot be moved now."));
    EXPECT_TRUE(exists(QStringLiteral("a.txt")));
    EXPECT_TRUE(exists(QStringLiteral("b.txt")));
    EXPECT_TRUE(exists(QStringLiteral("g/c.txt")));
    EXPECT_EQ(neighbours.trace.calls().filter(QStringLiteral("sync.syncPastPathByUser")),
              QStringList({"sync.syncPastPathByUser:" + path("c.txt") + ":" + path("g") + ":YES:YES"}));

    // The same rule for the files of another program.
    presenter.answer(0);
    QMimeData outside;
    outside.setUrls(
        {QUrl::fromLocalFile(path(QStringLiteral("a.txt"))), QUrl::fromLocalFile(path(QStringLiteral("g/c.txt")))});
    EXPECT_TRUE(dropOn(&outside, QStringLiteral("f")).dropAccepted);
    EXPECT_EQ(presenter.shown().size(), 2u);
    EXPECT_FALSE(exists(QStringLiteral("f/a.txt")));
    EXPECT_TRUE(exists(QStringLiteral("f/c.txt")));  // copied: the event proposed a copy
}

TEST_F(FMFileUIViewDropTest, RootsAndTheTopLevelRefuseDrops) {
    QMimeData outside;
    outside.setUrls({QUrl::fromLocalFile(path(QStringLiteral("a.txt")))});
    showRoots();
    EXPECT_FALSE(drop(&outside, pointOf(0)).dropAccepted);   // a root row
    EXPECT_FALSE(drop(&outside, pointOf(-1)).dropAccepted);  // "FMRoot" itself
    EXPECT_TRUE(exists(QStringLiteral("a.txt")));
    // Nothing a pane can take: no local file.
    pane.pathPopButtonClickedAction(folder);
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/x.txt"))});
    EXPECT_FALSE(dropOn(&web, QStringLiteral("f")).dropAccepted);
    QMimeData plain;
    plain.setText(path(QStringLiteral("a.txt")));
    EXPECT_FALSE(dropOn(&plain, QStringLiteral("f")).dropAccepted);
}

TEST_F(FMFileUIViewDropTest, ServerItemsDownloadIntoTheFolderMeant) {
    tree->expand(pane.rowIndex(rowOf(QStringLiteral("f"))));
    ASSERT_GE(rowOf(QStringLiteral("f/inside.txt")), 0);
    QMimeData server;
    server.setData(QLatin1String(browser::kSvrOutlineDragType), QByteArray());
    server.setData(QLatin1String(browser::kServerPathsType), QByteArray("/My Documents/x.bin\n/My Documents/y z.bin"));
    const int rows = pane.numberOfRows();
    EXPECT_TRUE(dropOn(&server, QStringLiteral("f/inside.txt")).dropAccepted);
    EXPECT_EQ(neighbours.trace.calls().filter(QStringLiteral("transfer.startDownLoad:")),
              QStringList({"transfer.startDownLoad:/My Documents/x.bin,/My Documents/y z.bin:" + path("f")}));
    EXPECT_EQ(pane.numberOfRows(), rows);
}

// The items another program drops, moved or copied by the proposed action,
// against the same done by mv and cp -a; odd names are names, not shell text.
TEST_F(FMFileUIViewDropTest, AnotherProgramsFilesCopyAndMoveAsCpAndMvDo) {
    const QString source = home.path() + QStringLiteral("/outside");
    const QStringList names = {QStringLiteral("with space.txt"), QStringLiteral("#hash.txt"),
                               QStringLiteral("100% sure.txt"), QStringLiteral("dir #2")};
    auto makeSources = [&](const QString& where) {
        for (const QString& name : names.mid(0, 3))
            ASSERT_TRUE(writeFile(where + QLatin1Char('/') + name, name.toUtf8()));
        ASSERT_TRUE(writeFile(where + QStringLiteral("/dir #2/in side.txt"), "in"));
        ASSERT_EQ(::chmod(QFile::encodeName(where + QStringLiteral("/#hash.txt")).constData(), 0640), 0);
    };
    makeSources(source);
    makeSources(home.path() + QStringLiteral("/twin-src"));
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/twin-copy")));
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/twin-move")));
    // A listing of a tree: kind, mode, size and checksum by relative path.
    auto listing = [&](const QString& root) {
        QByteArray out;
        EXPECT_EQ(vlmtest::runCommand(QStringLiteral("cd '") + root +
                                          QStringLiteral("' && find . -mindepth 1 -printf '%P %y %m %s\\n' | sort && "
                                                         "find . -type f -exec md5sum {} + | sort"),
                                      &out),
                  0);
        return out;
    };
    auto mtime = [](const QString& file) { return QFileInfo(file).lastModified(); };
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& name : names) urls << QUrl::fromLocalFile(source + QLatin1Char('/') + name);
    data.setUrls(urls);

    // Copy (the proposed action by default), as cp -a.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("g/copy"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("g/move"))));
    pane.refreshAction();
    tree->expand(pane.rowIndex(rowOf(QStringLiteral("g"))));
    ASSERT_GE(rowOf(QStringLiteral("g/copy")), 0);
    EXPECT_TRUE(dropOn(&data, QStringLiteral("g/copy")).dropAccepted);
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("cd \"$HOME\"/twin-src && cp -a -- * \"$HOME\"/twin-copy/")), 0);
    EXPECT_EQ(listing(path(QStringLiteral("g/copy"))), listing(home.path() + QStringLiteral("/twin-copy")));
    EXPECT_EQ(mtime(path(QStringLiteral("g/copy/dir #2/in side.txt"))),
              mtime(source + QStringLiteral("/dir #2/in side.txt")));
    EXPECT_TRUE(QFileInfo::exists(source + QStringLiteral("/#hash.txt")));

    // A copy never replaces: the taken name is skipped.
    ASSERT_TRUE(writeFile(source + QStringLiteral("/with space.txt"), "changed"));
    EXPECT_TRUE(dropOn(&data, QStringLiteral("g/copy")).dropAccepted);
    EXPECT_EQ(vlmtest::readFile(path(QStringLiteral("g/copy/with space.txt"))), QByteArray("with space.txt"));
    ASSERT_TRUE(writeFile(source + QStringLiteral("/with space.txt"), "with space.txt"));

    // Move (Shift, or a program that offers only a move): as mv.
    const Answer answer = drop(&data, pointOf(rowOf(QStringLiteral("g/move"))), Qt::ShiftModifier);
    EXPECT_TRUE(answer.dropAccepted);
    ASSERT_EQ(vlmtest::runCommand(QStringLiteral("cd \"$HOME\"/twin-src && mv -- * \"$HOME\"/twin-move/")), 0);
    EXPECT_EQ(listing(path(QStringLiteral("g/move"))), listing(home.path() + QStringLiteral("/twin-move")));
    EXPECT_TRUE(QDir(source).isEmpty());

    // The marker of another local outline: its items move.
    QMimeData other;
    other.setData(QLatin1String(browser::kLocOutlineDragType), QByteArray());
    other.setUrls({QUrl::fromLocalFile(path(QStringLiteral("g/move/#hash.txt")))});
    EXPECT_TRUE(dropOn(&other, QStringLiteral("f")).dropAccepted);
    EXPECT_TRUE(exists(QStringLiteral("f/#hash.txt")));
    EXPECT_FALSE(exists(QStringLiteral("g/move/#hash.txt")));
}

}  // namespace
