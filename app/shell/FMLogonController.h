#pragma once
// The logon window ("LogonWnd") and the owner of the logon flow, and the
// process-wide logged-on flag.
//
// The flow (startLogon) runs the framework's logon on a worker thread under
// the wait dialog, maps the result to a message, runs the two-factor window
// when the device awaits confirmation, saves the account, loads what the
// shell needs right after a logon, and switches the main window to the
// logged-on state. It serves the window's Log On button, the outside sign-in
// window and the automatic logon at start, which uses a window object that
// is never shown. Everything but the workers runs on the GUI thread.
#include "FormController.h"

#include <UserSettingMan.h>

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

class FileManagerAppDelegate;
class LoopWork;
class QThread;

class FMLogonController : public FormController {
public:
    // Keys of the logon request.
    static constexpr const char* kUserName = "UserName";
    static constexpr const char* kPassword = "Password";
    static constexpr const char* kIsRememberInfo = "IsRememberInfo";
    static constexpr const char* kIsAutoLogon = "IsAutoLogon";
    static constexpr const char* kUserType = "UserType";
    static constexpr const char* kReturnCode = "returnCode";

    // YES while a user is logged on. Read on any thread (sync, transfer and
    // lock threads ask it); written on the GUI thread only.
    static bool isLogon();
    static void setIsLogon(bool value);

    // The application delegate, set once when it is made.
    static FileManagerAppDelegate* delegate();
    static void setDelegate(FileManagerAppDelegate* delegate);

    // The server pane's logon step (its file manager's logon): when nobody
    // is logged on, the saved account is read; with automatic logon allowed
    // (the first load at start) and set on the account, the flow runs
    // without showing a window; otherwise the window runs modally,
    // pre-filled when the account remembers its password.
    static void logonWithSavedAccount(bool autoLogonAllowed);

    // The start's fetch of the settings page, which runs on a worker so that
    // no window waits for the service. Until it has ended (from the moment
    // the delegate plans it), a logon window opens
    // with the outside sign-in button hidden and learns the service's answer
    // when the fetch ends (GUI thread, both): the button shows, or the
    // forgotten-password link is centred in its place (also when the fetch
    // failed and the settings keep their defaults).
    static void settingsFetchStarted();
    static void settingsFetchEnded();

    // The saved-account rule of every logon: the account goes first in the
    // saved list, and its password is kept only when the user asked to
    // remember it (else an empty one).
    static bool saveLogonAccount(const QString& userName, const QString& password, bool rememberPassword,
                                 bool autoLogon);
    // The password of a saved account that may be used: only when the
    // account remembers it.
    static QString rememberedPassword(const UserSettingInfo& account);

    FMLogonController();
    ~FMLogonController() override;

    // ---- The flow ----
    // Runs the whole flow; NO when the logon failed for a reason other than
    // a cancel. request holds the keys above; "returnCode" is added.
    bool startLogon(QVariantMap& request);
    // The worker thread of the logon.
    void logonProc(QThread* self, QVariantMap& request);
    // Worker thread: the loads after a logon.
    quint64 initFMAfterSucessfullyLogon(LoopWork& work);  // spelling kept
    // The worker after a confirmed device.
    void afterTwoFactorAuthenticationProc(QThread* self, QVariantMap& request);
    // 105 when the user left the two-factor window without confirming, else 0.
    quint64 showTowFactorAuthenticationDlg();  // spelling kept

    // ---- The window ----
    void setUserName(const QString& value) { m_userName = value; }
    void setPassWord(const QString& value) { m_passWord = value; }
    void setIsRememberAccount(bool value) { m_isRememberAccount = value; }
    void setIsLogonAuto(bool value) { m_isLogonAuto = value; }
    const QString& userName() const { return m_userName; }
    const QString& passWord() const { return m_passWord; }
    bool isRememberAccount() const { return m_isRememberAccount; }
    bool isLogonAuto() const { return m_isLogonAuto; }

    void action(const QString& name) override;
    void logonAction();
    void cancelAction();
    void signupAction();
    void rememberAccoutAction();  // spelling kept
    void logonAutoAction();
    void forgetLogonInfoAction();
    void thirdLogonAction();

protected:
    void awakeFromNib() override;

private:
    // Runs a logon worker with the main window's busy cursor (without a
    // delegate: as it is).
    void runBusy(const std::function<void()>& work);
    void showMainWindowState();
    // The window's outside sign-in button as the settings have it.
    void showThirdLogonAsSettingsSay();

    QString m_userName = QStringLiteral("");
    QString m_passWord = QStringLiteral("");
    bool m_isRememberAccount = false;
    bool m_isLogonAuto = false;

    static std::atomic<bool> s_isLogon;
    static std::atomic<FileManagerAppDelegate*> s_delegate;
    // GUI thread only: whether the start's settings fetch still runs, and the
    // windows set up meanwhile.
    static bool s_settingsFetchRunning;
    static std::vector<FMLogonController*> s_windowsAwaitingSettings;
};
