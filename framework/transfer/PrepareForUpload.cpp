/*
 * Turns a local file into a queue of upload parts, in file order. One reader thread reads each
 * part, feeds the digest, encrypts where asked, and then queues the part as it is or has it
 * compressed, on its own thread or on dispatched tasks. Compressed parts may finish in any order;
 * their sequence numbers put them back in line before senders see them. One lock guards the queues
 * and counters, and a read-ahead window holds the reader back until senders and compressors catch
 * up. StartThread comes first; the destructor stops the work and waits for it.
 */
#include "PrepareForUpload.h"

#include "ManageUploadMD5.h"
#include "NSData+GZIP.h"
#include "ReadExactly.h"
#include "TransferLog.h"

#include <ResultCode.h>

#include <EncryManager.h>
#include <ManageDebugLog.h>

#include <Dispatch.h>

#include <QFile>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <cerrno>

namespace {

// Room for a part of n bytes and for its compressed bound (deflateBound at
// level 9 with a gzip wrapper adds well under n / 64 + 64).
qsizetype roomFor(qsizetype n) { return n + (n >> 6) + 64; }

}  // namespace

// Looks for a free buffer from the newest back, and asks for more than n bytes so that the same
// buffer can also hold the gzip output of n bytes: for n = 1,048,576 that is 1,048,576 + 16,384 +
// 64 = 1,065,024. The contents are not cleared; the caller must overwrite them.
QByteArray PartBuffers::take(qsizetype n) {
    QByteArray buffer;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_free.rbegin(); it != m_free.rend(); ++it)
            if (it->capacity() >= roomFor(n)) {
                buffer = std::move(*it);
                // A reverse iterator's base() is one element further on, so the step with next()
                // makes it name the buffer just moved out.
                m_free.erase(std::next(it).base());
                break;
            }
    }
    if (buffer.capacity() < roomFor(n)) {
        buffer = QByteArray();
        buffer.reserve(roomFor(n));
    }
    buffer.resize(n);
    return buffer;
}

void PartBuffers::give(QByteArray buffer) {
    if (buffer.capacity() <= 0) return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_free.size() < m_keep) m_free.push_back(std::move(buffer));
}

PrepareForUpload::PrepareForUpload() = default;

// The reader and the compress tasks use this object through a bare pointer, so both must have
// ended before its members go.
PrepareForUpload::~PrepareForUpload() {
    setBStop(true);
    waitFinishedThread();
}

// Counts the processors this process is allowed to run on, which can be fewer than the machine
// has. The fallback may report 0 when it does not know, hence the final 1.
int PrepareForUpload::availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}

void PrepareForUpload::StartThread() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_started) return;
    m_started = true;
    // Enough for every part read ahead, those being compressed (input and
    // output) and those being sent.
    const int compressors = m_bNeedZip ? m_compressors : 1;
    m_buffers = std::make_shared<PartBuffers>(size_t(readAheadWindow(compressors) + compressors + 4));
    m_thread = std::thread([this] { workerProc(); });
}

// The flag is stored before the lock is taken: a reader that has just tested it is then already
// waiting and gets the notification. Senders are not released by the flag itself but by m_bFinish,
// once the reader and the compressors have ended.
void PrepareForUpload::setBStop(bool stop) {
    m_bStop.store(stop);
    std::lock_guard<std::mutex> lock(m_lock);
    m_changed.notify_all();
    m_room.notify_all();
}

void PrepareForUpload::waitFinishedThread() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_started) {
        m_bFinish.store(true);
        return;
    }
    // Compress tasks are not joined, so the count must reach 0 as well as the reader's end be
    // seen.
    m_changed.wait(lock, [this] { return m_threadEnded && m_compressing == 0; });
    if (m_thread.joinable()) {
        // Moved out under the lock, so that a second caller finds nothing left to join.
        std::thread thread = std::move(m_thread);
        lock.unlock();
        thread.join();
    }
}

// Needs the lock held and a part in the queue, and returns with the lock released. Whether the
// reader may go on is asked after the part is removed, since that is what makes the room.
std::shared_ptr<PrepareForUploadData> PrepareForUpload::takeOldest(std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<PrepareForUploadData> part = std::move(m_uploadDataArray.front());
    m_uploadDataArray.pop_front();
    const bool wake = readerToWake();
    lock.unlock();
    if (wake) m_room.notify_one();
    return part;
}

// Does not wait: null means only that nothing is queued at this moment, not that the file is done.
std::shared_ptr<PrepareForUploadData> PrepareForUpload::GetUploadData() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_uploadDataArray.empty()) return nullptr;
    return takeOldest(lock);
}

// Parts queued before the end are still handed out after it; null comes only when the queue is
// empty and the work is finished or was never started.
std::shared_ptr<PrepareForUploadData> PrepareForUpload::WaitUploadData() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return !m_uploadDataArray.empty() || m_bFinish.load() || !m_started; });
    if (m_uploadDataArray.empty()) return nullptr;
    return takeOldest(lock);
}

// Leaves the last part at the front of the queue and returns null for it, so a sender using this
// cannot send it before the others are taken. It must then be fetched with one of the other two
// calls.
std::shared_ptr<PrepareForUploadData> PrepareForUpload::WaitUploadDataBeforeLast() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return !m_uploadDataArray.empty() || m_bFinish.load() || !m_started; });
    if (m_uploadDataArray.empty() || m_uploadDataArray.front()->bLastPart()) return nullptr;
    return takeOldest(lock);
}

int PrepareForUpload::uploadDataCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return int(m_uploadDataArray.size());
}

// Only the first code is kept: the exchange succeeds only while the stored code is still 0.
void PrepareForUpload::fail(quint64 code) {
    quint64 none = 0;
    m_failureCode.compare_exchange_strong(none, code);
}

// Call with the lock held. After a stop or a failure it answers true so that the reader wakes up
// and leaves. With 2 parts queued, m_nextSeq 7 and m_nextQueued 4, the parts ahead are 2 + 3 = 5.
bool PrepareForUpload::readerMayGoOn() const {
    if (m_bStop.load() || m_failedSeq != ~0ull) return true;
    const int compressors = m_bNeedZip ? m_compressors : 1;
    // Parts waiting, and parts read but not queued yet: waiting for a
    // compressor, being compressed, or compressed ahead of an earlier one.
    const size_t ahead = m_uploadDataArray.size() + size_t(m_nextSeq - m_nextQueued);
    return m_toCompress.size() < size_t(readForCompressors(compressors)) &&
           ahead < size_t(readAheadWindow(compressors));
}

// Clearing the flag under the lock means that one caller alone sends the notification for each
// wait.
bool PrepareForUpload::readerToWake() {
    if (!m_readerWaiting || !readerMayGoOn()) return false;
    m_readerWaiting = false;
    return true;
}

bool PrepareForUpload::waitForRoom() {
    std::unique_lock<std::mutex> lock(m_lock);
    // Whoever lets it go on clears m_readerWaiting (and notifies once); a
    // wake-up before that waits again.
    while (!readerMayGoOn()) {
        m_readerWaiting = true;
        m_room.wait(lock);
    }
    // setBStop notifies without clearing the flag, so it is cleared here too.
    m_readerWaiting = false;
    return !m_bStop.load() && m_failedSeq == ~0ull;
}

// Run before each read, so that parts of two states of the file are not mixed. Size and time show
// a change in place; device and inode show another file put under the same name. A change sets
// only m_bFileBeenModified, while a failed stat sets a failure code.
bool PrepareForUpload::pathStillNamesTheFile() {
    struct stat st {};
    if (::stat(QFile::encodeName(m_strLocalFilePath).constData(), &st) != 0) {
        fail(KespUnexpectedReply);
        return false;
    }
    LocalFileState now;
    now.size = qint64(st.st_size);
    now.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
    if (now == m_modifyDate && st.st_dev == m_device && st.st_ino == m_inode) return true;
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("%1, break prepare for upload").arg(m_strLocalFilePath));
    m_bFileBeenModified.store(true);
    return false;
}

void PrepareForUpload::workerProc() {
    m_fd = ::open(QFile::encodeName(m_strLocalFilePath).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        fail(KespUnexpectedReply);
    } else {
        m_device = st.st_dev;
        m_inode = st.st_ino;
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        // The digest must cover the whole file, so an upload that begins at a later offset makes
        // none.
        if (m_digestManager && m_offset == 0 && !m_bNeedEncrypt) m_digest = std::make_unique<VLMMD5::Feed>();
        // An unencrypted file in parallel mode keeps its last part back: it
        // goes after all the others.
        const bool holdBack = m_bSupportThreadPool && !m_bNeedEncrypt && m_locFileSize - m_offset > kEdgePart;
        const qint64 end = holdBack ? m_locFileSize - kEdgePart : m_locFileSize;
        bool first = true, ranToEnd = true;
        for (qint64 position = m_offset; position < end;) {
            if (!waitForRoom()) {
                ranToEnd = false;
                break;
            }
            // The size is read afresh for each part, so it can change during the upload. The floor
            // of 1 keeps the loop moving forward.
            const qint64 length = first && m_bSupportThreadPool ? kEdgePart : std::max<qint64>(1, m_uploadSpeed.load());
            first = false;
            m_bytes.store(length);
            const qint64 n = std::min(length, end - position);
            // Without a held-back part, 2,500 bytes at 1,000 a part give parts at 0, 1,000 and
            // 2,000; the third is cut to 500 and is the last, as 2,000 + 500 reaches the end.
            const bool last = !holdBack && position + n >= end;
            if (!prepareUploadInfo(position, n, last)) {
                ranToEnd = false;
                break;
            }
            position += n;
        }
        if (ranToEnd && holdBack && waitForRoom()) prepareUploadInfo(m_locFileSize - kEdgePart, kEdgePart, true);
        ::close(m_fd);
        m_fd = -1;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_threadEnded = true;
    // If compressors still run, the last of them sets the flag instead.
    if (m_compressing == 0) m_bFinish.store(true);
    m_changed.notify_all();
}

// Takes one part from the disk to the queue or to a compressor. False ends the reader's loop. It
// runs on the reader thread, which is why the file, the digest and the encryption are used without
// the lock.
bool PrepareForUpload::prepareUploadInfo(qint64 position, qint64 n, bool bLastPart) {
    if (!pathStillNamesTheFile()) return false;
    // The header stands before the file's bytes on the server, so every part but the one at 0
    // moves up by its length; that one carries the header itself.
    const qint64 serverPosition = position == 0 ? 0 : position + (m_bNeedEncrypt ? kEncryptedHeader : 0);
    QByteArray data = m_buffers->take(qsizetype(n));
    if (n > 0 && !vlm::transfer::readExactly(m_fd, data.data(), n, position)) {
        fail(KespUnexpectedReply);
        return false;
    }
    if (m_digest) {
        // Parts are read in file order, the held-back last one last.
        m_digest->add(data.constData(), n);
        if (bLastPart) {
            const QString digest = m_digest->finish();
            m_digest.reset();
            if (!digest.isEmpty()) m_digestManager->setMD5(digest);
        }
    }
    QByteArray header;
    if (m_bNeedEncrypt) {
        // The key is found once per upload (asking the user when needed).
        if (!m_encryMan) {
            auto encryMan = std::make_shared<EncryManager>(m_svrFile);
            if (!encryMan->InitInfo(true)) {
                fail(KespEncryNoPassword);
                return false;
            }
            // Stored only after InitInfo succeeded, so a manager that is present is ready for use.
            m_encryMan = std::move(encryMan);
        }
        if (serverPosition == 0) {
            header = m_encryMan->CreateHeader();
            // The server offsets of all later parts count on exactly this length.
            if (header.size() != kEncryptedHeader) {
                fail(KespEncryNoPassword);
                return false;
            }
        }
        if (n > 0 && !m_encryMan->EncryptBuffer(data.data(), data.size())) {
            fail(KespEncryNoPassword);
            return false;
        }
    }
    std::shared_ptr<PrepareForUploadData> part = newPart();
    part->setEncryHeader(header);
    part->setUnzipSize(quint64(n));
    // Header included here, unlike the sizes that hold n alone; compress() later replaces this
    // value with the gzip size.
    part->setTrueBytes(quint64(n + header.size()));
    part->setOffset(quint64(serverPosition));
    part->setLocalFileSize(quint64(m_locFileSize + (m_bNeedEncrypt ? kEncryptedHeader : 0)));
    part->setUploadBytes(quint64(n));
    part->setOrignalOffset(quint64(position));
    part->setBLastPart(bLastPart);

    if (!m_bNeedZip) {
        part->setUploadData(data);
        finishJob(takeSeq(), std::move(part));
        return true;
    }
    // The header travels inside the compressed data.
    QByteArray input = header.isEmpty() ? std::move(data) : header + data;
    if (m_compressors <= 1) {
        const quint64 seq = takeSeq();
        finishJob(seq, compress(std::move(part), input));
        m_buffers->give(std::move(input));
        // In this branch only the reader thread sets m_failedSeq, so it is read without the lock.
        return m_failedSeq == ~0ull;
    }
    // The part waits for a compressor; a compressor is started when fewer
    // than the limit run. A running one takes the next waiting part itself
    // when it is done, so that the reader (its read and digest of the next
    // part) is never between a compressor and its next part.
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Number and place in the queue are taken under one lock, so waiting parts stand in file
        // order.
        m_toCompress.push_back({m_nextSeq++, std::move(part), std::move(input)});
        if (m_compressing < m_compressors) {
            // Counted before the task is started, so that waitFinishedThread cannot miss one that
            // has yet to run.
            ++m_compressing;
            start = true;
        }
    }
    if (start) vlm::dispatch::async([this] { compressWaitingParts(); });
    return true;
}

// The deleter returns the part's bytes for reuse when its last holder lets go. It holds the
// buffers, not this object, so a part may outlive the upload's preparation.
std::shared_ptr<PrepareForUploadData> PrepareForUpload::newPart() {
    return std::shared_ptr<PrepareForUploadData>(new PrepareForUploadData,
                                                 [buffers = m_buffers](PrepareForUploadData* part) {
                                                     QByteArray bytes = part->uploadData();
                                                     // Drops the part's own reference, so that the buffer
                                                     // is not shared with it when given back.
                                                     part->setUploadData(QByteArray());
                                                     delete part;
                                                     buffers->give(std::move(bytes));
                                                 });
}

quint64 PrepareForUpload::takeSeq() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nextSeq++;
}

// Null means that gzip failed; finishJob turns that into the failure of this part's number.
std::shared_ptr<PrepareForUploadData> PrepareForUpload::compress(std::shared_ptr<PrepareForUploadData> part,
                                                                 const QByteArray& input) {
    QByteArray out = m_buffers->take(input.size());
    if (!gzippedBytesWithCompressionLevel(input.constData(), input.size(), 1.0f, out)) {
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("%1, Failed to gzip").arg(m_strLocalFilePath));
        return nullptr;
    }
    part->setTrueBytes(quint64(out.size()));
    part->setUploadData(out);
    return part;
}

void PrepareForUpload::compressWaitingParts() {
    for (;;) {
        Waiting job;
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // After a stop or a failure no waiting part would be sent.
            if (m_toCompress.empty() || m_bStop.load() || m_failedSeq != ~0ull) {
                // Parts are taken from the front in order, so those still waiting come after any
                // that failed.
                m_toCompress.clear();
                --m_compressing;
                if (m_threadEnded && m_compressing == 0) {
                    m_bFinish.store(true);
                    m_changed.notify_all();
                }
                return;
            }
            job = std::move(m_toCompress.front());
            m_toCompress.pop_front();
            wake = readerToWake();
        }
        if (wake) m_room.notify_one();
        // Compression runs without the lock, so the reader, the senders and other compressors go
        // on meanwhile.
        finishJob(job.seq, compress(std::move(job.part), job.input));
        m_buffers->give(std::move(job.input));
    }
}

// Puts finished parts back in order. If 5 is done before 4, it is kept in m_compressed and
// m_nextQueued stays 4; when 4 arrives, both are queued and m_nextQueued becomes 6.
void PrepareForUpload::finishJob(quint64 seq, std::shared_ptr<PrepareForUploadData> part) {
    std::unique_lock<std::mutex> lock(m_lock);
    const bool failed = !part;
    if (failed) {
        // Nothing from this part on is queued: the file would have a gap.
        fail(KespFileError);
        // The lowest failed number counts: if 6 fails and then 5, parts up to 4 may still be
        // queued.
        m_failedSeq = std::min(m_failedSeq, seq);
    } else {
        m_compressed.emplace(seq, std::move(part));
    }
    const quint64 queuedBefore = m_nextQueued;
    for (auto it = m_compressed.find(m_nextQueued); it != m_compressed.end() && m_nextQueued < m_failedSeq;
         it = m_compressed.find(m_nextQueued)) {
        m_uploadDataArray.push_back(std::move(it->second));
        m_compressed.erase(it);
        ++m_nextQueued;
    }
    if (m_nextQueued >= m_failedSeq) m_compressed.clear();
    if (m_threadEnded && m_compressing == 0) m_bFinish.store(true);
    // The senders wait for a queued part or the end; a part finished ahead
    // of an earlier one wakes nobody. They are woken after the lock is let
    // go, which they take first.
    const bool wakeSenders = failed || m_nextQueued != queuedBefore || m_bFinish.load();
    // Moving a part into the queue adds one there and takes one from the parts not queued yet, so
    // the window gains no room; only a failure can release the reader here.
    const bool wake = failed && readerToWake();
    lock.unlock();
    if (wakeSenders) m_changed.notify_all();
    if (wake) m_room.notify_one();
}

// Goes to the end of the queue without a sequence number, behind whatever is queued now, and
// counts in the reader's window like the others.
void PrepareForUpload::AddUploadData(std::shared_ptr<PrepareForUploadData> part) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_uploadDataArray.push_back(std::move(part));
    m_changed.notify_all();
}
