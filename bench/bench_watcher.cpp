// Folder watcher against `inotifywait -m -r` on the same tree: a burst of file
// creations in a tree of folders; prints what each saw, the time from the
// start of the burst to the last report, and the CPU each used meanwhile.
//
//   bench_watcher [files=10000] [folders=1000]
#include <ManagerSCEvent.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double processCpuSeconds(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return -1;
    char buffer[4096] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    const char* p = std::strrchr(buffer, ')');  // the command name may hold spaces
    if (!p) return -1;
    unsigned long utime = 0, stime = 0;
    // Fields after ")": state, then 10 numbers, then utime and stime.
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// inotifywait in the background; a reader thread time-stamps its lines.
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
        // Wait until every watch is in place.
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
                std::string s(text);
                if (!s.empty() && s.back() == '\n') s.pop_back();
                std::lock_guard<std::mutex> guard(m_lock);
                m_paths.insert(QString::fromStdString(s));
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
        }
        if (m_reader.joinable()) m_reader.join();
        if (m_errReader.joinable()) m_errReader.join();
    }

    pid_t pid() const { return m_pid; }
    int count(const QSet<QString>& wanted) {
        std::lock_guard<std::mutex> guard(m_lock);
        int n = 0;
        for (const QString& p : wanted) n += m_paths.contains(p);
        return n;
    }
    Clock::time_point last() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_last;
    }

private:
    pid_t m_pid = -1;
    std::thread m_reader, m_errReader;
    std::mutex m_lock;
    QSet<QString> m_paths;
    Clock::time_point m_last{};
};

class Owner : public getModifyPathByWatchProtocol {
public:
    void pathMonitorWatchDelegate(const SCMonitorEventClass& event) override {
        ++records;
        if (event.monitorEvents == SCMonitorEventClass::kAdd) added.insert(event.originalPath);
        last = Clock::now();
    }
    QSet<QString> added;
    int records = 0;
    Clock::time_point last{};
};

int readSysctl(const char* path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return f.readAll().trimmed().toInt();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int folders = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (files <= 0 || folders <= 0) {
        std::fprintf(stderr, "usage: bench_watcher [files] [folders]\n");
        return 2;
    }

    QTemporaryDir dir;
    const QString root = dir.path() + "/tree";
    // Ten top folders holding the rest.
    QStringList leafs;
    for (int i = 0; i < folders; ++i) {
        const QString folder =
            i < 10 ? QString("%1/t%2").arg(root).arg(i) : QString("%1/t%2/f%3").arg(root).arg(i % 10).arg(i);
        QDir().mkpath(folder);
        leafs.append(folder);
    }
    QSet<QString> wanted;
    std::vector<QByteArray> targets;
    for (int i = 0; i < files; ++i) {
        const QString path = QString("%1/file%2").arg(leafs[i % leafs.size()]).arg(i);
        wanted.insert(path);
        targets.push_back(QFile::encodeName(path));
    }
    std::printf("tree: %d folders, burst: %d new files; max_queued_events %d, max_user_watches %d\n", folders, files,
                readSysctl("/proc/sys/fs/inotify/max_queued_events"),
                readSysctl("/proc/sys/fs/inotify/max_user_watches"));

    InotifyWait tool;
    if (!tool.start(root)) {
        std::fprintf(stderr, "inotifywait did not start (inotify-tools installed?)\n");
        tool.stop();
        return 1;
    }
    Owner owner;
    ManagerSCEvent watcher;
    watcher.set_delegate(&owner);
    QElapsedTimer setup;
    setup.start();
    watcher.setupEventListener(root, false);
    if (!watcher.events() || !watcher.events()->isWatchingPaths()) {
        std::fprintf(stderr, "the watcher did not start\n");
        tool.stop();
        return 1;
    }
    std::printf("watcher set up in %.3f s\n", double(setup.nsecsElapsed()) / 1e9);

    const double ourCpuBefore = threadCpuSeconds();
    const double toolCpuBefore = processCpuSeconds(tool.pid());
    const Clock::time_point burstStart = Clock::now();
    std::atomic<bool> burstDone{false};
    Clock::time_point burstEnd{};
    std::thread maker([&] {
        for (const QByteArray& path : targets) {
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
        burstEnd = Clock::now();
        burstDone = true;
    });

    // Run until both saw every file, or nothing new came for 3 s after the burst.
    QTimer check;
    int lastSeen = -1;
    Clock::time_point lastProgress = Clock::now();
    QObject::connect(&check, &QTimer::timeout, &app, [&] {
        const int seen = int(owner.added.size()) + tool.count(wanted);
        if (seen != lastSeen) {
            lastSeen = seen;
            lastProgress = Clock::now();
        }
        const bool all = owner.added.size() >= wanted.size() && tool.count(wanted) >= int(wanted.size());
        if (burstDone && (all || Clock::now() - lastProgress > std::chrono::seconds(3))) app.quit();
    });
    check.start(50);
    app.exec();
    maker.join();

    const double ourCpu = threadCpuSeconds() - ourCpuBefore;
    const double toolCpu = processCpuSeconds(tool.pid()) - toolCpuBefore;
    watcher.stopMonitor(true);
    watcher.clearEventsClass();
    tool.stop();

    int ours = 0;
    for (const QString& p : wanted) ours += owner.added.contains(p);
    const int theirs = tool.count(wanted);
    const double ourLast = owner.last == Clock::time_point{} ? -1 : seconds(owner.last - burstStart);
    const double toolLast = seconds(tool.last() - burstStart);

    std::printf("burst took %.3f s\n", seconds(burstEnd - burstStart));
    std::printf("%-22s %10s %10s %14s %10s\n", "", "files seen", "lost", "last report s", "CPU s");
    std::printf("%-22s %10d %10d %14.3f %10.3f\n", "watcher (latency 1 s)", ours, files - ours, ourLast, ourCpu);
    std::printf("%-22s %10d %10d %14.3f %10.3f\n", "inotifywait -m -r", theirs, files - theirs, toolLast, toolCpu);
    std::printf("watcher records: %d (kind 1 for %d distinct files)\n", owner.records, int(owner.added.size()));
    if (toolCpu > 0)
        std::printf("ratios watcher/inotifywait: CPU %.2f, last report %.2f\n", ourCpu / toolCpu,
                    toolLast > 0 ? ourLast / toolLast : 0.0);
    std::printf("lost relative to inotifywait: %d\n", theirs - ours > 0 ? theirs - ours : 0);
    return ours == files ? 0 : 1;
}
