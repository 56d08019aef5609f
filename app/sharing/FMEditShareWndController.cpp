/*
 * Drives the two dialogs that edit an existing share or publish, both working on the one record
 * the delegate holds. initWindow has to run first: it fills the form and keeps the opened name
 * that a later save compares with. Button names then come through action to the matching method,
 * and the save methods write typed values into the record while they check them, so a refused save
 * leaves the dialog open and part of the record changed. The two procs run through
 * FMShareController::runWorker and answer in the map they are given. Closing leaves a result for
 * the caller, which does the saving or deleting.
 */
#include "sharing/FMEditShareWndController.h"

#include "sharing/FMShareController.h"
#include "sharing/SharingLog.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMLoopController.h"

#include <APISettings.h>
#include <FileNameOfCharacterMapping.h>
#include <LoadString.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

#include <QThread>
#include <QUrl>

#include <cmath>

namespace sharing {

namespace {

// The tags arrive as the number after the colon in a "filterSharePathAction:<tag>" action, so they
// must stay in step with whatever sends that name.
constexpr int kWholeFolderTag = 1;
constexpr int kFilterTag = 2;
constexpr int kSharePasswordLength = 12;

QString textOf(const char* key) { return LoadString::GetValueByKey(QLatin1String(key), QStringLiteral("")); }

const FileNameOfCharacterMapping& mapping() { return FileNameOfCharacterMapping::shareFileNameMap(); }

// A map without "ReturnCode" reads as 0 here, so both procs store KespCancelled before anything
// can return.
quint64 returnCodeOf(const QVariantMap& args) { return args.value(QStringLiteral("ReturnCode")).toULongLong(); }

}  // namespace

// ---------------------------------------------------------------- edit share

FMEditShareWndController::FMEditShareWndController(FMShareController* delegate)
    : ShareDialogBase(QStringLiteral("EditShareWnd"), delegate) {}

void FMEditShareWndController::getShareDetailsProc(QVariantMap& args) {
    LoopWork work(QThread::currentThread());
    args[QStringLiteral("ReturnCode")] = QVariant::fromValue<quint64>(KespCancelled);
    if (!work.waitForDialog()) return;
    // The record travels back to the caller in a shared pointer inside the map. It is put in after
    // a failed or cancelled fetch too, so the caller has to look at "ReturnCode" before using it.
    auto details = std::make_shared<ShareDetailInfo>();
    quint64 code = KespCancelled;
    if (!work.cancelled())
        code = TransferApiUtil::GetShareDetails(args.value(QStringLiteral("ShareID")).toULongLong(), details.get());
    code = work.orCancelled(code);
    args[QStringLiteral("ShareInfo")] = QVariant::fromValue(details);
    args[QStringLiteral("ReturnCode")] = QVariant::fromValue<quint64>(code);
}

void FMEditShareWndController::sendShareNotificationProc(QVariantMap& args) {
    LoopWork work(QThread::currentThread());
    args[QStringLiteral("ReturnCode")] = QVariant::fromValue<quint64>(KespCancelled);
    if (!work.waitForDialog()) return;
    // This value stays when the cancel came before the call. After the call the service's own code
    // is reported without orCancelled, so a notification that went out counts as sent even if the
    // user cancelled meanwhile.
    quint64 code = KespCancelled;
    if (!work.cancelled())
        code = TransferApiUtil::SendShareNotification(args.value(QStringLiteral("ShareID")).toULongLong());
    args[QStringLiteral("ReturnCode")] = QVariant::fromValue<quint64>(code);
}

void FMEditShareWndController::initWindow() {
    // The share as the service has it now; a failure goes on with the
    // list's record, without a message.
    const QVariantMap fetched = FMShareController::runWorker(
        {{QStringLiteral("ShareID"), QVariant::fromValue<quint64>(delegate()->shareDetailsInfo()->shareID())}},
        &FMEditShareWndController::getShareDetailsProc);
    if (returnCodeOf(fetched) == KespNoError) {
        // A null pointer leaves the delegate's record as it was, even with a good code. The
        // replacement has to come before the reference to the record is taken and the fields are
        // filled, or they would show the older data.
        if (const auto details = fetched.value(QStringLiteral("ShareInfo")).value<std::shared_ptr<ShareDetailInfo>>())
            delegate()->setShareDetailsInfo(*details);
    } else {
        qCDebug(lcSharing) << "edit share: the details gave" << returnCodeOf(fetched);
    }

    // The common fill comes first, so the values set below win wherever both write the same field.
    fillShareDialog("stringEditShareWndTitle", false);
    FormView& v = view();
    const std::pair<const char*, const char*> captions[] = {
        {"shareURLDesc", "stringShareAccess"},
        {"cancelButton", "CancelButtonTitle"},
        {"deleteButton", "DeleteButtonTitle"},
        {"saveButton", "SaveButtonTitle"},
        {"sendShareNotifyButton", "stringSendShareNotify"},
        {"shareEntireFolderRadio", "ShareAllSubFolders"},
        {"filterSubFolderRadio", "ExcludeShareSubFoldersTips"},
    };
    for (const auto& [field, key] : captions) v.setText(QLatin1String(field), textOf(key));

    const ShareDetailInfo& info = *delegate()->shareDetailsInfo();
    m_openedName = info.name();
    // An empty filter path stands for the whole folder, the same rule saveAction writes by. Going
    // through filterSharePathAction sets both radios and the enabled state of the text field
    // together.
    if (!info.shareFilterPath().isEmpty()) {
        filterSharePathAction(kFilterTag);
        v.setText(QStringLiteral("filterSubFolderTextField"), info.shareFilterPath());
        v.focusNoField();
    } else {
        filterSharePathAction(kWholeFolderTag);
    }
    // The address is built from the password now in the record, so it is the one from before a
    // save.
    v.setText(QStringLiteral("shareURL"), FMGlobalFunction::getShareURL(info.shareID(), info.password()));
    // The record's own name and description (a new share shows the folder's).
    v.setText(QStringLiteral("shareName"), info.name());
    v.setText(QStringLiteral("shareDescription"), info.description());
    v.setText(QStringLiteral("sharePath"), info.folderPath());
    // A group share shows the group's text in place of the stored recipients. On save the checkbox
    // decides, not this field's text.
    if (isGroupUsers(info.users())) v.setText(QStringLiteral("userShareTo"), groupText());
}

// An unknown name is ignored. The last case carries its tag in the name: "filterSharePathAction:2"
// yields the section "2" and so tag 2, while a missing or non-numeric tag yields 0, which
// filterSharePathAction turns away.
void FMEditShareWndController::action(const QString& name) {
    if (name == QLatin1String("saveAction"))
        saveAction();
    else if (name == QLatin1String("deleteAction"))
        deleteAction();
    else if (name == QLatin1String("cancelAction"))
        cancelAction();
    else if (name == QLatin1String("sendShareNotifyAction"))
        sendShareNotifyAction();
    else if (name == QLatin1String("selectGroupMembersAction"))
        selectGroupMembersAction();
    else if (name == QLatin1String("selectContactsAction"))
        selectContactsAction();
    else if (name == QLatin1String("shareToGroupAction"))
        shareToGroupAction();
    else if (name.startsWith(QLatin1String("filterSharePathAction:")))
        filterSharePathAction(name.section(QLatin1Char(':'), 1).toInt());
}

void FMEditShareWndController::saveAction() {
    FormView& v = view();
    ShareDetailInfo& info = *delegate()->shareDetailsInfo();
    // Both forms of the name are needed: the mapped one goes into the record and the format check,
    // the typed one into the clash check.
    const QString typed = v.text(QStringLiteral("shareName"));
    // The service's form of the name: the limits apply to what it will see.
    info.setName(mapping().mappingSvcName(typed));
    info.setDescription(v.text(QStringLiteral("shareDescription")));
    const bool group = v.isChecked(QStringLiteral("shareToGroupBtn"));
    info.setUsers(group ? groupText() : v.text(QStringLiteral("userShareTo")));

    // The second argument is true for a share and false for a publish, here and in nameIsFree.
    if (!nameFormatPasses(info.name(), true)) return;
    // A clash only for a new name; both sides in the user's form, as the
    // list holds them.
    if (typed.compare(m_openedName, Qt::CaseInsensitive) != 0 && !nameIsFree(typed, true)) return;
    // Trimming serves the test alone: a description of blanks is refused, but " a " is stored with
    // its blanks.
    if (info.description().trimmed().isEmpty()) {
        message(stringWithFormat(textOf("msgShareDescriptionError"), {textOf("stringShare")}));
        return;
    }
    // A new password at every save: the share's address changes with it.
    info.setPassword(FMGlobalFunction::getRandPassword(kSharePasswordLength));
    if (info.users().trimmed().isEmpty()) {
        message(textOf("msgShareUserError"));
        return;
    }
    // The group text is recognised first, so just typed recipients go through the address check.
    if (!isGroupUsers(info.users()) && !FMGlobalFunction::isAllValidEmail(info.users())) return;
    info.setPermission(SharePermissions::levelAt(v.selectedIndex(QStringLiteral("permissionCombox"))));
    info.setIsSendChangeNotification(v.isChecked(QStringLiteral("sendShareChangeNotifyBtn")));
    // Text left in the field while the whole folder is chosen is dropped here, and the empty path
    // makes initWindow pick the whole folder next time.
    info.setShareFilterPath(v.isChecked(QStringLiteral("filterSubFolderRadio"))
                                ? v.text(QStringLiteral("filterSubFolderTextField"))
                                : QStringLiteral(""));
    // Set once all checks have passed and before the window closes, so the caller finds it when
    // the modal run ends. Until then the value stays at its initial kCancel.
    m_settingType = kSave;
    closeWindow();
}

void FMEditShareWndController::deleteAction() {
    const int answer = VLMMessagebox::InitWithMessage(
        QStringLiteral(""), stringWithFormat(textOf("msgDeleteShare"), {textOf("stringShare").toLower()}), 2);
    // Any answer but yes leaves the dialog open and the setting type as it was. After a yes the
    // share still exists: kDelete just tells the caller to delete it.
    if (answer != VLMMessagebox::kYes) return;
    m_settingType = kDelete;
    closeWindow();
}

void FMEditShareWndController::cancelAction() {
    m_settingType = kCancel;
    closeWindow();
}

void FMEditShareWndController::sendShareNotifyAction() {
    // The share as stored, not the fields being edited.
    const ShareDetailInfo& info = *delegate()->shareDetailsInfo();
    const QString users = info.users().trimmed();
    if (users.isEmpty()) {
        message(textOf("msgShareUserError"));
        return;
    }
    // The recipients are checked here but not sent: the worker gets the share's ID alone.
    if (!isGroupUsers(users) && !FMGlobalFunction::isAllValidEmail(users)) return;
    const QVariantMap sent =
        FMShareController::runWorker({{QStringLiteral("ShareID"), QVariant::fromValue<quint64>(info.shareID())}},
                                     &FMEditShareWndController::sendShareNotificationProc);
    // A cancelled worker answers KespCancelled, so it shows the failure message as well.
    message(textOf(returnCodeOf(sent) == KespNoError ? "msgSendShareNotifySuccess" : "msgSendShareNotifyFail"));
}

// Switches the two radios as a pair, so one is on and the other off. Any other tag changes
// nothing. The filter text is not cleared here, just enabled or disabled.
void FMEditShareWndController::filterSharePathAction(int tag) {
    if (tag != kWholeFolderTag && tag != kFilterTag) return;
    const bool filter = tag == kFilterTag;
    view().setChecked(QStringLiteral("shareEntireFolderRadio"), !filter);
    view().setChecked(QStringLiteral("filterSubFolderRadio"), filter);
    view().setEnabled(QStringLiteral("filterSubFolderTextField"), filter);
}

// ---------------------------------------------------------------- edit publish

FMEditPublishWndController::FMEditPublishWndController(FMShareController* delegate)
    : ShareDialogBase(QStringLiteral("EditPublishWnd"), delegate) {}

// The fraction is dropped before the match: 2.9 gives 0, 3.9 gives 1 and 5.5 gives 3, while 6
// gives -1. Zero and negative levels fall under 0. The finite check comes first because negative
// infinity would otherwise pass as 2 or less.
int FMEditPublishWndController::positionOf(double permission) {
    if (!std::isfinite(permission)) return -1;
    const double whole = std::trunc(permission);
    if (whole <= 2) return 0;
    if (whole == 3) return 1;
    if (whole == 4) return 2;
    if (whole == 5) return 3;
    return -1;
}

void FMEditPublishWndController::initWindow() {
    fillPublishDialog("eidtPublishWndTilte", "cancelButton", "CancelButtonTitle");
    FormView& v = view();
    v.setText(QStringLiteral("folderURLDesc"), textOf("accessPublishFolderURL"));
    v.setText(QStringLiteral("subFolderURLDesc"), textOf("accessSubPublishFolderURL"));
    const ShareDetailInfo& info = *delegate()->shareDetailsInfo();
    m_openedName = info.name();
    v.setText(QStringLiteral("publishDescription"), info.description());
    v.setSelectedIndex(QStringLiteral("permissionCombox"), positionOf(info.permission()));
    v.setText(QStringLiteral("folderURL"), FMGlobalFunction::getShareURL(info.shareID(), QStringLiteral("")));
    // The name in the address in the service's form, path-encoded, then
    // percent-encoded, as the publish address has it (getPublishURL): "&" or
    // "#" in a name cannot end it, and a blank is "%20".
    const QString userPath =
        stringWithFormat(QStringLiteral("%@/%@"),
                         {TransferApiUtil::shareTransferApiUtil().userName(), mapping().mappingSvcName(info.name())});
    // The second argument lists the characters left as they are, so "/" still parts the user name
    // from the publish name. "%" is not in it: a "%26" coming out of encodeURLPath would become
    // "%2526".
    const QByteArray path =
        QUrl::toPercentEncoding(FMGlobalFunction::encodeURLPath(userPath), QByteArrayLiteral("/!$&'()*+,;=:@"));
    // Percent-encoded bytes are plain ASCII, so fromLatin1 loses nothing.
    v.setText(QStringLiteral("subFolderURL"),
              stringWithFormat(textOf("publishURLInfo"),
                               {APISettings::shareSettings().publishURL(), QString::fromLatin1(path)}));
    // Cleared before the dialog runs, so a value left by an earlier dialog on the same delegate
    // cannot pass for a save. Closing without a successful save leaves it false.
    delegate()->setFinishSetting(false);
    delegate()->setSendEmail(false);
}

void FMEditPublishWndController::action(const QString& name) {
    if (name == QLatin1String("saveAction"))
        saveAction();
    else if (name == QLatin1String("cancelAction"))
        cancelAction();
}

void FMEditPublishWndController::saveAction() {
    FormView& v = view();
    ShareDetailInfo& info = *delegate()->shareDetailsInfo();
    // Unlike the share dialog, this one trims the name and does not map it. The name enters the
    // record after the format check but before the clash check.
    const QString name = v.text(QStringLiteral("publishName")).trimmed();
    if (!nameFormatPasses(name, false)) return;
    info.setName(name);
    info.setDescription(v.text(QStringLiteral("publishDescription")));
    // With "Docs" opened, "docs" skips the clash check and "Docs2" goes through it.
    if (name.compare(m_openedName, Qt::CaseInsensitive) != 0 && !nameIsFree(name, false)) return;
    if (info.description().trimmed().isEmpty()) {
        message(stringWithFormat(textOf("msgShareDescriptionError"), {textOf("stringPublish")}));
        return;
    }
    // No entry chosen (a level the list does not offer): the level stays.
    const int position = v.selectedIndex(QStringLiteral("permissionCombox"));
    if (position >= 0) info.setPermission(PublishPermissions::levelAt(position));
    info.setFolderPath(v.text(QStringLiteral("publishPath")));
    // The last check, made when the record is already filled. A refusal leaves finishSetting
    // false, which tells the caller not to use the record yet.
    if (!v.isChecked(QStringLiteral("agreeButton"))) {
        message(textOf("msgCheckAgree"));
        return;
    }
    delegate()->setFinishSetting(true);
    delegate()->setSendEmail(false);
    closeWindow();
}

void FMEditPublishWndController::cancelAction() { closeWindow(); }

}  // namespace sharing
