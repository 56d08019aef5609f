#pragma once
// The server folder picker ("SelectSyncSvrPath"): an outline of the user's
// storage ("/") and of the folders shared with the user ("//"), built as
// the user expands it, and the folder the user picks.
//
//   awakeFromNib        the two roots (the shares' above the own storage)
//   a node expanded     the first time only: its folder is listed on a
//                       worker thread; the sub-folders are inserted on the
//                       GUI thread, each at the top (so in the reverse of
//                       the listing's order). A listing that fails adds
//                       nothing and is tried again at the next expansion;
//                       nothing is added inside the recycle bin.
//   a node selected     pickable (any node in search mode; else a folder
//                       with permission above 2, no root, nothing in the
//                       recycle bin): the select button on, the path kept
//   Select              nType 0; Close, or closing the window any other
//                       way, nType 1
//
// Each row's icon is the server pane's (the registry's svrItemIcon), asked
// for once, when the row is first shown. The widgets (SelectSyncSvrPathView)
// show the model in a tree view and tell the controller what the user did.
#include <QAbstractItemModel>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class QThread;

namespace foldersync {

// One folder of the outline.
struct TreeNode {
    QString path{QStringLiteral("")};
    QString name{QStringLiteral("")};
    bool bRoot = false;
    bool isLeaf = false;      // never set: every node can be expanded
    bool isExpanded = false;  // its listing was asked for (cleared when it failed)
    int childCount = 0;
    int permissionID = 0;  // whole-number permission of the folder
    TreeNode* parent = nullptr;
    QList<std::shared_ptr<TreeNode>> children;
    // The server pane's small icon, asked for when the row is first shown.
    QVariant icon;
    bool iconAsked = false;
};

class SyncSvrPathTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit SyncSvrPathTreeModel(QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Makes a node and inserts it first under the parent (an invalid parent:
    // first at the top).
    QModelIndex addFodlerContents(const QString& path, const QModelIndex& parent, const QString& strName, bool bRoot,
                                  int permissionID);  // spelling kept
    TreeNode* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(const TreeNode* node) const;
    void setHeading(const QString& heading);

private:
    QList<std::shared_ptr<TreeNode>> m_roots;
    QString m_heading{QStringLiteral("")};
};

class SelectSyncSvrPathViewController : public QObject {
    Q_OBJECT
public:
    explicit SelectSyncSvrPathViewController(QObject* parent = nullptr);
    // Waits for a listing still running.
    ~SelectSyncSvrPathViewController() override;

    void setBSearch(bool value) { m_bSearch = value; }
    void setHeadTitle(const QString& title) { m_headTitle = title; }
    bool bSearch() const { return m_bSearch; }
    int nType() const { return m_nType; }
    QString currentSelectedPath() const { return m_currentSelectedPath; }
    bool selectButtonEnabled() const { return m_selectEnabled; }
    QString windowTitle() const { return m_title; }
    QString selectButtonTitle() const { return m_selectTitle; }
    QString closeButtonTitle() const { return m_closeTitle; }
    SyncSvrPathTreeModel& model() { return m_model; }
    // Listings still running.
    int pendingListings() const { return m_pending; }

    // Runs the window (awakeFromNib first); the path picked, or null.
    QString runModal();
    void awakeFromNib();
    void outlineViewItemDidExpand(const QModelIndex& item);
    void outlineViewSelectionDidChange(const QModelIndex& item);
    void selectPathAction();
    void closeAction();
    void windowWillClose();

    // The widgets' side.
    std::function<void()> onChanged;
    std::function<void()> onRunModal;
    std::function<void()> onClose;

private:
    void listed(TreeNode* node, quint64 result, const QList<QPair<QString, int>>& folders);
    void changed();

    SyncSvrPathTreeModel m_model;
    QString m_currentSelectedPath{QStringLiteral("")};
    int m_nType = 0;
    bool m_bSearch = false;
    bool m_selectEnabled = false;
    bool m_closing = false;
    QString m_headTitle{QStringLiteral("")};
    QString m_title;
    QString m_selectTitle;
    QString m_closeTitle;
    int m_pending = 0;
    QList<QThread*> m_threads;
};

}  // namespace foldersync
