#include "shell/widgets/SubscriptionWnd.h"

#include "ui_SubscriptionWnd.h"

#include <LoadString.h>

#include <QLabel>
#include <QPalette>

namespace {
QString title(const char* key, const char* defaultText) {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(defaultText));
}
}  // namespace

SubscriptionWnd::SubscriptionWnd(FMSubscriptionWndController& controller, QWidget* parent)
    : QDialog(parent), m_controller(controller), m_ui(std::make_unique<Ui::SubscriptionWnd>()) {
    m_ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    m_ui->subscribeBtn->setText(title("SubscribeButtonTitle", "Subscribe"));
    m_ui->cancelBtn->setText(title("CancelButtonTitle", "Cancel"));
    m_ui->cancelAllBtn->setText(title("CancelAllButtonTitle", "Cancel All"));
    connect(m_ui->subscribeBtn, &QPushButton::clicked, this, [this] { m_controller.purchaseAction(); });
    connect(m_ui->cancelBtn, &QPushButton::clicked, this, [this] { m_controller.cancelAction(); });
    connect(m_ui->cancelAllBtn, &QPushButton::clicked, this, [this] { m_controller.cancleAllAction(); });
}

SubscriptionWnd::~SubscriptionWnd() = default;

void SubscriptionWnd::install() {
    FMSubscriptionWndController::setWindowFactory(
        [](FMSubscriptionWndController& controller) -> std::unique_ptr<SubscriptionWndView> {
            return std::make_unique<SubscriptionWnd>(controller);
        });
}

void SubscriptionWnd::setWindowTitle(const QString& title) { QDialog::setWindowTitle(title); }

void SubscriptionWnd::setFieldText(const QString& field, const QString& text) {
    if (auto* label = findChild<QLabel*>(field)) label->setText(text);
}

void SubscriptionWnd::setUsedValueRed(bool red) {
    QPalette palette = m_ui->usedSpace->palette();
    palette.setColor(QPalette::WindowText, red ? QColor(Qt::red) : this->palette().color(QPalette::WindowText));
    m_ui->usedSpace->setPalette(palette);
}

void SubscriptionWnd::runModal() { exec(); }

void SubscriptionWnd::closeWindow() { done(QDialog::Rejected); }
