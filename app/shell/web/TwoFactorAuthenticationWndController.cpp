/*
 * Shows the confirmation page and lets the page's call only trigger a check with the service,
 * whose answer decides. The text the page passes is not used. The constructor publishes the bridge
 * before loading, and handleVerifyDevice then either accepts the dialog or shows the refusal and
 * reloads. m_bCancelVerifyCode changes once, just before accept, so other ways of closing leave it
 * true.
 */
#include "TwoFactorAuthenticationWndController.h"

#include "LogonWebPage.h"
#include "WebBridge.h"
#include "ui_TwoFactorAuthenticationWndController.h"

#include <LoadString.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

#include <QWebEnginePage>

TwoFactorAuthenticationWndController::TwoFactorAuthenticationWndController(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TwoFactorAuthenticationWndController>()) {
    ui->setupUi(this);
    m_bCancelVerifyCode = true;
    ui->refreshButton->setVisible(false);
    enableProgressIndicator(false);
    setWindowTitle(LoadString::GetValueByKey(QStringLiteral("TwoFactorAuthenticationTitle"),
                                             QStringLiteral("Two-Factor Authentication")));
    connect(ui->refreshButton, &QPushButton::clicked, this, [this] { refreshAction(); });

    m_web = new vlm::web::LogonWebPage(ui->webView, this);
    QWebEnginePage* page = m_web->page();
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool) { enableProgressIndicator(true); });

    const QString address =
        TransferApiUtil::GetTwoFactorAuthenticationURL(QStringLiteral("DedOD"), vlm::web::prettyHostName());
    // The origin is taken from the first address and not updated by refreshAction, so the reload
    // address has to share its scheme, host and port for the bridge to go on serving calls.
    m_loaded = vlm::web::LogonWebPage::parseEncoded(address);
    m_bridge = new vlm::web::TwoFactorBridge(
        page, m_loaded, this, [this](const QString& text) { handleVerifyDevice(text); }, m_web);
    m_web->setBridge(m_bridge, QStringLiteral("PassedTFactAuthentication"), 1);
    // Without a load there is no loadFinished, so the spinner is hidden here.
    if (!m_web->loadEncoded(address)) enableProgressIndicator(true);
}

// Defined here because the unique_ptr member needs the complete Ui class to delete it.
TwoFactorAuthenticationWndController::~TwoFactorAuthenticationWndController() = default;

vlm::web::TwoFactorBridge* TwoFactorAuthenticationWndController::bridge() const { return m_bridge; }

QWidget* TwoFactorAuthenticationWndController::progressIndicator() const { return ui->progressIndicator; }

void TwoFactorAuthenticationWndController::enableProgressIndicator(bool hide) {
    // A bar without a range is the spinner: it moves while shown.
    ui->progressIndicator->setRange(0, hide ? 1 : 0);
    ui->progressIndicator->setVisible(!hide);
}

void TwoFactorAuthenticationWndController::refreshAction() {
    enableProgressIndicator(false);
    if (!m_web->loadEncoded(
            TransferApiUtil::GetTwoFactorAuthenticationURL(QStringLiteral("MacObjectC"), QStringLiteral("MAC"))))
        enableProgressIndicator(true);
}

void TwoFactorAuthenticationWndController::handleVerifyDevice(const QString&) {
    // A second call while the first is asking or showing its message waits
    // for nothing: the first decides.
    if (m_verifying || !m_bCancelVerifyCode) return;
    m_verifying = true;
    enableProgressIndicator(true);
    const QString refusal = TransferApiUtil::verifyDeviceID();
    enableProgressIndicator(false);
    // An empty text means the device is confirmed; other text is the reason to show.
    if (!refusal.isEmpty()) {
        VLMMessagebox::InitWithMessage(QStringLiteral(""), refusal, 0);
        // Cleared only after the message call returns, and before the reload, so that the reloaded
        // page can ask again.
        m_verifying = false;
        refreshAction();
        return;
    }
    m_verifying = false;
    m_bCancelVerifyCode = false;
    enableProgressIndicator(true);
    accept();
}
