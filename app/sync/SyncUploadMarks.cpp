/*
 * Keeps one map of case-folded paths per side, each entry naming its holding thread and a claim
 * count. Claim and release must run on the same thread, since a release from another one changes
 * nothing.
 */
#include "sync/SyncUploadMarks.h"

namespace foldersync {

SyncUploadMarks& SyncUploadMarks::shareSyncUploadMarks() {
    static SyncUploadMarks* marks = new SyncUploadMarks;
    return *marks;
}

bool SyncUploadMarks::claim(Side side, const QString& path) {
    if (path.isEmpty()) return false;
    const QString k = key(path);
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(m_mutex);
    // The index 1 - side is the opposite side: kPass (0) looks in map 1, kQueue (1) in map 0.
    if (m_marks[1 - side].count(k)) return false;
    auto it = m_marks[side].find(k);
    if (it != m_marks[side].end()) {
        if (it->second.first != self) return false;  // another thread of this side sends it
        ++it->second.second;
        return true;
    }
    m_marks[side].emplace(k, std::make_pair(self, 1));
    return true;
}

void SyncUploadMarks::release(Side side, const QString& path) {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(m_mutex);
    auto& marks = m_marks[side];
    // Entries go whatever their count, so nested claims end here too.
    if (path.isEmpty()) {
        for (auto it = marks.begin(); it != marks.end();)
            it = it->second.first == self ? marks.erase(it) : std::next(it);
        return;
    }
    auto it = marks.find(key(path));
    if (it == marks.end() || it->second.first != self) return;
    // After two claims the count is 2: the first release leaves 1 and the path stays held, the
    // second erases it.
    if (--it->second.second == 0) marks.erase(it);
}

bool SyncUploadMarks::exists(Side side, const QString& path) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_marks[side].count(key(path)) != 0;
}

void SyncUploadMarks::setUploadingFilePath(const QString& path) {
    if (path.isEmpty())
        release(kPass, path);
    else
        claim(kPass, path);
}

bool SyncUploadMarks::setUIUploadingFilePath(const QString& path) {
    if (!path.isEmpty()) return claim(kQueue, path);
    release(kQueue, path);
    // Here false means no mark was set, not that the release failed.
    return false;
}

}  // namespace foldersync
