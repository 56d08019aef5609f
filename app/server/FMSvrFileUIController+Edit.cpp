// Opening server items from the pane: a folder is shown (and refreshed when
// its listing is old), a file is opened through its copy in the local cache.
#include "server/EditFileConflict.h"
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "server/ManageFileLockList.h"
#include "server/MonitorOpenFileCachePath.h"
#include "server/ServerCachePath.h"
#include "server/ServerLog.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"
#include "shell/FileManagerAppDelegate.h"
#include "shell/UnsavableNames.h"

#include <ManageDebugLog.h>
#include <NSString+ServerPath.h>
#include <PathDetailInfo.h>
#include <PathTreeController.h>
#include <Presenter.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>
#include <VLMSetting.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <cstdlib>
#include <limits>

#include <sys/stat.h>

namespace server {

namespace {

// Turns a double click in the server pane into an opened folder or file. doubleClickAction picks
// the row, brings a folder's locks and old listing up to date, then calls openByRowIndex, which
// moves the pane into a folder or passes a file to checkCacheFile. There the date recorded for the
// cached copy, the copy itself and the server's record decide between opening, downloading and
// asking the user. Results of runListing callbacks are read right after the call, so the callback
// must have finished when it returns. History and current directory change under Locker, while
// listings run outside it.
const QString kFMRoot = QStringLiteral("FMRoot");

PathTreeController& tree() { return TransferApiUtil::sharePathTreeController(); }

// Kinds of file that run code rather than show a document: never handed to
// the opener.
bool isProgramFile(const QString& path) {
    struct stat st {};
    // One execute bit for owner, group or others is enough: mode 0744 counts, 0644 goes on to the
    // type check. When stat fails, the type check alone decides.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & 0111)) return true;
    static const QStringList programs = {
        QStringLiteral("application/x-desktop"), QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-sharedlib"), QStringLiteral("application/x-shellscript")};
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    // inherits also matches types derived from the listed ones, so a script type whose parent is
    // application/x-shellscript is caught without being listed.
    for (const QString& program : programs)
        if (type.inherits(program)) return true;
    return false;
}

// Gives no result back: a program file is only logged, and without an installed presenter nothing
// happens. checkCacheFile goes on to its lock step either way.
void openCopy(const QString& path) {
    if (isProgramFile(path)) {
        qCInfo(lcServer).noquote() << "not opened, a program file:" << path;
        return;
    }
    if (Presenter* presenter = Presenter::installed()) presenter->openLocalFile(path);
}

// The stored text is trimmed before parsing, so " 900 " gives 900, while empty or non-numeric text
// gives the fallback. The fallback must itself be a number, since toInt turns anything else into
// 0.
int intSetting(const char* key, const char* fallback) {
    bool ok = false;
    const int value =
        VLMSetting::GetSettingValueForKey(QString::fromLatin1(key), QString::fromLatin1(fallback)).trimmed().toInt(&ok);
    return ok ? value : QString::fromLatin1(fallback).toInt();
}

// The transfer is handed the folder of the cache path, not the file path, and that folder is
// created before the transfer is started.
void queueDownload(const QString& serverPath, const QString& cachePath) {
    const QString folder = QFileInfo(cachePath).absolutePath();
    QDir().mkpath(folder);
    FMTransferController::shareTransferController().doDownloadFile(kTransferDownload, kTransferOpen, folder, serverPath,
                                                                   QStringLiteral(""), false);
}

}  // namespace

void FMSvrFileUIController::doubleClickAction() {
    const int clicked = clickedRow();
    // The clicked row is used up before any early return, so a later call without a new click
    // stops at the range check instead of acting on an old row.
    setClickedRow(-1);
    if (FileManagerAppDelegate* app = FMLogonController::delegate()) app->setForcusWndType(1);
    if (!FMLogonController::isLogon()) {
        FMGlobalFunction::FMLog(QStringLiteral("Not log on"),
                                QStringLiteral("FMSvrFileUIController:doubleClickAction"));
        FMSvrFileUIConfiguration::setIsJustShowFileList(false);
        FMSvrFileUIConfiguration::setLogPath(kFMRoot);
        FMFileUIConfiguration::setLogPath(kFMRoot);
        startInitSvrOutlineView(false);
        return;
    }
    if (clicked < 0 || clicked >= numberOfRows()) {
        FMGlobalFunction::FMLog(QStringLiteral("Error click row"),
                                QStringLiteral("FMSvrFileUIController:doubleClickAction"));
        return;
    }
    if (isUIReloading()) {
        FMGlobalFunction::FMLog(QStringLiteral("isUIReloading"),
                                QStringLiteral("FMSvrFileUIController:doubleClickAction"));
        return;
    }
    int row = clicked;
    const QList<int> selected = selectedRows();
    // A click inside a selection opens the selection's first entry: with rows 2 and 5 listed in
    // that order, a double click on 5 opens 2. A click outside it opens the clicked row.
    if (selected.contains(clicked)) row = selected.first();
    if (const auto node = nodeAtRow(row)) {
        const QString path = node->filePath();
        if (!node->isLeaf()) {
            // Both calls come before openByRowIndex binds the folder's rows, so that the marks and
            // listing it shows can already be the fresh ones.
            loadLocksOf(*node);
            checkNeedToRefesh(path);
        }
    }
    openByRowIndex(row);
    setIsUIReloading(false);
}

// Returns true only when a lock list was requested; outlineViewItemDidExpand uses that to redraw
// icons on rows already bound. Files, and folders where the user may not add uploads, are skipped,
// as is a shared list that is not this namespace's type.
bool FMSvrFileUIController::loadLocksOf(const FileAttributeNode& folder) {
    if (folder.isLeaf() || folder.permission() < kPermissionUploadAdd) return false;
    auto* locks = dynamic_cast<ManageFileLockList*>(&::ManageFileLockList::shareManageFileLockList());
    const QString path = folder.filePath();
    if (!locks || !locks->needToGetLockList(path)) return false;
    runListing([&] { locks->refeshLockList(path, QStringLiteral("false"), false); });
    return true;
}

void FMSvrFileUIController::openByRowIndex(int row) {
    if (!FMLogonController::isLogon()) {
        FMGlobalFunction::FMLog(QStringLiteral("not log on"), QStringLiteral("FMSvrFileUIController:openByRowIndex"));
        return;
    }
    const auto node = nodeAtRow(row);
    if (!node) return;
    const QString path = node->filePath();
    showPathPermission(path);
    if (node->isLeaf()) {
        // Each name of the path becomes a name in the cache, and the copy
        // comes by download: a name a download refuses (none the service
        // can have given, no local name, a control character, over 255
        // bytes) is refused here by name as well, not queued to fail.
        const QString refused = UnsavableNames::refusedNameOf(path);
        // A null cache path stands for both failures, a refused name and a path with no place in
        // the cache. The message below then names the refused part, or the node itself in the
        // second case.
        const QString cachePath = refused.isNull() ? cachePathOfServerPath(path) : QString();
        if (cachePath.isNull()) {
            ManageDebugLog::shareManageDebugLog().AddLog(
                QStringLiteral("FMSvrFileUIController:openByRowIndex - no cache path for %1").arg(path));
            UnsavableNames::showNamesCannotBeSaved({refused.isNull() ? node->name() : refused});
        } else {
            checkCacheFile(path, cachePath);
        }
    } else {
        showShareTable(false);
        {
            Locker guard(*this);
            // The directory being left must be stored before m_currentDirectory changes. Opening
            // /A/B from /A adds /A to the back log and empties the forward log, as a new step ends
            // the old forward path.
            m_backLogArray << m_currentDirectory;
            m_forwardLogArray.clear();
            m_parentNode = node;
        }
        setSegments(true, false);
        // Listed between the two locked blocks, not inside one, so the lock is free while the wait
        // dialog is up. Until the second block runs, m_parentNode is already the new folder but
        // m_currentDirectory still the old one.
        m_manager->addCurChildItemsWithLoop(node);
        {
            Locker guard(*this);
            m_currentContents = node->children() ? *node->children() : FileAttributeNodes();
            node->setChildCount(quint64(m_currentContents.size()));
            m_currentDirectory = path;
        }
        bindCurrent();
        refreshPathMenu();
    }
    removeAllSelections();
    refreshActionMenu();
}

void FMSvrFileUIController::checkCacheFile(const QString& serverPath, const QString& cachePath) {
    if (!FMGlobalFunction::IsPathExistEx(cachePath)) {
        queueDownload(serverPath, cachePath);
        return;
    }
    // The server's record first, so that the comparison below sees it.
    runListing([&] {
        FileDetailInfo detail;
        // On failure the tree keeps the record it had, and the comparison below works with that.
        if (TransferApiUtil::GetFileDetailInfo(serverPath, &detail) != KespNoError) return;
        PathInfo fresh;
        fresh.setBFolder(false);
        fresh.setCreatedTime(detail.createDate());
        fresh.setIFiles(0);
        fresh.setIFolders(0);
        fresh.setIPathID(detail.pathID());
        fresh.setPermissionID(detail.permission());
        fresh.setISize(detail.pathSize());
        fresh.setModifyTime(detail.modifyDate());
        fresh.setPath(serverPath);
        fresh.setICreateID(detail.creatorID());
        tree().updatePathInfo(fresh);
    });
    std::shared_ptr<PathInfo> info;
    runListing([&] {
        if (tree().FindPath(serverPath, info, false) != KespNoError) info = nullptr;
    });
    const QDateTime localTime = MonitorOpenFileCachePath::modificationDate(cachePath);
    const quint64 localSize = quint64(QFileInfo(cachePath).size());
    // 0 means the copy counts as equal to the server file. It is also the value when no record was
    // found, so the cached copy is then opened rather than replaced.
    const int same =
        info ? FMGlobalFunction::checkFileSame(info->modifyTime(), info->iSize(), localTime, localSize) : 0;
    const QDateTime agreed = ::ManageSyncTask::shareManageSyncTask().getOpenRemoteFileModifyDate(cachePath, true);
    const bool untouched = isLocalFileSame(cachePath, agreed);
    if (!agreed.isValid() && same == 0) {
        // A copy without a row (its database made anew) that matches the
        // server file: recorded again and opened as a copy in step.
        ::ManageSyncTask::shareManageSyncTask().addOpenRemoteFileCahcePathToDB(cachePath, localTime, serverPath,
                                                                               info ? info->modifyTime() : localTime);
    } else if (agreed.isValid() && untouched && same == 1) {
        // Replacing the copy without asking needs all three: a recorded date, a local date still
        // matching it, and a result of 1. If the copy was recorded at 10:00 and saved again at
        // 10:30, it is not untouched and the user is asked.
        queueDownload(serverPath, cachePath);
        return;
    }
    if (same == 0) {
        openCopy(cachePath);
        std::shared_ptr<PathInfo> again;
        runListing([&] {
            if (tree().FindPath(serverPath, again, false) != KespNoError) again = nullptr;
        });
        // Looked up afresh after opening; the lock list is updated only for users who may upload,
        // the same threshold loadLocksOf applies.
        if (again && again->permissionID() >= kPermissionUploadAdd)
            ::ManageFileLockList::shareManageFileLockList().updateAfterUploading(cachePath, serverPath);
        return;
    }
    // Changed on both sides, or a copy without a row that differs: the user
    // chooses; nothing is opened from here.
    switch (runEditFileConflict(info ? info->modifyTime() : QDateTime(), localTime)) {
        case kConflictTakeServer:
            queueDownload(serverPath, cachePath);
            break;
        case kConflictKeepLocal:
            // The upload takes a destination folder, so /A/b.txt is sent to /A.
            FMTransferController::shareTransferController().doUploadFile(
                kTransferUpload, kTransferOpen, cachePath, stringByDeletingSvrLastPathComponent(serverPath),
                QStringLiteral(""), QStringLiteral(""), localSize, false);
            break;
        case kConflictReveal:
            if (Presenter* presenter = Presenter::installed()) presenter->revealLocalFile(cachePath);
            break;
        default:
            break;
    }
}

// Compares dates only, neither size nor content. An empty path never counts as the same.
bool FMSvrFileUIController::isLocalFileSame(const QString& localPath, const QDateTime& oldModifyDate) {
    if (localPath.isEmpty()) return false;
    return isSameTime(oldModifyDate, MonitorOpenFileCachePath::modificationDate(localPath));
}

void FMSvrFileUIController::checkNeedToRefesh(const QString& folderPath) {
    if (tree().IsRootPath(folderPath) || FMGlobalFunction::IsSupportCachedList() ||
        ::ManageSyncTask::shareManageSyncTask().IsSyncRunning(folderPath, false))
        return;
    std::shared_ptr<PathInfo> info;
    quint64 code = KespNoError;
    runListing([&] { code = tree().FindPath(folderPath, info, false); });
    if (code != KespNoError || !info || !info->isFolder()) return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime last = info->lastRefreshDate();
    // The absolute difference lets a refresh date ahead of the clock age too, and a folder never
    // refreshed gets the largest age, so it passes the limit.
    const qint64 age = last.isValid() ? std::llabs(last.secsTo(now)) : std::numeric_limits<qint64>::max();
    // In seconds: with 1800, a listing from 12:00 is left alone at 12:30 exactly, and at 12:31
    // (1860) the server is asked.
    if (age <= intSetting("AutoRefreshTime", "1800")) return;
    FolderDetailInfo detail;
    runListing([&] { code = TransferApiUtil::GetFolderDetailInfo(folderPath, 0, &detail); });
    if (code != KespNoError) return;
    if (info->modifyTime() != detail.modifyDate()) {
        // The flag is raised only for the length of this refresh.
        setBClickSvrPath(true);
        autoRefreshPath(folderPath);
        setBClickSvrPath(false);
    } else {
        // Same date on the server: no new listing is fetched, only the record's refresh date moves
        // to now. A failed query returns earlier and leaves that date as it was.
        info->setLastRefreshDate(now);
    }
}

// The refresh path is set only while the manager works and is emptied afterwards, the same bracket
// outlineViewItemDidExpand puts around its listing.
void FMSvrFileUIController::autoRefreshPath(const QString& folderPath) {
    setRefreshPath(folderPath);
    // Under the manager's own wait dialog.
    m_manager->refreshItems(folderPath);
    setRefreshPath(QStringLiteral(""));
}

}  // namespace server
