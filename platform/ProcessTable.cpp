/*
 * Answers questions about processes by reading /proc: which files one has open or mapped, which of
 * the user's processes run under given names, and which descend from given ones. The last two walk
 * a fresh list of the user's process ids and read the names or the parent of each. A process may
 * end between two reads, so there a failed read gives a missing name or an unknown parent and the
 * scan goes on.
 */
#include "ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>

namespace vlm::proc {
namespace {

QString readLink(const QByteArray& link) {
    char buffer[4096];
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
    // readlink cuts a long target without an error, so a result that fills the whole buffer counts
    // as a failure; 4095 bytes is the longest target accepted.
    if (n <= 0 || size_t(n) >= sizeof buffer) return QString();
    return QFile::decodeName(QByteArray(buffer, int(n)));
}

}  // namespace

// Plain system calls: a scan of the process table reads three small files of
// every process.
std::optional<QByteArray> readProcFile(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    QByteArray content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that interrupts the read before data arrives is no failure; the read is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, n);
    }
    ::close(fd);
    return content;
}

namespace {

// The ids of this user's processes, with their /proc folders.
QList<qint64> ownProcesses() {
    QList<qint64> pids;
    const uid_t me = ::getuid();
    const QDir procDir(QStringLiteral("/proc"));
    for (const QString& entry : procDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid <= 0) continue;
        struct stat st;
        // The folder's owner stands for the process's user. A process that ended since the listing
        // fails the stat and is skipped.
        if (::stat(("/proc/" + entry.toLatin1()).constData(), &st) != 0 || st.st_uid != me) continue;
        pids << pid;
    }
    // The folder listing does not give numeric order (as text, "10" comes before "9"), and
    // processesNamed relies on ascending ids from here.
    std::sort(pids.begin(), pids.end());
    return pids;
}

QByteArray procFolder(qint64 pid) { return "/proc/" + QByteArray::number(pid); }

// The names a process is known by: its program's file name, its first
// argument's file name, its command name.
QStringList namesOf(qint64 pid) {
    QStringList names;
    const QByteArray base = procFolder(pid);
    QString exe = readLink(base + "/exe");
    // The kernel adds this 10-character mark once the program's file is unlinked, as an update
    // does while it runs; without the cut the name would no longer match.
    if (exe.endsWith(QLatin1String(" (deleted)"))) exe.chop(10);
    if (!exe.isEmpty()) names << QFileInfo(exe).fileName();
    if (const auto cmdline = readProcFile(base + "/cmdline"); cmdline && !cmdline->isEmpty()) {
        // Arguments are separated by NUL bytes, so only the part before the first one is the
        // program as it was called: "/usr/bin/python3" gives python3.
        const QByteArray argv0 = cmdline->left(cmdline->indexOf('\0'));
        if (!argv0.isEmpty()) names << QFileInfo(QFile::decodeName(argv0)).fileName();
    }
    if (const auto comm = readProcFile(base + "/comm"); comm && !comm->trimmed().isEmpty())
        names << QString::fromUtf8(comm->endsWith('\n') ? comm->chopped(1) : *comm);
    return names;
}

// The parent of a process (the fourth field of /proc/<pid>/stat, after the
// command name in parentheses, which may hold anything); -1 when unknown.
qint64 parentOf(qint64 pid) {
    const auto stat = readProcFile(procFolder(pid) + "/stat");
    if (!stat) return -1;
    // The last parenthesis is the one that closes the name, even when the name holds some itself.
    // In "42 (a) b) S 7 1" the text from two bytes past it is "S 7 1", so index 1 is the parent,
    // 7.
    const qsizetype close = stat->lastIndexOf(')');
    if (close < 0) return -1;
    const QList<QByteArray> fields = stat->mid(close + 2).split(' ');
    if (fields.size() < 2) return -1;
    bool ok = false;
    const qint64 parent = fields.at(1).toLongLong(&ok);
    return ok ? parent : -1;
}

}  // namespace

std::optional<QStringList> openFiles(qint64 pid) {
    if (pid <= 0) return std::nullopt;
    const QByteArray folder = procFolder(pid) + "/fd";
    QDir dir(QFile::decodeName(folder));
    if (!dir.exists() || !dir.isReadable()) return std::nullopt;
    // System also lists links whose target is a pipe, a socket or gone, which Qt leaves out
    // otherwise.
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // A process whose descriptors cannot be listed shows an empty folder.
    if (names.isEmpty() && ::access(folder.constData(), R_OK | X_OK) != 0) return std::nullopt;
    QStringList paths;
    for (const QString& name : names) {
        const QString target = readLink(folder + '/' + QFile::encodeName(name));
        // Pipes, sockets and the like read "pipe:[123]"; files are absolute.
        if (target.startsWith(QLatin1Char('/'))) paths << target;
    }
    return paths;
}

std::optional<QStringList> mappedFiles(qint64 pid) {
    if (pid <= 0) return std::nullopt;
    const auto maps = readProcFile(procFolder(pid) + "/maps");
    if (!maps) return std::nullopt;
    QStringList paths;
    QSet<QByteArray> seen;
    for (const QByteArray& line : maps->split('\n')) {
        // address perms offset dev inode, then the path (which may hold spaces).
        const qsizetype slash = line.indexOf(" /");
        // Anonymous memory and entries such as "[heap]" have no absolute path.
        if (slash < 0) continue;
        QByteArray path = line.mid(slash + 1);
        if (path.endsWith(" (deleted)")) continue;
        // One file is often mapped in several parts, each with its own line; it is reported once,
        // where first seen.
        if (seen.contains(path)) continue;
        seen.insert(path);
        paths << QFile::decodeName(path);
    }
    return paths;
}

QList<qint64> processesNamed(const QStringList& names) {
    QList<qint64> found;
    QStringList wanted;
    for (const QString& name : names)
        if (!name.isEmpty()) wanted << name;
    if (wanted.isEmpty()) return found;
    // The kernel keeps 15 bytes of a command name.
    constexpr int kCommLength = 15;
    for (qint64 pid : ownProcesses()) {
        const QStringList known = namesOf(pid);
        const bool match = std::any_of(known.cbegin(), known.cend(), [&](const QString& have) {
            return std::any_of(wanted.cbegin(), wanted.cend(), [&](const QString& name) {
                if (have.compare(name, Qt::CaseInsensitive) == 0) return true;
                const QByteArray encoded = QFile::encodeName(name);
                // A wanted name over 15 bytes also matches its first 15: "verylongprogram-helper"
                // finds a process known as "verylongprogram". Known names of any other length must
                // match whole, so a short name never matches as a mere prefix.
                return encoded.size() > kCommLength && have.toUtf8().size() == kCommLength &&
                       QString::fromUtf8(encoded.left(kCommLength)).compare(have, Qt::CaseInsensitive) == 0;
            });
        });
        if (match) found << pid;
    }
    return found;
}

QList<qint64> descendants(const QList<qint64>& pids) {
    QList<qint64> found;
    if (pids.isEmpty()) return found;
    QHash<qint64, QList<qint64>> children;
    // One pass over the table maps each parent to its children; processes with an unknown parent
    // gather under -1. Only this user's processes are entered as children, so the walk does not
    // pass through another user's process to reach those below it.
    for (qint64 pid : ownProcesses()) children[parentOf(pid)] << pid;
    QList<qint64> pending = pids;
    // Starting with the given ids keeps them out of the result, also when one descends from
    // another. For 10 and 20, where 20 is a child of 10 and 30 a child of 20, the result is 30
    // alone. It also ends the walk if ids reused between reads make the parents form a loop.
    QSet<qint64> seen(pids.cbegin(), pids.cend());
    while (!pending.isEmpty()) {
        const qint64 parent = pending.takeLast();
        for (qint64 child : children.value(parent)) {
            if (seen.contains(child)) continue;
            seen.insert(child);
            found << child;
            pending << child;
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace vlm::proc
