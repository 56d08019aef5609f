#pragma once
// The emulator's clock for session time-outs, logon lock-outs, locks and the
// created time of copies: the system time plus an offset that tests move
// forward, so that an expiry (or a copy made hours later) can be shown
// without waiting for it.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace velmora {

class Clock {
public:
    // Seconds since 1970.
    std::int64_t now() const {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count() +
               m_offset.load();
    }
    void advance(std::int64_t seconds) { m_offset += seconds; }
    void resetOffset() { m_offset = 0; }
    std::int64_t offset() const { return m_offset.load(); }

private:
    std::atomic<std::int64_t> m_offset{0};
};

}  // namespace velmora
