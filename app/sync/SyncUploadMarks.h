#pragma once
// Which server paths are being uploaded, by the sync pass on one side and by
// the transfer queue on the other, so that the two never upload one file at
// once (both would write its one server ".part").
//
// A mark belongs to the thread that set it; a thread may hold several (each
// file of a parallel or batched upload keeps its mark until that file ends)
// and releases them one path at a time, or all at once with "". Paths are
// compared without regard to case, as the server does. Claiming checks the
// other side and sets the mark in one step under the one mutex, so two
// claims of a path from both sides cannot both succeed.
#include <QString>

#include <map>
#include <mutex>
#include <thread>

namespace foldersync {

class SyncUploadMarks {
public:
    enum Side { kPass = 0, kQueue = 1 };

    // The one registry of the process; never destroyed.
    static SyncUploadMarks& shareSyncUploadMarks();

    // Sets the calling thread's mark of path on side unless the other side
    // holds path: YES when the mark is set (also when the thread held it).
    bool claim(Side side, const QString& path);
    // The calling thread's mark of path; "" releases all its marks on side.
    void release(Side side, const QString& path);
    // Some thread of side holds path.
    bool exists(Side side, const QString& path) const;

    // The pass's and the queue's forms: a path claims (the queue's form
    // answers whether the mark is set), "" releases the caller's own marks.
    void setUploadingFilePath(const QString& path);
    bool existUploadingFilePath(const QString& path) const { return exists(kPass, path); }
    bool setUIUploadingFilePath(const QString& path);
    bool existUIUploadingFilePath(const QString& path) const { return exists(kQueue, path); }

private:
    static QString key(const QString& path) { return path.toCaseFolded(); }

    mutable std::mutex m_mutex;
    // Per side: path -> (holder, how many claims of that holder).
    std::map<QString, std::pair<std::thread::id, int>> m_marks[2];
};

}  // namespace foldersync
