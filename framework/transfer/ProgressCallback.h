#pragma once
// Progress of a transfer, and how the user's cancel and pause reach it.
//
// ProgressCallback counts bytes: tempSize is what the request under way has
// moved and not yet confirmed, sentSize what is confirmed. TrueProgressCallback
// (the one the engine always passes) adds the flags, the percent, a thread
// that measures the speed, and a delegate: the application's task objects
// subclass it and read its fields.
//
// Threads: the range blocks of one download and the part blocks of one upload
// share one object. DoProgress, DoneProgress, setTempSize and StartCalThread
// take the object's own lock, which is recursive (DoProgress starts the speed
// thread under it). A block that reports a piece holds the lock across the
// pair DoProgress + DoneProgress (see ProgressPair), so that another block's
// setTempSize(0) before its request cannot wipe bytes not yet confirmed. The
// flags and sentSize are atomics: the user interface sets the flags and the
// speed thread reads sentSize without the lock.
#include <QString>

#include <Dispatch.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class TrueProgressCallback;

// Implemented by the application's task objects.
class ProgressCallbackDelegate {
public:
    virtual ~ProgressCallbackDelegate() = default;
    // Called at each report with the progress object; false cancels the transfer.
    virtual bool RefreshProgressInfo(TrueProgressCallback* progress) = 0;
};

class ProgressCallback {
public:
    ProgressCallback();
    virtual ~ProgressCallback();
    ProgressCallback(const ProgressCallback&) = delete;
    ProgressCallback& operator=(const ProgressCallback&) = delete;

    // Adds the bytes to tempSize and sets msg when a message is given (not
    // null). True: go on.
    virtual bool DoProgress(quint64 bytes, const QString& message);
    // Confirms tempSize into sentSize. Always true.
    virtual bool DoneProgress();

    void SetDelegate(ProgressCallbackDelegate* delegate) { m_delegate.store(delegate); }  // not owned
    ProgressCallbackDelegate* GetDelegate() const { return m_delegate.load(); }

    // The object's own lock (recursive).
    std::recursive_mutex& progressLock() const { return m_lock; }

    quint64 totalSize() const { return m_totalSize.load(); }
    void setTotalSize(quint64 value) { m_totalSize.store(value); }
    quint64 thisSize() const { return m_thisSize.load(); }
    void setThisSize(quint64 value) { m_thisSize.store(value); }
    quint64 sentSize() const { return m_sentSize.load(); }
    void setSentSize(quint64 value) { m_sentSize.store(value); }
    quint64 tempSize() const { return m_tempSize.load(); }
    // Takes the object's lock.
    void setTempSize(quint64 value);
    QString msg() const;
    void setMsg(const QString& value);
    quint64 percent() const { return m_percent.load(); }
    void setPercent(quint64 value) { m_percent.store(value); }

protected:
    // Fields in their established order; subclasses read them directly.
    std::atomic<quint64> m_totalSize{0};  // bytes of the whole task
    std::atomic<quint64> m_thisSize{0};   // bytes of the current file; the total when totalSize is 0
    std::atomic<quint64> m_sentSize{0};   // bytes confirmed
    std::atomic<quint64> m_tempSize{0};   // bytes of the request under way, not yet confirmed
    QString m_msg;                        // under m_textLock
    std::atomic<quint64> m_percent{0};
    std::atomic<ProgressCallbackDelegate*> m_delegate{nullptr};

    mutable std::recursive_mutex m_lock;
    mutable std::mutex m_textLock;  // the text fields, so that readers never wait for a paused report
};

class TrueProgressCallback : public ProgressCallback {
public:
    TrueProgressCallback();
    // Stops the speed thread and waits for it.
    ~TrueProgressCallback() override;

    // Under the object's lock: counts the bytes, computes the percent, waits
    // while paused (until resumed or cancel is clicked), asks the delegate,
    // and answers false when the delegate or a click on cancel says stop. A
    // known total and no cancel start the speed thread.
    bool DoProgress(quint64 bytes, const QString& message) override;

    // Hooks for subclasses: both answer true and do nothing here.
    virtual bool SetPercent(quint64 percent, const QString& message);
    virtual bool EndProgress();

    // Starts the speed thread unless it runs, once a sample period
    // (kSpeedNaps naps) has passed since the first report while none ran: a
    // speed takes two samples that far apart, so a transfer that ends sooner
    // never needs the thread. That first report is the thread's first sample.
    void StartCalThread();
    // Stops the speed thread and waits until it has ended.
    void stopCalThread();

    bool IsCancelled() const { return m_bCancelled.load(); }
    void setBCancelled(bool value);
    bool IsPaused() const { return m_bPaused.load(); }
    void setBPaused(bool value);
    bool IsClickedCancel() const { return m_bClickedCancel.load(); }
    void setBClickedCancel(bool value);
    // Waits up to `time` for a cancel (either flag); true when cancelled. A
    // flag set through the setters ends the wait at once, one written
    // directly by a subclass within 100 ms.
    bool waitForCancel(std::chrono::milliseconds time);
    bool bCancelMD5() const { return m_bCancelMD5.load(); }
    void setBCancelMD5(bool value) { m_bCancelMD5.store(value); }
    bool bCancelSpeed() const { return m_bCancelSpeed.load(); }
    void setBCancelSpeed(bool value);

    qint64 nowSpeed() const { return m_nowSpeed.load(); }
    void setNowSpeed(qint64 value) { m_nowSpeed.store(value); }
    qint64 aveSpeed() const { return m_aveSpeed.load(); }
    void setAveSpeed(qint64 value) { m_aveSpeed.store(value); }
    QString MD5Code() const;
    void setMD5Code(const QString& value);
    bool isCalSpeedRunning() const { return m_isCalSpeedRunning.load(); }
    QString svrPath() const;
    void setSvrPath(const QString& value);
    QString localPath() const;
    void setLocalPath(const QString& value);
    vlm::DispatchQueue& prgbarQueue() { return m_prgbarQueue; }

    // How many times a report has waited for a pause to end. A request that
    // paused may have lost its connection meanwhile (the peer stops waiting
    // for a reader that does not read); the caller can tell by comparing.
    quint64 pauseCount() const { return m_pauseCount.load(); }

    // Samples in the speed window, and the pause between samples in
    // milliseconds (four naps of 50 ms, each ended early by a stop flag).
    static constexpr int kSpeedWindow = 200;
    static constexpr int kSpeedNapMs = 50;
    static constexpr int kSpeedNaps = 4;

protected:
    std::atomic<bool> m_bCancelled{false};
    std::atomic<bool> m_bPaused{false};
    std::atomic<bool> m_bClickedCancel{false};
    std::atomic<bool> m_bCancelMD5{false};
    std::atomic<bool> m_bCancelSpeed{false};
    std::atomic<qint64> m_nowSpeed{0};
    std::atomic<qint64> m_aveSpeed{0};
    QString m_MD5Code;  // under m_textLock
    std::atomic<bool> m_isCalSpeedRunning{false};
    std::thread m_calThread;  // under m_threadLock
    QString m_svrPath;        // under m_textLock
    QString m_localPath;      // under m_textLock
    vlm::DispatchQueue m_prgbarQueue{QStringLiteral("com.VLM.ProgressCallback")};

private:
    struct SpeedSample {
        quint64 size = 0;
        std::chrono::steady_clock::time_point time;
    };
    void calSpeedProc(SpeedSample first);
    // The total the percent is counted against: totalSize, else thisSize.
    quint64 total() const;
    bool speedStopFlag() const;
    // Wakes the pause wait and the speed thread's naps after a flag changed.
    void flagsChanged();

    std::atomic<quint64> m_pauseCount{0};
    std::mutex m_waitLock;
    std::condition_variable m_flagChange;
    std::mutex m_threadLock;  // m_calThread; never held while waiting for the object's lock
    // The first report while no speed thread runs.
    std::optional<SpeedSample> m_firstReport;  // under m_threadLock
};

// Stops the speed thread when a transfer call returns:
//   quint64 DownloadFile(...) { CalThreadStopper stop(progress); ... }
class CalThreadStopper {
public:
    explicit CalThreadStopper(std::shared_ptr<TrueProgressCallback> progress) : m_progress(std::move(progress)) {}
    ~CalThreadStopper() {
        if (m_progress) m_progress->stopCalThread();
    }
    CalThreadStopper(const CalThreadStopper&) = delete;
    CalThreadStopper& operator=(const CalThreadStopper&) = delete;

private:
    std::shared_ptr<TrueProgressCallback> m_progress;
};

// Holds a progress object's lock across one report and its confirmation:
//   { ProgressPair pair(progress); ok = pair->DoProgress(n, msg); pair->DoneProgress(); }
class ProgressPair {
public:
    explicit ProgressPair(ProgressCallback& progress) : m_progress(progress), m_guard(progress.progressLock()) {}
    ProgressCallback* operator->() const { return &m_progress; }

private:
    ProgressCallback& m_progress;
    std::lock_guard<std::recursive_mutex> m_guard;
};
