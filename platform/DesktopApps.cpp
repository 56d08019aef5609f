#include "DesktopApps.h"

#include "PlatformLog.h"
#include "XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

extern char** environ;

namespace vlm::desktop {
namespace {

// How long an outside tool may take.
constexpr int kToolTimeoutMs = 15000;

// Runs a tool from its argument list (no shell); its exit status, -1 when it
// could not run or did not end in time. Standard output into *out, standard
// error dropped. Started with posix_spawn rather than QProcess: the lock
// list's threads ask these questions, and QProcess starts its child as a
// copy sharing the calling thread's memory until the exec, in which the
// thread sanitizer loses that thread's ordering with the others for good.
int runTool(const QString& program, const QStringList& arguments, QByteArray* out) {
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
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (out) ::close(pipeEnds[1]);
    if (spawned != 0) {
        qCDebug(lcPlatform).noquote() << program << "could not run:" << std::strerror(spawned);
        if (out) ::close(pipeEnds[0]);
        return -1;
    }

    // Output until the tool has ended (a process it left behind may hold
    // the pipe open), within the time allowed.
    const int exitWatch = int(::syscall(SYS_pidfd_open, pid, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kToolTimeoutMs);
    bool reading = out != nullptr;
    bool ended = false;
    bool late = false;
    while (reading || (!ended && exitWatch >= 0)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        pollfd watched[2];
        nfds_t count = 0;
        if (reading) watched[count++] = {pipeEnds[0], POLLIN, 0};
        if (!ended && exitWatch >= 0) watched[count++] = {exitWatch, POLLIN, 0};
        const int ready = ::poll(watched, count, int(left.count()));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        for (nfds_t i = 0; i < count; ++i) {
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
            char chunk[4096];
            ssize_t n;
            while ((n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0) out->append(chunk, n);
            reading = false;
        }
    }
    if (out) ::close(pipeEnds[0]);
    if (exitWatch >= 0) ::close(exitWatch);
    if (late) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (late || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

QStringList splitDirs(const QByteArray& value, const QStringList& fallback) {
    QStringList dirs;
    for (const QString& d : QString::fromLocal8Bit(value).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d)) dirs << QDir::cleanPath(d);
    return dirs.isEmpty() ? fallback : dirs;
}

QStringList dataDirs() {
    return splitDirs(qgetenv("XDG_DATA_DIRS"), {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
}

QStringList configDirs() { return splitDirs(qgetenv("XDG_CONFIG_DIRS"), {QStringLiteral("/etc/xdg")}); }

// The values of one key of one group in a key file ("a;b;" -> [a, b]).
QMap<QString, QStringList> readGroup(const QString& file, const QString& group) {
    QMap<QString, QStringList> keys;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return keys;
    bool inGroup = false;
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == header;
            continue;
        }
        if (!inGroup || line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        if (keys.contains(key)) continue;
        QStringList values;
        for (const QString& v : line.mid(eq + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!v.trimmed().isEmpty()) values << v.trimmed();
        keys.insert(key, values);
    }
    return keys;
}

// The value of a key of the [Desktop Entry] group, unescaped at most as the
// Exec rules need it later; the value is read whole (a quoted argument may
// hold ";"). Null when missing.
QString entryValue(const QString& file, const QString& key) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    bool inGroup = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inGroup) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && line.left(eq).trimmed() == key) return line.mid(eq + 1).trimmed();
    }
    return QString();
}

// The arguments of an Exec value: split at white space outside double
// quotes, a backslash in quotes taking the next character as it is.
QStringList execArguments(const QString& value) {
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    bool any = false;
    const QString text = value.trimmed();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                current += text.at(++i);
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
            any = true;
        } else if (c.isSpace()) {
            if (any || !current.isEmpty()) arguments << current;
            current.clear();
            any = false;
        } else {
            current += c;
        }
    }
    if (any || !current.isEmpty()) arguments << current;
    return arguments;
}

QString withDesktopSuffix(const QString& id) {
    return id.endsWith(QLatin1String(".desktop")) ? id : id + QStringLiteral(".desktop");
}

struct DefaultCache {
    QList<qint64> stamps;
    QHash<QString, QString> answers;
};

QString queryDefaultApplication(const QString& mimeType);

// The files the default application is read from, each as its modification
// time in nanoseconds (and its size; -1 for a missing file): mimeapps.list
// and the desktop's own <desktop>-mimeapps.list in the configuration and data
// folders, defaults.list and mimeinfo.cache of every applications folder.
QList<qint64> defaultSourceStamps() {
    QStringList prefixes{QString()};
    for (const QString& desktop :
         QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        prefixes << desktop.toLower() + QLatin1Char('-');
    QStringList folders{xdg::configHome()};
    folders << configDirs();
    QStringList files;
    for (const QString& folder : folders)
        for (const QString& prefix : prefixes)
            files << folder + QLatin1Char('/') + prefix + QStringLiteral("mimeapps.list");
    for (const QString& folder : applicationFolders()) {
        for (const QString& prefix : prefixes)
            files << folder + QLatin1Char('/') + prefix + QStringLiteral("mimeapps.list");
        files << folder + QStringLiteral("/defaults.list") << folder + QStringLiteral("/mimeinfo.cache");
    }
    QList<qint64> stamps;
    stamps.reserve(files.size() * 2);
    for (const QString& file : files) {
        struct stat st;
        if (::stat(QFile::encodeName(file).constData(), &st) != 0) {
            stamps << -1 << -1;
            continue;
        }
        stamps << qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec << qint64(st.st_size);
    }
    // The folders themselves count too: a different set of folders is another answer.
    stamps << qint64(qHash(files.join(QLatin1Char('\n'))));
    return stamps;
}

// The mimeapps.list files, most important first.
QStringList mimeappsFiles() {
    QStringList files;
    files << xdg::configHome() + QStringLiteral("/mimeapps.list");
    for (const QString& d : configDirs()) files << d + QStringLiteral("/mimeapps.list");
    files << xdg::dataHome() + QStringLiteral("/applications/mimeapps.list");
    for (const QString& d : dataDirs()) files << d + QStringLiteral("/applications/mimeapps.list");
    return files;
}

}  // namespace

QStringList applicationFolders() {
    QStringList folders{xdg::dataHome() + QStringLiteral("/applications")};
    for (const QString& d : dataDirs()) folders << d + QStringLiteral("/applications");
    folders.removeDuplicates();
    return folders;
}

QString desktopEntryFile(const QString& desktopId) {
    const QString name = withDesktopSuffix(desktopId.trimmed());
    if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) return QString();
    for (const QString& folder : applicationFolders()) {
        const QString file = folder + QLatin1Char('/') + name;
        if (QFileInfo(file).isFile()) return file;
    }
    return QString();
}

QString desktopEntryName(const QString& desktopId) {
    const QString file = desktopEntryFile(desktopId);
    return file.isEmpty() ? QString() : entryValue(file, QStringLiteral("Name"));
}

bool desktopEntryRunsInTerminal(const QString& desktopId) {
    const QString file = desktopEntryFile(desktopId);
    return !file.isEmpty() && entryValue(file, QStringLiteral("Terminal")) == QLatin1String("true");
}

QStringList desktopEntryPrograms(const QString& desktopId) {
    QStringList programs;
    const QString file = desktopEntryFile(desktopId);
    if (file.isEmpty()) return programs;
    const auto add = [&programs](const QString& program) {
        if (!program.isEmpty() && !programs.contains(program)) programs << program;
    };
    add(entryValue(file, QStringLiteral("TryExec")));
    const QStringList exec = execArguments(entryValue(file, QStringLiteral("Exec")));
    qsizetype i = 0;
    // "env VAR=value program ...": the program env starts.
    if (!exec.isEmpty() && QFileInfo(exec.first()).fileName() == QLatin1String("env")) {
        for (i = 1; i < exec.size(); ++i) {
            const QString& arg = exec.at(i);
            if (!arg.startsWith(QLatin1Char('-')) && !arg.contains(QLatin1Char('='))) break;
        }
    }
    if (i < exec.size()) add(QString(exec.at(i)).replace(QStringLiteral("%%"), QStringLiteral("%")));
    return programs;
}

bool isMimeTypeName(const QString& mimeType) {
    static const QRegularExpression form(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*$"));
    return form.match(mimeType).hasMatch();
}

QString defaultApplication(const QString& mimeType) {
    if (!isMimeTypeName(mimeType)) return QString();
    static auto* lock = new std::mutex;
    static auto* cache = new DefaultCache;
    const QList<qint64> stamps = defaultSourceStamps();
    {
        std::lock_guard<std::mutex> g(*lock);
        if (cache->stamps != stamps) {
            cache->answers.clear();
            cache->stamps = stamps;
        }
        const auto it = cache->answers.constFind(mimeType);
        if (it != cache->answers.cend()) return *it;
    }
    const QString id = queryDefaultApplication(mimeType);
    std::lock_guard<std::mutex> g(*lock);
    // An answer read while a source changed is not kept.
    if (cache->stamps == stamps) cache->answers.insert(mimeType, id);
    return id;
}

namespace {

QString queryDefaultApplication(const QString& mimeType) {
    QByteArray out;
    if (runTool(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType}, &out) != 0)
        return QString();
    const QString id = QString::fromUtf8(out).trimmed();
    if (id.isEmpty() || id.contains(QLatin1Char('\n')) || id.contains(QLatin1Char('/'))) return QString();
    return id;
}

}  // namespace

QStringList associatedApplications(const QString& mimeType) {
    QStringList found;
    if (!isMimeTypeName(mimeType)) return found;
    QSet<QString> removed;
    QSet<QString> seen;
    const auto take = [&](const QString& id) {
        const QString name = withDesktopSuffix(id);
        if (removed.contains(name) || seen.contains(name)) return;
        seen.insert(name);
        if (!desktopEntryFile(name).isEmpty()) found << name;
    };
    // A file's removals apply to the files after it (less important ones).
    for (const QString& file : mimeappsFiles()) {
        for (const QString& id : readGroup(file, QStringLiteral("Added Associations")).value(mimeType)) take(id);
        for (const QString& id : readGroup(file, QStringLiteral("Removed Associations")).value(mimeType))
            removed.insert(withDesktopSuffix(id));
    }
    for (const QString& folder : applicationFolders())
        for (const QString& id :
             readGroup(folder + QStringLiteral("/mimeinfo.cache"), QStringLiteral("MIME Cache")).value(mimeType))
            take(id);
    return found;
}

bool setFolderIcon(const QString& folderPath, const QString& imagePath) {
    if (folderPath.isEmpty()) return false;
    // An absolute path never begins with "-"; "--" ends the options all the same.
    const QString folder = QFileInfo(folderPath).absoluteFilePath();
    QStringList arguments{QStringLiteral("set")};
    if (imagePath.isEmpty())
        arguments << QStringLiteral("-t") << QStringLiteral("unset") << QStringLiteral("--") << folder
                  << QStringLiteral("metadata::custom-icon");
    else
        arguments << QStringLiteral("--") << folder << QStringLiteral("metadata::custom-icon")
                  << QUrl::fromLocalFile(QFileInfo(imagePath).absoluteFilePath()).toString(QUrl::FullyEncoded);
    return runTool(QStringLiteral("gio"), arguments, nullptr) == 0;
}

}  // namespace vlm::desktop
