// The server walk of a pass, the deletions on the server, their skip test
// and the moves of items between folders.
#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "shell/OptionsMan.h"
#include "shell/TransferResultText.h"
#include "shell/UnsavableNames.h"
#include "sync/SyncFolderWalker.h"
#include "sync/SyncLocalNames.h"
#include "sync/SyncLog.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"

#include <ListingCut.h>
#include <LoadString.h>
#include <NSString+ServerPath.h>
#include <PathInfo+ServiceName.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ResumeTransferMan.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>
#include <VLMSetting.h>

#include <QDir>
#include <QSet>

#include <cerrno>
#include <cstring>

#include <functional>
#include <optional>
#include <utility>

namespace foldersync {

namespace {

PathTreeController& tree() { return TransferApiUtil::sharePathTreeController(); }

}  // namespace

void SyncTask::logRowError(const char* key, const QString& path) {
    const QString text = stringWithFormat(K(key), {path});
    FMGlobalFunction::recordEventLogInfo(text);
    FMGlobalFunction::FMLog(text, QStringLiteral("compareRows"));
}

// --------------------------------------------------------------- the walk

// What the server walk's steps read beside the loop's state.
struct ServerWalk : SyncFolderWalker {
    using SyncFolderWalker::SyncFolderWalker;
    QString table;
    QString localRoot;
    QString svrRoot;
    QStringList fileFilter;
    QStringList folderFilter;
    QString cacheRoot;
    QString checkingText;
    // The root as the pass's preparation has just listed it, when it did.
    bool rootListed = false;

    QString localPathOf(const QString& svrPath) const {
        return SyncPath::getLocalPathFromSvrPath(localRoot, svrRoot, svrPath);
    }
};

WalkResult SyncTask::compareSvrPaths(FMDatabase* pDB, const QString& svrPath, bool /*bMonitor*/) {
    if (!pDB || svrPath.isEmpty()) return WalkResult::Failed;
    const SyncTaskInfo info = pTaskInfo();
    setScanMsg(stringWithFormat(K("SyncCompare"), {svrPath}));
    refreshScanSyncPathInfo();
    FMGlobalFunction::recordEventLogInfo(stringWithFormat(K("CheckingSyncPath"), {svrPath}));

    ServerWalk walk(pDB, syncSettingCount("TransactionCount", 1000), syncSettingCount("ShowScanFileCount", 100),
                    [this] { return needStopSyncTask(); });
    walk.table = info.taskName();
    walk.localRoot = m_syncPath.strLocalPath();
    walk.svrRoot = m_syncPath.strSvrPath();
    if (!info.fileFilter().isEmpty()) walk.fileFilter = info.fileFilter().split(QLatin1Char('|'));
    if (!info.folderFilter().isEmpty()) walk.folderFilter = info.folderFilter().split(QLatin1Char('|'));
    walk.cacheRoot = syncTaskCacheRoot(false);
    walk.checkingText = K("CheckSyncingPath");
    const QString root = svrRemoveBackslash(svrPath);
    walk.rootListed = std::exchange(m_rootListedForPass, false) &&
                      root.compare(svrRemoveBackslash(walk.svrRoot), Qt::CaseInsensitive) == 0;
    // What the walk wrote stays, whether it ended, stopped or failed.
    const WalkResult result = walk.run(root, [&](const QString& folder) { walkServerFolder(walk, folder); });
    m_walkFolderNames.reset();
    return result;
}

void SyncTask::walkServerFolder(ServerWalk& walk, const QString& folder) {
    // The settings file is looked at once for a folder's items, not at every
    // same-item test; the local folder's names once for its rows.
    const VLMSetting::ReadScope settings;
    m_walkFolderNames.reset(walk.localPathOf(folder));
    FMGlobalFunction::FMLog(QStringLiteral("Scan server path:") + folder, QStringLiteral("compareSvrPaths"));
    if (!listServerFolder(walk, folder)) return;
    // A listing cut at its count: the names it showed.
    const bool cut = vlm::listing::cutAt(folder) != 0;
    QSet<QString> listedNames;
    const PathInfoArray items = tree().GetSubPathList(folder, false);
    walk.forEachItem(items, [&](const std::shared_ptr<PathInfo>& item) {
        if (cut && item)
            listedNames.insert(localName(walk.localPathOf(svrRemoveBackslash(item->path()))).toCaseFolded());
        if (!item || !item->isShow()) return;
        walk.countItem();
        walkServerItem(walk, folder, item);
    });
    if (cut && walk.complete() && !keepRowsOfCutListing(walk.db(), folder, listedNames)) walk.fail();
}

bool SyncTask::listServerFolder(ServerWalk& walk, const QString& folder) {
    // Every folder is listed afresh, once: a cached level would miss changes
    // made on the server since it was read (the root may come from the
    // listing the pass made moments ago). A folder that cannot be listed (or
    // whose reply holds no list) fails the walk: its items must not count as
    // gone.
    const quint64 code =
        std::exchange(walk.rootListed, false) ? quint64(KespNoError) : tree().RefreshSvrPath(folder, false);
    if (code == KespNoError) return true;
    // A listing cut short by a stop (its request cancelled) is no failure of
    // the pass.
    if (walk.mustStop()) return false;
    FMGlobalFunction::recordEventLogInfo(folder + QLatin1Char(':') + TransferApiUtil::stringWithReturnCode(code));
    walk.fail();
    return false;
}

void SyncTask::walkServerItem(ServerWalk& walk, const QString& folder, const std::shared_ptr<PathInfo>& item) {
    const QString path = svrRemoveBackslash(item->path());
    const QString L = walk.localPathOf(path);
    const ItemStep step = skipServerItem(walk, folder, *item, path, L);
    if (step != ItemStep::Next) {
        if (step == ItemStep::Fail) walk.fail();
        return;
    }
    showServerScanProgress(walk, path, item->isFolder());
    if (!compareServerItem(walk, item, path, L)) walk.fail();
}

SyncTask::ItemStep SyncTask::skipServerItem(ServerWalk& walk, const QString& folder, const PathInfo& item,
                                            const QString& path, const QString& L) {
    const bool folderItem = item.isFolder();
    if (folderItem && isInSyncTaskCache(walk.cacheRoot, path, false)) return ItemStep::Leave;
    if (!folderItem && path.endsWith(QStringLiteral(".part"), Qt::CaseInsensitive))
        return compareServerPart(walk, path, item.iPathID());
    if (checkServerPathBeginDot(path)) return ItemStep::Leave;
    if (skipUnsavableNames(folder, item, path, L)) return ItemStep::Leave;
    const QString filtered = strFilterFolderPath();
    if (!filtered.isEmpty() && !SyncFs::relativePath(filtered, L, Qt::CaseSensitive).isNull()) return ItemStep::Leave;
    if (!folderItem && !walk.fileFilter.isEmpty() && FMGlobalFunction::RegexFun(L, walk.fileFilter, false))
        return ItemStep::Leave;
    if (folderItem && !walk.folderFilter.isEmpty() && FMGlobalFunction::RegexFun(L, walk.folderFilter, true)) {
        setStrFilterFolderPath(L);
        return ItemStep::Leave;
    }
    return ItemStep::Next;
}

SyncTask::ItemStep SyncTask::compareServerPart(ServerWalk& walk, const QString& path, quint64 id) {
    const QString base = walk.localPathOf(path.left(path.size() - 5));
    const QString part = walk.localPathOf(path);
    // An upload's unfinished file (its record shows it, by its path or by
    // its id where a folder above was renamed, or it runs now): the row of
    // its file stays, as though the file were there. One no upload runs
    // into now is settled once both walks completed (settleOwnParts); where
    // no local file of its name is left to send, no upload will go on from
    // it, and the row stays only for what the server and the local side
    // hold.
    const QString svrFile =
        base.isEmpty() ? QString() : SyncPath::getSvrPathFromLocalPath(walk.svrRoot, walk.localRoot, base);
    const bool atRest =
        !svrFile.isEmpty() && !uploadRunsNow(base) && ResumeTransferMan::IsOwnPart(svrFile, base, true, id);
    if (atRest) {
        m_ownParts.push_back({path, base, true});
        if (!SyncFs::identify(base).isFile) return ItemStep::Leave;
    }
    if (atRest || isTransferPart(base, part, true, id)) {
        if (!base.isEmpty() && !FMManagerSQLite::updateCurrentPathCompareNumber(walk.db(), walk.table, base,
                                                                                qint64(compareNumber()), true)) {
            logRowError("SyncTaskErrorUpdateDB", path);
            return ItemStep::Fail;
        }
        return ItemStep::Leave;
    }
    // Any other is a file of the user's that only bears such a name: it is
    // named with the reason, never deleted, and stands for no file of the
    // name without it; the rest of the pass goes on (an upload of that file
    // whose parts would go into it waits, named too).
    const QString filtered = strFilterFolderPath();
    if (!part.isEmpty() && !svrLastPathComponent(path).startsWith(QLatin1Char('.')) &&
        (filtered.isEmpty() || SyncFs::relativePath(filtered, part, Qt::CaseSensitive).isNull()) &&
        (walk.fileFilter.isEmpty() || !FMGlobalFunction::RegexFun(part, walk.fileFilter, false)))
        leaveItem(walk.db(), path, K("SyncPartNameReason"), part);
    return ItemStep::Leave;
}

bool SyncTask::skipUnsavableNames(const QString& folder, const PathInfo& item, const QString& path, const QString& L) {
    // Names no local item can take or no request can reach: the item itself
    // (it maps to no local path, holds NUL, or was listed under a name the
    // service takes in no name), or, for a folder the tree made up to file a
    // name holding "/" or "\" ("a\b" as "b" below an "a" the service does not
    // have, which no listing filled), the names below it. Left on the
    // server, and the pass says so: an event line each, an error of the
    // task; the next pass looks at them again.
    const auto savable = [](const PathInfo& named) {
        return UnsavableNames::canBeLocalName(named.name()) && hasServiceName(named);
    };
    QStringList unsavable;
    if (L.isEmpty() || !savable(item)) {
        unsavable << path;
    } else if (item.isFolder() && item.mapPath().isEmpty()) {
        for (const std::shared_ptr<PathInfo>& below : tree().GetSubPathList(path, true))
            if (below && !savable(*below)) unsavable << folder + QLatin1Char('/') + below->name();
    }
    if (unsavable.isEmpty()) return false;
    for (const QString& skipped : unsavable)
        FMGlobalFunction::recordEventLogInfo(
            stringWithFormat(K("SyncSkipUnsavableName"), {UnsavableNames::shownName(skipped)}));
    m_prgbarStatus.addCurrentTransferErrorFileCount(unsavable.size());
    m_syncPath.setBHasError(true);
    return true;
}

void SyncTask::showServerScanProgress(ServerWalk& walk, const QString& path, bool folderItem) {
    if (walk.showCountsDue()) showScanCounts();
    if (!folderItem) setCheckTotalFileCount(checkTotalFileCount() + 1);
    walk.commitAtCount();
    if (!walk.atShowCount() && folderItem) {
        setScanMsg(stringWithFormat(walk.checkingText, {QString::number(checkTotalFileCount()), path}));
        refreshScanSyncPathInfo();
    }
}

bool SyncTask::compareServerItem(ServerWalk& walk, const std::shared_ptr<PathInfo>& item, const QString& path,
                                 const QString& L) {
    FMDatabase* pDB = walk.db();
    const bool folderItem = item->isFolder();
    // The row of the item by its server id (the first of them); an item
    // without one is looked for by its local path where it is compared as
    // new (compareServerPathExist). The id alone is looked up: a look-up by
    // path in the NOCASE index cost as much as the rest of the read.
    std::optional<SyncRow> byID;
    if (std::unique_ptr<FMResultSet> rows =
            FMManagerSQLite::checkPathExitByPathID(pDB, item->iPathID(), walk.table, false)) {
        byID = SyncRow::from(*rows);
        rows->close();
    }
    if (!byID) {
        bool leftAlone = false;
        const bool ok = compareServerPathExist(pDB, item, &leftAlone);
        if (ok && folderItem && !leftAlone && !isItemLeft(L)) walk.enqueue(path);
        return ok;
    }
    if (!sameNoCase(localParent(byID->localPath), localParent(L))) {
        FMGlobalFunction::FMLog(QStringLiteral("different parent server path:") + path,
                                QStringLiteral("compareSvrPaths"));
        const bool ok = renamePath(*byID, path, false);
        if (ok && folderItem) walk.enqueue(path);
        return ok;
    }
    if (folderItem)
        if (const std::optional<bool> skipped = skipUnchangedServerFolder(walk, *byID, *item, path)) return *skipped;
    const bool ok = compareServerFileIDExist(pDB, *byID, item);
    if (folderItem && !isItemLeft(L) && !isItemLeft(byID->localPath)) walk.enqueue(path);
    return ok;
}

std::optional<bool> SyncTask::skipUnchangedServerFolder(ServerWalk& walk, const SyncRow& row, const PathInfo& item,
                                                        const QString& path) {
    const bool recompare =
        FMManagerSQLite::checkPathExistByPathAndAction(walk.db(), row.localPath, kSyncActionKeepFolder, walk.table);
    if (!isSupportServerPerform(row.actionType, row.svrModifyDate, item.modifyTime(), recompare)) return std::nullopt;
    if (!FMManagerSQLite::updateCompareNumber(walk.db(), walk.table, row.localPath, qint64(compareNumber()), true)) {
        logRowError("SyncTaskErrorUpdateDB", row.localPath);
        return false;
    }
    FMGlobalFunction::FMLog(QStringLiteral("skip compare:") + path, QStringLiteral("compareSvrPaths"));
    return true;
}

bool SyncTask::isOneWaySource(bool bLocal) const {
    return pTaskInfo().direction() == (bLocal ? SyncDirection::LocalToServer : SyncDirection::ServerToLocal);
}

bool SyncTask::keepRowsOfCutListing(FMDatabase* pDB, const QString& svrFolder, const QSet<QString>& listedNames) {
    // The folder holds more items than one listing returns: the items it
    // showed were compared, but nothing else in it counts as gone from the
    // server. The rows of the local items it did not show (and the rows
    // below them) are stamped as seen, so that neither the local walk nor
    // the stale-row step derives a deletion from the cut; the pass ends with
    // an error that names the folder. A file the table knows that is gone
    // locally is asked for (one file-details request) and compared as the
    // listing would have had it.
    m_syncPath.setBHasError(true);
    const QString text =
        stringWithFormat(K("SyncFolderListingCut"), {svrFolder, QString::number(vlm::listing::cutAt(svrFolder))});
    FMGlobalFunction::recordEventLogInfo(text);
    FMGlobalFunction::FMLog(text, QStringLiteral("compareSvrPaths"));
    const QString localFolder =
        SyncPath::getLocalPathFromSvrPath(m_syncPath.strLocalPath(), m_syncPath.strSvrPath(), svrFolder);
    if (localFolder.isEmpty()) return true;
    const QStringList names =
        QDir(localFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (listedNames.contains(name.toCaseFolded())) continue;
        const QString path = localFolder + QLatin1Char('/') + name;
        if (!FMManagerSQLite::updateCompareNumber(pDB, taskName(), path, qint64(compareNumber()), true)) {
            logRowError("SyncTaskErrorUpdateDB", path);
            return false;
        }
    }
    return compareGoneFilesBeyondListing(pDB, localFolder, listedNames);
}

bool SyncTask::compareGoneFilesBeyondListing(FMDatabase* pDB, const QString& localFolder,
                                             const QSet<QString>& listedNames) {
    std::vector<SyncRow> gone;
    if (std::unique_ptr<FMResultSet> rows = FMManagerSQLite::selectLocalMonitorDeletePaths(
            pDB, localFolder, taskName(), false, qint64(compareNumber()))) {
        do {
            SyncRow row = SyncRow::from(*rows);
            if (row.localFileID != 0 && localParent(row.localPath) == localFolder &&
                !listedNames.contains(row.localPath.mid(localFolder.size() + 1).toCaseFolded()) &&
                !SyncFs::identify(row.localPath).exists)
                gone.push_back(std::move(row));
        } while (rows->next());
        rows->close();
    }
    for (const SyncRow& row : gone) {
        if (needStopSyncTask()) return false;
        const QString S =
            SyncPath::getSvrPathFromLocalPath(m_syncPath.strSvrPath(), m_syncPath.strLocalPath(), row.localPath);
        if (S.isEmpty()) continue;
        std::shared_ptr<PathInfo> item;
        const quint64 code = m_syncPath.FindSvrFileBeyondListing(S, item);
        if (code != KespNoError) {
            // What the server holds cannot be told: nothing of it is deleted,
            // the row stays as it is.
            leaveItem(pDB, S, TransferApiUtil::stringWithReturnCode(code), row.localPath);
            continue;
        }
        // Gone from the server too (or a folder now): the row is stale.
        if (!item || item->isFolder()) continue;
        const bool changed = item->iPathID() != row.svrFileID ||
                             !isSvrFileSame(row.svrModifyDate, row.svrFileSize, item->modifyTime(), item->iSize());
        if (item->iPathID() != row.svrFileID) {
            // Another file of that name now: it is the server's newer one.
            setNeedDownloadFileCount(needDownloadFileCount() + 1);
            if (!FMManagerSQLite::updateInfoByPath(pDB, taskName(), qint64(item->iPathID()), row.localPath,
                                                   kSyncActionDownload, qint64(compareNumber()), qint64(item->iSize()),
                                                   item->modifyTime(), false)) {
                logRowError("SyncTaskErrorUpdateDB", row.localPath);
                return false;
            }
        } else if (!compareServerFileIDExist(pDB, row, item)) {
            return false;
        }
        if (changed) FMGlobalFunction::recordEventLogInfo(stringWithFormat(K("SyncDeletedBeyondListing"), {S}));
    }
    return true;
}

void SyncTask::leaveItem(FMDatabase* pDB, const QString& shownPath, const QString& reason, const QString& localPath,
                         bool resetAction) {
    m_syncPath.setBHasError(true);
    m_prgbarStatus.addCurrentTransferErrorFileCount(1);
    QString why = reason.trimmed();
    if (why.endsWith(QLatin1Char('.'))) why.chop(1);  // the line ends the sentence
    const QString text = stringWithFormat(K("SyncSkipItem"), {UnsavableNames::shownName(shownPath), why});
    FMGlobalFunction::recordEventLogInfo(text);
    FMGlobalFunction::FMLog(text, QStringLiteral("leaveItem"));
    if (localPath.isEmpty()) return;
    m_leftItems.insert(localPath);
    // Stamped as seen by the local walk: nothing of the item counts as gone
    // from the server, nor as stale. A refused rename's rows (a folder's
    // below it too, which the server walk may have marked as gone here) get
    // no action.
    const qint64 seen = qint64(localWalkNumber());
    const QString table = taskName();
    if (resetAction) FMManagerSQLite::updateActionOfSubPaths(pDB, table, localPath, kSyncActionNone, seen);
    FMManagerSQLite::updateCompareNumber(pDB, table, localPath, seen, true);
}

QString SyncTask::refusalReason(int code) const {
    const QString said = m_syncPath.lastRefusalText();
    if (!said.isEmpty()) return said;
    return TransferResultText::reasonOf(code > 0 ? quint64(code) : quint64(KespOperationFailed), true);
}

bool SyncTask::isItemLeft(const QString& localPath) const { return m_leftItems.contains(localPath); }

bool SyncTask::isSupportServerPerform(int action, const QDateTime& oldDate, const QDateTime& newDate,
                                      bool bExistRecompare) {
    return action != kSyncActionKeepFolder && isSvrFolderSame(oldDate, newDate) &&
           pTaskInfo().schedule() == SyncSchedule::RealTime && !bExistRecompare && !bManualRunning() &&
           OptionsMan::shareOptionsMan().IsSupportSyncPerform();
}

bool SyncTask::createLocalFolderRow(FMDatabase* pDB, const QString& localPath, const std::shared_ptr<PathInfo>& item) {
    if (!SyncFs::identify(localPath).isDir) {
        errno = 0;
        if (m_syncPath.createNewFodler(4, m_syncPath.strLocalPath(), localPath, m_syncPath.strSvrPath(),
                                       svrRemoveBackslash(item->path())) != 0) {
            if (needStopSyncTask()) return false;
            // A name too long for the local file system, a path beyond its
            // limit: the folder stays on the server, the pass goes on.
            const int error = errno;
            leaveItem(pDB, svrRemoveBackslash(item->path()),
                      error != 0 ? QString::fromLocal8Bit(strerror(error))
                                 : stringWithFormat(K("CreateFolderError"), {localPath}),
                      localPath);
            return true;
        }
    }
    if (!insertPathInfoToDB(localPath, item, nullptr, pDB, kSyncActionKeepFolder)) {
        logRowError("SyncTaskErrorInsertDB", localPath);
        return false;
    }
    return true;
}

SyncTask::KindSwap SyncTask::replaceLocalItemOfOtherKind(FMDatabase* pDB, const QString& localPath,
                                                         const SyncFs::Identity& local) {
    const QString table = taskName();
    std::optional<SyncRow> row;
    if (std::unique_ptr<FMResultSet> rows = FMManagerSQLite::checkPathExitByPath(pDB, localPath, table, true)) {
        row = SyncRow::from(*rows);
        rows->close();
    }
    // The server replaced an item that was in step: the local one counts as
    // deleted there, when it is unchanged since (as for any deletion) and
    // this side is no one-way task's source.
    const bool inStep = row && row->isFolder == local.isDir && row->localFileID == local.ino && row->svrFileID != 0 &&
                        (local.isDir ? localFolderUnchanged(pDB, localPath)
                                     : isLocalFileSame(local, row->localModifyDate, row->localFileSize));
    if (inStep && !isOneWaySource(true) && m_syncPath.moveExistLocalPathToCache(localPath, m_syncPath.bSaveCopy()) &&
        m_syncPath.syncDeletePath(localPath, {}, true) && !SyncFs::identify(localPath).exists) {
        FMGlobalFunction::FMLog(QStringLiteral("Replaced by the server's item of the other kind:") + localPath,
                                QStringLiteral("replaceLocalItemOfOtherKind"));
        if (!FMManagerSQLite::deletePathsByPath(pDB, table, localPath, true)) {
            logRowError("SyncTaskErrorDeleteDB", localPath);
            return KindSwap::Failed;
        }
        return KindSwap::Replaced;
    }
    // Both items stay as they are, without rows (so that nothing in either
    // is transferred or deleted); the local walk reports the item.
    if (row && !FMManagerSQLite::deletePathsByPath(pDB, table, localPath, true)) {
        logRowError("SyncTaskErrorDeleteDB", localPath);
        return KindSwap::Failed;
    }
    return KindSwap::Left;
}

bool SyncTask::compareServerPathExist(FMDatabase* pDB, const std::shared_ptr<PathInfo>& pPathInfo, bool* leftAlone) {
    if (leftAlone) *leftAlone = false;
    if (!pDB || !pPathInfo) return false;
    const QString table = taskName();
    const QString path = svrRemoveBackslash(pPathInfo->path());
    const QString L = SyncPath::getLocalPathFromSvrPath(m_syncPath.strLocalPath(), m_syncPath.strSvrPath(), path);
    if (L.isEmpty()) return true;
    // A file here and a folder there, or the reverse: the new item takes the
    // old one's place only where the old one was in step.
    if (const SyncFs::Identity local = SyncFs::identify(L); local.exists && local.isDir != pPathInfo->isFolder()) {
        const KindSwap swap = replaceLocalItemOfOtherKind(pDB, L, local);
        if (swap == KindSwap::Failed) return false;
        if (swap == KindSwap::Left) {
            if (leftAlone) *leftAlone = true;
            return true;
        }
    }
    std::unique_ptr<FMResultSet> rows = FMManagerSQLite::checkPathExitByPath(pDB, L, table, true);
    const bool hasRow = rows != nullptr;
    if (rows) rows->close();
    if (!pPathInfo->isFolder()) {
        setNeedDownloadFileCount(needDownloadFileCount() + 1);
        if (!hasRow) {
            if (!insertSvrPathToDB(pPathInfo, pDB, kSyncActionDownload)) {
                logRowError("SyncTaskErrorInsertDB", path);
                return false;
            }
            return true;
        }
        if (!FMManagerSQLite::updateInfoByPath(pDB, table, qint64(pPathInfo->iPathID()), L, kSyncActionDownload,
                                               qint64(compareNumber()), qint64(pPathInfo->iSize()),
                                               pPathInfo->modifyTime(), false)) {
            logRowError("SyncTaskErrorUpdateDB", path);
            return false;
        }
        return true;
    }
    if (hasRow && !FMManagerSQLite::deletePathsByPath(pDB, table, L, true)) {
        logRowError("SyncTaskErrorDeleteDB", L);
        return false;
    }
    return createLocalFolderRow(pDB, L, pPathInfo);
}

bool SyncTask::compareServerFileIDExist(FMDatabase* pDB, const SyncRow& row,
                                        const std::shared_ptr<PathInfo>& pPathInfo) {
    if (!pDB || !pPathInfo) return false;
    const SyncTaskInfo info = pTaskInfo();
    const QString table = info.taskName();
    const QString localRoot = m_syncPath.strLocalPath();
    const QString svrRoot = m_syncPath.strSvrPath();
    const bool F = row.isFolder;
    const QString P = row.localPath;
    const QString S = SyncPath::getSvrPathFromLocalPath(svrRoot, localRoot, P);
    const QString itemPath = svrRemoveBackslash(pPathInfo->path());
    const bool M = !sameNoCase(itemPath, S);
    const QString L = SyncPath::getLocalPathFromSvrPath(localRoot, svrRoot, itemPath);
    const int A = row.actionType;
    // One time-zone conversion for the comparison and the row write.
    const QDateTime svrTime = pPathInfo->modifyTime().toUTC();
    const bool serverChanged = !isSvrFileSame(row.svrModifyDate, row.svrFileSize, svrTime, pPathInfo->iSize());
    int N = kSyncActionNone;

    const auto recreateFolder = [&]() {
        if (!FMManagerSQLite::deletePathsByPath(pDB, table, P, true)) {
            logRowError("SyncTaskErrorDeleteDB", P);
            return false;
        }
        return createLocalFolderRow(pDB, L, pPathInfo);
    };

    if (row.localFileID == 0) {
        // Never on disk yet.
        if (F) return recreateFolder();
        setNeedDownloadFileCount(needDownloadFileCount() + 1);
        N = kSyncActionDownload;
    } else if (!m_walkFolderNames.exists(P)) {
        if (info.direction() == SyncDirection::ServerToLocal) {
            // The server is the source: what is gone locally comes back.
            if (F) return recreateFolder();
            setNeedDownloadFileCount(needDownloadFileCount() + 1);
            N = kSyncActionDownload;
        } else {
            N = kSyncActionDeleteServer;
            if (M) {
                FMManagerSQLite::deletePathByPath(pDB, table, P, true);
                return compareServerPathExist(pDB, pPathInfo);
            }
            if (!F) {
                if (const QString part = ResumeTransferMan::DownloadPartOf(P);
                    SyncFs::identify(part).exists && isTransferPart(P, part, false)) {
                    // A download was writing it: the partial file goes, the
                    // file comes again.
                    m_syncPath.syncDeletePath(part, {}, true);
                    if (!SyncFs::identify(part).exists) ResumeTransferMan::ForgetDownloadPart(part);
                    if (!FMManagerSQLite::deletePathByPath(pDB, table, P, true))
                        FMGlobalFunction::FMLog(QStringLiteral("deletePathByPath:") + P,
                                                QStringLiteral("compareServerFileIDExist"));
                    setNeedDownloadFileCount(needDownloadFileCount() + 1);
                    return insertSvrPathToDB(pPathInfo, pDB, kSyncActionDownload);
                }
                if (A == kSyncActionNone || A == kSyncActionDeleteServer) {
                    if (serverChanged) {
                        setNeedDownloadFileCount(needDownloadFileCount() + 1);
                        N = kSyncActionDownload;
                    }
                } else {
                    N = kSyncActionDownload;
                }
            }
            if (A == kSyncActionDownload) N = kSyncActionDownload;
            FMGlobalFunction::FMLog(QStringLiteral("Delete server path:%1, action:%2").arg(itemPath).arg(N),
                                    QStringLiteral("compareServerFileIDExist"));
        }
    } else {
        if (!F && serverChanged) {
            setNeedDownloadFileCount(needDownloadFileCount() + 1);
            N = kSyncActionDownload;
        }
        if (M && isOneWaySource(true)) {
            // Renamed on the server, the target of this task: the local item
            // keeps its name. The row goes; the local item is sent again and
            // the renamed one meets this side as new.
            const bool deleted = F ? FMManagerSQLite::deletePathsByPath(pDB, table, P, true)
                                   : FMManagerSQLite::deletePathByPath(pDB, table, P, true);
            if (!deleted) {
                logRowError("SyncTaskErrorDeleteDB", P);
                return false;
            }
            return compareServerPathExist(pDB, pPathInfo);
        }
        if (M) {
            // Renamed in place on the server: the local item follows. One
            // the local file system cannot rename so keeps its rows and is
            // left for the next pass.
            const QString newName = svrLastPathComponent(itemPath);
            const QString target = localParent(P) + QLatin1Char('/') + newName;
            if (!SyncFs::identify(target).exists && SyncFs::isSafeComponent(newName)) {
                errno = 0;
                const int renamed =
                    F ? m_syncPath.editFolder(P, newName, true, false) : m_syncPath.editFile(P, newName, true, false);
                if (renamed != 0) {
                    const int error = errno;
                    FMGlobalFunction::FMLog(
                        (F ? QStringLiteral("Rename local folder: ") : QStringLiteral("Rename local file: ")) + P,
                        QStringLiteral("compareServerFileIDExist"));
                    if (needStopSyncTask()) return false;
                    leaveItem(pDB, itemPath, QString::fromLocal8Bit(strerror(error != 0 ? error : EINVAL)), P);
                    return true;
                }
            }
            const bool deleted = F ? FMManagerSQLite::deletePathsByPath(pDB, table, P, true)
                                   : FMManagerSQLite::deletePathByPath(pDB, table, P, true);
            if (!deleted) {
                logRowError("SyncTaskErrorDeleteDB", P);
                return false;
            }
            return compareServerPathExist(pDB, pPathInfo);
        }
    }
    if (F && info.schedule() == SyncSchedule::RealTime && info.direction() == SyncDirection::BothWays)
        N = kSyncActionKeepFolder;
    FMGlobalFunction::FMLog(QStringLiteral("compare server path:%1, action:%2").arg(itemPath).arg(N),
                            QStringLiteral("compareServerFileIDExist"));
    // A row that already holds the item's path, size and time (most rows of
    // a pass over a tree in step) only takes the action and the number.
    const bool inStep = row.localPath == L && row.svrFileSize == pPathInfo->iSize() && row.svrModifyDate == svrTime;
    if (inStep ? !FMManagerSQLite::updateActionByPathID(pDB, table, qint64(pPathInfo->iPathID()), N,
                                                        qint64(compareNumber()))
               : !FMManagerSQLite::updateInfoByPathID(pDB, table, qint64(pPathInfo->iPathID()), L, N,
                                                      qint64(compareNumber()), qint64(pPathInfo->iSize()), svrTime,
                                                      false)) {
        logRowError("SyncTaskErrorUpdateDB", itemPath);
        return false;
    }
    return true;
}

// -------------------------------------------------------------- moves

bool SyncTask::renamePath(const SyncRow& row, const QString& newPath, bool bLocalRename) {
    FMDatabase* pDB = m_db.get();
    if (!pDB) return false;
    const QString table = taskName();
    const QString localRoot = m_syncPath.strLocalPath();
    const QString svrRoot = m_syncPath.strSvrPath();
    const QString oldLocal = row.localPath;
    const bool folder = row.isFolder;
    // The rows follow the item: its own row and, for a folder, every row
    // below it keep their ids, so nothing moved is transferred again.
    const auto moveRows = [&](const QString& newLocal) {
        return FMManagerSQLite::updateSubPaths(pDB, table, oldLocal, newLocal);
    };
    const auto dropRows = [&]() {
        const bool dropped = folder ? FMManagerSQLite::deletePathsByPath(pDB, table, oldLocal, true)
                                    : FMManagerSQLite::deletePathByPath(pDB, table, oldLocal, true);
        if (!dropped)
            FMGlobalFunction::FMLog(QStringLiteral("deletePathsByPath:") + oldLocal, QStringLiteral("renamePath: "));
        return dropped;
    };
    const auto reread = [&](const QString& localPath) -> std::optional<SyncRow> {
        std::unique_ptr<FMResultSet> rows = FMManagerSQLite::checkPathExitByPath(pDB, localPath, table, true);
        if (!rows) return std::nullopt;
        SyncRow fresh = SyncRow::from(*rows);
        rows->close();
        return fresh;
    };

    if (bLocalRename) {
        // The local item now lies at newPath: move the server item alike
        // (not on the source side of a one-way task: there the item stays,
        // comes back here at the next pass, and the moved one is new).
        const QString oldSvr = SyncPath::getSvrPathFromLocalPath(svrRoot, localRoot, oldLocal);
        const QString newSvr = SyncPath::getSvrPathFromLocalPath(svrRoot, localRoot, newPath);
        std::shared_ptr<PathInfo> oldItem;
        if (isOneWaySource(false) || oldSvr.isEmpty() || newSvr.isEmpty() ||
            m_syncPath.FindSvrPath(oldSvr, oldItem, false) != KespNoError || !oldItem ||
            oldItem->iPathID() != row.svrFileID) {
            // Nothing to move on the server: the item meets the server as new.
            if (!dropRows()) return false;
            return compareLocalPathExist(pDB, newPath, nullptr, false, false);
        }
        // An item the server will not move or rename (another user holds it
        // or a file inside locked, say) keeps its rows and is left for the
        // next pass; the local walk does not go into it.
        const auto refused = [&](const QString& reason) {
            if (needStopSyncTask()) return false;
            leaveItem(pDB, newPath, reason, oldLocal, true);
            m_leftItems.insert(newPath);
            return true;
        };
        QString current = oldSvr;
        if (stringByDeletingSvrLastPathComponent(oldSvr).compare(stringByDeletingSvrLastPathComponent(newSvr),
                                                                 Qt::CaseInsensitive) != 0) {
            if (!m_syncPath.cutSvrPath(oldSvr, newSvr)) {
                FMGlobalFunction::FMLog(QStringLiteral("copy server path failed:") + oldSvr,
                                        QStringLiteral("renamePath: "));
                return refused(refusalReason(KespOperationFailed));
            }
            current = stringByAppendingSvrPathComponent(stringByDeletingSvrLastPathComponent(newSvr),
                                                        svrLastPathComponent(oldSvr));
        }
        if (svrLastPathComponent(current) != svrLastPathComponent(newSvr)) {
            const int renamed = folder ? m_syncPath.editFolder(current, svrLastPathComponent(newSvr), false, false)
                                       : m_syncPath.editFile(current, svrLastPathComponent(newSvr), false, false);
            if (renamed != 0) {
                // Moved, but not renamed: the item goes back where it was, so
                // that the server matches the rows kept for the next pass
                // (moved and left under its old name, it would meet the next
                // pass as a new item on each side). A move back that fails
                // leaves it there.
                const QString reason = refusalReason(renamed);  // before the move back asks again
                if (current != oldSvr && !m_syncPath.cutSvrPath(current, oldSvr))
                    FMGlobalFunction::FMLog(QStringLiteral("move back failed:") + current,
                                            QStringLiteral("renamePath: "));
                return refused(reason);
            }
        }
        if (!moveRows(newPath)) return false;
        const std::optional<SyncRow> fresh = reread(newPath);
        if (!fresh) return compareLocalPathExist(pDB, newPath, nullptr, false, false);
        // The moved item counts as seen on the server in this pass.
        SyncRow seen = *fresh;
        seen.compareNumber = qint64(svrCompareNumber());
        return compareLocalFileIDExist(pDB, seen, newPath, false);
    }

    // The server item now lies at newPath: move the local item alike (not
    // on the source side of a one-way task, where both meet as new).
    std::shared_ptr<PathInfo> newItem;
    if (m_syncPath.FindSvrPath(newPath, newItem, false) != KespNoError || !newItem) return false;
    const QString newLocal = SyncPath::getLocalPathFromSvrPath(localRoot, svrRoot, newPath);
    if (newLocal.isEmpty()) return true;
    const SyncFs::Identity old = SyncFs::identify(oldLocal);
    if (isOneWaySource(true) || !old.exists || old.ino != row.localFileID || SyncFs::identify(newLocal).exists) {
        if (!dropRows()) return false;
        return compareServerPathExist(pDB, newItem);
    }
    QString current = oldLocal;
    if (localParent(oldLocal) != localParent(newLocal)) {
        if (!m_syncPath.cutPath(oldLocal, localParent(newLocal))) {
            FMGlobalFunction::FMLog(QStringLiteral("cutPath:") + oldLocal, QStringLiteral("renamePath1: "));
            return false;
        }
        current = localParent(newLocal) + QLatin1Char('/') + localName(oldLocal);
    }
    if (localName(current) != localName(newLocal)) {
        const int renamed = folder ? m_syncPath.editFolder(current, localName(newLocal), true, false)
                                   : m_syncPath.editFile(current, localName(newLocal), true, false);
        if (renamed != 0) return false;
    }
    if (!moveRows(newLocal)) return false;
    const std::optional<SyncRow> fresh = reread(newLocal);
    if (!fresh) return compareServerPathExist(pDB, newItem);
    return compareServerFileIDExist(pDB, *fresh, newItem);
}

// ---------------------------------------------------------- deletions

std::vector<SyncRow> SyncTask::readRows(FMDatabase* pDB, int action, bool bFolder, bool byCompareNumber) {
    std::vector<SyncRow> out;
    std::unique_ptr<FMResultSet> rows =
        byCompareNumber
            ? FMManagerSQLite::selectPathByCompareNumber(pDB, action, taskName(), bFolder, qint64(svrCompareNumber()))
            : FMManagerSQLite::selectPathByActionType(pDB, action, taskName(), bFolder);
    if (!rows) return out;
    do {
        out.push_back(SyncRow::from(*rows));
    } while (rows->next());
    rows->close();
    return out;
}

std::vector<SyncRow> SyncTask::readRowSlice(FMDatabase* pDB, int action, qint64& afterRow, int limit) {
    std::vector<SyncRow> out;
    std::unique_ptr<FMResultSet> rows =
        FMManagerSQLite::selectPathByActionTypeAfter(pDB, action, taskName(), false, afterRow, limit);
    if (!rows) return out;
    do {
        out.push_back(SyncRow::from(*rows));
        afterRow = rows->longLongIntForColumn(QStringLiteral("RowNumber"));
    } while (rows->next());
    rows->close();
    return out;
}

bool SyncTask::skipDeleteServerPath(const QString& svrPath, const QString& localPath, bool bFolder) {
    const QString svrRoot = m_syncPath.strSvrPath();
    std::shared_ptr<PathInfo> root;
    if (m_syncPath.FindSvrPath(svrRoot, root, false) != KespNoError || !root) return true;
    // A download of the file is unfinished (its own partial file is there).
    if (!bFolder && SyncFs::identify(ResumeTransferMan::DownloadPartOf(localPath)).exists &&
        isTransferPart(localPath, QString(), false))
        return true;
    if (SyncFs::identify(localPath).exists) return true;  // there again, file or folder
    // A file beyond its folder's cut listing is asked for by itself.
    std::shared_ptr<PathInfo> item;
    const quint64 code =
        bFolder ? m_syncPath.FindSvrPath(svrPath, item, false) : m_syncPath.FindSvrFileBeyondListing(svrPath, item);
    if (code != KespNoError && !bFolder && vlm::listing::cutAt(stringByDeletingSvrLastPathComponent(svrPath)) != 0) {
        // Nothing is deleted over what cannot be told.
        m_syncPath.setBHasError(true);
        FMGlobalFunction::recordEventLogInfo(svrPath + QLatin1Char(':') + TransferApiUtil::stringWithReturnCode(code));
    }
    if (code != KespNoError || !item) return true;
    if (item->isFolder()) return false;
    std::unique_ptr<FMResultSet> rows =
        FMManagerSQLite::checkPathExitByPathID(m_db.get(), item->iPathID(), taskName(), false);
    if (!rows) return false;
    const SyncRow row = SyncRow::from(*rows);
    rows->close();
    return !isSvrFileSame(row.svrModifyDate, row.svrFileSize, item->modifyTime(), item->iSize()) ||
           row.actionType == kSyncActionDownload;
}

bool SyncTask::serverFolderUnchanged(FMDatabase* pDB, const QString& svrPath) {
    const QString table = taskName();
    QStringList queue{svrPath};
    while (!queue.isEmpty()) {
        const QString folder = queue.takeFirst();
        // A listing cut at its count does not show all that would go.
        if (tree().RefreshSvrPath(folder, false) != KespNoError || vlm::listing::cutAt(folder) != 0) return false;
        for (const std::shared_ptr<PathInfo>& item : tree().GetSubPathList(folder, false)) {
            if (!item) continue;
            std::unique_ptr<FMResultSet> rows =
                FMManagerSQLite::checkPathExitByPathID(pDB, item->iPathID(), table, false);
            if (!rows) return false;  // unknown to the table: someone else's new item
            const SyncRow row = SyncRow::from(*rows);
            rows->close();
            // Only what was in step and is gone locally may go with it; an
            // item new or changed on the server (its row waits for a
            // download, or never was on disk) may not.
            if (row.localFileID == 0 ||
                (row.actionType != kSyncActionNone && row.actionType != kSyncActionDeleteServer))
                return false;
            if (item->isFolder())
                queue << svrRemoveBackslash(item->path());
            else if (!isSvrFileSame(row.svrModifyDate, row.svrFileSize, item->modifyTime(), item->iSize()))
                return false;
        }
    }
    return true;
}

void SyncTask::startDeletionPhase() { m_foldersLookedAt.clear(); }

bool SyncTask::lookAfreshBeforeDeleting(const QString& svrPath) {
    const QString folder = stringByDeletingSvrLastPathComponent(svrPath);
    const QString key = folder.toCaseFolded();
    if (m_foldersLookedAt.contains(key)) return true;
    if (tree().RefreshSvrPath(folder, false) != KespNoError) return false;
    m_foldersLookedAt.insert(key);
    return true;
}

bool SyncTask::deleteServerPaths(FMDatabase* pDB, bool bDeletePath, bool bMonitor) {
    if (!pDB || fSvrPathPermission() < kPermissionFullAccess) return false;
    if (needStopSyncTask()) return true;
    if (!rootsUnchanged()) {
        m_syncPath.setBHasError(true);
        FMGlobalFunction::recordEventLogInfo(
            stringWithFormat(K("SyncRootChanged"), {m_syncPath.strLocalPath(), m_syncPath.strSvrPath()}));
        return false;
    }
    startDeletionPhase();
    QStringList deleteArray;
    deleteServerPathFromDB(pDB, kSyncActionDeleteServer, true, deleteArray, bDeletePath, bMonitor);
    deleteServerPathFromDB(pDB, kSyncActionDeleteServer, false, deleteArray, bDeletePath, bMonitor);
    return true;
}

namespace {

// Deletes the server twin of each row; a row goes only when its item went.
void deleteServerRows(SyncTask& task, FMDatabase* pDB, const std::vector<SyncRow>& rows, bool bFolder,
                      QStringList& deleteArray, const std::function<bool(const SyncRow&, const QString&)>& mayGo) {
    SyncPath& pair = task.pSyncPath();
    bool first = true;
    for (const SyncRow& row : rows) {
        if (!first && task.needStopSyncTask()) return;
        first = false;
        const QString S = SyncPath::getSvrPathFromLocalPath(pair.strSvrPath(), pair.strLocalPath(), row.localPath);
        if (S.isEmpty()) continue;
        if (!task.lookAfreshBeforeDeleting(S) || task.skipDeleteServerPath(S, row.localPath, bFolder)) continue;
        if (!mayGo(row, S)) continue;
        FMGlobalFunction::FMLog(QStringLiteral("Delete server path:") + S, QStringLiteral("deleteServerPathFromDB"));
        if (!pair.moveExistSvrPathToCache(S, pair.bSaveCopy())) continue;
        deleteArray = QStringList{S};
        if (pair.syncDeletePath(QStringLiteral(""), deleteArray, false))
            FMManagerSQLite::deletePathsByPath(pDB, task.taskName(), row.localPath, true);
        deleteArray.clear();
    }
}

}  // namespace

bool SyncTask::deleteServerPathFromDB(FMDatabase* pDB, int syncActionType, bool bFolder, QStringList& deleteArray,
                                      bool /*bDeletePath*/, bool /*bMonitor*/) {
    if (!pDB) return false;
    if (needStopSyncTask()) return true;
    const std::vector<SyncRow> rows = readRows(pDB, syncActionType, bFolder, false);
    deleteServerRows(*this, pDB, rows, bFolder, deleteArray, [&](const SyncRow& row, const QString& S) {
        if (!bFolder || serverFolderUnchanged(pDB, S)) return true;
        // Something in the folder is new or changed on the server: nothing
        // in it goes; the rows are dropped, so that both sides meet as new.
        FMManagerSQLite::deletePathsByPath(pDB, taskName(), row.localPath, true);
        return false;
    });
    return true;
}

bool SyncTask::deleteServerPathFromDBByCompareNum(FMDatabase* pDB, bool bFolder, QStringList& deleteArray) {
    if (!pDB) return false;
    if (needStopSyncTask() || fSvrPathPermission() < kPermissionFullAccess) return true;
    const std::vector<SyncRow> rows = readRows(pDB, kSyncActionNone, bFolder, true);
    if (rows.empty()) return true;
    if (m_syncPath.direction() == SyncDirection::ServerToLocal) {
        // The server is the source: what is gone locally is restored. Files
        // are downloaded again; a folder's rows go, and the next pass makes
        // it anew.
        for (const SyncRow& row : rows) {
            if (row.isFolder)
                FMManagerSQLite::deletePathsByPath(pDB, taskName(), row.localPath, true);
            else
                FMManagerSQLite::updateInfoByPathID(pDB, taskName(), qint64(row.svrFileID), row.localPath,
                                                    kSyncActionDownload, qint64(svrCompareNumber()),
                                                    qint64(row.svrFileSize), row.svrModifyDate, false);
        }
        return true;
    }
    if (!rootsUnchanged()) {
        m_syncPath.setBHasError(true);
        FMGlobalFunction::recordEventLogInfo(
            stringWithFormat(K("SyncRootChanged"), {m_syncPath.strLocalPath(), m_syncPath.strSvrPath()}));
        return true;
    }
    deleteServerRows(*this, pDB, rows, bFolder, deleteArray, [&](const SyncRow& row, const QString& S) {
        FMGlobalFunction::FMLog(QStringLiteral("%1 %2").arg(S).arg(svrCompareNumber()),
                                QStringLiteral("deleteServerPathFromDBByCompareNum"));
        if (!bFolder || serverFolderUnchanged(pDB, S)) return true;
        FMManagerSQLite::deletePathsByPath(pDB, taskName(), row.localPath, true);
        return false;
    });
    return true;
}

}  // namespace foldersync
