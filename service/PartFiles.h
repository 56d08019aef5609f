#pragma once
// Files being uploaded: "<data>/parts/<key>.part", written at any offset
// without the store's lock (parallel parts of one file write side by side),
// and the byte ranges each has received, kept beside it in "<key>.cov" so
// that they survive a restart.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

class PartFiles {
public:
    void open(const std::string& dataDir);
    // A key names one file being uploaded: letters, digits, "_", "-", "." only.
    static bool validKey(std::string_view key);

    // Writes the bytes at the offset and records them as received.
    bool write(const std::string& key, std::uint64_t offset, std::string_view bytes);
    // Received ranges [begin, end), merged and in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> coverage(const std::string& key) const;
    std::uint64_t coveredBytes(const std::string& key) const;
    // Whether every byte of [0, size) has been received.
    bool complete(const std::string& key, std::uint64_t size) const;
    std::string path(const std::string& key) const;
    void remove(const std::string& key);
    void removeAll();

private:
    using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    Ranges& rangesLocked(const std::string& key) const;  // loaded from the sidecar on first use
    void saveLocked(const std::string& key, const Ranges& ranges) const;

    std::string m_dir;
    mutable std::mutex m_mutex;  // guards the ranges only; bytes are written outside it
    mutable std::map<std::string, Ranges> m_ranges;
};

}  // namespace velmora
