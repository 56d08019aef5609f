// How the two panes' outlines look, offscreen: one font for every cell of
// both, the name column sized to the pane and the other columns to their
// whole texts, at a small window and maximised.
#include "browser/FMFileUIController.h"
#include "browser/FMLocFileManager.h"
#include "browser/widgets/FMFileUIView.h"
#include "browser/widgets/ImageAndTextCell.h"
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "server/widgets/FMSvrFileUIView.h"

#include <GuiApplication.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeView>

namespace {

using browser::FileTreeModel;

class PaneLooksTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vlmtest::guiApplication(); }
    void SetUp() override {
        folder = home.path() + QStringLiteral("/shown");
        for (const char* name : {"a.txt", "Quarterly report for the board, final version (2).txt", "notes.md"})
            ASSERT_TRUE(vlmtest::writeFile(folder + QLatin1Char('/') + QLatin1String(name), "x"));
        ASSERT_TRUE(vlmtest::writeFile(folder + QStringLiteral("/A folder with a long name/inside.txt"), "i"));
        localManager.setDelegate(&local);
        localView.show();
        local.pathPopButtonClickedAction(folder);
        ASSERT_EQ(local.currentDirectory(), folder);
        // Logged off, the server pane shows its two roots.
        server.setRootContents(server.manager()->getAllRootNodes());
        server.populateByPath(QStringLiteral("FMRoot"));
        serverView.show();
    }
    // The header lays its sections out on a timer after a change.
    static void settle() {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    vlmtest::TestHome home;
    vlmtest::ScriptedPresenter presenter;
    QString folder;
    browser::FMLocFileManager localManager;
    browser::FMFileUIController local{&localManager};
    browser::FMFileUIView localView{local};
    server::FMSvrFileUIController server;
    server::FMSvrFileUIView serverView{server};
};

TEST_F(PaneLooksTest, BothPanesDrawEveryCellInOneFont) {
    QTreeView* trees[] = {localView.outlineView(), serverView.outlineView()};
    for (QTreeView* tree : trees) {
        SCOPED_TRACE(tree->parent()->metaObject()->className());
        EXPECT_EQ(tree->font().pointSizeF(), 12.0);
        auto* cell = qobject_cast<browser::ImageAndTextCell*>(tree->itemDelegateForColumn(FileTreeModel::NameColumn));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->font(), tree->font());
    }
    EXPECT_EQ(trees[0]->font(), trees[1]->font());
}

// No name, date, size or kind is cut, in a small window or a large one: the
// name column takes the width the others leave.
TEST_F(PaneLooksTest, ColumnsShowWholeTextsAndTheNameFillsThePane) {
    for (const int width : {900, 1600}) {
        SCOPED_TRACE(width);
        for (QWidget* view : {static_cast<QWidget*>(&localView), static_cast<QWidget*>(&serverView)}) {
            view->resize(width, 500);
            QTreeView* tree = view == &localView ? localView.outlineView() : serverView.outlineView();
            settle();
            QHeaderView* header = tree->header();
            ASSERT_GT(tree->model()->rowCount(), 0);
            int others = 0;
            for (int column = FileTreeModel::DateModifiedColumn; column < FileTreeModel::ColumnCount; ++column)
                others += header->sectionSize(column);
            EXPECT_NEAR(header->sectionSize(FileTreeModel::NameColumn), tree->viewport()->width() - others, 1);
            const QFontMetrics metrics(tree->font());
            for (int row = 0; row < tree->model()->rowCount(); ++row) {
                for (int column = FileTreeModel::DateModifiedColumn; column < FileTreeModel::ColumnCount; ++column) {
                    const QModelIndex cell = tree->model()->index(row, column);
                    EXPECT_LE(metrics.horizontalAdvance(cell.data().toString()) + 4, header->sectionSize(column))
                        << cell.data().toString().toStdString();
                }
                const QModelIndex name = tree->model()->index(row, FileTreeModel::NameColumn);
                // The icon (16), its inset and gap (5) and the text.
                EXPECT_LE(metrics.horizontalAdvance(name.data().toString()) + 16 + 5, tree->visualRect(name).width())
                    << name.data().toString().toStdString();
            }
        }
    }
}

// In a pane narrower than its texts (each pane of a small main window) the
// name keeps a third of the pane: the kind column gives way, elided, while
// dates and sizes stay whole.
TEST_F(PaneLooksTest, ANarrowPaneKeepsAThirdForTheName) {
    for (QWidget* view : {static_cast<QWidget*>(&localView), static_cast<QWidget*>(&serverView)}) {
        QTreeView* tree = view == &localView ? localView.outlineView() : serverView.outlineView();
        SCOPED_TRACE(view->metaObject()->className());
        view->resize(460, 500);
        settle();
        QHeaderView* header = tree->header();
        const int viewport = tree->viewport()->width();
        EXPECT_GE(header->sectionSize(FileTreeModel::NameColumn), viewport / 3);
        int sum = 0;
        for (int column = 0; column < FileTreeModel::ColumnCount; ++column) sum += header->sectionSize(column);
        EXPECT_LE(sum, viewport + 1);
        const QFontMetrics metrics(tree->font());
        for (int row = 0; row < tree->model()->rowCount(); ++row) {
            for (int column : {int(FileTreeModel::DateModifiedColumn), int(FileTreeModel::SizeColumn)}) {
                const QModelIndex cell = tree->model()->index(row, column);
                EXPECT_LE(metrics.horizontalAdvance(cell.data().toString()) + 4, header->sectionSize(column))
                    << cell.data().toString().toStdString();
            }
        }
        // Wide again, every text is whole once more.
        view->resize(1600, 500);
        settle();
        for (int row = 0; row < tree->model()->rowCount(); ++row) {
            const QModelIndex kind = tree->model()->index(row, FileTreeModel::KindColumn);
            EXPECT_LE(metrics.horizontalAdvance(kind.data().toString()) + 4,
                      header->sectionSize(FileTreeModel::KindColumn))
                << kind.data().toString().toStdString();
        }
    }
}

// The cells' measured sizes hold for one font: in a larger one every date,
// size and kind shows whole again.
TEST_F(PaneLooksTest, ALargerFontMeasuresTheTextsAgain) {
    QTreeView* tree = localView.outlineView();
    localView.resize(1600, 500);
    settle();
    QFont larger = tree->font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    tree->setFont(larger);
    settle();
    const QFontMetrics metrics(larger);
    QHeaderView* header = tree->header();
    ASSERT_GT(tree->model()->rowCount(), 0);
    for (int row = 0; row < tree->model()->rowCount(); ++row)
        for (int column = FileTreeModel::DateModifiedColumn; column < FileTreeModel::ColumnCount; ++column) {
            const QModelIndex cell = tree->model()->index(row, column);
            EXPECT_LE(metrics.horizontalAdvance(cell.data().toString()) + 4, header->sectionSize(column))
                << cell.data().toString().toStdString();
        }
}

}  // namespace
