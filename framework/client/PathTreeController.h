#pragma once
// The server path tree: one cached tree of the server paths the client has
// listed, the user's own storage under "/" and the folders other users share
// with the user under "//" ("//owner/share/..."). Everything that needs to
// know what lies on the server asks it; a folder is listed from the service
// only when it has not been listed yet or when a caller asks for a refresh.
// Every change the client makes on the server is applied to the cache at
// once, and the application hears of it through one notice to the notify
// delegate.
//
// One instance, owned by the shared TransferApiUtil
// (TransferApiUtil::sharePathTreeController()); it lives for the whole run.
// Log-off clears it (ClearSvrPathTree); after a logon the application loads
// it again (InitSvrPathTree).
//
// Threads: the tree is used from the main thread and from many workers. One
// recursive lock guards every access to the store, reads included. Service
// requests and delegate calls are made outside it, on the caller's thread;
// the notify delegate is called on whatever thread made the change. The
// session gate may be held when the tree's lock is taken (log-off clears the
// tree), never the other way round.
//
// Result codes (ResultCode.h): KespNoError; the listing's codes
// (KespNetError...); KespCancelled when the wait dialog was cancelled;
// KespParameterError for an empty or missing argument; KespOperationFailed
// when the item is not in the tree.
#include "PathInfo.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <mutex>

class PathTree;
class QThread;

// Keys of a change notice; each value is the constant's name with a capital
// first letter.
extern const QString commandIDKey;       // "CommandIDKey"
extern const QString pathArrayKey;       // "PathArrayKey"
extern const QString pathKey;            // "PathKey"
extern const QString pathInfoArrayKey;   // "PathInfoArrayKey"
extern const QString removePathTypeKey;  // "RemovePathTypeKey"
extern const QString isUpdateTopKey;     // "IsUpdateTopKey"
extern const QString newNameKey;         // "NewNameKey"
extern const QString topPathKey;         // "TopPathKey"

// Command ids of the change notices (CommandIDKey). 1004 travels as an
// unsigned 32-bit number, the others as unsigned 64-bit numbers.
enum PathChangeCommand : quint64 {
    kPathsAddedCommand = 1003,     // PathInfoArrayKey (the added records), IsUpdateTopKey
    kPathsRemovedCommand = 1004,   // PathArrayKey (paths), RemovePathTypeKey (0), IsUpdateTopKey
    kFolderEmptiedCommand = 1005,  // PathKey
    kPathRenamedCommand = 1006,    // PathKey (the old path), NewNameKey (last component only)
    kFolderListedCommand =
        1026,  // PathKey (as the caller gave it), PathInfoArrayKey (the folder, then its items), IsUpdateTopKey
    kSubFolderListedCommand = 1027,  // PathKey, TopPathKey, PathInfoArrayKey, IsUpdateTopKey
};

// Receives the change notices. The notice is the dictionary above.
class PathTreeControllerNotifyDelegate {
public:
    virtual ~PathTreeControllerNotifyDelegate() = default;
    virtual bool ProcessPathChangeNotify(QVariantMap& notice) = 0;
};

// The wait dialog that runs a refresh on a worker thread while the caller
// waits. EnterLoopModel receives the worker unstarted: it starts it when the
// dialog first shows, returns once the worker has finished, and never deletes
// it (the controller does, after it finished). The worker calls the others
// on its own thread, with itself as the thread: WaitForCreateModel until the
// dialog is up, SetLoopModelMessage with the text to show, IsCancelLoopModel
// to learn whether the user cancelled, and LeaveLoopModel after a successful
// refresh.
class PathTreeControllerLoopDlgDelegate {
public:
    virtual ~PathTreeControllerLoopDlgDelegate() = default;
    virtual void EnterLoopModel(QThread* thread) = 0;
    virtual void LeaveLoopModel(QThread* thread) = 0;
    // Whether the thread's dialog is up.
    virtual bool IsCreateModel(QThread* thread) = 0;
    // Returns once the thread's dialog is up (true), or at once when none
    // will be (false).
    virtual bool WaitForCreateModel(QThread* thread) = 0;
    virtual bool IsCancelLoopModel(QThread* thread) = 0;
    virtual void SetLoopModelMessage(QThread* thread, const QString& loopMessage) = 0;
};

// What one refresh of a folder works on.
struct RefreshRequest {
    QString path;
    quint64 fetchNumber = 0;    // the most entries asked for
    quint64 result = 0;         // written by the refresh
    bool showProgress = false;  // the refresh runs as the worker of a wait dialog
};

class PathTreeController {
public:
    PathTreeController();
    ~PathTreeController();
    PathTreeController(const PathTreeController&) = delete;
    PathTreeController& operator=(const PathTreeController&) = delete;

    // ---- Loading and lookup ----
    // Lists "/" and then "//" (no notices); the first failure is answered and
    // the second listing not made.
    quint64 InitSvrPathTree();
    // The tree back to its empty roots.
    void ClearSvrPathTree();
    // Lists the folder (up to the server setting maxSubPathCount entries) and
    // replaces its level in the tree; with bSendNotify, notice 1026. A reply
    // of status 0 without any record (not even the folder's) answers
    // KespUnexpectedReply and leaves the tree as it was.
    quint64 RefreshSvrPath(const QString& path, bool bSendNotify);
    // The same listing with the given count, always with notice 1026 on
    // success. Pass a quint64: nothing in the program calls it.
    quint64 RefreshSvrPath(const QString& path, quint64 fetchNumber);
    // Lists what is missing from the top down to the item's folder (each
    // level under the wait dialog with isShowProgress), then looks the item
    // up: the cached record itself, or null when the item does not exist
    // (KespNoError all the same). Levels that another thread's refresh
    // dropped meanwhile are listed again before the look-up, up to
    // kFindPathListings listings in all; levels dropped again after the last
    // answer KespListingUnsettled (the item is not known, which is no "not
    // there").
    quint64 FindPath(const QString& path, std::shared_ptr<PathInfo>& outPathInfo, bool isShowProgress);
    static constexpr int kFindPathListings = 4;
    // Whether the path is cached (nothing is loaded).
    bool IsPathExist(const QString& path);
    // "/" or "//".
    bool IsRootPath(const QString& path) const;
    // The cached size (loading what is missing, no dialog); 0 on any failure.
    quint64 GetFileSize(const QString& path);
    // The item's id (loading what is missing); 0 when it is not found.
    quint64 GetFolderID(const QString& path, bool isShowProgress);
    // The records below a folder, loading each folder on the way that is not
    // listed yet: files and folders, folders only, files only. Breadth-first;
    // per folder first the files, then the folders. A failed listing ends
    // the call with its code (the out array untouched); KespParameterError
    // when the folder does not exist.
    quint64 GetSubList(const QString& path, PathInfoArray& outArray, bool isShowProgress, bool isRecursion);
    quint64 GetSubFolderList(const QString& path, PathInfoArray& outArray, bool isShowProgress, bool isRecursion);
    quint64 GetSubFileList(const QString& path, PathInfoArray& outArray, bool isShowProgress, bool isRecursion);
    // The cached records below a folder, nothing loaded; empty when the path
    // is not cached.
    PathInfoArray GetSubPathList(const QString& path, bool isRecursion);
    // The files to download below a folder and its empty folders to create
    // (no file download would make them), loading what is not listed yet.
    // false, with both out arrays untouched, when a listing fails.
    bool GetDownlist(const QString& path, PathInfoArray& outFileArray, PathInfoArray& outFolderArray,
                     bool isShowProgress, bool isRecursion);
    // The share id of a share path's item (its own, else its share root's,
    // which is then kept in the item's record); 0 when there is none.
    quint64 GetPathShareID(const QString& path);
    // 1 for an item of the encrypted folder, else the type of its share's
    // root (asked of the service once when not known); 0 for plain folders.
    quint64 GetFolderType(const QString& path, int& outFolderType);
    // Copies the record's values into the cached record of its path
    // (loading what is missing): bFolder, createdTime, iFiles, iFolders,
    // iPathID, permissionID, iSize, modifyTime, path, iCreateID.
    void updatePathInfo(const PathInfo& pathInfo);
    // Marks the cached folder as not listed: the next lookup below it lists
    // it again.
    void resetInitStatus(const QString& path);

    // ---- Edits of the cache; each sends its notice after the change ----
    // Adds the record, counting it into every ancestor (notice 1003).
    quint64 AddPath(const std::shared_ptr<PathInfo>& pathInfo, bool isSendNotify);
    // Notice 1006.
    quint64 RenamePath(const QString& path, const QString& newPathName, bool isSendNotify);
    // Notice 1004 with the one path.
    quint64 RemovePath(const QString& path, bool isSendNotify);
    // Removes each path in order; the last removal decides: failed, no
    // notice; else notice 1004 with every path.
    quint64 RemovePaths(const QStringList& paths, bool isSendNotify);
    quint64 RemovePathsByPathInfo(const PathInfoArray& pathInfos, bool isSendNotify);
    // The same for items the service moved into a folder whose level is not
    // listed (the recycle bin): their totals leave their folders and are
    // counted into that folder and its ancestors (PathTree::RemovePathInto),
    // so that a folder above both keeps its figure, as the service's does.
    quint64 RemovePathsInto(const QStringList& paths, const QString& folder, bool isSendNotify);
    // The cached file takes the size the service gives it now (its details),
    // the difference carried through its ancestors, with notice 1003 (the
    // record). A failed read is answered and changes nothing.
    // KespOperationFailed when the path is not a cached file (nothing is
    // asked).
    quint64 RefreshFileSize(const QString& path);
    // KespParameterError for an empty path, 0 when the folder is not cached,
    // 1 when its cached items were dropped (notice 1005).
    quint64 EmptyFolder(const QString& path, bool isSendNotify);
    // A file stored by an upload (its ".part" file, renamed to the final
    // name when isRename): the cached record is brought up to date (its size
    // change carried through its ancestors), or a new one added when the
    // folder is cached (notices 1006, 1003); a folder whose level is not
    // listed is listed instead (notice 1026), since its figure may count the
    // upload's ".part" already. Always KespNoError.
    quint64 UpdateServerPath(const QString& svrFilePath, const QString& locFilePath, const QString& serverFileID,
                             quint64 fileSize, const QDateTime& modifyTime, bool isRename);
    // Moves and copies are followed by a refresh of the destination instead:
    // these change nothing and send nothing.
    quint64 CutPaths(const PathInfoArray& pathInfos, const QString& destinationFolder, bool isSendNotify);
    quint64 CutPath(const QString& path, const QString& destination, bool isSendNotify);
    quint64 CopyPaths(const PathInfoArray& pathInfos, const QString& destinationFolder, const QStringList& newFileIDs,
                      const QStringList& newFolderIDs, bool isSendNotify);
    quint64 CopyPath(const QString& path, const QString& destination, quint64 newPathID, bool isSendNotify);
    bool SendCutPathsNotify(const PathInfoArray& pathInfos, const QString& destinationFolder);
    bool SendCopyPathsNotify(const PathInfoArray& pathInfos, const QString& destinationFolder);

    // ---- Notices ----
    // Delivers a notice: false for none, true without a notify delegate, else
    // the delegate's answer. Each builder answers false without sending when
    // its main argument is empty.
    bool SendPathChangeNotify(QVariantMap* notice);
    bool SendAddPathsNotify(const PathInfoArray& pathInfos);
    bool SendRemovePathsNotify(const QStringList& paths);
    bool SendEmptyFolderNotify(const QString& path);
    bool SendRenamePathNotify(const QString& path, const QString& newName);
    bool SendRefreshPathNotify(const QString& path, const PathInfoArray& pathInfos);
    bool SendRefreshSubPathNotify(const QString& path, const QString& topPath, const PathInfoArray& subPathArray);

    // ---- Delegates (held until replaced) ----
    void setNotifyDelegate(std::shared_ptr<PathTreeControllerNotifyDelegate> delegate);
    void setLoopDelegate(std::shared_ptr<PathTreeControllerLoopDlgDelegate> delegate);
    std::shared_ptr<PathTreeControllerNotifyDelegate> notifyDelegate() const;
    std::shared_ptr<PathTreeControllerLoopDlgDelegate> loopDelegate() const;

private:
    // The refresh of one folder (listing, merge, notice).
    void RefreshPath(RefreshRequest& request, bool bSendNotify);
    // A refresh under the wait dialog when asked and there is one.
    quint64 RefreshSvrFolder(const QString& path, bool isShowProgress);
    // The dialog's worker: the refresh of info["RefreshInfoPathKey"], its
    // code left under "RefreshInfoRetKey". Name: spelling kept.
    void refreshPathWitLoopProc(QVariantMap& info);
    // Lists every cached level from the top down to the folder that is not
    // listed yet.
    quint64 MakeLevelsListed(const QString& folderPath, bool isShowProgress);
    // Whether the cached folder is listed; a path not cached counts as listed.
    bool IsPathListed(const QString& path);
    // The locked lookup.
    std::shared_ptr<PathInfo> FindPath(const QString& path);
    quint64 ScanSubList(const QString& path, PathInfoArray& outArray, bool isShowProgress, bool isRecursion,
                        int scanType);

    std::unique_ptr<PathTree> m_pathTree;
    mutable std::recursive_mutex m_lock;  // every access to m_pathTree
    // How often listings were dropped (a listed folder listed again, which
    // replaces what was listed below it; the tree cleared; a level marked
    // unlisted); under m_lock.
    quint64 m_listingsDropped = 0;
    mutable std::mutex m_delegateLock;
    std::shared_ptr<PathTreeControllerNotifyDelegate> m_notifyDelegate;
    std::shared_ptr<PathTreeControllerLoopDlgDelegate> m_loopDelegate;
};
