#pragma once
// The list of the account's shares or publishes that the server pane shows
// for "ManageShare" and "ManagePublish": one row per share (name, folder,
// modification time, and its share id), a context menu (open the folder,
// delete, refresh, properties), renaming in place, and the notices of the
// framework's share list.
//
// Threads: the rows (the table model) and the selection live on the GUI
// thread and change only there. The share list sends its notices on the
// thread that changed it (a share worker, the delete of server paths):
// ProcessPathChangeNotify copies the notice (records too), posts the copy to
// the GUI thread and answers at once; the posted copy is applied there
// unless the table has gone meanwhile.
//
// The share list holds one notify delegate. Every table registers with a
// relay that is that delegate and hands each notice to every live table (a
// folder picker's pane makes a table of its own beside the main pane's).
//
// Row actions (properties, double click, delete) look the row's share up in
// the list by its id; a share that has left the list meanwhile runs nothing
// and the table is rebuilt, so that no other share is edited in its place.
#include "browser/FMMenu.h"
#include "shell/Neighbours.h"

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace sharing {

class FMShareController;
class FMShareUIController;

// The rows of the table. Roles: DisplayRole and EditRole the column's text,
// ShareIDRole the row's share id, IconNameRole (the name column) the bundled
// image of the kind.
class ShareTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, FolderColumn, DateColumn, ColumnCount };
    enum Role { ShareIDRole = Qt::UserRole + 1, IconNameRole };
    struct Row {
        QString name;    // "ShareName"
        QString folder;  // "ShareFolder"
        QString date;    // "DateModified"
        quint64 shareID = 0;
    };

    explicit ShareTableModel(FMShareUIController& table);

    // The column identifiers: "ShareName", "ShareFolder", "DateModified".
    static QString columnIdentifier(int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A new name typed into a name cell: the row shows it, and the rename
    // runs once the editor has closed (posted).
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    const QList<Row>& rows() const { return m_rows; }
    void setRows(QList<Row> rows);
    void setHeaderTitles(const QStringList& titles);
    void setName(int row, const QString& name);
    void updateRow(int row, const Row& values);
    void removeRow(int row);
    // The first row with that id; -1 when none has it.
    int rowOfShareID(quint64 shareID) const;

private:
    FMShareUIController& m_table;
    QList<Row> m_rows;
    QStringList m_headerTitles;
};

class FMShareUIController : public QObject, public ::FMShareUIController {
    Q_OBJECT
public:
    // Makes the share controller of the table's actions and registers with
    // the share list's notices. GUI thread.
    explicit FMShareUIController(QObject* parent = nullptr);
    ~FMShareUIController() override;

    // ---- Fields ----
    bool isPublish() const override { return m_isPublish; }
    void setIsPublish(bool value) override { m_isPublish = value; }
    ::FMSvrFileUIController* svrFileUIController() const { return m_svrFileUIController; }
    void setSvrFileUIController(::FMSvrFileUIController* pane) override { m_svrFileUIController = pane; }
    ShareTableModel& arrayController() { return m_model; }
    QItemSelectionModel& selection() { return m_selection; }
    const browser::FMMenu& rightClickMenu() const { return m_rightClickMenu; }
    FMShareController& shareController() { return *m_shareController; }

    // The widget (ShareListView) from the factory the widget library
    // installs; made on the first ask, null without a factory.
    QWidget* scrollView() override;
    struct ScrollView {
        QWidget* widget = nullptr;
        QObject* object = nullptr;  // the same widget, as the object to watch
    };
    using ScrollViewFactory = std::function<ScrollView(FMShareUIController& table)>;
    static void setScrollViewFactory(ScrollViewFactory factory);

    // ---- The rows ----
    void awakeFromNib();
    void refreshShareTableView() override;
    void slecteItemByShareName(const QString& name) override;  // spelling kept
    // Any thread: copies the notice and posts it to the GUI thread; YES.
    bool ProcessPathChangeNotify(QVariantMap& notice) override;
    // GUI thread: the notice's effect (1015, 1016, 1019; others nothing).
    void applyNotice(const QVariantMap& notice);

    // ---- Actions (GUI thread) ----
    void doubleClickAction();
    void propertyAction();
    void deleteAction();
    void openShareFolderAction();
    void refreshAction() override;
    void renameAction() {}
    // A menu entry chosen, by its action name.
    void runMenuAction(const QString& action);
    // The first selected row; -1 for none.
    int selectedRow() const;

    // ---- Table and menu delegate ----
    static bool tableViewShouldEditTableColumn(int column, int row);
    // The rename of the row's share to the name the row shows.
    void tableViewSetObjectValue(int row);
    // Before the menu shows: the row clicked (-1 outside the rows) becomes
    // the only selection, then the entries follow it.
    void menuNeedsUpdate(int clickedRow);

private:
    // The share of the selected row, handed (a copy) to the share
    // controller; null when no row is selected or its share has gone (the
    // table is rebuilt then).
    std::shared_ptr<ShareDetailInfo> selectedShare();
    void rebuildMenu();
    ShareTableModel::Row rowOf(const ShareDetailInfo& info) const;

    bool m_isPublish = false;
    ::FMSvrFileUIController* m_svrFileUIController = nullptr;
    ShareTableModel m_model;
    QItemSelectionModel m_selection;
    browser::FMMenu m_rightClickMenu;
    std::unique_ptr<FMShareController> m_shareController;
    QPointer<QObject> m_scrollViewObject;
    QWidget* m_scrollView = nullptr;
};

}  // namespace sharing
