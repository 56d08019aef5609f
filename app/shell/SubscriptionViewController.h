#pragma once
// The "Subscription" page: one message by the account's plan (a sub-user's
// wins over a paid plan's). Its buttons (subscribe, contact) belong to the
// options window.
#include "OptionPageView.h"

class SubscriptionViewController : public OptionPageController {
public:
    void loadView() override;
};
