#pragma once
// The sign-up window ("SignupWnd"): creates a new account of the service,
// opened from the logon window. The account is made on a worker thread under
// the wait dialog; a refusal shows its message and runs the window again, so
// that the user can correct the entries.
#include "FormController.h"

#include <QVariantMap>

class QThread;

class FMSignupController : public FormController {
public:
    FMSignupController();
    ~FMSignupController() override;

    // Results for the caller.
    bool isSignupSucceed() const { return m_signupSucceed; }
    const QString& userName() const { return m_userName; }
    const QString& password() const { return m_password; }

    void action(const QString& name) override;
    void submitAction();
    void cancelAction();
    void advancedAction();
    // The worker: checks the entries, then asks the service for the account.
    // Answers "ReturnCode" (-1 cancelled, 0 made, 1-5 and 10 refused entries,
    // 7 and 8 refused by the service, 9 made and awaiting activation) and,
    // with 8, "ErrorInfo".
    void signupThread(QThread* self, QVariantMap& info);

    // The worker's pause after it shows its text (1 s); tests shorten it.
    static void setPauseForTesting(int ms);

protected:
    void awakeFromNib() override;

private:
    bool m_signupSucceed = false;
    QString m_userName = QStringLiteral("");
    QString m_password = QStringLiteral("");
};

// Whether an address lies in the service's own mail domain (the text
// "commonMailPostFix"): longer than the domain and ending with it, in any
// letter case. Such addresses are the service's to give out.
bool isOwnMailDomainAddress(const QString& email);
