/*
 * Connects the progress form to its controller in both directions. The controller drives the
 * labels, the bar and the modal run through the ProgressWndView methods, while the first showing
 * and cancel requests are passed back to it. install registers the factory that makes such a
 * window for a given controller.
 */
#include "shell/widgets/ProgressWnd.h"

#include "ui_ProgressWnd.h"

#include <LoadString.h>

namespace {
QString text(const char* key, const char* fallback) {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromLatin1(fallback));
}
}  // namespace

// The controller is kept by reference and must outlive the window.
ProgressWnd::ProgressWnd(ProgressBarWndController& controller, QWidget* parent)
    : WorkerDialogWindow(parent), m_controller(controller), m_ui(std::make_unique<Ui::ProgressWnd>()) {
    m_ui->setupUi(this);
    setUpWindow(m_ui->cancelBtn);
    m_ui->totalObjectDesCtrl->setText(text("totalObjects", "Total Objects"));
    m_ui->leftObjectDesCtrl->setText(text("leftObjects", "Left Objects"));
    m_ui->estimateLeftTimeDesCtrl->setText(text("estimateLeftTime", "Estimated Time Left:"));
    m_ui->firstFileFolderDesCtrl->setText(text("fileFolders", "folders files"));
    m_ui->secondFileFolderDesCtrl->setText(text("fileFolders", "folders files"));
}

ProgressWnd::~ProgressWnd() = default;

void ProgressWnd::install() {
    ProgressBarController::setWindowFactory(
        [](ProgressBarWndController& controller) -> std::unique_ptr<ProgressWndView> {
            return std::make_unique<ProgressWnd>(controller);
        });
}

void ProgressWnd::setMessage(const QString& text) { m_ui->progressMsgCtrl->setText(text); }

void ProgressWnd::setPercent(int percent) { m_ui->progressCtrl->setValue(percent); }

void ProgressWnd::setEstimateTime(const QString& text) { m_ui->estimateLeftTimeCtrl->setText(text); }

void ProgressWnd::setTotalObjects(const QString& text) { m_ui->totalObjectCtrl->setText(text); }

void ProgressWnd::setLeftObjects(const QString& text) { m_ui->leftObjectCtrl->setText(text); }

// exec blocks in its own event loop, so raise has to come first and this returns only after the
// run has ended, normally through finishModal.
void ProgressWnd::runModal() {
    raise();
    exec();
}

void ProgressWnd::finishModal() { finishRun(); }

void ProgressWnd::firstShown() { m_controller.windowDidShow(); }

// Only forwards the request; nothing here closes the window.
void ProgressWnd::cancelRequested() { m_controller.cancelAction(); }
