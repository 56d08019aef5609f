/*
 * Shows the sign-in page and turns its one script call into a fetched account. The constructor
 * connects the progress signals, publishes the bridge and only then loads, so neither a signal nor
 * a page is missed. A call that the bridge admits arrives queued in handleGetAccountInfo, which
 * either accepts the dialog or leaves it open for another try.
 */
#include "ThirdLogonWndController.h"

#include "LogonWebPage.h"
#include "WebBridge.h"
#include "ui_ThirdLogonWndController.h"

#include <CustomerInfo.h>
#include <LoadString.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QWebEnginePage>

ThirdLogonWndController::ThirdLogonWndController(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::ThirdLogonWndController>()) {
    ui->setupUi(this);
    setWindowTitle(LoadString::GetValueByKey(QStringLiteral("logonWndTitle"), QStringLiteral("Log On")));
    connect(ui->refreshButton, &QPushButton::clicked, this, [this] { refreshAction(); });

    m_web = new vlm::web::LogonWebPage(ui->webView, this);
    QWebEnginePage* page = m_web->page();
    connect(page, &QWebEnginePage::loadProgress, this, [this](int percent) { showProgress(percent); });
    // The bar goes away whether the load succeeded or failed, so the result is ignored.
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool) { hideProgress(); });
    showProgress(0);

    const QString address = TransferApiUtil::getThirdLogonURL(QStringLiteral("E3E3E3"));
    // The bridge compares the page with this origin for the life of the window. A reload must keep
    // its scheme, host and port, or the calls of the page are refused.
    m_loaded = vlm::web::LogonWebPage::parseEncoded(address);
    m_bridge = new vlm::web::SignInBridge(
        page, m_loaded, this, [this](const QString&, const QString& sessionID) { handleGetAccountInfo(sessionID); },
        m_web);
    m_web->setBridge(m_bridge, QStringLiteral("LogonSuccess"), 2);
    loadURL();
}

// Defined here, where the Ui class is complete, as unique_ptr needs for deleting it.
ThirdLogonWndController::~ThirdLogonWndController() = default;

vlm::web::SignInBridge* ThirdLogonWndController::bridge() const { return m_bridge; }

QProgressBar* ThirdLogonWndController::progressIndicator() const { return ui->progressIndicator; }

void ThirdLogonWndController::loadURL() {
    // An address that is not valid starts no load, so no loadFinished would come to hide the bar.
    if (!m_web->loadEncoded(TransferApiUtil::getThirdLogonURL(QStringLiteral("E3E3E3")))) hideProgress();
}

void ThirdLogonWndController::refreshAction() { loadURL(); }

void ThirdLogonWndController::showProgress(int percent) {
    ui->progressIndicator->setVisible(true);
    ui->progressIndicator->setValue(qBound(0, percent, 100));
}

void ThirdLogonWndController::hideProgress() {
    ui->progressIndicator->setVisible(false);
    ui->progressIndicator->setValue(0);
}

void ThirdLogonWndController::handleGetAccountInfo(const QString& sessionID) {
    // Drops a repeated call while a fetch runs or after one has succeeded, so the stored account
    // is not replaced.
    if (m_fetching || m_bSuccessful) return;
    m_fetching = true;
    m_strSessionID = sessionID;
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    api.setSessionID(m_strSessionID);
    CustomerInfo info;
    info.setSesID(m_strSessionID);
    const quint64 code = TransferApiUtil::GetCustomerInfo(&info);
    // The page's session only fetches the account; the logon flow then logs
    // on with it.
    api.setSessionID(QStringLiteral(""));
    m_fetching = false;
    // On failure m_bSuccessful stays false and m_fetching is already cleared, so a new call from
    // the page can start another fetch.
    if (code != KespNoError) return;
    m_strUserName = info.userName();
    m_strPassword = info.password();
    m_bSuccessful = true;
    accept();
}
