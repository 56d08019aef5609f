#pragma once
// The window of a wait dialog (LoopWnd.ui): a busy spinner (progressCtrl),
// the line of text (descriptionCtrl) and Cancel (cancelBtn). Application-
// modal, without a close button; Cancel, Esc and any attempt to close it all
// mean Cancel, and it stays until its worker has finished. All logic is in
// FMLoopWndController.
#include "shell/FMLoopController.h"
#include "shell/widgets/WorkerDialogWindow.h"

#include <memory>

namespace Ui {
class LoopWnd;
}

class LoopWnd : public WorkerDialogWindow, public LoopWndView {
public:
    explicit LoopWnd(FMLoopWndController& controller, QWidget* parent = nullptr);
    ~LoopWnd() override;

    // Makes the wait dialogs use this window.
    static void install();

    void setDescription(const QString& text) override;
    void runModal() override;
    void finishModal() override;

protected:
    void firstShown() override;
    void cancelRequested() override;

private:
    FMLoopWndController& m_controller;
    std::unique_ptr<Ui::LoopWnd> m_ui;
};
