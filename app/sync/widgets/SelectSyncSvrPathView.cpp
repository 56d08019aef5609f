/*
 * Shows the controller's folder model in a tree and reports expanded and current rows back to the
 * controller, which decides what they mean. Titles and the state of the select button come the
 * other way, through refresh(), whenever the controller calls onChanged. A run starts in the
 * controller, returns here through onRunModal to exec(), and leaves its result in the controller
 * to be read afterwards.
 */
#include "sync/widgets/SelectSyncSvrPathView.h"

#include "ui_SelectSyncSvrPath.h"

#include <NotificationCenter.h>

#include <QIcon>
#include <QStyle>
#include <QStyledItemDelegate>

namespace foldersync {

namespace {

// The model's icon (the server pane's); a name instead of an icon is the
// theme's icon of that name; the style's folder icon when there is none.
class FolderIconDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Tries three sources in turn. The base call takes a real icon from the model but ignores a
    // string, so a string leaves the icon null and is looked up in the theme. A name the theme
    // lacks gives a null icon again, and the style's folder icon steps in.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->icon.isNull()) {
            const QVariant value = index.data(Qt::DecorationRole);
            if (value.typeId() == QMetaType::QString) option->icon = QIcon::fromTheme(value.toString());
        }
        if (option->icon.isNull() && option->widget)
            option->icon = option->widget->style()->standardIcon(QStyle::SP_DirIcon);
        // The base call sets this flag only when the model has a decoration value; without it the
        // style would draw no icon for a row that fell back to the folder icon.
        option->features |= QStyleOptionViewItem::HasDecoration;
    }
};

}  // namespace

SelectSyncSvrPathView::SelectSyncSvrPathView(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::SelectSyncSvrPath>()) {
    m_ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    m_ui->outlineView->setModel(&m_controller.model());
    // The view doesn't take ownership of a delegate, so the delegate is made its child to be
    // deleted with it.
    m_ui->outlineView->setItemDelegate(new FolderIconDelegate(m_ui->outlineView));
    m_controller.onChanged = [this] { refresh(); };
    m_controller.onRunModal = [this] { exec(); };
    m_controller.onClose = [this] {
        if (isVisible()) done(QDialog::Accepted);
    };
    connect(m_ui->outlineView, &QTreeView::expanded, this,
            [this](const QModelIndex& index) { m_controller.outlineViewItemDidExpand(index); });
    // Must come after setModel(), which gives the view a new selection model; a connection made
    // earlier would miss it. The index is invalid when no row is current.
    connect(m_ui->outlineView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) { m_controller.outlineViewSelectionDidChange(index); });
    connect(m_ui->selectButton, &QPushButton::clicked, this, [this] { m_controller.selectPathAction(); });
    connect(m_ui->closeButton, &QPushButton::clicked, this, [this] { m_controller.closeAction(); });
    connect(this, &QDialog::finished, this, [this] { m_controller.windowWillClose(); });
    vlm::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(vlm::kCloseChildWindowsNotification), this,
                                                         [this](const QString&, QObject*) {
                                                             // Closes as a cancel; finished still follows, so the
                                                             // controller hears of it as of any other close.
                                                             if (isVisible()) reject();
                                                         });
}

SelectSyncSvrPathView::~SelectSyncSvrPathView() { vlm::NotificationCenter::defaultCenter().removeObserver(this); }

void SelectSyncSvrPathView::load() {
    m_controller.awakeFromNib();
    refresh();
}

QString SelectSyncSvrPathView::runPicker() { return m_controller.runModal(); }

// Drops the path that the controller's run returns and gives back nType() instead; a caller of
// this form reads the path from currentSelectedPath().
int SelectSyncSvrPathView::runModal() {
    m_controller.runModal();
    return m_controller.nType();
}

void SelectSyncSvrPathView::refresh() {
    QDialog::setWindowTitle(m_controller.windowTitle());
    m_ui->selectButton->setText(m_controller.selectButtonTitle());
    m_ui->closeButton->setText(m_controller.closeButtonTitle());
    m_ui->selectButton->setEnabled(m_controller.selectButtonEnabled());
}

}  // namespace foldersync
