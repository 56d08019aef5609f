#pragma once
// Work queues of the transfer engine: one process-wide concurrent queue,
// serial queues on top of it, and counting semaphores.
//
// The concurrent queue grows: work that finds no idle worker gets a new
// thread at once. Transfer blocks (a range of a download, a part of an
// upload, the ordered writer) wait on the network and the disk for a long
// time, so a pool capped at the number of cores would starve: four transfers
// of two to seven blocks each already hold more workers than this machine
// has cores, and a block may wait for another that has not started yet.
// Idle workers end after kIdleSeconds; a queue never ends a running one.
//
// A serial queue runs its work one item at a time, in the order given, on a
// worker of the concurrent queue; sync() waits for the item (and everything
// queued before it). Work already queued still runs after the queue object
// is gone.
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vlm {

namespace dispatch {

// Seconds an idle worker of the concurrent queue waits for work before it ends.
inline constexpr int kIdleSeconds = 10;
// Workers beyond this many are not made: further work waits for a worker to
// come free. Far beyond what the transfers use (four transfers of at most
// seven blocks, a writer and a digest each).
inline constexpr int kMaxWorkers = 512;

// Runs the work on the global concurrent queue and returns at once.
void async(std::function<void()> work);

// The concurrent queue's workers now: running work, and idle.
struct Workers {
    int running = 0;
    int idle = 0;
};
Workers workers();

}  // namespace dispatch

class DispatchQueue {
public:
    // A serial queue; the label names it in logs ("com.VLM.WriteFileForDownload").
    explicit DispatchQueue(const QString& label);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const QString& label() const;
    // Queues the work and returns at once.
    void async(std::function<void()> work);
    // Runs the work after everything queued before it and returns when it has
    // run. Called from work of this same queue, it runs at once (a serial
    // queue waiting for itself would never go on).
    void sync(const std::function<void()>& work);
    // True on the thread that runs this queue's work now.
    bool isCurrent() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value = 0);
    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

    // Takes one unit, waiting as long as it takes.
    void wait();
    // Takes one unit; false when none came within the time.
    bool waitFor(std::chrono::milliseconds timeout);
    // Gives one unit back, waking one waiter.
    void signal();

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    long m_value;
};

}  // namespace vlm
