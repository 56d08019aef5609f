/*
 * Copies, moves, renames, duplicates, deletes, zips and unzips items through POSIX calls and the
 * outside tools zip and unzip. Work that takes time builds its result under a hidden temporary
 * name beside the target, and only renameNoReplace gives it the visible name, so an unfinished
 * item never shows and a name taken meanwhile is not overwritten. On failure the temporary item is
 * removed and the caller gets false. The functions share no state but the counter behind the
 * temporary names; moveItem also depends on the errno that renameNoReplace leaves.
 */
#include "FileOps.h"

#include "RunTool.h"
#include "Trash.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlm {

namespace {

QByteArray enc(const QString& path) { return QFile::encodeName(path); }

// Works on the text alone: "/a/b" gives "/a", while "/a" and a name without a slash both give "/".
// Paths are expected without a trailing slash, since nameOf would return an empty name for one.
QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString nameOf(const QString& path) { return path.section(QLatin1Char('/'), -1); }

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// A hidden name in the folder for an item being built; the listing leaves
// dot names out, so nobody sees it before it is whole.
QString temporaryPath(const QString& folder, const QString& suffix = QString()) {
    // The process id keeps two processes apart and the atomic counter two threads of one, as in
    // ".vlm-part-4711-3.zip".
    static std::atomic<unsigned> counter{0};
    return joined(
        folder, QStringLiteral(".vlm-part-%1-%2%3").arg(QCoreApplication::applicationPid()).arg(++counter).arg(suffix));
}

// lstat rather than stat: a symbolic link whose target is gone still occupies its name.
bool exists(const QString& path) {
    struct stat st;
    return ::lstat(enc(path).constData(), &st) == 0;
}

bool copyFileData(int in, int out) {
    // copy_file_range lets the file system share or offload the bytes; a file
    // system that cannot falls back to reads and writes.
    for (;;) {
        // Null offsets make the call advance both descriptors' own positions, so the loop below
        // carries on exactly where this one stopped.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // These errors mean the call does not work for this pair of files; another one, such as a
        // full disk, would hit plain writes too and ends the copy.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) break;
        return false;
    }
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked: of 262144 read, 100000 may go out first, and the
        // next turn sends the remaining 162144 from there.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
}

bool copyRegular(const QByteArray& from, const QByteArray& to, const struct stat& st) {
    // O_NOFOLLOW makes the open fail if a link has replaced the file since the caller's lstat.
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    // O_EXCL refuses an existing file, and mode 0600 keeps the content private until the real mode
    // is set.
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = copyFileData(in, out);
    // fchmod is not subject to the umask as open's mode is, so the permission bits arrive
    // unchanged.
    ok = ok && ::fchmod(out, st.st_mode & 07777) == 0;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // After the data, because each write would set the modification time anew.
    ok = ok && ::futimens(out, times) == 0;
    ::close(in);
    // Some file systems report a failed write only at close, so its result counts as part of the
    // copy.
    if (::close(out) != 0) ok = false;
    return ok;
}

// Copies one item (a folder with its content) to a path that is not taken.
bool copyNode(const QByteArray& from, const QByteArray& to, const FileOps::Cancelled& cancelled) {
    // Asked once per item, so a large file already begun is copied to its end. A cancelled copy
    // returns false like a failed one, and the caller removes the partial tree.
    if (cancelled && cancelled()) return false;
    struct stat st;
    if (::lstat(from.constData(), &st) != 0) return false;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    switch (st.st_mode & S_IFMT) {
        case S_IFREG:
            return copyRegular(from, to, st);
        case S_IFLNK: {
            // readlink cuts a long target without an error, so only a result shorter than the
            // buffer is known to be whole. A 5-byte target gets 6 bytes and fits at once; if the
            // reported size is 0, the buffer grows 1, 2, 4 and so on.
            QByteArray target(qsizetype(st.st_size) + 1, '\0');
            for (;;) {
                const ssize_t n = ::readlink(from.constData(), target.data(), size_t(target.size()));
                if (n < 0) return false;
                if (n < target.size()) {
                    target.truncate(n);
                    break;
                }
                target.resize(target.size() * 2);
            }
            if (::symlink(target.constData(), to.constData()) != 0) return false;
            ::utimensat(AT_FDCWD, to.constData(), times, AT_SYMLINK_NOFOLLOW);
            return true;
        }
        case S_IFDIR: {
            if (::mkdir(to.constData(), 0700) != 0) return false;
            DIR* dir = ::opendir(from.constData());
            if (!dir) return false;
            bool ok = true;
            while (ok) {
                // readdir returns null both at the end and on an error; only errno, cleared
                // beforehand, tells them apart.
                errno = 0;
                const dirent* entry = ::readdir(dir);
                if (!entry) {
                    ok = errno == 0;
                    break;
                }
                const QByteArray name(entry->d_name);
                if (name == "." || name == "..") continue;
                ok = copyNode(from + '/' + name, to + '/' + name, cancelled);
            }
            ::closedir(dir);
            // The folder's own mode and date last: its children change its date,
            // and a read-only folder must stay writable until they are in.
            ok = ok && ::chmod(to.constData(), st.st_mode & 07777) == 0;
            ok = ok && ::utimensat(AT_FDCWD, to.constData(), times, 0) == 0;
            return ok;
        }
        default:
            // Pipes, sockets and devices as the same kind of node (devices only
            // where the process may make them).
            if (::mknod(to.constData(), st.st_mode, st.st_rdev) != 0) return false;
            ::utimensat(AT_FDCWD, to.constData(), times, 0);
            return true;
    }
}

// Callback of nftw: a non-zero result stops the walk at the first item that cannot be removed.
int removeOne(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path) == 0 ? 0 : -1; }

// Whether an archive's entry name stays inside the folder it is unpacked
// into: not absolute, no ".." component (backslashes count as separators,
// since unzip turns them into slashes for some archives).
bool isContainedEntry(const QByteArray& name) {
    if (name.startsWith('/') || name.startsWith('\\')) return false;
    // Whole components are compared: "a\..\b" becomes "a/../b" and is refused, while "a..b"
    // passes.
    QByteArray normalised = name;
    normalised.replace('\\', '/');
    for (const QByteArray& component : normalised.split('/'))
        if (component == "..") return false;
    return true;
}

}  // namespace

// On failure errno tells the caller why: EXDEV for another file system, EEXIST for a taken name.
bool FileOps::renameNoReplace(const QString& from, const QString& to) {
    const QByteArray f = enc(from);
    const QByteArray t = enc(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return true;
    const int error = errno;
    // EEXIST may still be a change of case only, and the other three mean that the no-replace flag
    // is not supported here; both cases are handled below.
    if (error != EEXIST && error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return false;  // EXDEV...
    struct stat source, target;
    if (::lstat(f.constData(), &source) != 0) return false;
    const bool targetExists = ::lstat(t.constData(), &target) == 0;
    if (!targetExists) return error != EEXIST && ::rename(f.constData(), t.constData()) == 0;
    // The target exists: only the source itself under a name differing in
    // case (a file system that ignores case). rename(2) would take the two
    // names for one file and do nothing, so the item goes by a hidden name.
    if (source.st_dev != target.st_dev || source.st_ino != target.st_ino ||
        nameOf(from).compare(nameOf(to), Qt::CaseInsensitive) != 0 || parentOf(from) != parentOf(to)) {
        // The lstat calls may have changed errno, so the reason is set again for the caller.
        errno = EEXIST;
        return false;
    }
    const QByteArray middle = enc(temporaryPath(parentOf(from)));
    if (::rename(f.constData(), middle.constData()) != 0) return false;
    if (::rename(middle.constData(), t.constData()) == 0) return true;
    ::rename(middle.constData(), f.constData());
    return false;
}

// The two parts joined always give the name back. "archive.tar.gz" splits into "archive.tar" and
// ".gz"; ".bashrc", "name." and a folder "v1.2" stay whole with an empty extension. Either output
// may be null.
void FileOps::splitName(const QString& name, bool isFolder, QString* base, QString* ext) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (isFolder || dot <= 0 || dot == name.size() - 1) {
        if (base) *base = name;
        if (ext) ext->clear();
        return;
    }
    if (base) *base = name.left(dot);
    if (ext) *ext = name.mid(dot);
}

// Tries "Report.pdf", then "Report 2.pdf", "Report 3.pdf" and so on. The path is not reserved, so
// callers finish with a rename that refuses a taken name.
QString FileOps::freePath(const QString& folder, const QString& base, const QString& ext) {
    for (int n = 1;; ++n) {
        const QString path = joined(folder, n == 1 ? base + ext : QStringLiteral("%1 %2%3").arg(base).arg(n).arg(ext));
        if (!exists(path)) return path;
    }
}

// True for the folder itself as well. Links are resolved first, so a path that leads into the
// folder through a link counts; a path that does not exist is compared as cleaned text.
bool FileOps::isInside(const QString& path, const QString& folder) {
    auto canonical = [](const QString& p) {
        const QString c = QFileInfo(p).canonicalFilePath();
        return c.isEmpty() ? QDir::cleanPath(p) : c;
    };
    const QString p = canonical(path);
    const QString f = canonical(folder);
    if (f == QLatin1String("/")) return true;
    // The added slash keeps "/a/bc" from counting as inside "/a/b". The root is handled before,
    // since "//" would match nothing.
    return p == f || p.startsWith(f + QLatin1Char('/'));
}

bool FileOps::removeItem(const QString& path) {
    // FTW_DEPTH visits a folder after its content, when it is empty and can go; FTW_PHYS removes
    // links themselves and leaves their targets alone. At most 32 folders are held open at once.
    return ::nftw(enc(path).constData(), removeOne, 32, FTW_DEPTH | FTW_PHYS) == 0;
}

bool FileOps::copyTo(const QString& source, const QString& target, const Cancelled& cancelled) {
    if (source.isEmpty() || target.isEmpty() || !exists(source) || exists(target)) return false;
    // A folder copied into itself would have the growing copy inside the tree being read.
    if (isInside(parentOf(target), source)) return false;
    // In the target's own folder, so that the final rename stays within one file system.
    const QString temporary = temporaryPath(parentOf(target));
    if (!copyNode(enc(source), enc(temporary), cancelled) || !renameNoReplace(temporary, target)) {
        removeItem(temporary);
        return false;
    }
    return true;
}

bool FileOps::copyItem(const QString& source, const QString& destinationFolder, bool replace,
                       const Cancelled& cancelled, QString* copiedPath) {
    if (source.isEmpty() || destinationFolder.isEmpty() || !exists(source)) return false;
    if (isInside(destinationFolder, source)) return false;
    const QString target = joined(destinationFolder, nameOf(source));
    if (!exists(target)) {
        if (!copyTo(source, target, cancelled)) return false;
        if (copiedPath) *copiedPath = target;
        return true;
    }
    if (!replace || isInside(target, source)) return false;  // taken, or the source itself

    // The new copy is complete before the old item is touched, so a failed or cancelled copy
    // leaves the old one in place.
    const QString temporary = temporaryPath(destinationFolder);
    if (!copyNode(enc(source), enc(temporary), cancelled)) {
        removeItem(temporary);
        return false;
    }
    // Receives the old item's place in the trash, needed to bring it back if the last rename
    // fails.
    QString inTrash;
    if (!trash::moveToTrash(target, &inTrash)) {
        removeItem(temporary);
        return false;
    }
    if (!renameNoReplace(temporary, target)) {
        // Something took the name meanwhile: the old item comes back.
        removeItem(temporary);
        if (renameNoReplace(inTrash, target)) {
            // From ".../Trash/files/a.txt" two steps up give ".../Trash", whose
            // "info/a.txt.trashinfo" describes an item that is no longer there.
            const QString trashRoot = parentOf(parentOf(inTrash));
            QFile::remove(trashRoot + QStringLiteral("/info/") + nameOf(inTrash) + QStringLiteral(".trashinfo"));
        }
        return false;
    }
    if (copiedPath) *copiedPath = target;
    return true;
}

// A rename does the move within one file system; only between two is the item copied and the
// source then removed.
bool FileOps::moveItem(const QString& source, const QString& destinationFolder, const Cancelled& cancelled,
                       QString* movedPath) {
    if (source.isEmpty() || destinationFolder.isEmpty() || !exists(source)) return false;
    const QString target = joined(destinationFolder, nameOf(source));
    if (QDir::cleanPath(target) == QDir::cleanPath(source)) {  // already there
        if (movedPath) *movedPath = target;
        return true;
    }
    if (isInside(destinationFolder, source)) return false;
    if (!renameNoReplace(source, target)) {
        if (errno != EXDEV) return false;
        if (!copyTo(source, target, cancelled)) return false;
        if (!removeItem(source)) return false;  // the copy stays; nothing is lost
    }
    if (movedPath) *movedPath = target;
    return true;
}

bool FileOps::duplicate(const QString& path, const Cancelled& cancelled, QString* copyPath) {
    struct stat st;
    if (path.isEmpty() || ::lstat(enc(path).constData(), &st) != 0 || path == QLatin1String("/")) return false;
    QString base, ext;
    splitName(nameOf(path), S_ISDIR(st.st_mode), &base, &ext);
    // "Report.pdf" becomes "Report copy.pdf", and the next time "Report copy 2.pdf".
    const QString target = freePath(parentOf(path), base + QStringLiteral(" copy"), ext);
    if (!copyTo(path, target, cancelled)) return false;
    if (copyPath) *copyPath = target;
    return true;
}

bool FileOps::compress(const QString& path, QString* zipPath) {
    if (path.isEmpty() || path == QLatin1String("/") || !exists(path)) return false;
    const QString folder = parentOf(path);
    const QString name = nameOf(path);
    const QString temporary = temporaryPath(folder, QStringLiteral(".zip"));
    // The "./" keeps a name that begins with "-" from reading as an option, and -y stores links as
    // links instead of what they point to.
    const int code = runTool(
        QStringLiteral("zip"),
        {QStringLiteral("-r"), QStringLiteral("-y"), QStringLiteral("-q"), temporary, QStringLiteral("./") + name},
        nullptr, -1, folder);
    // Chosen after zip has run, so that names taken meanwhile are seen. The full name stays:
    // "a.txt" gives "a.txt.zip".
    const QString target = freePath(folder, name, QStringLiteral(".zip"));
    if (code != 0 || !renameNoReplace(temporary, target)) {
        QFile::remove(temporary);
        return false;
    }
    if (zipPath) *zipPath = target;
    return true;
}

bool FileOps::decompress(const QString& path, QString* outPath) {
    struct stat st;
    if (path.isEmpty() || ::stat(enc(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const QString folder = parentOf(path);
    QByteArray listing;
    // Lists the entry names, one per line, before anything is unpacked; a single name that leads
    // outside refuses the whole archive.
    if (runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), path}, &listing, -1, folder) != 0) return false;
    for (const QByteArray& entry : listing.split('\n'))
        if (!entry.isEmpty() && !isContainedEntry(entry)) return false;

    const QString temporary = temporaryPath(folder);
    // Mode 0777 less the umask, as for an ordinary new folder, because with several top items this
    // folder itself becomes the result.
    if (::mkdir(enc(temporary).constData(), 0777) != 0) return false;
    if (runTool(QStringLiteral("unzip"),
                {QStringLiteral("-q"), QStringLiteral("-n"), path, QStringLiteral("-d"), temporary}, nullptr, -1,
                folder) != 0) {
        removeItem(temporary);
        return false;
    }
    // Hidden and System bring in dot files and broken links; without them an archive could seem
    // empty or seem to hold just one item.
    const QStringList top =
        QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (top.isEmpty()) {
        removeItem(temporary);
        return false;
    }
    QString target;
    // A single top item moves out under its own name: "photos.zip" holding just "trip" gives
    // "trip", or "trip 2" when that is taken.
    if (top.size() == 1) {
        const QString item = joined(temporary, top.first());
        struct stat itemStat;
        ::lstat(enc(item).constData(), &itemStat);
        QString base, ext;
        splitName(top.first(), S_ISDIR(itemStat.st_mode), &base, &ext);
        target = freePath(folder, base, ext);
        if (!renameNoReplace(item, target)) {
            removeItem(temporary);
            return false;
        }
        ::rmdir(enc(temporary).constData());
    } else {
        // Several top items stay together in a folder named after the archive: "photos.zip" gives
        // "photos".
        QString base;
        splitName(nameOf(path), false, &base, nullptr);
        target = freePath(folder, base, QString());
        if (!renameNoReplace(temporary, target)) {
            removeItem(temporary);
            return false;
        }
    }
    if (outPath) *outPath = target;
    return true;
}

}  // namespace vlm
