/*
 * Joins a wait dialog's widgets to its controller: first showing and cancelling are passed on to
 * the controller, while the view methods set the text, run the dialog and finish it.
 */
#include "shell/widgets/LoopWnd.h"

#include "ui_LoopWnd.h"

LoopWnd::LoopWnd(FMLoopWndController& controller, QWidget* parent)
    : WorkerDialogWindow(parent), m_controller(controller), m_ui(std::make_unique<Ui::LoopWnd>()) {
    m_ui->setupUi(this);
    setUpWindow(m_ui->cancelBtn);
}

// Defined here because destroying m_ui needs the complete Ui::LoopWnd.
LoopWnd::~LoopWnd() = default;

void LoopWnd::install() {
    FMLoopController::setWindowFactory([](FMLoopWndController& controller) -> std::unique_ptr<LoopWndView> {
        return std::make_unique<LoopWnd>(controller);
    });
}

void LoopWnd::setDescription(const QString& text) { m_ui->descriptionCtrl->setText(text); }

void LoopWnd::runModal() { exec(); }

void LoopWnd::finishModal() { finishRun(); }

void LoopWnd::firstShown() { m_controller.windowDidLoad(); }

void LoopWnd::cancelRequested() { m_controller.cancelAction(); }
