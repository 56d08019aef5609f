/*
 * Keeps the data behind a window that lists sync tasks and passes button clicks to a delegate. A
 * click stores the row's task name and a button code in members, for the disable button also the
 * wanted state, and callDelegate then hands over the controller itself, so the members have to be
 * set before that call. Rows come from task info through rowOf and live in the table model;
 * refreshButtonState derives the row buttons from the selected row's state code and reports
 * through onChanged. Redraws asked for on another thread are posted to the main one. Quick create
 * runs a welcome window, then adds or deletes rows to match.
 */
#include "sync/ManagerSyncTaskViewController.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FeedbackWindowController.h"
#include "sync/SyncLog.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"

#include <LoadString.h>
#include <MainThread.h>
#include <Presenter.h>
#include <StringFormat.h>
#include <VLMMessagebox.h>

#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <mutex>

namespace foldersync {

namespace {

// Guards g_welcomeRunner, which belongs to the process and not to one window.
std::mutex g_welcomeMutex;
ManagerSyncTaskViewController::WelcomeRunner g_welcomeRunner;

constexpr const char* kDateFormat = "yyyy-MM-dd HH:mm:ss";

// The tests go from no history to a finished pass, so the date is formatted once it is known to be
// valid; an invalid QDateTime would give an empty cell.
QString lastSynchronised(const SyncTaskInfo& info) {
    // A task the editor made has no pass behind it yet; one whose passes
    // compared but never finished has no date.
    if (!info.bHasSync()) return K("TaskNoBackup");
    if (!info.backupDate().isValid()) return K("TaskPartBackup");
    return info.backupDate().toString(QString::fromLatin1(kDateFormat));
}

}  // namespace

// ------------------------------------------------------------------ rows

TaskData TaskData::initTaskData(const QString& taskName, const QString& strSvrPath, const QString& strLocalPath,
                                const QString& lastBackupDate, int state, SyncDirection syncAttibute) {
    // Both texts are looked up from their codes here, so code that later changes nState on its own
    // has to renew taskState too, as syncButtonAction does.
    TaskData row;
    row.taskName = taskName;
    row.svrPath = strSvrPath;
    row.localPath = strLocalPath;
    row.lastBackupDate = lastBackupDate;
    row.taskState = ManagerSyncTaskViewController::getTaskStateString(state);
    row.syncAttribute = ManagerSyncTaskViewController::getSyncAttributeString(syncAttibute);
    row.nState = state;
    row.nSyncAttribute = syncAttibute;
    return row;
}

// A valid parent means a cell is asked for its children. A flat table answers 0 there, or a view
// could take cells for tree nodes.
int SyncTaskTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int SyncTaskTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant SyncTaskTableModel::data(const QModelIndex& index, int role) const {
    // The row test catches an index kept from before rows were removed, which would otherwise read
    // past the end of the list.
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    // A tooltip gets the cell's own text, so a path cut short by a narrow column can still be read
    // in full.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const TaskData& row = m_rows[index.row()];
    // These column numbers, the order of kKeys in headerData and the 5 in columnCount belong
    // together; a new column means changing all three.
    switch (index.column()) {
        case 0:
            return row.svrPath;
        case 1:
            return row.localPath;
        case 2:
            return row.taskState;
        case 3:
            return row.lastBackupDate;
        case 4:
            return row.syncAttribute;
        default:
            return {};
    }
}

QVariant SyncTaskTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const kKeys[] = {"ManageTaskTableViewServerTitle", "ManageTaskTableViewLocalTitle",
                                        "IDS_STRSTATUS", "LastSynchronizedTime", "SynchronizationDirection"};
    if (section < 0 || section >= int(std::size(kKeys))) return {};
    return K(kKeys[section]);
}

void SyncTaskTableModel::setRows(const QList<TaskData>& rows) {
    // A reset empties the selection without a selectionChanged signal, so the caller has to
    // refresh the buttons itself, as initView does.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

void SyncTaskTableModel::appendRow(const TaskData& row) {
    // The new row's number is the old size: with 3 rows, first and last are both 3. The
    // announcement has to come before the list grows.
    beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size()));
    m_rows << row;
    endInsertRows();
}

void SyncTaskTableModel::replaceRow(int row, const TaskData& data) {
    if (row < 0 || row >= m_rows.size()) return;
    m_rows[row] = data;
    // Covers columns 0 to 4. The row keeps its place, so the selection survives a redraw, which a
    // reset would lose.
    Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void SyncTaskTableModel::removeTaskRow(int row) {
    // A -1 from rowOfName ends here without effect, so callers can pass on the result of a lookup
    // unchecked.
    if (row < 0 || row >= m_rows.size()) return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

int SyncTaskTableModel::rowOfName(const QString& name) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].taskName == name) return i;
    return -1;
}

// ------------------------------------------------------------ the window

ManagerSyncTaskViewController::ManagerSyncTaskViewController(ManageSyncTask& manager, QObject* parent)
    : QObject(parent), m_manager(manager), m_selection(&m_model) {
    // m_selection is built on m_model, so m_model has to stay declared before it: members are
    // built in that order and destroyed in reverse.
    connect(&m_selection, &QItemSelectionModel::selectionChanged, this, [this] { refreshButtonState(); });
}

ManagerSyncTaskViewController::~ManagerSyncTaskViewController() = default;

void ManagerSyncTaskViewController::setWelcomeRunner(WelcomeRunner runner) {
    std::lock_guard<std::mutex> guard(g_welcomeMutex);
    g_welcomeRunner = std::move(runner);
}

int ManagerSyncTaskViewController::selectedRow() const {
    // selectedRows reports a row when its cells in all columns are selected, hence the Rows flag
    // in selectTableViewRow.
    const QModelIndexList rows = m_selection.selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

QString ManagerSyncTaskViewController::getTaskStateString(int state) {
    const QString key = syncTaskStateKey(state);
    return key.isEmpty() ? QStringLiteral("") : LoadString::GetValueByKey(key, QStringLiteral(""));
}

int ManagerSyncTaskViewController::getTaskState(const QString& text) {
    // The order settles which state wins when two share a text: if kSyncRunning and kSyncStop read
    // the same, the result is kSyncRunning. A text that fits none falls back to kSyncReady.
    static const int kOrder[] = {kSyncNoExistSvr,    kSyncNoExistLoc, kSyncRunning,   kSyncFinished,
                                 kSyncDisableStatus, kSyncWaiting,    kSyncStop,      kSyncNoExist,
                                 kSyncReady,         kSyncHasError,   kSyncInvalidate};
    for (const int state : kOrder)
        if (getTaskStateString(state) == text) return state;
    return kSyncReady;
}

QString ManagerSyncTaskViewController::getSyncAttributeString(SyncDirection type) {
    switch (type) {
        case SyncDirection::BothWays:
            return K("SyncBoth");
        case SyncDirection::ServerToLocal:
            return K("SyncSvrToLoc");
        case SyncDirection::LocalToServer:
            return K("SyncLocToSvr");
    }
    // Reached for a value outside the three directions, such as one cast from a number; the cell
    // then stays empty.
    return QStringLiteral("");
}

// Asks the manager afresh, while m_syncTaskList holds what setSyncTaskList was last given. Tasks
// created while the window is open are found through this method.
QList<std::shared_ptr<SyncTask>> ManagerSyncTaskViewController::currentTasks() const { return m_manager.tasks(); }

TaskData ManagerSyncTaskViewController::rowOf(const SyncTask& task) const {
    // Copied once, so the cells of a row come from the same state of the task's info.
    const SyncTaskInfo info = task.pTaskInfo();
    return TaskData::initTaskData(info.taskName(), info.serverPath(), info.localPath(), lastSynchronised(info),
                                  info.mTaskState(), info.direction());
}

void ManagerSyncTaskViewController::changed() {
    if (onChanged) onChanged();
}

// setSyncTaskList has to come first, because initView draws its rows from that list. The title is
// set before initView, which ends by calling onChanged and so shows the controls.
void ManagerSyncTaskViewController::awakeFromNib() {
    m_controls.title = K("ManageSyncViewTitle");
    initView();
}

void ManagerSyncTaskViewController::initView() {
    QList<TaskData> rows;
    QStringList names;
    for (const auto& task : m_syncTaskList) {
        rows << rowOf(*task);
        names << task->taskName();
    }
    qCInfo(lcSync).noquote() << "\n\nManageTaskList:" << names.join(QStringLiteral(", ")) << "\n\n";
    m_model.setRows(rows);
    m_controls.eventLogButton.text = K("EventLogDlgTitle");
    m_controls.ShowProgressBarButton.text = K("ShowProgressButton");
    m_controls.syncButton.text = K("StringHelpSynchronize");
    m_controls.editButton.text = K("topMenuItemEdit");
    m_controls.deleteButton.text = K("menuItemDelete");
    m_controls.closeButton.text = K("StringClose");
    m_controls.disableButton.text = K("SyncDisable");
    m_controls.quickCreateButton.text = K("QuickCreateSyncTask");
    m_controls.sendLogsButton.text = K("SendEventLogs");
    m_controls.sendLogsButton.enabled = true;
    // Has to run before refreshButtonState: it changes the quick-create control without calling
    // onChanged, and the next call reports for both.
    refreshQuickCreate();
    refreshButtonState();
}

// True when no default task is left to create; one that may not be made counts as done. If the
// owner task is not allowed and the group path is set but has no task, owner is true and group
// false, so the result is false and the button can show.
bool ManagerSyncTaskViewController::HasCreateTowDefaultSyncTask() const {
    const bool owner = !FMGlobalFunction::allowToCreateOwnerSyncTask() ||
                       m_manager.IsSyncTaskPath(FMGlobalFunction::getDefaultSyncLocalPath(false), true);
    const bool group = FMGlobalFunction::getShareGroupWritePath().isEmpty() ||
                       m_manager.IsSyncTaskPath(FMGlobalFunction::getDefaultSyncLocalPath(true), true);
    return owner && group;
}

void ManagerSyncTaskViewController::refreshQuickCreate() {
    m_controls.quickCreateButton.visible =
        FMGlobalFunction::isAllowShowWelcomeSyncWindow() && !HasCreateTowDefaultSyncTask();
    m_controls.quickCreateButton.enabled = m_controls.quickCreateButton.visible;
}

void ManagerSyncTaskViewController::refrsehTaskListView(const QString& taskName) {
    std::shared_ptr<SyncTask> task = m_manager.GetTaskByName(taskName);
    const int row = m_model.rowOfName(taskName);
    // The task may have been deleted since the redraw was posted, or the list may have no row for
    // it. A missing row is not added here.
    if (!task || row < 0) return;
    TaskData data = rowOf(*task);
    // During a pass the date cell shows the running text. The next redraw in another state brings
    // the date back, as rowOf reads it anew.
    if (data.nState == kSyncRunning) data.lastBackupDate = K("SyncRunning");
    m_model.replaceRow(row, data);
    refreshButtonState();
}

void ManagerSyncTaskViewController::refreshManageTaskViewControllerDelegate(const QString& taskName) {
    if (taskName.isEmpty()) return;
    if (QThread::currentThread() == thread()) {
        refrsehTaskListView(taskName);
        return;
    }
    // A Qt model changes on its own thread only; the call is dropped when
    // the window has gone meanwhile. Handed over through the platform's
    // post, which also tells the thread sanitizer of the hand-over (a queued
    // call travels through Qt's queue, invisible to it).
    QPointer<ManagerSyncTaskViewController> self(this);
    vlm::postToMainThread([self, taskName] {
        if (self) self->refrsehTaskListView(taskName);
    });
}

// Works out the buttons from the event log file, the selection and the row's state code. A call
// from another thread returns before the buttons have changed.
void ManagerSyncTaskViewController::refreshButtonState() {
    if (QThread::currentThread() != thread()) {
        QPointer<ManagerSyncTaskViewController> self(this);
        vlm::postToMainThread([self] {
            if (self) self->refreshButtonState();
        });
        return;
    }
    ManagerSyncTaskControls& c = m_controls;
    c.eventLogButton.enabled = QFileInfo::exists(FMGlobalFunction::getSyncTaskEventLogFilePath());
    c.closeButton.enabled = true;
    const int row = selectedRow();
    // With nothing selected the five row buttons go off and the disable button keeps its last
    // text. The widgets are still told, since the event log button may have changed.
    if (row < 0) {
        for (SyncButtonControl* b :
             {&c.disableButton, &c.syncButton, &c.editButton, &c.deleteButton, &c.ShowProgressBarButton})
            b->enabled = false;
        changed();
        return;
    }
    // The arguments are sync, edit, delete and progress, in that order. The disable button is on
    // for any selected row, so a running task can be disabled too.
    const auto set = [&c](bool sync, bool edit, bool remove, bool progress) {
        c.disableButton.enabled = true;
        c.syncButton.enabled = sync;
        c.editButton.enabled = edit;
        c.deleteButton.enabled = remove;
        c.ShowProgressBarButton.enabled = progress;
    };
    // Reads the code kept in the row, not the task itself, so a task whose state has moved on gets
    // its new buttons after refrsehTaskListView has replaced the row.
    switch (m_model.rows()[row].nState) {
        case kSyncReady:
        case kSyncFinished:
        case kSyncHasError:
        case kSyncStop:  // a stopped task may run again like an ended one
            set(true, true, true, false);
            c.disableButton.text = K("SyncDisable");
            break;
        case kSyncDisableStatus:
            set(false, true, true, false);
            c.disableButton.text = K("SyncEnable");
            break;
        case kSyncRunning:
            set(false, false, false, true);
            c.disableButton.text = K("SyncDisable");
            break;
        case kSyncWaiting:
            set(false, false, false, false);
            c.disableButton.text = K("SyncDisable");
            break;
        case kSyncNoExistSvr:
        case kSyncNoExistLoc:
        case kSyncNoExist:
        case kSyncInvalidate:
        default:
            set(false, false, true, false);
            break;
    }
    changed();
}

bool ManagerSyncTaskViewController::callDelegate() {
    // Without a delegate the answer is false, which the delete paths take as a refusal and so keep
    // the row.
    return m_delegate ? m_delegate->ManagerSyncTaskDelegate(this) : false;
}

void ManagerSyncTaskViewController::selectTableViewRow(int row) {
    if (row < 0 || row >= m_model.rowCount()) {
        m_selection.clearSelection();
    } else {
        m_selection.select(m_model.index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // NoUpdate moves the current cell, from which the keyboard continues, without touching the
        // selection just made.
        m_selection.setCurrentIndex(m_model.index(row, 0), QItemSelectionModel::NoUpdate);
    }
    // Selecting the row that is already selected sends no selectionChanged, so the buttons are
    // refreshed here as well.
    refreshButtonState();
}

// --------------------------------------------------------------- actions

void ManagerSyncTaskViewController::disableButtonAction() {
    const int row = selectedRow();
    if (row < 0) return;
    // A copy, because the row may be replaced or removed while the delegate runs.
    const TaskData data = m_model.rows()[row];
    m_taskName = data.taskName;
    // A disabled task is to become ready, a task in another state disabled. Text and sync button
    // change ahead of the delegate's answer; a later redraw sets them again from the row's code.
    if (data.nState == kSyncDisableStatus) {
        m_controls.disableButton.text = K("SyncDisable");
        m_controls.syncButton.enabled = true;
        m_iTaskState = kSyncReady;
    } else {
        m_controls.disableButton.text = K("SyncEnable");
        m_controls.syncButton.enabled = false;
        m_iTaskState = kSyncDisableStatus;
    }
    // Button codes read through clickedButton: 0 disable or enable, 1 synchronise, 2 edit, 3
    // delete, 4 show progress. 0 is also the initial value, so it does not prove that a button was
    // clicked.
    m_nButtonAction = 0;
    changed();
    callDelegate();
}

void ManagerSyncTaskViewController::syncButtonAction() {
    const int row = selectedRow();
    if (row < 0) return;
    TaskData data = m_model.rows()[row];
    m_taskName = data.taskName;
    m_nButtonAction = 1;
    // The row waits from the click on, before the manager answers.
    data.nState = kSyncWaiting;
    data.taskState = getTaskStateString(kSyncWaiting);
    m_model.replaceRow(row, data);
    // With the row now waiting this turns off sync, edit, delete and progress, so a second click
    // cannot ask for the same pass again.
    refreshButtonState();
    callDelegate();
}

void ManagerSyncTaskViewController::editButtonAction() {
    const int row = selectedRow();
    if (row < 0) return;
    m_taskName = m_model.rows()[row].taskName;
    m_nButtonAction = 2;
    callDelegate();
}

void ManagerSyncTaskViewController::ShowProgressBarAction() {
    const int row = selectedRow();
    if (row < 0) return;
    m_taskName = m_model.rows()[row].taskName;
    m_nButtonAction = 4;
    callDelegate();
}

void ManagerSyncTaskViewController::doubleClickRow(int row) {
    if (row < 0 || row >= m_model.rowCount()) return;
    selectTableViewRow(row);
    const TaskData data = m_model.rows()[row];
    // The row is selected by now, but a waiting task opens neither editor nor progress.
    if (data.nState == kSyncWaiting) return;
    m_taskName = data.taskName;
    // A double click on a running task asks for its progress (4), on one in another state for the
    // editor (2).
    m_nButtonAction = data.nState == kSyncRunning ? 4 : 2;
    callDelegate();
}

void ManagerSyncTaskViewController::removeDefaultFavourite(const QString& localPath) {
    // Tries the owner's default folder, then the group's, ignoring case. An empty folder is passed
    // over, or an empty local path would match it.
    for (const bool group : {false, true}) {
        const QString folder = FMGlobalFunction::getDefaultSyncLocalPath(group);
        if (!folder.isEmpty() && localPath.compare(folder, Qt::CaseInsensitive) == 0)
            FMGlobalFunction::deleteFinderFavoriteItemWithURL(QUrl::fromLocalFile(folder));
    }
}

void ManagerSyncTaskViewController::deleteButtonAction() {
    const int row = selectedRow();
    if (row < 0) return;
    if (VLMMessagebox::InitWithMessage(QStringLiteral(""), K("DeleteSyncTask"), 1) != VLMMessagebox::kOK) return;
    const TaskData data = m_model.rows()[row];
    if (data.nState != kSyncRunning && data.nState != kSyncWaiting) {
        m_taskName = data.taskName;
        m_nButtonAction = 3;
        // The row and the Finder favourite go when the delegate answers true; a refusal leaves
        // both as they were.
        if (callDelegate()) {
            // Found anew by name, because rows may have shifted during the delegate's call and the
            // old number could then hit another task.
            const int at = m_model.rowOfName(data.taskName);
            m_model.removeTaskRow(at);
            removeDefaultFavourite(data.localPath);
        }
    }
    // Deleting a default task makes it possible to create it again, so the quick-create button may
    // have to come back.
    refreshQuickCreate();
    refreshButtonState();
}

void ManagerSyncTaskViewController::showEventLogAction() {
    const QString path = FMGlobalFunction::getSyncTaskEventLogFilePath();
    const QString type = FMGlobalFunction::getFileUTI(path);
    if (FMGlobalFunction::getFileDefaultOpenWith(type).isEmpty()) {
        // Without a desktop application for its type the opener hands a text
        // file to a pager or a text browser, which shows nothing without a
        // terminal and may still end well: the user is told here, with the
        // file's path, as an opener's failure tells of any other file.
        VLMMessagebox::InitWithMessage(
            stringWithFormat(K("OpenFileFailed"), {QFileInfo(path).fileName()}),
            stringWithFormat(K("OpenFileNoApplication"), {type.isEmpty() ? QStringLiteral("?") : type}) +
                QStringLiteral("\n\n") + stringWithFormat(K("EventLogWhere"), {path}),
            0);
        return;
    }
    if (Presenter* presenter = Presenter::installed()) presenter->openLocalFile(path);
}

void ManagerSyncTaskViewController::sentEventLogsToSupport() {
    FeedbackWindowController feedback;
    feedback.runModal();
}

void ManagerSyncTaskViewController::updateListAfterCreateDefaultTask(const QString& localPath) {
    // Appends matching tasks without looking for rows they already have. The caller rules out
    // duplicates, as quickCreateAction does with hasRow.
    for (const auto& task : currentTasks()) {
        const SyncTaskInfo info = task->pTaskInfo();
        if (info.localPath().compare(localPath, Qt::CaseInsensitive) == 0) m_model.appendRow(rowOf(*task));
    }
}

// Deletes the first row with this local folder, without a question of its own. For a running or
// waiting task the delegate is not called and the row stays.
void ManagerSyncTaskViewController::deleteDefaultSyncTask(const QString& localPath) {
    int row = -1;
    for (int i = 0; i < m_model.rowCount(); ++i)
        if (m_model.rows()[i].localPath.compare(localPath, Qt::CaseInsensitive) == 0) {
            row = i;
            break;
        }
    if (row >= 0) {
        const TaskData data = m_model.rows()[row];
        if (data.nState != kSyncRunning && data.nState != kSyncWaiting) {
            m_taskName = data.taskName;
            m_nButtonAction = 3;
            if (callDelegate()) {
                m_model.removeTaskRow(m_model.rowOfName(data.taskName));
                removeDefaultFavourite(data.localPath);
            }
        }
    }
    refreshButtonState();
}

void ManagerSyncTaskViewController::quickCreateAction() {
    // The modal runner works on a copy, outside the lock; a setWelcomeRunner call made while it
    // runs would otherwise block until the window closed.
    WelcomeRunner runner;
    {
        std::lock_guard<std::mutex> guard(g_welcomeMutex);
        runner = g_welcomeRunner;
    }
    std::pair<QString, QString> toDelete;
    if (runner) {
        toDelete = runner(0);
    } else if (const auto make = Neighbours::current().makeWelcomeSyncWindow) {
        if (std::unique_ptr<::WelcomeSyncWindow> window = make()) {
            window->setShowType(0);
            window->runModal();
        }
    }
    // Looks at both default folders after the window has closed. One with a task but no row is new
    // to the list and gets appended; one that has its row is left alone.
    for (const bool group : {false, true}) {
        const QString folder = FMGlobalFunction::getDefaultSyncLocalPath(group);
        if (folder.isEmpty()) continue;
        bool hasTask = false;
        for (const auto& task : currentTasks())
            hasTask = hasTask || task->pTaskInfo().localPath().compare(folder, Qt::CaseInsensitive) == 0;
        bool hasRow = false;
        for (const TaskData& row : m_model.rows())
            hasRow = hasRow || row.localPath.compare(folder, Qt::CaseInsensitive) == 0;
        if (hasTask && !hasRow) updateListAfterCreateDefaultTask(folder);
    }
    // Deletions follow the appends because deleteDefaultSyncTask searches the rows: a task not yet
    // listed would not be found. A null path means nothing to delete.
    if (!toDelete.first.isNull()) deleteDefaultSyncTask(toDelete.first);
    if (!toDelete.second.isNull()) deleteDefaultSyncTask(toDelete.second);
    refreshQuickCreate();
    refreshButtonState();
}

void ManagerSyncTaskViewController::closeButtonAction() {
    if (onClose) onClose();
    m_closed = true;
}

void ManagerSyncTaskViewController::windowWillClose() { m_closed = true; }

void ManagerSyncTaskViewController::runModal() {
    m_closed = false;
    // Comes back when the widgets' modal run ends, or at once if they have set no handler.
    if (onRunModal) onRunModal();
    m_closed = true;
}

}  // namespace foldersync
