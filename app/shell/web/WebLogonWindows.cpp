#include "WebLogonWindows.h"

#include "ThirdLogonWndController.h"
#include "TwoFactorAuthenticationWndController.h"

#include <MainThread.h>

bool WebLogonWindows::runTwoFactorAuthentication() {
    bool cancelled = true;
    vlm::runOnMainThreadAndWait([&] {
        TwoFactorAuthenticationWndController window;
        window.exec();
        cancelled = window.bCancelVerifyCode();
    });
    return cancelled;
}

bool WebLogonWindows::runThirdLogon(QString& userName, QString& password) {
    bool success = false;
    vlm::runOnMainThreadAndWait([&] {
        ThirdLogonWndController window;
        window.exec();
        success = window.IsSuccessThirdLogon();
        if (success) {
            userName = window.getThirdUserName();
            password = window.getThirdPassword();
        }
    });
    return success;
}

void WebLogonWindows::installForProgram() {
    static WebLogonWindows windows;
    LogonWebWindows::install(&windows);
}
