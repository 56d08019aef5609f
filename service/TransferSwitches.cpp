/*
 * Holds the faults and modes that a test sets and hands them to requests as they come in.
 * takeDownloadPlan and takeForcedUpload read a switch and count it down in one step under m_mutex,
 * so two requests at once can't both spend the last use. For switches with a repeat count, 0 is
 * off, a positive count runs down and a negative one lasts until it is set again. The on/off modes
 * are read without being used up.
 */
#include "TransferSwitches.h"

#include "Controls.h"

namespace velmora {

void TransferSwitches::splitHeaderAt(std::int64_t bytes, int pauseMs, int times) {
    std::lock_guard lock(m_mutex);
    m_splitAt = bytes;
    m_splitPauseMs = pauseMs;
    // A negative offset turns the switch off, so its count goes too; 0 is a real offset and keeps
    // it.
    m_splitTimes = bytes < 0 ? 0 : times;
}

void TransferSwitches::setClamp(bool on) {
    std::lock_guard lock(m_mutex);
    m_clamp = on;
}

void TransferSwitches::shortenStreams(std::int64_t payloadBytes, int times) {
    std::lock_guard lock(m_mutex);
    m_shortAfter = payloadBytes;
    m_shortTimes = payloadBytes < 0 ? 0 : times;
}

void TransferSwitches::http500OnRequest(int n) {
    std::lock_guard lock(m_mutex);
    // Counts down to one single request, so there is no "until cleared" form: anything below 1 is
    // off.
    m_http500In = n > 0 ? n : 0;
}

void TransferSwitches::unreadableDownloads(int times, std::int64_t length) {
    std::lock_guard lock(m_mutex);
    m_unreadableTimes = times;
    m_unreadableLength = length;
}

DownloadPlan TransferSwitches::takeDownloadPlan() {
    std::lock_guard lock(m_mutex);
    DownloadPlan plan;
    plan.clamp = m_clamp;
    // Each switch is tested on its own, so one plan can carry several faults. A count of -1 passes
    // the test for nonzero but is not decremented.
    if (m_splitTimes != 0 && m_splitAt >= 0) {
        plan.splitHeaderAt = m_splitAt;
        plan.splitPauseMs = m_splitPauseMs;
        if (m_splitTimes > 0) --m_splitTimes;
    }
    if (m_shortTimes != 0 && m_shortAfter >= 0) {
        plan.shortAfter = m_shortAfter;
        if (m_shortTimes > 0) --m_shortTimes;
    }
    // Set to 3, the calls leave 2, 1 and 0, and just the third gets the 500; at 0 the block is
    // skipped.
    if (m_http500In > 0) plan.http500 = --m_http500In == 0;
    if (m_unreadableTimes != 0) {
        plan.unreadable = true;
        plan.unreadableLength = m_unreadableLength;
        if (m_unreadableTimes > 0) --m_unreadableTimes;
    }
    return plan;
}

void TransferSwitches::forceUploadReply(const std::string& page, ForcedUpload reply, int count) {
    std::lock_guard lock(m_mutex);
    if (count == 0)
        m_forced.erase(lowerAscii(page));
    else
        m_forced[lowerAscii(page)] = {reply, count};
}

std::optional<ForcedUpload> TransferSwitches::takeForcedUpload(const std::string& page) {
    std::lock_guard lock(m_mutex);
    auto it = m_forced.find(lowerAscii(page));
    if (it == m_forced.end()) return std::nullopt;
    // Copied before the erase below, which destroys the entry it comes from.
    const ForcedUpload reply = it->second.reply;
    if (it->second.count > 0 && --it->second.count == 0) m_forced.erase(it);
    return reply;
}

void TransferSwitches::setConflictMode(bool on) {
    std::lock_guard lock(m_mutex);
    m_conflict = on;
}

bool TransferSwitches::conflictMode() const {
    std::lock_guard lock(m_mutex);
    return m_conflict;
}

void TransferSwitches::setSameFileMode(bool on) {
    std::lock_guard lock(m_mutex);
    m_sameFile = on;
}

bool TransferSwitches::sameFileMode() const {
    std::lock_guard lock(m_mutex);
    return m_sameFile;
}

void TransferSwitches::setMagicCheck(bool on) {
    std::lock_guard lock(m_mutex);
    m_magicCheck = on;
}

bool TransferSwitches::magicCheck() const {
    std::lock_guard lock(m_mutex);
    return m_magicCheck;
}

void TransferSwitches::setKeepGzipParts(const std::string& dir) {
    std::lock_guard lock(m_mutex);
    m_keepGzipParts = dir;
}

std::string TransferSwitches::keepGzipParts() const {
    std::lock_guard lock(m_mutex);
    return m_keepGzipParts;
}

void TransferSwitches::reset() {
    std::lock_guard lock(m_mutex);
    // Offsets and lengths go back to -1, since 0 is a valid value for them.
    m_splitAt = -1;
    m_splitPauseMs = 0;
    m_splitTimes = 0;
    m_clamp = false;
    m_shortAfter = -1;
    m_shortTimes = 0;
    m_http500In = 0;
    m_unreadableTimes = 0;
    m_unreadableLength = -1;
    m_forced.clear();
    m_conflict = false;
    m_sameFile = false;
    m_magicCheck = true;
    m_keepGzipParts.clear();
}

}  // namespace velmora
