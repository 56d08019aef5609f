/*
 * Gives the current time from the system clock, or from a replacement function kept in one
 * mutex-guarded static that both time functions read.
 */
#include "sync/SyncClock.h"

#include <mutex>

namespace foldersync::SyncClock {

namespace {
std::mutex g_mutex;
// Callers hold g_mutex while they use the returned reference.
std::function<QDateTime()>& testClock() {
    static std::function<QDateTime()> clock;
    return clock;
}

// A copy of the test's clock (empty without one).
std::function<QDateTime()> testClockNow() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return testClock();
}
}  // namespace

QDateTime now() {
    // The copy is called after the lock is released, so a clock may itself call setForTesting.
    const std::function<QDateTime()> clock = testClockNow();
    return clock ? clock() : QDateTime::currentDateTime();
}

qint64 nowMSecs() {
    const std::function<QDateTime()> clock = testClockNow();
    return clock ? clock().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

void setForTesting(std::function<QDateTime()> clock) {
    std::lock_guard<std::mutex> guard(g_mutex);
    testClock() = std::move(clock);
}

}  // namespace foldersync::SyncClock
