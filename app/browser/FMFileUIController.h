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

#include <QItemSelectionModel>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace browser {

class FMFileUIController : public QObject, public virtual ::FMFileUIController, public FMFileManagerDelegate {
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
    // Paste and new sync tasks arrive with the drag and clipboard work.
    void pasteAction() override {}
    void createSyncAction() override {}
    // A remote shortcut is a server pane's item.
    void createRemoteShortcutOnDesktop(const QString&) override {}
    void clearAllThread() override { m_stopDealWithChange = true; }
    void stopMonitorThread() override {}
    QThread* processUIChangeThread() const override { return nullptr; }
    void setCurrentContents(const FileAttributeNodes& contents) override;
    void setBClickSvrPath(bool value) override { m_bClickSvrPath = value; }
    FMFileManagerProtocol* fileManager() override { return m_fileManager; }
    void pathMonitorWatchDelegate(const SCMonitorEventClass&) override {}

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
    void refreshItemByPath(const QString&) override {}
    void recurSetNewPath(const std::shared_ptr<FileAttributeNode>& node, const QString& oldParentPath,
                         const QString& newParentPath) override;
    void startMonitorThread() override {}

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
    // none); the view sets it and clears it after.
    void setClickedRow(int row) { m_clickedRow = row; }
    int clickedRow() const { return m_clickedRow; }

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
    void outlineViewItemDidExpand(const QModelIndex& index);
    void outlineViewItemDidCollapse(const QModelIndex& index);

    // ---- sorting by "Name", "DataModified", "Size", "Kind"
    void arrangeByColumnIdentifier(const QString& identifier);
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const;

    // ---- history
    void addToBackForwardArray(const QString& path, bool isBack);
    void reLoadLogItems(bool isBack);
    void deleteLogDirectory(const QString& path);
    void updateLogDirectory(const QString& oldPath, const QString& newPath);
    QString loadHistoryPath(bool local);
    // The history file of a pane ("LocHistoryPath.txt", "SerHistoryPath.txt").
    static QString historyFilePath(bool local);
    QStringList backLogArray() const { return m_backLogArray; }
    QStringList forwardLogArray() const { return m_forwardLogArray; }
    bool isSegmentEnabled(int segment) const { return segment == 0 ? m_backEnabled : m_forwardEnabled; }

    // ---- menus
    FMMenu& pathMenu() { return m_pathMenu; }
    FMMenu& actionMenu() { return m_actionMenu; }
    void addActionMenuItemName();
    void refreshActionMenu();
    // Whether the pane applies a tree change (the user's actions wait).
    bool isUIReloading() const { return m_isUIReloading; }
    void setIsUIReloading(bool value) { m_isUIReloading = value; }

    // ---- the outline
    FileTreeModel& model() { return m_model; }
    FileTreeSortProxy& proxy() { return m_proxy; }
    void setOutlineView(QObject* view) { m_outlineView = view; }
    // How deep the pane lock is held on any thread (0: free).
    int lockDepth() const { return m_lockDepth.load(); }
    std::recursive_mutex& paneLock() const { return m_lock; }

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
    // The items to operate on without their dictionary (none quickly).
    FileAttributeNodes itemsToOperate();
    // The view shows the current contents again (a new folder).
    void bindCurrent();
    void setSegments(bool back, bool forward);
    // The pane lock, counted.
    class Locker {
    public:
        explicit Locker(const FMFileUIController& pane);
        ~Locker();

    private:
        const FMFileUIController& m_pane;
    };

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
    bool m_isUIReloading = false;
    bool m_bClickSvrPath = false;
    std::atomic<bool> m_stopDealWithChange{false};
    int m_clickedRow = -1;
    FMMenu m_pathMenu, m_rightClickMenu, m_actionMenu;
    FileTreeModel m_model;
    FileTreeSortProxy m_proxy;
    QItemSelectionModel* m_selection;
    QObject* m_outlineView = nullptr;
    // Per column the direction of its sort prototype; the column sorted.
    Qt::SortOrder m_prototypes[FileTreeModel::ColumnCount] = {Qt::AscendingOrder, Qt::AscendingOrder,
                                                              Qt::AscendingOrder, Qt::AscendingOrder};
    int m_sortColumn = FileTreeModel::NameColumn;
};

}  // namespace browser
