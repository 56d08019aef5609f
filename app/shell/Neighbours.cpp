/*
 * Holds the process-wide registry of neighbour objects and the view settings of the two file
 * panes. install() completes a set with defaults, keeps the old set alive and swaps the new one in
 * under the registry lock; the share...() accessors then find their object through installed().
 * The registry starts with the defaults, so the accessors work before the first install. Each
 * pane's settings have a lock of their own, independent of the registry's.
 */
#include "Neighbours.h"

#include "NeighbourStandIns.h"

#include <mutex>

namespace {

// Allocated once and never freed, so a thread still running while the process exits does not meet
// a destroyed mutex. The mutex is not recursive: code holding it must not call current() or a
// share...() accessor.
std::mutex& registryLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

Neighbours& registry() {
    // Runs on the first use, when the caller already holds registryLock(). Constructors reached
    // from NeighbourStandIns::all() must therefore not ask the registry for anything, or the
    // thread would lock the same mutex twice.
    static auto* neighbours = new Neighbours(NeighbourStandIns::all());
    return *neighbours;
}

// A registered object wins; only an empty pointer or callable is replaced.
template <class T>
void fill(T& target, const T& source) {
    if (!target) target = source;
}

// One lock for the three values of a pane. The accessors return copies, so no reference to a
// guarded value leaves the lock.
struct PaneSettings {
    std::mutex lock;
    bool justShowFileList = false;
    QString logPath;
    QStringList expandPaths;
};

PaneSettings& localSettings() {
    static auto* s = new PaneSettings;
    return *s;
}
PaneSettings& serverSettings() {
    static auto* s = new PaneSettings;
    return *s;
}

}  // namespace

// Gaps are filled from new defaults, not from the set in force: if one install brings a transfer
// controller and the next leaves it out, the second set gets a fresh controller, without the
// balance the first one held. The parameter is a copy, so the caller's set stays unchanged, and
// filling it needs no lock.
void Neighbours::install(Neighbours neighbours) {
    const Neighbours standIns = NeighbourStandIns::all();
    fill(neighbours.transferController, standIns.transferController);
    fill(neighbours.transferWndController, standIns.transferWndController);
    fill(neighbours.taskListController, standIns.taskListController);
    fill(neighbours.limitTransferItemController, standIns.limitTransferItemController);
    fill(neighbours.locFileUIController, standIns.locFileUIController);
    fill(neighbours.svrFileUIController, standIns.svrFileUIController);
    fill(neighbours.pasteboardController, standIns.pasteboardController);
    fill(neighbours.fileLockList, standIns.fileLockList);
    fill(neighbours.syncTaskManager, standIns.syncTaskManager);
    fill(neighbours.shareTaskController, standIns.shareTaskController);
    fill(neighbours.makeRemoteShortcut, standIns.makeRemoteShortcut);
    fill(neighbours.makeWelcomeSyncWindow, standIns.makeWelcomeSyncWindow);
    fill(neighbours.makeRestoreSyncFilesWindow, standIns.makeRestoreSyncFilesWindow);
    fill(neighbours.makeSelectSyncSvrPathWindow, standIns.makeSelectSyncSvrPathWindow);
    fill(neighbours.makeShareController, standIns.makeShareController);
    fill(neighbours.makeShareUIController, standIns.makeShareUIController);
    fill(neighbours.svrItemIcon, standIns.svrItemIcon);
    std::lock_guard<std::mutex> guard(registryLock());
    // The objects replaced stay alive for the process: threads of other
    // objects may still hold references to them.
    static auto* retired = new std::vector<Neighbours>;
    // Must come before the assignment, which would otherwise drop the registry's hold on the old
    // objects. After two installs the list holds the initial set and the first installed one.
    retired->push_back(registry());
    registry() = std::move(neighbours);
}

// Refers to the one registry object, not to a snapshot, so a reference that is kept shows the
// members of later installs.
const Neighbours& Neighbours::current() {
    std::lock_guard<std::mutex> guard(registryLock());
    return registry();
}

namespace {
// The object a member names, read under the registry's lock: an install on
// another thread replaces the member while it is read, never the object
// (the replaced registries are kept).
template <typename T>
T& installed(std::shared_ptr<T> Neighbours::*member) {
    std::lock_guard<std::mutex> guard(registryLock());
    // Dereferenced without a test because all() sets and install() fills each member that the
    // accessors below name. A member without both steps, such as openFileCacheMonitor, must not be
    // read this way.
    return *(registry().*member);
}
}  // namespace

// Callers that store the reference stay with this object after a later install; calling again
// gives the new one.
FMTransferController& FMTransferController::shareTransferController() {
    return installed(&Neighbours::transferController);
}
FMTaskListController& FMTaskListController::shareTaskListController() {
    return installed(&Neighbours::taskListController);
}
FMLimitTransferItemController& FMLimitTransferItemController::shareLimitTransferContrller() {
    return installed(&Neighbours::limitTransferItemController);
}
FMPasteboardController& FMPasteboardController::sharePasteBoardController() {
    return installed(&Neighbours::pasteboardController);
}
ManageFileLockList& ManageFileLockList::shareManageFileLockList() { return installed(&Neighbours::fileLockList); }
ManageSyncTask& ManageSyncTask::shareManageSyncTask() { return installed(&Neighbours::syncTaskManager); }
FMShareTaskController& FMShareTaskController::shareTaskController() {
    return installed(&Neighbours::shareTaskController);
}

// The flag and the log path are locked separately, so a reader between two setter calls can see
// the new flag with the old path.
void FMFileUIConfiguration::setIsJustShowFileList(bool value) {
    std::lock_guard<std::mutex> guard(localSettings().lock);
    localSettings().justShowFileList = value;
}
bool FMFileUIConfiguration::isJustShowFileList() {
    std::lock_guard<std::mutex> guard(localSettings().lock);
    return localSettings().justShowFileList;
}
void FMFileUIConfiguration::setLogPath(const QString& path) {
    std::lock_guard<std::mutex> guard(localSettings().lock);
    localSettings().logPath = path;
}
QString FMFileUIConfiguration::logPath() {
    std::lock_guard<std::mutex> guard(localSettings().lock);
    return localSettings().logPath;
}
void FMSvrFileUIConfiguration::setIsJustShowFileList(bool value) {
    std::lock_guard<std::mutex> guard(serverSettings().lock);
    serverSettings().justShowFileList = value;
}
bool FMSvrFileUIConfiguration::isJustShowFileList() {
    std::lock_guard<std::mutex> guard(serverSettings().lock);
    return serverSettings().justShowFileList;
}
void FMSvrFileUIConfiguration::setLogPath(const QString& path) {
    std::lock_guard<std::mutex> guard(serverSettings().lock);
    serverSettings().logPath = path;
}
QString FMSvrFileUIConfiguration::logPath() {
    std::lock_guard<std::mutex> guard(serverSettings().lock);
    return serverSettings().logPath;
}
void FMSvrFileUIConfiguration::setExpandPathArray(const QStringList& paths) {
    std::lock_guard<std::mutex> guard(serverSettings().lock);
    serverSettings().expandPaths = paths;
}
QStringList FMSvrFileUIConfiguration::getExpandPathArray() {
    std::lock_guard<std::mutex> guard(serverSettings().lock);
    return serverSettings().expandPaths;
}
