/*
 * Runs one window in two modes, told apart by which of two buttons is checked. For a member, logon
 * validates the name and password and keeps them for the caller. For a newcomer, submit closes the
 * window, has freeTryProc request an account on a worker thread, and then either leaves results in
 * the members or opens the window again. The worker and the GUI side exchange data through one
 * QVariantMap, and m_isWndClosed tells the caller whether the window ended without a result.
 */
#include "FMFreeTryWndController.h"

#include "FMLoopController.h"
#include "FMSignupController.h"

#include <CustomerInfo.h>
#include <Functions.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QThread>

namespace {

// Keys of the map shared by submit and freeTryProc; both sides must use the same ones.
const QString kEmail = QStringLiteral("Email");
const QString kReturnCode = QStringLiteral("ReturnCode");
const QString kErrorInfo = QStringLiteral("ErrorInfo");

// The worker's answers, which submit turns into messages and member values. Zero is success, so
// the worker has to put a code in the map on each path: a missing entry would also read as 0.
enum FreeTryCode : int {
    kFreeTryCancelled = -1,
    kFreeTryDone = 0,
    kBadEmail = 1,
    kRefused = 3,
    kRefusedWithText = 4,
    kOwnMailDomain = 5,
};

// Fields of the window.
const QString kNotMemberBtn = QStringLiteral("notMemberBtn");
const QString kAlreadyMemberBtn = QStringLiteral("alreadyMemberBtn");
const QString kRememberBtn = QStringLiteral("rememberAccoutBtn");
const QString kAutoBtn = QStringLiteral("logonAutoBtn");

}  // namespace

FMFreeTryWndController::FMFreeTryWndController() : FormController(QStringLiteral("FMFreeTryWndController")) {}

FMFreeTryWndController::~FMFreeTryWndController() = default;

void FMFreeTryWndController::awakeFromNib() {
    FormView& v = view();
    v.setWindowTitle(text("simpleWndTitle"));
    v.setText(QStringLiteral("welcomeMsgCtrl"), text("welcomeMsg"));
    v.setText(QStringLiteral("logonContent"), text("enterEmailAddress"));
    v.setText(kNotMemberBtn, text("stringNotMember"));
    v.setText(kAlreadyMemberBtn, text("stringAlreadyMember"));
    v.setText(QStringLiteral("userNameDescriCtrl"), text("stringUserName"));
    v.setText(QStringLiteral("passWordDescriCtrl"), text("stringPassword"));
    v.setText(QStringLiteral("emailDescriCtrl"), text("stringEmailAddress"));
    v.setText(kRememberBtn, text("remeberAccountInfo"));
    v.setText(kAutoBtn, text("logonAuto"));
    v.setText(QStringLiteral("submitBtn"), text("stringSubmit"));
    // Puts the window in newcomer mode and hides the logon fields, so the initial state comes from
    // the same code as a later switch.
    notMemberAction();
}

void FMFreeTryWndController::action(const QString& name) {
    if (name == QLatin1String("submitAction"))
        submitAction();
    else if (name == QLatin1String("notMemberAction"))
        notMemberAction();
    else if (name == QLatin1String("alreadyMemberAction"))
        alreadyMemberAction();
    else if (name == QLatin1String("rememberAccoutAction"))
        rememberAccoutAction();
    else if (name == QLatin1String("logonAutoAction"))
        logonAutoAction();
}

// The mode is not stored in a member; the checked button is its only record, so both mode actions
// must keep the pair opposite.
bool FMFreeTryWndController::alreadyMember() const { return view().isChecked(kAlreadyMemberBtn); }

void FMFreeTryWndController::notMemberAction() {
    FormView& v = view();
    v.setChecked(kNotMemberBtn, true);
    v.setChecked(kAlreadyMemberBtn, false);
    v.setText(QStringLiteral("logonContent"), text("enterEmailAddress"));
    v.setText(QStringLiteral("submitBtn"), text("stringSubmit"));
    // Labels are hidden along with their controls, and alreadyMemberAction shows the same six
    // names, so a field added to one list belongs in the other.
    for (const char* field : {"userNameCtrl", "userNameDescriCtrl", "passWordCtrl", "passWordDescriCtrl",
                              "rememberAccoutBtn", "logonAutoBtn"})
        v.setVisible(QString::fromLatin1(field), false);
    v.setVisible(QStringLiteral("emailCtrl"), true);
    v.setVisible(QStringLiteral("emailDescriCtrl"), true);
}

void FMFreeTryWndController::alreadyMemberAction() {
    FormView& v = view();
    v.setChecked(kAlreadyMemberBtn, true);
    v.setChecked(kNotMemberBtn, false);
    v.setText(QStringLiteral("logonContent"), text("logonTitle"));
    v.setText(QStringLiteral("submitBtn"), text("stringLogon"));
    // Mirrors notMemberAction: the six logon fields appear and the e-mail pair goes, while the
    // title text and button caption change to match.
    for (const char* field : {"userNameCtrl", "userNameDescriCtrl", "passWordCtrl", "passWordDescriCtrl",
                              "rememberAccoutBtn", "logonAutoBtn"})
        v.setVisible(QString::fromLatin1(field), true);
    v.setVisible(QStringLiteral("emailCtrl"), false);
    v.setVisible(QStringLiteral("emailDescriCtrl"), false);
}

void FMFreeTryWndController::rememberAccoutAction() {
    // Automatic logon cannot stay on once remembering is off.
    if (!view().isChecked(kRememberBtn)) view().setChecked(kAutoBtn, false);
}

void FMFreeTryWndController::logonAutoAction() {
    if (view().isChecked(kAutoBtn)) view().setChecked(kRememberBtn, true);
}

void FMFreeTryWndController::submitAction() {
    // Cleared for both modes up front; submit sets it back to true when its attempt comes to
    // nothing.
    m_isWndClosed = false;
    if (alreadyMember())
        logon();
    else
        submit();
}

void FMFreeTryWndController::logon() {
    FormView& v = view();
    const QString name = v.text(QStringLiteral("userNameCtrl"));
    const QString password = v.text(QStringLiteral("passWordCtrl"));
    // The checks run from name to password and stop at the first failure, so one message appears
    // at a time and the window stays open for correction.
    if (name.trimmed().isEmpty()) {
        message(text("enterUserName"));
        return;
    }
    if (!Functions::checkUserName(name)) {
        message(text("errorUserName"));
        return;
    }
    if (password.trimmed().isEmpty()) {
        message(text("enterPassword"));
        return;
    }
    // Reached only when all the checks passed. The name and password are kept as typed, not
    // trimmed.
    m_isLogon = true;
    m_userName = name;
    m_password = password;
    if (v.isChecked(kRememberBtn)) m_isRemeberInfo = true;
    if (v.isChecked(kAutoBtn)) m_isAutoLogon = true;
    closeWindow();
}

void FMFreeTryWndController::submit() {
    // The window closes before the request, so the wait dialog is not shown over it; failures
    // bring it back through runModalAgain.
    closeWindow();
    // Read after closing, so the view must still hold its field values at this point.
    const QString email = view().text(QStringLiteral("emailCtrl"));
    if (email.trimmed().isEmpty()) {
        message(text("msgBlankEmail"));
        // Restored before the window reopens, so dismissing it then counts as closed without a
        // result.
        m_isWndClosed = true;
        runModalAgain();
        return;
    }
    QVariantMap info{{kEmail, email}};
    // The worker fills info by reference, so the code below depends on this call returning only
    // after the worker has finished.
    FMLoopController::runUnderWaitDialog([this, &info](QThread* self) { freeTryProc(self, info); });

    bool succeeded = false;
    switch (info.value(kReturnCode).toInt()) {
        case kFreeTryDone: {
            TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
            api.setSessionID(QStringLiteral(""));
            // The caller gets the new account's name and password from the shared API object,
            // since the user typed only an address.
            m_userName = api.userName();
            m_password = api.passWord();
            message(text("msgFreeTrySucceed"));
            succeeded = true;
            break;
        }
        // Both kinds of unacceptable address get the same message as a blank one.
        case kBadEmail:
        case kOwnMailDomain:
            message(text("msgBlankEmail"));
            break;
        case kRefused:
            message(text("msgFreeTryFailed"));
            break;
        case kRefusedWithText:
            // No message here: the flag alone reports the case, and the window does not reopen.
            m_isExist = true;
            break;
        default:  // cancelled
            break;
    }
    // This path creates or finds an account but never logs on, so the caller must not take it for
    // a member logon.
    m_isLogon = false;
    m_email = email;
    if (succeeded) {
        m_isRemeberInfo = false;
        m_isAutoLogon = false;
    } else if (m_isExist) {
        // The address belongs to an existing account: the caller asks for
        // its password.
        m_isRemeberInfo = true;
        // An existing account starts with both options on, whereas a newly made one gets both off.
        m_isAutoLogon = true;
    } else {
        // Covers a refused address, a refusal without text and a cancel: the user is returned to
        // the window to try again.
        m_isWndClosed = true;
        runModalAgain();
    }
}

// Runs on the worker thread, so it shows no message boxes and only leaves a code in the map. The
// checks go from local to remote, and the first failure ends the work.
void FMFreeTryWndController::freeTryProc(QThread* self, QVariantMap& info) {
    LoopWork work(self);
    // Routes each exit through work.finish, together with the code that stands for a cancel.
    const auto finish = [&](int code) { work.finish(info, code, kFreeTryCancelled); };
    work.begin(text("freeTryMsg"));
    const QString email = info.value(kEmail).toString();
    if (!Functions::validEmailFormat(email, false)) return finish(kBadEmail);
    if (isOwnMailDomainAddress(email)) return finish(kOwnMailDomain);
    // Tested right before the request, so a cancel noticed by now creates no account.
    if (work.cancelled()) return finish(kFreeTryCancelled);
    CustomerInfo customer;
    customer.setEmail(email);
    if (TransferApiUtil::CreateFreeTryUserWithEmail(&customer) == KespNoError) return finish(kFreeTryDone);
    // The error text is what separates the two refusals: with none the code is 3, and with one it
    // is 4, which submit treats as an existing account.
    if (customer.errInfo().isEmpty()) return finish(kRefused);
    info.insert(kErrorInfo, customer.errInfo());
    finish(kRefusedWithText);
}
