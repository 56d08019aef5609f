/*
 * Displays the progress of a sync pass and supplies the sync controllers with the windows and
 * choosers they ask for. The progress controller pushes finished texts and percentages into the
 * view, while a click or a rejected dialog goes back to the controller. installSyncWidgets() only
 * stores functions, so each window is made when its function is called. The choosers block until
 * the user answers, but the progress window is opened and left on screen while its caller goes on.
 */
#include "sync/widgets/SyncTransferWnd.h"

#include "sync/RestoreSyncFilesWindowController.h"
#include "sync/SyncLog.h"
#include "sync/widgets/EditSyncTaskView.h"
#include "sync/widgets/ManagerSyncTaskView.h"
#include "sync/widgets/SelectSyncSvrPathView.h"
#include "sync/widgets/WelcomeSyncWindow.h"
#include "ui_SyncTransferWnd.h"

#include <QFileDialog>
#include <QLabel>

namespace foldersync {

// The controller receives this view before setupUi() has made the widgets, so its constructor must
// not call any view method that touches them.
SyncTransferWnd::SyncTransferWnd(QWidget* parent)
    : QDialog(parent),
      m_ui(std::make_unique<Ui::SyncTransferWnd>()),
      m_controller(std::make_unique<SyncTransferWndController>(this)) {
    m_ui->setupUi(this);
    setModal(true);
    connect(m_ui->closeButton, &QPushButton::clicked, this, [this] { m_controller->closeWnd(); });
    // Esc and closeView() both end here, since done(Rejected) emits rejected too. The bShow() test
    // skips the call when the controller no longer counts the window as shown.
    connect(this, &QDialog::rejected, this, [this] {
        if (m_controller->bShow()) m_controller->endModalAndCloseView();
    });
}

SyncTransferWnd::~SyncTransferWnd() = default;

// Searches the child widgets by name; an unknown name, or one that belongs to something other than
// a label, gives a null string.
QString SyncTransferWnd::fieldText(const QString& objectName) const {
    const auto* label = findChild<QLabel*>(objectName);
    return label ? label->text() : QString();
}

int SyncTransferWnd::filePercent() const { return m_ui->filePrgBar->value(); }
int SyncTransferWnd::taskPercent() const { return m_ui->taskPrgBar->value(); }

// The qualification matters: this override hides QWidget's setter, so an unqualified call would
// call itself without end.
void SyncTransferWnd::setWindowTitle(const QString& title) { QDialog::setWindowTitle(title); }

void SyncTransferWnd::setCaptions(const QString& path, const QString& fileSize, const QString& timeLeft,
                                  const QString& rate, const QString& totalSize, const QString& status,
                                  const QString& close) {
    m_ui->filePathNote->setText(path);
    m_ui->fileSizeDescription->setText(fileSize);
    m_ui->timeLeftDescription->setText(timeLeft);
    m_ui->transferRateDescription->setText(rate);
    m_ui->totalSizeDescription->setText(totalSize);
    m_ui->syncStatusDescription->setText(status);
    m_ui->closeButton->setText(close);
}

// Applies the status before the scanning test, so a scan can still report itself. With scanning
// and statusChanged both true, only TransferStatusInfo changes; the bars and file fields keep
// their last values.
void SyncTransferWnd::applyRefresh(const SyncTransferWndRefresh& r) {
    if (r.statusChanged) m_ui->TransferStatusInfo->setText(r.statusText);
    if (r.scanning) return;
    // Null means no new caption, while an empty but non-null string would clear it.
    if (!r.filePathNote.isNull()) m_ui->filePathNote->setText(r.filePathNote);
    m_ui->filePrgBar->setValue(r.filePercent);
    m_ui->filePath->setText(r.filePath);
    m_ui->fileSIze->setText(r.fileSize);
    m_ui->fileTimeLeft->setText(r.fileTimeLeft);
    m_ui->transferRate->setText(r.transferRate);
    if (r.transferSizeChanged) m_ui->transferSizeInfo->setText(r.transferSizeInfo);
    // A fraction is cut off, not rounded: 99.9 would show as 99, so the bar isn't full early.
    m_ui->taskPrgBar->setValue(int(r.taskPercent));
}

// Resets the values only; the captions from setCaptions() stay.
void SyncTransferWnd::clearFields() {
    for (QLabel* label : {m_ui->fileSIze, m_ui->fileTimeLeft, m_ui->transferRate, m_ui->transferSizeInfo,
                          m_ui->TransferStatusInfo, m_ui->filePath})
        label->setText(QStringLiteral(""));
    m_ui->filePrgBar->setValue(0);
    m_ui->taskPrgBar->setValue(0);
}

void SyncTransferWnd::closeView() {
    if (isVisible()) done(QDialog::Rejected);
}

void installSyncWidgets() {
    setSyncWindowMakers({
        [](ManageSyncTask& manager) -> std::unique_ptr<ManagerSyncTaskWindow> {
            // The manager is passed by reference and also becomes the delegate, so it must outlive
            // the window, which the caller owns.
            auto window = std::make_unique<ManagerSyncTaskView>(manager);
            window->controller().setSyncTaskList(manager.tasks());
            window->controller().setDelegate(&manager);
            return window;
        },
        []() -> std::unique_ptr<EditSyncTaskWindow> { return std::make_unique<EditSyncTaskView>(); },
    });
    ManagerSyncTaskViewController::setWelcomeRunner([](int showType) {
        WelcomeSyncWindow window;
        // The type is set before runModal(), which fills the window from the controller. Both
        // paths are read after the run, while the local window and its controller still exist.
        window.setShowType(showType);
        window.runModal();
        return std::make_pair(window.controller().getDeleteTaskLocalPath(true),
                              window.controller().getDeleteTaskLocalPath(false));
    });
    EditSyncTaskViewController::setLocalFolderChooser([](const QString& title) {
        // A cancelled dialog returns a null string.
        return QFileDialog::getExistingDirectory(nullptr, title, QString(), QFileDialog::ShowDirsOnly);
    });
    EditSyncTaskViewController::setServerFolderPicker([] {
        SelectSyncSvrPathView picker;
        picker.controller().setBSearch(false);
        return picker.runPicker();
    });
    foldersync::RestoreSyncFilesWindowController::setDestinationChooser([](bool bLocal) {
        // The flag picks the kind of destination: a local directory dialog, or the server folder
        // picker with its own heading.
        if (bLocal)
            return QFileDialog::getExistingDirectory(nullptr, K("SyncDestinationFolder"), QString(),
                                                     QFileDialog::ShowDirsOnly);
        SelectSyncSvrPathView picker;
        picker.controller().setBSearch(true);
        picker.controller().setHeadTitle(K("selectCloudFolder"));
        return picker.runPicker();
    });
    setSyncTransferWindowMaker([](const QString& scanMessage) -> SyncTransferWndController* {
        auto* window = new SyncTransferWnd;
        // Closing deletes the window and the controller it owns, so the pointer returned below is
        // valid only until then.
        window->setAttribute(Qt::WA_DeleteOnClose);
        SyncTransferWndController& controller = window->controller();
        controller.setScanMsg(scanMessage);
        controller.awakeFromNib();
        // Set before the window opens, so that even an immediate rejection passes the bShow() test
        // in the constructor and reaches the controller.
        controller.setBShow(true);
        // open() returns at once, unlike exec(), which would hold up the caller until the window
        // closed.
        window->open();
        return &controller;
    });
}

}  // namespace foldersync
