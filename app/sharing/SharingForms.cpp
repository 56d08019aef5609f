/*
 * Maps a window name to the controller class that shows it, runs that controller modally and turns
 * its outcome into a WindowAnswer. The share controller is handed to the dialogs that edit a share
 * or publish, whose results mostly stay in it, while the success, share-choosing and contact
 * windows work from the property map alone. Control enters at runForm, takes one branch and leaves
 * once the window has closed; nothing is kept between calls.
 */
#include "sharing/SharingForms.h"

#include "sharing/FMContactWndController.h"
#include "sharing/FMEditShareWndController.h"
#include "sharing/FMPublishLocWndController.h"
#include "sharing/FMPublishSvrWndController.h"
#include "sharing/FMSelectShareWndController.h"
#include "sharing/FMSelectSvrPathWndController.h"
#include "sharing/FMShareLocWndController.h"
#include "sharing/FMShareSuccessWndCtrl.h"
#include "sharing/FMShareSvrWndController.h"
#include "sharing/SharingLog.h"

namespace sharing {

// Whoever registers windows walks this list, so it has to agree with the branches of runForm: a
// name added here without a branch would run nothing and come back as the default answer.
QStringList FormSharingWindows::windows() {
    return {QStringLiteral("ShareSvrWnd"),    QStringLiteral("PublishSvrWnd"), QStringLiteral("ShareSuccess"),
            QStringLiteral("PublishSuccess"), QStringLiteral("ContactWnd"),    QStringLiteral("SelectSvrPathWnd"),
            QStringLiteral("ShareLocWnd"),    QStringLiteral("PublishLocWnd"), QStringLiteral("SelectShareWnd"),
            QStringLiteral("EditShareWnd"),   QStringLiteral("EditPublishWnd")};
}

// Each controller lives on the stack of its branch, so it exists for one run only. Anything the
// caller needs from it has to be copied into the answer after runModal returns and before the
// branch ends. The comparisons are exact and case-sensitive.
WindowAnswer FormSharingWindows::runForm(const QString& window, FMShareController& delegate,
                                         const QVariantMap& properties) {
    if (window == QLatin1String("ShareSvrWnd")) {
        FMShareSvrWndController dialog(&delegate);
        dialog.runModal();
    } else if (window == QLatin1String("PublishSvrWnd")) {
        FMPublishSvrWndController dialog(&delegate);
        dialog.runModal();
    } else if (window == QLatin1String("SelectSvrPathWnd")) {
        FMSelectSvrPathWndController picker(&delegate);
        picker.runModal();
    } else if (window == QLatin1String("ShareLocWnd")) {
        FMShareLocWndController dialog(&delegate);
        dialog.runModal();
        WindowAnswer answer;
        // Tells a press of Back from other ways of closing, which the delegate's fields alone
        // would not report here.
        answer.isClickedBack = dialog.isClickedBack();
        return answer;
    } else if (window == QLatin1String("PublishLocWnd")) {
        FMPublishLocWndController dialog(&delegate);
        dialog.runModal();
        WindowAnswer answer;
        answer.isClickedBack = dialog.isClickedBack();
        return answer;
    } else if (window == QLatin1String("ShareSuccess")) {
        FMShareSuccessWndCtrl result;
        result.setShareURL(properties.value(QStringLiteral("ShareURL")).toString());
        result.setShareSuccessMsg(properties.value(QStringLiteral("ShareSuccessMsg")).toString());
        // A missing property, or one of another type, converts to a null pointer; the window then
        // runs without details instead of dereferencing it.
        if (const auto info =
                properties.value(QStringLiteral("ShareDetailInfo")).value<std::shared_ptr<ShareDetailInfo>>())
            result.setShareDetailInfo(*info);
        result.runModal();
    } else if (window == QLatin1String("PublishSuccess")) {
        FMPublishSuccessWndCtrl result;
        result.setFolderPublishURL(properties.value(QStringLiteral("FolderPublishURL")).toString());
        result.setSubFolderPublishURL(properties.value(QStringLiteral("SubFolderPublishURL")).toString());
        result.setPublishedFileName(properties.value(QStringLiteral("PublishedFileName")).toString());
        result.setPublishSuccessMsg(properties.value(QStringLiteral("PublishSuccessMsg")).toString());
        result.runModal();
    } else if (window == QLatin1String("EditShareWnd")) {
        FMEditShareWndController dialog(&delegate);
        dialog.initWindow();
        dialog.runModal();
        WindowAnswer answer;
        // The enum travels as a plain int, so that WindowAnswer need not know the controller's
        // type.
        answer.settingType = int(dialog.settingType());
        return answer;
    } else if (window == QLatin1String("EditPublishWnd")) {
        FMEditPublishWndController dialog(&delegate);
        dialog.initWindow();
        dialog.runModal();
    } else if (window == QLatin1String("SelectShareWnd")) {
        FMSelectShareWndController chooser;
        chooser.setFolderPath(properties.value(QStringLiteral("FolderPath")).toString());
        chooser.setIsPublish(properties.value(QStringLiteral("IsPublish")).toBool());
        chooser.runModal();
        WindowAnswer answer;
        answer.name = chooser.selShareName();
        return answer;
    } else if (window == QLatin1String("ContactWnd")) {
        FMContactWndController picker;
        // An absent "Type" converts to 0, which the window table in SharingWindows.h lists as
        // group members.
        picker.setType(properties.value(QStringLiteral("Type")).toULongLong());
        picker.runModal();
        WindowAnswer answer;
        answer.addresses = picker.selectEmailArray();
        return answer;
    } else {
        qCDebug(lcSharing).noquote() << QStringLiteral("window %1 has no form").arg(window);
    }
    // Shared end of the branches that build no answer of their own, and of unknown names:
    // settingType -1, empty name, no addresses, Back not pressed.
    return WindowAnswer();
}

}  // namespace sharing
