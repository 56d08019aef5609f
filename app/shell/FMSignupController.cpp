/*
 * Passes one sign-up attempt between the window and a worker through a single map. submitAction
 * reads the fields into it, closes the window and starts signupThread under the wait dialog. The
 * worker checks the entries locally, contacts the service only when they all pass, and puts its
 * outcome into the same map. Back in submitAction the code becomes a message and a success flag:
 * success keeps the name and password for the caller, and any other outcome, a cancelled run
 * included, opens the window again.
 */
#include "FMSignupController.h"

#include "FMLoopController.h"

#include <CustomerInfo.h>
#include <Functions.h>
#include <LoadString.h>
#include <Presenter.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QThread>

#include <atomic>

namespace {

// In milliseconds. Atomic because the setter and the worker that reads it can be on different
// threads.
std::atomic<int> g_pauseMs{1000};

// Keys of the map shared by submitAction and signupThread; both sides must use the same ones.
const QString kUserName = QStringLiteral("UserName");
const QString kPassword = QStringLiteral("Password");
const QString kConfirmPassword = QStringLiteral("ConfirmPassword");
const QString kEmail = QStringLiteral("Email");
const QString kReturnCode = QStringLiteral("ReturnCode");
const QString kErrorInfo = QStringLiteral("ErrorInfo");

// Codes of the worker.
enum SignupCode : int {
    // The values travel as plain ints under "ReturnCode", so the worker and the switch in
    // submitAction must agree on them.
    kSignupCancelled = -1,
    kSignupDone = 0,
    kBlankName = 1,
    kBadName = 2,
    kBlankPassword = 3,
    kConfirmDiffers = 4,
    kBadEmail = 5,
    kRefused = 7,
    kRefusedWithText = 8,
    kDoneInactive = 9,
    kOwnMailDomain = 10,
};

}  // namespace

bool isOwnMailDomainAddress(const QString& email) {
    const QString domain =
        LoadString::GetValueByKey(QStringLiteral("commonMailPostFix"), QStringLiteral("@velmora.com"));
    return !domain.isEmpty() && email.size() > domain.size() && email.endsWith(domain, Qt::CaseInsensitive);
}

void FMSignupController::setPauseForTesting(int ms) { g_pauseMs = ms; }

FMSignupController::FMSignupController() : FormController(QStringLiteral("SignupWnd")) {}

FMSignupController::~FMSignupController() = default;

void FMSignupController::awakeFromNib() {
    FormView& v = view();
    v.setWindowTitle(text("signupWndTitle"));
    v.setText(QStringLiteral("userNameDescriCtrl"), text("stringUserName"));
    v.setText(QStringLiteral("passWordDescriCtrl"), text("stringPassword"));
    v.setText(QStringLiteral("confirmPassWordDecriCtrl"), text("ConfirmPSWLabel"));
    v.setText(QStringLiteral("emailAddressDecriCtrl"), text("EmailAddressLabel"));
    v.setText(QStringLiteral("submitBtn"), text("stringSubmit"));
    v.setText(QStringLiteral("cancelBtn"), text("CancelButtonTitle"));
    v.setText(QStringLiteral("advancedBtn"), text("advancedOption"));
}

// Maps the window's action names to methods; an unknown name does nothing.
void FMSignupController::action(const QString& name) {
    if (name == QLatin1String("submitAction"))
        submitAction();
    else if (name == QLatin1String("cancelAction"))
        cancelAction();
    else if (name == QLatin1String("advancedAction"))
        advancedAction();
}

void FMSignupController::submitAction() {
    FormView& v = view();
    // The entries are copied before the window closes, and the worker reads this copy, not the
    // view.
    QVariantMap info{{kUserName, v.text(QStringLiteral("userNameCtrl"))},
                     {kPassword, v.text(QStringLiteral("passWordCtrl"))},
                     {kConfirmPassword, v.text(QStringLiteral("confirmPassWordCtrl"))},
                     {kEmail, v.text(QStringLiteral("emailAddressCtrl"))}};
    closeWindow();

    // The map is captured by reference and read right below, so this relies on the worker having
    // finished when the call returns.
    FMLoopController::runUnderWaitDialog([this, &info](QThread* self) { signupThread(self, info); });

    bool succeeded = false;
    // A missing "ReturnCode" would read as 0, which is kSignupDone. The worker therefore leaves
    // through finish on every path.
    switch (info.value(kReturnCode).toInt()) {
        case kSignupDone:
            succeeded = true;
            break;
        case kBlankName:
            message(text("blankName"));
            break;
        case kBadName:
            message(text("errorUserName"));
            break;
        case kBlankPassword:
            message(text("blankPassword"));
            break;
        case kConfirmDiffers:
            message(text("ConfirmPasswordError"));
            break;
        case kBadEmail:
        case kOwnMailDomain:
            message(text("msgBlankEmail"));
            break;
        case kRefused:
            message(text("signupFailed"));
            break;
        case kRefusedWithText: {
            const QString error = info.value(kErrorInfo).toString();
            // This one service text is replaced by a localized message; other texts are shown as
            // received.
            if (error.compare(QLatin1String("The email, UserName is already used!"), Qt::CaseInsensitive) == 0)
                message(text("signupErrorInfo"));
            else if (error.isEmpty())
                message(text("unknownError"));
            else
                message(error);
            break;
        }
        // The account exists but is not active yet: the user gets a message, and the caller still
        // sees success.
        case kDoneInactive:
            message(text("signSuccess"));
            succeeded = true;
            break;
        default:  // cancelled
            break;
    }
    // Set before the window runs again, so that the outcome of a later attempt replaces this one
    // and not the reverse.
    m_signupSucceed = succeeded;
    if (succeeded) {
        m_userName = info.value(kUserName).toString();
        m_password = info.value(kPassword).toString();
    } else {
        runModalAgain();
    }
}

void FMSignupController::cancelAction() {
    m_signupSucceed = false;
    closeWindow();
}

void FMSignupController::advancedAction() {
    m_signupSucceed = false;
    // Hands sign-up over to a web page. Without a presenter no page opens, but the window still
    // closes, with the result false.
    const QString address =
        stringWithFormat(QStringLiteral("%@//secure/signup.aspx?from=kespupload"), {TransferApiUtil::GetHttpHost()});
    if (Presenter* presenter = Presenter::installed()) presenter->openAddress(address);
    closeWindow();
}

void FMSignupController::signupThread(QThread* self, QVariantMap& info) {
    LoopWork work(self);
    const auto finish = [&](int code) { work.finish(info, code, kSignupCancelled); };
    work.waitForDialog();
    const QString name = info.value(kUserName).toString();
    const QString password = info.value(kPassword).toString();
    const QString email = info.value(kEmail).toString();
    work.setMessage(stringWithFormat(text("signingUp"), {name}));
    // A pause as such, not a wait for another thread: the text stays a
    // moment before the checks, as the sign-up has always shown it.
    QThread::msleep(static_cast<unsigned long>(g_pauseMs.load()));
    // A cancel during the pause ends the run before any entry is checked.
    if (work.cancelled()) return finish(kSignupCancelled);

    // The first failing check decides the code: a blank name with a blank password gives 1, not 3.
    // Trimming serves only the blank tests, so a password with outer spaces is compared and sent
    // with them.
    int code = kSignupDone;
    if (name.trimmed().isEmpty())
        code = kBlankName;
    else if (!Functions::checkUserName(name))
        code = kBadName;
    else if (password.trimmed().isEmpty())
        code = kBlankPassword;
    else if (info.value(kConfirmPassword).toString() != password)
        code = kConfirmDiffers;
    else if (!Functions::validEmailFormat(email, false))
        code = kBadEmail;
    else if (isOwnMailDomainAddress(email))
        code = kOwnMailDomain;
    if (code != kSignupDone) return finish(code);

    // The last look at cancellation before the request that creates the account.
    if (work.cancelled()) return finish(kSignupCancelled);
    CustomerInfo customer;
    customer.setUserName(name);
    customer.setPassword(password);
    customer.setEmail(email);
    customer.setCustomerID(0);
    const quint64 result = TransferApiUtil::CreateUpdateUser(&customer);
    // Both results that mean a created account are tested before the error text, so text left in
    // customer cannot turn them into a refusal.
    if (result == KespNoError) {
        code = kSignupDone;
    } else if (result == KespNoActiveAccount) {
        code = kDoneInactive;
    } else if (!customer.errInfo().isEmpty()) {
        code = kRefusedWithText;
        info.insert(kErrorInfo, customer.errInfo());
    } else {
        code = kRefused;
    }
    finish(code);
}
