/*
 * Keeps one pane of a file browser: a tree of file nodes shown through a sorting proxy, with its
 * selection, history, path menu and action menu. Opening a folder sets the parent node, starts the
 * watch on the folder, has the file manager list it on a worker thread, then copies the node's
 * children into the current contents and binds those to the model. The node lists, the history and
 * the current directory are read and written under one re-entrant lock, taken through Locker. A
 * menu action first gathers its nodes from the clicked row or the selection, and row numbers mean
 * positions in the walk of the rows shown open.
 */
#include "browser/FMFileUIController.h"

#include "browser/BrowserLog.h"
#include "browser/DragTypes.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"
#include "shell/FileManagerAppDelegate.h"

#include <Bundle.h>
#include <LoadString.h>
#include <MainThread.h>
#include <VLMMessagebox.h>
#include <WholeFile.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

namespace browser {

namespace {

// Stands in for a path when the pane shows the list of roots. It is compared exactly and names
// nothing on disk, so code that needs a real folder tests for it first.
const QString kRoot = QStringLiteral("FMRoot");
// Closes the path in the history file. loadHistoryPath cuts the text at this mark and answers
// kRoot when a non-empty file lacks it.
const QString kEnd = QStringLiteral("<VLMEND>");

QString text(const char* key, const char* fallback = "") {
    return LoadString::GetValueByKey(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

// "/a/b" gives "/a"; "/a", "/" and a name without a slash all give "/". As "/" is its own parent,
// a loop that climbs with this must stop there itself.
QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// A folder that ends in a slash, such as "/", gets no second one: "/" and "x" give "/x", "/a" and
// "x" give "/a/x".
QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// lstat looks at the entry itself, so a link whose target is gone still counts as a taken name.
bool existsOnDisk(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// stat follows links, so a link to a folder counts as a folder. A path that can't be read counts
// as none.
bool isFolderOnDisk(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The action menu's items: field name, title key.
const std::pair<const char*, const char*> kActionItems[] = {
    {"newFolderMenuItem", "memuItemNewFolder"},
    {"openMenuItem", "menuItemOpen"},
    {"renameMenuItem", "menuRenameShare"},
    {"deleteMenuItem", "menuItemMoveToTrash"},
    {"copyMenuItem", "meunItemCopy"},
    {"pasteMenuItem", "menuItemPaste"},
    {"refreshMenuItem", "menuItemRefresh"},
    {"getInfoMenuItem", "menuItemGetInfo"},
    {"arrangeByMenuItem", "menuItemArrangeBy"},
    {"arrangeByNameMenuItem", "menuItemArrangeByName"},
    {"arrangeByDateModifiedMenuItem", "menuItemArrangeByDataModified"},
    {"arrangeByKindMenuItem", "menuArrangeByKind"},
    {"arrangeBySizeMenuItem", "menuItemArrangeBySize"},
    {"newSyncMenuItem", "menuItemSync"},
};

}  // namespace

// The depth is raised after the lock is taken and lowered before it is given back, so a plain
// counter is enough. It counts nested Lockers, which are common here: a method that holds the lock
// calls others that take it again.
FMFileUIController::Locker::Locker(const FMFileUIController& pane) : m_pane(pane) {
    m_pane.m_lock.lock();
    ++m_pane.m_lockDepth;
}

// Whether this was the outermost Locker is decided while the lock is still held; after the unlock
// another thread may already have raised the depth.
FMFileUIController::Locker::~Locker() {
    const bool last = --m_pane.m_lockDepth == 0;
    m_pane.m_lock.unlock();
    // The monitor's and the local queue's work waited for the lock.
    if (last && m_pane.m_workDeferred.load()) {
        // Const getters take the lock too, so the pane arrives here as const although the deferred
        // work changes it.
        auto* pane = const_cast<FMFileUIController*>(&m_pane);
        // Posted, not run here, because the lock may have been released on a worker or in the
        // middle of a caller's work. The tree may be busy again by the time the call runs, hence
        // the second look.
        pane->postToPane([pane] {
            if (!pane->isTreeBusy()) pane->resumeDeferredWork();
        });
    }
}

// Hands the model the pane's callbacks before the model becomes the proxy's source, and sorts by
// name, ascending, to start with. The selection model is built on the proxy, so its indexes are
// proxy indexes and must go through mapToSource before the model is asked for a node.
FMFileUIController::FMFileUIController(FMFileManagerProtocol* manager, QObject* parent)
    : QObject(parent), m_fileManager(manager), m_selection(new QItemSelectionModel(&m_proxy, this)) {
    FileTreeModel::Pane pane;
    // Model and pane share this one mutex, so a node list can't change under the model while
    // either side holds it.
    pane.lock = &m_lock;
    pane.iconName = [this](const FileAttributeNode& node) -> QString {
        if (!m_fileManager) return {};
        const QString path = node.filePath();
        if (!node.isLeaf()) return m_fileManager->getIconForFile(path, true);
        if (path.isNull()) return {};
        if (path.startsWith(QLatin1String("http://")))
            return QStringLiteral("text-html|") +
                   vlm::Bundle::pathForResource(QStringLiteral("GenericDocument"), QStringLiteral("png"));
        return m_fileManager->getIconForListedFile(node);
    };
    pane.rename = [this](const std::shared_ptr<FileAttributeNode>& node, const QString& name) {
        return outlineViewSetObjectValue(node, name);
    };
    pane.mimeTypes = [] {
        return QStringList{QLatin1String(kLocOutlineDragType), QLatin1String(kUriListType),
                           QLatin1String(kSvrOutlineDragType)};
    };
    pane.mimeData = [this](const FileAttributeNodes& nodes) { return outlineViewWriteItems(nodes); };
    m_model.setPane(pane);
    m_proxy.setSourceModel(&m_model);
    // Rows are sorted again as the model's data changes, so a row number holds just until the next
    // change. Code that must remember a row keeps a persistent index.
    m_proxy.setDynamicSortFilter(true);
    m_proxy.sort(FileTreeModel::NameColumn, Qt::AscendingOrder);
    connect(m_selection, &QItemSelectionModel::selectionChanged, this, [this] { outlineViewSelectionDidChange(); });
}

// The monitor is stopped and the watch dropped before the change thread is told to stop and waited
// for, so the thread is taken down after its sources. QThread must not be deleted while it runs,
// which is why the wait comes before the delete.
FMFileUIController::~FMFileUIController() {
    stopMonitorThread();
    m_pWatchEvent.reset();
    stopProcessChangeThread();
    if (m_processUIChangeThread) {
        m_processUIChangeThread->wait();  // never destroyed while it runs
        // The thread's last act is a release of this lock (see its body).
        { std::lock_guard<std::mutex> guard(m_changedInfoLock); }
        delete m_processUIChangeThread;
    }
}

// ---------------------------------------------------------------- start

void FMFileUIController::awakeFromNib() {
    // Set before it is read back on the next line: the start folder comes from the configuration,
    // not from this constant directly.
    FMFileUIConfiguration::setLogPath(kRoot);
    const QString start = FMFileUIConfiguration::logPath();
    setCurrentDirectory(start);
    m_model.bind({});
    // Runs once the event loop is reached, since the listing spins a nested loop of its own. With
    // the pane as context the call is dropped if the pane is destroyed first.
    QTimer::singleShot(0, this, [this, start] { initOutlineProc(start); });
    m_isUIReloading = false;
    if (m_fileManager) m_fileManager->setDelegate(this);
    if (!FMFileUIConfiguration::isJustShowFileList()) {
        removeAllSelections();
        setSegments(false, false);
        removeAllMenuItems(&m_rightClickMenu);
        removeAllMenuItems(&m_pathMenu);
        Q_EMIT pathMenuChanged();
        addActionMenuItemName();
    }
    startMonitorThread();
}

// Watches the folder it expects to show, lets the manager build the tree, then compares what was
// shown with what is watched. Binding comes last, when the worker has finished with the nodes.
void FMFileUIController::initOutlineProc(const QString& path) {
    if (!m_fileManager) return;
    // The folder to be shown is watched before it is listed, so nothing made
    // meanwhile is missed; a start at the roots shows the home folder.
    const QString expected = path == kRoot ? QDir::cleanPath(QDir::homePath()) : path;
    // If the expected path is no folder, nothing is watched yet; the comparison after the listing
    // then starts the watch on whatever was shown.
    if (isFolderOnDisk(expected)) monitorCurrentPath(expected);
    // The manager calls back into the pane (which locks) from the worker.
    listOnWorker([&] { m_fileManager->initOutlineByPath(path); });
    // Read again after the listing, because the manager's calls back into the pane decide which
    // folder it ends up showing. Without a parent node the shown path is empty.
    const auto node = parentNode();
    const QString shown = node ? node->filePath() : QString();
    if (shown != m_watchedPath) {
        // Another folder than expected: watched now, and compared with the
        // disk once (it was listed before it was watched).
        monitorCurrentPath(shown);
        if (!shown.isEmpty()) reconcileLater(shown);
    }
    bindCurrent();
    refreshPathMenu();
    removeAllSelections();
    refreshActionMenu();
}

// Runs the work to its end before returning, whichever thread calls. On the GUI thread the work
// goes to a worker while a nested event loop keeps the window alive; since timers and posted calls
// run meanwhile, callers must expect pane state to have moved on when this returns.
void FMFileUIController::runListing(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        // Off the GUI thread, or without an application object, there is no window to keep
        // painting, so the caller's own thread does the work.
        work();
        return;
    }
    // The loop is reached only on the GUI thread: the worker's "done" call
    // runs there too and finds it gone once this function has returned.
    struct Waiting {
        // Shared with the posted call, which may run after this function has returned and its loop
        // is gone. The null pointer tells it so.
        QEventLoop* loop = nullptr;
    };
    QEventLoop loop;
    auto waiting = std::make_shared<Waiting>();
    waiting->loop = &loop;
    // Read by the GUI thread while the worker still runs, so it must be atomic; the join comes too
    // late to order this one.
    std::atomic<bool> done{false};
    // A thread joined below: the join orders everything the work wrote before
    // the caller reads it.
    std::thread worker([&work, &done, waiting] {
        work();
        // Stored before the quit is posted, so a loop woken by that quit finds the flag set and
        // isn't entered again. If the work ends before the loop starts, either the flag skips the
        // loop or the waiting quit ends it.
        done.store(true);
        vlm::postToMainThread([waiting] {
            if (waiting->loop) waiting->loop->quit();
        });
    });
    // The GUI thread repaints and runs its timers meanwhile; the user's input
    // waits.
    while (!done.load()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Cleared on the GUI thread, where the posted call also reads it, so the two can't overlap and
    // need no lock.
    waiting->loop = nullptr;
    worker.join();
}

// ---------------------------------------------------------------- accessors

std::shared_ptr<FileAttributeNode> FMFileUIController::parentNode() const {
    Locker guard(*this);
    return m_parentNode;
}

void FMFileUIController::setParentNode(const std::shared_ptr<FileAttributeNode>& node) {
    Locker guard(*this);
    m_parentNode = node;
}

// Returns a copy of the list, so a caller can walk it without the lock. The nodes in it are shared
// with the tree and still need the lock where another thread may change them.
FileAttributeNodes FMFileUIController::rootContents() const {
    Locker guard(*this);
    return m_rootContents;
}

void FMFileUIController::setRootContents(const FileAttributeNodes& contents) {
    Locker guard(*this);
    m_rootContents = contents;
}

FileAttributeNodes FMFileUIController::currentContents() const {
    Locker guard(*this);
    return m_currentContents;
}

void FMFileUIController::setCurrentContents(const FileAttributeNodes& contents) {
    Locker guard(*this);
    m_currentContents = contents;
}

QString FMFileUIController::currentDirectory() const {
    Locker guard(*this);
    return m_currentDirectory;
}

// Changes the name of the current folder and nothing else; the parent node, contents and watch are
// set by the navigation methods.
void FMFileUIController::setCurrentDirectory(const QString& path) {
    Locker guard(*this);
    m_currentDirectory = path;
}

// Both states are stored before the signal goes out, so a listener that asks for them sees the new
// pair.
void FMFileUIController::setSegments(bool back, bool forward) {
    m_backEnabled = back;
    m_forwardEnabled = forward;
    Q_EMIT segmentsChanged();
}

void FMFileUIController::bindCurrent() {
    // The model belongs to the GUI thread, so a call from another thread leaves it as it is.
    if (!vlm::isMainThread()) return;
    m_model.bind(currentContents());
    recurExpandItems();
}

// ---------------------------------------------------------------- rows

QModelIndexList FMFileUIController::visibleRows() const {
    // Lists the rows as a view would show them, each parent directly before its children. With A
    // and B at the top and A open on x and y, the rows are A 0, x 1, y 2, B 3. Every row number in
    // this class is a position in this list.
    QModelIndexList rows;
    Locker guard(*this);
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        const int count = m_proxy.rowCount(parent);
        for (int r = 0; r < count; ++r) {
            const QModelIndex index = m_proxy.index(r, 0, parent);
            rows << index;
            const QModelIndex source = m_proxy.mapToSource(index);
            const auto node = m_model.nodeAt(source);
            // A folder marked expanded whose children aren't bound yet has no child rows in the
            // model, so it is listed but not entered.
            if (node && node->isExpanded() && m_model.areChildrenBound(source)) walk(index);
        }
    };
    walk({});
    return rows;
}

// Walks the whole open tree on each call; a loop should fetch visibleRows once instead.
int FMFileUIController::numberOfRows() const { return int(visibleRows().size()); }

// A row below zero or past the end gives an invalid index, which nodeAtRow and selectRow turn into
// a null node and no action.
QModelIndex FMFileUIController::rowIndex(int row) const {
    const QModelIndexList rows = visibleRows();
    return row >= 0 && row < rows.size() ? rows[row] : QModelIndex();
}

std::shared_ptr<FileAttributeNode> FMFileUIController::nodeAtRow(int row) const {
    const QModelIndex index = rowIndex(row);
    return index.isValid() ? m_model.nodeAt(m_proxy.mapToSource(index)) : nullptr;
}

// The persistent index follows the row when sorting moves it. Passing -1 clears the click, because
// rowIndex then returns an invalid index.
void FMFileUIController::setClickedRow(int row) {
    Locker guard(*this);
    m_clickedIndex = QPersistentModelIndex(rowIndex(row));
}

// Gives -1 without a click, and also when the clicked node sits under a folder that has since been
// closed and so is missing from the visible rows.
int FMFileUIController::clickedRow() const {
    Locker guard(*this);
    if (!m_clickedIndex.isValid()) return -1;
    return int(visibleRows().indexOf(QModelIndex(m_clickedIndex)));
}

// The numbers come out in ascending order, so first() is the topmost selected row; openAction and
// doubleClickAction count on that.
QList<int> FMFileUIController::selectedRows() const {
    QList<int> selected;
    const QModelIndexList rows = visibleRows();
    for (int r = 0; r < rows.size(); ++r)
        if (m_selection->isSelected(rows[r])) selected << r;
    return selected;
}

// Selects whole rows, which the one-row test in canRename needs. Without extend the former
// selection is replaced; a row out of range changes nothing.
void FMFileUIController::selectRow(int row, bool extend) {
    const QModelIndex index = rowIndex(row);
    if (!index.isValid()) return;
    m_selection->select(index, (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) |
                                   QItemSelectionModel::Rows);
}

void FMFileUIController::removeAllSelections() {
    // The pane's own clearing (a reload after a change on disk) is no sign
    // of where the user works.
    const bool was = std::exchange(m_clearingSelection, true);
    // The flag is up while the selection's change signal is delivered, and the former value is put
    // back afterwards, so a clearing nested in another one doesn't lower it early.
    m_selection->clearSelection();
    m_clearingSelection = was;
}

// Climbs from a through its parents and also answers true for the index itself. Both sides are
// moved to column 0, since parents are column 0 indexes and a cell from another column would not
// compare equal.
bool FMFileUIController::treeNode(const QModelIndex& a, const QModelIndex& isDescendantOfNode) {
    for (QModelIndex walk = a.siblingAtColumn(0); walk.isValid(); walk = walk.parent())
        if (walk == isDescendantOfNode.siblingAtColumn(0)) return true;
    return false;
}

// Keeps the topmost rows: of /a, /a/b and /c it returns /a and /c. The test for another row is
// needed because treeNode counts a row as its own descendant.
QModelIndexList FMFileUIController::filterParentNode(const QModelIndexList& rows) const {
    QModelIndexList kept;
    for (const QModelIndex& row : rows) {
        bool below = false;
        for (const QModelIndex& other : rows)
            if (other != row && treeNode(row, other)) below = true;
        if (!below) kept << row;
    }
    return kept;
}

// Searches from the last visible row up, so if a path is shown twice the lower row is found. A
// node under a closed folder isn't visible and gives -1.
int FMFileUIController::findRowIndexByPath(const QString& path) const {
    const QModelIndexList rows = visibleRows();
    for (int r = int(rows.size()) - 1; r >= 0; --r)
        if (pathsEqual(rows[r].data(FileTreeModel::PathRole).toString(), path)) return r;
    return -1;
}

bool FMFileUIController::isInFileUIList(const QString& path) const { return findRowIndexByPath(path) >= 0; }

// ---------------------------------------------------------------- look-ups

bool FMFileUIController::isPathOrBelow(const QString& path, const QString& folder) const {
    // An empty folder would otherwise become the prefix "/" and take in every absolute path.
    if (folder.isEmpty()) return false;
    if (pathsEqual(path, folder)) return true;
    // The slash at the end keeps siblings apart: "/a/bc" starts with "/a/b" but not with "/a/b/".
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.size() > prefix.size() && pathsEqual(path.left(prefix.size()), prefix);
}

// Finds a node that is already loaded in the tree and doesn't touch the disk, so null can also
// mean that a folder on the way hasn't been listed. Roots are tried in order, and with needRecur
// unset just the roots themselves are compared.
std::shared_ptr<FileAttributeNode> FMFileUIController::findAttributeFromContents(const QString& path, bool needRecur) {
    if (path == kRoot) return nullptr;
    QString p = path;
    // A trailing slash is cut so that "/a/b/" finds the node "/a/b"; the path "/" is kept whole.
    if (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    Locker guard(*this);
    for (const auto& root : m_rootContents) {
        if (!root) continue;
        if (pathsEqual(root->filePath(), p)) return root;
        if (needRecur)
            if (auto found = recurFindAttributeByPath(root, p)) return found;
    }
    return nullptr;
}

// Goes down one level per call through the child dictionary instead of scanning the lists. For
// node "/a" and path "/a/b/c" the rest is "b/c", the key is made from "b", and the next call
// starts at "/a/b" and looks up "c". The caller holds the lock, as findAttributeFromContents does.
std::shared_ptr<FileAttributeNode> FMFileUIController::recurFindAttributeByPath(
    const std::shared_ptr<FileAttributeNode>& node, const QString& path) {
    if (!node || !node->children() || path.isEmpty()) return nullptr;
    const QString nodePath = node->filePath();
    if (!isPathOrBelow(path, nodePath) || pathsEqual(path, nodePath)) return nullptr;
    // The separator after the node's path is skipped too, except for a node such as "/" whose path
    // already ends with it.
    const QString rest = path.mid(nodePath.endsWith(QLatin1Char('/')) ? nodePath.size() : nodePath.size() + 1);
    const QString name = rest.section(QLatin1Char('/'), 0, 0);
    const auto child = node->childrenDictionary().value(node->childKey(name));
    if (!child) return nullptr;
    if (pathsEqual(child->filePath(), path)) return child;
    if (child->children() && !child->children()->isEmpty()) return recurFindAttributeByPath(child, path);
    return nullptr;
}

// Takes a node out of the loaded tree, not off the disk. A root is removed from the root list;
// anything else leaves its parent's dictionary and child list together, and the parent's count
// follows. If the parent isn't loaded there is nothing to do.
void FMFileUIController::deleteFileFromContents(const QString& path) {
    Locker guard(*this);
    const QString parent = parentOf(path);
    const bool atRoot = std::any_of(m_rootContents.cbegin(), m_rootContents.cend(),
                                    [&](const auto& root) { return root && pathsEqual(root->filePath(), path); });
    if (atRoot) {
        m_rootContents.removeIf([&](const auto& root) { return root && pathsEqual(root->filePath(), path); });
        return;
    }
    const auto parentNode = findAttributeFromContents(parent, true);
    if (!parentNode) return;
    const QString key = parentNode->childKey(path.section(QLatin1Char('/'), -1));
    // An absent key gives a null child, and the list is then left as it is.
    const auto child = parentNode->childrenDictionary().take(key);
    if (child && parentNode->children()) parentNode->children()->removeAll(child);
    if (parentNode->children()) parentNode->setChildCount(quint64(parentNode->children()->size()));
}

// After a folder is renamed or moved, puts the new prefix on the paths of everything loaded below
// it. With "/a/b" becoming "/a/c", a child "/a/b/d" turns into "/a/c" plus "/d". The node passed
// in keeps its own path, which is the caller's to set.
void FMFileUIController::recurSetNewPath(const std::shared_ptr<FileAttributeNode>& node, const QString& oldParentPath,
                                         const QString& newParentPath) {
    if (!node || !node->children()) return;
    Locker guard(*this);
    for (const auto& child : *node->children()) {
        if (!child) continue;
        const QString path = child->filePath();
        if (isPathOrBelow(path, oldParentPath)) child->setFilePath(newParentPath + path.mid(oldParentPath.size()));
        recurSetNewPath(child, oldParentPath, newParentPath);
    }
}

void FMFileUIController::reloadListItems() {
    {
        Locker guard(*this);
        // At the roots there is no parent node to take children from, so the root list is shown; a
        // parent that hasn't been listed yet shows as empty.
        m_currentContents = m_currentDirectory == kRoot || !m_parentNode
                                ? m_rootContents
                                : (m_parentNode->children() ? *m_parentNode->children() : FileAttributeNodes());
    }
    // Re-binding waits while a change is applied (the reload after it shows
    // the tree).
    if (m_isUIReloading) return;
    if (vlm::isMainThread()) m_model.rebind(currentContents());
    recurExpandItems();
    removeAllSelections();
    refreshActionMenu();
}

// The lighter reload: it takes over the parent's children and rebinds, but leaves the selection,
// the open folders and the action menu alone. At the roots, without a parent node, the contents
// stay as they are.
void FMFileUIController::reloadListItemsEx() {
    {
        Locker guard(*this);
        if (m_parentNode && m_parentNode->children()) m_currentContents = *m_parentNode->children();
    }
    if (!m_isUIReloading && vlm::isMainThread()) m_model.rebind(currentContents());
}

// ---------------------------------------------------------------- new names

QString FMFileUIController::getNewFolderName() { return getNewFolderNameEx(parentNode()); }

// Tries the plain name, then "untitled folder 2", "untitled folder 3" and so on with the fallback
// text. Without a node there are no children and no folder to check, so the plain name is
// returned.
QString FMFileUIController::getNewFolderNameEx(const std::shared_ptr<FileAttributeNode>& node) {
    const QString base = text("newFolderName", "untitled folder");
    // Free without regard to case (a twin differing in case collides on the
    // server) and free on disk (the tree may lag the disk).
    Locker guard(*this);
    const FileAttributeNodes children = node && node->children() ? *node->children() : FileAttributeNodes();
    const QString folder = node ? node->filePath() : QString();
    auto isFree = [&](const QString& name) {
        for (const auto& child : children)
            if (child && child->name().compare(name, Qt::CaseInsensitive) == 0) return false;
        return folder.isEmpty() || !existsOnDisk(joined(folder, name));
    };
    if (isFree(base)) return base;
    for (quint64 n = 2;; ++n) {
        const QString name = QStringLiteral("%1 %2").arg(base).arg(n);
        if (isFree(name)) return name;
    }
}

// Null at the roots, where there is no folder to create anything in.
QString FMFileUIController::getNewFolderpath() {
    const auto node = parentNode();
    return node ? joined(node->filePath(), getNewFolderName()) : QString();
}

// Numbers a file name ahead of its extension: "a.txt" becomes "a 2.txt", then "a 3.txt". The name
// is tested against the children of the current parent and against the disk; an empty name gives a
// null string.
QString FMFileUIController::getNewFileName(const QString& name) {
    if (name.isEmpty()) return QString();
    Locker guard(*this);
    const FileAttributeNodes children =
        m_parentNode && m_parentNode->children() ? *m_parentNode->children() : FileAttributeNodes();
    const QString folder = m_parentNode ? m_parentNode->filePath() : QString();
    auto isFree = [&](const QString& candidate) {
        for (const auto& child : children)
            if (child && child->name().compare(candidate, Qt::CaseInsensitive) == 0) return false;
        return folder.isEmpty() || !existsOnDisk(joined(folder, candidate));
    };
    if (isFree(name)) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Just the last dot counts, so "a.tar.gz" becomes "a.tar 2.gz". A dot at the very start is no
    // extension: ".profile" becomes ".profile 2".
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 %2%3").arg(base).arg(n).arg(ext);
        if (isFree(candidate)) return candidate;
    }
}

// ---------------------------------------------------------------- selection

QVariantMap FMFileUIController::getItemsToOperate(FileAttributeNodes& items) {
    // Fills items with the nodes an action applies to and returns the row counts that
    // bestSelectAfterDelete needs. The counts must be taken before the deletion, since they
    // describe the rows as they stand now.
    Locker guard(*this);
    if (!m_clickedIndex.isValid() && !m_selection->hasSelection())  // no row walk for nothing
        return {
            {QStringLiteral("OutlineViewItemsKey"), qint64(numberOfRows())},
            {QStringLiteral("OutlineViewMaxSelectIndexKey"), qint64(-1)},
            {QStringLiteral("OutlineViewDeleteCount"), qint64(0)},
        };
    const QModelIndexList rows = visibleRows();
    const int clicked = m_clickedIndex.isValid() ? int(rows.indexOf(QModelIndex(m_clickedIndex))) : -1;
    // A click on a row outside the selection acts on that row alone. The empty map tells
    // bestSelectAfterDelete to leave the user's selection untouched.
    if (clicked >= 0 && clicked < rows.size() && !m_selection->isSelected(rows[clicked])) {
        if (const auto node = m_model.nodeAt(m_proxy.mapToSource(rows[clicked]))) items << node;
        return {};
    }
    QModelIndexList taken;
    int maxSelected = -1;
    for (int r = 0; r < rows.size(); ++r) {
        if (!m_selection->isSelected(rows[r])) continue;
        maxSelected = r;
        // A parent comes before its children in the visible rows, so a selected ancestor is
        // already in taken. Its descendants are skipped, because acting on the folder covers them;
        // they still count towards the highest selected row.
        const bool below =
            std::any_of(taken.cbegin(), taken.cend(), [&](const QModelIndex& t) { return treeNode(rows[r], t); });
        if (below) continue;
        taken << rows[r];
        if (const auto node = m_model.nodeAt(m_proxy.mapToSource(rows[r]))) items << node;
    }
    return {
        {QStringLiteral("OutlineViewItemsKey"), qint64(rows.size())},
        {QStringLiteral("OutlineViewMaxSelectIndexKey"), qint64(maxSelected)},
        {QStringLiteral("OutlineViewDeleteCount"), qint64(items.size())},
    };
}

// Picks the row just above the deleted ones. Of 10 rows with rows 3 and 4 deleted, the highest is
// 4 and the count 2, so row 2 is selected. Deleting row 0 gives -1 and clears the selection, as
// does a deletion that leaves fewer than two rows.
void FMFileUIController::bestSelectAfterDelete(const QVariantMap& itemDict) {
    if (itemDict.isEmpty()) return;
    const qint64 rows = itemDict.value(QStringLiteral("OutlineViewItemsKey")).toLongLong();
    const qint64 deleted = itemDict.value(QStringLiteral("OutlineViewDeleteCount")).toLongLong();
    const qint64 highest = itemDict.value(QStringLiteral("OutlineViewMaxSelectIndexKey")).toLongLong();
    const qint64 row = highest - deleted;
    if (rows - deleted >= 2 && row >= 0 && row <= rows - deleted - 1)
        selectRow(int(row));
    else
        removeAllSelections();
}

// ---------------------------------------------------------------- navigation

void FMFileUIController::openByRowIndex(int row) {
    const auto node = nodeAtRow(row);
    if (!node || !m_fileManager) return;
    m_currentAttributes = node;
    const QString path = node->filePath();
    if (node->isLeaf()) {
        // An alias is resolved before it is opened: a folder target is shown in this pane, while a
        // file or a package is handed to the manager to open. An empty target means it could not
        // be resolved, and the pane stays where it is.
        if (m_fileManager->isAliasFile(path)) {
            QString target;
            bool isFolder = false;
            m_fileManager->checkAliasFile(path, &target, &isFolder);
            if (target.isEmpty()) {
                VLMMessagebox::InitWithMessage(QStringLiteral(""), text("msgOpenAliasFailed"), 0);
            } else if (isFolder && !m_fileManager->isFilePackage(target)) {
                addRaliasContent(target);
                refreshPathMenu();
            } else {
                m_fileManager->openFile(target);
            }
        } else {
            m_fileManager->openFile(path);
        }
    } else {
        {
            Locker guard(*this);
            // The folder being left goes on the back list, and the forward list is dropped because
            // a new branch starts here. Both happen under the same lock as the change of parent.
            m_backLogArray << m_currentDirectory;
            m_forwardLogArray.clear();
            m_parentNode = node;
        }
        setSegments(true, false);
        monitorCurrentPath(path);  // before the listing: nothing made meanwhile is missed
        listOnWorker([&] { m_fileManager->addCurChildItems(node); });
        {
            Locker guard(*this);
            // The children can be copied only now that the listing has finished. Contents, count
            // and directory change together, so another thread holding the lock doesn't see one
            // without the others.
            m_currentContents = node->children() ? *node->children() : FileAttributeNodes();
            node->setChildCount(quint64(m_currentContents.size()));
            m_currentDirectory = path;
        }
        bindCurrent();
        refreshPathMenu();
    }
    removeAllSelections();
    refreshActionMenu();
}

// The click is read and then cleared, so it doesn't remain as the target of a later menu action.
void FMFileUIController::doubleClickAction() {
    const int clicked = clickedRow();
    setClickedRow(-1);
    if (clicked < 0 || clicked >= numberOfRows() || m_isUIReloading) return;
    int row = clicked;
    const QList<int> selected = selectedRows();
    // A double click inside a selection opens the topmost selected row, which may not be the one
    // clicked.
    if (selected.contains(clicked)) row = selected.first();
    openByRowIndex(row);
    m_isUIReloading = false;
}

void FMFileUIController::openAction() {
    const QList<int> selected = selectedRows();
    if (!selected.isEmpty()) openByRowIndex(selected.first());
}

// Shows a folder without touching the current directory or adding history; the caller does both.
// On false the parent node and contents are unchanged and the path has been removed from both
// history lists, which is how segmentAction learns that its target is gone.
bool FMFileUIController::populateByPath(const QString& path) {
    if (path == kRoot) {
        {
            Locker guard(*this);
            m_parentNode = nullptr;
            m_currentContents = m_rootContents;
        }
        bindCurrent();
        monitorCurrentPath(path);
        return true;
    }
    // Only a folder that is there is shown: a remembered folder may be gone,
    // or a file may now stand at its path.
    auto node = isFolderOnDisk(path) ? findAttributeFromContents(path, true) : nullptr;
    // A folder outside the loaded tree gets a node from the manager that isn't hung into the tree.
    // outlineViewItemDidExpand and outlineViewItemDidCollapse look for a twin in the tree for that
    // reason.
    if (!node && isFolderOnDisk(path) && m_fileManager) node = m_fileManager->getFileAttributeByPath(path);
    if (!node || node->isLeaf()) {
        Locker guard(*this);
        m_backLogArray.removeIf([&](const QString& entry) { return pathsEqual(entry, path); });
        m_forwardLogArray.removeIf([&](const QString& entry) { return pathsEqual(entry, path); });
        return false;
    }
    setParentNode(node);
    monitorCurrentPath(node->filePath());  // before the listing: nothing made meanwhile is missed
    listOnWorker([&] { m_fileManager->addCurChildItems(node); });
    setCurrentContents(node->children() ? *node->children() : FileAttributeNodes());
    bindCurrent();
    return true;
}

void FMFileUIController::pathPopButtonClickedAction(const QString& path) {
    if (!path.isEmpty() && path != currentDirectory()) {
        const QString before = currentDirectory();
        // Kept so that a failed jump can restore the forward list, which is cleared before the
        // attempt.
        const QStringList forward = forwardLogArray();
        {
            Locker guard(*this);
            m_backLogArray << m_currentDirectory;
            m_currentDirectory = path;
            m_forwardLogArray.clear();
        }
        if (populateByPath(path)) {
            setSegments(true, false);
        } else {
            // Gone: the pane stays where it was, without the path's entries.
            Locker guard(*this);
            // Undoes the change made before the attempt. The saved forward list was copied before
            // populateByPath dropped the missing folder, so the path has to be filtered out of it
            // again.
            m_currentDirectory = before;
            m_backLogArray.removeLast();
            m_forwardLogArray = forward;
            m_forwardLogArray.removeIf([&](const QString& entry) { return pathsEqual(entry, path); });
        }
        refreshPathMenu();
    }
    removeAllSelections();
    refreshActionMenu();
}

void FMFileUIController::refreshPathMenu() {
    if (m_fileManager) m_fileManager->refreshPathMenuStatus(&m_pathMenu, currentDirectory());
    Q_EMIT pathMenuChanged();
}

void FMFileUIController::removeFromPathMenu(const QString& path) {
    // Runs from the last item down, so a removal doesn't shift the items still to be looked at.
    for (int i = m_pathMenu.numberOfItems() - 1; i >= 0; --i)
        if (isPathOrBelow(m_pathMenu.itemAtIndex(i)->representedObject.toString(), path))
            m_pathMenu.removeItemAtIndex(i);
    Q_EMIT pathMenuChanged();
}

void FMFileUIController::segmentAction(int segment) {
    // Segment 5 brings the action menu up to date, 0 goes back and 1 goes forward; other numbers
    // are ignored.
    if (segment == 5) {
        refreshActionMenu();
        return;
    }
    if ((segment != 0 && segment != 1) || m_isUIReloading) return;
    const bool back = segment == 0;
    // The lists are read under the lock: the server pane's notices drop
    // entries on the thread that made the change (deleteLogDirectory).
    QString target;
    {
        Locker guard(*this);
        const QStringList& list = back ? m_backLogArray : m_forwardLogArray;
        if (list.isEmpty()) return;
        target = list.last();
    }
    // The pressed segment is switched off while the folder is listed; addToBackForwardArray or
    // setSegments sets both again from the outcome.
    if (back)
        m_backEnabled = false;
    else
        m_forwardEnabled = false;
    Q_EMIT segmentsChanged();
    // Taken before the move, because addToBackForwardArray needs the folder being left and itself
    // changes the current directory.
    const QString before = currentDirectory();
    reLoadLogItems(back);
    bool stays = false, backLeft = false, forwardLeft = false;
    {
        Locker guard(*this);
        // reLoadLogItems leaves the target on its list if the folder could be shown, and
        // populateByPath removes it if not. Its presence therefore decides whether the move is
        // completed.
        stays = (back ? m_backLogArray : m_forwardLogArray).contains(target);
        backLeft = !m_backLogArray.isEmpty();
        forwardLeft = !m_forwardLogArray.isEmpty();
    }
    if (stays) {
        addToBackForwardArray(before, back);
    } else {
        // The folder is gone: its entries left both lists, the content stays.
        setSegments(backLeft, forwardLeft);
    }
    const QString now = currentDirectory();
    if (now != QLatin1String("ManageShare") && now != QLatin1String("ManagePublish")) refreshPathMenu();
    refreshActionMenu();
    m_isUIReloading = false;
}

void FMFileUIController::addRaliasContent(const QString& path) {
    // The path as it is on disk (never lower-cased).
    FileAttributeNodes levels;
    std::shared_ptr<FileAttributeNode> anchor;
    {
        Locker guard(*this);
        // Climbs from the target to the nearest folder already in the tree and collects the nodes
        // missing between. With "/u" loaded and "/u/a/b" wanted, the anchor is "/u" and the levels
        // are a, then b. The tree isn't changed until the climb has succeeded, so a level that
        // can't be read leaves it as it was.
        for (QString walk = path;; walk = parentOf(walk)) {
            if ((anchor = findAttributeFromContents(walk, true))) break;
            // parentOf("/") is "/" again, so without this stop the climb would not end.
            if (walk == QLatin1String("/")) break;
            auto node = existsOnDisk(walk) && m_fileManager ? m_fileManager->getFileAttributeByPath(walk) : nullptr;
            if (!node) {
                VLMMessagebox::InitWithMessage(QStringLiteral(""), text("msgOpenAliasFailed"), 0);
                return;
            }
            // Put in front, because the climb meets the deepest level first and the loop below
            // hangs them in from the top.
            levels.prepend(node);
        }
        if (!anchor) return;
        std::shared_ptr<FileAttributeNode> parent = anchor;
        for (const auto& level : levels) {
            if (!parent->children()) parent->setChildren(std::make_shared<FileAttributeNodes>());
            const QString key = parent->childKey(level->name());
            // A child already held under this key is followed instead of being added twice.
            if (auto existing = parent->childrenDictionary().value(key)) {
                parent = existing;
                continue;
            }
            // The list is what gets shown and the dictionary is what the path search uses, so a
            // new node must go into both.
            parent->children()->append(level);
            parent->setChildrenDict(level, key);
            parent = level;
        }
        m_parentNode = parent;
    }
    const auto target = parentNode();
    monitorCurrentPath(target->filePath());  // before the listing: nothing made meanwhile is missed
    if (!target->children() || target->children()->isEmpty())
        listOnWorker([&] { m_fileManager->addCurChildItems(target); });
    else
        reconcileLater(target->filePath());  // listed before: compared with the disk once
    {
        Locker guard(*this);
        m_currentContents = target->children() ? *target->children() : FileAttributeNodes();
        target->setChildCount(quint64(m_currentContents.size()));
        // History and directory change after the target has been found and listed; the failure
        // paths above return before this and leave them alone.
        m_backLogArray << m_currentDirectory;
        m_forwardLogArray.clear();
        m_currentDirectory = target->filePath();
    }
    bindCurrent();
    setSegments(true, false);
}

// Parents come before their children, the order refreshAction needs for reopening. Closed folders
// are walked too, so an open folder inside a closed one is also returned. The parent node itself
// is left out, having no row of its own.
QStringList FMFileUIController::getCurrentExpandPath() {
    QStringList paths;
    Locker guard(*this);
    std::function<void(const std::shared_ptr<FileAttributeNode>&)> walk = [&](const auto& node) {
        if (!node || !node->children()) return;
        for (const auto& child : *node->children()) {
            if (!child) continue;
            if (child->isExpanded()) paths << child->filePath();
            walk(child);
        }
    };
    if (m_currentDirectory == kRoot || !m_parentNode) {
        for (const auto& root : m_rootContents) {
            if (root && root->isExpanded()) paths << root->filePath();
            walk(root);
        }
    } else {
        walk(m_parentNode);
    }
    return paths;
}

void FMFileUIController::refreshAction() {
    if (m_isUIReloading || !m_fileManager) return;
    // Collected before the children are replaced, since the open marks sit on the old nodes.
    const QStringList expanded = getCurrentExpandPath();
    const auto node = parentNode();
    if (node) {
        FileAttributeNodes children;
        listOnWorker([&] { children = m_fileManager->getCurSubItems(node->filePath(), expanded); });
        Locker guard(*this);
        node->setChildren(std::make_shared<FileAttributeNodes>(children));
        node->setChildCount(quint64(children.size()));
    }
    {
        Locker guard(*this);
        // The children are replaced just above when there is a node, so the pointer followed here
        // is set; without a node the roots are taken.
        m_currentContents = m_currentDirectory == kRoot || !node ? m_rootContents : *node->children();
    }
    m_model.bind(currentContents());
    // Each open folder is listed again and shown open.
    for (const QString& path : expanded) {
        // Looked up anew for each path, because every reopened folder shifts the rows below it. As
        // parents come first, a nested folder's row is there by its turn; a path that has vanished
        // is skipped.
        const int row = findRowIndexByPath(path);
        if (row < 0) continue;
        const QModelIndex index = rowIndex(row);
        const auto folder = nodeAtRow(row);
        if (!folder) continue;
        // outlineViewItemDidExpand lists a folder only when it isn't marked expanded, so the mark
        // is taken off to force a fresh listing.
        folder->setIsExpanded(false);
        outlineViewItemDidExpand(index);
        Q_EMIT expandRequested(index);
    }
    removeAllSelections();
    m_isUIReloading = false;
}

void FMFileUIController::recurExpandItems() {
    if (!vlm::isMainThread()) return;
    // From the last row up: rows marked expanded are bound and shown open
    // (their children join the visible rows for the walk).
    std::function<void(const QModelIndex&)> expand = [&](const QModelIndex& parent) {
        for (int r = m_proxy.rowCount(parent) - 1; r >= 0; --r) {
            const QModelIndex index = m_proxy.index(r, 0, parent);
            const QModelIndex source = m_proxy.mapToSource(index);
            const auto node = m_model.nodeAt(source);
            if (!node || !node->isExpanded()) continue;
            // Bound before the signal, so the view has child rows to show when it opens the
            // folder.
            m_model.bindChildren(source);
            Q_EMIT expandRequested(index);
            expand(index);
        }
    };
    expand({});
}

// Opens the rows named in paths and uses up its own copy of the list as it goes, stopping when
// none are left. A nested path is reached just through parents that are also in the list. Unlike
// refreshAction it binds the children already loaded and lists nothing.
void FMFileUIController::recurExpandItemsEx(QStringList paths) {
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = m_proxy.rowCount(parent) - 1; r >= 0 && !paths.isEmpty(); --r) {
            const QModelIndex index = m_proxy.index(r, 0, parent);
            const QString path = index.data(FileTreeModel::PathRole).toString();
            const qsizetype at = paths.indexOf(path);
            if (at < 0) continue;
            paths.removeAt(at);
            const QModelIndex source = m_proxy.mapToSource(index);
            if (auto node = m_model.nodeAt(source)) node->setIsExpanded(true);
            m_model.bindChildren(source);
            Q_EMIT expandRequested(index);
            walk(index);
        }
    };
    walk({});
}

// ---------------------------------------------------------------- expansion

void FMFileUIController::outlineViewItemDidExpand(const QModelIndex& index) {
    if (FileManagerAppDelegate* app = FMLogonController::delegate()) app->setForcusWndType(0);
    const QModelIndex source = m_proxy.mapToSource(index);
    const auto node = m_model.nodeAt(source);
    if (!node || !m_fileManager) return;
    bool loaded = false;
    if (!node->isExpanded()) {
        // Marked before the listing, whose nested event loop can deliver another expand call; that
        // one then finds the folder expanded and doesn't list it a second time.
        node->setIsExpanded(true);
        // The shown node and the one in the root tree can be two objects for the same path. Both
        // get the mark and are handed the same child array, so path searches through the tree find
        // what the pane shows.
        const auto twin = findAttributeFromContents(node->filePath(), true);
        if (twin) twin->setIsExpanded(true);
        FileAttributeNodes children;
        listOnWorker([&] { children = m_fileManager->getCurSubItems(node->filePath()); });
        {
            Locker guard(*this);
            auto array = std::make_shared<FileAttributeNodes>(children);
            node->clearAllChildren();
            node->setChildren(array);
            node->setChildCount(quint64(children.size()));
            if (twin && twin != node) {
                twin->setChildren(array);
                twin->setChildCount(quint64(children.size()));
            }
        }
        loaded = true;
    }
    m_model.bindChildren(source);
    if (loaded) removeAllSelections();
}

// Takes off the mark and keeps the loaded children. The next expansion therefore lists the folder
// again and picks up changes on disk.
void FMFileUIController::outlineViewItemDidCollapse(const QModelIndex& index) {
    if (FileManagerAppDelegate* app = FMLogonController::delegate()) app->setForcusWndType(0);
    const auto node = m_model.nodeAt(m_proxy.mapToSource(index));
    if (!node) return;
    node->setIsExpanded(false);
    if (const auto twin = findAttributeFromContents(node->filePath(), true)) twin->setIsExpanded(false);
}

// ---------------------------------------------------------------- sorting

void FMFileUIController::arrangeByColumnIdentifier(const QString& identifier) {
    for (int column = 0; column < FileTreeModel::ColumnCount; ++column) {
        if (FileTreeModel::columnIdentifier(column) != identifier) continue;
        // Each column remembers its own direction, and choosing it flips that: a column held as
        // ascending is sorted descending now and ascending the next time. An unknown identifier
        // changes nothing.
        m_prototypes[column] = m_prototypes[column] == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
        m_sortColumn = column;
        m_proxy.sort(column, m_prototypes[column]);
        Q_EMIT sortChanged(column, m_prototypes[column]);
        return;
    }
}

Qt::SortOrder FMFileUIController::sortOrder() const { return m_proxy.sortOrder(); }

// ---------------------------------------------------------------- history

void FMFileUIController::addToBackForwardArray(const QString& path, bool isBack) {
    // Moves one step through the history; path is the folder being left. With back [A, B], C shown
    // and forward empty, a step back gives back [A], B as current and forward [C].
    bool fromLeft = false;
    {
        Locker guard(*this);
        QStringList& from = isBack ? m_backLogArray : m_forwardLogArray;
        QStringList& to = isBack ? m_forwardLogArray : m_backLogArray;
        to << path;
        // takeLast needs a list with entries, so an empty one leaves the current directory as it
        // is. The list that grew is then cut to its newest ten.
        if (!from.isEmpty()) m_currentDirectory = from.takeLast();
        while (to.size() > 10) to.removeFirst();
        fromLeft = !from.isEmpty();
    }
    if (isBack)
        setSegments(fromLeft, true);
    else
        setSegments(true, fromLeft);
}

// Shows the newest entry but leaves it on the list; segmentAction then moves it, or finds it
// dropped when the folder could not be shown.
void FMFileUIController::reLoadLogItems(bool isBack) {
    const QStringList list = isBack ? backLogArray() : forwardLogArray();
    if (list.isEmpty()) return;
    populateByPath(list.last());
    removeAllSelections();
}

QStringList FMFileUIController::backLogArray() const {
    Locker guard(*this);
    return m_backLogArray;
}

QStringList FMFileUIController::forwardLogArray() const {
    Locker guard(*this);
    return m_forwardLogArray;
}

void FMFileUIController::deleteLogDirectory(const QString& path) {
    {
        Locker guard(*this);
        // Drops the folder and everything below it from both lists, from the end down so that a
        // removal doesn't skip an entry.
        for (QStringList* list : {&m_backLogArray, &m_forwardLogArray})
            for (qsizetype i = list->size() - 1; i >= 0; --i)
                if (isPathOrBelow(list->at(i), path)) list->removeAt(i);
    }
    // Called from the change thread too, which may change the lists again
    // before the GUI thread runs this: read under the lock there.
    postToPane([this] {
        bool back = false, forward = false;
        {
            Locker guard(*this);
            back = !m_backLogArray.isEmpty();
            forward = !m_forwardLogArray.isEmpty();
        }
        // Can switch a segment off but not on: one already disabled stays so even if its list has
        // entries.
        setSegments(m_backEnabled && back, m_forwardEnabled && forward);
    });
}

void FMFileUIController::updateLogDirectory(const QString& oldPath, const QString& newPath) {
    Locker guard(*this);
    // Entries are rewritten in place, so order and length stay. With "/a/b" renamed to "/a/c", the
    // entry "/a/b/d" becomes "/a/c/d".
    for (QStringList* list : {&m_backLogArray, &m_forwardLogArray})
        for (qsizetype i = list->size() - 1; i >= 0; --i)
            if (isPathOrBelow(list->at(i), oldPath)) (*list)[i] = newPath + list->at(i).mid(oldPath.size());
}

// For a user folder "/d/u" the server file is "/d/u/SerHistoryPath.txt" and the local one
// "/d/LocHistoryPath.txt". An empty result means there is no user folder yet, and both callers
// then give up.
QString FMFileUIController::historyFilePath(bool local) {
    const QString folder = FMGlobalFunction::getUserGlobalPath();
    if (folder.isEmpty()) return QString();
    // The local pane's file is shared by every account on the computer.
    return local ? joined(parentOf(folder), QStringLiteral("LocHistoryPath.txt"))
                 : joined(folder, QStringLiteral("SerHistoryPath.txt"));
}

void FMFileUIController::saveHistoryPath(bool local, const QString& path) {
    const QString file = historyFilePath(local);
    if (file.isEmpty()) {
        qCDebug(lcBrowser) << "no customer yet: the" << (local ? "local" : "server") << "folder shown is not kept";
        return;
    }
    // Written whole beside the old file and renamed over it: a crash leaves
    // the old file or the new one, never none. Owner-only, as the other
    // stores of the data folder.
    if (const int error = vlm::wholefile::replace(file, (path + kEnd).toUtf8(), 0600))
        qCDebug(lcBrowser) << "the history file was not written:" << file << strerror(error);
}

// Also sets the current directory, but just when the end mark is found. The text "/a/b" followed
// by the mark gives "/a/b"; an empty or unreadable file gives a null string, and text without the
// mark gives kRoot with the directory unchanged.
QString FMFileUIController::loadHistoryPath(bool local) {
    const QString file = historyFilePath(local);
    if (file.isEmpty()) return QString();
    QFile in(file);
    if (!in.exists()) {
        // Leaves an empty file with owner-only rights for the first run. NewOnly makes the open
        // fail if the file has appeared since the test, so its contents aren't cut.
        in.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner);
        in.close();
    }
    if (!in.open(QIODevice::ReadOnly)) return QString();
    const QString contents = QString::fromUtf8(in.readAll());
    if (contents.isEmpty()) return QString();
    const qsizetype end = contents.indexOf(kEnd);
    if (end < 0) return kRoot;
    const QString path = contents.left(end);
    setCurrentDirectory(path);
    return path;
}

// ---------------------------------------------------------------- menus

void FMFileUIController::removeAllMenuItems(FMMenu* menu) { browser::removeAllMenuItems(menu); }

void FMFileUIController::addActionMenuItemName() {
    removeAllMenuItems(&m_actionMenu);
    for (const auto& [field, key] : kActionItems) {
        FMMenuItem item;
        // The field name doubles as the item's identity: refreshActionMenu matches on it, so a
        // name changed in the table must be changed there too.
        item.action = QString::fromLatin1(field);
        item.title = QString::fromLatin1(key) == QLatin1String("menuItemRefresh") ? text(key, "Refresh") : text(key);
        m_actionMenu.addItem(item);
    }
}

// Sets the enabled states from the folder, the selection, the write privilege and the clipboard.
// It has to be called after each navigation or reload, as nothing here recomputes them by itself.
void FMFileUIController::refreshActionMenu() {
    const bool atRoot = currentDirectory() == kRoot;
    const bool selected = m_selection->hasSelection();
    const bool writable = !atRoot && doPathsHaveWritePrivilege();
    // At the roots nothing can be pasted, so the clipboard isn't asked.
    const qint64 clipboard = atRoot ? 0 : FMPasteboardController::sharePasteBoardController().recordCountOfPasteBoard();
    for (int i = 0; i < m_actionMenu.numberOfItems(); ++i) {
        FMMenuItem& item = *m_actionMenu.itemAtIndex(i);
        const QString field = item.action;
        if (field == QLatin1String("openMenuItem"))
            item.enabled = selected;
        else if (field == QLatin1String("newFolderMenuItem"))
            item.enabled = writable;
        else if (field == QLatin1String("refreshMenuItem") || field == QLatin1String("getInfoMenuItem"))
            item.enabled = !atRoot;
        else if (field == QLatin1String("pasteMenuItem"))
            item.enabled = clipboard > 0 && writable;
        else if (field == QLatin1String("copyMenuItem") || field == QLatin1String("deleteMenuItem"))
            item.enabled = selected && writable;
        else if (field == QLatin1String("renameMenuItem"))
            item.enabled = !atRoot && canRename();
        // The arrange and sync items keep their state (the menu places them nowhere).
    }
}

// The nodes a menu action would apply to, without the row counts: the clicked row if it lies
// outside the selection, otherwise the topmost selected nodes. Empty when there is neither.
FileAttributeNodes FMFileUIController::itemsToOperate() {
    FileAttributeNodes items;
    if (clickedRow() >= 0 || m_selection->hasSelection()) getItemsToOperate(items);
    return items;
}

bool FMFileUIController::doPathsHaveWritePrivilege() {
    const FileAttributeNodes items = itemsToOperate();
    // With nothing chosen the question is about the folder shown, as for New Folder and Paste.
    // Otherwise one item without the privilege makes the answer no.
    if (items.isEmpty()) {
        const QString folder = currentDirectory();
        return folder != kRoot && FMGlobalFunction::hasWritePrivilegesForPath(folder);
    }
    for (const auto& item : items)
        if (!FMGlobalFunction::hasWritePrivilegesForPath(item->filePath())) return false;
    return true;
}

// One root among the items is enough for true, which blocks sharing, publishing, copying and
// deleting for the whole set through canShare.
bool FMFileUIController::isRootPathSelected() {
    if (!m_fileManager) return false;
    const FileAttributeNodes items = itemsToOperate();
    const QStringList roots = m_fileManager->getRootPaths();
    for (const auto& item : items)
        for (const QString& root : roots)
            if (pathsEqual(item->filePath(), root)) return true;
    return false;
}

bool FMFileUIController::canShare() { return m_selection->hasSelection() && !isRootPathSelected(); }
bool FMFileUIController::canPublish() { return canShare(); }
bool FMFileUIController::canCopy() { return canShare(); }
bool FMFileUIController::canDelete() { return canShare(); }
bool FMFileUIController::canPaste() { return currentDirectory() != kRoot; }
// Exactly one whole row must be selected; a click alone isn't enough.
bool FMFileUIController::canRename() { return m_selection->selectedRows().size() == 1; }

bool FMFileUIController::canSynchronize() {
    // Asked first, so the sync tasks aren't consulted without a logon. After that the first item
    // alone decides, even if several are chosen.
    if (!FMLogonController::isLogon()) return false;
    const FileAttributeNodes items = itemsToOperate();
    // A folder by what it is (local files' kinds never read "Folder", but a
    // folder's always does, and so might a file type's description).
    return !items.isEmpty() && !items.first()->isLeaf() &&
           ManageSyncTask::shareManageSyncTask().IsSyncTaskPath(items.first()->filePath(), true);
}

}  // namespace browser
