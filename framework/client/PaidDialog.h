#pragma once
// The paid-plan prompt: a modal alert whose buttons lead to the service's
// subscription and deposit pages. It is shown through the installed
// Presenter (showPaidPlanPrompt), may be called from any thread and blocks
// the caller until the user has answered.
//
// Buttons by style (the first is the default button) and the code of each;
// "other" is any other way of closing the alert (style 1: its third button):
//
//   style  buttons                        first             second  other
//   0      Agree, Cancel                  0                 2       2
//   1      Deposit, Cancel, Cancel All    ClickedDeposite   2       3
//   2      Subscribe, Cancel              ClickedSubcribe   2       2
//   3      Pay, Cancel                    5                 2       2
//   4      Deposit, Cancel                ClickedDeposite   2       2
//   5      Upgrade, OK                    ClickedSubcribe   1       1
//   6      Upgrade, Cancel                subscribe page, 1 2       2
//   7      Upgrade, Cancel                ClickedSubcribe   2       2
//   8      Upgrade, Continue              ClickedSubcribe   9       2
//   9      Retry, Cancel                  1                 2       2
//   other  (the alert's own button)       2                 2       2
//
// ClickedSubcribe and ClickedDeposite open the subscription or deposit page
// logged on (the automatic logon address) and then ask, with a style-9 alert,
// whether to try again: 1 for Retry, 2 for Cancel.
#include <QString>
#include <QStringList>

// The styles above by name. The prompt's callers hand a style on as its
// number (info["PaidDialogStyleKey"] of TransferApiUtil::showPaidDlgPro):
// paidDialogStyleValue makes that number.
enum class PaidDialogStyle : int {
    AgreeCancel = 0,
    DepositCancelAll = 1,
    SubscribeCancel = 2,
    PayCancel = 3,
    DepositCancel = 4,
    UpgradeOK = 5,
    UpgradePageCancel = 6,
    UpgradeCancel = 7,
    UpgradeContinue = 8,
    RetryCancel = 9,
};

constexpr int paidDialogStyleValue(PaidDialogStyle style) { return static_cast<int>(style); }

class PaidDialog {
public:
    // Codes of the prompt.
    enum Code : int {
        kAgree = 0,      // style 0's first button
        kGoOn = 1,       // retry (after a subscription or deposit), or OK
        kNo = 2,         // cancel, or stop
        kCancelAll = 3,  // style 1's third button
        kPay = 5,        // style 3's first button
        kContinue = 9,   // style 8's second button: go on without upgrading
    };

    PaidDialog() = delete;

    // Shows the prompt: the message (empty when missing), the informative text
    // (not shown when empty) and the buttons of the style; returns the code of
    // the answer. isChecked is not used. With no presenter installed nothing
    // is shown and the answer reads as "other".
    static int InitWithMessage(const QString& message, const QString& informativeText, bool* isChecked,
                               int paidDialogStyle);
    static int InitWithMessage(const QString& message, const QString& informativeText, bool* isChecked,
                               PaidDialogStyle paidDialogStyle) {
        return InitWithMessage(message, informativeText, isChecked, paidDialogStyleValue(paidDialogStyle));
    }
    // The button titles of a style, in order.
    static QStringList SetDialogLayoutWithStyle(int paidDialogStyle);
    // Open the subscription (deposit) page logged on, then ask whether to try
    // again. Names: spelling kept.
    static int ClickedSubcribe();
    static int ClickedDeposite();
    // The code of a response (the index of the pressed button, or
    // Presenter::kOtherResponse); runs ClickedSubcribe or ClickedDeposite
    // where the style's first button leads to a page.
    static int GetReturnCode(int response, int paidDialogStyle);
};
