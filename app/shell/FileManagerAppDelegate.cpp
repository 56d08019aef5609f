/*
 * Connects the main window to the local pane, the server pane, the transfer list and the logon
 * state. Start sets the service options and the titles, and a worker then fetches the settings.
 * Menu and button actions take the items of a pane and hand them to that pane, the transfer
 * controller, the pasteboard or the sync manager. m_forcusWndType (0 local, 1 server) says which
 * pane had the focus last, and focusChanged keeps it. The enable states are worked out anew from
 * EnableState snapshots in windowDidUpdate. Each log-off cancels the watchdog, runs the log-off
 * worker, and only then lets the server pane end the session.
 */
#include "FileManagerAppDelegate.h"

#include "DeviceIdentifier.h"
#include "FMAboutWndController.h"
#include "FMGlobalFunction.h"
#include "FMLogonController.h"
#include "FMLoopController.h"
#include "FeedbackWindowController.h"
#include "OptionViewXibController.h"
#include "OptionsMan.h"
#include "ShellLog.h"

#include <APISettings.h>
#include <Bundle.h>
#include <CSystemInformation.h>
#include <Dispatch.h>
#include <Functions.h>
#include <LoadString.h>
#include <MainThread.h>
#include <ManageDebugLog.h>
#include <NSString+ServerPath.h>
#include <PathInfo.h>
#include <PathTreeController.h>
#include <Presenter.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace {

QString text(const char* key, const QString& defaultValue = QStringLiteral("")) {
    return LoadString::GetValueByKey(QString::fromLatin1(key), defaultValue);
}

// This text is compared as well as shown: startSyncAction takes an item for a folder when its
// fileKind equals it. The file managers must therefore fill fileKind from the same key.
QString folderKind() { return text("stringFolder", QStringLiteral("Folder")); }

// The log-off's one wait for each thread, in ms (tests lengthen it).
std::atomic<int> g_threadWaitMs{100};

// A pane without a selection model counts as having nothing selected.
bool hasSelection(const FMFileUIController* pane) {
    const QItemSelectionModel* selection = pane->treeControll();
    return selection && selection->hasSelection();
}

// Titles of the toolbar buttons and the menus by text key.
struct TitleKey {
    // The item's name as the window takes it; enabling, images and text colours go by the same
    // names.
    const char* field;
    // Several fields may share a key, as the three About items do.
    const char* key;
};
// Titles that are set once at start. Items whose title changes later are not here: the log-off,
// connect and edit items get theirs from the update methods, which run on each windowDidUpdate.
constexpr TitleKey kTitleKeys[] = {
    {"connectBtn", "stringConnect"},
    {"uploadBtn", "stringUpload"},
    {"downloadBtn", "stringDownload"},
    {"shareBtn", "stringShare"},
    {"publishBtn", "stringPublish"},
    {"optionsBtn", "stringOptions"},
    {"helpBtn", "stringHelp"},
    {"synchronizeBtn", "StringHelpSynchronize"},
    {"aboutItem", "topMenuItemHelpAbout"},
    {"aboutViewHelpItem", "topMenuItemHelpAbout"},
    {"quiteFMMenuItem", "QuitFMMenu"},
    {"mainFileMenu", "topMenuItemFile"},
    {"logonMenuItem", "topMenuItemLogon"},
    {"openMyStorgeItem", "topMenuItemOpenStorge"},
    {"openShareToMeFolderItem", "topMenuItemOpenShare"},
    {"compressMenuItem", "topMenuItemCompress"},
    {"decompressMenuItem", "topMenuItemDecompress"},
    {"makeAliasMenuItem", "topMenuItemMakeAlias"},
    {"createRemoteShortcutOnDesktopItem", "topMenuItemRemoteShortcutOnDesktop"},
    {"createRemoteShortcutCurrentPathItem", "topMenuItemRemoteShortcutInFolder"},
    {"closeWindowItem", "topMenuItemCloseWindow"},
    {"mainEditMenu", "topMenuItemEdit"},
    {"selectAlMenuItem", "SelectAllMenuTitle"},
    {"mailToolMenu", "topMenuItemTools"},
    {"myProfileMenuItem", "stringMyProfile"},
    {"accountBalanceMenuItem", "stringAccountBalance"},
    {"changePasswordMenuItem", "stringChangePassword"},
    {"encryptedFolderMenuItem", "stringEncryptedFolder"},
    {"subscriptionMenuItem", "stringSubscription"},
    {"myOptionsMenuItem", "stringMyOptions"},
    {"systemMenuItem", "stringSystemOptions"},
    {"folderOptionsMenuItem", "stringFolderOptions"},
    {"groupAccountMenuItem", "stringGroupAccount"},
    {"manageShareMenuItem", "topMenuItemManageShare"},
    {"managePublishItem", "topMenuItemManagePublish"},
    {"manageSynchronizationItem", "topMenuItemmanageSynchronization"},
    {"mainHelpMenu", "topMenuItemHelp"},
    {"helpHomePageItem", "topMenuItemHelpHomePage"},
    {"onlineHelpItem", "topMenuItemHelpOnline"},
    {"aboutHelpItem", "topMenuItemHelpAbout"},
    {"mainWindowMenu", "MainWindowMenuTitle"},
    {"minimizeMenuItem", "MinimizeMenuTitle"},
    {"zoomMenuItem", "ZoomMinimizeMenuTitle"},
    {"frontMenuItem", "FrontMenuTitle"},
};

// The Tools items that follow the logon flag (the system options item does not).
constexpr const char* kLoggedOnToolsItems[] = {
    "myProfileMenuItem",         "accountBalanceMenuItem", "changePasswordMenuItem", "encryptedFolderMenuItem",
    "subscriptionMenuItem",      "myOptionsMenuItem",      "folderOptionsMenuItem",  "connectMenuItem",
    "groupAccountMenuItem",      "manageShareMenuItem",    "managePublishItem",      "sendSupportItem",
    "manageSynchronizationItem",
};

}  // namespace

// Made on the first call and kept until the process ends, so the reference stays valid. These are
// the items whose text colour follows the window's appearance.
const QStringList& FileManagerAppDelegate::toolbarButtons() {
    static const QStringList buttons{QStringLiteral("connectBtn"),  QStringLiteral("uploadBtn"),
                                     QStringLiteral("downloadBtn"), QStringLiteral("shareBtn"),
                                     QStringLiteral("publishBtn"),  QStringLiteral("optionsBtn"),
                                     QStringLiteral("helpBtn"),     QStringLiteral("synchronizeBtn")};
    return buttons;
}

// Registers this object with two process-wide controllers, which the destructor must undo. The
// window may be null: the methods here test it before use, so the rest of the logic also runs
// without one.
FileManagerAppDelegate::FileManagerAppDelegate(MainWindowView* window) : m_window(window) {
    FMTransferController::shareTransferController().setDelegate(this);
    FMLogonController::setDelegate(this);
    FMFileUIConfiguration::setIsJustShowFileList(false);
    FMSvrFileUIConfiguration::setIsJustShowFileList(false);
    m_forcusWndType = 0;
    // Kept for the first start, when awakeFromNib registers this path for auto-run.
    m_autoRunPath = vlm::Bundle::executablePath();
}

FileManagerAppDelegate::~FileManagerAppDelegate() {
    // This comes first because a watchdog's thread calls methods of this object; the call returns
    // once those threads have finished.
    endMonitorLogonStatusThreads();
    // Cleared only while it is still this object, so a delegate that was registered later keeps
    // its place.
    if (FMLogonController::delegate() == this) FMLogonController::setDelegate(nullptr);
    if (FMTransferController::shareTransferController().delegate() == this)
        FMTransferController::shareTransferController().setDelegate(nullptr);
}

// The pane belongs to Neighbours, and the pointer is borrowed and asked for at each use. The
// callers use it without a null test, so Neighbours must hold both panes and the transfer list
// before start and before any action.
FMFileUIController* FileManagerAppDelegate::locFileUIController() const {
    return Neighbours::current().locFileUIController.get();
}
FMSvrFileUIController* FileManagerAppDelegate::svrFileUIController() const {
    return Neighbours::current().svrFileUIController.get();
}
FMTransferWndController* FileManagerAppDelegate::transferWndController() const {
    return Neighbours::current().transferWndController.get();
}

// ------------------------------------------------------------------ start

void FileManagerAppDelegate::awakeFromNib() {
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    // 1. The user agent: the text used as a format with the version and the
    // system's version (the default text holds no placeholder).
    api.setUserAgent(stringWithFormat(text("stringUserAgent", QString::fromLatin1(kDefaultUserAgent)),
                                      {text("stringVersion"), CSystemInformation::getOSVersion()}));
    // 2, 3. Product name and device identifier.
    api.setCurrentProductName(text("stringProductName"));
    api.setUniqueIdentifierOfDevice(QString::fromLatin1(kDeviceIdPrefix) + DeviceIdentifier::identifier());
    // 4. The system options, read and written through a private store.
    {
        // There are three cases. With no stored options, the defaults are set and saved; with a
        // stored SSL choice, it is applied and nothing is written; with options that lack an SSL
        // choice, only that one is added. The block ends the store's life before the titles are
        // set.
        OptionsMan options;
        if (!options.IsExistSysOption()) {
            // The system's auto-run entry and the stored flag are set in the same branch, so the
            // two agree after a first start.
            Functions::SetAutoRun(m_autoRunPath, true);
            api.setEnableSSL(true);
            options.SetUseSSL(true);
            options.SetAutoRun(true);
            options.SaveOptions();
        } else if (options.IsExistSSL()) {
            // A stored "off" is respected: it reaches the API as it is and is not turned back on
            // at the next start.
            api.setEnableSSL(options.IsUseSSL());
        } else {
            // The choice is saved as well, so the next start finds it and takes the branch above.
            // Auto-run is left alone, since these options already exist.
            api.setEnableSSL(true);
            options.SetUseSSL(true);
            options.SaveOptions();
        }
    }
    // 5-7. Title, titles, status line.
    if (m_window) {
        m_window->setWindowTitle(text("productName"));
        for (const TitleKey& item : kTitleKeys) m_window->setItemTitle(QString::fromLatin1(item.field), text(item.key));
        // Set apart from the table because it has a default text, for which a TitleKey has no
        // field.
        m_window->setItemTitle(QStringLiteral("sendSupportItem"),
                               text("SendSupport", QStringLiteral("Send event logs to support")));
        m_window->setItemImage(QStringLiteral("connectBtn"), QStringLiteral("Signin_1.png"));
        // Enabled once, here: updateToolsMenuStatus leaves this item out, so it stays usable while
        // logged off.
        m_window->setItemEnabled(QStringLiteral("systemMenuItem"), true);
        m_window->setStatusText(text("PleaseLogOn"));
    }
    // 8. The hook, then the colours (9: the window reports appearance changes).
    initControl();
    changeButtonsTextColor();
}

void FileManagerAppDelegate::applicationDidFinishLaunching() {
    // The settings page, fetched on a worker so that no window waits for the
    // service, and once the start's windows have painted: its first request
    // opens libcurl with its two dozen libraries, whose loading holds the
    // dynamic loader's lock, which the GUI thread needs while it makes and
    // paints them. Whoever reads a setting first waits for that one fetch
    // (the logon after it among them), and a logon window opened meanwhile
    // learns of its end. A failure leaves the defaults.
    FMLogonController::settingsFetchStarted();
    // The time is an upper limit. If startSettingsFetch has been called earlier, the timer finds
    // its flag set and does nothing. With this object as the context, the timer cannot fire after
    // the delegate is gone.
    QTimer::singleShot(kSettingsFetchLatestMs, this, [this] { startSettingsFetch(); });
    // The watchdog posts its handler to the GUI thread directly; this observer serves
    // postMonitorLogonStatusNotification, which leads to the same handler.
    createMonitorLogonStatusNotification();
    // The server pane must exist by now, as its file manager is registered to hear of changes in
    // the path tree.
    TransferApiUtil::sharePathTreeController().setNotifyDelegate(svrFileUIController()->svrFileManager());
}

void FileManagerAppDelegate::startSettingsFetch() {
    // std::exchange sets the flag and returns its old value, so the first call starts the fetch
    // and later ones return. The flag is no lock: the calls must come from one thread.
    if (std::exchange(m_settingsFetchStarted, true)) return;
    // The worker captures nothing, so it may outlive the delegate. The end is reported on the GUI
    // thread after the call has returned, and pairs with settingsFetchStarted in
    // applicationDidFinishLaunching.
    vlm::dispatch::async([] {
        APISettings::shareSettings();
        vlm::postToMainThread([] { FMLogonController::settingsFetchEnded(); });
    });
}

// The window is told only whether the appearance is dark and picks the colour itself. This runs at
// start and again at each change of appearance.
void FileManagerAppDelegate::changeButtonsTextColor() {
    if (!m_window) return;
    const bool dark = m_window->isDarkAppearance();
    for (const QString& button : toolbarButtons()) m_window->setItemTextColor(button, dark);
}

void FileManagerAppDelegate::darkModeChanged() {
    changeButtonsTextColor();
    std::fputs("Dark mode changed\n", stderr);
    std::fflush(stderr);
}

// ------------------------------------------------------------------- quit

void FileManagerAppDelegate::requestQuit() {
    // The log-off below runs under a wait dialog, during which a second quit or a forced log-off
    // may arrive. Both return at once when they find this flag set, so it must go up before
    // applicationWillTerminate.
    if (m_quitting) return;
    m_quitting = true;
    applicationWillTerminate();
    // exit(), not quit(): quit() first asks the windows to close, and the
    // main window refuses (it only minimises).
    if (m_quitHandler)
        m_quitHandler();
    else
        QCoreApplication::exit(0);
}

void FileManagerAppDelegate::applicationWillTerminate() {
    FMFileUIController* local = locFileUIController();
    FMSvrFileUIController* server = svrFileUIController();
    // Logged on, the whole session is wound down: history, transfers, threads, then the service's
    // session. Logged off, there is no server folder or transfer to save, and only the local
    // folder is kept.
    if (FMLogonController::isLogon()) {
        // Cancelled first, so that a watchdog still watching does not start a forced log-off in
        // the middle of the quit.
        cancelMonitorLogonStatusThread();
        // The first argument tells the panes' histories apart: false with the server's folder,
        // true with the local one. The server's is saved before its session ends.
        server->saveHistoryPath(false, server->currentDirectory());
        runLogOffWorker();
        // Stopped after the log-off worker, so that whatever the worker logs comes before the end
        // of the log.
        ManageDebugLog::shareManageDebugLog().waitFinishAndStopThread();
        local->fileManager()->stopMonitorThread();
        local->clearAllThread();
        local->saveHistoryPath(true, local->currentDirectory());
        // The stop calls come first and the waits after them. At the initial 100 ms each, these
        // two waits hold the quit for at most 200 ms.
        waitOnceIfRunning(local->fileManager()->monitorThread());
        waitOnceIfRunning(local->processUIChangeThread());
        // Quit passes true here, where the log-offs that leave the program running pass false.
        server->logoff(true);
        // The rows are emptied after the waits, so a thread that ended in time no longer works on
        // them.
        local->setCurrentContents({});
        server->setCurrentContents({});
        if (FMTransferWndController* list = FMTaskListController::shareTaskListController().delegate())
            if (TaskArrayController* array = list->taskArraryController()) array->setContent({});
    } else {
        local->saveHistoryPath(true, local->currentDirectory());
    }
    local->stopMonitorThread();
}

// ---------------------------------------------------------------- log-off

void FileManagerAppDelegate::setThreadWaitForTesting(int ms) { g_threadWaitMs.store(ms); }

void FileManagerAppDelegate::waitOnceIfRunning(QThread* thread) {
    // One bounded wait per thread, over as soon as the thread ends: log-off
    // and quit never hang on a thread that does not end, and the thread is
    // left alone (never destroyed). A thread already ended is waited for
    // too: the wait is what shows its work to this thread.
    vlm::waitForThread(thread, QDeadlineTimer(g_threadWaitMs.load()));
}

// logOffProc runs on a worker thread, under a wait dialog, while the main window is marked busy.
// Callers count on this returning only after the worker is done: the next thing they do is clear
// the logon flag and end the session.
void FileManagerAppDelegate::runLogOffWorker() {
    runWithBusyWindow([this] { FMLoopController::runUnderWaitDialog([this](QThread* self) { logOffProc(self); }); });
}

// The work must return normally, because the busy state is ended by the statement after it and not
// by a guard object. The state is a plain on and off, so do not nest calls.
void FileManagerAppDelegate::runWithBusyWindow(const std::function<void()>& work) {
    if (m_window) m_window->setBusy(true);
    work();
    if (m_window) m_window->setBusy(false);
}

// Runs on the worker thread. The order goes from the sources of new work to its results: sync and
// the limit scanner stop first, then the tasks are cancelled, then the threads stop, and the
// history is saved before the list is emptied.
void FileManagerAppDelegate::logOffProc(QThread* self) {
    LoopWork work(self);
    work.begin(text("savingHistoryInfo"));
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    // Raised before the schedule thread is stopped, so a pass that is still running can already
    // see that the log-off has begun.
    sync.setBLogOff(true);
    sync.stopDoScheduleTaskThread();
    ManageFileLockList::shareManageFileLockList().logOff();
    FMLimitTransferItemController& scanner = FMLimitTransferItemController::shareLimitTransferContrller();
    // Pause, cancel, wait: the scanner's thread is waited for before the tasks are cancelled, so
    // that it does not work on the list at the same time.
    scanner.setBPauseScan(true);
    scanner.cancelThread();
    scanner.waitingForThread();
    transferWndController()->cancelAllTask();
    clearRunningThread();
    // This belongs between its neighbours: the transfer threads have been told to stop, and the
    // tasks are still in the list. After clearAllTask there would be nothing left to save.
    FMTransferController::shareTransferController().saveHistory();
    transferWndController()->clearAllTask();
}

// Every stop is sent before the first wait, so the threads wind down side by side. With six
// threads and the initial 100 ms each, the waits take at most 600 ms together.
void FileManagerAppDelegate::clearRunningThread() {
    FMSvrFileUIController* server = svrFileUIController();
    FMTransferController& transfer = FMTransferController::shareTransferController();
    FMTransferWndController* window = transferWndController();
    server->clearAllThread();
    transfer.stopTranferThread();
    transfer.stopCalSpeedThread();
    window->stopRefreshTableThread();
    for (QThread* thread : {server->processUIChangeThread(), transfer.uploadThread(), transfer.downloadThread(),
                            transfer.saveTaskThread(), transfer.calSpeedThread(), window->refreshTableThread()})
        waitOnceIfRunning(thread);
}

// Gives the button the same picture and title as at start. The methods that log off call it after
// clearing the logon flag.
void FileManagerAppDelegate::setConnectButtonLoggedOff() {
    if (!m_window) return;
    m_window->setItemImage(QStringLiteral("connectBtn"), QStringLiteral("Signin_1.png"));
    m_window->setItemTitle(QStringLiteral("connectBtn"), text("stringConnect"));
    m_window->setItemTextColor(QStringLiteral("connectBtn"), m_window->isDarkAppearance());
}

// One button for both directions: logged off it starts a logon, logged on it logs off.
void FileManagerAppDelegate::connectAction() {
    if (!FMLogonController::isLogon()) {
        logonAction();
        return;
    }
    FMSvrFileUIController* server = svrFileUIController();
    cancelMonitorLogonStatusThread();
    // Once the watchdog has left its watch, it cannot see a status of 1 and start a second log-off
    // beside this one. A watchdog already handling a 1 has left its watch too, so this does not
    // wait for it to finish.
    waitUntilWatchdogLeavesItsWatch();
    // The current folder is read and saved before the worker and the pane's log-off take the
    // session down.
    server->saveHistoryPath(false, server->currentDirectory());
    runLogOffWorker();
    FMLogonController::setIsLogon(false);
    setConnectButtonLoggedOff();
    server->logoff(false);
    if (m_window) m_window->setStatusText(text("PleaseLogOn"));
    windowDidUpdate();
}

// Opens no window itself. It sets both panes back to their root and starts the server tree anew,
// with the same calls that end a forced log-off.
void FileManagerAppDelegate::logonAction() {
    if (FMLogonController::isLogon()) return;
    FMFileUIConfiguration::setIsJustShowFileList(false);
    FMSvrFileUIConfiguration::setIsJustShowFileList(false);
    FMFileUIConfiguration::setLogPath(QStringLiteral("FMRoot"));
    FMSvrFileUIConfiguration::setLogPath(QStringLiteral("FMRoot"));
    svrFileUIController()->startInitSvrOutlineView(false);
    windowDidUpdate();
}

void FileManagerAppDelegate::logoffAction() {
    if (!FMLogonController::isLogon()) return;
    cancelMonitorLogonStatusThread();
    // The pane ends the service's session: after the worker, as on every
    // road, so that nothing the worker sends meets an ended session.
    runLogOffWorker();
    // Cleared after the worker and before windowDidUpdate, whose enable rules read this flag.
    FMLogonController::setIsLogon(false);
    setConnectButtonLoggedOff();
    svrFileUIController()->logoff(false);
    // Logged off, the status line asks for a logon, as at start.
    if (m_window) m_window->setStatusText(text("PleaseLogOn"));
    windowDidUpdate();
}

// ------------------------------------------------------------ main window

bool FileManagerAppDelegate::windowShouldClose() {
    // The close button only minimises: false refuses the close. The program ends through
    // requestQuit.
    if (m_window) m_window->miniaturize();
    return false;
}

void FileManagerAppDelegate::focusChanged(QObject* now) {
    // Walks from the focused object up through its parents, so an editor or header inside a tree
    // counts as that tree. No focus or no view gives false.
    const auto inside = [now](QObject* view) {
        for (QObject* o = now; view && o; o = o->parent())
            if (o == view) return true;
        return false;
    };
    // When the focus goes anywhere else, such as a toolbar button or a dialog, the number keeps
    // its value, so an action still works on the pane used last.
    if (inside(locFileUIController()->outlineViewCtrl()))
        m_forcusWndType = 0;
    else if (inside(svrFileUIController()->outlineViewCtrl()))
        m_forcusWndType = 1;
    windowDidUpdate();
}

// One call takes three EnableState snapshots, one each for the buttons, the File menu and the Edit
// menu. It also runs on each focus change, so enableState must stay quick.
void FileManagerAppDelegate::windowDidUpdate() {
    updateButtonStatus();
    updateMainMenuStatus();
}

// The result says whether the file was read as a shortcut, not whether its target was opened: a
// shortcut refused below, for instance while logged off, still gives true.
bool FileManagerAppDelegate::applicationOpenFile(const QString& path) {
    const auto shortcut = Neighbours::current().makeRemoteShortcut();
    const bool read = shortcut && shortcut->readRemoteShortcutFile(path);
    qCDebug(lcShell) << "readRemoteShortcutFile" << path << read;
    if (read) openRemoteShortcutTarget(shortcut->strPath(), shortcut->strUserID());
    return read;
}

void FileManagerAppDelegate::openRemoteShortcutTarget(const QString& serverPath, const QString& customerID) {
    if (!FMLogonController::isLogon()) {
        qCDebug(lcShell) << "remote shortcut while logged off:" << serverPath;
        return;
    }
    // The file comes from outside: its item must be the session's own
    // account's, and its path a plain absolute one.
    if (customerID != TransferApiUtil::shareTransferApiUtil().customerID()) {
        // This refusal is shown to the user; the other two are only written to the debug log.
        VLMMessagebox::InitWithMessage(QStringLiteral(""), text("RemoteShortcutOtherAccount"), 0);
        return;
    }
    // Whole components are compared: "/docs/../x" and "docs/x" are refused, while "/a..b" passes.
    // Empty parts are skipped, so a path that begins with "//" passes too.
    bool plain = serverPath.startsWith(QLatin1Char('/')) && !serverPath.contains(QChar(u'\0'));
    for (const QString& component : serverPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (component == QLatin1String(".") || component == QLatin1String("..")) plain = false;
    if (!plain) {
        qCDebug(lcShell) << "remote shortcut with a path refused:" << serverPath;
        return;
    }
    std::shared_ptr<PathInfo> info;
    // A path that is not found, or is not a folder, is treated like a file: the folder that holds
    // it is opened instead.
    const bool folder = TransferApiUtil::sharePathTreeController().FindPath(serverPath, info, false) == KespNoError &&
                        info && info->bFolder();
    svrFileUIController()->openFolder(folder ? serverPath : stringByDeletingSvrLastPathComponent(serverPath));
}

// May be called from any thread. On the GUI thread the text is set before the call returns; from
// another thread it is posted, and dropped if the delegate has gone by the time it runs.
void FileManagerAppDelegate::changeCloudFileListStatusDes(const QString& description) {
    QPointer<FileManagerAppDelegate> self(this);
    auto apply = [self, description] {
        if (self && self->m_window) self->m_window->setStatusText(description);
    };
    if (vlm::isMainThread())
        apply();
    else
        vlm::postToMainThread(apply);
}

// ----------------------------------------------------------- enable rules

EnableState FileManagerAppDelegate::enableState() const {
    // Collects everything the rules need into one plain value, so that the answers drawn from one
    // snapshot agree with each other. It reads the panes' selections and belongs on the GUI
    // thread.
    FMFileUIController* local = locFileUIController();
    FMSvrFileUIController* server = svrFileUIController();
    EnableState s;
    s.logon = FMLogonController::isLogon();
    s.forcusWndType = m_forcusWndType;
    s.locHasSelection = hasSelection(local);
    s.locRootSelected = local->isRootPathSelected();
    s.locHasCurrentFolder = local->parentNode() != nullptr;
    s.locWritePrivilege = local->doPathsHaveWritePrivilege();
    s.locCanShare = local->canShare();
    s.locCanPublish = local->canPublish();
    s.locCanCopy = local->canCopy();
    s.locCanPaste = local->canPaste();
    s.locCanDelete = local->canDelete();
    s.svrInRecycle = server->isPathOfRecycle();
    s.svrHasSelection = hasSelection(server);
    const std::shared_ptr<FileAttributeNode> folder = server->parentNode();
    s.svrHasCurrentFolder = folder != nullptr;
    // Without a current folder the level is 0, the lowest, so the rules see no rights rather than
    // a leftover value.
    s.svrCurrentFolderPermission = folder ? folder->permission() : 0;
    s.svrSelectPermission = server->getSelectPermission();
    s.svrCanShare = server->canShare();
    s.svrCanPublish = server->canPublish();
    s.svrCanCopy = server->canCopy();
    s.svrCanPaste = server->canPaste();
    s.svrCanDelete = server->canDelete();
    FileAttributeNodes items;
    (m_forcusWndType == 0 ? local : static_cast<FMFileUIController*>(server))->getItemsToOperate(items);
    s.focusedItemCount = int(items.size());
    // Only the first item's kind is kept; a rule that needs a single item must also look at the
    // count. With no item, or a null one, the kind stays unset.
    if (!items.isEmpty() && items.first()) s.focusedFirstItemKind = items.first()->fileKind();
    const QString chosen = server->getServerSelectedPath();
    // Null is the mark for nothing chosen. An empty text that is not null would count as a choice.
    s.svrHasChosenItem = !chosen.isNull();
    if (s.svrHasChosenItem) {
        FileAttributeNodes serverItems;
        // With the focus on the server pane its items are already at hand and are not collected a
        // second time.
        if (m_forcusWndType == 1)
            serverItems = items;
        else
            server->getItemsToOperate(serverItems);
        // True only for exactly one item that is not a leaf and whose path is the chosen one. Two
        // selected folders give false, as does a chosen path that is not the selected item's own.
        s.svrChosenIsFolder = serverItems.size() == 1 && serverItems.first() && !serverItems.first()->isLeaf() &&
                              serverItems.first()->filePath() == chosen;
    }
    s.pasteboardCount = int(FMPasteboardController::sharePasteBoardController().recordCountOfPasteBoard());
    return s;
}

// Each of these takes a fresh snapshot and answers for the moment of the call. To ask several
// rules at once, take one enableState() and pass it to EnableRules, as updateButtonStatus does.
bool FileManagerAppDelegate::canUpload() const { return EnableRules::canUpload(enableState()); }
bool FileManagerAppDelegate::canDownLoad() const { return EnableRules::canDownLoad(enableState()); }
bool FileManagerAppDelegate::canShare() const { return EnableRules::canShare(enableState()); }
bool FileManagerAppDelegate::canPublish() const { return EnableRules::canPublish(enableState()); }
bool FileManagerAppDelegate::canCopy() const { return EnableRules::canCopy(enableState()); }
bool FileManagerAppDelegate::canPaste() const { return EnableRules::canPaste(enableState()); }
bool FileManagerAppDelegate::canDelete() const { return EnableRules::canDelete(enableState()); }
bool FileManagerAppDelegate::canSynchronize() const { return EnableRules::canSynchronize(enableState(), folderKind()); }

// Sets the five buttons that depend on the selection; connect, options and help are not touched
// here.
void FileManagerAppDelegate::updateButtonStatus() {
    if (!m_window) return;
    const EnableState s = enableState();
    m_window->setItemEnabled(QStringLiteral("uploadBtn"), EnableRules::canUpload(s));
    m_window->setItemEnabled(QStringLiteral("downloadBtn"), EnableRules::canDownLoad(s));
    m_window->setItemEnabled(QStringLiteral("shareBtn"), EnableRules::canShare(s));
    m_window->setItemEnabled(QStringLiteral("publishBtn"), EnableRules::canPublish(s));
    m_window->setItemEnabled(QStringLiteral("synchronizeBtn"), EnableRules::canSynchronize(s, folderKind()));
}

void FileManagerAppDelegate::updateMainMenuStatus() {
    updateFileMenuStatus();
    updateEditMenuStatus();
    updateToolsMenuStatus();
}

void FileManagerAppDelegate::updateFileMenuStatus() {
    if (!m_window) return;
    const bool logon = FMLogonController::isLogon();
    m_window->setItemEnabled(QStringLiteral("logonMenuItem"), !logon);
    // Built on each update because it carries the user's name: "Log off" and "user1" give "Log off
    // user1".
    m_window->setItemTitle(
        QStringLiteral("logoffMenuItem"),
        stringWithFormat(QStringLiteral("%@ %@"),
                         {text("topMenuItemLogoff"), TransferApiUtil::shareTransferApiUtil().userName()}));
    m_window->setItemEnabled(QStringLiteral("logoffMenuItem"), logon);
    m_window->setItemEnabled(QStringLiteral("openMyStorgeItem"), logon);
    m_window->setItemEnabled(QStringLiteral("openShareToMeFolderItem"), logon);
    const EnableState s = enableState();
    // One rule governs all three items, whose actions always go to the local pane.
    const bool localItems = EnableRules::canDuplicate(s);
    for (const char* item : {"compressMenuItem", "decompressMenuItem", "makeAliasMenuItem"})
        m_window->setItemEnabled(QString::fromLatin1(item), localItems);
    m_window->setItemEnabled(QStringLiteral("createRemoteShortcutOnDesktopItem"),
                             EnableRules::canCreateRemoteShortcutOnDesktop(s));
    m_window->setItemEnabled(QStringLiteral("createRemoteShortcutCurrentPathItem"),
                             EnableRules::canCreateRemoteShortcutInFolder(s));
}

void FileManagerAppDelegate::updateEditMenuStatus() {
    if (!m_window) return;
    const EnableState s = enableState();
    const bool local = m_forcusWndType == 0;
    const QString pane = local ? text("stringLocal") : text("stringServer");
    // The pane's name is filled into each title. With the server pane in use, Cut keeps its last
    // text.
    if (local) m_window->setItemTitle(QStringLiteral("cutMenuItem"), stringWithFormat(text("topMenuItemCut"), {pane}));
    m_window->setItemTitle(QStringLiteral("copyMenuItem"), stringWithFormat(text("topMenuItemCopy"), {pane}));
    m_window->setItemTitle(QStringLiteral("pasteMenuItem"), stringWithFormat(text("topMenuItemPaste"), {pane}));
    m_window->setItemTitle(QStringLiteral("deleteMenuItem"), stringWithFormat(text("topMenuItemDelete"), {pane}));
    // Cut runs nothing (items are moved by drag or by paste of a copy): it
    // is never offered.
    m_window->setItemEnabled(QStringLiteral("cutMenuItem"), false);
    m_window->setItemEnabled(QStringLiteral("copyMenuItem"), EnableRules::canCopy(s));
    m_window->setItemEnabled(QStringLiteral("pasteMenuItem"), EnableRules::canPaste(s));
    m_window->setItemEnabled(QStringLiteral("deleteMenuItem"), EnableRules::canDelete(s));
}

void FileManagerAppDelegate::updateToolsMenuStatus() {
    if (!m_window) return;
    const bool logon = FMLogonController::isLogon();
    for (const char* item : kLoggedOnToolsItems) m_window->setItemEnabled(QString::fromLatin1(item), logon);
    // The connect item runs the Connect button's action: it carries the
    // button's title for the logon state.
    m_window->setItemTitle(QStringLiteral("connectMenuItem"), text(logon ? "stringDisConnect" : "stringConnect"));
}

// ---------------------------------------------------------------- actions

void FileManagerAppDelegate::uploadAction() {
    // Off while the upload is being started, so that a second click does not start it twice.
    if (m_window) m_window->setItemEnabled(QStringLiteral("uploadBtn"), false);
    FileAttributeNodes items;
    locFileUIController()->getItemsToOperate(items);
    QStringList paths;
    // An upload needs only the paths, and null nodes are skipped. If no path is left, nothing is
    // started.
    for (const auto& node : items)
        if (node) paths << node->filePath();
    if (!paths.isEmpty()) FMTransferController::shareTransferController().startUploadToCurrent(paths);
    // Switched on without asking the rule; the next updateButtonStatus sets the state the rule
    // gives.
    if (m_window) m_window->setItemEnabled(QStringLiteral("uploadBtn"), true);
}

void FileManagerAppDelegate::donwnloadAction() {
    if (m_window) m_window->setItemEnabled(QStringLiteral("downloadBtn"), false);
    FileAttributeNodes items;
    svrFileUIController()->getItemsToOperate(items);
    // Unlike an upload, a download is given the nodes themselves and not just their paths.
    if (!items.isEmpty()) FMTransferController::shareTransferController().startDownLoadToCurrent(items);
    if (m_window) m_window->setItemEnabled(QStringLiteral("downloadBtn"), true);
}

void FileManagerAppDelegate::openMyStorgeAction() {
    if (!FMLogonController::isLogon()) return;
    FMSvrFileUIController* server = svrFileUIController();
    const auto folder = server->parentNode();
    // When the root is already open it is not opened again.
    if (folder && folder->filePath() == QLatin1String("/")) return;
    server->openFolder(QStringLiteral("/"));
}

void FileManagerAppDelegate::openShareToMeFolderAction() {
    if (!FMLogonController::isLogon()) return;
    FMSvrFileUIController* server = svrFileUIController();
    const auto folder = server->parentNode();
    // "//" is the root of the folders shared with the user, and "/" that of the user's own
    // storage. The paths are compared whole, so standing in one never counts as standing in the
    // other.
    if (folder && folder->filePath() == QLatin1String("//")) return;
    server->openFolder(QStringLiteral("//"));
}

void FileManagerAppDelegate::compressAction() { locFileUIController()->compressAction(); }
void FileManagerAppDelegate::decompressAction() { locFileUIController()->decompressAction(); }
void FileManagerAppDelegate::makeAliasAction() { locFileUIController()->makeAliasAction(); }

// True shares, false publishes. From the local pane all selected paths go over together; from the
// server pane only the first item does, and with none there nothing happens.
void FileManagerAppDelegate::shareOrPublish(bool isShare) {
    const auto share = Neighbours::current().makeShareController();
    if (!share) return;
    FileAttributeNodes items;
    if (m_forcusWndType == 0) {
        locFileUIController()->getItemsToOperate(items);
        QStringList paths;
        for (const auto& node : items)
            if (node) paths << node->filePath();
        share->startShareLoc(paths, isShare);
    } else {
        svrFileUIController()->getItemsToOperate(items);
        if (items.isEmpty() || !items.first()) return;
        share->startShareSvr(items.first()->filePath(), items.first()->isLeaf(), isShare);
    }
}

void FileManagerAppDelegate::shareAction() { shareOrPublish(true); }
void FileManagerAppDelegate::publishAction() { shareOrPublish(false); }

void FileManagerAppDelegate::startSyncAction() {
    const bool local = m_forcusWndType == 0;
    FMFileUIController* pane = local ? locFileUIController() : static_cast<FMFileUIController*>(svrFileUIController());
    FileAttributeNodes items;
    pane->getItemsToOperate(items);
    // Exactly one item is needed, and its kind must be the folder text. An item that is not a leaf
    // but has another kind is turned away too.
    if (items.size() != 1 || !items.first() || items.first()->fileKind() != folderKind()) return;
    const QString path = items.first()->filePath();
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    // A folder that already has a sync task is reported to the user and its task is run now; any
    // other folder goes to the pane to have a task made.
    if (sync.IsSyncTaskPath(path, local)) {
        VLMMessagebox::InitWithMessage(QStringLiteral(""), stringWithFormat(text("StringSynchronizing"), {path}), 0);
        sync.syncTaskByUser(path, local);
    } else {
        pane->createSyncAction();
    }
}

void FileManagerAppDelegate::copyAction() {
    FileAttributeNodes items;
    if (m_forcusWndType == 1) {
        svrFileUIController()->getItemsToOperate(items);
        // The flag tells the pasteboard where the items come from: false for the server, true for
        // the local disk.
        FMPasteboardController::sharePasteBoardController().addToPastBoard(items, false);
    } else {
        locFileUIController()->getItemsToOperate(items);
        FMPasteboardController::sharePasteBoardController().addToPastBoard(items, true);
    }
}

void FileManagerAppDelegate::pasteAction() {
    if (m_forcusWndType == 0)
        locFileUIController()->pasteAction();
    else
        svrFileUIController()->pasteAction();
}

void FileManagerAppDelegate::deleteAction() {
    if (m_forcusWndType == 0) {
        // The local manager finds the selected items itself. On the server side they are collected
        // here, because the prompt needs them before anything is deleted.
        locFileUIController()->fileManager()->deleteSelectedItems(true);
        return;
    }
    FMSvrFileUIController* server = svrFileUIController();
    // Inside the recycle folder this is false even when the user's option is on, so deleting there
    // does not move items to the trash again.
    const bool toTrash = !server->isPathOfRecycle() && TransferApiUtil::shareTransferApiUtil().isDeleteToTrashFolder();
    FileAttributeNodes items;
    // The call fills the items and also returns a map that belongs to them; both go to the delete
    // together.
    const QVariantMap dict = server->getItemsToOperate(items);
    // Only the answer 3 goes on; with any other nothing is deleted.
    if (server->promptBeforeDelete(items, toTrash) != 3) return;
    server->svrFileManager()->deleteSelectedItems(items, toTrash, dict);
}

void FileManagerAppDelegate::selectAllAction() {
    FMFileUIController* pane =
        m_forcusWndType == 0 ? locFileUIController() : static_cast<FMFileUIController*>(svrFileUIController());
    if (m_window) m_window->selectAll(pane->outlineViewCtrl());
}

void FileManagerAppDelegate::manageShareAction() { svrFileUIController()->displayShareUI(0); }
void FileManagerAppDelegate::managePublishAction() { svrFileUIController()->displayShareUI(1); }

void FileManagerAppDelegate::manageSynchronizationAction() {
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    // Existing tasks open the task view. Without tasks the welcome window is shown if that is
    // still allowed, and otherwise a message says that there are none.
    if (!sync.taskList().isEmpty()) {
        sync.showManageTaskView();
    } else if (FMGlobalFunction::isAllowShowWelcomeSyncWindow()) {
        if (auto window = Neighbours::current().makeWelcomeSyncWindow()) {
            // Set before runModal, which returns only when the window is closed.
            window->setShowType(1);
            window->runModal();
        }
    } else {
        VLMMessagebox::InitWithMessage(QStringLiteral(""), text("NoSynchronization"), 0);
    }
}

namespace {
// The logon test stands here as well as in the menu's enable state, so an action called from
// elsewhere opens no account page while logged off.
void openOptionsPage(unsigned page, bool onlyLoggedOn) {
    if (onlyLoggedOn && !FMLogonController::isLogon()) return;
    OptionViewXibController::runOptionWindow(page);
}
}  // namespace

void FileManagerAppDelegate::optionsAction() { openOptionsPage(OptionViewXibController::kSystemOptions, false); }
void FileManagerAppDelegate::myProfileAction() { openOptionsPage(OptionViewXibController::kMyProfile, true); }
void FileManagerAppDelegate::accountBalanceAction() { openOptionsPage(OptionViewXibController::kAccountBalance, true); }
void FileManagerAppDelegate::changePasswordAction() { openOptionsPage(OptionViewXibController::kChangePassword, true); }
void FileManagerAppDelegate::myOptionsAction() { openOptionsPage(OptionViewXibController::kMyOptions, true); }
void FileManagerAppDelegate::subscriptionAction() { openOptionsPage(OptionViewXibController::kSubscription, true); }
void FileManagerAppDelegate::encryptedFolderAction() {
    openOptionsPage(OptionViewXibController::kEncryptedFolder, true);
}
void FileManagerAppDelegate::systemOptionAction() { openOptionsPage(OptionViewXibController::kSystemOptions, false); }
// Passes no logon condition; its menu item follows the logon flag through kLoggedOnToolsItems.
void FileManagerAppDelegate::folderOptionsAction() { openOptionsPage(OptionViewXibController::kFolderOptions, false); }
void FileManagerAppDelegate::groupAccountAction() { openOptionsPage(OptionViewXibController::kGroupAccount, false); }

void FileManagerAppDelegate::helpAction() {
    // The address text is a format, and the name of the main help page is filled into it.
    Functions::OpenURLLink(stringWithFormat(text("stringHelpURL"), {text("stringHelpMain")}), false);
}

void FileManagerAppDelegate::helpOnlineAction() { helpAction(); }

void FileManagerAppDelegate::helpAboutAction() {
    // The window lives on the stack, which works because runModal returns only after it is closed.
    FMAboutWndController about;
    about.runModal();
}

void FileManagerAppDelegate::sentSupportAction() {
    FeedbackWindowController feedback;
    feedback.runModal();
}

void FileManagerAppDelegate::helpHomePageAction() {
    const QString host = TransferApiUtil::GetHttpHost();
    if (host.isEmpty()) return;
    const QString reference = TransferApiUtil::GetSrcRefString();
    QString address = host;
    // The first character of the reference is replaced by "?": "&src=x" gives host + "?src=x". A
    // reference of one character is kept whole, so "a" gives "?a".
    if (!reference.isEmpty()) address += QLatin1Char('?') + (reference.size() > 1 ? reference.mid(1) : reference);
    // Without an installed presenter nothing is opened.
    if (Presenter* presenter = Presenter::installed()) presenter->openAddress(address);
}

void FileManagerAppDelegate::createRemoteShortcutMenuOnDesktopAction() {
    // The item is chosen in the server pane, but the shortcut is a file on the local desktop, so
    // the local pane makes it.
    const QString path = svrFileUIController()->getServerSelectedPath();
    locFileUIController()->createRemoteShortcutOnDesktop(path);
}

void FileManagerAppDelegate::createRemoteShortcutMenuCurrentPathAction() {
    svrFileUIController()->createRemoteShortcutMenuCurrentPath();
}
