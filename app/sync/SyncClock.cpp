#include "sync/SyncClock.h"

#include <mutex>

namespace foldersync::SyncClock {

namespace {
std::mutex g_mutex;
std::function<QDateTime()>& testClock() {
    static std::function<QDateTime()> clock;
    return clock;
}
}  // namespace

QDateTime now() {
    std::function<QDateTime()> clock;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        clock = testClock();
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

void setForTesting(std::function<QDateTime()> clock) {
    std::lock_guard<std::mutex> guard(g_mutex);
    testClock() = std::move(clock);
}

}  // namespace foldersync::SyncClock
