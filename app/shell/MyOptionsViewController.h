#pragma once
// The "My Options" page: remember the logon, sign in automatically, the
// cached list, sync performance and file locks. Saving writes the shared
// options, the lock list's switch and the saved account, and says "saved"
// only when the options and the account were both written (a failure is
// told once by its store).
#include "OptionPageView.h"

class MyOptionsViewController : public OptionPageController {
public:
    // Titles, the hidden cache controls, the three option boxes.
    void loadView() override;
    // RefreshWindow: the two logon boxes from the saved account.
    void refresh() override;
    // The boxes' coupling, called when the user changes one of them.
    void rememberInfoChanged(bool checked);
    void autoSigninChanged(bool checked);
    // GUI thread. The saved account is written by the logon flow's rule
    // (FMLogonController::saveLogonAccount): the session's password only when
    // the remember box is checked; automatic logon only with it.
    void saveChange() override;
};
