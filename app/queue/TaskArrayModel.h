#pragma once
// The transfer pane's table: a model over the latest snapshot of the task
// list (getTaskArrayCopy). It holds no rows of its own beyond the snapshot's
// shared pointers; each new snapshot is compared with the shown one by the
// rows' indexes (unique over the run, growing in list order), so that rows
// are inserted and removed where they come and go and the selection and the
// scroll position of the rows that stay survive the switch. Texts are asked
// of the list's column formatters when a row is painted.
//
// GUI thread only: every change is made there, inside the model's begin and
// end signals.
#include "queue/FMTaskListController.h"

#include <QAbstractTableModel>

namespace queue {

class TaskArrayModel : public QAbstractTableModel, public ::TaskArrayController {
    Q_OBJECT
public:
    enum Column {
        kProgressColumn,
        kSizeColumn,
        kTimeLeftColumn,
        kSpeedColumn,
        kStatusColumn,
        kLocalColumn,
        kServerColumn,
        kActionColumn,
        kColumnCount
    };
    // The progress column's percent (0 to 100) for its bar.
    static constexpr int kProgressPercentRole = Qt::UserRole + 1;
    // The status column's identifier (the delegate's colour hook looks for it).
    static constexpr const char* kStatusIdentifier = "statusIdentifier";

    explicit TaskArrayModel(FMTaskListController& list, QObject* parent = nullptr);

    // Shows the snapshot: rows missing from it removed, new ones inserted,
    // the rest told that their texts may have changed.
    void setRows(const TaskRows& snapshot);
    // The shell's interface: the content as variants of TaskRow; the quit
    // road's {} empties the table.
    void setContent(const QVariantList& content) override;

    const TaskRows& rows() const { return m_rows; }
    TaskRow rowAt(int position) const;
    // The table position of the row with that index, or -1.
    int positionOfIndex(int index) const;
    // The column's title key ("IDS_STRPROGRESS"...).
    static const char* titleKey(int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void removeRuns(const std::vector<bool>& keep);
    void relayout(const TaskRows& snapshot);

    FMTaskListController& m_list;
    TaskRows m_rows;
};

}  // namespace queue

Q_DECLARE_METATYPE(queue::TaskRow)
