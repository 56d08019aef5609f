/*
 * Fills the share and publish forms from the ShareDetailInfo held by the dialog's delegate, then
 * checks the input and writes it back into that record on OK. A fill function has to run first: it
 * sets texts and entries, loads the record and clears the delegate's result flags. The OK steps
 * read the widgets and stop at the first refusal, so a refused OK can leave the record partly
 * updated. Both roads share the name checks, and the permission helpers translate between list
 * positions and stored levels. The delegate and its record must exist before any of this is
 * called.
 */
#include "sharing/ShareDialogBase.h"

#include "sharing/FMShareController.h"
#include "sharing/FMShareTaskController.h"
#include "sharing/SharingLog.h"
#include "shell/FMGlobalFunction.h"

#include <Bundle.h>
#include <Functions.h>
#include <LoadString.h>
#include <NSString+ServerPath.h>
#include <ShareTaskController.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QFile>
#include <QStringDecoder>

#include <cmath>

namespace sharing {

namespace {

constexpr int kMaxShareNameLength = 128;
constexpr int kSharePasswordLength = 12;
// The group box of a user in no group widens by this many points.
constexpr int kUnavailableGroupWidening = 310;

QString textOf(const char* key, const char* defaultValue = "") {
    return LoadString::GetValueByKey(QLatin1String(key), QString::fromUtf8(defaultValue));
}

QString trimmed(const QString& s) { return s.trimmed(); }

// The word naming the kind inside a refusal.
QString kindText(bool isShare) { return textOf(isShare ? "stringShare" : "stringPublish"); }

}  // namespace

// ---- Permission lists ----

QStringList SharePermissions::entries(bool isServerDialog) {
    // The order is tied to levelAt and positionOf: moving or inserting an entry here without
    // changing both would store another level than the text chosen.
    return {textOf("IDS_PERMLARGEVIEW"), textOf("IDS_PERMORIGINALVIEW"), textOf("IDS_PERMUPLOADADD"),
            textOf("PermUploadEdit", isServerDialog ? "Add/Edit" : "Add & edit files"), textOf("IDS_PERMFULLACCESS")};
}

float SharePermissions::levelAt(int position) {
    switch (position) {
        case 0:
            return 2.0f;
        case 1:
            return 3.0f;
        case 2:
            return 6.0f;
        case 3:
            return 6.5f;
        case 4:
            return 7.0f;
        default:
            return 6.0f;
    }
}

// The exact test comes first because truncation would turn 6.5 into 6 and select entry 2 instead
// of 3. By that truncation 6.9 selects 2 and 7.8 selects 4. Infinities and NaN are turned away
// before the cast, and the clamp keeps huge values within what long long can hold; both end at
// entry 1.
int SharePermissions::positionOf(double permission) {
    if (permission == kPermissionAddEdit) return 3;
    if (!std::isfinite(permission)) return 1;
    switch (static_cast<long long>(std::trunc(std::clamp(permission, -1e9, 1e9)))) {
        case 2:
            return 0;
        case 6:
            return 2;
        case 7:
            return 4;
        default:
            return 1;
    }
}

QStringList PublishPermissions::entries() {
    return {textOf("IDS_PERMLARGEVIEW"), textOf("IDS_PERMORIGINALVIEW"), textOf("IDS_PERMVIEWCOMRATE"),
            textOf("IDS_PERMCOMRATE")};
}

// The order of entries() is the mapping itself: the first text stores 2.0 and the last 5.0.
float PublishPermissions::levelAt(int position) { return static_cast<float>(position + 2); }

// ---- Shared helpers ----

ShareDialogBase::ShareDialogBase(const QString& form, FMShareController* delegate)
    : FormController(form), m_delegate(delegate) {}

QString ShareDialogBase::groupText() { return textOf("ShareGroupUser"); }

// Without the empty check, a missing group text would make empty recipients count as the group.
bool ShareDialogBase::isGroupUsers(const QString& users) {
    const QString group = groupText();
    return !group.isEmpty() && users.compare(group, Qt::CaseInsensitive) == 0;
}

// Trimming first exposes a separator hidden by trailing spaces: "x; " and "y" give "x;y", the same
// as "x" and "y". The picked text is appended as it comes, without a search for duplicates.
QString ShareDialogBase::mergePicked(const QString& current, const QString& picked) {
    QString text = trimmed(current);
    if (!text.isEmpty() && !text.endsWith(QLatin1Char(';')) && !text.endsWith(QLatin1Char(',')))
        text += QLatin1Char(';');
    return text + picked;
}

QString ShareDialogBase::publishAgreement() {
    QFile file(vlm::Bundle::pathForResource(QStringLiteral("PublishNotify"), QStringLiteral("txt")));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly)) return QStringLiteral("");
    const QByteArray data = file.readAll();
    // Decoded by its byte-order mark; a text without one is UTF-16 (little
    // end first, as the file is written).
    const auto encoding = QStringConverter::encodingForData(data).value_or(QStringConverter::Utf16LE);
    // ConvertInitialBom keeps a leading byte-order mark in the output as U+FEFF, which is why it
    // is removed by hand below.
    QStringDecoder decode(encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decode(data);
    if (text.startsWith(QChar(0xfeff))) text.remove(0, 1);
    return text;
}

// Shows at most one refusal, the first that applies. Blankness is judged on the trimmed name but
// length and format on the name as passed, so surrounding spaces count towards the limit: 128
// UTF-16 units pass, 129 are refused.
bool ShareDialogBase::nameFormatPasses(const QString& name, bool isShare) {
    if (trimmed(name).isEmpty()) {
        message(stringWithFormat(textOf("msgShareNameError"), {kindText(isShare)}));
        return false;
    }
    if (name.size() > kMaxShareNameLength) {
        message(stringWithFormat(textOf("maxShareNameLength"), {kindText(isShare).toLower(), kMaxShareNameLength}));
        return false;
    }
    if (!Functions::validFileNameFormat(name)) {
        message(stringWithFormat(textOf("msgShareNameInvalid"), {kindText(isShare)}));
        return false;
    }
    return true;
}

// Both lookups run whatever the kind, because shares and publishes draw on one set of names: a
// publish cannot take the name of a share. isShare only picks the wording of the refusal.
bool ShareDialogBase::nameIsFree(const QString& name, bool isShare) {
    ShareTaskController& list = TransferApiUtil::shareTaskController();
    if (list.FindShareByName(name, true) || list.FindShareByName(name, false) ||
        FMShareTaskController::shareTaskController().isShareTask(name)) {
        message(stringWithFormat(textOf(isShare ? "msgShareExist" : "msgPublishExist"), {name}));
        return false;
    }
    return true;
}

// ---- Share dialogs ----

void ShareDialogBase::fillShareDialog(const char* titleKey, bool isServerDialog) {
    FormView& v = view();
    v.setWindowTitle(textOf(titleKey));
    v.setText(QStringLiteral("hintLable"), textOf("shareHint"));
    v.setBoldFont(QStringLiteral("hintLable"), 14);
    for (int i = 2; i <= 5; ++i) {
        const QByteArray key = "shareHint" + QByteArray::number(i);
        v.setText(QStringLiteral("hintLable%1").arg(i), textOf(key.constData()));
    }
    const std::pair<const char*, const char*> captions[] = {
        {"sharePathDesc", "sharePath"},
        {"shareNameDesc", "shareName"},
        {"shareDescriptionDesc", "shareDescription"},
        {"permissionDesc", "stringPermission"},
        {"shareToDesc", "shareTo"},
        {"enterEmailDesc", "enterEmails"},
        {"shareToGroupBtn", "shareToGroup"},
        {"sendShareChangeNotifyBtn", "sendShareNotify"},
        {"selectGroupMembersBtn", "selectGroupMemebers"},
        {"selectContactsBtn", "selectContacts"},
        {"OKButtton", "OKButtonTitle"},
    };
    for (const auto& [field, key] : captions) v.setText(QLatin1String(field), textOf(key));
    v.setRedText(QStringLiteral("enterEmailDesc"));
    v.setEntries(QStringLiteral("permissionCombox"), SharePermissions::entries(isServerDialog));
    if (isServerDialog) v.setSelectedIndex(QStringLiteral("permissionCombox"), 1);

    // The fields from the record. Records hold "" where nothing was set: an
    // empty name counts as none.
    const ShareDetailInfo& info = *m_delegate->shareDetailsInfo();
    v.setText(QStringLiteral("sharePath"), info.folderPath());
    const QString name = info.name().isEmpty() ? svrLastPathComponent(info.folderPath()) : info.name();
    v.setText(QStringLiteral("shareName"), name);
    v.setText(QStringLiteral("shareDescription"), name);
    v.setSelectedIndex(QStringLiteral("permissionCombox"), SharePermissions::positionOf(info.permission()));

    const bool group = isGroupUsers(info.users());
    v.setChecked(QStringLiteral("shareToGroupBtn"), group);
    // The group text is not put into the recipients field; the ticked box stands for it, and
    // okShareSteps turns the tick back into the text.
    if (!group) v.setText(QStringLiteral("userShareTo"), info.users());
    v.setEnabled(QStringLiteral("userShareTo"), !group);
    v.setEnabled(QStringLiteral("selectGroupMembersBtn"), !group);
    v.setEnabled(QStringLiteral("selectContactsBtn"), !group);

    // A user in no group cannot share with one.
    const QString parentID = TransferApiUtil::shareTransferApiUtil().parentID();
    // Has to follow the caption loop and the group option above, since it replaces the box's
    // caption and disables it whatever they set. A parent id of "0" counts the same as an empty
    // one.
    if (parentID.isEmpty() || parentID == QLatin1String("0")) {
        // Room for the longer text.
        v.widenField(QStringLiteral("shareToGroupBtn"), kUnavailableGroupWidening);
        v.setText(QStringLiteral("shareToGroupBtn"), textOf("shareToGroupUnavailable"));
        v.setEnabled(QStringLiteral("shareToGroupBtn"), false);
        v.setVisible(QStringLiteral("selectGroupMembersBtn"), false);
    }
    v.setChecked(QStringLiteral("sendShareChangeNotifyBtn"), info.isSendChangeNotification());
    // Cleared on each fill, so that an opener reading the flags after a dialog closed without OK
    // does not see the answers of an earlier one. The OK steps here do not set them.
    m_delegate->setFinishSetting(false);
    m_delegate->setSendEmail(false);
}

// Name, description and users are already in the record when the first check runs, while
// permission and notification are stored only once all checks have passed. storedName is checked
// exactly as given, so any trimming is up to the caller.
bool ShareDialogBase::okShareSteps(const QString& storedName) {
    FormView& v = view();
    ShareDetailInfo& info = *m_delegate->shareDetailsInfo();
    const bool group = v.isChecked(QStringLiteral("shareToGroupBtn"));
    info.setName(storedName);
    info.setDescription(v.text(QStringLiteral("shareDescription")));
    // A ticked box stores the group text in place of typed addresses, which stay in the field
    // unused. If that text is empty, the blank recipients check below refuses.
    info.setUsers(group ? groupText() : v.text(QStringLiteral("userShareTo")));

    if (!nameFormatPasses(info.name(), true)) return false;
    if (!nameIsFree(info.name(), true)) return false;
    if (trimmed(info.description()).isEmpty()) {
        message(stringWithFormat(textOf("msgShareDescriptionError"), {kindText(true)}));
        return false;
    }
    // Each OK that gets this far replaces the password in the record, so a second try after a
    // refusal below ends with a new one.
    info.setPassword(FMGlobalFunction::getRandPassword(kSharePasswordLength));
    if (trimmed(info.users()).isEmpty()) {
        message(textOf("msgShareUserError"));
        return false;
    }
    // The group text is no address: the address check would refuse it, and
    // the group option could never pass.
    if (!isGroupUsers(info.users()) && !FMGlobalFunction::isAllValidEmail(info.users())) return false;
    info.setPermission(SharePermissions::levelAt(v.selectedIndex(QStringLiteral("permissionCombox"))));
    info.setIsSendChangeNotification(v.isChecked(QStringLiteral("sendShareChangeNotifyBtn")));
    return true;
}

void ShareDialogBase::addPicked(const QString& picked) {
    // Without this return an empty pick would still add a separator: "x" would become "x;".
    if (picked.isEmpty()) return;
    view().setText(QStringLiteral("userShareTo"), mergePicked(view().text(QStringLiteral("userShareTo")), picked));
}

void ShareDialogBase::selectGroupMembersAction() { addPicked(m_delegate->selectGroupMemeber()); }

void ShareDialogBase::selectContactsAction() { addPicked(m_delegate->selectContacts()); }

// Typed recipients are kept while their field is disabled, so clearing the box brings them back
// into use.
void ShareDialogBase::shareToGroupAction() {
    const bool group = view().isChecked(QStringLiteral("shareToGroupBtn"));
    for (const char* field : {"userShareTo", "selectGroupMembersBtn", "selectContactsBtn"})
        view().setEnabled(QLatin1String(field), !group);
}

// ---- Publish dialogs ----

void ShareDialogBase::fillPublishDialog(const char* titleKey, const char* backOrCancelField,
                                        const char* backOrCancelKey) {
    FormView& v = view();
    v.setWindowTitle(textOf(titleKey));
    const std::pair<const char*, const char*> captions[] = {
        {"hintLable1", "publishHint1"},         {"hintLable2", "publishHint2"},
        {"hintLable3", "publishHint3"},         {"publishPathDesc", "publishPath"},
        {"publishNameDesc", "publishName"},     {"publishDescriptionDesc", "publishDescription"},
        {"permissionDesc", "stringPermission"}, {"agreeButton", "IDS_STRMYAGREE"},
        {"OKButtton", "OKButtonTitle"},
    };
    for (const auto& [field, key] : captions) v.setText(QLatin1String(field), textOf(key));
    // A file is published in a folder of its own: the path shown is that
    // folder's, and the texts say where the file goes.
    const QString& file = m_delegate->sourceFileName();
    // Comes after the loop, which gives the same two fields their wording for a folder.
    if (!file.isEmpty()) {
        v.setText(QStringLiteral("hintLable2"), stringWithFormat(textOf("publishFileHint2"), {file}));
        v.setText(QStringLiteral("publishPathDesc"), textOf("publishFileFolder"));
    }
    v.setText(QLatin1String(backOrCancelField), textOf(backOrCancelKey));
    v.setEntries(QStringLiteral("permissionCombox"), PublishPermissions::entries());
    v.setSelectedIndex(QStringLiteral("permissionCombox"), 1);
    v.setText(QStringLiteral("publishAgreementView"), publishAgreement());
    v.setRedText(QStringLiteral("agreeButton"));

    const ShareDetailInfo& info = *m_delegate->shareDetailsInfo();
    v.setText(QStringLiteral("publishPath"), info.folderPath());
    v.setText(QStringLiteral("publishName"), info.name());
    v.setText(QStringLiteral("publishDescription"), info.name());
    m_delegate->setFinishSetting(false);
    m_delegate->setSendEmail(false);
}

// The name is trimmed once, and that form is both checked and stored. A refusal by the format
// check leaves the record untouched, but later ones do not: with the agreement unticked, name,
// description, permission and folder path have already been written.
bool ShareDialogBase::okPublishSteps() {
    FormView& v = view();
    ShareDetailInfo& info = *m_delegate->shareDetailsInfo();
    const QString name = trimmed(v.text(QStringLiteral("publishName")));
    if (!nameFormatPasses(name, false)) return false;
    info.setName(name);
    info.setDescription(v.text(QStringLiteral("publishDescription")));
    if (!nameIsFree(name, false)) return false;
    info.setPermission(PublishPermissions::levelAt(v.selectedIndex(QStringLiteral("permissionCombox"))));
    info.setFolderPath(v.text(QStringLiteral("publishPath")));
    if (!v.isChecked(QStringLiteral("agreeButton"))) {
        message(textOf("msgCheckAgree"));
        return false;
    }
    if (trimmed(info.description()).isEmpty()) {
        message(stringWithFormat(textOf("msgShareDescriptionError"), {kindText(false)}));
        return false;
    }
    return true;
}

}  // namespace sharing
