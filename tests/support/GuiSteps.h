#pragma once
// Steps of GUI tests that drive modal runs (the wait and progress dialogs,
// the forms that open them): a latch a worker thread waits on, and an action
// run on the GUI thread, from inside whatever modal run is going, once a
// condition holds.
#include <QObject>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace vlmtest {

// A latch a worker waits on until the test opens it.
class Gate {
public:
    // Wakes the waiters under the lock: a waiter may destroy the gate as
    // soon as it sees it open.
    void open() {
        std::lock_guard<std::mutex> g(m_lock);
        m_open = true;
        m_cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> l(m_lock);
        m_cv.wait(l, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Runs `act` on the GUI thread (inside the dialogs' modal runs) once `ready`
// holds, looking every 5 ms.
inline void when(std::function<bool()> ready, std::function<void()> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, ready, act] {
        if (!ready()) return;
        timer->stop();
        timer->deleteLater();
        act();
    });
    timer->start();
}

}  // namespace vlmtest
