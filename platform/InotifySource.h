#pragma once
// A raw file-system event source over Linux inotify: one inotify instance per
// source, a watch on every folder of a tree (or on the root folder alone), and
// batches of events delivered after a latency on the thread that started it.
//
// What it guarantees:
// - Folders created inside the tree get a watch as soon as their creation is
//   read; what was created in them before the watch was in place is found by a
//   scan and reported as created. Moved folders keep their watches under the
//   new path; removed or moved-out folders drop theirs.
// - Events are reported with the flag bits kCreated (IN_CREATE), kRemoved
//   (IN_DELETE), kRenamed (IN_MOVED_FROM, IN_MOVED_TO) and kModified
//   (IN_MODIFY, IN_CLOSE_WRITE); attribute changes are not reported. An item
//   moved in from outside the tree (an IN_MOVED_TO whose IN_MOVED_FROM is not
//   in the batch) carries kCreated | kRenamed: it is new to the tree, however
//   old the item itself is.
// - Repeated events for one path are folded into its latest pending event
//   (flags or-ed) unless that event is a move half or a removal.
// - The two halves of one move inside the tree, paired by the inotify cookie
//   within a batch, stand next to each other with ids n and n + 1; every other
//   event has an id at least 2 above the one before it. Ids grow across
//   batches of one source.
// - A batch is delivered latency milliseconds after the first event of it was
//   read, on the thread that called start(); that thread must run a Qt event
//   loop.
// - Queue overflow and the watch limit are reported as one line to the log
//   handler, and the source goes on.
//
// - A thread of the source drains the kernel's queue into memory as events
//   arrive, also while the watching thread is busy, so that a burst of
//   changes does not overflow the queue (fs.inotify.max_queued_events).
//
// Threads: start() binds the source to the calling thread. stop() and the
// destructor may be called from any thread; after they return no handler is
// called any more (when called from another thread they wait for a batch
// being delivered to return).
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vlm {

struct RawFsEvent {
    quint64 eventId = 0;
    quint32 eventFlags = 0;
    QString eventPath;  // absolute, no trailing "/"
};

class InotifySource {
public:
    enum Flag : quint32 {
        kCreated = 0x100,
        kRemoved = 0x200,
        kRenamed = 0x800,
        kModified = 0x1000,
    };

    using BatchHandler = std::function<void(const std::vector<RawFsEvent>&)>;
    using LogHandler = std::function<void(const QString&)>;

    InotifySource();
    ~InotifySource();
    InotifySource(const InotifySource&) = delete;
    InotifySource& operator=(const InotifySource&) = delete;

    // Receives each batch (set before start()).
    void setBatchHandler(BatchHandler handler);
    // Receives the lines of a gap in what is seen: a queue overflow, the watch
    // limit, the watched folder itself removed or moved (default: a warning
    // of the category "vlm.platform").
    void setLogHandler(LogHandler handler);

    // Starts watching the folder (its whole tree, or the folder alone with
    // oneLayer). False when already started, when the path is not a folder or
    // when inotify refuses.
    bool start(const QString& rootPath, bool oneLayer, int latencyMs = 1000);
    // Stops watching; false when not started.
    bool stop();
    bool isRunning() const;
    // A one-line description of a running source, else null.
    QString description() const;
    // Number of folders watched now (0 when not running); tests.
    int watchCount() const;

    // Seconds since the item was created (birth time, or the change time where
    // the file system keeps none); nothing when the item does not exist.
    static std::optional<double> creationAgeSeconds(const QString& path);

    // What one look at an item tells (symbolic links followed).
    struct ItemState {
        bool folder = false;
        double ageSeconds = 0;  // as creationAgeSeconds
    };
    // Nothing when the item does not exist.
    static std::optional<ItemState> itemState(const QString& path);

private:
    class Worker;
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    Worker* m_worker = nullptr;
    BatchHandler m_batchHandler;
    LogHandler m_logHandler;
};

}  // namespace vlm
