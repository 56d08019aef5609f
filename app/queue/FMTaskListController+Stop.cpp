// Stop, resume, delete and cancel of many rows at once: the window's
// buttons, the group stops of the end handlers, the key prompt and log-off.
// Rows change under taskInfoLock, last row first; the feeder, the window,
// the service and the share counts are spoken to outside it.
#include "queue/FMTaskListController.h"
#include "queue/QueueLog.h"
#include "shell/FMLoopController.h"
#include "shell/FMManagerSQLite.h"

#include <CurlHandleController.h>
#include <Functions.h>
#include <PartLedger.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ResumeTransferMan.h>
#include <TransferApiUtil.h>

#include <QFile>
#include <QThread>

#include <vector>

namespace queue {

namespace {

// A bare prefix test would take "/a/bc" for something below "/a/b", so the character after the
// prefix must be a slash unless the folder itself ends with one. With the folder "/a/b", both
// "/A/B" and "/a/b/c" match.
bool isAtOrBelowFolder(const QString& path, const QString& folder) {
    if (!path.startsWith(folder, Qt::CaseInsensitive)) return false;
    return path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/') || folder.endsWith('/');
}

}  // namespace

// Leaves status and counters to the caller. It must run while the row still counts as
// transferring: once the status has changed, it returns without cancelling anything.
void FMTaskListController::cancelRunning(const TaskRow& row) {
    const auto progress = row->progress();
    if (!progress || row->status() != kTaskTransferring) return;
    // Both flags go up before the connection is cancelled, so they are already set when the
    // transfer notices the break.
    progress->setBClickedCancel(true);
    progress->setBCancelMD5(true);
    CurlHandleController::CancelConnectionWithPath(progress->svrPath(), progress->localPath());
}

// The result is a copy in index order that shares ownership of the rows, so callers may erase rows
// from the list while walking it backwards.
TaskRows FMTaskListController::chosenRowsLocked(const TaskRows& selected, bool selectedOnly) const {
    TaskRows rows;
    if (selectedOnly) {
        // The selection was read before the lock was taken, so a row may have left the list since.
        // Only a row still listed under its own index passes.
        for (const TaskRow& row : selected)
            if (row && rowByIndexLocked(row->index()) == row) rows.append(row);
        // The window gives the selection in its own order; sorting makes both branches return the
        // same order.
        std::sort(rows.begin(), rows.end(), [](const TaskRow& a, const TaskRow& b) { return a->index() < b->index(); });
    } else {
        forEachRowLocked([&](const TaskRow& row) {
            rows.append(row);
            return true;
        });
    }
    return rows;
}

// Type -1 stops a row of either direction. A row that has already ended is turned away, or it
// would count as stopped twice and its bytes would leave the remaining ones twice. The caller
// holds taskInfoLock.
void FMTaskListController::stopTaskItem(const TaskRow& row, int type) {
    if (!row || row->status() == kTaskEnded || (type != -1 && type != row->type())) return;
    qCDebug(lcQueue).noquote() << QStringLiteral("stop task:%1, status:%2").arg(row->localPath()).arg(row->status());
    // Raises only the stop counters: the row stays listed, so the item totals keep it.
    modifyItems(row->type(), true, false, false, kTaskEnded);
    bool reduce = false;
    // Decides whether the row's size is still among the remaining bytes and has to come off.
    // Statuses not named here leave the byte counters alone.
    switch (row->status()) {
        case kTaskWaiting:
        case kTaskReserved:
        case kTaskCancelled:
        case kTaskPrepared:
        case kTaskInBatch:
            reduce = true;
            break;
        case kTaskTransferring:
            if (row->progress()) {
                cancelRunning(row);
                reduce = true;
            }
            break;
        default:
            break;
    }
    // Comes after the switch, because cancelRunning needs the old status, and setRowStatusLocked
    // uses it to take a waiting row out of its waiting set.
    setRowStatusLocked(row, kTaskEnded);
    // Only the remaining bytes fall, not the total. A waiting row of 100 bytes leaves the total as
    // it was and takes 100 off the rest, which a resume adds back.
    if (reduce) modifyRemainByte(row->totalSize(), false, row->type(), false);
}

void FMTaskListController::stopAllTask(bool selectedOnly) {
    FMLimitTransferItemController& feeder = FMLimitTransferItemController::shareLimitTransferContrller();
    if (!selectedOnly) {
        // Returns once the feeder adds no file: none joins the list after
        // the walk below.
        feeder.setBStopAddFile(true);
        // Unlike the stop on adding files, which is lifted at the end, this pause outlasts the
        // call: resumeAllTask for the whole list ends it.
        feeder.setBPauseScan(true);
    }
    const TaskListView* view = listView();
    // Without a window, a stop of the selection gets an empty list and stops nothing; it does not
    // widen to all rows.
    const TaskRows selected = selectedOnly && view ? view->selectedItems() : TaskRows();
    {
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        const TaskRows rows = chosenRowsLocked(selected, selectedOnly);
        // Passing the row's own type makes the type test in stopTaskItem let each row through.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) stopTaskItem(*it, (*it)->type());
    }
    if (!selectedOnly) {
        clearAllBatch();
        // The engine's batch holds the stopped files too: the upload worker
        // empties it on its next cycle.
        m_clearBatchMode.store(true);
    }
    feeder.setBStopAddFile(false);
}

// With isEncrypt, only rows in folders of type 1 that are not transferring are stopped, whatever
// the type argument says. Otherwise the type does not choose a direction: a download or upload
// type only spares the rows on share paths, and another value spares none.
void FMTaskListController::stopAllTask(int type, bool isEncrypt) {
    if (isEncrypt) {
        // The path tree may ask the service: ask outside the rows' lock.
        std::vector<std::pair<int, QString>> candidates;
        {
            // Index and path are copied out here, so the questions to the path tree below need no
            // row.
            std::lock_guard<std::mutex> guard(m_taskInfoLock);
            forEachRowLocked([&](const TaskRow& row) {
                if (row->status() != kTaskTransferring) candidates.emplace_back(row->index(), row->serverPath());
                return true;
            });
        }
        std::vector<int> encrypted;
        for (const auto& [index, path] : candidates) {
            // Starts at 0 for each path, so an answer for one path cannot carry over to the next.
            int folderType = 0;
            TransferApiUtil::sharePathTreeController().GetFolderType(path, folderType);
            if (folderType == 1) encrypted.push_back(index);
        }
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        // Rows may have left or started while the lock was free, so each is looked up and tested
        // again. getMaxTaskIndex only counts upward, so an old index cannot name a newer row.
        for (auto it = encrypted.rbegin(); it != encrypted.rend(); ++it) {
            const TaskRow row = rowByIndexLocked(*it);
            if (row && row->status() != kTaskTransferring) stopTaskItem(row, -1);
        }
        return;
    }
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    const TaskRows rows = chosenRowsLocked({}, false);
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const bool typed = type == kTaskDownload || type == kTaskUpload;
        if (typed && Functions::IsSharePath((*it)->serverPath())) continue;
        stopTaskItem(*it, -1);
    }
}

// An empty folder is refused because it is a prefix of every path and would match each one that
// begins with a slash.
void FMTaskListController::stopTaskItems(const QString& folder, int type, quint64 code) {
    if (folder.isEmpty()) return;
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    const TaskRows rows = chosenRowsLocked({}, false);
    const bool typed = type == kTaskDownload || type == kTaskUpload;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const TaskRow& row = *it;
        if (!isAtOrBelowFolder(row->serverPath(), folder)) continue;
        if (typed && Functions::IsSharePath(row->serverPath())) continue;
        // The code stays with the ended row and decides what happens later: resumeNetErrorTask
        // picks up only ended rows that carry KespNetError.
        row->setRetCode(code);
        stopTaskItem(row, type);
    }
}

// Undoes stopTaskItem row by row: the size returns to the remaining bytes, the stop count falls by
// one and the row is waiting again. Rows that have not ended are skipped, since their bytes
// already count.
void FMTaskListController::resumeAllTask(bool selectedOnly) {
    if (!selectedOnly) FMLimitTransferItemController::shareLimitTransferContrller().setBPauseScan(false);
    const TaskListView* view = listView();
    const TaskRows selected = selectedOnly && view ? view->selectedItems() : TaskRows();
    TaskRows resumed;
    {
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        for (const TaskRow& row : chosenRowsLocked(selected, selectedOnly)) {
            if (row->status() != kTaskEnded) continue;
            modifyRemainByte(row->totalSize(), true, row->type(), false);
            setRowStatusLocked(row, kTaskWaiting);
            row->setRetCode(0);
            modifyItems(row->type(), false, true, false, kTaskEnded);
            resumed.append(row);
        }
    }
    // A share's file counted out (it failed) counts in again.
    for (const TaskRow& row : resumed) countInShare(row);
}

// The window's selection is read before the work starts and the window is updated after it ends.
// In between, the work fills the list of deleted rows, which the update relies on.
void FMTaskListController::deleteAllTask(bool selectedOnly) {
    const TaskListView* view = listView();
    const TaskRows selected = selectedOnly && view ? view->selectedItems() : TaskRows();
    TaskRows deleted;
    FMLoopController::runUnderWaitDialog([&](QThread* self) {
        const LoopWork work(self);
        if (!selectedOnly) {
            FMLimitTransferItemController& feeder = FMLimitTransferItemController::shareLimitTransferContrller();
            // Pausing, clearing and waiting come before the rows' lock is taken. Adding a row
            // needs that same lock, so waiting while holding it could block a thread that is still
            // adding.
            feeder.setBPauseScan(true);
            feeder.setBClearAll(true);
            feeder.waitingClearAllTask();
        }
        QStringList localParts;
        QList<QPair<QString, QString>> uploads;  // server path, local path
        {
            std::lock_guard<std::mutex> guard(m_taskInfoLock);
            const TaskRows rows = chosenRowsLocked(selected, selectedOnly);
            for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
                const TaskRow& row = *it;
                // The current status is passed on so that an ended row also comes off the stop
                // counters, not just the item totals.
                modifyItems(row->type(), false, false, false, row->status());
                quint64 sent = row->sentSize();
                if (row->status() == kTaskTransferring) {
                    if (const auto progress = row->progress()) {
                        sent = progress->sentSize();
                        // The bytes a running row has sent so far are in the interim counter of
                        // its direction; they leave it with the row.
                        takeRunningBytes(row->type() == kTaskDownload, sent);
                    }
                    cancelRunning(row);
                }
                // The total falls for each deleted row, the remaining bytes only for one that has
                // not ended. A waiting row of 100 bytes takes 100 off both; a stopped one only off
                // the total, because its stop already lowered the rest.
                modifyRemainByte(row->totalSize(), false, row->type(), true);
                if (row->status() != kTaskEnded) modifyRemainByte(row->totalSize(), false, row->type(), false);
                // A transfer's own unfinished file goes with its row; a file
                // of the user's that only bears its name stays.
                // The ledger knows them across quits and crashes, whatever
                // the row sent in this run.
                if (row->type() == kTaskDownload) localParts.append(row->localPath());
                if (row->type() == kTaskUpload) uploads.append({row->serverPath(), row->localPath()});
                // Stored rows go one at a time only for a selection; deleting everything empties
                // the table once, after the loop.
                if (selectedOnly) deleteStoredRowLocked(row);
                eraseRowLocked(row);
                deleted.append(row);
            }
            if (!selectedOnly) {
                // The reset does nothing while rows are listed, so it has to follow the loop that
                // erased them.
                resetParameterLocked(true);
                FMManagerSQLite::deleteAllTaskListHistory(m_db.get());
            }
        }
        for (const TaskRow& row : deleted) minusShareFileCountProc(row, false);
        for (const QString& local : localParts)
            PartLedger::RemoveOwnLocalPart(ResumeTransferMan::DownloadPartOf(local));
        // One request for the server's partial files, after the rows' lock
        // (a path the service no longer holds is left out of it).
        QStringList serverParts;
        for (const auto& [server, local] : uploads)
            if (ResumeTransferMan::IsOwnPart(server, local, true)) serverParts << server + QStringLiteral(".part");
        if (!serverParts.isEmpty()) {
            QString lockRet;
            // The tree drops them without a notice: the panes hear of it, so
            // that the rows go and the folders above take their new sizes.
            if (TransferApiUtil::DeletePaths(serverParts, nullptr, false, &lockRet) == KespNoError) {
                // The ledger forgets the partial files only after the service reported success;
                // after a failure it still knows them.
                for (const QString& part : serverParts) PartLedger::DropServerPart(part);
                TransferApiUtil::sharePathTreeController().SendRemovePathsNotify(serverParts);
            }
        }
    });
    if (TaskListView* v = listView()) {
        if (selectedOnly) {
            for (const TaskRow& row : deleted) v->removeItem(row);
        } else {
            v->removeAllItems();
        }
    }
    // The batch array shares ownership of its rows and would otherwise keep deleted ones alive.
    if (!selectedOnly) clearAllBatch();
}

// The store comes first for two reasons: it takes taskInfoLock itself, which cannot be taken
// twice, and it refuses to run once the flag below is set.
void FMTaskListController::cancelAllTask() {
    // What was added since the last store survives the log-off.
    storeTaskList();
    {
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        // From here on storeTaskList returns at once, so a list emptied during log-off cannot
        // overwrite the stored one. loadTaskList lifts the flag.
        m_isCancelSaveTask.store(true);
        forEachRowLocked([](const TaskRow& row) {
            if (row->type() == kTaskDownload || row->type() == kTaskUpload) {
                cancelRunning(row);
            } else if (const auto progress = row->progress(); progress && row->status() == kTaskTransferring) {
                progress->setBClickedCancel(true);
                progress->setBCancelMD5(true);
            }
            return true;
        });
        // Takes effect only if no row is listed; otherwise the counters stay until clearAllTaks
        // has emptied the list.
        resetParameterLocked(true);
    }
    clearAllBatch();
    if (TaskListView* view = listView()) view->removeAllItems();
}

// Rows, dictionary and both waiting sets must be emptied together: a waiting index without its row
// would make encryptedDownloadCount use a null row. The counters are reset last, since that needs
// an empty list, and then threads waiting for room are woken.
void FMTaskListController::clearAllTaks() {
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    m_rows.clear();
    m_dictionary.clear();
    m_waiting[0].clear();
    m_waiting[1].clear();
    resetParameterLocked(true);
    m_rowsLeft.notify_all();
}

}  // namespace queue
