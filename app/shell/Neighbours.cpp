#include "Neighbours.h"

#include "NeighbourStandIns.h"

#include <mutex>

namespace {

std::mutex& registryLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

Neighbours& registry() {
    static auto* neighbours = new Neighbours(NeighbourStandIns::all());
    return *neighbours;
}

template <class T>
void fill(T& target, const T& source) {
    if (!target) target = source;
}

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
    retired->push_back(registry());
    registry() = std::move(neighbours);
}

const Neighbours& Neighbours::current() {
    std::lock_guard<std::mutex> guard(registryLock());
    return registry();
}

FMTransferController& FMTransferController::shareTransferController() {
    return *Neighbours::current().transferController;
}
FMTaskListController& FMTaskListController::shareTaskListController() {
    return *Neighbours::current().taskListController;
}
FMLimitTransferItemController& FMLimitTransferItemController::shareLimitTransferContrller() {
    return *Neighbours::current().limitTransferItemController;
}
FMPasteboardController& FMPasteboardController::sharePasteBoardController() {
    return *Neighbours::current().pasteboardController;
}
ManageFileLockList& ManageFileLockList::shareManageFileLockList() { return *Neighbours::current().fileLockList; }
ManageSyncTask& ManageSyncTask::shareManageSyncTask() { return *Neighbours::current().syncTaskManager; }
FMShareTaskController& FMShareTaskController::shareTaskController() {
    return *Neighbours::current().shareTaskController;
}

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
