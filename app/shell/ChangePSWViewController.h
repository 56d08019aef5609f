#pragma once
// The "Change Password" page: the current password, the new one and its
// confirmation. Saving checks them, reads the customer record and sends the
// change; the service checks the current password. The API client takes the
// new password, and the saved account too when it keeps its password.
#include "OptionPageView.h"

class ChangePSWViewController : public OptionPageController {
public:
    void loadView() override;
    // RefreshWindow: the three password fields emptied.
    void refresh() override;
    // GUI thread; answers the result (KespNoError when changed; the check
    // that stopped it otherwise, as KespParameterError).
    void saveChange() override;
    quint64 lastResult() const { return m_lastResult; }

private:
    quint64 m_lastResult = 0;
};
