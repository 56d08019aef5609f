/*
 * Drives the pane that lists server folders, from the first load and the logon through navigation
 * to the log-off. Navigation writes the current directory, parent node, contents and back/forward
 * lists under the pane's Locker, runs listings through runListing with that lock released, and
 * then binds the model. Start-up goes from awakeFromNib through a posted initOutlineProc, which
 * fetches the roots, logs on if needed, walks to the start folder and ends in afterLogon. Log-off
 * resets the pane first and leaves the server call to a thread that may outlive it.
 */
#include "server/FMSvrFileUIController.h"

#include "server/FMSvrFileManager.h"
#include "server/ServerLog.h"

#include "browser/DragTypes.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"
#include "shell/FileManagerAppDelegate.h"
#include "shell/GroupAccViewController.h"
#include "shell/OptionsMan.h"

#include <EncryManager.h>
#include <Functions.h>
#include <ListingCut.h>
#include <LoadString.h>
#include <MainThread.h>
#include <ManageDebugLog.h>
#include <ManageHosts.h>
#include <NSString+ServerPath.h>
#include <NamedLock.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMSetting.h>

#include <algorithm>
#include <functional>

namespace server {

namespace {

// Pseudo paths that stand in the current directory and the history lists beside real server paths.
// They are matched with == before a path is looked up, and findAttributeFromContents answers null
// for kRoot.
const QString kRoot = QStringLiteral("FMRoot");
const QString kManageShare = QStringLiteral("ManageShare");
const QString kManagePublish = QStringLiteral("ManagePublish");

QString text(const char* key, const char* fallback = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

// Every bound row's icon asked again (GUI thread): a row copies its icon when
// it is bound, and a badge's state may change without its node.
void refreshRowIcons(browser::FileTreeModel& model) {
    // A std::function and not auto, because the lambda calls itself. It goes down through the rows
    // under each index, so rows of folders expanded in place are reached too.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, browser::FileTreeModel::NameColumn, parent);
            // The empty value carries no icon; writing to this role is itself the request to fetch
            // the icon name again.
            model.setData(index, QVariant(), browser::FileTreeModel::IconNameRole);
            walk(index);
        }
    };
    walk(QModelIndex());
}

// The sync badges of both panes follow the sync task list and the logon.
void refreshSyncBadges(browser::FMFileUIController& server) {
    refreshRowIcons(server.model());
    // The cast gives null when there is no local pane or it is of another type; then just the
    // server pane's badges are refreshed.
    if (auto* local = dynamic_cast<browser::FMFileUIController*>(Neighbours::current().locFileUIController.get()))
        refreshRowIcons(local->model());
}

}  // namespace

// The base receives a null manager because m_manager is not built until the base constructor has
// returned; the body then hands over the raw pointer. m_manager keeps the object alive, and a
// manager is created when the caller passes none.
FMSvrFileUIController::FMSvrFileUIController(std::shared_ptr<FMSvrFileManager> manager, QObject* parent)
    : browser::FMFileUIController(nullptr, parent),
      m_manager(manager ? std::move(manager) : std::make_shared<FMSvrFileManager>()),
      m_isJustShowFileList(FMSvrFileUIConfiguration::isJustShowFileList()) {
    m_fileManager = m_manager.get();
    m_manager->setDelegate(this);
    if (const auto make = Neighbours::current().makeShareUIController) m_shareUIController = make();
    if (m_shareUIController) m_shareUIController->setSvrFileUIController(this);
    // The server's rows: icons with lock marks, names editable by the rename
    // rules, drags of server items.
    browser::FileTreeModel::Pane rows;
    // The model gets the address of the pane's own lock, and the callbacks below capture this, so
    // both must stay valid for as long as the model uses them.
    rows.lock = &m_lock;
    rows.iconName = [this](const FileAttributeNode& node) { return cellIconName(node); };
    rows.rename = [this](const std::shared_ptr<FileAttributeNode>& node, const QString& name) {
        return outlineViewSetObjectValue(node, name);
    };
    // Asked for every row the view lays out. It reads the node (under the
    // node's own lock) and fixed paths, none of the pane's lists: no pane
    // lock (its taking and leaving were half the layout's cost).
    rows.editable = [this](const FileAttributeNode& node) {
        return FMLogonController::isLogon() && isRenamableItem(node);
    };
    rows.mimeTypes = [] {
        return QStringList{QLatin1String(browser::kSvrOutlineDragType), QLatin1String(browser::kLocOutlineDragType),
                           QLatin1String(browser::kUriListType)};
    };
    rows.mimeData = [this](const FileAttributeNodes& nodes) { return outlineViewWriteItems(nodes); };
    m_model.setPane(rows);
}

FMSvrFileUIController::~FMSvrFileUIController() {
    clearAllThread();
    // The manager is shared and may have been given another delegate since, so it is cleared only
    // while it still points at this pane.
    if (m_manager && m_manager->delegate() == this) m_manager->setDelegate(nullptr);
    // Waits up to one second for the newest log-off. The loop below then joins threads that have
    // ended and detaches the rest, since destroying a joinable std::thread terminates the program.
    waitForLogOff(1000);
    // A log-off thread still running is left to end by itself (its body holds
    // nothing of the pane).
    for (LogOffThread& t : m_logOffThreads)
        if (!t.join(0) && t.thread.joinable()) t.thread.detach();
}

// ---------------------------------------------------------------- start-up

void FMSvrFileUIController::awakeFromNib() {
    m_model.bind({});
    {
        // These two strings have a small mutex of their own, apart from the pane lock; their
        // getters and setters further down take the same one.
        std::lock_guard<std::mutex> guard(m_fieldLock);
        m_folderPathLog = QStringLiteral("");
        m_refreshPath = QStringLiteral("");
    }
    setManualRefresh(false);
    setManualAction(false);
    m_manager->setDelegate(this);
    // The share table, made with the pane, checks the first host with force:
    // until then the settings request uses the working host as it stands.
    ManageHosts::shareMnageHosts().checkHost(TransferApiUtil::shareTransferApiUtil().host(), true);
    startInitSvrOutlineView(true);
    if (!FMSvrFileUIConfiguration::isJustShowFileList()) {
        // A pane that just shows a file list, such as a picker, gets neither the action menu nor
        // the re-logon hook.
        addActionMenuItemName();
        // The group page's re-logon reloads what the account's new type
        // changes: the roots, the share list and the balance.
        GroupAccViewController::setReLogon([] { return FMSvrFileManager::reLogonChangedAccount(); });
    }
    initHeaderCellTitel();
}

void FMSvrFileUIController::startInitSvrOutlineView(bool autoLogon) {
    qCDebug(lcServer) << "server pane: first load queued, automatic logon" << autoLogon;
    removeAllMenuItems(&m_pathMenu);
    Q_EMIT pathMenuChanged();
    QString path = FMSvrFileUIConfiguration::logPath();
    if (path.isEmpty()) path = kRoot;
    // The directory is set before the load is posted, and the posted call carries its own copy of
    // the path, so a later change of directory does not alter which folder is loaded first.
    setCurrentDirectory(path);
    // Always on the GUI thread, after the caller's turn of the event loop.
    postToPane([this, path] { initOutlineProc(path); });
    // Changes queued by the server's item operations reach the list through
    // the change thread; a second start while it runs starts none.
    startProcessChangeThread();
    if (!FMSvrFileUIConfiguration::isJustShowFileList()) {
        setSegments(false, false);
        removeAllMenuItems(&m_rightClickMenu);
        m_manager->setIsAuotLogon(autoLogon);
        // One key prompt per batch of encrypted transfers.
        EncryManager::EnterLoopMode();
    }
}

void FMSvrFileUIController::initOutlineProc() { initOutlineProc(currentDirectory()); }

// Called from another thread, this posts itself to the GUI thread and returns at once, so such a
// caller cannot count on the list being loaded afterwards.
void FMSvrFileUIController::initOutlineProc(const QString& path) {
    if (!vlm::isMainThread()) {
        postToPane([this, path] { initOutlineProc(path); });
        return;
    }
    FileAttributeNodes roots;
    runListing([&] { roots = m_manager->getAllRootNodes(); });
    {
        Locker guard(*this);
        m_rootContents = roots;
        // The roots are shown when the pane is at kRoot or the parent has no loaded children. The
        // children pointer is read under the lock because attachChildren may replace the array
        // from a worker's result.
        const auto children = m_parentNode ? m_parentNode->children() : nullptr;
        m_currentContents = m_currentDirectory == kRoot || !children ? roots : *children;
    }
    // The logon runs here, on the GUI thread (its window is modal); the tree
    // is then listed on a worker.
    if (!FMLogonController::isLogon()) {
        m_manager->logon();
        // The roots are asked for again because the first set was fetched before the logon. They
        // must be in place before the walk, as path look-ups start from m_rootContents.
        runListing([&] { roots = m_manager->getAllRootNodes(); });
        setRootContents(roots);
    }
    runListing([&] { m_manager->walkOutlineByPath(path); });
    bindCurrent();
    refreshPathMenu();
    removeAllSelections();
    refreshActionMenu();
    // The user closed the logon window: nothing more.
    if (!FMLogonController::isLogon()) return;
    // A picker's pane: the main pane has loaded the sync tasks, started the
    // lock threads and opened its start folder; doing it again would reload
    // the task list under a running pass and start threads twice.
    if (m_isJustShowFileList) {
        loadExpandedFolders();
        return;
    }
    afterLogon();
}

// Reloads the folders marked as expanded, going down from the roots. A collapsed folder ends its
// branch: with /a expanded and /a/b collapsed, /a is listed, while /a/b and whatever lies below it
// are left alone.
void FMSvrFileUIController::loadExpandedFolders() {
    std::function<void(const FileAttributeNodes&)> walk = [&](const FileAttributeNodes& nodes) {
        for (const auto& node : nodes) {
            if (!node || node->isLeaf() || !node->isExpanded()) continue;
            runListing([&] { m_manager->addCurChildItems(node); });
            FileAttributeNodes children;
            {
                // The children are copied under the lock and walked without it, so the nested
                // listings do not hold the pane lock and a replaced array cannot disturb the loop.
                Locker guard(*this);
                if (node->children()) children = *node->children();
            }
            walk(children);
        }
    };
    walk(rootContents());
    // Bound once after the whole walk, and before the expansion, which needs the rows to exist.
    bindCurrent();
    recurExpandItems();
}

void FMSvrFileUIController::afterLogon() {
    OptionsMan& options = OptionsMan::shareOptionsMan();
    // Read the flag with care: a false IsFirstLogon() is what counts as the first logon here, and
    // true is then stored. The answer is kept in a local because the welcome window below is
    // decided after the stored flag has changed.
    const bool firstLogon = !options.IsFirstLogon();
    if (firstLogon) {
        options.SetFirstLog(true);
        options.SaveOptions();
    }
    {
        Locker guard(*this);
        ManageSyncTask::shareManageSyncTask().initSyncTaskList();
    }
    // Both panes bound their rows before the sync tasks were known: their
    // badges now.
    refreshSyncBadges(*this);
    openByDefaulLogOnPath();
    ManageFileLockList& locks = ManageFileLockList::shareManageFileLockList();
    locks.createMonitorThread();
    locks.createWatingThread();
    if (firstLogon && FMGlobalFunction::isAllowShowWelcomeSyncWindow()) {
        if (auto window = Neighbours::current().makeWelcomeSyncWindow()) {
            window->setShowType(1);
            window->runModal();
        }
    }
}

// Picks the folder to open after logon. A default logon path from the transfer settings wins;
// otherwise the saved history path is used, provided the setting equals "1". An empty path or
// kRoot leaves the pane as it is.
void FMSvrFileUIController::openByDefaulLogOnPath() {
    QString path = TransferApiUtil::shareTransferApiUtil().strDefaultLogOnPath();
    if (!path.isEmpty()) {
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("openByDefaulLogOnPath by server:%1").arg(path));
    } else {
        if (VLMSetting::GetSettingValueForKey(QStringLiteral("OpenServerHistoryPath"), QStringLiteral("")) !=
            QLatin1String("1"))
            return;
        path = loadHistoryPath(false);
        if (path == kRoot) return;
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("openByDefaulLogOnPath by local:%1").arg(path));
    }
    if (path.isEmpty()) return;
    ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("openByDefaulLogOnPath init:%1").arg(path));
    const bool share = Functions::IsSharePath(path);
    if (share) ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("openByDefaulLogOnPath share"));
    // The second argument chooses the root to start from: 1 for the share root, 0 for the user's
    // own storage.
    initPath(path, share ? 1 : 0);
    showPathPermission(path);
    {
        Locker guard(*this);
        // The walk in initPath pushed a back entry for each level it entered. They are dropped so
        // that the start folder begins with an empty back list, matching the disabled segments set
        // next.
        m_backLogArray.clear();
    }
    setSegments(false, false);
}

// Answers 0 or 1 by looking at the first row alone: if that is not the wanted root, the other is
// taken to be in row 1. With "/" in row 0 and share true the result is 1. An empty table gives 0,
// and initPath then stops for lack of a selection.
int FMSvrFileUIController::getRightRootIndex(bool share) {
    const auto first = nodeAtRow(0);
    if (!first) return 0;
    return first->filePath() == (share ? vlmShareRootName : vlmRootName) ? 0 : 1;
}

// Records one step of navigation: the folder being left goes on the back list, and the forward
// list is emptied because its entries belonged to the path just abandoned.
void FMSvrFileUIController::enterLevel(const QString& path) {
    {
        Locker guard(*this);
        m_backLogArray << m_currentDirectory;
        m_forwardLogArray.clear();
        m_currentDirectory = path;
    }
    setSegments(true, false);
    refreshPathMenu();
    // The current directory already equals the pseudo path here, so displayShareUI finds no change
    // and does not push a second back entry.
    if (path == kManagePublish)
        displayShareUI(1);
    else if (path == kManageShare)
        displayShareUI(0);
}

// Opens a path level by level from its root, entering each level in the history. For "/a/b" the
// reached path goes "/", "/a", "/a/b"; if "/a/b" is missing on the server, the pane stays on "/a".
void FMSvrFileUIController::initPath(const QString& path, int rootSelectIndex) {
    // The root rows are the ones the root index counts in.
    if (currentDirectory() != kRoot) {
        {
            // The root rows are put back without touching m_currentDirectory, so the first
            // enterLevel still records the folder the pane was really in.
            Locker guard(*this);
            m_parentNode = nullptr;
            m_currentContents = m_rootContents;
        }
        bindCurrent();
    }
    const int rootRow = getRightRootIndex(rootSelectIndex != 0);
    removeAllSelections();
    selectRow(rootRow);
    // Doubles as the test that the root row exists: with no such row nothing gets selected and the
    // walk does not start.
    if (!m_selection->hasSelection()) return;
    const auto rootNode = nodeAtRow(rootRow);
    if (!rootNode) return;

    // Shows a level: its children listed, then attached and bound.
    auto show = [this](const std::shared_ptr<FileAttributeNode>& node) {
        setParentNode(node);
        runListing([&] { m_manager->addCurChildItems(node); });
        {
            Locker guard(*this);
            const auto children = node->children();
            m_currentContents = children ? *children : FileAttributeNodes();
            // The count is kept equal to the array just read, because the search for the next
            // level is bounded by both.
            node->setChildCount(quint64(m_currentContents.size()));
        }
        bindCurrent();
    };
    const QStringList components = svrPathComponents(path);
    QString reached = rootNode->filePath();
    show(rootNode);
    enterLevel(reached);
    // Starts at 1 because component 0 is the root, which has already been shown and entered above.
    for (qsizetype i = 1; i < components.size(); ++i) {
        const QString next = stringByAppendingSvrPathComponent(reached, components[i]);
        const auto above = findAttributeFromContents(reached, true);
        if (!above) break;
        std::shared_ptr<FileAttributeNode> found;
        {
            Locker guard(*this);
            const auto children = above->children();
            // The smaller of the array size and the node's count bounds the loop, so an
            // out-of-date count cannot lead past the end of the array. Unloaded children give 0
            // rows.
            const qsizetype rows = children ? std::min<qsizetype>(children->size(), qsizetype(above->childCount())) : 0;
            for (qsizetype r = 0; r < rows && !found; ++r)
                if (children->at(r) && pathsEqual(children->at(r)->filePath(), next)) found = children->at(r);
        }
        // A level missing on the server ends the walk where it stands.
        if (!found) break;
        show(found);
        reached = next;
        enterLevel(reached);
    }
    removeAllSelections();
    refreshActionMenu();
}

// Gives the status text for a share whose permission is below upload. The text is empty for paths
// outside the shares, for a share user's own level and when the look-up fails, so a failure shows
// no message rather than a wrong one.
QString FMSvrFileUIController::pathPermissionText(const QString& path) {
    if (!Functions::IsSharePath(path) || Functions::IsShareUserNamePath(path)) return QStringLiteral("");
    std::shared_ptr<PathInfo> info;
    if (TransferApiUtil::sharePathTreeController().FindPath(path, info, false) != KespNoError || !info)
        return QStringLiteral("");
    const float permission = info->permissionID();
    // Permission values are compared by size: kPermissionUploadAdd itself and whatever ranks above
    // it need no notice.
    if (permission >= kPermissionUploadAdd) return QStringLiteral("");
    return stringWithFormat(text("SharePathPermissionMSG"),
                            {svrLastPathComponent(path), TransferApiUtil::stringWithPermission(permission)});
}

QString FMSvrFileUIController::listingCutText(const QString& path, qsizetype shownItems) {
    // A negative count is shownItemCount's answer for a failed listing, and a cut position of 0
    // means that the listing was not cut short; neither case gets a message.
    if (shownItems < 0 || vlm::listing::cutAt(path) == 0) return QStringLiteral("");
    // The folder as the pane names it (the roots by their titles), and the
    // rows it shows: hidden items fill the listing too.
    const QString name = path == vlmRootName        ? FMSvrFileManager::ownStorageName()
                         : path == vlmShareRootName ? FMSvrFileManager::shareRootName()
                                                    : svrLastPathComponent(path);
    return stringWithFormat(text("ServerFolderListingCut"), {name, QString::number(shownItems)});
}

// Counts the rows shown for a folder, trying the cheapest source first: the contents on view, then
// a loaded node's children, then a listing from the path tree. Returns -1 if that listing fails,
// which differs from 0 for an empty folder.
qsizetype FMSvrFileUIController::shownItemCount(const QString& path) {
    {
        Locker guard(*this);
        if (pathsEqual(path, m_currentDirectory)) return m_currentContents.size();
    }
    const auto node = findAttributeFromContents(path, true);
    {
        Locker guard(*this);
        const auto children = node ? node->children() : nullptr;
        if (children) return children->size();
    }
    // A folder the pane has not loaded: what the path tree would show of it.
    PathInfoArray listed;
    quint64 code = KespNoError;
    runListing([&] { code = TransferApiUtil::sharePathTreeController().GetSubList(path, listed, false, false); });
    if (code != KespNoError) return -1;
    // Entries that are null or not meant for display are left out, so the number matches the rows
    // and not the raw size of the listing.
    return std::count_if(listed.begin(), listed.end(), [](const auto& item) { return item && item->isShow(); });
}

void FMSvrFileUIController::showPathPermission(const QString& path) {
    QString status;
    runListing([&] { status = pathPermissionText(path); });
    // Called outside the runListing above because shownItemCount starts a listing of its own when
    // the folder is not loaded.
    const QString cut = listingCutText(path, shownItemCount(path));
    if (!cut.isEmpty()) status = status.isEmpty() ? cut : status + QStringLiteral("  ") + cut;
    FMGlobalFunction::changeCloudFileListStatusDes(status);
}

void FMSvrFileUIController::initHeaderCellTitel() {
    m_headerTitles = QStringList{text("menuItemArrangeByName")};
    if (browser::FileTreeModel::ColumnCount > 2)
        m_headerTitles << text("menuItemArrangeByDataModified") << text("menuItemArrangeBySize")
                       << text("menuArrangeByKind");
    // The last section is inclusive, hence ColumnCount - 1. The signal makes attached views read
    // the new titles.
    Q_EMIT m_model.headerDataChanged(Qt::Horizontal, 0, browser::FileTreeModel::ColumnCount - 1);
}

// ---------------------------------------------------------------- navigation

void FMSvrFileUIController::showShareTable(bool shown) {
    m_shareTableShown = shown;
    Q_EMIT shareTableShownChanged(shown);
}

// Jumps straight to a folder. Unlike initPath it adds a single back entry, however deep the path
// is, and leaves the walk to the manager. Opening the folder already shown adds an entry too, as
// there is no comparison.
void FMSvrFileUIController::openFolder(const QString& path) {
    if (path.isEmpty()) return;
    showShareTable(false);
    {
        Locker guard(*this);
        m_backLogArray << m_currentDirectory;
        m_forwardLogArray.clear();
        m_currentDirectory = path;
    }
    setSegments(true, false);
    // Emptied before the logon and the listing, which may take a while, so the old folder's rows
    // do not stand under the new path.
    m_model.bind({});
    if (!FMLogonController::isLogon()) {
        m_manager->logon();
        FileAttributeNodes roots;
        runListing([&] { roots = m_manager->getAllRootNodes(); });
        setRootContents(roots);
    }
    runListing([&] { m_manager->walkOutlineByPath(path); });
    bindCurrent();
    refreshPathMenu();
}

// Type 1 shows the publish table and other values the share table.
void FMSvrFileUIController::displayShareUI(int type) {
    const bool publish = type == 1;
    {
        Locker guard(*this);
        m_forwardLogArray.clear();
    }
    if (m_shareUIController) {
        m_shareUIController->setIsPublish(publish);
        m_shareUIController->refreshShareTableView();
    }
    const QString pseudo = publish ? kManagePublish : kManageShare;
    {
        Locker guard(*this);
        // Pushes the folder being left unless the pane is already at this pseudo path, as it is
        // when enterLevel calls. From "/a", enterLevel pushes "/a" and this line then adds
        // nothing.
        if (m_currentDirectory != pseudo) m_backLogArray << m_currentDirectory;
        m_currentDirectory = pseudo;
    }
    showShareTable(true);
    setSegments(true, false);
}

// Shows a path without writing m_currentDirectory or adding to the history. Returns false when the
// folder cannot be found or is a file; the rows on view are then left as they were.
bool FMSvrFileUIController::populateByPath(const QString& path) {
    if (path == kManageShare || path == kManagePublish) {
        const bool publish = path == kManagePublish;
        // The table is reloaded only if it must change kind; going back to the same kind keeps its
        // rows.
        if (m_shareUIController && m_shareUIController->isPublish() != publish) {
            m_shareUIController->setIsPublish(publish);
            m_shareUIController->refreshShareTableView();
        }
        showShareTable(true);
        return true;
    }
    if (path == kRoot) {
        {
            Locker guard(*this);
            m_parentNode = nullptr;
            m_currentContents = m_rootContents;
        }
        bindCurrent();
    } else {
        auto node = findAttributeFromContents(path, true);
        // The loaded tree is searched first; the manager is asked just for a folder that is not in
        // it.
        if (!node) runListing([&] { node = m_manager->getFileAttributeByPath(path); });
        if (!node || node->isLeaf()) {
            FMGlobalFunction::FMLog(path, QStringLiteral("FMSvrFleUIController:populateByPath is nil"));
            Locker guard(*this);
            // Entries for the dead path are taken out of both lists, duplicates included, so that
            // Back and Forward do not lead to it again. pathsEqual is used rather than == so that
            // its rule for equal paths applies.
            m_backLogArray.removeIf([&](const QString& entry) { return pathsEqual(entry, path); });
            m_forwardLogArray.removeIf([&](const QString& entry) { return pathsEqual(entry, path); });
            return false;
        }
        setParentNode(node);
        runListing([&] { m_manager->addCurChildItems(node); });
        {
            Locker guard(*this);
            const auto children = node->children();
            m_currentContents = children ? *children : FileAttributeNodes();
            node->setChildCount(quint64(m_currentContents.size()));
        }
        bindCurrent();
    }
    showShareTable(false);
    removeAllSelections();
    showPathPermission(path);
    return true;
}

void FMSvrFileUIController::reLoadLogItems(bool isBack) {
    // A copy of the list, which matters: populateByPath receives a reference to its last entry and
    // may remove that same path from the member lists while still using it.
    const QStringList list = isBack ? backLogArray() : forwardLogArray();
    if (list.isEmpty()) return;
    FMGlobalFunction::FMLog(currentDirectory(), QStringLiteral("FMSvrFileUIContorller:reLoadLogItems"));
    populateByPath(list.last());
    removeAllSelections();
}

// ---------------------------------------------------------------- log-off

void FMSvrFileUIController::logoff(bool quitting) {
    // The session to end is the one of now: a logon that completes before
    // the thread sends keeps its own.
    const quint64 generation = TransferApiUtil::shareTransferApiUtil().sessionGeneration();
    removeAllMenuItems(&m_pathMenu);
    Q_EMIT pathMenuChanged();
    // When quitting, the resetting of rows, history and menus is skipped; what remains is to send
    // the log-off and wait briefly for it.
    if (!quitting) {
        FileAttributeNodes roots = m_manager->getAllRootNodes();
        // Cleared before the rows are bound, so that sizes from the ended session are not shown.
        for (const auto& root : roots) root->setSize(0);
        {
            Locker guard(*this);
            m_currentDirectory = kRoot;
            m_parentNode = nullptr;
            m_rootContents = roots;
            m_currentContents = roots;
            m_backLogArray.clear();
            m_forwardLogArray.clear();
        }
        bindCurrent();
        refreshPathMenu();
        removeAllSelections();
        setSegments(false, false);
        removeAllMenuItems(&m_rightClickMenu);
        showShareTable(false);
        removeAllSelections();
        refreshActionMenu();
        // Logged off, no folder is shown as synchronised.
        refreshSyncBadges(*this);
    }
    EncryManager::LeaveLoopMode();
    // The handle pool stays: transfers still ending use its handles.
    m_logOffThreads.erase(
        std::remove_if(m_logOffThreads.begin(), m_logOffThreads.end(), [](LogOffThread& t) { return t.join(0); }),
        m_logOffThreads.end());
    // The erase above has joined and dropped the threads that had ended. The join in its predicate
    // is needed: remove_if moves later entries over dropped ones, and assigning to a joinable
    // std::thread terminates the program.
    LogOffThread& started = m_logOffThreads.emplace_back();
    // The thread takes the generation and the shared end state by value and does not capture this,
    // so it can finish after being detached by the destructor.
    started.thread = std::thread([generation, ended = started.ended] {
        logOffProc(generation);
        std::lock_guard<std::mutex> guard(ended->lock);
        ended->ended = true;
        ended->changed.notify_all();
    });
    // Gives the request up to one second to get out before the program goes on quitting; a slow
    // server cannot hold it longer here.
    if (quitting) waitForLogOff(1000);
}

// Waits up to ms for the body to report its end, then joins. With 0 it merely polls, since
// wait_for tests the condition before giving up. False leaves the thread joinable for a later try;
// calling again after success returns true without a second join.
bool FMSvrFileUIController::LogOffThread::join(int ms) {
    {
        std::unique_lock<std::mutex> lock(ended->lock);
        if (!ended->changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ended->ended; }))
            return false;
    }
    if (thread.joinable()) thread.join();
    return true;
}

// Runs on the log-off thread, so it uses nothing of the pane. A failure is logged and not retried.
void FMSvrFileUIController::logOffProc(quint64 generation) {
    const quint64 code = TransferApiUtil::Logoff(generation);
    if (code != KespNoError) qCInfo(lcServer) << "log-off: the service answered" << code;
}

bool FMSvrFileUIController::waitForLogOff(int ms) {
    if (m_logOffThreads.empty()) return true;
    // Looks at the most recent thread alone; true says nothing about older ones that may still be
    // running.
    return m_logOffThreads.back().join(ms);
}

void FMSvrFileUIController::clearAllThread() { browser::FMFileUIController::clearAllThread(); }

// ---------------------------------------------------------------- look-ups

std::shared_ptr<FileAttributeNode> FMSvrFileUIController::findAttributeFromContents(const QString& path,
                                                                                    bool needRecur) {
    // Neither kRoot nor an empty path has a node. The search below covers nodes already loaded and
    // starts no listing, so null means not loaded as well as not existing.
    if (path == kRoot || path.isEmpty()) return nullptr;
    // The base root: "//" for a share path, "/" for the rest.
    const QString rootPath = Functions::IsSharePath(path) ? vlmShareRootName : vlmRootName;
    Locker guard(*this);
    std::shared_ptr<FileAttributeNode> base;
    for (const auto& root : m_rootContents)
        if (root && root->filePath() == rootPath) base = root;
    if (!base) return nullptr;
    if (pathsEqual(path, rootPath)) return base;
    QString trimmed = path;
    // The length test spares "/" and "//", whose slashes are the name itself: "/a/" becomes "/a",
    // while "//" stays whole.
    if (trimmed.size() > 2 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    // Without needRecur just the base roots can be found, by the comparison above.
    return needRecur ? recurFindAttributeByPath(base, trimmed) : nullptr;
}

bool FMSvrFileUIController::isInTree(const std::shared_ptr<FileAttributeNode>& node) {
    if (!node) return false;
    Locker guard(*this);
    for (const auto& root : m_rootContents)
        if (root == node) return true;
    // Compares the object and not the path: after a fresh listing another node may stand at the
    // same path, and the old one then counts as gone. The look-up takes the pane lock again while
    // it is held here, so that lock must be re-entrant.
    return findAttributeFromContents(node->filePath(), true) == node;
}

// Stores a finished listing in its folder. wasInTree says whether the folder hung in the tree when
// the listing began: if so and it has left since, the result is dropped; if not, the children are
// attached regardless. Check and store share one lock, so the tree cannot change between them.
void FMSvrFileUIController::attachChildren(const std::shared_ptr<FileAttributeNode>& folder,
                                           const FileAttributeNodes& children, bool wasInTree) {
    if (!folder) return;
    Locker guard(*this);
    if (wasInTree && !isInTree(folder)) {
        qCDebug(lcServer) << "listing of a folder gone meanwhile not attached:" << folder->filePath();
        return;
    }
    // A new array replaces the old one instead of being edited in place, so a reader still holding
    // the former pointer keeps a consistent list.
    folder->setChildren(std::make_shared<FileAttributeNodes>(children));
    folder->setChildCount(quint64(children.size()));
}

// ---------------------------------------------------------------- flags

void FMSvrFileUIController::setManualRefresh(bool value) {
    // The getter must use this same name, or the two would no longer exclude each other. The
    // manual-action flag has a name of its own, so the two flags do not block one another.
    vlm::NamedLocker guard(QStringLiteral("ManualRefresh"));
    m_bManualRefresh = value;
}

bool FMSvrFileUIController::getManualRefresh() {
    vlm::NamedLocker guard(QStringLiteral("ManualRefresh"));
    return m_bManualRefresh;
}

void FMSvrFileUIController::setManualAction(bool value) {
    vlm::NamedLocker guard(QStringLiteral("ManualAction"));
    m_bManualAction = value;
}

bool FMSvrFileUIController::getManualAction() {
    vlm::NamedLocker guard(QStringLiteral("ManualAction"));
    return m_bManualAction;
}

QString FMSvrFileUIController::folderPathLog() const {
    std::lock_guard<std::mutex> guard(m_fieldLock);
    return m_folderPathLog;
}

void FMSvrFileUIController::setFolderPathLog(const QString& path) {
    std::lock_guard<std::mutex> guard(m_fieldLock);
    m_folderPathLog = path;
}

QString FMSvrFileUIController::refreshPath() const {
    std::lock_guard<std::mutex> guard(m_fieldLock);
    return m_refreshPath;
}

void FMSvrFileUIController::setRefreshPath(const QString& path) {
    std::lock_guard<std::mutex> guard(m_fieldLock);
    m_refreshPath = path;
}

// ---------------------------------------------------------------- the shell's interface

bool FMSvrFileUIController::isPathOfRecycle() {
    const auto parent = parentNode();
    // At the root level there is no parent node, and the answer is false.
    return parent && m_manager->isPathOfRecycle(parent->filePath());
}

std::shared_ptr<::FMSvrFileManager> FMSvrFileUIController::svrFileManager() { return m_manager; }

// Refreshes lock marks if the folder's rows can be on view. With "/a/b" shown, "/a/b" itself
// passes, "/a" returns early because it lies above, and "/a/b/c" passes only if patchedFolder
// finds it.
void FMSvrFileUIController::updateLockIcon(const QString& folderPath) {
    if (!vlm::isMainThread()) {
        postToPane([this, folderPath] { updateLockIcon(folderPath); });
        return;
    }
    // The shown folder's rows, or those below a folder expanded in place (a
    // loaded folder above the shown one has no rows on view).
    if (!pathsEqual(currentDirectory(), folderPath) &&
        (isPathOrBelow(currentDirectory(), folderPath) || !patchedFolder(folderPath)))
        return;
    m_model.rebind(currentContents());
    // The lock mark is part of the icon, and the node's own values did not
    // change: the icons are asked again.
    refreshRowIcons(m_model);
    Q_EMIT rowsNeedRedraw();
}

// Rebuilds the rows from nodes already in memory, by the same choice between roots and children as
// initOutlineProc; no listing is requested. Callers on other threads are posted to the GUI thread.
void FMSvrFileUIController::reloadSvrListItemsEx() {
    if (!vlm::isMainThread()) {
        postToPane([this] { reloadSvrListItemsEx(); });
        return;
    }
    {
        Locker guard(*this);
        const auto children = m_parentNode ? m_parentNode->children() : nullptr;
        m_currentContents = m_currentDirectory == kRoot || !children ? m_rootContents : *children;
    }
    m_model.rebind(currentContents());
    removeAllSelections();
    refreshActionMenu();
}

void FMSvrFileUIController::outlineViewSelectionDidChange() {
    if (FMSvrFileUIConfiguration::isJustShowFileList()) return;
    // Selection changes made while m_clearingSelection is set do not mark this pane as the focused
    // one, yet the action menu is still refreshed for them.
    if (!m_clearingSelection)
        if (FileManagerAppDelegate* app = FMLogonController::delegate()) app->setForcusWndType(1);
    refreshActionMenu();
}

}  // namespace server
