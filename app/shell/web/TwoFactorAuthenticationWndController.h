#pragma once
// The two-factor window: the service's confirmation page for this session and
// device. The page calls Mac.PassedTFactAuthentication(text) once the user has
// confirmed; the window then asks the service whether the device is confirmed
// (verifyDeviceID): yes closes it with bCancelVerifyCode NO; a refusal shows
// the service's text and reloads the page. Closing it any other way leaves
// bCancelVerifyCode YES.
#include <QDialog>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace Ui {
class TwoFactorAuthenticationWndController;
}

namespace vlm::web {
class LogonWebPage;
class TwoFactorBridge;
}  // namespace vlm::web

class TwoFactorAuthenticationWndController : public QDialog {
    Q_OBJECT
public:
    explicit TwoFactorAuthenticationWndController(QWidget* parent = nullptr);
    ~TwoFactorAuthenticationWndController() override;

    // YES until the device is confirmed; read by the logon flow.
    bool bCancelVerifyCode() const { return m_bCancelVerifyCode; }

    // Shows or hides the spinner (YES hides it).
    void enableProgressIndicator(bool hide);
    // Reload: the same page for the fixed client type and device name.
    void refreshAction();

    vlm::web::LogonWebPage* web() const { return m_web; }
    vlm::web::TwoFactorBridge* bridge() const;
    QWidget* progressIndicator() const;

private:
    // The page's call, on the GUI thread.
    void handleVerifyDevice(const QString& text);

    std::unique_ptr<Ui::TwoFactorAuthenticationWndController> ui;
    vlm::web::LogonWebPage* m_web = nullptr;
    QPointer<vlm::web::TwoFactorBridge> m_bridge;
    QUrl m_loaded;
    bool m_bCancelVerifyCode = true;
    bool m_verifying = false;
};
