#pragma once
// The version-history window ("FileHistoryViewController.ui") over
// FileHistoryViewController: the hint, the table of versions and the three
// buttons. Modal; texts plain; it closes on the log-off's notice to child
// windows. The table takes the palette's colours, so it follows the
// desktop's light or dark appearance as it changes.
#include "server/FileHistoryViewController.h"

#include <QDialog>

#include <memory>

namespace Ui {
class FileHistoryViewController;
}  // namespace Ui

class QPushButton;
class QLabel;
class QTableWidget;

namespace server {

class FileHistoryWindow : public QDialog {
    Q_OBJECT
public:
    explicit FileHistoryWindow(FileHistoryViewController& controller, QWidget* parent = nullptr);
    ~FileHistoryWindow() override;

    // The controller's load (hint, then the versions under the wait dialog);
    // the caller then runs the window.
    void windowDidLoad();

    // Parts of the window, for tests.
    QLabel* settingTextField() const;
    QLabel* noFilesTextField() const;
    QPushButton* rollbackButton() const;
    QPushButton* downloadButton() const;
    QPushButton* settingButton() const;
    QTableWidget* historyTableView() const;

private:
    void showState();
    void fillTable();

    std::unique_ptr<Ui::FileHistoryViewController> m_ui;
    FileHistoryViewController& m_controller;
};

// The runner installServerWidgets installs.
void runFileHistoryWindow(FileHistoryViewController& controller);

}  // namespace server
