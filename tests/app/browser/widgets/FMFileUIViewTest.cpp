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
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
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

// A right-click on a row outside the selection selects that row alone
// before its menu shows (the menu names it, and its items act on the
// selection); on a row of the selection the selection stays whole.
TEST_F(FMFileUIViewTest, ARightClickSelectsAnUnselectedRowAndTheMenuKnowsItsRow) {
    const int b = rowOf(QStringLiteral("b.txt")), c = rowOf(QStringLiteral("c.txt"));
    const auto rightClick = [&](int row, QList<int>* selectedDuringMenu) {
        int rowDuringMenu = -2;
        bool menuShown = false;
        // The menu runs its own loop: it is looked at, then closed.
        QTimer::singleShot(0, [&] {
            QWidget* popup = QApplication::activePopupWidget();
            menuShown = qobject_cast<QMenu*>(popup) != nullptr;
            rowDuringMenu = pane.clickedRow();
            *selectedDuringMenu = pane.selectedRows();
            if (popup) popup->close();
        });
        const QPoint at = pointOf(row);
        QTest::mousePress(tree->viewport(), Qt::RightButton, {}, at);
        QTest::mouseRelease(tree->viewport(), Qt::RightButton, {}, at);
        EXPECT_TRUE(menuShown);
        EXPECT_EQ(rowDuringMenu, row);
        EXPECT_EQ(pane.clickedRow(), -1);
    };
    QList<int> during;
    pane.selectRow(b);
    rightClick(c, &during);
    EXPECT_EQ(during, QList<int>({c}));
    EXPECT_EQ(pane.selectedRows(), QList<int>({c}));
    // Both selected: a right-click on either keeps both.
    tree->selectionModel()->select(pane.rowIndex(b), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(pane.selectedRows().size(), 2);
    rightClick(b, &during);
    EXPECT_EQ(during.size(), 2);
    EXPECT_EQ(pane.selectedRows().size(), 2);
}

// Clicks the item of the menu that pops up next, as a user does (the menu
// runs its own loop); a menu without it is closed.
void clickInNextMenu(const QString& action) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        timer->stop();
        timer->deleteLater();
        for (QAction* item : menu->actions())
            if (item->objectName() == action && item->isVisible()) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
                return;
            }
        ADD_FAILURE() << "no item " << action.toStdString();
        menu->close();
    });
    timer->start();
}

// An item of the context menu and of the action button's menu runs its
// action once: one new folder, one copy.
TEST_F(FMFileUIViewTest, EachMenuItemRunsOnce) {
    clickInNextMenu(QStringLiteral("newFolderAction"));
    const QPoint below(tree->viewport()->width() / 2, tree->viewport()->height() - 5);
    QTest::mousePress(tree->viewport(), Qt::RightButton, {}, below);
    QTest::mouseRelease(tree->viewport(), Qt::RightButton, {}, below);
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/untitled folder")).isDir());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/untitled folder 2")));
    for (QLineEdit* editor : tree->viewport()->findChildren<QLineEdit*>())
        if (editor->isVisible()) QTest::keyClick(editor, Qt::Key_Escape);

    pane.selectRow(rowOf(QStringLiteral("b.txt")));
    clickInNextMenu(QStringLiteral("duplicateAction"));
    QTest::mouseClick(child<QToolButton>("actionPopButton"), Qt::LeftButton);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/b copy.txt")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/b copy 2.txt")));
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
