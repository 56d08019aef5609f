#pragma once
// The choice the user makes when a file opened for editing changed both in
// the local cache and on the server (the dialog "EditFileConflictDlg"), and
// the time rule that decides whether two times are the same.
#include <QDateTime>
#include <QString>

#include <functional>

namespace server {

// nType answers of the dialog.
enum EditFileConflictAnswer {
    kConflictTakeServer = 1,  // download the server file over the copy
    kConflictKeepLocal = 2,   // upload the copy over the server file
    kConflictReveal = 3,      // show the copy in the file manager
    kConflictNothing = 4,     // cancel, or the window closed
};

// Shows the dialog with the message modally and answers its nType. The
// widgets install it; it is called on the GUI thread.
using EditFileConflictPrompt = std::function<int(const QString& strMsg)>;
void setEditFileConflictPrompt(EditFileConflictPrompt prompt);

// The message: "RemoteFileDlg" with the server file's time first and the
// copy's second, each as "yyyy-MM-dd HH:mm:ss" (local time).
QString editFileConflictMessage(const QDateTime& serverTime, const QDateTime& localTime);
// The dialog on the GUI thread (the caller waits on any other thread);
// kConflictNothing without a prompt or for an answer out of range.
int runEditFileConflict(const QDateTime& serverTime, const QDateTime& localTime);

// Whether the times are the same within the setting "IgnoreTimeSpan" ("3"
// seconds), also when they lie one hour apart within that span (a summer-time
// shift). Null times are never the same.
bool isSameTime(const QDateTime& a, const QDateTime& b);

}  // namespace server
