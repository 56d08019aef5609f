/*
 * Collects a password and two logon options for a preset e-mail address and keeps them for whoever
 * opened the window. The setters must run before the window loads, because awakeFromNib copies the
 * members into the controls. Only a successful logonAction copies the password and the options
 * back, and it performs no logon itself.
 */
#include "FMEmailLogonWndController.h"

namespace {
const QString kRememberBtn = QStringLiteral("rememberAccoutBtn");
const QString kAutoBtn = QStringLiteral("logonAutoBtn");
}  // namespace

FMEmailLogonWndController::FMEmailLogonWndController() : FormController(QStringLiteral("FMEmailLogonWndController")) {}

FMEmailLogonWndController::~FMEmailLogonWndController() = default;

void FMEmailLogonWndController::awakeFromNib() {
    FormView& v = view();
    v.setWindowTitle(text("logonWndTitle"));
    v.setText(QStringLiteral("accountExistCtrl"), text("msgAccountExist"));
    v.setText(QStringLiteral("userEmailDescriCtrl"), text("stringUserEmail"));
    v.setText(QStringLiteral("passWordDescriCtrl"), text("stringPassword"));
    v.setText(kRememberBtn, text("remeberAccountInfo"));
    v.setText(kAutoBtn, text("logonAuto"));
    // The boxes start from the members, which are both true unless a setter changed them.
    v.setChecked(kRememberBtn, m_isRemeberInfo);
    v.setChecked(kAutoBtn, m_isAutoLogon);
    v.setText(QStringLiteral("logonBtn"), text("stringLogon"));
    v.setText(QStringLiteral("cancelBtn"), text("CancelButtonTitle", QStringLiteral("Cancel")));
    v.setText(QStringLiteral("userEmailCtrl"), m_email);
    v.setText(QStringLiteral("passWordCtrl"), m_password);
}

void FMEmailLogonWndController::action(const QString& name) {
    if (name == QLatin1String("logonAction"))
        logonAction();
    else if (name == QLatin1String("cancelAction"))
        cancelAction();
    else if (name == QLatin1String("rememberAccoutAction"))
        rememberAccoutAction();
    else if (name == QLatin1String("logonAutoAction"))
        logonAutoAction();
}

void FMEmailLogonWndController::logonAction() {
    FormView& v = view();
    const QString password = v.text(QStringLiteral("passWordCtrl"));
    // Trimming serves the test alone: a password of blanks is refused, but one with blanks at its
    // ends is stored unchanged.
    if (password.trimmed().isEmpty()) {
        message(text("enterPassword"));
        return;
    }
    m_isRemeberInfo = v.isChecked(kRememberBtn);
    m_isAutoLogon = v.isChecked(kAutoBtn);
    m_password = password;
    // Starts as true and is cleared only here, which is how the caller tells a submitted window
    // from a dismissed one.
    m_isWndClosed = false;
    closeWindow();
}

// The members keep their values, so edits made in the controls are dropped.
void FMEmailLogonWndController::cancelAction() { closeWindow(); }

void FMEmailLogonWndController::rememberAccoutAction() {
    // Automatic logon depends on remembered data, so clearing this box clears the other too.
    if (!view().isChecked(kRememberBtn)) view().setChecked(kAutoBtn, false);
}

void FMEmailLogonWndController::logonAutoAction() {
    // The same rule from the other side: choosing automatic logon switches remembering on.
    if (view().isChecked(kAutoBtn)) view().setChecked(kRememberBtn, true);
}
