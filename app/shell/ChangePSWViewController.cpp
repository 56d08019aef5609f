/*
 * Lets the user change the account password from three text fields. saveChange checks the input
 * locally, fetches the customer record for the current session, puts both passwords in it and
 * sends it back, stopping with a message or a silent return at the first failure. The outcome
 * stays in m_lastResult.
 */
#include "ChangePSWViewController.h"

#include "OptionPageText.h"

#include <CustomerInfo.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

using optionpage::keyText;
using optionpage::message;
using optionpage::text;

namespace {
const QString kCurrent = QStringLiteral("currentPSWField");
const QString kNew = QStringLiteral("newPSWField");
const QString kConfirm = QStringLiteral("confirmPSWField");
}  // namespace

void ChangePSWViewController::loadView() {
    m_view->setFieldText(QStringLiteral("changePasswordMsg"), keyText("ChangePasswordMsg"));
    m_view->setFieldText(QStringLiteral("currentPSWLabel"),
                         text("CurrentPSWLabel", QStringLiteral("Current Password:")));
    m_view->setFieldText(QStringLiteral("newPSWLabel"), text("NewPSWLabel", QStringLiteral("New Password:")));
    m_view->setFieldText(QStringLiteral("confirmPSWLabel"),
                         text("ConfirmPSWLabel", QStringLiteral("Confirm Password:")));
}

void ChangePSWViewController::refresh() {
    for (const QString& field : {kCurrent, kNew, kConfirm}) m_view->setFieldText(field, QStringLiteral(""));
}

void ChangePSWViewController::saveChange() {
    // Set in advance, so that each early return of the local checks leaves a parameter error and
    // not the result of an earlier save.
    m_lastResult = KespParameterError;
    // Taken exactly as typed, while the new password and its confirmation lose outer spaces: "abc
    // " and "abc" match, and one made of spaces alone counts as blank.
    const QString current = m_view->fieldText(kCurrent);
    const QString newPassword = m_view->fieldText(kNew).trimmed();
    const QString confirm = m_view->fieldText(kConfirm).trimmed();
    if (current.isEmpty()) {
        message(text("IDS_BLANKCURPSW", QStringLiteral("Please enter your current password.")));
        return;
    }
    if (newPassword.isEmpty()) {
        message(text("blankNewPassword", QStringLiteral("PasswordBlank")));
        return;
    }
    if (newPassword != confirm) {
        message(keyText("ConfirmPasswordError"));
        return;
    }
    CustomerInfo info;
    info.setSesID(TransferApiUtil::shareTransferApiUtil().sessionID());
    quint64 code = TransferApiUtil::GetCustomerInfo(&info);
    m_lastResult = code;
    if (code != KespNoError) {
        // This code ends the save without a message from here; lastResult still reports it.
        if (code != KespReLogonNeedsTwoFactor) message(TransferApiUtil::stringWithReturnCode(code));
        return;
    }
    // Set after the read, so that nothing the read writes into the record can replace them.
    info.setPassword(newPassword);
    info.setOldPassword(current);
    code = TransferApiUtil::CreateUpdateUser(&info);
    m_lastResult = code;
    if (code != KespNoError) {
        const QString errInfo = info.errInfo();
        // The record's own error text wins over the general one for the code.
        message(errInfo.isEmpty() ? TransferApiUtil::stringWithReturnCode(code) : errInfo);
        return;
    }
    message(keyText("PasswordChanged"));
}
