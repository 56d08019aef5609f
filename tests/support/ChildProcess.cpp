/*
 * Spawns one child per object with posix_spawn, lets it write into a file in the object's
 * temporary directory, and collects its end. reap() is the one place that calls waitpid and marks
 * the child ended; running(), kill() and waitForFinished() go through it, so the exit status is
 * taken and checked for sanitizer reports once. m_pid keeps its value after the end, so an object
 * that has started a child refuses a second start().
 */
#include "ChildProcess.h"

#include "SanitizerReports.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace vlmtest {

ChildProcess::~ChildProcess() { kill(); }

QByteArray ChildProcess::output() const {
    QFile file(m_dir.filePath(QStringLiteral("output")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool ChildProcess::start(const QString& program, const QStringList& arguments, const QMap<QString, QString>& extra) {
    if (m_pid > 0 || !m_dir.isValid()) return false;
    std::vector<QByteArray> args{QFile::encodeName(program)};
    for (const QString& argument : arguments) args.push_back(argument.toLocal8Bit());
    // The strings in args own the bytes and argv only points into them, so args must stay
    // unchanged until the spawn; the same holds for env and envp.
    std::vector<char*> argv;
    for (QByteArray& argument : args) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> env;
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        const qsizetype eq = entry.indexOf('=');
        // An inherited variable that extra also names is left out, so the child sees one value:
        // HOME=/a here and HOME=/b in extra give only HOME=/b.
        if (eq > 0 && extra.contains(QString::fromLocal8Bit(entry.left(eq)))) continue;
        env.push_back(entry);
    }
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        env.push_back(it.key().toLocal8Bit() + '=' + it.value().toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const QByteArray out = QFile::encodeName(m_dir.filePath(QStringLiteral("output")));
    // The actions run in the order added: stdout is opened on the file, then stderr duplicates it,
    // so both share one file offset and neither overwrites the other.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    m_pid = pid;
    m_program = program;
    m_ended = false;
    return true;
}

bool ChildProcess::reap(bool wait) {
    if (m_pid <= 0 || m_ended) return true;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, wait ? 0 : WNOHANG);
        // EINTR alone repeats the call. Any other error counts as ended, but without a status
        // there is nothing to check.
        if (r == m_pid || (r < 0 && errno != EINTR)) {
            m_ended = true;
            if (r == m_pid)
                expectNoSanitizerReport(m_program, WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : 0,
                                        output());
            return true;
        }
        if (r == 0) return false;
    }
}

bool ChildProcess::running() { return m_pid > 0 && !reap(false); }

void ChildProcess::kill() {
    // running() reaps a child that has already ended, so no signal goes to a pid the system may
    // have given to another process.
    if (!running()) return;
    ::kill(m_pid, SIGKILL);
    reap(true);
}

bool ChildProcess::waitForFinished(int timeoutMs) {
    if (m_pid <= 0) return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A descriptor of the process becomes readable when it ends.
    const int fd = int(::syscall(SYS_pidfd_open, m_pid, 0));
    while (!reap(false)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        if (fd >= 0) {
            pollfd ended{fd, POLLIN, 0};
            ::poll(&ended, 1, int(left));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
        }
    }
    if (fd >= 0) ::close(fd);
    return m_ended;
}

}  // namespace vlmtest
