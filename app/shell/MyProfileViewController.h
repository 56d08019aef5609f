#pragma once
// The "My Profile" page: user name, user type, e-mail address, first and
// last name, home number. A refresh reads the customer record on a thread of
// its own (what it shows goes to the GUI thread, and is dropped when the page
// has gone); saving sends the names and number that changed beyond letter case.
#include "OptionPageView.h"

#include <CustomerInfo.h>

#include <memory>

class MyProfileViewController : public OptionPageController {
public:
    MyProfileViewController();
    void loadView() override;
    // RefreshWindow: getCustomerInfoProc on a detached thread.
    void refresh() override;
    // GUI thread: the record read with result 0 becomes the page's and shows.
    void showInfo(std::shared_ptr<CustomerInfo> info);
    // GUI thread: sends the changed fields (nothing when none changed).
    void saveChange() override;
    const CustomerInfo& info() const { return *m_info; }

private:
    std::shared_ptr<CustomerInfo> m_info;
};
