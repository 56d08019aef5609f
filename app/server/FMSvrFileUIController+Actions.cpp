// The server pane's item operations and commands (FMSvrFileUIController.h):
// copy, paste, delete with its question, Empty Recycle Bin, rename in place,
// the tests the menus and the toolbar ask, and the commands that hand their
// work to sync, the lock list, the transfer queue and sharing.
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "server/ServerLog.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"
#include "shell/FileManagerAppDelegate.h"

#include <FileNameOfCharacterMapping.h>
#include <Functions.h>
#include <LoadString.h>
#include <ManageDebugLog.h>
#include <NSString+ServerPath.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ShareDetailInfo.h>
#include <ShareTaskController.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

namespace server {

namespace {

// This names the level above both server roots; it is not a server path, so pasting is refused
// there.
const QString kRoot = QStringLiteral("FMRoot");

QString text(const char* key, const char* fallback = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

// The two fixed roots, own storage and shares, are compared exactly. The copy, delete and rename
// tests use this to keep them out.
bool isServerRoot(const QString& path) { return path == vlmRootName || path == vlmShareRootName; }

// Nothing is marked when the configuration shows just a file list. The application delegate can be
// null, so it is tested before use.
void setFocusMark() {
    if (FMSvrFileUIConfiguration::isJustShowFileList()) return;
    if (FileManagerAppDelegate* app = FMLogonController::delegate()) app->setForcusWndType(1);
}

int plainBox(const QString& message) { return VLMMessagebox::InitWithMessage(QStringLiteral(""), message, 0); }

// Only the folder itself matches, not the items inside it. The text is kept with backslashes while
// server paths use "/", so "\My Documents\My Encrypted Data" is compared as "/My Documents/My
// Encrypted Data", in any letter case.
bool isEncryptedFolder(const QString& path) {
    // Asked for every row the pane lays out (whether its name is editable).
    const QString folder = LoadString::KeptText([] {
        return text("EncryptionFolder", "\\My Documents\\My Encrypted Data")
            .replace(QLatin1Char('\\'), QLatin1Char('/'));
    });
    return path.compare(folder, Qt::CaseInsensitive) == 0;
}

// The factory is optional, so the result may be null and every caller must test it. The caller
// owns the controller, which is destroyed when the calling action returns.
std::unique_ptr<::FMShareController> makeShareController() {
    const auto make = Neighbours::current().makeShareController;
    return make ? make() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- tests

bool FMSvrFileUIController::canCopy() {
    // The selection is judged as a whole: one null, root, recycled or too weakly permitted item
    // makes the answer false for all of them.
    const FileAttributeNodes items = operateItems();
    if (items.isEmpty()) return false;
    for (const auto& item : items) {
        if (!item) return false;
        const QString path = item->filePath();
        // Permission levels form a rising scale, so the test is for at least the level that allows
        // viewing the original. Anything inside the recycle bin is refused as well, whatever its
        // level.
        if (item->permission() < kPermissionOriginalView || m_manager->isPathOfRecycle(path) || isServerRoot(path))
            return false;
    }
    return true;
}

// The shown folder is what counts here: it needs a node, at least the upload level and a place
// outside the recycle bin. The level above the roots is excluded by its directory name.
bool FMSvrFileUIController::canPaste() {
    const auto parent = parentNode();
    return parent && currentDirectory() != kRoot && parent->permission() >= kPermissionUploadAdd &&
           !m_manager->isPathOfRecycle(parent->filePath());
}

bool FMSvrFileUIController::canDelete() {
    const FileAttributeNodes items = operateItems();
    if (items.isEmpty()) return false;
    // Only the bin's root folder is protected. Items inside it can be deleted, unlike in canCopy,
    // which refuses everything in the bin.
    const QString recycleRoot = FMGlobalFunction::svrRecycleRootPath();
    for (const auto& item : items) {
        if (!item) return false;
        const QString path = item->filePath();
        // Deleting needs exactly the full access level; the other tests in this file accept any
        // level from a minimum upwards.
        if (item->permission() != kPermissionFullAccess || path.compare(recycleRoot, Qt::CaseInsensitive) == 0 ||
            isServerRoot(path))
            return false;
    }
    return true;
}

bool FMSvrFileUIController::canShare() {
    const FileAttributeNodes items = operateItems();
    // Exactly one item can be shared at a time; none, several or a null node all answer false.
    if (items.size() != 1 || !items.first()) return false;
    const QString path = items.first()->filePath();
    // Sharing applies to the user's own storage, so another user's path such as "//bob/Music" is
    // refused, as are the storage root and recycled items.
    return !Functions::IsSharePath(path) && path != vlmRootName && !m_manager->isPathOfRecycle(path);
}

bool FMSvrFileUIController::canPublish() { return canShare(); }

bool FMSvrFileUIController::canSynchronize() {
    if (!FMLogonController::isLogon()) return false;
    const FileAttributeNodes items = operateItems();
    // With no item chosen the command applies to the shown folder; createSyncAction and syncAction
    // pick their node by the same rule, so the test and the commands agree.
    std::shared_ptr<FileAttributeNode> node = items.isEmpty() ? parentNode() : items.first();
    if (!node) return false;
    return ManageSyncTask::shareManageSyncTask().IsSyncTaskPath(node->filePath(), false);
}

// This is the one rule for which names may be edited, shared by canRename and the in-place editor.
// It does not look at the logon state, so callers test that themselves.
bool FMSvrFileUIController::isRenamableItem(const FileAttributeNode& node) {
    const QString path = node.filePath();
    return !isServerRoot(path) && !m_manager->isPathOfRecycle(path) && !isEncryptedFolder(path) &&
           node.permission() >= kPermissionUploadAdd;
}

bool FMSvrFileUIController::canRename() {
    if (!FMLogonController::isLogon()) return false;
    // Rename works on the selected rows rather than on operateItems, because the name is edited
    // inside a row; exactly one must be selected.
    const QList<int> rows = selectedRows();
    if (rows.size() != 1) return false;
    const auto node = nodeAtRow(rows.first());
    return node && isRenamableItem(*node);
}

// ---------------------------------------------------------------- copy and paste

void FMSvrFileUIController::copyAction() {
    const FileAttributeNodes items = operateItems();
    if (!items.isEmpty()) FMPasteboardController::sharePasteBoardController().addToPastBoard(items, false);
}

void FMSvrFileUIController::pasteAction() {
    // A clicked row takes precedence over the shown folder: with "/" shown and "/Docs" clicked,
    // the paste goes into "/Docs". The path is taken before the node falls back to the parent, so
    // without a click it is the current directory even if no parent node exists.
    std::shared_ptr<FileAttributeNode> target = clickedRow() >= 0 ? nodeAtRow(clickedRow()) : nullptr;
    QString targetPath = target ? target->filePath() : currentDirectory();
    if (!target) target = parentNode();
    if (targetPath == kRoot || targetPath.isEmpty()) return;
    bool local = false;
    // The call also reports where the paths come from. Local paths become an upload and end the
    // method; server paths go on to the namesake check and a copy on the server.
    const QStringList items = FMPasteboardController::sharePasteBoardController().readFromPastBoard(&local);
    if (items.isEmpty()) return;

    if (local) {
        ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
        QStringList kept;
        // Only the first path held back by sync gets a message. Later ones are dropped without a
        // box, and the paths that may proceed are still uploaded.
        bool told = false;
        for (const QString& path : items) {
            if (sync.canProceedUserAction(path, true)) {
                kept << path;
            } else if (!told) {
                told = true;
                plainBox(stringWithFormat(text("CanNotUploadSyncPath"), {path}));
            }
        }
        if (!kept.isEmpty()) FMTransferController::shareTransferController().startUpload(kept, targetPath);
        return;
    }

    // Namesakes among the target's children; a folder whose children are
    // not loaded asks the path tree, so an unlisted namesake is asked about
    // too.
    QList<std::pair<QString, std::pair<bool, QString>>> namesakes;  // path -> (folder, name)
    {
        // The lock covers only the scan of the children, which server notices can change on other
        // threads. It is released before the path tree is asked and before any question is shown,
        // so no modal box holds it.
        Locker guard(*this);
        const auto children = target ? target->children() : nullptr;
        for (const QString& item : items) {
            // This is the path the item would have after the copy: "/Docs/a.txt" pasted into
            // "/Music" gives "/Music/a.txt". An existing "/Music/A.TXT" counts as a namesake,
            // since letter case is ignored.
            const QString destination = stringByAppendingSvrPathComponent(targetPath, svrLastPathComponent(item));
            if (children) {
                for (const auto& child : *children)
                    if (child && child->filePath().compare(destination, Qt::CaseInsensitive) == 0) {
                        namesakes.append({item, {!child->isLeaf(), child->name()}});
                        break;
                    }
            }
        }
    }
    if (!target || !target->children()) {
        for (const QString& item : items) {
            const QString destination = stringByAppendingSvrPathComponent(targetPath, svrLastPathComponent(item));
            std::shared_ptr<PathInfo> info;
            // Both the code and the record are tested, because the record is used straight after.
            // A failed look-up counts as no namesake, so the item is copied without a question.
            if (TransferApiUtil::sharePathTreeController().FindPath(destination, info, false) == KespNoError && info)
                namesakes.append({item, {info->bFolder(), info->name()}});
        }
    }
    QStringList kept;
    for (const QString& item : items) {
        // Items without a namesake are kept unasked. Each clash has its own question, and any
        // answer but Yes drops that item alone while the rest are still copied.
        bool keep = true;
        for (const auto& [path, namesake] : namesakes) {
            if (path != item) continue;
            const QString kind = namesake.first ? text("StrFolder", "Folder") : text("StrFile", "File");
            keep = VLMMessagebox::InitWithMessage(QStringLiteral(""),
                                                  stringWithFormat(text("replaceHint"), {kind, namesake.second}),
                                                  2) == VLMMessagebox::kYes;
            break;
        }
        if (keep) kept << item;
    }
    // The last argument is false, so server items are copied and the originals stay.
    if (!kept.isEmpty()) m_manager->moveItems(kept, targetPath, false);
}

// ---------------------------------------------------------------- delete

void FMSvrFileUIController::deleteAction() {
    // Items already in the bin are deleted for good whatever the account's setting is; elsewhere
    // the setting decides. The value chooses the question's wording as well as the operation, so
    // both must use the same one.
    const bool toTrash = !isPathOfRecycle() && TransferApiUtil::shareTransferApiUtil().isDeleteToTrashFolder();
    FileAttributeNodes items;
    // One call fills the items and returns the matching row information. It comes before the
    // question, so what the user confirms is the same set that is then deleted.
    const QVariantMap rows = getItemsToOperate(items);
    if (promptBeforeDelete(items, toTrash) != VLMMessagebox::kYes) return;
    m_manager->deleteSelectedItems(items, toTrash, rows);
}

int FMSvrFileUIController::promptBeforeDelete(const FileAttributeNodes& items, bool isMoveToTrash) {
    // With nothing to delete the answer is No and no box appears.
    if (items.isEmpty()) return VLMMessagebox::kNo;
    QString message;
    // A single item is named in the question with its kind. Several items, or a single null one,
    // get the general wording, which needs no node.
    if (items.size() == 1 && items.first()) {
        const auto& item = items.first();
        const QString kind = item->isLeaf() ? text("stringFile", "File") : text("stringFolder", "Folder");
        message = stringWithFormat(text(isMoveToTrash ? "delSingleItemToTrash" : "delSingleItemPermanently"),
                                   {kind, item->name()});
    } else {
        message = text(isMoveToTrash ? "delMultiItemToTrash" : "delMultiItemPermanently");
    }
    return promptWithSetting(message, true);
}

// The box of kind 5 can also answer kSetting, which is dealt with here and never returned. Callers
// therefore need to handle only the ordinary answers.
int FMSvrFileUIController::promptWithSetting(const QString& message, bool isShowSettingBtn) {
    if (!isShowSettingBtn) return VLMMessagebox::InitWithMessage(QStringLiteral(""), message, 2);
    const int answer = VLMMessagebox::InitWithMessage(QStringLiteral(""), message, 5);
    if (answer != VLMMessagebox::kSetting) return answer;
    // The address carries the session: it is opened, never logged.
    Functions::OpenURLLink(QStringLiteral("/secure/custOption.aspx"), true);
    // The box waits while the user changes the option in the browser; the settings are read from
    // the service only after it is closed.
    plainBox(text("promptRefresh"));
    const qint32 code = m_manager->refreshSettings(false);
    // A refresh the user cancelled is not reported as a failure.
    if (code != qint32(KespNoError) && code != qint32(KespCancelled)) plainBox(text("failRefreshSetting"));
    // The answer is No even after a successful refresh. The caller worked out trash or permanent
    // before asking, so going on would delete by the old setting; the user starts the delete
    // again.
    return VLMMessagebox::kNo;
}

void FMSvrFileUIController::emptyRecycleBinAction() {
    if (VLMMessagebox::InitWithMessage(QStringLiteral(""), text("emptyRecycleMsg"), 2) != VLMMessagebox::kYes) return;
    const quint64 code = m_manager->emptyFolder(FMGlobalFunction::svrRecycleRootPath(), text("emptyRecycleBin"));
    // These codes end without a message from here, a cancel among them. Every other code gets a
    // box below, with its own text when an item in the bin is being transferred.
    if (code == KespNoError || code == KespCancelled || code == KespNegativeCash) return;
    plainBox(code == KespPathInTransfer ? text("fileOfRecycleBeingUsed") : text("failEmptyRecycle"));
}

// ---------------------------------------------------------------- rename in place

void FMSvrFileUIController::renameAction() {
    const QList<int> selected = selectedRows();
    if (selected.isEmpty()) return;
    // The view's own edit test is reused, so the command and a direct edit follow one rule; a null
    // node is refused there.
    if (!outlineViewShouldEditTableColumn(QStringLiteral("Name"), nodeAtRow(selected.first()))) return;
    // This only opens the editor. The rename happens when the typed name arrives in
    // outlineViewSetObjectValue.
    Q_EMIT editRequested(rowIndex(selected.first()));
}

bool FMSvrFileUIController::outlineViewShouldEditTableColumn(const QString& identifier,
                                                             const std::shared_ptr<FileAttributeNode>& item) {
    // The focus mark is set before the test, so it is set even when editing is refused.
    setFocusMark();
    return FMLogonController::isLogon() && identifier == QLatin1String("Name") && item && isRenamableItem(*item);
}

bool FMSvrFileUIController::outlineViewSetObjectValue(const std::shared_ptr<FileAttributeNode>& node,
                                                      const QString& name) {
    setFocusMark();
    // False means that the typed name was not taken and nothing was changed, which includes edits
    // that end while the pane is reloading.
    if (!FMLogonController::isLogon() || m_isUIReloading || !node) return false;
    const QString path = node->filePath();
    const QString oldName = svrLastPathComponent(path);
    // The old key must be worked out before the node is renamed, because the folder's dictionary
    // holds its children under lower-cased names and the old entry is removed further down.
    const QString oldKey = oldName.toLower();
    // Where sync forbids the change, a new name is refused with a message, but a change of letter
    // case, such as "report.txt" to "Report.txt", still goes through.
    if (!ManageSyncTask::shareManageSyncTask().canProceedUserAction(path, false)) {
        if (name.compare(oldName, Qt::CaseInsensitive) != 0) {
            plainBox(stringWithFormat(text("CanNotRenameSyncPath"), {path}));
            node->setName(oldName);
            // The rows are bound again so that the refused name disappears from view. The edit
            // counts as handled, hence true.
            m_model.rebind(currentContents());
            return true;
        }
        // Only the letter case changed: the service is told, the row keeps
        // the path's name until the tree's notice renames it.
        m_manager->renameNode(node, name);
        node->setName(oldName);
    } else {
        // "/" would make the name a path; the service's own token for a
        // character it does not take follows in the rename's request.
        QString typed = name;
        // For example, "a/b" becomes "a:b", both in the row and in the request.
        typed.replace(QLatin1Char('/'), QLatin1Char(':'));
        node->setName(typed);
        m_manager->renameNode(node, typed);
    }
    {
        Locker guard(*this);
        // In an expanded outline the node's folder may not be the shown one, so it is taken from
        // the parent of the node's row. A row at the top level has no parent node, and the shown
        // folder is used.
        const QModelIndexList rows = m_model.indexesOfNode(node.get());
        std::shared_ptr<FileAttributeNode> folder = rows.isEmpty() ? nullptr : m_model.nodeAt(rows.first().parent());
        if (!folder) folder = parentNode();
        if (folder) {
            auto& dictionary = folder->childrenDictionary();
            // The old entry goes only if it still points to this node, so another node that has
            // taken the key meanwhile is left alone. Renaming "Old.txt" to "New.txt" removes
            // "old.txt" and adds "new.txt"; without this step a look-up by the old name would
            // still find the node.
            if (dictionary.value(oldKey) == node) dictionary.remove(oldKey);
            folder->setChildrenDict(node, node->name().toLower());
        }
    }
    m_model.rebind(currentContents());
    refreshActionMenu();
    return true;
}

// ---------------------------------------------------------------- commands

void FMSvrFileUIController::createSyncAction() {
    const FileAttributeNodes items = operateItems();
    const auto node = items.isEmpty() ? parentNode() : items.first();
    if (!node) return;
    // Only kCancel stops the command; any other answer creates the task.
    if (VLMMessagebox::InitWithMessage(QStringLiteral(""), text("SyncFolderWaring"), 1) == VLMMessagebox::kCancel)
        return;
    // 0: a server folder.
    ManageSyncTask::shareManageSyncTask().createNewSyncTask(0, node->filePath());
}

void FMSvrFileUIController::syncAction() {
    const FileAttributeNodes items = operateItems();
    const auto node = items.isEmpty() ? parentNode() : items.first();
    if (node) ManageSyncTask::shareManageSyncTask().syncTaskByUser(node->filePath(), false);
}

void FMSvrFileUIController::restoreSyncFilesAction() {
    const QString path = getServerSelectedPath();
    // A null string means that no single row was chosen, as getServerSelectedPath returns it in
    // that case.
    if (path.isNull()) return;
    const auto make = Neighbours::current().makeRestoreSyncFilesWindow;
    const auto window = make ? make() : nullptr;
    if (!window) return;
    window->setBLocalCache(false);
    window->setSourcePath(path);
    window->setRootSyncPath(ManageSyncTask::shareManageSyncTask().getSyncTaskRootPath(path, false));
    // An item inside the sync cache folder is restored to the place before that folder. If the
    // folder were named "Cache", "/Docs/Cache/a.txt" would give "/Docs/"; a path without it is its
    // own destination.
    const qsizetype cache = path.indexOf(FMGlobalFunction::syncCacheFolderName());
    window->setDestinationPath(cache < 0 ? path : path.left(cache));
    // The window opens only if the path belongs to a sync task, which a non-empty root path shows.
    if (!window->rootSyncPath().isEmpty()) window->runModal();
}

void FMSvrFileUIController::lockAction(const browser::FMMenuItem* sender) {
    const QString path = selectedFilePath();
    if (path.isEmpty()) return;
    ManageDebugLog::shareManageDebugLog().AddLog(stringWithFormat(QStringLiteral("select path: %@"), {path}));
    const QString question = stringWithFormat(text("LockItemSure"), {svrLastPathComponent(path)});
    if (VLMMessagebox::InitWithMessage(QStringLiteral(""), question, 1) != VLMMessagebox::kOK) return;
    // The menu changes only when the lock was really added, while the row marks below are
    // refreshed in either case.
    if (ManageFileLockList::shareManageFileLockList().addLockEx(path, false, true)) checkPopUpButtonLockMenu(sender);
    // The row's lock mark at once (the shown folder's rows, expanded ones
    // too).
    updateLockIcon(currentDirectory());
}

void FMSvrFileUIController::UnlockAction(const browser::FMMenuItem* sender) {
    const QString path = selectedFilePath();
    if (path.isEmpty()) return;
    const QString question = stringWithFormat(text("UnLockItemSure"), {svrLastPathComponent(path)});
    if (VLMMessagebox::InitWithMessage(QStringLiteral(""), question, 1) != VLMMessagebox::kOK) return;
    // As with locking, the menu follows only a successful change.
    if (ManageFileLockList::shareManageFileLockList().deleteLock(path, false, true)) checkPopUpButtonLockMenu(sender);
    // The row's lock mark at once (the shown folder's rows, expanded ones
    // too).
    updateLockIcon(currentDirectory());
}

void FMSvrFileUIController::downloadAction() {
    const FileAttributeNodes items = operateItems();
    if (!items.isEmpty()) FMTransferController::shareTransferController().startDownLoadToCurrent(items);
}

// Share and publish make the same call and differ only in its last argument: true here, false in
// publishAction. Only the first chosen item is used.
void FMSvrFileUIController::shareAction() {
    const FileAttributeNodes items = operateItems();
    if (items.isEmpty() || !items.first()) return;
    if (auto shares = makeShareController())
        shares->startShareSvr(items.first()->filePath(), items.first()->isLeaf(), true);
}

void FMSvrFileUIController::publishAction() {
    const FileAttributeNodes items = operateItems();
    if (items.isEmpty() || !items.first()) return;
    if (auto shares = makeShareController())
        shares->startShareSvr(items.first()->filePath(), items.first()->isLeaf(), false);
}

void FMSvrFileUIController::manageShareAction() {
    const FileAttributeNodes items = operateItems();
    if (items.isEmpty() || !items.first()) return;
    auto shares = makeShareController();
    if (!shares) return;
    // The share is managed first because its name is needed afterwards to select the entry in the
    // list.
    const QString name = shares->manageShare(items.first()->filePath(), false);
    displayShareUI(0);
    // The list's controller is tested only after displayShareUI has run, and the selection is
    // skipped if there is none.
    if (m_shareUIController) m_shareUIController->slecteItemByShareName(name);
}

void FMSvrFileUIController::managePublishAction() {
    const FileAttributeNodes items = operateItems();
    if (items.isEmpty() || !items.first()) return;
    auto shares = makeShareController();
    if (!shares) return;
    const QString name = shares->manageShare(items.first()->filePath(), true);
    // Publishes are shown with 1, shares with 0; the flag given to manageShare differs to match.
    displayShareUI(1);
    if (m_shareUIController) m_shareUIController->slecteItemByShareName(name);
}

void FMSvrFileUIController::copyPublishURLAction() {
    const QString path = getServerSelectedPath();
    if (path.isNull()) return;
    const ShareDetailInfoArray publishes = TransferApiUtil::shareTaskController().FindSharesByPath(path, false);
    // If the folder has several publishes, the address of the first is copied.
    if (publishes.isEmpty() || !publishes.first()) return;
    // The publish's name goes through the service's character mapping before the address is built
    // from it.
    const QString name = FileNameOfCharacterMapping::shareFileNameMap().mappingSvcName(publishes.first()->name());
    FMPasteboardController::sharePasteBoardController().addStringToPastBoard(FMGlobalFunction::getPublishURL(name));
    // The address is already on the pasteboard here, so switching the message off does not affect
    // the copying.
    if (!FMGlobalFunction::isShowCopyURLMsgBox()) return;
    const int answer = VLMMessagebox::InitWithMessage(
        QStringLiteral(""), stringWithFormat(text("copySuccess"), {text("publishURL")}), 0, text("stringNotShow"));
    // The choice not to show the message again is stored only if the box was confirmed with its
    // option ticked.
    if (answer == VLMMessagebox::kOKChecked) FMGlobalFunction::setNotShowCopyURLMsgBox();
}

std::shared_ptr<FileAttributeNode> FMSvrFileUIController::chosenNode() const {
    // A clicked row wins over the selection, even when other rows are selected. Without a click
    // exactly one row must be selected; none or several give null.
    if (clickedRow() >= 0) return nodeAtRow(clickedRow());
    // The main menu's commands come with no clicked row: the row the user
    // chose is the one selected.
    const QList<int> selected = selectedRows();
    return selected.size() == 1 ? nodeAtRow(selected.first()) : nullptr;
}

QString FMSvrFileUIController::getServerSelectedPath() {
    const auto node = chosenNode();
    // No node gives a null string, not merely an empty one, and the callers test isNull for it.
    return node ? node->filePath() : QString();
}

}  // namespace server
