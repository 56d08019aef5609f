#pragma once
// The free-try window: signs up a free account from an e-mail address alone
// ("not a member" mode), or takes the logon data of an existing member
// ("already a member" mode). No part of the program opens it yet; a caller
// runs it modally and reads the fields.
#include "FormController.h"

#include <QVariantMap>

class QThread;

class FMFreeTryWndController : public FormController {
public:
    FMFreeTryWndController();
    ~FMFreeTryWndController() override;

    // Results for the caller.
    bool isLogon() const { return m_isLogon; }
    bool isExist() const { return m_isExist; }
    bool isAutoLogon() const { return m_isAutoLogon; }
    bool isRemeberInfo() const { return m_isRemeberInfo; }  // spelling kept
    bool isWndClosed() const { return m_isWndClosed; }
    const QString& userName() const { return m_userName; }
    const QString& password() const { return m_password; }
    const QString& email() const { return m_email; }

    void action(const QString& name) override;
    void submitAction();
    void notMemberAction();
    void alreadyMemberAction();
    void submit();
    void logon();
    void rememberAccoutAction();  // spelling kept
    void logonAutoAction();
    // The worker: answers "ReturnCode" (0 made, 1 and 5 refused addresses,
    // 3 refused without a text, 4 refused with one, in "ErrorInfo", -1
    // cancelled).
    void freeTryProc(QThread* self, QVariantMap& info);

protected:
    void awakeFromNib() override;

private:
    bool alreadyMember() const;

    bool m_isLogon = false;
    bool m_isExist = false;
    bool m_isAutoLogon = false;
    bool m_isRemeberInfo = false;
    bool m_isWndClosed = true;
    QString m_userName = QStringLiteral("");
    QString m_password = QStringLiteral("");
    QString m_email = QStringLiteral("");
};
