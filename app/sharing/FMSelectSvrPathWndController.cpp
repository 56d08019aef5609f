/*
 * Lets the user pick the server folder that a new share or publish goes to, and make, delete or
 * refresh folders on the way. The window wraps a file pane whose tree of nodes it changes itself:
 * each operation finds its node by path under the pane's Locker, alters it, reloads the rows and,
 * except for a delete, selects a path again. Creating and refreshing run in workers under the wait
 * dialog and answer through a map. The selection decides which buttons are enabled. Next writes
 * the path into the delegate's record and runs the following dialog, whose Back brings the picker
 * up again.
 */
#include "sharing/FMSelectSvrPathWndController.h"

#include "server/FMSvrFileUIController.h"
#include "sharing/FMShareController.h"
#include "sharing/FMSvrFileManagerEx.h"
#include "sharing/SharingLog.h"
#include "sharing/SharingWindows.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMLoopController.h"

#include <NSString+ServerPath.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ShareDetailInfo.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QItemSelectionModel>
#include <QThread>

namespace sharing {

namespace {

constexpr int kPromptYes = 3;

QString pathOf(const QVariantMap& info) { return info.value(QStringLiteral("ParentPath")).toString(); }

// The storage roots: "/" is never deleted from here, "//" never listed.
bool isStorageRoot(const QString& path) { return path == vlmRootName || path == vlmShareRootName; }

// The pane's node of a path, anywhere below its roots (no case).
std::shared_ptr<FileAttributeNode> findNode(const FileAttributeNodes& nodes, const QString& path) {
    // Searches depth first and returns the first match. A node whose children were never listed
    // has a null list and is not searched further. The callers hold the pane's Locker during the
    // walk.
    for (const auto& node : nodes) {
        if (!node) continue;
        if (node->filePath().compare(path, Qt::CaseInsensitive) == 0) return node;
        if (const auto children = node->children())
            if (auto found = findNode(*children, path)) return found;
    }
    return nullptr;
}

// Looks at direct children alone. A folder never listed gives false just like an empty one, which
// makes newFolderAction list it.
bool holdsChild(const FileAttributeNode& folder, const QString& path) {
    if (const auto children = folder.children())
        for (const auto& child : *children)
            if (child && child->filePath().compare(path, Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

// ---- List-only mode ----

FMSelectSvrPathWndController::ListOnlyMode::ListOnlyMode() {
    // These settings are static, so they act beyond this object. The destructor takes back the
    // flag but not the log path.
    FMSvrFileUIConfiguration::setIsJustShowFileList(true);
    FMSvrFileUIConfiguration::setLogPath(FMSvrFileManagerEx::rootPath());
}

// Sets false rather than the earlier value, so one of these objects must not be nested in another.
FMSelectSvrPathWndController::ListOnlyMode::~ListOnlyMode() { FMSvrFileUIConfiguration::setIsJustShowFileList(false); }

// ---- The window ----

FMSelectSvrPathWndController::FMSelectSvrPathWndController(FMShareController* delegate)
    : FormController(QStringLiteral("SelectSvrPathWnd")),
      m_delegate(delegate),
      m_fileManager(std::make_shared<FMSvrFileManagerEx>()),
      m_pane(std::make_unique<server::FMSvrFileUIController>(m_fileManager)) {
    // The lambda uses this without a context object, so the connection is kept for the destructor
    // to cut.
    m_selectionWatch =
        QObject::connect(m_pane->treeControll(), &QItemSelectionModel::selectionChanged, [this] { windowDidUpdate(); });
}

FMSelectSvrPathWndController::~FMSelectSvrPathWndController() {
    // Cut first, so a selection change while the pane is shut down cannot call windowDidUpdate on
    // a half-destroyed window. The pane's thread then gets up to two seconds to end before the
    // members go.
    QObject::disconnect(m_selectionWatch);
    if (m_pane) {
        m_pane->stopProcessChangeThread();
        if (QThread* thread = m_pane->processUIChangeThread()) thread->wait(2000);
    }
}

void FMSelectSvrPathWndController::awakeFromNib() {
    FormView& v = view();
    v.setWindowTitle(text("stringShareLocWndTitle"));
    const std::pair<const char*, const char*> captions[] = {
        {"hintLable", "selectSvrFolder"}, {"newFolderBtn", "stringNewFolder"}, {"deleteBtn", "DeleteString"},
        {"refreshBtn", "stringRefresh"},  {"nextBtn", "stringNext"},           {"cancleBtn", "stringCancel"},
    };
    for (const auto& [field, key] : captions) v.setText(QLatin1String(field), text(key));
    // The pane is set up before windowDidUpdate, which reads its selection.
    m_pane->awakeFromNib();
    windowDidUpdate();
}

void FMSelectSvrPathWndController::action(const QString& name) {
    if (name == QLatin1String("newFolderAction"))
        newFolderAction();
    else if (name == QLatin1String("deleteAction"))
        deleteAction();
    else if (name == QLatin1String("refreshAction"))
        refreshAction();
    else if (name == QLatin1String("nextAction"))
        nextAction();
    else if (name == QLatin1String("cancleAction"))
        cancleAction();
}

void FMSelectSvrPathWndController::windowWillClose() {
    m_pane->setRootContents({});
    m_pane->setCurrentContents({});
    m_pane->model().bind({});
}

std::shared_ptr<FileAttributeNode> FMSelectSvrPathWndController::firstSelectedNode() const {
    const QList<int> rows = m_pane->selectedRows();
    return rows.isEmpty() ? nullptr : m_pane->nodeAtRow(rows.first());
}

// Gives an empty text when nothing is selected, which nextAction takes as nothing to do.
QString FMSelectSvrPathWndController::firstItemPath() const {
    FileAttributeNodes items;
    m_pane->getItemsToOperate(items);
    return items.isEmpty() || !items.first() ? QString() : items.first()->filePath();
}

// The old selection is removed so the path ends up as the one selected row; a path with no row
// leaves the selection alone. The callers reload the rows first, or a new folder would not be
// found.
void FMSelectSvrPathWndController::selectPath(const QString& path) {
    const int row = m_pane->findRowIndexByPath(path);
    if (row < 0) return;
    m_pane->removeAllSelections();
    m_pane->selectRow(row);
}

void FMSelectSvrPathWndController::windowDidUpdate() {
    // All three start off, so no selection disables them all. A folder inside the bin can just be
    // deleted, an ordinary folder allows everything, and a storage root allows all but delete. The
    // bin's root is sorted out before isPathOfRecycle is asked, so delete is not offered for it.
    bool newFolder = false, remove = false, next = false;
    if (const auto node = firstSelectedNode()) {
        const QString path = node->filePath();
        const QString recycle = FMGlobalFunction::svrRecycleRootPath();
        if (path == FMSvrFileManagerEx::rootPath() ||
            (!recycle.isEmpty() && path.compare(recycle, Qt::CaseInsensitive) == 0)) {
            // The virtual root and the bin's root: nothing.
        } else if (m_fileManager->isPathOfRecycle(path)) {
            remove = true;
        } else {
            newFolder = next = true;
            remove = !isStorageRoot(path);
        }
    }
    FormView& v = view();
    v.setEnabled(QStringLiteral("newFolderBtn"), newFolder);
    v.setEnabled(QStringLiteral("deleteBtn"), remove);
    v.setEnabled(QStringLiteral("nextBtn"), next);
}

// ---- New folder ----

QString FMSelectSvrPathWndController::newFolderName(const QStringList& subFolderPaths) {
    QStringList names;
    for (QString path : subFolderPaths) {
        // Without its closing slash "/a/b/" gives "b" as the last component. The size test keeps
        // "/" itself whole.
        if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
        names << svrLastPathComponent(path);
    }
    const QString base = text("newFolderName", QStringLiteral("untitled folder"));
    QString candidate = base;
    // With "untitled folder 2" and "untitled folder" listed in that order, the first walk clashes
    // on the second entry and moves to 2, the next clashes on the first entry and moves to 3, and
    // a last walk finds 3 free. The loop ends because n grows at each clash and the list is
    // finite.
    int n = 1;
    // Walked again after every clash: a later number may clash with a folder
    // the walk has passed.
    for (bool clash = true; clash;) {
        clash = false;
        for (const QString& name : names) {
            if (name.compare(candidate, Qt::CaseInsensitive) != 0) continue;
            ++n;
            candidate = stringWithFormat(QStringLiteral("%@ %d"), {base, n});
            clash = true;
        }
    }
    return candidate;
}

// Runs as a worker. "NewFolder" is put into the map at the very end, so each early return leaves
// it out, and its absence is the one sign of failure that newFolderAction looks at.
void FMSelectSvrPathWndController::newPathProc(QVariantMap& info) {
    LoopWork work(QThread::currentThread());
    if (!work.waitForDialog()) return;
    work.setMessage(text("addNewFolderToServer"));
    if (work.cancelled()) return;
    PathTreeController& tree = TransferApiUtil::sharePathTreeController();
    const QString parent = pathOf(info);
    PathInfoArray folders;
    // Without the list of siblings no free name can be chosen, so nothing is created.
    if (tree.GetSubFolderList(parent, folders, false, false) != KespNoError) {
        qCDebug(lcSharing) << "picker: the parent's folders could not be listed";
        return;
    }
    QStringList paths;
    for (const auto& folder : folders)
        if (folder) paths << folder->path();
    const QString path = stringByAppendingSvrPathComponent(parent, newFolderName(paths));
    // The name was free in the folder list, but the tree is asked about the full path as well
    // before anything is made.
    if (tree.IsPathExist(path)) return;
    // The last point where a cancel prevents the folder. After AddFolder a cancel just skips the
    // lookup: the folder stays on the server but is not shown here.
    if (work.cancelled()) return;
    const quint64 code = TransferApiUtil::AddFolder(path, QStringLiteral(""), QStringLiteral(""), false);
    info.insert(QStringLiteral("ReturnCode"), code);
    if (code != KespNoError || work.cancelled()) return;
    // The caller gets its own copy of the found entry, so it does not share the tree's object with
    // this worker.
    std::shared_ptr<PathInfo> made;
    if (tree.FindPath(path, made, false) == KespNoError && made)
        info.insert(QStringLiteral("NewFolder"), QVariant::fromValue(std::make_shared<PathInfo>(*made)));
}

void FMSelectSvrPathWndController::newFolderAction() {
    const auto node = firstSelectedNode();
    if (!node) return;
    const QVariantMap out = FMShareController::runWorker({{QStringLiteral("ParentPath"), node->filePath()}},
                                                         &FMSelectSvrPathWndController::newPathProc);
    // Stays off until windowDidUpdate next runs, which selecting the new row below brings about.
    view().setEnabled(QStringLiteral("newFolderBtn"), false);
    const auto made = out.value(QStringLiteral("NewFolder")).value<std::shared_ptr<PathInfo>>();
    if (!made) return;  // no message: the folder simply does not appear
    QString path = made->path();
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    // Its name is not opened for editing here (the tree's notices reach the
    // main pane only): the row is added under its parent, shown open, and
    // selected.
    m_pane->setFolderPathLog(path);
    m_pane->addFileToContentsWithoutNotification(*made, true);
    std::shared_ptr<FileAttributeNode> parent;
    {
        // The lock covers the search alone and is released before the listing and the reload. The
        // shared pointer keeps the node alive afterwards.
        server::FMSvrFileUIController::Locker guard(*m_pane);
        parent = findNode(m_pane->rootContents(), node->filePath());
    }
    if (parent) {
        // A parent whose folders were never listed gets them now, from the
        // tree that holds the new one.
        if (!holdsChild(*parent, path))
            browser::FMFileUIController::runListing([&] { m_fileManager->addCurChildItems(parent); });
        // Set before the reload, so the new child has a row that selectPath can find.
        parent->setIsExpanded(true);
    }
    m_pane->reloadListItems();
    selectPath(path);
}

// ---- Delete, refresh ----

void FMSelectSvrPathWndController::deleteAction() {
    FileAttributeNodes items;
    QVariantMap dict = m_pane->getItemsToOperate(items);
    if (items.isEmpty() || !items.first()) return;
    const QString path = items.first()->filePath();
    // Tested here too, because the action arrives by name and does not depend on the button's
    // state.
    if (isStorageRoot(path) || path == FMSvrFileManagerEx::rootPath()) return;
    // An item already in the bin is deleted for good. Elsewhere the transfer settings decide
    // whether it goes to the bin.
    const bool toTrash =
        !m_fileManager->isPathOfRecycle(path) && TransferApiUtil::shareTransferApiUtil().isDeleteToTrashFolder();
    ::FMSvrFileUIController& prompt = m_promptPane ? *m_promptPane : *m_pane;
    // The order matters: the server is asked after a yes, and the tree is changed after the
    // server's delete succeeded, so a refused or failed delete leaves the folder in view.
    if (prompt.promptBeforeDelete(items, toTrash) == kPromptYes &&
        m_fileManager->deleteSelectedItems(items, toTrash, dict)) {
        m_pane->deleteItemsFromContent({path});
        removeNode(path);
    }
    view().setEnabled(QStringLiteral("deleteBtn"), false);
}

void FMSelectSvrPathWndController::removeNode(const QString& path) {
    // The deleted folder leaves its parent here where the pane's own patch
    // has not taken it out already (the picker shows its virtual root); the
    // rows are drawn again in either case.
    {
        server::FMSvrFileUIController::Locker guard(*m_pane);
        const auto parent = findNode(m_pane->rootContents(), stringByDeletingSvrLastPathComponent(path));
        const auto children = parent ? parent->children() : nullptr;
        // A new list is built instead of changing the old one, so code that still holds the old
        // list sees it unchanged.
        FileAttributeNodes kept;
        if (children)
            for (const auto& child : *children)
                if (child && child->filePath().compare(path, Qt::CaseInsensitive) != 0) kept << child;
        // Equal sizes mean the folder was already gone. With five children and the path among
        // them, four are kept, and the list and its count are replaced together so that they
        // agree.
        if (children && kept.size() != children->size()) {
            parent->setChildren(std::make_shared<FileAttributeNodes>(kept));
            parent->setChildCount(quint64(kept.size()));
        }
    }
    m_pane->reloadListItems();
}

void FMSelectSvrPathWndController::refreshAction() {
    const auto node = firstSelectedNode();
    if (!node || node->filePath() == FMSvrFileManagerEx::rootPath()) return;
    const QString path = node->filePath();
    const QVariantMap out = FMShareController::runWorker({{QStringLiteral("ParentPath"), path}}, [](QVariantMap& info) {
        LoopWork work(QThread::currentThread());
        // The early returns leave "ReturnCode" out of the map; the caller reads a missing code as
        // KespCancelled and stops.
        if (!work.waitForDialog()) return;
        work.setMessage(text("msgRefresh"));
        if (work.cancelled()) return;
        info.insert(QStringLiteral("ReturnCode"),
                    TransferApiUtil::sharePathTreeController().RefreshSvrPath(pathOf(info), false));
    });
    if (out.value(QStringLiteral("ReturnCode"), quint64(KespCancelled)).toULongLong() != KespNoError) return;
    std::shared_ptr<FileAttributeNode> folder;
    {
        // The node is looked up again by path, since the one selected before the worker ran may no
        // longer be in the tree. If it has gone, nothing is redrawn.
        server::FMSvrFileUIController::Locker guard(*m_pane);
        folder = findNode(m_pane->rootContents(), path);
    }
    if (!folder) return;
    // The worker renewed the path tree, not the pane's nodes, so the folder's children are listed
    // again before the reload.
    browser::FMFileUIController::runListing([&] { m_fileManager->addCurChildItems(folder); });
    m_pane->reloadListItems();
    selectPath(path);
}

// ---- Next ----

void FMSelectSvrPathWndController::nextAction() {
    const QString chosen = firstItemPath();
    if (chosen.isEmpty() || !m_delegate) return;
    ShareDetailInfo& info = *m_delegate->shareDetailsInfo();
    // With "/Team" chosen and "Docs" in the record the path becomes "/Team/Docs"; with no name it
    // is "/Team". After Back from the publish dialog the record holds the name typed there, so the
    // next pass uses that one.
    info.setFolderPath(info.name().isEmpty() ? chosen : stringByAppendingSvrPathComponent(chosen, info.name()));
    // The picker hides while the dialog runs; Back shows it again as it was.
    closeWindow();
    const WindowAnswer answer = SharingWindows::run(
        info.isShare() ? QStringLiteral("ShareLocWnd") : QStringLiteral("PublishLocWnd"), *m_delegate);
    // Any answer other than Back leaves the picker closed, and the outcome stays with the
    // delegate.
    if (answer.isClickedBack) runModalAgain();
}

void FMSelectSvrPathWndController::cancleAction() {
    // Empties the pane by an explicit call. nextAction leaves this out because Back may show the
    // same tree again.
    windowWillClose();
    closeWindow();
}

}  // namespace sharing
