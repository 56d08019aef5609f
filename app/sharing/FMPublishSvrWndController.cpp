/*
 * Fills the common publish fields when the form loads and lets OK mark the delegate as finished
 * once okPublishSteps has passed.
 */
#include "sharing/FMPublishSvrWndController.h"

#include "sharing/FMShareController.h"

namespace sharing {

FMPublishSvrWndController::FMPublishSvrWndController(FMShareController* delegate)
    : ShareDialogBase(QStringLiteral("PublishSvrWnd"), delegate) {}

void FMPublishSvrWndController::awakeFromNib() {
    fillPublishDialog("publishSvrWndTilte", "cancelButton", "CancelButtonTitle");
}

void FMPublishSvrWndController::action(const QString& name) {
    if (name == QLatin1String("OkAction"))
        OkAction();
    else if (name == QLatin1String("cancelAction"))
        cancelAction();
}

void FMPublishSvrWndController::OkAction() {
    if (!okPublishSteps()) return;
    delegate()->setFinishSetting(true);
    delegate()->setSendEmail(false);
    closeWindow();
}

// Leaves finishSetting as it was before the dialog, so the caller must have cleared it to tell a
// cancel from an OK.
void FMPublishSvrWndController::cancelAction() { closeWindow(); }

}  // namespace sharing
