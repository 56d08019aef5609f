// The server pane's context menu and action menu under the permission rules
// (FMSvrFileUIController.h): the level of a selection, the History and Lock
// tests, the three context-menu builders and the action menu's states.
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "server/ServerLog.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"
#include "shell/FileManagerAppDelegate.h"

#include <Functions.h>
#include <LoadString.h>
#include <MainThread.h>
#include <NSString+ServerPath.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QHash>

namespace server {

namespace {

// Decides what the pane's two menus offer and sends a chosen item to its action. The context menu
// is emptied and rebuilt by one of three builders, picked by the clicked row and the number of
// items acted on. The action menu is filled by addActionMenuItemName, after which
// refreshActionMenu changes only enabled and hidden states and the lock item's wording. Its items
// carry field names, which runActionMenuItem turns into the action names runMenuAction knows. The
// history and lock tests also store the path they looked at, so the last test run before an action
// decides which file that action finds.
const QString kRoot = QStringLiteral("FMRoot");
// The lock item is looked up by this tag because its title and its representedObject both change
// between lock and unlock.
constexpr int kLockItemTag = 1011;

QString text(const char* key, const char* fallback = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

// Matches the two top nodes themselves by exact comparison. A path beneath them is no root, so
// getSelectPermission goes on to read that item's own permission.
bool isServerRoot(const QString& path) { return path == vlmRootName || path == vlmShareRootName; }

// Whether the shown folder is the recycle bin or lies in it.
bool isShownFolderInRecycleBin(FMSvrFileUIController& pane) {
    // The root marker is ruled out before the manager is asked, so at the root the answer is false
    // whatever the manager makes of that string.
    const QString directory = pane.currentDirectory();
    return directory != kRoot && pane.manager()->isPathOfRecycle(directory);
}

void setFocusMark() {
    // In the list-only configuration the mark is left alone, and without an app delegate the call
    // does nothing.
    if (FMSvrFileUIConfiguration::isJustShowFileList()) return;
    if (FileManagerAppDelegate* app = FMLogonController::delegate()) app->setForcusWndType(1);
}

// `%@ "%@"`: the item's text and its name, shortened when long. The name
// stays text: the format takes it as an argument, and the menu widget
// doubles its "&".
QString quotedTitle(const char* key, const QString& name) {
    return stringWithFormat(QStringLiteral("%@ \"%@\""), {text(key), FMGlobalFunction::formatMenuTitle(name)});
}

QString itemsTitle(const char* key, qint64 count) {
    // The count is passed as an unsigned number to fit %lu. Three rows give the looked-up text
    // followed by "3 items"; the word "items" is part of the format and does not come from the
    // string table.
    return stringWithFormat(QStringLiteral("%@ %lu items"), {text(key), quint64(count)});
}

QString pasteTitle() { return stringWithFormat(QStringLiteral("%@ "), {text("menuItemPaste")}); }

// The action menu's items: field, title key.
const std::pair<const char*, const char*> kActionItems[] = {
    {"newFolderMenuItem", "memuItemNewFolder"}, {"openMenuItem", "menuItemOpen"},
    {"renameMenuItem", "menuRenameShare"},      {"deleteMenuItem", "menuItemDelete"},
    {"copyMenuItem", "meunItemCopy"},           {"pasteMenuItem", "menuItemPaste"},
    {"refreshMenuItem", "menuItemRefresh"},     {"getInfoMenuItem", "menuItemGetInfo"},
    {"arrangeByMenuItem", "menuItemArrangeBy"}, {"newSyncMenuItem", "menuItemSync"},
    {"searchMenuItem", "menuItemSearch"},       {"historyMenuItem", "menuItemHistory"},
    {"lockMenuItem", "menuItemLock"},           {"emptyRecycleMenuItem", "menuItemEmptyRecycle"},
};

// The orders of the action menu's Arrange By submenu: field, title key.
const std::pair<const char*, const char*> kArrangeItems[] = {
    {"arrangeByNameMenuItem", "menuItemArrangeByName"},
    {"arrangeByDateModifiedMenuItem", "menuItemArrangeByDataModified"},
    {"arrangeByKindMenuItem", "menuArrangeByKind"},
    {"arrangeBySizeMenuItem", "menuItemArrangeBySize"},
};

}  // namespace

// ---------------------------------------------------------------- rules

FileAttributeNodes FMSvrFileUIController::operateItems() {
    // With neither a clicked row nor a selection the list stays empty and getItemsToOperate is not
    // called. The list is gathered anew on each call, so two tests made one after the other each
    // read the selection as it is then.
    FileAttributeNodes items;
    if (clickedRow() >= 0 || m_selection->hasSelection()) getItemsToOperate(items);
    return items;
}

// The weakest item decides for the whole selection: of two items below full access, one at 5 and
// one at 3, the result is 3. The search starts from full access, so an empty selection yields full
// access and not zero; a caller to whom that matters must test for a selection itself.
float FMSvrFileUIController::getSelectPermission() {
    float level = kPermissionFullAccess;
    for (const auto& item : operateItems()) {
        if (!item) continue;
        const QString path = item->filePath();
        // One server root or one recycle bin path settles the matter for all items, so the loop
        // ends here with 0 whatever the others grant.
        if (isServerRoot(path) || m_manager->isPathOfRecycle(path)) return 0.0f;
        level = std::min(level, float(item->permission()));
    }
    return level;
}

bool FMSvrFileUIController::isRecycleBin(const QString& path) { return FMGlobalFunction::isSvrPathOfRecycle(path); }

bool FMSvrFileUIController::isRecycleDeleteExtension(const QString& path) {
    // The marker may stand anywhere in the path and in any case. With "_DeletedItem" as the
    // marker, an item inside a folder named "a_deleteditem" matches too, not just the folder.
    return path.contains(text("recycleDeleteExtension", "_DeletedItem"), Qt::CaseInsensitive);
}

QString FMSvrFileUIController::selectedFilePath() const {
    // The copy is made under the lock, so a thread that sets the path meanwhile cannot disturb it.
    // The lock covers the path alone; the permission that goes with it is stored separately, so
    // the two are not read as one unit.
    std::lock_guard<std::mutex> guard(m_fieldLock);
    return m_selectedFilePath;
}

void FMSvrFileUIController::setSelectedFilePath(const QString& path) {
    std::lock_guard<std::mutex> guard(m_fieldLock);
    m_selectedFilePath = path;
}

// Answers whether History applies and, on the way, stores the path and permission that
// fileHistoryAction reads later. The path is cleared first, so a test that fails early leaves it
// empty, and fileHistoryAction returns at once on an empty path.
bool FMSvrFileUIController::canShowFileHistory() {
    setSelectedFilePath(QStringLiteral(""));
    const FileAttributeNodes items = operateItems();
    if (items.size() != 1 || !items.first()) return false;
    const auto node = items.first();
    std::shared_ptr<PathInfo> info;
    // Only the result code counts here: an item the path tree cannot find has no history to offer,
    // and the found info is not used further.
    if (TransferApiUtil::sharePathTreeController().FindPath(node->filePath(), info, true) != KespNoError) return false;
    setSelectedFilePath(node->filePath());
    m_selectedFilePermission.store(node->permission());
    // A folder gets this far with its path and permission already stored, yet the answer is false.
    // Callers must go by the return value, not by whether a path is set.
    return node->isLeaf();
}

// Returns 3 when the lock item does not apply, which is the case for no item, several items or a
// folder. Otherwise the lock list's answer is passed on; callers offer Lock for 0 and Unlock for
// other values. Like the history test it clears the stored path first and sets it only for a
// single file.
int FMSvrFileUIController::canShowLockMenu() {
    setSelectedFilePath(QStringLiteral(""));
    const FileAttributeNodes items = operateItems();
    if (items.size() != 1 || !items.first() || !items.first()->isLeaf()) return 3;
    const QString path = items.first()->filePath();
    setSelectedFilePath(path);
    return ManageFileLockList::shareManageFileLockList().isLockFile(path);
}

// The permission for making things in the shown folder, as opposed to acting on selected items. It
// is 0 at the root and when there is no parent node.
float FMSvrFileUIController::shownFolderLevel() {
    if (currentDirectory() == kRoot) return 0.0f;
    const auto parent = parentNode();
    return parent ? float(parent->permission()) : 0.0f;
}

// ---------------------------------------------------------------- the context menu

void FMSvrFileUIController::menuNeedsUpdate() {
    setFocusMark();
    const int clicked = clickedRow();
    // A click outside the rows gets the folder's own menu, even if rows are still selected. With
    // 10 rows, clicked rows -1 and 10 both end here.
    if (clicked < 0 || clicked >= numberOfRows()) {
        refreshMenuStatusForNoSelection();
        return;
    }
    // The builder is chosen by the items acted on, not by the selected rows, so two selected rows
    // can still lead to the single-item menu when they come down to one item.
    const qsizetype count = operateItems().size();
    if (count == 0)
        refreshMenuStatusForNoSelection();
    else if (count == 1)
        refreshMenuStatusForSingleSelection();
    else
        refreshMenuStatusForMutilitySelection();
}

void FMSvrFileUIController::refreshMenuStatusForNoSelection() {
    removeAllMenuItems(&m_rightClickMenu);
    const QString directory = currentDirectory();
    const bool atRoot = directory == kRoot;
    const float level = shownFolderLevel();
    // The tag is stored twice, as the item's tag and as its representedObject, while the action
    // string says what to run. Tags are not unique across items, so they cannot stand in for the
    // action.
    auto add = [&](const QString& title, const char* action, int tag) {
        browser::FMMenuItem& item = m_rightClickMenu.addItem(title, QString::fromLatin1(action), tag);
        item.representedObject = tag;
    };
    // Paste sits inside this test because it needs the same right as New Folder: both put
    // something into the shown folder. An empty pasteboard leaves Paste out.
    if (!m_manager->isPathOfRecycle(directory) && level >= kPermissionUploadAdd) {
        add(text("memuItemNewFolder"), "newFolderAction", 5008);
        m_rightClickMenu.addSeparator();
        if (FMPasteboardController::sharePasteBoardController().recordCountOfPasteBoard() > 0) {
            add(pasteTitle(), "pasteAction", 5022);
            m_rightClickMenu.addSeparator();
        }
    }
    // This needs a folder in the recycle bin and the block above needs one outside it, so at most
    // one of the two items with tag 5008 appears.
    if (isShownFolderInRecycleBin(*this)) {
        add(text("menuItemEmptyRecycle"), "emptyRecycleBinAction", 5008);
        m_rightClickMenu.addSeparator();
    }
    if (!atRoot) {
        add(text("menuItemRefresh", "Refresh"), "refreshAction", 0);
        m_rightClickMenu.addSeparator();
        add(text("menuItemGetInfo"), "getInfoAction", 5004);
        m_rightClickMenu.addSeparator();
    }
    browser::FMMenuItem arrange;
    arrange.title = text("menuItemArrangeBy");
    arrange.tag = 5017;
    arrange.representedObject = 5017;
    // The submenu is filled before its parent item is added to the menu at the end.
    arrange.submenu = std::make_shared<browser::FMMenu>(arrange.title);
    const std::pair<const char*, const char*> sorts[] = {
        {"menuItemArrangeByName", "arrangeByNameAction"},
        {"menuItemArrangeByDataModified", "arrangeByDateModifiedAction"},
        {"menuItemArrangeBySize", "arrangeBySizeAction"},
        {"menuArrangeByKind", "arrangeByKindAction"}};
    // Tags run on from 5018 in the order of the table: name 5018, date 5019, size 5020, kind 5021.
    // Moving a row of the table therefore changes the tags.
    int tag = 5018;
    for (const auto& [key, action] : sorts) {
        browser::FMMenuItem& item = arrange.submenu->addItem(text(key), QString::fromLatin1(action), tag);
        item.representedObject = tag++;
    }
    m_rightClickMenu.addItem(arrange);
}

// Builds the menu for one item. The level, the lock state and the item's place in the recycle bin
// are worked out first, and the blocks below combine them. The lock and history tests share the
// stored path, so their order and the later writes to it matter.
void FMSvrFileUIController::refreshMenuStatusForSingleSelection() {
    removeAllMenuItems(&m_rightClickMenu);
    const float level = getSelectPermission();
    const int lockState = canShowLockMenu();
    // The clicked row names the item when there is one; otherwise the first item acted on does. A
    // missing node leaves the path and name empty, and it does not count as a folder.
    const auto node = clickedRow() >= 0 ? nodeAtRow(clickedRow()) : operateItems().value(0);
    const QString path = node ? node->filePath() : QString();
    const QString name = node ? node->name() : QString();
    const bool folder = node && !node->isLeaf();
    const QString recycleRoot = FMGlobalFunction::svrRecycleRootPath();
    // The bin itself is told apart from the items in it, as it must not be deleted, copied or
    // shared. The empty path is ruled out first so that it cannot equal an empty recycle root.
    const bool recycleRootClicked = !path.isEmpty() && path.compare(recycleRoot, Qt::CaseInsensitive) == 0;
    const bool inRecycle = isRecycleBin(path);
    auto add = [&](const QString& title, const char* action, int tag) {
        browser::FMMenuItem& item = m_rightClickMenu.addItem(title, QString::fromLatin1(action), tag);
        item.representedObject = tag;
    };

    add(text("menuItemOpen"), "doubleClickAction", 5001);
    // Both tests run (each sets selectedFilePath); the lock test's choice
    // is the one its item uses.
    const bool history = canShowFileHistory() && !inRecycle;
    // Kept because the lock branch below writes the stored path again.
    const QString historyPath = selectedFilePath();
    if (history) add(text("menuItemHistory"), "fileHistoryAction", 5030);
    // A state of 3 means there is no single file to lock, and a file that can be locked still
    // needs the upload level. History and the lock items share tag 5030, so only the action string
    // separates them.
    if (lockState != 3 && level >= kPermissionUploadAdd) {
        setSelectedFilePath(path);
        if (lockState == 0)
            add(text("menuItemLock"), "lockAction", 5030);
        else
            add(text("menuItemUnLock"), "UnlockAction", 5030);
    } else if (history) {
        setSelectedFilePath(historyPath);
    }
    m_rightClickMenu.addSeparator();
    if (canRename()) add(text("menuRenameShare"), "renameAction", 5032);
    if (level == kPermissionFullAccess && !recycleRootClicked) {
        add(quotedTitle("menuItemDelete", name), "deleteAction", 5003);
        m_rightClickMenu.addSeparator();
    }
    if (level >= kPermissionOriginalView && !recycleRootClicked) {
        add(quotedTitle("meunItemCopy", name), "copyAction", 5002);
        // Paste here goes into the clicked folder, so a file never offers it. The level asked for
        // is higher than for copying, since pasting adds to the folder.
        if (level >= kPermissionUploadAdd && folder &&
            FMPasteboardController::sharePasteBoardController().recordCountOfPasteBoard() > 0)
            add(pasteTitle(), "pasteAction", 5022);
        m_rightClickMenu.addSeparator();
        const FileManagerAppDelegate* app = FMLogonController::delegate();
        // Download depends on the app's own setting as well as on the item's level; without a
        // delegate it is left out.
        if (app && app->canDownLoad()) add(quotedTitle("menuItemDownLoad", name), "downloadAction", 5009);
        if (!Functions::IsSharePath(path)) {
            add(quotedTitle("menuItemShare", name), "shareAction", 5011);
            add(quotedTitle("menuItemPublish", name), "publishAction", 5012);
            // The controller comes from a factory that may be absent. In that case Share and
            // Publish are still offered, while the items for managing existing ones are left out
            // because their counts cannot be read.
            std::unique_ptr<::FMShareController> shares;
            if (const auto make = Neighbours::current().makeShareController) shares = make();
            if (shares && shares->getShareCount(path, false) > 0)
                add(text("menuItemManageShare"), "manageShareAction", 5023);
            // The second argument picks the kind counted: false for shares, true for published
            // links. Both publish items hang on the same count, so they appear together.
            if (shares && shares->getShareCount(path, true) > 0) {
                add(text("menuItemManagePublish"), "managePublishAction", 5024);
                add(text("menuItemCopyPublishURL"), "copyPublishURLAction", 5024);
            }
            m_rightClickMenu.addSeparator();
        }
    }
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    // Restore needs a folder whose path holds the sync cache folder's name and for which a sync
    // task's root is known. The name alone is not enough.
    if (folder && path.contains(FMGlobalFunction::syncCacheFolderName()) &&
        !sync.getSyncTaskRootPath(path, false).isEmpty())
        add(text("FileMenuRestoreSyncCache"), "restoreSyncFilesAction", 5034);
    if (recycleRootClicked) {
        add(text("menuItemEmptyRecycle"), "emptyRecycleBinAction", 5008);
        m_rightClickMenu.addSeparator();
    }
    if (inRecycle && isRecycleDeleteExtension(path)) add(text("RestoreMenu"), "restoreRecycleBinAction", 5033);
    // A folder that belongs to a sync task gets the item to synchronise it, and another folder
    // gets the item to create a task. A path in the sync cache that belongs to no task gets
    // neither.
    if (level >= kPermissionOriginalView && !recycleRootClicked && folder) {
        if (sync.IsSyncTaskPath(path, false))
            add(text("menuItemSyncPathToLocal"), "syncAction", 5026);
        else if (!sync.IsSyncCachePath(path, false))
            add(text("menuItemSync"), "createSyncAction", 5025);
    }
    add(text("menuItemGetInfo"), "getInfoAction", 5004);
}

// Builds the menu for several items, with only actions that work on a group. The weakest
// permission among them decides what is offered.
void FMSvrFileUIController::refreshMenuStatusForMutilitySelection() {
    removeAllMenuItems(&m_rightClickMenu);
    const float level = getSelectPermission();
    const QString recycleRoot = FMGlobalFunction::svrRecycleRootPath();
    // One selected recycle bin root takes delete, copy and download away from the whole group.
    bool recycleRootSelected = false;
    for (const auto& item : operateItems())
        if (item && item->filePath().compare(recycleRoot, Qt::CaseInsensitive) == 0) recycleRootSelected = true;
    // Selected rows, not items: a folder and an item inside it count twice.
    const qint64 rows = selectedRows().size();
    auto add = [&](const QString& title, const char* action, int tag) {
        browser::FMMenuItem& item = m_rightClickMenu.addItem(title, QString::fromLatin1(action), tag);
        item.representedObject = tag;
    };
    add(text("menuItemOpen"), "doubleClickAction", 5001);
    m_rightClickMenu.addSeparator();
    if (level == kPermissionFullAccess && !recycleRootSelected) {
        add(itemsTitle("menuItemDelete", rows), "deleteAction", 5003);
        m_rightClickMenu.addSeparator();
    }
    if (level >= kPermissionOriginalView && !recycleRootSelected) {
        add(itemsTitle("meunItemCopy", rows), "copyAction", 5002);
        m_rightClickMenu.addSeparator();
        add(itemsTitle("menuItemDownLoad", rows), "downloadAction", 5009);
        m_rightClickMenu.addSeparator();
    }
    add(text("menuItemGetInfo"), "getInfoAction", 5004);
}

// ---------------------------------------------------------------- the action menu

void FMSvrFileUIController::addActionMenuItemName() {
    // Emptied first, so a second call rebuilds the menu and does not double its items. States set
    // by an earlier refresh are lost and need refreshActionMenu again.
    removeAllMenuItems(&m_actionMenu);
    for (const auto& [field, key] : kActionItems) {
        browser::FMMenuItem item;
        // The action slot holds the field name, not the name of a method. The refresh finds items
        // by it and runActionMenuItem translates it.
        item.action = QString::fromLatin1(field);
        item.title = text(key);
        if (item.action == QLatin1String("lockMenuItem")) {
            // The item's field name stays fixed, so representedObject records whether choosing it
            // locks or unlocks. It starts as Lock until the first refresh has tested a file.
            item.tag = kLockItemTag;
            item.representedObject = QStringLiteral("lockAction");
        }
        // Shown only inside the recycle bin (refreshActionMenu).
        if (item.action == QLatin1String("emptyRecycleMenuItem")) item.hidden = true;
        if (item.action == QLatin1String("arrangeByMenuItem")) {
            // The orders in a submenu of their own, as in the context menu.
            item.submenu = std::make_shared<browser::FMMenu>(item.title);
            for (const auto& [order, orderKey] : kArrangeItems)
                item.submenu->addItem(text(orderKey), QString::fromLatin1(order));
        }
        m_actionMenu.addItem(item);
    }
}

void FMSvrFileUIController::refreshActionMenu() {
    // Menu items are changed on the main thread only. A call from another thread posts itself and
    // returns, so the menu may still show its old state when that call comes back.
    if (!vlm::isMainThread()) {
        postToPane([this] { refreshActionMenu(); });
        return;
    }
    auto item = [this](const char* field) -> browser::FMMenuItem* {
        // Only the top level is searched, so the orders in the Arrange By submenu are not found
        // here. A missing item gives null, which the helper below ignores.
        for (int i = 0; i < m_actionMenu.numberOfItems(); ++i)
            if (m_actionMenu.itemAtIndex(i)->action == QLatin1String(field)) return m_actionMenu.itemAtIndex(i);
        return nullptr;
    };
    auto enable = [&](const char* field, bool enabled) {
        if (browser::FMMenuItem* found = item(field)) found->enabled = enabled;
    };
    // Logged off, the function ends here, before anything is asked of the selection, the
    // pasteboard or the lock list.
    if (!FMLogonController::isLogon()) {
        for (const char* field :
             {"openMenuItem", "newFolderMenuItem", "refreshMenuItem", "getInfoMenuItem", "deleteMenuItem",
              "renameMenuItem", "copyMenuItem", "pasteMenuItem", "searchMenuItem", "historyMenuItem", "lockMenuItem"})
            enable(field, false);
        if (browser::FMMenuItem* bin = item("emptyRecycleMenuItem")) bin->hidden = true;
        return;
    }
    // Inside the recycle bin nothing is made or synchronised; it can be
    // emptied from there.
    const bool inRecycleBin = isShownFolderInRecycleBin(*this);
    if (browser::FMMenuItem* bin = item("emptyRecycleMenuItem")) {
        // Hidden and enabled are set together on every refresh, since the item was created hidden
        // and the pane can enter and leave the bin.
        bin->hidden = !inRecycleBin;
        bin->enabled = inRecycleBin;
    }
    enable("newSyncMenuItem", !inRecycleBin);
    const bool selected = m_selection->hasSelection();
    enable("searchMenuItem", true);
    // From here on the items that act on a selection test it before their permission, so the
    // permission is not asked for when nothing is selected.
    enable("openMenuItem", selected);
    const bool atRoot = currentDirectory() == kRoot;
    enable("refreshMenuItem", !atRoot);
    enable("getInfoMenuItem", !atRoot);
    // New Folder goes by the shown folder's level, not by the selected items. At the root that
    // level is 0, so the item is off there.
    enable("newFolderMenuItem", !inRecycleBin && shownFolderLevel() >= 6.0f);
    enable("deleteMenuItem", selected && canDelete());
    enable("renameMenuItem", selected && canRename());
    enable("copyMenuItem", selected && canCopy());
    bool local = false;
    // The clipboard is read only to see whether it holds anything; the list and the local flag are
    // then dropped.
    const bool clipboard = !FMPasteboardController::sharePasteBoardController().readFromPastBoard(&local).isEmpty();
    enable("pasteMenuItem", clipboard && canPaste());
    // The history test runs before the lock test, and each clears the stored path. What stays
    // stored after a refresh is thus the lock test's choice: a single file's path, or nothing.
    enable("historyMenuItem", canShowFileHistory());
    changeLockMenuItemStatus();
}

void FMSvrFileUIController::changeLockMenuItemStatus() {
    browser::FMMenuItem* lock = m_actionMenu.itemWithTag(kLockItemTag);
    if (!lock) return;
    const int state = canShowLockMenu();
    // When locking does not apply the item is only disabled and keeps its last wording. Otherwise
    // the wording is set before the item is enabled.
    if (state == 3) {
        lock->enabled = false;
        return;
    }
    changeLockMenuItemAction(state == 0);
    lock->enabled = true;
}

void FMSvrFileUIController::changeLockMenuItemAction(bool lock) {
    browser::FMMenuItem* item = m_actionMenu.itemWithTag(kLockItemTag);
    if (!item) return;
    // Title and representedObject must change together: the user reads the one, and
    // runActionMenuItem chooses between locking and unlocking by the other.
    item->title = lock ? text("menuItemLock") : text("menuItemUnLock");
    item->representedObject = lock ? QStringLiteral("lockAction") : QStringLiteral("UnlockAction");
}

void FMSvrFileUIController::checkPopUpButtonLockMenu(const browser::FMMenuItem* sender) {
    if (!sender || sender->tag != kLockItemTag) return;
    // After a lock the item offers Unlock, after an unlock Lock.
    changeLockMenuItemAction(sender->representedObject.toString() != QLatin1String("lockAction"));
}

// ---------------------------------------------------------------- running items

bool FMSvrFileUIController::runMenuAction(const QString& action) {
    using Action = void (FMSvrFileUIController::*)();
    // The table is built once, on the first call, and holds only methods without arguments. The
    // lock pair takes a sender and is therefore handled apart, before the look-up.
    static const QHash<QString, Action> kActions = {
        {QStringLiteral("deleteAction"), &FMSvrFileUIController::deleteAction},
        {QStringLiteral("emptyRecycleBinAction"), &FMSvrFileUIController::emptyRecycleBinAction},
        {QStringLiteral("downloadAction"), &FMSvrFileUIController::downloadAction},
        {QStringLiteral("manageShareAction"), &FMSvrFileUIController::manageShareAction},
        {QStringLiteral("managePublishAction"), &FMSvrFileUIController::managePublishAction},
        {QStringLiteral("copyPublishURLAction"), &FMSvrFileUIController::copyPublishURLAction},
        {QStringLiteral("searchAction"), &FMSvrFileUIController::searchAction},
        {QStringLiteral("getInfoAction"), &FMSvrFileUIController::getInfoAction},
        {QStringLiteral("restoreRecycleBinAction"), &FMSvrFileUIController::restoreRecycleBinAction},
        {QStringLiteral("fileHistoryAction"), &FMSvrFileUIController::fileHistoryAction},
    };
    if (action == QLatin1String("lockAction")) {
        lockAction(nullptr);
        return true;
    }
    if (action == QLatin1String("UnlockAction")) {
        UnlockAction(nullptr);
        return true;
    }
    const auto found = kActions.constFind(action);
    if (found != kActions.constEnd()) {
        (this->*found.value())();
        return true;
    }
    // Names not in the table, such as copyAction or renameAction, go to the base class, whose
    // answer is returned.
    return browser::FMFileUIController::runMenuAction(action);
}

// Runs an action menu item by its field name and returns false if it is unknown or does not apply
// now. The Arrange By item has no entry of its own, as only its submenu's orders do something.
bool FMSvrFileUIController::runActionMenuItem(const QString& field) {
    static const QHash<QString, QString> kFieldActions = {
        {QStringLiteral("newFolderMenuItem"), QStringLiteral("newFolderAction")},
        {QStringLiteral("openMenuItem"), QStringLiteral("doubleClickAction")},
        {QStringLiteral("renameMenuItem"), QStringLiteral("renameAction")},
        {QStringLiteral("deleteMenuItem"), QStringLiteral("deleteAction")},
        {QStringLiteral("copyMenuItem"), QStringLiteral("copyAction")},
        {QStringLiteral("pasteMenuItem"), QStringLiteral("pasteAction")},
        {QStringLiteral("refreshMenuItem"), QStringLiteral("refreshAction")},
        {QStringLiteral("getInfoMenuItem"), QStringLiteral("getInfoAction")},
        {QStringLiteral("arrangeByNameMenuItem"), QStringLiteral("arrangeByNameAction")},
        {QStringLiteral("arrangeByDateModifiedMenuItem"), QStringLiteral("arrangeByDateModifiedAction")},
        {QStringLiteral("arrangeByKindMenuItem"), QStringLiteral("arrangeByKindAction")},
        {QStringLiteral("arrangeBySizeMenuItem"), QStringLiteral("arrangeBySizeAction")},
        {QStringLiteral("newSyncMenuItem"), QStringLiteral("createSyncAction")},
        {QStringLiteral("historyMenuItem"), QStringLiteral("fileHistoryAction")},
        {QStringLiteral("searchMenuItem"), QStringLiteral("searchAction")},
        {QStringLiteral("emptyRecycleMenuItem"), QStringLiteral("emptyRecycleBinAction")},
    };
    if (field == QLatin1String("lockMenuItem")) {
        const browser::FMMenuItem* lock = m_actionMenu.itemWithTag(kLockItemTag);
        // The lock item is missing from the table because its action depends on its state. A
        // disabled item is refused here too, so a caller that goes by the name cannot get round
        // the refresh.
        if (!lock || !lock->enabled) return false;
        // The lock test picks the file the item acts on.
        if (canShowLockMenu() == 3) return false;
        if (lock->representedObject.toString() == QLatin1String("lockAction"))
            lockAction(lock);
        else
            UnlockAction(lock);
        return true;
    }
    const auto found = kFieldActions.constFind(field);
    if (found == kFieldActions.constEnd()) return false;
    // The test is repeated because the selection may have changed since the refresh, and because
    // it stores the path that fileHistoryAction opens. Without it the path left by the lock test
    // would be used.
    if (field == QLatin1String("historyMenuItem") && !canShowFileHistory()) return false;
    // Checked again for the same reason: the shown folder may no longer be in the bin when the
    // item is run.
    if (field == QLatin1String("emptyRecycleMenuItem") && !isShownFolderInRecycleBin(*this)) return false;
    return runMenuAction(found.value());
}

}  // namespace server
