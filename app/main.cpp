// VelmoraFileManager: the program's start and end.
//
// Start: the termination signals are turned into events before any thread
// exists; a second start hands its files to the first and ends; then the
// application, the presenter, the neighbours, the delegate and the main
// window are made and set up, the window shows and the event loop runs.
// End: every way of quitting (File > Quit, the tray's Quit, SIGTERM, SIGINT,
// the session's end) runs the delegate's one quit road inside the event loop;
// then the loop ends. Threads the quit road could only wait for briefly are
// never destroyed: when one still runs, the program stops the debug log,
// saves the options and ends at once with status 0. So it does when the quit
// road has ended the event loops under a wait or progress dialog whose worker
// still runs after its bounded wait (its caller must not go on with a running
// worker). Every end of the program stops the debug log's writer first, so
// that no queued line is lost.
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
#include "shell/NeighbourStandIns.h"
#include "shell/OptionsMan.h"
#include "shell/WorkerDialog.h"
#include "shell/widgets/FileManagerWindow.h"
#include "shell/widgets/QtPresenter.h"
#include "shell/widgets/ShellWidgets.h"
#include "sync/ManageSyncTask.h"
#include "sync/widgets/RestoreSyncFilesWindow.h"
#include "sync/widgets/SelectSyncSvrPathView.h"
#include "sync/widgets/SyncTransferWnd.h"
#include "sync/widgets/WelcomeSyncWindow.h"

#include <ManageDebugLog.h>
#include <Presenter.h>
#include <SingleInstance.h>
#include <TerminationSignals.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <unistd.h>
#include <cstdio>
#include <functional>
#include <utility>

namespace {

constexpr const char* kSocketName = "VelmoraFileManager.socket";

// The threads of this process besides the calling one.
int otherThreads() {
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return tasks.isEmpty() ? 0 : int(tasks.size()) - 1;
}

// Writes every queued line of the debug log and stops its writer.
void stopDebugLog() { ManageDebugLog::shareManageDebugLog().waitFinishAndStopThread(); }

// The start's first paints. The first window painted after the main window
// (a fresh start's logon window, an automatic logon's wait dialog) has the
// delegate begin the settings fetch once that paint is over. With
// VELMORA_REPORT_SHOWN it says "logon window painted" once, when the logon
// window is first painted (the first window a fresh start waits on).
class StartPaintWatch : public QObject {
public:
    StartPaintWatch(const QWidget* mainWindow, std::function<void()> afterFirstWindowPainted)
        : m_mainWindow(mainWindow),
          m_afterFirstWindowPainted(std::move(afterFirstWindowPainted)),
          m_report(qEnvironmentVariableIsSet("VELMORA_REPORT_SHOWN")) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        const auto* widget = static_cast<const QWidget*>(watched);
        if (!widget->isWindow() || widget == m_mainWindow) return false;
        if (m_afterFirstWindowPainted) QTimer::singleShot(0, this, std::exchange(m_afterFirstWindowPainted, {}));
        if (m_report && widget->objectName() == QLatin1String("LogonWnd")) {
            std::fputs("logon window painted\n", stdout);
            std::fflush(stdout);
            m_report = false;
        }
        if (!m_report) qApp->removeEventFilter(this);
        return false;
    }

private:
    const QWidget* m_mainWindow;
    std::function<void()> m_afterFirstWindowPainted;
    bool m_report;
};

// Ends the process now, past threads that still run.
[[noreturn]] void endNow(int status) {
    stopDebugLog();
    OptionsMan::shareOptionsMan().SaveOptions();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    // The web engine of the logon's web windows shares OpenGL contexts with
    // the widgets; the attribute must be set before the application exists.
    // The engine (its plugin, velmora-webwindows.so) is loaded and started
    // only when such a window opens.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    vlm::termination::install();

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("VelmoraFileManager"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora-filemanager"));

    QStringList files;
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (!arguments[i].startsWith(QLatin1Char('-'))) files << QFileInfo(arguments[i]).absoluteFilePath();

    FileManagerAppDelegate* delegate = nullptr;
    QStringList handedBeforeStart;
    vlm::SingleInstance instance;
    FileManagerWindow* mainWindow = nullptr;
    const auto reportShown = [&mainWindow] {
        if (!qEnvironmentVariableIsSet("VELMORA_REPORT_SHOWN") || !mainWindow || !mainWindow->isVisible() ||
            mainWindow->isMinimized())
            return;
        std::fputs("main window shown\n", stdout);
        std::fflush(stdout);
    };
    const auto start = instance.start(QString::fromLatin1(kSocketName), files, [&](const QStringList& handed) {
        if (!delegate) {
            handedBeforeStart << handed;
            return;
        }
        // A later start: the desktop's way of reopening a running program
        // (its window may be minimised or hidden). Then its files.
        mainWindow->bringToFront();
        reportShown();
        for (const QString& file : handed) delegate->applicationOpenFile(file);
    });
    if (start == vlm::SingleInstance::Start::HandedOver) {
        stopDebugLog();
        return 0;
    }

    QtPresenter presenter;
    Presenter::install(&presenter);
    installShellWidgets();
    browser::installBrowserWidgets();
    sharing::installSharingWidgets();
    foldersync::installSyncWidgets();
    queue::installQueueWidgets();
    server::installServerWidgets();
    LoadedLogonWebWindows::installForProgram();
    // The areas that have arrived; stand-ins for the rest. The areas' objects
    // live for the run: the registry holds them without owning them.
    Neighbours neighbours = NeighbourStandIns::all();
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
    // are never torn down at exit); the open-file cache watch is still the
    // stand-in's.
    neighbours.syncTaskManager = std::shared_ptr<::ManageSyncTask>(
        new foldersync::ManageSyncTask(neighbours.syncTaskManager), [](::ManageSyncTask*) {});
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
    // The local pane with its file manager, for the run (the window, made
    // after them, goes first).
    browser::FMLocFileManager locFileManager;
    browser::FMFileUIController locPane(&locFileManager);
    neighbours.locFileUIController = std::shared_ptr<FMFileUIController>(&locPane, [](FMFileUIController*) {});
    // The server pane with its file manager, installed before the delegate
    // (which makes the manager the path tree's notify delegate). The pane
    // makes its share table through the registry: the makers are in it first.
    Neighbours::install(neighbours);
    server::FMSvrFileUIController svrPane;
    neighbours.svrFileUIController = std::shared_ptr<FMSvrFileUIController>(&svrPane, [](FMSvrFileUIController*) {});
    Neighbours::install(std::move(neighbours));

    FileManagerWindow window;
    mainWindow = &window;
    auto* locView = new browser::FMFileUIView(locPane);
    window.setLocalPaneView(locView, locView->outlineView());
    auto* svrView = new server::FMSvrFileUIView(svrPane);
    window.setServerPaneView(svrView, svrView->outlineView());
    queue::FMTransferWndController& transferPane = queue::FMTransferWndController::shareTransferWndController();
    window.setTransferPaneView(new queue::FMTransferWndView(transferPane),
                               queue::FMTransferWndController::kSplitMinimum);
    FileManagerAppDelegate appDelegate(&window);
    delegate = &appDelegate;
    window.setDelegate(delegate);
    NeighbourStandIns::attachOutlineViews(window.localOutlineView(), window.serverOutlineView());
    delegate->awakeFromNib();
    transferPane.awakeFromNib();
    locPane.awakeFromNib();
    // The server pane's first load (queued: it runs with the event loop),
    // with automatic logon allowed.
    svrPane.awakeFromNib();
    delegate->applicationDidFinishLaunching();
    StartPaintWatch startPaints(&window, [delegate] { delegate->startSettingsFetch(); });
    app.installEventFilter(&startPaints);

    workerdialog::setWorkerOutlivesRunHandler([delegate](QThread* worker) {
        if (!delegate->isQuitting()) return;
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("Quit: the worker %1 of a dialog still runs; the program ends without it")
                .arg(workerdialog::threadText(worker)));
        Presenter::install(nullptr);
        endNow(0);
    });
    const auto quit = [delegate] { QTimer::singleShot(0, delegate, [delegate] { delegate->requestQuit(); }); };
    vlm::termination::watch(&app, [quit](int) { quit(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [quit](QSessionManager&) { quit(); });

    window.createTrayIcon();
    window.show();
    delegate->windowDidUpdate();
    QTimer::singleShot(0, &window, [delegate, files, &handedBeforeStart, reportShown] {
        reportShown();
        for (const QString& file : files + handedBeforeStart) delegate->applicationOpenFile(file);
        handedBeforeStart.clear();
    });

    const int status = app.exec();
    // The table's refresh hands work to the event loop that has ended.
    transferPane.stopRefreshTableThread();
    if (QThread* refresh = transferPane.refreshTableThread()) refresh->wait(1000);
    Presenter::install(nullptr);
    workerdialog::setWorkerOutlivesRunHandler({});
    if (otherThreads() > 0) endNow(status);
    stopDebugLog();
    return status;
}
