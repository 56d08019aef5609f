#pragma once
// The transfer window's controller, as far as the log-off and the list need
// it: cancel all and clear all reach the task list; it is the list's view
// (told of rows added and removed, asked for the selected rows), which does
// nothing yet: the table itself follows snapshots of the list. The refresh
// members are idle until the window itself arrives.
#include "queue/FMTaskListController.h"
#include "shell/Neighbours.h"

namespace queue {

class FMTransferWndController : public ::FMTransferWndController, public TaskListView {
public:
    // Registers itself as the list's view.
    explicit FMTransferWndController(FMTaskListController& list);
    ~FMTransferWndController() override;
    // The window of the run, on the shared list: never destroyed.
    static FMTransferWndController& shareTransferWndController();

    void startRefreshTableThread() override {}
    void stopRefreshTableThread() override {}
    QThread* refreshTableThread() const override { return nullptr; }
    // Stores the list once and cancels every running transfer.
    void cancelAllTask() override;
    // Empties the list and the table's rows.
    void clearAllTask() override;
    TaskArrayController* taskArraryController() override { return &m_array; }  // spelling kept

    // The list's view: the table follows the snapshots, so these do nothing;
    // no row is selected.
    void addItem(const TaskRow&) override {}
    void removeItem(const TaskRow&) override {}
    void removeAllItems() override {}
    TaskRows selectedItems() const override { return {}; }

private:
    class EmptyArray : public TaskArrayController {
    public:
        void setContent(const QVariantList&) override {}
    };
    FMTaskListController& m_list;
    EmptyArray m_array;
};

}  // namespace queue
