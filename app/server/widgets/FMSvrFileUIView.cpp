#include "server/widgets/FMSvrFileUIView.h"

#include "server/FMSvrFileUIController.h"

#include "browser/widgets/BrowserWidgets.h"
#include "browser/widgets/ImageAndTextCell.h"

#include "ui_FMSvrFileUIController.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>
#include <utility>

namespace server {

FMSvrFileUIView::FMSvrFileUIView(FMSvrFileUIController& pane, QWidget* parent)
    : QWidget(parent), m_pane(pane), m_ui(std::make_unique<Ui::FMSvrFileUIView>()) {
    m_ui->setupUi(this);
    QTreeView* tree = m_ui->outlineViewCtrl;
    tree->setModel(&pane.proxy());
    tree->setSelectionModel(pane.treeControll());
    browser::setUpPaneOutline(tree);
    tree->setSortingEnabled(false);  // the pane sorts, by its arrange rule
    tree->header()->setSectionsClickable(true);
    tree->header()->setSortIndicatorShown(true);
    tree->header()->setSortIndicator(pane.sortColumn(), pane.sortOrder());
    tree->setDragEnabled(true);
    tree->setAcceptDrops(true);
    tree->viewport()->setAcceptDrops(true);
    tree->setDragDropMode(QAbstractItemView::DragDrop);
    tree->viewport()->installEventFilter(this);
    pane.setOutlineView(tree);

    connect(tree->header(), &QHeaderView::sectionClicked, this, [this](int section) {
        m_pane.arrangeByColumnIdentifier(browser::FileTreeModel::columnIdentifier(section));
    });
    connect(&pane, &browser::FMFileUIController::sortChanged, this,
            [tree](int column, Qt::SortOrder order) { tree->header()->setSortIndicator(column, order); });
    connect(tree, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!m_pane.isUIReloading()) m_pane.outlineViewItemDidExpand(index);
    });
    connect(tree, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!m_pane.isUIReloading()) m_pane.outlineViewItemDidCollapse(index);
    });
    connect(&pane, &browser::FMFileUIController::expandRequested, tree, [tree](const QModelIndex& index) {
        if (!tree->isExpanded(index)) tree->expand(index);
    });
    connect(&pane, &browser::FMFileUIController::editRequested, tree,
            [tree](const QModelIndex& index) { tree->edit(index); });
    connect(&pane, &FMSvrFileUIController::rowsNeedRedraw, tree, [tree] { tree->viewport()->update(); });
    connect(tree, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        m_pane.setClickedRow(int(m_pane.visibleRows().indexOf(index.siblingAtColumn(0))));
        m_pane.doubleClickAction();
        m_pane.setClickedRow(-1);
    });
    // The context menu is built for the clicked row before it pops up (its
    // tests may open a wait dialog, which a showing menu must not).
    connect(tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        m_pane.setClickedRow(rowAt(pos));
        m_pane.menuNeedsUpdate();
        QMenu* menu = browser::makeQMenu(m_pane.rightClickMenu(), this);
        connect(menu, &QMenu::triggered, this, [this](QAction* action) { m_pane.runMenuAction(action->objectName()); });
        menu->exec(m_ui->outlineViewCtrl->viewport()->mapToGlobal(pos));
        menu->deleteLater();
        m_pane.setClickedRow(-1);
    });

    // The outline or the share table.
    connect(&pane, &FMSvrFileUIController::shareTableShownChanged, this, [this](bool shown) {
        if (shown) attachShareList();
        m_ui->paneStack->setCurrentWidget(shown ? m_ui->shareScrollView : m_ui->outlineScrollView);
    });
    if (pane.isShareTableShown()) attachShareList();
    m_ui->paneStack->setCurrentWidget(pane.isShareTableShown() ? m_ui->shareScrollView : m_ui->outlineScrollView);

    // Back (0) and forward (1).
    connect(m_ui->backSegment, &QToolButton::clicked, this, [this] { m_pane.segmentAction(0); });
    connect(m_ui->forwardSegment, &QToolButton::clicked, this, [this] { m_pane.segmentAction(1); });
    connect(&pane, &browser::FMFileUIController::segmentsChanged, this, [this] {
        m_ui->backSegment->setEnabled(m_pane.isSegmentEnabled(0));
        m_ui->forwardSegment->setEnabled(m_pane.isSegmentEnabled(1));
    });

    // The path pop-up: the pane's path menu, the shown folder first.
    connect(&pane, &browser::FMFileUIController::pathMenuChanged, this, [this] {
        const QSignalBlocker blocker(m_ui->pathPopButton);
        browser::fillComboBox(m_ui->pathPopButton, m_pane.pathMenu());
        m_ui->pathPopButton->setCurrentIndex(0);
    });
    connect(m_ui->pathPopButton, &QComboBox::activated, this,
            [this](int index) { m_pane.pathPopButtonClickedAction(m_ui->pathPopButton->itemData(index).toString()); });

    // The action button shows the action menu as it stands now.
    auto* actionMenu = new QMenu(this);
    m_ui->actionPopButton->setMenu(actionMenu);
    // Its states follow the selection and the folder (refreshActionMenu);
    // nothing is asked while it pops up.
    connect(actionMenu, &QMenu::aboutToShow, this,
            [this, actionMenu] { browser::fillQMenu(actionMenu, m_pane.actionMenu()); });
    connect(actionMenu, &QMenu::triggered, this, [this](QAction* action) { runAction(action->objectName()); });
}

FMSvrFileUIView::~FMSvrFileUIView() = default;

QTreeView* FMSvrFileUIView::outlineView() const { return m_ui->outlineViewCtrl; }

void FMSvrFileUIView::attachShareList() {
    // The share table's own view, when it has one, in place of the empty
    // one; made when the table first shows (the pane starts with the outline,
    // and the list's view with its header is not needed before).
    if (std::exchange(m_shareListAttached, true)) return;
    if (::FMShareUIController* table = m_pane.shareUIController())
        if (QWidget* list = table->scrollView()) {
            m_ui->shareTableView->hide();
            m_ui->shareLayout->addWidget(list);
        }
}

bool FMSvrFileUIView::isShareTableShown() const { return m_ui->paneStack->currentWidget() == m_ui->shareScrollView; }

int FMSvrFileUIView::rowAt(const QPoint& viewportPos) const {
    return browser::paneRowAt(m_pane, m_ui->outlineViewCtrl, viewportPos);
}

bool FMSvrFileUIView::eventFilter(QObject* watched, QEvent* event) {
    // A right-button press keeps the selection; the menu learns its row.
    if (browser::takeRightButtonOnOutline(m_ui->outlineViewCtrl, watched, event)) return true;
    if (watched != m_ui->outlineViewCtrl->viewport()) return QWidget::eventFilter(watched, event);
    if (browser::takeDragOnOutline(m_pane, m_ui->outlineViewCtrl, event, [this](const QPoint& at) {
            return m_ui->outlineViewCtrl->indexAt(at).isValid() ? rowAt(at) : -1;
        }))
        return true;
    return QWidget::eventFilter(watched, event);
}

void FMSvrFileUIView::runAction(const QString& field) { m_pane.runActionMenuItem(field); }

}  // namespace server
