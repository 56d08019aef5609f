#include "Controls.h"

#include <algorithm>

namespace velmora {

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

void Controls::logRequest(LoggedRequest entry) {
    std::lock_guard lock(m_mutex);
    entry.seq = ++m_seq;
    if (entry.body.size() > kMaxLoggedBody) entry.body.resize(kMaxLoggedBody);
    m_log.push_back(std::move(entry));
    while (m_log.size() > kMaxLogEntries) m_log.pop_front();
}

std::vector<LoggedRequest> Controls::requests() const {
    std::lock_guard lock(m_mutex);
    return {m_log.begin(), m_log.end()};
}

void Controls::clearRequests() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

void Controls::setFault(const std::string& page, const PageFault& fault) {
    std::lock_guard lock(m_mutex);
    m_faults[lowerAscii(page)] = fault;
}

void Controls::clearFault(const std::string& page) {
    std::lock_guard lock(m_mutex);
    m_faults.erase(lowerAscii(page));
}

void Controls::clearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

FaultPlan Controls::takePlan(const std::string& page) {
    std::lock_guard lock(m_mutex);
    FaultPlan plan;
    const std::string keys[] = {lowerAscii(page), std::string("*")};
    for (const std::string& key : keys) {
        auto it = m_faults.find(key);
        if (it == m_faults.end()) continue;
        PageFault& f = it->second;
        if (f.times == 0) continue;
        // A page's own fault wins over the one for every page, field by field.
        if (!plan.delayMs) plan.delayMs = f.delayMs;
        plan.http500 = plan.http500 || f.http500;
        plan.errorPageRedirect = plan.errorPageRedirect || f.errorPageRedirect;
        if (!plan.forcedStatus && f.forcedStatus && f.forcedStatusCount != 0) {
            plan.forcedStatus = f.forcedStatus;
            if (f.forcedStatusCount > 0) --f.forcedStatusCount;
        }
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

void Controls::reset() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
    m_faults.clear();
    m_compressAll = false;
    m_gzip = false;
    m_settings.clear();
}

}  // namespace velmora
