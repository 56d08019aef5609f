#pragma once
// The outline of a pane: a tree model over the pane's nodes, shared by the
// local and the server pane.
//
// The nodes change on other threads (the managers, the change thread, the
// folder monitor) while the view draws, and a Qt view must hear of every row
// that comes or goes. So the model never shows a node directly: each shown
// row is an item that copies, when it is bound, what the row shows (name,
// kind, path) and the raw values it sorts by (collator keys of name and
// kind, date, size). Views and the sort proxy read only these copies. The
// texts of date and size are made from the copy, and the icon name asked of
// the pane, when the row is first shown or asked for them (a folder of
// thousands binds every row, the view shows a screenful). Binding happens
// on the GUI thread only, reading the nodes under the pane lock:
//   bind(top)    a new top level (a reset: the pane showed another folder);
//   rebind(top)  a reload: the top level and every row whose children are
//                bound are compared with their nodes' arrays by identity;
//                rows of nodes that went are removed, new nodes appended,
//                rows whose copies changed get dataChanged. Selection,
//                expansion and scroll position survive;
//   bindChildren(index)  the children of a row, when the pane expanded it
//                (or loaded them); again for a row already bound, a rebind
//                of that row.
// One item per shown row: a node shown on two rows (two nodes may share one
// children array) has two items. A row's QPersistentModelIndex is the pane's
// tree node.
#include "shell/FileAttributeNode.h"

#include <QAbstractItemModel>
#include <QCollator>
#include <QCollatorSortKey>
#include <QHash>
#include <QSortFilterProxyModel>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace browser {

class FileTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // Columns with their identifiers ("Name", "DataModified", "Size", "Kind").
    enum Column { NameColumn, DateModifiedColumn, SizeColumn, KindColumn, ColumnCount };
    enum Role {
        // The raw value a column sorts by (name and kind texts, the date in
        // ms since the epoch, the size in bytes).
        SortRole = Qt::UserRole + 1,
        // The node of the row (std::shared_ptr<FileAttributeNode>).
        NodeRole,
        // The row's icon name (asked of the pane when first used).
        IconNameRole,
        // The node's path as the row copied it.
        PathRole,
    };

    // What the pane gives the model: its lock (held while nodes are read), the
    // icon name of a node, the rename of a row's node (Name's setData), and
    // the drag and drop of its rows.
    struct Pane {
        std::recursive_mutex* lock = nullptr;
        std::function<QString(const FileAttributeNode&)> iconName;
        std::function<bool(const std::shared_ptr<FileAttributeNode>&, const QString&)> rename;
        // Whether a row's name may be edited (none: every row's).
        std::function<bool(const FileAttributeNode&)> editable;
        std::function<QStringList()> mimeTypes;
        std::function<QMimeData*(const FileAttributeNodes&)> mimeData;
        std::function<bool(const QMimeData*, Qt::DropAction, const std::shared_ptr<FileAttributeNode>&)> canDrop;
        std::function<bool(const QMimeData*, Qt::DropAction, const std::shared_ptr<FileAttributeNode>&)> drop;
    };

    explicit FileTreeModel(QObject* parent = nullptr);
    ~FileTreeModel() override;

    void setPane(Pane pane) { m_pane = std::move(pane); }
    static QString columnIdentifier(int column);

    void bind(const FileAttributeNodes& top);
    void rebind(const FileAttributeNodes& top);
    void bindChildren(const QModelIndex& index);
    bool areChildrenBound(const QModelIndex& index) const;

    std::shared_ptr<FileAttributeNode> nodeAt(const QModelIndex& index) const;
    // The rows of a node (by identity), depth first.
    QModelIndexList indexesOfNode(const FileAttributeNode* node) const;
    // Sorts two rows of one parent by a column's raw copies: -1, 0, 1.
    int compare(const QModelIndex& left, const QModelIndex& right, int column) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;

private:
    struct Item;
    struct Copy;
    void assertGuiThread() const;
    Item* itemOf(const QModelIndex& index) const;
    QModelIndex indexOfItem(const Item* item, int column = 0) const;
    Copy copyOf(const FileAttributeNode& node) const;
    // The row's icon name, asked of the pane at its first use.
    QString iconNameOf(Item& item) const;
    std::unique_ptr<Item> makeItem(Item* parent, const std::shared_ptr<FileAttributeNode>& node) const;
    void rebindRows(Item* parent, const FileAttributeNodes& nodes);
    void rebindBoundChildren(Item* parent);
    FileAttributeNodes childrenOf(const FileAttributeNode& node) const;

    Pane m_pane;
    QCollator m_collator;
    // The sort keys of the kinds seen, made on the model's thread.
    mutable QHash<QString, QCollatorSortKey> m_kindKeys;
    std::unique_ptr<Item> m_root;
};

// One sort (column, order) over the rows' raw copies: names and kinds by a
// numeric, case-insensitive collator ("file2" before "file10"), dates and
// sizes by value. Dynamic: appended and changed rows take their place.
class FileTreeSortProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit FileTreeSortProxy(QObject* parent = nullptr);
    // The model's answer: a folder whose children are not loaded yet has
    // children all the same (the view shows its arrow, and expanding it
    // loads them). The proxy's own answer counts the rows it has mapped.
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

}  // namespace browser
