/*
 * Keeps the request log, the breaches, the injected faults and the switches that tests set while
 * requests are being served. One mutex guards all of it, and readers get copies, so no caller
 * holds a reference into the shared state. The dispatcher logs a request first, then enters it in
 * the per-page count, takes its fault plan, and leaves the count when the reply is handed back.
 * The log's sequence number links a later addViolation() to its request.
 */
#include "Controls.h"

#include <algorithm>

namespace velmora {

// Changes only the bytes A to Z, whatever the locale, so UTF-8 sequences in item paths stay intact
// when used as keys.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Numbers start at 1 and go on through clearRequests() and reset(), so an old number cannot match
// a newer entry.
std::uint64_t Controls::logRequest(LoggedRequest entry) {
    std::lock_guard lock(m_mutex);
    const std::uint64_t seq = entry.seq = ++m_seq;
    if (entry.body.size() > kMaxLoggedBody) {
        entry.body.resize(kMaxLoggedBody);
        entry.body.shrink_to_fit();
    }
    // Must come before the entry is moved into the log. Once the list is full, further breaches
    // are kept only with their entry.
    for (const std::string& reason : entry.violations)
        if (m_violations.size() < kMaxViolations) m_violations.push_back({entry.seq, entry.method, entry.path, reason});
    m_log.push_back(std::move(entry));
    while (m_log.size() > kMaxLogEntries) m_log.pop_front();
    m_logged.notify_all();
    return seq;
}

// Has no time limit: the caller blocks until enough matching entries are in the log at once.
// Entries trimmed or cleared no longer count.
void Controls::waitForRequests(const std::string& page, std::size_t count) const {
    const std::string key = lowerAscii(page);
    std::unique_lock lock(m_mutex);
    m_logged.wait(lock, [&] {
        return std::size_t(std::count_if(m_log.begin(), m_log.end(),
                                         [&](const LoggedRequest& r) { return lowerAscii(r.path) == key; })) >= count;
    });
}

void Controls::addViolation(std::uint64_t seq, const std::string& method, const std::string& path,
                            const std::string& reason) {
    std::lock_guard lock(m_mutex);
    if (m_violations.size() < kMaxViolations) m_violations.push_back({seq, method, path, reason});
    // Searched from the newest entry, as the request was usually logged a moment ago. If it has
    // already left the log, the breach stays in the violations list alone.
    for (auto it = m_log.rbegin(); it != m_log.rend(); ++it)
        if (it->seq == seq) {
            it->violations.push_back(reason);
            break;
        }
}

std::vector<Violation> Controls::violations() const {
    std::lock_guard lock(m_mutex);
    return m_violations;
}

std::vector<LoggedRequest> Controls::requests() const {
    std::lock_guard lock(m_mutex);
    return {m_log.begin(), m_log.end()};
}

void Controls::clearRequests() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
    m_violations.clear();
    // Entries are kept because requests still in flight will call leaveRequest() later. With 2
    // being served and a peak of 5, the peak restarts at 2.
    for (auto& [page, c] : m_concurrency) c.peak = c.now;
}

void Controls::enterRequest(const std::string& page) {
    std::lock_guard lock(m_mutex);
    Concurrency& c = m_concurrency[lowerAscii(page)];
    ++c.now;
    c.peak = std::max(c.peak, c.now);
}

void Controls::leaveRequest(const std::string& page) {
    std::lock_guard lock(m_mutex);
    Concurrency& c = m_concurrency[lowerAscii(page)];
    if (c.now > 0) --c.now;
}

int Controls::peakConcurrent(const std::string& page) const {
    std::lock_guard lock(m_mutex);
    // Uses find() rather than [], so asking about a page never seen adds no entry.
    const auto it = m_concurrency.find(lowerAscii(page));
    return it == m_concurrency.end() ? 0 : it->second.peak;
}

void Controls::setFault(const std::string& page, const PageFault& fault) {
    std::lock_guard lock(m_mutex);
    m_faults[lowerAscii(page)] = fault;
}

void Controls::setFault(const std::string& page, const std::string& path, const PageFault& fault) {
    std::lock_guard lock(m_mutex);
    m_pathFaults[{lowerAscii(page), lowerAscii(path)}] = fault;
}

void Controls::clearFault(const std::string& page) {
    std::lock_guard lock(m_mutex);
    const std::string key = lowerAscii(page);
    m_faults.erase(key);
    for (auto it = m_pathFaults.begin(); it != m_pathFaults.end();)
        it = it->first.first == key ? m_pathFaults.erase(it) : std::next(it);
}

void Controls::clearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
    m_pathFaults.clear();
}

// Merges up to three faults in order of precedence: the item's, the page's, then "*". Each one
// with uses left is counted down, even if a stronger one supplied all its fields. For example, a
// page delay of 100 with times 1 over a "*" delay of 50 with times -1 gives 100 for the first
// request and 50 after it.
FaultPlan Controls::takePlan(const std::string& page, const std::string& itemPath) {
    std::lock_guard lock(m_mutex);
    FaultPlan plan;
    // These point into the maps, so that the countdowns below change the stored faults; they are
    // valid only while the lock is held.
    PageFault* found[3] = {nullptr, nullptr, nullptr};
    if (!itemPath.empty()) {
        auto it = m_pathFaults.find({lowerAscii(page), lowerAscii(itemPath)});
        if (it != m_pathFaults.end()) found[0] = &it->second;
    }
    const std::string keys[] = {lowerAscii(page), std::string("*")};
    for (int k = 0; k < 2; ++k) {
        auto it = m_faults.find(keys[k]);
        if (it != m_faults.end()) found[k + 1] = &it->second;
    }
    for (PageFault* fault : found) {
        if (!fault) continue;
        PageFault& f = *fault;
        // A used-up fault stays in its map but does nothing until it is set again or cleared.
        if (f.times == 0) continue;
        // A page's own fault wins over the one for every page, field by field.
        if (!plan.delayMs) plan.delayMs = f.delayMs;
        // Flags add up: a stronger fault cannot switch off one that a weaker fault sets.
        plan.http500 = plan.http500 || f.http500;
        plan.http500WithStatusZero = plan.http500WithStatusZero || f.http500WithStatusZero;
        plan.errorPageRedirect = plan.errorPageRedirect || f.errorPageRedirect;
        // The counter drops only when this fault's status is the one taken; a negative count never
        // runs out. With the defaults (count 1, times -1), the first request gets the status and
        // later ones only the other fields.
        if (!plan.forcedStatus && f.forcedStatus && f.forcedStatusCount != 0) {
            plan.forcedStatus = f.forcedStatus;
            if (f.forcedStatusCount > 0) --f.forcedStatusCount;
        }
        if (plan.statusText.empty()) plan.statusText = f.statusText;
        // Tested against below zero because 0 is a real setting: cut before the first body byte.
        if (plan.cutAfterBytes < 0) plan.cutAfterBytes = f.cutAfterBytes;
        if (!plan.bytesPerSecond) plan.bytesPerSecond = f.bytesPerSecond;
        if (f.times > 0) --f.times;
    }
    return plan;
}

void Controls::setCompressAll(bool on) {
    std::lock_guard lock(m_mutex);
    m_compressAll = on;
}

bool Controls::compressAll() const {
    std::lock_guard lock(m_mutex);
    return m_compressAll;
}

void Controls::setGzipCompression(bool on) {
    std::lock_guard lock(m_mutex);
    m_gzip = on;
}

bool Controls::gzipCompression() const {
    std::lock_guard lock(m_mutex);
    return m_gzip;
}

void Controls::overrideSetting(const std::string& key, const std::string& value) {
    std::lock_guard lock(m_mutex);
    m_settings[key] = value;
}

void Controls::clearSettingOverrides() {
    std::lock_guard lock(m_mutex);
    m_settings.clear();
}

std::map<std::string, std::string> Controls::settingOverrides() const {
    std::lock_guard lock(m_mutex);
    return m_settings;
}

void Controls::setBodyDigests(bool on) {
    std::lock_guard lock(m_mutex);
    m_bodyDigests = on;
}

bool Controls::bodyDigests() const {
    std::lock_guard lock(m_mutex);
    return m_bodyDigests;
}

void Controls::setListingExtraKeys(bool on) {
    std::lock_guard lock(m_mutex);
    m_listingExtraKeys = on;
}

bool Controls::listingExtraKeys() const {
    std::lock_guard lock(m_mutex);
    return m_listingExtraKeys;
}

void Controls::expireSessionAfter(const std::string& sessionId, int requests, bool renewable) {
    std::lock_guard lock(m_mutex);
    // A new call for the same session replaces its countdown, and a negative number acts as 0,
    // expiring the session at its next use.
    m_countdowns[sessionId] = {std::max(0, requests), renewable};
}

// Set to 2, the first two calls return false and bring the count to 0; the third returns true.
// *renewable is written only then, so the caller's own default stands otherwise.
bool Controls::takeSessionUse(const std::string& sessionId, bool* renewable) {
    std::lock_guard lock(m_mutex);
    auto it = m_countdowns.find(sessionId);
    if (it == m_countdowns.end()) return false;
    if (it->second.left > 0) {
        --it->second.left;
        return false;
    }
    if (renewable) *renewable = it->second.renewable;
    // Removed so that the expiry fires once; a session made live again under the same id is not
    // expired a second time.
    m_countdowns.erase(it);
    return true;
}

void Controls::setAccountOverride(std::uint64_t userId, const AccountOverride& value) {
    std::lock_guard lock(m_mutex);
    m_accounts[userId] = value;
}

std::optional<AccountOverride> Controls::accountOverride(std::uint64_t userId) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_accounts.find(userId);
    if (it == m_accounts.end()) return std::nullopt;
    return it->second;
}

// Digests go back to on, their default, while the other switches go off. Sequence numbers and the
// counts of requests in flight are kept, since those requests have yet to finish.
void Controls::reset() {
    std::lock_guard lock(m_mutex);
    m_accounts.clear();
    m_log.clear();
    m_violations.clear();
    m_countdowns.clear();
    m_listingExtraKeys = false;
    m_bodyDigests = true;
    m_faults.clear();
    m_pathFaults.clear();
    m_compressAll = false;
    m_gzip = false;
    m_settings.clear();
    for (auto& [page, c] : m_concurrency) c.peak = c.now;
}

}  // namespace velmora
