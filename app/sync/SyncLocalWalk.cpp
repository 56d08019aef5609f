// The local walk of a pass, the local deletions and their skip test, and
// the one question before a pass's deletions.
#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "shell/LocalFs.h"
#include "shell/OptionsMan.h"
#include "sync/SyncClock.h"
#include "sync/SyncFolderWalker.h"
#include "sync/SyncLocalNames.h"
#include "sync/SyncLog.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"
#include "sync/SyncUploadMarks.h"

#include <ListingCut.h>
#include <LoadString.h>
#include <NSString+ServerPath.h>
#include <OwnParts.h>
#include <PartLedger.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ResumeTransferMan.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMMessagebox.h>
#include <VLMSetting.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace foldersync {

namespace {

// The names of a folder as the file system holds them (hidden ones too):
// nullopt with the errno when it cannot be read.
std::optional<QStringList> rawNames(const QString& folder, int* error) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        *error = errno;
        return std::nullopt;
    }
    QStringList names;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QStringLiteral(".") && name != QStringLiteral("..")) names << name;
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0) {
        *error = readError;
        return std::nullopt;
    }
    return names;
}

// Not a regular file or folder (links, devices, sockets, pipes), "/dev", or
// a folder on another device than the root's.
bool systemItem(const QString& localPath, const SyncFs::Identity& item, quint64 rootDev) {
    if (!item.exists) return true;
    if (item.isLink || (!item.isDir && !item.isFile)) return true;
    if (item.isDir && localPath.compare(QStringLiteral("/dev"), Qt::CaseInsensitive) == 0) return true;
    // A folder on another device (a mount below the root) is not walked.
    return item.isDir && item.dev != rootDev;
}

// A listing in the byte order of its names (each name's bytes made once).
void sortByBytes(QList<LocalFs::Entry>& entries) {
    std::vector<std::pair<QByteArray, qsizetype>> keys;
    keys.reserve(std::size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) keys.emplace_back(entries.at(i).name.toUtf8(), i);
    std::sort(keys.begin(), keys.end());
    QList<LocalFs::Entry> sorted;
    sorted.reserve(entries.size());
    for (const auto& key : keys) sorted << std::move(entries[key.second]);
    entries = std::move(sorted);
}

// A file modified within the last 2 s: still being written.
bool beingWritten(const SyncFs::Identity& item) {
    if (!item.exists || item.isDir) return false;
    const qint64 ageMs = SyncClock::nowMSecs() - item.mtimeNs / 1000000;
    return ageMs >= 0 && ageMs < 2000;
}

}  // namespace

// ----------------------------------------------------------- skip tests

bool SyncTask::isHidePath(const QString& localPath) const {
    // Only the part below the root counts: a root that itself lies below a
    // dot folder is synchronised like any other.
    const QString relative = SyncFs::relativePath(pTaskInfo().localPath(), localPath, Qt::CaseSensitive);
    if (relative.isNull()) return localName(localPath).startsWith(QLatin1Char('.'));
    // A part that begins with ".": at the start or after a "/".
    return relative.startsWith(QLatin1Char('.')) || relative.contains(QStringLiteral("/."));
}

bool SyncTask::isSystemPath(const QString& localPath) const {
    return systemItem(localPath, SyncFs::identify(localPath), SyncFs::identify(pTaskInfo().localPath()).dev);
}

bool SyncTask::isPasteboardData(const QString& localPath) const { return beingWritten(SyncFs::identify(localPath)); }

bool SyncTask::isFilterPath(const QString& localPath, bool bFolder) {
    const SyncTaskInfo info = pTaskInfo();
    const QString filter = bFolder ? info.folderFilter() : info.fileFilter();
    if (filter.isEmpty() || !FMGlobalFunction::RegexFun(localPath, filter.split(QLatin1Char('|')), bFolder))
        return false;
    // The rows of filtered items stay: their server items are not deleted.
    if (bFolder)
        FMManagerSQLite::updateCompareNumber(m_db.get(), taskName(), localPath, qint64(compareNumber()), true);
    else
        FMManagerSQLite::updateCurrentPathCompareNumber(m_db.get(), taskName(), localPath, qint64(compareNumber()),
                                                        true);
    return true;
}

bool SyncTask::isAllowSyncLocalByPermission(const QString& localPath, bool bFolder) {
    return isAllowSyncLocalByPermission(localPath, bFolder, SyncFs::identify(localPath), AT_FDCWD, localPath);
}

bool SyncTask::isAllowSyncLocalByPermission(const QString& localPath, bool bFolder, const SyncFs::Identity& item,
                                            int folderFd, const QString& name) {
    const int mode = bFolder ? (R_OK | W_OK | X_OK) : (R_OK | W_OK);
    const int bits = (item.mode >> 6) & 7;
    const int needed = bFolder ? 7 : 6;
    // The user's own item whose owner bits deny reading or writing is left
    // alone too, also where the user could override them.
    // The program's user does not change while it runs: asked once (a
    // system call for every item of a walk cost as much as its look at it).
    static const uid_t user = ::geteuid();
    const bool own = item.exists && item.uid == user;
    if (::faccessat(folderFd, QFile::encodeName(name).constData(), mode, 0) == 0 && (!own || (bits & needed) == needed))
        return true;
    FMGlobalFunction::FMLog(getLocalPathPermission(bits, localPath), QStringLiteral("isAllowSyncLocalByPermission"));
    FMGlobalFunction::recordEventLogInfo(getLocalPathPermission(bits, localPath));
    return false;
}

bool SyncTask::isSupportLocalPerform(bool bFolder, int action, qint64 compareNum) {
    return bFolder && pTaskInfo().schedule() == SyncSchedule::RealTime && action != kSyncActionKeepFolder &&
           compareNum == qint64(svrCompareNumber()) && !bManualRunning() &&
           OptionsMan::shareOptionsMan().IsSupportSyncPerform();
}

// ------------------------------------------------------------- the walk

// What the local walk's steps read beside the loop's state.
struct LocalWalk : SyncFolderWalker {
    using SyncFolderWalker::SyncFolderWalker;
    QString table;
    qint64 compareNumber = 0;
    QString cacheRoot;
    // Read once a walk: the volumes the listing leaves out, the folder line.
    QStringList volumes;
    QString checkingText;
    quint64 rootDev = 0;

    // A skipped item keeps its row (and the rows below it): it never counts
    // as deleted.
    void keepRows(const QString& path) const {
        FMManagerSQLite::updateCompareNumber(db(), table, path, compareNumber, true);
    }
};

namespace {

// The folder's items as the panes list them, in the byte order of their
// names; what the listing leaves out (hidden names) is not synchronised, and
// keeps its rows. nullopt when the folder cannot be read: one gone meanwhile
// has no items (they count as deleted), any other error fails the walk.
std::optional<QList<LocalFs::Entry>> listLocalFolder(LocalWalk& walk, const QString& folder) {
    int error = 0;
    const std::optional<QStringList> names = rawNames(folder, &error);
    if (!names) {
        if (error == ENOENT || error == ENOTDIR) return std::nullopt;
        FMGlobalFunction::recordEventLogInfo(folder + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(error)));
        walk.fail();
        return std::nullopt;
    }
    const std::optional<QList<LocalFs::Entry>> listed = LocalFs::list(folder, walk.volumes);
    QSet<QString> visible;
    QList<LocalFs::Entry> entries = listed.value_or(QList<LocalFs::Entry>());
    for (const LocalFs::Entry& entry : entries) visible.insert(entry.name);
    for (const QString& name : *names)
        if (!visible.contains(name)) walk.keepRows(folder + QLatin1Char('/') + name);
    sortByBytes(entries);
    return entries;
}

}  // namespace

WalkResult SyncTask::compareLocalPaths(FMDatabase* pDB, const QString& localPath, bool /*bMonitor*/) {
    if (!pDB || localPath.isEmpty()) return WalkResult::Failed;
    if (!checkLocalSyncPathExist()) {
        checkSyncPathMsg(kSyncNoExistLoc);
        FMGlobalFunction::FMLog(QStringLiteral("checkLocalSyncPathExist:") + localPath,
                                QStringLiteral("compareLocalPaths"));
        return WalkResult::Failed;
    }
    FMGlobalFunction::recordEventLogInfo(stringWithFormat(K("CheckingSyncPath"), {localPath}));
    const SyncFs::Identity root = SyncFs::identify(localPath);
    const int rootBits = (root.mode >> 6) & 7;
    if (rootBits < 7) {
        FMGlobalFunction::recordEventLogInfo(getLocalPathPermission(rootBits, localPath));
        return WalkResult::Failed;
    }
    setScanMsg(stringWithFormat(K("SyncCompare"), {localPath}));
    refreshScanSyncPathInfo();
    // The local walk's number follows the server walk's.
    setCompareNumber(localWalkNumber());

    LocalWalk walk(pDB, syncSettingCount("TransactionCount", 1000), syncSettingCount("ShowScanFileCount", 100),
                   [this] { return needStopSyncTask(); });
    walk.table = taskName();
    walk.compareNumber = qint64(compareNumber());
    walk.cacheRoot = syncTaskCacheRoot(true);
    walk.volumes = LocalFs::volumeMountPoints();
    walk.checkingText = K("CheckSyncingPath");
    walk.rootDev = root.dev;
    m_folderTypeMemo = FolderTypeMemo{};
    m_folderTypeMemo.inWalk = true;
    const WalkResult result = walk.run(localPath, [&](const QString& folder) { walkLocalFolder(walk, folder); });
    m_folderTypeMemo = FolderTypeMemo{};
    return result;
}

void SyncTask::walkLocalFolder(LocalWalk& walk, const QString& folder) {
    // The settings file is looked at once for a folder's items, not at every
    // same-item test.
    const VLMSetting::ReadScope settings;
    const std::optional<QList<LocalFs::Entry>> entries = listLocalFolder(walk, folder);
    if (!entries) return;
    // The items' access is asked by their name in the folder: the whole
    // path walked again for every item cost more the deeper the folder.
    // Where the folder cannot be held so, by the whole path.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const auto closeFolder = qScopeGuard([folderFd] {
        if (folderFd >= 0) ::close(folderFd);
    });
    // Of names equal but for letter case, the first in byte order is
    // synchronised; the others are left alone (the table and the server hold
    // one of them).
    QSet<QString> foldedNames;
    walk.forEachItem(*entries, [&](const LocalFs::Entry& entry) {
        const QString X = entry.path;
        walk.countItem();
        FMGlobalFunction::FMLog(QStringLiteral("scan local path:") + X, QStringLiteral("compareLocalPaths"));
        const QString folded = entry.name.toCaseFolded();
        if (foldedNames.contains(folded)) {
            if (m_caseTwinsSkipped++ == 0)
                FMGlobalFunction::recordEventLogInfo(stringWithFormat(K("SyncSkipCaseTwin"), {X}));
            return;
        }
        foldedNames.insert(folded);
        // The listing's one look at the item serves every step below, its
        // row and the comparison.
        const SyncFs::Identity item = SyncFs::identityOf(entry);
        if (skipLocalItem(walk, X, item)) return;
        showLocalScanProgress(walk, X, item.isDir);
        if (!isAllowSyncLocalByPermission(X, item.isDir, item, folderFd >= 0 ? folderFd : AT_FDCWD,
                                          folderFd >= 0 ? entry.name : X)) {
            walk.keepRows(X);
            return;
        }
        const ItemStep step = compareLocalItem(walk, X, item);
        if (step == ItemStep::Leave) return;
        walk.commitAtCount();
        if (item.isDir && !isItemLeft(X)) walk.enqueue(X);
        if (step == ItemStep::Fail) walk.fail();
    });
}

bool SyncTask::skipLocalItem(LocalWalk& walk, const QString& X, const SyncFs::Identity& item) {
    // Left by the server walk: neither compared nor walked.
    if (isItemLeft(X) || isHidePath(X) || systemItem(X, item, walk.rootDev)) {
        walk.keepRows(X);
        return true;
    }
    if (!item.isDir && compareLocalPart(walk.db(), X)) {
        // A download's own partial file that no download of this process
        // writes into now is settled once both walks completed
        // (settleOwnParts). A file of the user's that only bears such a name
        // (no download of this program's made it, not being written) is
        // never overwritten: where this pass downloads the file whose
        // partial file it would be, it goes to the trash first, else it is
        // named with the reason; the rest of the pass goes on.
        if (!isInSyncTaskCache(walk.cacheRoot, X, true) && !isFilterPath(X, false)) {
            const QString target = downloadTargetOf(X);
            if (ResumeTransferMan::DownloadPartOf(target) == X && !PartLedger::WritingNow(X) &&
                PartLedger::LocalOwner(X) == PartOwner::Own)
                m_ownParts.push_back({X, target, false});
            else if (!beingWritten(item) && !isTransferPart(target, X, false))
                setUsersLocalPartAside(walk.db(), X);
        }
        return true;
    }
    if (isInSyncTaskCache(walk.cacheRoot, X, true)) return true;
    if (beingWritten(item) || isFilterPath(X, item.isDir)) {
        walk.keepRows(X);
        return true;
    }
    return false;
}

void SyncTask::showLocalScanProgress(LocalWalk& walk, const QString& X, bool F) {
    if (!F) setCheckTotalFileCount(checkTotalFileCount() + 1);
    if (walk.showCountsDue()) {
        showScanCounts();
    } else if (F) {
        setScanMsg(stringWithFormat(walk.checkingText, {QString::number(checkTotalFileCount()), X}));
        refreshScanSyncPathInfo();
    }
}

SyncTask::ItemStep SyncTask::compareLocalItem(LocalWalk& walk, const QString& X, const SyncFs::Identity& item) {
    FMDatabase* pDB = walk.db();
    const auto [atPath, moved] = findLocalRows(pDB, X, item);
    const KindSwap swap = replaceServerItemOfOtherKind(pDB, X, item, atPath);
    if (swap == KindSwap::Left) return ItemStep::Leave;  // nor its contents
    bool ok = swap != KindSwap::Failed;
    if (swap != KindSwap::None) {
        // The item is new here; the row at its path is one of the server's
        // file, if any.
        std::optional<SyncRow> fresh;
        if (std::unique_ptr<FMResultSet> rows = FMManagerSQLite::checkPathExitByPath(pDB, X, walk.table, true)) {
            fresh = SyncRow::from(*rows);
            rows->close();
        }
        if (ok) ok = compareLocalPathExist(pDB, X, fresh ? &*fresh : nullptr, false, false, &item);
    } else if (atPath && atPath->localFileID == item.ino) {
        if (const std::optional<ItemStep> skipped = skipUnchangedLocalFolder(walk, *atPath, X, item.isDir))
            return *skipped;
        ok = compareLocalFileIDExist(pDB, *atPath, X, false, &item);
    } else if (moved && !atPath) {
        if (!sameNoCase(localParent(moved->localPath), localParent(X))) {
            FMGlobalFunction::FMLog(QStringLiteral("different parent local path:") + X,
                                    QStringLiteral("compareLocalPaths"));
            ok = renamePath(*moved, X, true);
        } else {
            ok = compareLocalFileIDExist(pDB, *moved, X, false, &item);
        }
    } else {
        ok = compareLocalPathExist(pDB, X, atPath ? &*atPath : nullptr, false, false, &item);
    }
    return ok ? ItemStep::Next : ItemStep::Fail;
}

std::optional<SyncTask::ItemStep> SyncTask::skipUnchangedLocalFolder(LocalWalk& walk, const SyncRow& row,
                                                                     const QString& X, bool F) {
    if (!isSupportLocalPerform(F, row.actionType, row.compareNumber)) return std::nullopt;
    if (!FMManagerSQLite::updateCompareNumber(walk.db(), walk.table, row.localPath, walk.compareNumber, true)) {
        logRowError("SyncTaskErrorUpdateDB", row.localPath);
        return ItemStep::Fail;
    }
    FMGlobalFunction::FMLog(QStringLiteral("skip compare:") + X, QStringLiteral("compareLocalPaths"));
    return ItemStep::Leave;
}

SyncTask::KindSwap SyncTask::replaceServerItemOfOtherKind(FMDatabase* pDB, const QString& localPath,
                                                          const SyncFs::Identity& local,
                                                          const std::optional<SyncRow>& atPath) {
    // A row of the item's own kind: nothing to look up (most items).
    const bool rowOtherKind = atPath && atPath->isFolder != local.isDir;
    if (atPath && !rowOtherKind) return KindSwap::None;
    const QString S = SyncPath::getSvrPathFromLocalPath(m_syncPath.strSvrPath(), m_syncPath.strLocalPath(), localPath);
    std::shared_ptr<PathInfo> twin;
    if (S.isEmpty() || m_syncPath.FindSvrPath(S, twin, false) != KespNoError) return KindSwap::None;
    const bool twinOtherKind = twin && twin->isFolder() != local.isDir;
    if (!rowOtherKind && !twinOtherKind) return KindSwap::None;
    const QString table = taskName();
    const auto dropRows = [&]() {
        if (FMManagerSQLite::deletePathsByPath(pDB, table, localPath, true)) return true;
        logRowError("SyncTaskErrorDeleteDB", localPath);
        return false;
    };
    // The old item is gone from the server too, or the server has the new
    // kind already: the item is new here, and a server file of its name is
    // compared with it as one changed on both sides.
    if (!twinOtherKind) {
        if (!dropRows()) return KindSwap::Failed;
        if (twin && !twin->isFolder() &&
            !writeRow(pDB, localPath, SyncFs::Identity{}, QStringLiteral(""), twin, false, kSyncActionDownload)) {
            logRowError("SyncTaskErrorInsertDB", localPath);
            return KindSwap::Failed;
        }
        return KindSwap::Replaced;
    }
    // Replaced here while the server's item was in step and is unchanged
    // since (as for any deletion): the server's item counts as deleted
    // locally, and goes now, so that the new one can take its name.
    const bool inStep = rowOtherKind && atPath->svrFileID == twin->iPathID() &&
                        (twin->isFolder() ? serverFolderUnchanged(pDB, S)
                                          : atPath->actionType != kSyncActionDownload &&
                                                isSvrFileSame(atPath->svrModifyDate, atPath->svrFileSize,
                                                              twin->modifyTime(), twin->iSize()));
    if (inStep && !isOneWaySource(false) && fSvrPathPermission() >= kPermissionFullAccess &&
        m_syncPath.moveExistSvrPathToCache(S, m_syncPath.bSaveCopy()) &&
        m_syncPath.syncDeletePath(QStringLiteral(""), {S}, false)) {
        FMGlobalFunction::FMLog(QStringLiteral("Replaced by the local item of the other kind:") + S,
                                QStringLiteral("replaceServerItemOfOtherKind"));
        return dropRows() ? KindSwap::Replaced : KindSwap::Failed;
    }
    // Both stay, without rows: nothing in either is transferred or deleted
    // until one of them is renamed or removed.
    if (!dropRows()) return KindSwap::Failed;
    FMGlobalFunction::recordEventLogInfo(stringWithFormat(K("SyncKindConflict"), {localPath}));
    m_prgbarStatus.addCurrentTransferErrorFileCount(1);
    m_syncPath.setBHasError(true);
    return KindSwap::Left;
}

bool SyncTask::compareLocalPart(FMDatabase* /*pDB*/, const QString& localPath) const {
    return localPath.endsWith(QStringLiteral(".part"), Qt::CaseInsensitive);
}

bool SyncTask::isTransferPart(const QString& localFile, const QString& partPath, bool onServer, quint64 serverId) {
    Q_UNUSED(partPath);
    if (localFile.isEmpty()) return true;
    const QString svrFile =
        SyncPath::getSvrPathFromLocalPath(m_syncPath.strSvrPath(), m_syncPath.strLocalPath(), localFile);
    if (svrFile.isEmpty()) return true;
    // Only this program's records tell a transfer's unfinished file: that a
    // file of the name is on the other side proves nothing.
    if (onServer) {
        // An upload's: its record, or one running now.
        return ResumeTransferMan::IsOwnPart(svrFile, localFile, true, serverId) || uploadRunsNow(localFile);
    }
    return ResumeTransferMan::IsOwnPart(svrFile, localFile, false);
}

bool SyncTask::uploadRunsNow(const QString& localFile) const {
    const QString svrFile =
        SyncPath::getSvrPathFromLocalPath(m_syncPath.strSvrPath(), m_syncPath.strLocalPath(), localFile);
    const SyncUploadMarks& marks = SyncUploadMarks::shareSyncUploadMarks();
    return marks.exists(SyncUploadMarks::kQueue, svrFile) || marks.exists(SyncUploadMarks::kPass, svrFile);
}

bool SyncTask::transferMarked(FMDatabase* pDB, const QString& localFile, int action) {
    std::unique_ptr<FMResultSet> rows = FMManagerSQLite::rowsAtLocalPath(pDB, localFile, taskName());
    if (!rows) return false;
    bool marked = false;
    do {
        const SyncRow row = SyncRow::from(*rows);
        // Only a row either walk of this pass stamped is sent: the others
        // go with the stale rows.
        marked = marked ||
                 (!row.isFolder && row.actionType == action &&
                  (row.compareNumber == qint64(svrCompareNumber()) || row.compareNumber == qint64(localWalkNumber())));
    } while (rows->next());
    rows->close();
    return marked;
}

void SyncTask::settleOwnParts(FMDatabase* pDB) {
    const std::vector<OwnPart> parts = std::exchange(m_ownParts, {});
    for (const OwnPart& own : parts) {
        if (needStopSyncTask()) return;
        const QString svrFile =
            SyncPath::getSvrPathFromLocalPath(m_syncPath.strSvrPath(), m_syncPath.strLocalPath(), own.target);
        if (own.onServer) {
            // An upload of the file goes on from it, or begins it anew.
            if (uploadRunsNow(own.target) ||
                (SyncFs::identify(own.target).isFile && transferMarked(pDB, own.target, kSyncActionUpload)))
                continue;
            m_syncPath.deleteOwnServerPart(own.path, own.target);
            continue;
        }
        // A download into it goes on from it, or begins it anew.
        if (PartLedger::WritingNow(own.path) || transferMarked(pDB, own.target, kSyncActionDownload)) continue;
        if (!PartLedger::RemoveOwnLocalPart(own.path)) {
            m_syncPath.setBHasError(true);
            continue;
        }
        if (!svrFile.isEmpty()) ResumeTransferMan::DeleteLogData(svrFile, own.target, false);
        FMGlobalFunction::FMLog(QStringLiteral("removed, no download goes on from it: ") + own.path,
                                QStringLiteral("settleOwnParts"));
    }
}

QString SyncTask::downloadTargetOf(const QString& partPath) const {
    // The download of a name too long for the suffix writes
    // "<prefix>~<16 hex digits>.part": of the server's files beside it, the
    // one whose download writes this file.
    static const QRegularExpression digestPart(QStringLiteral("~[0-9a-f]{16}\\.part$"));
    if (!digestPart.match(partPath).hasMatch()) return partPath.chopped(5);
    const QString svrRoot = m_syncPath.strSvrPath();
    const QString localRoot = m_syncPath.strLocalPath();
    const QString svrPart = SyncPath::getSvrPathFromLocalPath(svrRoot, localRoot, partPath);
    if (svrPart.isEmpty()) return partPath.chopped(5);
    for (const std::shared_ptr<PathInfo>& file : TransferApiUtil::sharePathTreeController().GetSubPathList(
             stringByDeletingSvrLastPathComponent(svrPart), false)) {
        if (!file || file->isFolder()) continue;
        const QString local = SyncPath::getLocalPathFromSvrPath(localRoot, svrRoot, svrRemoveBackslash(file->path()));
        if (!local.isEmpty() && ResumeTransferMan::DownloadPartOf(local) == partPath) return local;
    }
    return partPath.chopped(5);
}

void SyncTask::setUsersLocalPartAside(FMDatabase* pDB, const QString& partPath) {
    // Where this pass downloads the file whose partial file takes this
    // name, the download moves the user's file aside first (and names it);
    // anything else leaves it where it is, named. A name that differs from
    // the partial file's in letter case only ("X.PART") takes its place
    // only where the file system folds case (the partial file's name then
    // finds this very file); elsewhere the download never meets it.
    const QString target = downloadTargetOf(partPath);
    const QString downloadPart = ResumeTransferMan::DownloadPartOf(target);
    const bool takesItsName =
        downloadPart == partPath || SyncFs::identify(downloadPart).sameObject(SyncFs::identify(partPath));
    if (std::unique_ptr<FMResultSet> rows =
            takesItsName ? FMManagerSQLite::rowsAtLocalPath(pDB, target, taskName()) : nullptr) {
        bool downloaded = false;
        do {
            const SyncRow row = SyncRow::from(*rows);
            downloaded =
                downloaded ||
                (!row.isFolder && row.actionType == kSyncActionDownload &&
                 (row.compareNumber == qint64(svrCompareNumber()) || row.compareNumber == qint64(localWalkNumber())));
        } while (rows->next());
        rows->close();
        if (downloaded) return;
    }
    leaveItem(pDB, partPath, K("SyncPartNameReason"), partPath);
}

bool SyncTask::moveUsersPartAside(const QString& partPath, const QString& target) {
    // A folder is never a transfer's partial file: it stays, synchronised as
    // any folder (the download cannot take its name and says so).
    const SyncFs::Identity there = SyncFs::identify(partPath);
    if (!there.exists || there.isDir || isTransferPart(target, partPath, false)) return true;
    if (!m_syncPath.syncDeletePath(partPath, {}, true)) {
        leaveItem(nullptr, partPath, K("SyncPartNameReason"), QString());
        return false;
    }
    const QString text = stringWithFormat(K("SyncPartMovedToTrash"), {partPath, target});
    FMGlobalFunction::recordEventLogInfo(text);
    FMGlobalFunction::FMLog(text, QStringLiteral("moveUsersPartAside"));
    return true;
}

SyncTask::LocalRows SyncTask::findLocalRows(FMDatabase* pDB, const QString& localPath, const SyncFs::Identity& item) {
    LocalRows found;
    // Most items have one row, at their path and of their inode: all the
    // walk needs (a moved item's row is looked for only where there is no
    // such row), read with its rowid, by which the walk writes it back
    // without a second look-up by path. Where the path has no row (a new
    // item), the rows of its inode are all the look-up by either finds.
    std::unique_ptr<FMResultSet> atPath = FMManagerSQLite::rowsAtLocalPath(pDB, localPath, taskName());
    if (atPath) {
        const SyncRow row = SyncRow::from(*atPath);
        const bool onlyRow = !atPath->next();
        atPath->close();
        if (onlyRow && row.rowID > 0 && row.localPath == localPath && row.localFileID == item.ino) {
            found.atPath = row;
            return found;
        }
    }
    std::unique_ptr<FMResultSet> rows = atPath
                                            ? FMManagerSQLite::checkPathExit(pDB, item.ino, localPath, taskName(), true)
                                            : FMManagerSQLite::checkPathExitByPathID(pDB, item.ino, taskName(), true);
    if (!rows) return found;
    do {
        SyncRow row = SyncRow::from(*rows);
        if (row.localPath == localPath) {
            if (!found.atPath) found.atPath = row;
        } else if (row.localFileID == item.ino && !found.moved && row.isFolder == item.isDir &&
                   !SyncFs::identify(row.localPath).exists &&
                   (item.isDir || (row.localFileSize == item.size &&
                                   isLocalFileSame(item, row.localModifyDate, row.localFileSize)))) {
            found.moved = row;
        }
    } while (rows->next());
    rows->close();
    return found;
}

// ------------------------------------------------------ the file rule

int SyncTask::compareRule(const SyncRow& row, const SyncFs::Identity& local) {
    return countTransfer(fileRule(row, local));
}

int SyncTask::countTransfer(int action) {
    if (action == kSyncActionDownload)
        setNeedDownloadFileCount(needDownloadFileCount() + 1);
    else if (action == kSyncActionUpload)
        setNeedUploadFileCount(needUploadFileCount() + 1);
    return action;
}

int SyncTask::fileRule(const SyncRow& row, const SyncFs::Identity& local) {
    int r = 3;
    {
        // checkSvrFileAndLocalFileSame reads a result set; the same test on
        // the row in memory.
        quint64 svrSize = row.svrFileSize;
        const QString svrPath =
            SyncPath::getSvrPathFromLocalPath(m_syncPath.strSvrPath(), m_syncPath.strLocalPath(), row.localPath);
        // A file's folder type is its folder's: asked once for the folder.
        const QString folder = stringByDeletingSvrLastPathComponent(svrPath);
        if (!svrPath.isEmpty() &&
            (!m_folderTypeMemo.inWalk || m_folderTypeMemo.folder.isNull() || m_folderTypeMemo.folder != folder)) {
            m_folderTypeMemo.folder = folder;
            m_folderTypeMemo.type = 0;
            m_folderTypeMemo.code =
                TransferApiUtil::sharePathTreeController().GetFolderType(svrPath, m_folderTypeMemo.type);
        }
        if (!svrPath.isEmpty() && m_folderTypeMemo.code == KespNoError && m_folderTypeMemo.type == 1 && svrSize >= 128)
            svrSize -= 128;
        r = FMGlobalFunction::checkFileSame(row.svrModifyDate, svrSize, local.modifyDate(), local.size);
    }
    if (r == 0 || r == 3) return kSyncActionNone;
    const bool U = isLocalFileSame(local, row.localModifyDate, row.localFileSize);
    const int T = pTaskInfo().nSyncOverwriteType();
    if (r == 1) return (U || T != 2) ? kSyncActionDownload : kSyncActionUpload;
    return (U || T != 1) ? kSyncActionUpload : kSyncActionDownload;
}

std::optional<int> SyncTask::compareRuleWithServerNow(FMDatabase* pDB, const SyncRow& row,
                                                      const SyncFs::Identity& local, bool bMonitor) {
    int action = fileRule(row, local);
    const QString S =
        SyncPath::getSvrPathFromLocalPath(m_syncPath.strSvrPath(), m_syncPath.strLocalPath(), row.localPath);
    const QString folder = stringByDeletingSvrLastPathComponent(S);
    // The server walk wrote what the server held into the row, unless its
    // folder's listing was cut before the file; a recorded change was seen
    // by no walk.
    if (action == kSyncActionUpload && row.svrFileID != 0 && !S.isEmpty() &&
        (bMonitor || vlm::listing::cutAt(folder) != 0)) {
        std::shared_ptr<PathInfo> item;
        quint64 code = m_syncPath.FindSvrPath(S, item, false);
        const bool beyond = code == KespNoError && !item && vlm::listing::cutAt(folder) != 0;
        if (beyond) code = m_syncPath.FindSvrFileBeyondListing(S, item);
        if (code != KespNoError) {
            // What the server holds cannot be told: nothing is sent over it.
            FMGlobalFunction::recordEventLogInfo(S + QLatin1Char(':') + TransferApiUtil::stringWithReturnCode(code));
            m_syncPath.setBHasError(true);
            return std::nullopt;
        }
        // (No file there any more: the upload replaces nothing.)
        if (item && !item->isFolder() &&
            (item->iPathID() != row.svrFileID ||
             !isSvrFileSame(row.svrModifyDate, row.svrFileSize, item->modifyTime(), item->iSize()))) {
            // Changed on the server since the row: the row takes what the
            // server holds now, and the rule decides on it.
            if (!FMManagerSQLite::updateInfoByPath(pDB, taskName(), qint64(item->iPathID()), row.localPath,
                                                   kSyncActionDownload, qint64(compareNumber()), qint64(item->iSize()),
                                                   item->modifyTime(), false)) {
                logRowError("SyncTaskErrorUpdateDB", row.localPath);
                m_syncPath.setBHasError(true);
                return std::nullopt;
            }
            SyncRow now = row;
            now.svrFileID = item->iPathID();
            now.svrFileSize = item->iSize();
            now.svrModifyDate = item->modifyTime().toUTC();
            action = fileRule(now, local);
            if (beyond && !isLocalFileSame(local, row.localModifyDate, row.localFileSize))
                FMGlobalFunction::recordEventLogInfo(stringWithFormat(K("SyncComparedBeyondListing"), {S}));
        }
    }
    return countTransfer(action);
}

bool SyncTask::keepRowUntold(FMDatabase* pDB, const QString& localPath, bool bMonitor) {
    if (bMonitor) {
        // The full pass compares the file again.
        setBManualRunning(true);
        setBFullRunNeeded(true);
    }
    if (FMManagerSQLite::updateActionByPath(pDB, taskName(), localPath, kSyncActionNone, qint64(compareNumber())))
        return true;
    logRowError("SyncTaskErrorUpdateDB", localPath);
    return false;
}

bool SyncTask::createServerFolderRow(FMDatabase* pDB, const QString& localPath) {
    const QString S = SyncPath::getSvrPathFromLocalPath(m_syncPath.strSvrPath(), m_syncPath.strLocalPath(), localPath);
    if (S.isEmpty()) return true;
    std::shared_ptr<PathInfo> item;
    m_syncPath.FindSvrPath(S, item, false);
    if (!item || !item->isFolder()) {
        if (m_syncPath.createNewFodler(3, m_syncPath.strLocalPath(), localPath, m_syncPath.strSvrPath(),
                                       QStringLiteral("")) != 0) {
            FMGlobalFunction::recordEventLogInfo(
                S + QLatin1Char(':') + TransferApiUtil::stringWithReturnCode(quint64(m_syncPath.iTransferRet())));
            return false;
        }
        m_syncPath.FindSvrPath(S, item, false);
        if (!item) {
            FMGlobalFunction::FMLog(QStringLiteral("Can't find ") + S + QStringLiteral(" in server path list"),
                                    QStringLiteral("compareLocalPathExist"));
            return false;
        }
    }
    if (!insertPathInfoToDB(localPath, item, nullptr, pDB, kSyncActionKeepFolder)) {
        logRowError("SyncTaskErrorInsertDB", localPath);
        return false;
    }
    return true;
}

bool SyncTask::compareLocalPathExist(FMDatabase* pDB, const QString& localPath, const SyncRow* row,
                                     bool /*bCheckSvrPath*/, bool bMonitor, const SyncFs::Identity* seen) {
    if (!pDB || localPath.isEmpty()) return false;
    const QString table = taskName();
    const SyncFs::Identity local = seen ? *seen : SyncFs::identify(localPath);
    const bool F = local.isDir;
    std::optional<SyncRow> beyondListing;
    if (!row && !F && !bMonitor) {
        // A folder whose listing was cut may hold a file of this name that
        // the server walk did not see. The service is asked first: such a
        // file is compared as one changed on both sides (replaced only by the
        // task's rule, the version that loses kept), never sent over blindly.
        const QString S =
            SyncPath::getSvrPathFromLocalPath(m_syncPath.strSvrPath(), m_syncPath.strLocalPath(), localPath);
        std::shared_ptr<PathInfo> twin;
        const quint64 code = S.isEmpty() ? quint64(KespNoError) : m_syncPath.FindSvrFileBeyondListing(S, twin);
        if (code != KespNoError) {
            // Whether the server holds it cannot be told: nothing is sent,
            // and the next pass asks again.
            FMGlobalFunction::recordEventLogInfo(S + QLatin1Char(':') + TransferApiUtil::stringWithReturnCode(code));
            m_syncPath.setBHasError(true);
            return true;
        }
        if (twin && !twin->isFolder() && vlm::listing::cutAt(stringByDeletingSvrLastPathComponent(S)) != 0) {
            if (!writeRow(pDB, localPath, SyncFs::Identity{}, QStringLiteral(""), twin, false, kSyncActionDownload)) {
                logRowError("SyncTaskErrorInsertDB", localPath);
                return false;
            }
            if (std::unique_ptr<FMResultSet> rows = FMManagerSQLite::checkPathExitByPath(pDB, localPath, table, true)) {
                beyondListing = SyncRow::from(*rows);
                rows->close();
            }
            if (!beyondListing) return false;
            FMGlobalFunction::recordEventLogInfo(stringWithFormat(K("SyncComparedBeyondListing"), {S}));
            row = &*beyondListing;
        }
    }
    if (!row) {
        if (F) return createServerFolderRow(pDB, localPath);
        // A recorded change of a file the table does not know: an equal
        // server twin only gets its row. (A different one is uploaded; the
        // version it replaces is kept in the sync cache.)
        if (bMonitor &&
            !checkNeedCompareLocalAndServerPathForMonitor(
                localPath,
                SyncPath::getSvrPathFromLocalPath(m_syncPath.strSvrPath(), m_syncPath.strLocalPath(), localPath), pDB))
            return true;
        setNeedUploadFileCount(needUploadFileCount() + 1);
        if (!insertLocalPathToDB(localPath, pDB, kSyncActionUpload, &local)) {
            logRowError("SyncTaskErrorInsertDB", localPath);
            return false;
        }
        return true;
    }
    // A row at the path whose inode is another: the item was replaced (a
    // save through a temporary file, say).
    int action = kSyncActionNone;
    if (row->svrFileID == 0) {
        if (F) {
            if (!FMManagerSQLite::deletePathsByPath(pDB, table, localPath, true)) {
                logRowError("SyncTaskErrorDeleteDB", localPath);
                return false;
            }
            return createServerFolderRow(pDB, localPath);
        }
        setNeedUploadFileCount(needUploadFileCount() + 1);
        action = kSyncActionUpload;
    } else if (!F && row->isFolder) {
        action = kSyncActionUpload;
    } else if (!F) {
        const std::optional<int> rule = compareRuleWithServerNow(pDB, *row, local, bMonitor);
        if (!rule) return keepRowUntold(pDB, localPath, bMonitor);
        action = *rule;
    }
    FMGlobalFunction::FMLog(QStringLiteral("compare local path:%1, action:%2").arg(localPath).arg(action),
                            QStringLiteral("compareLocalPathExist"));
    if (!updateLocalPathToDB(localPath, pDB, action, &local)) {
        logRowError("SyncTaskErrorUpdateDB", localPath);
        return false;
    }
    return true;
}

bool SyncTask::compareLocalPathExistEx(FMDatabase* pDB, const QString& localPath) {
    if (!pDB || localPath.isEmpty()) return false;
    const SyncFs::Identity item = SyncFs::identify(localPath);
    std::optional<SyncRow> found;
    if (std::unique_ptr<FMResultSet> rows =
            FMManagerSQLite::checkPathExit(pDB, item.ino, localPath, taskName(), true)) {
        found = SyncRow::from(*rows);
        rows->close();
    }
    return compareLocalPathExist(pDB, localPath, found ? &*found : nullptr, false, false);
}

bool SyncTask::compareLocalFileIDExist(FMDatabase* pDB, const SyncRow& row, const QString& localPath, bool bMonitor,
                                       const SyncFs::Identity* seen) {
    if (!pDB) return false;
    const SyncFs::Identity local = seen ? *seen : SyncFs::identify(localPath);
    const SyncTaskInfo info = pTaskInfo();
    const QString table = info.taskName();
    const QString localRoot = m_syncPath.strLocalPath();
    const QString svrRoot = m_syncPath.strSvrPath();
    const bool F = row.isFolder;
    const int A = row.actionType;
    const QString P = row.localPath;
    const QString S = SyncPath::getSvrPathFromLocalPath(svrRoot, localRoot, P);
    const QString X = localPath;
    const bool N = !(sameNoCase(P, X) && sameNoCase(svrLastPathComponent(S), localName(X)));
    int action = kSyncActionNone;

    const auto dropRows = [&](bool subtree) {
        const bool dropped = subtree ? FMManagerSQLite::deletePathsByPath(pDB, table, P, true)
                                     : FMManagerSQLite::deletePathByPath(pDB, table, P, true);
        if (!dropped) logRowError("SyncTaskErrorDeleteDB", P);
        return dropped;
    };

    if (row.svrFileID == 0) {
        // Never on the server yet.
        if (F) return dropRows(true) && createServerFolderRow(pDB, X);
        if (!N) {
            setNeedUploadFileCount(needUploadFileCount() + 1);
            return writeLocalRow(pDB, P, X, kSyncActionUpload);
        }
        return dropRows(true) && compareLocalPathExistEx(pDB, X);
    }
    if (!bMonitor && row.compareNumber != qint64(svrCompareNumber())) {
        // Gone from the server (its walk did not see the item).
        if (info.direction() == SyncDirection::LocalToServer) {
            // The local side is the source: the item goes to the server again.
            if (F) return dropRows(true) && createServerFolderRow(pDB, X);
            setNeedUploadFileCount(needUploadFileCount() + 1);
            action = kSyncActionUpload;
        } else {
            action = kSyncActionDeleteLocal;
            if (!N && !F) {
                // An upload of it was cut short (its own ".part" is there):
                // it goes on.
                std::shared_ptr<PathInfo> partial;
                TransferApiUtil::sharePathTreeController().FindPath(S + QStringLiteral(".part"), partial, false);
                if ((partial && isTransferPart(X, QString(), true)) ||
                    !isLocalFileSame(local, row.localModifyDate, row.localFileSize))
                    action = kSyncActionUpload;
            } else if (N) {
                action = F ? kSyncActionNone : kSyncActionUpload;
            }
            if (A == kSyncActionUpload) action = kSyncActionUpload;
            if (action == kSyncActionUpload) setNeedUploadFileCount(needUploadFileCount() + 1);
            FMGlobalFunction::FMLog(QStringLiteral("Delete local path:%1, action:%2").arg(X).arg(action),
                                    QStringLiteral("compareLocalFileIDExist"));
        }
    } else if (!F && !N) {
        const std::optional<int> rule = compareRuleWithServerNow(pDB, row, local, bMonitor);
        if (!rule) return keepRowUntold(pDB, P, bMonitor);
        action = *rule;
    } else if (!F) {
        const int rule = compareRule(row, local);
        if (isOneWaySource(false)) {
            // Renamed here, the target of this task: the server file keeps
            // its name and comes back here; this one is new.
            if (!dropRows(false)) return false;
            std::shared_ptr<PathInfo> item;
            m_syncPath.FindSvrPath(S, item, false);
            if (item && !item->isFolder() && !insertSvrPathToDB(item, pDB, kSyncActionDownload)) return false;
            return compareLocalPathExistEx(pDB, X);
        }
        if (rule == kSyncActionNone) {
            // Renamed in place locally, same contents: the server file follows.
            FMGlobalFunction::FMLog(QStringLiteral("Rename file:") + S, QStringLiteral("compareLocalFileIDExist"));
            const int renamed = m_syncPath.editFile(S, localName(X), false, false);
            if (renamed == KespDuplicatedName) {
                FMGlobalFunction::FMLog(QStringLiteral("Exist same file in server:") + S,
                                        QStringLiteral("compareLocalFileIDExist"));
                return dropRows(false);
            }
            if (renamed != 0) {
                FMGlobalFunction::FMLog(QStringLiteral("Failed to rename file %1. Error:%2").arg(S).arg(renamed),
                                        QStringLiteral("compareLocalFileIDExist"));
                if (needStopSyncTask()) return false;
                // Refused (another user holds the file locked, say): the
                // server file and its row stay as they are until a pass can
                // rename it.
                leaveItem(pDB, X, refusalReason(renamed), P, true);
                return true;
            }
            if (!FMManagerSQLite::updateSubPaths(pDB, table, P, X)) return false;
        } else if (rule == kSyncActionDownload) {
            if (!dropRows(false)) return false;
            std::shared_ptr<PathInfo> item;
            m_syncPath.FindSvrPath(S, item, false);
            if (!item || !insertSvrPathToDB(item, pDB, kSyncActionDownload)) return false;
            return compareLocalPathExistEx(pDB, X);
        } else if (rule == kSyncActionUpload) {
            if (!dropRows(false)) return false;
            return compareLocalPathExistEx(pDB, X);
        }
    } else if (N && isOneWaySource(false)) {
        // A folder renamed here, the target of this task: it meets the
        // server as new; the server's folder comes back at the next pass.
        return dropRows(true) && createServerFolderRow(pDB, X);
    } else if (N) {
        std::shared_ptr<PathInfo> item;
        m_syncPath.FindSvrPath(S, item, false);
        if (item) {
            FMGlobalFunction::FMLog(QStringLiteral("Rename folder:") + S, QStringLiteral("compareLocalFileIDExist"));
            const int renamed = m_syncPath.editFolder(S, localName(X), false, false);
            if (renamed == KespDuplicatedName) {
                FMGlobalFunction::FMLog(QStringLiteral("Exist same folder in server:") + S,
                                        QStringLiteral("compareLocalFileIDExist"));
                return dropRows(true);
            }
            if (renamed != 0) {
                FMGlobalFunction::FMLog(QStringLiteral("Failed to rename folder %1. Error:%2").arg(S).arg(renamed),
                                        QStringLiteral("compareLocalFileIDExist"));
                if (needStopSyncTask()) return false;
                // Refused (a file inside locked by another user, say): the
                // server folder and the rows at and below it stay as they
                // are, the local folder is not walked, until a pass can
                // rename it.
                leaveItem(pDB, X, refusalReason(renamed), P, true);
                m_leftItems.insert(X);
                return true;
            }
        }
        if (!FMManagerSQLite::updateSubPaths(pDB, table, P, X)) {
            logRowError("SyncTaskErrorUpdateDB", X);
            return false;
        }
    }
    FMGlobalFunction::FMLog(QStringLiteral("compare local path:%1, action:%2").arg(X).arg(action),
                            QStringLiteral("compareLocalFileIDExist"));
    return writeLocalRow(pDB, row, X, action, local);
}

bool SyncTask::writeLocalRow(FMDatabase* pDB, const SyncRow& row, const QString& localPath, int action,
                             const SyncFs::Identity& local) {
    if (row.localPath == localPath) {
        if (local.ino >= 1 && row.localFileID == local.ino && row.localFileSize == (local.isDir ? 0 : local.size) &&
            row.localModifyDate == local.modifyDate()) {
            // The walk's only row at the path: by its rowid, the same row.
            const bool written =
                row.rowID > 0
                    ? FMManagerSQLite::updateActionByRowID(pDB, taskName(), row.rowID, localPath, action,
                                                           qint64(compareNumber()))
                    : FMManagerSQLite::updateActionByPath(pDB, taskName(), localPath, action, qint64(compareNumber()));
            if (written) return true;
            logRowError("SyncTaskErrorUpdateDB", localPath);
            return false;
        }
    }
    return writeLocalRow(pDB, row.localPath, localPath, action);
}

bool SyncTask::writeLocalRow(FMDatabase* pDB, const QString& rowPath, const QString& localPath, int action) {
    // By path, never by inode alone: an inode number freed by a deleted item
    // and taken by a new one would carry the deleted item's row along.
    if (rowPath != localPath && !FMManagerSQLite::updateSubPaths(pDB, taskName(), rowPath, localPath)) {
        logRowError("SyncTaskErrorUpdateDB", localPath);
        return false;
    }
    if (!updateLocalPathToDB(localPath, pDB, action)) {
        logRowError("SyncTaskErrorUpdateDB", localPath);
        return false;
    }
    return true;
}

// ------------------------------------------------------------ deletions

bool SyncTask::skipDeleteLocalPath(const QString& svrPath, const QString& localPath, bool bFolder) {
    if (!FMGlobalFunction::IsPathExistEx(m_syncPath.strLocalPath())) return true;
    if (!bFolder) {
        // A transfer of the file is unfinished: its own partial file on
        // either side (a user's file of that name says nothing of it).
        if (SyncFs::identify(ResumeTransferMan::DownloadPartOf(localPath)).exists &&
            isTransferPart(localPath, QString(), false))
            return true;
        std::shared_ptr<PathInfo> partial;
        if (m_syncPath.FindSvrPath(svrPath + QStringLiteral(".part"), partial, false) != KespNoError ||
            (partial && isTransferPart(localPath, QString(), true)))
            return true;
    }
    if (!SyncFs::identify(localPath).exists) return true;
    // A look-up that fails proves nothing: the item stays; nor does a
    // listing of its folder that was cut at its count.
    std::shared_ptr<PathInfo> item;
    if (m_syncPath.FindSvrPath(svrPath, item, false) != KespNoError) return true;
    return item != nullptr || vlm::listing::cutAt(stringByDeletingSvrLastPathComponent(svrPath)) != 0;
}

bool SyncTask::localFolderUnchanged(FMDatabase* pDB, const QString& localPath) {
    QStringList queue{localPath};
    while (!queue.isEmpty()) {
        const QString folder = queue.takeFirst();
        int error = 0;
        const std::optional<QStringList> names = rawNames(folder, &error);
        if (!names) return false;
        for (const QString& name : *names) {
            const QString path = folder + QLatin1Char('/') + name;
            const SyncFs::Identity item = SyncFs::identify(path);
            if (!item.exists) continue;
            std::unique_ptr<FMResultSet> rows = FMManagerSQLite::checkPathExitByPath(pDB, path, taskName(), true);
            if (!rows) return false;  // unknown to the table
            const SyncRow row = SyncRow::from(*rows);
            rows->close();
            // Only what was in step and is gone from the server may go with
            // it; a new or changed item (its row waits for an upload) may not.
            if (row.localFileID != item.ino || row.svrFileID == 0 ||
                (row.actionType != kSyncActionNone && row.actionType != kSyncActionDeleteLocal))
                return false;
            if (item.isDir)
                queue << path;
            else if (!isLocalFileSame(path, row.localModifyDate, row.localFileSize))
                return false;
        }
    }
    return true;
}

bool SyncTask::deleteLocalPaths(FMDatabase* pDB) {
    if (!pDB) return false;
    if (needStopSyncTask()) return true;
    const int state = checkSyncTaskPathExist();
    if (state == kSyncNoExistSvr || state == kSyncNoExistLoc || state == kSyncNoExist || state == kSyncInvalidate)
        return false;
    if (!rootsUnchanged()) {
        m_syncPath.setBHasError(true);
        FMGlobalFunction::recordEventLogInfo(
            stringWithFormat(K("SyncRootChanged"), {m_syncPath.strLocalPath(), m_syncPath.strSvrPath()}));
        return false;
    }
    startDeletionPhase();
    deleteLoalPathFromDB(pDB, kSyncActionDeleteLocal, true);
    deleteLoalPathFromDB(pDB, kSyncActionDeleteLocal, false);
    return true;
}

bool SyncTask::deleteLoalPathFromDB(FMDatabase* pDB, int syncActionType, bool bFolder) {
    if (!pDB) return false;
    if (needStopSyncTask()) return true;
    const std::vector<SyncRow> rows = readRows(pDB, syncActionType, bFolder, false);
    bool first = true;
    for (const SyncRow& row : rows) {
        if (!first && needStopSyncTask()) break;
        first = false;
        const QString P = row.localPath;
        const QString S = SyncPath::getSvrPathFromLocalPath(m_syncPath.strSvrPath(), m_syncPath.strLocalPath(), P);
        if (S.isEmpty() || !lookAfreshBeforeDeleting(S) || skipDeleteLocalPath(S, P, bFolder)) continue;
        if (bFolder && !localFolderUnchanged(pDB, P)) {
            // Something in the folder is new or changed: nothing in it goes;
            // both sides meet as new.
            FMManagerSQLite::deletePathsByPath(pDB, taskName(), P, true);
            continue;
        }
        FMGlobalFunction::FMLog(P, QStringLiteral("deleteLoalPathFromDB"));
        if (!m_syncPath.moveExistLocalPathToCache(P, m_syncPath.bSaveCopy())) continue;
        FMGlobalFunction::FMLog(QStringLiteral("Delete local path:%1.").arg(P), QStringLiteral("deleteLoalPathFromDB"));
        if (m_syncPath.syncDeletePath(P, {}, true) || !SyncFs::identify(P).exists)
            FMManagerSQLite::deletePathsByPath(pDB, taskName(), P, true);
    }
    return true;
}

// ------------------------------------------------------- the question

bool SyncTask::confirmDeletions(FMDatabase* pDB) {
    std::vector<SyncRow> rows;
    for (bool folder : {true, false}) {
        for (SyncRow& row : readRows(pDB, kSyncActionDeleteServer, folder, false)) rows.push_back(row);
        if (fSvrPathPermission() >= kPermissionFullAccess && m_syncPath.direction() != SyncDirection::ServerToLocal)
            for (SyncRow& row : readRows(pDB, kSyncActionNone, folder, true)) rows.push_back(row);
        for (SyncRow& row : readRows(pDB, kSyncActionDeleteLocal, folder, false)) rows.push_back(row);
    }
    if (rows.empty()) return true;
    QStringList names;
    for (const SyncRow& row : rows) {
        if (names.size() == 5) break;
        names << row.localPath;
    }
    const QString text =
        stringWithFormat(K("SyncConfirmDeletions"), {QString::number(rows.size()), names.join(QStringLiteral(", "))});
    const int answer = VLMMessagebox::InitWithMessage(QStringLiteral(""), text, 2);
    if (answer == VLMMessagebox::kYes || answer == VLMMessagebox::kYesChecked) return true;
    // No: those rows go; both sides keep their items and meet as new.
    for (const SyncRow& row : rows) FMManagerSQLite::deletePathsByPath(pDB, taskName(), row.localPath, true);
    return false;
}

}  // namespace foldersync
