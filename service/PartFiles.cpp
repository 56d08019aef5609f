#include "PartFiles.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace velmora {

void PartFiles::open(const std::string& dataDir) {
    std::lock_guard lock(m_mutex);
    m_dir = (fs::path(dataDir) / "parts").string();
    std::error_code ec;
    fs::create_directories(m_dir, ec);
    m_ranges.clear();
}

bool PartFiles::validKey(std::string_view key) {
    if (key.empty() || key.size() > 200 || key == "." || key == "..") return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

std::string PartFiles::path(const std::string& key) const { return (fs::path(m_dir) / (key + ".part")).string(); }

bool PartFiles::write(const std::string& key, std::uint64_t offset, std::string_view bytes) {
    if (!validKey(key)) return false;
    const int fd = ::open(path(key).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok || bytes.empty()) return ok;

    std::lock_guard lock(m_mutex);
    Ranges& ranges = rangesLocked(key);
    ranges.emplace_back(offset, offset + bytes.size());
    std::sort(ranges.begin(), ranges.end());
    Ranges merged;
    for (const auto& r : ranges) {
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    ranges = std::move(merged);
    saveLocked(key, ranges);
    return true;
}

PartFiles::Ranges& PartFiles::rangesLocked(const std::string& key) const {
    auto it = m_ranges.find(key);
    if (it != m_ranges.end()) return it->second;
    Ranges ranges;
    std::ifstream in((fs::path(m_dir) / (key + ".cov")).string());
    std::uint64_t b = 0, e = 0;
    while (in >> b >> e)
        if (b < e) ranges.emplace_back(b, e);
    return m_ranges.emplace(key, std::move(ranges)).first->second;
}

void PartFiles::saveLocked(const std::string& key, const Ranges& ranges) const {
    const fs::path target = fs::path(m_dir) / (key + ".cov");
    const fs::path temp = fs::path(m_dir) / (key + ".cov.tmp");
    {
        std::ofstream out(temp.string(), std::ios::trunc);
        for (const auto& [b, e] : ranges) out << b << ' ' << e << '\n';
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> PartFiles::coverage(const std::string& key) const {
    if (!validKey(key)) return {};
    std::lock_guard lock(m_mutex);
    return rangesLocked(key);
}

std::uint64_t PartFiles::coveredBytes(const std::string& key) const {
    std::uint64_t n = 0;
    for (const auto& [b, e] : coverage(key)) n += e - b;
    return n;
}

bool PartFiles::complete(const std::string& key, std::uint64_t size) const {
    const auto ranges = coverage(key);
    if (size == 0) return true;
    return !ranges.empty() && ranges.front().first == 0 && ranges.front().second >= size;
}

void PartFiles::remove(const std::string& key) {
    if (!validKey(key)) return;
    std::lock_guard lock(m_mutex);
    m_ranges.erase(key);
    std::error_code ec;
    fs::remove(path(key), ec);
    fs::remove(fs::path(m_dir) / (key + ".cov"), ec);
}

void PartFiles::removeAll() {
    std::lock_guard lock(m_mutex);
    m_ranges.clear();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
    fs::create_directories(m_dir, ec);
}

}  // namespace velmora
