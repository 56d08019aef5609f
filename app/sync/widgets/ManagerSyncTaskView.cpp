/*
 * Shows the list of sync tasks in a modal window whose table works directly on the controller's
 * model and selection. Clicks go straight to the controller, which changes its state and asks for
 * a redraw of the title and buttons through a callback, while the table follows the model's own
 * signals. Loading happens once, at the latest when the window is run. The window also widens its
 * table to fit the contents and adapts the table's background to a light or dark look.
 */
#include "sync/widgets/ManagerSyncTaskView.h"

#include "sync/SyncLog.h"
#include "ui_ManagerSyncTask.h"

#include <NotificationCenter.h>

#include <QEvent>
#include <QHeaderView>
#include <QScreen>
#include <QStyle>

namespace foldersync {

namespace {

// Sets text, enabled and visible together, so a button's state comes entirely from its control and
// nothing is left over from an earlier refresh.
void showButton(QPushButton* button, const SyncButtonControl& control) {
    button->setText(control.text);
    button->setEnabled(control.enabled);
    button->setVisible(control.visible);
}

}  // namespace

ManagerSyncTaskView::ManagerSyncTaskView(ManageSyncTask& manager, QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::ManagerSyncTask>()),
      m_controller(std::make_unique<ManagerSyncTaskViewController>(manager)) {
    m_ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    ManagerSyncTaskViewController& c = *m_controller;
    m_ui->myTableView->setModel(&c.model());
    // Must follow setModel, which gives the view a fresh selection model of its own. Sharing the
    // controller's lets its button actions work on the rows the user has selected.
    m_ui->myTableView->setSelectionModel(&c.selection());
    m_ui->myTableView->horizontalHeader()->setStretchLastSection(true);
    m_ui->myTableView->verticalHeader()->setVisible(false);
    c.onChanged = [this] { refresh(); };
    QAbstractItemModel* model = &c.model();
    // Resets, new rows and changed cells may need wider columns. Removed rows are not connected,
    // so the columns keep their width until the next of these signals.
    connect(model, &QAbstractItemModel::modelReset, this, &ManagerSyncTaskView::fitColumns);
    connect(model, &QAbstractItemModel::rowsInserted, this, &ManagerSyncTaskView::fitColumns);
    connect(model, &QAbstractItemModel::dataChanged, this, &ManagerSyncTaskView::fitColumns);
    c.onRunModal = [this] { exec(); };
    c.onClose = [this] {
        // Without the check, a close request while the window is hidden would emit finished
        // although no run is going on.
        if (isVisible()) done(QDialog::Accepted);
    };
    connect(m_ui->myTableView, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { m_controller->doubleClickRow(index.row()); });
    const auto on = [this](QPushButton* button, void (ManagerSyncTaskViewController::*action)()) {
        // A unique_ptr has no ->* operator, hence the call through get().
        connect(button, &QPushButton::clicked, this, [this, action] { (m_controller.get()->*action)(); });
    };
    on(m_ui->disableButton, &ManagerSyncTaskViewController::disableButtonAction);
    on(m_ui->syncButton, &ManagerSyncTaskViewController::syncButtonAction);
    on(m_ui->editButton, &ManagerSyncTaskViewController::editButtonAction);
    on(m_ui->deleteButton, &ManagerSyncTaskViewController::deleteButtonAction);
    on(m_ui->ShowProgressBarButton, &ManagerSyncTaskViewController::ShowProgressBarAction);
    on(m_ui->eventLogButton, &ManagerSyncTaskViewController::showEventLogAction);
    on(m_ui->sendLogsButton, &ManagerSyncTaskViewController::sentEventLogsToSupport);
    on(m_ui->quickCreateButton, &ManagerSyncTaskViewController::quickCreateAction);
    on(m_ui->closeButton, &ManagerSyncTaskViewController::closeButtonAction);
    connect(this, &QDialog::finished, this, [this] { m_controller->windowWillClose(); });
    // Rejecting ends the modal run through finished, so the controller gets windowWillClose here
    // just as with the close button.
    vlm::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(vlm::kCloseChildWindowsNotification), this,
                                                         [this](const QString&, QObject*) {
                                                             if (isVisible()) reject();
                                                         });
    supportDarkMode();
}

// Registered with this window as the key, so one call drops the callback before it can reach a
// destroyed window.
ManagerSyncTaskView::~ManagerSyncTaskView() { vlm::NotificationCenter::defaultCenter().removeObserver(this); }

// The guard lets a caller load the window early and run it later, or run it several times, with
// awakeFromNib called only once.
void ManagerSyncTaskView::load() {
    if (m_loaded) return;
    m_loaded = true;
    m_controller->awakeFromNib();
    refresh();
}

void ManagerSyncTaskView::runModal() {
    load();
    m_controller->runModal();
}

// Leaves the table out, since it redraws itself from the model.
void ManagerSyncTaskView::refresh() {
    const ManagerSyncTaskControls& c = m_controller->controls();
    QDialog::setWindowTitle(c.title);
    showButton(m_ui->disableButton, c.disableButton);
    showButton(m_ui->syncButton, c.syncButton);
    showButton(m_ui->editButton, c.editButton);
    showButton(m_ui->deleteButton, c.deleteButton);
    showButton(m_ui->closeButton, c.closeButton);
    showButton(m_ui->ShowProgressBarButton, c.ShowProgressBarButton);
    showButton(m_ui->eventLogButton, c.eventLogButton);
    showButton(m_ui->quickCreateButton, c.quickCreateButton);
    showButton(m_ui->sendLogsButton, c.sendLogsButton);
}

void ManagerSyncTaskView::fitColumns() {
    QTableView* table = m_ui->myTableView;
    QHeaderView* header = table->horizontalHeader();
    // Each column as wide as its head and its widest text; the last one then
    // takes what is left.
    header->setStretchLastSection(false);
    // With the stretch still on, the last column would include the filler, and the length read
    // next would follow the table's present width instead of its contents.
    table->resizeColumnsToContents();
    // Columns, the frame on both sides and room for a vertical scroll bar: 600 of columns, a frame
    // of 1 and a bar of 16 need 600 + 2 + 16 = 618.
    const int needed = header->length() + 2 * table->frameWidth() +
                       table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table);
    header->setStretchLastSection(true);
    // The table asks for that room, and the window's layout grows the window
    // for it, up to most of the screen.
    const QScreen* shown = screen();
    // The cap is nine tenths of the available width: on 1000 pixels a need of 1200 is cut to 900,
    // while 618 stays. Without a screen the need is used as it is.
    table->setMinimumWidth(shown ? qMin(needed, shown->availableGeometry().width() * 9 / 10) : needed);
}

void ManagerSyncTaskView::supportDarkMode() {
    // Dark grey under a dark look (a window colour of low lightness), else white.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    // Starts from the table's own palette so that only the base colour changes. The look is judged
    // by the window's palette, which this leaves alone, so the result does not feed back into the
    // next test.
    QPalette palette = m_ui->myTableView->palette();
    palette.setColor(QPalette::Base, dark ? QColor(0x32, 0x32, 0x32) : QColor(Qt::white));
    m_ui->myTableView->setPalette(palette);
}

// Setting the table's palette notifies the table and not this window, so supportDarkMode does not
// bring the event back here. The base class still gets the event in either case.
void ManagerSyncTaskView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) {
        qCInfo(lcSync).noquote() << "Dark mode changed";
        supportDarkMode();
    }
    QDialog::changeEvent(event);
}

}  // namespace foldersync
