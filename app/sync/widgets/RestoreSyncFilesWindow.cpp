/*
 * Ties the restore dialog's widgets to its controller through a struct of plain values, the
 * controls. A button click copies the rule and the two dates into that struct (collect), runs the
 * controller's action, then copies the struct back to the widgets (render). The controller reaches
 * the dialog through three callbacks, which redraw it, run it and close it. The end of a run is
 * reported back through QDialog::finished, whichever way the dialog was closed.
 */
#include "sync/widgets/RestoreSyncFilesWindow.h"

#include "sync/SyncLog.h"
#include "ui_RestoreSyncFilesWindowController.h"

#include <NotificationCenter.h>

#include <QSignalBlocker>

namespace foldersync {

RestoreSyncFilesWindow::RestoreSyncFilesWindow(ManageSyncTask* manager, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::RestoreSyncFilesWindowController>()), m_controller(manager) {
    m_ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    m_ui->changeDestinationButton->setText(K("SelectButton"));
    m_ui->cancelButton->setText(K("CancelButtonTitle"));
    m_ui->restoreButton->setText(K("RestoreButtonTitle"));
    m_ui->stopButton->setText(K("StopButtonTitle"));
    m_ui->sourceDescription->setText(K("RestoreCacheSource"));
    m_ui->destinationDescription->setText(K("RestoreCacheDestination"));
    m_ui->ruleDescription->setText(K("RestoreCacheRule"));
    m_ui->rangeDescription->setText(K("RestoreCacheRange"));
    m_controller.onChanged = [this] { render(); };
    m_controller.onRunModal = [this] { exec(); };
    // done() hides the dialog before it emits finished, so a close asked for while
    // windowWillClose() runs finds it hidden and does nothing; without the test, finished would be
    // emitted again.
    m_controller.onClose = [this] {
        if (isVisible()) done(QDialog::Accepted);
    };
    const auto on = [this](QPushButton* button, void (foldersync::RestoreSyncFilesWindowController::*action)()) {
        connect(button, &QPushButton::clicked, this, [this, action] {
            // Must come before the action: a redraw started inside it through onChanged would
            // otherwise put the old rule and dates back over what the user entered.
            collect();
            (m_controller.*action)();
            render();
        });
    };
    on(m_ui->changeDestinationButton, &foldersync::RestoreSyncFilesWindowController::changeDestinationPathAction);
    on(m_ui->restoreButton, &foldersync::RestoreSyncFilesWindowController::restoreAction);
    on(m_ui->cancelButton, &foldersync::RestoreSyncFilesWindowController::cancelAction);
    on(m_ui->stopButton, &foldersync::RestoreSyncFilesWindowController::stopRestoreAction);
    // editingFinished comes on Enter or loss of focus, not at each key, so the controller isn't
    // handed a half-typed date. Nothing is redrawn here unless the controller calls onChanged.
    connect(m_ui->beginDatePicker, &QDateTimeEdit::editingFinished, this, [this] {
        collect();
        m_controller.beginDateAction();
    });
    connect(m_ui->endDatePicker, &QDateTimeEdit::editingFinished, this, [this] {
        collect();
        m_controller.endDateAction();
    });
    connect(this, &QDialog::finished, this, [this] { m_controller.windowWillClose(); });
    vlm::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(vlm::kCloseChildWindowsNotification), this,
                                                         [this](const QString&, QObject*) {
                                                             if (isVisible()) reject();
                                                         });
}

// The observer's callback captures this, so it has to be removed before the object is gone.
RestoreSyncFilesWindow::~RestoreSyncFilesWindow() { vlm::NotificationCenter::defaultCenter().removeObserver(this); }

void RestoreSyncFilesWindow::load() {
    m_controller.windowDidLoad();
    render();
}

// The run goes through the controller, whose onRunModal callback comes back to exec(); calling
// exec() directly would bypass the controller.
void RestoreSyncFilesWindow::runModal() { m_controller.runModal(); }

void RestoreSyncFilesWindow::collect() {
    RestoreSyncFilesControls& c = m_controller.controls();
    c.ruleComboBox = m_ui->ruleComboBox->currentIndex();
    c.beginDatePicker = m_ui->beginDatePicker->dateTime();
    c.endDatePicker = m_ui->endDatePicker->dateTime();
}

void RestoreSyncFilesWindow::render() {
    const RestoreSyncFilesControls& c = m_controller.controls();
    QDialog::setWindowTitle(c.title);
    m_ui->sourcePathTextField->setText(c.sourcePathTextField);
    m_ui->destinationPathTextField->setText(c.destinationPathTextField);
    {
        // clear(), addItems() and setCurrentIndex() all emit index changes; the blocker keeps a
        // redraw from looking like a choice by the user.
        const QSignalBlocker block(m_ui->ruleComboBox);
        if (m_ui->ruleComboBox->count() != c.ruleItems.size()) {
            m_ui->ruleComboBox->clear();
            m_ui->ruleComboBox->addItems(c.ruleItems);
        }
        // Has to follow the refill, because clear() drops the current index to -1 and the first
        // item added makes it 0.
        m_ui->ruleComboBox->setCurrentIndex(c.ruleComboBox);
    }
    // setDateTime() doesn't emit editingFinished, so a redraw can't call the date actions and
    // loop.
    m_ui->beginDatePicker->setDateTime(c.beginDatePicker);
    m_ui->endDatePicker->setDateTime(c.endDatePicker);
    m_ui->settingView->setVisible(c.settingViewVisible);
    m_ui->restoreView->setVisible(c.restoreViewVisible);
    m_ui->statusTextField->setText(c.statusTextField);
}

}  // namespace foldersync
