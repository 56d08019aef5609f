#pragma once
// The logon flow's two web windows (device confirmation and the outside
// sign-in), behind a small interface: the flow lives in the shell's logic
// library, the windows in a library of their own that links the web engine.
// The program installs the real windows at start-up; tests install scripted
// ones. Both calls run a window modally on the GUI thread.
//
// The real windows live in a plugin of their own ("velmora-webwindows.so",
// loaded by LoadedLogonWebWindows when the first of them opens), so that the
// program does not load the web engine at start.
#include <QObject>
#include <QString>

class LogonWebWindows {
public:
    virtual ~LogonWebWindows() = default;

    // Runs the two-factor window. Answers its bCancelVerifyCode when it
    // closes: YES unless the device was confirmed.
    virtual bool runTwoFactorAuthentication() = 0;

    // Runs the outside sign-in window. YES when it fetched an account; the
    // account's user name and password are then in the two arguments.
    virtual bool runThirdLogon(QString& userName, QString& password) = 0;

    // The installed windows; null until the program or a test installs them.
    static LogonWebWindows* installed();
    static void install(LogonWebWindows* windows);
};

// The plugin's interface id: a plugin built for another form of the
// interface is refused.
#define VLM_LOGON_WEB_WINDOWS_IID "org.velmora.LogonWebWindows/1"
Q_DECLARE_INTERFACE(LogonWebWindows, VLM_LOGON_WEB_WINDOWS_IID)
