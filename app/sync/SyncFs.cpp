/*
 * Looks at local items with statx, tests paths against a root and changes the disk, with no link
 * followed at the item itself. Nearly every decision rests on identify, whose answer is a
 * snapshot, so the changes also rely on kernel flags that refuse a taken name. A move tries a
 * plain rename first and turns to copyItem and removeTree only between file systems. FolderNames
 * spares a walk most of those looks by keeping one folder's names.
 */
#include "sync/SyncFs.h"

#include "sync/SyncLog.h"

#include <QDir>

#include <QFile>
#include <QRandomGenerator>
#include <QStringTokenizer>
#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace foldersync::SyncFs {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) return QStringLiteral("/");
    return path.left(slash);
}

QString nameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// The entries of a folder, dot names included, links not followed.
QStringList entriesOf(const QString& folder) {
    // QDir::System brings in broken links and special files; without them removeTree would miss
    // entries and its rmdir would find the folder not empty.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Copies into a file that O_EXCL guarantees is new. A failed open of the target removes nothing,
// as the name may belong to another item; any later failure unlinks the partial copy.
bool copyFile(const QString& from, const QString& to, const Identity& source) {
    const int in = ::open(native(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    const int out =
        ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, source.mode | S_IWUSR);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        // write may take fewer bytes than asked: of 65536 bytes, if 4096 are taken, the next turn
        // writes the remaining 61440 from offset 4096.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    if (ok) {
        // Set after the last write, which would change the modify time again. The access time is
        // left alone; 1500000000 ns becomes 1 s and 500000000 ns. fchmod gives the exact bits, as
        // the umask cuts those passed to open.
        const timespec times[2] = {{0, UTIME_OMIT}, {source.mtimeNs / 1000000000, source.mtimeNs % 1000000000}};
        ok = ::fchmod(out, mode_t(source.mode)) == 0 && ::futimens(out, times) == 0;
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(out) != 0) ok = false;
    ::close(in);
    if (!ok) ::unlink(native(to).constData());
    return ok;
}

bool copyLink(const QString& from, const QString& to) {
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(native(from).constData(), target.data(), size_t(target.size()));
    // readlink cuts a long target silently and adds no terminator. A result that fills the buffer
    // may be cut and is refused, so at most 4095 bytes pass; truncate then ends the string.
    if (n < 0 || n >= target.size()) return false;
    target.truncate(n);
    return ::symlink(target.constData(), native(to).constData()) == 0;
}

bool copyTree(const QString& from, const QString& to) {
    const Identity source = identify(from);
    if (!source.exists) return false;
    if (source.isLink) return copyLink(from, to);
    if (source.isFile) return copyFile(from, to, source);
    if (!source.isDir) return true;  // sockets, pipes, devices are not content
    // The owner gets full access for now, so that the contents of a read-only folder can be
    // created; the source's own bits come last.
    if (::mkdir(native(to).constData(), mode_t(source.mode) | S_IRWXU) != 0) return false;
    for (const QString& name : entriesOf(from))
        if (!copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name)) return false;
    // Making the entries changed the folder's modify time, so it is set only once they are all
    // there.
    const timespec times[2] = {{0, UTIME_OMIT}, {source.mtimeNs / 1000000000, source.mtimeNs % 1000000000}};
    ::utimensat(AT_FDCWD, native(to).constData(), times, AT_SYMLINK_NOFOLLOW);
    ::chmod(native(to).constData(), mode_t(source.mode));
    return true;
}

}  // namespace

QDateTime Identity::modifyDate() const { return QDateTime::fromMSecsSinceEpoch(mtimeNs / 1000000, Qt::UTC); }

// Any failure of statx, not just a missing item, gives the default Identity with exists false.
Identity identify(const QString& path) {
    Identity id;
    if (path.isEmpty()) return id;
    struct statx stx {};
    unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
#ifdef STATX_MNT_ID
    mask |= STATX_MNT_ID;
#endif
    if (::statx(AT_FDCWD, native(path).constData(), AT_SYMLINK_NOFOLLOW, mask, &stx) != 0) return id;
    id.exists = true;
    id.isDir = S_ISDIR(stx.stx_mode);
    id.isFile = S_ISREG(stx.stx_mode);
    id.isLink = S_ISLNK(stx.stx_mode);
    // Major number in the upper 32 bits, minor in the lower: 8:1 gives 34359738369. identityOf
    // must build the same value, or sameObject would not match across the two.
    id.dev = (quint64(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
    id.ino = stx.stx_ino;
    id.size = stx.stx_size;
    id.mode = int(stx.stx_mode & 07777);
    id.uid = stx.stx_uid;
    id.mtimeNs = qint64(stx.stx_mtime.tv_sec) * 1000000000 + stx.stx_mtime.tv_nsec;
    // stx_mask tells which fields the kernel filled; for the others the defaults (-1 here, 0 for
    // the mount id) stay.
    if (stx.stx_mask & STATX_BTIME) id.btimeNs = qint64(stx.stx_btime.tv_sec) * 1000000000 + stx.stx_btime.tv_nsec;
#ifdef STATX_MNT_ID
    if (stx.stx_mask & STATX_MNT_ID) id.mountId = stx.stx_mnt_id;
#endif
    return id;
}

Identity identityOf(const LocalFs::Entry& entry) {
    Identity id;
    id.exists = true;
    id.isDir = entry.type == S_IFDIR;
    id.isFile = entry.type == S_IFREG;
    id.isLink = entry.type == S_IFLNK;
    // statx's device numbers, as identify gives them.
    id.dev = (quint64(major(dev_t(entry.device))) << 32) | minor(dev_t(entry.device));
    id.ino = entry.inode;
    id.size = entry.size;
    id.mode = int(entry.mode);
    id.uid = entry.owner;
    id.mtimeNs = entry.modifiedNs;
    return id;
}

void FolderNames::reset(const QString& folder) {
    m_folder = folder;
    m_read = false;
    m_usable = false;
    m_names.clear();
}

bool FolderNames::exists(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Only a path directly in the folder uses the names: with "/a/b", "/a/b/c" does, while
    // "/a/b/c/d" and "/a/b/" go to identify.
    if (!m_folder.isEmpty() && slash > 0 && slash + 1 < path.size() && QStringView(path).left(slash) == m_folder) {
        if (!m_read) {
            // Set before the attempt, so a folder that cannot be read is not opened again at each
            // question.
            m_read = true;
            // Unsearchable, its items could not be looked at: none exists.
            const QByteArray folder = native(m_folder);
            if (::access(folder.constData(), X_OK) == 0) {
                if (DIR* dir = ::opendir(folder.constData())) {
                    // readdir returns null both at the end and on an error; only errno, cleared
                    // beforehand, tells them apart.
                    errno = 0;
                    while (const dirent* entry = ::readdir(dir)) m_names.insert(QByteArray(entry->d_name));
                    m_usable = errno == 0;
                    ::closedir(dir);
                }
            }
            if (!m_usable) m_names.clear();
        }
        if (m_usable && m_names.contains(native(path.mid(slash + 1)))) return true;
    }
    return identify(path).exists;
}

QString relativePath(const QString& root, const QString& path, Qt::CaseSensitivity cs) {
    if (root.isEmpty() || path.isEmpty()) return QString();
    // Empty but not null: callers tell the root itself from a path outside it by isNull.
    if (path.compare(root, cs) == 0) return QStringLiteral("");
    // The root and a "/" after it (unless the root ends in one), then at
    // least one character.
    const bool slashed = root.endsWith(QLatin1Char('/'));
    const qsizetype start = slashed ? root.size() : root.size() + 1;
    // The length test comes first, so that path.at stays in range. With root "/home/a",
    // "/home/abc" fails at the "/" test and "/home/a/x/y" gives "x/y".
    if (path.size() <= start || (!slashed && path.at(root.size()) != QLatin1Char('/')) || !path.startsWith(root, cs))
        return QString();
    return path.mid(start);
}

QString joinPath(const QString& root, const QString& relative) {
    if (relative.isEmpty()) return root;
    return root.endsWith(QLatin1Char('/')) ? root + relative : root + QLatin1Char('/') + relative;
}

namespace {
bool safeComponent(QStringView name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c.isNull()) return false;
    return true;
}
}  // namespace

bool isSafeComponent(const QString& name) { return safeComponent(name); }

// Empty parts are refused as well, so "a//b" and "a/" fail.
bool isSafeRelativePath(const QString& relative) {
    if (relative.isEmpty()) return true;
    // Each part between the slashes in place (every path a walk maps passes
    // here, several times an item).
    for (const QStringView part : QStringTokenizer(relative, QLatin1Char('/')))
        if (!safeComponent(part)) return false;
    return true;
}

bool isConfined(const QString& root, const QString& path) {
    const QString relative = relativePath(root, path, Qt::CaseSensitive);
    if (relative.isNull() || !isSafeRelativePath(relative)) return false;
    if (relative.isEmpty()) return true;
    const QStringList parts = relative.split(QLatin1Char('/'));
    QString walk = root;
    // Stops before the last part: for "a/b/c" it looks at a and a/b, while c itself may be a link
    // or missing.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        walk = joinPath(walk, parts.at(i));
        const Identity level = identify(walk);
        if (!level.exists) return true;  // nothing below can exist yet
        if (!level.isDir) return false;  // a link (or a file) in the way
    }
    return true;
}

bool makeFolders(const QString& root, const QString& path) {
    const QString relative = relativePath(root, path, Qt::CaseSensitive);
    if (relative.isNull() || !isSafeRelativePath(relative)) return false;
    if (!identify(root).isDir) return false;
    QString walk = root;
    for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walk = joinPath(walk, part);
        Identity level = identify(walk);
        // EEXIST is no failure here, since another process may have made the level meanwhile. The
        // second look decides, and it refuses a link or file. Levels already made stay when a
        // later one fails.
        if (!level.exists && ::mkdir(native(walk).constData(), 0777) != 0 && errno != EEXIST) return false;
        level = identify(walk);
        if (!level.isDir) return false;
    }
    return true;
}

int moveNoReplace(const QString& from, const QString& to) {
    if (from.isEmpty() || to.isEmpty()) return EINVAL;
    const Identity source = identify(from);
    if (!source.exists) return ENOENT;
    // The kernel checks the name and renames in one step, so nothing can take the target in
    // between.
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (error == EEXIST && parentOf(from) == parentOf(to) &&
        nameOf(from).compare(nameOf(to), Qt::CaseInsensitive) == 0 && identify(to).sameObject(source)) {
        // The file system folds case: the "taken" name is the item itself.
        return ::rename(native(from).constData(), native(to).constData()) == 0 ? 0 : errno;
    }
    // EINVAL also comes from moving a folder into itself; the plain rename then fails in the same
    // way.
    if (error == EINVAL && !identify(to).exists) {
        // A file system without RENAME_NOREPLACE: the name was free a moment ago.
        return ::rename(native(from).constData(), native(to).constData()) == 0 ? 0 : errno;
    }
    if (error != EXDEV) return error;

    // Another file system: copy beside the target, rename in, then remove the source.
    if (identify(to).exists) return EEXIST;
    // Beside the target, so that the last step is a rename within one file system and a half-made
    // copy never bears the final name.
    const QString temporary = parentOf(to) + QStringLiteral("/.vlm-move-") +
                              QString::number(QRandomGenerator::global()->generate64(), 16) + QLatin1Char('-') +
                              nameOf(to);
    // EIO stands for every copy failure; copyItem has already tried to remove its leftovers.
    if (!copyItem(from, temporary)) return EIO;
    // The target is tested again by the kernel, as its name may have been taken during a long
    // copy.
    if (::renameat2(AT_FDCWD, native(temporary).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) != 0) {
        error = errno;
        removeTree(temporary);
        return error;
    }
    // Still a success: the target is complete, so remains of the source are only logged.
    if (!removeTree(from)) qCWarning(lcSync) << "moved across devices, but the source stays in part:" << from;
    return 0;
}

bool copyItem(const QString& from, const QString& to) {
    // The test for a free name must come before the copy, because a failure below removes whatever
    // stands at to.
    if (from.isEmpty() || to.isEmpty() || identify(to).exists) return false;
    if (copyTree(from, to)) return true;
    removeTree(to);
    return false;
}

bool removeTree(const QString& path) {
    const Identity item = identify(path);
    if (!item.exists) return true;
    if (item.isDir) {
        bool ok = true;
        // The call stands before "&& ok" so that the other entries are still removed after one
        // fails; rmdir is tried only when all went.
        for (const QString& name : entriesOf(path)) ok = removeTree(path + QLatin1Char('/') + name) && ok;
        return ok && ::rmdir(native(path).constData()) == 0;
    }
    // A link to a folder ends here too, since isDir is false for it: the link goes and its target
    // stays.
    return ::unlink(native(path).constData()) == 0;
}

}  // namespace foldersync::SyncFs
