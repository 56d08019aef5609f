#pragma once
// The range pool of a ranged download (and the part pool of an upload): how
// many blocks run, the adaptive limit on how many may run, the first failure,
// and the contiguous prefix of an upload's accepted parts.
//
// The limit starts at 2. Each finished block adds a sample (its speed step's
// buffer size); every L samples (L the limit) their average A is compared
// with the last average: A at least three times the last (or no last yet)
// raises the limit by one up to 7, and a raise at 7 gives 6; an average of 0
// or less drops it to 2; so does any network retry (setCurrentAdjustCount(2)).
// With the speed steps off every sample is 131,072 and the limit stays 2.
//
// Counters and the limit are under one lock, the result under another.
#include <QList>
#include <QMap>
#include <QtGlobal>

#include <condition_variable>
#include <mutex>

inline constexpr quint64 LimitThreadCount = 2;
// Exported with their values; the raise rule above does not read them.
inline constexpr quint64 MaxLimitThreadCount = 6;
inline constexpr qint64 MaxLimitPercent = 150;
inline constexpr qint64 LowerLimitPecent = 10;  // spelling kept
inline constexpr quint64 MaxTransferThreadCount = 10;
inline constexpr qint64 downloadBuffer = 262144;

class ManageTransferThreadPool {
public:
    ManageTransferThreadPool() = default;
    ManageTransferThreadPool(const ManageTransferThreadPool&) = delete;
    ManageTransferThreadPool& operator=(const ManageTransferThreadPool&) = delete;

    void increaseRunningCount(quint64 n);
    // Nothing when the count is 0; never below 0.
    void decreaseRunningCount(quint64 n);
    quint64 getCurrentRunningCount();
    quint64 getAdjustRunningCount();
    // True when as many blocks run as the limit allows.
    bool reachMaxRunningCount();
    // Waits until a block may start (the count below the limit).
    void waitForRoom();
    // Waits until no block runs.
    void waitUntilNoneRunning();
    // A running block may go on with another part: no more blocks run than
    // the limit allows, itself counted (a lowered limit makes it give its
    // place up).
    bool mayGoOn();

    void setCurrentAdjustCount(quint64 n);
    // Adds one sample (see the class comment).
    void adjustThreadCount(qint64 sample);

    // Kept only while the stored result is 0: the first non-zero code stays.
    void setCurrentTransferRet(quint64 code);
    quint64 getCurrentTransferRet();

    // The contiguous prefix of accepted parts: starts at the resume offset;
    // getFinalOffset follows the parts that begin where it ends.
    void setCurrentOffset(qint64 offset);
    void addOffsetBuffer(qint64 offset, qint64 trueBytes);
    qint64 getFinalOffset();
    // The bytes of the part at the offset, or -1.
    qint64 findKey(qint64 offset);

    qint64 lastSpeed();

private:
    std::mutex m_countLock;  // runningCount, adjustRunCount, lastSpeed, bFirstTime, the samples
    std::condition_variable m_countChanged;
    bool m_bFirstTime = true;
    quint64 m_runningCount = 0;
    quint64 m_adjustRunCount = LimitThreadCount;
    std::mutex m_retLock;
    quint64 m_transferRet = 0;
    qint64 m_lastSpeed = 0;
    QList<qint64> m_averageSpeedArray;
    std::mutex m_offsetLock;
    qint64 m_resumeOffset = 0;
    QMap<qint64, qint64> m_offsetDict;
};
