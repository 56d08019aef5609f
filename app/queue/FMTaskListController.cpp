/*
 * Keeps the list of transfers, hands waiting rows to the workers and counts items and bytes for
 * the window. A row enters through the add methods, waits in a set for its direction, is marked as
 * transferring by getNextTransferItem, and later ends, is revived or is erased. The row map, the
 * pair dictionary and the waiting sets change together under m_taskInfoLock, which methods ending
 * in Locked expect to be held. Bytes, items, indexes and the batch array have locks of their own.
 * The window and the share counts are called after the rows' lock is released.
 */
#include "queue/FMTaskListController.h"

#include "queue/QueueLog.h"
#include "shell/FMManagerSQLite.h"

#include <PathTreeController.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QHash>

#include <vector>

namespace queue {

namespace {

// A ".part" ending (ignoring case) cut off a path longer than 5 characters.
QString withoutPartExtension(const QString& path) {
    static const QString part = QStringLiteral(".part");
    // "/d/a.PART" becomes "/d/a", while a path that is just ".part" is returned whole rather than
    // as an empty string.
    if (path.size() > part.size() && path.endsWith(part, Qt::CaseInsensitive)) return path.left(path.size() - 5);
    return path;
}

// The path is the folder or file, or lies below it (ignoring case).
bool isAtOrBelow(const QString& path, const QString& folder) {
    if (!path.startsWith(folder, Qt::CaseInsensitive)) return false;
    // The sizes are compared first: once they differ, the matched prefix proves the path is
    // longer, so reading the character after it stays in range.
    return path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/') || folder.endsWith('/');
}

// n off a counter, floored at 0.
void subtractFloored(std::atomic<qint64>& counter, qint64 n) {
    qint64 now = counter.load();
    // When another thread changes the counter in between, the exchange fails, loads the new value
    // into now, and the result is worked out again. Taking 50 off 30 leaves 0.
    while (!counter.compare_exchange_weak(now, now > n ? now - n : 0)) {}
}

}  // namespace

FMTaskListController::FMTaskListController() = default;
FMTaskListController::~FMTaskListController() = default;

// Created on first use and never deleted, so the reference stays valid for threads that still run
// while the process exits.
FMTaskListController& FMTaskListController::shareTaskListController() {
    static auto* list = new FMTaskListController;
    return *list;
}

FMTransferWndController* FMTaskListController::delegate() const {
    return Neighbours::current().transferWndController.get();
}

// getNextTransferItem calls this hook with m_taskInfoLock held, so the hook must not call a method
// that takes that lock.
void FMTaskListController::setFindBatchPath(std::function<bool(const QString&)> hook) {
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    m_findBatchPath = std::move(hook);
}

// Runs under m_taskInfoLock each time a listed download or upload row becomes waiting, so it must
// not call back into a method that locks the rows.
void FMTaskListController::setRowWaitingHook(std::function<void(int)> hook) {
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    m_rowWaitingHook = std::move(hook);
}

// ---------------------------------------------------------------- rows

QString FMTaskListController::dictionaryKey(const QString& localFile, const QString& serverFile) {
    // The separator keeps "/a" + "/b/c" and "/a/b" + "/c" apart.
    return (localFile + QLatin1Char('\n') + serverFile).toLower();
}

// The walk ends when the visitor returns false. A visitor must not erase rows, because the
// iterator still stands on the current one; callers that erase collect the rows first.
void FMTaskListController::forEachRowLocked(const std::function<bool(const TaskRow&)>& visit) const {
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it)
        if (!visit(it->second)) return;
}

TaskRow FMTaskListController::rowByIndexLocked(int index) const {
    auto it = m_rows.find(index);
    return it == m_rows.end() ? nullptr : it->second;
}

// An index is a row's lasting key, a position its current place in the list. With rows 3, 7 and 9,
// index 7 is at position 1. The lookup comes first because order_of_key also answers for a missing
// key: 8 would give 2.
int FMTaskListController::positionLocked(int index) const {
    if (m_rows.find(index) == m_rows.end()) return -1;
    return int(m_rows.order_of_key(index));
}

// The row gets its index here, so type, status, paths and priority must be set before. Item and
// byte counters are left to the caller.
void FMTaskListController::appendRowLocked(const TaskRow& row) {
    row->setIndex(getMaxTaskIndex());
    m_rows.insert({row->index(), row});
    addTaskToDictionary(row);
    // The type test also protects the array access: there are waiting sets for downloads and
    // uploads only.
    if (row->status() == kTaskWaiting && (row->type() == kTaskDownload || row->type() == kTaskUpload)) {
        m_waiting[row->type()].insert(row->index());
        if (m_rowWaitingHook) m_rowWaitingHook(row->type());
    }
    setMaxPriority(row->type(), row->priority());
}

// The dictionary entry is found again through the row's paths, so these must not have changed
// since the row was added. Counters, the stored row and the window are the caller's part.
void FMTaskListController::eraseRowLocked(const TaskRow& row) {
    m_rows.erase(row->index());
    removeTaskFromDictionary(row);
    if (row->type() == kTaskDownload || row->type() == kTaskUpload) m_waiting[row->type()].erase(row->index());
    // Wakes waitForFewerRows, which tests the row count again.
    m_rowsLeft.notify_all();
}

// The status of a listed row has to change through here: setting it directly would leave a row
// that is no longer waiting in the waiting set, or keep a waiting one out of it.
void FMTaskListController::setRowStatusLocked(const TaskRow& row, int status) {
    const int type = row->type();
    // A row that is not in the list only takes the new status, so its index cannot get into a
    // waiting set.
    const bool listed = (type == kTaskDownload || type == kTaskUpload) && m_rows.find(row->index()) != m_rows.end();
    // Must come before setStatus, because it depends on the old status.
    if (listed && row->status() == kTaskWaiting) m_waiting[type].erase(row->index());
    row->setStatus(status);
    if (listed && status == kTaskWaiting) {
        m_waiting[type].insert(row->index());
        if (m_rowWaitingHook) m_rowWaitingHook(type);
    }
}

void FMTaskListController::addTaskToDictionary(const TaskRow& row) {
    if (!row) return;
    // The key is a hash, and different pairs can share one. Lookups therefore go through all
    // entries of that hash.
    m_dictionary.emplace(qHash(dictionaryKey(row->localPath(), row->serverPath())), row);
}

void FMTaskListController::removeTaskFromDictionary(const TaskRow& row) {
    if (!row) return;
    auto [first, last] = m_dictionary.equal_range(qHash(dictionaryKey(row->localPath(), row->serverPath())));
    for (auto it = first; it != last; ++it) {
        // Compares the row itself, so another row with the same hash keeps its entry.
        if (it->second == row) {
            m_dictionary.erase(it);
            return;
        }
    }
}

// The hash only narrows the search; the full lower-case key decides, so two pairs with the same
// hash are not mixed up. An empty path finds nothing.
TaskRow FMTaskListController::findTaskInDictionary(const QString& localFile, const QString& serverFile) const {
    if (localFile.isEmpty() || serverFile.isEmpty()) return nullptr;
    const QString key = dictionaryKey(localFile, serverFile);
    auto [first, last] = m_dictionary.equal_range(qHash(key));
    for (auto it = first; it != last; ++it)
        if (dictionaryKey(it->second->localPath(), it->second->serverPath()) == key) return it->second;
    return nullptr;
}

void FMTaskListController::notifyAdded(const TaskRow& row) {
    // The pointer is loaded once, so the test and the call use the same view even if it is
    // replaced meanwhile.
    if (TaskListView* view = m_view.load()) view->addItem(row);
}

void FMTaskListController::notifyRemoved(const TaskRow& row) {
    if (TaskListView* view = m_view.load()) view->removeItem(row);
}

void FMTaskListController::storeAddedRowLocked(const TaskRow& row) {
    // No database is open when the stored list could not be opened or read whole; the list then
    // lives in memory only.
    if (!m_db) return;
    FMManagerSQLite::insertTaskListHistoryData(m_db.get(), row->type(), row->mode(), row->localPath(),
                                               row->serverPath(), qint64(row->totalSize()), qint64(row->sentSize()),
                                               row->isFolder(), row->shareName(), row->cutFolder(), true, 0);
}

void FMTaskListController::deleteStoredRowLocked(const TaskRow& row) {
    if (m_db) FMManagerSQLite::deleteTaskListHistory(m_db.get(), row->localPath(), row->serverPath());
}

// Only uploads of share mode count, and a row whose mark is refused adds nothing. Callers release
// the rows' lock first, because the share controller is called from here.
bool FMTaskListController::countInShare(const TaskRow& row) {
    if (!row || row->type() != kTaskUpload || row->mode() != kTaskModeShare) return false;
    if (!row->markShareCounted()) return false;
    FMShareTaskController::shareTaskController().plusShareFileCount(row->shareName());
    return true;
}

// -------------------------------------------------------------- adding

FMTaskListController::OldTask FMTaskListController::dealWithOldTaskLocked(int type, int mode, const QString& localFile,
                                                                          const QString& serverFile, TaskRow& found) {
    found = findTaskInDictionary(localFile, serverFile);
    if (!found) return OldTask::None;
    // The same pair is already listed in the other direction; nothing is changed and the caller
    // gets no position.
    if (found->type() != type) return OldTask::OtherType;
    // Only an ended row of the same mode is revived. One that is still active, or that ended under
    // another mode, stays as it is.
    if (found->status() == kTaskEnded && found->mode() == mode) {
        setRowStatusLocked(found, kTaskWaiting);
        // Uses the size kept in the row, which is the amount its stop took off, and not the size
        // the caller may be adding now.
        modifyRemainByte(found->totalSize(), true, found->type(), false);
        modifyItems(found->type(), false, true, false, kTaskEnded);
        return OldTask::Revived;
    }
    return OldTask::Kept;
}

int FMTaskListController::dealWithOldTask(int type, int mode, bool& needReturn, const QString& localFile,
                                          const QString& serverFile) {
    TaskRow found;
    OldTask old;
    {
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        old = dealWithOldTaskLocked(type, mode, localFile, serverFile, found);
    }
    // True whenever the pair is listed, also in the other direction, where the returned position
    // is -1.
    needReturn = old != OldTask::None;
    if (old == OldTask::None || old == OldTask::OtherType) return -1;
    // convertIndex takes the rows' lock itself, so it is called after the block above. The row may
    // have left in between, which gives -1.
    return convertIndex(found->index());
}

int FMTaskListController::addTasklistInfo(int type, int mode, const QString& localFile, const QString& serverFile,
                                          quint64 totalBytes, bool isPrepared, const QString& cutFolder,
                                          const QString& shareName) {
    // kTaskPrepared is used only when isPrepared is true; otherwise the row starts out waiting.
    return addTasklistInfoEx(type, mode, localFile, serverFile, totalBytes, isPrepared, cutFolder, shareName,
                             kTaskPrepared);
}

// Returns the row's position in the list, or -1 if the pair is listed in the other direction. The
// row is built before the lock is taken and simply dropped when an older one is found.
int FMTaskListController::addTasklistInfoEx(int type, int mode, const QString& localFile, const QString& serverFile,
                                            quint64 totalBytes, bool isPrepared, const QString& cutFolder,
                                            const QString& shareName, int status) {
    if (status != kTaskPrepared)
        qCDebug(lcQueue).noquote() << QStringLiteral("add: %1, status:%2").arg(localFile).arg(status);
    auto row = std::make_shared<FMTaskDetailsInfo>();
    row->setType(type);
    row->setMode(mode);
    row->setLocalPath(localFile);
    row->setServerPath(serverFile);
    row->setTotalSize(totalBytes);
    row->setSentSize(0);
    // The status argument counts only for a prepared row; any other row is waiting and can be
    // handed out as soon as it is appended.
    row->setStatus(isPrepared ? status : kTaskWaiting);
    row->setPriority(mode == kTaskModeOpen ? 10 : 1);
    row->setCutFolder(cutFolder);
    row->setIsTransfered(false);
    row->setShareName(shareName);

    // The duplicate check and the append are one step: two threads adding
    // one pair leave one row.
    int position = -1;
    TaskRow revived;
    {
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        TaskRow found;
        switch (dealWithOldTaskLocked(type, mode, localFile, serverFile, found)) {
            case OldTask::OtherType:
                return -1;
            case OldTask::Revived:
                revived = found;
                position = positionLocked(found->index());
                break;
            case OldTask::Kept:
                return positionLocked(found->index());
            case OldTask::None:
                // New indexes are the highest so far, so the row goes last and its position equals
                // the count before the append: with three rows listed it is 3.
                position = int(m_rows.size());
                appendRowLocked(row);
                modifyItems(type, false, false, true, row->status());
                modifyRemainByte(totalBytes, true, type, true);
                // An ended row (the paused feeder's) counts in the totals
                // only: its resume adds its bytes to the remaining ones.
                if (row->status() != kTaskEnded) modifyRemainByte(totalBytes, true, type, false);
                // A row of open mode is written to the database at once; the others get there with
                // the next storeTaskList.
                if (mode == kTaskModeOpen) storeAddedRowLocked(row);
                break;
        }
    }
    // A revived share file that was counted out at its failure counts in
    // again.
    if (revived) {
        countInShare(revived);
        // The window is not told of an added row here, because the revived row was already in the
        // list.
        return position;
    }
    countInShare(row);
    notifyAdded(row);
    return position;
}

// Lists a finished row as it is: no search for an older one, and no change to the item or byte
// counters.
void FMTaskListController::addTaskDetailsInfo(const TaskRow& row) {
    if (!row) return;
    {
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        appendRowLocked(row);
    }
    notifyAdded(row);
}

// ------------------------------------------------------------- finding

TaskRow FMTaskListController::findTaskInfoByIndex(int index) {
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    return rowByIndexLocked(index);
}

// Walks the whole list, since the dictionary needs both paths. When several rows share the path,
// the first in list order is returned.
TaskRow FMTaskListController::findTaskRowByPath(const QString& path, bool bLocal) {
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    TaskRow match;
    forEachRowLocked([&](const TaskRow& row) {
        const QString rowPath = bLocal ? row->localPath() : row->serverPath();
        if (rowPath.compare(path, Qt::CaseInsensitive) == 0) match = row;
        return !match;
    });
    return match;
}

int FMTaskListController::findTaskInfoByPath(const QString& path, bool bLocal) {
    const TaskRow row = findTaskRowByPath(path, bLocal);
    // The result is the row's type, not its index; -1 means that no row has this path.
    return row ? row->type() : -1;
}

TaskRow FMTaskListController::findTaskInfo(const QString& localPath, const QString& serverPath) {
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    TaskRow match;
    forEachRowLocked([&](const TaskRow& row) {
        if (row->localPath().compare(localPath, Qt::CaseInsensitive) == 0 &&
            row->serverPath().compare(serverPath, Qt::CaseInsensitive) == 0)
            match = row;
        return !match;
    });
    return match;
}

int FMTaskListController::convertIndex(int index) {
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    // The position holds only for this moment: erasing an earlier row moves the later ones up.
    return positionLocked(index);
}

int FMTaskListController::getTaskCount() {
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    return int(m_rows.size());
}

// The stop function is called with the rows' lock held, so it must not take that lock itself. A
// true result means there was room at that moment; it reserves no place.
bool FMTaskListController::waitForFewerRows(int limit, const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> guard(m_taskInfoLock);
    m_rowsLeft.wait(guard, [&] { return int(m_rows.size()) < limit || stop(); });
    // Stop wins over room: if both hold when the wait ends, the answer is false.
    return int(m_rows.size()) < limit && !stop();
}

// Taking and releasing the lock closes a gap: a waiter that has just found stop false but does not
// sleep yet still holds the lock. Without this step the wake-up could fall in between and be lost.
void FMTaskListController::wakeRowWaiters() {
    { std::lock_guard<std::mutex> guard(m_taskInfoLock); }
    m_rowsLeft.notify_all();
}

int FMTaskListController::dictionaryCount() const {
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    return int(m_dictionary.size());
}

// The array is a snapshot, but its rows are shared with the list, so their status and sizes go on
// changing.
TaskRows FMTaskListController::getTaskArrayCopy() {
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    TaskRows rows;
    rows.reserve(qsizetype(m_rows.size()));
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) rows.append(it->second);
    return rows;
}

// ------------------------------------------------------------ removing

TaskRow FMTaskListController::findTaskInfoAndRemove(int index) {
    TaskRow row;
    {
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        row = rowByIndexLocked(index);
        if (!row) return nullptr;
        if (row->status() == kTaskEnded) qCDebug(lcQueue) << "stop";
        // Takes the row off the item counters with its status at this moment; the byte counters
        // are left alone.
        modifyItems(row->type(), false, false, false, row->status());
        eraseRowLocked(row);
        // The stored row goes too, so the next logon does not bring this transfer back.
        deleteStoredRowLocked(row);
    }
    notifyRemoved(row);
    return row;
}

TaskRow FMTaskListController::findTaskInfoAndRemoveEx(const QString& path, bool bLocal) {
    TaskRow row;
    {
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        forEachRowLocked([&](const TaskRow& candidate) {
            const QString rowPath = bLocal ? candidate->localPath() : candidate->serverPath();
            if (rowPath.compare(path, Qt::CaseInsensitive) == 0) row = candidate;
            // Stops at the first match, so one call removes one row even if several have this
            // path. The copied pointer keeps the row alive after it is erased.
            return !row;
        });
        if (!row) return nullptr;
        if (row->status() == kTaskEnded) qCDebug(lcQueue) << "stop";
        modifyItems(row->type(), false, false, false, row->status());
        eraseRowLocked(row);
        deleteStoredRowLocked(row);
    }
    notifyRemoved(row);
    return row;
}

void FMTaskListController::deleteTaskDetailsInfo(const TaskRow& row) {
    if (!row) return;
    {
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        // A second call for the same row ends here, so its items and bytes are not taken off
        // twice.
        if (rowByIndexLocked(row->index()) != row) return;
        modifyItems(row->type(), false, false, false, row->status());
        modifyRemainByte(row->totalSize(), false, row->type(), true);
        // An ended row's bytes left the remaining ones when it ended.
        if (row->status() != kTaskEnded) modifyRemainByte(row->totalSize(), false, row->type(), false);
        eraseRowLocked(row);
    }
    notifyRemoved(row);
}

// Takes the row off the list and the item counters. Unlike deleteTaskDetailsInfo, it leaves the
// byte counters as they are.
void FMTaskListController::removeTaskInfo(const TaskRow& row) {
    if (!row) return;
    {
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        if (rowByIndexLocked(row->index()) != row) return;
        modifyItems(row->type(), false, false, false, row->status());
        eraseRowLocked(row);
    }
    notifyRemoved(row);
}

// Touches only the list, the dictionary and the waiting set: no counter changes and the window is
// not told.
void FMTaskListController::deleteTaskDetailsInfoByIndex(int index) {
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    if (TaskRow row = rowByIndexLocked(index)) eraseRowLocked(row);
}

// ------------------------------------------------------------ counters

void FMTaskListController::modifyRemainByte(quint64 bytes, bool isAdd, int type, bool isTotal) {
    // A lock of its own, because callers usually hold the rows' lock already, and that one cannot
    // be taken twice.
    std::lock_guard<std::mutex> guard(m_byteLock);
    const auto n = qint64(bytes);
    // Totals move by the exact amount in both directions and end here; the remaining and running
    // counters below are not touched.
    if (isTotal) {
        const qint64 step = isAdd ? n : -n;
        m_bytesTotal += step;
        if (type == kTaskDownload) m_bytesTotalDownload += step;
        if (type == kTaskUpload) m_bytesTotalUpload += step;
        return;
    }
    if (isAdd) {
        m_bytesRemain += n;
        if (type == kTaskDownload) m_bytesRemainDownload += n;
        if (type == kTaskUpload) m_bytesRemainUpload += n;
        return;
    }
    // What leaves the remaining bytes is floored, but the running counter of the direction takes
    // the full amount. With 70 left and a row of 100 bytes, the rest becomes 0 and
    // m_bytesDownloading rises by 100.
    subtractFloored(m_bytesRemain, n);
    if (type == kTaskDownload) {
        subtractFloored(m_bytesRemainDownload, n);
        m_bytesDownloading += n;
    }
    if (type == kTaskUpload) {
        subtractFloored(m_bytesRemainUpload, n);
        m_bytesUploading += n;
    }
}

// Stop is tested before resume; with both false, isAdd decides between adding and removing. The
// status matters only in that last case.
void FMTaskListController::modifyItems(int type, bool isStop, bool isResume, bool isAdd, int status) {
    std::lock_guard<std::mutex> guard(m_itemLock);
    auto stopStep = [&](qint64 step) {
        m_stopItems += step;
        if (type == kTaskUpload) m_stopItemsUpload += step;
        if (type == kTaskDownload) m_stopItemsDownload += step;
    };
    if (isStop) {
        stopStep(1);
    } else if (isResume) {
        stopStep(-1);
    } else {
        const qint64 step = isAdd ? 1 : -1;
        if (type == kTaskUpload) m_totalItemsUpload += step;
        if (type == kTaskDownload) m_totalItemsDownload += step;
        // An ended row counts as stopped too, so adding or removing it moves both counts. Removing
        // one ended upload from three uploads with one stopped leaves two and none stopped.
        if (status == kTaskEnded) stopStep(step);
    }
    // With no download or upload left, both flags keep their last values; otherwise an empty list
    // would count as all running and all stopped at once.
    if (m_totalItemsUpload.load() != 0 || m_totalItemsDownload.load() != 0) {
        m_isAllTaskRunning.store(m_stopItems.load() == 0);
        // Each direction is compared separately. One without rows gives 0 == 0 and does not stand
        // in the way.
        m_isAllTaskStopped.store(m_totalItemsUpload.load() == m_stopItemsUpload.load() &&
                                 m_totalItemsDownload.load() == m_stopItemsDownload.load());
    }
}

int FMTaskListController::getMaxTaskIndex() {
    std::lock_guard<std::mutex> guard(m_indexLock);
    // Each number is given out once and in rising order, which keeps list order equal to the order
    // of adding.
    return m_taskIndex++;
}

int FMTaskListController::getMaxPriority(int type) const {
    if (type == kTaskDownload) return m_maxDownloadPriority.load();
    if (type == kTaskUpload) return m_maxUploadPriority.load();
    return -1;
}

void FMTaskListController::setMaxPriority(int type, int priority) {
    std::atomic<int>* max = type == kTaskDownload ? &m_maxDownloadPriority
                            : type == kTaskUpload ? &m_maxUploadPriority
                                                  : nullptr;
    if (!max) return;
    int now = max->load();
    // Only raises the maximum: after 10, an offer of 1 changes nothing. A failed exchange reloads
    // now, so a higher value set by another thread is not overwritten.
    while (priority > now && !max->compare_exchange_weak(now, priority)) {}
}

void FMTaskListController::resetParameter(bool all) {
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    resetParameterLocked(all);
}

void FMTaskListController::resetParameterLocked(bool all) {
    // Listed rows still take their bytes and items off these counters later, so nothing is reset
    // before the list is empty.
    if (!m_rows.empty()) return;
    if (all) {
        // The byte lock is taken before the item lock. Code that needs both must keep this order,
        // or two threads could wait for each other.
        std::lock_guard<std::mutex> bytes(m_byteLock);
        std::lock_guard<std::mutex> items(m_itemLock);
        for (auto* counter : {&m_bytesTotal, &m_bytesRemain, &m_bytesTotalUpload, &m_bytesTotalDownload,
                              &m_bytesRemainUpload, &m_bytesRemainDownload, &m_stopItemsDownload, &m_stopItemsUpload,
                              &m_stopItems, &m_totalItemsDownload, &m_totalItemsUpload})
            counter->store(0);
        m_isAllTaskStopped.store(false);
        m_isAllTaskRunning.store(false);
    }
    m_speedDownload.store(0);
    m_speedUpload.store(0);
    for (auto* counter : {&m_bytesUploading, &m_bytesDownloading, &m_bytesUploaded, &m_bytesDownloaded,
                          &m_tempBytesUpload, &m_tempBytesDownload})
        counter->store(0);
    // Real indexes are kept here by getNextTransferItem; -1 stands for no current row.
    m_curIndexDownload.store(-1);
    m_curIndexUpload.store(-1);
}

quint64 FMTaskListController::encryptedDownloadCount() {
    // The path tree may ask the service about a share's root: ask after
    // releasing the rows' lock.
    std::vector<QString> paths;
    {
        std::lock_guard<std::mutex> guard(m_taskInfoLock);
        // Each index in a waiting set has its row in the list, so the result is used without a
        // null test. Erasing and clearing must keep that true.
        for (int index : m_waiting[kTaskDownload]) paths.push_back(rowByIndexLocked(index)->serverPath());
        forEachRowLocked([&](const TaskRow& row) {
            if (row->type() == kTaskDownload && row->status() == kTaskTransferring) paths.push_back(row->serverPath());
            return true;
        });
    }
    quint64 count = 0;
    for (const QString& path : paths) {
        int folderType = 0;
        TransferApiUtil::sharePathTreeController().GetFolderType(path, folderType);
        // Counting ends at two, so the result is 0, 1 or 2, where 2 means two or more. This spares
        // further questions to the path tree.
        if (folderType == 1 && ++count == 2) break;
    }
    return count;
}

// ------------------------------------------------------------- queries

bool FMTaskListController::isCopyPastePath(const QString& serverPath, const QString& localPath) {
    // A server path takes precedence; the local path is used only when the server path is empty.
    const bool server = !serverPath.isEmpty();
    if (!server && localPath.isEmpty()) return false;
    const QString folder = withoutPartExtension(server ? serverPath : localPath);
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    bool found = false;
    forEachRowLocked([&](const TaskRow& row) {
        // Reserved rows do not count as a use of the path. For others, a row at or below the
        // folder is enough: "/a/b/c" answers for "/a/b".
        if (row->status() != kTaskReserved) found = isAtOrBelow(server ? row->serverPath() : row->localPath(), folder);
        return !found;
    });
    return found;
}

// ------------------------------------------------------------- hand-out

std::shared_ptr<FMTransferInfo> FMTaskListController::getNextTransferItem(int type) {
    // The type is used as an index into the waiting sets below, so any other value has to stop
    // here.
    if (type != kTaskDownload && type != kTaskUpload) return nullptr;
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    const int maxPriority = getMaxPriority(type);
    TaskRow row;
    for (int index : m_waiting[type]) {
        TaskRow candidate = rowByIndexLocked(index);
        // A file that the hook reports as part of a batch is passed over but stays waiting.
        if (type == kTaskUpload && m_findBatchPath && m_findBatchPath(candidate->localPath())) continue;
        if (candidate->priority() >= maxPriority || candidate->priority() > 0) {
            row = candidate;
            break;
        }
    }
    if (!row) return nullptr;

    // Comes after the loop because it removes the index from the set being walked. The rows' lock
    // is held from the search to here, so two workers cannot get the same row.
    setRowStatusLocked(row, kTaskTransferring);
    row->setIsTransfered(true);
    setMaxPriority(type, row->priority());
    row->setRetCode(KespNoError);

    auto info = std::make_shared<FMTransferInfo>();
    info->setLocalPath(row->localPath());
    info->setServerPath(row->serverPath());
    info->setIndex(row->index());
    info->setMode(row->mode());
    info->setType(row->type());
    info->setCutPath(row->cutFolder());
    info->setSentSize(row->sentSize());

    // The row and the hand-out share one progress object: the worker reports through it, and
    // cancelRunning sets its flags through the row.
    auto progress = std::make_shared<FMTaskPrgCallBack>(*this);
    progress->setIsDownLoad(type == kTaskDownload);
    progress->setLocalPath(row->localPath());
    progress->setSvrPath(row->serverPath());
    info->setProgress(progress);
    // Moved into the row last, after the hand-out has received its own reference.
    row->setProgress(std::move(progress));

    (type == kTaskUpload ? m_curIndexUpload : m_curIndexDownload).store(row->index());
    return info;
}

quint64 FMTaskListController::resumeNetErrorTask(bool upload) {
    const int type = upload ? kTaskUpload : kTaskDownload;
    std::lock_guard<std::mutex> guard(m_taskInfoLock);
    std::vector<TaskRow> rows;
    forEachRowLocked([&](const TaskRow& row) {
        // Rows the user stopped carry another code and stay stopped. Matches are collected first
        // and changed after the walk.
        if (row->type() == type && row->status() == kTaskEnded && row->retCode() == KespNetError) rows.push_back(row);
        return true;
    });
    for (const TaskRow& row : rows) {
        // The same steps as a normal resume: the size returns to the remaining bytes, the row
        // becomes waiting and the stop count falls. Clearing the code keeps an old network error
        // from being found again after a later stop.
        modifyRemainByte(row->totalSize(), true, type, false);
        setRowStatusLocked(row, kTaskWaiting);
        row->setRetCode(KespNoError);
        modifyItems(type, false, true, false, kTaskEnded);
    }
    return rows.size();
}

void FMTaskListController::addTaskInfoToBacthList(const TaskRow& row) {
    if (!row) return;
    std::lock_guard<std::mutex> guard(m_batchLock);
    m_batchUploadArray.append(row);
}

void FMTaskListController::SetBatchStatus() {
    std::lock_guard<std::mutex> guard(m_batchLock);
    // Batched rows are never waiting: the waiting sets are not touched.
    for (const TaskRow& row : m_batchUploadArray) row->setStatus(kTaskTransferring);
}

void FMTaskListController::clearAllBatch() {
    std::lock_guard<std::mutex> guard(m_batchLock);
    // Only the array's references go; the rows stay in the list with the status they have.
    m_batchUploadArray.clear();
}

TaskRows FMTaskListController::batchUploadArray() const {
    std::lock_guard<std::mutex> guard(m_batchLock);
    return m_batchUploadArray;
}

// ------------------------------------------------------ progress totals

void FMTaskListController::refreshSendBytes(bool download, quint64 bytes, quint64, const QString&) {
    // Bytes are added as they are reported, to two counters of the direction. takeRunningBytes
    // lowers only the interim one, while the other keeps growing until the parameters are reset.
    const auto n = qint64(bytes);
    if (download) {
        m_tempBytesDownload += n;
        m_bytesDownloaded += n;
    } else {
        m_tempBytesUpload += n;
        m_bytesUploaded += n;
    }
}

void FMTaskListController::takeRunningBytes(bool download, quint64 bytes) {
    // Takes a removed row's bytes off the interim counter: 200 sent out of 500 leaves 300. The
    // floor keeps it from going negative if it was reset meanwhile.
    subtractFloored(download ? m_tempBytesDownload : m_tempBytesUpload, qint64(bytes));
}

}  // namespace queue
