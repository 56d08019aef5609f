/*
 * Turns the current row of the task list into a SyncTaskInfo, reading each column by name through
 * the row getter of its kind. The finished task is returned by value. The version given by the
 * caller decides whether the last column is read at all.
 */
#include "shell/SyncTaskInfo.h"

#include <FMResultSet.h>

// The caller has already moved the result set to a record; nothing here advances it.
SyncTaskInfo SyncTaskInfo::fromRow(FMResultSet& row, qint64 version) {
    SyncTaskInfo task;
    task.setTaskName(row.stringForColumn(QStringLiteral("TaskName")));
    task.setServerPath(row.stringForColumn(QStringLiteral("SvrPath")));
    task.setLocalPath(row.stringForColumn(QStringLiteral("LocalPath")));
    task.setLastRefreshSvrPathDate(row.dateForColumn(QStringLiteral("LastRefreshSvrPathDate")));
    task.setFileFilter(row.stringForColumn(QStringLiteral("FileFilter")));
    task.setFolderFilter(row.stringForColumn(QStringLiteral("FolderFilter")));
    task.setValidBeginDate(row.dateForColumn(QStringLiteral("ValidBeginDate")));
    task.setValidEndDate(row.dateForColumn(QStringLiteral("ValidEndDate")));
    task.setDating(row.dateForColumn(QStringLiteral("Dating")));
    task.setResumeDate(row.dateForColumn(QStringLiteral("ResumeDate")));
    task.setBackupDate(row.dateForColumn(QStringLiteral("BackupDate")));
    // The stored integer becomes the enum value of the same number: 3 gives SyncSchedule::OneTime
    // here, and 2 gives SyncDirection::LocalToServer on the next line.
    task.setTaskType(row.intForColumn(QStringLiteral("TaskType")));
    task.setNSyncAttributeType(row.intForColumn(QStringLiteral("SyncAttributeType")));
    task.setNSyncOverwriteType(row.intForColumn(QStringLiteral("SyncOverwriteType")));
    task.setPeriodicallyHour(row.intForColumn(QStringLiteral("PeriodicallyHour")));
    task.setPeriodicallyMin(row.intForColumn(QStringLiteral("PeriodicallyMin")));
    task.setMTaskState(row.intForColumn(QStringLiteral("TaskState")));
    task.setBSaveCopy(row.boolForColumn(QStringLiteral("SaveCopy")));
    task.setBShowDeleteMessage(row.boolForColumn(QStringLiteral("ShowDeleteMessage")));
    task.setBResumeTask(row.boolForColumn(QStringLiteral("NeedResumeTask")));
    task.setBHasSync(row.boolForColumn(QStringLiteral("HasSync")));
    // The version is tested before the row is asked, so at version 1 the absent column is not
    // looked up.
    task.setStrNeedCompareSubSvrPath(version > 1 ? row.stringForColumn(QStringLiteral("NeedCompareSubSvrPath"))
                                                 : QStringLiteral(""));
    return task;
}
