#pragma once
// One share or publish action, from the first window to the result: a share
// (named people or the account's group, a permission level, a password) or a
// publish (an address open to anyone) of a server folder or file, or of local
// items that are uploaded first; the edit, delete and refresh of existing
// ones. The controller is the delegate of every window of sharing
// (SharingWindows.h): they fill its record and set finishSetting and
// sendEmail.
//
// Everything runs on the GUI thread, in modal windows; each piece of server
// work runs on a worker thread of its own (QThread::create) under the wait
// dialog (FMLoopController), which it waits for, reads its cancel from and
// leaves. A worker touches only its argument dictionary and the record,
// which the GUI thread leaves alone while the dialog runs; results come
// back in the dictionary.
//
// Road of a share of a server item (startShareSvr):
//   1. A publish by a free account first hears that its address expires.
//   2. A file is shared through a folder of its own, "/My Share/<file>
//      Share", a folder as itself; the share or publish window runs.
//   3. Confirmed: shareServerFolder runs the create worker (shareServerProc):
//      for a file, the folder is found or made and the file copied into it
//      unless the same file is there; then the folder's id, the share
//      request (EditShare), and the notification when asked.
//   4. The result: the result window, or the message of the failure; 62
//      (unknown recipients) opens the share window again and, confirmed,
//      runs step 3 again with the same item and mail choice.
// Local items (startShareLoc): the target folder picker leads through the
// local dialogs; confirmed, the share waits as a pending share
// (FMShareTaskController.h) while the transfer queue uploads the items, and
// step 3 runs with no source item when the last upload has ended.
#include "shell/Neighbours.h"

#include <ShareDetailInfo.h>

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace sharing {

// The create worker's ReturnCode.
enum ShareCreateResult : quint64 {
    kShareCreated = 0,
    kShareFileMissing = 1,    // the shared file is gone from the server
    kShareStoppedBefore = 2,  // ErrorCode: the copy's (or the folder's) code, or 6
    kShareRequestFailed = 3,  // ErrorCode: EditShare's code, or 6 when cancelled meanwhile
    kShareFileLocked = 102,   // "LockRetKey": the lock message
};

class FMShareController : public ::FMShareController {
public:
    FMShareController();

    // ---- Fields ----
    // The share or publish being made or edited (a copy is taken when set);
    // the windows fill it in place.
    const std::shared_ptr<ShareDetailInfo>& shareDetailsInfo() const { return m_shareDetailsInfo; }
    void setShareDetailsInfo(const ShareDetailInfo& info);
    bool finishSetting() const { return m_finishSetting; }
    void setFinishSetting(bool value) { m_finishSetting = value; }
    bool sendEmail() const { return m_sendEmail; }
    void setSendEmail(bool value) { m_sendEmail = value; }
    // The server file shared or published through a folder of its own (its
    // name, which it keeps in that folder); "" for a folder. The windows
    // speak of the file where they would speak of a folder.
    const QString& sourceFileName() const { return m_sourceFileName; }

    // ---- Actions (GUI thread) ----
    void startShareSvr(const QString& path, bool isFile, bool isShare) override;
    void startShareLoc(const QStringList& paths, bool isShare) override;
    // The create worker under the wait dialog, then its result shown. The
    // source is "" for a pending share.
    void shareServerFolder(const QString& sourcePath, bool isFile, bool isSendEmail);
    // Registers the pending share and queues the uploads.
    void shareLocalFolder(const ShareDetailInfo& info, bool isSendEmail, const QStringList& locPaths);
    // isEdit YES after an edit, NO after a creation.
    void promptShareSuccess(bool isEdit, const ShareDetailInfo& info);
    // After a publish of a file (sourceFileName) the window gives the
    // file's own address where a folder's gives that of an item inside it.
    void promptPublishSuccess();
    quint64 getShareCount(const QString& path, bool isPublish) override;
    QString manageShare(const QString& path, bool isPublish) override;
    void createEditShareWnd();
    quint64 editShare();
    quint64 deleteShare();
    quint64 refreshShare(bool isPublish) override;
    // The address pickers: the chosen addresses, each followed by ";".
    QString selectGroupMemeber();  // spelling kept
    QString selectContacts();

    // ---- Worker bodies (their own thread) ----
    // In: "SourcePath", "IsFile", "IsSendEmail", "ShareInfo"; out:
    // "ReturnCode", "ErrorCode" (ShareCreateResult) and "LockRetKey".
    static void shareServerProc(QVariantMap& args);
    // In: "ShareInfo"; out: "ReturnCode".
    static void saveShareProc(QVariantMap& args);
    static void deleteShareProc(QVariantMap& args);
    // In: "IsPublish"; out: "ReturnCode".
    static void refreshShareProc(QVariantMap& args);

    // Runs body(args) on a new worker thread under the wait dialog and
    // answers the dictionary it left.
    static QVariantMap runWorker(QVariantMap args, const std::function<void(QVariantMap&)>& body);

private:
    // A publish by a free account: the warning, and the way to a paid plan.
    void freePlanWarning(bool isShare);
    QString selectAddresses(int type);

    std::shared_ptr<ShareDetailInfo> m_shareDetailsInfo;
    bool m_finishSetting = false;
    bool m_sendEmail = true;
    QString m_sourceFileName = QStringLiteral("");
};

}  // namespace sharing
