/*
 * Shows a folder's shares or publishes in a two-column table and keeps the name of the one picked.
 * The caller sets the kind and folder before the form loads, because awakeFromNib does the search
 * and fills the model then. The selection model drives the OK button, and OK copies the chosen
 * name out of the rows before the close empties them.
 */
#include "sharing/FMSelectShareWndController.h"

#include <LoadString.h>
#include <ShareTaskController.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

namespace sharing {

// ---- Rows ----

int ShareChoiceModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int ShareChoiceModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant ShareChoiceModel::data(const QModelIndex& index, int role) const {
    // Just the row needs a bounds check, since a column other than 0 reads as the path. The ID
    // role answers for either column.
    if (!index.isValid() || index.row() >= m_rows.size()) return QVariant();
    const Row& row = m_rows.at(index.row());
    if (role == ShareIDRole) return QVariant::fromValue<quint64>(row.shareID);
    if (role != Qt::DisplayRole) return QVariant();
    return index.column() == 0 ? row.shareName : row.sharePath;
}

QVariant ShareChoiceModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_headerTitles.size())
        return QVariant();
    return m_headerTitles.at(section);
}

void ShareChoiceModel::setRows(QList<Row> rows) {
    beginResetModel();
    // The rows change between begin and end, so attached views drop their old indexes before
    // reading the new rows.
    m_rows = std::move(rows);
    endResetModel();
}

void ShareChoiceModel::setHeaderTitles(const QStringList& titles) {
    m_headerTitles = titles;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, 1);
}

// ---- The window ----

FMSelectShareWndController::FMSelectShareWndController() : FormController(QStringLiteral("SelectShareWnd")) {
    // The model is the connection's context object, so the connection ends with this window's own
    // member.
    QObject::connect(&m_selection, &QItemSelectionModel::selectionChanged, &m_model,
                     [this] { tableViewSelectionDidChange(); });
}

void FMSelectShareWndController::awakeFromNib() {
    FormView& v = view();
    v.setWindowTitle(text("simpleWndTitle"));
    const QString word = text(m_isPublish ? "stringPublish" : "stringShare");
    v.setText(QStringLiteral("hintLable"), stringWithFormat(text("msgSelectShareTask"), {word}));
    m_model.setHeaderTitles(
        {stringWithFormat(text("columnShareName"), {word}), stringWithFormat(text("columnSharePath"), {word})});
    v.setText(QStringLiteral("OKButton"), text("OKButtonTitle"));
    v.setText(QStringLiteral("cancleButton"), text("CancelButtonTitle"));
    QList<ShareChoiceModel::Row> rows;
    // Without a folder the table stays empty. The last argument is the inverted flag: true looks
    // for shares, false for publishes.
    if (!m_folderPath.isEmpty())
        for (const auto& info : TransferApiUtil::shareTaskController().FindSharesByPath(m_folderPath, !m_isPublish))
            if (info) rows << ShareChoiceModel::Row{info->shareID(), info->name(), info->folderPath()};
    m_model.setRows(std::move(rows));
    v.setItemModel(QStringLiteral("tableView"), &m_model, &m_selection);
    // A model reset clears the selection without a selectionChanged signal, so the OK button is
    // set by hand.
    tableViewSelectionDidChange();
}

void FMSelectShareWndController::action(const QString& name) {
    if (name == QLatin1String("OKAction"))
        OKAction();
    else if (name == QLatin1String("cancelAction"))
        cancelAction();
}

void FMSelectShareWndController::OKAction() {
    const QModelIndexList selected = m_selection.selectedRows();
    if (!selected.isEmpty()) {
        // Of several selected rows, the last.
        int last = selected.first().row();
        // The selected rows need not come in table order, so the highest is searched for: 4, 1, 2
        // gives 4.
        for (const QModelIndex& index : selected) last = std::max(last, index.row());
        if (last < m_model.rows().size()) m_selShareName = m_model.rows().at(last).shareName;
    }
    closeWindow();
}

void FMSelectShareWndController::cancelAction() { closeWindow(); }

void FMSelectShareWndController::tableViewSelectionDidChange() {
    view().setEnabled(QStringLiteral("OKButton"), m_selection.hasSelection());
}

void FMSelectShareWndController::windowWillClose() {
    // Cleared while the rows still exist. The chosen name is a copy and outlives them.
    m_selection.clearSelection();
    m_model.setRows({});
}

}  // namespace sharing
