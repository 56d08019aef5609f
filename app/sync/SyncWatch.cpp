// The folder watch of a real-time task: set up on the sync watch thread,
// filtered there, queued to the task's change recorder.
#include "sync/SyncWatch.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMManagerSQLite.h"
#include "sync/SyncFs.h"
#include "sync/SyncLog.h"
#include "sync/SyncTask.h"

#include <FMDatabase.h>
#include <MainThread.h>
#include <ManagerSCEvent.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <mutex>

namespace foldersync {

// ------------------------------------------------------------ the thread

SyncWatchThread::SyncWatchThread() {
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("sync watch"));
    m_calls = std::make_unique<vlm::ThreadCalls>(m_thread);
    m_thread->start();
}

SyncWatchThread& SyncWatchThread::shareSyncWatchThread() {
    static SyncWatchThread* shared = new SyncWatchThread;
    return *shared;
}

void SyncWatchThread::post(std::function<void()> fn) {
    {
        // An event loop ends at once without an application object (a tool
        // or a test that made none yet): the loop is started again.
        static std::mutex restart;
        std::lock_guard<std::mutex> guard(restart);
        if (m_thread->isFinished()) m_thread->start();
    }
    m_calls->post(std::move(fn));
}

// ------------------------------------------------------------ the watch

// Outlives the task while a setup is queued: the task clears `task` when it
// goes, and the queued setup then does nothing.
struct SyncTask::WatchState : getModifyPathByWatchProtocol {
    std::mutex mutex;
    SyncTask* task = nullptr;
    quint64 generation = 0;
    std::unique_ptr<ManagerSCEvent> events;

    void pathMonitorWatchDelegate(const SCMonitorEventClass& event) override {
        if (SyncTask* owner = task) owner->pathMonitorWatchDelegate(event);
    }
    void pathMonitorGapDelegate(const QString& line) override {
        if (SyncTask* owner = task) owner->pathMonitorGapDelegate(line);
    }
};

void SyncTask::initWatchState() {
    m_watchState = std::make_shared<WatchState>();
    m_watchState->task = this;
}

void SyncTask::releaseWatch() {
    stopWatchEvent();
    std::lock_guard<std::mutex> guard(m_watchState->mutex);
    m_watchState->task = nullptr;
}

void SyncTask::setManageMonitorLocalObject() {
    const SyncTaskInfo info = pTaskInfo();
    m_manageMonitorLocalPaths.setPathDBFile(pathDBFile());
    m_manageMonitorLocalPaths.setPSyncPath(&m_syncPath);
    m_manageMonitorLocalPaths.setTaskName(info.taskName());
    m_manageMonitorLocalPaths.setUserID(TransferApiUtil::shareTransferApiUtil().customerID().toLongLong());
    m_manageMonitorLocalPaths.setFullRunNeeded([this] {
        setBManualRunning(true);
        setBFullRunNeeded(true);
    });
    m_manageMonitorLocalPaths.creatMonitorDB(info.taskName());
}

void SyncTask::createWatchLocalEvent() {
    m_watchStarts.fetch_add(1);
    const SyncTaskInfo info = pTaskInfo();
    // The pair's roots are those of the task (a pass sets them again).
    m_syncPath.setStrSyncTaskName(info.taskName());
    m_syncPath.setStrLocalPath(info.localPath());
    m_syncPath.setStrSvrPath(info.serverPath());
    m_syncPath.setDirection(info.direction());
    setManageMonitorLocalObject();
    m_manageMonitorLocalPaths.createLocalChangeThread();
    const QString root = info.localPath();
    if (root.isEmpty()) return;
    std::shared_ptr<WatchState> state = m_watchState;
    quint64 generation = 0;
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        if (state->events) return;
        generation = state->generation;
    }
    SyncWatchThread::shareSyncWatchThread().post([state, generation, root] {
        auto events = std::make_unique<ManagerSCEvent>();
        std::lock_guard<std::mutex> guard(state->mutex);
        // Stopped, released or started again meanwhile.
        if (!state->task || state->generation != generation || state->events) return;
        events->set_delegate(state.get());
        // The whole tree, nothing left out: a change nobody records would be
        // skipped by the recorded-changes runs for good.
        events->setupEventListener(root, false, QStringList{});
        state->events = std::move(events);
    });
}

void SyncTask::stopWatchEvent() {
    m_watchStops.fetch_add(1);
    qCInfo(lcSync).noquote() << "-----------stopWatchEvent---------------";
    std::unique_ptr<ManagerSCEvent> events;
    {
        std::lock_guard<std::mutex> guard(m_watchState->mutex);
        ++m_watchState->generation;
        events = std::move(m_watchState->events);
    }
    if (events) {
        // The stop returns after the last delivery has been taken.
        events->set_delegate(nullptr);
        events->stopMonitor(true);
        events->clearEventsClass();
        events.reset();
    }
    qCInfo(lcSync).noquote() << "-----------stopWatchEvent finish---------------";
    m_manageMonitorLocalPaths.stopLocalChangeThread();
}

bool SyncTask::isWatching() const {
    std::lock_guard<std::mutex> guard(m_watchState->mutex);
    return m_watchState->events && m_watchState->events->events() && m_watchState->events->events()->isWatchingPaths();
}

void SyncTask::pathMonitorWatchDelegate(const SCMonitorEventClass& record) { filterMonitorLocalPath(record); }

void SyncTask::pathMonitorGapDelegate(const QString& line) {
    // Some changes were not seen: what was recorded is no full picture, so
    // the next pass compares both trees.
    FMGlobalFunction::FMLog(line, QStringLiteral("pathMonitorGapDelegate"));
    m_manageMonitorLocalPaths.dropQueue();
    deleteMonitorRows();
    setBManualRunning(true);
    setBFullRunNeeded(true);
}

void SyncTask::deleteMonitorRows() {
    const QString file = ManageMonitorLocalPaths::monitorDBFile(taskName());
    if (file.isEmpty() || !QFile::exists(file)) return;
    if (std::unique_ptr<FMDatabase> monitor = FMManagerSQLite::openMonitorLocalDB(file)) {
        FMManagerSQLite::deleteAllMonitorLocal(monitor.get(), m_manageMonitorLocalPaths.userID(), taskName());
        FMManagerSQLite::closeDatabase(monitor.get());
    }
}

namespace {

// The item or a folder between the root and it matches the folder filter
// (a filtered folder leaves out its whole subtree), or a file the file
// filter.
bool filtered(const QString& root, const QString& path, bool folder, const QStringList& folderFilter,
              const QStringList& fileFilter) {
    if (!folderFilter.isEmpty()) {
        QString walk = root;
        const QStringList parts = SyncFs::relativePath(root, path, Qt::CaseSensitive).split(QLatin1Char('/'));
        for (int i = 0; i < parts.size(); ++i) {
            walk += QLatin1Char('/') + parts.at(i);
            const bool isFolder = i + 1 < parts.size() || folder;
            if (isFolder && FMGlobalFunction::RegexFun(walk, folderFilter, true)) return true;
        }
    }
    return !folder && !fileFilter.isEmpty() && FMGlobalFunction::RegexFun(path, fileFilter, false);
}

QStringList filterParts(const QString& text) {
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

}  // namespace

bool SyncTask::isMonitorPathLeftOut(const QString& path) const {
    const SyncTaskInfo info = pTaskInfo();
    const QString root = info.localPath();
    const QString relative = SyncFs::relativePath(root, path, Qt::CaseSensitive);
    // The root itself, and anything outside it.
    if (relative.isEmpty()) return true;
    if (path.endsWith(QStringLiteral(".part"), Qt::CaseInsensitive)) return true;
    if (isSyncTaskCachePath(path, true)) return true;
    // Names beginning with "." below the root (the root itself may lie
    // inside a dot folder).
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part.startsWith(QLatin1Char('.'))) return true;
    const SyncFs::Identity item = SyncFs::identify(path);
    if (item.exists && (item.isLink || (!item.isDir && !item.isFile))) return true;
    return filtered(root, path, item.isDir, filterParts(info.folderFilter()), filterParts(info.fileFilter()));
}

void SyncTask::filterMonitorLocalPath(const SCMonitorEventClass& record) {
    const auto drop = [](const char* why) { qCDebug(lcSync).noquote() << "filterMonitorLocalPath:" << why; };
    const QString root = pTaskInfo().localPath();
    // Every change of the root itself: its deletion or move is a gap in what
    // the watch sees (pathMonitorGapDelegate), never a row.
    if (record.originalPath == root || record.sourcePath == root) return drop("break1");
    // A download of the pass writes "X.part" and renames it to X.
    if (record.originalPath.endsWith(QStringLiteral(".part"), Qt::CaseInsensitive)) return drop("break4");
    if (!record.sourcePath.isEmpty() && record.sourcePath.endsWith(QStringLiteral(".part"), Qt::CaseInsensitive))
        return drop("break5");
    const bool twoPaths =
        record.monitorEvents == SCMonitorEventClass::kRename || record.monitorEvents == SCMonitorEventClass::kMove;
    if (!twoPaths) {
        const QString path =
            record.monitorEvents == SCMonitorEventClass::kAdd ? record.sourcePath : record.originalPath;
        // A deleted item is no longer there to be looked at; its path alone
        // decides.
        if (isMonitorPathLeftOut(path)) return drop("break2");
        m_manageMonitorLocalPaths.addMonitorPathObject(record);
        return;
    }
    const bool fromLeftOut = isMonitorPathLeftOut(record.originalPath);
    const bool toLeftOut = isMonitorPathLeftOut(record.sourcePath);
    if (toLeftOut && fromLeftOut) return drop("break3");
    if (toLeftOut) {
        // Moved to where nothing is synchronised: for the server the item
        // went.
        m_manageMonitorLocalPaths.addMonitorPathObject(
            SCMonitorEventClass(record.originalPath, SCMonitorEventClass::kDelete));
        return;
    }
    // From a left-out name (an editor's temporary file) the destination
    // counts as new or changed; the recorder tells which.
    m_manageMonitorLocalPaths.addMonitorPathObject(
        fromLeftOut ? SCMonitorEventClass(QString(), record.sourcePath, record.monitorEvents) : record);
}

}  // namespace foldersync
