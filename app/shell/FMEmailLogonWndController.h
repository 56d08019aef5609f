#pragma once
// The e-mail logon window: asks for the password of the account that already
// exists for an e-mail address. No part of the program opens it yet; a
// caller sets the address, runs it modally and reads the fields.
#include "FormController.h"

class FMEmailLogonWndController : public FormController {
public:
    FMEmailLogonWndController();
    ~FMEmailLogonWndController() override;

    void setEmail(const QString& value) { m_email = value; }
    void setPassword(const QString& value) { m_password = value; }
    void setIsAutoLogon(bool value) { m_isAutoLogon = value; }
    void setIsRemeberInfo(bool value) { m_isRemeberInfo = value; }  // spelling kept

    // Results for the caller.
    bool isAutoLogon() const { return m_isAutoLogon; }
    bool isRemeberInfo() const { return m_isRemeberInfo; }
    bool isWndClosed() const { return m_isWndClosed; }
    const QString& email() const { return m_email; }
    const QString& password() const { return m_password; }

    void action(const QString& name) override;
    void logonAction();
    void cancelAction();
    void rememberAccoutAction();  // spelling kept
    void logonAutoAction();

protected:
    void awakeFromNib() override;

private:
    bool m_isAutoLogon = true;
    bool m_isRemeberInfo = true;
    bool m_isWndClosed = true;
    QString m_email = QStringLiteral("");
    QString m_password = QStringLiteral("");
};
