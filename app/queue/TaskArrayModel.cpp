/*
 * Shows snapshots of the task list as a table and moves from one snapshot to the next by row
 * signals, so that selections and other persistent indexes stay with their tasks. setContent
 * unpacks variants for setRows, which matches old and new rows by task index and then either
 * removes and inserts runs of rows or hands the whole switch to relayout. Cell texts are not
 * stored: data() builds them on request, mostly through the task list's format methods.
 */
#include "queue/TaskArrayModel.h"

#include <LoadString.h>

#include <QHash>

#include <algorithm>
#include <climits>

namespace queue {

namespace {

// Beyond this many separate runs of rows that come or go in one switch, the
// rows are moved in one layout change (each run's own signal would shift the
// whole array again).
constexpr int kMaxRuns = 64;

// Strictly rising is required: two rows with the same index count as unsorted, since the merge in
// setRows pairs rows one to one by index. Empty and single-row lists pass.
bool sortedByIndex(const TaskRows& rows) {
    for (qsizetype i = 1; i < rows.size(); ++i)
        if (rows[i - 1]->index() >= rows[i]->index()) return false;
    return true;
}

}  // namespace

TaskArrayModel::TaskArrayModel(FMTaskListController& list, QObject* parent)
    : QAbstractTableModel(parent), m_list(list) {}

const char* TaskArrayModel::titleKey(int column) {
    static const char* const keys[kColumnCount] = {"IDS_STRPROGRESS",   "IDS_STRSIZE",   "IDS_STRTIMELEFT",
                                                   "IDS_STRSPEED",      "IDS_STRSTATUS", "stringLocal",
                                                   "IDS_STRSERVERPATH", "IDS_STRACTION"};
    return column >= 0 && column < kColumnCount ? keys[column] : "";
}

// A value that holds no row converts to a null one and is dropped.
void TaskArrayModel::setContent(const QVariantList& content) {
    TaskRows rows;
    for (const QVariant& value : content)
        if (const TaskRow row = value.value<TaskRow>()) rows.append(row);
    setRows(rows);
}

// Null rows are dropped first because everything after this dereferences rows unchecked. The merge
// needs both lists in index order; otherwise relayout takes over, which matches rows by a hash
// instead.
void TaskArrayModel::setRows(const TaskRows& given) {
    TaskRows snapshot;
    snapshot.reserve(given.size());
    for (const TaskRow& row : given)
        if (row) snapshot.append(row);
    if (!sortedByIndex(snapshot) || !sortedByIndex(m_rows)) {
        relayout(snapshot);
        return;
    }

    // Which shown rows stay, and how many runs come and go.
    std::vector<bool> keep(size_t(m_rows.size()), false);
    int runs = 0;
    bool inRemoved = false, inInserted = false;
    qsizetype i = 0, j = 0;
    // Walks both lists at once; an exhausted side reads as INT_MAX, so the other side's remainder
    // counts as removed or inserted. Shown 1,2,3,5 against snapshot 2,5,6,7 gives keep =
    // false,true,false,true and three runs: 1 goes, 3 goes, 6 and 7 come together.
    while (i < m_rows.size() || j < snapshot.size()) {
        const int a = i < m_rows.size() ? m_rows[i]->index() : INT_MAX;
        const int b = j < snapshot.size() ? snapshot[j]->index() : INT_MAX;
        if (a == b) {
            keep[size_t(i++)] = true;
            ++j;
            // Only a kept row ends a run. With 1,3 replaced by 2,4 nothing is kept, so this counts
            // two runs, matching the one removal and one insertion made below.
            inRemoved = inInserted = false;
        } else if (a < b) {
            if (!inRemoved) ++runs;
            inRemoved = true;
            ++i;
        } else {
            if (!inInserted) ++runs;
            inInserted = true;
            ++j;
        }
    }
    if (runs > kMaxRuns) {
        relayout(snapshot);
        return;
    }

    removeRuns(keep);
    // Insert the new rows run by run, where the snapshot has them.
    qsizetype p = 0;
    while (p < snapshot.size()) {
        if (p < m_rows.size() && m_rows[p]->index() == snapshot[p]->index()) {
            // The same index may come with a different row object, so the snapshot's is taken even
            // for a row that stays.
            m_rows[p] = snapshot[p];
            ++p;
            continue;
        }
        // After removeRuns every shown row left is also in the snapshot, so a mismatch here means
        // snapshot[p] lies below bound. Hence q advances by at least one and the announced range
        // is never empty.
        const int bound = p < m_rows.size() ? m_rows[p]->index() : INT_MAX;
        qsizetype q = p;
        while (q < snapshot.size() && snapshot[q]->index() < bound) ++q;
        beginInsertRows(QModelIndex(), int(p), int(q - 1));
        m_rows.insert(p, q - p, TaskRow());
        std::copy(snapshot.begin() + p, snapshot.begin() + q, m_rows.begin() + p);
        endInsertRows();
        p = q;
    }
    // Kept rows may have new progress or status although no row moved, so all cells are announced
    // as changed. An empty table has no last row to name.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, kColumnCount - 1),
                           {Qt::DisplayRole, kProgressPercentRole});
}

// Works from the end so that the positions in keep, which are those before any removal, still fit
// the rows not yet visited. For false,true,false,true it removes row 2, then row 0.
void TaskArrayModel::removeRuns(const std::vector<bool>& keep) {
    qsizetype end = m_rows.size();
    while (end > 0) {
        if (keep[size_t(end - 1)]) {
            --end;
            continue;
        }
        qsizetype begin = end - 1;
        while (begin > 0 && !keep[size_t(begin - 1)]) --begin;
        beginRemoveRows(QModelIndex(), int(begin), int(end - 1));
        m_rows.remove(begin, end - begin);
        endRemoveRows();
        end = begin;
    }
}

void TaskArrayModel::relayout(const TaskRows& snapshot) {
    Q_EMIT layoutAboutToBeChanged();
    QHash<int, int> position;
    position.reserve(snapshot.size());
    for (qsizetype i = 0; i < snapshot.size(); ++i) position.insert(snapshot[i]->index(), int(i));
    // Must be read before m_rows is replaced: the old row numbers are looked up in the old array
    // to find each task's index.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& old : from) {
        const auto it = position.constFind(m_rows[old.row()]->index());
        // A task missing from the snapshot gets an invalid index, which drops it from a selection
        // instead of letting another task inherit it.
        to.append(it == position.cend() ? QModelIndex() : index(it.value(), old.column()));
    }
    m_rows = snapshot;
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged();
}

TaskRow TaskArrayModel::rowAt(int position) const {
    return position >= 0 && position < m_rows.size() ? m_rows[position] : TaskRow();
}

// Tries a binary search first and scans the whole array only when that misses, so looking up an
// absent index costs a full pass. Returns -1 when no row has it.
int TaskArrayModel::positionOfIndex(int taskIndex) const {
    const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), taskIndex,
                                     [](const TaskRow& row, int value) { return row->index() < value; });
    if (it != m_rows.end() && (*it)->index() == taskIndex) return int(it - m_rows.begin());
    for (qsizetype i = 0; i < m_rows.size(); ++i)  // a snapshot out of index order
        if (m_rows[i]->index() == taskIndex) return int(i);
    return -1;
}

// A valid parent is a cell, and cells have no children in a flat table.
int TaskArrayModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int TaskArrayModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

// Tooltips get the same text as the cell. An invalid index or a position past the end yields an
// empty value.
QVariant TaskArrayModel::data(const QModelIndex& index, int role) const {
    const TaskRow row = index.isValid() ? rowAt(index.row()) : TaskRow();
    if (!row) return {};
    // The percentage is given for the progress column only and capped at 100, so a row reporting
    // 104 yields 100.
    if (role == kProgressPercentRole)
        return index.column() == kProgressColumn ? QVariant(qMin<quint64>(row->progressPercent(), 100)) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const FMTaskDetailsInfo* info = row.get();
    switch (index.column()) {
        case kProgressColumn:
            return m_list.formatProgressColumn(info);
        case kSizeColumn:
            return m_list.formatTotalBytesColumn(info);
        case kTimeLeftColumn:
            return m_list.formatLeftTimeColumn(info);
        case kSpeedColumn:
            return m_list.formatSpeedColumn(info);
        case kStatusColumn:
            return m_list.formatStatusColumn(info);
        case kLocalColumn:
            return info->localPath();
        case kServerColumn:
            return info->serverPath();
        case kActionColumn:
            return m_list.formatModeColumn(info);
        default:
            return {};
    }
}

QVariant TaskArrayModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    if (role == Qt::DisplayRole)
        return LoadString::GetValueByKey(QString::fromLatin1(titleKey(section)), QStringLiteral(""));
    // Only the status column's header answers this role; other sections fall through to an empty
    // value.
    if (role == Qt::UserRole && section == kStatusColumn) return QString::fromLatin1(kStatusIdentifier);
    return {};
}

}  // namespace queue
