#pragma once
// The toolbox of one sync pair (a local folder and the server folder it
// mirrors): path mapping between the two roots, single operations on either
// side (rename, new folder, delete, copy, move), the preparation of a
// transfer, and the sync cache.
//
// Mapping is component-wise in both directions. A path that is neither the
// root nor below it maps to "" and every operation refuses it (local roots
// compare in exact case, server roots without regard to case); a server name
// that cannot be a local name (".", "..", empty, "/" or NUL) refuses the
// whole path. Local changes below the root go through SyncFs, which refuses
// to act through a symbolic link, never replaces a taken name and deletes
// only into the trash.
//
// The sync cache, on both sides alike:
//   <root>/<cache>/<R>/<MM-dd-yyyy-HH><history>/<name>
// where <cache> is the text of "NewSyncCachePath" (built-in
// "SyncCache_DeletedItem") and <history> the text of "SyncCacheHistory"
// (built-in "_History"); a text that is no single name, or lacks its marker
// ("_DeletedItem", "_History", which the restore window looks for), gives the
// built-in one. R is the item's folder below the root, the hour is local
// time. A second save of a name within one hour replaces the first, which
// goes to the trash (locally) or the recycle bin (on the server). A save that
// fails stops the change that asked for it: nothing is overwritten or
// deleted.
//
// Threads: operations run on the caller's thread (the pass, the recorder, a
// user action); renameProc and moveItemsProc are the workers of the wait and
// progress dialogs. bStop, bHasError and iTransferRet are read and written
// from several threads; the roots are set before a pass starts and only read
// while it runs.
#include "shell/SyncTaskInfo.h"
#include "sync/SyncFs.h"

#include <PathInfo.h>

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class QThread;

namespace foldersync {

class SyncPath {
public:
    SyncPath() = default;
    SyncPath(const SyncPath&) = delete;
    SyncPath& operator=(const SyncPath&) = delete;

    // ---- The pair ----
    QString strSyncTaskName() const;
    void setStrSyncTaskName(const QString& name);
    QString strLocalPath() const;
    void setStrLocalPath(const QString& path);
    QString strSvrPath() const;
    void setStrSvrPath(const QString& path);
    SyncDirection direction() const { return m_direction; }
    void setDirection(SyncDirection direction) { m_direction = direction; }
    // The direction as the task list stores it.
    int syncDirection() const { return int(direction()); }
    void setSyncDirection(int direction) { setDirection(SyncDirection(direction)); }
    bool bSaveCopy() const { return m_bSaveCopy; }
    void setBSaveCopy(bool value) { m_bSaveCopy = value; }

    // ---- State of a pass ----
    // The path-table id of the item whose transfer is being prepared.
    quint64 fileID() const { return m_fileID; }
    void setFileID(quint64 id) { m_fileID = id; }
    // The code of the last failed server folder rename or creation, and of
    // every server file rename.
    int iTransferRet() const { return m_iTransferRet; }
    void setITransferRet(int code) { m_iTransferRet = code; }
    bool bHasError() const { return m_bHasError; }
    void setBHasError(bool value) { m_bHasError = value; }
    // The service's own words on the last server rename or move it refused
    // (who holds the file locked, say); "" when it gave none.
    QString lastRefusalText() const;
    // Set: every operation that changes anything answers failure at once.
    bool bStop() const { return m_bStop; }
    void setBStop(bool value) { m_bStop = value; }
    // At the preparation of every pass: no stop, no error, no result kept
    // from an earlier pass, nothing known of items beyond cut listings.
    void resetForPass();

    // ---- Mapping ----
    // The local twin of a server path; "" when an argument is empty, the path
    // lies outside the server root, or a name cannot be a local name.
    static QString getLocalPathFromSvrPath(const QString& localRoot, const QString& svrRoot, const QString& svrPath);
    // The server twin of a local path; "" as above.
    static QString getSvrPathFromLocalPath(const QString& svrRoot, const QString& localRoot, const QString& localPath);

    // ---- Transfers ----
    // Before a transfer of one file (kind 1 download, 2 upload): the target's
    // existing version is saved in the sync cache whatever bSaveCopy says,
    // with one event line naming the copy. NO while stopped, for a path
    // outside the pair, or when the save failed. fileSize is not used. With
    // savedCopy, the copy's path is handed back there ("" when nothing was
    // saved) and no line is written: the caller writes it
    // (logReplacedCopy) once the transfer has replaced that version.
    bool syncTransferPath(int kind, const QString& localRoot, const QString& localPath, const QString& svrRoot,
                          const QString& svrPath, quint64 fileSize, quint64 currentFileID,
                          QString* savedCopy = nullptr);
    // The event line of a replaced version kept in the sync cache.
    static void logReplacedCopy(const QString& target, const QString& copy);
    // A download that did not replace the local file (it changed during the
    // download): the complete "<localPath>.part" is moved into the sync
    // cache as the file's version of this hour (an older copy of the hour
    // goes to the trash first), with one event line saying that the local
    // file was kept and where the download is. NO when it cannot be kept
    // there: the ".part" then stays where it is.
    bool keepDownloadInCache(const QString& localPath);

    // ---- Single operations ----
    // Rename in place: 0 on success (a server answer 11, the name exists,
    // counts as success), -1 for a refused or failed local rename, else the
    // service's code. With bShowProgressBar the server rename runs under the
    // wait dialog.
    int editFile(const QString& path, const QString& newFileName, bool bLocal, bool bShowProgressBar);
    int editFolder(const QString& path, const QString& newFolderName, bool bLocal, bool bShowProgressBar);
    // Worker of the wait dialog: {"RenamePath", "NewName", "Type" ("File" or
    // "Folder")}; leaves the code under "ReturnCode".
    void renameProc(QThread* self, QVariantMap& args);
    // kind 4: the local folder of a server folder (with its missing parents);
    // any other kind: the server folder of a local folder. 0 or -1 locally,
    // the service's code on the server (failures also set bHasError and
    // iTransferRet and write an event line).
    int createNewFodler(int kind, const QString& localRoot, const QString& localPath, const QString& svrRoot,
                        const QString& svrPath);  // spelling kept
    // Local: the item to the trash. Server: the paths to the recycle bin.
    bool syncDeletePath(const QString& localPath, const QStringList& delSvrPathArray, bool bLocal);
    // An upload's own server ".part" below the root that no transfer will go
    // on from: deleted for good (it is the program's, no file of the user's)
    // and its records dropped. NO when the service refused (bHasError set).
    bool deleteOwnServerPart(const QString& svrPart, const QString& localFile);
    // Mirrors a paste of one side on the other: bLocal YES takes server paths
    // and copies or moves their local twins; NO takes local paths and copies
    // or moves their server twins in one request (under the progress
    // dialog). Sources outside the pair are left for the next pass.
    void pastPaths(const QStringList& sources, const QString& destinationPath, bool bLocal, bool bCut);
    // A local item copied or moved into a local folder, both inside the pair;
    // a taken name refuses.
    bool pastPath(const QString& path, const QString& destinationFolder);
    bool cutPath(const QString& path, const QString& destinationFolder);
    void startPastSvrPaths(const QStringList& sources, const QString& destination, bool bCut);
    // Worker of the progress dialog: {"SourcePaths", "Destination", "IsCut"};
    // a lock message under "LockRetKey".
    void moveItemsProc(QThread* self, QVariantMap& args);
    // A server item moved into the parent folder of destinationPath (it keeps
    // its name); both inside the server root.
    bool cutSvrPath(const QString& svrPath, const QString& destinationPath);

    // ---- The sync cache ----
    // The cache folder's and the history suffix's names (see above).
    static QString cacheFolderName();
    static QString cacheHistorySuffix();
    // The history folder name of this hour (local time).
    static QString historyFolderName(const QDateTime& when);
    // An item's place in the cache, without history folder; the cache root
    // for the pair's root; "" for an empty path or one outside the pair.
    QString getSyncCachePath(const QString& path, bool bLocal) const;
    // Makes a cache folder (below the pair's root): 0 or -1 locally, the
    // service's code on the server.
    int createSyncCachePath(const QString& path, bool bLocal);
    // Drops one side's cache: local to the trash, server to the recycle bin.
    int deleteSyncCachePath(bool bLocal);
    // Saves an item before it is replaced or deleted; YES without doing
    // anything when bSupportCache is NO. copyPath (when given) receives the
    // saved copy's path.
    bool moveExistSvrPathToCache(const QString& svrPath, bool bSupportCache, QString* copyPath = nullptr);
    // A pass holds the listings of the server's hour folders from its start
    // to its end, on its thread: its copies into the cache are not each
    // followed by a listing of their folder (which only tells the path tree
    // of the new copy). The tree learns of them at the release: each hour
    // folder copied into counts as not listed again, and the next look-up
    // below it lists it, once. A copy of a name this pass already copied into
    // the same folder has the folder listed first, so that the earlier copy
    // makes way as it does otherwise. Copies on other threads are listed as
    // they are made.
    void holdCacheListings();
    void releaseCacheListings();
    bool moveExistLocalPathToCache(const QString& localPath, bool bSupportCache, QString* copyPath = nullptr);
    // Renames the cache folder of the older layout ("SyncOldCachePath") to
    // the current name on both sides; nothing when a name is empty, not a
    // single name, or the two are equal.
    void RenameOldCacheName(const QString& localRoot, const QString& svrRoot);

    // ---- Server look-ups ----
    // The item's permission level; 0 for an empty path or one not found.
    float getSvrPathPermission(const QString& svrPath);
    // The shared path tree's look-up; outPathInfo null when not found.
    quint64 FindSvrPath(const QString& svrPath, std::shared_ptr<PathInfo>& outPathInfo, bool isShowProgress);
    // The same for a file that a pass may replace: where the tree does not
    // hold it because its folder's listing was cut at its count, the service
    // is asked about the path (one file-details request per path and pass)
    // and a file it holds is added to the tree. A code other than 0 when
    // that cannot be told; outPathInfo null when no file has the path.
    quint64 FindSvrFileBeyondListing(const QString& svrPath, std::shared_ptr<PathInfo>& outPathInfo);
    bool IsPathExist(const QString& svrPath, bool isShowProgress);

    // ---- Same-item test ----
    // The file's size equals fileSize and its modify time is the same as
    // date under the same-time rule (FMGlobalFunction::checkFileSame).
    static bool isLocalFileSame(const QString& localPath, const QDateTime& date, quint64 fileSize);
    static bool isLocalFileSame(const SyncFs::Identity& item, const QDateTime& date, quint64 fileSize);

private:
    // The path of localPath's copy of this hour in the local cache, its
    // folders made and an earlier copy of the hour sent to the trash; "" when
    // any of it fails.
    QString localCacheCopyPlace(const QString& localPath);
    int renameLocal(const QString& path, const QString& newName);
    int renameServer(const QString& path, const QString& newName, bool folder, bool bShowProgressBar);
    int renameServerNow(const QString& path, const QString& newName, bool folder);
    // The service's text of a refused change: logged and kept as the last.
    void noteRefusal(const QString& lockRet);

    // Whether the calling thread holds the cache listings.
    bool holdsCacheListings() const;

    mutable std::mutex m_mutex;  // the four texts
    QString m_strSyncTaskName{QStringLiteral("")};
    QString m_refusalText;
    QString m_strLocalPath{QStringLiteral("")};
    QString m_strSvrPath{QStringLiteral("")};
    std::atomic<SyncDirection> m_direction{SyncDirection::BothWays};
    std::atomic<bool> m_bSaveCopy{false};
    std::atomic<quint64> m_fileID{0};
    std::atomic<int> m_iTransferRet{0};
    std::atomic<bool> m_bHasError{false};
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_cacheMutex;  // the three below
    std::thread::id m_cacheHolder;
    // Hour folder -> the names (case folded) copied into it while held.
    QHash<QString, QSet<QString>> m_unlistedCopies;
    // The paths (case folded) beyond a cut listing that the service said
    // hold no file, this pass.
    QSet<QString> m_noFileBeyondListing;
};

}  // namespace foldersync
