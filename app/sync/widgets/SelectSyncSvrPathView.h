#pragma once
// The server folder picker ("SelectSyncSvrPath"): the widgets of
// SelectSyncSvrPathViewController, the outline in a tree view with a folder
// icon on every row. Modal; any way of closing it ends the run.
#include "shell/Neighbours.h"
#include "sync/SelectSyncSvrPathViewController.h"

#include <QDialog>

#include <memory>

namespace Ui {
class SelectSyncSvrPath;
}

namespace foldersync {

class SelectSyncSvrPathView : public QDialog, public ::SelectSyncSvrPathViewController {
    Q_OBJECT
public:
    explicit SelectSyncSvrPathView(QWidget* parent = nullptr);
    ~SelectSyncSvrPathView() override;

    foldersync::SelectSyncSvrPathViewController& controller() { return m_controller; }
    // Fills the window (awakeFromNib) without running it.
    void load();
    // Runs the window; the folder picked, or null.
    QString runPicker();

    // ::SelectSyncSvrPathViewController
    void setBSearch(bool value) override { m_controller.setBSearch(value); }
    void setHeadTitle(const QString& title) override { m_controller.setHeadTitle(title); }
    int runModal() override;
    int nType() const override { return m_controller.nType(); }
    QString currentSelectedPath() const override { return m_controller.currentSelectedPath(); }

private:
    void refresh();

    std::unique_ptr<Ui::SelectSyncSvrPath> m_ui;
    foldersync::SelectSyncSvrPathViewController m_controller;
};

}  // namespace foldersync
