/*
 * Drives the dialog for sharing a server item, including the choice between the whole folder and a
 * filter path. The base class fills the form and checks the common fields; this class adds the
 * filter and, on OK, writes it to the delegate's record before it raises the delegate's flags.
 * Cancel only closes the window.
 */
#include "sharing/FMShareSvrWndController.h"

#include "sharing/FMShareController.h"

#include <ShareDetailInfo.h>

namespace sharing {

namespace {

constexpr int kWholeFolderTag = 1;
constexpr int kFilterTag = 2;

}  // namespace

FMShareSvrWndController::FMShareSvrWndController(FMShareController* delegate)
    : ShareDialogBase(QStringLiteral("ShareSvrWnd"), delegate) {}

void FMShareSvrWndController::awakeFromNib() {
    view().setText(QStringLiteral("cancelButton"), text("CancelButtonTitle"));
    // Puts the radio buttons and the filter field into a matching state from the start: whole
    // folder chosen, field disabled.
    filterSharePathAction(kWholeFolderTag);
    fillShareDialog("stringShareSvrWndTitle", true);
}

// The tag is read from the text after the colon: "filterSharePathAction:2" gives 2. Text that is
// not a number gives 0, which filterSharePathAction ignores.
void FMShareSvrWndController::action(const QString& name) {
    if (name == QLatin1String("OKAction"))
        OKAction();
    else if (name == QLatin1String("cancelAction"))
        cancelAction();
    else if (name == QLatin1String("selectGroupMembersAction"))
        selectGroupMembersAction();
    else if (name == QLatin1String("selectContactsAction"))
        selectContactsAction();
    else if (name == QLatin1String("shareToGroupAction"))
        shareToGroupAction();
    else if (name.startsWith(QLatin1String("filterSharePathAction:")))
        filterSharePathAction(name.section(QLatin1Char(':'), 1).toInt());
}

void FMShareSvrWndController::OKAction() {
    // The server dialog stores the name as typed (leading blanks stay).
    if (!okShareSteps(view().text(QStringLiteral("shareName")))) return;
    ShareDetailInfo& info = *delegate()->shareDetailsInfo();
    // The radio button decides, not the field, so text left in the disabled field is not stored.
    info.setShareFilterPath(view().isChecked(QStringLiteral("filterSharePathRadio"))
                                ? view().text(QStringLiteral("filterSharePathTextField"))
                                : QStringLiteral(""));
    delegate()->setFinishSetting(true);
    delegate()->setSendEmail(true);
    closeWindow();
}

void FMShareSvrWndController::cancelAction() { closeWindow(); }

void FMShareSvrWndController::filterSharePathAction(int tag) {
    if (tag != kWholeFolderTag && tag != kFilterTag) return;
    const bool filter = tag == kFilterTag;
    view().setChecked(QStringLiteral("shareEntireFolderRadio"), !filter);
    view().setChecked(QStringLiteral("filterSharePathRadio"), filter);
    view().setEnabled(QStringLiteral("filterSharePathTextField"), filter);
}

}  // namespace sharing
