#pragma once
// Long operations of the service (copy, move, delete, empty a folder) and
// their progress, kept under the progress id that the client made for each.
//
// An operation runs on its request's worker, item by item; between items it
// reports its figures and, when tests ask for slow operations (`setPace`),
// waits. The progress page reads the figures of a running operation and may
// stop it; an id that is not running (unknown, or its operation has ended)
// reads as zeros. A stop that comes before its operation has begun is kept,
// so that the operation stops at once when it begins.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace velmora {

struct JobFigures {
    std::int64_t totalBytes = 0;
    std::int64_t doneBytes = 0;
    std::int64_t totalFiles = 0;
    std::int64_t doneFiles = 0;
    std::int64_t totalFolders = 0;
    std::int64_t doneFolders = 0;
    std::string estimate;  // the time left, as text
    std::string current;   // the item being worked on
};

class Job {
public:
    // Counts one finished item (a file of `bytes`, or a folder) and names the next.
    void advance(std::int64_t bytes, bool folder, const std::string& current);
    void setTotals(const JobFigures& totals);
    bool stopped() const { return m_stop.load(); }
    void stop() { m_stop = true; }
    JobFigures figures() const;

private:
    friend class Jobs;
    mutable std::mutex m_mutex;
    JobFigures m_figures;
    std::atomic<bool> m_stop{false};
    std::int64_t m_started = 0;  // milliseconds, steady clock
};

class Jobs {
public:
    // Registers a running operation under `progressId` ("" runs without one).
    std::shared_ptr<Job> begin(const std::string& progressId);
    void end(const std::string& progressId, const std::shared_ptr<Job>& job);
    std::optional<JobFigures> figures(const std::string& progressId) const;
    // Stops the operation of that id; false when none runs (the stop is kept for a while).
    bool stop(const std::string& progressId);

    // Milliseconds each operation waits after each item (tests' slow operations).
    void setPace(int ms) { m_pace = ms; }
    int pace() const { return m_pace.load(); }

    void reset();

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Job>> m_running;
    std::set<std::string> m_stopped;
    std::deque<std::string> m_stoppedOrder;  // bounds m_stopped
    std::atomic<int> m_pace{0};
};

}  // namespace velmora
