/*
 * Remembers when each file was last launched, under one mutex, so that other code can ask whether
 * its application may still be starting. A launch gives an id, and ending it by that id removes
 * the record and signals the path.
 */
#include "shell/LaunchedEditors.h"

#include <QElapsedTimer>

LaunchedEditors& LaunchedEditors::shareLaunchedEditors() {
    static LaunchedEditors* launches = new LaunchedEditors;
    return *launches;
}

LaunchedEditors::LaunchedEditors(Clock clock) : m_clock(std::move(clock)) {
    if (!m_clock) {
        m_clock = [] {
            static const QElapsedTimer start = [] {
                QElapsedTimer timer;
                timer.start();
                return timer;
            }();
            return start.elapsed();
        };
    }
}

quint64 LaunchedEditors::launched(const QString& path) {
    std::lock_guard<std::mutex> guard(m_lock);
    const quint64 id = m_nextId++;
    // Insert replaces the file's earlier record, so the earlier id then matches nothing in ended()
    // and emits nothing.
    m_launches.insert(path, {id, m_clock()});
    return id;
}

void LaunchedEditors::ended(quint64 launch) {
    QString path;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_launches.begin(); it != m_launches.end(); ++it) {
            if (it->id != launch) continue;
            path = it.key();
            m_launches.erase(it);
            break;
        }
    }
    // A later launch of the same file stands on its own.
    if (!path.isNull()) Q_EMIT launchEnded(path);
}

bool LaunchedEditors::isStarting(const QString& path) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_launches.constFind(path);
    // The limit is exclusive: a launch at 1000 ms counts as starting up to 30999, not at 31000.
    return it != m_launches.cend() && m_clock() - it->atMs < kStartMs;
}
