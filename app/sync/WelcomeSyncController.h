#pragma once
// The welcome window's logic ("WelcomeSyncWindow"): two ready-made real-time
// sync tasks with fixed folders, the owner's ("VelmoraSync" in the home
// folder and in the user's own storage) and the group's ("GroupSync" in the
// home folder and inside the group's writable share).
//
//   windowDidLoad   fills `controls`: for each side the pair of folders, red
//                   with the "SyncedFolder" text when a task holds the local
//                   folder already, else ticked; the group side only with a
//                   writable share (in the owner's place when the account may
//                   not own a task), the administrator's offer without one
//   ticks           unticking a side that exists asks first (No ticks again)
//   startAction     makes the ticked tasks that do not exist yet, closes
//   enableAction    the administrator switches the group's share on
//
// The widgets (WelcomeSyncWindow) show `controls` after every action and
// call `onClose` to end their modal run. Runs on the GUI thread; the
// server calls block it as the original window's did.
#include <QString>

#include <functional>

namespace foldersync {

class ManageSyncTask;

struct WelcomeSyncLine {
    QString text;
    bool visible = true;
    bool enabled = false;
    bool checked = false;
    bool red = false;
};

struct WelcomeSyncControls {
    QString title;
    QString welcomeText;
    WelcomeSyncLine owner;
    WelcomeSyncLine subuser;
    // The group's line stands in the owner's place.
    bool subuserInOwnerPlace = false;
    bool adminVisible = false;  // the administrator's label and link button
    bool closeVisible = true;
    bool closeEnabled = true;
};

class WelcomeSyncController {
public:
    // The manager that receives the tasks (null: the process's).
    explicit WelcomeSyncController(ManageSyncTask* manager = nullptr);

    int showType() const { return m_showType; }
    void setShowType(int type) { m_showType = type; }
    const WelcomeSyncControls& controls() const { return m_controls; }

    void windowDidLoad();
    void startAction();
    void cancelAction() { closeWindow(); }
    void closeWindow();
    // The window closed by other means.
    void windowWillClose() { m_closed = true; }
    // The user (un)ticked a side.
    void ownerCheckBoxAction(bool checked);
    void subuserCheckBoxAction(bool checked);
    void enableAction();
    // After the window closed: the local folder of an existing default task
    // the user unticked and confirmed; null otherwise.
    QString getDeleteTaskLocalPath(bool group) const;

    void adjustOwner();
    void adjustSubuser();
    void createSvrPath(const QString& svrPath);
    void createSyncTask(const QString& localPath, const QString& serverPath);
    void showCloseButton();

    // Ends the widgets' modal run.
    std::function<void()> onClose;

private:
    void adjustSide(bool group);
    void confirmUntick(bool group, bool checked);
    ManageSyncTask& manager() const;

    ManageSyncTask* m_manager;
    int m_showType = 0;
    bool m_bHadCreateStorageTask = false;
    bool m_bHadCreateShareTask = false;
    bool m_closed = false;
    WelcomeSyncControls m_controls;
};

}  // namespace foldersync
