/*
 * Keeps a table of shares or publishes (name, folder, date) and starts the open, delete, refresh,
 * property and rename actions on its rows. Rows are copies keyed by share id: the record actions
 * and the rename look the record up again by that id, give a copy to the share controller and let
 * it do the work. Changes come back as notices through one shared relay, which may be called on
 * worker threads; each notice is copied, posted to the GUI thread and applied there by removing,
 * updating or rebuilding rows. An edited name goes into its row first and is checked in a later
 * turn of the event loop.
 */
#include "sharing/FMShareUIController.h"

#include "sharing/FMShareController.h"
#include "sharing/FMShareTaskController.h"
#include "sharing/SharingLog.h"

#include <Bundle.h>
#include <Functions.h>
#include <LoadString.h>
#include <MainThread.h>
#include <ResultCode.h>
#include <ShareTaskController.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <mutex>

namespace sharing {

namespace {

// Compared with QString::size(), so it counts UTF-16 units of the trimmed name: 128 is accepted,
// 129 is refused.
constexpr int kMaxShareNameLength = 128;

// menuNeedsUpdate finds the items by these tags to enable or disable them, so each must stay
// distinct.
enum MenuTag { kOpenShareTag = 1000, kDeleteShareTag = 1001, kRefreshShareTag = 1003, kPropertyShareTag = 1004 };

QString text(const char* key) { return LoadString::GetValueByKey(QLatin1String(key), QStringLiteral("")); }

// One factory for the process, empty until setScrollViewFactory fills it. It is allocated and
// never deleted, so it outlives every static destructor.
FMShareUIController::ScrollViewFactory& scrollViewFactory() {
    static auto* factory = new FMShareUIController::ScrollViewFactory;
    return *factory;
}

// The share list's one notify delegate: hands each notice to every live
// table. The lock is held only to walk the tables, whose own handling posts
// and returns; a table leaves before it goes.
class NoticeRelay : public PathTreeControllerNotifyDelegate {
public:
    // The mutex is not recursive: a table must not add or remove a table from within its handler,
    // or the thread would block on itself.
    bool ProcessPathChangeNotify(QVariantMap& notice) override {
        std::lock_guard<std::mutex> guard(m_lock);
        for (FMShareUIController* table : m_tables) table->ProcessPathChangeNotify(notice);
        return true;
    }
    void add(FMShareUIController* table) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_tables << table;
    }
    // Waits for a walk that is under way, so once this returns the relay makes no further call to
    // the table. The destructor depends on that.
    void remove(FMShareUIController* table) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_tables.removeAll(table);
    }

private:
    std::mutex m_lock;
    QList<FMShareUIController*> m_tables;
};

// Every table's constructor installs this same object as the delegate, so opening a second table
// does not cut off the first.
const std::shared_ptr<NoticeRelay>& relay() {
    static auto* shared = new std::shared_ptr<NoticeRelay>(std::make_shared<NoticeRelay>());
    return *shared;
}

}  // namespace

// ---------------------------------------------------------------- the rows

ShareTableModel::ShareTableModel(FMShareUIController& table) : m_table(table) {}

QString ShareTableModel::columnIdentifier(int column) {
    switch (column) {
        case NameColumn:
            return QStringLiteral("ShareName");
        case FolderColumn:
            return QStringLiteral("ShareFolder");
        case DateColumn:
            return QStringLiteral("DateModified");
        default:
            return QString();
    }
}

// The table is flat: a valid parent is a cell, and cells have no children.
int ShareTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int ShareTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ShareTableModel::data(const QModelIndex& index, int role) const {
    // Only the row is checked here; an unknown column falls to the default of the inner switch.
    if (!index.isValid() || index.row() >= m_rows.size()) return QVariant();
    const Row& row = m_rows.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            switch (index.column()) {
                case NameColumn:
                    return row.name;
                case FolderColumn:
                    return row.folder;
                case DateColumn:
                    return row.date;
                default:
                    return QVariant();
            }
        // Answered for every column, so the id can be read from whichever cell is at hand.
        case ShareIDRole:
            return QVariant::fromValue<quint64>(row.shareID);
        // Gives the path of the picture, not the picture itself, and only beside the name. The
        // kind is asked of the table at each call, so the icon follows it.
        case IconNameRole:
            if (index.column() != NameColumn) return QVariant();
            return vlm::Bundle::pathForResource(
                m_table.isPublish() ? QStringLiteral("publish") : QStringLiteral("share"), QStringLiteral("png"));
        default:
            return QVariant();
    }
}

QVariant ShareTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The titles are empty until the table has set them, so the section is checked against the
    // titles held and not against ColumnCount.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_headerTitles.size())
        return QVariant();
    return m_headerTitles.at(section);
}

Qt::ItemFlags ShareTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (FMShareUIController::tableViewShouldEditTableColumn(index.column(), index.row())) flags |= Qt::ItemIsEditable;
    return flags;
}

bool ShareTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() != NameColumn || index.row() >= m_rows.size())
        return false;
    // The typed text is put into the row now because tableViewSetObjectValue reads it from there
    // later; if the name is refused, that method puts the old one back.
    setName(index.row(), value.toString());
    // The rename may show boxes and the wait dialog: not inside the editor's
    // commit, which is still on the stack.
    const quint64 shareID = m_rows.at(index.row()).shareID;
    // The id is carried, not the row number, because rows may move before the call runs: if row 4
    // was edited and row 2 is then removed, the share is found at row 3. If it has gone,
    // rowOfShareID gives -1 and nothing happens. The table is also the context object, so Qt drops
    // the call when the table is destroyed first, and the plain pointer is not used after that.
    QMetaObject::invokeMethod(
        &m_table,
        [table = &m_table, shareID] {
            const int row = table->arrayController().rowOfShareID(shareID);
            if (row >= 0) table->tableViewSetObjectValue(row);
        },
        Qt::QueuedConnection);
    return true;
}

// A full reset makes views forget their indexes and selection, so changes to a single row go
// through updateRow or removeRow instead.
void ShareTableModel::setRows(QList<Row> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void ShareTableModel::setHeaderTitles(const QStringList& titles) {
    m_headerTitles = titles;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

// Changes only what the table shows; the record and the server are not touched.
void ShareTableModel::setName(int row, const QString& name) {
    if (row < 0 || row >= m_rows.size()) return;
    m_rows[row].name = name;
    Q_EMIT dataChanged(index(row, NameColumn), index(row, NameColumn));
}

// Replaces the whole row including its id, so the caller must fill in shareID or the row can no
// longer be found by it.
void ShareTableModel::updateRow(int row, const Row& values) {
    if (row < 0 || row >= m_rows.size()) return;
    m_rows[row] = values;
    Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void ShareTableModel::removeRow(int row) {
    if (row < 0 || row >= m_rows.size()) return;
    // Qt needs this call before the row goes, so that views and the selection model can shift
    // their indexes for the rows below.
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

// Gives the first row with the id, or -1; callers test for -1 before using the result.
int ShareTableModel::rowOfShareID(quint64 shareID) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).shareID == shareID) return i;
    return -1;
}

// ---------------------------------------------------------------- the table

FMShareUIController::FMShareUIController(QObject* parent)
    : QObject(parent), m_model(*this), m_selection(&m_model), m_shareController(std::make_unique<FMShareController>()) {
    // Joined before the relay is installed, so no notice that reaches the relay from then on
    // misses this table.
    relay()->add(this);
    TransferApiUtil::shareTaskController().setNotifyDelegate(relay());
    awakeFromNib();
}

FMShareUIController::~FMShareUIController() {
    // Notices posted before this point are dropped with the object.
    relay()->remove(this);
}

void FMShareUIController::setScrollViewFactory(ScrollViewFactory factory) { scrollViewFactory() = std::move(factory); }

// The view is built at the first call and kept. While no factory is set, or the factory gave no
// object, the result is null and the next call tries again.
QWidget* FMShareUIController::scrollView() {
    if (!m_scrollViewObject && scrollViewFactory()) {
        const ScrollView made = scrollViewFactory()(*this);
        m_scrollView = made.widget;
        m_scrollViewObject = made.object;
    }
    return m_scrollViewObject ? m_scrollView : nullptr;
}

// The constructor calls this itself, so the titles and the menu are there before any row is
// loaded.
void FMShareUIController::awakeFromNib() {
    m_model.setHeaderTitles({text("ShareHeadName"), text("ShareHeadFolder"), text("ShareHeadModifyTime")});
    rebuildMenu();
}

// Null texts become empty ones, and the server's date string is parsed and written again for
// display. Nothing in the row points back to the record, so later changes to the record show only
// through a notice or a refresh.
ShareTableModel::Row FMShareUIController::rowOf(const ShareDetailInfo& info) const {
    ShareTableModel::Row row;
    row.name = info.name();
    row.folder = info.folderPath().isNull() ? QStringLiteral("") : info.folderPath();
    const QString date = Functions::stringFromSvrDate(Functions::dateFromSvrString(info.modifyTime()));
    row.date = date.isNull() ? QStringLiteral("") : date;
    row.shareID = info.shareID();
    return row;
}

void FMShareUIController::refreshShareTableView() {
    ShareTaskController& list = TransferApiUtil::shareTaskController();
    const ShareDetailInfoArray records = m_isPublish ? list.publishTasks() : list.shareTasks();
    QList<ShareTableModel::Row> rows;
    rows.reserve(records.size());
    // Null records and records without a name get no row, so row numbers here need not match
    // positions in the source list.
    for (const std::shared_ptr<ShareDetailInfo>& info : records)
        if (info && !info->name().isEmpty()) rows << rowOf(*info);
    // Old row numbers mean nothing in the new list. After a refresh nothing is selected, and
    // selectedRow gives -1 until the user or slecteItemByShareName picks a row.
    m_selection.clearSelection();
    m_model.setRows(std::move(rows));
    rebuildMenu();
    m_selection.clearSelection();
    if (m_svrFileUIController) m_svrFileUIController->refreshPathMenu();
}

// Selects the first row whose name matches without regard to case; with no match the selection
// stays as it was.
void FMShareUIController::slecteItemByShareName(const QString& name) {
    const QList<ShareTableModel::Row>& rows = m_model.rows();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).name.compare(name, Qt::CaseInsensitive) != 0) continue;
        const QModelIndex index = m_model.index(i, 0);
        m_selection.setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return;
    }
}

// ---------------------------------------------------------------- notices

bool FMShareUIController::ProcessPathChangeNotify(QVariantMap& notice) {
    // Copying the map alone is not enough: a shared pointer inside it would still lead to the
    // sender's record, so the record is copied as well.
    QVariantMap copy = notice;
    // The record is the sender's, which may change it after the notice: the
    // GUI thread reads a copy taken now.
    if (const auto info = notice.value(shareDetailInfoKey).value<std::shared_ptr<ShareDetailInfo>>())
        copy[shareDetailInfoKey] = QVariant::fromValue(std::make_shared<ShareDetailInfo>(*info));
    // Sent from worker threads: applied on the GUI thread while this list
    // lives.
    QPointer<FMShareUIController> self(this);
    vlm::postToMainThread([self, copy] {
        if (self) self->applyNotice(copy);
    });
    return true;
}

void FMShareUIController::applyNotice(const QVariantMap& notice) {
    switch (notice.value(commandIDKey).toULongLong()) {
        // The notice tells whether it is about a share, the table whether it shows publishes, so
        // equal values mean the other kind: isShare true with m_isPublish true is a share's notice
        // at a publish table. A notice without the key is taken as meant for this table.
        case kShareDeletedCommand: {
            // A notice of the other kind leaves this list alone (a share and
            // a publish may have the same name).
            if (notice.contains(isShareKey) && notice.value(isShareKey).toBool() == m_isPublish) return;
            const QString name = notice.value(shareNameKey).toString();
            const QList<ShareTableModel::Row>& rows = m_model.rows();
            for (int i = 0; i < rows.size(); ++i)
                if (rows.at(i).name.compare(name, Qt::CaseInsensitive) == 0) {
                    // The loop must end here, since the removal shifts the rows it is walking;
                    // only the first match goes.
                    m_model.removeRow(i);
                    return;
                }
            return;
        }
        case kShareAddedCommand:
            // A new share or publish of this table's kind: its row with the
            // others, in the list's order.
            if (notice.contains(isShareKey) && notice.value(isShareKey).toBool() == m_isPublish) return;
            refreshShareTableView();
            return;
        case kShareListRefreshedCommand:
            refreshShareTableView();
            return;
        // Matched by id because the edit may have changed the name. A share without a row here is
        // ignored, not added.
        case kShareEditedCommand: {
            const auto info = notice.value(shareDetailInfoKey).value<std::shared_ptr<ShareDetailInfo>>();
            if (!info) return;
            const quint64 shareID = notice.value(shareIDKey).toULongLong();
            const int row = m_model.rowOfShareID(shareID);
            if (row < 0) return;
            ShareTableModel::Row values = rowOf(*info);
            // The row keeps the id it was found under, whatever id the record in the notice
            // carries.
            values.shareID = shareID;
            m_model.updateRow(row, values);
            return;
        }
        default:
            return;
    }
}

// ---------------------------------------------------------------- actions

int FMShareUIController::selectedRow() const {
    // Qt promises no order for the selected rows, so the smallest number is taken: 5 and 2 give 2.
    const QModelIndexList rows = m_selection.selectedRows();
    if (rows.isEmpty()) return -1;
    int first = rows.first().row();
    for (const QModelIndex& index : rows) first = std::min(first, index.row());
    return first;
}

// Finds the current record for the selected row and, as a side effect, loads a copy of it into the
// share controller. Callers must test the result before acting: on null the controller still holds
// whatever record it was given earlier.
std::shared_ptr<ShareDetailInfo> FMShareUIController::selectedShare() {
    const int row = selectedRow();
    if (row < 0 || row >= m_model.rows().size()) return nullptr;
    const quint64 shareID = m_model.rows().at(row).shareID;
    const std::shared_ptr<ShareDetailInfo> info =
        TransferApiUtil::shareTaskController().FindShareByID(shareID, !m_isPublish);
    if (!info) {
        // The row is stale: nothing runs on another record, and the table
        // shows the list as it is.
        qCDebug(lcSharing).noquote() << QStringLiteral("share %1 has left the list").arg(shareID);
        refreshShareTableView();
        return nullptr;
    }
    m_shareController->setShareDetailsInfo(*info);
    return info;
}

void FMShareUIController::doubleClickAction() {
    if (selectedShare()) m_shareController->createEditShareWnd();
}

void FMShareUIController::propertyAction() {
    if (selectedShare()) m_shareController->createEditShareWnd();
}

void FMShareUIController::deleteAction() {
    if (selectedShare()) m_shareController->deleteShare();
}

// Uses the folder text held in the row and looks up no record, so unlike the other row actions it
// does not notice that the share has left the list.
void FMShareUIController::openShareFolderAction() {
    const int row = selectedRow();
    if (row < 0 || !m_svrFileUIController) return;
    m_svrFileUIController->openFolder(m_model.rows().at(row).folder);
}

void FMShareUIController::refreshAction() {
    // The list is reloaded without a notice: the rows follow at once.
    if (m_shareController->refreshShare(m_isPublish) == KespNoError) refreshShareTableView();
}

// The names must match those given to the items in rebuildMenu; an unknown name does nothing.
void FMShareUIController::runMenuAction(const QString& action) {
    if (action == QLatin1String("openShareFolderAction"))
        openShareFolderAction();
    else if (action == QLatin1String("deleteAction"))
        deleteAction();
    else if (action == QLatin1String("refreshAction"))
        refreshAction();
    else if (action == QLatin1String("propertyAction"))
        propertyAction();
}

// ---------------------------------------------------------------- table and menu

bool FMShareUIController::tableViewShouldEditTableColumn(int column, int) {
    // The rule does not depend on the row. The model's flags() asks it for each cell, and setData
    // accepts the same column only.
    return column == ShareTableModel::NameColumn;
}

// Second half of a rename, called once the editor has closed. The typed name is already in the
// row, while the record still has the old one, so each way out either restores the row, rebuilds
// the table or sends the edit.
void FMShareUIController::tableViewSetObjectValue(int row) {
    if (row < 0 || row >= m_model.rows().size()) return;
    const QString newName = m_model.rows().at(row).name.trimmed();
    const quint64 shareID = m_model.rows().at(row).shareID;
    ShareTaskController& list = TransferApiUtil::shareTaskController();
    const std::shared_ptr<ShareDetailInfo> share = list.FindShareByID(shareID, !m_isPublish);
    if (!share) {
        refreshShareTableView();
        return;
    }
    const QString current = share->name();
    // An empty name or a change of case alone counts as no change: typing "report" over "Report"
    // puts "Report" back and sends nothing.
    if (newName.isEmpty() || newName.compare(current, Qt::CaseInsensitive) == 0) {
        m_model.setName(row, current);
        return;
    }
    // Stays null while the name is acceptable. The checks run in order of length, format and names
    // in use, and the first that fails gives the message. A name is in use if a share, a publish
    // or a pending share has it, whichever kind this table shows.
    QString refusal;
    if (newName.size() > kMaxShareNameLength)
        refusal = stringWithFormat(text("maxShareNameLength"),
                                   {text(m_isPublish ? "stringPublish" : "stringShare"), kMaxShareNameLength});
    else if (!Functions::validFileNameFormat(newName))
        refusal = stringWithFormat(text("msgShareNameInvalid"), {text("stringShare")});
    else if (list.FindShareByName(newName, true) || list.FindShareByName(newName, false) ||
             FMShareTaskController::shareTaskController().isShareTask(newName))
        refusal = stringWithFormat(text("msgShareExist"), {newName});
    // Tested for null and not for empty, so a refusal whose message text is empty still stops the
    // rename.
    if (!refusal.isNull()) {
        VLMMessagebox::InitWithMessage(QStringLiteral(""), refusal, 0);
        m_model.setName(row, current);
        return;
    }
    // The new name is set on a copy, so the record in the list is not altered here; the copy keeps
    // the other fields, including the id that tells which share is edited.
    ShareDetailInfo renamed(*share);
    renamed.setName(newName);
    m_shareController->setShareDetailsInfo(renamed);
    m_shareController->editShare();
}

// The old items are removed first because every refresh comes through here, and the menu would
// otherwise grow by four items each time.
void FMShareUIController::rebuildMenu() {
    browser::removeAllMenuItems(&m_rightClickMenu);
    m_rightClickMenu.addItem(text("menuOpenShare"), QStringLiteral("openShareFolderAction"), kOpenShareTag);
    m_rightClickMenu.addItem(text("menuDeleteShare"), QStringLiteral("deleteAction"), kDeleteShareTag);
    m_rightClickMenu.addItem(text("menuRefreshShare"), QStringLiteral("refreshAction"), kRefreshShareTag);
    m_rightClickMenu.addItem(text("menuPropertyShare"), QStringLiteral("propertyAction"), kPropertyShareTag);
}

// Selects the row under the pointer before the menu opens, so its actions work on the clicked row
// and not on an earlier selection. A click outside the rows, such as -1, clears the selection.
void FMShareUIController::menuNeedsUpdate(int clickedRow) {
    if (clickedRow >= 0 && clickedRow < m_model.rows().size())
        m_selection.setCurrentIndex(m_model.index(clickedRow, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        m_selection.clearSelection();
    // The table selects one row at most.
    const bool one = selectedRow() >= 0;
    // Open, delete and property need a row, while refresh is offered only without one: a click on
    // row 3 enables the first three, a click on the empty area only refresh.
    for (int tag : {int(kOpenShareTag), int(kDeleteShareTag), int(kPropertyShareTag)})
        if (browser::FMMenuItem* item = m_rightClickMenu.itemWithTag(tag)) item->enabled = one;
    if (browser::FMMenuItem* item = m_rightClickMenu.itemWithTag(kRefreshShareTag)) item->enabled = !one;
}

}  // namespace sharing
