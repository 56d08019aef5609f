// VelmoraFileManager: the program's start and end.
//
// Start: the allocator's limits are set and the termination signals are
// turned into events before any thread exists; a second start hands its
// files to the first and ends; then the application and the presenter are
// made, then the main window with its areas (program/ProgramWindow: the
// neighbours, the panes, the delegate), the window shows and the event loop
// runs.
// End: every way of quitting (File > Quit, the tray's Quit, SIGTERM, SIGINT,
// the session's end) runs the delegate's one quit road inside the event loop;
// then the loop ends. Threads the quit road could only wait for briefly are
// never destroyed: when one still runs, the program stops the debug log,
// saves the options and ends at once with status 0. So it does when the quit
// road has ended the event loops under a wait or progress dialog whose worker
// still runs after its bounded wait (its caller must not go on with a running
// worker). Every end of the program stops the debug log's writer first, so
// that no queued line is lost.
#include "program/ProgramWindow.h"
#include "shell/FileManagerAppDelegate.h"
#include "shell/OptionsMan.h"
#include "shell/ProgramLog.h"
#include "shell/WorkerDialog.h"
#include "shell/widgets/FileManagerWindow.h"
#include "shell/widgets/QtPresenter.h"

#include <Allocator.h>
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

#include <unistd.h>
#include <cstdio>
#include <functional>
#include <memory>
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
    // Before any thread: a listing's buffers stay in the heap between listings.
    vlm::allocator::install();
    // The web engine of the logon's web windows shares OpenGL contexts with
    // the widgets; the attribute must be set before the application exists.
    // The engine (its plugin, velmora-webwindows.so) is loaded and started
    // only when such a window opens.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Its switches too, while no thread can read the environment.
    ProgramLog::quietWebEngine();
    vlm::termination::install();

    QApplication app(argc, argv);
    // Lines to the debug log; the terminal shows warnings and errors unless
    // QT_LOGGING_RULES asks for more.
    ProgramLog::install();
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
    // The window with its areas, as the window tests build it.
    const std::unique_ptr<program::ProgramWindow> programWindow = program::buildProgramWindow();
    FileManagerWindow& window = programWindow->window();
    mainWindow = &window;
    delegate = &programWindow->delegate();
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

    programWindow->show();
    QTimer::singleShot(0, &window, [delegate, files, &handedBeforeStart, reportShown] {
        reportShown();
        for (const QString& file : files + handedBeforeStart) delegate->applicationOpenFile(file);
        handedBeforeStart.clear();
    });

    const int status = app.exec();
    // The table's refresh hands work to the event loop that has ended.
    programWindow->stopTransferPaneRefresh();
    Presenter::install(nullptr);
    workerdialog::setWorkerOutlivesRunHandler({});
    if (otherThreads() > 0) endNow(status);
    stopDebugLog();
    return status;
}
