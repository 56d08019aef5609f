/*
 * Shows a paid-plan alert and turns the pressed button into a code, with titles and codes both
 * taken from the table kStyles. InitWithMessage hands the titles to the presenter and the button
 * index to GetReturnCode. Where the first button leads to a page with a retry question, that
 * method calls back into InitWithMessage with the RetryCancel style. The recursion stops there,
 * because that style's buttons map to plain codes.
 */
#include "PaidDialog.h"

#include "TransferApiUtil.h"

#include <Functions.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <Presenter.h>

namespace {

// A text's lookup key with the default that text() passes along with it.
struct Title {
    const char* key;
    const char* defaultText;
};

constexpr Title kAgree{"AgreeButtonTitle", "Agree"};
constexpr Title kCancel{"CancelButtonTitle", "Cancel"};
constexpr Title kDeposit{"DepositButtonTitle", "Deposit"};
constexpr Title kCancelAll{"CancelAllButtonTitle", "Cancel All"};
constexpr Title kSubscribe{"SubscribeButtonTitle", "Subscribe"};
constexpr Title kPay{"PayButtonTitle", "Pay"};
constexpr Title kUpgrade{"UpgradeButtonTitle", "Upgrade"};
constexpr Title kOK{"OKButtonTitle", "OK"};
constexpr Title kContinue{"ContinueTitle", "Continue"};
constexpr Title kRetry{"RetryButtonTitle", "Retry"};

// What the first button of a style does.
enum class First {
    Code,           // answers firstCode
    Subscribe,      // ClickedSubcribe
    Deposit,        // ClickedDeposite
    OpenSubscribe,  // opens the subscription page, then answers firstCode
};

// One row of the table. Only the first count entries of buttons are filled; the others hold null
// pointers and must not reach text(). firstCode is read for Code and OpenSubscribe alone, so the 0
// in Subscribe and Deposit rows is a filler and does not mean kAgree.
struct Style {
    PaidDialogStyle style;
    Title buttons[3];
    int count;
    First first;
    int firstCode;
    int secondCode;
    int otherCode;
};

using C = PaidDialog::Code;
using S = PaidDialogStyle;
// For DepositCancelAll, button 0 runs ClickedDeposite, button 1 gives 2 and button 2 gives 3
// through otherCode. In the two-button rows otherCode covers just the remaining ways of closing
// the alert.
const Style kStyles[] = {
    {S::AgreeCancel, {kAgree, kCancel}, 2, First::Code, C::kAgree, C::kNo, C::kNo},
    {S::DepositCancelAll, {kDeposit, kCancel, kCancelAll}, 3, First::Deposit, 0, C::kNo, C::kCancelAll},
    {S::SubscribeCancel, {kSubscribe, kCancel}, 2, First::Subscribe, 0, C::kNo, C::kNo},
    {S::PayCancel, {kPay, kCancel}, 2, First::Code, C::kPay, C::kNo, C::kNo},
    {S::DepositCancel, {kDeposit, kCancel}, 2, First::Deposit, 0, C::kNo, C::kNo},
    {S::UpgradeOK, {kUpgrade, kOK}, 2, First::Subscribe, 0, C::kGoOn, C::kGoOn},
    {S::UpgradePageCancel, {kUpgrade, kCancel}, 2, First::OpenSubscribe, C::kGoOn, C::kNo, C::kNo},
    {S::UpgradeCancel, {kUpgrade, kCancel}, 2, First::Subscribe, 0, C::kNo, C::kNo},
    {S::UpgradeContinue, {kUpgrade, kContinue}, 2, First::Subscribe, 0, C::kContinue, C::kNo},
    {S::RetryCancel, {kRetry, kCancel}, 2, First::Code, C::kGoOn, C::kNo, C::kNo},
};

// Searches by number instead of indexing, so the order of the rows does not matter and an unknown
// or negative style gives null.
const Style* styleOf(int style) {
    for (const Style& s : kStyles)
        if (paidDialogStyleValue(s.style) == style) return &s;
    return nullptr;
}

QString text(const char* key, const char* defaultText) {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromLatin1(defaultText));
}

// Opens a page of the service in the user's browser, logged on with the session.
void openServicePage(const char* key, const char* defaultPath) {
    TransferApiUtil::shareTransferApiUtil();  // the session's hooks for the page address
    Functions::OpenURLLink(text(key, defaultPath), true);
}

int retryAfterPage(const char* retryKey) {
    // The key doubles as its own default text. The answer is kGoOn for Retry and kNo for Cancel or
    // any other way of closing.
    return PaidDialog::InitWithMessage(QString(), text(retryKey, retryKey), nullptr, S::RetryCancel);
}

}  // namespace

QStringList PaidDialog::SetDialogLayoutWithStyle(int paidDialogStyle) {
    // An unknown style leaves this list empty, and the alert then shows its own button.
    QStringList titles;
    if (const Style* s = styleOf(paidDialogStyle))
        for (int i = 0; i < s->count; ++i) titles << text(s->buttons[i].key, s->buttons[i].defaultText);
    return titles;
}

int PaidDialog::InitWithMessage(const QString& message, const QString& informativeText, bool*, int paidDialogStyle) {
    // Turns a null string into an empty one that is not null, so the presenter is never handed a
    // null text.
    const QString shownMessage = message.isNull() ? QStringLiteral("") : message;
    const QString informative = informativeText.isEmpty() ? QStringLiteral("") : informativeText;
    Presenter::AlertResult result;
    if (Presenter* presenter = Presenter::installed()) {
        result = presenter->showPaidPlanPrompt(shownMessage, informative, SetDialogLayoutWithStyle(paidDialogStyle));
    } else {
        // The untouched result reads as "other", so the answer depends on the style: UpgradeOK
        // gives kGoOn, while UpgradeContinue gives kNo.
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("PaidDialog: no presenter installed, prompt not shown: ") + informative);
    }
    return GetReturnCode(result.button, paidDialogStyle);
}

int PaidDialog::ClickedSubcribe() {
    openServicePage("SubscribeURL", "/secure/Subscribe.aspx");
    return retryAfterPage("RetryTextUpgrage");
}

int PaidDialog::ClickedDeposite() {
    // The page's name is spelt so on the service.
    openServicePage("DepositURL", "/secure/Desposit.aspx");
    return retryAfterPage("RetryTextDeposite");
}

int PaidDialog::GetReturnCode(int response, int paidDialogStyle) {
    const Style* s = styleOf(paidDialogStyle);
    // An unknown style answers kNo whichever button was pressed, and opens no page.
    if (!s) return kNo;
    if (response == 1) return s->secondCode;
    // Takes both the third button (index 2) and Presenter::kOtherResponse, so Cancel All and
    // closing the alert of style 1 both answer 3.
    if (response != 0) return s->otherCode;
    switch (s->first) {
        case First::Code:
            return s->firstCode;
        case First::Subscribe:
            // The code comes from the retry prompt: Upgrade followed by Retry gives 1, and
            // followed by Cancel gives 2.
            return ClickedSubcribe();
        case First::Deposit:
            return ClickedDeposite();
        case First::OpenSubscribe:
            // Unlike Subscribe, no retry prompt follows: kGoOn is returned without asking whether
            // the user has finished on the page.
            openServicePage("SubscribeURL", "/secure/Subscribe.aspx");
            return s->firstCode;
    }
    return kNo;
}
