#include "shell/widgets/ProgressWnd.h"

#include "ui_ProgressWnd.h"

#include <LoadString.h>

#include <QCloseEvent>
#include <QShowEvent>

namespace {
QString text(const char* key, const char* fallback) {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromLatin1(fallback));
}
}  // namespace

ProgressWnd::ProgressWnd(ProgressBarWndController& controller, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_controller(controller),
      m_ui(std::make_unique<Ui::ProgressWnd>()) {
    m_ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(text("simpleWndTitle", "Velmora - FileManager"));
    m_ui->cancelBtn->setText(text("CancelButtonTitle", "Cancel"));
    m_ui->totalObjectDesCtrl->setText(text("totalObjects", "Total Objects"));
    m_ui->leftObjectDesCtrl->setText(text("leftObjects", "Left Objects"));
    m_ui->estimateLeftTimeDesCtrl->setText(text("estimateLeftTime", "Estimated Time Left:"));
    m_ui->firstFileFolderDesCtrl->setText(text("fileFolders", "folders files"));
    m_ui->secondFileFolderDesCtrl->setText(text("fileFolders", "folders files"));
    connect(m_ui->cancelBtn, &QPushButton::clicked, this, [this] { m_controller.cancelAction(); });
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

void ProgressWnd::runModal() {
    raise();
    exec();
}

void ProgressWnd::finishModal() {
    m_finishing = true;
    done(QDialog::Accepted);
}

void ProgressWnd::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_shown) return;
    m_shown = true;
    // At the first show, not at activation: an offscreen or unfocused window
    // may never become the active one.
    m_controller.windowDidShow();
}

void ProgressWnd::closeEvent(QCloseEvent* event) {
    if (m_finishing) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    m_controller.cancelAction();
}

void ProgressWnd::reject() {
    // Esc: the dialog stays until its worker has finished.
    if (m_finishing) return;
    m_controller.cancelAction();
}
