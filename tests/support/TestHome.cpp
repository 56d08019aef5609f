/*
 * Gives a test a home folder and a resource bundle of its own, with helpers for files, shell
 * quoting and commands. TestHome redirects environment variables for its lifetime and then puts
 * the old values back; FixtureBundle points the bundle's resource root at its folder and writes
 * settings and string tables there. Both change state of the whole process, and commands started
 * by runCommand inherit the redirected environment.
 */
#include "TestHome.h"

#include <Bundle.h>
#include <PropertyList.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>

extern char** environ;

namespace vlmtest {
namespace {
// Every variable the constructor sets must be listed here, or its changed value outlives the
// object.
const char* const kVars[] = {"HOME",           "XDG_DATA_HOME",     "XDG_CONFIG_HOME",
                             "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR",
                             "XDG_STATE_HOME"};
}

TestHome::TestHome() {
    for (const char* v : kVars) {
        const char* old = std::getenv(v);
        // An unset variable is kept apart from one set to nothing, so that the destructor can
        // unset it again.
        m_saved[v] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    const QString root = m_dir.path();
    const auto set = [&](const char* var, const QString& sub) {
        const QString p = sub.isEmpty() ? root : root + QLatin1Char('/') + sub;
        // The folder is made as well as named, so that code under test finds it there.
        QDir().mkpath(p);
        ::setenv(var, QFile::encodeName(p).constData(), 1);
    };
    set("HOME", QString());
    set("XDG_DATA_HOME", QStringLiteral(".local/share"));
    set("XDG_CONFIG_HOME", QStringLiteral(".config"));
    set("XDG_CACHE_HOME", QStringLiteral(".cache"));
    set("XDG_STATE_HOME", QStringLiteral(".local/state"));
    set("XDG_DOCUMENTS_DIR", QStringLiteral("Documents"));
    set("XDG_DESKTOP_DIR", QStringLiteral("Desktop"));
}

TestHome::~TestHome() {
    for (const auto& [var, value] : m_saved) {
        if (value)
            ::setenv(var.c_str(), value->c_str(), 1);
        else
            ::unsetenv(var.c_str());
    }
}

// These paths repeat the subfolders given to `set` in the constructor; change both together.
QString TestHome::dataHome() const { return path() + QStringLiteral("/.local/share"); }
QString TestHome::configHome() const { return path() + QStringLiteral("/.config"); }
QString TestHome::documents() const { return path() + QStringLiteral("/Documents"); }

FixtureBundle::FixtureBundle() { vlm::Bundle::setResourceRoot(m_dir.path()); }

FixtureBundle::~FixtureBundle() { vlm::Bundle::setResourceRoot(QString()); }

void FixtureBundle::setSettings(const QVariantMap& settings) {
    vlm::plist::writeFile(path() + QStringLiteral("/setting.plist"), settings);
}

void FixtureBundle::updateSettings(const QVariantMap& settings) {
    // Read, merged and written back: {a: 1, b: 2} updated with {b: 3} becomes {a: 1, b: 3}. A
    // nested value is replaced whole.
    QVariantMap all = this->settings();
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it) all.insert(it.key(), it.value());
    setSettings(all);
}

QVariantMap FixtureBundle::settings() const {
    return vlm::plist::readFile(path() + QStringLiteral("/setting.plist")).toMap();
}

void FixtureBundle::setStrings(const QString& name, const QMap<QString, QString>& strings) {
    QByteArray text;
    const auto quote = [](QString s) {
        // Backslashes go first, or those added for quotes and newlines would be doubled in turn.
        s.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        s.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        return QLatin1Char('"') + s + QLatin1Char('"');
    };
    for (auto it = strings.constBegin(); it != strings.constEnd(); ++it)
        text += (quote(it.key()) + QStringLiteral(" = ") + quote(it.value()) + QStringLiteral(";\n")).toUtf8();
    writeFile(QStringLiteral("strings/en.lproj/") + name + QStringLiteral(".strings"), text);
}

void FixtureBundle::writeFile(const QString& relativePath, const QByteArray& bytes) {
    // The qualifier is needed: the member's name hides the free function.
    vlmtest::writeFile(path() + QLatin1Char('/') + relativePath, bytes);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString shellQuoted(const QString& text) {
    QString out = text;
    // A quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
    // added and the text reopened: it's becomes 'it'\''s'.
    out.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// The child is started with posix_spawn, not QProcess: QProcess starts it
// with a clone that shares the parent's memory until exec, and the thread
// sanitizer's runtime runs its after-fork hooks in that child, on the
// calling thread's own bookkeeping: from then on that thread's locks and
// writes go unseen, and every later hand-over from it reads as a race.
int runCommand(const QString& command, QByteArray* out) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy made on its standard output
    // lacks the flag and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // No signal blocked, and a broken pipe ends the command as it would in a
    // shell of its own.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &pipe);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    QByteArray text = QFile::encodeName(command);
    char shell[] = "/bin/sh", dashC[] = "-c";
    char* argv[] = {shell, dashC, text.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself. The parent's write end is closed afterwards, as
    // the pipe would otherwise never report its end.
    const int spawned = ::posix_spawn(&pid, shell, &actions, &attributes, argv, environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    // Output until the command ends (a process it left behind may keep the
    // pipe open: what is there when the command ends is its output).
    QByteArray output;
    char buffer[65536];
    int status = 0;
    bool ended = false;
    for (;;) {
        pollfd ready{pipeFds[0], POLLIN, 0};
        // The 50 ms limit lets the loop notice a command that has ended while another process
        // still holds the pipe. Data is read before the exit is checked.
        if (::poll(&ready, 1, 50) > 0) {
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0) {
                output.append(buffer, qsizetype(n));
                continue;
            }
            if (n == 0 || errno != EINTR) break;
        }
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited < 0 && errno != EINTR) {
            ::close(pipeFds[0]);
            return -1;
        }
        // Takes what was written between the last read and the exit. Without O_NONBLOCK this would
        // wait on a process left behind: "sleep 100 & echo hi" returns promptly with hi.
        if (waited == pid) {
            ended = true;
            ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
            ssize_t n;
            while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, qsizetype(n));
            break;
        }
    }
    ::close(pipeFds[0]);
    // Reached with `ended` false when reading stopped first; a command may close its output and
    // run on, so this waits for its exit and reaps it.
    while (!ended) {
        if (::waitpid(pid, &status, 0) == pid) break;
        if (errno != EINTR) return -1;
    }
    if (out) *out = output;
    // A shell ended by a signal gives -1, as does a failure to start; the early returns leave
    // `out` untouched.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vlmtest
