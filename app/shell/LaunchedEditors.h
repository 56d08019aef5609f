#pragma once
// The applications this program launched on local files, for the lock list:
// an application starts only after the launch has returned (the opener looks
// the application up, then runs it), so for a while after a launch no process
// of it exists, and "not running yet" must not read as "opened and closed".
//
//   auto& launches = LaunchedEditors::shareLaunchedEditors();
//   const quint64 id = launches.launched(path);   // the opener was started
//   launches.isStarting(path);                    // true for a while
//   launches.ended(id);                           // the opener has ended
//
// A launch counts as starting until kStartMs have passed or the process the
// program launched has ended, whichever comes first; after that only the
// desktop's processes tell whether an application has the file. A file
// launched again counts from its latest launch. Any thread.
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <mutex>

class LaunchedEditors : public QObject {
    Q_OBJECT
public:
    // Time enough for an editor to start on a loaded desktop.
    static constexpr qint64 kStartMs = 30000;
    // Milliseconds of a steady clock.
    using Clock = std::function<qint64()>;

    // The launches of the run: made on first use, never destroyed.
    static LaunchedEditors& shareLaunchedEditors();
    // Launches of its own (tests) on the given clock; none: a steady clock.
    explicit LaunchedEditors(Clock clock = {});

    // An application was launched for the file; answers the launch's id.
    quint64 launched(const QString& path);
    // The process of that launch has ended (or never started).
    void ended(quint64 launch);
    // Whether an application launched for the file may still be starting.
    bool isStarting(const QString& path) const;

Q_SIGNALS:
    // A launch's process has ended (emitted on the caller's thread).
    void launchEnded(const QString& path);

private:
    struct Launch {
        quint64 id = 0;
        qint64 atMs = 0;
    };
    Clock m_clock;
    mutable std::mutex m_lock;
    QHash<QString, Launch> m_launches;  // by the path as given
    quint64 m_nextId = 1;
};
