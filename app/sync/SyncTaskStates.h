#pragma once
// The codes a sync task and its path table carry: the task's state (the task
// list stores it and shows the text of its key), the action of a path-table
// row, and the date that stands for "no item yet on this side".
#include <QDateTime>
#include <QString>

namespace foldersync {

// mTaskState of SyncTaskInfo.
enum SyncTaskState : int {
    kSyncReady = 0,
    kSyncNoExistSvr = 1,  // the server folder is missing or cannot be read
    kSyncNoExistLoc = 2,  // the local folder is missing or its volume is not mounted
    kSyncRunning = 3,
    kSyncFinished = 4,
    kSyncDisableStatus = 5,  // disabled by the user; a pass keeps it
    kSyncWaiting = 6,        // queued by the scheduler
    kSyncStop = 7,           // stopped by the user
    kSyncNoExist = 8,        // both folders missing
    kSyncHasError = 9,
    kSyncInvalidate = 10,  // never set; listed wherever 1, 2 and 8 are
};

// The string-table key of a state's text; "" for a code that is none.
QString syncTaskStateKey(int state);
// 1, 2, 8 and 10: a folder of the task is missing.
bool isRootMissingState(int state);

// nActionType of a path-table row (PathProperty).
enum SyncActionType : int {
    kSyncActionNone = 0,          // nothing pending (root and parent rows too)
    kSyncActionDownload = 1,      // download the server item
    kSyncActionUpload = 2,        // upload the local item
    kSyncActionDeleteServer = 5,  // delete the server item
    kSyncActionDeleteLocal = 6,   // delete the local item
    kSyncActionKeepFolder = 9,    // a folder the unchanged-folder shortcut must not skip
};

// 1971-01-01 00:00:00 in local time: the modify time of the side of a row
// that holds no item yet. A marker, compared as a date, never shown.
QDateTime placeholderDate();

}  // namespace foldersync
