#pragma once
// The share dialog of local items ("ShareLocWnd"), the second step after the
// target folder picker: name, description, permission, recipients or the
// whole group and the change notification (ShareDialogBase.h). OK stores the
// name in the service's form (characters the service does not allow become
// their tokens) and asks for confirmation ("msgshareLocFile", OK and
// Cancel) before it closes; Cancel in that box keeps the dialog. Back stores
// what is typed, without any check, and returns to the picker
// (isClickedBack).
#include "sharing/ShareDialogBase.h"

namespace sharing {

class FMShareLocWndController : public ShareDialogBase {
public:
    explicit FMShareLocWndController(FMShareController* delegate = nullptr);

    // "OKAction", "backAction", "selectGroupMembersAction",
    // "selectContactsAction", "shareToGroupAction".
    void action(const QString& name) override;

    void OKAction();
    void backAction();
    bool isClickedBack() const { return m_isClickedBack; }

protected:
    void awakeFromNib() override;

private:
    bool m_isClickedBack = false;
};

}  // namespace sharing
