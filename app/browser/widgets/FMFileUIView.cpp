/*
 * Wires a tree view, its header, two buttons, a path combo box and a menu button to one pane, with
 * signals running both ways. User actions call the pane, and the pane's signals set the sort
 * arrow, the enabled buttons, the path entries and the row to expand or edit. Both menus are
 * refilled from the pane as they open, and their actions are run by object name. Mouse and drag
 * events on the tree's viewport go through the event filter before the tree handles them.
 */
#include "browser/widgets/FMFileUIView.h"

#include "browser/FMFileUIController.h"
#include "browser/widgets/BrowserWidgets.h"
#include "browser/widgets/ImageAndTextCell.h"

#include "ui_FMFileUIController.h"

#include <QAction>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>

namespace browser {

// The pane is kept by reference and used by the handlers below, so it must outlive the view.
FMFileUIView::FMFileUIView(FMFileUIController& pane, QWidget* parent)
    : QWidget(parent), m_pane(pane), m_ui(std::make_unique<Ui::FMFileUIView>()) {
    m_ui->setupUi(this);
    QTreeView* tree = m_ui->outlineViewCtrl;
    tree->setModel(&pane.proxy());
    // Must follow setModel, which gives the tree a new selection model of its own.
    tree->setSelectionModel(pane.treeControll());
    setUpPaneOutline(tree);
    tree->setSortingEnabled(false);  // the pane sorts, by its arrange rule
    tree->header()->setSectionsClickable(true);
    tree->header()->setSortIndicatorShown(true);
    tree->header()->setSortIndicator(pane.sortColumn(), pane.sortOrder());
    // Mouse and drag events of a scroll area arrive at its viewport, so the filter sits there and
    // not on the tree.
    tree->viewport()->installEventFilter(this);
    // Drags start from the rows (the model asks the pane for their data);
    // drops go to the pane through eventFilter.
    tree->setDragEnabled(true);
    tree->setAcceptDrops(true);
    tree->viewport()->setAcceptDrops(true);
    tree->setDragDropMode(QAbstractItemView::DragDrop);
    pane.setOutlineView(tree);

    connect(tree->header(), &QHeaderView::sectionClicked, this,
            [this](int section) { m_pane.arrangeByColumnIdentifier(FileTreeModel::columnIdentifier(section)); });
    connect(&pane, &FMFileUIController::sortChanged, this,
            [tree](int column, Qt::SortOrder order) { tree->header()->setSortIndicator(column, order); });
    connect(tree, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        // Expansions signalled during a reload of the pane are not passed on to it.
        if (!m_pane.isUIReloading()) m_pane.outlineViewItemDidExpand(index);
    });
    connect(tree, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!m_pane.isUIReloading()) m_pane.outlineViewItemDidCollapse(index);
    });
    connect(&pane, &FMFileUIController::expandRequested, tree, [tree](const QModelIndex& index) {
        if (!tree->isExpanded(index)) tree->expand(index);
    });
    connect(&pane, &FMFileUIController::editRequested, tree, [tree](const QModelIndex& index) { tree->edit(index); });
    connect(tree, &QTreeView::doubleClicked, this, [this, tree](const QModelIndex& index) {
        // The click may be in any column; the row is looked up by its index in column 0.
        m_pane.setClickedRow(m_pane.visibleRows().indexOf(index.siblingAtColumn(0)));
        m_pane.doubleClickAction();
        m_pane.setClickedRow(-1);
        (void)tree;
    });
    connect(tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The clicked row holds for the whole menu, its actions included.
        m_pane.setClickedRow(rowAt(pos));
        QMenu menu(this);
        connect(&menu, &QMenu::aboutToShow, this, [this, &menu] {
            m_pane.menuNeedsUpdate();
            fillMenu(&menu);
        });
        connect(&menu, &QMenu::triggered, this,
                [this](QAction* action) { m_pane.runMenuAction(action->objectName()); });
        // exec returns only once the menu has closed, so a chosen action runs while the clicked
        // row is still set; clearing it earlier would leave the action without its row.
        menu.exec(m_ui->outlineViewCtrl->viewport()->mapToGlobal(pos));
        m_pane.setClickedRow(-1);
    });

    // Back (0) and forward (1).
    connect(m_ui->backSegment, &QToolButton::clicked, this, [this] { m_pane.segmentAction(0); });
    connect(m_ui->forwardSegment, &QToolButton::clicked, this, [this] { m_pane.segmentAction(1); });
    connect(&pane, &FMFileUIController::segmentsChanged, this, [this] {
        m_ui->backSegment->setEnabled(m_pane.isSegmentEnabled(0));
        m_ui->forwardSegment->setEnabled(m_pane.isSegmentEnabled(1));
    });

    // The path pop-up: the pane's path menu, the shown folder first.
    connect(&pane, &FMFileUIController::pathMenuChanged, this, [this] {
        // Refilling the box moves its current index; the blocker keeps the box from signalling
        // that.
        const QSignalBlocker blocker(m_ui->pathPopButton);
        fillComboBox(m_ui->pathPopButton, m_pane.pathMenu());
        m_ui->pathPopButton->setCurrentIndex(0);
    });
    connect(m_ui->pathPopButton, &QComboBox::activated, this,
            [this](int index) { m_pane.pathPopButtonClickedAction(m_ui->pathPopButton->itemData(index).toString()); });

    // The action button shows the context menu of the selection.
    auto* actionMenu = new QMenu(this);
    m_ui->actionPopButton->setMenu(actionMenu);
    connect(actionMenu, &QMenu::aboutToShow, this, [this, actionMenu] {
        // The pane is told first, as the entries are read from it on the next line.
        m_pane.actionButtonAction();
        fillMenu(actionMenu);
    });
    connect(actionMenu, &QMenu::triggered, this,
            [this](QAction* action) { m_pane.runMenuAction(action->objectName()); });
}

// Defined here, where the Ui class is complete; the header only declares it, and unique_ptr needs
// the full type to delete it.
FMFileUIView::~FMFileUIView() = default;

void FMFileUIView::fillMenu(QMenu* menu) { fillQMenu(menu, m_pane.rightClickMenu()); }

QTreeView* FMFileUIView::outlineView() const { return m_ui->outlineViewCtrl; }

int FMFileUIView::rowAt(const QPoint& viewportPos) const {
    return browser::paneRowAt(m_pane, m_ui->outlineViewCtrl, viewportPos);
}

int FMFileUIView::dropRowAt(const QPoint& viewportPos) const {
    QTreeView* tree = m_ui->outlineViewCtrl;
    const QModelIndex index = tree->indexAt(viewportPos);
    if (!index.isValid()) return -1;
    // Near a row's top or bottom edge the drop goes between rows.
    const QRect rect = tree->visualRect(index);
    // The margin is the height divided by 5.5, kept within 2 to 12 pixels. A row 22 high gets 4:
    // offsets 0 to 3 and 18 to 21 from its top give -1, and 4 to 17 give the row. A row 80 high
    // would get 15 and is held at 12.
    const int margin = qBound(2, qRound(qreal(rect.height()) / 5.5), 12);
    if (viewportPos.y() - rect.top() < margin || rect.bottom() - viewportPos.y() < margin) return -1;
    return rowAt(viewportPos);
}

bool FMFileUIView::eventFilter(QObject* watched, QEvent* event) {
    // A right-button press keeps the selection; the menu learns its row.
    if (browser::takeRightButtonOnOutline(m_ui->outlineViewCtrl, watched, event)) return true;
    // Drag handling is for the viewport's events alone; those of other watched objects go to the
    // base class.
    if (watched != m_ui->outlineViewCtrl->viewport()) return QWidget::eventFilter(watched, event);
    if (browser::takeDragOnOutline(m_pane, m_ui->outlineViewCtrl, event,
                                   [this](const QPoint& at) { return dropRowAt(at); }))
        return true;
    return QWidget::eventFilter(watched, event);
}

}  // namespace browser
