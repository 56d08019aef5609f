#pragma once
// The object that ties the shell together: the application's delegate and the
// controller of the main window. It sets the program up before and after the
// window shows, applies the enable rules of the toolbar and the menus, runs
// their actions, logs off (one worker for every way of logging off, under the
// wait dialog) and runs the quit road.
//
// It is logic only (QtCore): the main window is reached through
// MainWindowView, the neighbouring areas through Neighbours. Every member
// runs on the GUI thread except logOffProc and clearRunningThread (the
// log-off worker's thread) and changeCloudFileListStatusDes (any thread).
#include "EnableRules.h"
#include "Neighbours.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// What the delegate needs of the main window. Items are named by their
// fields: the toolbar buttons ("connectBtn", ...), the menus ("mainFileMenu",
// ...) and the menu items ("logonMenuItem", ...).
class MainWindowView {
public:
    virtual ~MainWindowView() = default;
    virtual void setWindowTitle(const QString& title) = 0;
    virtual void setItemTitle(const QString& field, const QString& title) = 0;
    virtual void setItemEnabled(const QString& field, bool enabled) = 0;
    // An image of the bundle ("Signin_1.png").
    virtual void setItemImage(const QString& field, const QString& imageName) = 0;
    // The title colour of a toolbar button: the standard text colour in the
    // dark appearance, black otherwise.
    virtual void setItemTextColor(const QString& field, bool darkAppearance) = 0;
    // The status line "cloudFileListStatus".
    virtual void setStatusText(const QString& text) = 0;
    // The busy cursor over the window, while a logon or log-off worker runs
    // (calls nest: busy until the last false).
    virtual void setBusy(bool) {}
    virtual void miniaturize() = 0;
    virtual bool isDarkAppearance() const = 0;
    // The outline view selects all its rows.
    virtual void selectAll(QObject* outlineView) = 0;
};

class FileManagerAppDelegate : public QObject {
public:
    // The eight toolbar buttons, in the window's order.
    static const QStringList& toolbarButtons();
    // The texts of the user agent, the product and the first-run rules.
    static constexpr const char* kDefaultUserAgent = "Velmora File Manager for Mac";
    static constexpr const char* kDeviceIdPrefix = "MAC_FM_";

    // initWithWindow: the delegate of the transfer controller and of the
    // logon class, both panes in full mode, focus on the local pane.
    explicit FileManagerAppDelegate(MainWindowView* window);
    ~FileManagerAppDelegate() override;

    // ---- Start ----
    // The user agent, product name, device id, system options (first run:
    // start at login and SSL), window title, titles, status line, colours.
    void awakeFromNib();
    // The server settings planned (startSettingsFetch), the server pane's
    // file manager as the path tree's notify delegate.
    void applicationDidFinishLaunching();
    // Fetches the settings page on a worker, once: the program calls it when
    // the first window after the main window has painted, and at the latest
    // kSettingsFetchLatestMs after launching.
    void startSettingsFetch();
    static constexpr int kSettingsFetchLatestMs = 2000;
    void initControl() {}
    void changeButtonsTextColor();
    // The appearance changed: colours again, "Dark mode changed" to stderr.
    void darkModeChanged();

    // ---- Quit ----
    // The quit road of every way of quitting, once: applicationWillTerminate,
    // then quitHandler (by default the event loop's end). Must run inside the
    // event loop; a second request while one runs is ignored.
    void requestQuit();
    bool isQuitting() const { return m_quitting; }
    void setQuitHandler(std::function<void()> handler) { m_quitHandler = std::move(handler); }
    void applicationWillTerminate();

    // ---- Log-off ----
    // The log-off worker under the wait dialog; returns when it has ended.
    void runLogOffWorker();
    // Runs `work` (a logon or log-off worker under its wait dialog) with the
    // main window's busy cursor.
    void runWithBusyWindow(const std::function<void()>& work);
    void logOffProc(QThread* self);
    void clearRunningThread();
    // Tests: the log-off's one wait for each worker thread that has not
    // finished, in ms (100 by default).
    static void setThreadWaitForTesting(int ms);

    // ---- The logon-status watchdog (FileManagerAppDelegate+LogonStatus.cpp) ----
    // Started after every logon: a thread that looks at the framework's
    // logon status every 250 ms and, when a renewed session needs a new
    // two-factor confirmation (status 1), waits until no wait dialog is
    // open, closes the child windows, and 1.25 s later hands the forced
    // log-off to the GUI thread. A new watchdog replaces the running one.
    void createMonitorLogonStatusThread();
    // Tests: the poll and the pause in ms (250 and 1250 by default); taken
    // at each wait, also by a running watchdog.
    static void setWatchdogIntervalsForTesting(int pollMs, int pauseMs);
    // Marks the watchdog cancelled and wakes it at once.
    void cancelMonitorLogonStatusThread();
    // Returns once every cancelled watchdog has left its watch of the
    // status (it has ended, or it saw status 1 before the cancel and handles
    // it): from then on no status starts a forced log-off. At once without
    // one.
    void waitUntilWatchdogLeavesItsWatch();
    // Whether the current watchdog still watches the status (tests).
    bool isWatchdogWatching() const;
    QThread* monitorLogonStatusThread() const;
    // GUI thread: the forced log-off, then the logon window (without
    // automatic logon), which tells why. Safe inside any modal loop.
    void handleMonitorLogonStatusNotification();
    // Observes "MonitorLogonStatusNotification" with the handler above.
    void createMonitorLogonStatusNotification();
    void postMonitorLogonStatusNotification();
    // Asks every child window to close ("CloseChildWindowsNotification").
    void closeAllWindows();

    // ---- Main window ----
    // Minimises the window and answers NO.
    bool windowShouldClose();
    // The focus moved to this object: the panes' outline views (or anything
    // inside them) set forcusWndType; then the enable states follow.
    void focusChanged(QObject* now);
    void windowDidUpdate();
    // Files handed to the program (arguments, a later start).
    // A remote-shortcut file: read, then, for the session's account, its
    // folder (a file's folder) opened in the server pane.
    bool applicationOpenFile(const QString& path);
    void openRemoteShortcutTarget(const QString& serverPath, const QString& customerID);
    // Any thread: the status line, set on the GUI thread.
    void changeCloudFileListStatusDes(const QString& text);

    // ---- Enable rules ----
    EnableState enableState() const;
    bool canUpload() const;
    bool canDownLoad() const;
    bool canShare() const;
    bool canPublish() const;
    bool canCopy() const;
    bool canPaste() const;
    bool canDelete() const;
    bool canSynchronize() const;
    void updateButtonStatus();
    void updateMainMenuStatus();
    void updateFileMenuStatus();
    void updateEditMenuStatus();
    void updateToolsMenuStatus();

    // ---- Actions ----
    void connectAction();
    void logonAction();
    void logoffAction();
    void uploadAction();
    void donwnloadAction();     // spelling kept
    void openMyStorgeAction();  // spelling kept
    void openShareToMeFolderAction();
    // File menu: the local pane's items (canDuplicate) zipped, unpacked,
    // linked to, each beside itself.
    void compressAction();
    void decompressAction();
    void makeAliasAction();
    void shareAction();
    void publishAction();
    void startSyncAction();
    void cutAction() {}
    void copyAction();
    void pasteAction();
    void deleteAction();
    void selectAllAction();
    void manageShareAction();
    void managePublishAction();
    void manageSynchronizationAction();
    // The options window at a page (OptionViewXibController::runOptionWindow);
    // the account pages only while logged on.
    void optionsAction();
    void myProfileAction();
    void accountBalanceAction();
    void changePasswordAction();
    void myOptionsAction();
    void subscriptionAction();
    void encryptedFolderAction();
    void systemOptionAction();
    void folderOptionsAction();
    void groupAccountAction();
    void helpAction();
    void helpOnlineAction();
    void helpHomePageAction();
    // The About window, modal.
    void helpAboutAction();
    // The feedback window, modal (FeedbackWindowController).
    void sentSupportAction();
    void speedLimitation() {}
    void createRemoteShortcutMenuAction() {}
    void createRemoteShortcutMenuOnDesktopAction();
    void createRemoteShortcutMenuCurrentPathAction();

    // ---- Accessors ----
    MainWindowView* window() const { return m_window; }
    FMFileUIController* locFileUIController() const;
    FMSvrFileUIController* svrFileUIController() const;
    FMTransferWndController* transferWndController() const;
    unsigned forcusWndType() const { return m_forcusWndType; }
    void setForcusWndType(unsigned type) { m_forcusWndType = type; }

private:
    void setConnectButtonLoggedOff();
    void shareOrPublish(bool isShare);
    void waitOnceIfRunning(QThread* thread);
    struct MonitorLogonStatus;
    void monitorLogonStatusProc(const std::shared_ptr<MonitorLogonStatus>& monitor);
    // The delegate's end: every watchdog stops and is waited for.
    void endMonitorLogonStatusThreads();

    MainWindowView* m_window = nullptr;
    std::atomic<unsigned> m_forcusWndType{0};
    bool m_quitting = false;
    bool m_settingsFetchStarted = false;
    QString m_autoRunPath;
    std::function<void()> m_quitHandler;
    // The watchdogs whose threads may still run, the current one last.
    std::vector<std::shared_ptr<MonitorLogonStatus>> m_monitors;
};
