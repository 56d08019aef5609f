/*
 * Puts pieces of a ranged download, arriving in any order from several threads, into a partial
 * file in offset order. insertWriteData trims and stores them in a map sorted by server offset;
 * writeNext takes out the piece at nextKey(), writes it without the lock and moves the offset on.
 * Both writerLoop and saveDataToFile take their turns through writeNext. One mutex guards the
 * shared state and one condition variable serves the writer, inserts held back for room, the
 * producer and whoever waits for the end, so each waiter tests its own condition again. Path,
 * offset and encrypt flag are to be set before startWriteThread, and waitingThreadFinished ends
 * the run.
 */
#include "WriteFileForDownload.h"

#include "PartLedger.h"

#include "CLimitTransferSpeed.h"
#include "FileHandle.h"
#include "PieceBufferPool.h"
#include "ProgressCallback.h"
#include "ResumeTransferMan.h"
#include "TransferLog.h"

#include <ManageDebugLog.h>
#include <ResultCode.h>

#include <Dispatch.h>

#include <cstring>

WriteFileForDownload::WriteFileForDownload(qint64 cacheLimit)
    : m_checkSpeed(std::make_unique<CLimitTransferSpeed>()),
      m_downloadStartTime(CLimitTransferSpeed::now()),
      m_cacheLimit(cacheLimit) {
    PieceBufferPool::writerStarted();
}

WriteFileForDownload::~WriteFileForDownload() {
    // The writer task holds a bare this pointer, so the members must outlive it: cancel first,
    // then wait until the loop has reported its end. Pieces still in the map are recycled
    // unwritten.
    std::unique_lock<std::mutex> lock(m_lock);
    m_bCancel = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_threadRunning; });
    dropAll();
    lock.unlock();
    PieceBufferPool::writerEnded();
}

qint64 WriteFileForDownload::nextKey() const { return m_currentFileOffset + (m_bEncryptFile ? kEncryptHeaderSize : 0); }

bool WriteFileForDownload::openFile() {
    const QString part = ResumeTransferMan::DownloadPartOf(m_localPath);
    m_fileHandle = FileHandle::fileHandleCreatingAtPath(part);
    if (!m_fileHandle) {
        ManageDebugLog::shareManageDebugLog().AddLog(QStringLiteral("WriteFileForDownload: cannot open %1: %2")
                                                         .arg(part, QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    // Only into the program's own partial file: one saved at its name since
    // the download made it is the user's.
    if (!PartLedger::HoldsOpenFile(part, m_fileHandle->descriptor())) {
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("WriteFileForDownload: %1 is not the partial file the download made").arg(part));
        m_fileHandle.reset();
        return false;
    }
    // The seek takes the local position, without the 128 added by nextKey(): with 1000 bytes
    // stored of an encrypted file, the next byte goes to local offset 1000 and the next key is
    // 1128.
    m_fileHandle->seekToFileOffset(quint64(m_currentFileOffset));
    return true;
}

// Takes the lock itself, so it must be called without it. The handle is moved out first, which
// makes later writeNext calls answer false, and the closing itself holds up no other thread.
void WriteFileForDownload::closeFile() {
    std::shared_ptr<FileHandle> handle;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        handle = std::move(m_fileHandle);
    }
    if (handle) handle->closeFile();
}

// The file is opened on the caller's thread, so a failure is known from the return value. A second
// call while the writer runs changes nothing, and a recorded failure rules out another start. A
// cancel flag still set makes the new loop end at once.
bool WriteFileForDownload::startWriteThread() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_threadRunning) return true;
        if (m_failure) return false;
        if (!openFile()) {
            m_failure = KespFileError;
            m_bCancel = true;
            dropAll();
            m_changed.notify_all();
            return false;
        }
        // Set before the task is queued: a destructor or waitingThreadFinished that comes before
        // the task begins must already wait for it.
        m_threadRunning = true;
    }
    vlm::dispatch::async([this] { writerLoop(); });
    return true;
}

void WriteFileForDownload::writerLoop() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_bCancel) {
        if (writeNext(lock)) continue;
        if (m_failure) break;
        if (m_bFinished && m_claimedEnd == nextKey() && !m_downloadBufferInfoDict.empty()) {
            // The next piece will not come: what lies behind the gap is dropped.
            dropAll();
            m_changed.notify_all();
        }
        if (m_bCancel) break;
        // No wakeup is lost, as the lock is held from the failed look at the map until the wait
        // releases it. The wait has no condition of its own because the loop tests everything
        // again.
        m_changed.wait(lock);
    }
    // closeFile locks the same non-recursive mutex, so it has to be released here. m_threadRunning
    // turns false only after the close, which lets its waiters rely on the file being closed.
    lock.unlock();
    closeFile();
    lock.lock();
    m_threadRunning = false;
    m_changed.notify_all();
}

bool WriteFileForDownload::writeNext(std::unique_lock<std::mutex>& lock) {
    if (m_failure || !m_fileHandle || m_claimedEnd > nextKey()) return false;  // another turn is writing
    const auto found = m_downloadBufferInfoDict.find(nextKey());
    if (found == m_downloadBufferInfoDict.end()) return false;
    DownloadBufferInfo piece = std::move(found->second);
    m_downloadBufferInfoDict.erase(found);
    const qint64 oldOffset = m_currentFileOffset;
    // The claim is made before the lock is released. It keeps a second turn from starting and
    // makes insertWriteData treat these bytes as written: with next key 1000 and a piece of 500
    // the claim ends at 1500, and an insert of 600 bytes at 1200 keeps only the 300 from 1500 on.
    m_claimedEnd = nextKey() + piece.downloadSize;
    // A reference of its own keeps the handle object alive during the unlocked write, even if
    // closeFile empties the member meanwhile.
    const std::shared_ptr<FileHandle> handle = m_fileHandle;

    lock.unlock();
    const bool written = handle->writeData(piece.downloadBuffer.constData(), piece.downloadSize);
    const int error = handle->lastError();
    PieceBufferPool::recycle(std::move(piece.downloadBuffer));
    lock.lock();

    // Subtracted only after the write, so bytes on their way to the disk still count against both
    // limits.
    m_limitMaxCacheSize -= piece.downloadSize;
    if (!written) {
        // Withdraws the claim. m_currentFileOffset has not moved, so it still gives the end of the
        // last piece written whole.
        m_claimedEnd = nextKey();
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("WriteFileForDownload: write at %1 of %2 bytes failed: %3")
                .arg(oldOffset)
                .arg(piece.downloadSize)
                .arg(QString::fromLocal8Bit(strerror(error))));
        fail(KespFileError);
        return false;
    }
    m_currentFileOffset += piece.downloadSize;
    m_claimedEnd = nextKey();
    qCDebug(lcTransfer) << "saveDataToFile threadID:" << piece.threadID << "offset:" << oldOffset << "->"
                        << m_currentFileOffset << "size:" << piece.downloadSize;
    // Wakes inserts and producers waiting for room as well as waitingThreadFinished, not just the
    // writer.
    m_changed.notify_all();
    return true;
}

bool WriteFileForDownload::saveDataToFile() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (writeNext(lock)) return true;
    // An equal claim and key mean that no write is under way. dropAll sets the count to zero, and
    // a piece in flight would afterwards be subtracted from it and make it negative.
    if (m_bFinished && m_claimedEnd == nextKey() && !m_downloadBufferInfoDict.empty()) {
        dropAll();
        m_changed.notify_all();
    }
    return false;
}

void WriteFileForDownload::dropAll() {
    for (auto& entry : m_downloadBufferInfoDict) PieceBufferPool::recycle(std::move(entry.second.downloadBuffer));
    m_downloadBufferInfoDict.clear();
    m_limitMaxCacheSize = 0;
}

// The first code is kept. As m_failure is never reset, clearing the cancel flag later does not
// bring the writer back.
void WriteFileForDownload::fail(quint64 code) {
    if (!m_failure) m_failure = code;
    m_bCancel = true;
    dropAll();
    m_changed.notify_all();
}

bool WriteFileForDownload::mustWaitForRoom(qint64 offset, qint64 size) const {
    if (m_aheadLimit <= 0 || m_stoppedRanges > 0 || m_bFinished || m_failure || m_bCancel) return false;
    // The piece the writer needs next (or one covering it) never waits.
    if (offset <= qMax(m_claimedEnd, nextKey())) return false;
    // A piece about to be replaced gives its room back. With a limit of 100 and 80 buffered, a new
    // piece of 30 waits (110), but one replacing a piece of 20 goes in (90).
    const auto same = m_downloadBufferInfoDict.find(offset);
    const qint64 replaced = same == m_downloadBufferInfoDict.end() ? 0 : qMax<qint64>(0, same->second.downloadSize);
    return m_limitMaxCacheSize - replaced + size > m_aheadLimit;
}

bool WriteFileForDownload::insertWriteData(qint64 offset, QByteArray&& data, qint64 size, qint64 threadID) {
    // The size is held between 0 and the bytes really present, so the count matches the buffer; a
    // negative size becomes 0 and the call answers true without queuing.
    size = qBound<qint64>(0, size, data.size());
    if (data.size() > size) data.truncate(size);
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_failure || m_bCancel) return false;
    if (size == 0) return true;
    if (mustWaitForRoom(offset, size)) {
        m_changed.wait(lock, [&] { return !mustWaitForRoom(offset, size); });
        if (m_failure || m_bCancel) return false;
    }
    // A piece behind the writer (its range fetched again after the bytes were
    // written): only what lies beyond the written part is kept.
    const qint64 behind = qMax(m_claimedEnd, nextKey());
    if (offset < behind) {
        if (offset + size <= behind) {
            qCDebug(lcTransfer) << "insertWriteData threadID:" << threadID << "offset:" << offset
                                << "behind the writer, dropped";
            return true;
        }
        data.remove(0, behind - offset);
        size -= behind - offset;
        offset = behind;
    }
    // A new entry starts with downloadSize -1 and stored sizes are above 0, so a positive size
    // here means an earlier piece with the same key.
    DownloadBufferInfo& entry = m_downloadBufferInfoDict[offset];
    if (entry.downloadSize > 0) {
        // A retried range replaces the piece: its count goes with it.
        m_limitMaxCacheSize -= entry.downloadSize;
        PieceBufferPool::recycle(std::move(entry.downloadBuffer));
    }
    entry.path = m_localPath;
    entry.offset = offset;
    entry.downloadSize = size;
    entry.downloadBuffer = std::move(data);
    entry.threadID = threadID;
    m_limitMaxCacheSize += size;
    m_peakBuffered = qMax(m_peakBuffered, m_limitMaxCacheSize);
    qCDebug(lcTransfer) << "insertWriteData threadID:" << threadID << "offset:" << offset << "size:" << size;
    // Only the piece at the next key can get a sleeping writer going. A piece that follows the one
    // being written needs no wakeup, since the writer looks at the map again after each write.
    if (offset == nextKey()) m_changed.notify_all();
    return true;
}

bool WriteFileForDownload::isReachLimitCacheSize() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_limitMaxCacheSize > m_cacheLimit - 1;
}

bool WriteFileForDownload::waitForCacheRoom(qint64 nextBytes) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] {
        if (m_failure || m_bCancel) return true;
        if (m_limitMaxCacheSize > m_cacheLimit - 1) return false;
        // An empty buffer lets a range of any size start, otherwise one larger than the limit
        // would wait forever. With a limit of 100, 60 buffered and 50 more must wait, while 0
        // buffered and 150 may go.
        return m_aheadLimit <= 0 || m_limitMaxCacheSize == 0 || m_limitMaxCacheSize + nextBytes <= m_aheadLimit;
    });
    return !m_failure && !m_bCancel;
}

void WriteFileForDownload::setAheadLimit(qint64 bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_aheadLimit = bytes;
    m_changed.notify_all();
}

void WriteFileForDownload::rangeStopped() {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_stoppedRanges;
    // Inserts held back for room must look again: while a range is stopped, mustWaitForRoom lets
    // them all in.
    m_changed.notify_all();
}

// Needs no wakeup, because a lower count can only make inserts wait, not release them.
void WriteFileForDownload::rangeGoesOn() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stoppedRanges > 0) --m_stoppedRanges;
}

qint64 WriteFileForDownload::peakBufferedAmount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_peakBuffered;
}

qint64 WriteFileForDownload::getDownloadBufferInfoDictCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return qint64(m_downloadBufferInfoDict.size());
}

qint64 WriteFileForDownload::getLimitMaxCacheSize() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_limitMaxCacheSize;
}

qint64 WriteFileForDownload::getDownloadSpeed() { return m_checkSpeed->llDownloadBuf(); }

void WriteFileForDownload::saveEncryptFlag(bool encrypted) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bEncryptFile = encrypted;
    // The flag moves nextKey() by 128 and the claim must follow. Left at 128 after the flag is
    // cleared at offset 0, it would look like a write under way and writeNext would refuse every
    // turn.
    m_claimedEnd = nextKey();
}

bool WriteFileForDownload::isEncrypt() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bEncryptFile;
}

// Takes a local file position, not a server offset. Before the file is open only the number is
// kept, and openFile seeks to it.
void WriteFileForDownload::setCurrentOffset(qint64 offset) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_currentFileOffset = offset;
    m_claimedEnd = nextKey();
    if (m_fileHandle) m_fileHandle->seekToFileOffset(quint64(offset));
}

qint64 WriteFileForDownload::getCurrentOffset() {
    std::lock_guard<std::mutex> lock(m_lock);
    qCDebug(lcTransfer) << "getCurrentOffset:" << m_currentFileOffset;
    return m_currentFileOffset;
}

void WriteFileForDownload::setCurrentLocalPath(const QString& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_localPath = path;
}

void WriteFileForDownload::setPrgbar(std::shared_ptr<TrueProgressCallback> progress) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_progress = std::move(progress);
}

void WriteFileForDownload::setCancelThread(bool cancel) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bCancel = cancel;
    m_changed.notify_all();
}

bool WriteFileForDownload::isCancelThread() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bCancel;
}

quint64 WriteFileForDownload::failureCode() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_failure;
}

void WriteFileForDownload::waitingThreadFinished() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_bFinished = true;
    m_changed.notify_all();
    if (m_threadRunning)
        m_changed.wait(lock, [this] {
            // An empty map is not enough: the last piece leaves it before it is written, so the
            // claim must have come back to the next key too.
            return (m_downloadBufferInfoDict.empty() && m_claimedEnd == nextKey()) || m_failure || !m_threadRunning;
        });
    else
        dropAll();
    // Cancelling only after the first wait lets the buffered pieces reach the file; writerLoop
    // leaves as soon as it sees the flag.
    m_bCancel = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_threadRunning; });
}

qint64 WriteFileForDownload::getResumeBufferOffset(qint64 threadID, qint64 start, qint64 end) {
    std::lock_guard<std::mutex> lock(m_lock);
    qint64 largest = -1;
    // Keys ascend, so the last match is the largest. The answer is where that piece begins, not
    // where it ends: it is fetched again and insertWriteData replaces the buffered copy.
    for (auto it = m_downloadBufferInfoDict.lower_bound(start);
         it != m_downloadBufferInfoDict.end() && it->first <= end; ++it)
        if (it->second.threadID == threadID) largest = it->first;
    if (largest >= 0) return largest;
    // For a range from 1000 to 2000 with nothing buffered, a written prefix of 1500 answers 1500,
    // one of 2500 answers 2000, and one of 500 answers -1.
    const qint64 written = nextKey();  // the written prefix, in server offsets
    if (start <= written && written >= end) return end;
    if (start <= written && written <= end) return written;
    return -1;
}
