/*
 * Relays the changes of one watched folder from an SCEventsClass stream to an owner. Setup builds
 * and starts the stream under the lock with this object as its delegate; records and gap notices
 * then come back through pathMonitorWatcher and pathMonitorGap, which read the owner from an
 * atomic and take no lock. Stopping and clearing fetch the pointer under the lock but act on it
 * after releasing the lock.
 */
#include "ManagerSCEvent.h"

#include "FoundationLog.h"

ManagerSCEvent::ManagerSCEvent() = default;

ManagerSCEvent::~ManagerSCEvent() { clearEventsClass(); }

void ManagerSCEvent::set_delegate(getModifyPathByWatchProtocol* delegate) { _delegate.store(delegate); }

void ManagerSCEvent::setupEventListener(const QString& path, bool bMonitorOneLayer) {
    // "/a" and "/a/" both give "/a/Downloads". A null path is still refused, because the other
    // overload tests the path itself.
    const QString downloads =
        path.endsWith(QLatin1Char('/')) ? path + QLatin1String("Downloads") : path + QLatin1String("/Downloads");
    setupEventListener(path, bMonitorOneLayer, QStringList{downloads});
}

void ManagerSCEvent::setupEventListener(const QString& path, bool bMonitorOneLayer, const QStringList& excludedPaths) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_events) return;
    if (path.isNull()) {
        qCInfo(lcFoundation).noquote() << "setupEventListener of path is null";
        return;
    }
    m_events = std::make_shared<SCEventsClass>();
    // The settings go in before the start, so that they already hold for the first event.
    m_events->setDelegate(this);
    m_events->setExcludedPaths(excludedPaths);
    m_events->setBMonitorOneLayer(bMonitorOneLayer);
    m_events->startWatchingPaths(QStringList{path});
    qCInfo(lcFoundation).noquote() << m_events->streamDescription();
}

void ManagerSCEvent::stopMonitor(bool bStop) {
    std::shared_ptr<SCEventsClass> events;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        events = m_events;
    }
    if (!events) return;
    // The flag first, so that a batch being classified ends at its next event;
    // then the stream, outside the lock, since it may wait for that batch.
    events->setBStop(bStop);
    events->stopWatchingPaths();
}

void ManagerSCEvent::clearEventsClass() {
    std::shared_ptr<SCEventsClass> events;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The move leaves m_events null, so a new setup is possible at once; the old object dies
        // below, outside the lock, unless a concurrent stopMonitor still holds it.
        events = std::move(m_events);
    }
    events.reset();
}

void ManagerSCEvent::pathMonitorWatcher(const SCMonitorEventClass& event) {
    // Loaded once, so that the test and the call see the same pointer even if set_delegate runs in
    // between.
    if (getModifyPathByWatchProtocol* owner = _delegate.load()) owner->pathMonitorWatchDelegate(event);
}

SCEventsClass* ManagerSCEvent::events() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events.get();
}

void ManagerSCEvent::pathMonitorGap(const QString& line) {
    if (getModifyPathByWatchProtocol* owner = _delegate.load()) owner->pathMonitorGapDelegate(line);
}
