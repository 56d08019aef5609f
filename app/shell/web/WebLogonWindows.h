#pragma once
// The real logon web windows behind the shell's LogonWebWindows: each run
// makes the window, runs it modally and destroys it (the web engine starts
// with the first window the program opens, never before).
#include "shell/LogonWebWindows.h"

class WebLogonWindows : public LogonWebWindows {
public:
    bool runTwoFactorAuthentication() override;
    bool runThirdLogon(QString& userName, QString& password) override;

    // The program's windows, installed for the logon flow.
    static void installForProgram();
};
