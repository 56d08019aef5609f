#pragma once
// Watcher of one local folder: tells its owner what changed inside it, one
// classified record at a time (see SCEventsClass.h for the rules).
//
// The owner implements getModifyPathByWatchProtocol. Records are passed by
// const reference: the owner copies the record when it keeps it (records are
// small values). pathMonitorWatchDelegate is called on the thread that called
// setupEventListener, which must run a Qt event loop, once per change, in the
// order of the raw events, about a second after the change.
//
// Life: idle -> watching (setupEventListener) -> stopped (stopMonitor) -> idle
// (clearEventsClass). Setting up while an events object exists, also a stopped
// one, does nothing: an owner that wants to watch again clears first. Changes
// made while nobody watched are not reported.
//
// Threads: set_delegate, stopMonitor and clearEventsClass may be called from
// any thread. stopMonitor(true) takes effect at the next event, also in the
// middle of a batch. Stopping or clearing from another thread waits until the
// record being handed out has been taken, so the caller must not hold a lock
// that the owner's pathMonitorWatchDelegate waits for.
#include "SCEventsClass.h"
#include "SCMonitorEventClass.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

class getModifyPathByWatchProtocol {
public:
    virtual void pathMonitorWatchDelegate(const SCMonitorEventClass& event) = 0;
    // Changes went unseen (see SCEventListenerProtocol::pathMonitorGap): an
    // owner that keeps its own picture of the folder looks at it afresh.
    // Called on the watching thread. Default: nothing.
    virtual void pathMonitorGapDelegate(const QString& /*line*/) {}

protected:
    ~getModifyPathByWatchProtocol() = default;
};

class ManagerSCEvent : public SCEventListenerProtocol {
public:
    ManagerSCEvent();
    ~ManagerSCEvent();
    ManagerSCEvent(const ManagerSCEvent&) = delete;
    ManagerSCEvent& operator=(const ManagerSCEvent&) = delete;

    // The receiver of the changes (not owned; nullptr detaches it).
    void set_delegate(getModifyPathByWatchProtocol* delegate);
    // Starts watching the folder, leaving out its "Downloads" subfolder; with
    // bMonitorOneLayer only the folder's own entries count. Does nothing when
    // an events object exists; a null path is refused with a console line.
    void setupEventListener(const QString& path, bool bMonitorOneLayer);
    // The same leaving out exactly the given paths (none for an empty list).
    void setupEventListener(const QString& path, bool bMonitorOneLayer, const QStringList& excludedPaths);
    // Stops the stream and sets the stop flag to the given value.
    void stopMonitor(bool bStop);
    // Drops the events object, so that a later setup starts afresh.
    void clearEventsClass();

    // SCEventListenerProtocol: passes the record on to the owner.
    void pathMonitorWatcher(const SCMonitorEventClass& event) override;
    void pathMonitorGap(const QString& line) override;

    // The events object, or nullptr when idle.
    SCEventsClass* events() const;

    QString strChangePath;  // kept for the owners; the watcher does not use it

private:
    mutable std::mutex m_lock;  // guards the m_events pointer
    std::shared_ptr<SCEventsClass> m_events;
    std::atomic<getModifyPathByWatchProtocol*> _delegate{nullptr};
};
