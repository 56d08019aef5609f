#pragma once
// Speed steps: a measured speed turned into a buffer size. The upload step
// sizes the parts of an upload; the download step is only a sample for the
// range pool's limit (ManageTransferThreadPool::adjustThreadCount), range
// sizes do not follow it.
//
// Measuring is on only when the setting "ChangeSpeed" is "1"; otherwise both
// buffers stay at 131,072. A setting "UploadBuffer" or "DownLoadBuffer" of 16
// or more replaces the measure, rounded down to a multiple of 16 (an
// encrypted upload enciphers each part on its own, so a part must end on a
// cipher block); a smaller non-zero value is ignored.
#include <QtGlobal>

#include <atomic>

class CLimitTransferSpeed {
public:
    static constexpr qint64 kDefaultBuffer = 131072;
    // An upload part is measured only from this size on.
    static constexpr qint64 kLeastMeasuredUpload = 96192;

    // Reads "ChangeSpeed".
    CLimitTransferSpeed();

    // Seconds on the clock the start times are taken from (monotonic).
    static double now();

    // bytes moved since startTime (now()); see the class comment.
    void CheckUploadSpeed(qint64 bytes, double startTime);
    void CheckDownloadSpeed(qint64 bytes, double startTime);

    // The tables, speed in bytes per second.
    static qint64 uploadBufferForSpeed(qint64 speed);
    static qint64 downloadBufferForSpeed(qint64 speed);
    // A buffer setting as it is used: 0 when unset, zero or below 16, else
    // rounded down to a multiple of 16.
    static qint64 bufferSetting(const char* key);

    bool bLimitSpeed() const { return m_bLimitSpeed.load(); }
    void setBLimitSpeed(bool value) { m_bLimitSpeed.store(value); }
    qint64 llUploadBuf() const { return m_llUploadBuf.load(); }
    qint64 llDownloadBuf() const { return m_llDownloadBuf.load(); }
    qint64 llUploadSpeed() const { return m_llUploadSpeed.load(); }
    qint64 llDownloadSpeed() const { return m_llDownloadSpeed.load(); }

private:
    // bytes / seconds since start as an integer; nothing when no time passed.
    static bool speedOf(qint64 bytes, double startTime, qint64& speed);

    // Atomics: the blocks of one transfer may share one object.
    std::atomic<bool> m_bLimitSpeed{false};
    std::atomic<qint64> m_llUploadBuf{kDefaultBuffer};
    std::atomic<qint64> m_llDownloadBuf{kDefaultBuffer};
    std::atomic<qint64> m_llUploadSpeed{0};
    std::atomic<qint64> m_llDownloadSpeed{0};
};
