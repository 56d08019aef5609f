#pragma once
// The real logon web windows behind the shell's LogonWebWindows: each run
// makes the window, runs it modally and destroys it (the web engine starts
// with the first window the program opens, never before). Called on the GUI
// thread (the program's plugin, velmora-webwindows.so, hands them over
// through LoadedLogonWebWindows, which takes calls there).
#include "shell/LogonWebWindows.h"

class WebLogonWindows : public LogonWebWindows {
public:
    bool runTwoFactorAuthentication() override;
    bool runThirdLogon(QString& userName, QString& password) override;
};
