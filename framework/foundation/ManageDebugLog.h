#pragma once
// The process-wide debug log: any thread queues a line with AddLog and returns
// at once; one writer thread appends the lines, time-stamped, to "VLMLog.txt",
// taking whatever is queued at once and writing it in few system calls.
//
// The log is sent to support, so the writer masks the values of session ids and
// passwords before a line reaches the file (see maskSecrets). The files are
// readable by their owner only.
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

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

    // The text with the values of session ids, passwords and a share's
    // recipients replaced by "***": query parameters sesID, password,
    // oldpassword, sharepassword, SecurePassword and users (any case, also
    // inside an escaped address), each value up to the next "&" (or "%26")
    // whatever it holds, and the reply keys
    // RETURN_PASSWORD, RETURN_SHAREPASSWORD, RETURN_SESSIONID and RETURN_SESID,
    // each value up to its closing tag.
    static QString maskSecrets(const QString& message);

    // Size above which "VLMLog.txt" is moved aside to "OldVLMLog.txt".
    static constexpr qint64 kMaxLogFileSize = 73400320;
    // How long the writer gathers lines after the first of a burst.
    static constexpr std::chrono::milliseconds kGatherTime{20};

    // Tests: an independent log with its own writer, reading its settings now.
    // Destroying it stops the writer as waitFinishAndStopThread does.
    static std::unique_ptr<ManageDebugLog> newInstanceForTesting();
    // Stops the writer after it has written every queued line (only test
    // instances are ever destroyed).
    ~ManageDebugLog();
    // Tests: waits until every queued line is in the file (false on time-out).
    bool waitUntilWritten(int timeoutMs);
    // Tests: after waitFinishAndStopThread (the quit road of the application
    // delegate stops the process-wide log), the writer runs again, reading
    // its settings now; a running log is stopped and started again.
    void restartForTesting();

private:
    ManageDebugLog();
    ManageDebugLog(const ManageDebugLog&) = delete;
    ManageDebugLog& operator=(const ManageDebugLog&) = delete;

    // The "DebugLog" setting: whether lines are kept.
    static bool debugLogSetting();
    void createThread();
    void writerLoop();
    // Takes every queued message under the lock; opens the file and rotates
    // it when needed. False when the queue is empty (the file is then closed).
    bool takeBatch(std::deque<QString>& batch, std::unique_lock<std::recursive_mutex>& lock);
    // Stamps and masks the lines and appends them in few writes.
    void saveBatchToFile(const std::deque<QString>& batch);
    void openFile();
    void closeFile();
    void renameFiles();
    QString logFilePath();

    bool m_bSupportDebugLog = true;
    std::deque<QString> m_msgArray;
    bool m_bStopThread = false;
    bool m_bWriting = false;  // the writer holds a taken line not yet in the file
    std::thread m_thread;
    int m_fileHandle = -1;
    std::recursive_mutex& m_lock;  // the named lock "DebugLogMsg", shared by every instance (test ones too)
    std::condition_variable_any m_wake;
    std::condition_variable_any m_idle;
};
