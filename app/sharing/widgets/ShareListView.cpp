/*
 * Shows the share table's rows in a Qt table view and passes the user's double clicks and menu
 * choices back to the table controller. The model and the selection both belong to that
 * controller, so view and controller work on the same state.
 */
#include "sharing/widgets/ShareListView.h"

#include "browser/widgets/BrowserWidgets.h"
#include "sharing/FMShareUIController.h"

#include <QHeaderView>
#include <QMenu>
#include <QStyledItemDelegate>

namespace sharing {

namespace {

// Texts at 12 points; a name cell shows the image of its kind.
class ShareCell : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base class fills the option first; the font and icon set afterwards would otherwise be
    // overwritten. Without an icon name, or with one that yields a null icon, the cell keeps the
    // base decoration.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->font.setPointSizeF(12.0);
        const QString iconName = index.data(ShareTableModel::IconNameRole).toString();
        if (iconName.isEmpty()) return;
        const QIcon icon = browser::iconOfName(iconName);
        if (icon.isNull()) return;
        option->icon = icon;
        option->features |= QStyleOptionViewItem::HasDecoration;
    }
};

}  // namespace

ShareListView::ShareListView(FMShareUIController& table, QWidget* parent) : QTableView(parent), m_table(&table) {
    setObjectName(QStringLiteral("shareTableView"));
    setModel(&table.arrayController());
    // Has to follow setModel, which gives the view a fresh selection model of its own and would
    // displace this one.
    setSelectionModel(&table.selection());
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    // A view does not own its delegate, so the parent is what frees it.
    setItemDelegate(new ShareCell(this));
    QFont cellFont = font();
    cellFont.setPointSizeF(12.0);
    setFont(cellFont);
    setShowGrid(false);
    setWordWrap(false);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    setContextMenuPolicy(Qt::CustomContextMenu);

    connect(this, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (m_table && index.isValid()) m_table->doubleClickAction();
    });
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu* menu = contextMenuAt(pos);
        if (!menu) return;
        // Runs while exec below is still blocking; the table may vanish during that time, hence
        // the second check of the pointer.
        connect(menu, &QMenu::triggered, this, [this](QAction* action) {
            if (m_table) m_table->runMenuAction(action->objectName());
        });
        menu->exec(viewport()->mapToGlobal(pos));
        menu->deleteLater();
    });
}

QMenu* ShareListView::contextMenuAt(const QPoint& viewportPos) {
    if (!m_table) return nullptr;
    const QModelIndex index = indexAt(viewportPos);
    // Row -1 stands for a click outside the rows. The update comes before the menu is built,
    // because the menu is made from what the controller then holds.
    m_table->menuNeedsUpdate(index.isValid() ? index.row() : -1);
    return browser::makeQMenu(m_table->rightClickMenu(), this);
}

void installShareListView() {
    FMShareUIController::setScrollViewFactory([](FMShareUIController& table) {
        auto* view = new ShareListView(table);
        // The table view is itself a scroll area, so one widget fills both places.
        return FMShareUIController::ScrollView{view, view};
    });
}

}  // namespace sharing
