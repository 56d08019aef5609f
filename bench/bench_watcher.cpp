// Folder watcher against `inotifywait -m -r` watching the same tree at the same
// time: bursts of file creations spread over a tree of folders. Per round it
// measures the CPU each side spent (nanoseconds from /proc/.../schedstat: the
// watcher's own threads, less the time its owner spent keeping its records;
// the whole inotifywait process) and whether each saw every file. The ratio is
// the watcher's CPU over inotifywait's (lower is better).
//
// The completeness check and this program's reading of inotifywait's output
// run on threads of their own, counted for neither side.
//
//   bench_watcher [--rounds N] [--seconds S] [--quick] [files=10000] [folders=1000]
#include "BenchSupport.h"

#include <ManagerSCEvent.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using namespace vlmbench;

namespace {

// Time a task has run, in nanoseconds (first field of schedstat), or -1.
qint64 runNanos(const QString& schedstat) {
    QFile f(schedstat);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    bool ok = false;
    const qint64 ns = f.readAll().split(' ').value(0).toLongLong(&ok);
    return ok ? ns : -1;
}

// The tasks of this process whose name begins so.
QStringList tasksNamed(const QByteArray& prefix) {
    QStringList tasks;
    const QDir dir(QStringLiteral("/proc/self/task"));
    for (const QString& tid : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(dir.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(prefix)) tasks.append(tid);
    }
    return tasks;
}

qint64 threadCpuNanos() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// inotifywait in the background; a reader thread of ours collects its lines.
class InotifyWait {
public:
    bool start(const QString& root) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return false;
        const QByteArray rootBytes = QFile::encodeName(root);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            close(out[0]);
            close(err[0]);
            execlp("inotifywait", "inotifywait", "-m", "-r", "--format", "%w%f", "-e",
                   "create,delete,moved_from,moved_to,modify,close_write", rootBytes.constData(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        if (m_pid < 0) return false;
        FILE* errors = fdopen(err[0], "r");
        char line[4096];
        bool ready = false;
        while (std::fgets(line, sizeof line, errors)) {
            if (std::strstr(line, "Watches established")) {
                ready = true;
                break;
            }
        }
        m_errReader = std::thread([errors] {
            char rest[4096];
            while (std::fgets(rest, sizeof rest, errors)) std::fputs(rest, stderr);
            std::fclose(errors);
        });
        m_reader = std::thread([this, fd = out[0]] {
            FILE* in = fdopen(fd, "r");
            char text[8192];
            while (std::fgets(text, sizeof text, in)) {
                const size_t n = std::strlen(text);
                const QString path = QString::fromUtf8(text, qsizetype(n && text[n - 1] == '\n' ? n - 1 : n));
                std::lock_guard<std::mutex> guard(m_lock);
                m_fresh.append(path);
                m_last = Clock::now();
            }
            std::fclose(in);
        });
        return ready;
    }

    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_reader.joinable()) m_reader.join();
        if (m_errReader.joinable()) m_errReader.join();
    }

    pid_t pid() const { return m_pid; }
    // The paths printed since the last call.
    QStringList take() {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_fresh, {});
    }
    Clock::time_point last() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_last;
    }

private:
    pid_t m_pid = -1;
    std::thread m_reader, m_errReader;
    std::mutex m_lock;
    QStringList m_fresh;
    Clock::time_point m_last{};
};

// The watcher's owner: keeps the added paths for the checking thread and times
// its own work, which is left out of the watcher's figure (with what the two
// clock readings cost outside the timed span: about one reading a record).
class Owner : public getModifyPathByWatchProtocol {
public:
    void pathMonitorWatchDelegate(const SCMonitorEventClass& event) override {
        const qint64 t0 = threadCpuNanos();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_records;
            if (event.monitorEvents == SCMonitorEventClass::kAdd) m_fresh.append(event.originalPath);
            m_last = Clock::now();
        }
        m_ownNanos.fetch_add(threadCpuNanos() - t0, std::memory_order_relaxed);
    }
    QStringList take() {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_fresh, {});
    }
    Clock::time_point last() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_last;
    }
    qint64 records() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_records;
    }
    qint64 ownNanos() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_ownNanos.load() + m_reading * m_records;
    }
    // Measures what one clock reading costs.
    void calibrate() {
        constexpr int kReadings = 20000;
        const qint64 t0 = threadCpuNanos();
        for (int i = 0; i < kReadings; ++i) threadCpuNanos();
        m_reading = (threadCpuNanos() - t0) / kReadings;
    }

private:
    std::mutex m_lock;
    QStringList m_fresh;
    qint64 m_records = 0;
    Clock::time_point m_last{};
    std::atomic<qint64> m_ownNanos{0};
    qint64 m_reading = 0;
};

// The thread the watcher lives on, with its own event loop.
class WatcherThread : public QThread {
public:
    WatcherThread(QString root, Owner* owner) : m_root(std::move(root)), m_owner(owner) {
        setObjectName(QStringLiteral("watcher"));
    }
    // Starts and waits until the watcher watches; false when it does not.
    bool begin() {
        std::future<bool> ready = m_ready.get_future();
        start();
        return ready.get();
    }
    QString schedstat() const { return QStringLiteral("/proc/self/task/%1/schedstat").arg(m_tid.load()); }

protected:
    void run() override {
        m_tid = int(::syscall(SYS_gettid));
        ManagerSCEvent watcher;
        watcher.set_delegate(m_owner);
        watcher.setupEventListener(m_root, false);
        const bool ok = watcher.events() && watcher.events()->isWatchingPaths();
        m_ready.set_value(ok);
        if (ok) exec();
        watcher.stopMonitor(true);
        watcher.clearEventsClass();
    }

private:
    QString m_root;
    Owner* m_owner;
    std::promise<bool> m_ready;
    std::atomic<int> m_tid{0};
};

int readSysctl(const char* path) {
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return f.readAll().trimmed().toInt();
}

struct Burst {
    int files = 0;
    int oursSeen = 0, toolSeen = 0;
    double oursLast = -1, toolLast = -1;  // seconds from the end of the burst to the last report
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const Options options = parseOptions(argc, argv);
    const int files = options.rest.size() > 0 ? options.rest[0].toInt() : 10000;
    const int folders = options.rest.size() > 1 ? options.rest[1].toInt() : 1000;
    if (files <= 0 || folders <= 0) {
        std::fprintf(stderr, "usage: bench_watcher [--rounds N] [--seconds S] [--quick] [files] [folders]\n");
        return 2;
    }
    printHeader(QStringLiteral("bench_watcher: watcher and inotifywait -m -r on bursts of %1 new files in %2 folders")
                    .arg(files)
                    .arg(folders)
                    .toUtf8()
                    .constData(),
                options,
                "rounds of bursts that both sides watch at once, each round at least %1 s of bursts after a warm-up "
                "burst");
    std::printf("max_queued_events %d, max_user_watches %d\n", readSysctl("/proc/sys/fs/inotify/max_queued_events"),
                readSysctl("/proc/sys/fs/inotify/max_user_watches"));

    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/tree");
    QStringList leaves;  // ten top folders holding the rest
    for (int i = 0; i < folders; ++i) {
        const QString folder = i < 10 ? QStringLiteral("%1/t%2").arg(root).arg(i)
                                      : QStringLiteral("%1/t%2/f%3").arg(root).arg(i % 10).arg(i);
        QDir().mkpath(folder);
        leaves.append(folder);
    }

    InotifyWait tool;
    if (!tool.start(root)) {
        std::fprintf(stderr, "inotifywait did not start (inotify-tools installed?)\n");
        tool.stop();
        return 1;
    }
    Owner owner;
    owner.calibrate();
    WatcherThread watcherThread(root, &owner);
    if (!watcherThread.begin()) {
        std::fprintf(stderr, "the watcher did not start\n");
        watcherThread.wait();
        tool.stop();
        return 1;
    }
    const QString toolStat = QStringLiteral("/proc/%1/schedstat").arg(tool.pid());
    // The watcher's CPU: its own thread and the source's reader thread.
    auto watcherNanos = [&] {
        qint64 ns = runNanos(watcherThread.schedstat());
        for (const QString& tid : tasksNamed("vlm-inotify"))
            ns += runNanos(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
        return ns - owner.ownNanos();
    };

    QSet<QString> oursSeen, toolSeen;
    int serial = 0;
    // One burst of new files; returns once both saw them all, or nothing new
    // came for 5 s.
    auto burst = [&]() -> Burst {
        Burst b;
        b.files = files;
        const int first = serial;
        serial += files;
        std::vector<QByteArray> targets;
        QSet<QString> wanted;
        for (int i = first; i < first + files; ++i) {
            const QString path = QStringLiteral("%1/file%2").arg(leaves[i % leaves.size()]).arg(i);
            wanted.insert(path);
            targets.push_back(QFile::encodeName(path));
        }
        for (const QByteArray& path : targets) {
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
        const Clock::time_point end = Clock::now();
        Clock::time_point progress = end;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            bool moved = false;
            for (const QString& p : owner.take())
                if (wanted.contains(p) && !oursSeen.contains(p)) {
                    oursSeen.insert(p);
                    ++b.oursSeen;
                    moved = true;
                }
            for (const QString& p : tool.take())
                if (wanted.contains(p) && !toolSeen.contains(p)) {
                    toolSeen.insert(p);
                    ++b.toolSeen;
                    moved = true;
                }
            if (moved) progress = Clock::now();
            if (b.oursSeen == files && b.toolSeen == files) break;
            if (Clock::now() - progress > std::chrono::seconds(5)) break;
        }
        b.oursLast = secondsBetween(end, owner.last());
        b.toolLast = secondsBetween(end, tool.last());
        return b;
    };

    burst();  // warm-up, not counted
    Comparison cpu;
    std::vector<double> oursLatency, toolLatency;
    qint64 oursLost = 0, toolLost = 0, bursts = 0, created = 0;
    for (int round = 0; round < options.rounds; ++round) {
        const qint64 ours0 = watcherNanos(), tool0 = runNanos(toolStat);
        const Clock::time_point start = Clock::now();
        qint64 made = 0;
        do {
            const Burst b = burst();
            made += b.files;
            oursLost += b.files - b.oursSeen;
            toolLost += b.files - b.toolSeen;
            oursLatency.push_back(b.oursLast);
            toolLatency.push_back(b.toolLast);
            ++bursts;
        } while (secondsBetween(start, Clock::now()) < options.seconds);
        const double oursCpu = double(watcherNanos() - ours0) / 1e9, toolCpu = double(runNanos(toolStat) - tool0) / 1e9;
        created += made;
        if (oursCpu <= 0 || toolCpu <= 0) {
            cpu.failed = true;
            break;
        }
        cpu.ours.push_back(double(made) / oursCpu);  // files per CPU second
        cpu.tool.push_back(double(made) / toolCpu);
    }
    watcherThread.quit();
    watcherThread.wait();
    tool.stop();

    printComparison("files per CPU second; ratio = CPU watcher/tool", cpu, Reading::Cost, 1e-3, "k/s");
    const Spread ol = spreadOf(oursLatency), tl = spreadOf(toolLatency);
    std::printf(
        "last report after a burst's end, median: watcher %.3f s (it batches for a second by design), "
        "inotifywait %.3f s\n",
        ol.median, tl.median);
    std::printf(
        "%lld bursts, %lld files: never reported by the watcher %lld, by inotifywait %lld; "
        "watcher records %lld (the owner's own time left out: %.3f s)\n",
        bursts, created, oursLost, toolLost, owner.records(), double(owner.ownNanos()) / 1e9);
    printFooter();
    return oursLost == 0 ? 0 : 1;
}
