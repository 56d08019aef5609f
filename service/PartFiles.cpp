/*
 * Keeps the bytes of unfinished uploads on disk together with a small text record of which byte
 * ranges have arrived. Bytes go to the ".part" under a mutex of that key alone; the range is then
 * merged into the entry in memory and appended to the ".cov" under m_mutex. Entries load lazily
 * from their record, so the answers about size, ranges and magic code hold after a restart. Claims
 * live in memory only. The methods ending in "Locked" expect m_mutex to be held already.
 */
#include "PartFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace velmora {
namespace {

// Adds [b, e) to sorted, merged ranges.
void addRange(std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges, std::uint64_t b, std::uint64_t e) {
    // An empty range would break the rule that the ranges are sorted, non-empty and never touch,
    // on which extent() and complete() rely.
    if (b >= e) return;
    auto it = std::lower_bound(ranges.begin(), ranges.end(), std::make_pair(b, e));
    it = ranges.insert(it, {b, e});
    // Merge with the one before, then swallow the ones after that touch it.
    if (it != ranges.begin() && std::prev(it)->second >= it->first) {
        // Touching counts as overlap: with [0,10) and [20,30) stored, adding [10,20) first grows
        // the front range to [0,20), and the loop below then swallows [20,30), leaving [0,30).
        auto prev = std::prev(it);
        prev->second = std::max(prev->second, it->second);
        it = ranges.erase(it);
        it = std::prev(it);
    }
    auto next = std::next(it);
    while (next != ranges.end() && next->first <= it->second) {
        it->second = std::max(it->second, next->second);
        next = ranges.erase(next);
    }
}

// Writes at explicit offsets, so no file position is involved. A short write goes on where it
// stopped: if 60 of 100 bytes at offset 1000 are taken, the next call writes 40 at 1060.
bool writeAll(int fd, const char* data, std::size_t size, std::uint64_t offset, int* error) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so it is reported as EIO instead of a stale value.
            if (error) *error = n < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void PartFiles::open(const std::string& dataDir) {
    std::lock_guard lock(m_mutex);
    m_dir = (fs::path(dataDir) / "parts").string();
    std::error_code ec;
    fs::create_directories(m_dir, ec);
    // Nothing is read here: entryLocked() loads a key's record when the key is first asked for.
    m_entries.clear();
}

// The key becomes part of a file name. Without a slash it cannot leave m_dir, and 200 characters
// leave room for the longest suffix, ".cov.tmp".
bool PartFiles::validKey(std::string_view key) {
    if (key.empty() || key.size() > 200 || key == "." || key == "..") return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

std::string PartFiles::path(const std::string& key) const { return (fs::path(m_dir) / (key + ".part")).string(); }
std::string PartFiles::recordPath(const std::string& key) const { return (fs::path(m_dir) / (key + ".cov")).string(); }

bool PartFiles::start(const std::string& key, std::uint64_t size) {
    if (!validKey(key)) return false;
    std::lock_guard lock(m_mutex);
    const int fd = ::open(path(key).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    Entry& e = m_entries[key];
    // Drops the old ranges, magic code and claim; the rewrite below does the same on disk, or a
    // later load would bring back ranges of the emptied file.
    e = Entry();
    e.size = size;
    rewriteLocked(key, e);
    return true;
}

bool PartFiles::exists(const std::string& key) const {
    if (!validKey(key)) return false;
    std::error_code ec;
    return fs::exists(path(key), ec);
}

std::optional<std::uint64_t> PartFiles::declaredSize(const std::string& key) const {
    if (!validKey(key)) return std::nullopt;
    std::lock_guard lock(m_mutex);
    return entryLocked(key).size;
}

bool PartFiles::write(const std::string& key, std::uint64_t offset, std::string_view bytes, bool create, int* error) {
    if (!validKey(key)) {
        if (error) *error = EINVAL;
        return false;
    }
    const int fd = ::open(path(key).c_str(), O_WRONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        if (error) *error = errno;
        return false;
    }
    bool ok;
    {
        // writerLock() lets go of m_mutex before the wait for this key's mutex begins, so a slow
        // write does not hold up other keys. The shared_ptr keeps the mutex alive if commit() or
        // remove() erases it from the map meanwhile.
        const std::shared_ptr<std::mutex> writer = writerLock(key);
        std::lock_guard turn(*writer);
        ok = writeAll(fd, bytes.data(), bytes.size(), offset, error);
    }
    ::close(fd);
    // A failed write records nothing, even if some bytes reached the file. An empty one succeeds
    // without a range, but may have created the file.
    if (!ok || bytes.empty()) return ok;

    std::lock_guard lock(m_mutex);
    // Recorded only after the bytes are written, so coverage does not run ahead of the file.
    addRange(entryLocked(key).ranges, offset, offset + bytes.size());
    appendLocked(key, std::to_string(offset) + ' ' + std::to_string(offset + bytes.size()));
    return true;
}

std::shared_ptr<std::mutex> PartFiles::writerLock(const std::string& key) {
    std::lock_guard lock(m_mutex);
    std::shared_ptr<std::mutex>& writer = m_writers[key];
    if (!writer) writer = std::make_shared<std::mutex>();
    return writer;
}

void PartFiles::setMagic(const std::string& key, const std::string& magic) {
    // The record is read back word by word and line by line, so a code holding a space or line
    // break would not survive the round trip.
    if (!validKey(key) || magic.find_first_of(" \r\n") != std::string::npos) return;
    std::lock_guard lock(m_mutex);
    Entry& e = entryLocked(key);
    if (e.magic == magic) return;
    e.magic = magic;
    appendLocked(key, "m " + magic);
}

std::string PartFiles::magic(const std::string& key) const {
    if (!validKey(key)) return {};
    std::lock_guard lock(m_mutex);
    return entryLocked(key).magic;
}

// The returned reference points into the map and holds only while m_mutex is held and the key is
// not erased. A key without a record gets an empty entry, which is stored too.
PartFiles::Entry& PartFiles::entryLocked(const std::string& key) const {
    auto it = m_entries.find(key);
    if (it != m_entries.end()) return it->second;
    Entry e;
    std::ifstream in(recordPath(key));
    std::string line;
    std::size_t lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "s") {
            std::uint64_t n = 0;
            if (words >> n) e.size = n;
        } else if (first == "m") {
            words >> e.magic;
        } else {
            std::uint64_t b = 0, end = 0;
            // Any other line is a range, parsed again from its start because its first number was
            // already taken as a word. Overlapping or repeated lines merge here.
            std::istringstream range(line);
            if (range >> b >> end) addRange(e.ranges, b, end);
        }
    }
    Entry& stored = m_entries.emplace(key, std::move(e)).first->second;
    // Compacts only when the lines far outnumber the ranges: with 3 ranges, 22 lines are left
    // alone and 23 are rewritten. Sequential parts merge into one range, so their lines pile up.
    if (lines > 2 * stored.ranges.size() + 16) rewriteLocked(key, stored);
    return stored;
}

void PartFiles::appendLocked(const std::string& key, const std::string& line) const {
    const int fd = ::open(recordPath(key).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The line and its newline go out in one append. The callers have changed the entry in memory
    // before this.
    const std::string text = line + '\n';
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

void PartFiles::rewriteLocked(const std::string& key, const Entry& entry) const {
    const std::string target = recordPath(key);
    const std::string temp = target + ".tmp";
    {
        // The inner scope closes the stream, so the buffered lines are in the temporary file
        // before the rename puts it in the record's place.
        std::ofstream out(temp, std::ios::trunc);
        if (entry.size) out << "s " << *entry.size << '\n';
        if (!entry.magic.empty()) out << "m " << entry.magic << '\n';
        for (const auto& [b, e] : entry.ranges) out << b << ' ' << e << '\n';
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> PartFiles::coverage(const std::string& key) const {
    if (!validKey(key)) return {};
    std::lock_guard lock(m_mutex);
    return entryLocked(key).ranges;
}

std::uint64_t PartFiles::coveredBytes(const std::string& key) const {
    std::uint64_t n = 0;
    // The ranges never overlap, so a byte sent twice counts once.
    for (const auto& [b, e] : coverage(key)) n += e - b;
    return n;
}

std::uint64_t PartFiles::extent(const std::string& key) const {
    if (!validKey(key)) return 0;
    std::lock_guard lock(m_mutex);
    const Ranges& r = entryLocked(key).ranges;
    // Sorted, disjoint ranges make the last end the greatest; gaps before it do not matter here.
    return r.empty() ? 0 : r.back().second;
}

bool PartFiles::complete(const std::string& key, std::uint64_t size) const {
    if (size == 0) return true;
    const auto ranges = coverage(key);
    // Touching ranges are merged, so full coverage must lie in the first one: [0,50) and [60,100)
    // do not complete a size of 100.
    return !ranges.empty() && ranges.front().first == 0 && ranges.front().second >= size;
}

bool PartFiles::claim(const std::string& key) {
    if (!validKey(key)) return false;
    std::lock_guard lock(m_mutex);
    Entry& e = entryLocked(key);
    // Test and set happen under one lock, so of two simultaneous requests one wins. The claim
    // lasts until release(), start(), or the entry is erased.
    if (e.claimed) return false;
    e.claimed = true;
    return true;
}

void PartFiles::release(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    if (it != m_entries.end()) it->second.claimed = false;
}

bool PartFiles::commit(const std::string& key, const std::string& destination) {
    if (!validKey(key)) return false;
    std::lock_guard lock(m_mutex);
    std::error_code ec;
    // The rename comes first: if it fails, the entry, its claim and the record are still there for
    // another try.
    fs::rename(path(key), destination, ec);
    if (ec) return false;
    m_entries.erase(key);
    m_writers.erase(key);
    fs::remove(recordPath(key), ec);
    return true;
}

void PartFiles::remove(const std::string& key) {
    if (!validKey(key)) return;
    std::lock_guard lock(m_mutex);
    m_entries.erase(key);
    m_writers.erase(key);
    std::error_code ec;
    fs::remove(path(key), ec);
    fs::remove(recordPath(key), ec);
}

void PartFiles::removeAll() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_writers.clear();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
    // The directory is made again because start() and write() create files in it but not the
    // directory itself.
    fs::create_directories(m_dir, ec);
}

}  // namespace velmora
