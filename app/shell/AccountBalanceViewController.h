#pragma once
// The "Account Balance" page: maximum and used space, maximum and used
// download bytes, the cash balance. A refresh reads the balance on a thread
// of its own; what it shows is handed to the GUI thread and dropped when the
// page has gone by then.
#include "OptionPageView.h"

#include <AccountBalance.h>

class AccountBalanceViewController : public OptionPageController {
public:
    void loadView() override;
    // refreshWindow: GetAccountBalanceProc on a detached thread.
    void refresh() override;
    void refreshWindow() { refresh(); }

    // GUI thread: the fields of a balance read with result 0.
    void showBalance(const AccountBalance& balance);
    // The appearance changed: the three value fields take the normal colour.
    void darkModeChanged();

    // Used is shown red when it is above nine tenths of its maximum
    // (maximum * 9 / 10 in integers, less than used).
    static bool isAboveNineTenths(quint64 used, quint64 maximum);
    // "$%.2f" whatever the locale: "$-1.50".
    static QString cashText(double cash);
};
