#pragma once
// A sync task of the logged-on user for the program's window tests: one file
// in its local folder, its server folder made, a daily schedule (it runs when
// asked to) valid from 2020 to 2099, saved with the task manager.
#include "shell/FMGlobalFunction.h"
#include "shell/SyncTaskInfo.h"
#include "sync/ManageSyncTask.h"
#include "sync/SyncTaskStates.h"

#include <ResultCode.h>
#include <TestHome.h>

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <memory>

namespace vlmtest {

inline std::shared_ptr<foldersync::SyncTask> addSyncTask(const QString& local, const QString& server) {
    foldersync::ManageSyncTask* manager = foldersync::ManageSyncTask::shareManageSyncTask();
    EXPECT_NE(manager, nullptr);
    if (!manager) return nullptr;
    EXPECT_TRUE(writeFile(local + QStringLiteral("/a.txt"), "a"));
    EXPECT_EQ(FMGlobalFunction::createServerDir(server, true), KespNoError);
    SyncTaskInfo info;
    info.setTaskName(QStringLiteral("Synced"));
    info.setLocalPath(local);
    info.setServerPath(server);
    info.setSchedule(SyncSchedule::Daily);  // daily: it runs when asked to
    info.setMTaskState(foldersync::kSyncFinished);
    info.setValidBeginDate(QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
    info.setValidEndDate(QDateTime(QDate(2099, 1, 1), QTime(0, 0)));
    auto task = std::make_shared<foldersync::SyncTask>();
    task->setPTaskInfo(info);
    EXPECT_TRUE(manager->saveTask(task));
    return task;
}

}  // namespace vlmtest
