/*
 * Shows the feedback form and passes its two buttons to the controller, which drives the window
 * back through the FeedbackWindowView methods. After install(), the controller's factory makes
 * this window; runModal then blocks until endModalCloseView or the user closes the dialog.
 */
#include "shell/widgets/FeedbackWindow.h"

#include "ui_FeedbackWindowController.h"

#include <LoadString.h>

namespace {
QString title(const char* key, const char* defaultText) {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(defaultText));
}
}  // namespace

// The controller is held by reference and must outlive the window.
FeedbackWindow::FeedbackWindow(FeedbackWindowController& controller, QWidget* parent)
    : QDialog(parent), m_controller(controller), m_ui(std::make_unique<Ui::FeedbackWindowController>()) {
    m_ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    // Return and Tab are the comment's own characters, never the dialog's keys.
    m_ui->textField->setTabChangesFocus(false);
    m_ui->sendBtn->setText(title("SendButtonTitle", "Send"));
    m_ui->cancelBtn->setText(title("CancelButtonTitle", "Cancel"));
    connect(m_ui->sendBtn, &QPushButton::clicked, this, [this] { m_controller.sendAction(); });
    connect(m_ui->cancelBtn, &QPushButton::clicked, this, [this] { m_controller.cancelAction(); });
}

// Defined here because the unique_ptr needs the complete Ui type, which the header only declares.
FeedbackWindow::~FeedbackWindow() = default;

void FeedbackWindow::install() {
    FeedbackWindowController::setWindowFactory(
        [](FeedbackWindowController& controller) -> std::unique_ptr<FeedbackWindowView> {
            return std::make_unique<FeedbackWindow>(controller);
        });
}

void FeedbackWindow::setWindowTitle(const QString& title) { QDialog::setWindowTitle(title); }

// The description also serves as the placeholder, visible while the comment is empty.
void FeedbackWindow::setDescription(const QString& text) {
    m_ui->descTextField->setText(text);
    m_ui->textField->setPlaceholderText(text);
}

QString FeedbackWindow::comment() const { return m_ui->textField->toPlainText(); }

void FeedbackWindow::runModal() { exec(); }

// done() hides the dialog and makes the exec() in runModal return; the result code is not used.
void FeedbackWindow::endModalCloseView() { done(QDialog::Accepted); }
