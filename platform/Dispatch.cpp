#include "Dispatch.h"

#include "PlatformLog.h"

#include <deque>
#include <thread>

namespace vlm {
namespace dispatch {
namespace {

// The concurrent queue. Every item pushed either wakes one idle worker or
// makes a new one, and a worker drains the queue before it goes idle, so no
// item is left without a worker coming to look at it.
class GlobalQueue {
public:
    void push(std::function<void()> work) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_work.push_back(std::move(work));
        if (m_idle > 0) {
            --m_idle;
            ++m_wakeups;
            m_wake.notify_one();
            return;
        }
        if (m_running >= kMaxWorkers) return;  // a running worker takes it when it is done
        ++m_running;
        lock.unlock();
        try {
            std::thread(&GlobalQueue::workerLoop, this).detach();
        } catch (const std::system_error& e) {
            lock.lock();
            --m_running;
            qCWarning(lcPlatform) << "dispatch: no new worker:" << e.what();
        }
    }

    Workers workers() {
        std::lock_guard<std::mutex> lock(m_lock);
        return {m_running, m_idle};
    }

private:
    void workerLoop() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            while (!m_work.empty()) {
                std::function<void()> work = std::move(m_work.front());
                m_work.pop_front();
                lock.unlock();
                work();
                work = nullptr;  // its captures go before the lock is taken again
                lock.lock();
            }
            --m_running;
            ++m_idle;
            const bool woken =
                m_wake.wait_for(lock, std::chrono::seconds(kIdleSeconds), [this] { return m_wakeups > 0; });
            if (!woken) {
                --m_idle;
                return;
            }
            --m_wakeups;  // the pusher has taken this worker off the idle count
            ++m_running;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    int m_running = 0;
    int m_idle = 0;
    int m_wakeups = 0;  // idle workers told to wake and not yet awake
};

// Never destroyed: detached workers may still wait on it while the process ends.
GlobalQueue& globalQueue() {
    static GlobalQueue* queue = new GlobalQueue;
    return *queue;
}

}  // namespace

void async(std::function<void()> work) {
    if (work) globalQueue().push(std::move(work));
}

Workers workers() { return globalQueue().workers(); }

}  // namespace dispatch

struct DispatchQueue::State {
    explicit State(const QString& name) : label(name) {}

    const QString label;
    std::mutex lock;
    std::condition_variable done;
    std::deque<std::function<void()>> work;
    bool running = false;  // a worker (or a sync caller) runs this queue's work
    std::thread::id runner;

    // Runs queued work until the queue is empty (on a worker of the global queue).
    static void drain(const std::shared_ptr<State>& state) {
        std::unique_lock<std::mutex> lock(state->lock);
        while (!state->work.empty()) {
            std::function<void()> item = std::move(state->work.front());
            state->work.pop_front();
            state->runner = std::this_thread::get_id();
            lock.unlock();
            item();
            item = nullptr;
            lock.lock();
            state->runner = std::thread::id();
        }
        state->running = false;
    }
};

DispatchQueue::DispatchQueue(const QString& label) : m_state(std::make_shared<State>(label)) {}

DispatchQueue::~DispatchQueue() = default;

const QString& DispatchQueue::label() const { return m_state->label; }

bool DispatchQueue::isCurrent() const {
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->runner == std::this_thread::get_id();
}

void DispatchQueue::async(std::function<void()> work) {
    if (!work) return;
    std::unique_lock<std::mutex> lock(m_state->lock);
    m_state->work.push_back(std::move(work));
    if (m_state->running) return;
    m_state->running = true;
    lock.unlock();
    dispatch::async([state = m_state] { State::drain(state); });
}

void DispatchQueue::sync(const std::function<void()>& work) {
    if (!work) return;
    std::unique_lock<std::mutex> lock(m_state->lock);
    if (m_state->runner == std::this_thread::get_id()) {
        lock.unlock();
        work();
        return;
    }
    if (!m_state->running) {
        // Nothing queued and nothing running: the caller runs it, as the queue.
        m_state->running = true;
        m_state->runner = std::this_thread::get_id();
        lock.unlock();
        work();
        lock.lock();
        m_state->runner = std::thread::id();
        if (m_state->work.empty()) {
            m_state->running = false;
        } else {
            lock.unlock();
            dispatch::async([state = m_state] { State::drain(state); });
        }
        return;
    }
    // Behind the queued work: wait for the item's turn.
    bool finished = false;
    m_state->work.push_back([&] {
        work();
        std::lock_guard<std::mutex> g(m_state->lock);
        finished = true;
        m_state->done.notify_all();
    });
    m_state->done.wait(lock, [&] { return finished; });
}

DispatchSemaphore::DispatchSemaphore(long value) : m_value(value) {}

void DispatchSemaphore::wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait(lock, [this] { return m_value > 0; });
    --m_value;
}

bool DispatchSemaphore::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_wake.wait_for(lock, timeout, [this] { return m_value > 0; })) return false;
    --m_value;
    return true;
}

void DispatchSemaphore::signal() {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_value;
    m_wake.notify_one();
}

}  // namespace vlm
