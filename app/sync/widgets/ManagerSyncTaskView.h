#pragma once
// The task list window ("ManagerSyncTask"): the widgets of
// ManagerSyncTaskViewController, which decides everything. Modal; any way of
// closing it ends the run, and so does the shell's close of every child
// window. The table is dark grey on a dark palette, white otherwise, and
// follows a change of the palette. Its columns are as wide as their heads
// and texts, and the window grows for them (up to most of the screen's
// width) when its rows change.
#include "sync/ManagerSyncTaskViewController.h"

#include <QDialog>

#include <memory>

namespace Ui {
class ManagerSyncTask;
}

namespace foldersync {

class ManagerSyncTaskView : public QDialog, public ManagerSyncTaskWindow {
    Q_OBJECT
public:
    explicit ManagerSyncTaskView(ManageSyncTask& manager, QWidget* parent = nullptr);
    ~ManagerSyncTaskView() override;

    ManagerSyncTaskViewController& controller() { return *m_controller; }
    Ui::ManagerSyncTask& ui() { return *m_ui; }
    // Fills the window (awakeFromNib) without running it.
    void load();
    void supportDarkMode();

    // ManagerSyncTaskWindow
    QString selectedTaskName() const override { return m_controller->selectedTaskName(); }
    int clickedButton() const override { return m_controller->clickedButton(); }
    int wantedState() const override { return m_controller->wantedState(); }
    void refrsehTaskListView(const QString& taskName) override { m_controller->refrsehTaskListView(taskName); }
    void refreshManageTaskViewControllerDelegate(const QString& taskName) override {
        m_controller->refreshManageTaskViewControllerDelegate(taskName);
    }
    void runModal() override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void fitColumns();

    std::unique_ptr<Ui::ManagerSyncTask> m_ui;
    std::unique_ptr<ManagerSyncTaskViewController> m_controller;
    bool m_loaded = false;
};

}  // namespace foldersync
