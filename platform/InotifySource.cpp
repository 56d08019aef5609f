#include "InotifySource.h"

#include "PlatformLog.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace vlm {

namespace {

constexpr uint32_t kDirMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ONLYDIR | IN_EXCL_UNLINK;

QString childPath(const QString& folder, const QString& name) {
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

bool isUnder(const QString& path, const QString& folder) {
    return path == folder ||
           (path.startsWith(folder) && path.size() > folder.size() && path.at(folder.size()) == QLatin1Char('/'));
}

// Drains an inotify descriptor on a thread of its own into memory, so that
// the kernel's queue (fs.inotify.max_queued_events, 16,384 events by default)
// cannot overflow while the watching thread is busy, classifying a batch say.
// The watching thread learns through readyFd() that there is something to
// take().
class Drain {
public:
    explicit Drain(int inotifyFd) : m_fd(inotifyFd) {}
    ~Drain() { stop(); }
    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;

    bool start() {
        m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_readyFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_stopFd < 0 || m_readyFd < 0) return false;
        m_thread = std::thread([this] { run(); });
        ::pthread_setname_np(m_thread.native_handle(), "vlm-inotify");
        return true;
    }

    // Ends and joins the thread; what was read and not taken is dropped.
    void stop() {
        if (m_thread.joinable()) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_stopping = true;
            }
            m_room.notify_all();
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
            m_thread.join();
        }
        if (m_stopFd >= 0) ::close(m_stopFd);
        if (m_readyFd >= 0) ::close(m_readyFd);
        m_stopFd = m_readyFd = -1;
    }

    // Readable while there is something to take.
    int readyFd() const { return m_readyFd; }

    // The events read so far, whole, in the kernel's order.
    std::vector<char> take() {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_readyFd, &count, sizeof count);
        std::vector<char> bytes;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            bytes.swap(m_bytes);
        }
        m_room.notify_all();
        return bytes;
    }

private:
    // Beyond this much unread by the watching thread, reading pauses (and the
    // kernel's queue takes the rest, up to its limit).
    static constexpr size_t kMaxHeld = size_t(64) << 20;
    // Events come in bursts: after a read, a short pause lets the next one
    // take many at once instead of waking both threads for every few events.
    // The kernel's queue holds far more than a burst brings in that time.
    static constexpr int kGatherMs = 10;

    void run() {
        // Left uninitialised: only what a read fills is touched (a zeroed
        // buffer made all 256 KiB resident as the thread started, with the
        // program's first watch before its first window painted).
        constexpr size_t kBufferSize = 256 * 1024;
        const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
        for (;;) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            bool wasEmpty = false;
            for (;;) {
                const ssize_t n = ::read(m_fd, buffer.get(), kBufferSize);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                std::lock_guard<std::mutex> guard(m_lock);
                wasEmpty = wasEmpty || m_bytes.empty();
                m_bytes.insert(m_bytes.end(), buffer.get(), buffer.get() + n);
            }
            if (wasEmpty) {
                const uint64_t one = 1;
                [[maybe_unused]] const ssize_t n = ::write(m_readyFd, &one, sizeof one);
            }
            {
                std::unique_lock<std::mutex> guard(m_lock);
                m_room.wait(guard, [this] { return m_stopping || m_bytes.size() < kMaxHeld; });
                if (m_stopping) return;
            }
            pollfd stop = {m_stopFd, POLLIN, 0};
            if (::poll(&stop, 1, kGatherMs) > 0) return;
        }
    }

    const int m_fd;
    int m_stopFd = -1;
    int m_readyFd = -1;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_room;
    std::vector<char> m_bytes;  // guarded by m_lock
    bool m_stopping = false;    // guarded by m_lock
};

}  // namespace

// State shared by the facade (any thread) and the worker (watching thread).
struct InotifySource::Shared {
    std::recursive_mutex deliverMutex;  // held while a handler runs
    std::atomic<bool> stopped{false};
    std::atomic<int> watchCount{0};
    BatchHandler batchHandler;  // guarded by deliverMutex
    LogHandler logHandler;      // guarded by deliverMutex

    void log(const QString& line) {
        std::lock_guard<std::recursive_mutex> guard(deliverMutex);
        if (stopped.load()) return;
        if (logHandler) {
            const LogHandler handler = logHandler;
            handler(line);
        } else {
            qCWarning(lcPlatform).noquote() << line;
        }
    }
};

// Lives on the watching thread: the inotify descriptor, the watches and the
// batch being gathered.
class InotifySource::Worker : public QObject {
public:
    Worker(std::shared_ptr<Shared> shared, QString root, bool oneLayer, int latencyMs)
        : m_shared(std::move(shared)), m_root(std::move(root)), m_oneLayer(oneLayer), m_latencyMs(latencyMs) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(latencyMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { flush(); });
    }

    ~Worker() override {
        delete m_notifier;
        m_drain.reset();  // joins the reader before its descriptor closes
        if (m_fd >= 0) ::close(m_fd);
    }

    bool init() {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0) {
            if (errno == EMFILE)
                m_shared->log(
                    QStringLiteral("Folder watcher: inotify instance limit reached, %1 is not watched").arg(m_root));
            return false;
        }
        // The root itself may be reached through a symbolic link.
        const int wd =
            ::inotify_add_watch(m_fd, QFile::encodeName(m_root).constData(), kDirMask | IN_DELETE_SELF | IN_MOVE_SELF);
        if (wd < 0) {
            if (errno == ENOSPC) logWatchLimit();
            return false;
        }
        m_rootWd = wd;
        m_wdPath.insert(wd, m_root);
        if (!m_oneLayer) watchChildren(m_root, false);
        m_shared->watchCount.store(int(m_wdPath.size()));
        m_drain = std::make_unique<Drain>(m_fd);
        if (!m_drain->start()) return false;
        m_notifier = new QSocketNotifier(m_drain->readyFd(), QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
        return true;
    }

    bool busy() const { return m_busy; }
    // Fixed at creation, so readable from any thread.
    QString root() const { return m_root; }
    bool oneLayer() const { return m_oneLayer; }
    int latencyMs() const { return m_latencyMs; }

private:
    struct Pending {
        QString path;
        quint32 flags = 0;
        enum Move { None, From, To } move = None;
        quint32 cookie = 0;
        QString pairedTo;  // the other half of a move, once read
        bool paired = false;
    };
    struct MovedFolder {
        QString path;
        QList<int> wds;  // the watches of the folder and everything below it
    };

    int m_rootWd = -1;
    bool m_rootGoneLogged = false;

    void logWatchLimit() {
        if (m_limitLogged) return;
        m_limitLogged = true;
        m_shared->log(QStringLiteral("Folder watcher: inotify watch limit reached under %1; "
                                     "new folders there are not watched (fs.inotify.max_user_watches)")
                          .arg(m_root));
    }

    // Adds a watch on every folder below `folder` (already watched). With
    // scan, everything found is reported as created: it appeared before the
    // watch of its folder was in place.
    void watchChildren(const QString& folder, bool scan) {
        QStringList todo{folder};
        while (!todo.isEmpty()) {
            const QString dirPath = todo.takeLast();
            DIR* dir = ::opendir(QFile::encodeName(dirPath).constData());
            if (!dir) continue;
            while (dirent* entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
                const QString path = childPath(dirPath, QFile::decodeName(entry->d_name));
                bool isDir = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st;
                    isDir = ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
                }
                if (scan) append(path, kCreated);
                if (!isDir) continue;
                const int wd =
                    ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), kDirMask | IN_DONT_FOLLOW);
                if (wd < 0) {
                    if (errno == ENOSPC) logWatchLimit();
                    continue;
                }
                m_wdPath.insert(wd, path);
                keepWatch(wd);
                todo.append(path);
            }
            ::closedir(dir);
        }
    }

    void watchFolder(const QString& path, bool scan) {
        const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), kDirMask | IN_DONT_FOLLOW);
        if (wd < 0) {
            if (errno == ENOSPC) logWatchLimit();
            return;
        }
        m_wdPath.insert(wd, path);
        keepWatch(wd);
        watchChildren(path, scan);
    }

    // A folder that left the tree in this batch and came back keeps the same
    // watch (inotify gives an inode one watch): it must not be dropped when
    // the batch is flushed.
    void keepWatch(int wd) {
        for (MovedFolder& moved : m_movedFolders) moved.wds.removeAll(wd);
    }

    QList<int> watchesUnder(const QString& folder) const {
        QList<int> wds;
        for (auto it = m_wdPath.cbegin(); it != m_wdPath.cend(); ++it)
            if (isUnder(it.value(), folder)) wds.append(it.key());
        return wds;
    }

    void startTimer() {
        if (!m_timer.isActive()) m_timer.start();
    }

    void append(const QString& path, quint32 flag) {
        startTimer();
        const auto last = m_lastByPath.constFind(path);
        if (last != m_lastByPath.cend() && flag != kRemoved) {
            Pending& earlier = m_pending[*last];
            if (earlier.move == Pending::None && !(earlier.flags & kRemoved)) {
                earlier.flags |= flag;
                return;
            }
        }
        m_pending.push_back(Pending{path, flag, Pending::None, 0, QString(), false});
        m_lastByPath.insert(path, m_pending.size() - 1);
    }

    void appendMoveFrom(const QString& path, quint32 cookie) {
        startTimer();
        m_pending.push_back(Pending{path, kRenamed, Pending::From, cookie, QString(), false});
        m_fromByCookie.insert(cookie, m_pending.size() - 1);
        m_lastByPath.insert(path, m_pending.size() - 1);
    }

    void appendMoveTo(const QString& path, quint32 cookie) {
        startTimer();
        const auto from = m_fromByCookie.constFind(cookie);
        if (from != m_fromByCookie.cend()) {
            Pending& half = m_pending[*from];
            half.pairedTo = path;
            half.paired = true;
            m_lastByPath.insert(path, *from);
            m_fromByCookie.erase(from);
            return;
        }
        // No first half in this batch: the item came from outside the tree,
        // which makes it new here.
        m_pending.push_back(Pending{path, kCreated | kRenamed, Pending::To, cookie, QString(), false});
        m_lastByPath.insert(path, m_pending.size() - 1);
    }

    // Takes what the reader thread drained: whole events, each starting at a
    // multiple of 4 bytes (the kernel pads the names).
    void readEvents() {
        const std::vector<char> bytes = m_drain->take();
        const size_t n = bytes.size();
        for (size_t offset = 0; offset + sizeof(struct inotify_event) <= n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(bytes.data() + offset);
            handle(*event);
            offset += sizeof(struct inotify_event) + event->len;
        }
        m_shared->watchCount.store(int(m_wdPath.size()));
    }

    void handle(const struct inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            m_shared->log(QStringLiteral("Folder watcher: inotify event queue overflowed under %1; "
                                         "some changes were not seen (fs.inotify.max_queued_events)")
                              .arg(m_root));
            return;
        }
        if (event.wd == m_rootWd && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
            // Nothing below the old path is seen any more.
            if (!m_rootGoneLogged) {
                m_rootGoneLogged = true;
                m_shared->log(QStringLiteral("Folder watcher: the watched folder %1 was removed or moved; "
                                             "changes are no longer seen")
                                  .arg(m_root));
            }
        }
        if (event.mask & IN_IGNORED) {
            m_wdPath.remove(event.wd);
            return;
        }
        const auto folder = m_wdPath.constFind(event.wd);
        if (folder == m_wdPath.cend() || event.len == 0) return;
        const QString path = childPath(*folder, QFile::decodeName(event.name));
        const bool isDir = event.mask & IN_ISDIR;
        if (event.mask & IN_CREATE) {
            append(path, kCreated);
            if (isDir && !m_oneLayer) watchFolder(path, true);
        }
        if (event.mask & IN_DELETE) append(path, kRemoved);
        if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) append(path, kModified);
        if (event.mask & IN_MOVED_FROM) {
            appendMoveFrom(path, event.cookie);
            if (isDir && !m_oneLayer) m_movedFolders.insert(event.cookie, MovedFolder{path, watchesUnder(path)});
        }
        if (event.mask & IN_MOVED_TO) {
            appendMoveTo(path, event.cookie);
            if (isDir && !m_oneLayer) {
                const auto moved = m_movedFolders.constFind(event.cookie);
                if (moved != m_movedFolders.cend()) {
                    // Moved inside the tree: the watches stay, under the new path.
                    for (const int wd : moved->wds) {
                        const auto it = m_wdPath.find(wd);
                        if (it != m_wdPath.end() && isUnder(*it, moved->path)) *it = path + it->mid(moved->path.size());
                    }
                    m_movedFolders.erase(moved);
                } else {
                    watchFolder(path, false);  // moved in from outside the tree
                }
            }
        }
    }

    void flush() {
        // Folders moved out of the tree (no second half came): drop their watches.
        for (const MovedFolder& moved : std::as_const(m_movedFolders)) {
            for (const int wd : moved.wds) {
                const auto it = m_wdPath.find(wd);
                if (it != m_wdPath.end() && isUnder(*it, moved.path)) {
                    ::inotify_rm_watch(m_fd, wd);
                    m_wdPath.erase(it);
                }
            }
        }
        m_movedFolders.clear();
        m_shared->watchCount.store(int(m_wdPath.size()));

        std::vector<RawFsEvent> batch;
        batch.reserve(m_pending.size() + 8);
        for (const Pending& pending : m_pending) {
            m_lastId += 2;
            batch.push_back(RawFsEvent{m_lastId, pending.flags, pending.path});
            if (pending.paired) {
                m_lastId += 1;
                batch.push_back(RawFsEvent{m_lastId, kRenamed, pending.pairedTo});
            }
        }
        m_pending.clear();
        m_lastByPath.clear();
        m_fromByCookie.clear();
        if (batch.empty()) return;

        m_busy = true;
        {
            std::lock_guard<std::recursive_mutex> guard(m_shared->deliverMutex);
            if (!m_shared->stopped.load() && m_shared->batchHandler) {
                const BatchHandler handler = m_shared->batchHandler;
                handler(batch);
            }
        }
        m_busy = false;
    }

    std::shared_ptr<Shared> m_shared;
    QString m_root;
    bool m_oneLayer = false;
    int m_latencyMs = 0;
    int m_fd = -1;
    std::unique_ptr<Drain> m_drain;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_timer;
    QHash<int, QString> m_wdPath;
    std::vector<Pending> m_pending;
    QHash<QString, size_t> m_lastByPath;
    QHash<quint32, size_t> m_fromByCookie;
    QHash<quint32, MovedFolder> m_movedFolders;
    quint64 m_lastId = 0;
    bool m_limitLogged = false;
    bool m_busy = false;
};

InotifySource::InotifySource() = default;

InotifySource::~InotifySource() { stop(); }

void InotifySource::setBatchHandler(BatchHandler handler) { m_batchHandler = std::move(handler); }

void InotifySource::setLogHandler(LogHandler handler) { m_logHandler = std::move(handler); }

bool InotifySource::start(const QString& rootPath, bool oneLayer, int latencyMs) {
    if (m_worker || rootPath.isEmpty() || !QFileInfo(rootPath).isDir()) return false;
    auto shared = std::make_shared<Shared>();
    shared->batchHandler = m_batchHandler;
    shared->logHandler = m_logHandler;
    auto* worker = new Worker(shared, rootPath, oneLayer, latencyMs);
    if (!worker->init()) {
        delete worker;
        return false;
    }
    m_shared = std::move(shared);
    m_worker = worker;
    return true;
}

bool InotifySource::stop() {
    if (!m_worker) return false;
    m_shared->stopped.store(true);
    {
        // Waits for a batch being delivered on another thread; on the watching
        // thread itself the lock is taken again at once.
        std::lock_guard<std::recursive_mutex> guard(m_shared->deliverMutex);
        m_shared->batchHandler = nullptr;
        m_shared->logHandler = nullptr;
    }
    Worker* worker = m_worker;
    m_worker = nullptr;
    m_shared->watchCount.store(0);
    if (worker->thread() == QThread::currentThread() && !worker->busy())
        delete worker;
    else
        worker->deleteLater();  // runs on the watching thread
    return true;
}

bool InotifySource::isRunning() const { return m_worker && !m_shared->stopped.load(); }

QString InotifySource::description() const {
    if (!isRunning()) return QString();
    return QStringLiteral("inotify watch of %1 (%2, %3 folders, latency %4 ms)")
        .arg(m_worker->root(), m_worker->oneLayer() ? QStringLiteral("one layer") : QStringLiteral("whole tree"))
        .arg(m_shared->watchCount.load())
        .arg(m_worker->latencyMs());
}

int InotifySource::watchCount() const { return m_worker ? m_shared->watchCount.load() : 0; }

std::optional<double> InotifySource::creationAgeSeconds(const QString& path) {
    const std::optional<ItemState> state = itemState(path);
    if (!state) return std::nullopt;
    return state->ageSeconds;
}

std::optional<InotifySource::ItemState> InotifySource::itemState(const QString& path) {
    struct statx stx;
    if (path.isEmpty() ||
        ::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_TYPE | STATX_BTIME | STATX_CTIME, &stx) != 0)
        return std::nullopt;
    const struct statx_timestamp& born = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_ctime;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    ItemState state;
    state.folder = S_ISDIR(stx.stx_mode);
    state.ageSeconds = double(now.tv_sec - born.tv_sec) + double(now.tv_nsec - long(born.tv_nsec)) / 1e9;
    return state;
}

}  // namespace vlm
