#pragma once
// The outside sign-in window: the service's sign-in page (which may lead to an
// identity provider). The page calls Mac.LogonSuccess(user name, session id)
// once the user has signed in; the window then fetches that session's
// account (GetCustomerInfo) and, on success, keeps its user name and password
// and closes. The framework's session id is empty again afterwards in every
// case: the logon flow logs on with the fetched account.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

namespace Ui {
class ThirdLogonWndController;
}

namespace vlm::web {
class LogonWebPage;
class SignInBridge;
}  // namespace vlm::web

class QProgressBar;

class ThirdLogonWndController : public QDialog {
    Q_OBJECT
public:
    explicit ThirdLogonWndController(QWidget* parent = nullptr);
    ~ThirdLogonWndController() override;

    bool IsSuccessThirdLogon() const { return m_bSuccessful; }
    QString getThirdUserName() const { return m_strUserName; }
    QString getThirdPassword() const { return m_strPassword; }

    // Loads the sign-in page (again).
    void refreshAction();

    vlm::web::LogonWebPage* web() const { return m_web; }
    vlm::web::SignInBridge* bridge() const;
    QProgressBar* progressIndicator() const;

private:
    void loadURL();
    void showProgress(int percent);
    void hideProgress();
    // The page's call, on the GUI thread.
    void handleGetAccountInfo(const QString& sessionID);

    std::unique_ptr<Ui::ThirdLogonWndController> ui;
    vlm::web::LogonWebPage* m_web = nullptr;
    QPointer<vlm::web::SignInBridge> m_bridge;
    QUrl m_loaded;
    bool m_bSuccessful = false;
    bool m_fetching = false;
    QString m_strSessionID = QStringLiteral("");
    QString m_strUserName = QStringLiteral("");
    QString m_strPassword = QStringLiteral("");
};
