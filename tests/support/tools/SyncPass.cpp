// vlm-sync-pass HOST:PORT USER PASSWORD TASK LOCALROOT SERVERROOT [OVERWRITE]
// vlm-sync-pass HOST:PORT USER PASSWORD --manager TASK
// vlm-sync-pass HOST:PORT USER PASSWORD --watch TASK
// Logs on to the service at HOST:PORT and runs one pass of the sync task
// TASK (local folder LOCALROOT, server folder SERVERROOT, two-way, overwrite
// type OVERWRITE, 0 by default) in the home of the environment (HOME and the
// XDG folders) with the resource bundle VELMORA_RESOURCES; prints the end
// state ("state 4 error 0") on stdout. With --manager the task manager loads
// the user's task list and runs the listed task TASK as "sync now" does.
// With --watch the same, and then (a real-time task watching its folder)
// it prints "watching" and waits to be killed; the scheduler stays in its
// start-up wait, so that the changes the watch records stay recorded.
// The kill tests run a pass in a process of its own through it and end it
// at a chosen point.
#include "sync/ManageSyncTask.h"
#include "sync/SyncTask.h"

#include <ClientTest.h>
#include <ManageDebugLog.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

namespace {

// Writes every queued line of the debug log and stops its writer before the
// application and the process's statics go, as the program does at its end:
// the writer is never destroyed and would run on into the process's exit.
struct DebugLogStop {
    ~DebugLogStop() { ManageDebugLog::shareManageDebugLog().waitFinishAndStopThread(); }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const DebugLogStop stopLog;
    const QStringList args = QCoreApplication::arguments();
    const bool watching = args.size() == 6 && args[4] == QLatin1String("--watch");
    const bool byManager = args.size() == 6 && (args[4] == QLatin1String("--manager") || watching);
    if (args.size() != 7 && args.size() != 8 && !byManager) {
        std::fprintf(stderr,
                     "usage: vlm-sync-pass HOST:PORT USER PASSWORD TASK LOCALROOT SERVERROOT [OVERWRITE]\n"
                     "       vlm-sync-pass HOST:PORT USER PASSWORD --manager TASK\n"
                     "       vlm-sync-pass HOST:PORT USER PASSWORD --watch TASK\n");
        return 2;
    }
    vlmtest::ClientSetup::reset();
    vlmtest::ClientSetup::pointAt(args[1]);
    if (const quint64 code = TransferApiUtil::Logon(args[2], args[3]); code != KespNoError) {
        std::fprintf(stderr, "vlm-sync-pass: logon failed: %llu\n", static_cast<unsigned long long>(code));
        return 1;
    }
    if (const quint64 code = TransferApiUtil::sharePathTreeController().InitSvrPathTree(); code != KespNoError) {
        std::fprintf(stderr, "vlm-sync-pass: the server tree failed: %llu\n", static_cast<unsigned long long>(code));
        return 1;
    }
    if (byManager) {
        foldersync::ManageSyncTask manager;
        manager.initSyncTaskList();
        const std::shared_ptr<foldersync::SyncTask> task = manager.GetTaskByName(args[5]);
        if (!task || !manager.StartBackupByUser(args[5], false)) {
            std::fprintf(stderr, "vlm-sync-pass: the task cannot be started\n");
            return 1;
        }
        while (task->IsSyncTaskWorking() || !task->bFinishedBackup()) QThread::msleep(50);
        std::printf("state %d\n", task->pTaskInfo().mTaskState());
        std::fflush(stdout);
        if (watching) {
            while (!task->isWatching()) QThread::msleep(20);
            std::printf("watching\n");
            std::fflush(stdout);
            for (;;) QThread::sleep(1);
        }
        manager.setBLogOff(true);
        manager.stopDoScheduleTaskThread();
        return 0;
    }
    SyncTaskInfo info;
    info.setTaskName(args[4]);
    info.setLocalPath(args[5]);
    info.setServerPath(args[6]);
    info.setSchedule(SyncSchedule::Daily);
    info.setNSyncOverwriteType(args.size() == 8 ? args[7].toInt() : 0);
    foldersync::SyncTask task;
    task.setPTaskInfo(info);
    if (!task.createSyncPathTable()) {
        std::fprintf(stderr, "vlm-sync-pass: the path table cannot be opened\n");
        return 1;
    }
    task.startBackupProc();
    std::printf("state %d error %d\n", task.pTaskInfo().mTaskState(), task.iErrorTimes() > 0 ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
