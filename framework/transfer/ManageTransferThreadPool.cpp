/*
 * Keeps the shared state of a parallel transfer: how many parts run against an adjustable limit,
 * the first failure code, and how far finished parts reach without a gap. Speed samples move the
 * limit, and threads waiting for room are woken when the count falls or the limit changes. Counts,
 * result code and offsets each have their own lock, so these groups are not read as one consistent
 * snapshot.
 */
#include "ManageTransferThreadPool.h"

#include <cstdlib>

namespace {

// A raise goes one up while the limit is below this; a raise at it gives 6.
constexpr quint64 kRaiseCeiling = 7;

}  // namespace

void ManageTransferThreadPool::increaseRunningCount(quint64 n) {
    std::lock_guard<std::mutex> lock(m_countLock);
    m_runningCount += n;
}

void ManageTransferThreadPool::decreaseRunningCount(quint64 n) {
    {
        std::lock_guard<std::mutex> lock(m_countLock);
        if (m_runningCount == 0) return;
        // Clamped because the count is unsigned: taking 5 from 2 gives 0 instead of wrapping to a
        // huge value that would block every waiter.
        m_runningCount = n > m_runningCount ? 0 : m_runningCount - n;
    }
    m_countChanged.notify_all();
}

quint64 ManageTransferThreadPool::getCurrentRunningCount() {
    std::lock_guard<std::mutex> lock(m_countLock);
    return m_runningCount;
}

quint64 ManageTransferThreadPool::getAdjustRunningCount() {
    std::lock_guard<std::mutex> lock(m_countLock);
    return m_adjustRunCount;
}

bool ManageTransferThreadPool::reachMaxRunningCount() {
    std::lock_guard<std::mutex> lock(m_countLock);
    return m_runningCount >= m_adjustRunCount;
}

// Returning reserves nothing; the count rises only through increaseRunningCount.
void ManageTransferThreadPool::waitForRoom() {
    std::unique_lock<std::mutex> lock(m_countLock);
    m_countChanged.wait(lock, [this] { return m_runningCount < m_adjustRunCount; });
}

void ManageTransferThreadPool::waitUntilNoneRunning() {
    std::unique_lock<std::mutex> lock(m_countLock);
    m_countChanged.wait(lock, [this] { return m_runningCount == 0; });
}

bool ManageTransferThreadPool::mayGoOn() {
    std::lock_guard<std::mutex> lock(m_countLock);
    // Equality passes here, unlike in reachMaxRunningCount: with 4 running at a limit of 4 the
    // running parts go on but no new one has room. If the limit drops to 3, this turns false.
    return m_runningCount <= m_adjustRunCount;
}

void ManageTransferThreadPool::setCurrentAdjustCount(quint64 n) {
    {
        std::lock_guard<std::mutex> lock(m_countLock);
        m_adjustRunCount = n;
    }
    m_countChanged.notify_all();
}

void ManageTransferThreadPool::adjustThreadCount(qint64 sample) {
    // Waiters wait for the running count or the limit: a sample that leaves
    // the limit as it is wakes nobody (the road would wake for every second
    // part and sleep again).
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_countLock);
        const quint64 before = m_adjustRunCount;
        m_averageSpeedArray.append(sample);
        const qint64 n = m_averageSpeedArray.size();
        const qint64 limit = qint64(m_adjustRunCount);
        // Sums and averages in 64 bits: a sum of samples cannot overflow here.
        if (n < limit) {
            // The first short window only sets the speed to compare with. At a limit of 4, the
            // first sample becomes m_lastSpeed at once, and the next four form the first averaged
            // window.
            if (m_bFirstTime) {
                qint64 sum = 0;
                for (qint64 s : m_averageSpeedArray) sum += s;
                m_lastSpeed = sum / n;
                m_averageSpeedArray.clear();
                m_bFirstTime = false;
            }
            return;
        }
        qint64 sum = 0;
        // Takes the newest samples only, since a limit lowered meanwhile can leave more than
        // needed: five samples at a limit of 3 average the last three.
        for (qint64 i = n - limit; i < n; ++i) sum += m_averageSpeedArray[i];
        const qint64 average = limit > 0 ? sum / limit : 0;
        m_averageSpeedArray.clear();
        const qint64 last = m_lastSpeed;
        bool raise = false;
        // Without an earlier speed there is nothing to divide by, so the limit is raised.
        if (last == 0) {
            raise = true;
        } else if (average >= last) {
            raise = (average - last) / last * 100 >= MaxLimitPercent;
        } else if (std::llabs(average - last) / last * 100 >= LowerLimitPecent) {
            m_adjustRunCount = LimitThreadCount;
        }
        if (raise) m_adjustRunCount = m_adjustRunCount < kRaiseCeiling ? m_adjustRunCount + 1 : MaxLimitThreadCount;
        m_lastSpeed = average;
        changed = m_adjustRunCount != before;
    }
    if (changed) m_countChanged.notify_all();
}

qint64 ManageTransferThreadPool::lastSpeed() {
    std::lock_guard<std::mutex> lock(m_countLock);
    return m_lastSpeed;
}

void ManageTransferThreadPool::setCurrentTransferRet(quint64 code) {
    std::lock_guard<std::mutex> lock(m_retLock);
    // The first non-zero code stays: 4 followed by 6 leaves 4, and passing 0 does not reset it.
    if (m_transferRet == 0) m_transferRet = code;
}

quint64 ManageTransferThreadPool::getCurrentTransferRet() {
    std::lock_guard<std::mutex> lock(m_retLock);
    return m_transferRet;
}

void ManageTransferThreadPool::setCurrentOffset(qint64 offset) {
    std::lock_guard<std::mutex> lock(m_offsetLock);
    m_resumeOffset = offset;
}

void ManageTransferThreadPool::addOffsetBuffer(qint64 offset, qint64 trueBytes) {
    std::lock_guard<std::mutex> lock(m_offsetLock);
    m_offsetDict.insert(offset, trueBytes);
}

qint64 ManageTransferThreadPool::getFinalOffset() {
    std::lock_guard<std::mutex> lock(m_offsetLock);
    // Follows parts that join end to end. From offset 0, with 100 bytes at 0, 50 at 100 and 50 at
    // 200, it stops at 150 because nothing starts there. The reached offset is kept, so a later
    // call continues from it once the gap is filled. A length of zero or less also stops the walk,
    // which would otherwise loop forever on zero.
    for (auto it = m_offsetDict.constFind(m_resumeOffset); it != m_offsetDict.constEnd() && it.value() > 0;
         it = m_offsetDict.constFind(m_resumeOffset))
        m_resumeOffset += it.value();
    return m_resumeOffset;
}

qint64 ManageTransferThreadPool::findKey(qint64 offset) {
    std::lock_guard<std::mutex> lock(m_offsetLock);
    // -1 means no entry for this offset, which differs from a recorded length of 0.
    return m_offsetDict.value(offset, -1);
}
