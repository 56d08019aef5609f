// The logon-status watchdog and the forced log-off.
//
// A watchdog is a thread with its own cancel state: cancel wakes its sleeps
// at once; the delegate's end also stops the waits of a watchdog that is
// handling status 1 and then waits for its thread. A thread is never
// destroyed while it runs: a replaced or cancelled watchdog's thread object
// goes once its thread has finished.
#include "FMLogonController.h"
#include "FileManagerAppDelegate.h"
#include "ShellLog.h"
#include "WaitDialogCount.h"

#include <LoadString.h>
#include <MainThread.h>
#include <ManageLogonStatus.h>
#include <NotificationCenter.h>

#include <QPointer>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

const QString kMonitorLogonStatusNotification = QStringLiteral("MonitorLogonStatusNotification");

// The watchdog's poll while it waits for the dialogs to close and its pause
// before a forced log-off, in ms (tests lengthen them to tell a wake-up from
// a time-out). Until the status is 1 it waits for the status itself.
std::atomic<int> g_pollMs{250};
std::atomic<int> g_pauseMs{1250};
std::chrono::milliseconds pollInterval() { return std::chrono::milliseconds(g_pollMs.load()); }
std::chrono::milliseconds pauseBeforeLogOff() { return std::chrono::milliseconds(g_pauseMs.load()); }

// The process-wide handling flag and the lock taken around a forced log-off:
// one forced log-off at a time, whatever the number of watchdogs.
std::atomic<bool> g_handling{false};
std::mutex g_handlingLock;

// The GUI thread is inside the handler (it may be re-entered from a modal loop).
bool g_inHandler = false;

}  // namespace

struct FileManagerAppDelegate::MonitorLogonStatus {
    std::mutex lock;
    std::condition_variable wake;
    bool cancelled = false;  // the watchdog stops looking at the status
    bool ending = false;     // the delegate ends: every wait stops
    bool watching = true;    // until the watchdog leaves its watch of the status
    QThread* thread = nullptr;

    void cancel() {
        {
            std::lock_guard<std::mutex> guard(lock);
            cancelled = true;
        }
        wake.notify_all();
        ManageLogonStatus::shareManageLogonStatus().wakeWaiters();
    }
    void end() {
        {
            std::lock_guard<std::mutex> guard(lock);
            cancelled = true;
            ending = true;
        }
        wake.notify_all();
        ManageLogonStatus::shareManageLogonStatus().wakeWaiters();
    }
    bool isCancelled() {
        std::lock_guard<std::mutex> guard(lock);
        return cancelled;
    }
    // The watchdog looks at the status no more (cancelled, or handling a
    // status 1 it saw).
    void leaveWatch() {
        {
            std::lock_guard<std::mutex> guard(lock);
            watching = false;
        }
        wake.notify_all();
    }
    bool isWatching() {
        std::lock_guard<std::mutex> guard(lock);
        return watching;
    }
    void waitUntilLeft() {
        std::unique_lock<std::mutex> guard(lock);
        wake.wait(guard, [this] { return !watching; });
    }
    // Sleeps; false when woken by the delegate's end instead.
    bool sleepUnlessEnding(std::chrono::milliseconds time) {
        std::unique_lock<std::mutex> guard(lock);
        return !wake.wait_for(guard, time, [this] { return ending; });
    }
};

void FileManagerAppDelegate::setWatchdogIntervalsForTesting(int pollMs, int pauseMs) {
    g_pollMs.store(pollMs);
    g_pauseMs.store(pauseMs);
}

void FileManagerAppDelegate::createMonitorLogonStatusThread() {
    // The running watchdog is replaced: cancelled, its thread object kept
    // until its thread has finished.
    cancelMonitorLogonStatusThread();
    std::erase_if(m_monitors, [](const std::shared_ptr<MonitorLogonStatus>& monitor) {
        if (!monitor->thread->isFinished()) return false;
        delete monitor->thread;
        return true;
    });
    auto monitor = std::make_shared<MonitorLogonStatus>();
    monitor->thread = QThread::create([this, monitor] { monitorLogonStatusProc(monitor); });
    monitor->thread->setObjectName(QStringLiteral("monitorLogonStatusThread"));
    m_monitors.push_back(monitor);
    monitor->thread->start();
}

void FileManagerAppDelegate::cancelMonitorLogonStatusThread() {
    if (!m_monitors.empty()) m_monitors.back()->cancel();
}

void FileManagerAppDelegate::waitUntilWatchdogLeavesItsWatch() {
    // A cancelled watchdog wakes at once and leaves; one not started yet
    // leaves as it starts. One not cancelled is not waited for.
    for (const auto& monitor : m_monitors)
        if (monitor->isCancelled()) monitor->waitUntilLeft();
}

bool FileManagerAppDelegate::isWatchdogWatching() const {
    return !m_monitors.empty() && m_monitors.back()->isWatching();
}

QThread* FileManagerAppDelegate::monitorLogonStatusThread() const {
    return m_monitors.empty() ? nullptr : m_monitors.back()->thread;
}

void FileManagerAppDelegate::endMonitorLogonStatusThreads() {
    for (const auto& monitor : m_monitors) monitor->end();
    for (const auto& monitor : m_monitors) {
        monitor->thread->wait();
        delete monitor->thread;
    }
    m_monitors.clear();
}

void FileManagerAppDelegate::monitorLogonStatusProc(const std::shared_ptr<MonitorLogonStatus>& monitor) {
    ManageLogonStatus& status = ManageLogonStatus::shareManageLogonStatus();
    g_handling = false;
    status.setBShowDescrible(false);
    while (!monitor->isCancelled() && !g_handling) {
        // Asleep until the status is set to 1 or the watchdog is cancelled
        // (both wake the status's waiters): an idle session wakes nobody.
        status.waitForLogonStatus(1, [&monitor] { return monitor->isCancelled(); });
        if (monitor->isCancelled()) break;
        if (status.logonStatus() != 1) continue;
        monitor->leaveWatch();
        std::lock_guard<std::mutex> guard(g_handlingLock);
        if (!g_handling) {
            g_handling = true;
            monitor->cancel();
            // Never in the middle of an operation: wait until no wait or
            // progress dialog is open.
            bool ending = false;
            while (!ending && status.bWaitOtherProcess()) ending = !monitor->sleepUnlessEnding(pollInterval());
            if (!ending) {
                closeAllWindows();
                ending = !monitor->sleepUnlessEnding(pauseBeforeLogOff());
            }
            if (!ending) {
                status.setBShowDescrible(true);
                QPointer<FileManagerAppDelegate> self(this);
                vlm::postToMainThread([self] {
                    if (self) self->handleMonitorLogonStatusNotification();
                });
            }
        }
        break;
    }
    monitor->leaveWatch();
    g_handling = false;
}

void FileManagerAppDelegate::handleMonitorLogonStatusNotification() {
    if (g_inHandler || m_quitting) return;
    g_inHandler = true;
    struct Leave {
        ~Leave() { g_inHandler = false; }
    } leave;

    ManageLogonStatus& status = ManageLogonStatus::shareManageLogonStatus();
    const auto resetStatus = [&status] {
        status.setLogonStatus(0);
        status.setBCheckTwoFactorAuthentication(false);
        WaitDialogCount::resetWaitOtherProcess();
    };
    if (!FMLogonController::isLogon()) {
        // Another road has logged off meanwhile: nothing left to end.
        resetStatus();
        return;
    }
    qCInfo(lcShell) << "logon status: the session needs a new two-factor confirmation; logging off";
    FMSvrFileUIController* server = svrFileUIController();
    server->saveHistoryPath(false, server->currentDirectory());
    // While the status is 1 no wait dialog counts as shown, so the log-off
    // worker would wait for its dialog for ever: the status goes back to 0
    // first (the notice for the next logon window stays raised).
    status.setLogonStatus(0);
    runLogOffWorker();
    FMLogonController::setIsLogon(false);
    setConnectButtonLoggedOff();
    server->logoff(false);
    resetStatus();
    FMFileUIConfiguration::setIsJustShowFileList(false);
    FMSvrFileUIConfiguration::setIsJustShowFileList(false);
    FMFileUIConfiguration::setLogPath(QStringLiteral("FMRoot"));
    FMSvrFileUIConfiguration::setLogPath(QStringLiteral("FMRoot"));
    windowDidUpdate();
    server->startInitSvrOutlineView(false);
}

void FileManagerAppDelegate::createMonitorLogonStatusNotification() {
    vlm::NotificationCenter::defaultCenter().addObserver(
        kMonitorLogonStatusNotification, this,
        [this](const QString&, QObject*) { handleMonitorLogonStatusNotification(); });
}

void FileManagerAppDelegate::postMonitorLogonStatusNotification() {
    vlm::NotificationCenter::defaultCenter().enqueueNotification(kMonitorLogonStatusNotification, this);
}

void FileManagerAppDelegate::closeAllWindows() {
    vlm::NotificationCenter::defaultCenter().postNotification(QString::fromLatin1(vlm::kCloseChildWindowsNotification));
}
