/*
 * Drives the dialog for sharing local items. The action method routes the form's button names to
 * handlers, and both ways out write into the record that the delegate holds. OK passes the base
 * class's steps and a confirmation box before it sets the delegate's flags; Back saves the raw
 * fields, raises its own flag and leaves the delegate's flags alone.
 */
#include "sharing/FMShareLocWndController.h"

#include "sharing/FMShareController.h"

#include <FileNameOfCharacterMapping.h>
#include <ShareDetailInfo.h>
#include <VLMMessagebox.h>

namespace sharing {

FMShareLocWndController::FMShareLocWndController(FMShareController* delegate)
    : ShareDialogBase(QStringLiteral("ShareLocWnd"), delegate) {}

void FMShareLocWndController::awakeFromNib() {
    view().setText(QStringLiteral("backButton"), text("stringBack"));
    fillShareDialog("stringShareLocWndTitle", false);
}

void FMShareLocWndController::action(const QString& name) {
    if (name == QLatin1String("OKAction"))
        OKAction();
    else if (name == QLatin1String("backAction"))
        backAction();
    else if (name == QLatin1String("selectGroupMembersAction"))
        selectGroupMembersAction();
    else if (name == QLatin1String("selectContactsAction"))
        selectContactsAction();
    else if (name == QLatin1String("shareToGroupAction"))
        shareToGroupAction();
}

void FMShareLocWndController::OKAction() {
    // The limit and the clash test see the name as the service will.
    const QString typed = view().text(QStringLiteral("shareName"));
    // The steps get the mapped name, not the typed one. When they answer false, the window stays
    // open and neither flag is set.
    if (!okShareSteps(FileNameOfCharacterMapping::shareFileNameMap().mappingSvcName(typed))) return;
    if (VLMMessagebox::InitWithMessage(QStringLiteral(""), text("msgshareLocFile"), 1) != VLMMessagebox::kOK) return;
    delegate()->setFinishSetting(true);
    delegate()->setSendEmail(true);
    closeWindow();
}

void FMShareLocWndController::backAction() {
    // Nothing sets this back to false, so it holds for the life of this object.
    m_isClickedBack = true;
    FormView& v = view();
    ShareDetailInfo& info = *delegate()->shareDetailsInfo();
    // Unlike OK, this keeps the name exactly as typed, without the character mapping.
    info.setName(v.text(QStringLiteral("shareName")));
    info.setDescription(v.text(QStringLiteral("shareDescription")));
    info.setPermission(SharePermissions::levelAt(v.selectedIndex(QStringLiteral("permissionCombox"))));
    info.setUsers(v.isChecked(QStringLiteral("shareToGroupBtn")) ? groupText() : v.text(QStringLiteral("userShareTo")));
    info.setIsSendChangeNotification(v.isChecked(QStringLiteral("sendShareChangeNotifyBtn")));
    closeWindow();
}

}  // namespace sharing
