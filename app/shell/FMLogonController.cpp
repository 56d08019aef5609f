/*
 * Collects a user name and password from a saved account, the window's controls or an outside
 * sign-in, and turns them into a logged-on session. Each road builds a request map and hands it to
 * startLogon, which blocks while a worker thread logs on and loads data, then reads the worker's
 * return code from the same map. The result drives the messages, the saved account, the logged-on
 * flag and the main window's connect button. Windows opened during the settings fetch are kept in
 * a static list, and settingsFetchEnded completes them later, so settingsFetchStarted has to come
 * before such a window is set up.
 */
#include "FMLogonController.h"

#include "FMGlobalFunction.h"
#include "FMLoopController.h"
#include "FMSignupController.h"
#include "FileManagerAppDelegate.h"
#include "LogonWebWindows.h"
#include "Neighbours.h"
#include "ShellLog.h"
#include "WaitDialogCount.h"

#include <APISettings.h>
#include <CustomerInfo.h>
#include <Functions.h>
#include <MainThread.h>
#include <ManageLogonStatus.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ShareTaskController.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QThread>
#include <QtGlobal>

#include <utility>

// Stored with release and loaded with acquire, so a thread that reads true also sees what the GUI
// thread wrote before setting it.
std::atomic<bool> FMLogonController::s_isLogon{false};
std::atomic<FileManagerAppDelegate*> FMLogonController::s_delegate{nullptr};
bool FMLogonController::s_settingsFetchRunning = false;
// Plain pointers that own nothing. A window adds itself in awakeFromNib and its destructor takes
// it out, so the list holds no destroyed window.
std::vector<FMLogonController*> FMLogonController::s_windowsAwaitingSettings;

namespace {

const QString kConnectBtn = QStringLiteral("connectBtn");

QString key(const char* name) { return QString::fromLatin1(name); }

// Whitespace alone counts as blank: "  " trims to an empty string. The entry itself is not
// changed.
bool isBlank(const QString& entry) { return entry.trimmed().isEmpty(); }

}  // namespace

// ------------------------------------------------------------ class state

bool FMLogonController::isLogon() { return s_isLogon.load(std::memory_order_acquire); }

void FMLogonController::setIsLogon(bool value) {
    Q_ASSERT(vlm::isMainThread());
    s_isLogon.store(value, std::memory_order_release);
}

FileManagerAppDelegate* FMLogonController::delegate() { return s_delegate.load(); }

void FMLogonController::setDelegate(FileManagerAppDelegate* delegate) { s_delegate.store(delegate); }

// ------------------------------------------------------ settings fetch

void FMLogonController::settingsFetchStarted() {
    Q_ASSERT(vlm::isMainThread());
    s_settingsFetchRunning = true;
}

void FMLogonController::settingsFetchEnded() {
    Q_ASSERT(vlm::isMainThread());
    s_settingsFetchRunning = false;
    // The list is emptied before the windows are called, so the loop walks a private copy and a
    // window that registers or goes meanwhile cannot disturb the iteration. A second call without
    // new windows does nothing.
    const std::vector<FMLogonController*> windows = std::exchange(s_windowsAwaitingSettings, {});
    for (FMLogonController* window : windows) window->showThirdLogonAsSettingsSay();
}

// ------------------------------------------------------- saved accounts

bool FMLogonController::saveLogonAccount(const QString& userName, const QString& password, bool rememberPassword,
                                         bool autoLogon) {
    // The password stays on disk only when the user asked for it.
    return UserSettingMan::AddUserSettingInfo(userName, rememberPassword ? password : QStringLiteral(""),
                                              rememberPassword, autoLogon, QStringLiteral(""));
}

QString FMLogonController::rememberedPassword(const UserSettingInfo& account) {
    // A null password becomes an empty string, so callers get a non-null value in either case.
    return account.bRmbPsw && !account.password.isNull() ? account.password : QStringLiteral("");
}

void FMLogonController::logonWithSavedAccount(bool autoLogonAllowed) {
    // With a user already logged on, neither the flow nor a window is started.
    if (isLogon()) return;
    const std::optional<UserSettingInfo> account = UserSettingMan::GetUserInfo();
    // Automatic logon needs the remembered password: an account saved
    // without it has none to log on with, so its window shows instead.
    if (autoLogonAllowed && account && account->bAutoLogon && account->bRmbPsw) {
        // A local object is enough because startLogon returns only after its worker thread has
        // ended, so the worker never outlives the window object it uses.
        FMLogonController window;  // made, never shown
        QVariantMap request{{key(kUserName), account->name},
                            {key(kPassword), rememberedPassword(*account)},
                            {key(kIsRememberInfo), account->bRmbPsw},
                            {key(kIsAutoLogon), account->bAutoLogon},
                            {key(kUserType), account->type}};
        window.startLogon(request);
        // The result of the flow is not looked at: after a failed automatic logon its message has
        // been shown, and no logon window follows from here.
        return;
    }
    FMLogonController window;
    // An account that does not remember its password leaves the whole window unfilled, its name
    // included.
    if (account && account->bRmbPsw) {
        // These fields are set before the window runs because awakeFromNib copies them into the
        // controls; setting them afterwards would not change what is shown.
        window.setUserName(account->name);
        window.setPassWord(rememberedPassword(*account));
        window.setIsRememberAccount(account->bRmbPsw);
        window.setIsLogonAuto(account->bAutoLogon);
    }
    window.runModal();
}

namespace {

// The user changed the name in the logon window: the password entry follows
// it. The saved password of the account of that name (ignoring case), when
// it remembers one; otherwise a password the entry shows from a saved
// account goes, and one the user typed stays.
void passWordFollowsUserName(FormView& v) {
    const QString name = v.text(QStringLiteral("userNameCtrl")).trimmed();
    // What the entry shows now may be typed or filled in from a saved account. The loop below
    // tells the two apart by comparing it with the remembered passwords.
    const QString shown = v.text(QStringLiteral("passWordCtrl"));
    QString saved;
    bool shownIsSaved = false;
    for (const UserSettingInfo& account : UserSettingMan::GetUserInfos()) {
        const QString remembered = FMLogonController::rememberedPassword(account);
        // The first matching account with a remembered password wins. A match without one leaves
        // saved empty, so a later match can still fill it.
        if (saved.isEmpty() && account.name.compare(name, Qt::CaseInsensitive) == 0) saved = remembered;
        // Compared with every account, not just the one named, since the name shown before the
        // edit is not known here. Suppose only "ann" is saved, with "p1": changing the name to
        // "bob" clears a shown "p1", but a typed "p2" stays.
        if (!remembered.isEmpty() && remembered == shown) shownIsSaved = true;
    }
    if (!saved.isEmpty())
        v.setText(QStringLiteral("passWordCtrl"), saved);
    else if (shownIsSaved)
        v.setText(QStringLiteral("passWordCtrl"), QStringLiteral(""));
}

}  // namespace

// ------------------------------------------------------------------ window

FMLogonController::FMLogonController() : FormController(QStringLiteral("LogonWnd")) {}

// Without this, settingsFetchEnded would call a window that no longer exists. For a window that
// never registered, the erase finds nothing.
FMLogonController::~FMLogonController() { std::erase(s_windowsAwaitingSettings, this); }

void FMLogonController::awakeFromNib() {
    FormView& v = view();
    v.setText(QStringLiteral("userNameDescription"), text("stringUserName", QStringLiteral("User Name:")));
    v.setText(QStringLiteral("passWordDescription"), text("stringPassword", QStringLiteral("Password:")));
    v.setText(QStringLiteral("rememberAccoutBtn"), text("remeberAccountInfo", QStringLiteral("Remeber Account Info")));
    v.setText(QStringLiteral("logonAutoBtn"), text("logonAuto", QStringLiteral("Log on automatically")));
    v.setText(QStringLiteral("logonBtn"), text("stringLogon", QStringLiteral("Log on")));
    v.setText(QStringLiteral("signupBtn"), text("stringSignup", QStringLiteral("Sign Up")));
    v.setText(QStringLiteral("cancelBtn"), text("CancelButtonTitle", QStringLiteral("Cancel")));
    v.setText(QStringLiteral("forgetLogonInfoBtn"), text("forgetLogonInfo", QStringLiteral("Forget Logon Info?")));
    v.setText(QStringLiteral("thirdLogonButton"), text("advancedOption", QStringLiteral("Advanced Option")));
    v.setWindowTitle(text("logonWndTitle", QStringLiteral("Log On")));
    v.setLinkStyle(QStringLiteral("forgetLogonInfoBtn"));
    v.setLinkStyle(QStringLiteral("thirdLogonButton"));

    // The fields set by the caller reach the controls here. The two check boxes may still be
    // overridden below when no account is saved.
    v.setText(QStringLiteral("userNameCtrl"), m_userName);
    v.setText(QStringLiteral("passWordCtrl"), m_passWord);
    v.setChecked(QStringLiteral("rememberAccoutBtn"), m_isRememberAccount);
    v.setChecked(QStringLiteral("logonAutoBtn"), m_isLogonAuto);

    ManageLogonStatus& status = ManageLogonStatus::shareManageLogonStatus();
    if (status.bShowDescrible()) {
        // The last session ended in a forced log-off for two-factor reasons.
        v.setVisible(QStringLiteral("twoFactorAuthenticationLable"), true);
        // Cleared as soon as it is used, so the notice appears in one window and not in the next,
        // unless the flag is set again.
        status.setBShowDescrible(false);
        message(stringWithFormat(text("NeedTwoFactorAuthenticationMSG"), {QStringLiteral("FileManager")}));
    } else {
        v.setVisible(QStringLiteral("twoFactorAuthenticationLable"), false);
    }

    // With no saved account both boxes start ticked, whatever the fields said. This has to follow
    // the setChecked calls above, which would otherwise undo it.
    if (!UserSettingMan::GetUserInfo()) {
        v.setChecked(QStringLiteral("rememberAccoutBtn"), true);
        v.setChecked(QStringLiteral("logonAutoBtn"), true);
    }

    // Whether the service offers the outside sign-in is known once the
    // start's settings fetch has ended: until then the window shows without
    // the button rather than wait for the service.
    if (s_settingsFetchRunning) {
        v.setVisible(QStringLiteral("thirdLogonButton"), false);
        // From here settingsFetchEnded finishes the button for this window, by the same method the
        // other branch calls directly.
        s_windowsAwaitingSettings.push_back(this);
    } else {
        showThirdLogonAsSettingsSay();
    }
}

void FMLogonController::showThirdLogonAsSettingsSay() {
    FormView& v = view();
    // Runs either during set-up or later from settingsFetchEnded, when the window may already be
    // on screen, so it sets the button's visibility explicitly in both cases.
    if (APISettings::sharedInstance().bEnableThirdSSO()) {
        v.setVisible(QStringLiteral("thirdLogonButton"), true);
    } else {
        v.setVisible(QStringLiteral("thirdLogonButton"), false);
        v.centreHorizontally(QStringLiteral("forgetLogonInfoBtn"));
    }
}

// Maps the action names to their handlers. A name that matches none is ignored without a message.
void FMLogonController::action(const QString& name) {
    if (name == QLatin1String("logonAction"))
        logonAction();
    else if (name == QLatin1String("cancelAction"))
        cancelAction();
    else if (name == QLatin1String("signupAction"))
        signupAction();
    else if (name == QLatin1String("rememberAccoutAction"))
        rememberAccoutAction();
    else if (name == QLatin1String("logonAutoAction"))
        logonAutoAction();
    else if (name == QLatin1String("forgetLogonInfoAction"))
        forgetLogonInfoAction();
    else if (name == QLatin1String("thirdLogonAction"))
        thirdLogonAction();
    else if (name == QLatin1String("userNameEditedAction"))
        passWordFollowsUserName(view());
}

void FMLogonController::logonAction() {
    FormView& v = view();
    const QString name = v.text(QStringLiteral("userNameCtrl"));
    const QString password = v.text(QStringLiteral("passWordCtrl"));
    // Trimming serves the test only: the name and password go into the request exactly as they
    // stand in the controls. A blank entry leaves the window open for correction.
    if (isBlank(name)) {
        message(text("enterUserName"));
        return;
    }
    if (isBlank(password)) {
        message(text("enterPassword"));
        return;
    }
    // Holding the remember key is what makes startLogon save the account, even when the box is
    // unticked; in that case it is saved with an empty password.
    QVariantMap request{{key(kUserName), name},
                        {key(kPassword), password},
                        {key(kIsRememberInfo), v.isChecked(QStringLiteral("rememberAccoutBtn"))},
                        {key(kIsAutoLogon), v.isChecked(QStringLiteral("logonAutoBtn"))}};
    // The window stays on screen until the flow, its wait dialog included,
    // has finished; then it closes whatever the result.
    startLogon(request);
    closeWindow();
}

void FMLogonController::cancelAction() { closeWindow(); }

void FMLogonController::rememberAccoutAction() {
    // Together with logonAutoAction this keeps one rule: automatic logon is not ticked without
    // remembering the account. logonWithSavedAccount needs both flags to log on unattended.
    if (!view().isChecked(QStringLiteral("rememberAccoutBtn")))
        view().setChecked(QStringLiteral("logonAutoBtn"), false);
}

void FMLogonController::logonAutoAction() {
    // The other half of the rule: ticking automatic logon also ticks remembering, while unticking
    // it leaves remembering as it is.
    if (view().isChecked(QStringLiteral("logonAutoBtn"))) view().setChecked(QStringLiteral("rememberAccoutBtn"), true);
}

void FMLogonController::forgetLogonInfoAction() { Functions::OpenURLLink(text("stringForgetPasswordURL"), true); }

void FMLogonController::signupAction() {
    closeWindow();
    // The sign-up window and the next logon window run once this one has gone.
    afterModal([this] {
        // Runs after this window's modal run but still uses its view and fields, so this object
        // must be alive until the lambda has finished.
        FMSignupController signup;
        signup.runModal();
        view().setText(QStringLiteral("userNameCtrl"), signup.userName());
        view().setText(QStringLiteral("passWordCtrl"), signup.password());
        FMLogonController next;
        // A new account is not logged on directly: the next window opens filled in with both boxes
        // set. Without a sign-up, the next window starts from the values this one was given.
        if (signup.isSignupSucceed()) {
            next.setUserName(signup.userName());
            next.setPassWord(signup.password());
            next.setIsRememberAccount(true);
            next.setIsLogonAuto(true);
        } else {
            next.setUserName(m_userName);
            next.setPassWord(m_passWord);
            next.setIsRememberAccount(m_isRememberAccount);
            next.setIsLogonAuto(m_isLogonAuto);
        }
        next.runModal();
    });
}

void FMLogonController::thirdLogonAction() {
    LogonWebWindows* windows = LogonWebWindows::installed();
    if (!windows) {
        qCWarning(lcShell) << "logon: no outside sign-in window is installed";
        return;
    }
    QString name, password;
    // False means there is nothing to log on with; the logon window then stays open with its
    // entries untouched.
    if (!windows->runThirdLogon(name, password)) return;
    view().setText(QStringLiteral("userNameCtrl"), name);
    view().setText(QStringLiteral("passWordCtrl"), password);
    // Both options are fixed to true here regardless of the window's check boxes, so after a
    // successful logon the account is saved with its password and set for automatic logon.
    QVariantMap request{
        {key(kUserName), name}, {key(kPassword), password}, {key(kIsRememberInfo), true}, {key(kIsAutoLogon), true}};
    startLogon(request);
    closeWindow();
}

// -------------------------------------------------------------------- flow

void FMLogonController::runBusy(const std::function<void()>& work) {
    // startLogon reads the return code right after this call, so the work must have run to its end
    // by the time either branch returns.
    if (FileManagerAppDelegate* appDelegate = delegate())
        appDelegate->runWithBusyWindow(work);
    else
        work();
}

bool FMLogonController::startLogon(QVariantMap& request) {
    ManageLogonStatus& status = ManageLogonStatus::shareManageLogonStatus();
    // A status of 1 makes every wait dialog count as cancelled, so it is reset before the worker
    // starts; left over from an earlier session, it would stop this logon at its first cancel
    // check.
    status.setLogonStatus(0);
    status.setBCheckTwoFactorAuthentication(false);
    WaitDialogCount::resetWaitOtherProcess();

    // Capturing the request by reference is sound because runUnderWaitDialog waits for the thread
    // before returning. The worker writes the map while this method is blocked, and this method
    // reads it only afterwards.
    runBusy([this, &request] {
        FMLoopController::runUnderWaitDialog([this, &request](QThread* self) { logonProc(self, request); });
    });
    // The flag drops for every outcome and is raised again only by loggedOn, so a failed or
    // cancelled logon ends with nobody logged on.
    setIsLogon(false);

    quint64 code = request.value(key(kReturnCode)).toULongLong();
    const QString name = request.value(key(kUserName)).toString();
    const QString password = request.value(key(kPassword)).toString();
    const bool remember = request.value(key(kIsRememberInfo)).toBool();
    const bool autoLogon = request.value(key(kIsAutoLogon)).toBool();
    const auto saveAccount = [&] {
        // A request without the remember key leaves the saved accounts alone.
        if (request.contains(key(kIsRememberInfo))) saveLogonAccount(name, password, remember, autoLogon);
    };

    // Logged on, by either road: the status line's "please log on" goes.
    const auto loggedOn = [] {
        FMGlobalFunction::changeCloudFileListStatusDes(QStringLiteral(""));
        setIsLogon(true);
    };
    switch (code) {
        case KespNoError:
            loggedOn();
            saveAccount();
            break;
        case KespUnexpectedReply:
            message(text("IDS_MSGLOGON"));
            break;
        case KespNetError:
            message(text("IDS_NETERROR"));
            break;
        // A cancel shows no message, yet the check at the end treats it as a success and returns
        // true. Callers that need to tell the two apart must read the return code or isLogon.
        case KespCancelled:
            break;
        case KespNoActiveAccount:
            message(text("KespNoActiveAccount"));
            break;
        case KespMsgPassword:
            message(text("IDS_MSGPASSWORD"));
            break;
        case KespReLogonNeedsTwoFactor:
            // Saved before the two-factor window runs, so the account is kept even if the user
            // leaves that window unconfirmed.
            saveAccount();
            if (showTowFactorAuthenticationDlg() == KespReLogonNeedsTwoFactor) {
                // The unconfirmed logon's parameters are dropped. The code stays
                // KespReLogonNeedsTwoFactor, so the flow returns false.
                TransferApiUtil::shareTransferApiUtil().resetParams();
            } else {
                // The first worker skipped the loads because its logon did not end in KespNoError,
                // so a second one does them now. For a confirmed device the code goes from 105 to
                // the loads' result, and 0 there raises the flag.
                runBusy([this, &request] {
                    FMLoopController::runUnderWaitDialog(
                        [this, &request](QThread* self) { afterTwoFactorAuthenticationProc(self, request); });
                });
                code = request.value(key(kReturnCode)).toULongLong();
                if (code == KespNoError) loggedOn();
            }
            break;
        default:
            message(TransferApiUtil::stringWithReturnCode(code));
            break;
    }
    // Written back because the two-factor branch may have changed it; the caller sees the final
    // code in the map.
    request.insert(key(kReturnCode), code);

    if (code != KespNoError && code != KespCancelled) return false;
    showMainWindowState();
    return true;
}

void FMLogonController::showMainWindowState() {
    FileManagerAppDelegate* appDelegate = delegate();
    if (!appDelegate) return;
    MainWindowView* window = appDelegate->window();
    // Decided by the flag and not by the return code, so a cancelled logon, which also gets here,
    // puts the button back to its connect state.
    if (isLogon()) {
        if (window) {
            window->setItemImage(kConnectBtn, QStringLiteral("Signout_1.png"));
            window->setItemTitle(kConnectBtn, text("stringDisConnect"));
        }
        // The transfer refresh and the status monitor do not depend on the main window existing;
        // each successful logon requests both.
        if (FMTransferWndController* transfers = appDelegate->transferWndController())
            transfers->startRefreshTableThread();
        appDelegate->createMonitorLogonStatusThread();
    } else if (window) {
        window->setItemTitle(kConnectBtn, text("stringConnect"));
        window->setItemImage(kConnectBtn, QStringLiteral("Signin_1.png"));
    }
    if (window) window->setItemTextColor(kConnectBtn, window->isDarkAppearance());
    appDelegate->windowDidUpdate();
}

void FMLogonController::logonProc(QThread* self, QVariantMap& request) {
    LoopWork work(self);
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    // Waits until the dialog is up before setting the message, which needs a dialog to go to. The
    // result is not checked, since a cancel is picked up after the logon call.
    work.begin(stringWithFormat(text("connectServer"), {api.host()}));
    quint64 code =
        TransferApiUtil::Logon(request.value(key(kUserName)).toString(), request.value(key(kPassword)).toString());
    // A cancel pressed during the logon call is noticed only once that call returns. It then
    // overrides whatever code came back and skips the loads.
    if (work.cancelled()) {
        code = KespCancelled;
    } else if (code == KespNoError) {
        // A cancel during the loads also wins over their result, so a load that fails after the
        // user cancelled ends quietly and not with an error message.
        code = work.orCancelled(initFMAfterSucessfullyLogon(work));
    }
    // A device that awaits confirmation is handled as a re-logon's.
    if (code == KespNeedTwoFactor) code = KespReLogonNeedsTwoFactor;
    request.insert(key(kReturnCode), code);
}

quint64 FMLogonController::initFMAfterSucessfullyLogon(LoopWork& work) {
    const Neighbours& neighbours = Neighbours::current();
    if (neighbours.svrFileUIController) neighbours.svrFileUIController->setBClickSvrPath(false);
    work.setMessage(text("downFileList"));
    // The one load whose failure fails the logon: the parameters are reset and its code becomes
    // the result. The steps after it report nothing back, so from there on the method returns
    // KespNoError.
    const quint64 tree = TransferApiUtil::sharePathTreeController().InitSvrPathTree();
    if (tree != KespNoError) {
        TransferApiUtil::shareTransferApiUtil().resetParams();
        return tree;
    }
    ManageFileLockList::shareManageFileLockList().refeshLockList(QStringLiteral("/"), QStringLiteral("false"), false);
    TransferApiUtil::shareTaskController().RefreshShareTasks(true);
    work.setMessage(text("initAccountBalance"));
    FMTransferController::shareTransferController().initAccountBalance(true);
    CustomerInfo customer;
    TransferApiUtil::GetCustomerInfo(&customer);  // its result is not used
    FMTransferController::shareTransferController().loadHistory();
    return KespNoError;
}

void FMLogonController::afterTwoFactorAuthenticationProc(QThread* self, QVariantMap& request) {
    LoopWork work(self);
    // The loads post a message almost at once, so the dialog has to be up first. No logon call is
    // made here, as the first worker has already made it.
    work.waitForDialog();
    request.insert(key(kReturnCode), initFMAfterSucessfullyLogon(work));
}

quint64 FMLogonController::showTowFactorAuthenticationDlg() {
    LogonWebWindows* windows = LogonWebWindows::installed();
    if (!windows) {
        qCWarning(lcShell) << "logon: no two-factor window is installed; the device stays unconfirmed";
        // Treated like a user who left the window, so startLogon resets the parameters and the
        // logon fails instead of going on unconfirmed.
        return KespReLogonNeedsTwoFactor;
    }
    // True means the user left without confirming, the reverse of a usual success result; it maps
    // to 105, and false maps to 0.
    const bool cancelVerifyCode = windows->runTwoFactorAuthentication();
    return cancelVerifyCode ? quint64(KespReLogonNeedsTwoFactor) : quint64(KespNoError);
}
