#pragma once
// The reader of an upload's gzip road: a thread that reads the local file
// ahead of the senders, enciphers the parts of an encrypted folder's file,
// gzips them when the file qualifies (GZipFile), and queues the finished
// parts in file order.
//
// Parts: from the start offset, each as long as uploadSpeed says when it is
// read (the senders set it from the measured speed). In parallel mode the
// first part is 32,768 bytes, and an unencrypted file's last 32,768 bytes are
// held back and queued last, as the last part.
//
// Before each part the path is checked: a file gone (or no longer readable)
// stops the reader with KespUnexpectedReply; a file whose size or
// modification time (to the nanosecond) differs from the state the upload
// began with, or a path that now names another file (saved by a rename),
// stops it with bFileBeenModified. The file is read through one descriptor
// with pread. No key for an encrypted folder stops it with
// KespEncryNoPassword, a compression failure with KespFileError;
// failureCode() tells, and stays 0 when the reader ran to the end or was
// stopped by setBStop.
//
// Memory: at most prepareCount parts wait. Compression may run on several
// threads (setCompressorCount: at most that many compressors run at once, on
// the global queue); each part is still its own gzip stream, the parts are
// queued strictly in file order, and no more than
// readAheadWindow(compressors) parts are read ahead in all: with N
// compressors, N being compressed, N read and waiting for them, and 2 N
// finished parts, so that the compressors go on while the senders (two
// requests at once at the shipped settings) wait for their replies. Within
// that window the reader reads (and digests) up to
// readForCompressors(compressors) parts ahead of the compressors, and a
// compressor that is done takes the next of them itself.
//
// Threads: the senders call GetUploadData / WaitUploadData(BeforeLast), setUploadSpeed
// and setBStop from any thread; the queue is under the reader's lock,
// uploadSpeed and the flags are atomics. The reader sleeps on a condition of
// its own, woken only when it may read again; the senders' condition is
// woken when parts are queued or the reader has finished. The destructor
// stops the reader and waits for its thread and its compressions.
#include "LocalFileState.h"
#include "VLMMD5.h"

#include <RecordProperty.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class EncryManager;
class ManageUploadMD5;

// Parts waiting before the reader pauses.
inline constexpr int prepareCount = 3;
// Parts read ahead of the senders at most, those being compressed included.
constexpr int readAheadWindow(int compressors) { return compressors < 2 ? prepareCount : 4 * compressors; }
// Parts read and waiting for a compressor at most, when they run on several
// threads: one per compressor, so that the compressors that finish while the
// reader reads and digests the next part (or waits for a core) each find a
// part waiting.
constexpr int readForCompressors(int compressors) { return compressors < 2 ? 1 : compressors; }

// One prepared part.
class PrepareForUploadData {
    VLM_PROPERTY(QByteArray, uploadData, setUploadData)    // bytes to send: gzipped, enciphered or plain
    VLM_PROPERTY(QByteArray, encryHeader, setEncryHeader)  // an encrypted file's 128-byte header, part at offset 0 only
    VLM_PROPERTY(quint64, unzipSize, setUnzipSize, 0)      // length after enciphering, before gzip
    // Length of uploadData; without gzip, plus the header on the first part
    // of an encrypted file (the "bytes" field: the length sent)
    VLM_PROPERTY(quint64, trueBytes, setTrueBytes, 0)
    VLM_PROPERTY(quint64, offset, setOffset, 0)                // server position (local + 128 when encrypted; 0 first)
    VLM_PROPERTY(quint64, orignalOffset, setOrignalOffset, 0)  // local position (spelling kept)
    VLM_PROPERTY(quint64, localFileSize, setLocalFileSize, 0)  // server file size (local + 128 when encrypted)
    VLM_PROPERTY(quint64, uploadBytes, setUploadBytes, 0)      // local bytes the part covers
    VLM_PROPERTY(bool, bLastPart, setBLastPart, false)
    VLM_PROPERTY(qint64, threadID, setThreadID, -1)  // set by a parallel block
    VLM_PROPERTY(bool, bFirstPart, setBFirstPart, false)
};

// Buffers of parts kept for reuse while an upload runs: a part's buffer comes
// back when the last holder of the part lets it go (a sender after its
// request, a compressor after compressing its input), and the reader or a
// compressor takes it again for a later part. Each new buffer has room for
// a part's compressed bound, so that any kept buffer serves a read or a
// compressed output of a part of its size. Taking a fresh buffer for every
// part cost page faults (the allocator gives freed memory of a thread's
// arena back to the system, and the next part touches it anew).
class PartBuffers {
public:
    explicit PartBuffers(size_t keep) : m_keep(keep) {}
    // A buffer of n bytes (contents undefined) with room for n's compressed
    // bound.
    QByteArray take(qsizetype n);
    // Keeps the buffer for a later take (at most `keep` of them).
    void give(QByteArray buffer);

private:
    std::mutex m_lock;
    std::vector<QByteArray> m_free;
    const size_t m_keep;
};

class PrepareForUpload {
public:
    // The first part of parallel mode and the held-back last part.
    static constexpr qint64 kEdgePart = 32768;
    static constexpr qint64 kEncryptedHeader = 128;

    PrepareForUpload();
    ~PrepareForUpload();
    PrepareForUpload(const PrepareForUpload&) = delete;
    PrepareForUpload& operator=(const PrepareForUpload&) = delete;

    // Set before StartThread.
    void setStrLocalFilePath(const QString& path) { m_strLocalFilePath = path; }
    QString strLocalFilePath() const { return m_strLocalFilePath; }
    void setSvrFile(const QString& path) { m_svrFile = path; }
    void setOffset(qint64 offset) { m_offset = offset; }
    void setLocFileSize(qint64 size) { m_locFileSize = size; }
    void setBNeedEncrypt(bool on) { m_bNeedEncrypt = on; }
    void setBNeedZip(bool on) { m_bNeedZip = on; }
    // The local file as the upload began (size and modification time).
    void setModifyDate(const LocalFileState& state) { m_modifyDate = state; }
    void setBSupportThreadPool(bool on) { m_bSupportThreadPool = on; }
    // Parts compressed at once (1: on the reader's own thread). Ignored
    // without gzip.
    void setCompressorCount(int n) { m_compressors = n < 1 ? 1 : n; }
    // The cores this process may run on.
    static int availableCores();
    // Set before StartThread: a reader that reads an unencrypted file from its
    // start digests the bytes as it reads them and hands the digest to the
    // manager before it queues the last part.
    void setDigestManager(ManageUploadMD5* manager) { m_digestManager = manager; }

    // Length of the next part read; the senders update it.
    void setUploadSpeed(qint64 bytes) { m_uploadSpeed.store(bytes); }
    qint64 uploadSpeed() const { return m_uploadSpeed.load(); }
    // Length of the part being read.
    qint64 bytes() const { return m_bytes.load(); }

    // Starts the reader thread (once).
    void StartThread();
    // The oldest waiting part, or null.
    std::shared_ptr<PrepareForUploadData> GetUploadData();
    // The oldest waiting part, waiting for one; null once the reader has
    // finished and none waits.
    std::shared_ptr<PrepareForUploadData> WaitUploadData();
    // The same, but null (and the part left waiting) when the oldest part is
    // the last one: a parallel block goes on with the next part itself, and
    // leaves the last, which goes alone, to the road.
    std::shared_ptr<PrepareForUploadData> WaitUploadDataBeforeLast();
    int uploadDataCount() const;

    void setBStop(bool stop);
    bool bStop() const { return m_bStop.load(); }
    // Returns once the thread has ended and no compression runs.
    void waitFinishedThread();
    // The thread has ended and no compression runs.
    bool bFinish() const { return m_bFinish.load(); }
    bool bFileBeenModified() const { return m_bFileBeenModified.load(); }
    // Why reading stopped before the end (see the class comment); 0 when it
    // did not.
    quint64 failureCode() const { return m_failureCode.load(); }

private:
    void workerProc();
    // A new part whose bytes go back to the buffers when it is let go.
    std::shared_ptr<PrepareForUploadData> newPart();
    // A part read and waiting for a compressor.
    struct Waiting {
        quint64 seq = 0;
        std::shared_ptr<PrepareForUploadData> part;
        QByteArray input;
    };
    // Reads, enciphers and (on this thread, or handed to the compressors)
    // compresses one part; false when the reader must stop.
    bool prepareUploadInfo(qint64 position, qint64 n, bool bLastPart);
    void AddUploadData(std::shared_ptr<PrepareForUploadData> part);
    // The next part's number in file order.
    quint64 takeSeq();
    // The part with its compressed bytes; null when compression failed.
    std::shared_ptr<PrepareForUploadData> compress(std::shared_ptr<PrepareForUploadData> part, const QByteArray& input);
    // A compressor on the global queue: compresses waiting parts until none
    // waits (or the reader stopped or failed: the waiting parts are dropped).
    void compressWaitingParts();
    // A finished part (or its failure) in order of sequence.
    void finishJob(quint64 seq, std::shared_ptr<PrepareForUploadData> part);
    void fail(quint64 code);
    bool waitForRoom();
    // Under m_lock: the reader may read the next part (or must end).
    bool readerMayGoOn() const;
    // Under m_lock: the reader waits and may go on; it is then counted as
    // woken, and the caller notifies m_room once the lock is let go.
    bool readerToWake();
    // The oldest waiting part (there is one), taken under `lock`, which is
    // let go before the reader is woken.
    std::shared_ptr<PrepareForUploadData> takeOldest(std::unique_lock<std::mutex>& lock);
    bool pathStillNamesTheFile();

    QString m_strLocalFilePath;
    QString m_svrFile;
    qint64 m_offset = 0;
    qint64 m_locFileSize = 0;
    std::atomic<qint64> m_uploadSpeed{0};
    std::atomic<qint64> m_bytes{0};
    bool m_bNeedEncrypt = false;
    bool m_bNeedZip = false;
    LocalFileState m_modifyDate;
    bool m_bSupportThreadPool = false;
    int m_compressors = 1;
    ManageUploadMD5* m_digestManager = nullptr;
    std::unique_ptr<VLMMD5::Feed> m_digest;  // on the reader's thread only

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bFinish{false};
    std::atomic<bool> m_bFileBeenModified{false};
    std::atomic<quint64> m_failureCode{0};

    int m_fd = -1;
    dev_t m_device = 0;  // the descriptor's file
    ino_t m_inode = 0;
    std::shared_ptr<EncryManager> m_encryMan;
    std::shared_ptr<PartBuffers> m_buffers;  // made by StartThread; parts keep it too

    mutable std::mutex m_lock;                                            // everything below
    std::condition_variable m_changed;                                    // parts queued, the reader finished, a stop
    std::condition_variable m_room;                                       // the reader may read again, a stop
    bool m_readerWaiting = false;                                         // the reader sleeps on m_room, not yet woken
    std::deque<std::shared_ptr<PrepareForUploadData>> m_uploadDataArray;  // ready, oldest first
    std::map<quint64, std::shared_ptr<PrepareForUploadData>> m_compressed;  // done, not yet in order
    quint64 m_nextSeq = 0;                                                  // the next part read
    quint64 m_nextQueued = 0;                                               // the next part to queue
    quint64 m_failedSeq = ~0ull;                                            // parts from it on are never queued
    std::deque<Waiting> m_toCompress;                                       // read, no compressor yet
    int m_compressing = 0;                                                  // compressors running
    bool m_threadEnded = false;
    bool m_started = false;
    std::thread m_thread;
};
