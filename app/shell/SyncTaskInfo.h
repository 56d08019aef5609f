#pragma once
// One sync task as the task list stores it (a row of FMSyncTaskList). Folder
// synchronisation adds its running state beside these fields.
#include <RecordProperty.h>

#include <QDateTime>
#include <QString>

class FMResultSet;

// Which way a task carries changes; the task list stores it as the integer
// SyncAttributeType (the editor's direction list shows it by that index).
enum class SyncDirection { BothWays = 0, ServerToLocal = 1, LocalToServer = 2 };

// When a task runs; the task list stores it as the integer TaskType.
enum class SyncSchedule { RealTime = 0, Daily = 1, Weekly = 2, OneTime = 3, Periodically = 4 };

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
    VLM_PROPERTY(SyncSchedule, schedule, setSchedule, SyncSchedule::RealTime)
    VLM_PROPERTY(SyncDirection, direction, setDirection, SyncDirection::BothWays)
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
    // The stored integers of the schedule (TaskType) and the direction
    // (SyncAttributeType), as the task list's columns hold them.
    int taskType() const { return int(m_schedule); }
    void setTaskType(int value) { m_schedule = SyncSchedule(value); }
    int nSyncAttributeType() const { return int(m_direction); }
    void setNSyncAttributeType(int value) { m_direction = SyncDirection(value); }

    // The task of the current row of a task list stored at the given version:
    // NeedCompareSubSvrPath exists from version 2 on ("" before).
    static SyncTaskInfo fromRow(FMResultSet& row, qint64 version);
};
