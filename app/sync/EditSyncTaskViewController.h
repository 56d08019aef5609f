#pragma once
// The sync task editor's logic ("EditSyncTask"): the two folders, the
// direction and which side wins a conflict, real-time or scheduled running
// with its timing, the validity period, the cache of replaced and deleted
// items, the deletion message and the name filters.
//
//   awakeFromNib   the lists, the texts, then createSyncTask (a new task on
//                  a folder chosen in a pane) or editSyncTaskView (a task of
//                  the list); nType 1
//   actions        change `controls()`, ask through message boxes
//   save           checks everything first; only a save that passes writes
//                  the task's record (nType 0) and closes the window
//   cancel, close  nType stays 1; the task is as it was
//
// The editor works on a copy of the task's record: a refused save leaves the
// live record untouched, so neither the next pass nor the list saved at
// log-off sees a half-edited task. The direction decides the conflict rule
// of a one-way task (server to local: the server wins; local to server: the
// local side wins); both ways leaves it to the user, unless the server
// folder cannot be written (below permission 6: the server wins).
//
// Registering a new task, saving the list and the local watch are the
// manager's. The widgets (EditSyncTaskView) copy what the user entered into
// `controls()` before every action and show them after it (onChanged).
#include "sync/ManageSyncTask.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace foldersync {

struct EditSyncTaskControls {
    QString title;
    // Captions, buttons' and boxes' titles by object name.
    QMap<QString, QString> texts;

    QString strLocalPath;
    bool strLocalPathEnabled = true;
    bool selectSyncLocalPathButtonEnabled = true;
    QString strSvrPath;
    bool strSvrPathEnabled = true;
    bool selectSyncSvrPathButtonEnabled = true;

    QStringList syncDirectionItems;
    SyncDirection syncDirectionPop = SyncDirection::BothWays;  // the list's index
    QStringList overwriteDirectionItems;
    int overwriteDirectionPop = 0;
    bool overwriteDirectionPopEnabled = true;

    bool realTimeCheckBox = false;
    bool schedulerCheckBox = false;
    bool schedulerCheckBoxEnabled = true;
    // The scheduled kinds, ids = the stored codes (daily to periodic).
    QStringList backupTypeTitles;
    SyncSchedule backupType = SyncSchedule::Daily;
    bool backupTypeEnabled = false;
    QStringList dayItems;
    int daysPopupButton = 0;
    bool daysPopupButtonEnabled = false;
    QString periodicallyHour{QStringLiteral("")};
    QString periodicallyMin{QStringLiteral("")};
    bool periodicallyEnabled = false;
    QDateTime startTimePicker;  // the time of a daily, weekly or one-time task
    bool startTimePickerEnabled = false;

    bool showDeleteMessageCheckBox = false;
    bool saveCopyCheckBox = true;
    QDateTime beginDate;
    QDateTime endDate;
    QString strFileFilter{QStringLiteral("")};
    QString strFolerFiletr{QStringLiteral("")};  // spelling kept
};

class EditSyncTaskViewController : public EditSyncTaskWindow {
public:
    // The server folder picker run modally: the folder picked, or null.
    using ServerFolderPicker = std::function<QString()>;
    // The local folder chooser (folders only): the folder chosen, or null.
    using LocalFolderChooser = std::function<QString(const QString& title)>;

    // The manager whose tasks a new one must not overlap (null: the
    // process's).
    explicit EditSyncTaskViewController(ManageSyncTask* manager = nullptr);
    ~EditSyncTaskViewController() override;

    static void setLocalFolderChooser(LocalFolderChooser chooser);
    static void setServerFolderPicker(ServerFolderPicker picker);

    // EditSyncTaskWindow
    void setTask(const std::shared_ptr<SyncTask>& task) override { setPEditSyncTask(task); }
    void setBCreate(bool value) override { setBCreateSyncTask(value); }
    void setPresetPath(const QString& path, bool bLocal) override;
    void setTitle(const QString& title) override { setStrTitle(title); }
    int runModal() override;

    void setPEditSyncTask(const std::shared_ptr<SyncTask>& task) { m_task = task; }
    void setStrTitle(const QString& title) { m_strTitle = title; }
    void setBCreateSyncTask(bool value) { m_bCreateSyncTask = value; }
    void setStrSyncLocalPath(const QString& path) { m_strSyncLocalPath = path; }
    void setStrSyncServerPath(const QString& path) { m_strSyncServerPath = path; }
    int nType() const { return m_nType; }

    EditSyncTaskControls& controls() { return m_controls; }

    void awakeFromNib();
    void initView();
    void createSyncTask();
    void editSyncTaskView();
    SyncDirection getSyncDirectionType() const { return m_controls.syncDirectionPop; }
    int getOverwriteDirectionType() const { return m_controls.overwriteDirectionPop; }
    void setSyncDirectionType(SyncDirection index) { m_controls.syncDirectionPop = index; }
    void setOverwriteDirectionType(int index) { m_controls.overwriteDirectionPop = index; }
    void setBackupTypeMatrixRadio(SyncSchedule type);
    void setBackupDate(bool value);
    // Today at the hour and minute of the date (local time).
    static QDateTime getBackupTime(const QDateTime& date);
    int getBackupDay() const { return m_controls.daysPopupButton; }
    // The next run of the schedule the controls show.
    QDateTime getDating();
    void endModalLoopAndCloseView();

    // ---- Actions ----
    void selectSyncSvrPathButtonAction();
    void selectSyncLocalPathButtonAction();
    void helpButtonAction();
    void realTimeCheckBoxAction();
    void schedulerCheckBoxAction();
    void backupTypeMatrixRadioAction(SyncSchedule tag);
    void syncDirectionPopAction();
    void overwriteDirectionPopAction() {}
    void saveCopyCheckBoxButton();
    void clearAllCacheButtonAction();
    void cancelButtonAction();
    void saveButtonAction();
    // A period field ended editing: tag 0 hours, 1 minutes.
    void controlTextDidEndEditing(int tag);
    void windowWillClose();

    // The widgets' side.
    std::function<void()> onChanged;
    std::function<void()> onRunModal;
    std::function<void()> onClose;

private:
    ManageSyncTask* manager() const;
    // The server folder is chosen: its permission decides the rule.
    void serverFolderChosen(const QString& path);
    // The rule a one-way direction or an unwritable server folder forces.
    void applyDirection(bool resetToNewer);
    // Another task's folder holds the path or lies inside it.
    bool overlapsTask(const QString& path, bool bLocal) const;
    void refuse(const QString& text);
    void changed();

    ManageSyncTask* m_manager;
    std::shared_ptr<SyncTask> m_task;
    SyncTaskInfo m_info;
    EditSyncTaskControls m_controls;
    int m_nType = 1;
    QString m_strTitle{QStringLiteral("")};
    QString m_strSyncLocalPath;
    QString m_strSyncServerPath;
    bool m_bCreateSyncTask = false;
    // The chosen server folder cannot be written.
    bool m_serverReadOnly = false;
    bool m_closed = false;
};

}  // namespace foldersync
