#pragma once
// The event stream of one watched folder and the classification of its raw
// events into change records.
//
// Each batch of the stream runs two phases on the watching thread:
// 1. filterEvents: drops events of the excluded paths (and below them), events
//    deeper than one level in one-layer mode, hidden items and events without
//    one of the created, removed, renamed and modified flags.
// 2. classifyEvents: turns the kept events, one by one or in pairs, into
//    SCMonitorEventClass records, handing each on at once.
// Both phases are pure functions of the events, the options and a file-system
// oracle, so that every rule is testable without a kernel.
//
// Pair rules take two events only when they are the two halves of one change:
// the event source gives the two halves of a move consecutive ids and every
// other event an id at least 2 above the previous one. An event that forms no
// pair is classified on its own (never dropped), so that no change is lost;
// the owners check the paths again, so an extra record does no harm.
//
// In a batch of several events, an existing item whose event carries the
// created flag is reported as added, never as changed, however old the item:
// the source gives that flag to items moved in from outside the tree, and a
// folder reported as changed would never have its contents looked at. (A lone
// event in its batch follows the age alone: an old file is changed, a folder
// is added.)
#include "SCEventClass.h"
#include "SCMonitorEventClass.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vlm {
struct RawFsEvent;
class InotifySource;
}  // namespace vlm

// The receiver of the classified records of an SCEventsClass.
class SCEventListenerProtocol {
public:
    virtual void pathMonitorWatcher(const SCMonitorEventClass& event) = 0;
    // Changes went unseen (queue overflow, watch limit, the watched folder
    // removed or moved); the line says which. Default: nothing.
    virtual void pathMonitorGap(const QString& /*line*/) {}

protected:
    ~SCEventListenerProtocol() = default;
};

// What the classification asks of the file system.
class SCFileSystemOracle {
public:
    virtual ~SCFileSystemOracle() = default;
    virtual bool isExistPath(const QString& path) const = 0;
    virtual bool isFolderPath(const QString& path) const = 0;
    // Seconds since the item was created; nothing when it does not exist.
    virtual std::optional<double> creationAgeSeconds(const QString& path) const = 0;
};

// The real file system.
class SCDiskFileSystem : public SCFileSystemOracle {
public:
    bool isExistPath(const QString& path) const override;
    bool isFolderPath(const QString& path) const override;
    std::optional<double> creationAgeSeconds(const QString& path) const override;
};

// The real file system as one batch sees it: each path is looked at once
// (existence, folder-ness and age from a single statx) and the answer kept
// while the object lives. The classification asks about most paths several
// times.
class SCBatchFileSystem : public SCFileSystemOracle {
public:
    bool isExistPath(const QString& path) const override { return look(path).exists; }
    bool isFolderPath(const QString& path) const override { return look(path).folder; }
    std::optional<double> creationAgeSeconds(const QString& path) const override { return look(path).age; }

private:
    struct Seen {
        bool exists = false;
        bool folder = false;
        std::optional<double> age;
    };
    const Seen& look(const QString& path) const;
    mutable QHash<QString, Seen> m_seen;
};

class SCEventsClass {
public:
    // An item counts as just created for this long.
    static constexpr double kCreateWindowSeconds = 180.0;
    // Delay between the first event of a batch and its delivery.
    static constexpr int kLatencyMs = 1000;

    struct FilterOptions {
        QString watchedPath;                  // the watched folder
        QStringList excludedPaths;            // events of these paths are dropped
        bool ignoreEventsFromSubDirs = true;  // ... and of every path that begins with one
        bool bMonitorOneLayer = false;        // only the folder and its direct children
    };

    SCEventsClass();
    // Sets the stop flag and stops a running stream (see InotifySource for
    // threads). It may be destroyed by the receiver of a record, on the
    // watching thread: the rest of that batch is then dropped.
    ~SCEventsClass();
    SCEventsClass(const SCEventsClass&) = delete;
    SCEventsClass& operator=(const SCEventsClass&) = delete;

    // Receiver of the records; not owned. May be changed from any thread.
    void setDelegate(SCEventListenerProtocol* delegate);
    SCEventListenerProtocol* delegate() const;

    bool isWatchingPaths() const;
    bool ignoreEventsFromSubDirs() const { return m_ignoreEventsFromSubDirs; }
    void setIgnoreEventsFromSubDirs(bool value) { m_ignoreEventsFromSubDirs = value; }
    QStringList watchedPaths() const;
    QStringList excludedPaths() const { return m_excludedPaths; }
    void setExcludedPaths(const QStringList& paths) { m_excludedPaths = paths; }
    bool bMonitorOneLayer() const { return m_bMonitorOneLayer; }
    void setBMonitorOneLayer(bool value) { m_bMonitorOneLayer = value; }

    // The stop flag (_bStop), set when the owner stops watching: the
    // classification stops at the next event, also in the middle of a batch.
    void setBStop(bool value) { m_run->stop.store(value); }
    bool bStop() const { return m_run->stop.load(); }

    // Starts the stream on the first path, delivering on the calling thread
    // (which must run a Qt event loop). False when the list is empty, a stream
    // already runs, or the folder cannot be watched.
    bool startWatchingPaths(const QStringList& paths);
    // False when not watching.
    bool stopWatchingPaths();
    // A description of the running stream, or null.
    QString streamDescription() const;

    // Path tests of the classification.
    static bool isExistPath(const QString& path);
    static bool isFolderPath(const QString& path);
    // Hidden: the part of the path below the watched folder contains "/." or
    // the last component begins with "." (the watched folder itself may lie
    // inside a hidden folder, such as ~/.local/share).
    static bool isHideFile(const QString& path, const QString& watchedPath);
    // The item exists and was created more than 0 and less than 180 s ago.
    static bool isCreateFile(const QString& path, const SCFileSystemOracle& fs);

    // Phase 1.
    static std::vector<SCEventClass> filterEvents(const std::vector<vlm::RawFsEvent>& raw, const FilterOptions& options,
                                                  const std::atomic<bool>& stop);
    // Phase 2: hands each record to sink as soon as it is made.
    static void classifyEvents(const std::vector<SCEventClass>& events, const SCFileSystemOracle& fs,
                               const std::atomic<bool>& stop,
                               const std::function<void(const SCMonitorEventClass&)>& sink);

    // Both phases over one batch of the stream, records to the delegate.
    void handleBatch(const std::vector<vlm::RawFsEvent>& raw);

    // The file system the classification of the stream's batches asks; null
    // (the default) is the disk. Tests set one that makes items look old,
    // which the kernel cannot. Not owned; set before watching.
    void setFileSystemOracle(const SCFileSystemOracle* oracle) { m_oracle.store(oracle); }

private:
    // Outlives the object while a batch is being classified.
    struct RunState {
        std::atomic<bool> stop{false};
    };
    std::shared_ptr<RunState> m_run = std::make_shared<RunState>();
    std::atomic<SCEventListenerProtocol*> m_delegate{nullptr};
    std::atomic<const SCFileSystemOracle*> m_oracle{nullptr};
    bool m_ignoreEventsFromSubDirs = true;
    bool m_bMonitorOneLayer = false;
    QStringList m_watchedPaths;
    QStringList m_excludedPaths;
    mutable std::mutex m_eventsLock;  // start, stop and the stream
    std::unique_ptr<vlm::InotifySource> m_stream;
};
