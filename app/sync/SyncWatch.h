#pragma once
// The one thread on which the folder watches of every real-time sync task are
// set up and deliver their changes (a QThread running an event loop, never
// the GUI thread). The watches only filter there and queue to each task's
// change recorder; nothing on this thread waits for the disk or the network.
#include <QObject>

#include <functional>
#include <memory>

class QThread;

namespace vlm {
class ThreadCalls;
}

namespace foldersync {

class SyncWatchThread {
public:
    // Started at the first use; never destroyed.
    static SyncWatchThread& shareSyncWatchThread();
    // Runs the function on the watch thread, after what was posted before.
    void post(std::function<void()> fn);
    QThread* thread() const { return m_thread; }

private:
    SyncWatchThread();
    QThread* m_thread = nullptr;
    std::unique_ptr<vlm::ThreadCalls> m_calls;
};

}  // namespace foldersync
