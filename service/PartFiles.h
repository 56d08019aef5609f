#pragma once
// Files being uploaded: "<data>/parts/<key>.part", written at any offset
// without the store's lock (parallel parts of one file take turns on a lock
// of that file only),
// and what is known of each, kept beside it in "<key>.cov" so that it
// survives a restart: the size the file will have, the last magic code
// received, and the byte ranges received. The record is appended to (one
// line per write) and compacted when it is read back.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

    // Begins a file of `size` bytes, or begins it again: an empty ".part",
    // nothing received, no magic code.
    bool start(const std::string& key, std::uint64_t size);
    // Whether the ".part" exists on disk.
    bool exists(const std::string& key) const;
    // The size given to start(), when there was one.
    std::optional<std::uint64_t> declaredSize(const std::string& key) const;

    // Writes the bytes at the offset and records them as received. Without
    // `create` a file that was not started (or was removed) is not made
    // again. On failure `error` gets the errno (ENOSPC, ENOENT, ...).
    bool write(const std::string& key, std::uint64_t offset, std::string_view bytes, bool create = true,
               int* error = nullptr);
    void setMagic(const std::string& key, const std::string& magic);
    std::string magic(const std::string& key) const;

    // Received ranges [begin, end), merged and in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> coverage(const std::string& key) const;
    std::uint64_t coveredBytes(const std::string& key) const;
    // The end of the furthest range received: the ".part"'s length.
    std::uint64_t extent(const std::string& key) const;
    // Whether every byte of [0, size) has been received.
    bool complete(const std::string& key, std::uint64_t size) const;
    std::string path(const std::string& key) const;

    // The one request that finishes a file claims it; false when another has.
    bool claim(const std::string& key);
    void release(const std::string& key);
    // Moves the ".part" to `destination` (same file system) and forgets the key.
    bool commit(const std::string& key, const std::string& destination);

    void remove(const std::string& key);
    void removeAll();

private:
    using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    struct Entry {
        Ranges ranges;
        std::optional<std::uint64_t> size;
        std::string magic;
        bool claimed = false;
    };
    Entry& entryLocked(const std::string& key) const;  // read from the record on first use
    void appendLocked(const std::string& key, const std::string& line) const;
    void rewriteLocked(const std::string& key, const Entry& entry) const;
    std::string recordPath(const std::string& key) const;

    // The lock the writers of one file take in turn. The kernel lets one write
    // into a file at a time anyway; waiting here sleeps, where waiting for the
    // file's own lock spins on the processor while the other write copies.
    std::shared_ptr<std::mutex> writerLock(const std::string& key);

    std::string m_dir;
    mutable std::mutex m_mutex;  // guards the entries, records and writer locks; bytes are written outside it
    mutable std::map<std::string, Entry> m_entries;
    std::map<std::string, std::shared_ptr<std::mutex>> m_writers;
};

}  // namespace velmora
