/*
 * Presents a tree of shared file nodes as Qt model rows, each with a snapshot of its node's values
 * for painting and sorting. Binding fills the top level; a folder gets rows only once bindChildren
 * is called for it. A rebind matches rows to nodes by identity, drops the rows of vanished nodes,
 * refreshes changed snapshots and appends new nodes, leaving the order on screen to the sort
 * proxy, which compares through the snapshots. Binding belongs to the model's thread and holds the
 * pane's lock, when there is one, while it reads nodes.
 */
#include "browser/FileTreeModel.h"

#include "browser/IconProvider.h"

#include <LoadString.h>

#include <QHash>
#include <QLocale>
#include <QMimeData>
#include <QThread>

namespace browser {

// What a row shows and sorts by, copied from its node when bound. The texts
// of the date and the size and the icon name are made from the copy when the
// row is first shown (or asked for them): a folder of thousands binds every
// row, the view shows a screenful.
struct FileTreeModel::Copy {
    QString name, kind, path;
    bool isLeaf = true;
    // Holds 0 when there is no date, so only hasDate tells a missing date from the epoch itself.
    qint64 dateMs = 0;
    bool hasDate = false;
    std::optional<quint64> sizeValue;
    // Collation keys are built once with the copy, so the many comparisons of a sort need not
    // apply the collation rules to the texts again.
    std::optional<QCollatorSortKey> nameKey, kindKey;
    // Made at first use; none until then.
    std::optional<QString> date, size, iconName;

    // Whether the node's own values are those copied: then every text,
    // icon and sort key made from them is too, and nothing is made again
    // (a reload compares every bound row).
    bool copiedFrom(const FileAttributeNode& node) const {
        if (name != node.name() || path != node.filePath() || kind != node.fileKind() || isLeaf != node.isLeaf() ||
            sizeValue != node.getFileSize())
            return false;
        const std::optional<qint64> nodeDate = node.dateModifiedMs();
        return hasDate == nodeDate.has_value() && (!hasDate || dateMs == *nodeDate);
    }

    // The texts follow from the values; an icon name made on one side only
    // is made again when the row is shown.
    bool showsTheSame(const Copy& other) const {
        return name == other.name && kind == other.kind && path == other.path && isLeaf == other.isLeaf &&
               dateMs == other.dateMs && hasDate == other.hasDate && sizeValue == other.sizeValue &&
               iconName == other.iconName;
    }
};

// One row of the tree. Model indexes carry a raw pointer to it, so the items sit behind
// unique_ptr: a growing vector moves the pointers and not the items. The shared node stays alive
// as long as its row.
struct FileTreeModel::Item {
    Item* parent = nullptr;
    // Must equal the item's position in its parent's children, since indexOfItem builds indexes
    // from it; every insertion or removal has to renumber.
    int row = 0;
    std::shared_ptr<FileAttributeNode> node;
    Copy copy;
    // Tells a folder that was never bound from one that was bound and found empty.
    bool childrenBound = false;
    std::vector<std::unique_ptr<Item>> children;
};

namespace {

const char* const kColumnIdentifiers[] = {"Name", "DataModified", "Size", "Kind"};
const char* const kColumnTitleKeys[] = {"menuItemArrangeByName", "menuItemArrangeByDataModified",
                                        "menuItemArrangeBySize", "menuArrangeByKind"};

template <class T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

FileTreeModel::FileTreeModel(QObject* parent) : QAbstractItemModel(parent), m_root(std::make_unique<Item>()) {
    // The "C" locale's collator compares character codes, with neither case
    // nor numbers: English rules there.
    if (QLocale().language() == QLocale::C) m_collator = QCollator(QLocale(QLocale::English));
    // Numbers inside names compare by value, so "file2" comes before "file10"; with case ignored,
    // "A" and "a" rank as equal.
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

FileTreeModel::~FileTreeModel() = default;

QString FileTreeModel::columnIdentifier(int column) {
    return column >= 0 && column < ColumnCount ? QString::fromLatin1(kColumnIdentifiers[column]) : QString();
}

void FileTreeModel::assertGuiThread() const {
    Q_ASSERT_X(QThread::currentThread() == thread(), "FileTreeModel", "rows are bound on the model's thread only");
}

// An invalid index stands for the hidden root item. The root has no node, so callers that need one
// must rule the root out first.
FileTreeModel::Item* FileTreeModel::itemOf(const QModelIndex& index) const {
    if (!index.isValid()) return m_root.get();
    Q_ASSERT(index.model() == this);
    return static_cast<Item*>(index.internalPointer());
}

QModelIndex FileTreeModel::indexOfItem(const Item* item, int column) const {
    // Qt expects an invalid index as the parent of top-level rows, so the root never gets an index
    // of its own.
    if (!item || item == m_root.get()) return {};
    return createIndex(item->row, column, const_cast<Item*>(item));
}

FileTreeModel::Copy FileTreeModel::copyOf(const FileAttributeNode& node) const {
    Copy copy;
    copy.name = node.name();
    copy.kind = node.fileKind();
    copy.path = node.filePath();
    copy.isLeaf = node.isLeaf();
    copy.sizeValue = node.getFileSize();
    const std::optional<qint64> date = node.dateModifiedMs();
    copy.hasDate = date.has_value();
    copy.dateMs = date.value_or(0);
    copy.nameKey = m_collator.sortKey(copy.name);
    // A folder's rows share a few kinds: each kind's key is made once.
    auto known = m_kindKeys.constFind(copy.kind);
    if (known == m_kindKeys.constEnd()) known = m_kindKeys.insert(copy.kind, m_collator.sortKey(copy.kind));
    copy.kindKey = *known;
    return copy;
}

// The node must not be null, as it is read at once. The row number stays 0 until the caller has
// added the item to its parent and sets it.
std::unique_ptr<FileTreeModel::Item> FileTreeModel::makeItem(Item* parent,
                                                             const std::shared_ptr<FileAttributeNode>& node) const {
    auto item = std::make_unique<Item>();
    item->parent = parent;
    item->node = node;
    item->copy = copyOf(*node);
    return item;
}

FileAttributeNodes FileTreeModel::childrenOf(const FileAttributeNode& node) const {
    const FileAttributeNodeArray children = node.children();
    return children ? *children : FileAttributeNodes();
}

namespace {
// Holds the pane lock while nodes are read, when the pane has one.
std::unique_lock<std::recursive_mutex> paneLock(std::recursive_mutex* lock) {
    // Without a pane lock the result owns nothing, so callers need no branch of their own. The
    // mutex is recursive, so a thread that already holds it may bind.
    return lock ? std::unique_lock<std::recursive_mutex>(*lock) : std::unique_lock<std::recursive_mutex>();
}
}  // namespace

void FileTreeModel::bind(const FileAttributeNodes& top) {
    assertGuiThread();
    const auto lock = paneLock(m_pane.lock);
    // A full reset: the old items are destroyed here and every index to them becomes invalid.
    // Where views should keep their selection and open folders, rebind is the gentler way.
    beginResetModel();
    m_root = std::make_unique<Item>();
    m_root->childrenBound = true;
    m_root->children.reserve(size_t(top.size()));
    for (const auto& node : top) {
        if (!node) continue;
        m_root->children.push_back(makeItem(m_root.get(), node));
        // Counted from the rows and not from the loop, because null nodes are skipped and would
        // leave gaps.
        m_root->children.back()->row = int(m_root->children.size()) - 1;
    }
    endResetModel();
}

// Brings the rows up to date without a reset. Surviving rows keep their relative order whatever
// the array's order: rows A, B bound to B, A, C become A, B, C.
void FileTreeModel::rebind(const FileAttributeNodes& top) {
    assertGuiThread();
    const auto lock = paneLock(m_pane.lock);
    rebindRows(m_root.get(), top);
    rebindBoundChildren(m_root.get());
}

void FileTreeModel::bindChildren(const QModelIndex& index) {
    assertGuiThread();
    Item* item = itemOf(index);
    // Rows hang below column 0 only; the root is filled by bind and rebind.
    if (!item || item == m_root.get() || index.column() != 0) return;
    const auto lock = paneLock(m_pane.lock);
    const FileAttributeNodes nodes = childrenOf(*item->node);
    // A repeated call updates the existing rows, so no child is inserted twice.
    if (item->childrenBound) {
        rebindRows(item, nodes);
        rebindBoundChildren(item);
        return;
    }
    // Set before the empty test, so that an empty folder counts as bound and a later rebind picks
    // up files added to it.
    item->childrenBound = true;
    // Nulls are taken out beforehand because beginInsertRows must announce the exact number of
    // rows.
    FileAttributeNodes present;
    for (const auto& node : nodes)
        if (node) present << node;
    if (present.isEmpty()) return;
    beginInsertRows(index, 0, int(present.size()) - 1);
    item->children.reserve(size_t(present.size()));
    for (const auto& node : present) {
        item->children.push_back(makeItem(item, node));
        item->children.back()->row = int(item->children.size()) - 1;
    }
    endInsertRows();
}

bool FileTreeModel::areChildrenBound(const QModelIndex& index) const {
    const Item* item = itemOf(index);
    return item && item->childrenBound;
}

// Works in four steps: choose the rows to keep, remove the others, refresh changed copies, append
// new nodes. Rows A, B, C with nodes C, A, D lose B and gain D, which gives A, C, D. Occurrences
// are counted, so a node listed twice has two rows.
void FileTreeModel::rebindRows(Item* parent, const FileAttributeNodes& nodes) {
    const QModelIndex parentIndex = indexOfItem(parent);
    auto& rows = parent->children;

    // Which rows stay: one per occurrence of their node in the array.
    QHash<const FileAttributeNode*, int> wanted;
    for (const auto& node : nodes)
        if (node) ++wanted[node.get()];
    std::vector<bool> keep(rows.size());
    QHash<const FileAttributeNode*, int> kept;
    for (size_t i = 0; i < rows.size(); ++i) {
        // The lookup gives 0 for a node that is not in the array, so its row is not kept. Each
        // kept row uses up one occurrence.
        int& left = wanted[rows[i]->node.get()];
        keep[i] = left > 0;
        if (keep[i]) {
            --left;
            ++kept[rows[i]->node.get()];
        }
    }

    // Gone nodes' rows, as runs from the last.
    for (int last = int(rows.size()) - 1; last >= 0;) {
        // Going from the end keeps the positions in keep valid for the rows still to be looked at.
        // With rows 1, 2 and 4 of five gone, row 4 is removed first, then 1 to 2 as a single run.
        if (keep[size_t(last)]) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !keep[size_t(first - 1)]) --first;
        beginRemoveRows(parentIndex, first, last);
        rows.erase(rows.begin() + first, rows.begin() + last + 1);
        // Renumbered before endRemoveRows, because views may ask for indexes as soon as it
        // signals.
        for (size_t i = size_t(first); i < rows.size(); ++i) rows[i]->row = int(i);
        endRemoveRows();
        last = first - 1;
    }

    // Copies that changed.
    int firstChanged = -1, lastChanged = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i]->copy.copiedFrom(*rows[i]->node)) continue;
        Copy copy = copyOf(*rows[i]->node);
        if (copy.showsTheSame(rows[i]->copy)) continue;
        // Replacing the whole copy also discards the texts and icon name made from the old values;
        // they are made again on demand.
        rows[i]->copy = std::move(copy);
        if (firstChanged < 0) firstChanged = int(i);
        lastChanged = int(i);
    }
    // One signal spans the first to the last changed row, so changes in rows 2 and 7 report 2 to
    // 7, unchanged rows included.
    if (firstChanged >= 0)
        Q_EMIT dataChanged(index(firstChanged, 0, parentIndex), index(lastChanged, ColumnCount - 1, parentIndex));

    // New nodes, appended in the array's order.
    FileAttributeNodes added;
    for (const auto& node : nodes) {
        if (!node) continue;
        auto found = kept.find(node.get());
        // Each kept row absorbs one occurrence of its node. A node with one row that is now listed
        // twice matches the first time and is added the second.
        if (found != kept.end() && *found > 0) {
            --*found;
            continue;
        }
        added << node;
    }
    if (added.isEmpty()) return;
    const int start = int(rows.size());
    beginInsertRows(parentIndex, start, start + int(added.size()) - 1);
    for (const auto& node : added) {
        rows.push_back(makeItem(parent, node));
        rows.back()->row = int(rows.size()) - 1;
    }
    endInsertRows();
}

// Goes down only into folders already bound, after their own rows were brought up to date, so
// removed rows are not visited. An unbound folder has no rows to refresh and reads its node's
// children when it is bound.
void FileTreeModel::rebindBoundChildren(Item* parent) {
    for (size_t i = 0; i < parent->children.size(); ++i) {
        Item* child = parent->children[i].get();
        if (!child->childrenBound) continue;
        rebindRows(child, childrenOf(*child->node));
        rebindBoundChildren(child);
    }
}

std::shared_ptr<FileAttributeNode> FileTreeModel::nodeAt(const QModelIndex& index) const {
    const Item* item = itemOf(index);
    return item && item != m_root.get() ? item->node : nullptr;
}

// Returns an index for each row showing the node, as one node may be bound in several places. It
// walks every bound row, so its cost grows with the tree.
QModelIndexList FileTreeModel::indexesOfNode(const FileAttributeNode* node) const {
    QModelIndexList found;
    std::function<void(const Item*)> walk = [&](const Item* parent) {
        for (const auto& child : parent->children) {
            if (child->node.get() == node) found << indexOfItem(child.get());
            walk(child.get());
        }
    };
    walk(m_root.get());
    return found;
}

int FileTreeModel::compare(const QModelIndex& left, const QModelIndex& right, int column) const {
    const Copy& a = itemOf(left)->copy;
    const Copy& b = itemOf(right)->copy;
    switch (column) {
        case NameColumn:
            // Without both keys the names are compared by character code.
            return a.nameKey && b.nameKey ? a.nameKey->compare(*b.nameKey) : threeWay(a.name, b.name);
        case KindColumn:
            return a.kindKey && b.kindKey ? a.kindKey->compare(*b.kindKey) : threeWay(a.kind, b.kind);
        case DateModifiedColumn:
            // Undated rows come before dated ones in ascending order. Two undated rows both hold 0
            // and fall through to equal.
            if (a.hasDate != b.hasDate) return a.hasDate ? 1 : -1;
            return threeWay(a.dateMs, b.dateMs);
        case SizeColumn:
            return threeWay(a.sizeValue, b.sizeValue);  // none before any size
        default:
            return 0;
    }
}

QModelIndex FileTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Only column 0 has children, so a parent index in another column gets none.
    if (row < 0 || column < 0 || column >= ColumnCount || (parent.isValid() && parent.column() != 0)) return {};
    const Item* item = itemOf(parent);
    if (size_t(row) >= item->children.size()) return {};
    return createIndex(row, column, item->children[size_t(row)].get());
}

QModelIndex FileTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    return indexOfItem(itemOf(child)->parent);
}

int FileTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return int(itemOf(parent)->children.size());
}

int FileTreeModel::columnCount(const QModelIndex&) const { return ColumnCount; }

// An unbound folder answers true although it has no rows yet; otherwise a view would offer no way
// to open it and have its children bound. A bound but empty folder still answers true.
bool FileTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return !m_root->children.empty();
    if (parent.column() != 0) return false;
    const Item* item = itemOf(parent);
    return !item->copy.isLeaf || !item->children.empty();
}

// Views are never asked to fetch on their own: rows appear only through the binding methods.
bool FileTreeModel::canFetchMore(const QModelIndex&) const { return false; }

namespace {
// A row's text made at its first use. Kept on the model's thread only (the
// thread that binds); another thread's read makes it without keeping it.
template <class Make>
QString madeOnce(std::optional<QString>& kept, bool keep, Make&& make) {
    // An empty text counts as made too, because the optional and not the string is tested.
    if (kept) return *kept;
    QString made = make();
    if (keep) kept = made;
    return made;
}
}  // namespace

QString FileTreeModel::iconNameOf(Item& item) const {
    return madeOnce(item.copy.iconName, QThread::currentThread() == thread(), [&] {
        if (!m_pane.iconName) return QString();
        // Taken only when the name really has to be made, so painting rows with a kept icon name
        // does not wait for the pane's lock.
        const auto lock = paneLock(m_pane.lock);
        return m_pane.iconName(*item.node);
    });
}

QVariant FileTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // The item is not const even in this const method, which lets the date, size and icon texts be
    // stored on first use.
    Item* item = itemOf(index);
    Copy& copy = item->copy;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            switch (index.column()) {
                case NameColumn:
                    return copy.name;
                case DateModifiedColumn:
                    return madeOnce(copy.date, QThread::currentThread() == thread(), [&] {
                        return FileAttributeNode::dateText(copy.hasDate ? std::optional<qint64>(copy.dateMs)
                                                                        : std::nullopt);
                    });
                case SizeColumn:
                    return madeOnce(copy.size, QThread::currentThread() == thread(),
                                    [&] { return FileAttributeNode::sizeText(copy.sizeValue, copy.isLeaf); });
                case KindColumn:
                    return copy.kind;
            }
            return {};
        case Qt::DecorationRole:
            return index.column() == NameColumn ? iconForName(iconNameOf(*item)) : QVariant();
        case SortRole:
            switch (index.column()) {
                case NameColumn:
                    return copy.name;
                case DateModifiedColumn:
                    // An invalid value, rather than 0, marks a row without a date; the size below
                    // does the same.
                    return copy.hasDate ? QVariant(copy.dateMs) : QVariant();
                case SizeColumn:
                    return copy.sizeValue ? QVariant(*copy.sizeValue) : QVariant();
                case KindColumn:
                    return copy.kind;
            }
            return {};
        case NodeRole:
            return QVariant::fromValue(item->node);
        case IconNameRole:
            return iconNameOf(*item);
        case PathRole:
            return copy.path;
        default:
            return {};
    }
}

bool FileTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role == IconNameRole) {
        // A badge whose state lives outside the node (a lock, a sync task)
        // changed: the row's icon is asked again; the value is not used.
        assertGuiThread();
        Item* item = index.isValid() ? itemOf(index) : nullptr;
        if (!item || !m_pane.iconName) return false;
        // Never shown yet: it is made when it is.
        if (!item->copy.iconName) return true;
        // The inner scope releases this method's lock before dataChanged is emitted, so connected
        // slots do not run under it.
        QString name;
        {
            const auto lock = paneLock(m_pane.lock);
            name = m_pane.iconName(*item->node);
        }
        // An unchanged name sends no signal and so causes no repaint.
        if (name == item->copy.iconName) return true;
        item->copy.iconName = std::move(name);
        const QModelIndex changed = indexOfItem(item, NameColumn);
        Q_EMIT dataChanged(changed, changed, {Qt::DecorationRole, IconNameRole});
        return true;
    }
    // Only the name column can be edited, and only with a rename callback. The row's copy is not
    // touched here; a changed name reaches it when the rows are rebound.
    if (!index.isValid() || index.column() != NameColumn || role != Qt::EditRole || !m_pane.rename) return false;
    return m_pane.rename(itemOf(index)->node, value.toString());
}

QVariant FileTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) return {};
    return LoadString::GetValueByKey(QString::fromLatin1(kColumnTitleKeys[section]), QStringLiteral(""));
}

Qt::ItemFlags FileTreeModel::flags(const QModelIndex& index) const {
    // The empty area of the view accepts drops; the drop callbacks then get a null node as their
    // target.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.column() == NameColumn) {
        const auto node = nodeAt(index);
        // Without an editable callback every name can be edited.
        if (!m_pane.editable || (node && m_pane.editable(*node))) flags |= Qt::ItemIsEditable;
    }
    const Item* item = itemOf(index);
    if (!item->copy.isLeaf) {
        flags |= Qt::ItemIsDropEnabled;
    } else if (item->children.empty()) {
        // A file's row without rows below: the view's layout then asks no
        // more of it (it asked every row's flags twice, the editable test
        // included).
        flags |= Qt::ItemNeverHasChildren;
    }
    return flags;
}

QStringList FileTreeModel::mimeTypes() const { return m_pane.mimeTypes ? m_pane.mimeTypes() : QStringList(); }

QMimeData* FileTreeModel::mimeData(const QModelIndexList& indexes) const {
    if (!m_pane.mimeData) return nullptr;
    FileAttributeNodes nodes;
    // A selected row delivers an index for each column, so only the name column counts; otherwise
    // a node would be dragged once per column.
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.column() == NameColumn) nodes << itemOf(index)->node;
    return nodes.isEmpty() ? nullptr : m_pane.mimeData(nodes);
}

bool FileTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                    const QModelIndex& parent) const {
    return data && m_pane.canDrop && m_pane.canDrop(data, action, nodeAt(parent));
}

bool FileTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int, int, const QModelIndex& parent) {
    return data && m_pane.drop && m_pane.drop(data, action, nodeAt(parent));
}

Qt::DropActions FileTreeModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }

Qt::DropActions FileTreeModel::supportedDragActions() const { return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction; }

FileTreeSortProxy::FileTreeSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    // Rows that a rebind appends at the end of the source are moved to their sorted place by the
    // proxy.
    setDynamicSortFilter(true);
    setSortRole(FileTreeModel::SortRole);
}

bool FileTreeSortProxy::hasChildren(const QModelIndex& parent) const {
    if (!sourceModel()) return false;
    const QModelIndex source = mapToSource(parent);
    // An index that fails to map would read as the root below and answer for the whole tree.
    if (parent.isValid() && !source.isValid()) return false;
    // Asks the source instead of counting rows, so an unbound folder still shows as one that can
    // be opened.
    return sourceModel()->hasChildren(source);
}

bool FileTreeSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // Once per comparison of a sort: the exact class by its meta-object
    // first (qobject_cast compares class names).
    const QAbstractItemModel* source = sourceModel();
    const auto* model = source && source->metaObject() == &FileTreeModel::staticMetaObject
                            ? static_cast<const FileTreeModel*>(source)
                            : qobject_cast<const FileTreeModel*>(source);
    // Equal rows must answer false, since a sort needs a strict order; hence "below 0" and not "at
    // most 0".
    if (model) return model->compare(left, right, left.column()) < 0;
    return QSortFilterProxyModel::lessThan(left, right);
}

}  // namespace browser
