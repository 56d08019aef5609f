/*
 * Drives the publish dialog that follows the folder picker, filling the common publish fields when
 * the form loads and passing its two buttons on. OK marks the delegate as finished once
 * okPublishSteps has passed, while Back keeps the typed texts in the record and raises a flag that
 * asks for the picker again.
 */
#include "sharing/FMPublishLocWndController.h"

#include "sharing/FMShareController.h"

#include <ShareDetailInfo.h>

namespace sharing {

FMPublishLocWndController::FMPublishLocWndController(FMShareController* delegate)
    : ShareDialogBase(QStringLiteral("PublishLocWnd"), delegate) {}

void FMPublishLocWndController::awakeFromNib() { fillPublishDialog("publishlocWndTitle", "backButton", "stringBack"); }

void FMPublishLocWndController::action(const QString& name) {
    if (name == QLatin1String("OkAction"))
        OkAction();
    else if (name == QLatin1String("backAction"))
        backAction();
}

void FMPublishLocWndController::OkAction() {
    // A refusal leaves the dialog open and finishSetting untouched.
    if (!okPublishSteps()) return;
    delegate()->setFinishSetting(true);
    delegate()->setSendEmail(false);
    closeWindow();
}

void FMPublishLocWndController::backAction() {
    m_isClickedBack = true;
    ShareDetailInfo& info = *delegate()->shareDetailsInfo();
    info.setName(view().text(QStringLiteral("publishName")));
    info.setDescription(view().text(QStringLiteral("publishDescription")));
    closeWindow();
}

}  // namespace sharing
