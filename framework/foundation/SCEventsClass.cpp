#include "SCEventsClass.h"

#include "ManageDebugLog.h"

#include <InotifySource.h>

#include <QDebug>
#include <QFileInfo>

namespace {

constexpr quint32 kWatchedFlags = vlm::InotifySource::kCreated | vlm::InotifySource::kRemoved |
                                  vlm::InotifySource::kRenamed | vlm::InotifySource::kModified;

QString withoutTrailingSlash(const QString& path) {
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) return path.left(path.size() - 1);
    return path;
}

// Components as a path splitter counts them: "/a/b" has "/", "a" and "b".
int componentCount(const QString& path) {
    int count = path.startsWith(QLatin1Char('/')) ? 1 : 0;
    for (const QStringView part : QStringView(path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        (void)part;
        ++count;
    }
    return count;
}

QStringView parentFolder(QStringView path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QStringView(u"");
    if (slash == 0) return QStringView(u"/");
    return path.left(slash);
}

}  // namespace

// ---- the real file system

bool SCDiskFileSystem::isExistPath(const QString& path) const { return SCEventsClass::isExistPath(path); }

bool SCDiskFileSystem::isFolderPath(const QString& path) const { return SCEventsClass::isFolderPath(path); }

std::optional<double> SCDiskFileSystem::creationAgeSeconds(const QString& path) const {
    return vlm::InotifySource::creationAgeSeconds(path);
}

const SCBatchFileSystem::Seen& SCBatchFileSystem::look(const QString& path) const {
    auto it = m_seen.find(path);
    if (it == m_seen.end()) {
        Seen seen;
        if (const std::optional<vlm::InotifySource::ItemState> state = vlm::InotifySource::itemState(path)) {
            seen.exists = true;
            seen.folder = state->folder;
            seen.age = state->ageSeconds;
        }
        it = m_seen.insert(path, seen);
    }
    return *it;
}

// ---- the stream

SCEventsClass::SCEventsClass() = default;

SCEventsClass::~SCEventsClass() {
    m_run->stop.store(true);
    stopWatchingPaths();
}

void SCEventsClass::setDelegate(SCEventListenerProtocol* delegate) { m_delegate.store(delegate); }

SCEventListenerProtocol* SCEventsClass::delegate() const { return m_delegate.load(); }

bool SCEventsClass::isWatchingPaths() const {
    std::lock_guard<std::mutex> guard(m_eventsLock);
    return m_stream && m_stream->isRunning();
}

QStringList SCEventsClass::watchedPaths() const {
    std::lock_guard<std::mutex> guard(m_eventsLock);
    return m_watchedPaths;
}

bool SCEventsClass::startWatchingPaths(const QStringList& paths) {
    std::lock_guard<std::mutex> guard(m_eventsLock);
    if (paths.isEmpty() || m_stream) return false;
    auto stream = std::make_unique<vlm::InotifySource>();
    stream->setBatchHandler([this](const std::vector<vlm::RawFsEvent>& raw) { handleBatch(raw); });
    stream->setLogHandler([this](const QString& line) {
        ManageDebugLog::shareManageDebugLog().AddLog(line);
        if (SCEventListenerProtocol* receiver = m_delegate.load()) receiver->pathMonitorGap(line);
    });
    const QString root = withoutTrailingSlash(paths.first());
    if (!stream->start(root, m_bMonitorOneLayer, kLatencyMs)) return false;
    m_watchedPaths = QStringList{root};
    m_stream = std::move(stream);
    return true;
}

bool SCEventsClass::stopWatchingPaths() {
    std::unique_ptr<vlm::InotifySource> stream;
    {
        std::lock_guard<std::mutex> guard(m_eventsLock);
        if (!m_stream) return false;
        stream = std::move(m_stream);
    }
    // Outside the lock: stopping may wait for a batch being delivered, and the
    // receivers of that batch may ask for the stream's description.
    stream->stop();
    stream.reset();
    return true;
}

QString SCEventsClass::streamDescription() const {
    std::lock_guard<std::mutex> guard(m_eventsLock);
    return m_stream ? m_stream->description() : QString();
}

// ---- path tests

bool SCEventsClass::isExistPath(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

bool SCEventsClass::isFolderPath(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

bool SCEventsClass::isHideFile(const QString& path, const QString& watchedPath) {
    QStringView below = path;
    QStringView root = watchedPath;
    if (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
    if (!root.isEmpty() && root != QLatin1String("/") && below.startsWith(root) &&
        (below.size() == root.size() || below.at(root.size()) == QLatin1Char('/'))) {
        below = below.mid(root.size());
    }
    if (below.contains(QLatin1String("/."))) return true;
    const qsizetype slash = below.lastIndexOf(QLatin1Char('/'));
    return below.mid(slash + 1).startsWith(QLatin1Char('.'));
}

bool SCEventsClass::isCreateFile(const QString& path, const SCFileSystemOracle& fs) {
    if (!fs.isExistPath(path)) return false;
    const std::optional<double> age = fs.creationAgeSeconds(path);
    return age && *age > 0.0 && *age < kCreateWindowSeconds;
}

// ---- phase 1

std::vector<SCEventClass> SCEventsClass::filterEvents(const std::vector<vlm::RawFsEvent>& raw,
                                                      const FilterOptions& options, const std::atomic<bool>& stop) {
    std::vector<SCEventClass> kept;
    kept.reserve(raw.size());
    const QString watched = withoutTrailingSlash(options.watchedPath);
    const int maxComponents = componentCount(watched) + 1;
    // The events of one batch are received together.
    const QDateTime received = QDateTime::currentDateTime();
    for (const vlm::RawFsEvent& event : raw) {
        if (stop.load()) break;
        bool excluded = false;
        for (const QString& path : options.excludedPaths) {
            if (event.eventPath == path ||
                (options.ignoreEventsFromSubDirs && event.eventPath.startsWith(path + QLatin1Char('/')))) {
                excluded = true;
                break;
            }
        }
        if (excluded) continue;
        const QString path = withoutTrailingSlash(event.eventPath);
        if (options.bMonitorOneLayer && componentCount(path) > maxComponents) continue;
        if ((event.eventFlags & kWatchedFlags) == 0 || isHideFile(path, watched)) continue;
        kept.emplace_back(event.eventId, path, event.eventFlags, received);
    }
    return kept;
}

// ---- phase 2

void SCEventsClass::classifyEvents(const std::vector<SCEventClass>& events, const SCFileSystemOracle& fs,
                                   const std::atomic<bool>& stop,
                                   const std::function<void(const SCMonitorEventClass&)>& sink) {
    using K = SCMonitorEventClass;
    if (events.empty() || stop.load()) return;

    // An existing item that is new to the tree: just created, or carrying the
    // created flag (an item moved in from outside the tree carries it however
    // old the item is; reported as changed, a folder's contents would never be).
    auto isNewHere = [&](const SCEventClass& event) {
        return (event.eventFlags & vlm::InotifySource::kCreated) || isCreateFile(event.eventPath, fs);
    };
    // An event on its own in a batch of several: gone, new here, or changed.
    auto alone = [&](const SCEventClass& event) {
        const QString& path = event.eventPath;
        if (!fs.isExistPath(path))
            sink(K(path, K::kDelete));
        else if (isNewHere(event))
            sink(K(path, K::kAdd));
        else
            sink(K(path, K::kModify));
    };

    if (events.size() == 1) {
        const QString& path = events.front().eventPath;
        if (!fs.isExistPath(path))
            sink(K(path, K::kDelete));
        else if (fs.isFolderPath(path) || isCreateFile(path, fs))
            sink(K(path, K::kAdd));
        else
            sink(K(path, K::kModify));
        return;
    }

    size_t i = 0;
    while (i < events.size()) {
        if (stop.load()) return;
        const SCEventClass& first = events[i];
        if (i + 1 == events.size()) {
            // The last event, which formed no pair.
            alone(first);
            return;
        }
        const SCEventClass& second = events[i + 1];
        const QString& a = first.eventPath;
        const QString& b = second.eventPath;
        const bool consecutive = second.eventId == first.eventId + 1;
        const bool sameFolder = parentFolder(a).compare(parentFolder(b), Qt::CaseInsensitive) == 0;
        const bool firstExists = fs.isExistPath(a);
        const bool secondExists = fs.isExistPath(b);

        if (isCreateFile(a, fs)) {
            sink(K(a, K::kAdd));
            i += 1;
        } else if (consecutive && sameFolder && !firstExists && secondExists) {
            sink(K(a, b, K::kRename));
            i += 2;
        } else if (!consecutive && sameFolder && firstExists && !secondExists) {
            // The first changed in place (or, carrying the created flag, came
            // in). The second, gone, is not part of the same change (that would
            // have consecutive ids): it keeps its turn.
            sink(K(a, (first.eventFlags & vlm::InotifySource::kCreated) ? K::kAdd : K::kModify));
            i += 1;
        } else if (!consecutive && sameFolder && !firstExists && secondExists) {
            // The first is gone; the second, not part of the same change,
            // keeps its turn and is classified by its own state.
            sink(K(a, K::kDelete));
            i += 1;
        } else if (!consecutive && !firstExists && !secondExists) {
            sink(K(a, K::kDelete));
            i += 1;
        } else if (!consecutive && (first.eventFlags & vlm::InotifySource::kCreated)) {
            sink(K(a, K::kAdd));
            i += 1;
        } else if (consecutive && !sameFolder && !firstExists && secondExists) {
            sink(K(a, b, K::kMove));
            i += 2;
        } else {
            // No rule: the first is still a change of its own.
            alone(first);
            i += 1;
        }
    }
}

void SCEventsClass::handleBatch(const std::vector<vlm::RawFsEvent>& raw) {
    FilterOptions options;
    {
        std::lock_guard<std::mutex> guard(m_eventsLock);
        options.watchedPath = m_watchedPaths.value(0);
    }
    options.excludedPaths = m_excludedPaths;
    options.ignoreEventsFromSubDirs = m_ignoreEventsFromSubDirs;
    options.bMonitorOneLayer = m_bMonitorOneLayer;
    // The receiver may stop or even destroy this object; the state it leaves
    // behind ends the loop before `this` is touched again.
    const std::shared_ptr<RunState> run = m_run;
    const std::vector<SCEventClass> kept = filterEvents(raw, options, run->stop);
    const SCBatchFileSystem disk;
    const SCFileSystemOracle* oracle = m_oracle.load();
    classifyEvents(kept, oracle ? *oracle : disk, run->stop, [this, &run](const SCMonitorEventClass& record) {
        if (run->stop.load()) return;
        if (SCEventListenerProtocol* receiver = m_delegate.load()) receiver->pathMonitorWatcher(record);
    });
}
