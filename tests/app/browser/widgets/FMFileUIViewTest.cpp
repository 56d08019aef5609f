// The pane's thin view, offscreen, over the local pane in a temporary folder:
// what the user does reaches the pane, and what the pane changes shows.
#include "browser/FMFileUIController.h"
#include "browser/FMLocFileManager.h"
#include "browser/widgets/FMFileUIView.h"

#include <GuiApplication.h>
#include <ScriptedPresenter.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

namespace {

using browser::FMFileUIController;
using browser::FMFileUIView;
using browser::FMLocFileManager;
using vlmtest::writeFile;

class FMFileUIViewTest : public ::testing::Test {
protected:
    // The view is a member: the application must exist before the fixture.
    static void SetUpTestSuite() { vlmtest::guiApplication(); }
    void SetUp() override {
        folder = home.path() + QStringLiteral("/shown");
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/b.txt"), "bb"));
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/c.txt"), "c"));
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/a folder/inside.txt"), "i"));
        manager.setDelegate(&pane);
        view.resize(600, 400);
        view.show();
        pane.pathPopButtonClickedAction(folder);
        ASSERT_EQ(pane.currentDirectory(), folder);
        tree = view.outlineView();
    }
    // The viewport point at the middle of a visible row's name.
    QPoint pointOf(int row) {
        tree->scrollTo(pane.rowIndex(row));
        return tree->visualRect(pane.rowIndex(row)).center();
    }
    int rowOf(const QString& name) { return pane.findRowIndexByPath(folder + QLatin1Char('/') + name); }
    template <typename T>
    T* child(const char* name) {
        return view.findChild<T*>(QLatin1String(name));
    }

    vlmtest::TestHome home;
    vlmtest::ScriptedPresenter presenter;
    QString folder;
    FMLocFileManager manager;
    FMFileUIController pane{&manager};
    FMFileUIView view{pane};
    QTreeView* tree = nullptr;
};

TEST_F(FMFileUIViewTest, FieldsByNameOverThePanesModelAndSelection) {
    EXPECT_EQ(tree->objectName(), QStringLiteral("outlineViewCtrl"));
    EXPECT_EQ(pane.outlineViewCtrl(), tree);
    ASSERT_NE(child<QWidget>("segmentCtrl"), nullptr);
    ASSERT_NE(child<QComboBox>("pathPopButton"), nullptr);
    ASSERT_NE(child<QToolButton>("actionPopButton"), nullptr);
    EXPECT_EQ(tree->model(), &pane.proxy());
    EXPECT_EQ(tree->selectionModel(), pane.treeControll());
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(tree->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(tree->model()->rowCount(), 3);
    // The path pop-up lists the shown folder first, the computer last.
    QComboBox* paths = child<QComboBox>("pathPopButton");
    ASSERT_GE(paths->count(), 2);
    EXPECT_EQ(paths->itemData(0).toString(), folder);
    EXPECT_EQ(paths->itemData(paths->count() - 1).toString(), QStringLiteral("FMRoot"));
}

TEST_F(FMFileUIViewTest, DoubleClickOpensAFolderAndBackReturns) {
    QToolButton* back = child<QToolButton>("backSegment");
    ASSERT_NE(back, nullptr);
    Q_EMIT tree->doubleClicked(pane.rowIndex(rowOf(QStringLiteral("a folder"))));
    EXPECT_EQ(pane.currentDirectory(), folder + QStringLiteral("/a folder"));
    EXPECT_EQ(tree->model()->rowCount(), 1);
    EXPECT_EQ(pane.clickedRow(), -1);
    EXPECT_TRUE(back->isEnabled());
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(pane.currentDirectory(), folder);
    EXPECT_EQ(tree->model()->rowCount(), 3);
}

TEST_F(FMFileUIViewTest, ARightClickKeepsTheSelectionAndTheMenuKnowsItsRow) {
    pane.selectRow(rowOf(QStringLiteral("b.txt")));
    const int clicked = rowOf(QStringLiteral("c.txt"));
    int rowDuringMenu = -2;
    bool menuShown = false;
    // The menu runs its own loop: it is looked at, then closed.
    QTimer::singleShot(0, [&] {
        QWidget* popup = QApplication::activePopupWidget();
        menuShown = qobject_cast<QMenu*>(popup) != nullptr;
        rowDuringMenu = pane.clickedRow();
        if (popup) popup->close();
    });
    const QPoint at = pointOf(clicked);
    QTest::mousePress(tree->viewport(), Qt::RightButton, {}, at);
    QTest::mouseRelease(tree->viewport(), Qt::RightButton, {}, at);
    EXPECT_TRUE(menuShown);
    EXPECT_EQ(rowDuringMenu, clicked);
    EXPECT_EQ(pane.clickedRow(), -1);
    EXPECT_EQ(pane.selectedRows(), QList<int>({rowOf(QStringLiteral("b.txt"))}));
}

TEST_F(FMFileUIViewTest, HeaderClicksFlipTheSortAndTheIndicatorFollows) {
    const int size = browser::FileTreeModel::SizeColumn;
    QHeaderView* header = tree->header();
    auto click = [&](int section) {
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2));
    };
    click(size);
    EXPECT_EQ(pane.sortColumn(), size);
    EXPECT_EQ(header->sortIndicatorSection(), size);
    const Qt::SortOrder first = header->sortIndicatorOrder();
    EXPECT_EQ(first, pane.sortOrder());
    const QString top = tree->model()->index(0, 0).data().toString();
    click(size);
    EXPECT_NE(header->sortIndicatorOrder(), first);
    EXPECT_NE(tree->model()->index(0, 0).data().toString(), top);
}

TEST_F(FMFileUIViewTest, ThePathPopUpNavigatesAndTheMonitorsRowsShow) {
    pane.startMonitorThread();
    pane.monitorCurrentPath(folder);
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/new.txt"), "n"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount() == 4; }, 15000));
    QComboBox* paths = child<QComboBox>("pathPopButton");
    const int computer = paths->count() - 1;
    paths->setCurrentIndex(computer);
    Q_EMIT paths->activated(computer);
    EXPECT_EQ(pane.currentDirectory(), QStringLiteral("FMRoot"));
    EXPECT_TRUE(pane.watchedPath().isEmpty());
    pane.stopMonitorThread();
}

}  // namespace
