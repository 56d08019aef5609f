/*
 * Runs each logon window modally on the stack and reads its results after exec() returns, while
 * the window still exists.
 */
#include "WebLogonWindows.h"

#include "ThirdLogonWndController.h"
#include "TwoFactorAuthenticationWndController.h"

bool WebLogonWindows::runTwoFactorAuthentication() {
    TwoFactorAuthenticationWndController window;
    window.exec();
    return window.bCancelVerifyCode();
}

bool WebLogonWindows::runThirdLogon(QString& userName, QString& password) {
    ThirdLogonWndController window;
    window.exec();
    const bool success = window.IsSuccessThirdLogon();
    // On failure the caller's userName and password keep their values.
    if (success) {
        userName = window.getThirdUserName();
        password = window.getThirdPassword();
    }
    return success;
}
