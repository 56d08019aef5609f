#pragma once
// The window of a progress dialog (ProgressWnd.ui): the bar (progressCtrl),
// the message line (progressMsgCtrl), the total and left objects with their
// labels, the estimated time left, the two "folders files" labels and Cancel
// (cancelBtn). Application-modal, without a close button; Cancel, Esc and any
// attempt to close it all mean Cancel, and it stays until its worker has
// finished. All logic is in ProgressBarWndController.
#include "shell/ProgressBarController.h"
#include "shell/widgets/WorkerDialogWindow.h"

#include <memory>

namespace Ui {
class ProgressWnd;
}

class ProgressWnd : public WorkerDialogWindow, public ProgressWndView {
public:
    explicit ProgressWnd(ProgressBarWndController& controller, QWidget* parent = nullptr);
    ~ProgressWnd() override;

    // Makes the progress dialogs use this window.
    static void install();

    void setMessage(const QString& text) override;
    void setPercent(int percent) override;
    void setEstimateTime(const QString& text) override;
    void setTotalObjects(const QString& text) override;
    void setLeftObjects(const QString& text) override;
    void runModal() override;
    void finishModal() override;

protected:
    void firstShown() override;
    void cancelRequested() override;

private:
    ProgressBarWndController& m_controller;
    std::unique_ptr<Ui::ProgressWnd> m_ui;
};
