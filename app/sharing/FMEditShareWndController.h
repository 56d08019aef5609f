#pragma once
// The dialogs that change an existing share ("EditShareWnd") or publish
// ("EditPublishWnd"), on the share controller's record (ShareDialogBase.h).
// The edit action sets the delegate, calls initWindow and runs the dialog;
// the server call that saves or deletes follows the dialog, except the
// share's notification, which the edit-share dialog sends itself.
//
// Edit share: initWindow fetches the share's current details under the
// wait dialog (a failure goes on with the list's record, silently) and
// fills the fields. Save checks the fields in order (name, a clash only
// when the name changed other than in letter case, description, a new
// password, recipients), writes the record and answers settingType 0;
// a confirmed Delete answers 1; anything else 2.
//
// Edit publish: its result is the delegate's finishSetting. A stored level
// that the list does not offer selects no entry, and a save with no entry
// selected keeps it.
#include "sharing/ShareDialogBase.h"

namespace sharing {

class FMEditShareWndController : public ShareDialogBase {
public:
    enum SettingType : quint64 { kSave = 0, kDelete = 1, kCancel = 2 };

    explicit FMEditShareWndController(FMShareController* delegate = nullptr);

    quint64 settingType() const { return m_settingType; }
    void setSettingType(quint64 value) { m_settingType = value; }

    // Fills the dialog (after setDelegate, before the modal run).
    void initWindow();

    // "saveAction", "deleteAction", "cancelAction", "sendShareNotifyAction",
    // "selectGroupMembersAction", "selectContactsAction",
    // "shareToGroupAction", "filterSharePathAction:<tag>" (1 the whole
    // folder, 2 the filter).
    void action(const QString& name) override;
    void saveAction();
    void deleteAction();
    void cancelAction();
    void sendShareNotifyAction();
    void filterSharePathAction(int tag);

    // The workers under the wait dialog. In: "ShareID"; out: "ReturnCode"
    // and, for the details, "ShareInfo" (the fetched record).
    static void getShareDetailsProc(QVariantMap& args);
    static void sendShareNotificationProc(QVariantMap& args);

private:
    quint64 m_settingType = kCancel;
    // The share's name when the dialog opened: a refused save leaves the
    // typed one in the record, and the next save still compares with this.
    QString m_openedName = QStringLiteral("");
};

class FMEditPublishWndController : public ShareDialogBase {
public:
    explicit FMEditPublishWndController(FMShareController* delegate = nullptr);

    void initWindow();

    // "saveAction", "cancelAction".
    void action(const QString& name) override;
    void saveAction();
    void cancelAction();

    // The entry that shows a stored level: 2 or less 0, 3 1, 4 2, 5 3 (by
    // the whole part); -1 for any other.
    static int positionOf(double permission);

private:
    QString m_openedName = QStringLiteral("");
};

}  // namespace sharing
