#pragma once
// The server folder picker ("SelectSyncSvrPath"): the widgets of
// SelectSyncSvrPathViewController, the outline in a tree view with a folder
// icon on every row. Modal; any way of closing it ends the run.
#include "sync/SelectSyncSvrPathViewController.h"

#include <QDialog>

#include <memory>

namespace Ui {
class SelectSyncSvrPath;
}

namespace foldersync {

class SelectSyncSvrPathView : public QDialog {
    Q_OBJECT
public:
    explicit SelectSyncSvrPathView(QWidget* parent = nullptr);
    ~SelectSyncSvrPathView() override;

    SelectSyncSvrPathViewController& controller() { return m_controller; }
    // Fills the window (awakeFromNib) without running it.
    void load();
    // Runs the window; the folder picked, or null.
    QString runPicker();

private:
    void refresh();

    std::unique_ptr<Ui::SelectSyncSvrPath> m_ui;
    SelectSyncSvrPathViewController m_controller;
};

}  // namespace foldersync
