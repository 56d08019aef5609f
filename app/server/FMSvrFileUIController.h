#pragma once
// The server pane: the browser pane over the user's storage ("/") and the
// folders other users share with the user ("//", one folder per sharing
// user), with two pseudo folders, "ManageShare" and "ManagePublish", that put
// the share table in place of the outline.
//
// Its life:
//   awakeFromNib --> startInitSvrOutlineView(YES) --(queued)--> initOutlineProc
//   initOutlineProc: roots; logon (automatic only at the first load, else the
//     window); the tree to the start path; when logged on: the first logon
//     recorded, the sync task list, the start folder, the lock threads, the
//     welcome window on the first logon
//   A pane made while FMSvrFileUIConfiguration::isJustShowFileList is set
//   (a folder picker's) only lists: it skips the after-logon steps (the
//   main pane has run them) and shows the folders marked expanded open.
//   logoff(NO): roots at size 0, "FMRoot", lists and menus emptied; then the
//     service's session ended on a thread of the pane; logoff(YES) (quit)
//     leaves the view and waits at most 1 s for that thread
//   startInitSvrOutlineView(NO): the next start (Connect, Log On, after the
//     forced log-off), the logon window pre-filled
//
// Locks: the pane lock (the base's recursive mutex) guards the tree, the
// contents, the parent node and the current directory; the outline model
// binds copies of the nodes on the GUI thread. No request, wait dialog or
// hand-off to the GUI thread runs under it: folders are listed first, then
// the lock is taken to attach the nodes. bClickSvrPath is an atomic; the
// manual-refresh and manual-action flags are read and written under the
// named locks "ManualRefresh" and "ManualAction".
//
// Paths are compared without regard to case, and "below" means at a "/"
// boundary ("/a/bc" is not below "/a/b").
#include "browser/FMFileUIController.h"
#include "shell/Neighbours.h"

#include <PathInfo.h>
#include <SearchConditionInfo.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class LoopWork;

namespace server {

class FMSvrFileManager;
class ShowSearchWindowController;

class FMSvrFileUIController : public browser::FMFileUIController, public ::FMSvrFileUIController {
    Q_OBJECT
public:
    explicit FMSvrFileUIController(std::shared_ptr<FMSvrFileManager> manager = nullptr, QObject* parent = nullptr);
    // Waits at most 1 s for a log-off thread; one still running is left
    // alone (never destroyed).
    ~FMSvrFileUIController() override;

    // ---- start-up
    void awakeFromNib() override;
    void startInitSvrOutlineView(bool autoLogon) override;
    // The current directory's tree, the logon and the after-logon steps.
    void initOutlineProc() override;
    void initOutlineProc(const QString& path) override;
    void openByDefaulLogOnPath();
    // Opens a folder level by level from its root (rootSelectIndex nonzero
    // for a share path).
    void initPath(const QString& path, int rootSelectIndex);
    // The row of the wanted root among the two root rows.
    int getRightRootIndex(bool share);
    // The status line under the list: the permission of a share below 6,
    // and a folder whose last listing was cut at the count one listing
    // returns.
    void showPathPermission(const QString& path);
    // The permission's text ("" for none).
    static QString pathPermissionText(const QString& path);
    // The cut listing's text: the folder, by the name the pane shows it
    // under, shows only its first shownItems items ("" when its last listing
    // was whole, or the count is not known: -1).
    static QString listingCutText(const QString& path, qsizetype shownItems);
    // The rows the pane shows of the folder: the current folder's, else its
    // loaded children's, else the items the path tree would show; -1 when
    // the folder cannot be listed.
    qsizetype shownItemCount(const QString& path);
    void initHeaderCellTitel();  // spelling kept
    // Made while panes only list their files (a picker's pane).
    bool isJustShowFileList() const { return m_isJustShowFileList; }
    // Lists the folders marked expanded, from the roots down, and shows them
    // open (GUI thread).
    void loadExpandedFolders();
    QStringList headerCellTitles() const { return m_headerTitles; }

    // The selection changed: unless the pane only lists folders for a
    // picker, the server pane has the focus (not when the pane cleared the
    // selection itself) and the action menu follows.
    void outlineViewSelectionDidChange() override;

    // ---- navigation
    void openFolder(const QString& path) override;
    // 0 shares, 1 publishes.
    void displayShareUI(int type) override;
    bool populateByPath(const QString& path) override;
    void reLoadLogItems(bool isBack) override;
    // Whether the share table is shown instead of the outline.
    bool isShareTableShown() const { return m_shareTableShown; }
    ::FMShareUIController* shareUIController() const { return m_shareUIController.get(); }
    void refreshPathMenu() override { browser::FMFileUIController::refreshPathMenu(); }

    // ---- log-off
    void logoff(bool quitting) override;
    // The log-off thread's body: ends the session of that generation.
    static void logOffProc(quint64 generation);
    // Waits up to ms for the last log-off thread; true when none runs.
    bool waitForLogOff(int ms);
    void clearAllThread() override;

    // ---- look-ups (server rules: the base root by "//", no case)
    std::shared_ptr<FileAttributeNode> findAttributeFromContents(const QString& path, bool needRecur) override;
    // Attaches listed children to a folder under the pane lock; a folder the
    // tree held before the listing and has lost since is skipped.
    void attachChildren(const std::shared_ptr<FileAttributeNode>& folder, const FileAttributeNodes& children,
                        bool wasInTree);
    // Whether the node stands in the tree now (a root, or found below one).
    bool isInTree(const std::shared_ptr<FileAttributeNode>& node);

    // ---- flags
    void setBClickSvrPath(bool value) override { m_clickSvrPath.store(value); }
    bool bClickSvrPath() const { return m_clickSvrPath.load(); }
    void setManualRefresh(bool value);
    bool getManualRefresh();
    void setManualAction(bool value);
    bool getManualAction();
    QString folderPathLog() const;
    // The folder just created by the user.
    void setFolderPathLog(const QString& path);
    QString refreshPath() const;
    void setRefreshPath(const QString& path);

    // ---- the shell's interface
    bool isPathOfRecycle() override;
    std::shared_ptr<::FMSvrFileManager> svrFileManager() override;
    std::shared_ptr<FMSvrFileManager> manager() const { return m_manager; }
    void updateLockIcon(const QString& folderPath) override;
    // The shown list again from the tree (the roots at "FMRoot"), on the GUI
    // thread.
    void reloadSvrListItemsEx() override;

    // ---- tree upkeep (FMSvrFileUIController+Upkeep.cpp)
    //
    // The path tree's changes patch the nodes the pane holds; the list
    // follows through the change queue (the change thread posts
    // reloadSvrListItemsEx to the GUI thread). Patches run on the thread that
    // changed the tree, under the pane lock, and never touch the model.
    // Adds, removes and renames patch the shown folder and every folder of
    // the loaded tree expanded in place (or collapsed again with its children
    // loaded), and the folders above the item that the pane holds, the
    // storage's row at the top among them, take their sizes from the path
    // tree; folders whose children were never loaded are loaded when opened.
    // A refresh and addFileToContents work anywhere in the loaded tree.
    //
    // A folder and the levels below it that the pane has loaded or expanded,
    // compared with the path tree's listing level by level: each level is
    // listed first, then applied under the pane lock (a folder removed
    // meanwhile is skipped; a failed listing keeps its rows).
    void refreshItemsByPath(const QString& path);
    // The folders the pane holds from the root down to `folderPath` (itself
    // included) take their sizes from the path tree's records; their rows
    // follow. For changes the tree made without a notice (a delete, the
    // recycle bin's new figure).
    void refreshFolderSizes(const QString& folderPath);
    void deleteItemsFromContent(const QStringList& paths);
    // Removes the paths of `paths` found below the node (taken out of the
    // list as they are found); folders above a removed item get their size
    // from the path tree. True when a node was removed or took a new size.
    bool recurDeleteItems(QStringList& paths, const std::shared_ptr<FileAttributeNode>& node);
    void addItemsToContent(const PathInfoArray& records);
    // Adds a record into its folder when the pane shows it or holds it
    // expanded (an item of that name is updated); with expandParent only into
    // a folder whose children are loaded.
    void addFileToContentsEx(const PathInfo& record, bool expandParent);
    // The same without a change queued for a new node.
    void addFileToContentsWithoutNotification(const PathInfo& record, bool expandParent);
    // Adds a record anywhere in the loaded tree (the folder picker's
    // "FMRoot" too).
    void addFileToContents(const PathInfo& record, bool expandParent);
    void renameFileFromContents(const QString& oldPath, const QString& newName);
    // GUI thread: the record the file manager created for the user is added,
    // selected and its name opened for editing.
    void reloadSvrListItemsWithPathInfo(const PathInfo& record);
    // The shown folder's path joined with a free new-folder name.
    QString getNewFolderpath();

    // ---- actions
    void newFolderAction() override;
    void refreshAction() override;

    // ---- opening items; editing through the local cache
    // (FMSvrFileUIController+Edit.cpp)
    //
    // A double-click opens a folder in the pane (refreshed first when its
    // listing is older than "AutoRefreshTime") and a file through its copy in
    // the local cache (ServerCachePath.h): downloaded (task mode 2) when
    // missing or untouched while the server's is newer, opened and locked
    // when in step, else the conflict dialog decides.
    void doubleClickAction() override;
    void openByRowIndex(int row) override;
    void checkCacheFile(const QString& serverPath, const QString& cachePath);
    // Whether the copy still has the time it had when last in step with the
    // server (within "IgnoreTimeSpan", or one hour apart within it).
    static bool isLocalFileSame(const QString& localPath, const QDateTime& oldModifyDate);
    void checkNeedToRefesh(const QString& folderPath);  // spelling kept
    void autoRefreshPath(const QString& folderPath);
    // ---- menus, permission rules and item operations
    // (FMSvrFileUIController+Menus.cpp, +Actions.cpp, +DragDrop.cpp)
    //
    // The level of a selection is the lowest truncated permission of its
    // items (6.5 is held as 6), 0 as soon as one is "/", "//" or lies in the
    // recycle bin, 7 without items. The context menu is built before it
    // pops up (its tests may open the path tree's wait dialog); the action
    // menu follows the selection, on the GUI thread.
    float getSelectPermission() override;
    // One item whose path the path tree knows (looked up with progress):
    // selectedFilePath and selectedFilePermission are set; YES for a file.
    bool canShowFileHistory();
    // One file: its path in selectedFilePath and its lock state (0 to 3);
    // otherwise 3 (no lock item).
    int canShowLockMenu();
    static bool isRecycleBin(const QString& path);
    static bool isRecycleDeleteExtension(const QString& path);
    QString selectedFilePath() const;
    void setSelectedFilePath(const QString& path);
    int selectedFilePermission() const { return m_selectedFilePermission.load(); }
    bool bUpgrade() const { return m_bUpgrade; }
    void menuNeedsUpdate() override;
    void refreshMenuStatusForNoSelection() override;
    void refreshMenuStatusForSingleSelection() override;
    void refreshMenuStatusForMutilitySelection() override;
    // From any thread; the work runs on the GUI thread.
    void refreshActionMenu() override;
    void addActionMenuItemName() override;
    void changeLockMenuItemStatus();
    void changeLockMenuItemAction(bool lock);
    // After a lock or an unlock from the action menu's lock item (tag
    // 1011): the item offers the other command.
    void checkPopUpButtonLockMenu(const browser::FMMenuItem* sender);
    bool runMenuAction(const QString& action) override;
    // Runs an action menu item by its field name ("lockMenuItem", ...).
    bool runActionMenuItem(const QString& field);

    // The tests the menus, the toolbar and the main menu ask.
    bool canCopy() override;
    bool canPaste() override;
    bool canDelete() override;
    bool canShare() override;
    bool canPublish() override;
    bool canSynchronize() override;
    bool canRename() override;

    // Item operations.
    void copyAction() override;
    void pasteAction() override;
    void deleteAction();
    void emptyRecycleBinAction();
    void renameAction() override;
    // 4 without items; else the delete question (with the setting button).
    int promptBeforeDelete(const FileAttributeNodes& items, bool isMoveToTrash) override;
    // A Yes/No box (style 2), or Yes/No/Setting (style 5) whose Setting opens
    // the options page, reads the settings again and answers 4.
    int promptWithSetting(const QString& message, bool isShowSettingBtn);

    // Commands of the menus.
    void createSyncAction() override;
    void syncAction() override;
    void restoreSyncFilesAction() override;
    void lockAction(const browser::FMMenuItem* sender = nullptr);
    void UnlockAction(const browser::FMMenuItem* sender = nullptr);
    void downloadAction();
    void shareAction() override;
    void publishAction() override;
    void manageShareAction();
    void managePublishAction();
    void copyPublishURLAction();
    // The clicked row's path; without a clicked row (a command of the main
    // menu), the one selected row's; null when neither names one row.
    QString getServerSelectedPath() override;

    // Not a root, outside the recycle bin, not the encrypted folder, and at
    // level 6 or more.
    bool isRenamableItem(const FileAttributeNode& node);
    // In-place rename: whether the column's cell of the item may be edited
    // (the focus mark first), and the name typed.
    bool outlineViewShouldEditTableColumn(const QString& identifier, const std::shared_ptr<FileAttributeNode>& item);
    bool outlineViewSetObjectValue(const std::shared_ptr<FileAttributeNode>& node, const QString& name) override;

    // Drag and drop. A drag out carries the server pane's marker, the paths
    // (one a line) and, as text, the paths as an XML property list. Drops
    // come from this outline (moves), the local pane or other programs
    // (file URLs: uploads).
    QMimeData* outlineViewWriteItems(const FileAttributeNodes& items) override;
    bool outlineViewValidateDrop(const QMimeData* data, int row, bool fromThisOutline) override;
    bool outlineViewAcceptDrop(const QMimeData* data, int row, bool fromThisOutline, Qt::DropAction action) override;
    // A drag of server items ended in a local folder: they are downloaded
    // there. Names are never promised (an empty list); a dragged name that
    // could climb out of the destination ("", ".", "..", "/" or NUL inside)
    // is refused and its item left out.
    QStringList outlineViewNamesOfPromisedFilesDroppedAtDestination(const QString& destination,
                                                                    const FileAttributeNodes& items);
    void outlineViewItemDidExpand(const QModelIndex& index) override;
    void outlineViewItemDidCollapse(const QModelIndex& index) override;
    // The name cell's icon: the folder icon, "http://" files the address
    // image, files their type's icon with the lock mark of their state
    // (read from the lock list, no request).
    QString cellIconName(const FileAttributeNode& node);

    // ---- remote shortcuts, item information, version history and the
    // recycle bin's restore (FMSvrFileUIController+RemoteShortcut.cpp,
    // +Info.cpp, +Restore.cpp, +History.cpp)
    //
    // A remote-shortcut file to the clicked folder (getServerSelectedPath),
    // uploaded into it under a name its children do not have (ignoring
    // case); the file is made in a temporary folder, never in the cache
    // mirror. No clicked row, a file's row, or a folder that cannot be
    // listed: nothing.
    void createRemoteShortcutMenuCurrentPath() override;
    // Get Info on the first item to operate on, else the shown folder: the
    // virtual-folder window or the item window (FileInfoUIController.h).
    void getInfoAction();
    // Restore of the clicked row of the recycle bin, on a worker under the
    // wait dialog: a marked item ("recycleDeleteExtension") goes back to its
    // place; an unmarked folder is walked for the marked items below it. The
    // worker's last step lists the own storage again with its notice, so
    // that every folder the pane holds loaded shows what went back to it
    // (no reply names where an item went) and the bin's rows follow its
    // listing.
    void restoreRecycleBinAction();
    // The worker: "restorePath" in, "RestoreRet" out (a marked item only).
    static void restoreRecycleBinFilesProc(QThread* self, QVariantMap& info);
    // Breadth first; a cancel of the dialog ends it before the next item or
    // level; a folder that cannot be listed is skipped.
    static void recursiveRecycleBinFolder(LoopWork& work, const QString& folder);
    // "Restoring" with the kind's word and the path.
    static QString restoringMsg(bool folder, const QString& path);
    // The version-history window of selectedFilePath (set by the History
    // test), run modally (FileHistoryViewController.h); the window's bUpgrade
    // is kept, and after its settings button PromptRefresh follows 1.0 s
    // later.
    void fileHistoryAction();
    // Asks whether to read the account's settings again ("GetNewUserInfo"
    // after an upgrade page, else "promptRefresh"); Refresh runs
    // PromptRefreshProc under the wait dialog.
    void PromptRefresh();
    // The worker: after an upgrade page the account logs on again (the
    // re-logon of a changed account: trees, shares, balance), else the
    // account balance is read again.
    void PromptRefreshProc(QThread* self, bool upgrade);

    // ---- search (FMSvrFileUIController+Search.cpp)
    //
    // The Search command: the conditions dialog, the pages of hits on a
    // worker under the wait dialog, the results window, the pick opened.
    void searchAction();
    // The worker's body: the pages of hits into the results window.
    void searchProc(SearchConditionInfo condition);
    // Opens a pick (nil: nothing): its folders level by level from the
    // root, the levels walked on the back list; a file then opens as a
    // double-click opens it, or, named with a name the service refuses
    // (bServiceName false) or no local file takes, is refused by name.
    void initSearchResult(const QString& path, bool bFolder, bool bServiceName = true);
    // NO for a share path; else whether the path tree knows a folder id for
    // the path (loading the folder's record). The flag is not used.
    bool isMySharedPath(const QString& path, bool bPublish);
    // The results window of the last search; null before one.
    ShowSearchWindowController* pShowSearchResultDlg() const;

Q_SIGNALS:
    // The outline (false) or the share table (true) is to be shown.
    void shareTableShownChanged(bool shown);
    // The shown rows are to be drawn again (their lock marks).
    void rowsNeedRedraw();

protected:
    bool pathsEqual(const QString& a, const QString& b) const override {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    }

private:
    // Menus: the level of the shown folder (0 at "FMRoot").
    float shownFolderLevel();
    // The items to operate on (the clicked row, else the selection).
    FileAttributeNodes operateItems();
    // The node of getServerSelectedPath; null when there is none.
    std::shared_ptr<FileAttributeNode> chosenNode() const;
    // The folder a drop on the row goes into (a file row: its folder row);
    // null when there is none.
    std::shared_ptr<FileAttributeNode> svrDropTarget(int row);
    void addRecordToShownFolder(const PathInfo& record, bool expandParent, bool notifyNew);
    // The lock list's records of the folder's files asked of the service (on
    // a worker under the wait dialog) where the user may lock: the list holds
    // only the folders asked for since the logon. True when they were asked.
    bool loadLocksOf(const FileAttributeNode& folder);
    // Under the pane lock: the folder that adds, removes and renames below
    // `folderPath` patch (the shown one, or one of the loaded tree expanded
    // in place or with its children loaded); null when the pane holds none.
    std::shared_ptr<FileAttributeNode> patchedFolder(const QString& folderPath);
    // Under the pane lock: the folders of the loaded tree above `path` take
    // their sizes from the path tree's records; a change is queued for the
    // deepest one whose size changed, so that its row follows (the list of
    // the roots is bound again when only a root changed).
    void refreshSizesAbove(const QString& path);
    // The same from the root down to the folder itself.
    void refreshSizesDownTo(const QString& folderPath);
    void showShareTable(bool shown);
    // After a level of initPath: history, current directory, path menu.
    void enterLevel(const QString& path);
    // The after-logon steps of the first load.
    void afterLogon();

    std::shared_ptr<FMSvrFileManager> m_manager;
    std::unique_ptr<::FMShareUIController> m_shareUIController;
    std::atomic<bool> m_clickSvrPath{false};
    // What the History and Lock tests chose (selectedFilePath under m_fieldLock).
    QString m_selectedFilePath = QStringLiteral("");
    std::atomic<int> m_selectedFilePermission{0};
    bool m_bUpgrade = false;
    bool m_bManualRefresh = false;
    bool m_bManualAction = false;
    bool m_shareTableShown = false;
    const bool m_isJustShowFileList;
    mutable std::mutex m_fieldLock;
    QString m_folderPathLog = QStringLiteral("");
    QString m_refreshPath = QStringLiteral("");
    QStringList m_headerTitles;
    // Log-off threads, the last one last: each joined once it has ended; one
    // still running when the pane goes is left to end by itself.
    struct LogOffThread {
        struct Ended {
            std::mutex lock;
            std::condition_variable changed;
            bool ended = false;
        };
        std::thread thread;
        std::shared_ptr<Ended> ended = std::make_shared<Ended>();
        // Whether it ended within ms (0: now); joined when it has.
        bool join(int ms);
    };
    std::vector<LogOffThread> m_logOffThreads;

    // Search: the results window of the last search (GUI thread; the
    // search's worker adds rows while the GUI thread waits for it).
    std::shared_ptr<ShowSearchWindowController> m_pShowSearchResultDlg;
};

}  // namespace server
