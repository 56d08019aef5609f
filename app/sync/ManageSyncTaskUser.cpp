// The user's own changes inside synchronised folders, as the panes report
// them to ManageSyncTask: whether they may act now, and what the task does
// with a renamed root, a new folder, a paste, a refresh of the server tree.
// Every walk over the tasks ends at once at log-off or quit.
#include "sync/ManageSyncTask.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "sync/SyncFs.h"
#include "sync/SyncLog.h"
#include "sync/SyncTaskStates.h"

#include <NSString+ServerPath.h>

#include <QDeadlineTimer>
#include <QFileInfo>

namespace foldersync {

namespace {

bool busy(int state) { return state == kSyncRunning || state == kSyncWaiting; }

QString parentOf(const QString& localPath) { return QFileInfo(localPath).path(); }

}  // namespace

// One idle task over the path is enough, even if another task over it is busy. Inside a
// synchronised folder the answer is false when no such task is idle, and at log-off or quit.
bool ManageSyncTask::canProceedUserAction(const QString& path, bool bLocal) {
    if (!IsSyncTaskPath(path, bLocal)) return true;
    for (const auto& task : tasks()) {
        if (bLogOff() || bExit()) return false;
        if (task->IsSyncPath(path, bLocal) && !busy(task->pTaskInfo().mTaskState()) && !task->IsSyncTaskWorking())
            return true;
    }
    return false;
}

bool ManageSyncTask::updateTaskRootPathName(SyncTask& task, const QString& oldRoot, const QString& newRoot,
                                            bool bLocal) {
    // Server paths in the table stay: the next pass reconciles them.
    if (!bLocal) return true;
    // The handle may be open already or be opened here. After the update it is closed either way,
    // so a caller must not count on it staying open.
    if (!task.pDBHandle() && !task.createSyncPathTable()) return false;
    const bool ok = FMManagerSQLite::updateSubPaths(task.pDBHandle(), task.taskName(), oldRoot, newRoot);
    task.closePathDB();
    return ok;
}

void ManageSyncTask::editSyncFolderNameByUser(const QString& oldPath, const QString& newName, bool bLocal) {
    if (oldPath.isEmpty() || newName.isEmpty()) return;
    for (const auto& task : tasks()) {
        if (bLogOff() || bExit()) return;
        SyncTaskInfo info = task->pTaskInfo();
        // A running or waiting task is passed over and keeps its old path. Of the others, only one
        // whose own root was renamed changes: a folder deeper down fails the compare with the root
        // below.
        if (!task->IsSyncPath(oldPath, bLocal) || busy(info.mTaskState()) || task->IsSyncTaskWorking()) continue;
        if (bLocal) {
            if (info.localPath().compare(oldPath, Qt::CaseInsensitive) != 0) continue;
            // For example, "/data/Docs" renamed to "Work" gives "/data/Work".
            const QString newRoot = parentOf(oldPath) + QLatin1Char('/') + newName;
            // The watch stops before the root changes and starts again, for a real-time task only,
            // once the task info has the new root and the rewrite of the rows has been tried. A
            // failed rewrite is logged and the new root stands.
            task->stopWatchEvent();
            info.setLocalPath(newRoot);
            // info is a copy: without this write-back updateTaskInfoForDB, which is handed only
            // the task, would not get the new path.
            task->setPTaskInfo(info);
            updateTaskInfoForDB(task);
            if (!updateTaskRootPathName(*task, oldPath, newRoot, true))
                FMGlobalFunction::FMLog(QStringLiteral("rows of %1 not rewritten").arg(info.taskName()),
                                        QStringLiteral("editSyncFolderNameByUser"));
            if (info.schedule() == SyncSchedule::RealTime) task->createWatchLocalEvent();
            return;
        }
        if (info.serverPath().compare(oldPath, Qt::CaseInsensitive) != 0) continue;
        info.setServerPath(stringByAppendingSvrPathComponent(stringByDeletingSvrLastPathComponent(oldPath), newName));
        task->setPTaskInfo(info);
        updateTaskInfoForDB(task);
        return;
    }
}

void ManageSyncTask::creatSyncFolderByUser(const QString& path, bool bLocal) {
    if (path.isEmpty()) return;
    for (const auto& task : tasks()) {
        if (bLogOff() || bExit()) return;
        const SyncTaskInfo info = task->pTaskInfo();
        const int state = info.mTaskState();
        if (!task->IsSyncPath(path, bLocal) || state == kSyncDisableStatus || state == kSyncRunning ||
            task->IsSyncTaskWorking() || info.schedule() != SyncSchedule::RealTime)
            continue;
        SyncPath& pair = task->pSyncPath();
        if (bLocal) {
            // A missing server path or too low a permission ends the walk for the remaining tasks
            // too. After a folder is made the walk goes on, so each further real-time task over
            // the same path makes its own.
            const QString svrPath = SyncPath::getSvrPathFromLocalPath(info.serverPath(), info.localPath(), path);
            // The folder is made in its server parent, which the user must
            // be allowed to write to.
            if (svrPath.isEmpty() ||
                task->getSvrPathPermission(stringByDeletingSvrLastPathComponent(svrPath)) < kPermissionUploadAdd)
                return;
            pair.createNewFodler(3, info.localPath(), path, info.serverPath(), QStringLiteral(""));
        } else {
            const QString localPath = SyncPath::getLocalPathFromSvrPath(info.localPath(), info.serverPath(), path);
            if (localPath.isEmpty()) return;
            pair.createNewFodler(4, info.localPath(), localPath, info.serverPath(), path);
        }
    }
}

void ManageSyncTask::syncPastPathByUser(const QStringList& paths, const QString& destinationPath, bool bLocal,
                                        bool bCut) {
    if (destinationPath.isEmpty() || paths.isEmpty()) return;
    for (const auto& task : tasks()) {
        if (bLogOff() || bExit()) return;
        const SyncTaskInfo info = task->pTaskInfo();
        const int state = info.mTaskState();
        if (state == kSyncDisableStatus || state == kSyncRunning || task->IsSyncTaskWorking() ||
            !task->IsSyncPath(destinationPath, bLocal))
            continue;
        // The first task over the destination that is neither disabled nor running settles the
        // call, even when it does nothing because of its schedule or because the paste was on the
        // server side.
        if (info.schedule() != SyncSchedule::RealTime || !bLocal) return;
        // The server holds twins of the sources inside this task: they are
        // copied there in one request. Items from elsewhere have no twin;
        // the next pass uploads them.
        QStringList inside;
        for (const QString& source : paths)
            if (task->IsSyncPath(source, true)) inside << source;
        if (!inside.isEmpty()) task->pSyncPath().pastPaths(inside, destinationPath, false, bCut);
        return;
    }
}

void ManageSyncTask::deletePathsByUser(const QStringList& paths, bool bLocal, bool bStopDelete) {
    // A deletion is reconciled by the task's next passes.
    Q_UNUSED(paths);
    Q_UNUSED(bLocal);
    Q_UNUSED(bStopDelete);
}

void ManageSyncTask::syncTaskByUser(const QString& path, bool bLocal) {
    for (const auto& task : tasks())
        if (task->IsSyncPath(path, bLocal)) {
            // The result is dropped: a path whose task is disabled or working gets no new pass and
            // no message here. The log-off check is the one inside StartBackupByUser.
            StartBackupByUser(task->taskName(), false);
            return;
        }
}

void ManageSyncTask::stopSyncByRefresh(const QString& path, bool bLocal) {
    if (bLocal || path.isEmpty()) return;
    for (const auto& task : tasks()) {
        if (bLogOff() || bExit()) return;
        const QString root = task->pTaskInfo().serverPath();
        if (root.isEmpty()) continue;
        // The longer path is tested against the shorter, so a refresh above the root concerns the
        // task as much as one below it: a root of /team/docs is met by /team/docs/a and by /team.
        const bool concerned = path.size() > root.size()
                                   ? !SyncFs::relativePath(root, path, Qt::CaseInsensitive).isNull()
                                   : !SyncFs::relativePath(path, root, Qt::CaseInsensitive).isNull();
        // The state is read again, since the pass may have ended meanwhile. A running pass for
        // which isComparingSyncFile is false is left to go on.
        if (!concerned || task->pTaskInfo().mTaskState() != kSyncRunning || !task->isComparingSyncFile()) continue;
        FMGlobalFunction::FMLog(QStringLiteral("start stop:%1").arg(path), QStringLiteral("stopSyncByRefresh"));
        task->setTaskState(kSyncStop);
        task->setBStop(true);
        // Holds up the caller for as long as 30 seconds for each task stopped; after a time-out
        // the walk still goes on to the next task.
        if (!task->stopBackupThread(30000))
            FMGlobalFunction::FMLog(QStringLiteral("the pass still runs:%1").arg(path),
                                    QStringLiteral("stopSyncByRefresh"));
        FMGlobalFunction::FMLog(QStringLiteral("finish stop:%1").arg(path), QStringLiteral("stopSyncByRefresh"));
    }
}

}  // namespace foldersync
