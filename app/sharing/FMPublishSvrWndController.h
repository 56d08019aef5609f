#pragma once
// The publish dialog of a server item ("PublishSvrWnd"): name, description,
// one of four permissions, and the agreement under the text of
// "PublishNotify.txt". OK checks and fills the delegate's record
// (ShareDialogBase.h) and sets finishSetting; a publish mails nobody
// (sendEmail stays NO).
#include "sharing/ShareDialogBase.h"

namespace sharing {

class FMPublishSvrWndController : public ShareDialogBase {
public:
    explicit FMPublishSvrWndController(FMShareController* delegate = nullptr);

    // "OkAction", "cancelAction".
    void action(const QString& name) override;

    void OkAction();
    void cancelAction();

protected:
    void awakeFromNib() override;
};

}  // namespace sharing
