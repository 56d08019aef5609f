/*
 * Walks the user through sharing or publishing server and local items, and through editing,
 * deleting and refreshing existing shares. The GUI side fills one record, runs a window on it and
 * goes on only when the window left its mark (m_finishSetting, or a returned setting type). Server
 * work then runs in a static worker procedure that takes its input from a dictionary and stores
 * its result codes in the same one, and those codes choose the box or success window. The record
 * travels in that dictionary as a shared pointer, so times, folder ID and password set by a worker
 * show up in the controller's record. Local items are queued as uploads instead, after their share
 * task is registered.
 */
#include "sharing/FMShareController.h"

#include "sharing/SharingLog.h"
#include "sharing/SharingWindows.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMLoopController.h"

#include <APISettings.h>
#include <FileNameOfCharacterMapping.h>
#include <Functions.h>
#include <LoadString.h>
#include <MainThread.h>
#include <NSString+ServerPath.h>
#include <PaidDialog.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ShareTaskController.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

#include <QDateTime>
#include <QFileInfo>
#include <QThread>

namespace sharing {

namespace {

QString text(const char* key) { return LoadString::GetValueByKey(QLatin1String(key), QStringLiteral("")); }

// A refusal or result: empty message, the text as informative text, OK.
void showBox(const QString& informative) { VLMMessagebox::InitWithMessage(QStringLiteral(""), informative, 0); }

// "share" or "publish" as a word inside a sentence.
QString kindWord(bool isShare) { return text(isShare ? "stringShare" : "stringPublish").toLower(); }

// Gives the caller's own record, not a copy, so what a worker sets on it is seen after the run.
// The pointer is used without a check: whoever starts a worker that calls this must put
// "ShareInfo" into its arguments.
std::shared_ptr<ShareDetailInfo> recordOf(const QVariantMap& args) {
    return args.value(QStringLiteral("ShareInfo")).value<std::shared_ptr<ShareDetailInfo>>();
}

// Two codes because they answer different questions: "ReturnCode" is one of the kShare... outcomes
// and tells how far the worker came, "ErrorCode" is the service's reason. The dialog text often
// needs both.
void setResult(QVariantMap& args, quint64 returnCode, quint64 errorCode) {
    args[QStringLiteral("ReturnCode")] = QVariant::fromValue<quint64>(returnCode);
    args[QStringLiteral("ErrorCode")] = QVariant::fromValue<quint64>(errorCode);
}

quint64 returnCodeOf(const QVariantMap& args) { return args.value(QStringLiteral("ReturnCode")).toULongLong(); }

void setReturnCode(QVariantMap& args, quint64 code) {
    args[QStringLiteral("ReturnCode")] = QVariant::fromValue<quint64>(code);
}

// The share workers' start: their dialog has shown (none will while the
// logon status forces a log-off), shows their text and was not cancelled.
bool started(LoopWork& work, const QString& message) {
    // The order matters: the text is set on a dialog that must be up first, and the last check
    // catches a cancel pressed while it was appearing.
    if (!work.waitForDialog()) return false;
    work.setMessage(message);
    return !work.cancelled();
}

}  // namespace

// The record exists from the start, so the start methods can fill it without creating one.
FMShareController::FMShareController() : m_shareDetailsInfo(std::make_shared<ShareDetailInfo>()) {}

void FMShareController::setShareDetailsInfo(const ShareDetailInfo& info) {
    // A new object replaces the old one rather than being assigned into it. Whoever still holds
    // the former pointer keeps the former values, and edits made here do not reach the record
    // passed in.
    m_shareDetailsInfo = std::make_shared<ShareDetailInfo>(info);
}

QVariantMap FMShareController::runWorker(QVariantMap args, const std::function<void(QVariantMap&)>& body) {
    // The dictionary is shared with the worker: a worker that outlives the
    // dialog's run (the quit road) still writes into a live one.
    auto shared = std::make_shared<QVariantMap>(std::move(args));
    // Both captures are copies, so the thread needs nothing from this stack frame once the method
    // has returned.
    QThread* worker = QThread::create([shared, body] { body(*shared); });
    FMLoopController::shareLoopController().EnterLoopModel(worker);
    if (worker->isFinished()) {
        delete worker;
    } else {
        // Never destroy a running thread: it goes once it has ended.
        vlm::deleteThreadWhenFinished(worker);
    }
    // The dictionary is copied, but a record inside it is still the same shared object.
    return *shared;
}

// ---- Server items ----

void FMShareController::freePlanWarning(bool isShare) {
    // The account is asked about only for a publish; a share leaves before the call.
    if (isShare || !TransferApiUtil::IsFreeUser(QString())) return;
    const QString warning =
        stringWithFormat(text("msgFreePublishExpire"), {APISettings::shareSettings().urlExpireTime()});
    // Declining ends the warning, not the publish. The method returns nothing a caller could test,
    // so both start methods go on whichever way it ends.
    if (VLMMessagebox::InitWithMessage(QStringLiteral(""), warning, 1) != VLMMessagebox::kOK) return;
    // The subscription page, logged on; Retry once the plan is paid logs on
    // again, so that the session knows the new plan. The publish goes on.
    if (PaidDialog::ClickedSubcribe() != PaidDialog::kGoOn) return;
    FMLoopController::runUnderWaitDialog([](QThread* self) {
        LoopWork work(self);
        if (!work.waitForDialog()) return;
        // A failed logon is only logged, and the session stays as it was for the steps that
        // follow.
        const quint64 code = TransferApiUtil::ReLogonWithStoredAccount();
        if (code != KespNoError) qCDebug(lcSharing) << "free-plan warning: the logon again gave" << code;
    });
}

void FMShareController::startShareSvr(const QString& path, bool isFile, bool isShare) {
    freePlanWarning(isShare);
    // Empty stands for a folder. promptPublishSuccess reads this much later to decide which second
    // address to show, so each new flow sets or clears it, lest a file name from an earlier one
    // survive.
    m_sourceFileName = isFile ? svrLastPathComponent(path) : QStringLiteral("");
    if (isFile) {
        const QString name = stringWithFormat(
            QStringLiteral("%@ %@"), {svrLastPathComponent(path), text(isShare ? "stringShare" : "stringPublish")});
        // With "Share" as the localized word, the file "/Docs/a.txt" gets the name "a.txt Share"
        // and the folder path "/My Share/a.txt Share". The path is written with backslashes and
        // then converted, which would also turn a backslash in the name into a slash.
        m_shareDetailsInfo->setName(name);
        // A file is shared through a folder of its own under My Share.
        m_shareDetailsInfo->setFolderPath(
            stringWithFormat(QStringLiteral("\\My Share\\%@"), {name}).replace(QLatin1Char('\\'), QLatin1Char('/')));
    } else {
        // A folder is shared where it lies: nothing is copied, and its own path becomes the
        // record's folder path.
        m_shareDetailsInfo->setName(svrLastPathComponent(path));
        m_shareDetailsInfo->setFolderPath(path);
    }
    m_shareDetailsInfo->setIsShare(isShare);
    // Cleared right before the window runs. A value left over from an earlier flow would otherwise
    // pass for a confirmation when the user merely closes this window.
    m_finishSetting = false;
    SharingWindows::run(isShare ? QStringLiteral("ShareSvrWnd") : QStringLiteral("PublishSvrWnd"), *this);
    if (m_finishSetting) shareServerFolder(path, isFile, m_sendEmail);
}

void FMShareController::shareServerFolder(const QString& sourcePath, bool isFile, bool isSendEmail) {
    // Each pass sends the same record again. The only way round the loop is a request refused for
    // unknown recipients and then confirmed anew in the share window; the other outcomes return.
    for (;;) {
        const QVariantMap args = runWorker({{QStringLiteral("SourcePath"), sourcePath},
                                            {QStringLiteral("IsFile"), isFile},
                                            {QStringLiteral("IsSendEmail"), isSendEmail},
                                            {QStringLiteral("ShareInfo"), QVariant::fromValue(m_shareDetailsInfo)}},
                                           &FMShareController::shareServerProc);
        const quint64 returnCode = returnCodeOf(args);
        const quint64 errorCode = args.value(QStringLiteral("ErrorCode")).toULongLong();
        const bool isShare = m_shareDetailsInfo->isShare();
        qCDebug(lcSharing).noquote() << QStringLiteral("create %1 %2: %3/%4")
                                            .arg(kindWord(isShare), m_shareDetailsInfo->name())
                                            .arg(returnCode)
                                            .arg(errorCode);
        switch (returnCode) {
            case kShareCreated:
                if (isShare)
                    promptShareSuccess(false, *m_shareDetailsInfo);
                else
                    promptPublishSuccess();
                return;
            case kShareFileMissing:
                showBox(stringWithFormat(text("msgFileNotExist"), {svrLastPathComponent(sourcePath)}));
                return;
            case kShareStoppedBefore:
            case kShareRequestFailed:
                // A cancel and KespNegativeCash end the flow without a box.
                if (errorCode == KespCancelled || errorCode == KespNegativeCash) return;
                if (errorCode == KespDuplicatedName) {
                    showBox(stringWithFormat(text(isShare ? "msgShareExist" : "msgPublishExist"),
                                             {m_shareDetailsInfo->name()}));
                    return;
                }
                if (errorCode != UserNotExist) {
                    showBox(TransferApiUtil::stringWithReturnCode(errorCode));
                    return;
                }
                showBox(text("stringShareFailed") +
                        stringWithFormat(text("SomeUserNotExist"), {m_shareDetailsInfo->users()}));
                // The box appears for both outcomes, but only a refusal of the share request
                // itself can be mended by editing recipients. The same code from an earlier step,
                // such as the copy, ends here.
                if (returnCode != kShareRequestFailed) return;
                // Unknown recipients: the share window again, to mend the list.
                m_finishSetting = false;
                SharingWindows::run(QStringLiteral("ShareSvrWnd"), *this);
                if (!m_finishSetting) return;
                continue;
            case kShareFileLocked:
                // The text comes ready-made from the copy call; the worker stores "LockRetKey"
                // only together with this outcome.
                showBox(args.value(QStringLiteral("LockRetKey")).toString());
                return;
            default:
                return;
        }
    }
}

// A file needs three steps before the request: find it, make sure of the share's folder, copy it
// in. A folder skips them and starts at the ID lookup. Each way out stores both codes, since the
// caller reads them whatever happened.
void FMShareController::shareServerProc(QVariantMap& args) {
    LoopWork work(QThread::currentThread());
    const QString source = args.value(QStringLiteral("SourcePath")).toString();
    const std::shared_ptr<ShareDetailInfo> info = recordOf(args);
    if (!started(work, stringWithFormat(text(info->isShare() ? "msgCreateShare" : "msgCreatePublish"),
                                        {svrLastPathComponent(source)})))
        return setResult(args, kShareStoppedBefore, KespCancelled);

    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    if (args.value(QStringLiteral("IsFile")).toBool()) {
        std::shared_ptr<PathInfo> file;
        const quint64 found = tree.FindPath(source, file, false);
        // A listing that failed says nothing about the file: its code.
        if (found != KespNoError) return setResult(args, kShareStoppedBefore, found);
        // No error together with an empty pointer is how an absent file shows itself, so the
        // outcome carries the news and the error code stays KespNoError.
        if (!file) return setResult(args, kShareFileMissing, KespNoError);
        // The share's folder: found when an earlier share of the file made it
        // (the listing reads the missing levels), else made level by level.
        std::shared_ptr<PathInfo> folder;
        // The lookup's code is deliberately not looked at: whether the folder is absent or the
        // listing failed, the creation is tried and its code decides.
        tree.FindPath(info->folderPath(), folder, false);
        if (!folder) {
            const quint64 made = FMGlobalFunction::createServerDir(info->folderPath(), false);
            if (made != KespNoError) return setResult(args, kShareStoppedBefore, made);
        }
        const QString target = stringByAppendingSvrPathComponent(info->folderPath(), svrLastPathComponent(source));
        // This lets the flow be repeated. When recipients were refused, the second pass finds the
        // folder and the copy from the first one, and an equal file is not copied again.
        if (!Functions::CheckSvrFilesSame(source, target)) {
            QString lockRet;
            const quint64 copied = TransferApiUtil::CopyPaths({file}, info->folderPath(), nullptr, false, &lockRet);
            if (copied == KespLockedItemCopyMove) {
                args[QStringLiteral("LockRetKey")] = lockRet;
                return setResult(args, kShareFileLocked, KespLockedItemCopyMove);
            }
            if (copied != KespNoError) return setResult(args, kShareStoppedBefore, copied);
        }
    }
    // Leaving here undoes nothing: a folder or copy already made stays on the server, and a later
    // try picks it up.
    if (work.cancelled()) return setResult(args, kShareStoppedBefore, KespCancelled);

    std::shared_ptr<PathInfo> folder;
    // Looked up afresh because the folder may have been created only a moment ago, when the
    // earlier lookup had found nothing. A folder that still cannot be found gives the ID 0.
    tree.FindPath(info->folderPath(), folder, false);
    info->setFolderID(folder ? folder->iPathID() : 0);
    // One UTC reading serves both fields, so a new share's creation and modification times are
    // equal.
    const QString now = Functions::stringFromSvrDate(QDateTime::currentDateTimeUtc());
    info->setModifyTime(now);
    info->setCreateTime(now);
    // A cancel during the folder's lookup: the share is not asked for.
    if (work.cancelled()) return setResult(args, kShareStoppedBefore, KespCancelled);
    const quint64 code = TransferApiUtil::EditShare(info.get());
    if (code != KespNoError) return setResult(args, kShareRequestFailed, work.orCancelled(code));
    // The share stands: a cancel from here on (the mail) leaves it a success.
    if (args.value(QStringLiteral("IsSendEmail")).toBool()) {
        // The share ID is read only now, after EditShare has had the record; a new share's ID is
        // not set anywhere in this worker.
        const quint64 mailed = TransferApiUtil::SendShareNotification(info->shareID());
        if (mailed != KespNoError) qCDebug(lcSharing) << "share notification:" << mailed;
    }
    setResult(args, kShareCreated, KespNoError);
}

// ---- Local items ----

void FMShareController::startShareLoc(const QStringList& paths, bool isShare) {
    freePlanWarning(isShare);
    m_sourceFileName = QStringLiteral("");
    if (paths.isEmpty()) return;
    // Only a single item suggests a name: the folder "Pics" gives "Pics", the file "a.txt" gives
    // "a.txt Share" when the localized word is "Share". With several items the record's name is
    // left as it is.
    if (paths.size() == 1) {
        const QFileInfo item(paths.first());
        // An item that has disappeared ends the flow before any window opens.
        if (!item.exists()) return;
        if (item.isDir())
            m_shareDetailsInfo->setName(item.fileName());
        else
            m_shareDetailsInfo->setName(stringWithFormat(
                QStringLiteral("%@ %@"), {item.fileName(), text(isShare ? "stringShare" : "stringPublish")}));
    }
    m_shareDetailsInfo->setIsShare(isShare);
    m_finishSetting = false;
    // This one call covers the whole chain of windows, the picker and the share or publish dialog
    // behind it, so the flag is final when it returns.
    SharingWindows::run(QStringLiteral("SelectSvrPathWnd"), *this, {{QStringLiteral("LocalPaths"), paths}});
    if (m_finishSetting) shareLocalFolder(*m_shareDetailsInfo, m_sendEmail, paths);
}

void FMShareController::shareLocalFolder(const ShareDetailInfo& info, bool isSendEmail, const QStringList& locPaths) {
    // Works on a copy, since the folder path may be rewritten below while the caller's record must
    // keep the path the user chose.
    ShareDetailInfo pending(info);
    const bool oneFolder = locPaths.size() == 1 && QFileInfo(locPaths.first()).isDir();
    QString target = pending.folderPath();
    // Example: the record says "/Work/Trip 2" and the local folder is "Trip". The target becomes
    // "/Work" and the shared path "/Work/Trip", where the upload will create it. With files or
    // several items the target stays "/Work/Trip 2" and they go straight into it.
    if (oneFolder) {
        // The folder is uploaded under its own name into the chosen folder,
        // and becomes the shared folder: the share's name may differ.
        target = stringByDeletingSvrLastPathComponent(pending.folderPath());
        pending.setFolderPath(stringByAppendingSvrPathComponent(target, QFileInfo(locPaths.first()).fileName()));
    }
    ::FMShareTaskController::shareTaskController().addShareTaskInfo(pending, isSendEmail);

    // The share task is registered before any upload is queued, and the items refer to it by
    // "ShareName". Keep that order, or an upload could run ahead of the task it belongs to.
    QVariantList items;
    for (const QString& path : locPaths) {
        QVariantMap item;
        item[QStringLiteral("Type")] = kTransferUpload;
        item[QStringLiteral("LocalPath")] = path;
        item[QStringLiteral("Mode")] = kTransferShare;
        item[QStringLiteral("ShareName")] = pending.name();
        const QFileInfo local(path);
        // For an item that no longer exists the key is left out, rather than claiming that it is a
        // file.
        if (local.exists()) item[QStringLiteral("IsFolder")] = local.isDir();
        item[QStringLiteral("SvrFolderPath")] = target;
        items << item;
    }
    // The flow ends with this hand-over: no wait for the uploads and no share request follow here.
    FMTransferController::shareTransferController().startAddTaskThread(items, kTransferUpload);
}

// ---- Results ----

void FMShareController::promptShareSuccess(bool isEdit, const ShareDetailInfo& info) {
    // The address is built from the ID and the password, so both must be in the record by now. For
    // an edited share, saveShareProc has filled in a missing password before saving.
    const QString url = FMGlobalFunction::getShareURL(info.shareID(), info.password());
    // Only the message for a new share names the folder, by the last part of its path; the one for
    // an edit is a fixed text.
    const QString message = isEdit ? text("msgSaveShareSuccess")
                                   : stringWithFormat(text("shareSuccess"),
                                                      {svrLastPathComponent(info.folderPath()), text("stringShared")});
    SharingWindows::run(
        QStringLiteral("ShareSuccess"), *this,
        {{QStringLiteral("ShareURL"), url},
         {QStringLiteral("ShareSuccessMsg"), message},
         {QStringLiteral("ShareDetailInfo"), QVariant::fromValue(std::make_shared<ShareDetailInfo>(info))}});
}

void FMShareController::promptPublishSuccess() {
    const ShareDetailInfo& info = *m_shareDetailsInfo;
    const FileNameOfCharacterMapping& names = FileNameOfCharacterMapping::shareFileNameMap();
    // Names go through the character mapping before they become part of an address. In the file
    // case below, folder and file name are mapped separately and joined afterwards, so the slash
    // between them is not itself mapped.
    const QString folderURL = FMGlobalFunction::getPublishURL(names.mappingSvcName(info.name()));
    const QString message =
        stringWithFormat(text("shareSuccess"), {svrLastPathComponent(info.folderPath()), text("stringPublished")});
    // A file lies in the published folder under its own name: its address
    // is the folder's with that name, built by the same rules.
    const QString itemURL =
        m_sourceFileName.isEmpty()
            ? stringWithFormat(QStringLiteral("%@%@"), {folderURL, QStringLiteral("/FOLDERNAME[/FILENAME]")})
            : FMGlobalFunction::getPublishURL(names.mappingSvcName(info.name()) + QLatin1Char('/') +
                                              names.mappingSvcName(m_sourceFileName));
    // For a folder, or after an edit, there is no single file to point at: the second address is
    // then the folder's address followed by the literal pattern "/FOLDERNAME[/FILENAME]", and the
    // file name is empty.
    SharingWindows::run(QStringLiteral("PublishSuccess"), *this,
                        {{QStringLiteral("FolderPublishURL"), folderURL},
                         {QStringLiteral("SubFolderPublishURL"), itemURL},
                         {QStringLiteral("PublishedFileName"), m_sourceFileName},
                         {QStringLiteral("PublishSuccessMsg"), message}});
}

// ---- Existing shares ----

quint64 FMShareController::getShareCount(const QString& path, bool isPublish) {
    if (path.isEmpty()) return 0;
    // The lookup's flag means "is a share", the opposite of this parameter, hence the negation
    // here and in manageShare.
    return quint64(TransferApiUtil::shareTaskController().FindSharesByPath(path, !isPublish).size());
}

// Returns the name of the share that was opened, or an empty string when there was none or the
// choice was dropped. The name is taken before the editor runs, so a rename made there does not
// show in it.
QString FMShareController::manageShare(const QString& path, bool isPublish) {
    ShareTaskController& shares = TransferApiUtil::shareTaskController();
    const quint64 count = getShareCount(path, isPublish);
    QString name = QStringLiteral("");
    if (count == 1) {
        const ShareDetailInfoArray found = shares.FindSharesByPath(path, !isPublish);
        // The list is asked a second time after the count, so it may have become empty in between.
        if (found.isEmpty()) return name;
        // The editor gets a copy: what the user changes there does not touch the list's own
        // record.
        setShareDetailsInfo(*found.first());
        name = found.first()->name();
    } else if (count > 1) {
        name = SharingWindows::run(QStringLiteral("SelectShareWnd"), *this,
                                   {{QStringLiteral("FolderPath"), path}, {QStringLiteral("IsPublish"), isPublish}})
                   .name;
        if (name.isEmpty()) return QStringLiteral("");
        // The selection window hands back only a name, so the record is looked up again among
        // shares of the same kind. It may be gone by then, and in that case no editor opens.
        const std::shared_ptr<ShareDetailInfo> chosen = shares.FindShareByName(name, !isPublish);
        if (!chosen) return QStringLiteral("");
        setShareDetailsInfo(*chosen);
    }
    // No share on the path: the editor opens on the current record (the
    // server pane offers this only where there is one).
    createEditShareWnd();
    return name;
}

void FMShareController::createEditShareWnd() {
    if (!m_shareDetailsInfo) return;
    // An existing share is edited as a folder, so the success window shows the general address
    // pattern and not a file from an earlier publish.
    m_sourceFileName = QStringLiteral("");
    if (m_shareDetailsInfo->isShare()) {
        for (;;) {
            // The share editor answers with a number: 1 deletes the share, 0 saves it, and
            // anything else closes without doing either. The publish editor further down reports
            // through m_finishSetting instead.
            const int settingType = SharingWindows::run(QStringLiteral("EditShareWnd"), *this).settingType;
            if (settingType == 1) {
                deleteShare();
                return;
            }
            if (settingType != 0) return;
            // Unknown recipients: the editor again, to mend the list.
            if (editShare() != UserNotExist) return;
        }
    }
    m_finishSetting = false;
    SharingWindows::run(QStringLiteral("EditPublishWnd"), *this);
    if (!m_finishSetting) return;
    const quint64 code = returnCodeOf(runWorker(
        {{QStringLiteral("ShareInfo"), QVariant::fromValue(m_shareDetailsInfo)}}, &FMShareController::saveShareProc));
    if (code == KespNoError)
        promptPublishSuccess();
    else if (code == KespFileError)
        showBox(stringWithFormat(text("msgFileNotExist"), {m_shareDetailsInfo->name()}));
    else
        showBox(text("msgSavePublishFailed"));
}

// The code is returned as well as shown, because createEditShareWnd reopens the editor when it is
// UserNotExist.
quint64 FMShareController::editShare() {
    const quint64 code = returnCodeOf(runWorker(
        {{QStringLiteral("ShareInfo"), QVariant::fromValue(m_shareDetailsInfo)}}, &FMShareController::saveShareProc));
    if (code == KespNoError)
        promptShareSuccess(true, *m_shareDetailsInfo);
    else if (code == KespFileError)
        showBox(stringWithFormat(text("msgFileNotExist"), {m_shareDetailsInfo->name()}));
    else if (code == UserNotExist)
        showBox(text("msgSaveShareFailed") + stringWithFormat(text("SomeUserNotExist"), {m_shareDetailsInfo->users()}));
    else
        showBox(text("msgSaveShareFailed"));
    return code;
}

quint64 FMShareController::deleteShare() {
    const quint64 code = returnCodeOf(runWorker(
        {{QStringLiteral("ShareInfo"), QVariant::fromValue(m_shareDetailsInfo)}}, &FMShareController::deleteShareProc));
    // The user's own cancel needs no message, and KespNegativeCash is passed over in the same way;
    // the caller still gets the code.
    if (code != KespNoError && code != KespCancelled && code != KespNegativeCash)
        showBox(TransferApiUtil::stringWithReturnCode(code));
    return code;
}

quint64 FMShareController::refreshShare(bool isPublish) {
    const quint64 code =
        returnCodeOf(runWorker({{QStringLiteral("IsPublish"), isPublish}}, &FMShareController::refreshShareProc));
    // KespReLogonNeedsTwoFactor brings no failure box here, but it is returned like any other
    // code.
    if (code != KespNoError && code != KespReLogonNeedsTwoFactor)
        showBox(stringWithFormat(text("msgRefreshShareFailed"), {kindWord(!isPublish)}));
    return code;
}

void FMShareController::saveShareProc(QVariantMap& args) {
    LoopWork work(QThread::currentThread());
    const std::shared_ptr<ShareDetailInfo> info = recordOf(args);
    if (!started(work, stringWithFormat(text("msgSaveShare"), {kindWord(info->isShare()), info->name()})))
        return setReturnCode(args, KespCancelled);
    // Publishes skip this step and are saved as they are.
    if (info->isShare() && info->password().isEmpty()) {
        // The list's records carry no password: the share's own is read, and
        // a share is never saved without one ("/folder/p<id>" is guessable).
        ShareDetailInfo details;
        if (TransferApiUtil::GetShareDetails(info->shareID(), &details) == KespNoError)
            info->setPassword(details.password());
        if (info->password().isEmpty()) info->setPassword(FMGlobalFunction::getRandPassword(12));
        // Reading the details takes a round trip to the service, during which the user may have
        // cancelled. This is the last check before the change is sent.
        if (work.cancelled()) return setReturnCode(args, KespCancelled);
    }
    // Saved now: the list's row shows the time of this change, as a new
    // share's does.
    const QString before = info->modifyTime();
    // Set before the request because the time is sent with the record. If the save fails the old
    // time is put back, since the same record stays in use, for example when the editor opens
    // again.
    info->setModifyTime(Functions::stringFromSvrDate(QDateTime::currentDateTimeUtc()));
    const quint64 code = TransferApiUtil::EditShare(info.get());
    if (code != KespNoError) info->setModifyTime(before);
    // The service no longer has the shared item: the share goes from the list.
    if (code == KespFileError)
        TransferApiUtil::shareTaskController().DeleteShareByID(info->shareID(), info->isShare(), true);
    setReturnCode(args, code);
}

void FMShareController::deleteShareProc(QVariantMap& args) {
    LoopWork work(QThread::currentThread());
    const std::shared_ptr<ShareDetailInfo> info = recordOf(args);
    if (!started(work, stringWithFormat(text("msgDeletingShare"), {kindWord(info->isShare()), info->name()})))
        return setReturnCode(args, KespCancelled);
    // Only the ID goes to the service; name and kind serve the message and the list.
    quint64 code = TransferApiUtil::DeleteShare(info->shareID());
    // Already gone on the service: gone from the list too, and done.
    if (code == KespFileError) {
        TransferApiUtil::shareTaskController().DeleteShareByID(info->shareID(), info->isShare(), true);
        code = KespNoError;
    }
    setReturnCode(args, code);
}

void FMShareController::refreshShareProc(QVariantMap& args) {
    LoopWork work(QThread::currentThread());
    const bool isPublish = args.value(QStringLiteral("IsPublish")).toBool();
    if (!started(work, stringWithFormat(text("msgRefreshShare"), {kindWord(!isPublish)})))
        return setReturnCode(args, KespCancelled);
    // The kind chosen by the caller only picks the word in the wait text; the refresh itself is
    // not told about it.
    setReturnCode(args, TransferApiUtil::shareTaskController().RefreshShareTasks(true));
}

// ---- Address pickers ----

QString FMShareController::selectAddresses(int type) {
    const QStringList chosen =
        SharingWindows::run(QStringLiteral("ContactWnd"), *this, {{QStringLiteral("Type"), type}}).addresses;
    QString out = QStringLiteral("");
    // Every address is followed by a semicolon, the last one too: two picks give "first;second;".
    // Picking none gives an empty string, not a null one.
    for (const QString& address : chosen) out += stringWithFormat(QStringLiteral("%@;"), {address});
    return out;
}

// This picker and the next differ only in the type number handed to the contact window: 0 here, 1
// for contacts.
QString FMShareController::selectGroupMemeber() { return selectAddresses(0); }

QString FMShareController::selectContacts() { return selectAddresses(1); }

}  // namespace sharing
