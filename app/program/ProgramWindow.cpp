#include "ProgramWindow.h"

#include "browser/FMFileUIController.h"
#include "browser/FMLocFileManager.h"
#include "browser/FMPasteboardController.h"
#include "browser/IconProvider.h"
#include "browser/widgets/BrowserWidgets.h"
#include "browser/widgets/ClipboardBackend.h"
#include "browser/widgets/FMFileUIView.h"
#include "queue/FMLimitTransferItemController.h"
#include "queue/FMTaskListController.h"
#include "queue/FMTransferController.h"
#include "queue/FMTransferWndController.h"
#include "queue/widgets/FMTransferWndView.h"
#include "queue/widgets/QueueWidgets.h"
#include "server/FMSvrFileManager.h"
#include "server/FMSvrFileUIController.h"
#include "server/ManageFileLockList.h"
#include "server/MonitorOpenFileCachePath.h"
#include "server/RemoteShortcut.h"
#include "server/widgets/FMSvrFileUIView.h"
#include "server/widgets/ServerWidgets.h"
#include "sharing/FMShareController.h"
#include "sharing/FMShareTaskController.h"
#include "sharing/FMShareUIController.h"
#include "sharing/widgets/SharingWidgets.h"
#include "shell/FileManagerAppDelegate.h"
#include "shell/LoadedLogonWebWindows.h"
#include "shell/widgets/FileManagerWindow.h"
#include "shell/widgets/ShellWidgets.h"
#include "sync/ManageSyncTask.h"
#include "sync/widgets/RestoreSyncFilesWindow.h"
#include "sync/widgets/SelectSyncSvrPathView.h"
#include "sync/widgets/SyncTransferWnd.h"
#include "sync/widgets/WelcomeSyncWindow.h"

#include <QThread>
#include <QTreeView>

namespace program {

ProgramWindow::ProgramWindow() {
    installShellWidgets();
    browser::installBrowserWidgets();
    sharing::installSharingWidgets();
    foldersync::installSyncWidgets();
    queue::installQueueWidgets();
    server::installServerWidgets();
    LoadedLogonWebWindows::installForProgram();
    // Every area's own objects; they live for the run: the registry holds
    // them without owning them.
    Neighbours neighbours;
    neighbours.fileLockList = std::make_shared<server::ManageFileLockList>();
    neighbours.taskListController = std::shared_ptr<FMTaskListController>(
        &queue::FMTaskListController::shareTaskListController(), [](FMTaskListController*) {});
    neighbours.shareTaskController = std::shared_ptr<FMShareTaskController>(
        &sharing::FMShareTaskController::shareTaskController(), [](FMShareTaskController*) {});
    neighbours.makeShareController = [] { return std::make_unique<sharing::FMShareController>(); };
    neighbours.makeShareUIController = [] { return std::make_unique<sharing::FMShareUIController>(); };
    neighbours.transferController = std::shared_ptr<FMTransferController>(
        &queue::FMTransferController::shareTransferController(), [](FMTransferController*) {});
    // The watch of the open-file cache, which the sync manager starts after
    // logon and stops at log-off.
    neighbours.openFileCacheMonitor = std::make_shared<server::MonitorOpenFileCachePath>();
    // The sync area's task manager, for the life of the process (its threads
    // are never torn down at exit); it runs the open-file cache watch above.
    neighbours.syncTaskManager =
        std::shared_ptr<::ManageSyncTask>(new foldersync::ManageSyncTask(), [](::ManageSyncTask*) {});
    neighbours.makeWelcomeSyncWindow = [] { return std::make_unique<foldersync::WelcomeSyncWindow>(); };
    // Remote-shortcut files: written by both panes, read when one is opened.
    neighbours.makeRemoteShortcut = [] { return std::make_unique<server::RemoteShortcut>(); };
    neighbours.makeRestoreSyncFilesWindow = [] { return std::make_unique<foldersync::RestoreSyncFilesWindow>(); };
    neighbours.makeSelectSyncSvrPathWindow = [] { return std::make_unique<foldersync::SelectSyncSvrPathView>(); };
    // The server pane's small icons, for the sync area's folder picker.
    neighbours.svrItemIcon = [](const QString& path, bool isFolder) {
        return browser::iconForName(server::FMSvrFileManager::GetIconWithFile(path, isFolder, false));
    };
    // The large-folder feeder of the shared controller.
    queue::FMTransferController::shareTransferController().setLimitTransferItemController(
        &queue::FMLimitTransferItemController::shareLimitTransferContrller());
    neighbours.limitTransferItemController = std::shared_ptr<FMLimitTransferItemController>(
        &queue::FMLimitTransferItemController::shareLimitTransferContrller(), [](FMLimitTransferItemController*) {});
    neighbours.transferWndController = std::shared_ptr<FMTransferWndController>(
        &queue::FMTransferWndController::shareTransferWndController(), [](FMTransferWndController*) {});
    // The file clipboard on the system clipboard.
    neighbours.pasteboardController =
        std::make_shared<browser::FMPasteboardController>(std::make_unique<browser::ClipboardBackend>());
    // The local pane with its file manager (the window, made after them,
    // goes first).
    m_localFileManager = std::make_unique<browser::FMLocFileManager>();
    m_localPane = std::make_unique<browser::FMFileUIController>(m_localFileManager.get());
    neighbours.locFileUIController = std::shared_ptr<FMFileUIController>(m_localPane.get(), [](FMFileUIController*) {});
    // The server pane with its file manager, installed before the delegate
    // (which makes the manager the path tree's notify delegate). The pane
    // makes its share table through the registry: the makers are in it first.
    Neighbours::install(neighbours);
    m_serverPane = std::make_unique<server::FMSvrFileUIController>();
    neighbours.svrFileUIController =
        std::shared_ptr<FMSvrFileUIController>(m_serverPane.get(), [](FMSvrFileUIController*) {});
    Neighbours::install(std::move(neighbours));

    m_window = std::make_unique<FileManagerWindow>();
    auto* locView = new browser::FMFileUIView(*m_localPane);
    m_window->setLocalPaneView(locView, locView->outlineView());
    auto* svrView = new server::FMSvrFileUIView(*m_serverPane);
    m_window->setServerPaneView(svrView, svrView->outlineView());
    m_window->setTransferPaneView(new queue::FMTransferWndView(transferPane()),
                                  queue::FMTransferWndController::kSplitMinimum);
    // At its first size each pane shows a text file's row whole, a third
    // left for the name: both panes share the one look, so one measures.
    m_window->widenForPanes(browser::paneOutlineWidthForAFileRow(locView->outlineView()));
    m_delegate = std::make_unique<FileManagerAppDelegate>(m_window.get());
    m_window->setDelegate(m_delegate.get());
    m_delegate->awakeFromNib();
    transferPane().awakeFromNib();
    m_localPane->awakeFromNib();
    // The server pane's first load (queued: it runs with the event loop),
    // with automatic logon allowed.
    m_serverPane->awakeFromNib();
    m_delegate->applicationDidFinishLaunching();
}

ProgramWindow::~ProgramWindow() = default;

queue::FMTransferWndController& ProgramWindow::transferPane() const {
    return queue::FMTransferWndController::shareTransferWndController();
}

void ProgramWindow::show() {
    m_window->createTrayIcon();
    m_window->show();
    m_delegate->windowDidUpdate();
}

void ProgramWindow::stopTransferPaneRefresh() {
    transferPane().stopRefreshTableThread();
    if (QThread* refresh = transferPane().refreshTableThread()) refresh->wait(1000);
}

std::unique_ptr<ProgramWindow> buildProgramWindow() { return std::unique_ptr<ProgramWindow>(new ProgramWindow); }

}  // namespace program
