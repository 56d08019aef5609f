#pragma once
// The publish dialog of local items ("PublishLocWnd"), the second step after
// the target folder picker: name, description, one of four permissions and
// the agreement (ShareDialogBase.h). OK checks and fills the delegate's
// record and sets finishSetting (a publish mails nobody). Back stores the
// name and description as typed, without checks, and returns to the picker
// (isClickedBack); the next dialog opens at the second permission again.
#include "sharing/ShareDialogBase.h"

namespace sharing {

class FMPublishLocWndController : public ShareDialogBase {
public:
    explicit FMPublishLocWndController(FMShareController* delegate = nullptr);

    // "OkAction", "backAction".
    void action(const QString& name) override;

    void OkAction();
    void backAction();
    bool isClickedBack() const { return m_isClickedBack; }

protected:
    void awakeFromNib() override;

private:
    bool m_isClickedBack = false;
};

}  // namespace sharing
