/*
 * Starts a tool with posix_spawnp, gathers its output through a pipe and turns its end into one
 * number. After the start, one poll loop watches the pipe and a process descriptor until both are
 * finished or the deadline passes. The descriptors are then closed, a late tool is killed, and
 * waitpid collects the status.
 */
#include "RunTool.h"

#include "PlatformLog.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

extern char** environ;

namespace vlm {

int runTool(const QString& program, const QStringList& arguments, QByteArray* out, int timeoutMs,
            const QString& folder) {
    // argv points into the bytes that words owns, so words has to stay alive and unchanged until
    // the spawn returns.
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& a : arguments) words.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    if (out && ::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out)
        ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    else
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const QByteArray where = QFile::encodeName(folder);
    if (!folder.isEmpty()) ::posix_spawn_file_actions_addchdir_np(&actions, where.constData());
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // Only the child may keep the write end: with a copy open here, read would never report the
    // end of output.
    if (out) ::close(pipeEnds[1]);
    if (spawned != 0) {
        qCDebug(lcPlatform).noquote() << program << "could not run:" << std::strerror(spawned);
        if (out) ::close(pipeEnds[0]);
        return -1;
    }

    // Output until the tool has ended (a process it left behind may hold
    // the pipe open), within the time allowed.
    const int exitWatch = int(::syscall(SYS_pidfd_open, pid, 0));
    const bool bounded = timeoutMs >= 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    bool reading = out != nullptr;
    bool ended = false;
    bool late = false;
    while (reading || (!ended && exitWatch >= 0)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Whole milliseconds are counted, so 0.4 ms left is already late, and a timeoutMs of 0 is
        // late at the first check.
        if (bounded && left.count() <= 0) {
            late = true;
            break;
        }
        pollfd watched[2];
        nfds_t count = 0;
        if (reading) watched[count++] = {pipeEnds[0], POLLIN, 0};
        if (!ended && exitWatch >= 0) watched[count++] = {exitWatch, POLLIN, 0};
        const int ready = ::poll(watched, count, bounded ? int(left.count()) : -1);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        for (nfds_t i = 0; i < count; ++i) {
            // Any event is acted on, not only POLLIN: a closed write end with nothing left to read
            // shows as POLLHUP alone, and the read then returns 0.
            if (!watched[i].revents) continue;
            if (watched[i].fd == exitWatch) {
                ended = true;
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::read(pipeEnds[0], chunk, sizeof chunk);
            if (n > 0)
                out->append(chunk, n);
            else if (n == 0 || errno != EINTR)
                reading = false;
        }
        // Ended: what it wrote is in the pipe already; no wait for others.
        if (ended && reading) {
            ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
            // Without O_NONBLOCK the last read would wait for as long as a left-behind process
            // keeps the pipe open; with it, an empty pipe ends the loop.
            char chunk[4096];
            ssize_t n;
            while ((n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0) out->append(chunk, n);
            reading = false;
        }
    }
    if (out) ::close(pipeEnds[0]);
    if (exitWatch >= 0) ::close(exitWatch);
    // This comes before waitpid, which would otherwise wait for the tool to finish by itself;
    // until it is reaped, its pid cannot pass to another process.
    if (late) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (late || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace vlm
