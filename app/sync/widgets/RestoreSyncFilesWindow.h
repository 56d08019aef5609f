#pragma once
// The restore window ("RestoreSyncFilesWindowController"): the widgets of
// RestoreSyncFilesWindowController. Modal; any way of closing it ends the run
// and stops a running restore (the task's state comes back).
#include "sync/RestoreSyncFilesWindowController.h"

#include <QDialog>

#include <memory>

namespace Ui {
class RestoreSyncFilesWindowController;
}

namespace foldersync {

class RestoreSyncFilesWindow : public QDialog, public ::RestoreSyncFilesWindowController {
    Q_OBJECT
public:
    explicit RestoreSyncFilesWindow(ManageSyncTask* manager = nullptr, QWidget* parent = nullptr);
    ~RestoreSyncFilesWindow() override;

    foldersync::RestoreSyncFilesWindowController& controller() { return m_controller; }
    // Fills the window (windowDidLoad) without running it.
    void load();

    // ::RestoreSyncFilesWindowController
    void setBLocalCache(bool value) override { m_controller.setBLocalCache(value); }
    void setSourcePath(const QString& path) override { m_controller.setSourcePath(path); }
    void setRootSyncPath(const QString& path) override { m_controller.setRootSyncPath(path); }
    void setDestinationPath(const QString& path) override { m_controller.setDestinationPath(path); }
    QString rootSyncPath() const override { return m_controller.rootSyncPath(); }
    void runModal() override;

private:
    void collect();
    void render();

    std::unique_ptr<Ui::RestoreSyncFilesWindowController> m_ui;
    foldersync::RestoreSyncFilesWindowController m_controller;
};

}  // namespace foldersync
