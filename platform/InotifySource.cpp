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
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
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
        const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(m_root).constData(), kDirMask);
        if (wd < 0) {
            if (errno == ENOSPC) logWatchLimit();
            return false;
        }
        m_wdPath.insert(wd, m_root);
        if (!m_oneLayer) watchChildren(m_root, false);
        m_shared->watchCount.store(int(m_wdPath.size()));
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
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

    void readEvents() {
        alignas(struct inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                break;
            }
            for (ssize_t offset = 0; offset < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
                handle(*event);
                offset += ssize_t(sizeof(struct inotify_event) + event->len);
            }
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
    struct statx stx;
    if (path.isEmpty() ||
        ::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME | STATX_CTIME, &stx) != 0)
        return std::nullopt;
    const struct statx_timestamp& born = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_ctime;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec - born.tv_sec) + double(now.tv_nsec - long(born.tv_nsec)) / 1e9;
}

}  // namespace vlm
