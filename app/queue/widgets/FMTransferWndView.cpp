#include "queue/widgets/FMTransferWndView.h"

#include "shell/widgets/NSButton+TextColor.h"
#include "ui_FMTransferWndController.h"

#include <Bundle.h>

#include <QAbstractButton>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace queue {

namespace {

// The cell hook of the table: the controller's colour, 12 pt text, and the
// progress column's bar under its text.
class TaskCellDelegate : public QStyledItemDelegate {
public:
    TaskCellDelegate(FMTransferWndController& controller, QObject* parent)
        : QStyledItemDelegate(parent), m_controller(controller) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->font.setPointSizeF(12.0);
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
                return;
        }
        option->palette.setColor(QPalette::Text, color);
        option->palette.setColor(QPalette::HighlightedText, color);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.column() == TaskArrayModel::kProgressColumn) {
            const int percent = qBound(0, index.data(TaskArrayModel::kProgressPercentRole).toInt(), 100);
            const QRect bar = option.rect.adjusted(2, 3, -2, -3);
            painter->save();
            painter->setPen(option.palette.color(QPalette::Mid));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(bar.adjusted(0, 0, -1, -1));
            QRect filled = bar.adjusted(1, 1, -1, -1);
            filled.setWidth(filled.width() * percent / 100);
            painter->fillRect(filled, option.palette.color(QPalette::Highlight).lighter(150));
            painter->restore();
        }
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    FMTransferWndController& m_controller;
};

QIcon bundleIcon(const QString& base, const QString& type) {
    const QString path = vlm::Bundle::pathForResource(base, type);
    return path.isNull() ? QIcon() : QIcon(path);
}

}  // namespace

FMTransferWndView::FMTransferWndView(FMTransferWndController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_ui(std::make_unique<Ui::FMTransferWndView>()) {
    m_ui->setupUi(this);
    QTableView* table = m_ui->taskTableViewCtrl;
    table->setModel(&controller.model());
    table->setSelectionModel(&controller.selectionModel());
    table->setItemDelegate(new TaskCellDelegate(controller, table));
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    static const int widths[TaskArrayModel::kColumnCount] = {110, 130, 80, 90, 110, 220, 220, 80};
    for (int column = 0; column < TaskArrayModel::kColumnCount; ++column) table->setColumnWidth(column, widths[column]);
    m_ui->syncRotateBtn->setIcon(bundleIcon(QStringLiteral("SynchronizeFolder"), QStringLiteral("png")));

    connect(m_ui->resumeBtn, &QAbstractButton::clicked, this, [this] { m_controller.resumeAction(); });
    connect(m_ui->stopBtn, &QAbstractButton::clicked, this, [this] { m_controller.stopAction(); });
    connect(m_ui->deleteBtn, &QAbstractButton::clicked, this, [this] { m_controller.deleteAction(); });
    connect(m_ui->syncRotateBtn, &QAbstractButton::clicked, this, [this] { m_controller.syncRotateAction(); });
    controller.setView(this);
}

FMTransferWndView::~FMTransferWndView() {
    if (m_controller.view() == this) m_controller.setView(nullptr);
}

QTableView* FMTransferWndView::tableView() const { return m_ui->taskTableViewCtrl; }
QLabel* FMTransferWndView::statusTextField() const { return m_ui->statusTextField; }

void FMTransferWndView::setItemTitle(const QString& field, const QString& title) {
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
    return window()->palette().color(QPalette::Window).lightness() < 128;
}

}  // namespace queue
