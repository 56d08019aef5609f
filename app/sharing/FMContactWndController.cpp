/*
 * Lets the user pick addresses from group members or from grouped contacts and leaves the picks in
 * a string list. awakeFromNib runs a worker that fetches the lists, then loads them into two item
 * models, of which the window's type uses one. For members the pick lives in a selection model;
 * for contacts it lives in the isSelected flags of the tree nodes. Each change recomputes whether
 * OK is enabled, and OKAction gathers the addresses before the window closes and the models are
 * emptied.
 */
#include "sharing/FMContactWndController.h"

#include "sharing/FMShareController.h"
#include "sharing/SharingLog.h"
#include "shell/FMLoopController.h"

#include <ContactInfo.h>
#include <Functions.h>
#include <LoadString.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QThread>

namespace sharing {

namespace {

QString textOf(const char* key) { return LoadString::GetValueByKey(QLatin1String(key), QStringLiteral("")); }

// All bits set, a value no group's row reaches. Zero could not mark a group, because it is the id
// of the contacts in the first group.
constexpr quintptr kGroupRow = ~quintptr(0);

}  // namespace

// ---- Group members' table ----

void GroupMemberModel::setRows(QList<Row> rows) {
    // The reset tells attached views to drop their indexes into the old rows; the list must be
    // swapped between the two calls.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Table rows have no children, so any valid parent gets 0; otherwise each row would seem to hold
// the whole table again.
int GroupMemberModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int GroupMemberModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant GroupMemberModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size() || role != Qt::DisplayRole) return {};
    const Row& row = m_rows[index.row()];
    return index.column() == 0 ? row.name : row.emailAddress;
}

QVariant GroupMemberModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? textOf("TabHeadName") : textOf("EmailHead");
}

// ---- Contact outline ----
// An index's internal id is the group's row for a contact, kGroupRow for a
// group.

void ContactTreeModel::setGroups(ContactTreeNodes groups) {
    beginResetModel();
    m_groups = std::move(groups);
    endResetModel();
}

// For a contact, row 2 with id 1 means the third contact of the second group. QList::value gives a
// null pointer for a row out of range, so an outdated index yields null instead of reading past
// the list. The node belongs to the model and lasts only while its groups are kept, so don't hold
// the pointer across setGroups.
ContactTreeNode* ContactTreeModel::nodeAt(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    if (index.internalId() == kGroupRow) return m_groups.value(index.row()).get();
    const auto group = m_groups.value(int(index.internalId()));
    return group ? group->childrenNode.value(index.row()).get() : nullptr;
}

// The tree has two levels: a parent that is itself a contact gets no children. A contact's index
// stores its group's row as id, which is all parent needs to find the way back.
QModelIndex ContactTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) return row < m_groups.size() ? createIndex(row, 0, kGroupRow) : QModelIndex();
    if (parent.internalId() != kGroupRow || parent.row() >= m_groups.size()) return {};
    return row < m_groups[parent.row()]->childrenNode.size() ? createIndex(row, 0, quintptr(parent.row()))
                                                             : QModelIndex();
}

// Must build the same row, column and id that index gives for the group, or views would take the
// two for different items.
QModelIndex ContactTreeModel::parent(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == kGroupRow) return {};
    return createIndex(int(index.internalId()), 0, kGroupRow);
}

int ContactTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return int(m_groups.size());
    if (parent.internalId() != kGroupRow || parent.row() >= m_groups.size()) return 0;
    return int(m_groups[parent.row()]->childrenNode.size());
}

int ContactTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant ContactTreeModel::data(const QModelIndex& index, int role) const {
    const ContactTreeNode* node = nodeAt(index);
    if (!node) return {};
    // The check box's title is the node's text.
    if (role == Qt::DisplayRole) return node->contactName;
    if (role == Qt::CheckStateRole) return node->isSelected ? Qt::Checked : Qt::Unchecked;
    return {};
}

// Called by the view when a box is clicked. It announces only the clicked row; changes to the
// group or its other contacts are announced by the handler through groupChanged.
bool ContactTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !nodeAt(index)) return false;
    // Never partly checked: anything but unchecked checks.
    const bool checked = value.toInt() != Qt::Unchecked;
    // With a handler set, the model writes nothing itself, so the handler must store the new state
    // before dataChanged makes the view read it.
    if (onToggle)
        onToggle(index, checked);
    else
        nodeAt(index)->isSelected = checked;
    Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

// Without Qt::ItemIsUserCheckable the view would draw the box but not pass clicks on to setData.
Qt::ItemFlags ContactTreeModel::flags(const QModelIndex& index) const {
    if (!nodeAt(index)) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

// Sends one signal for the group and one for the span of its contacts, since a dataChanged range
// must lie under a single parent. A group without contacts has no last row, so the second is left
// out.
void ContactTreeModel::groupChanged(int group) {
    const QModelIndex top = index(group, 0);
    if (!top.isValid()) return;
    Q_EMIT dataChanged(top, top, {Qt::CheckStateRole});
    const int contacts = rowCount(top);
    if (contacts > 0) Q_EMIT dataChanged(index(0, 0, top), index(contacts - 1, 0, top), {Qt::CheckStateRole});
}

// ---- The window ----

FMContactWndController::FMContactWndController()
    : FormController(QStringLiteral("ContactWnd")), m_tableSelection(&m_groupMembers) {
    // From here on a click in the outline runs through outlineViewSetObjectValue, which keeps
    // group and contacts in step.
    m_contacts.onToggle = [this](const QModelIndex& index, bool checked) { outlineViewSetObjectValue(index, checked); };
    QObject::connect(&m_tableSelection, &QItemSelectionModel::selectionChanged,
                     [this] { tableViewSelectionDidChange(); });
}

FMContactWndController::~FMContactWndController() {
    // The view may outlive nothing of ours: let go of the models first.
    view().setItemModel(QStringLiteral("tableView"), nullptr, nullptr);
    view().setItemModel(QStringLiteral("outlineView"), nullptr, nullptr);
}

QString FMContactWndController::contactDisplayName(const QString& firstName, const QString& lastName,
                                                   const QString& email) {
    const QString name = firstName.isEmpty() ? lastName : firstName + QLatin1Char(' ') + lastName;
    return name + QStringLiteral(" <") + email + QLatin1Char('>');
}

// Runs on the worker, so it touches no model or view; it only builds nodes that are handed over
// when the worker has ended.
ContactTreeNodes FMContactWndController::buildContactTree(const QList<QVariantMap>& groups) {
    const QString designation = textOf("stringGroupName");
    ContactTreeNodes out;
    for (const QVariantMap& group : groups) {
        const QString name = group.value(QStringLiteral("GroupName")).toString();
        if (name.isEmpty()) continue;
        auto node = std::make_shared<ContactTreeNode>();
        node->contactName = name;
        // This is what OKAction answers for a checked group. If the designation were "Group:" and
        // the name "Sales", the address would be "Group:Sales".
        node->email = designation + name;
        node->isLeaf = false;
        const ContactInfoArray contacts = group.value(QStringLiteral("GroupContacts")).value<ContactInfoArray>();
        // Counts the entries as received, before null ones are skipped: three entries with one
        // null give 3 here but two child nodes. The model goes by the size of childrenNode.
        node->childrenCount = quint64(contacts.size());
        for (const std::shared_ptr<ContactInfo>& contact : contacts) {
            if (!contact) continue;
            auto leaf = std::make_shared<ContactTreeNode>();
            leaf->email = contact->email();
            leaf->contactName = contactDisplayName(contact->firstName(), contact->lastName(), contact->email());
            node->childrenNode << leaf;
        }
        out << node;
    }
    return out;
}

// The map is the only channel to the GUI thread: the type comes in by it and the list goes out by
// it. When the wait dialog doesn't come up or is cancelled before the fetch, no list is added, and
// awakeFromNib reads the absent key as an empty one.
void FMContactWndController::getContactsProc(QVariantMap& args) {
    LoopWork work(QThread::currentThread());
    if (!work.waitForDialog()) return;
    work.setMessage(textOf("msgGetContacts"));
    // The answers are not examined: a failure leaves an empty or partial list.
    if (!work.cancelled()) {
        // A missing "Type" also converts to 0 and so asks for the group's members.
        if (args.value(QStringLiteral("Type")).toULongLong() == 0) {
            QList<QVariantMap> members;
            TransferApiUtil::GetGroupMembers(&members);
            QVariantList rows;
            // Renames the service's keys to those that awakeFromNib reads; the two places must
            // agree.
            for (const QVariantMap& m : members)
                rows << QVariantMap{{QStringLiteral("Name"), m.value(QStringLiteral("UserName"))},
                                    {QStringLiteral("EmailAddress"), m.value(QStringLiteral("Email"))}};
            args[QStringLiteral("Members")] = rows;
        } else {
            QList<QVariantMap> groups;
            TransferApiUtil::GetContactGroup(&groups, false);
            args[QStringLiteral("Groups")] = QVariant::fromValue(buildContactTree(groups));
        }
    }
}

void FMContactWndController::awakeFromNib() {
    FormView& v = view();
    // The form holds both views, and the one this type doesn't use is hidden.
    if (m_type == 0) {
        v.setWindowTitle(textOf("selectGroupWndTitle"));
        v.setVisible(QStringLiteral("outlineView"), false);
    } else if (m_type == 1) {
        v.setWindowTitle(textOf("selectContactWndTitle"));
        v.setVisible(QStringLiteral("tableView"), false);
    } else {
        v.setWindowTitle(QStringLiteral(""));
    }
    v.setText(QStringLiteral("manageBtn"), textOf("stringManageContacts"));
    v.setText(QStringLiteral("OKBtn"), textOf("OKButtonTitle"));
    v.setText(QStringLiteral("cancelBtn"), textOf("CancelButtonTitle"));
    // Nothing is picked yet; from here the two selection handlers decide.
    v.setEnabled(QStringLiteral("OKBtn"), false);

    // The result is used at once, so the worker must have finished when this call returns. Only
    // then are the models touched.
    const QVariantMap loaded =
        FMShareController::runWorker({{QStringLiteral("Type"), QVariant::fromValue(m_type)}}, &getContactsProc);
    QList<GroupMemberModel::Row> rows;
    for (const QVariant& row : loaded.value(QStringLiteral("Members")).toList()) {
        const QVariantMap m = row.toMap();
        rows << GroupMemberModel::Row{m.value(QStringLiteral("Name")).toString(),
                                      m.value(QStringLiteral("EmailAddress")).toString()};
    }
    // Both models are set whatever the type, so the one not asked for becomes empty and keeps
    // nothing from an earlier opening.
    m_groupMembers.setRows(std::move(rows));
    m_contacts.setGroups(loaded.value(QStringLiteral("Groups")).value<ContactTreeNodes>());
    // The table shares the controller's selection model, which is how OKAction can read the picked
    // rows. The outline needs none, as its answer lies in the check boxes.
    v.setItemModel(QStringLiteral("tableView"), &m_groupMembers, &m_tableSelection);
    v.setItemModel(QStringLiteral("outlineView"), &m_contacts, nullptr);
    m_tableSelection.clearSelection();
}

void FMContactWndController::action(const QString& name) {
    if (name == QLatin1String("OKAction"))
        OKAction();
    else if (name == QLatin1String("cancelAction"))
        cancelAction();
    else if (name == QLatin1String("manageAction"))
        manageAction();
}

// Selection counts only for type 0; for type 1 the checks alone decide on OK.
void FMContactWndController::tableViewSelectionDidChange() {
    if (m_type == 0) view().setEnabled(QStringLiteral("OKBtn"), m_tableSelection.hasSelection());
}

void FMContactWndController::outlineViewSelectionDidChange() {
    bool any = false;
    for (const auto& group : m_contacts.groups()) {
        // Overwriting the flag for each group loses nothing, because the loop ends as soon as it
        // is true. The group's own check counts by itself, so a checked group without contacts
        // also enables OK.
        any = group->isSelected;
        for (const auto& contact : group->childrenNode) any = any || contact->isSelected;
        if (any) break;
    }
    view().setEnabled(QStringLiteral("OKBtn"), any);
}

// Takes a click on either level and restores the rule between them. With two of three contacts
// checked, checking the third checks the group; unchecking one then unchecks the group and leaves
// the other two checked.
void FMContactWndController::outlineViewSetObjectValue(const QModelIndex& index, bool checked) {
    ContactTreeNode* node = m_contacts.nodeAt(index);
    if (!node) return;
    node->isSelected = checked;
    const QModelIndex groupIndex = index.parent().isValid() ? index.parent() : index;
    ContactTreeNode* group = m_contacts.nodeAt(groupIndex);
    if (!index.parent().isValid()) {
        for (const auto& contact : group->childrenNode) contact->isSelected = checked;
    } else {
        // Starting from true is sound because the clicked contact is in this list, so the list is
        // not empty.
        bool all = true;
        for (const auto& contact : group->childrenNode) all = all && contact->isSelected;
        group->isSelected = all;
    }
    // Repaints the group and all its contacts, since setData announces only the clicked row.
    m_contacts.groupChanged(groupIndex.row());
    // A check changes what OK can answer, whatever the selection does.
    outlineViewSelectionDidChange();
}

void FMContactWndController::OKAction() {
    // Each OK starts a new answer; otherwise picks from an earlier one would be kept.
    m_selectEmailArray.clear();
    if (m_type == 0) {
        QModelIndexList rows = m_tableSelection.selectedRows();
        // selectedRows doesn't promise table order. Index comparison goes by row first, so rows
        // picked as 4 then 1 are answered as 1 then 4.
        std::sort(rows.begin(), rows.end());
        for (const QModelIndex& row : rows) m_selectEmailArray << m_groupMembers.rows().value(row.row()).emailAddress;
    } else {
        for (const auto& group : m_contacts.groups()) {
            // The group's designation stands for all its contacts, so they are skipped; adding
            // them would name the same people twice.
            if (group->isSelected) {
                m_selectEmailArray << group->email;
                continue;
            }
            for (const auto& contact : group->childrenNode)
                if (contact->isSelected) m_selectEmailArray << contact->email;
        }
    }
    // Closing comes last because windowWillClose empties the lists the addresses are read from.
    closeWindow();
}

void FMContactWndController::cancelAction() { closeWindow(); }

// Closing is enough to pick up edits made on that page, as the next opening fetches the lists
// again.
void FMContactWndController::manageAction() {
    Functions::OpenURLLink(QStringLiteral("/msg/ContactGroupList.aspx"), true);
    closeWindow();
}

// Frees only the list this type filled; the other was already set empty on loading. The picked
// addresses are left for the caller to read after the window has closed.
void FMContactWndController::windowWillClose() {
    if (m_type == 0)
        m_groupMembers.setRows({});
    else
        m_contacts.setGroups({});
}

}  // namespace sharing
