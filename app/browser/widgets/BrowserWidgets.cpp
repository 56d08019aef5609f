#include "browser/widgets/BrowserWidgets.h"

#include "browser/FMFileUIController.h"
#include "browser/FMLocFileManager.h"
#include "browser/FileTreeModel.h"
#include "browser/IconProvider.h"
#include "browser/widgets/FMPropertiesWnd.h"
#include "browser/widgets/ImageAndTextCell.h"
#include "shell/FileAttributeNode.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace browser {

QIcon iconOfName(const QString& iconName) {
    static QHash<QString, QIcon> cache;
    const auto found = cache.constFind(iconName);
    if (found != cache.constEnd()) return *found;
    QIcon icon;
    // "<base>\n<overlay>": the base's icon with the overlay laid over it.
    const qsizetype newline = iconName.indexOf(QLatin1Char('\n'));
    if (newline >= 0) {
        const QIcon base = iconOfName(iconName.left(newline));
        const QPixmap overlay(iconName.mid(newline + 1));
        icon = base.isNull() || overlay.isNull()
                   ? base
                   : QIcon(ImageAndTextCell::overlay(base.pixmap(QSize(32, 32)), overlay));
        cache.insert(iconName, icon);
        return icon;
    }
    for (const QString& name : iconName.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char(':'))) {
            const QPixmap pixmap(name);
            if (!pixmap.isNull()) icon = QIcon(pixmap);
        } else {
            icon = QIcon::fromTheme(name);
        }
        if (!icon.isNull()) break;
    }
    cache.insert(iconName, icon);
    return icon;
}

void installBrowserWidgets() {
    installIconMaker([](const QString& name) -> QVariant {
        const QIcon icon = iconOfName(name);
        return icon.isNull() ? QVariant() : QVariant::fromValue(icon);
    });
    FMLocFileManager::setInfoWindowMaker([](const QString& path) { return FMPropertiesWnd::show(path) != nullptr; });
}

namespace {
// A menu reads "&" as the mark of its shortcut letter: a name such as
// "Tom & Co" keeps its "&" doubled.
QString menuTitle(const QString& title) { return QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")); }
}  // namespace

QMenu* makeQMenu(const FMMenu& menu, QWidget* parent) {
    auto* qmenu = new QMenu(menu.title(), parent);
    fillQMenu(qmenu, menu);
    return qmenu;
}

void fillQMenu(QMenu* qmenu, const FMMenu& menu) {
    // The submenus of the last fill go with their entries.
    for (QAction* action : qmenu->actions())
        if (QMenu* sub = action->menu(); sub && sub->parent() == qmenu) sub->deleteLater();
    qmenu->clear();
    for (const FMMenuItem& item : menu.itemArray()) {
        QAction* action = nullptr;
        if (item.separator) {
            action = qmenu->addSeparator();
        } else if (item.submenu) {
            QMenu* sub = makeQMenu(*item.submenu, qmenu);
            sub->setTitle(menuTitle(item.title));
            action = qmenu->addMenu(sub);
        } else {
            action = qmenu->addAction(menuTitle(item.title));
        }
        if (!item.iconName.isEmpty()) action->setIcon(iconOfName(item.iconName));
        action->setData(item.representedObject);
        action->setProperty("tag", item.tag);
        action->setObjectName(item.action);
        action->setEnabled(item.enabled);
        action->setVisible(!item.hidden);
    }
}

void fillComboBox(QComboBox* box, const FMMenu& menu) {
    box->clear();
    for (const FMMenuItem& item : menu.itemArray()) {
        if (item.separator || item.hidden) continue;
        box->addItem(iconOfName(item.iconName), item.title, item.representedObject);
    }
}

QFont paneCellFont() {
    QFont font = QApplication::font();
    font.setPointSizeF(12.0);
    return font;
}

namespace {

// The cells of the date, size and kind columns: each text's size measured
// once. The header fits the columns sized to their texts again at every
// layout of the view (an open lays it out several times, each measuring a
// hundred rows), and measuring a text lays it out. A size holds for the font
// and style it was measured in.
class TextCell : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QStyle* style = option.widget ? option.widget->style() : nullptr;
        if (option.font != m_font || style != m_style || m_sizes.size() >= kKept) {
            m_sizes.clear();
            m_font = option.font;
            m_style = style;
        }
        const QString text = index.data(Qt::DisplayRole).toString();
        const auto known = m_sizes.constFind(text);
        if (known != m_sizes.constEnd()) return *known;
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        m_sizes.insert(text, size);
        return size;
    }

private:
    // Dates differ from row to row: about the texts of a few folders.
    static constexpr qsizetype kKept = 20000;
    mutable QHash<QString, QSize> m_sizes;
    mutable QFont m_font;
    mutable const QStyle* m_style = nullptr;
};

// Keeps the kind column at its whole texts while the name keeps a third of
// the pane; in a narrow pane the kind gives way (its texts elided) before
// the name does, so that a file's name never shrinks to an ellipsis while
// "plain text document" shows whole beside it.
class KindColumnFitter : public QObject {
public:
    explicit KindColumnFitter(QTreeView* outline) : QObject(outline), m_outline(outline) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, &KindColumnFitter::fit);
        outline->viewport()->installEventFilter(this);
        QHeaderView* header = outline->header();
        connect(header, &QHeaderView::sectionResized, this, [this](int column) {
            if (column != FileTreeModel::KindColumn && column != FileTreeModel::NameColumn) m_timer.start();
        });
        connect(outline, &QTreeView::expanded, &m_timer, qOverload<>(&QTimer::start));
        connect(outline, &QTreeView::collapsed, &m_timer, qOverload<>(&QTimer::start));
    }
    // Follows the model the outline shows.
    void watchModel() {
        QAbstractItemModel* model = m_outline->model();
        if (!model || model == m_model) return;
        m_model = model;
        auto start = [this] { m_timer.start(); };
        connect(model, &QAbstractItemModel::rowsInserted, this, start);
        connect(model, &QAbstractItemModel::rowsRemoved, this, start);
        connect(model, &QAbstractItemModel::dataChanged, this, start);
        connect(model, &QAbstractItemModel::layoutChanged, this, start);
        connect(model, &QAbstractItemModel::modelReset, this, &KindColumnFitter::fitNewRows, Qt::QueuedConnection);
        m_timer.start();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) m_timer.start();
        return QObject::eventFilter(watched, event);
    }

private:
    // New rows (an open), before the view first paints them: the view lays
    // rows out on a timer and shows the scroll bar they bring with a later
    // event, which narrows the viewport; a fit or a scroll bar after that
    // paint would lay the rows out and paint them again.
    void fitNewRows() {
        fit();  // the measure lays the rows out first
        QCoreApplication::sendPostedEvents(m_outline, QEvent::MetaCall);
        fit();
    }
    void fit() {
        watchModel();
        QHeaderView* header = m_outline->header();
        const int kind = FileTreeModel::KindColumn;
        const int whole = std::max(header->sectionSizeHint(kind),
                                   static_cast<QAbstractItemView*>(m_outline)->sizeHintForColumn(kind));
        const int viewport = m_outline->viewport()->width();
        const int room = viewport - viewport / 3 - header->sectionSize(FileTreeModel::DateModifiedColumn) -
                         header->sectionSize(FileTreeModel::SizeColumn);
        const int width = std::max(header->minimumSectionSize(), std::min(whole, room));
        if (header->sectionSize(kind) != width) header->resizeSection(kind, width);
    }

    QTreeView* m_outline;
    QAbstractItemModel* m_model = nullptr;
    QTimer m_timer;
};

}  // namespace

void setUpPaneOutline(QTreeView* outline) {
    const QFont font = paneCellFont();
    outline->setFont(font);
    auto* cell = new ImageAndTextCell(outline);
    cell->setFont(font);
    outline->setItemDelegateForColumn(FileTreeModel::NameColumn, cell);
    auto* texts = new TextCell(outline);
    for (int column : {FileTreeModel::DateModifiedColumn, FileTreeModel::SizeColumn, FileTreeModel::KindColumn})
        outline->setItemDelegateForColumn(column, texts);
    // The name takes what the other columns leave; they show their whole
    // texts (dates, sizes, kinds) while the name keeps a third of the pane.
    QHeaderView* header = outline->header();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(40);
    // The columns sized to their texts measure the rows around those in
    // view, not a thousand: measuring a text lays it out, and a thousand
    // rows in three columns took longer than listing and sorting the folder
    // at every open. A folder's dates and sizes take few widths.
    header->setResizeContentsPrecision(100);
    for (int column = 0; column < FileTreeModel::ColumnCount; ++column)
        header->setSectionResizeMode(column, column == FileTreeModel::NameColumn   ? QHeaderView::Stretch
                                             : column == FileTreeModel::KindColumn ? QHeaderView::Interactive
                                                                                   : QHeaderView::ResizeToContents);
    (new KindColumnFitter(outline))->watchModel();
}

int paneOutlineWidthForAFileRow(const QTreeView* outline) {
    // A row of the widest texts of their kinds: two-digit day, hour,
    // minute and second; a size of four digits; the kind users meet most.
    const QDateTime date(QDate(2026, 12, 28), QTime(23, 58, 58));
    const QString texts[] = {
        FileAttributeNode::dateText(date.toMSecsSinceEpoch()),
        FileAttributeNode::sizeText(quint64(1000), true),
        QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")).comment(),
    };
    const int columns[] = {FileTreeModel::DateModifiedColumn, FileTreeModel::SizeColumn, FileTreeModel::KindColumn};
    const QFontMetrics metrics(outline->font());
    const QStyle* style = outline->style();
    // A text cell's margin on each side, as the item delegate lays it out.
    const int margins = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, outline) + 1);
    const QHeaderView* header = outline->header();
    int cells = 0;
    for (int i = 0; i < 3; ++i)
        cells += std::max(metrics.horizontalAdvance(texts[i]) + margins, header->sectionSizeHint(columns[i]));
    // The kind gives way once the name would have less than a third; a text
    // laid out in a cell may take a pixel more than its advance, on either
    // side.
    const int rows = (cells * 3 + 1) / 2 + margins;
    return rows + 2 * outline->frameWidth() + style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, outline);
}

int paneRowAt(const FMFileUIController& pane, const QTreeView* outline, const QPoint& viewportPos) {
    const QModelIndex index = outline->indexAt(viewportPos);
    return index.isValid() ? int(pane.visibleRows().indexOf(index.siblingAtColumn(0))) : -1;
}

bool takeRightButtonOnOutline(QTreeView* outline, QObject* watched, QEvent* event) {
    if (watched != outline->viewport() ||
        (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease) ||
        static_cast<QMouseEvent*>(event)->button() != Qt::RightButton)
        return false;
    const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
    if (event->type() == QEvent::MouseButtonPress) {
        const QModelIndex index = outline->indexAt(at);
        QItemSelectionModel* selection = outline->selectionModel();
        if (index.isValid() && selection && !selection->isSelected(index.siblingAtColumn(0)))
            selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        Q_EMIT outline->customContextMenuRequested(at);
    }
    return true;
}

bool takeDragOnOutline(FMFileUIController& pane, QTreeView* outline, QEvent* event,
                       const std::function<int(const QPoint&)>& rowAt) {
    switch (event->type()) {
        case QEvent::DragEnter: {
            // Taken when the pane takes data of its kind at all: only then
            // do the moves come, each answered for the row under it.
            auto* enter = static_cast<QDragEnterEvent*>(event);
            const QStringList types = pane.model().mimeTypes();
            const bool ours = std::any_of(types.cbegin(), types.cend(),
                                          [enter](const QString& type) { return enter->mimeData()->hasFormat(type); });
            if (ours)
                enter->acceptProposedAction();
            else
                enter->ignore();
            return true;
        }
        case QEvent::DragMove:
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QMimeData* data = drop->mimeData();
            const bool fromThisOutline = drop->source() == outline || pane.isOwnDragData(data);
            const int row = rowAt(drop->position().toPoint());
            const bool taken = event->type() == QEvent::Drop
                                   ? pane.outlineViewAcceptDrop(data, row, fromThisOutline, drop->proposedAction())
                                   : pane.outlineViewValidateDrop(data, row, fromThisOutline);
            if (taken)
                drop->acceptProposedAction();
            else
                drop->ignore();
            return true;
        }
        default:
            return false;
    }
}

}  // namespace browser
