#pragma once
// The registry of running requests: one entry per request while libcurl
// performs it, found by the thread that runs it. Other threads cancel a request
// through it, and the progress callback aborts a cancelled or stalled one.
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

typedef void CURL;

// Seconds without received data after which a request is aborted.
inline constexpr double dConnectionTimeOut = 120.0;
// Connect time-out of every request, in seconds.
inline constexpr long nTimeOut = 15;

class CurlConnectionInfo {
public:
    using Clock = std::chrono::steady_clock;

    static std::shared_ptr<CurlConnectionInfo> initWith(CURL* handle, std::thread::id currentThread,
                                                        const QString& svrPath, const QString& localPath);

    // True when data was last received (or the request started) more than the
    // stall time-out ago.
    bool IsTimeOutSinceNow() const;

    CURL* handle = nullptr;
    std::thread::id thread;
    bool bCancel = false;
    std::optional<Clock::time_point> startTime;  // unset until the request starts
    QString svrPath;                             // "" when the request has no file
    QString localPath;                           // "" when the request has no file
};

class CurlHandleController {
public:
    CurlHandleController() = delete;

    // Each ignores a null argument.
    static void AddConnectionInfo(const std::shared_ptr<CurlConnectionInfo>& info);
    static void RemoveConnectionInfo(const std::shared_ptr<CurlConnectionInfo>& info);
    static void RemoveConnectionInfoWithHandle(CURL* handle);
    static void RemoveConnectionInfoWithThread(std::thread::id thread);
    // Cancels the running request of that thread (used when the user cancels a
    // wait or progress dialog), and the service call the thread is in, wherever
    // that call waits (see SessionGate.h); no effect when the thread runs
    // neither.
    static void CancelConnection(std::thread::id thread);
    // Cancels the request whose server and local paths both equal these,
    // ignoring case (one file's transfer).
    static void CancelConnectionWithPath(const QString& svrPath, const QString& localPath);
    // True when the thread's request, or the service call it is in, is cancelled.
    static bool IsCancelConnection(std::thread::id thread);
    // True when the thread's request has stalled, or the thread runs none.
    static bool IsTimeOutSinceNow(std::thread::id thread);
    // Either of the two above, in one look at the registry (the progress
    // callback asks it many times a request).
    static bool IsCancelOrTimeOut(std::thread::id thread);
    static void SetStartTimeToNow(std::thread::id thread);
    static void RemoveAllConnections();
    // Number of registered requests.
    static int ConnectionCount();

    // The cancel flag of the service call a thread is in, from the call's
    // start to its end (SessionGate's CallScope registers it): CancelConnection
    // raises it even while the thread runs no request. Removing it drops the
    // thread's flag; a cancel that arrives after is lost, as for requests.
    static void AddCallCancelFlag(std::thread::id thread, std::shared_ptr<std::atomic<bool>> flag);
    static void RemoveCallCancelFlag(std::thread::id thread);

    // The stall time-out in seconds (dConnectionTimeOut unless tests shorten it).
    static double ConnectionTimeOut();
    static void SetConnectionTimeOutForTesting(double seconds);
};
