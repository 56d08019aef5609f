/*
 * Backs a server folder picker with a tree model filled on demand and a controller that turns the
 * user's choice into one path. Expanding a node starts a worker that fetches the listing; the
 * result is posted back to the GUI thread, where listed adds the rows. Indexes, parent links and
 * workers hold raw TreeNode pointers, which stay good because the tree's shared pointers own the
 * nodes and nothing here removes one. The worker itself touches neither the tree nor the
 * controller's fields. Each run starts by clearing the former pick, and the answer is read once
 * onRunModal returns.
 */
#include "sync/SelectSyncSvrPathViewController.h"

#include "shell/FMGlobalFunction.h"
#include "shell/Neighbours.h"
#include "sync/SyncLog.h"

#include <MainThread.h>
#include <NSString+ServerPath.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QPointer>
#include <QThread>

namespace foldersync {

// ------------------------------------------------------------------ model

SyncSvrPathTreeModel::SyncSvrPathTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

TreeNode* SyncSvrPathTreeModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<TreeNode*>(index.internalPointer()) : nullptr;
}

// Searches the siblings because a node stores no row: every insertion goes to the front and shifts
// the others down. Null gives the invalid index, which is how parent() reports a top-level node.
QModelIndex SyncSvrPathTreeModel::indexOf(const TreeNode* node) const {
    if (!node) return {};
    const QList<std::shared_ptr<TreeNode>>& siblings = node->parent ? node->parent->children : m_roots;
    for (int row = 0; row < siblings.size(); ++row)
        if (siblings[row].get() == node) return createIndex(row, 0, const_cast<TreeNode*>(node));
    return {};
}

QModelIndex SyncSvrPathTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    const QList<std::shared_ptr<TreeNode>>& list = parent.isValid() ? nodeOf(parent)->children : m_roots;
    if (row >= list.size()) return {};
    return createIndex(row, 0, list[row].get());
}

QModelIndex SyncSvrPathTreeModel::parent(const QModelIndex& child) const {
    TreeNode* node = nodeOf(child);
    return node ? indexOf(node->parent) : QModelIndex();
}

int SyncSvrPathTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return int(parent.isValid() ? nodeOf(parent)->children.size() : m_roots.size());
}

int SyncSvrPathTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool SyncSvrPathTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return !m_roots.isEmpty();
    TreeNode* node = nodeOf(parent);
    // A folder not listed yet may hold folders: it shows its arrow.
    return !node->isLeaf && (!node->isExpanded || !node->children.isEmpty());
}

QVariant SyncSvrPathTreeModel::data(const QModelIndex& index, int role) const {
    TreeNode* node = nodeOf(index);
    if (!node) return {};
    if (role == Qt::DisplayRole) return node->name;
    if (role == Qt::ToolTipRole) return node->path;
    if (role == Qt::DecorationRole) {
        if (!node->iconAsked) {
            // Set before the call, so an icon that comes back empty is not asked for at every
            // repaint.
            node->iconAsked = true;
            if (const auto& icon = Neighbours::current().svrItemIcon) node->icon = icon(node->path, true);
        }
        return node->icon;
    }
    return {};
}

QVariant SyncSvrPathTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole) return m_heading;
    return {};
}

void SyncSvrPathTreeModel::setHeading(const QString& heading) {
    m_heading = heading;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, 0);
}

QModelIndex SyncSvrPathTreeModel::addFodlerContents(const QString& path, const QModelIndex& parent,
                                                    const QString& strName, bool bRoot, int permissionID) {
    auto node = std::make_shared<TreeNode>();
    node->path = path;
    node->name = strName;
    node->bRoot = bRoot;
    node->permissionID = permissionID;
    node->parent = nodeOf(parent);
    // Qt needs the row range announced before the list changes; 0, 0 matches the prepend below.
    beginInsertRows(parent, 0, 0);
    (node->parent ? node->parent->children : m_roots).prepend(node);
    endInsertRows();
    return createIndex(0, 0, node.get());
}

// ------------------------------------------------------------- controller

SelectSyncSvrPathViewController::SelectSyncSvrPathViewController(QObject* parent) : QObject(parent) {}

SelectSyncSvrPathViewController::~SelectSyncSvrPathViewController() {
    // Destroying a QThread that still runs is fatal, so each is waited for first. Finished ones
    // stay in the list until here and return from wait at once.
    for (QThread* thread : m_threads) {
        thread->wait();
        delete thread;
    }
}

void SelectSyncSvrPathViewController::changed() {
    if (onChanged) onChanged();
}

QString SelectSyncSvrPathViewController::runModal() {
    awakeFromNib();
    changed();
    if (onRunModal) onRunModal();
    // m_nType starts at 0, so the path must be checked too: a run that ends without any pick
    // yields null.
    return m_nType == 0 && !m_currentSelectedPath.isEmpty() ? m_currentSelectedPath : QString();
}

void SelectSyncSvrPathViewController::awakeFromNib() {
    m_model.setHeading(m_bSearch ? m_headTitle : K("SelSynFolder"));
    m_currentSelectedPath = QStringLiteral("");
    m_selectEnabled = false;
    m_nType = 0;
    // A second run finds the roots in place and keeps them along with the folders already listed.
    if (m_model.rowCount() == 0) {
        m_model.addFodlerContents(QStringLiteral("/"), QModelIndex(), K("stringMyStorge"), true, 7);
        m_model.addFodlerContents(QStringLiteral("//"), QModelIndex(),
                                  stringWithFormat(K("stringShareRoot"), {K("stringCompanyName")}), true, 7);
    }
    m_title = K("simpleWndTitle");
    m_closeTitle = K("StringClose");
    m_selectTitle = K("SelectButton");
}

void SelectSyncSvrPathViewController::outlineViewItemDidExpand(const QModelIndex& item) {
    TreeNode* node = m_model.nodeOf(item);
    if (!node || node->isExpanded) return;
    // Set before the listing starts, so collapsing and expanding again meanwhile starts no second
    // worker and adds no row twice.
    node->isExpanded = true;
    // Nothing of the recycle bin is offered.
    if (FMGlobalFunction::isSvrPathOfRecycle(node->path)) return;
    // The listing goes over the network: a worker asks, the GUI thread inserts.
    const QString path = node->path;
    // Counted up here and down in listed, both on the GUI thread, so a plain int is enough.
    ++m_pending;
    QPointer<SelectSyncSvrPathViewController> self(this);
    // The pointer goes on to the GUI thread's call and is dropped there: a
    // weak reference dropped on the worker while the GUI thread deletes the
    // controller is a count Qt orders where a thread sanitizer cannot see.
    QThread* thread = QThread::create([self = std::move(self), node, path]() mutable {
        PathTreeController& tree = TransferApiUtil::sharePathTreeController();
        const quint64 result = tree.RefreshSvrPath(path, false);
        QList<QPair<QString, int>> folders;
        if (result == KespNoError)
            for (const auto& entry : tree.GetSubPathList(path, false))
                if (entry && entry->isShow() && entry->isFolder())
                    folders << qMakePair(entry->path(), int(entry->permissionID()));
        vlm::postToMainThread([self = std::move(self), node, result, folders] {
            if (self) self->listed(node, result, folders);
        });
    });
    m_threads << thread;
    thread->start();
}

void SelectSyncSvrPathViewController::listed(TreeNode* node, quint64 result,
                                             const QList<QPair<QString, int>>& folders) {
    --m_pending;
    if (result != KespNoError) {
        qCInfo(lcSync).noquote() << "Error:Get sub list:" << node->path;
        // The next expansion asks again.
        node->isExpanded = false;
        changed();
        return;
    }
    // Taken once for the whole loop: rows added below this node do not move the node itself.
    const QModelIndex parent = m_model.indexOf(node);
    for (const auto& [path, permission] : folders)
        m_model.addFodlerContents(path, parent, svrLastPathComponent(path), false, permission);
    changed();
}

// Outside search mode permission 3 is enough and 2 is not; the roots carry 7 and are held back by
// bRoot alone. A node that can't be picked switches the button off but leaves the path kept
// before.
void SelectSyncSvrPathViewController::outlineViewSelectionDidChange(const QModelIndex& item) {
    TreeNode* node = m_model.nodeOf(item);
    const bool pickable =
        node &&
        (m_bSearch || (node->permissionID > 2 && !node->bRoot && !FMGlobalFunction::isSvrPathOfRecycle(node->path)));
    m_selectEnabled = pickable;
    if (pickable) {
        QString path = node->path;
        // "/a/b/" becomes "/a/b". The roots are exempt, since cutting "//" would name the other
        // root and cutting "/" would leave nothing.
        if (path != QLatin1String("/") && path != QLatin1String("//") && path.endsWith(QLatin1Char('/'))) path.chop(1);
        m_currentSelectedPath = path;
    }
    changed();
}

void SelectSyncSvrPathViewController::selectPathAction() {
    m_nType = 0;
    // Must precede onClose: if closing the window leads to windowWillClose, the flag keeps m_nType
    // from being turned into 1.
    m_closing = true;
    if (onClose) onClose();
}

void SelectSyncSvrPathViewController::closeAction() {
    m_nType = 1;
    m_closing = true;
    if (onClose) onClose();
}

void SelectSyncSvrPathViewController::windowWillClose() {
    // The close box means Close.
    if (!m_closing) m_nType = 1;
    // Cleared so that the next run's close box counts as Close again.
    m_closing = false;
}

}  // namespace foldersync
