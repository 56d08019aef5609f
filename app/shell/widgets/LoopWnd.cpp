#include "shell/widgets/LoopWnd.h"

#include "ui_LoopWnd.h"

#include <LoadString.h>

#include <QCloseEvent>
#include <QShowEvent>

LoopWnd::LoopWnd(FMLoopWndController& controller, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_controller(controller),
      m_ui(std::make_unique<Ui::LoopWnd>()) {
    m_ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(
        LoadString::GetValueByKey(QStringLiteral("simpleWndTitle"), QStringLiteral("Velmora - FileManager")));
    m_ui->cancelBtn->setText(LoadString::GetValueByKey(QStringLiteral("CancelButtonTitle"), QStringLiteral("Cancel")));
    connect(m_ui->cancelBtn, &QPushButton::clicked, this, [this] { m_controller.cancelAction(); });
}

LoopWnd::~LoopWnd() = default;

void LoopWnd::install() {
    FMLoopController::setWindowFactory([](FMLoopWndController& controller) -> std::unique_ptr<LoopWndView> {
        return std::make_unique<LoopWnd>(controller);
    });
}

void LoopWnd::setDescription(const QString& text) { m_ui->descriptionCtrl->setText(text); }

void LoopWnd::runModal() { exec(); }

void LoopWnd::finishModal() {
    m_finishing = true;
    done(QDialog::Accepted);
}

void LoopWnd::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_loaded) return;
    m_loaded = true;
    m_controller.windowDidLoad();
}

void LoopWnd::closeEvent(QCloseEvent* event) {
    if (m_finishing) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    m_controller.cancelAction();
}

void LoopWnd::reject() {
    // Esc: the dialog stays until its worker has finished.
    if (m_finishing) return;
    m_controller.cancelAction();
}
