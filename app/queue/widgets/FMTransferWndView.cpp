/*
 * Builds the transfer pane and links it to its controller in both directions. Clicks are passed to
 * the controller's actions, and the controller answers through the setters, which change button
 * titles, enabled states and the status line. The table shows the controller's model and
 * selection, while a delegate sets each cell's font, colour and shortened text and draws the
 * progress bar. The view registers itself once it is fully built and detaches itself when
 * destroyed.
 */
#include "queue/widgets/FMTransferWndView.h"

#include "shell/widgets/NSButton+TextColor.h"
#include "ui_FMTransferWndController.h"

#include <Bundle.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>

namespace queue {

namespace {

bool isPathColumn(int column) {
    return column == TaskArrayModel::kLocalColumn || column == TaskArrayModel::kServerColumn;
}

// A path cut to the width: its folders lose their middle and the file name
// stays whole ("/home/ann/Pic…/holiday.jpg", "…/holiday.jpg" where no
// folder fits); a name wider than the room loses its own middle, keeping
// its extension.
QString fitPath(const QString& path, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(path) <= width) return path;
    // Without a slash this is -1, so the name below is the whole text and only the last return can
    // apply.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    const QString cut = QString(QChar(0x2026)) + QLatin1Char('/');
    const int nameWidth = metrics.horizontalAdvance(name);
    // The folders get what the name leaves: 200 wide with a name of 80 gives them 120, provided a
    // slash, the ellipsis and a slash fit in that. Eliding the middle keeps the folders' closing
    // slash in front of the name.
    if (slash >= 0 && nameWidth + metrics.horizontalAdvance(QLatin1Char('/') + cut) <= width)
        return metrics.elidedText(path.left(slash + 1), Qt::ElideMiddle, width - nameWidth) + name;
    if (slash >= 0 && nameWidth + metrics.horizontalAdvance(cut) <= width) return cut + name;
    return metrics.elidedText(name, Qt::ElideMiddle, width);
}

// The cell hook of the table: the controller's colour, 12 pt text, and the
// progress column's bar under its text. Paths lose the middle of their
// folders, so that the file name stays in sight (the whole path is the
// cell's tooltip).
class TaskCellDelegate : public QStyledItemDelegate {
public:
    TaskCellDelegate(FMTransferWndController& controller, QObject* parent)
        : QStyledItemDelegate(parent), m_controller(controller) {}

    // The cell's text as painted: cut to the text's room in the cell the
    // way the style cuts it.
    QString displayedText(const QTableView& table, const QModelIndex& index) const {
        // The option is filled in by hand as the view would do it, since initStyleOption needs the
        // rectangle and the widget to cut a path. A path comes back already cut to this same room,
        // so the final eliding leaves it as it is.
        QStyleOptionViewItem option;
        option.initFrom(table.viewport());
        option.widget = &table;
        option.rect = table.visualRect(index);
        option.features |= QStyleOptionViewItem::HasDisplay;
        initStyleOption(&option, index);
        const QStyle* style = table.style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1;
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, &table);
        return QFontMetrics(option.font).elidedText(option.text, option.textElideMode, text.width() - 2 * margin);
    }

protected:
    // The base class calls this for painting and for size hints alike, so columns are measured in
    // the font they are drawn in. The base version must run first, because it fills in the font
    // and text that are changed here.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->font.setPointSizeF(12.0);
        // The metrics are a separate field and do not follow the font; left stale, they would make
        // fitPath measure with the wrong size.
        option->fontMetrics = QFontMetrics(option->font);
        option->textElideMode = isPathColumn(index.column()) ? Qt::ElideMiddle : Qt::ElideRight;
        // Without a valid rectangle there is no room to measure against, and the path stays whole.
        if (isPathColumn(index.column()) && option->rect.isValid()) {
            const QWidget* widget = option->widget;
            const QStyle* style = widget ? widget->style() : QApplication::style();
            // The style keeps this margin on both sides of the text: a frame margin of 2 gives 3 a
            // side, so a text area of 100 leaves 94.
            const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
            const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, option, widget);
            option->text = fitPath(option->text, option->fontMetrics, text.width() - 2 * margin);
        }
        QColor color;
        switch (m_controller.willDisplayCell(index)) {
            case FMTransferWndController::CellColor::Red:
                color = Qt::red;
                break;
            case FMTransferWndController::CellColor::White:
                color = Qt::white;
                break;
            case FMTransferWndController::CellColor::Black:
                color = Qt::black;
                break;
            case FMTransferWndController::CellColor::Unchanged:
                // Leaves the palette as the base class set it.
                return;
        }
        // Both roles are set so that the colour also holds while the row is selected.
        option->palette.setColor(QPalette::Text, color);
        option->palette.setColor(QPalette::HighlightedText, color);
    }

    // The bar is drawn first and the base class then paints the cell's text over it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.column() == TaskArrayModel::kProgressColumn) {
            // A missing value reads as 0, and the bound keeps the fill inside the frame.
            const int percent = qBound(0, index.data(TaskArrayModel::kProgressPercentRole).toInt(), 100);
            const QRect bar = option.rect.adjusted(2, 3, -2, -3);
            painter->save();
            painter->setPen(option.palette.color(QPalette::Mid));
            painter->setBrush(Qt::NoBrush);
            // A one-pixel outline reaches one pixel beyond its rectangle to the right and below,
            // hence the smaller size.
            painter->drawRect(bar.adjusted(0, 0, -1, -1));
            QRect filled = bar.adjusted(1, 1, -1, -1);
            // Whole pixels, rounded down: an inner width of 98 at 33 percent fills 32.
            filled.setWidth(filled.width() * percent / 100);
            painter->fillRect(filled, option.palette.color(QPalette::Highlight).lighter(150));
            painter->restore();
        }
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    FMTransferWndController& m_controller;
};

// The status column's width: its title and the normal statuses in the
// cells' font, with the margins the style gives a cell.
int statusColumnWidth(const QTableView& table) {
    QFont font = table.font();
    font.setPointSizeF(12.0);
    const QFontMetrics metrics(font);
    int widest = table.horizontalHeader()->sectionSizeHint(TaskArrayModel::kStatusColumn);
    // With a frame margin of 2 this is 2 * 3 + 8 = 14 pixels on top of each text.
    const int margins = 2 * (table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1) + 8;
    for (const QString& status : FMTransferWndController::normalStatusTexts())
        widest = qMax(widest, metrics.horizontalAdvance(status) + margins);
    return widest;
}

QIcon bundleIcon(const QString& base, const QString& type) {
    // A null path means that the resource was not found; the button then gets an empty icon.
    const QString path = vlm::Bundle::pathForResource(base, type);
    return path.isNull() ? QIcon() : QIcon(path);
}

}  // namespace

FMTransferWndView::FMTransferWndView(FMTransferWndController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_ui(std::make_unique<Ui::FMTransferWndView>()) {
    m_ui->setupUi(this);
    QTableView* table = m_ui->taskTableViewCtrl;
    table->setModel(&controller.model());
    // Must follow setModel: a view accepts only a selection model that works on the view's current
    // model.
    table->setSelectionModel(&controller.selectionModel());
    // The view does not take ownership of a delegate, so the table is made its parent.
    table->setItemDelegate(new TaskCellDelegate(controller, table));
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    // The figures, and the action, as wide as their texts; the status as
    // wide as its everyday texts (a longer error is its tooltip too); the
    // two paths share what is left.
    QHeaderView* header = table->horizontalHeader();
    header->setStretchLastSection(false);
    header->setResizeContentsPrecision(0);  // the rows in sight
    // This form sets the mode of every column, so the exceptions have to come after it.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(TaskArrayModel::kStatusColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(TaskArrayModel::kLocalColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(TaskArrayModel::kServerColumn, QHeaderView::Stretch);
    // Holds because the column is Interactive; under ResizeToContents the header would work out
    // the width itself. It is set once here and does not follow later statuses.
    table->setColumnWidth(TaskArrayModel::kStatusColumn, statusColumnWidth(*table));
    m_ui->syncRotateBtn->setIcon(bundleIcon(QStringLiteral("SynchronizeFolder"), QStringLiteral("png")));

    // With the view as context object, the connections end with it and no click reaches the
    // controller through a destroyed view.
    connect(m_ui->resumeBtn, &QAbstractButton::clicked, this, [this] { m_controller.resumeAction(); });
    connect(m_ui->stopBtn, &QAbstractButton::clicked, this, [this] { m_controller.stopAction(); });
    connect(m_ui->deleteBtn, &QAbstractButton::clicked, this, [this] { m_controller.deleteAction(); });
    connect(m_ui->syncRotateBtn, &QAbstractButton::clicked, this, [this] { m_controller.syncRotateAction(); });
    // Comes last, so that the widgets are ready for whatever the controller asks of its view from
    // now on.
    controller.setView(this);
}

FMTransferWndView::~FMTransferWndView() {
    // Detaches only if this view is still the registered one, so that a view which has since taken
    // its place stays connected.
    if (m_controller.view() == this) m_controller.setView(nullptr);
}

QTableView* FMTransferWndView::tableView() const { return m_ui->taskTableViewCtrl; }
QLabel* FMTransferWndView::statusTextField() const { return m_ui->statusTextField; }

QString FMTransferWndView::displayedText(int row, int column) const {
    const QTableView* table = m_ui->taskTableViewCtrl;
    // The cast is unchecked and relies on the constructor's delegate; installing another type on
    // the table would break it.
    const auto* delegate = static_cast<const TaskCellDelegate*>(table->itemDelegate());
    return delegate->displayedText(*table, table->model()->index(row, column));
}

void FMTransferWndView::setItemTitle(const QString& field, const QString& title) {
    // The field is the button's object name from the .ui form, such as "stopBtn". A name that
    // matches no button is ignored.
    if (auto* button = findChild<QAbstractButton*>(field)) button->setText(title);
}

void FMTransferWndView::setItemEnabled(const QString& field, bool enabled) {
    if (auto* button = findChild<QAbstractButton*>(field)) button->setEnabled(enabled);
}

void FMTransferWndView::setStatusText(const QString& text) { m_ui->statusTextField->setText(text); }

void FMTransferWndView::setStatusToolTip(const QString& text) { m_ui->statusTextField->setToolTip(text); }

void FMTransferWndView::startSyncBtnRotate() { spinInfinityButtonWithTime(m_ui->syncRotateBtn, 2.0, 1); }

void FMTransferWndView::stopSyncBtnRotate() { stopSpinInfinityButton(m_ui->syncRotateBtn); }

bool FMTransferWndView::isDarkAppearance() const {
    // Lightness runs from 0 to 255, so the halfway point decides: 50 counts as dark, 240 as light.
    return window()->palette().color(QPalette::Window).lightness() < 128;
}

}  // namespace queue
