/*
 * Builds a complete set of neighbour objects that accept calls without doing the work behind them,
 * so that the shell can run against its interfaces alone. Operations leave a debug line through
 * standIn() or pass silently, and thread getters answer null because no object here starts a
 * thread. Three paths do real work: the server pane drives the logon flow, the transfer controller
 * fetches and keeps the account balance, and the sync tasks pass open-file cache rows to the
 * monitor found in the registry at call time. all() creates the objects afresh on each call and
 * ties the task list to the transfer window of the same set.
 */
#include "NeighbourStandIns.h"

#include "FMLogonController.h"
#include "ShellLog.h"

#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QThread>

#include <mutex>

namespace {

// Takes a plain C string, which QDebug prints without quotes. Methods whose argument is worth
// seeing, such as plusShareFileCount, write their own line instead, where the QString appears in
// quotes.
void standIn(const char* what) { qCDebug(lcShell) << "stand-in:" << what; }

// Nothing is deleted and no monitor runs, so deleteSelectedItems answers false and monitorThread
// null. Code that wants to wait on the thread has to test the pointer first.
class StandInFileManager : public FMFileManagerProtocol {
public:
    bool deleteSelectedItems(bool) override {
        standIn("deleteSelectedItems");
        return false;
    }
    void stopMonitorThread() override { standIn("file manager stopMonitorThread"); }
    QThread* monitorThread() const override { return nullptr; }
};

// Shared by the local and the server pane, with the interface to implement as the parameter. Since
// Base is a template parameter, each override is checked only on instantiation: a method added
// here must be virtual with the same signature in both FMFileUIController and
// FMSvrFileUIController, or the build fails for the one that lacks it.
template <class Base>
class StandInPane : public Base {
public:
    QVariantMap getItemsToOperate(FileAttributeNodes& items) override {
        // The list belongs to the caller and may still hold nodes of an earlier call; without the
        // clear these would pass for the current selection.
        items.clear();
        return {};
    }
    void saveHistoryPath(bool, const QString&) override { standIn("saveHistoryPath"); }
    QItemSelectionModel* treeControll() const override { return nullptr; }
    std::shared_ptr<FileAttributeNode> parentNode() const override { return nullptr; }
    bool isRootPathSelected() override { return false; }
    bool doPathsHaveWritePrivilege() override { return false; }
    bool canShare() override { return false; }
    bool canPublish() override { return false; }
    bool canCopy() override { return false; }
    bool canPaste() override { return false; }
    bool canDelete() override { return false; }
    QObject* outlineViewCtrl() const override { return nullptr; }
    QString currentDirectory() const override { return QString(); }
    void pasteAction() override { standIn("pasteAction"); }
    void createSyncAction() override { standIn("createSyncAction"); }
    void compressAction() override { standIn("compressAction"); }
    void decompressAction() override { standIn("decompressAction"); }
    void makeAliasAction() override { standIn("makeAliasAction"); }
    void createRemoteShortcutOnDesktop(const QString&) override { standIn("createRemoteShortcutOnDesktop"); }
    void clearAllThread() override { standIn("clearAllThread"); }
    void stopMonitorThread() override { standIn("stopMonitorThread"); }
    QThread* processUIChangeThread() const override { return nullptr; }
    void setCurrentContents(const FileAttributeNodes&) override { standIn("setCurrentContents"); }
    void setBClickSvrPath(bool) override {}
    // Points into this pane, so the pointer is never null but ends with the pane. The server
    // pane's svrFileManager() differs: it hands out shared ownership of a separate object.
    FMFileManagerProtocol* fileManager() override { return &m_fileManager; }
    void pathMonitorWatchDelegate(const SCMonitorEventClass&) override {}

private:
    StandInFileManager m_fileManager;
};

// logon() takes no argument, so the permission for automatic logon has to be stored with
// setAutoLogon() beforehand. A logon() without that step runs with false, the member's initial
// value.
class StandInSvrFileManager : public FMSvrFileManager {
public:
    // The logon step of the pane's first load: the shell's logon flow.
    void logon() override { FMLogonController::logonWithSavedAccount(m_autoLogon); }
    void setAutoLogon(bool allowed) { m_autoLogon = allowed; }
    void deleteSelectedItems(const FileAttributeNodes&, bool, const QVariantMap&) override {
        standIn("server deleteSelectedItems");
    }
    // Answers true without reading or changing the map, although it comes by non-const reference.
    bool ProcessPathChangeNotify(QVariantMap&) override { return true; }

private:
    bool m_autoLogon = false;
};

// Adds the logon step to the common pane. The remaining server calls only log or give fixed
// answers, so the pane's selected path stays null and its permission 0 whatever the logon brought.
class StandInSvrPane : public StandInPane<FMSvrFileUIController> {
public:
    // The roots load (there are none to show); nobody logged on: the logon
    // step, with automatic logon as allowed; then the pane's own start.
    void startInitSvrOutlineView(bool autoLogon) override {
        standIn("startInitSvrOutlineView");
        // Must come before logon(), which reads the stored flag. When somebody is logged on
        // already the flag is still updated, but it has no effect until a later logon().
        m_manager->setAutoLogon(autoLogon);
        if (!FMLogonController::isLogon()) m_manager->logon();
        // Asked again because logon() returns nothing and may leave nobody logged on. Starting
        // logged off and still logged off here, the pane skips initOutlineProc(); already logged
        // on at entry, it skips logon() and goes straight to it.
        if (FMLogonController::isLogon()) initOutlineProc();
    }
    void initOutlineProc() override { standIn("initOutlineProc"); }
    void logoff(bool) override { standIn("server pane logoff"); }
    bool isPathOfRecycle() override { return false; }
    float getSelectPermission() override { return 0; }
    QString getServerSelectedPath() override { return QString(); }
    void openFolder(const QString&) override { standIn("openFolder"); }
    void displayShareUI(int) override { standIn("displayShareUI"); }
    void createRemoteShortcutMenuCurrentPath() override { standIn("createRemoteShortcutMenuCurrentPath"); }
    int promptBeforeDelete(const FileAttributeNodes&, bool) override { return 0; }
    std::shared_ptr<FMSvrFileManager> svrFileManager() override { return m_manager; }
    void updateLockIcon(const QString&) override {}
    void reloadSvrListItemsEx() override {}

private:
    // Kept by its concrete type because setAutoLogon() is declared there, and created with the
    // pane, so startInitSvrOutlineView() needs no null check. Callers of svrFileManager() share
    // ownership and may keep the manager beyond the pane.
    std::shared_ptr<StandInSvrFileManager> m_manager = std::make_shared<StandInSvrFileManager>();
};

// Nothing is stored: after addToPastBoard() the record count is still 0 and reading gives an empty
// list. The bool pointer of readFromPastBoard() is not written, so a caller must initialise its
// variable.
class StandInPasteboard : public FMPasteboardController {
public:
    void addToPastBoard(const FileAttributeNodes&, bool) override { standIn("addToPastBoard"); }
    QStringList readFromPastBoard(bool*) override { return {}; }
    qint64 recordCountOfPasteBoard() override { return 0; }
    void addStringToPastBoard(const QString&) override { standIn("addStringToPastBoard"); }
    QString readStringFromPastBoard() override { return {}; }
};

// Keeps no locks, and its answers agree with that: adding or deleting one reports false, and
// isLockFile() gives 0 even for a path just passed to addLockEx().
class StandInLockList : public ManageFileLockList {
public:
    void logOff() override { standIn("lock list logOff"); }
    void refeshLockList(const QString&, const QString&, bool) override { standIn("refeshLockList"); }
    void setBSupportLock(bool) override {}
    int isLockFile(const QString&) override { return 0; }
    bool addLockEx(const QString&, bool, bool) override {
        standIn("addLockEx");
        return false;
    }
    bool deleteLock(const QString&, bool, bool) override {
        standIn("deleteLock");
        return false;
    }
    void updateAfterUploading(const QString&, const QString&) override { standIn("updateAfterUploading"); }
    void createMonitorThread() override { standIn("createMonitorThread"); }
    void createWatingThread() override { standIn("createWatingThread"); }
};

// Transfers are logged and dropped, while the account balance is real. The balance is published as
// a shared pointer to a const object: a reader keeps the snapshot it got, and a later fetch
// replaces the pointer rather than changing the values under the reader.
class StandInTransferController : public FMTransferController {
public:
    void setDelegate(FileManagerAppDelegate* delegate) override { m_delegate = delegate; }
    FileManagerAppDelegate* delegate() const override { return m_delegate; }
    std::shared_ptr<const AccountBalance> accountBalance() const override {
        std::lock_guard<std::mutex> guard(m_lock);
        // Null until an initAccountBalance(true) has succeeded, so callers must test it. The copy
        // made under the lock keeps the balance alive after the lock is released.
        return m_balance;
    }
    quint64 initAccountBalance(bool value) override {
        // With false nothing is fetched and a balance already held stays; the result is still
        // KespNoError, so that code alone does not prove that a balance exists.
        if (!value) return KespNoError;
        auto balance = std::make_shared<AccountBalance>();
        // Filled in a fresh object and without the lock, so threads calling accountBalance() are
        // not held up for the length of the fetch and cannot see a half-filled balance.
        const quint64 ret = TransferApiUtil::GetAccountBalance(*balance);
        // A failed fetch leaves the previous balance in place and passes the error code on. For
        // example, success followed by a failure still shows the first balance.
        if (ret != KespNoError) return ret;
        std::lock_guard<std::mutex> guard(m_lock);
        m_balance = std::move(balance);
        return ret;
    }
    void loadHistory() override { standIn("loadHistory"); }
    void saveHistory() override { standIn("saveHistory"); }
    void startUploadToCurrent(const QStringList&) override { standIn("startUploadToCurrent"); }
    void startUpload(const QStringList&, const QString&) override { standIn("startUpload"); }
    void startDownLoad(const QStringList&, const QString&) override { standIn("startDownLoad"); }
    void startDownLoadToCurrent(const FileAttributeNodes&) override { standIn("startDownLoadToCurrent"); }
    void startAddTaskThread(const QVariantList&, int) override { standIn("startAddTaskThread"); }
    void doUploadFile(int, int, const QString&, const QString&, const QString&, const QString&, quint64,
                      bool) override {
        standIn("doUploadFile");
    }
    void doUploadFileEx(int, int, const QString&, const QString&, const QString&, const QString&, quint64, bool,
                        int) override {
        standIn("doUploadFileEx");
    }
    void doDownloadFile(int, int, const QString&, const QString&, const QString&, bool) override {
        standIn("doDownloadFile");
    }
    void doDownloadFileEx(int, int, const QString&, const std::shared_ptr<PathInfo>&, const QString&, bool) override {
        standIn("doDownloadFileEx");
    }
    void doDownloadFileHistory(int, int, const QString&, const QString&, quint64, const QString&, bool) override {
        standIn("doDownloadFileHistory");
    }
    void doUploadFolder(int, int, const QString&, const QString&, const QString&, const QString&) override {
        standIn("doUploadFolder");
    }
    quint64 doDownloadFolder(int, int, const QString&, const QString&, const QString&, bool) override {
        standIn("doDownloadFolder");
        // Reports success though no folder is transferred, so the code says nothing about files
        // being present at the destination.
        return KespNoError;
    }
    void stopTranferThread() override { standIn("stopTranferThread"); }
    void stopCalSpeedThread() override { standIn("stopCalSpeedThread"); }
    QThread* uploadThread() const override { return nullptr; }
    QThread* downloadThread() const override { return nullptr; }
    QThread* saveTaskThread() const override { return nullptr; }
    QThread* calSpeedThread() const override { return nullptr; }

private:
    // Guards m_balance alone. It is mutable because accountBalance() is const and still has to
    // lock.
    mutable std::mutex m_lock;
    std::shared_ptr<const AccountBalance> m_balance;
    // Not owned: whoever sets it must keep the delegate alive while it is set here, or set null
    // before it goes.
    FileManagerAppDelegate* m_delegate = nullptr;
};

class StandInTaskArray : public TaskArrayController {
public:
    void setContent(const QVariantList&) override {}
};

class StandInTransferWnd : public FMTransferWndController {
public:
    void startRefreshTableThread() override { standIn("startRefreshTableThread"); }
    void stopRefreshTableThread() override { standIn("stopRefreshTableThread"); }
    QThread* refreshTableThread() const override { return nullptr; }
    void cancelAllTask() override { standIn("cancelAllTask"); }
    void clearAllTask() override { standIn("clearAllTask"); }
    // The same array on each call, owned by this window; the pointer is never null and must not be
    // deleted or used after the window has gone.
    TaskArrayController* taskArraryController() override { return &m_array; }

private:
    StandInTaskArray m_array;
};

// Shares ownership of the transfer window, so the raw pointer from delegate() stays valid at least
// as long as this list does, even if the registry has moved on to another window.
class StandInTaskList : public FMTaskListController {
public:
    explicit StandInTaskList(std::shared_ptr<FMTransferWndController> window) : m_window(std::move(window)) {}
    FMTransferWndController* delegate() const override { return m_window.get(); }
    bool isCopyPastePath(const QString&, const QString&) override { return false; }
    // -1 cannot be a list index, so it must be tested before it is used as one; with no tasks
    // kept, each search ends this way.
    int findTaskInfoByPath(const QString&, bool) override { return -1; }

private:
    std::shared_ptr<FMTransferWndController> m_window;
};

// No scan thread exists here, so the two waiting methods return at once instead of blocking, and
// the pause, stop and clear flags have nobody to read them and are dropped.
class StandInLimitTransfer : public FMLimitTransferItemController {
public:
    void setBPauseScan(bool) override {}
    void setBStopAddFile(bool) override {}
    void setBClearAll(bool) override {}
    void waitingClearAllTask() override {}
    void cancelThread() override { standIn("folder scanner cancelThread"); }
    void waitingForThread() override {}
};

// The program's sync manager is the sync area's; this one serves tests that
// run without it: no tasks, and the open-file cache's rows handed to the
// registry's cache watch (nothing without one).
class StandInSyncTasks : public ManageSyncTask {
public:
    void initSyncTaskList() override { standIn("initSyncTaskList"); }
    void setBLogOff(bool) override {}
    void stopDoScheduleTaskThread() override { standIn("stopDoScheduleTaskThread"); }
    bool IsSyncRunning(const QString&, bool) override { return false; }
    bool IsSyncTaskPath(const QString&, bool) override { return false; }
    void syncTaskByUser(const QString&, bool) override { standIn("syncTaskByUser"); }
    QList<std::shared_ptr<SyncTask>> taskList() override { return {}; }
    void showManageTaskView() override { standIn("showManageTaskView"); }
    // Fixed at false, as is bStopingTask(): the setters drop their value, so
    // setBStartingTask(true) followed by bStartingTask() still gives false. Code must not wait for
    // either flag to turn true.
    bool bStartingTask() const override { return false; }
    void setBStartingTask(bool) override {}
    bool bStopingTask() const override { return false; }
    void setBStopingTask(bool) override {}
    QString strTaskMsg() const override { return QStringLiteral(""); }
    // Lets user actions go ahead, in line with IsSyncRunning() and IsSyncTaskPath(), which report
    // no path as busy with or belonging to a sync task.
    bool canProceedUserAction(const QString&, bool) override { return true; }
    void creatSyncFolderByUser(const QString&, bool) override { standIn("creatSyncFolderByUser"); }
    void editSyncFolderNameByUser(const QString&, const QString&, bool) override {
        standIn("editSyncFolderNameByUser");
    }
    void deletePathsByUser(const QStringList&, bool, bool) override { standIn("deletePathsByUser"); }
    void setWaitingRefreshByUser(bool) override {}
    void stopSyncByRefresh(const QString&, bool) override {}
    bool existUploadingFilePath(const QString&) override {
        standIn("existUploadingFilePath");
        return false;
    }
    // Each claim of a path succeeds and none is recorded. Claiming the same path twice gives true
    // both times, and existUploadingFilePath() answers false in between, so this object gives no
    // protection against two uploads of one file.
    bool setUIUploadingFilePath(const QString&) override {
        standIn("setUIUploadingFilePath");
        return true;
    }
    void releaseUIUploadingFilePath(const QString&) override { standIn("releaseUIUploadingFilePath"); }
    void addOpenRemoteFileCahcePathToDB(const QString& localPath, const QDateTime& modifyDate, const QString& svrPath,
                                        const QDateTime& svrModifyTime) override {
        // The monitor is looked up on each call, so one registered after this object was made is
        // used too. The local copy is what gets tested and called, so the test still holds for the
        // call. Without a monitor the row is dropped silently.
        if (const auto monitor = Neighbours::current().openFileCacheMonitor)
            monitor->addOpenRemoteFileCahcePathToDB(localPath, modifyDate, svrPath, svrModifyTime);
    }
    void finishedUploadOpenRemoteFileChacePath(const QString& localPath, const QDateTime& modifyDate, const QString&,
                                               const QDateTime& svrModifyTime) override {
        // The server path is left out: the existing row is updated from the local path and the two
        // times.
        if (const auto monitor = Neighbours::current().openFileCacheMonitor)
            monitor->updateRemoteFilePathForDB(localPath, modifyDate, svrModifyTime);
    }
    QDateTime getOpenRemoteFileModifyDate(const QString& path, bool bLocal) override {
        const auto monitor = Neighbours::current().openFileCacheMonitor;
        // Without a monitor the result is a null QDateTime, which a caller can tell from a stored
        // time with isValid().
        return monitor ? monitor->getModifyDate(path, bLocal) : QDateTime();
    }
    bool IsSyncCachePath(const QString&, bool) override { return false; }
    QString getSyncTaskRootPath(const QString&, bool) override { return QStringLiteral(""); }
    void syncPastPathByUser(const QStringList&, const QString&, bool, bool) override { standIn("syncPastPathByUser"); }
    void createNewSyncTask(int, const QString&) override { standIn("createNewSyncTask"); }
};

// Counts and share records are not kept, so isShareTask() stays false for a share that was just
// added.
class StandInShareTasks : public FMShareTaskController {
public:
    void plusShareFileCount(const QString& name) override {
        qCDebug(lcShell) << "stand-in: plusShareFileCount" << name;
    }
    void minusShareFileCount(const QString& name, bool) override {
        qCDebug(lcShell) << "stand-in: minusShareFileCount" << name;
    }
    void loadShareTaskInfo(bool) override { standIn("loadShareTaskInfo"); }
    void storeShareTaskInfo() override { standIn("storeShareTaskInfo"); }
    void addShareTaskInfo(const ShareDetailInfo&, bool) override { standIn("addShareTaskInfo"); }
    bool isShareTask(const QString&) override { return false; }
    void checkEmptyShareTask(const QString&) override { standIn("checkEmptyShareTask"); }
    void removeShareTaskInfo(const QString&) override { standIn("removeShareTaskInfo"); }
    void clearShareTask() override { standIn("clearShareTask"); }
};

// The path and the user ID are really kept, so a getter returns what its setter was given. The
// file operations report false and touch neither disk nor members: after a
// readRemoteShortcutFile() both values are as they were before.
class StandInRemoteShortcut : public RemoteShortcut {
public:
    QString strPath() const override { return m_path; }
    void setStrPath(const QString& path) override { m_path = path; }
    QString strUserID() const override { return m_userID; }
    void setStrUserID(const QString& customerID) override { m_userID = customerID; }
    bool createRemoteShortcutFile(const QString& path) override {
        qCDebug(lcShell) << "stand-in: createRemoteShortcutFile" << path;
        return false;
    }
    bool readRemoteShortcutFile(const QString& path) override {
        qCDebug(lcShell) << "stand-in: readRemoteShortcutFile" << path;
        return false;
    }

private:
    QString m_path = QStringLiteral("");
    QString m_userID = QStringLiteral("");
};

class StandInWelcome : public WelcomeSyncWindow {
public:
    void setShowType(int) override {}
    // Returns at once without opening a window, so code after the call continues as if the window
    // had been closed.
    void runModal() override { standIn("WelcomeSyncWindow"); }
};

// Of the values set, only the root path is kept, because it alone has a getter, rootSyncPath().
// runModal() restores nothing and returns at once.
class StandInRestore : public RestoreSyncFilesWindowController {
public:
    void setBLocalCache(bool) override {}
    void setSourcePath(const QString&) override {}
    void setRootSyncPath(const QString& path) override { m_root = path; }
    void setDestinationPath(const QString&) override {}
    QString rootSyncPath() const override { return m_root; }
    void runModal() override { standIn("RestoreSyncFilesWindowController"); }

private:
    QString m_root;
};

// Until the sync area's picker is there, every run ends as a Close.
class StandInSvrPathPicker : public SelectSyncSvrPathViewController {
public:
    void setBSearch(bool) override {}
    void setHeadTitle(const QString&) override {}
    int runModal() override {
        standIn("SelectSyncSvrPathViewController");
        // Goes through nType(), so the result of the run and a later nType() call cannot disagree;
        // both give 1.
        return nType();
    }
    int nType() const override { return 1; }
    QString currentSelectedPath() const override { return QStringLiteral(""); }
};

// No share is made or listed: the count is 0 for any path, and refreshShare() reports KespNoError
// without asking the server.
class StandInShare : public FMShareController {
public:
    void startShareLoc(const QStringList&, bool) override { standIn("startShareLoc"); }
    void startShareSvr(const QString&, bool, bool) override { standIn("startShareSvr"); }
    quint64 getShareCount(const QString&, bool) override { return 0; }
    QString manageShare(const QString&, bool) override {
        standIn("manageShare");
        return QStringLiteral("");
    }
    quint64 refreshShare(bool) override {
        standIn("refreshShare");
        return KespNoError;
    }
};

// An empty share table until sharing lists shares.
class StandInShareTable : public FMShareUIController {
public:
    bool ProcessPathChangeNotify(QVariantMap&) override { return true; }
    // Kept for isPublish() only; changing it does not refresh the table.
    void setIsPublish(bool value) override { m_isPublish = value; }
    bool isPublish() const override { return m_isPublish; }
    void refreshShareTableView() override { standIn("refreshShareTableView"); }
    void refreshAction() override { standIn("share table refreshAction"); }
    void slecteItemByShareName(const QString&) override {}

private:
    bool m_isPublish = false;
};

}  // namespace

// Two calls give two sets with no object in common. An interface added to the registry needs a
// line here and a matching fill() in Neighbours::install(). openFileCacheMonitor is deliberately
// not set, and StandInSyncTasks tests it before use.
Neighbours NeighbourStandIns::all() {
    Neighbours n;
    n.transferController = std::make_shared<StandInTransferController>();
    n.transferWndController = std::make_shared<StandInTransferWnd>();
    // Needs the window assigned just above, so the order matters: built earlier, the list would
    // hold a null window and delegate() would return null.
    n.taskListController = std::make_shared<StandInTaskList>(n.transferWndController);
    n.limitTransferItemController = std::make_shared<StandInLimitTransfer>();
    n.locFileUIController = std::make_shared<StandInPane<FMFileUIController>>();
    n.svrFileUIController = std::make_shared<StandInSvrPane>();
    n.pasteboardController = std::make_shared<StandInPasteboard>();
    n.fileLockList = std::make_shared<StandInLockList>();
    n.syncTaskManager = std::make_shared<StandInSyncTasks>();
    n.shareTaskController = std::make_shared<StandInShareTasks>();
    // The makers capture nothing, so they stay usable after this set is gone. Each call gives a
    // new object that the caller owns; a path set on one shortcut does not appear in the next.
    n.makeRemoteShortcut = [] { return std::make_unique<StandInRemoteShortcut>(); };
    n.makeWelcomeSyncWindow = [] { return std::make_unique<StandInWelcome>(); };
    n.makeRestoreSyncFilesWindow = [] { return std::make_unique<StandInRestore>(); };
    n.makeSelectSyncSvrPathWindow = [] { return std::make_unique<StandInSvrPathPicker>(); };
    n.makeShareController = [] { return std::make_unique<StandInShare>(); };
    n.makeShareUIController = [] { return std::make_unique<StandInShareTable>(); };
    // Gives the string "folder" for any item, file or folder, as both arguments are ignored.
    n.svrItemIcon = [](const QString&, bool) { return QVariant(QStringLiteral("folder")); };
    return n;
}
