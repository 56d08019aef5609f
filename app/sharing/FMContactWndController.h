#pragma once
// The address picker of the share dialogs ("ContactWnd"), of two kinds
// chosen before it loads: type 0 the other members of the user's group (a
// table: "Name", "EmailAddress"), type 1 the user's contacts by contact
// group (an outline with check boxes: groups at the top, their contacts
// below). The lists come from the service each time it opens.
//
// Loading: getContactsProc reads the service on a worker under the wait
// dialog and builds plain rows; the models take them on the GUI thread once
// the worker has ended. A cancelled wait dialog leaves empty lists and the
// window usable (Cancel, Manage).
//
// Checks (type 1): a group's check sets all its contacts; a contact's makes
// its group checked exactly when all its contacts are. OK is enabled while a
// row is selected (type 0) or something is checked (type 1). OK answers, in
// order, the selected members' addresses (type 0), or per group its
// designation ("stringGroupName" + the group name) when checked, else its
// checked contacts' addresses (type 1). Cancel and Manage answer nothing.
#include "shell/FormController.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace sharing {

// One node of the contact outline.
class ContactTreeNode {
public:
    QString contactName;  // the group's name, or "<display name> <<address>>"
    QList<std::shared_ptr<ContactTreeNode>> childrenNode;
    quint64 childrenCount = 0;
    bool isLeaf = true;
    QString email;  // a contact's address, or the group's designation
    bool isSelected = false;
    bool isExpanded = false;
};
using ContactTreeNodes = QList<std::shared_ptr<ContactTreeNode>>;

// The group members' table: columns "Name" and "EmailAddress".
class GroupMemberModel : public QAbstractTableModel {
public:
    struct Row {
        QString name;
        QString emailAddress;
    };
    void setRows(QList<Row> rows);
    const QList<Row>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<Row> m_rows;
};

// The contact outline: one column, each node's contactName beside its check
// box (never partly checked).
class ContactTreeModel : public QAbstractItemModel {
public:
    void setGroups(ContactTreeNodes groups);
    const ContactTreeNodes& groups() const { return m_groups; }
    // The node of an index (null for the root).
    ContactTreeNode* nodeAt(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // What the user's toggle changes besides (set by the window).
    std::function<void(const QModelIndex& index, bool checked)> onToggle;
    // Every check of the group's row and its contacts' rows shown again.
    void groupChanged(int group);

private:
    ContactTreeNodes m_groups;
};

class FMContactWndController : public FormController {
public:
    FMContactWndController();
    ~FMContactWndController() override;

    quint64 type() const { return m_type; }
    void setType(quint64 type) { m_type = type; }
    // The picked addresses, in order; filled only by OK.
    const QStringList& selectEmailArray() const { return m_selectEmailArray; }

    GroupMemberModel& groupMembersArray() { return m_groupMembers; }
    ContactTreeModel& contactsArray() { return m_contacts; }
    QItemSelectionModel& tableSelection() { return m_tableSelection; }

    // "OKAction", "cancelAction", "manageAction".
    void action(const QString& name) override;
    void OKAction();
    void cancelAction();
    void manageAction();
    void windowWillClose() override;

    void tableViewSelectionDidChange();
    void outlineViewSelectionDidChange();
    // The user set the check box of a node.
    void outlineViewSetObjectValue(const QModelIndex& index, bool checked);

    // The worker: in "Type"; out "Members" (type 0) or "Groups" (type 1),
    // plain rows built from the service's answers.
    static void getContactsProc(QVariantMap& args);
    // The outline's nodes of the service's contact groups: a group with an
    // empty name is left out (the next takes its place).
    static ContactTreeNodes buildContactTree(const QList<QVariantMap>& groups);
    // A contact's text: "<first> <last>" (the last name alone without a
    // first name), a blank and the address in angle brackets.
    static QString contactDisplayName(const QString& firstName, const QString& lastName, const QString& email);

protected:
    void awakeFromNib() override;

private:
    quint64 m_type = 0;
    QStringList m_selectEmailArray;
    GroupMemberModel m_groupMembers;
    ContactTreeModel m_contacts;
    QItemSelectionModel m_tableSelection;
};

}  // namespace sharing

Q_DECLARE_METATYPE(sharing::ContactTreeNodes)
