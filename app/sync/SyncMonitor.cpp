// The recorded-changes run of a real-time task: the rows its change recorder
// wrote, replayed against the server. The run reads and deletes rows through
// a connection of the pass thread's own; the recorder keeps writing through
// its own, and rows written after the run took its bound wait for the next.
#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "sync/SyncClock.h"
#include "sync/SyncLocalNames.h"
#include "sync/SyncLog.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"

#include <FMDatabase.h>
#include <FMResultSet.h>
#include <FMTransaction.h>
#include <NSString+ServerPath.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <StringFormat.h>
#include <TransferApiUtil.h>

#include <QFile>

namespace foldersync {

namespace {

PathTreeController& tree() { return TransferApiUtil::sharePathTreeController(); }

qint64 logonUser() { return TransferApiUtil::shareTransferApiUtil().customerID().toLongLong(); }

}  // namespace

bool SyncTask::needToMonitorSync() {
    const QString file = ManageMonitorLocalPaths::monitorDBFile(taskName());
    if (file.isEmpty() || !QFile::exists(file)) return false;
    std::unique_ptr<FMDatabase> monitor = FMManagerSQLite::openMonitorLocalDB(file);
    if (!monitor) return false;
    const qint64 count = FMManagerSQLite::getMonitorCount(monitor.get(), logonUser(), taskName());
    FMManagerSQLite::closeDatabase(monitor.get());
    return count > 0;
}

// ------------------------------------------------------------ the run

bool SyncTask::compareMonitorLocalPaths() {
    setCompareDate(SyncClock::now());
    const QString file = ManageMonitorLocalPaths::monitorDBFile(taskName());
    if (file.isEmpty()) return false;
    m_monitorRunDB = FMManagerSQLite::openMonitorLocalTableDB(file);
    if (!m_monitorRunDB) return false;
    m_monitorBound = FMManagerSQLite::getMaxMonitorSequence(m_monitorRunDB.get(), logonUser(), taskName());
    bool answer = m_monitorBound >= 0;
    if (answer)
        answer = compareMonitorRename() && compareMonitorDownload() && compareMonitorUpload() && compareMonitorDelete();
    FMManagerSQLite::closeDatabase(m_monitorRunDB.get());
    m_monitorRunDB.reset();
    return answer;
}

bool SyncTask::runMonitorStep(int action, const char* name,
                              const std::function<MonitorResult(const MonitorRow&)>& handler) {
    FMDatabase* db = m_monitorRunDB.get();
    if (!db) return false;
    const qint64 user = logonUser();
    const QString task = taskName();
    if (getSvrPathPermission(pTaskInfo().serverPath()) < kPermissionUploadAdd)
        return FMManagerSQLite::deleteMonitorLocalUpTo(db, user, task, action, m_monitorBound);
    if (bStop()) return true;

    std::vector<MonitorRow> rows;
    if (std::unique_ptr<FMResultSet> found =
            FMManagerSQLite::selectMonitorLocalUpTo(db, user, task, action, m_monitorBound)) {
        do {
            rows.push_back(MonitorRow{found->longLongIntForColumn(QStringLiteral("Seq")),
                                      found->stringForColumn(QStringLiteral("OriginalLocalPath")),
                                      found->stringForColumn(QStringLiteral("SvrPath"))});
        } while (found->next());
        found->close();
    }
    // Rows not read whole are not handled now, and not deleted as handled:
    // they wait for the next run.
    if (FMManagerSQLite::readWasCut(db, ManageMonitorLocalPaths::monitorDBFile(task))) {
        FMGlobalFunction::FMLog(QStringLiteral("could not read the rows of ") + QLatin1String(name),
                                QString::fromLatin1(name));
        return false;
    }
    // A stop keeps the rows not handled yet; after a failed row the rest of
    // the step goes, as after a full step; a row whose look-up failed stays.
    std::vector<qint64> drop;
    bool stopped = false;
    bool failed = false;
    for (const MonitorRow& row : rows) {
        if (failed) {
            drop.push_back(row.sequence);
            continue;
        }
        if (bStop()) {
            stopped = true;
            break;
        }
        const MonitorResult result = handler(row);
        if (result == MonitorResult::Keep) continue;
        drop.push_back(row.sequence);
        if (result == MonitorResult::Failed) failed = true;
    }
    if (!stopped && drop.size() == rows.size())
        return FMManagerSQLite::deleteMonitorLocalUpTo(db, user, task, action, m_monitorBound);
    // The rows deleted stay also where another could not be deleted.
    FMTransaction transaction(db);
    bool deleted = transaction.begun();
    for (const qint64 sequence : drop) deleted = FMManagerSQLite::deleteMonitorLocalBySequence(db, sequence) && deleted;
    deleted = transaction.commit() && deleted;
    if (!deleted)
        FMGlobalFunction::FMLog(QStringLiteral("could not delete the rows of ") + QLatin1String(name),
                                QString::fromLatin1(name));
    return deleted;
}

bool SyncTask::compareMonitorRename() {
    return runMonitorStep(ManageMonitorLocalPaths::kMonitorRename, "compareMonitorRename",
                          [this](const MonitorRow& row) { return renameMonitorPath(row); });
}

bool SyncTask::compareMonitorDownload() {
    return runMonitorStep(ManageMonitorLocalPaths::kMonitorDownload, "compareMonitorDownload",
                          [this](const MonitorRow& row) { return checkMonitorDonwload(row); });
}

bool SyncTask::compareMonitorUpload() {
    return runMonitorStep(ManageMonitorLocalPaths::kMonitorUpload, "compareMonitorUpload",
                          [this](const MonitorRow& row) { return checkMonitorUpload(row); });
}

bool SyncTask::compareMonitorDelete() {
    return runMonitorStep(ManageMonitorLocalPaths::kMonitorDelete, "compareMonitorDelete",
                          [this](const MonitorRow& row) {
                              // The step goes on whatever one row did.
                              const MonitorResult result = checkMonitorDelete(row);
                              return result == MonitorResult::Failed ? MonitorResult::Done : result;
                          });
}

// ------------------------------------------------------------ the rows

SyncTask::MonitorResult SyncTask::renameMonitorPath(const MonitorRow& row) {
    const QString oldSvr =
        SyncPath::getSvrPathFromLocalPath(m_syncPath.strSvrPath(), m_syncPath.strLocalPath(), row.originalLocalPath);
    if (oldSvr.isEmpty() || row.svrPath.isEmpty()) return MonitorResult::Done;
    std::shared_ptr<PathInfo> item;
    if (m_syncPath.FindSvrPath(oldSvr, item, false) != KespNoError) return MonitorResult::Keep;
    if (!item) return MonitorResult::Done;
    const bool folder = item->isFolder();
    if (isOneWaySource(false)) {
        // The server is this task's source: a local rename is not applied
        // there. A full pass meets both items.
        setBManualRunning(true);
        setBFullRunNeeded(true);
        return MonitorResult::Done;
    }
    FMGlobalFunction::FMLog(QString::fromLatin1(folder ? "Rename folder %1" : "Rename file %1").arg(oldSvr),
                            QStringLiteral("renameMonitorPath"));
    // The name is taken on the server: nothing is renamed, the rows stay and
    // a full pass meets both items.
    const auto nameTaken = [this, &oldSvr]() {
        FMGlobalFunction::FMLog(QStringLiteral("The name is taken: ") + oldSvr, QStringLiteral("renameMonitorPath"));
        setBManualRunning(true);
        setBFullRunNeeded(true);
        return MonitorResult::Done;
    };
    std::shared_ptr<PathInfo> taken;
    if (m_syncPath.FindSvrPath(row.svrPath, taken, false) != KespNoError) return MonitorResult::Keep;
    if (taken) return nameTaken();
    const QString newName = svrLastPathComponent(row.svrPath);
    const int renamed = folder ? m_syncPath.editFolder(oldSvr, newName, false, false)
                               : m_syncPath.editFile(oldSvr, newName, false, false);
    if (renamed != 0) {
        FMGlobalFunction::FMLog(
            QString::fromLatin1(folder ? "Failed to rename folder %1. Error:%2" : "Failed to rename file %1. Error:%2")
                .arg(oldSvr)
                .arg(renamed),
            QStringLiteral("renameMonitorPath - error"));
        if (bStop()) return MonitorResult::Keep;
        // Refused (another user holds the file locked, say): named with the
        // reason; the rows stay, and the next pass, a full one, tries the
        // rename again. The other rows go on.
        leaveItem(m_db.get(),
                  SyncPath::getLocalPathFromSvrPath(m_syncPath.strLocalPath(), m_syncPath.strSvrPath(), row.svrPath),
                  refusalReason(renamed), QString());
        setBManualRunning(true);
        setBFullRunNeeded(true);
        return MonitorResult::Done;
    }
    if (!folder && m_syncPath.iTransferRet() == int(KespDuplicatedName)) return nameTaken();
    // The renamed item is entered again by the next compare.
    const bool dropped = folder
                             ? FMManagerSQLite::deletePathsByPath(m_db.get(), taskName(), row.originalLocalPath, true)
                             : FMManagerSQLite::deletePathByPath(m_db.get(), taskName(), row.originalLocalPath, true);
    return dropped ? MonitorResult::Done : MonitorResult::Failed;
}

SyncTask::MonitorResult SyncTask::checkMonitorDonwload(const MonitorRow& row) {
    std::shared_ptr<PathInfo> item;
    if (m_syncPath.FindSvrPath(row.svrPath, item, false) != KespNoError) return MonitorResult::Keep;
    if (!item) return MonitorResult::Done;
    std::unique_ptr<FMResultSet> found =
        FMManagerSQLite::checkPathExitByPathID(m_db.get(), item->iPathID(), taskName(), false);
    if (!found) return MonitorResult::Done;
    const SyncRow known = SyncRow::from(*found);
    found->close();
    FMGlobalFunction::FMLog(known.localPath, QStringLiteral("checkMonitorDonwload"));
    if (localParent(known.localPath).compare(localParent(row.originalLocalPath), Qt::CaseInsensitive) != 0) {
        const QString newLocal =
            SyncPath::getLocalPathFromSvrPath(m_syncPath.strLocalPath(), m_syncPath.strSvrPath(), row.svrPath);
        if (!newLocal.isEmpty()) renameDifferentParentPath(m_db.get(), known, item, newLocal, true);
    } else {
        compareServerFileIDExist(m_db.get(), known, item);
    }
    return MonitorResult::Done;
}

SyncTask::MonitorResult SyncTask::checkMonitorUpload(const MonitorRow& row) {
    const QString path = row.originalLocalPath;
    const SyncFs::Identity item = SyncFs::identify(path);
    if (!item.exists || !item.isFile) return MonitorResult::Done;
    if (isMonitorPathLeftOut(path)) return MonitorResult::Done;
    FMGlobalFunction::FMLog(path, QStringLiteral("checkMonitorUpload:"));
    FMDatabase* pDB = m_db.get();
    // The rows as the full walk finds them: a row of another path counts as
    // this file's only as a move (its inode, size and time, its path gone).
    // Taken by inode alone, the row of a file deleted meanwhile whose inode
    // the new file got would be carried over, and that deletion lost.
    const auto [atPath, moved] = findLocalRows(pDB, path, item);
    bool done = false;
    if (atPath && atPath->localFileID == item.ino)
        done = compareLocalFileIDExist(pDB, *atPath, path, true, &item);
    else if (moved && !atPath && localParent(moved->localPath).compare(localParent(path), Qt::CaseInsensitive) != 0)
        done = renamePath(*moved, path, true);
    else if (moved && !atPath)
        done = compareLocalFileIDExist(pDB, *moved, path, true, &item);
    else
        done = compareLocalPathExist(pDB, path, atPath ? &*atPath : nullptr, false, true);
    return done ? MonitorResult::Done : MonitorResult::Failed;
}

SyncTask::MonitorResult SyncTask::checkMonitorDelete(const MonitorRow& row) {
    FMGlobalFunction::FMLog(row.originalLocalPath, QStringLiteral("checkMonitorDelete:"));
    // A task that only brings the server's items here never deletes there;
    // the full pass restores the item.
    if (pTaskInfo().direction() == SyncDirection::ServerToLocal) {
        setBManualRunning(true);
        setBFullRunNeeded(true);
        return MonitorResult::Done;
    }
    if (getSvrPathPermission(pTaskInfo().serverPath()) < kPermissionFullAccess) return MonitorResult::Done;
    std::shared_ptr<PathInfo> item;
    if (m_syncPath.FindSvrPath(row.svrPath, item, false) != KespNoError) return MonitorResult::Keep;
    if (!item) return MonitorResult::Done;
    const bool folder = item->isFolder();
    if (skipDeleteMonitorServerPath(row.svrPath, row.originalLocalPath, folder)) return MonitorResult::Done;
    // What the server holds now decides, not what was cached: the folder of
    // the item listed afresh.
    if (tree().RefreshSvrPath(stringByDeletingSvrLastPathComponent(row.svrPath), false) != KespNoError)
        return MonitorResult::Keep;
    if (m_syncPath.FindSvrPath(row.svrPath, item, false) != KespNoError) return MonitorResult::Keep;
    if (!item || item->isFolder() != folder) return MonitorResult::Done;
    std::unique_ptr<FMResultSet> found =
        FMManagerSQLite::checkPathExitByPathID(m_db.get(), item->iPathID(), taskName(), false);
    if (!found) return MonitorResult::Done;  // never in step: someone else's item
    const SyncRow known = SyncRow::from(*found);
    found->close();
    if (!folder && !isSvrFileSame(known.svrModifyDate, known.svrFileSize, item->modifyTime(), item->iSize()))
        return MonitorResult::Done;  // changed on the server since the last sync
    if (folder && !serverFolderUnchanged(m_db.get(), svrRemoveBackslash(item->path()))) return MonitorResult::Done;
    if (!m_syncPath.moveExistSvrPathToCache(row.svrPath, pTaskInfo().bSaveCopy())) return MonitorResult::Done;
    if (!m_syncPath.syncDeletePath(QString(), QStringList{row.svrPath}, false)) return MonitorResult::Done;
    // The rows go only after the server item went.
    FMManagerSQLite::deletePathsByPath(m_db.get(), taskName(), row.originalLocalPath, true);
    return MonitorResult::Done;
}

bool SyncTask::skipDeleteMonitorServerPath(const QString& svrPath, const QString& localPath, bool bFolder) {
    return skipDeleteServerPath(svrPath, localPath, bFolder);
}

// ------------------------------------------------------------ row helpers

bool SyncTask::checkNeedCompareLocalAndServerPathForMonitor(const QString& localPath, const QString& strServerPath,
                                                            FMDatabase* pDB) {
    if (!pDB) return true;
    std::shared_ptr<PathInfo> item;
    if (m_syncPath.FindSvrPath(strServerPath, item, false) != KespNoError || !item || item->isFolder()) return true;
    const SyncFs::Identity local = SyncFs::identify(localPath);
    quint64 size = item->iSize();
    if (m_encryptedRoot && size >= 128) size -= 128;
    if (FMGlobalFunction::checkFileSame(item->modifyTime(), size, local.modifyDate(), local.size) != 0) return true;
    if (insertPathInfoToDB(localPath, item, nullptr, pDB, kSyncActionNone)) return false;
    const QString text = K("SyncTaskErrorInsertDB");
    if (!text.isEmpty()) FMGlobalFunction::recordEventLogInfo(stringWithFormat(text, {localPath}));
    FMGlobalFunction::FMLog(localPath, QStringLiteral("checkNeedCompareLocalAndServerPathForMonitor"));
    return true;
}

bool SyncTask::renameDifferentParentPath(FMDatabase* pDB, const SyncRow& row,
                                         const std::shared_ptr<PathInfo>& pPathInfo, const QString& strPath,
                                         bool bRenameLocal) {
    if (!pDB) return false;
    const QString table = taskName();
    QString oldPath = row.localPath;
    const QString& newPath = strPath;
    const auto dropRows = [&](bool folder) {
        return folder ? FMManagerSQLite::deletePathsByPath(pDB, table, oldPath, true)
                      : FMManagerSQLite::deletePathByPath(pDB, table, oldPath, true);
    };
    // Nothing is renamed or moved on the source side of a one-way task: the
    // rows go and the item meets the pass as new.
    if (isOneWaySource(bRenameLocal)) {
        if (!dropRows(row.isFolder)) return false;
        return bRenameLocal ? pPathInfo && compareServerPathExist(pDB, pPathInfo)
                            : compareLocalPathExistEx(pDB, newPath);
    }
    if (bRenameLocal) {
        if (!pPathInfo) return false;
        const bool folder = pPathInfo->isFolder();
        if (!dropRows(folder)) return false;
        bool ok = true;
        if (!SyncFs::identify(localParent(newPath)).isDir) {
            ok = SyncFs::makeFolders(m_syncPath.strLocalPath(), localParent(newPath));
        } else if (localName(oldPath).compare(localName(newPath), Qt::CaseInsensitive) != 0) {
            const int renamed = folder ? m_syncPath.editFolder(oldPath, localName(newPath), true, false)
                                       : m_syncPath.editFile(oldPath, localName(newPath), true, false);
            if (renamed == -1) ok = false;
            oldPath = localParent(oldPath) + QLatin1Char('/') + localName(newPath);
        }
        if (ok && oldPath.compare(newPath, Qt::CaseInsensitive) != 0 && SyncFs::identify(oldPath).exists)
            ok = m_syncPath.cutPath(oldPath, localParent(newPath));
        return ok && compareServerPathExist(pDB, pPathInfo);
    }
    if (!dropRows(SyncFs::identify(newPath).isDir)) return false;
    const QString svrRoot = m_syncPath.strSvrPath();
    const QString localRoot = m_syncPath.strLocalPath();
    QString oldSvr = SyncPath::getSvrPathFromLocalPath(svrRoot, localRoot, oldPath);
    const QString newSvr = SyncPath::getSvrPathFromLocalPath(svrRoot, localRoot, newPath);
    if (oldSvr.isEmpty() || newSvr.isEmpty()) return false;
    std::shared_ptr<PathInfo> oldItem;
    if (m_syncPath.FindSvrPath(oldSvr, oldItem, false) == KespNoError && oldItem &&
        svrLastPathComponent(oldSvr).compare(svrLastPathComponent(newSvr), Qt::CaseInsensitive) != 0) {
        const int renamed = oldItem->isFolder()
                                ? m_syncPath.editFolder(oldSvr, svrLastPathComponent(newSvr), false, false)
                                : m_syncPath.editFile(oldSvr, svrLastPathComponent(newSvr), false, false);
        if (renamed == -1) return false;
        oldSvr = stringByAppendingSvrPathComponent(stringByDeletingSvrLastPathComponent(oldSvr), localName(newPath));
    }
    if (!m_syncPath.cutSvrPath(oldSvr, newSvr)) return false;
    return compareLocalPathExistEx(pDB, newPath);
}

}  // namespace foldersync
