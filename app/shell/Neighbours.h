#pragma once
// What the shell calls in its neighbouring areas (queue, browser, server,
// sync, sharing), each object behind a small abstract class with the members
// the shell and the framework use. The program registers the objects in one
// place at start-up (Neighbours::install); an object a registration leaves
// out is taken from the stand-ins (NeighbourStandIns.h), and tests register
// recording fakes.
//
// Threads named by these objects are QThreads of their owner; the shell only
// asks whether they have finished and never destroys one.
#include "FileAttributeNode.h"

#include <AccountBalance.h>
#include <PathTreeController.h>
#include <ShareDetailInfo.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class FileManagerAppDelegate;
class ProgressCallback;
class QItemSelectionModel;
class QObject;
class QThread;
class QWidget;
class SCMonitorEventClass;

// ---------------------------------------------------------------- browser

// A pane's file manager (the members the shell calls; the whole contract is
// browser::FMFileManagerProtocol).
class FMFileManagerProtocol {
public:
    virtual ~FMFileManagerProtocol() = default;
    // Deletes the pane's items to operate on; YES when every one went.
    virtual bool deleteSelectedItems(bool isMoveToTrash) = 0;
    virtual void stopMonitorThread() = 0;
    virtual QThread* monitorThread() const = 0;
};

// The local pane, and the base of the server pane.
class FMFileUIController {
public:
    virtual ~FMFileUIController() = default;
    // Fills the nodes to operate on and answers "OutlineViewItemsKey",
    // "OutlineViewMaxSelectIndexKey" and "OutlineViewDeleteCount" (nothing in
    // the right-click case).
    virtual QVariantMap getItemsToOperate(FileAttributeNodes& items) = 0;
    virtual void saveHistoryPath(bool local, const QString& path) = 0;
    // The selection of the pane's tree (null: nothing selected).
    virtual QItemSelectionModel* treeControll() const = 0;
    // The node of the current folder; null when there is none.
    virtual std::shared_ptr<FileAttributeNode> parentNode() const = 0;
    virtual bool isRootPathSelected() = 0;
    virtual bool doPathsHaveWritePrivilege() = 0;
    virtual bool canShare() = 0;
    virtual bool canPublish() = 0;
    virtual bool canCopy() = 0;
    virtual bool canPaste() = 0;
    virtual bool canDelete() = 0;
    // The pane's outline view (the widget that takes the focus).
    virtual QObject* outlineViewCtrl() const = 0;
    virtual QString currentDirectory() const = 0;
    virtual void pasteAction() = 0;
    virtual void createSyncAction() = 0;
    // The local pane's own operations on its items to operate on: a zip
    // archive of each beside it, each archive unpacked beside it, a
    // symbolic link to each beside it.
    virtual void compressAction() = 0;
    virtual void decompressAction() = 0;
    virtual void makeAliasAction() = 0;
    virtual void createRemoteShortcutOnDesktop(const QString& name) = 0;
    virtual void clearAllThread() = 0;
    virtual void stopMonitorThread() = 0;
    virtual QThread* processUIChangeThread() const = 0;
    virtual void setCurrentContents(const FileAttributeNodes& contents) = 0;
    virtual void setBClickSvrPath(bool value) = 0;
    virtual FMFileManagerProtocol* fileManager() = 0;
    virtual void pathMonitorWatchDelegate(const SCMonitorEventClass& record) = 0;
};

// Class-level settings of the local pane.
class FMFileUIConfiguration {
public:
    static void setIsJustShowFileList(bool value);
    static bool isJustShowFileList();
    // The path to show after logon; "FMRoot" for the virtual top level.
    static void setLogPath(const QString& path);
    static QString logPath();
};

// The file clipboard between the panes.
class FMPasteboardController {
public:
    virtual ~FMPasteboardController() = default;
    static FMPasteboardController& sharePasteBoardController();
    // The nodes' paths, as local or server items.
    virtual void addToPastBoard(const FileAttributeNodes& items, bool isLocal) = 0;
    // Server paths (local NO) or the local paths of copied files (local
    // YES); empty, local left alone, when it holds neither.
    virtual QStringList readFromPastBoard(bool* local) = 0;
    // How many paths reading gives (0 for none).
    virtual qint64 recordCountOfPasteBoard() = 0;
    virtual void addStringToPastBoard(const QString& text) = 0;
    virtual QString readStringFromPastBoard() = 0;
};

// ----------------------------------------------------------------- server

class FMSvrFileManager : public PathTreeControllerNotifyDelegate {
public:
    virtual void logon() = 0;
    virtual void deleteSelectedItems(const FileAttributeNodes& items, bool isMoveToTrash,
                                     const QVariantMap& outlineViewItemDict) = 0;
};

// The server pane. The browser's pane class is its base and the shell's
// local-pane interface at once, so that base is virtual.
class FMSvrFileUIController : public virtual FMFileUIController {
public:
    virtual void startInitSvrOutlineView(bool autoLogon) = 0;
    virtual void initOutlineProc() = 0;
    virtual void logoff(bool quitting) = 0;
    virtual bool isPathOfRecycle() = 0;
    virtual float getSelectPermission() = 0;
    virtual QString getServerSelectedPath() = 0;
    virtual void openFolder(const QString& path) = 0;
    // 0 shares, 1 publishes.
    virtual void displayShareUI(int type) = 0;
    // Rebuilds the path pop-up for the folder (or share list) shown.
    virtual void refreshPathMenu() {}
    virtual void createRemoteShortcutMenuCurrentPath() = 0;
    // 3 when the user confirmed.
    virtual int promptBeforeDelete(const FileAttributeNodes& items, bool isMoveToTrash) = 0;
    virtual std::shared_ptr<FMSvrFileManager> svrFileManager() = 0;
    // Redraws the lock marks when the folder is the one shown or one expanded
    // in place (GUI thread).
    virtual void updateLockIcon(const QString& folderPath) = 0;
    // Reloads the list from the tree after queued changes (GUI thread).
    virtual void reloadSvrListItemsEx() = 0;
};

class FMSvrFileUIConfiguration {
public:
    static void setIsJustShowFileList(bool value);
    static bool isJustShowFileList();
    static void setLogPath(const QString& path);
    static QString logPath();
    // Server roots shown expanded when the tree is built (nil unless set).
    static void setExpandPathArray(const QStringList& paths);
    static QStringList getExpandPathArray();
};

// The locks of server files: those the service reports for the folders
// opened, the user's Lock and Unlock, and the locks taken on files opened for
// editing and given back once no application holds them.
class ManageFileLockList {
public:
    virtual ~ManageFileLockList() = default;
    static ManageFileLockList& shareManageFileLockList();
    virtual void logOff() = 0;
    virtual void refeshLockList(const QString& path, const QString& recursive, bool bSendNotify) = 0;
    virtual void setBSupportLock(bool value) = 0;
    // 0 not locked, 1 locked by the user, 2 by another user on a file the
    // user owns, 3 by another user.
    virtual int isLockFile(const QString& serverPath) = 0;
    // The user's Lock and Unlock of one file; true when it stands (or went).
    virtual bool addLockEx(const QString& serverPath, bool bSendNotify, bool bShowMsg) = 0;
    virtual bool deleteLock(const QString& serverPath, bool bSendNotify, bool bShowMsg) = 0;
    // A server file was opened for editing from its cached copy.
    virtual void updateAfterUploading(const QString& localPath, const QString& serverPath) = 0;
    // The threads that lock files opened for editing and give them back; the
    // server pane starts them after logon, logOff stops them.
    virtual void createMonitorThread() = 0;
    virtual void createWatingThread() = 0;  // spelling kept
};

// A remote-shortcut file's contents (a server path and the customer it
// belongs to), for one write or one read.
class RemoteShortcut {
public:
    virtual ~RemoteShortcut() = default;
    virtual QString strPath() const = 0;
    virtual void setStrPath(const QString& path) = 0;
    virtual QString strUserID() const = 0;
    virtual void setStrUserID(const QString& customerID) = 0;
    // Writes the file (its folder made first); false when it cannot be made.
    virtual bool createRemoteShortcutFile(const QString& path) = 0;
    // Reads the two values; false only when the file cannot be read.
    virtual bool readRemoteShortcutFile(const QString& path) = 0;
};

// The watch of the open-file cache: saves of files opened for editing are
// uploaded again, and the rows that record each cached file's server path and
// the times of its last agreement with the server. One per process; the sync
// manager starts it after logon and stops it at log-off.
class MonitorOpenFileCachePath {
public:
    virtual ~MonitorOpenFileCachePath() = default;
    virtual void pathMonitorWatchDelegate(const SCMonitorEventClass& record) = 0;
    // Opens the rows' database (once) and watches the logged-on customer's
    // cache folder, all levels.
    virtual void createWatchEvent() = 0;
    virtual void stopWatchEvent() = 0;
    // NO while a saved file is being checked.
    virtual bool isFinishCactchMonitor() = 0;
    // Returns once no saved file is being checked (true), or at the
    // deadline (false).
    virtual bool waitFinishCactchMonitor(QDeadlineTimer deadline) = 0;
    // The row of a cached file (replacing any row of the local path); NO
    // for an empty path or without a database.
    virtual bool addOpenRemoteFileCahcePathToDB(const QString& localPath, const QDateTime& modifyDate,
                                                const QString& svrPath, const QDateTime& svrModifyTime) = 0;
    // Both times of the local path's row.
    virtual bool updateRemoteFilePathForDB(const QString& localPath, const QDateTime& modifyDate,
                                           const QDateTime& svrModifyTime) = 0;
    // bLocal YES: the local path's LocalModidfyTime; NO: the server path's
    // SvrModifyTime. Null when there is no row.
    virtual QDateTime getModifyDate(const QString& path, bool bLocal) = 0;
};

// ------------------------------------------------------------------ queue

// What a transfer row carries (the entry points' type and mode, the stored
// task list's TaskType and TaskMode).
enum TransferType : int { kTransferDownload = 0, kTransferUpload = 1 };
// A plain transfer, a file opened for editing, an upload feeding a pending
// share, an earlier version of a file.
enum TransferMode : int { kTransferPlain = 0, kTransferOpen = 2, kTransferShare = 4, kTransferVersion = 7 };

class FMTransferController {
public:
    virtual ~FMTransferController() = default;
    static FMTransferController& shareTransferController();
    virtual void setDelegate(FileManagerAppDelegate* delegate) = 0;
    virtual FileManagerAppDelegate* delegate() const = 0;
    // Null until the balance was first fetched after a logon.
    virtual std::shared_ptr<const AccountBalance> accountBalance() const = 0;
    // With YES fetches the account balance into the record (a failed fetch
    // keeps the record) and answers the fetch's code; with NO, 0.
    virtual quint64 initAccountBalance(bool value) = 0;
    virtual void loadHistory() = 0;
    virtual void saveHistory() = 0;
    // The transfer commands (GUI thread; each returns when its add thread's
    // wait dialog closes). Refusals are silent: not logged on, no target.
    // Local paths into the server pane's current folder (permission 6 or
    // more, else "uploadPermDenied").
    virtual void startUploadToCurrent(const QStringList& paths) = 0;
    // Local paths into a server folder; no permission test (callers make it).
    virtual void startUpload(const QStringList& paths, const QString& folder) = 0;
    // Server paths into a local folder the user may write to.
    virtual void startDownLoad(const QStringList& paths, const QString& folder) = 0;
    // Server nodes into the local pane's current folder.
    virtual void startDownLoadToCurrent(const FileAttributeNodes& nodes) = 0;
    // Queues transfer items (one dictionary each: "Type", "LocalPath",
    // "Mode", ...) on an add thread of its own under the wait dialog; type 1
    // uploads, 0 downloads. Nothing for an empty array.
    virtual void startAddTaskThread(const QVariantList& items, int type) = 0;

    // Row entry points: rows straight into the list, on any thread, without
    // dialog or prompt. type 0 download, 1 upload; mode 0 plain, 2 opened
    // for editing, 4 for a pending share, 7 an earlier version.
    // One upload row to serverFolder + the file's name (size 0: the file's).
    virtual void doUploadFile(int type, int mode, const QString& localFile, const QString& serverFolder,
                              const QString& cutFolder, const QString& shareName, quint64 size, bool prepare) = 0;
    // The same with its first status (the large-folder feeder's stopped rows).
    virtual void doUploadFileEx(int type, int mode, const QString& localFile, const QString& serverFolder,
                                const QString& cutFolder, const QString& shareName, quint64 size, bool prepare,
                                int status) = 0;
    // One download row into localFolder after a look-up of the server file
    // (nothing when it fails).
    virtual void doDownloadFile(int type, int mode, const QString& localFolder, const QString& serverFile,
                                const QString& cutFolder, bool prepare) = 0;
    // The same with the record at hand (nothing for null).
    virtual void doDownloadFileEx(int type, int mode, const QString& localFolder,
                                  const std::shared_ptr<PathInfo>& serverFile, const QString& cutFolder,
                                  bool prepare) = 0;
    // One download row with exactly these values (a stored row).
    virtual void doDownloadFileHistory(int type, int mode, const QString& localFile, const QString& serverPath,
                                       quint64 totalBytes, const QString& cutFolder, bool prepare) = 0;
    // One upload row per file below the local folder.
    virtual void doUploadFolder(int type, int mode, const QString& localFolder, const QString& serverFolder,
                                const QString& cutFolder, const QString& shareName) = 0;
    // One download row per file below the server folder; answers the
    // listing's code (nothing is queued unless it is 0).
    virtual quint64 doDownloadFolder(int type, int mode, const QString& localFolder, const QString& serverFolder,
                                     const QString& cutFolder, bool prepare) = 0;

    virtual void stopTranferThread() = 0;  // spelling kept
    virtual void stopCalSpeedThread() = 0;
    virtual QThread* uploadThread() const = 0;
    virtual QThread* downloadThread() const = 0;
    virtual QThread* saveTaskThread() const = 0;
    virtual QThread* calSpeedThread() const = 0;
};

// The array controller behind the transfer list.
class TaskArrayController {
public:
    virtual ~TaskArrayController() = default;
    virtual void setContent(const QVariantList& content) = 0;
};

class FMTransferWndController {
public:
    virtual ~FMTransferWndController() = default;
    virtual void startRefreshTableThread() = 0;
    virtual void stopRefreshTableThread() = 0;
    virtual QThread* refreshTableThread() const = 0;
    virtual void cancelAllTask() = 0;
    virtual void clearAllTask() = 0;
    virtual TaskArrayController* taskArraryController() = 0;  // spelling kept
};

class FMTaskListController {
public:
    virtual ~FMTaskListController() = default;
    static FMTaskListController& shareTaskListController();
    // The transfer window, which shows the list.
    virtual FMTransferWndController* delegate() const = 0;
    // Whether a queued transfer (not in status 3) lies at or below the path:
    // the server path when it is not empty, else the local path.
    virtual bool isCopyPastePath(const QString& serverPath, const QString& localPath) = 0;
    // The type (0 download, 1 upload) of the first row whose local (bLocal)
    // or server path equals the path, ignoring case; -1 when none.
    virtual int findTaskInfoByPath(const QString& path, bool bLocal) = 0;
};

class FMLimitTransferItemController {
public:
    virtual ~FMLimitTransferItemController() = default;
    static FMLimitTransferItemController& shareLimitTransferContrller();  // spelling kept
    virtual void setBPauseScan(bool value) = 0;
    // Stopped (true): returns once no file is being handed to the list.
    virtual void setBStopAddFile(bool value) = 0;
    virtual void setBClearAll(bool value) = 0;
    // Waits until the folder queue is empty, then clears the clear flag.
    virtual void waitingClearAllTask() = 0;
    virtual void cancelThread() = 0;
    virtual void waitingForThread() = 0;
};

// ------------------------------------------------------------------- sync

class SyncTask {
public:
    virtual ~SyncTask() = default;
    virtual bool RefreshProgressInfo(ProgressCallback* progress) = 0;
    virtual void pathMonitorWatchDelegate(const SCMonitorEventClass& record) = 0;
};

class ManageSyncTask {
public:
    virtual ~ManageSyncTask() = default;
    static ManageSyncTask& shareManageSyncTask();
    // Loads the task list after logon and starts the scheduler.
    virtual void initSyncTaskList() = 0;
    virtual void setBLogOff(bool value) = 0;
    virtual void stopDoScheduleTaskThread() = 0;
    virtual bool IsSyncTaskPath(const QString& path, bool bLocal) = 0;
    virtual void syncTaskByUser(const QString& path, bool bLocal) = 0;
    // Whether the user may change the path now (no pass is working on it).
    virtual bool canProceedUserAction(const QString& path, bool bLocal) = 0;
    // The user's own changes of items in synchronised folders.
    virtual void creatSyncFolderByUser(const QString& path, bool bLocal) = 0;
    virtual void editSyncFolderNameByUser(const QString& oldPath, const QString& newName, bool bLocal) = 0;
    virtual void deletePathsByUser(const QStringList& paths, bool bLocal, bool bStopDelete) = 0;
    // A user's refresh of a folder waits (set) or has ended (cleared).
    virtual void setWaitingRefreshByUser(bool value) = 0;
    // Stops the sync tasks whose folder holds the path or lies inside it,
    // before the user's refresh of that path.
    virtual void stopSyncByRefresh(const QString& path, bool bLocal) = 0;
    // Whether the path lies in a sync task's cache of replaced and deleted
    // items.
    virtual bool IsSyncCachePath(const QString& path, bool bLocal) = 0;
    // The root of the sync task that covers the path; empty when none does.
    virtual QString getSyncTaskRootPath(const QString& path, bool bLocal) = 0;
    // The user pasted (bCut NO) or moved (bCut YES) the paths into a folder.
    virtual void syncPastPathByUser(const QStringList& paths, const QString& destinationPath, bool bLocal,
                                    bool bCut) = 0;
    // Makes a sync task of the folder (type 1: a local folder).
    virtual void createNewSyncTask(int type, const QString& syncPath) = 0;
    virtual QList<std::shared_ptr<SyncTask>> taskList() = 0;
    virtual void showManageTaskView() = 0;
    // One-shot requests to the transfer pane's sync button: start or stop
    // its spin; the pane clears each flag once it has acted on it.
    virtual bool bStartingTask() const = 0;
    virtual void setBStartingTask(bool value) = 0;
    virtual bool bStopingTask() const = 0;  // spelling kept
    virtual void setBStopingTask(bool value) = 0;
    // The sync passes' message for the transfer pane's status line; "" for
    // none.
    virtual QString strTaskMsg() const = 0;
    // Upload marks, so that a sync pass and the transfer queue never upload
    // one server path at once (paths compared without case). A mark belongs
    // to the thread that set it.
    // Whether a sync pass uploads the server path now.
    virtual bool existUploadingFilePath(const QString& serverPath) = 0;
    // The queue's mark of a server path it is about to upload: YES when the
    // calling thread holds it now, NO when it is not set because a pass (or
    // another thread) holds the path. "" releases every mark of the calling
    // thread.
    virtual bool setUIUploadingFilePath(const QString& serverPath) = 0;
    // Releases the calling thread's mark of one server path.
    virtual void releaseUIUploadingFilePath(const QString& serverPath) = 0;
    // The open-file cache's records of a file opened for editing: after its
    // download, and after its saved changes were uploaded.
    virtual void addOpenRemoteFileCahcePathToDB(const QString& localPath, const QDateTime& modifyDate,
                                                const QString& svrPath, const QDateTime& svrModifyTime) = 0;
    virtual void finishedUploadOpenRemoteFileChacePath(const QString& localPath, const QDateTime& modifyDate,
                                                       const QString& svrPath, const QDateTime& svrModifyTime) = 0;
    // The cached file's time (bLocal YES: LocalModidfyTime by local path; NO:
    // SvrModifyTime by server path); null without a row or a cache watch.
    virtual QDateTime getOpenRemoteFileModifyDate(const QString& path, bool bLocal) = 0;
    // Whether a sync task that holds the path is running.
    virtual bool IsSyncRunning(const QString& path, bool bLocal) = 0;
};

class WelcomeSyncWindow {
public:
    virtual ~WelcomeSyncWindow() = default;
    virtual void setShowType(int type) = 0;
    // Runs the window modally.
    virtual void runModal() = 0;
};

// The window that restores items from a sync task's cache.
class RestoreSyncFilesWindowController {
public:
    virtual ~RestoreSyncFilesWindowController() = default;
    virtual void setBLocalCache(bool value) = 0;
    virtual void setSourcePath(const QString& path) = 0;
    virtual void setRootSyncPath(const QString& path) = 0;
    virtual void setDestinationPath(const QString& path) = 0;
    virtual QString rootSyncPath() const = 0;
    // Runs the window modally.
    virtual void runModal() = 0;
};

// The server-folder picker (interface file "SelectSyncSvrPath"): an outline
// of the user's server folders, sub-folders fetched when a node is first
// expanded. Set before running: in search mode (setBSearch YES) any folder
// may be picked and the head title stands over the outline.
class SelectSyncSvrPathViewController {
public:
    virtual ~SelectSyncSvrPathViewController() = default;
    virtual void setBSearch(bool value) = 0;
    virtual void setHeadTitle(const QString& title) = 0;
    // Runs the window modally (GUI thread) and answers nType: 0 when a
    // folder was picked, 1 when the window was closed without a pick.
    virtual int runModal() = 0;
    virtual int nType() const = 0;
    // The folder picked ("" when none); callers use it only after 0.
    virtual QString currentSelectedPath() const = 0;
};

// ---------------------------------------------------------------- sharing

// The pending shares of local items, each waiting for its queued uploads.
class FMShareTaskController {
public:
    virtual ~FMShareTaskController() = default;
    static FMShareTaskController& shareTaskController();
    // One more file of the pending share is queued for upload.
    virtual void plusShareFileCount(const QString& name) = 0;
    // One queued file of the share has ended (isEnd YES: uploaded); at zero,
    // with a file uploaded, the share is made on the server.
    virtual void minusShareFileCount(const QString& name, bool isEnd) = 0;
    // Reads the stored pending shares. Only when the queue was read whole
    // (its uploads all counted in) is a share that none of them counts into
    // dropped at the next store; otherwise every share stays as stored.
    virtual void loadShareTaskInfo(bool queueReadWhole) = 0;
    virtual void storeShareTaskInfo() = 0;
    // Registers a pending share (a copy of the record) before its uploads
    // are queued.
    virtual void addShareTaskInfo(const ShareDetailInfo& info, bool isSendEmail) = 0;
    // Whether a pending share has that name (case ignored): the share
    // dialogs and the share list refuse it.
    virtual bool isShareTask(const QString& name) = 0;
    // A pending share none of whose files is queued: made now when a file
    // was uploaded, dropped in any case.
    virtual void checkEmptyShareTask(const QString& name) = 0;
    virtual void removeShareTaskInfo(const QString& name) = 0;
    virtual void clearShareTask() = 0;
};

class FMShareController {
public:
    virtual ~FMShareController() = default;
    virtual void startShareLoc(const QStringList& paths, bool isShare) = 0;
    virtual void startShareSvr(const QString& path, bool isFile, bool isShare) = 0;
    // The number of shares (publishes) whose folder is the path; 0 for an
    // empty path.
    virtual quint64 getShareCount(const QString& path, bool isPublish) = 0;
    // Opens the editor of the share (publish) on the path; the name of the
    // one edited, or "" when none was.
    virtual QString manageShare(const QString& path, bool isPublish) = 0;
    // Reloads the share list under the wait dialog; its result code.
    virtual quint64 refreshShare(bool isPublish) = 0;
};

// The server pane's table of the user's shares or publishes.
class FMShareUIController {
public:
    virtual ~FMShareUIController() = default;
    virtual bool ProcessPathChangeNotify(QVariantMap& notice) = 0;
    // Publishes (YES) or shares (NO).
    virtual void setIsPublish(bool value) = 0;
    virtual bool isPublish() const = 0;
    virtual void refreshShareTableView() = 0;
    // Refresh (the table's menu, the pane's toolbar): reloads the list under
    // the wait dialog, rebuilds the rows when that worked and shows a
    // failure. GUI thread.
    virtual void refreshAction() = 0;
    // Selects the row of that share (publish) name, case ignored; nothing
    // when the table lacks it.
    virtual void slecteItemByShareName(const QString& name) = 0;  // spelling kept
    // The pane that shows the table (not owned; it outlives the table).
    virtual void setSvrFileUIController(FMSvrFileUIController* pane) { (void)pane; }
    // The table's widget, which the pane puts in place of its file outline
    // and then owns; null when the table has none (no widget library).
    virtual QWidget* scrollView() { return nullptr; }
};

// --------------------------------------------------------------- registry

struct Neighbours {
    std::shared_ptr<FMTransferController> transferController;
    std::shared_ptr<FMTransferWndController> transferWndController;
    std::shared_ptr<FMTaskListController> taskListController;
    std::shared_ptr<FMLimitTransferItemController> limitTransferItemController;
    std::shared_ptr<FMFileUIController> locFileUIController;
    std::shared_ptr<FMSvrFileUIController> svrFileUIController;
    std::shared_ptr<FMPasteboardController> pasteboardController;
    std::shared_ptr<ManageFileLockList> fileLockList;
    std::shared_ptr<ManageSyncTask> syncTaskManager;
    std::shared_ptr<FMShareTaskController> shareTaskController;
    // The open-file cache watch; none until the server area registers it.
    std::shared_ptr<MonitorOpenFileCachePath> openFileCacheMonitor;
    std::function<std::unique_ptr<RemoteShortcut>()> makeRemoteShortcut;
    std::function<std::unique_ptr<WelcomeSyncWindow>()> makeWelcomeSyncWindow;
    std::function<std::unique_ptr<RestoreSyncFilesWindowController>()> makeRestoreSyncFilesWindow;
    std::function<std::unique_ptr<SelectSyncSvrPathViewController>()> makeSelectSyncSvrPathWindow;
    std::function<std::unique_ptr<FMShareController>()> makeShareController;
    // The share table of a server pane (one per pane).
    std::function<std::unique_ptr<FMShareUIController>()> makeShareUIController;
    // The server pane's small icon of a server item, for views outside the
    // pane: a QIcon in the QVariant. The stand-in answers the name of the
    // desktop theme's folder icon ("folder") as a string, which the view
    // turns into the theme's icon.
    std::function<QVariant(const QString& path, bool isFolder)> svrItemIcon;

    // The objects in use. Install on the GUI thread before the application
    // delegate is made; a missing object is taken from the stand-ins.
    static void install(Neighbours neighbours);
    static const Neighbours& current();
};
