#include "queue/FMLimitTransferItemController.h"

#include "queue/FMTransferController.h"
#include "queue/QueueLog.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "shell/LocalFs.h"

#include <FMResultSet.h>
#include <FMTransaction.h>
#include <Functions.h>
#include <MainThread.h>
#include <NSString+ServerPath.h>
#include <VLMSetting.h>

#include <QThread>

#include <sys/stat.h>

namespace queue {

namespace {

QString lastComponent(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// The folder less its last component ("/" stays "/").
QString localParent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Components as the platform counts them: "/" first, then each name.
int componentCount(const QString& path) { return 1 + int(path.split(QLatin1Char('/'), Qt::SkipEmptyParts).size()); }

// The log-off's one wait for each thread, in ms (tests lengthen it).
std::atomic<int> g_threadWaitMs{100};

bool supportLimitTransferList() {
    return VLMSetting::GetSettingValueForKey(QStringLiteral("SupportLimitTransferList"), QStringLiteral("0")) !=
           QLatin1String("0");
}

}  // namespace

FMLimitTransferItemController::FMLimitTransferItemController(FMTransferController& controller)
    : m_controller(controller) {}

FMLimitTransferItemController::~FMLimitTransferItemController() {
    // Only feeders of tests end.
    std::lock_guard<std::mutex> guard(m_threadLock);
    for (QThread* thread : {m_limitThread.load(), m_createFolderThread.load()})
        if (thread && !m_kept.contains(thread)) m_kept << thread;
    for (QThread* thread : m_kept) thread->requestInterruption();
    wakeAll();
    for (QThread* thread : m_kept) {
        vlm::waitForThread(thread);
        delete thread;
    }
}

FMLimitTransferItemController& FMLimitTransferItemController::shareLimitTransferContrller() {
    static auto* feeder = new FMLimitTransferItemController(FMTransferController::shareTransferController());
    return *feeder;
}

// ------------------------------------------------------------ logon, threads

bool FMLimitTransferItemController::loadTaskLitst() {
    std::lock_guard<std::mutex> guard(m_dbLock);
    const QString path = FMGlobalFunction::getSyncTaskPathDBPath(QStringLiteral("TaskScanPathHistory"));
    m_pDBHandle = FMManagerSQLite::openTaskHistoryDB(path);
    FMDatabase* db = m_pDBHandle.get();
    if (!db) {
        qCWarning(lcQueue) << "the scan database cannot be opened";
        return false;
    }
    if (!supportLimitTransferList()) FMManagerSQLite::deleteAllTaskListHistory(db);
    QList<FolderRecord> rows;
    QList<bool> valid;
    // The set comes on its first row (null when there is none).
    std::unique_ptr<FMResultSet> set = FMManagerSQLite::selectTaskListHistory(db);
    for (bool more = bool(set); more; more = set->next()) {
        {
            FolderRecord record;
            record.type = set->intForColumn(QStringLiteral("TaskType"));
            record.mode = set->intForColumn(QStringLiteral("TaskMode"));
            record.localPath = set->stringForColumn(QStringLiteral("LocalPath"));
            record.serverPath = set->stringForColumn(QStringLiteral("ServerPath"));
            record.shareName = set->stringForColumn(QStringLiteral("ShareName"));
            record.cutFolder = set->stringForColumn(QStringLiteral("CutFolder"));
            record.pathHierachy = set->intForColumn(QStringLiteral("PathHierarchy"));
            rows << record;
            valid << (set->intForColumn(QStringLiteral("ValidItem")) != 0);
        }
    }
    set.reset();
    // A list not read whole is left as it is (its rows of folders still to
    // be scanned again among what was not read): the folders read are fed,
    // nothing is stored this session.
    const bool whole = !FMManagerSQLite::readWasCut(db, path);
    if (!whole) {
        qCWarning(lcQueue) << "the scan database cannot be read whole: nothing of it is stored this session";
        m_pDBHandle.reset();
        db = nullptr;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const FolderRecord& row = rows[i];
        if (valid[i]) {
            addFolder(row.type, row.mode, row.localPath, row.serverPath, row.pathHierachy, row.shareName,
                      row.cutFolder);
            continue;
        }
        // A sub-folder recorded while its parent's listing had not ended:
        // the parent is scanned again (never above the chosen folder).
        FolderRecord parent = row;
        parent.localPath = localParent(row.localPath);
        parent.serverPath = stringByDeletingSvrLastPathComponent(row.serverPath);
        if (row.pathHierachy > componentCount(row.localPath) - 1) continue;
        if (rowExistsLocked(parent.localPath, parent.serverPath, parent.type)) continue;
        addFolder(parent.type, parent.mode, parent.localPath, parent.serverPath, parent.pathHierachy, parent.shareName,
                  parent.cutFolder);
        insertRowLocked(parent, true);
    }
    FMManagerSQLite::deleteUnValidTaskHistoryItems(db);
    return whole;
}

void FMLimitTransferItemController::startKept(std::atomic<QThread*>& slot, QThread* thread) {
    std::lock_guard<std::mutex> guard(m_threadLock);
    QThread* previous = slot.load();
    if (previous && !previous->isFinished() && !previous->isInterruptionRequested()) {
        // Still running: it goes on.
        delete thread;
        return;
    }
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        if ((*it)->isFinished()) {
            for (std::atomic<QThread*>* kept : {&m_limitThread, &m_createFolderThread}) {
                QThread* expected = *it;
                kept->compare_exchange_strong(expected, nullptr);
            }
            vlm::waitForThread(*it);
            delete *it;
            it = m_kept.erase(it);
        } else {
            ++it;
        }
    }
    m_kept << thread;
    slot.store(thread);
    thread->start();
}

void FMLimitTransferItemController::startThread() {
    bool ok = false;
    const int limit =
        VLMSetting::GetSettingValueForKey(QStringLiteral("maxLimitTransferCount"), QStringLiteral("10000")).toInt(&ok);
    m_limitCount.store(ok && limit > 0 ? limit : 10000);
    QThread* thread = vlm::createThread([this] { limitThreadProc(); });
    thread->setObjectName(QStringLiteral("limitThreadProc"));
    startKept(m_limitThread, thread);
}

void FMLimitTransferItemController::startCreateFolderThread() {
    QThread* thread = vlm::createThread([this] { createFolderProc(); });
    thread->setObjectName(QStringLiteral("createFolderProc"));
    startKept(m_createFolderThread, thread);
}

void FMLimitTransferItemController::cancelThread() {
    for (QThread* thread : {m_limitThread.load(), m_createFolderThread.load()})
        if (thread) thread->requestInterruption();
    wakeAll();
}

void FMLimitTransferItemController::setThreadWaitForTesting(int ms) { g_threadWaitMs.store(ms); }

void FMLimitTransferItemController::waitingForThread() {
    // One bounded wait for each, over as soon as the thread ends (at once
    // for one that has ended: the wait still shows its work to this thread).
    for (QThread* thread : {m_limitThread.load(), m_createFolderThread.load()})
        vlm::waitForThread(thread, QDeadlineTimer(g_threadWaitMs.load()));
    {
        // A scanner still ending finds no database and writes nothing.
        std::lock_guard<std::mutex> guard(m_dbLock);
        m_pDBHandle.reset();
    }
    {
        std::lock_guard<std::mutex> guard(m_folderInfoLock);
        m_folderArray.clear();
    }
    {
        std::lock_guard<std::mutex> guard(m_createFolderLock);
        m_createFolderArray.clear();
    }
    m_bPauseScan.store(true);
    m_bClearAll.store(false);
}

void FMLimitTransferItemController::waitingClearAllTask() {
    {
        // The scanner sees bClearAll at its next look, ends its folder and
        // empties the queue; without a scanner it is emptied here.
        std::unique_lock<std::mutex> guard(m_folderInfoLock);
        m_folderQueueChanged.wait(guard, [this] { return m_folderArray.empty() || m_liveScanners == 0; });
        m_folderArray.clear();
    }
    // The scanner empties the queue before it looks at the flag again to
    // drop the rows: lowered now, the flag would leave them, and the next
    // logon would queue their folders again. The rows go here as well.
    {
        std::lock_guard<std::mutex> guard(m_dbLock);
        FMManagerSQLite::deleteAllTaskListHistory(m_pDBHandle.get());
    }
    m_bClearAll.store(false);
}

// ------------------------------------------------------------ queues and rows

void FMLimitTransferItemController::reset() {
    m_bPauseScan.store(false);
    m_bClearAll.store(false);
}

void FMLimitTransferItemController::addFolder(int type, int mode, const QString& localFile, const QString& serverFolder,
                                              int pathHierachy, const QString& shareName, const QString& cutFolder) {
    FolderRecord record{type, mode, localFile, serverFolder, pathHierachy, shareName, cutFolder};
    {
        std::lock_guard<std::mutex> guard(m_folderInfoLock);
        m_folderArray.push_back(std::move(record));
    }
    wakeIdle();
}

bool FMLimitTransferItemController::rowExistsLocked(const QString& localFile, const QString& serverFolder, int type) {
    std::unique_ptr<FMResultSet> set =
        FMManagerSQLite::selectTaskListHistoryItem(m_pDBHandle.get(), localFile, serverFolder, type);
    // On its first row when there is one.
    return set != nullptr;
}

void FMLimitTransferItemController::insertRowLocked(const FolderRecord& record, bool bValid) {
    FMManagerSQLite::insertTaskListHistoryData(m_pDBHandle.get(), record.type, record.mode, record.localPath,
                                               record.serverPath, 0, 0, true, record.shareName, record.cutFolder,
                                               bValid, record.pathHierachy);
}

void FMLimitTransferItemController::addInfoToDB(int type, int mode, const QString& localFile,
                                                const QString& serverFolder, bool bValid, int pathHierachy,
                                                const QString& shareName, const QString& cutFolder) {
    std::lock_guard<std::mutex> guard(m_dbLock);
    if (!m_pDBHandle || rowExistsLocked(localFile, serverFolder, type)) return;
    insertRowLocked(FolderRecord{type, mode, localFile, serverFolder, pathHierachy, shareName, cutFolder}, bValid);
}

bool FMLimitTransferItemController::IsPathExist(int type, int, const QString& localFile, const QString& serverFolder,
                                                bool) {
    std::lock_guard<std::mutex> guard(m_dbLock);
    return m_pDBHandle && rowExistsLocked(localFile, serverFolder, type);
}

void FMLimitTransferItemController::deleteFoderInfoFromDB(const QString& localFile, const QString& serverFolder,
                                                          int taskType) {
    std::lock_guard<std::mutex> guard(m_dbLock);
    FMManagerSQLite::deleteTaskListHistoryItem(m_pDBHandle.get(), localFile, serverFolder, taskType);
}

qint64 FMLimitTransferItemController::getTaskCount() {
    std::lock_guard<std::mutex> guard(m_folderInfoLock);
    return qint64(m_folderArray.size());
}

void FMLimitTransferItemController::addCreateFolder(const FolderRecord& record) {
    {
        std::lock_guard<std::mutex> guard(m_createFolderLock);
        m_createFolderArray.push_back(record);
    }
    wakeIdle();
}

// ------------------------------------------------------------ rules of the walk

bool FMLimitTransferItemController::isHidePath(const QString& path) {
    return path.contains(QLatin1String("/.")) || lastComponent(path).startsWith(QLatin1Char('.'));
}

bool FMLimitTransferItemController::isSystemPath(const QString& path) {
    return isSystemPath(path, FMGlobalFunction::mountPoints());
}

bool FMLimitTransferItemController::isSystemPath(const QString& path, const QStringList& mounts) {
    const QString name = lastComponent(path);
    bool candidate = path == QLatin1String("/dev") || name.startsWith(QLatin1Char('.')) || mounts.contains(path);
    if (!candidate) {
        const std::optional<LocalFs::Entry> entry = LocalFs::entry(path);
        candidate = entry && entry->isSymLink();
    }
    if (!candidate) return false;
    // On a removable volume's folder only dot names count.
    if (FMGlobalFunction::IsVolumesPath(path) && !name.startsWith(QLatin1Char('.'))) return false;
    return true;
}

// ------------------------------------------------------------ scanner

bool FMLimitTransferItemController::isCancelScan() const {
    return QThread::currentThread()->isInterruptionRequested() || m_bClearAll.load();
}

void FMLimitTransferItemController::idleUntil(const std::function<bool()>& hasWork) {
    // An idle feeder sleeps: wakeIdle takes this lock after every addition
    // and interruption, so none is missed.
    QThread* self = QThread::currentThread();
    std::unique_lock<std::mutex> lock(m_idleLock);
    m_idleWake.wait(lock, [&] { return self->isInterruptionRequested() || hasWork(); });
}

void FMLimitTransferItemController::wakeIdle() {
    { std::lock_guard<std::mutex> guard(m_idleLock); }
    m_idleWake.notify_all();
}

void FMLimitTransferItemController::wakeAll() {
    wakeIdle();
    { std::lock_guard<std::mutex> guard(m_addLock); }
    m_addWake.notify_all();
    m_controller.taskList().wakeRowWaiters();
}

void FMLimitTransferItemController::limitThreadProc() {
    {
        std::lock_guard<std::mutex> guard(m_folderInfoLock);
        ++m_liveScanners;
    }
    while (!QThread::currentThread()->isInterruptionRequested()) scanLocalSubPath();
    {
        std::lock_guard<std::mutex> guard(m_folderInfoLock);
        --m_liveScanners;
    }
    m_folderQueueChanged.notify_all();
}

void FMLimitTransferItemController::scanLocalSubPath() {
    std::optional<FolderRecord> folder;
    {
        std::lock_guard<std::mutex> guard(m_folderInfoLock);
        if (!m_folderArray.empty()) folder = m_folderArray.front();
    }
    if (!folder) {
        idleUntil([this] {
            std::lock_guard<std::mutex> guard(m_folderInfoLock);
            return !m_folderArray.empty();
        });
    } else {
        qCDebug(lcQueue).noquote() << QStringLiteral("Scan path:%1").arg(folder->localPath);
        const QStringList mounts = FMGlobalFunction::mountPoints();
        m_bFinishedScanSubFolder.store(true);
        scanLocalSubFolders(*folder, mounts);
        m_bFinishedScanSubFiles.store(true);
        scanLocalSubFiles(*folder, mounts);
        if (m_bFinishedScanSubFolder.load() && m_bFinishedScanSubFiles.load())
            deleteFoderInfoFromDB(folder->localPath, folder->serverPath, folder->type);
        qCDebug(lcQueue).noquote() << QStringLiteral("delete path:%1").arg(folder->localPath);
        {
            std::lock_guard<std::mutex> guard(m_folderInfoLock);
            // The queue may have been emptied meanwhile (log-off).
            if (!m_folderArray.empty() && m_folderArray.front().localPath == folder->localPath &&
                m_folderArray.front().serverPath == folder->serverPath)
                m_folderArray.pop_front();
        }
        m_folderQueueChanged.notify_all();
    }
    if (m_bClearAll.load()) {
        {
            std::lock_guard<std::mutex> guard(m_folderInfoLock);
            m_folderArray.clear();
        }
        m_folderQueueChanged.notify_all();
        std::lock_guard<std::mutex> guard(m_dbLock);
        FMManagerSQLite::deleteAllTaskListHistory(m_pDBHandle.get());
    }
}

void FMLimitTransferItemController::scanLocalSubFolders(const FolderRecord& folder, const QStringList& mounts) {
    const QList<LocalFs::Entry> entries = LocalFs::list(folder.localPath).value_or(QList<LocalFs::Entry>());
    QList<FolderRecord> children;
    for (const LocalFs::Entry& entry : entries) {
        if (isCancelScan()) {
            m_bFinishedScanSubFolder.store(false);
            break;
        }
        if (!entry.isDirectory() || isHidePath(entry.path) || isSystemPath(entry.path, mounts)) continue;
        FolderRecord child = folder;
        child.localPath = entry.path;
        child.serverPath = folder.serverPath + QLatin1Char('/') + entry.name;
        children << std::move(child);
    }
    for (const FolderRecord& child : children)
        addFolder(child.type, child.mode, child.localPath, child.serverPath, child.pathHierachy, child.shareName,
                  child.cutFolder);
    // The listing's rows in one transaction: a transaction per row made the
    // first file of a wide tree wait for a disk sync per folder above it.
    std::lock_guard<std::mutex> guard(m_dbLock);
    FMDatabase* db = m_pDBHandle.get();
    if (!db) return;
    FMTransaction transaction(db);
    for (const FolderRecord& child : children)
        if (!rowExistsLocked(child.localPath, child.serverPath, child.type)) insertRowLocked(child, false);
    if (m_bFinishedScanSubFolder.load())
        FMManagerSQLite::updateTransferListHistoryItemValid(db, folder.localPath, true, folder.type);
    // Nothing recorded when the commit fails (it is rolled back): the folder
    // stays unfinished and is listed again at the next logon.
    if (transaction.begun() && !transaction.commit())
        qCWarning(lcQueue) << "the scan rows of a folder could not be stored";
}

void FMLimitTransferItemController::scanLocalSubFiles(const FolderRecord& folder, const QStringList& mounts) {
    const QList<LocalFs::Entry> entries = LocalFs::list(folder.localPath).value_or(QList<LocalFs::Entry>());
    FMTaskListController& list = m_controller.taskList();
    int handed = 0;
    for (const LocalFs::Entry& entry : entries) {
        if (isCancelScan()) {
            m_bFinishedScanSubFiles.store(false);
            break;
        }
        // Only plain files; links are never followed.
        if ((entry.type & S_IFMT) != S_IFREG || isHidePath(entry.path) || isSystemPath(entry.path, mounts)) continue;
        // The folder's share name and cut folder, so that the rows of a
        // pending share count into it.
        const bool added = handOver(list, [&] {
            m_controller.doUploadFileEx(folder.type, folder.mode, entry.path, folder.serverPath, folder.cutFolder,
                                        folder.shareName, entry.size, m_bPauseScan.load(), kTaskEnded);
        });
        if (!added) {
            m_bFinishedScanSubFiles.store(false);
            break;
        }
        ++handed;
    }
    if (handed == 0)
        addCreateFolder(folder);
    else
        list.storeTaskList();
}

bool FMLimitTransferItemController::handOver(FMTaskListController& list, const std::function<void()>& add) {
    QThread* self = QThread::currentThread();
    for (;;) {
        {
            // Asleep while adding is stopped (its end and the scan's cancel wake it).
            std::unique_lock<std::mutex> guard(m_addLock);
            m_addWake.wait(guard, [&] { return !m_bStopAddFile.load() || isCancelScan(); });
        }
        // Asleep while the list is full: a row leaving it wakes the feeder.
        const int limit = m_limitCount.load();
        if (!list.waitForFewerRows(limit, [&] { return self->isInterruptionRequested() || m_bClearAll.load(); }))
            return false;
        // Handed over under the lock that a stop of adding takes: once that
        // stop has returned, no file is being added and none will be.
        std::lock_guard<std::mutex> guard(m_addLock);
        if (isCancelScan()) return false;
        if (m_bStopAddFile.load()) continue;
        add();
        return true;
    }
}

void FMLimitTransferItemController::setBStopAddFile(bool value) {
    {
        std::lock_guard<std::mutex> guard(m_addLock);
        m_bStopAddFile.store(value);
    }
    m_addWake.notify_all();
}

void FMLimitTransferItemController::setBClearAll(bool value) {
    {
        std::lock_guard<std::mutex> guard(m_addLock);
        m_bClearAll.store(value);
    }
    m_addWake.notify_all();
    if (value) m_controller.taskList().wakeRowWaiters();
}

// ------------------------------------------------------------ folder creator

void FMLimitTransferItemController::createFolderProc() {
    while (!QThread::currentThread()->isInterruptionRequested()) {
        std::optional<FolderRecord> folder;
        {
            std::lock_guard<std::mutex> guard(m_createFolderLock);
            if (!m_createFolderArray.empty()) folder = m_createFolderArray.front();
        }
        if (!folder) {
            idleUntil([this] {
                std::lock_guard<std::mutex> guard(m_createFolderLock);
                return !m_createFolderArray.empty();
            });
            continue;
        }
        createServerFolder(*folder);
        std::lock_guard<std::mutex> guard(m_createFolderLock);
        if (!m_createFolderArray.empty()) m_createFolderArray.pop_front();
    }
}

void FMLimitTransferItemController::createServerFolder(const FolderRecord& record) {
    for (const QString& component : record.serverPath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (!Functions::validFileNameFormat(component)) return;
    FMGlobalFunction::createServerDir(record.serverPath, true);
}

}  // namespace queue
