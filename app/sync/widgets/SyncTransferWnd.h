#pragma once
// The progress window of the running sync pass ("SyncTransferWnd"): the
// widgets of SyncTransferWndController, which computes every text. Modal;
// closed by its Close button, by the shell's close of every child window,
// and by the end of the pass.
#include "sync/SyncTransferWndController.h"

#include <QDialog>

#include <memory>

namespace Ui {
class SyncTransferWnd;
}

namespace foldersync {

class SyncTransferWnd : public QDialog, public SyncTransferWndView {
    Q_OBJECT
public:
    explicit SyncTransferWnd(QWidget* parent = nullptr);
    ~SyncTransferWnd() override;

    SyncTransferWndController& controller() { return *m_controller; }
    // The text of a field by its object name ("filePath", "TransferStatusInfo"...).
    QString fieldText(const QString& objectName) const;
    int filePercent() const;
    int taskPercent() const;

    // SyncTransferWndView
    void setWindowTitle(const QString& title) override;
    void setCaptions(const QString& path, const QString& fileSize, const QString& timeLeft, const QString& rate,
                     const QString& totalSize, const QString& status, const QString& close) override;
    void applyRefresh(const SyncTransferWndRefresh& refresh) override;
    void clearFields() override;
    void closeView() override;

private:
    std::unique_ptr<Ui::SyncTransferWnd> m_ui;
    std::unique_ptr<SyncTransferWndController> m_controller;
};

// Installs the sync area's widgets: the makers of the progress window, the
// task list window and the editor, the welcome window of the list's quick
// create, the editor's local folder chooser and server folder picker, and
// the restore window's choice of a destination.
void installSyncWidgets();

}  // namespace foldersync
