#pragma once
// Runs the calling thread's event loop until a condition holds, for tests of
// code that reports through the event loop (the folder watcher, say).
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace vlmtest {

class EventWaiter {
public:
    // Runs the event loop until done() holds or the time is up; answers done().
    bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.start(timeoutMs);
        while (!done() && deadline.isActive()) {
            QEventLoop loop;
            m_loop = &loop;
            QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
            loop.exec();
            m_loop = nullptr;
        }
        return done();
    }
    // Ends the running wait's loop so that done() is looked at again; called
    // from a callback on the waiting thread.
    void wake() {
        if (m_loop) m_loop->quit();
    }

private:
    QEventLoop* m_loop = nullptr;
};

}  // namespace vlmtest
