#pragma once
// The ordered writer of a ranged download. Range blocks hand it pieces in any
// order (insertWriteData); one writer thread writes them to "<local>.part"
// strictly in offset order, so the file always holds the contiguous prefix of
// the download and currentFileOffset is its length: what a failed download
// records for resume.
//
// Offsets. Keys of pieces are server-file offsets. An encrypted file's 128-byte
// header is not stored locally, so there the local position is the server
// offset − 128 and the writer looks for the key currentFileOffset + 128;
// otherwise for currentFileOffset.
//
// Memory. What is buffered and not yet written is counted (limitMaxCacheSize,
// an amount, not a limit); over 524,287,999 bytes the bound is reached and the
// producer of a download starts no new range (isReachLimitCacheSize,
// waitForCacheRoom) until the writer has caught up. A piece that replaces a
// buffered one with the same key (a retried range) replaces its count too.
// Pieces move in without a copy, and their buffers go back to the
// PieceBufferPool once written.
//
// Ahead limit (setAheadLimit, off by default). Ranges run at the network's
// pace, the writer at the disk's, and the piece the writer needs next comes
// from the slowest range: without a limit, the ranges that run ahead keep
// their pieces until the bound, hundreds of MiB of fresh memory. With one,
// an insert that would take the buffered amount above it waits until the
// writer has made room, unless it brings the piece the writer needs next
// (which never waits), or a range has stopped delivering (rangeStopped: it
// waits to retry, or it ended without its bytes; until rangeGoesOn), or the
// writer is finishing, failed or cancelled; and the producer starts a range
// only when its bytes fit under the limit (waitForCacheRoom).
//
// Threads. Every change happens under the writer's lock; inserts are
// synchronous, so once waitingThreadFinished is called every earlier insert
// is in the map. The writer thread sleeps on a condition variable until the
// piece it needs, the end or a cancel arrives.
//
// Failures. When "<local>.part" cannot be created or opened, startWriteThread
// answers false and the writer takes nothing. When a write fails or is short
// (a full disk, an I/O error) the file is cut back to the last whole piece,
// every buffered piece is dropped, the writer stops, and failureCode() is
// KespFileError; from then on inserts answer false, so the ranges stop too.
#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

class CLimitTransferSpeed;
class FileHandle;
class TrueProgressCallback;

// One buffered piece.
class DownloadBufferInfo {
public:
    QString path = QStringLiteral("");
    qint64 offset = -1;
    qint64 downloadSize = -1;
    QByteArray downloadBuffer;
    qint64 threadID = -1;
};

class WriteFileForDownload {
public:
    static constexpr qint64 kLimitCacheSize = 524288000;  // reached when the amount is above this − 1
    static constexpr qint64 kEncryptHeaderSize = 128;

    // cacheLimit: the bound (tests use small ones).
    explicit WriteFileForDownload(qint64 cacheLimit = kLimitCacheSize);
    // Cancels the writer and waits for its thread.
    ~WriteFileForDownload();
    WriteFileForDownload(const WriteFileForDownload&) = delete;
    WriteFileForDownload& operator=(const WriteFileForDownload&) = delete;

    // Opens "<localPath>.part" (created when missing) at currentFileOffset and
    // starts the writer thread on the global queue. False (failureCode() 4)
    // when the file cannot be created or opened.
    bool startWriteThread();
    // Queues a piece at its server offset. False when the writer has stopped
    // (failed or cancelled): nothing is queued. A piece that lies behind the
    // writer (a range fetched again after its bytes were written) is dropped;
    // true all the same.
    bool insertWriteData(qint64 offset, QByteArray&& data, qint64 size, qint64 threadID);
    // One writer turn, done now: writes the next piece when it is buffered;
    // with bFinished set and the next piece missing, drops every buffered
    // piece. False when nothing was written.
    bool saveDataToFile();

    bool isReachLimitCacheSize();
    // Waits while the bound is reached, or, with an ahead limit, while
    // nextBytes more would take a non-empty buffer above it; false when the
    // writer stopped.
    bool waitForCacheRoom(qint64 nextBytes = 0);
    // The ahead limit in bytes (0: none).
    void setAheadLimit(qint64 bytes);
    // A range stopped delivering its pieces, or goes on again (one call each).
    void rangeStopped();
    void rangeGoesOn();
    // The largest buffered amount so far.
    qint64 peakBufferedAmount();
    qint64 getDownloadBufferInfoDictCount();
    qint64 getLimitMaxCacheSize();  // the buffered amount
    qint64 getDownloadSpeed();

    void saveEncryptFlag(bool encrypted);
    bool isEncrypt();
    void setCurrentOffset(qint64 offset);
    qint64 getCurrentOffset();
    void setCurrentLocalPath(const QString& path);
    void setPrgbar(std::shared_ptr<TrueProgressCallback> progress);
    void setCancelThread(bool cancel);
    bool isCancelThread();
    // 0, or KespFileError after the file could not be opened or written.
    quint64 failureCode();

    // Sets bFinished, waits until every buffered piece is written (or dropped
    // behind a gap), then stops the writer and waits until its file is closed.
    void waitingThreadFinished();

    // Where a failed range of this thread id, [start, end) in server offsets,
    // goes on: the largest key of its buffered pieces within the range; else
    // the written prefix in server space (currentFileOffset, + 128 when
    // encrypted) when the range starts at or before it: the range's end once
    // the prefix covers it (the range is complete); else -1 (fetch it whole).
    qint64 getResumeBufferOffset(qint64 threadID, qint64 start, qint64 end);

    qint64 downloadStartTime() const { return m_downloadStartTime; }

private:
    void writerLoop();
    // The key of the next piece to write (under the lock).
    qint64 nextKey() const;
    // Writes the piece at the next key (the lock held, released while writing).
    bool writeNext(std::unique_lock<std::mutex>& lock);
    void dropAll();           // under the lock
    void fail(quint64 code);  // under the lock
    bool openFile();          // under the lock
    // Whether an insert of size bytes at offset waits for room (under the lock).
    bool mustWaitForRoom(qint64 offset, qint64 size) const;
    void closeFile();

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_bCancel = false;
    bool m_bFinished = false;
    bool m_bEncryptFile = false;
    std::shared_ptr<FileHandle> m_fileHandle;
    QString m_localPath;
    qint64 m_currentFileOffset = 0;
    // Pieces up to here (server space) are written or being written.
    qint64 m_claimedEnd = 0;
    std::shared_ptr<TrueProgressCallback> m_progress;
    std::unique_ptr<CLimitTransferSpeed> m_checkSpeed;
    double m_downloadStartTime = 0;
    qint64 m_limitMaxCacheSize = 0;
    qint64 m_peakBuffered = 0;
    const qint64 m_cacheLimit;
    qint64 m_aheadLimit = 0;
    int m_stoppedRanges = 0;
    std::map<qint64, DownloadBufferInfo> m_downloadBufferInfoDict;
    quint64 m_failure = 0;
    bool m_threadRunning = false;
};
