#pragma once
// The transfer pane ("FMTransferWndController.ui"): the table of transfers
// (taskTableViewCtrl) over the controller's model and selection, Resume,
// Stop and Delete (resumeBtn, stopBtn, deleteBtn), the sync button
// (syncRotateBtn) and the status line (statusTextField). A thin view: the
// buttons go to the controller, which tells it what to show.
//
// The table's delegate is the controller's cell hook: the status column's
// colour, 12 pt text in every cell, and a bar under the progress column's
// text. The figures and the action are as wide as their texts; the two
// paths share the rest of the width and lose the middle of their folders,
// so that the file name stays in sight (each cell's tooltip holds its whole
// text).
#include "queue/FMTransferWndController.h"

#include <QWidget>

#include <memory>

class QLabel;
class QTableView;

namespace Ui {
class FMTransferWndView;
}

namespace queue {

class FMTransferWndView : public QWidget, public TransferWndView {
    Q_OBJECT
public:
    // Becomes the controller's view; the controller must outlive it or be
    // detached first (the destructor detaches it).
    explicit FMTransferWndView(FMTransferWndController& controller, QWidget* parent = nullptr);
    ~FMTransferWndView() override;

    QTableView* tableView() const;
    QLabel* statusTextField() const;
    // The text the cell shows: its column's text cut to fit the cell (a path
    // loses its middle, other texts their end).
    QString displayedText(int row, int column) const;

    // TransferWndView
    void setItemTitle(const QString& field, const QString& title) override;
    void setItemEnabled(const QString& field, bool enabled) override;
    void setStatusText(const QString& text) override;
    void setStatusToolTip(const QString& text) override;
    void startSyncBtnRotate() override;
    void stopSyncBtnRotate() override;
    // The main window's appearance: dark when its window colour is dark.
    bool isDarkAppearance() const override;

private:
    FMTransferWndController& m_controller;
    std::unique_ptr<Ui::FMTransferWndView> m_ui;
};

}  // namespace queue
