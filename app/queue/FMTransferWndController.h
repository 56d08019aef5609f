#pragma once
// The transfer pane's controller: the table of the task list's rows (the
// model `taskArraryController` and its selection), the Resume, Stop and
// Delete buttons, the sync button and the status line. It lives for the
// process (the program's one is never destroyed) and is the task list's view.
//
// Refresh: a refresh thread (refreshTableThread) calls refreshUI, then
// sleeps a second, ended at once by a cancel; a new thread starts at load and
// after each logon, the log-off cancels it. A cancelled thread ends by itself
// and is deleted only after it has ended.
//   refreshUI      (refresh thread) nothing while isUIReloading (the last
//                  hand-over has not run yet), nor while the list is empty
//                  and the pane shows it as it is (no rows, the same sync
//                  message and logon, no spin request); else sets it and
//                  hands refreshUIProc to the GUI thread, which clears it
//                  after the call. The thread does not wait for the call:
//                  its second's sleep runs meanwhile, so it never waits for
//                  the GUI thread and a refresh wakes each thread once, an
//                  idle one only the refresh thread.
//   refreshUIProc  (GUI thread, under the controller's lock) the list's
//                  snapshot into the model, refreshTransferStatus,
//                  refreshButtonState
// The status line is computed later on the GUI thread and set only when it
// changed (ignoring case).
//
// Buttons and the status field are the view's (TransferWndView, the
// widgets'); the controller answers for their states, so it runs and is
// tested without a display.
#include "queue/FMTaskListController.h"
#include "queue/TaskArrayModel.h"
#include "shell/Neighbours.h"

#include <QItemSelectionModel>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace queue {

// What the controller shows through (the pane's widgets). Fields by their
// names: "resumeBtn", "stopBtn", "deleteBtn", "syncRotateBtn".
class TransferWndView {
public:
    virtual ~TransferWndView() = default;
    virtual void setItemTitle(const QString& field, const QString& title) = 0;
    virtual void setItemEnabled(const QString& field, bool enabled) = 0;
    virtual void setStatusText(const QString& text) = 0;
    virtual void setStatusToolTip(const QString& text) = 0;
    // The sync button's endless spin.
    virtual void startSyncBtnRotate() = 0;
    virtual void stopSyncBtnRotate() = 0;
    virtual bool isDarkAppearance() const = 0;
};

class FMTransferWndController : public QObject, public ::FMTransferWndController, public TaskListView {
    Q_OBJECT
public:
    // Nothing runs yet: awakeFromNib registers it with the list and starts
    // the refresh.
    explicit FMTransferWndController(FMTaskListController& list, QObject* parent = nullptr);
    // Cancels the refresh thread and waits for it to end.
    ~FMTransferWndController() override;
    // The pane of the run, on the shared list: never destroyed.
    static FMTransferWndController& shareTransferWndController();

    // The view (not owned; null detaches it).
    void setView(TransferWndView* view);
    TransferWndView* view() const { return m_view; }
    // After the view is set: the titles, the list's view, the refresh.
    void awakeFromNib();
    void initControlTitle();
    // What the buttons do after an answer (the program's: the transfer
    // controller's resumeSaveThread).
    void setResumeSaveThread(std::function<void()> resume) { m_resumeSaveThread = std::move(resume); }

    // ---- the shell's interface
    void startRefreshTableThread() override;
    void stopRefreshTableThread() override;
    QThread* refreshTableThread() const override;
    // Stores the list once and cancels every running transfer.
    void cancelAllTask() override;
    // Empties the list, then the table follows.
    void clearAllTask() override;
    TaskArrayController* taskArraryController() override { return &m_model; }  // spelling kept

    TaskArrayModel& model() { return m_model; }
    QItemSelectionModel& selectionModel() { return m_selection; }

    // ---- refresh
    void refreshUI();
    void refreshUIProc();
    // Queues the status line's computation on the GUI thread.
    void refreshTransferStatus() override;
    void refreshButtonState();
    bool isUIReloading() const { return m_isUIReloading.load(); }
    // The refresh thread's sleep between refreshes, 1000 ms unless a test
    // shortens it (read by each thread as it starts).
    static void setRefreshIntervalForTesting(int ms);
    // Tests: forgets what the pane showed (the status line, the shown empty
    // list, logon and sync message), as the process's first pane starts, so
    // that a window built after another's shows everything again.
    void forgetShownForTesting();
    QString transferStatus() const;

    // ---- the buttons
    void resumeAction();
    void stopAction();
    void deleteAction();
    void syncRotateAction();

    // ---- the status colour
    // Whether a status text is a stopped row's result text (not one of the
    // four normal statuses; exact comparison).
    static bool isErrorStatus(const QString& status);
    // The four normal status texts (transferring, waiting, stopped, cancel).
    static QStringList normalStatusTexts();
    enum class CellColor { Unchanged, Red, White, Black };
    // The text colour of a painted cell: the status column red for an
    // error, else white on a dark appearance and black otherwise; Unchanged
    // for the other columns and while the table is being switched.
    CellColor willDisplayCell(const QModelIndex& index) const;
    // Each side of the window's vertical split keeps at least this many
    // pixels.
    static constexpr int kSplitMinimum = 100;

    // ---- the list's view
    // The table follows the snapshots, so these do nothing.
    void addItem(const TaskRow&) override {}
    void removeItem(const TaskRow&) override {}
    // The list was emptied (Delete of all rows, log-off): the table and
    // the buttons follow it on the GUI thread at once, also when no refresh
    // thread runs any more (log-off stops it before it empties the list).
    void removeAllItems() override;
    // The rows captured when the user answered a selected-only operation;
    // else, on the GUI thread, the selected rows; else none.
    TaskRows selectedItems() const override;
    // The selected rows of the table, in table order.
    TaskRows selectedRows() const;

private:
    class RefreshThread;
    void applyTransferStatus();
    // The three buttons' common road: ask, then act on the selected rows
    // (8) or on all (3).
    void askAndApply(const char* key, void (FMTaskListController::*operation)(bool));
    void setEnabled(const QString& field, bool enabled);

    FMTaskListController& m_list;
    TaskArrayModel m_model;
    QItemSelectionModel m_selection;
    TransferWndView* m_view = nullptr;
    std::function<void()> m_resumeSaveThread;

    mutable std::recursive_mutex m_lock;  // the controller's lock: content switch, cell hook
    std::atomic<bool> m_isUIReloading{false};
    QString m_transferStatus{QStringLiteral("")};  // GUI thread
    bool m_stopEnabled = false;

    // What the pane last showed of an empty list, each set where it was
    // shown (GUI thread) and compared by the refresh thread: while the list
    // stays empty and none of them changed, a refresh would change nothing.
    bool showsTheEmptyListAsItIs() const;
    mutable std::mutex m_shownLock;
    bool m_shownEmpty = false;  // the table's last switch left it without rows
    bool m_shownLogon = false;  // the sync button's state
    QString m_shownMessage;     // the sync message the status line last looked at

    mutable std::mutex m_threadLock;
    RefreshThread* m_refreshThread = nullptr;  // the current one
    std::vector<RefreshThread*> m_oldThreads;  // cancelled; deleted once ended

    // Cleared by the destructor; queued hand-overs and status computations
    // look at it (both on the GUI thread).
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    mutable std::mutex m_selectedLock;
    bool m_hasCaptured = false;
    TaskRows m_captured;
};

}  // namespace queue
