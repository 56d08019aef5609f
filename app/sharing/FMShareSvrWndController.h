#pragma once
// The share dialog of a server item ("ShareSvrWnd"): name, description,
// permission, recipients or the whole group, the change notification, and
// sub-folders left out of the share (a filter path). OK checks and fills the
// delegate's record (ShareDialogBase.h) and sets finishSetting and sendEmail;
// Cancel or closing leaves finishSetting NO.
#include "sharing/ShareDialogBase.h"

namespace sharing {

class FMShareSvrWndController : public ShareDialogBase {
public:
    explicit FMShareSvrWndController(FMShareController* delegate = nullptr);

    // "OKAction", "cancelAction", "selectGroupMembersAction",
    // "selectContactsAction", "shareToGroupAction", and
    // "filterSharePathAction:<tag>" (1 the whole folder, 2 the filter).
    void action(const QString& name) override;

    void OKAction();
    void cancelAction();
    void filterSharePathAction(int tag);

protected:
    void awakeFromNib() override;
};

}  // namespace sharing
