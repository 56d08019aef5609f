/*
 * Gathers search hits as row dictionaries, shows them in a modal table and keeps the row the user
 * picks. Hits are appended under m_rowsLock, and awakeFromNib copies them once into the model, so
 * a hit added later does not reach the table. The model sorts its own copy and asks the
 * controller's tableView for images and size texts; tableView reads the model's rows back, so row
 * numbers still agree after a sort. A double-click stores the pick before it closes the window.
 */
#include "server/ShowSearchWindowController.h"

#include "server/FMSvrFileManager.h"
#include "server/ServerLog.h"

#include "browser/IconProvider.h"
#include "shell/FileAttributeNode.h"

#include <Functions.h>
#include <NSString+ServerPath.h>
#include <StringFormat.h>

#include <QAbstractTableModel>
#include <QHash>
#include <QItemSelectionModel>

#include <algorithm>

namespace server {

namespace {

// Keys of a row dictionary. All but kServiceName are also column keys, so the model finds a cell's
// value by its column's key.
const QString kNameKind = QStringLiteral("NameKind");
const QString kParentPath = QStringLiteral("ParentPath");
const QString kPathKind = QStringLiteral("PathKind");
const QString kModifyTime = QStringLiteral("ModifyTime");
const QString kSizeSort = QStringLiteral("SizeSort");
const QString kServiceName = QStringLiteral("ServiceName");
// Fixed width with the largest unit first, so comparing two such texts also compares their times.
const QString kRowDateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// A row keeps its date in a sortable text of local time; the table shows it
// as the panes show their dates.
QString shownDate(const QString& kept) {
    const QDateTime local = QDateTime::fromString(kept, kRowDateFormat);
    // A text that does not parse in the row format is shown as it is kept, not as a blank.
    return local.isValid() ? FileAttributeNode::dateText(local.toMSecsSinceEpoch()) : kept;
}

}  // namespace

// The rows as the table shows them: the texts of the row dictionaries, the
// cell hook's images and size texts. Built on the GUI thread from the rows
// the worker collected.
class ShowSearchWindowController::Model : public QAbstractTableModel {
public:
    Model(const ShowSearchWindowController& owner, QList<QVariantMap> rows) : m_owner(owner), m_rows(std::move(rows)) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(columnKeys().size());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // The titles stand in the order of columnKeys(). A new column needs an entry in both lists
        // and a higher bound than the 5 below.
        static const char* const titles[] = {"menuItemArrangeByName", "SearchInFolder", "menuItemArrangeByDataModified",
                                             "menuItemArrangeBySize", "menuArrangeByKind"};
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 5) return {};
        return text(titles[section]);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_rows.size()) return {};
        const QString& column = columnKeys().at(index.column());
        if (role == Qt::DecorationRole && column == kNameKind) {
            // Each row's image is worked out once: it may ask the path tree.
            auto cached = m_icons.constFind(index.row());
            if (cached != m_icons.constEnd()) return cached.value();
            const QVariant icon = m_owner.tableView(column, index.row(), role);
            m_icons.insert(index.row(), icon);
            return icon;
        }
        // Only the shown text is formatted. The size cell's tool tip falls through to the last
        // case and gives the plain number of bytes.
        if (role == Qt::DisplayRole && column == kSizeSort) return m_owner.tableView(column, index.row(), role);
        if ((role == Qt::DisplayRole || role == Qt::ToolTipRole) && column == kModifyTime)
            return shownDate(m_rows.at(index.row()).value(column).toString());
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return m_rows.at(index.row()).value(column);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }
    // By the column's value, sizes as numbers; the selection follows its rows.
    void sort(int column, Qt::SortOrder order) override {
        if (column < 0 || column >= columnKeys().size()) return;
        const QString& key = columnKeys().at(column);
        // Sizes are compared as numbers because as text "1000" would come before "9". The other
        // columns are compared as text without regard to case.
        const auto less = [&key](const QVariantMap& a, const QVariantMap& b) {
            if (key == kSizeSort) return a.value(key).toLongLong() < b.value(key).toLongLong();
            return a.value(key).toString().compare(b.value(key).toString(), Qt::CaseInsensitive) < 0;
        };
        // Row numbers are sorted instead of the rows themselves, because the old position of each
        // row is needed below to move the selection.
        QList<int> rowsInOrder(m_rows.size());
        for (int i = 0; i < rowsInOrder.size(); ++i) rowsInOrder[i] = i;
        // Descending order swaps the arguments instead of reversing the result, so equal rows keep
        // their present order both ways. Sorting by name and then by kind leaves the names in
        // order within each kind.
        std::stable_sort(rowsInOrder.begin(), rowsInOrder.end(), [&](int a, int b) {
            return order == Qt::AscendingOrder ? less(m_rows[a], m_rows[b]) : less(m_rows[b], m_rows[a]);
        });
        // Must be sent before m_rows changes: the selection model saves its ranges as persistent
        // indexes on this signal, while the old row numbers still hold.
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // The inverse of rowsInOrder: old row to new row. Sizes 30, 10, 20 sorted upwards give
        // rowsInOrder {1, 2, 0} and newRowOf {2, 0, 1}, so a selection on the first row moves to
        // row 2.
        QList<int> newRowOf(m_rows.size());
        QList<QVariantMap> sorted;
        sorted.reserve(m_rows.size());
        for (int i = 0; i < rowsInOrder.size(); ++i) {
            newRowOf[rowsInOrder[i]] = i;
            sorted.append(m_rows[rowsInOrder[i]]);
        }
        m_rows = std::move(sorted);
        // The images are kept by row number, and those numbers now mean other hits.
        m_icons.clear();
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        for (const QModelIndex& index : before) after << this->index(newRowOf[index.row()], index.column());
        // The indexes have to be moved before layoutChanged, on which the selection model rebuilds
        // its ranges from them.
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    const QList<QVariantMap>& rows() const { return m_rows; }

private:
    const ShowSearchWindowController& m_owner;
    QList<QVariantMap> m_rows;
    // Mutable because data() is const and fills it on first use; sort() empties it.
    mutable QHash<int, QVariant> m_icons;
};

ShowSearchWindowController::ShowSearchWindowController()
    : FormController(QStringLiteral("ShowSearchWindowController")) {}

// Defined here, where Model is a complete type, as its unique_ptr needs for deletion. The
// selection is declared after the model and so goes first, while the model it points to still
// exists.
ShowSearchWindowController::~ShowSearchWindowController() = default;

// The position in this list is the column number in the table.
const QStringList& ShowSearchWindowController::columnKeys() {
    static const QStringList keys = {kNameKind, kParentPath, kModifyTime, kSizeSort, kPathKind};
    return keys;
}

// Also the mark of a folder: rows carry no separate flag, so a row is a folder when its PathKind
// equals this word.
QString ShowSearchWindowController::folderWord() { return text("stringFolder", "Folder"); }

void ShowSearchWindowController::setSearchPath(const QString& path) { m_searchPath = path; }

QString ShowSearchWindowController::searchPath() const { return m_searchPath; }

void ShowSearchWindowController::addSearchInfoToArray(const SearchResultInfo& info) {
    const QString path = info.folderPath();
    QVariantMap row;
    row.insert(kNameKind, svrLastPathComponent(path));
    row.insert(kParentPath, stringByDeletingSvrLastPathComponent(path));
    row.insert(kPathKind, info.bFolder() ? folderWord() : FMSvrFileManager::fileKindText(path));
    row.insert(kModifyTime, Functions::stringTransFromedDate(info.modifyTime(), kRowDateFormat));
    row.insert(kSizeSort, qint64(info.objSize()));
    row.insert(kServiceName, info.bServiceName());
    // Set before the append and outside the lock: true means that a hit has arrived, not that its
    // row can be read yet.
    m_bShowDlg.store(true);
    // The row is complete by now, so the lock is held for the append alone.
    std::lock_guard<std::mutex> guard(m_rowsLock);
    m_rows.append(row);
}

QList<QVariantMap> ShowSearchWindowController::searchResultArray() const {
    std::lock_guard<std::mutex> guard(m_rowsLock);
    return m_rows;
}

QAbstractItemModel* ShowSearchWindowController::model() const { return m_model.get(); }

QItemSelectionModel* ShowSearchWindowController::selection() const { return m_selection.get(); }

void ShowSearchWindowController::awakeFromNib() {
    m_model = std::make_unique<Model>(*this, searchResultArray());
    m_selection = std::make_unique<QItemSelectionModel>(m_model.get());
    // The selection is its own context object, so the connection ends with it.
    QObject::connect(m_selection.get(), &QItemSelectionModel::selectionChanged, m_selection.get(),
                     [this] { keepOneSelected(); });
    view().setWindowTitle(text("simpleWndTitle"));
    view().setText(QStringLiteral("searchPathTextField"), m_searchPath);
    view().setText(QStringLiteral("closeButton"), text("StringClose"));
    view().setItemModel(QStringLiteral("searchTableView"), m_model.get(), m_selection.get());
    // Comes last, so the window opens with its first row selected, if there is one.
    keepOneSelected();
}

void ShowSearchWindowController::keepOneSelected() {
    if (!m_model || !m_selection || m_model->rowCount() == 0) return;
    const QModelIndexList rows = m_selection->selectedRows();
    if (rows.size() == 1) return;
    // None selected: the current row (else the first); more: the first.
    int row = rows.isEmpty() ? m_selection->currentIndex().row() : rows.first().row();
    if (row < 0 || row >= m_model->rowCount()) row = 0;
    // This changes the selection and so calls keepOneSelected again; that nested call finds
    // exactly one row and returns, which ends the recursion.
    m_selection->select(m_model->index(row, 0),
                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows | QItemSelectionModel::Current);
}

void ShowSearchWindowController::showInWindow() { runModal(); }

// Maps the form's action names to methods; an unknown name does nothing.
void ShowSearchWindowController::action(const QString& name) {
    if (name == QLatin1String("doubleClickRow"))
        doubleClickRow();
    else if (name == QLatin1String("closeWindow"))
        closeWindow();
    else if (name == QLatin1String("selectTableViewRow"))
        selectTableViewRow();
}

void ShowSearchWindowController::doubleClickRow() {
    if (!m_selection || !m_model) return;
    QModelIndexList rows = m_selection->selectedRows();
    if (rows.isEmpty()) return;
    // selectedRows() promises no order, so the topmost row is found by sorting.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    const QVariantMap& row = m_model->rows().at(rows.first().row());
    m_bFolder = row.value(kPathKind).toString() == folderWord();
    // A row without the key counts as true, the same as the member's value before any pick.
    m_bServiceName = row.value(kServiceName, true).toBool();
    // Joins again the two parts into which addSearchInfoToArray split the hit's path.
    m_selectedPath =
        stringByAppendingSvrPathComponent(row.value(kParentPath).toString(), row.value(kNameKind).toString());
    closeWindow();
}

void ShowSearchWindowController::closeWindow() { FormController::closeWindow(); }

// Leaves the selection alone; the debug line stays hidden at the category's default level.
void ShowSearchWindowController::selectTableViewRow() { qCDebug(lcServer) << "search result row selected"; }

// The return code is not used, since the outcome is read from selectedPath().
void ShowSearchWindowController::didEndSheet(int) { FormController::closeWindow(); }

QVariant ShowSearchWindowController::tableView(const QString& column, int row, int role) const {
    // Also covers calls made before the model is built. The rows come from the model, not m_rows,
    // because the row number is a position in the sorted table.
    if (!m_model || row < 0 || row >= m_model->rows().size()) return {};
    const QVariantMap& values = m_model->rows().at(row);
    if (column == kNameKind && role == Qt::DecorationRole) {
        const QString path =
            stringByAppendingSvrPathComponent(values.value(kParentPath).toString(), values.value(kNameKind).toString());
        const bool folder = values.value(kPathKind).toString() == folderWord();
        return browser::iconForName(FMSvrFileManager::GetIconWithFile(path, folder, false));
    }
    if (column == kSizeSort && role == Qt::DisplayRole) {
        // As the panes show it: an empty file says so, a folder's 0 is none.
        const qint64 size = values.value(kSizeSort).toLongLong();
        if (size == 0 && values.value(kPathKind).toString() != folderWord()) return Functions::ZeroBytesString();
        return formatFileSize(size);
    }
    return {};
}

// Each unit starts at exactly 1024 of the one before: 1023 gives "1023 bytes", 2048 gives "2 KB"
// and 5767168 gives "5.5 MB".
QString ShowSearchWindowController::formatFileSize(qint64 size) {
    if (size <= 0) return QStringLiteral("");
    const double bytes = double(size);
    if (size < 1024)
        return stringWithFormat(QStringLiteral("%.0f %@"),
                                {bytes, size == 1 ? QStringLiteral("byte") : QStringLiteral("bytes")});
    if (size < 1024 * 1024) return stringWithFormat(QStringLiteral("%.0f %@"), {bytes / 1024.0, QStringLiteral("KB")});
    // This product is 2^30 and still fits an int; a further step by 1024 would need a 64-bit
    // constant.
    if (size < 1024 * 1024 * 1024)
        return stringWithFormat(QStringLiteral("%.1f %@"), {bytes / 1024.0 / 1024.0, QStringLiteral("MB")});
    return stringWithFormat(QStringLiteral("%.2f %@"), {bytes / 1024.0 / 1024.0 / 1024.0, QStringLiteral("GB")});
}

QString ShowSearchWindowController::sizeToStirng(qint64 size) {
    return stringWithFormat(QStringLiteral("%qu"), {size});
}

}  // namespace server
