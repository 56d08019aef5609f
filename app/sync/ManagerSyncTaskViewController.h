#pragma once
// The task list window's logic ("ManagerSyncTask"): one row per sync task
// (server folder, local folder, state, last synchronised, direction) and the
// row buttons, which hand the row's name and a button code to the manager.
//
//   awakeFromNib     title, texts, initView (the rows, the buttons)
//   a row selected   selectTableViewRow: the buttons follow the row's state
//   a button         taskName, nButtonAction (and iTaskState for 0) set, the
//                    manager called (callDelegate); it may redraw the row
//                    (refrsehTaskListView)
//   a pass, the      refreshManageTaskViewControllerDelegate from any thread:
//   scheduler        the row is redrawn on the GUI thread (posted; dropped
//                    once the window is gone)
//   close            closeButtonAction, or the window closed another way
//                    (windowWillClose): the modal run ends
//
// Rows keep their state's code: the buttons follow the code, never the text
// (two states may show the same text). The model is changed on the GUI
// thread only. The widgets (ManagerSyncTaskView) show `controls()` after
// every change (onChanged) and run the window (onRunModal).
#include "sync/ManageSyncTask.h"

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace foldersync {

// One row of the list: the texts shown and the state's code.
struct TaskData {
    QString taskName;
    QString svrPath;
    QString localPath;
    QString lastBackupDate;  // the last-synchronised column
    QString taskState;       // the state's text
    QString syncAttribute;   // the direction's text
    int nState = 0;
    SyncDirection nSyncAttribute = SyncDirection::BothWays;

    static TaskData initTaskData(const QString& taskName, const QString& strSvrPath, const QString& strLocalPath,
                                 const QString& lastBackupDate, int state,
                                 SyncDirection syncAttibute);  // spelling kept
};

// The rows of the list: columns server folder, local folder, state, last
// synchronised, direction.
class SyncTaskTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const QList<TaskData>& rows() const { return m_rows; }
    void setRows(const QList<TaskData>& rows);
    void appendRow(const TaskData& row);
    void replaceRow(int row, const TaskData& data);
    void removeTaskRow(int row);
    // The first row of that name (exact); -1 when none.
    int rowOfName(const QString& name) const;

private:
    QList<TaskData> m_rows;
};

// A button's look.
struct SyncButtonControl {
    QString text;
    bool enabled = false;
    bool visible = true;
};

struct ManagerSyncTaskControls {
    QString title;
    SyncButtonControl disableButton;
    SyncButtonControl syncButton;
    SyncButtonControl editButton;
    SyncButtonControl deleteButton;
    SyncButtonControl closeButton;
    SyncButtonControl ShowProgressBarButton;
    SyncButtonControl eventLogButton;
    SyncButtonControl quickCreateButton;
    SyncButtonControl sendLogsButton;
};

class ManagerSyncTaskViewController : public QObject, public ManagerSyncTaskWindow {
    Q_OBJECT
public:
    // The welcome window run modally (its show type); answers the local
    // folders of the default tasks it was told to delete, the group's first
    // (null: none).
    using WelcomeRunner = std::function<std::pair<QString, QString>(int showType)>;

    explicit ManagerSyncTaskViewController(ManageSyncTask& manager, QObject* parent = nullptr);
    ~ManagerSyncTaskViewController() override;

    // The widgets install the real welcome window; without one the shell's
    // maker runs it and nothing is deleted.
    static void setWelcomeRunner(WelcomeRunner runner);

    void setSyncTaskList(const QList<std::shared_ptr<SyncTask>>& list) { m_syncTaskList = list; }
    void setDelegate(ManagerSyncTaskProtocol* delegate) { m_delegate = delegate; }

    SyncTaskTableModel& model() { return m_model; }
    QItemSelectionModel& selection() { return m_selection; }
    const ManagerSyncTaskControls& controls() const { return m_controls; }
    // The selected row; -1 when none.
    int selectedRow() const;

    // ManagerSyncTaskWindow
    QString selectedTaskName() const override { return m_taskName; }
    int clickedButton() const override { return m_nButtonAction; }
    int wantedState() const override { return m_iTaskState; }
    void refrsehTaskListView(const QString& taskName) override;  // spelling kept
    // Any thread: posted to the GUI thread.
    void refreshManageTaskViewControllerDelegate(const QString& taskName) override;
    void runModal() override;

    void awakeFromNib();
    void initView();
    bool callDelegate();
    void refreshButtonState();

    static QString getTaskStateString(int state);
    // The code of a state's text (the first state whose text equals it);
    // 0 when none does.
    static int getTaskState(const QString& text);
    static QString getSyncAttributeString(SyncDirection type);

    bool HasCreateTowDefaultSyncTask() const;  // spelling kept
    void updateListAfterCreateDefaultTask(const QString& localPath);
    void deleteDefaultSyncTask(const QString& localPath);

    // ---- Actions ----
    void disableButtonAction();
    void syncButtonAction();
    void editButtonAction();
    void deleteButtonAction();
    void ShowProgressBarAction();
    void doubleClickRow(int row);
    // The event log in its desktop application; without one for its type,
    // a message that says so and names the log's file.
    void showEventLogAction();
    void quickCreateAction();
    void sentEventLogsToSupport();
    void selectTableViewRow(int row);
    void closeButtonAction();
    void windowWillClose();

    // The widgets' side.
    std::function<void()> onChanged;
    std::function<void()> onRunModal;
    std::function<void()> onClose;

private:
    TaskData rowOf(const SyncTask& task) const;
    QList<std::shared_ptr<SyncTask>> currentTasks() const;
    void removeDefaultFavourite(const QString& localPath);
    void refreshQuickCreate();
    void changed();

    ManageSyncTask& m_manager;
    ManagerSyncTaskProtocol* m_delegate = nullptr;
    QList<std::shared_ptr<SyncTask>> m_syncTaskList;
    SyncTaskTableModel m_model;
    QItemSelectionModel m_selection;
    ManagerSyncTaskControls m_controls;
    QString m_taskName{QStringLiteral("")};
    int m_nButtonAction = 0;
    int m_iTaskState = 0;
    bool m_closed = false;
};

}  // namespace foldersync
