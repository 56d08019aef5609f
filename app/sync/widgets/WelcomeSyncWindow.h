#pragma once
// The welcome window of the default sync tasks ("WelcomeSyncWindow"): the
// widgets of WelcomeSyncController, which decides everything. Modal; any way
// of closing it ends the run.
#include "shell/Neighbours.h"
#include "sync/WelcomeSyncController.h"

#include <QDialog>

#include <memory>

namespace Ui {
class WelcomeSyncWindow;
}

namespace foldersync {

class WelcomeSyncWindow : public QDialog, public ::WelcomeSyncWindow {
    Q_OBJECT
public:
    explicit WelcomeSyncWindow(ManageSyncTask* manager = nullptr, QWidget* parent = nullptr);
    ~WelcomeSyncWindow() override;

    WelcomeSyncController& controller() { return m_controller; }
    Ui::WelcomeSyncWindow& ui() { return *m_ui; }
    // Builds the window from the controller (windowDidLoad) without running it.
    void load();

    // ::WelcomeSyncWindow
    void setShowType(int type) override { m_controller.setShowType(type); }
    void runModal() override;

private:
    // Shows the controller's controls.
    void refresh();

    std::unique_ptr<Ui::WelcomeSyncWindow> m_ui;
    WelcomeSyncController m_controller;
};

}  // namespace foldersync
