/*
 * Reads local folders straight through POSIX calls and decides which entries are shown. list()
 * opens the folder once and does everything relative to that descriptor: it reads the ".hidden"
 * names, walks the entries, filters them and stats the rest without following links. isHidden()
 * applies the name, "/dev", volume and ".hidden" rules to a single path, so a change to one of
 * these rules belongs in both. Volumes come from the mount table, which callers walking many
 * folders can read once and pass in.
 */
#include "LocalFs.h"

#include "FMGlobalFunction.h"
#include "ShellLog.h"

#include <QFile>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

LocalFs::Entry entryOf(const QString& name, const QString& path, const struct stat& st) {
    LocalFs::Entry e;
    e.name = name;
    e.path = path;
    e.type = st.st_mode & S_IFMT;
    e.size = quint64(st.st_size);
    // Whole milliseconds, the rest cut off: 2 s and 345678901 ns give 2345 here and 2345678901 in
    // modifiedNs.
    e.modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    e.device = quint64(st.st_dev);
    e.inode = quint64(st.st_ino);
    e.mode = quint32(st.st_mode & 07777);
    e.owner = quint32(st.st_uid);
    e.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return e;
}

bool isAscii(const char* name) {
    for (; *name; ++name)
        if (static_cast<unsigned char>(*name) >= 0x80) return false;
    return true;
}

QString childPath(const QString& folder, const QString& name) {
    // The root already ends in a slash: "/" and "srv" give "/srv", while "/srv" and "a" give
    // "/srv/a".
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QSet<QString> hiddenNames(int dirFd) {
    QSet<QString> names;
    // Opened relative to the folder's descriptor; a ".hidden" that is itself a link is not
    // followed and hides nothing, like a missing one.
    const int fd = ::openat(dirFd, ".hidden", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return names;
    QFile file;
    // On success the QFile owns the descriptor and closes it; on failure it stays ours, hence the
    // close in the else branch.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // At most the first 1 MiB (1 << 20 bytes) is read, which bounds the work on a huge file.
        for (const QByteArray& line : file.read(1 << 20).split('\n'))
            if (!line.isEmpty()) names.insert(QFile::decodeName(line));
    } else {
        ::close(fd);
    }
    return names;
}

}  // namespace

bool LocalFs::isHidden(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    if (name.startsWith(QLatin1Char('.'))) return true;
    if (path.compare(QLatin1String("/dev"), Qt::CaseInsensitive) == 0) return true;
    if (volumeMountPoints().contains(path)) return true;
    // For "/srv" the last slash is at 0 and the part before it is empty, so the root is named
    // outright.
    const QString folder = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    const bool hidden = hiddenNames(dirFd).contains(name);
    ::close(dirFd);
    return hidden;
}

bool LocalFs::Entry::isDirectory() const { return type == S_IFDIR; }

bool LocalFs::Entry::isSymLink() const { return type == S_IFLNK; }

QStringList LocalFs::volumeMountPoints() {
    QStringList volumes;
    for (const QString& mount : FMGlobalFunction::mountPoints()) {
        // A path mounted more than once is listed once, at its first place in the table.
        if (!FMGlobalFunction::IsVolumesPath(mount) || volumes.contains(mount)) continue;
        // The volume folders themselves (/media, /run/media/<user>) are not volumes.
        if (mount == QLatin1String("/media") || mount == QLatin1String("/mnt") ||
            mount.count(QLatin1Char('/')) <= (mount.startsWith(QLatin1String("/run/media/")) ? 3 : 1))
            continue;
        // Kept by depth: "/media/usb" has two slashes, above the limit of 1, and
        // "/run/media/user/usb" has four, above 3; "/run/media/user" has only three and is
        // dropped.
        volumes << mount;
    }
    return volumes;
}

std::optional<LocalFs::Entry> LocalFs::entry(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    // The section after the last slash would be empty for "/", so the root is its own name.
    const QString name = path == QLatin1String("/") ? path : path.section(QLatin1Char('/'), -1);
    return entryOf(name, path, st);
}

std::optional<QList<LocalFs::Entry>> LocalFs::list(const QString& folder) {
    if (folder.isNull()) return std::nullopt;
    return list(folder, volumeMountPoints());
}

std::optional<QList<LocalFs::Entry>> LocalFs::list(const QString& folder, const QStringList& volumes) {
    if (folder.isNull()) return std::nullopt;
    QList<Entry> entries;
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return entries;
    // On success the stream owns dirFd, which stays usable for the calls below until closedir
    // closes it; only on failure is it closed by hand.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return entries;
    }
    const QSet<QString> hidden = hiddenNames(dirFd);
    while (const dirent* d = ::readdir(dir)) {
        // Also drops "." and "..", which readdir reports.
        if (d->d_name[0] == '.') continue;
        const QString name = QFile::decodeName(d->d_name);
        // ASCII names survive by themselves: only others are encoded again.
        if (!isAscii(d->d_name) && QFile::encodeName(name) != QByteArray(d->d_name)) {
            qCDebug(lcShell) << "a name in" << folder << "does not survive decoding; left out";
            continue;
        }
        if (hidden.contains(name)) continue;
        const QString path = childPath(folder, name);
        if (path.compare(QLatin1String("/dev"), Qt::CaseInsensitive) == 0) continue;
        if (volumes.contains(path)) continue;
        struct stat st {};
        if (::fstatat(dirFd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        entries << entryOf(name, path, st);
    }
    ::closedir(dir);
    return entries;
}
