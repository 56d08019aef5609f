// vlm-sync-pass HOST:PORT USER PASSWORD TASK LOCALROOT SERVERROOT [OVERWRITE]
// Logs on to the service at HOST:PORT and runs one pass of the sync task
// TASK (local folder LOCALROOT, server folder SERVERROOT, two-way, overwrite
// type OVERWRITE, 0 by default) in the home of the environment (HOME and the
// XDG folders) with the resource bundle VELMORA_RESOURCES; prints the end
// state ("state 4 error 0") on stdout. The kill tests run a pass in a
// process of its own through it and end it at a chosen point.
#include "sync/SyncTask.h"

#include <ClientTest.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 7 && args.size() != 8) {
        std::fprintf(stderr, "usage: vlm-sync-pass HOST:PORT USER PASSWORD TASK LOCALROOT SERVERROOT [OVERWRITE]\n");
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
    SyncTaskInfo info;
    info.setTaskName(args[4]);
    info.setLocalPath(args[5]);
    info.setServerPath(args[6]);
    info.setTaskType(1);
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
