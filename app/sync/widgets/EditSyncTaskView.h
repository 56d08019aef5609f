#pragma once
// The sync task editor ("EditSyncTask"): the widgets of
// EditSyncTaskViewController. Before every action the window copies what
// the user entered into the controller's controls, and shows them again
// after it. Modal; any way of closing it ends the run (a close that is not
// Save leaves the task as it was).
#include "sync/EditSyncTaskViewController.h"

#include <QDialog>

#include <memory>

class QButtonGroup;

namespace Ui {
class EditSyncTask;
}

namespace foldersync {

class EditSyncTaskView : public QDialog, public EditSyncTaskWindow {
    Q_OBJECT
public:
    explicit EditSyncTaskView(ManageSyncTask* manager = nullptr, QWidget* parent = nullptr);
    ~EditSyncTaskView() override;

    EditSyncTaskViewController& controller() { return m_controller; }
    Ui::EditSyncTask& ui() { return *m_ui; }
    QButtonGroup& backupType() { return *m_backupType; }
    // Fills the window (awakeFromNib) without running it.
    void load();

    // EditSyncTaskWindow
    void setTask(const std::shared_ptr<SyncTask>& task) override { m_controller.setTask(task); }
    void setBCreate(bool value) override { m_controller.setBCreate(value); }
    void setPresetPath(const QString& path, bool bLocal) override { m_controller.setPresetPath(path, bLocal); }
    void setTitle(const QString& title) override { m_controller.setTitle(title); }
    int runModal() override;

private:
    // The user's entries into the controls, and the controls onto the window.
    void collect();
    void render();
    void act(const std::function<void()>& action);

    std::unique_ptr<Ui::EditSyncTask> m_ui;
    EditSyncTaskViewController m_controller;
    QButtonGroup* m_backupType = nullptr;
};

}  // namespace foldersync
