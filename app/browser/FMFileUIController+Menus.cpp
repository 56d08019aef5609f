// The pane's context menu, rebuilt for no, one or several items, and the
// actions of its entries (FMFileUIController.h).
#include "browser/FMFileUIController.h"

#include "browser/BrowserLog.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"
#include "shell/FileManagerAppDelegate.h"

#include <LoadString.h>
#include <StringFormat.h>
#include <VLMMessagebox.h>

#include <QHash>

#include <optional>

namespace browser {

namespace {

// Builds the pane's context menu and carries out what its entries ask for. A builder empties
// m_rightClickMenu and fills it anew; an entry holds the name of its action as a string, and
// runMenuAction turns that name back into a method call. Both halves look at the clicked row and
// the selection, so these must not change between building the menu and running an entry. Actions
// that change files run the file work through listOnWorker or the file manager, then bring the
// node tree in line with the disk. Paste and rename also involve the sync manager.
const QString kRoot = QStringLiteral("FMRoot");

QString text(const char* key, const char* fallback = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

// "/a/b.txt" gives "b.txt". A path that ends in a slash gives an empty string, so callers need
// paths without one.
QString lastComponent(const QString& path) { return path.section(QLatin1Char('/'), -1); }

// The test keeps the file system root from getting a double slash: "/" and "a" give "/a", "/home"
// and "a" give "/home/a".
QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// "/a/b" gives "/a". "/a" has its slash at 0 and a bare name has none (-1), so both give "/" and
// the result is never empty.
QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

void setFocusMark() {
    if (FileManagerAppDelegate* app = FMLogonController::delegate()) app->setForcusWndType(0);
}

// `%@ "%@"`: the action's text and the item's name, shortened when long.
QString oneItemTitle(const char* key, const QString& name) {
    return stringWithFormat(QStringLiteral("%@ \"%@\""), {text(key), FMGlobalFunction::formatMenuTitle(name)});
}

// The count is made unsigned 64-bit to suit %lu. Only the leading text is looked up by key; the
// word "items" is fixed.
QString itemsTitle(const char* key, qint64 count) {
    return stringWithFormat(QStringLiteral("%@ %lu items"), {text(key), quint64(count)});
}

}  // namespace

// ---------------------------------------------------------------- building

void FMFileUIController::menuNeedsUpdate() {
    setFocusMark();
    const int clicked = clickedRow();
    // A click on empty space gets the folder's own menu even while rows are selected. The upper
    // bound catches a row number left over from a longer list.
    if (clicked < 0 || clicked >= numberOfRows()) {
        refreshMenuStatusForNoSelection();
        return;
    }
    const QList<int> selected = selectedRows();
    // With rows 2 and 3 selected, a click on 3 gives the menu for several items. A click on row 7
    // gives the menu for one item, and menuItemNode then answers with row 7, not with the
    // selection.
    if (selected.size() >= 2 && selected.contains(clicked))
        refreshMenuStatusForMutilitySelection();
    else
        refreshMenuStatusForSingleSelection();
}

void FMFileUIController::actionButtonAction() {
    // The button has no row of its own. Without this reset, menuItemNode and pasteAction would
    // still prefer the row of an earlier right click to the selection.
    setClickedRow(-1);
    const qsizetype selected = selectedRows().size();
    if (selected == 0)
        refreshMenuStatusForNoSelection();
    else if (selected == 1)
        refreshMenuStatusForSingleSelection();
    else
        refreshMenuStatusForMutilitySelection();
}

// The clicked row wins over the selection; without one, the first selected row counts. The result
// can be null, so callers test it before use.
std::shared_ptr<FileAttributeNode> FMFileUIController::menuItemNode() const {
    if (clickedRow() >= 0) return nodeAtRow(clickedRow());
    const QList<int> selected = selectedRows();
    return selected.isEmpty() ? nullptr : nodeAtRow(selected.first());
}

void FMFileUIController::refreshMenuStatusForNoSelection() {
    removeAllMenuItems(&m_rightClickMenu);
    const bool atRoot = currentDirectory() == kRoot;
    if (!atRoot) {
        FMMenuItem& item = m_rightClickMenu.addItem(text("memuItemNewFolder"), QStringLiteral("newFolderAction"), 5008);
        // Without the write privilege the entry is in the menu but hidden; at FMRoot it is not
        // added at all.
        item.hidden = !doPathsHaveWritePrivilege();
        m_rightClickMenu.addSeparator();
    }
    m_rightClickMenu.addItem(text("menuItemRefresh", "Refresh"), QStringLiteral("refreshAction"));
    m_rightClickMenu.addSeparator();
    m_rightClickMenu.addItem(text("menuItemGetInfo"), QStringLiteral("getInfoAction"), 5004);
    m_rightClickMenu.addSeparator();
    // Paste needs a real folder to go into, which FMRoot is not; pasteAction refuses that target
    // as well.
    if (!atRoot && FMPasteboardController::sharePasteBoardController().recordCountOfPasteBoard() > 0) {
        m_rightClickMenu.addItem(stringWithFormat(QStringLiteral("%@"), {text("menuItemPaste")}),
                                 QStringLiteral("pasteAction"), 5022);
        m_rightClickMenu.addSeparator();
    }
    // The submenu is filled before the entry is added, so the entry is complete when addItem gets
    // it. Its actions go through runMenuAction like those of the top level.
    FMMenuItem arrange;
    arrange.title = text("menuItemArrangeBy");
    arrange.tag = 5017;
    arrange.submenu = std::make_shared<FMMenu>(arrange.title);
    arrange.submenu->addItem(text("menuItemArrangeByName"), QStringLiteral("arrangeByNameAction"), 5018);
    arrange.submenu->addItem(text("menuItemArrangeByDataModified"), QStringLiteral("arrangeByDateModifiedAction"),
                             5019);
    arrange.submenu->addItem(text("menuItemArrangeBySize"), QStringLiteral("arrangeBySizeAction"), 5020);
    arrange.submenu->addItem(text("menuArrangeByKind"), QStringLiteral("arrangeByKindAction"), 5021);
    m_rightClickMenu.addItem(arrange);
}

void FMFileUIController::refreshMenuStatusForSingleSelection() {
    removeAllMenuItems(&m_rightClickMenu);
    const auto node = menuItemNode();
    // A missing node leaves name and path empty. The folder, sync and restore entries below test
    // the node itself before they rely on the path.
    const QString name = node ? node->name() : QString();
    const QString path = node ? node->filePath() : QString();
    const bool writable = doPathsHaveWritePrivilege();
    const bool root = isRootPathSelected();
    // Entries that need the write privilege are hidden, not left out. With writable false, Copy
    // (true) becomes hidden while Get Info (false) stays visible. The privilege is asked for once
    // above, so all entries agree.
    auto add = [&](const QString& title, const char* action, int tag, bool hiddenWithoutWrite) -> FMMenuItem& {
        FMMenuItem& item = m_rightClickMenu.addItem(title, QString::fromLatin1(action), tag);
        item.hidden = hiddenWithoutWrite && !writable;
        return item;
    };
    add(text("menuItemOpen"), "doubleClickAction", 5001, false);
    m_rightClickMenu.addSeparator();
    // This stands outside the root test below, so canRename alone decides whether a root item can
    // be renamed.
    if (canRename()) add(text("menuRenameShare"), "renameAction", 5032, false);
    if (!root) {
        add(text("menuItemMoveToTrash"), "moveItemToTrashAction", 5003, true);
        m_rightClickMenu.addSeparator();
        add(text("menuItemDuplicate"), "duplicateAction", 5005, true);
        add(oneItemTitle("meunItemCopy", name), "copyAction", 5002, true);
        // Only a folder can take a paste, since pasteAction uses the clicked item as the target.
        // The entry also needs something on the pasteboard.
        if (node && !node->isLeaf() &&
            FMPasteboardController::sharePasteBoardController().recordCountOfPasteBoard() > 0)
            add(stringWithFormat(QStringLiteral("%@"), {text("menuItemPaste")}), "pasteAction", 5022, true);
        m_rightClickMenu.addSeparator();
    }
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    if (!root && FMLogonController::isLogon()) {
        const FileManagerAppDelegate* app = FMLogonController::delegate();
        if (app && app->canUpload()) add(oneItemTitle("menuItemUpLoad", name), "uploadAction", 5010, true);
        add(oneItemTitle("menuItemShare", name), "shareAction", 5011, true);
        add(oneItemTitle("menuItemPublish", name), "publishAction", 5012, true);
        m_rightClickMenu.addSeparator();
        // A folder by what it is (a local file's kind text may read "Folder").
        if (node && !node->isLeaf() && !sync.IsSyncCachePath(path, true)) {
            // A folder already covered by a sync task can be synchronised now; another one can
            // only get a new task. Folders inside the sync cache get neither entry, because of the
            // test above.
            if (sync.IsSyncTaskPath(path, true))
                add(text("menuItemSyncPathToSvr"), "syncAction", 5026, true);
            else
                add(text("menuItemSync"), "createSyncAction", 5025, true);
        }
    }
    // The name test alone would also match an ordinary folder that happens to contain that text,
    // so the path must belong to a sync task too. This is outside the logon test: restoring is
    // offered to a user who is not logged on.
    if (node && path.contains(FMGlobalFunction::syncCacheFolderName()) &&
        !sync.getSyncTaskRootPath(path, true).isEmpty())
        add(text("FileMenuRestoreSyncCache"), "restoreSyncFilesAction", 5034, false);
    add(text("menuItemGetInfo"), "getInfoAction", 5004, false);
}

// Works like the menu for one item, but without rename, paste and the sync entries. syncAction and
// createSyncAction use only the first path, so they do not suit several items.
void FMFileUIController::refreshMenuStatusForMutilitySelection() {
    removeAllMenuItems(&m_rightClickMenu);
    const qint64 count = selectedRows().size();
    const bool writable = doPathsHaveWritePrivilege();
    auto add = [&](const QString& title, const char* action, int tag, bool hiddenWithoutWrite) {
        FMMenuItem& item = m_rightClickMenu.addItem(title, QString::fromLatin1(action), tag);
        item.hidden = hiddenWithoutWrite && !writable;
    };
    add(text("menuItemOpen"), "doubleClickAction", 5001, false);
    m_rightClickMenu.addSeparator();
    if (!isRootPathSelected()) {
        add(text("menuItemMoveToTrash"), "moveItemToTrashAction", 5003, true);
        m_rightClickMenu.addSeparator();
        add(text("menuItemDuplicate"), "duplicateAction", 5005, true);
        add(itemsTitle("meunItemCopy", count), "copyAction", 5002, true);
        m_rightClickMenu.addSeparator();
        if (FMLogonController::isLogon()) {
            add(itemsTitle("menuItemUpLoad", count), "uploadAction", 5010, true);
            add(itemsTitle("menuItemShare", count), "shareAction", 5011, true);
            add(itemsTitle("menuItemPublish", count), "publishAction", 5012, true);
            m_rightClickMenu.addSeparator();
            m_rightClickMenu.addSeparator();
        }
    }
    add(text("menuItemGetInfo"), "getInfoAction", 5004, false);
}

// ---------------------------------------------------------------- rename in place

bool FMFileUIController::outlineViewSetObjectValue(const std::shared_ptr<FileAttributeNode>& node,
                                                   const QString& name) {
    setFocusMark();
    // A name that arrives while the list is being rebuilt is dropped, and false tells the caller
    // that nothing was set.
    if (m_isUIReloading || !m_fileManager || !node) return false;
    {
        // The lock covers the node and its folder's dictionary only; this scope ends before the
        // model is rebound and the action menu is refreshed.
        Locker guard(*this);
        // Folder, path and name are read before anything changes. The old name is needed below to
        // find the old dictionary key and to undo a refused rename.
        const auto folder = folderOfItem(node);
        const QString oldPath = node->filePath();
        const QString oldName = lastComponent(oldPath);
        // A "/" would make the name a path: on Linux ":" is an ordinary
        // character.
        QString typed = name;
        typed.replace(QLatin1Char('/'), QLatin1Char(':'));
        node->setName(typed);
        if (!ManageSyncTask::shareManageSyncTask().canProceedUserAction(oldPath, true)) {
            // For an item the sync manager holds back, "a.txt" to "b.txt" brings the message and
            // puts the old name back. A change of case only, "a.txt" to "A.txt", gives no message
            // and still goes to renameNode.
            if (typed.compare(oldName, Qt::CaseInsensitive) != 0) {
                VLMMessagebox::InitWithMessage(QStringLiteral(""),
                                               stringWithFormat(text("CanNotRenameSyncPath"), {oldPath}), 0);
                node->setName(oldName);
            }
            m_fileManager->renameNode(node, node->name());
            // The name is taken from the path again, so that it matches what the path says after
            // renameNode, whatever that call did.
            node->setName(lastComponent(node->filePath()));
        } else {
            m_fileManager->renameNode(node, typed);
        }
        // The dictionary is keyed by name, so the node has to move to its new key or lookups by
        // name would miss it. The old entry is removed only if it still points to this node;
        // another child may hold that key by now.
        if (folder) {
            auto& dictionary = folder->childrenDictionary();
            const QString oldKey = folder->childKey(oldName);
            if (dictionary.value(oldKey) == node) dictionary.remove(oldKey);
            folder->setChildrenDict(node, folder->childKey(node->name()));
        }
    }
    m_model.rebind(currentContents());
    refreshActionMenu();
    return true;
}

// ---------------------------------------------------------------- actions

bool FMFileUIController::runMenuAction(const QString& action) {
    // The keys must match, letter for letter, the action strings given to addItem above. The table
    // is static and so built once, on the first call; a new menu entry needs a line here to have
    // any effect.
    static const QHash<QString, void (FMFileUIController::*)()> kActions = {
        {QStringLiteral("doubleClickAction"), &FMFileUIController::openMenuAction},
        {QStringLiteral("refreshAction"), &FMFileUIController::refreshAction},
        {QStringLiteral("getInfoAction"), &FMFileUIController::getInfoAction},
        {QStringLiteral("newFolderAction"), &FMFileUIController::newFolderAction},
        {QStringLiteral("pasteAction"), &FMFileUIController::pasteAction},
        {QStringLiteral("renameAction"), &FMFileUIController::renameAction},
        {QStringLiteral("moveItemToTrashAction"), &FMFileUIController::moveItemToTrashAction},
        {QStringLiteral("duplicateAction"), &FMFileUIController::duplicateAction},
        {QStringLiteral("copyAction"), &FMFileUIController::copyAction},
        {QStringLiteral("uploadAction"), &FMFileUIController::uploadAction},
        {QStringLiteral("shareAction"), &FMFileUIController::shareAction},
        {QStringLiteral("publishAction"), &FMFileUIController::publishAction},
        {QStringLiteral("syncAction"), &FMFileUIController::syncAction},
        {QStringLiteral("createSyncAction"), &FMFileUIController::createSyncAction},
        {QStringLiteral("restoreSyncFilesAction"), &FMFileUIController::restoreSyncFilesAction},
        {QStringLiteral("compressAction"), &FMFileUIController::compressAction},
        {QStringLiteral("decompressAction"), &FMFileUIController::decompressAction},
        {QStringLiteral("makeAliasAction"), &FMFileUIController::makeAliasAction},
        {QStringLiteral("arrangeByNameAction"), &FMFileUIController::arrangeByNameAction},
        {QStringLiteral("arrangeByDateModifiedAction"), &FMFileUIController::arrangeByDateModifiedAction},
        {QStringLiteral("arrangeBySizeAction"), &FMFileUIController::arrangeBySizeAction},
        {QStringLiteral("arrangeByKindAction"), &FMFileUIController::arrangeByKindAction},
    };
    const auto found = kActions.constFind(action);
    // False means the name is unknown and nothing ran. True says only that the method was called,
    // not that it succeeded.
    if (found == kActions.constEnd()) return false;
    (this->*found.value())();
    return true;
}

// The same Open entry serves a right click and the action button. actionButtonAction sets the
// clicked row to -1, which leads to openAction here.
void FMFileUIController::openMenuAction() {
    if (clickedRow() >= 0)
        doubleClickAction();
    else
        openAction();
}

void FMFileUIController::arrangeByNameAction() { arrangeByColumnIdentifier(QStringLiteral("Name")); }
// The identifier is spelled "DataModified", unlike the action's name; it is passed to
// arrangeByColumnIdentifier as it stands.
void FMFileUIController::arrangeByDateModifiedAction() { arrangeByColumnIdentifier(QStringLiteral("DataModified")); }
void FMFileUIController::arrangeBySizeAction() { arrangeByColumnIdentifier(QStringLiteral("Size")); }
void FMFileUIController::arrangeByKindAction() { arrangeByColumnIdentifier(QStringLiteral("Kind")); }

// Finds the folder through the item's first row in the model, since in an expanded tree it need
// not be the shown folder. Without an item, a row or a parent node, the shown folder is the
// answer.
std::shared_ptr<FileAttributeNode> FMFileUIController::folderOfItem(
    const std::shared_ptr<FileAttributeNode>& item) const {
    if (item) {
        const QModelIndexList rows = m_model.indexesOfNode(item.get());
        if (!rows.isEmpty())
            if (const auto folder = m_model.nodeAt(rows.first().parent())) return folder;
    }
    return parentNode();
}

// Runs one operation on each chosen item in turn and refreshes the folder of each one that
// succeeded. The operation runs on a worker, so it should touch nothing that belongs to the GUI
// thread. With locked set, the lock is held from before the items are collected until the last one
// is done.
void FMFileUIController::operateOnItems(const std::function<bool(const QString&)>& operation, bool locked) {
    if (!m_fileManager) return;
    std::optional<Locker> guard;
    if (locked) guard.emplace(*this);
    FileAttributeNodes items;
    getItemsToOperate(items);
    for (const auto& item : items) {
        if (!item) continue;
        // The lambda writes to this local by reference, so listOnWorker must not return before the
        // work has ended.
        bool done = false;
        // The file work runs on a worker; the GUI thread repaints meanwhile.
        listOnWorker([&] { done = operation(item->filePath()); });
        // A failed item is passed over and the loop goes on. Two items from one folder refresh it
        // twice.
        if (done) addChangedAboutCreate(folderOfItem(item));
    }
}

void FMFileUIController::newFolderAction() {
    if (!m_fileManager) return;
    Locker guard(*this);
    // The pane's own change does not come back as watch events; what others
    // change meanwhile is compared once the watch is up again.
    stopWatchEvent();
    const QString path = getNewFolderpath();
    // An empty path or a failed creation skips the tree update but still reaches the end of the
    // method, where the watch is started again. An early return here would leave the folder
    // unwatched.
    if (!path.isEmpty() && m_fileManager->createNewPath(path)) {
        if (const auto node = m_fileManager->getFileAttributeByPath(path)) {
            const auto parent = parentNode();
            // At FMRoot there is no parent folder to hold the node, so it joins the root list
            // instead.
            if (currentDirectory() == kRoot || !parent) {
                m_rootContents << node;
            } else {
                parent->setDateModified(m_fileManager->getFileModifyDate(parent->filePath()));
                // List, dictionary and count describe the same children and have to change
                // together; the count is taken from the list after the append.
                parent->children()->append(node);
                parent->setChildrenDict(node, parent->childKey(node->name()));
                parent->setChildCount(quint64(parent->children()->size()));
            }
            reloadListItems();
            // The new node has a row only after the reload, so the search has to follow it. If no
            // row is found, the folder exists but no name editor is asked for.
            const int row = findRowIndexByPath(path);
            if (row >= 0) Q_EMIT editRequested(rowIndex(row));
        }
    }
    // FMRoot is a marker and not a directory on disk, so there is nothing to watch.
    const QString shown = currentDirectory();
    if (shown != kRoot) startWatchEvent(shown);
}

void FMFileUIController::duplicateAction() {
    // Unlike the three actions below, this one asks for the lock, which is then held across all
    // the items.
    operateOnItems([this](const QString& path) { return m_fileManager->dupliacate(path); }, true);
}

void FMFileUIController::compressAction() {
    operateOnItems([this](const QString& path) { return m_fileManager->compress(path); }, false);
}

void FMFileUIController::decompressAction() {
    operateOnItems([this](const QString& path) { return m_fileManager->decompress(path); }, false);
}

void FMFileUIController::makeAliasAction() {
    operateOnItems([this](const QString& path) { return m_fileManager->makeAlias(path); }, false);
}

void FMFileUIController::copyAction() {
    Locker guard(*this);
    FileAttributeNodes items;
    getItemsToOperate(items);
    // With nothing chosen, the pasteboard is left alone and keeps its earlier content.
    if (!items.isEmpty()) FMPasteboardController::sharePasteBoardController().addToPastBoard(items, true);
}

void FMFileUIController::pasteAction() {
    Locker guard(*this);
    // A right click on a folder pastes into that folder; without a clicked node the shown folder
    // is the target.
    auto target = clickedRow() >= 0 ? nodeAtRow(clickedRow()) : nullptr;
    if (!target) target = parentNode();
    if (target && target->filePath() != kRoot) pasteToParentNode(target);
}

void FMFileUIController::pasteToParentNode(const std::shared_ptr<FileAttributeNode>& node) {
    if (!node || !m_fileManager) return;
    // readFromPastBoard sets this flag. When it stays false the items are server paths, which are
    // downloaded into the target instead of being copied.
    bool local = false;
    const QStringList items = FMPasteboardController::sharePasteBoardController().readFromPastBoard(&local);
    if (items.isEmpty()) return;
    const QString target = node->filePath();
    if (!local) {
        FMTransferController::shareTransferController().startDownLoad(items, target);
        return;
    }
    // pasteAction already holds the lock when it calls this method, so Locker has to allow nested
    // use on one thread.
    Locker guard(*this);
    QStringList copied;
    for (const QString& item : items) {
        const QString name = lastComponent(item);
        bool done = false;
        // Pasting "/a/x.txt" into "/a" would collide with the item itself, so it is duplicated and
        // the user is not asked about replacing it.
        if (pathsEqual(parentOf(item), target)) {
            listOnWorker([&] { done = m_fileManager->dupliacate(item); });
            // The copy has a name of its own: the folder is compared again.
            if (done) addChangedAboutCreate(node);
            continue;
        }
        bool isFolder = false;
        // isFolder describes the item already in the target, not the pasted one, so the question
        // names the kind of what would be replaced.
        if (m_fileManager->fileExistsAtPath(joined(target, name), &isFolder)) {
            const QString kind = isFolder ? text("StrFolder", "Folder") : text("StrFile", "File");
            const int answer = VLMMessagebox::InitWithMessage(QStringLiteral(""),
                                                              stringWithFormat(text("replaceHint"), {kind, name}), 2);
            if (answer != VLMMessagebox::kYes) return;  // the rest is not pasted, nothing is told
        }
        // A replaced item goes to the trash only once its copy is whole.
        listOnWorker([&] { done = m_fileManager->copyFile(item, target); });
        // One failed copy does not stop the paste; the item is left out of the tree update and of
        // the report to the sync manager.
        if (!done) continue;
        copied << item;
        // The node is read from disk after the copy, so it shows the new file's attributes. If
        // none comes back, the tree is not touched, but the item still counts as copied.
        if (const auto added = m_fileManager->getFileAttributeByPath(joined(target, name)))
            addChangedAboutCreateEx(node, added);
    }
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    // The sync manager gets the source paths plus the target folder, once for the whole paste. The
    // last argument marks a move, as in dropLocalPaths, and is false for a copy.
    if (!copied.isEmpty() && sync.IsSyncTaskPath(target, true)) sync.syncPastPathByUser(copied, target, true, false);
}

void FMFileUIController::moveItemToTrashAction() {
    Locker guard(*this);
    if (m_fileManager) m_fileManager->deleteSelectedItems(true);
}

void FMFileUIController::renameAction() {
    const QList<int> selected = selectedRows();
    // This only asks for the name editor; the rename itself is done in outlineViewSetObjectValue.
    if (!selected.isEmpty()) Q_EMIT editRequested(rowIndex(selected.first()));
}

void FMFileUIController::getInfoAction() {
    if (!m_fileManager) return;
    Locker guard(*this);
    const FileAttributeNodes items = itemsToOperate();
    // With no item chosen, the information is about the shown folder. FMRoot has no path to show,
    // so nothing opens there.
    if (items.isEmpty()) {
        const QString shown = currentDirectory();
        if (shown != kRoot) m_fileManager->openSysInfoWindow(shown);
        return;
    }
    for (const auto& item : items) m_fileManager->openSysInfoWindow(item->filePath());
}

// Keeps the order of itemsToOperate, which matters to createSyncAction and syncAction because they
// use only the first path.
QStringList FMFileUIController::pathsToOperate() {
    QStringList paths;
    for (const auto& item : itemsToOperate()) paths << item->filePath();
    return paths;
}

void FMFileUIController::uploadAction() {
    Locker guard(*this);
    const QStringList paths = pathsToOperate();
    if (!paths.isEmpty()) FMTransferController::shareTransferController().startUploadToCurrent(paths);
}

void FMFileUIController::shareAction() {
    Locker guard(*this);
    const QStringList paths = pathsToOperate();
    // Sharing and publishing take the same road and differ only in the last argument: true here,
    // false in publishAction.
    if (!paths.isEmpty()) Neighbours::current().makeShareController()->startShareLoc(paths, true);
}

void FMFileUIController::publishAction() {
    Locker guard(*this);
    const QStringList paths = pathsToOperate();
    if (!paths.isEmpty()) Neighbours::current().makeShareController()->startShareLoc(paths, false);
}

void FMFileUIController::createSyncAction() {
    const QStringList paths = pathsToOperate();
    if (paths.isEmpty()) return;
    // An answer of 1 leaves without creating a task. The question comes after the test for an
    // empty list, so the user is not asked when there is nothing to synchronise.
    if (VLMMessagebox::InitWithMessage(QStringLiteral(""), text("SyncFolderWaring"), 1) == 1) return;
    ManageSyncTask::shareManageSyncTask().createNewSyncTask(1, paths.first());
}

void FMFileUIController::syncAction() {
    const QStringList paths = pathsToOperate();
    if (!paths.isEmpty()) ManageSyncTask::shareManageSyncTask().syncTaskByUser(paths.first(), true);
}

void FMFileUIController::restoreSyncFilesAction() {
    // Uses the same node as the menu builder, so the window opens for the item whose path decided
    // whether the entry was shown.
    const auto node = menuItemNode();
    if (!node) return;
    const QString path = node->filePath();
    const auto window = Neighbours::current().makeRestoreSyncFilesWindow();
    if (!window) return;
    window->setBLocalCache(true);
    window->setSourcePath(path);
    window->setRootSyncPath(ManageSyncTask::shareManageSyncTask().getSyncTaskRootPath(path, true));
    // The destination is what stands before the cache folder's name: if that name is "C",
    // "/home/Sync/C/a.txt" gives "/home/Sync/", with the slash kept. A path without the name is
    // used whole.
    const qsizetype cache = path.indexOf(FMGlobalFunction::syncCacheFolderName());
    window->setDestinationPath(cache < 0 ? path : path.left(cache));
    // Without a sync root the window is not run. All its paths are set before this point, because
    // runModal comes last.
    if (!window->rootSyncPath().isEmpty()) window->runModal();
}

}  // namespace browser
