// The server file manager's notices and operations (FMSvrFileManager.h).
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "server/ServerLog.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMLoopController.h"
#include "shell/FMSubscriptionWndController.h"
#include "shell/ProgressBarController.h"

#include <Functions.h>
#include <LoadString.h>
#include <MainThread.h>
#include <ManageDebugLog.h>
#include <NSString+ServerPath.h>
#include <OperationProgress.h>
#include <PathTreeController.h>
#include <ProgressCallback.h>
#include <ResultCode.h>
#include <ShareTaskController.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>
#include <VLMMessagebox.h>

#include <QThread>

namespace server {

namespace {

QString text(const char* key, const char* fallback = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

// A failure's text as the informative text of an OK box.
void showBox(const QString& informative) { VLMMessagebox::InitWithMessage(QStringLiteral(""), informative, 0); }

QString kindWord(const FileAttributeNode& node) {
    return node.isLeaf() ? text("stringFile", "File") : text("stringFolder", "Folder");
}

// A missing key converts to 0, so the workers here store their code on every path, cancelled ones
// included. Keep that up in a new worker, or its caller takes the 0 for the result.
quint64 codeOf(const QVariantMap& info, const QString& key) { return info.value(key).toULongLong(); }

PathTreeController& tree() { return TransferApiUtil::sharePathTreeController(); }

// Runs a worker under the progress dialog; returns once it has finished.
void runUnderProgressDialog(const std::function<void(QThread*)>& work) {
    QThread* worker = nullptr;
    // `worker` is captured by reference because the pointer exists only once create has returned.
    // That works since QThread::create does not start the thread: the progress dialog does so
    // later, when the variable is set.
    worker = QThread::create([&work, &worker] { work(worker); });
    ProgressBarController::shareProgressController().EnterProgressMode(worker);
    // The dialog may return before the thread's function has ended. Deleting a running QThread is
    // fatal, and the work still refers to the caller's `info`, so the thread must be finished
    // first.
    worker->wait();
    delete worker;
}

// The wait dialog's worker frame: the text, the cancel tests before and
// after the call (6), the code under `key`.
void waitWorker(QThread* self, QVariantMap& info, const QString& key, const QString& message,
                const std::function<quint64()>& call) {
    LoopWork work(self);
    work.begin(message);
    const quint64 code = work.cancelled() ? quint64(KespCancelled) : work.orCancelled(call());
    info.insert(key, code);
}

// The progress dialog's worker frame, the same with the dialog's record.
void progressWorker(QThread* self, QVariantMap& info, const QString& key, const QString& message,
                    const std::function<quint64(OperationProgress*)>& call) {
    ProgressBarController& progress = ProgressBarController::shareProgressController();
    progress.SetProgressMessage(self, message);
    quint64 code = KespCancelled;
    if (!progress.IsCancelProgressModel(self)) {
        code = call(progress.getProgressInfo(self));
        // A cancel during the call replaces its result, even a success. KespCancelled therefore
        // does not prove that the server was left unchanged.
        if (progress.IsCancelProgressModel(self)) code = KespCancelled;
    }
    info.insert(key, code);
    progress.LeaveProgressModel(self);
}

QString lockText(const QVariantMap& info) { return info.value(QStringLiteral("LockRetKey")).toString(); }

}  // namespace

// ---------------------------------------------------------------- notices

bool FMSvrFileManager::ProcessPathChangeNotify(QVariantMap& notice) {
    // Brings the pane in step with a change of the path tree; the command in the notice picks the
    // pane call. The answer is true in every case, also without a pane or for an unknown command.
    FMSvrFileUIController* pane = m_pane;
    if (!pane) return true;
    switch (notice.value(commandIDKey).toULongLong()) {
        case kPathsAddedCommand: {
            // creatServerDir and createServerNewFile set the manual action and add the new row
            // from the tree's record themselves, so the notice is dropped meanwhile and the row
            // has a single source.
            if (pane->getManualRefresh() || pane->getManualAction()) break;
            ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("ProcessPathChangeNotify:Add"));
            pane->addItemsToContent(notice.value(pathInfoArrayKey).value<PathInfoArray>());
            break;
        }
        case kPathsRemovedCommand:
            // Removals and renames, unlike additions, still pass during a manual action; only a
            // manual refresh holds them back.
            if (pane->getManualRefresh()) break;
            ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("ProcessPathChangeNotify:CMD_RMVPATH"));
            pane->deleteItemsFromContent(notice.value(pathArrayKey).toStringList());
            break;
        case kPathRenamedCommand: {
            if (pane->getManualRefresh()) break;
            const QString path = notice.value(pathKey).toString();
            const QString newName = notice.value(newNameKey).toString();
            ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("ProcessPathChangeNotify:CMD_RENAMEPATH"));
            ManageDebugLog::shareManageDebugLog().AddLog(
                stringWithFormat(QStringLiteral("ProcessPathChangeNotify:path:%@, newname:%@"), {path, newName}));
            pane->renameFileFromContents(path, newName);
            break;
        }
        case kFolderListedCommand: {
            if (pane->bClickSvrPath()) break;
            ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("ProcessPathChangeNotify:CMD_REFRESHPATH"));
            const QString path = notice.value(pathKey).toString();
            // The refresh path is set before the rows are refreshed and reset straight after, so
            // it names this folder only during that call.
            pane->setRefreshPath(path);
            pane->refreshItemsByPath(path);
            pane->setRefreshPath(QStringLiteral(""));
            break;
        }
        case kFolderEmptiedCommand: {
            // The emptied folder is compared with the tree when the pane holds
            // it (an open recycle bin shows empty at once).
            const QString path = notice.value(pathKey).toString();
            if (pane->findAttributeFromContents(path, true)) pane->refreshItemsByPath(path);
            break;
        }
        default:
            break;
    }
    return true;
}

// ---------------------------------------------------------------- new folder, new file

void FMSvrFileManager::newPathProc(QThread* self, QVariantMap& info) {
    // Runs on the worker thread. Input and result travel in `info` under string keys, which have
    // to match those used in creatServerDir.
    const QString path = info.value(QStringLiteral("NewPath")).toString();
    const bool needLimit = info.value(QStringLiteral("NeedLimit")).toBool();
    waitWorker(self, info, QStringLiteral("ReturnCode"), text("addNewFolderToServer"), [&] {
        // The id is taken only because the call hands one out; creatServerDir finds the new
        // folder's record by its path.
        quint64 id = 0;
        return TransferApiUtil::AddFolder(path, QStringLiteral(""), QStringLiteral(""), needLimit, &id);
    });
}

bool FMSvrFileManager::creatServerDir(const QString& path, bool needLimit) {
    // An empty path, or one the tree already knows, answers false before any request is sent and
    // without a message.
    if (path.isEmpty() || tree().IsPathExist(path)) return false;
    FMSvrFileUIController* pane = m_pane;
    // From here to the reset at the end, notices of added paths are ignored by
    // ProcessPathChangeNotify. A return put in between would leave the pane without rows for later
    // additions.
    if (pane) pane->setManualAction(true);
    QVariantMap info{{QStringLiteral("NewPath"), path}, {QStringLiteral("NeedLimit"), needLimit}};
    // The lambda holds `info` by reference and the code is read from it right after, so this
    // relies on runUnderWaitDialog returning only when the worker is done.
    FMLoopController::runUnderWaitDialog([&info](QThread* self) { newPathProc(self, info); });
    // Only a folder the service made is one: every other code is a failure.
    const quint64 code = codeOf(info, QStringLiteral("ReturnCode"));
    if (code == KespNoError) {
        std::shared_ptr<PathInfo> record;
        // A record that cannot be found costs only the new row: the folder exists on the server,
        // so the result stays true.
        if (tree().FindPath(path, record, false) == KespNoError && record && pane)
            pane->reloadSvrListItemsWithPathInfo(*record);
    } else {
        qCInfo(lcServer) << "new folder" << path << "refused:" << code;
    }
    if (pane) pane->setManualAction(false);
    return code == KespNoError;
}

void FMSvrFileManager::newFileProc(QThread* self, QVariantMap& info) {
    const QString local = info.value(QStringLiteral("AddNewFileLocalPathKey")).toString();
    const QString server = info.value(QStringLiteral("AddNewFileServerPathKey")).toString();
    waitWorker(self, info, QStringLiteral("ReturnCodeKey"), text("addNewFileToServer"), [&] {
        UploadFileInfo upload;
        upload.setCaption(QStringLiteral(""));
        upload.setDescription(QStringLiteral(""));
        upload.setLocFileSize(FMGlobalFunction::folderSizeAtPath(local));
        TransferInfo transfer;
        transfer.setLocFile(local);
        transfer.setSvrFile(server);
        // With a progress object the digest goes along with the parts.
        transfer.setProgress(std::make_shared<TrueProgressCallback>());
        return TransferApiUtil::UploadFile(&transfer, &upload);
    });
}

bool FMSvrFileManager::createServerNewFile(const QString& localPath, const QString& serverPath) {
    FMSvrFileUIController* pane = m_pane;
    // Takes the same course as creatServerDir, but checks nothing beforehand: a path that the tree
    // already holds goes to the service too, whose code decides the result. The manual action
    // again keeps the added-path notice away until the row has been added below.
    if (pane) pane->setManualAction(true);
    QVariantMap info{{QStringLiteral("AddNewFileLocalPathKey"), localPath},
                     {QStringLiteral("AddNewFileServerPathKey"), serverPath}};
    FMLoopController::runUnderWaitDialog([&info](QThread* self) { newFileProc(self, info); });
    const quint64 code = codeOf(info, QStringLiteral("ReturnCodeKey"));
    if (code == KespNoError) {
        std::shared_ptr<PathInfo> record;
        if (tree().FindPath(serverPath, record, false) == KespNoError && record && pane)
            pane->reloadSvrListItemsWithPathInfo(*record);
    } else {
        qCInfo(lcServer) << "new file" << serverPath << "refused:" << code;
    }
    if (pane) pane->setManualAction(false);
    return code == KespNoError;
}

// ---------------------------------------------------------------- rename

void FMSvrFileManager::renameProc(QThread* self, QVariantMap& info) {
    const QString path = info.value(QStringLiteral("RenamePath")).toString();
    const QString name = info.value(QStringLiteral("NewName")).toString();
    // "File" is a fixed tag set by renameNode, not the translated word from kindWord, so the test
    // does not depend on the user's language.
    const bool file = info.value(QStringLiteral("Type")).toString() == QLatin1String("File");
    waitWorker(self, info, QStringLiteral("returnCode"), text("editServerPath"), [&] {
        if (file) {
            QString lockRet;
            const quint64 code =
                TransferApiUtil::EditFile(path, name, QStringLiteral(""), QStringLiteral(""), &lockRet);
            qCDebug(lcServer).noquote() << QStringLiteral("strLockRet:%1").arg(lockRet);
            // The lock text goes beside the code, as waitWorker carries only a number back.
            // renameNode reads it for KespLockedFileEdit.
            if (!lockRet.isEmpty()) info.insert(QStringLiteral("LockRetKey"), lockRet);
            return code;
        }
        const quint64 code = TransferApiUtil::EditFolder(path, name, QStringLiteral(""), QStringLiteral(""));
        // The sync side learns of a folder's new name only after the server has accepted it. This
        // happens inside the call, so a cancel noticed afterwards does not take it back.
        if (code == KespNoError) ManageSyncTask::shareManageSyncTask().editSyncFolderNameByUser(path, name, false);
        return code;
    });
}

void FMSvrFileManager::renameNode(const std::shared_ptr<FileAttributeNode>& node, const QString& newName) {
    if (!node) return;
    const QString path = node->filePath();
    // Puts the node's name back to the last component of its path, which still holds the old name.
    // The refused and failed renames below go through here, so that the row does not keep a name
    // the server never took.
    const auto restore = [&] { node->setName(svrLastPathComponent(path)); };
    // " b.txt " is sent as "b.txt"; input of blanks alone becomes empty and is dropped without a
    // message.
    const QString name = newName.trimmed();
    if (name.isEmpty()) {
        restore();
        return;
    }
    // Letter case counts: "a.txt" to "A.txt" is a rename.
    if (name == svrLastPathComponent(path)) return;
    // An item that the transfer list is copying or moving is not renamed. The name is restored
    // before the box is built, because node->name() goes into its text.
    if (FMTaskListController::shareTaskListController().isCopyPastePath(path, QStringLiteral(""))) {
        restore();
        showBox(stringWithFormat(text("editFileUsing"), {kindWord(*node), node->name()}));
        return;
    }
    QVariantMap info{{QStringLiteral("RenamePath"), path},
                     {QStringLiteral("NewName"), name},
                     {QStringLiteral("Type"), node->isLeaf() ? QStringLiteral("File") : QStringLiteral("Folder")}};
    FMLoopController::runUnderWaitDialog([&info](QThread* self) { renameProc(self, info); });
    const quint64 code = codeOf(info, QStringLiteral("returnCode"));
    if (code == KespNoError) return;  // the tree's rename notice renames the row
    // Codes without a branch here, KespCancelled among them, restore the name without a message.
    if (code == KespUnexpectedReply || code == KespNetError)
        showBox(text("renameFailed"));
    else if (code == KespDuplicatedName)
        showBox(stringWithFormat(text("fileNameExist"), {name}));
    else if (code == KespLockedFileEdit)
        showBox(lockText(info));
    restore();
}

// ---------------------------------------------------------------- delete

void FMSvrFileManager::deleteServerPathProc(QThread* self, QVariantMap& info) {
    // Runs on the progress dialog's thread. All paths go out in one request, so there is one code
    // for the whole batch and not one for each path.
    const QStringList paths = info.value(QStringLiteral("PathsToDelete")).toStringList();
    const bool toTrash = info.value(QStringLiteral("IsMoveToTrash")).toInt() != 0;
    progressWorker(self, info, QStringLiteral("returnCode"), text("deleteSvrPath"), [&](OperationProgress* progress) {
        QString lockRet;
        const quint64 code = TransferApiUtil::DeletePaths(paths, progress, toTrash, &lockRet);
        if (!lockRet.isEmpty()) info.insert(QStringLiteral("LockRetKey"), lockRet);
        return code;
    });
}

void FMSvrFileManager::deleteSelectedItems(const FileAttributeNodes& items, bool isMoveToTrash,
                                           const QVariantMap& outlineViewItemDict) {
    // The working overload takes a reference it may change, so a copy is passed. Changes to the
    // dictionary and the bool result are both lost to callers of this overload.
    QVariantMap dict = outlineViewItemDict;
    deleteSelectedItems(items, isMoveToTrash, dict);
}

bool FMSvrFileManager::deleteSelectedItems(bool isMoveToTrash) {
    if (!m_pane) return false;
    FileAttributeNodes items;
    // getItemsToOperate fills `items` and answers the dictionary that goes to
    // bestSelectAfterDelete once the rows have gone.
    QVariantMap dict = m_pane->getItemsToOperate(items);
    return deleteSelectedItems(items, isMoveToTrash, dict);
}

bool FMSvrFileManager::deleteSelectedItems(const FileAttributeNodes& items, bool isMoveToTrash,
                                           QVariantMap& outlineViewItemDict) {
    // Works in two phases: the loop sorts out which items may go, asking the user where needed,
    // and then one request deletes them under the progress dialog. Rows are touched only after
    // KespNoError, which is also the only way to a true result.
    if (items.isEmpty()) return false;
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    FMTaskListController& tasks = FMTaskListController::shareTaskListController();
    QStringList toDelete;
    QString syncPath;
    bool refusalShown = false, transferNoticeOff = false, yesToAll = false, cancelled = false;
    for (const auto& node : items) {
        if (!node) continue;
        const QString path = node->filePath();
        if (!sync.canProceedUserAction(path, false)) {
            // A refused item is left out and the loop goes on. Only the first one is named: with
            // three refused paths the user sees one box.
            if (!refusalShown) showBox(stringWithFormat(text("CanNotDeleteSyncPath"), {path}));
            refusalShown = true;
            continue;
        }
        if (tasks.isCopyPastePath(path, QStringLiteral(""))) {
            // Items in a running transfer are skipped whatever the box answers; answer 6 merely
            // keeps the notice from showing again in this call.
            if (!transferNoticeOff &&
                VLMMessagebox::InitWithMessage(QStringLiteral(""),
                                               stringWithFormat(text("svrFileUsing"), {kindWord(*node), node->name()}),
                                               0, text("dontDisplay")) == 6)
                transferNoticeOff = true;
            continue;
        }
        if (!yesToAll && sync.IsSyncTaskPath(path, false)) {
            const bool folder = node->fileKind() == text("stringFolder", "Folder");
            const int answer = FMGlobalFunction::showMessageForDeleteSyncPath(path, folder);
            // Answer 10 takes this item and ends the questions for the rest, 4 leaves this item
            // out, and 1 ends the loop; any other answer takes the item. Items collected before a
            // 1 are still deleted: with a, b and c, and 1 answered at b, only a goes and c is not
            // looked at.
            if (answer == 10) yesToAll = true;
            if (answer == 4) continue;
            if (answer == 1) {
                cancelled = true;
                break;
            }
            if (syncPath.isEmpty()) syncPath = path;
        }
        toDelete << path;
    }
    // Everything was refused or skipped, so no progress dialog opens and no request is sent.
    if (toDelete.isEmpty()) return false;
    QVariantMap info{{QStringLiteral("PathsToDelete"), toDelete},
                     {QStringLiteral("IsMoveToTrash"), isMoveToTrash ? 1 : 0}};
    runUnderProgressDialog([&info](QThread* self) { deleteServerPathProc(self, info); });
    const quint64 code = codeOf(info, QStringLiteral("returnCode"));
    if (code == KespNoError) {
        if (!cancelled && !syncPath.isEmpty()) sync.deletePathsByUser({syncPath}, false, false);
        const QString bin = FMGlobalFunction::svrRecycleRootPath();
        if (m_pane) {
            // The tree drops deleted items without a notice: the rows go
            // here, and the folders above them (and the recycle bin, which
            // took what went into it) show the tree's new figures.
            for (const QString& path : toDelete) {
                // The row goes first and its parent's figures follow, once per path: deleting two
                // items of one folder refreshes that folder twice.
                m_pane->deleteFileFromContents(path);
                m_pane->refreshFolderSizes(stringByDeletingSvrLastPathComponent(path));
            }
            if (isMoveToTrash) m_pane->refreshFolderSizes(bin);
            m_pane->reloadListItemsEx();
            // Comes after the reload, so that the selection is made in a list that no longer holds
            // the deleted rows.
            m_pane->bestSelectAfterDelete(outlineViewItemDict);
        }
        if (isMoveToTrash && !tree().IsPathExist(bin) && !Functions::IsSharePath(toDelete.first())) {
            // The first delete into the trash made the bin: the level that
            // holds it is listed again, and its row comes with the notice.
            browser::FMFileUIController::runListing(
                [&] { tree().RefreshSvrPath(stringByDeletingSvrLastPathComponent(bin), true); });
        }
        tree().resetInitStatus(bin);
        return true;
    }
    // The two lock codes show the text that came with the reply. A cancel, KespNegativeCash and
    // KespReLogonNeedsTwoFactor stay silent here, and any other code gets the general failure
    // text.
    if (code == KespLockedItemCopyMove || code == KespLockedItemDelete)
        showBox(lockText(info));
    else if (code != KespCancelled && code != KespNegativeCash && code != KespReLogonNeedsTwoFactor)
        showBox(text("failedDeleteSvrPath"));
    return false;
}

// ---------------------------------------------------------------- copy and move

void FMSvrFileManager::moveItemsProc(QThread* self, QVariantMap& info) {
    // Does the work of progressWorker by hand, because moveItems needs more than a code: whether a
    // sync refusal occurred, the lock text, and whether anything was really sent. As there,
    // LeaveProgressModel comes last, when all results are stored.
    ProgressBarController& progress = ProgressBarController::shareProgressController();
    const QStringList sources = info.value(QStringLiteral("SourcePaths")).toStringList();
    const QString destination = info.value(QStringLiteral("Destination")).toString();
    const bool isCut = info.value(QStringLiteral("IsCut")).toBool();
    // No pause before the first text: the progress dialog starts its worker
    // once it has shown, so the text reaches a dialog that is up.
    const QString templ = isCut ? text("movingItems") : text("copyItems");
    // A move's text names only the destination and is set once. A copy's text names the source
    // too, so it is set in the loop for each one.
    if (isCut) progress.SetProgressMessage(self, stringWithFormat(templ, {destination}));
    bool syncAllowed = true, moved = false;
    quint64 code = KespCancelled;
    QString lockRet;
    if (!progress.IsCancelProgressModel(self)) {
        ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
        PathInfoArray records;
        QStringList sent;
        for (const QString& source : sources) {
            // Only a move asks the sync side, since a copy leaves its source in place. The first
            // refused source is named, further ones are skipped silently, and syncAllowed stays
            // false for moveItems to see.
            if (isCut && !sync.canProceedUserAction(source, false)) {
                if (syncAllowed) showBox(stringWithFormat(text("CanNotMoveSyncPath"), {source}));
                syncAllowed = false;
                continue;
            }
            std::shared_ptr<PathInfo> record;
            // A source the tree does not know is dropped without a message and does not change the
            // code. `sent` and `records` grow together, so they name the same items.
            if (tree().FindPath(source, record, false) != KespNoError || !record) continue;
            records << record;
            sent << source;
            if (!isCut) progress.SetProgressMessage(self, stringWithFormat(templ, {source, destination}));
        }
        // When no source is left, this stands as the result, but `moved` stays false and moveItems
        // does not refill the destination.
        code = KespNoError;
        if (!records.isEmpty())
            code = TransferApiUtil::CopyPaths(records, destination, progress.getProgressInfo(self), isCut, &lockRet);
        if (code == KespNoError && !sent.isEmpty()) {
            // The move's sources leave the pane's tree (nodes only: the list
            // follows on the GUI thread).
            if (isCut && m_pane)
                for (const QString& path : sent) m_pane->deleteFileFromContents(path);
            // Set before the last cancel test on purpose of order: if that test turns the code
            // into KespCancelled, the items have still arrived and the destination must show them.
            moved = true;
        }
        if (progress.IsCancelProgressModel(self)) code = KespCancelled;
    }
    info.insert(QStringLiteral("ReturnCode"), code);
    info.insert(QStringLiteral("SyncPath"), syncAllowed);
    if (code == KespLockedItemCopyMove) info.insert(QStringLiteral("LockRetKey"), lockRet);
    info.insert(QStringLiteral("MoveExpandPathKey"), moved);
    progress.LeaveProgressModel(self);
}

bool FMSvrFileManager::moveItems(const QStringList& paths, const QString& destination, bool isCut) {
    QVariantMap info{{QStringLiteral("SourcePaths"), paths},
                     {QStringLiteral("Destination"), destination},
                     {QStringLiteral("IsCut"), isCut},
                     {QStringLiteral("SyncPath"), true}};
    runUnderProgressDialog([this, &info](QThread* self) { moveItemsProc(self, info); });
    const quint64 code = codeOf(info, QStringLiteral("ReturnCode"));
    // Asks whether items were sent, not for KespNoError, so a late cancel still fills the
    // destination's rows. A destination the pane does not hold is left alone.
    if (info.value(QStringLiteral("MoveExpandPathKey")).toBool() && m_pane) {
        if (const auto node = m_pane->findAttributeFromContents(destination, true)) {
            addCurChildItemsWithLoop(node);
            m_pane->reloadSvrListItemsEx();
        }
    }
    // Told only when the destination belongs to a sync task and no source was refused: `paths` is
    // the caller's full list and would still name the refused ones.
    if (code == KespNoError && info.value(QStringLiteral("SyncPath")).toBool() &&
        ManageSyncTask::shareManageSyncTask().IsSyncTaskPath(destination, false))
        ManageSyncTask::shareManageSyncTask().syncPastPathByUser(paths, destination, false, isCut);
    // These four codes need no box from here; the cases after them each bring their own message,
    // and the default takes the text that belongs to the code.
    switch (code) {
        case KespNoError:
        case KespCancelled:
        case KespNegativeCash:
        case KespReLogonNeedsTwoFactor:
            break;
        case KespPermissionDenied:
            showBox(text("msgCopyDenied"));
            break;
        case KespNoSpace:
            // A full share gets a plain message. For other destinations the subscription window
            // opens with the space needed.
            if (Functions::IsSharePath(destination)) {
                showBox(text("msgShareNoSpace"));
            } else {
                quint64 need = 0;
                // Adds up the tree's sizes of all the sources asked for: items of 4 and 6 MB give
                // the window 10 MB.
                for (const QString& path : paths) need += tree().GetFileSize(path);
                FMSubscriptionWndController window;
                window.setIsDownload(false);
                window.setNeedBytes(need);
                window.runModal();
            }
            break;
        case KespLockedItemCopyMove:
            showBox(lockText(info));
            break;
        default:
            showBox(TransferApiUtil::stringWithReturnCode(code));
            break;
    }
    // False for KespReLogonNeedsTwoFactor alone. A denied, cancelled or failed paste answers true
    // as well, so the result is no test of success.
    return code != KespReLogonNeedsTwoFactor;
}

// ---------------------------------------------------------------- empty

void FMSvrFileManager::emptyFolderProc(QThread* self, QVariantMap& info) {
    const QString path = info.value(QStringLiteral("emptyFolder")).toString();
    progressWorker(self, info, QStringLiteral("returnCode"), info.value(QStringLiteral("emptyInfo")).toString(),
                   [&](OperationProgress* progress) -> quint64 {
                       // An item the transfer list is moving stays: nothing is sent.
                       if (FMTaskListController::shareTaskListController().isCopyPastePath(path, QStringLiteral("")))
                           return KespPathInTransfer;
                       const quint64 code = TransferApiUtil::EmptyFolder(path, progress);
                       // The account balance is read again only after a successful emptying. Its
                       // own result is not looked at, so a failure there does not turn the
                       // emptying into one.
                       if (code == KespNoError)
                           FMTransferController::shareTransferController().initAccountBalance(false);
                       return code;
                   });
}

quint64 FMSvrFileManager::emptyFolder(const QString& folder, const QString& information) {
    // Shows no box for a failure: the code goes back as it is, KespPathInTransfer and
    // KespCancelled included, and telling the user is left to the caller.
    QVariantMap info{{QStringLiteral("emptyFolder"), folder}, {QStringLiteral("emptyInfo"), information}};
    runUnderProgressDialog([&info](QThread* self) { emptyFolderProc(self, info); });
    return codeOf(info, QStringLiteral("returnCode"));
}

// ---------------------------------------------------------------- refreshes

void FMSvrFileManager::resfreshItemsProc(QThread* self, QVariantMap& info) {
    const QString path = info.value(QStringLiteral("ParentPath")).toString();
    waitWorker(self, info, QStringLiteral("RetKey"), text("msgRefresh"), [&] {
        // The lock list is refreshed ahead of the listing, but only the listing's code is
        // reported.
        ManageFileLockList::shareManageFileLockList().refeshLockList(path, QStringLiteral("false"), false);
        return tree().RefreshSvrPath(path, true);
    });
}

void FMSvrFileManager::refreshItems(const QString& folder) {
    if (folder.isEmpty()) return;
    FMGlobalFunction::FMLog(stringWithFormat(QStringLiteral("start refresh:%@"), {folder}),
                            QStringLiteral("refreshItems"));
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    // Raised before the folder's sync is stopped and lowered once the worker has returned. A
    // return added in between would leave the flag raised.
    sync.setWaitingRefreshByUser(true);
    sync.stopSyncByRefresh(folder, false);
    QVariantMap info{{QStringLiteral("ParentPath"), folder}};
    FMLoopController::runUnderWaitDialog([&info](QThread* self) { resfreshItemsProc(self, info); });
    sync.setWaitingRefreshByUser(false);
    FMGlobalFunction::FMLog(stringWithFormat(QStringLiteral("finish refresh:%@"), {folder}),
                            QStringLiteral("refreshItems"));
    const quint64 code = codeOf(info, QStringLiteral("RetKey"));
    if (code != KespNoError && code != KespReLogonNeedsTwoFactor && code != KespCancelled)
        showBox(TransferApiUtil::stringWithReturnCode(code));
}

quint64 FMSvrFileManager::reLogonChangedAccount() {
    // The stored name and password are read under the session gate: after a
    // log-off this answers KespNotLogon, never a logon with emptied fields.
    quint64 code = TransferApiUtil::ReLogonWithStoredAccount();
    if (code != KespNoError) return code;
    // Only a failed logon ends the method early; from here each step runs even when an earlier one
    // failed. A failed listing overwrites the code, so if both roots fail the second one's code is
    // answered. Share tasks and balance set it only when no failure is recorded yet.
    for (const QString& root : {vlmRootName, vlmShareRootName}) {
        const quint64 listed = tree().RefreshSvrPath(root, true);
        if (listed != KespNoError) code = listed;
    }
    const quint64 shares = TransferApiUtil::shareTaskController().RefreshShareTasks();
    if (shares != KespNoError && code == KespNoError) code = shares;
    const quint64 balance = FMTransferController::shareTransferController().initAccountBalance(true);
    if (balance != KespNoError && code == KespNoError) code = balance;
    return code;
}

void FMSvrFileManager::resfreshSettingsProc(QThread* self, QVariantMap& info) {
    const bool update = info.value(QStringLiteral("isUpdate")).toBool();
    LoopWork work(self);
    // The cancel test comes after this wait and again after the text is set, so a user who cancels
    // early causes no logon or request.
    work.waitForDialog();
    quint64 code = KespCancelled;
    if (!work.cancelled()) {
        work.setMessage(text("msgRefresh"));
        if (!work.cancelled()) {
            if (update) {
                code = reLogonChangedAccount();
            } else {
                // Has to be read before the balance call, as the comparison below looks for a
                // change across it. If the flag differs, the root is listed again and the
                // listing's code replaces that of the balance.
                const bool showHidden = TransferApiUtil::shareTransferApiUtil().isShowHideFolder();
                code = FMTransferController::shareTransferController().initAccountBalance(true);
                if (TransferApiUtil::shareTransferApiUtil().isShowHideFolder() != showHidden)
                    code = tree().RefreshSvrPath(vlmRootName, true);
            }
            code = work.orCancelled(code);
        }
    }
    info.insert(QStringLiteral("returnCode"), code);
}

qint32 FMSvrFileManager::refreshSettings(bool value) {
    // With true the stored account logs on again and both roots, the share tasks and the balance
    // are reloaded. With false only the balance is read, plus the root when the hidden-folder flag
    // has changed.
    QVariantMap info{{QStringLiteral("isUpdate"), value}};
    FMLoopController::runUnderWaitDialog([&info](QThread* self) { resfreshSettingsProc(self, info); });
    return qint32(codeOf(info, QStringLiteral("returnCode")));
}

}  // namespace server
