#pragma once
// The "Group Account" page: a message for a group administrator, another for
// everyone else, and the upgrade of the account to a group account: the
// service's upgrade page opens in the browser, a box waits until the user
// has finished there, and a new logon under the wait dialog reads the
// account's new settings.
#include "OptionPageView.h"

#include <functional>

class GroupAccViewController : public OptionPageController {
public:
    void loadView() override;
    // Answers the wait dialog's "ReturnCode" of the new logon; KespCancelled
    // when the box was not answered with Refresh (no logon then).
    quint64 updateToGroup();

    // The logon under the wait dialog: the stored user name and password by
    // default. The logon flow installs its own (it also reads what the
    // account's new settings change); tests install theirs.
    using ReLogon = std::function<quint64()>;
    static void setReLogon(ReLogon reLogon);

private:
    void showMessage();
};
