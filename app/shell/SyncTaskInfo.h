#pragma once
// One sync task as the task list stores it (a row of FMSyncTaskList). Folder
// synchronisation adds its running state beside these fields.
#include <RecordProperty.h>

#include <QDateTime>
#include <QString>

class FMResultSet;

class SyncTaskInfo {
    VLM_PROPERTY(QString, taskName, setTaskName)  // the key
    VLM_PROPERTY(QString, serverPath, setServerPath)
    VLM_PROPERTY(QString, localPath, setLocalPath)
    VLM_PROPERTY(QDateTime, lastRefreshSvrPathDate, setLastRefreshSvrPathDate)
    VLM_PROPERTY(QString, fileFilter, setFileFilter)
    VLM_PROPERTY(QString, folderFilter, setFolderFilter)
    VLM_PROPERTY(QDateTime, validBeginDate, setValidBeginDate)
    VLM_PROPERTY(QDateTime, validEndDate, setValidEndDate)
    VLM_PROPERTY(QDateTime, dating, setDating)
    VLM_PROPERTY(QDateTime, resumeDate, setResumeDate)
    VLM_PROPERTY(QDateTime, backupDate, setBackupDate)
    VLM_PROPERTY(int, taskType, setTaskType, 0)
    VLM_PROPERTY(int, nSyncAttributeType, setNSyncAttributeType, 0)
    VLM_PROPERTY(int, nSyncOverwriteType, setNSyncOverwriteType, 0)
    VLM_PROPERTY(int, periodicallyHour, setPeriodicallyHour, 0)
    VLM_PROPERTY(int, periodicallyMin, setPeriodicallyMin, 0)
    VLM_PROPERTY(int, mTaskState, setMTaskState, 0)
    VLM_PROPERTY(bool, bSaveCopy, setBSaveCopy, false)
    VLM_PROPERTY(bool, bShowDeleteMessage, setBShowDeleteMessage, false)
    VLM_PROPERTY(bool, bResumeTask, setBResumeTask, false)
    VLM_PROPERTY(bool, bHasSync, setBHasSync, false)  // written by updates only
    VLM_PROPERTY(QString, strNeedCompareSubSvrPath, setStrNeedCompareSubSvrPath)

public:
    // The task of the current row of a task list stored at the given version:
    // NeedCompareSubSvrPath exists from version 2 on ("" before).
    static SyncTaskInfo fromRow(FMResultSet& row, qint64 version);
};
