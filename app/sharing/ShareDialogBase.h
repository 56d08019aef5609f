#pragma once
// What the share and publish dialogs have in common (the server and local
// share dialogs, the edit-share dialog; the publish dialogs and the
// edit-publish dialog): the permission lists and their two mappings, the
// group option, the texts, the filling of the fields from the share
// controller's record and the checks of OK, which write into that record.
//
// A dialog is a FormController over a Designer form named after the window
// ("ShareSvrWnd"); its objects are named after the fields below. It runs
// modally with an FMShareController as its delegate (not owned), whose
// record it edits; the opener then reads the delegate's finishSetting and
// sendEmail. A refusal is a message box (empty message, the text as
// informative text, OK) and leaves the dialog open with everything as typed.
//
// Share road of OK (okShareSteps):
//   1. the record takes name, description and users (the group text when
//      the group box is ticked);
//   2. the name: not blank, at most 128 characters, a valid file name, not
//      the name of a share, publish or pending share (any letter case);
//   3. a description; a new 12-character password (drawn even when a later
//      step refuses); recipients, checked as addresses unless they are the
//      group text;
//   4. permission and the notification choice.
// The dialog adds its own last steps (filter path, confirmation) and closes.
#include "shell/FormController.h"

#include <QString>
#include <QStringList>

namespace sharing {

class FMShareController;

// The permission list of the share dialogs: positions 0-4 store 2.0, 3.0,
// 6.0, 6.5 and 7.0; no entry chosen stores 6.0.
namespace SharePermissions {
// The five entries' texts. The fourth's default differs between the server
// dialog ("Add/Edit") and the others ("Add & edit files").
QStringList entries(bool isServerDialog);
float levelAt(int position);
// The entry that shows a stored level: exactly 6.5 shows 3; otherwise the
// level truncated: 2 shows 0, 6 shows 2, 7 shows 4, any other 1.
int positionOf(double permission);
}  // namespace SharePermissions

// The permission list of the publish dialogs: four entries storing the
// position + 2 (2.0 to 5.0).
namespace PublishPermissions {
QStringList entries();
float levelAt(int position);
}  // namespace PublishPermissions

class ShareDialogBase : public FormController {
public:
    ShareDialogBase(const QString& form, FMShareController* delegate);

    FMShareController* delegate() const { return m_delegate; }
    void setDelegate(FMShareController* delegate) { m_delegate = delegate; }

    // The group option: users equal to the text of "ShareGroupUser" (any
    // letter case; never when that text is empty).
    static QString groupText();
    static bool isGroupUsers(const QString& users);
    // Picked addresses added to a recipients text: a text ending in an
    // address gets ";" in between, one ending in ";" or "," none; a blank
    // text is replaced.
    static QString mergePicked(const QString& current, const QString& picked);
    // The agreement shown by the publish dialogs: the resource
    // "PublishNotify.txt", decoded by its byte-order mark (UTF-16 without
    // one); "" when it cannot be read.
    static QString publishAgreement();

protected:
    // ---- Share dialogs ----
    // Texts, permission entries, the group option and the fields from the
    // record (filling steps 2 to 7; the caller sets its own first).
    void fillShareDialog(const char* titleKey, bool isServerDialog);
    // OK steps 1 to 11 with the name as the dialog stores it; YES when all
    // passed (the record then holds the dialog's settings).
    bool okShareSteps(const QString& storedName);
    void selectGroupMembersAction();
    void selectContactsAction();
    void shareToGroupAction();

    // ---- Publish dialogs ----
    void fillPublishDialog(const char* titleKey, const char* backOrCancelField, const char* backOrCancelKey);
    // OK steps 1 to 8 (publishName trimmed); YES when all passed.
    bool okPublishSteps();

    // The name checks shared by both (empty, length, format, taken), with
    // "stringShare" or "stringPublish" as the kind; the refusal shown.
    static bool nameFormatPasses(const QString& name, bool isShare);
    static bool nameIsFree(const QString& name, bool isShare);

private:
    void addPicked(const QString& picked);

    FMShareController* m_delegate;
};

}  // namespace sharing
