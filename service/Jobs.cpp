/*
 * Keeps a table of running operations by id, through which one thread can read or stop the work of
 * another. begin() hands out a Job, whose figures are filled through setTotals() and advance(),
 * and end() takes it out of the table. The table and each Job have their own mutex, and no method
 * here holds both; the stop flag is atomic and needs neither.
 */
#include "Jobs.h"

#include <chrono>
#include <cstdio>

namespace velmora {
namespace {

constexpr std::size_t kMaxKeptStops = 1000;

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Hours are not wrapped into days: 3725 gives "01:02:05", 360000 gives "100:00:00".
std::string secondsText(std::int64_t seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return buf;
}

}  // namespace

void Job::setTotals(const JobFigures& totals) {
    std::lock_guard lock(m_mutex);
    m_figures = totals;
    m_figures.doneBytes = m_figures.doneFiles = m_figures.doneFolders = 0;
}

void Job::advance(std::int64_t bytes, bool folder, const std::string& current) {
    std::lock_guard lock(m_mutex);
    m_figures.doneBytes += bytes;
    if (folder)
        ++m_figures.doneFolders;
    else
        ++m_figures.doneFiles;
    m_figures.current = current;
    // The time left, from the rate so far (items when there are no bytes).
    const std::int64_t elapsed = steadyMs() - m_started;
    const std::int64_t total =
        m_figures.totalBytes > 0 ? m_figures.totalBytes : m_figures.totalFiles + m_figures.totalFolders;
    const std::int64_t done =
        m_figures.totalBytes > 0 ? m_figures.doneBytes : m_figures.doneFiles + m_figures.doneFolders;
    // With 300 of 1200 bytes done after 2000 ms: 2000 * 900 / 300 / 1000 = 6, so "00:00:06". The
    // test prevents a division by zero and a negative time; when it fails, the last estimate
    // stays.
    if (done > 0 && total >= done) m_figures.estimate = secondsText(elapsed * (total - done) / done / 1000);
}

JobFigures Job::figures() const {
    std::lock_guard lock(m_mutex);
    return m_figures;
}

std::shared_ptr<Job> Jobs::begin(const std::string& progressId) {
    auto job = std::make_shared<Job>();
    job->m_started = steadyMs();
    if (progressId.empty()) return job;
    std::lock_guard lock(m_mutex);
    // The id stays in m_stopped, so a later operation under the same id is stopped too.
    if (m_stopped.count(progressId)) job->stop();
    m_running[progressId] = job;
    return job;
}

void Jobs::end(const std::string& progressId, const std::shared_ptr<Job>& job) {
    if (progressId.empty()) return;
    std::lock_guard lock(m_mutex);
    auto it = m_running.find(progressId);
    // A second begin() with this id may have replaced the entry; comparing pointers keeps the
    // newer job listed.
    if (it != m_running.end() && it->second == job) m_running.erase(it);
}

std::optional<JobFigures> Jobs::figures(const std::string& progressId) const {
    std::shared_ptr<Job> job;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_running.find(progressId);
        if (it == m_running.end()) return std::nullopt;
        job = it->second;
    }
    return job->figures();
}

bool Jobs::stop(const std::string& progressId) {
    if (progressId.empty()) return false;
    std::lock_guard lock(m_mutex);
    // Recording the stop and looking up the job under one lock means a concurrent begin() either
    // sees the stop or is found below. The 1001st id pushes out the oldest.
    if (m_stopped.insert(progressId).second) {
        m_stoppedOrder.push_back(progressId);
        if (m_stoppedOrder.size() > kMaxKeptStops) {
            m_stopped.erase(m_stoppedOrder.front());
            m_stoppedOrder.pop_front();
        }
    }
    auto it = m_running.find(progressId);
    if (it == m_running.end()) return false;
    it->second->stop();
    return true;
}

void Jobs::reset() {
    std::lock_guard lock(m_mutex);
    // An operation still holds its Job, so it can see the flag after the table is emptied.
    for (auto& [id, job] : m_running) job->stop();
    m_running.clear();
    m_stopped.clear();
    m_stoppedOrder.clear();
    m_pace = 0;
}

}  // namespace velmora
