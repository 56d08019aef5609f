#pragma once
// The process-wide debug log: any thread queues a line with AddLog and returns
// at once; one writer thread appends the lines, time-stamped, to "VLMLog.txt".
#include <QString>

class ManageDebugLog {
public:
    // The instance, created on first use and never destroyed.
    static ManageDebugLog& shareManageDebugLog();

    // Queues one message for the writer (dropped when the log is off or stopped).
    void AddLog(const QString& message);
    // Stops the writer after it has written every queued line.
    void waitFinishAndStopThread();
    // Full path of "VLMLog.txt" when it exists, else null.
    QString getDebugFilePath();
    // The log folder, created with its parents when missing.
    QString debugFilePath();

private:
    ManageDebugLog();
    ManageDebugLog(const ManageDebugLog&) = delete;
    ManageDebugLog& operator=(const ManageDebugLog&) = delete;
};
