/*
 * Keeps a local folder and a server folder paired: it maps paths between the two sides, renames,
 * deletes, copies and creates items on either, and saves a copy of what a transfer would replace.
 * The mapping is the gate: a path that leaves the pair's roots maps to an empty string, which
 * callers treat as a refusal or skip. Saved copies go into a cache folder inside the pair, sorted
 * by hour. Server look-ups go through the shared path tree, with a direct question to the service
 * where a listing was cut. Outcomes gather in m_bHasError, m_iTransferRet and the refusal text
 * until resetForPass clears them.
 */
#include "sync/SyncPath.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMLoopController.h"
#include "shell/ProgressBarController.h"
#include "sync/SyncClock.h"
#include "sync/SyncFs.h"
#include "sync/SyncLog.h"

#include <CopyWithoutListing.h>
#include <ListingCut.h>
#include <LoadString.h>
#include <NSString+ServerPath.h>
#include <PartLedger.h>
#include <PathDetailInfo.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ResumeTransferMan.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <Trash.h>
#include <VLMMessagebox.h>

#include <QThread>

namespace foldersync {

namespace {

// A cache folder name taken from the text resources is accepted only if it contains this marker;
// see cacheFolderName for the fallback.
const QString kCacheMarker = QStringLiteral("_DeletedItem");
const QString kHistoryMarker = QStringLiteral("_History");

// One tree is shared by all look-ups here, so what one method adds or resets in it is seen by the
// others.
PathTreeController& tree() { return TransferApiUtil::sharePathTreeController(); }

QString localParent(const QString& path) { return FMGlobalFunction::getMacParentFolder(path); }
// Takes what follows the last slash: in "/L/b.txt" the slash is at index 2, so mid(3) gives
// "b.txt". Without a slash lastIndexOf gives -1 and the whole string comes back.
QString localName(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

void logLockMessage(const QString& lockRet) {
    if (!lockRet.isEmpty()) FMGlobalFunction::recordEventLogInfo(lockRet);
}

// A server path's part below the server root, checked name by name; null
// when it lies outside or a name is no local name.
QString serverRelative(const QString& svrRoot, const QString& svrPath) {
    // Server paths are matched without regard to case, so a root written in other case still
    // counts as the same root. Callers tell two results apart: null means outside the pair or
    // unusable, empty means the root itself. Those that must spare the root test isEmpty(), which
    // is true for both.
    const QString relative = SyncFs::relativePath(svrRoot, svrPath, Qt::CaseInsensitive);
    if (relative.isNull() || !SyncFs::isSafeRelativePath(relative)) return QString();
    return relative;
}

// A local path's part below the local root; null when outside.
QString localRelative(const QString& localRoot, const QString& localPath) {
    // Unlike server paths, local ones are matched with case, so "/L/Pair" and "/l/pair" are
    // different roots here.
    const QString relative = SyncFs::relativePath(localRoot, localPath, Qt::CaseSensitive);
    if (relative.isNull() || !SyncFs::isSafeRelativePath(relative)) return QString();
    return relative;
}

// The event line of a replaced version kept in the cache.
QString savedCopyLine(const QString& target, const QString& copy) {
    // The two placeholders are filled in order, first the replaced item and then its copy, so a
    // translated text has to name them in that order.
    return stringWithFormat(
        LoadString::GetValueByKey(QStringLiteral("SyncSavedReplacedCopy"),
                                  QStringLiteral("The version of %@ that was replaced is kept in %@.")),
        {target, copy});
}

}  // namespace

// ---------------------------------------------------------------- the pair

QString SyncPath::strSyncTaskName() const {
    // The string is copied out under the lock, so a setter on another thread cannot change it
    // while the caller works with it. The other getters of the pair do the same.
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_strSyncTaskName;
}
void SyncPath::setStrSyncTaskName(const QString& name) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_strSyncTaskName = name;
}
QString SyncPath::strLocalPath() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_strLocalPath;
}
void SyncPath::setStrLocalPath(const QString& path) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_strLocalPath = path;
}
QString SyncPath::strSvrPath() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_strSvrPath;
}
void SyncPath::setStrSvrPath(const QString& path) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_strSvrPath = path;
}

// Has to run before a new pass, or the error flag, return code and refusal text of the last one
// would be taken for results of the new one.
void SyncPath::resetForPass() {
    m_bStop = false;
    m_bHasError = false;
    m_iTransferRet = 0;
    {
        // The remembered "no such file" answers hold for one pass only, since a file may appear on
        // the server between passes. This lock is released before m_mutex is taken, so the two are
        // not held together.
        std::lock_guard<std::mutex> guard(m_cacheMutex);
        m_noFileBeyondListing.clear();
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    m_refusalText.clear();
}

QString SyncPath::lastRefusalText() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_refusalText;
}

// Logs the text and keeps it for lastRefusalText. An empty text logs nothing and wipes the earlier
// refusal, which is how the server operations start afresh.
void SyncPath::noteRefusal(const QString& lockRet) {
    logLockMessage(lockRet);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_refusalText = lockRet;
}

// ----------------------------------------------------------------- mapping

QString SyncPath::getLocalPathFromSvrPath(const QString& localRoot, const QString& svrRoot, const QString& svrPath) {
    // An empty root or path gives an empty result, the same answer as for a path outside the pair,
    // so callers need a single isEmpty() test.
    if (localRoot.isEmpty() || svrRoot.isEmpty() || svrPath.isEmpty()) return QStringLiteral("");
    const QString relative = serverRelative(svrRoot, svrPath);
    if (relative.isNull()) return QStringLiteral("");
    // Only the part below the root goes through the name conversion; the local root is used as it
    // stands.
    return SyncFs::joinPath(localRoot, FMGlobalFunction::convertServerPathToMacPath(relative, false));
}

QString SyncPath::getSvrPathFromLocalPath(const QString& svrRoot, const QString& localRoot, const QString& localPath) {
    if (localRoot.isEmpty() || svrRoot.isEmpty() || localPath.isEmpty()) return QStringLiteral("");
    const QString relative = localRelative(localRoot, localPath);
    if (relative.isNull()) return QStringLiteral("");
    // The local root maps to the server root exactly as stored, with no component appended.
    if (relative.isEmpty()) return svrRoot;
    return stringByAppendingSvrPathComponent(svrRoot, FMGlobalFunction::convertMacPathToServerPath(relative, false));
}

// --------------------------------------------------------------- transfers

void SyncPath::logReplacedCopy(const QString& target, const QString& copy) {
    FMGlobalFunction::recordEventLogInfo(savedCopyLine(target, copy));
}

// Prepares a transfer but moves no file content itself: it saves the version about to be replaced
// and answers whether the transfer may go on. Kind 1 saves the local file a server item would
// overwrite, kind 2 the server file a local item would overwrite, and other kinds pass straight
// through. False means stopped, not mappable, or not saved, so the caller must not overwrite
// anything then. The copy's path goes to savedCopy if given, otherwise into the event log.
bool SyncPath::syncTransferPath(int kind, const QString& localRoot, const QString& localPath, const QString& svrRoot,
                                const QString& svrPath, quint64 /*fileSize*/, quint64 currentFileID,
                                QString* savedCopy) {
    // Whatever bSaveCopy says, the version a transfer replaces is kept: it may
    // be the side that lost a conflict, and nothing else holds it.
    QString copy;
    // Cleared before any early return, so a caller that reuses its string cannot take an old
    // copy's path for a new one.
    if (savedCopy) savedCopy->clear();
    if (kind == 1) {
        if (m_bStop) return false;
        if (svrPath.isEmpty() || svrRoot.isEmpty() || localRoot.isEmpty()) return true;
        m_fileID = currentFileID;
        const QString target = getLocalPathFromSvrPath(localRoot, svrRoot, svrPath);
        // The mapped name alone is not enough: the target must also pass the confinement test
        // against the local root before anything is read or copied there.
        if (target.isEmpty() || !SyncFs::isConfined(localRoot, target)) return false;
        // With no file at the target nothing gets replaced, so the transfer can go on without a
        // copy.
        if (!SyncFs::identify(target).exists) return true;
        if (!moveExistLocalPathToCache(target, true, &copy)) return false;
        if (savedCopy)
            *savedCopy = copy;
        else
            logReplacedCopy(target, copy);
        return true;
    }
    if (kind == 2) {
        if (m_bStop) return false;
        if (localRoot.isEmpty() || localPath.isEmpty() || svrRoot.isEmpty()) return true;
        const QString target = getSvrPathFromLocalPath(svrRoot, localRoot, localPath);
        if (target.isEmpty()) return false;
        m_fileID = currentFileID;
        // The return code and the pointer mean different things: an error code says the server
        // could not tell and stops the transfer, while KespNoError with a null pointer says there
        // is nothing to replace.
        std::shared_ptr<PathInfo> existing;
        // A file the pass did not see (beyond a cut listing) is looked for
        // too: nothing is replaced that could not be told.
        if (FindSvrFileBeyondListing(target, existing) != KespNoError) return false;
        if (!existing) return true;
        if (!moveExistSvrPathToCache(target, true, &copy)) return false;
        if (savedCopy)
            *savedCopy = copy;
        else
            logReplacedCopy(target, copy);
        return true;
    }
    return true;
}

// ----------------------------------------------------------------- renames

int SyncPath::renameLocal(const QString& path, const QString& newName) {
    const QString root = strLocalPath();
    // The new name must be a single component, so a rename cannot carry the item into another
    // folder, and the root of the pair is not renamed.
    if (!SyncFs::isSafeComponent(newName) || !SyncFs::isConfined(root, path) || path == root) return -1;
    const QString target = localParent(path) + QLatin1Char('/') + newName;
    // The move does not replace: if it reports an error, the item keeps its old name and the
    // caller gets -1.
    const int error = SyncFs::moveNoReplace(path, target);
    if (error != 0) {
        qCInfo(lcSync).noquote() << "rename refused:" << path << "->" << newName << "errno" << error;
        return -1;
    }
    return 0;
}

// Does the server call on the calling thread, either directly from renameServer or from the worker
// in renameProc. Zero means done, other values are the service's code.
int SyncPath::renameServerNow(const QString& path, const QString& newName, bool folder) {
    noteRefusal(QString());
    QString lockRet;
    const quint64 code =
        folder ? TransferApiUtil::EditFolder(path, newName, QStringLiteral(""), QStringLiteral(""))
               : TransferApiUtil::EditFile(path, newName, QStringLiteral(""), QStringLiteral(""), &lockRet);
    // A duplicated name is not counted as a failure. For a file rename answered with
    // KespDuplicatedName the method returns 0 and leaves m_bHasError alone, yet m_iTransferRet
    // still holds that code for callers who want to tell the difference.
    const bool failed = code != KespNoError && code != KespDuplicatedName;
    if (failed) {
        // Folders and files report differently: a failed folder rename leaves its code in
        // m_iTransferRet, while a failed file rename also leaves the lock text, which only
        // EditFile supplies. A folder rename that works leaves m_iTransferRet untouched.
        m_bHasError = true;
        if (folder)
            m_iTransferRet = int(code);
        else
            noteRefusal(lockRet);
    }
    if (!folder) m_iTransferRet = int(code);
    return failed ? int(code) : 0;
}

int SyncPath::renameServer(const QString& path, const QString& newName, bool folder, bool bShowProgressBar) {
    if (serverRelative(strSvrPath(), path).isNull() || newName.contains(QLatin1Char('/'))) return -1;
    if (!bShowProgressBar) return renameServerNow(path, newName, folder);
    // The map carries the request to the worker and the result back. It lives on this stack frame
    // and is passed by reference, so it may be read for "ReturnCode" only once the wait dialog has
    // returned.
    QVariantMap args{{QStringLiteral("RenamePath"), path},
                     {QStringLiteral("NewName"), newName},
                     {QStringLiteral("Type"), folder ? QStringLiteral("Folder") : QStringLiteral("File")}};
    FMLoopController::runUnderWaitDialog([this, &args](QThread* self) { renameProc(self, args); });
    return args.value(QStringLiteral("ReturnCode")).toInt();
}

void SyncPath::renameProc(QThread* self, QVariantMap& args) {
    LoopWork work(self);
    work.begin(K("editServerPath"));
    // Starts as cancelled, so a cancel that comes before the server call is reported as such and
    // not as a finished rename.
    int code = KespCancelled;
    if (!work.cancelled())
        code = renameServerNow(args.value(QStringLiteral("RenamePath")).toString(),
                               args.value(QStringLiteral("NewName")).toString(),
                               args.value(QStringLiteral("Type")).toString() == QLatin1String("Folder"));
    // Reached on the cancelled path as well, because renameServer reads its result from what is
    // put into args here.
    work.finish(args, code, KespCancelled);
}

int SyncPath::editFile(const QString& path, const QString& newFileName, bool bLocal, bool bShowProgressBar) {
    if (path.isEmpty() || newFileName.isEmpty() || m_bStop) {
        // Only a server rename records the refusal in m_iTransferRet; a refused local one is told
        // by the return value alone.
        if (!bLocal) m_iTransferRet = -1;
        return -1;
    }
    return bLocal ? renameLocal(path, newFileName) : renameServer(path, newFileName, false, bShowProgressBar);
}

int SyncPath::editFolder(const QString& path, const QString& newFolderName, bool bLocal, bool bShowProgressBar) {
    if (path.isEmpty() || newFolderName.isEmpty() || m_bStop) return -1;
    return bLocal ? renameLocal(path, newFolderName) : renameServer(path, newFolderName, true, bShowProgressBar);
}

// -------------------------------------------------------------- new folder

int SyncPath::createNewFodler(int kind, const QString& localRoot, const QString& localPath, const QString& svrRoot,
                              const QString& svrPath) {
    // Kind 4 creates the local twin of a server folder; any other kind creates the server twin of
    // a local folder. Returns 0 on success, -1 for a refusal or a local failure, and the service's
    // code when the server call fails.
    if (m_bStop) return -1;
    if (kind == 4) {
        if (svrRoot.isEmpty() || svrPath.isEmpty() || localRoot.isEmpty()) return -1;
        const QString local = getLocalPathFromSvrPath(localRoot, svrRoot, svrPath);
        if (local.isEmpty() || !SyncFs::isConfined(localRoot, local)) return -1;
        return SyncFs::makeFolders(localRoot, local) ? 0 : -1;
    }
    if (svrRoot.isEmpty() || localRoot.isEmpty() || localPath.isEmpty()) return -1;
    const QString server = getSvrPathFromLocalPath(svrRoot, localRoot, localPath);
    // The stop flag is looked at again just before the server call, so a stop that arrives during
    // the mapping still prevents the new folder.
    if (server.isEmpty() || m_bStop) return -1;
    const quint64 code = TransferApiUtil::AddFolder(server, QStringLiteral(""), QStringLiteral(""), true);
    if (code == KespNoError) return 0;
    // Only a failed server call is logged and marks the pass as failed; the -1 returns above leave
    // the pass state as it was.
    FMGlobalFunction::recordEventLogInfo(server + QLatin1Char(':') + TransferApiUtil::stringWithReturnCode(code));
    m_iTransferRet = int(code);
    m_bHasError = true;
    return int(code);
}

// ------------------------------------------------------------------ delete

bool SyncPath::syncDeletePath(const QString& localPath, const QStringList& delSvrPathArray, bool bLocal) {
    if (bLocal) {
        FMGlobalFunction::FMLog(QStringLiteral("syncDeletePath:") + localPath, QStringLiteral("syncDeletePath"));
        const QString root = strLocalPath();
        // The root of the pair is excluded by itself, since it would pass as a path of the pair
        // and the whole folder would go to the trash.
        if (localPath.isEmpty() || localPath == root || !SyncFs::isConfined(root, localPath)) return false;
        return vlm::trash::moveToTrash(localPath);
    }
    if (delSvrPathArray.isEmpty()) return false;
    // Every path is checked before the first is deleted. If two of three paths lie in the pair and
    // the third does not, none is deleted.
    const QString root = strSvrPath();
    for (const QString& path : delSvrPathArray)
        if (serverRelative(root, path).isEmpty()) return false;  // outside the pair, or the root itself
    QString lockRet;
    const quint64 code = TransferApiUtil::DeletePaths(delSvrPathArray, nullptr, true, &lockRet);
    if (code == KespNoError) return true;
    m_bHasError = true;
    logLockMessage(lockRet);
    return false;
}

// Removes an unfinished upload from the server together with the records that would let it resume.
// It passes false where the other deletions here pass true for the recycle bin.
bool SyncPath::deleteOwnServerPart(const QString& svrPart, const QString& localFile) {
    if (serverRelative(strSvrPath(), svrPart).isEmpty()) return false;
    QString lockRet;
    const quint64 code = TransferApiUtil::DeletePaths({svrPart}, nullptr, false, &lockRet);
    // On failure the ledger entry and the resume log stay, so they still match the part that
    // remains on the server.
    if (code != KespNoError) {
        FMGlobalFunction::FMLog(QStringLiteral("%1: %2").arg(svrPart).arg(code), QStringLiteral("deleteOwnServerPart"));
        m_bHasError = true;
        logLockMessage(lockRet);
        return false;
    }
    // The part's path is the file's path plus a five-character ending; cutting it off gives the
    // path under which the resume log is kept. A part name with an ending of another length would
    // lead to the wrong log.
    const QString svrFile = svrPart.chopped(5);
    PartLedger::DropServerPart(svrPart);
    ResumeTransferMan::DeleteLogData(svrFile, localFile, true);
    FMGlobalFunction::FMLog(QStringLiteral("deleted, no upload goes on from it: ") + svrPart,
                            QStringLiteral("deleteOwnServerPart"));
    return true;
}

// ----------------------------------------------------------- copy and move

bool SyncPath::pastPath(const QString& path, const QString& destinationFolder) {
    // Copies an item into a folder under its own name. Both ends must lie inside the local root,
    // the destination must already be a folder, and the root itself cannot be copied into its own
    // tree.
    const QString root = strLocalPath();
    if (path.isEmpty() || destinationFolder.isEmpty() || path == root) return false;
    if (!SyncFs::isConfined(root, path) || !SyncFs::isConfined(root, destinationFolder)) return false;
    if (!SyncFs::identify(destinationFolder).isDir) return false;
    return SyncFs::copyItem(path, destinationFolder + QLatin1Char('/') + localName(path));
}

bool SyncPath::cutPath(const QString& path, const QString& destinationFolder) {
    const QString root = strLocalPath();
    if (path.isEmpty() || destinationFolder.isEmpty() || path == root) return false;
    if (!SyncFs::isConfined(root, path) || !SyncFs::isConfined(root, destinationFolder)) return false;
    if (!SyncFs::identify(destinationFolder).isDir) return false;
    // Same checks as pastPath, but the item is moved, and a move that would replace something is
    // refused, which gives false.
    return SyncFs::moveNoReplace(path, destinationFolder + QLatin1Char('/') + localName(path)) == 0;
}

void SyncPath::pastPaths(const QStringList& sources, const QString& destinationPath, bool bLocal, bool bCut) {
    if (destinationPath.isEmpty() || sources.isEmpty()) return;
    // bLocal tells where the user's own paste did not happen: when false, the paths are local ones
    // and the server twins follow, and when true they are server paths and the local twins follow.
    if (!bLocal) {
        startPastSvrPaths(sources, destinationPath, bCut);
        return;
    }
    // Server items were pasted: each one's local twin follows into the
    // destination's twin. Sources outside the pair are not ours to touch.
    const QString localRoot = strLocalPath();
    const QString svrRoot = strSvrPath();
    const QString destination = getLocalPathFromSvrPath(localRoot, svrRoot, destinationPath);
    if (destination.isEmpty()) return;
    for (const QString& source : sources) {
        const QString twin = getLocalPathFromSvrPath(localRoot, svrRoot, source);
        // One source without a twin is skipped and the rest still go on, unlike the destination,
        // without which nothing can be done.
        if (twin.isEmpty()) continue;
        if (bCut)
            cutPath(twin, destination);
        else
            pastPath(twin, destination);
    }
}

void SyncPath::startPastSvrPaths(const QStringList& sources, const QString& destination, bool bCut) {
    QVariantMap args{{QStringLiteral("SourcePaths"), sources},
                     {QStringLiteral("Destination"), destination},
                     {QStringLiteral("IsCut"), bCut}};
    // The lambda takes the pointer by reference because it is assigned only after create()
    // returns; the worker needs its own QThread to talk to the progress controller.
    QThread* worker = nullptr;
    worker = QThread::create([this, &args, &worker] { moveItemsProc(worker, args); });
    ProgressBarController::shareProgressController().EnterProgressMode(worker);
    // The wait must come before the delete and before args is read: the worker writes into args,
    // which lives on this stack frame.
    worker->wait();
    delete worker;
    VLMMessagebox::InitWithMessage(QStringLiteral(""), args.value(QStringLiteral("LockRetKey")).toString(), 0);
}

void SyncPath::moveItemsProc(QThread* self, QVariantMap& args) {
    ProgressBarController& progress = ProgressBarController::shareProgressController();
    const QString destination = args.value(QStringLiteral("Destination")).toString();
    progress.SetProgressMessage(self, stringWithFormat(K("movingItems"), {destination}));
    if (!progress.IsCancelProgressModel(self)) {
        const QString localRoot = strLocalPath();
        const QString svrRoot = strSvrPath();
        const QString svrDestination = getSvrPathFromLocalPath(svrRoot, localRoot, destination);
        // An unknown destination folder has permission 0 from getSvrPathPermission, so the look-up
        // and the check for the right to add items are one test.
        if (!svrDestination.isEmpty() && getSvrPathPermission(svrDestination) >= kPermissionUploadAdd) {
            // Each source's twin is its own mapped path; sources outside the
            // pair wait for the next pass.
            PathInfoArray items;
            for (const QString& source : args.value(QStringLiteral("SourcePaths")).toStringList()) {
                const QString twin = getSvrPathFromLocalPath(svrRoot, localRoot, source);
                // The server root is no item to copy, so a source that maps to it is left out.
                if (twin.isEmpty() || twin.compare(svrRoot, Qt::CaseInsensitive) == 0) continue;
                std::shared_ptr<PathInfo> found;
                FindSvrPath(twin, found, false);
                if (found) items << found;
            }
            if (!items.isEmpty()) {
                QString lockRet;
                const quint64 code = TransferApiUtil::CopyPaths(items, svrDestination, progress.getProgressInfo(self),
                                                                args.value(QStringLiteral("IsCut")).toBool(), &lockRet);
                // Only the code for locked items passes its text on to the message box; other
                // failures leave "LockRetKey" unset.
                if (code == KespLockedItemCopyMove) args.insert(QStringLiteral("LockRetKey"), lockRet);
            }
        }
    }
    // Runs on every path, cancelled or refused ones too, so that the progress mode entered for
    // this worker is left again.
    progress.LeaveProgressModel(self);
}

bool SyncPath::cutSvrPath(const QString& svrPath, const QString& destinationPath) {
    noteRefusal(QString());
    if (svrPath.isEmpty() || destinationPath.isEmpty()) return false;
    const QString root = strSvrPath();
    // Both ends must lie below the server root, and neither may be the root itself.
    if (serverRelative(root, svrPath).isEmpty() || serverRelative(root, destinationPath).isEmpty()) return false;
    std::shared_ptr<PathInfo> found;
    FindSvrPath(svrPath, found, false);
    if (!found) return false;
    QString lockRet;
    // Only the parent of destinationPath is used, so the item keeps its name: moving a/x.txt to
    // b/y.txt puts it into b as x.txt. The true argument makes it a move rather than a copy.
    const quint64 code = TransferApiUtil::CopyPaths({found}, stringByDeletingSvrLastPathComponent(destinationPath),
                                                    nullptr, true, &lockRet);
    if (code != KespNoError) {
        qCInfo(lcSync).noquote() << "cutSvrPath-ErrorCopyPaths:" << destinationPath;
        noteRefusal(lockRet);
    }
    return code == KespNoError;
}

// --------------------------------------------------------------- the cache

QString SyncPath::cacheFolderName() {
    const QString name =
        FMGlobalFunction::folderNameText(QStringLiteral("NewSyncCachePath"), QStringLiteral("SyncCache_DeletedItem"));
    // A translated name without the marker is not used, and the fixed name takes its place, so the
    // folder always carries "_DeletedItem".
    return name.contains(kCacheMarker) ? name : QStringLiteral("SyncCache_DeletedItem");
}

QString SyncPath::cacheHistorySuffix() {
    const QString suffix = LoadString::GetValueByKey(QStringLiteral("SyncCacheHistory"), QStringLiteral(""));
    // The suffix ends a folder name: it must keep that name a single name.
    if (!suffix.contains(kHistoryMarker) || suffix.contains(QLatin1Char('/')) || suffix.contains(QChar(0)))
        return kHistoryMarker;
    return suffix;
}

QString SyncPath::historyFolderName(const QDateTime& when) {
    // The name stops at the hour, so copies saved at 14:05 and 14:50 of one day share a folder,
    // while one saved at 15:00 gets the next. That is why the callers have to clear away an
    // earlier copy of the same item.
    return when.toString(QStringLiteral("MM-dd-yyyy-HH")) + cacheHistorySuffix();
}

// Mirrors the item's place below the cache folder: with root /L, /L/a/b.txt becomes
// /L/SyncCache_DeletedItem/a/b.txt under the fallback name. The root itself gives the cache
// folder, which deleteSyncCachePath relies on. Empty means the path is not in the pair.
QString SyncPath::getSyncCachePath(const QString& path, bool bLocal) const {
    if (path.isEmpty()) return QStringLiteral("");
    if (bLocal) {
        const QString root = strLocalPath();
        const QString relative = localRelative(root, path);
        if (root.isEmpty() || relative.isNull()) return QStringLiteral("");
        return SyncFs::joinPath(SyncFs::joinPath(root, cacheFolderName()), relative);
    }
    const QString root = strSvrPath();
    const QString relative = serverRelative(root, path);
    if (root.isEmpty() || relative.isNull()) return QStringLiteral("");
    const QString cacheRoot = stringByAppendingSvrPathComponent(root, cacheFolderName());
    return relative.isEmpty() ? cacheRoot : stringByAppendingSvrPathComponent(cacheRoot, relative);
}

int SyncPath::createSyncCachePath(const QString& path, bool bLocal) {
    if (path.isEmpty()) return -1;
    if (bLocal) {
        const QString root = strLocalPath();
        // The cache lives inside the pair, never at its root or outside it.
        const QString relative = localRelative(root, path);
        if (relative.isNull() || relative.isEmpty()) return -1;
        return SyncFs::makeFolders(root, path) ? 0 : -1;
    }
    if (serverRelative(strSvrPath(), path).isEmpty()) return -1;
    // Server codes are passed on as they are, so callers have to compare with success rather than
    // look for -1.
    return int(FMGlobalFunction::createServerDir(path, true));
}

int SyncPath::deleteSyncCachePath(bool bLocal) {
    if (bLocal) {
        const QString cacheRoot = getSyncCachePath(strLocalPath(), true);
        if (cacheRoot.isEmpty() || !SyncFs::isConfined(strLocalPath(), cacheRoot)) return -1;
        // A cache that does not exist counts as deleted, here and on the server side below.
        if (!SyncFs::identify(cacheRoot).exists) return 0;
        return vlm::trash::moveToTrash(cacheRoot) ? 0 : -1;
    }
    const QString cacheRoot = getSyncCachePath(strSvrPath(), false);
    if (cacheRoot.isEmpty()) return -1;
    std::shared_ptr<PathInfo> found;
    FindSvrPath(cacheRoot, found, false);
    if (!found) return 0;
    // To the recycle bin whatever the user's delete setting says: the cache
    // is the last copy of what the sync replaced.
    QString lockRet;
    const quint64 code = TransferApiUtil::DeletePaths({cacheRoot}, nullptr, true, &lockRet);
    if (code == KespLockedItemDelete) logLockMessage(lockRet);
    return int(code);
}

// Finds and clears the place for a local copy: for /L/a/b.txt it is the hour's folder beside the
// mirrored b.txt, with b.txt inside. The folder exists when this returns a path, and nothing
// stands at that path any more. Empty means no copy may be made.
QString SyncPath::localCacheCopyPlace(const QString& localPath) {
    const QString place = getSyncCachePath(localPath, true);
    if (place.isEmpty()) return QStringLiteral("");
    const QString history = localParent(place) + QLatin1Char('/') + historyFolderName(SyncClock::now());
    if (createSyncCachePath(history, true) != 0) return QStringLiteral("");
    const QString copy = history + QLatin1Char('/') + localName(localPath);

    // An item saved flat by the older layout goes to the trash (it would
    // shadow the history folders in the restore window).
    const SyncFs::Identity flat = SyncFs::identify(place);
    const SyncFs::Identity item = SyncFs::identify(localPath);
    // Only an old item of the same type is removed: a folder at this place may be the mirrored
    // folder that holds history folders, and it must survive when the item is a file. Failure here
    // is only logged, because the new copy goes elsewhere.
    if (flat.exists && flat.isDir == item.isDir && !vlm::trash::moveToTrash(place))
        qCInfo(lcSync).noquote() << "an older cache item stays:" << place;
    // The copy saved earlier this hour goes to the trash, never for good.
    if (SyncFs::identify(copy).exists && !vlm::trash::moveToTrash(copy)) return QStringLiteral("");
    return copy;
}

// Copies rather than moves: the item stays in place for the transfer to replace. With
// bSupportCache false it returns true without a copy, and copyPath is filled only after the copy
// has worked.
bool SyncPath::moveExistLocalPathToCache(const QString& localPath, bool bSupportCache, QString* copyPath) {
    if (localPath.isEmpty()) return false;
    if (!bSupportCache) return true;
    const QString root = strLocalPath();
    if (!SyncFs::identify(localPath).exists || localPath == root || !SyncFs::isConfined(root, localPath)) return false;
    const QString copy = localCacheCopyPlace(localPath);
    if (copy.isEmpty() || !SyncFs::copyItem(localPath, copy)) return false;
    qCInfo(lcSync).noquote() << "create local cache:" + copy;
    if (copyPath) *copyPath = copy;
    return true;
}

bool SyncPath::keepDownloadInCache(const QString& localPath) {
    const QString root = strLocalPath();
    // The finished download waits in a part file beside the changed local file. That part goes
    // into the cache under the local file's name, and the local file itself is left untouched.
    const QString part = ResumeTransferMan::DownloadPartOf(localPath);
    if (localPath.isEmpty() || localPath == root || !SyncFs::isConfined(root, part) || !SyncFs::identify(part).isFile)
        return false;
    const QString copy = localCacheCopyPlace(localPath);
    if (copy.isEmpty() || SyncFs::moveNoReplace(part, copy) != 0) {
        qCInfo(lcSync).noquote() << "the download of" << localPath << "stays in" << part;
        return false;
    }
    // The part's record is dropped only after the move; had the move failed, the part would still
    // be in place and the record still needed.
    ResumeTransferMan::ForgetDownloadPart(part);
    FMGlobalFunction::recordEventLogInfo(stringWithFormat(
        LoadString::GetValueByKey(
            QStringLiteral("SyncKeptChangedLocalFile"),
            QStringLiteral("%@ changed while its server version was downloaded: it was kept as it is, and the "
                           "downloaded version is in %@.")),
        {localPath, copy}));
    return true;
}

bool SyncPath::moveExistSvrPathToCache(const QString& svrPath, bool bSupportCache, QString* copyPath) {
    if (svrPath.isEmpty()) return false;
    if (!bSupportCache) return true;
    // The mirrored place serves only to find the parent: for a/b.txt the copy goes to the hour's
    // folder inside the cache's a, under the name b.txt.
    const QString place = getSyncCachePath(svrPath, false);
    if (place.isEmpty() || svrPath.compare(strSvrPath(), Qt::CaseInsensitive) == 0) return false;
    const QString history = stringByAppendingSvrPathComponent(stringByDeletingSvrLastPathComponent(place),
                                                              historyFolderName(SyncClock::now()));
    const quint64 made = FMGlobalFunction::createServerDir(history, true);
    if (made != KespNoError) {
        const QString line = history + QStringLiteral(": ") + TransferApiUtil::stringWithReturnCode(made);
        FMGlobalFunction::recordEventLogInfo(line);
        FMGlobalFunction::FMLog(line, QStringLiteral("moveExistSvrPathToCache"));
        return false;
    }
    std::shared_ptr<PathInfo> item;
    FindSvrPath(svrPath, item, false);
    if (!item) return false;
    qCInfo(lcSync).noquote() << "create svr cache path:" + history;
    const QString name = svrLastPathComponent(svrPath);
    const QString copy = stringByAppendingSvrPathComponent(history, name);
    // Read once, so that the look-up, the copy and the bookkeeping below all follow the same mode.
    const bool held = holdsCacheListings();
    if (held) {
        // A copy made earlier while held is not in the tree: the folder is
        // listed by the look-up below, so that the copy can make way.
        std::unique_lock<std::mutex> guard(m_cacheMutex);
        const auto folder = m_unlistedCopies.find(history);
        if (folder != m_unlistedCopies.end() && folder->contains(name.toCaseFolded())) {
            // The whole folder entry goes, not just this name, because a fresh listing will show
            // the other copies too. The lock is given up before the tree is called, so the tree
            // does not run under m_cacheMutex.
            m_unlistedCopies.erase(folder);
            guard.unlock();
            tree().resetInitStatus(history);
        }
    }
    QString lockRet;
    std::shared_ptr<PathInfo> earlier;
    FindSvrPath(copy, earlier, false);
    // If the earlier copy cannot be deleted, no new one is made and false comes back, which makes
    // syncTransferPath hold back the transfer.
    if (earlier) {
        // The copy saved earlier this hour makes way, into the recycle bin.
        if (TransferApiUtil::DeletePaths({copy}, nullptr, true, &lockRet) != KespNoError) {
            logLockMessage(lockRet);
            return false;
        }
    }
    // While held, the copy is made without listing the history folder each time; the tree does not
    // know it, so its name is noted below.
    const quint64 code = held ? vlm::copyPathsWithoutListing({item}, history, &lockRet)
                              : TransferApiUtil::CopyPaths({item}, history, nullptr, false, &lockRet);
    if (code != KespNoError) {
        qCInfo(lcSync).noquote() << "moveExistSvrPathToCache-ErrorCopyPaths:" << svrPath;
        logLockMessage(lockRet);
        return false;
    }
    if (held) {
        std::lock_guard<std::mutex> guard(m_cacheMutex);
        // Noted only after a successful copy, and case-folded so that the next look-up matches
        // however the name is written.
        m_unlistedCopies[history].insert(name.toCaseFolded());
    }
    if (copyPath) *copyPath = copy;
    return true;
}

void SyncPath::holdCacheListings() {
    std::lock_guard<std::mutex> guard(m_cacheMutex);
    // Ties the mode to the calling thread: copies made by other threads in the meantime still list
    // their folders. Call it and make the copies on the same thread, and end with
    // releaseCacheListings.
    m_cacheHolder = std::this_thread::get_id();
}

void SyncPath::releaseCacheListings() {
    QHash<QString, QSet<QString>> copied;
    {
        std::lock_guard<std::mutex> guard(m_cacheMutex);
        // The notes are swapped out under the lock and worked through after it, so the tree is
        // reset without holding m_cacheMutex. Each noted folder is reset once, however many copies
        // went into it, and gets listed afresh when next needed.
        copied.swap(m_unlistedCopies);
        m_cacheHolder = std::thread::id();
    }
    for (auto folder = copied.cbegin(); folder != copied.cend(); ++folder) tree().resetInitStatus(folder.key());
}

bool SyncPath::holdsCacheListings() const {
    std::lock_guard<std::mutex> guard(m_cacheMutex);
    // A default-made thread id stands for "nobody holds".
    return m_cacheHolder != std::thread::id() && m_cacheHolder == std::this_thread::get_id();
}

// Brings a cache folder with the older name over to the present one, on each side whose root is
// given. Nothing happens if the two names are equal or the old one is not a usable single name.
void SyncPath::RenameOldCacheName(const QString& localRoot, const QString& svrRoot) {
    const QString oldName = LoadString::GetValueByKey(QStringLiteral("SyncOldCachePath"), QStringLiteral(""));
    const QString newName = cacheFolderName();
    if (!SyncFs::isSafeComponent(oldName) || oldName == newName) return;
    if (!localRoot.isEmpty()) {
        const QString old = localRoot + QLatin1Char('/') + oldName;
        const SyncFs::Identity found = SyncFs::identify(old);
        // A folder that already has the new name is not replaced; the old one then stays beside
        // it.
        if (found.isDir) SyncFs::moveNoReplace(old, localRoot + QLatin1Char('/') + newName);
    }
    if (!svrRoot.isEmpty()) {
        const QString old = stringByAppendingSvrPathComponent(svrRoot, oldName);
        if (IsPathExist(old, false)) TransferApiUtil::EditFolder(old, newName, QStringLiteral(""), QStringLiteral(""));
    }
}

// ---------------------------------------------------------- server look-ups

float SyncPath::getSvrPathPermission(const QString& svrPath) {
    if (svrPath.isEmpty()) return 0;
    std::shared_ptr<PathInfo> found;
    FindSvrPath(svrPath, found, false);
    return found ? found->permissionID() : 0;
}

quint64 SyncPath::FindSvrPath(const QString& svrPath, std::shared_ptr<PathInfo>& outPathInfo, bool isShowProgress) {
    // Cleared first, so a failed look-up cannot leave an earlier item in the caller's pointer.
    // Several callers here ignore the code and test only that pointer.
    outPathInfo.reset();
    if (svrPath.isEmpty()) return 0;
    return tree().FindPath(svrPath, outPathInfo, isShowProgress);
}

// Looks in the tree first and asks the service only if the folder's listing was cut, since a
// complete listing already proves the file absent. KespNoError with a null item means "no such
// file"; any other code means the question stays open.
quint64 SyncPath::FindSvrFileBeyondListing(const QString& svrPath, std::shared_ptr<PathInfo>& outPathInfo) {
    const quint64 found = FindSvrPath(svrPath, outPathInfo, false);
    const QString folder = stringByDeletingSvrLastPathComponent(svrPath);
    if (found != KespNoError || outPathInfo || svrPath.isEmpty() || vlm::listing::cutAt(folder) == 0) return found;
    const QString key = svrPath.toCaseFolded();
    {
        std::lock_guard<std::mutex> guard(m_cacheMutex);
        // The service has already said in this pass that it holds no such file, so it is not asked
        // again. The key is case-folded, like the server path comparison.
        if (m_noFileBeyondListing.contains(key)) return KespNoError;
    }
    FileDetailInfo detail;
    bool noFile = false;
    const quint64 code = TransferApiUtil::GetFileDetailInfo(svrPath, &detail, &noFile);
    // Only the service's own answer says it holds no file of that path
    // (nothing, or a folder, which no upload replaces): a reply that could
    // not be read shares its code and tells nothing.
    if (noFile) {
        std::lock_guard<std::mutex> guard(m_cacheMutex);
        m_noFileBeyondListing.insert(key);
        return KespNoError;
    }
    // Errors are returned but not remembered, so the next call asks again.
    if (code != KespNoError) return code;
    // A reply without the file's id or size tells nothing to compare with.
    if (!detail.pathSizeKnown()) return KespServerFileSizeUnknown;
    if (detail.pathID() == 0) return KespUnexpectedReply;
    auto item = std::make_shared<PathInfo>();
    // The name from the service is preferred, as its case may differ from the path asked for; the
    // requested name fills in when the reply has none.
    item->setPath(stringByAppendingSvrPathComponent(
        folder, detail.pathName().isEmpty() ? svrLastPathComponent(svrPath) : detail.pathName()));
    item->setName(svrLastPathComponent(item->path()));
    item->setBFolder(false);
    item->setIPathID(detail.pathID());
    item->setISize(detail.pathSize());
    item->setModifyTime(detail.modifyDate());
    item->setCreatedTime(detail.createDate());
    item->setPermissionID(detail.permission());
    item->setICreateID(detail.creatorID());
    tree().AddPath(item, false);
    // Looked up again after adding, so the caller gets the item the tree holds; the item built
    // here is the fallback if the tree does not return one.
    FindSvrPath(svrPath, outPathInfo, false);
    if (!outPathInfo) outPathInfo = item;
    return KespNoError;
}

bool SyncPath::IsPathExist(const QString& svrPath, bool /*isShowProgress*/) {
    if (svrPath.isEmpty()) return false;
    return tree().IsPathExist(svrPath);
}

// --------------------------------------------------------- same-item test

bool SyncPath::isLocalFileSame(const QString& localPath, const QDateTime& date, quint64 fileSize) {
    if (localPath.isEmpty()) return false;
    return isLocalFileSame(SyncFs::identify(localPath), date, fileSize);
}

bool SyncPath::isLocalFileSame(const SyncFs::Identity& item, const QDateTime& date, quint64 fileSize) {
    // A missing item is never the same. checkFileSame answers 0 for a match of date and size,
    // hence the comparison with zero.
    return item.exists && FMGlobalFunction::checkFileSame(date, fileSize, item.modifyDate(), item.size) == 0;
}

}  // namespace foldersync
