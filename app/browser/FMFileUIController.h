#pragma once
// One file-browser pane: the folder shown and the tree of nodes below the
// roots, navigation (opening a folder, the path pop-up, back and forward,
// aliases, refresh), expansion, selection and the items to operate on,
// sorting, the action menu and the history of folders shown.
//
// The pane holds no widget. Its outline is an outline model (FileTreeModel)
// behind a sort proxy and one selection model, which the thin view
// (browser/widgets/FMFileUIView) shows; a row is a visible row of the proxy
// (expanded rows included), so row numbers need no widget. The view tells
// the pane the row clicked for a context menu or a double-click, and the
// pane asks the view through signals to expand rows, edit a name and show
// its buttons' states.
//
// Nodes change under the pane lock (a recursive mutex with a count of how
// deep it is held); the model follows at bind (a new folder) and rebind
// (a reload). Local paths are compared exactly (Linux folders may hold "a"
// and "A"); the server pane, which derives from this class, compares
// without case (pathsEqual).
//
// Large folders are listed on a worker while the GUI thread waits in a
// local event loop that leaves out user input (repaints and timers go on).
#include "browser/FMFileManagerDelegate.h"
#include "browser/FMFileManagerProtocol.h"
#include "browser/FMMenu.h"
#include "browser/FileTreeModel.h"

#include "shell/Neighbours.h"

#include <ManagerSCEvent.h>

#include <QItemSelectionModel>
#include <QMimeData>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace browser {

class FMFileUIController : public QObject,
                           public virtual ::FMFileUIController,
                           public FMFileManagerDelegate,
                           public getModifyPathByWatchProtocol {
    Q_OBJECT
public:
    // The pane and its file manager (not owned; it outlives the pane's use).
    explicit FMFileUIController(FMFileManagerProtocol* manager, QObject* parent = nullptr);
    ~FMFileUIController() override;

    // Start: the start folder, the manager's delegate, segments and menus;
    // the first tree is loaded on the next turn of the event loop.
    virtual void awakeFromNib();
    // Loads the first tree (FMFileManagerProtocol::initOutlineByPath).
    virtual void initOutlineProc(const QString& path);

    // ---- the shell's interface
    QVariantMap getItemsToOperate(FileAttributeNodes& items) override;
    void saveHistoryPath(bool local, const QString& path) override;
    QItemSelectionModel* treeControll() const override { return m_selection; }
    std::shared_ptr<FileAttributeNode> parentNode() const override;
    bool isRootPathSelected() override;
    bool doPathsHaveWritePrivilege() override;
    bool canShare() override;
    bool canPublish() override;
    bool canCopy() override;
    bool canPaste() override;
    bool canDelete() override;
    virtual bool canRename();
    virtual bool canSynchronize();
    QObject* outlineViewCtrl() const override { return m_outlineView; }
    QString currentDirectory() const override;
    // Pastes the file clipboard into the clicked row's folder, else the
    // shown folder (locked).
    void pasteAction() override;
    // Makes a sync task of the first item, after the warning.
    void createSyncAction() override;
    // A remote-shortcut file to the server item on the desktop, named after
    // the item and unique there (ignoring case); nil does nothing, and a
    // failure is only logged (FMFileUIController+RemoteShortcut.cpp).
    void createRemoteShortcutOnDesktop(const QString& serverPath) override;
    // Stops the change thread (at its next check).
    void clearAllThread() override;
    // Stops the folder monitor and its watch.
    void stopMonitorThread() override;
    QThread* processUIChangeThread() const override;
    void setCurrentContents(const FileAttributeNodes& contents) override;
    void setBClickSvrPath(bool value) override { m_bClickSvrPath = value; }
    FMFileManagerProtocol* fileManager() override { return m_fileManager; }
    // The watcher's events, on the GUI thread (queued, applied in slices).
    void pathMonitorWatchDelegate(const SCMonitorEventClass& event) override;

    // ---- the file manager's delegate
    FileAttributeNodes rootContents() const override;
    void setRootContents(const FileAttributeNodes& contents) override;
    void setCurrentDirectory(const QString& path) override;
    void setParentNode(const std::shared_ptr<FileAttributeNode>& node) override;
    std::shared_ptr<FileAttributeNode> findAttributeFromContents(const QString& path, bool needRecur) override;
    void deleteFileFromContents(const QString& path) override;
    void reloadListItemsEx() override;
    void bestSelectAfterDelete(const QVariantMap& itemDict) override;
    void removeAllMenuItems(FMMenu* menu) override;
    // A shown or expanded folder compared with the disk; the differences are
    // applied at once, then the list is reloaded once.
    void refreshItemByPath(const QString& path) override;
    void recurSetNewPath(const std::shared_ptr<FileAttributeNode>& node, const QString& oldParentPath,
                         const QString& newParentPath) override;
    // The folder monitor: the watcher with the pane as its delegate.
    void startMonitorThread() override;

    // ---- the shown content
    FileAttributeNodes currentContents() const;
    std::shared_ptr<FileAttributeNode> currentAttributes() const { return m_currentAttributes; }
    // The node below a root; null for a nil node, no children, or a path not
    // below the node.
    std::shared_ptr<FileAttributeNode> recurFindAttributeByPath(const std::shared_ptr<FileAttributeNode>& node,
                                                                const QString& path);
    // The visible row of a path, from the last row up; -1 when none.
    int findRowIndexByPath(const QString& path) const;
    bool isInFileUIList(const QString& path) const;
    // Whether a is b or lies below it (by tree rows).
    static bool treeNode(const QModelIndex& a, const QModelIndex& isDescendantOfNode);
    // The rows that lie below no other row of the list, in their order.
    QModelIndexList filterParentNode(const QModelIndexList& rows) const;
    void reloadListItems();
    void removeAllSelections();
    QString getNewFolderName();
    QString getNewFolderNameEx(const std::shared_ptr<FileAttributeNode>& node);
    QString getNewFolderpath();
    QString getNewFileName(const QString& name);

    // ---- rows (visible rows of the proxy, expanded ones included)
    QModelIndexList visibleRows() const;
    int numberOfRows() const;
    QModelIndex rowIndex(int row) const;
    std::shared_ptr<FileAttributeNode> nodeAtRow(int row) const;
    QList<int> selectedRows() const;
    void selectRow(int row, bool extend = false);
    // The row the user clicked for a context menu or a double-click (-1:
    // none); the view sets it and clears it after. It is kept as the row's
    // index, so that a reload while the menu is open (rows added or removed
    // above it) leaves it on the same item; a row that went answers -1.
    void setClickedRow(int row);
    int clickedRow() const;

    // ---- navigation
    virtual void openByRowIndex(int row);
    virtual void doubleClickAction();
    void openAction();
    // Shows a folder; false when it is gone (its history entries go too).
    virtual bool populateByPath(const QString& path);
    void pathPopButtonClickedAction(const QString& path);
    void refreshPathMenu();
    void removeFromPathMenu(const QString& path);
    void segmentAction(int segment);
    void addRaliasContent(const QString& path);
    virtual void refreshAction();
    QStringList getCurrentExpandPath();
    void recurExpandItems();
    void recurExpandItemsEx(QStringList paths);

    // ---- expansion (the view's expanded and collapsed signals, proxy indexes)
    virtual void outlineViewItemDidExpand(const QModelIndex& index);
    virtual void outlineViewItemDidCollapse(const QModelIndex& index);

    // ---- sorting by "Name", "DataModified", "Size", "Kind"
    void arrangeByColumnIdentifier(const QString& identifier);
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const;

    // ---- history
    void addToBackForwardArray(const QString& path, bool isBack);
    virtual void reLoadLogItems(bool isBack);
    void deleteLogDirectory(const QString& path);
    void updateLogDirectory(const QString& oldPath, const QString& newPath);
    QString loadHistoryPath(bool local);
    // The history file of a pane ("LocHistoryPath.txt", "SerHistoryPath.txt").
    static QString historyFilePath(bool local);
    // Copies taken under the pane lock (the server pane's notices change the
    // lists on the thread that made the change).
    QStringList backLogArray() const;
    QStringList forwardLogArray() const;
    bool isSegmentEnabled(int segment) const { return segment == 0 ? m_backEnabled : m_forwardEnabled; }

    // ---- the context menu (the clicked row, else the selection)
    // The context menu is about to show: rebuilt for the clicked row.
    virtual void menuNeedsUpdate();
    // The action button: rebuilt for the selection, without a clicked row.
    void actionButtonAction();
    virtual void refreshMenuStatusForNoSelection();
    virtual void refreshMenuStatusForSingleSelection();
    virtual void refreshMenuStatusForMutilitySelection();
    FMMenu& rightClickMenu() { return m_rightClickMenu; }
    // Runs a menu entry's action by its name ("newFolderAction", ...);
    // false for a name the pane does not know.
    virtual bool runMenuAction(const QString& action);

    // The name typed in a row's name cell: renames the item (a "/" becomes
    // ":"); a sync refusal puts the name back unless only the letter case
    // changed. False while a change is applied.
    virtual bool outlineViewSetObjectValue(const std::shared_ptr<FileAttributeNode>& node, const QString& name);

    // The name cell of every row is editable (the model's flags say which
    // cells are).
    bool outlineViewShouldEditTableColumn() const { return true; }
    // The selection changed: the focus mark (unless the pane cleared the
    // selection itself), then the action menu.
    virtual void outlineViewSelectionDidChange();

    // ---- drag and drop (the view hands over its drag events; a row is a
    // visible row, -1 between rows or below the last)
    //
    // A drag of these nodes starts: after filterParentNode, the marker
    // "application/x-vlm-fmlocoutlinedragboard" and the items as file URLs;
    // null (no drag) when a root is among them. The nodes are kept as
    // draggedNodes until the next drag.
    virtual QMimeData* outlineViewWriteItems(const FileAttributeNodes& items);
    // Whether a drop on the row would be taken; fromThisOutline: the drag
    // started in this pane's outline.
    virtual bool outlineViewValidateDrop(const QMimeData* data, int row, bool fromThisOutline);
    // Carries out a drop: items of this outline move (locked, the watch
    // stopped), items of another local outline move, server items download
    // into the target, another program's local files move or copy by the
    // action. False when the drop is refused.
    virtual bool outlineViewAcceptDrop(const QMimeData* data, int row, bool fromThisOutline, Qt::DropAction action);
    FileAttributeNodes draggedNodes() const;
    // Whether the data is that of the drag this pane started last (alive
    // only while that drag runs).
    bool isOwnDragData(const QMimeData* data) const { return data && data == m_dragData.data(); }

    // ---- actions (on getItemsToOperate's items)
    virtual void newFolderAction();
    void duplicateAction();
    void compressAction() override;
    void decompressAction() override;
    void makeAliasAction() override;
    virtual void copyAction();
    void pasteToParentNode(const std::shared_ptr<FileAttributeNode>& node);
    void moveItemToTrashAction();
    virtual void renameAction();
    void getInfoAction();
    void uploadAction();
    virtual void shareAction();
    virtual void publishAction();
    virtual void syncAction();
    virtual void restoreSyncFilesAction();
    // Open: the clicked row (doubleClickAction), else the selection.
    void openMenuAction();
    void arrangeByNameAction();
    void arrangeByDateModifiedAction();
    void arrangeBySizeAction();
    void arrangeByKindAction();
    // The view's search, history and view-as entries: nothing here.
    void searchAction() {}
    void fileHistoryAction() {}
    void viewAsIconsAction() {}
    void viewAsListAction() {}
    void viewAsColumnsAction() {}

    // ---- menus
    FMMenu& pathMenu() { return m_pathMenu; }
    FMMenu& actionMenu() { return m_actionMenu; }
    virtual void addActionMenuItemName();
    virtual void refreshActionMenu();
    // Whether the pane applies a tree change (the user's actions wait).
    bool isUIReloading() const { return m_isUIReloading; }
    void setIsUIReloading(bool value) { m_isUIReloading = value; }

    // ---- the outline
    FileTreeModel& model() { return m_model; }
    FileTreeSortProxy& proxy() { return m_proxy; }
    void setOutlineView(QObject* view) { m_outlineView = view; }
    std::recursive_mutex& paneLock() const { return m_lock; }

    // ---- the change queue (records keyed by the constants below; nodes as
    // QVariants of std::shared_ptr<FileAttributeNode>)
    //
    // A pane that runs a change thread (the server pane) leaves its changes
    // to it. A pane that has never started one (the local pane) applies its
    // own changes at once: a queued call on the GUI thread takes each out,
    // applies it (dealWtihUIChangeProcEx) and reloads the list once, so the
    // queue does not grow.
    static const QString kMsgType, kMsgAdd, kMsgDelete, kMsgRename, kParetNode, kFileNode, kOrignalPathKey;
    // Queues a change unless one about the same "fileNode" path is queued (a
    // change without a node is never a duplicate).
    void addChangedInfo(const QVariantMap& change);
    // An add change for each listed child the folder's dictionary lacks.
    void addChangedAboutCreate(const std::shared_ptr<FileAttributeNode>& folder);
    void addChangedAboutCreateEx(const std::shared_ptr<FileAttributeNode>& folder,
                                 const std::shared_ptr<FileAttributeNode>& item);
    void addChangedAboutDelete(const std::shared_ptr<FileAttributeNode>& folder,
                               const std::shared_ptr<FileAttributeNode>& item);
    void addChangeAboutDeleteEx();
    void addChangedAboutReNameEx();
    // The oldest change, taken out (empty when none); counts the queue first.
    QVariantMap getFirstChangedInfo();
    void removeChangedInfo(const QVariantMap& change);
    bool hasSameParentChangedInfo(const std::shared_ptr<FileAttributeNode>& node);
    qint64 changedInfoCount() const;
    int queuedChangeCount() const;
    // The server pane applies queued changes; here nothing.
    virtual void dealWtihUIChangeProc(const QVariantMap&) {}
    virtual void addChangedAboutReName(const QString&, const QString&) {}
    // The change thread: one at a time, never destroyed while it runs.
    void startProcessChangeThread();
    void stopProcessChangeThread();
    // Applies one change to the tree at once (under the pane lock); the view
    // follows at the next reload.
    bool dealWtihUIChangeProcEx(const QVariantMap& change);

    // ---- the folder monitor (GUI thread)
    //
    // The watcher's events queue up and are applied on the GUI thread in
    // slices of about 10 ms; nothing is applied while the pane lock is held
    // (a locked action's message box runs a nested event loop) or a listing
    // runs, and the slices go on once both are over. Idle, nothing runs.
    void monitorCurrentPath(const QString& path);
    // Watches a folder; a folder watched again after a stop is compared with
    // the disk once (what changed while nobody watched).
    void startWatchEvent(const QString& path);
    void stopWatchEvent();
    void addMonitorArray(const SCMonitorEventClass& event);
    void clearAllMinitorArray();
    std::optional<SCMonitorEventClass> getMonitorEventClass();
    int queuedEventCount() const;
    // The folder watched now (empty: none).
    QString watchedPath() const { return m_watchedPath; }
    // Applies one event; whether it was about the folder shown.
    bool switchEventClass(const SCMonitorEventClass& event);
    std::shared_ptr<FileAttributeNode> findMonitorAttributeFromContents(
        const QString& path, const std::shared_ptr<FileAttributeNode>& parent);
    static bool hidePath(const QString& path);
    // How many list reloads were asked for (one waiting reload runs once).
    int listReloadRequests() const { return m_listReloadRequests; }

    // Runs work on a worker while the GUI thread waits in a local event loop
    // without user input; inline without an application or off the GUI thread.
    static void runListing(const std::function<void()>& work);

Q_SIGNALS:
    // The view expands a row (a proxy index).
    void expandRequested(const QModelIndex& index);
    // The view starts editing the name of a row.
    void editRequested(const QModelIndex& index);
    // Back and forward, the path pop-up, the sort column's indicator.
    void segmentsChanged();
    void pathMenuChanged();
    void sortChanged(int column, Qt::SortOrder order);

protected:
    // Equal paths by the pane's case policy (exact here).
    virtual bool pathsEqual(const QString& a, const QString& b) const { return a == b; }
    // The path, or a path below it ("/" boundary), by the pane's policy.
    bool isPathOrBelow(const QString& path, const QString& folder) const;
    // What the change thread posts: the server pane's list reload on the GUI
    // thread (tests count the posts).
    virtual void postChange();
    // A list reload (reloadListItemsEx) posted to the GUI thread, once while
    // one waits (tests count the requests).
    virtual void requestListReload();
    bool waitForChange();
    void processUIChangeThreadProc();
    // The tree is busy: the pane lock is held or a listing runs.
    bool isTreeBusy() const;
    // Runs a listing on a worker (runListing); the monitor waits meanwhile.
    void listOnWorker(const std::function<void()>& work);
    // The monitor's and the local queue's work, resumed when the tree is free.
    void resumeDeferredWork();
    // The shown folder compared with the disk once, in the monitor's turn.
    void reconcileLater(const QString& path);
    void scheduleMonitorSlice();
    void runMonitorSlice();
    void scheduleLocalChanges();
    void applyLocalChanges();
    bool addMonitorNode(const QString& path, const std::shared_ptr<FileAttributeNode>& parent);
    bool renameMonitorNode(const std::shared_ptr<FileAttributeNode>& node, const QString& oldPath,
                           const QString& newPath, const std::shared_ptr<FileAttributeNode>& parent);
    // The folder a drop on the row goes into; null when refused (a root row,
    // a file row without a parent row, "FMRoot").
    std::shared_ptr<FileAttributeNode> dropTarget(int row) const;
    // Items of this outline moved into the target (locked, the watch off).
    bool moveDraggedNodes(const std::shared_ptr<FileAttributeNode>& target);
    // Local items moved or copied into the target (locked, the watch off).
    bool dropLocalPaths(const QStringList& paths, const std::shared_ptr<FileAttributeNode>& target, bool move);
    // The items to operate on without their dictionary (none quickly).
    FileAttributeNodes itemsToOperate();
    QStringList pathsToOperate();
    // The item the one-item menu describes: the clicked row's, else the
    // first selected row's.
    std::shared_ptr<FileAttributeNode> menuItemNode() const;
    // The folder holding a row's item: its parent row's node, else the
    // shown folder's.
    std::shared_ptr<FileAttributeNode> folderOfItem(const std::shared_ptr<FileAttributeNode>& item) const;
    // Applies a file operation to each item; a success queues a create
    // change for the folder holding it.
    void operateOnItems(const std::function<bool(const QString&)>& operation, bool locked);
    // The view shows the current contents again (a new folder).
    void bindCurrent();
    void setSegments(bool back, bool forward);

public:
    // The pane lock, counted (the monitor applies nothing while it is held).
    class Locker {
    public:
        explicit Locker(const FMFileUIController& pane);
        ~Locker();

    private:
        const FMFileUIController& m_pane;
    };

protected:
    FMFileManagerProtocol* m_fileManager;
    mutable std::recursive_mutex m_lock;
    mutable std::atomic<int> m_lockDepth{0};
    QString m_currentDirectory = QStringLiteral("FMRoot");
    FileAttributeNodes m_rootContents;
    FileAttributeNodes m_currentContents;
    std::shared_ptr<FileAttributeNode> m_parentNode;
    std::shared_ptr<FileAttributeNode> m_currentAttributes;
    QStringList m_backLogArray, m_forwardLogArray;
    bool m_backEnabled = false, m_forwardEnabled = false;
    std::atomic<bool> m_isUIReloading{false};
    bool m_bClickSvrPath = false;
    std::atomic<bool> m_stopDealWithChange{false};
    QPersistentModelIndex m_clickedIndex;  // the clicked row; invalid: none
    bool m_clearingSelection = false;
    FileAttributeNodes m_draggedNodes;
    QPointer<QMimeData> m_dragData;
    FMMenu m_pathMenu, m_rightClickMenu, m_actionMenu;
    FileTreeModel m_model;
    FileTreeSortProxy m_proxy;
    QItemSelectionModel* m_selection;
    QObject* m_outlineView = nullptr;
    // Per column the direction of its sort prototype; the column sorted.
    Qt::SortOrder m_prototypes[FileTreeModel::ColumnCount] = {Qt::AscendingOrder, Qt::AscendingOrder,
                                                              Qt::AscendingOrder, Qt::AscendingOrder};
    int m_sortColumn = FileTreeModel::NameColumn;

    // Queues `work` for the GUI thread from any thread; it does not run once
    // this pane is gone. The hand-over goes through vlm::postToMainThread,
    // whose ordering the thread sanitizer sees; Qt's queued call to the pane
    // frees its call object inside Qt, where it cannot.
    void postToPane(std::function<void()> work);

    // The change queue and its thread.
    mutable std::mutex m_changedInfoLock;
    std::condition_variable m_changeWake;
    QList<QVariantMap> m_changedInfoArray;
    qint64 m_changedInfoCount = 0;
    QThread* m_processUIChangeThread = nullptr;
    std::atomic<bool> m_changeThreadStarted{false};
    std::atomic<bool> m_localChangesQueued{false};
    // Held while the pane lives: work queued by postToPane runs only then.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
    // The folder monitor.
    std::unique_ptr<ManagerSCEvent> m_pWatchEvent;
    QString m_watchedPath, m_stoppedWatchPath, m_reconcilePath;
    mutable std::mutex m_monitorLock;  // guards m_minitorArray
    std::deque<SCMonitorEventClass> m_minitorArray;
    SCMonitorEventClass m_getEventClass;
    qint64 m_localMonitorCount = 0;
    int m_monitorCounter = 0;
    int m_listingDepth = 0;
    std::atomic<bool> m_bStopMinitorQueue{true};
    std::atomic<bool> m_monitorSliceQueued{false};
    std::atomic<bool> m_workDeferred{false};
    std::atomic<bool> m_listReloadQueued{false};
    int m_listReloadRequests = 0;
};

}  // namespace browser
