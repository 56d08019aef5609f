#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlm::wholefile {
namespace {

int writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing without an error has no room left.
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        data += n;
        left -= n;
    }
    return 0;
}

// The file a write replaces: the file at the end of a link's chain (every
// link followed, as the system follows them when it opens the path), or the
// path itself. A chain that ends nowhere (ENOENT) or comes back to itself
// (ELOOP) has no file to replace.
int targetOf(const QString& path, QString* target) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        *target = path;
        return 0;
    }
    char* resolved = ::realpath(native.constData(), nullptr);
    if (!resolved) return errno;
    *target = QFile::decodeName(resolved);
    std::free(resolved);
    return 0;
}

// The new name reaches the disk with its folder.
void syncFolderOf(const QString& path) {
    const int folder =
        ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

// Writes the bytes to the open file and flushes them to the disk; 0 or the
// error number. The file is closed either way.
int writeAndClose(int fd, const QByteArray& bytes) {
    int error = writeAll(fd, bytes);
    // Renamed or trusted before its bytes are on the disk, a crash could
    // leave an empty file in its place.
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    return error;
}

// A temporary file of replace() beside the file: its name, a dot and the
// six letters or digits mkostemp gave it.
bool isTemporaryOf(const QString& name, const QString& fileName) {
    if (name.size() != fileName.size() + 7 || !name.startsWith(fileName) || name.at(fileName.size()) != u'.')
        return false;
    for (qsizetype i = fileName.size() + 1; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) return false;
    }
    return true;
}

}  // namespace

int replace(const QString& path, const QByteArray& bytes, unsigned mode) {
    if (path.isEmpty()) return ENOENT;
    QString target;
    if (const int error = targetOf(path, &target)) return error;
    const QByteArray native = QFile::encodeName(target);
    struct stat old {};
    const bool existed = ::stat(native.constData(), &old) == 0;
    // A file made read-only is not for writing, though its folder would let
    // a new one take its place.
    if (existed && ::faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS) != 0) return errno;
    QByteArray temporary = native + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    mode_t wanted = 0;
    if (mode != kKeepMode) {
        wanted = mode_t(mode & 07777);
    } else if (existed) {
        wanted = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        wanted = 0666 & ~mask;
    }
    int error = ::fchmod(fd, wanted) == 0 ? 0 : errno;
    if (error)
        ::close(fd);
    else
        error = writeAndClose(fd, bytes);
    if (!error && ::rename(temporary.constData(), native.constData()) != 0) error = errno;
    if (error) {
        ::unlink(temporary.constData());
        return error;
    }
    syncFolderOf(target);
    return 0;
}

int create(const QString& path, const QByteArray& bytes, unsigned mode) {
    if (path.isEmpty()) return ENOENT;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int error = ::fchmod(fd, mode_t(mode & 07777)) == 0 ? 0 : errno;
    if (error)
        ::close(fd);
    else
        error = writeAndClose(fd, bytes);
    if (error) {
        ::unlink(native.constData());
        return error;
    }
    syncFolderOf(path);
    return 0;
}

void removeLeftovers(const QString& path) {
    const QFileInfo file(path);
    const QString name = file.fileName();
    const QDir folder = file.absoluteDir();
    for (const QString& entry :
         folder.entryList({name + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks))
        if (isTemporaryOf(entry, name)) ::unlink(QFile::encodeName(folder.filePath(entry)).constData());
}

int read(const QString& path, QByteArray* bytes) {
    bytes->clear();
    if (path.isEmpty()) return ENOENT;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    int error = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (!error && S_ISDIR(st.st_mode)) error = EISDIR;
    QByteArray all;
    if (!error && st.st_size > 0 && st.st_size < (qint64(1) << 30)) all.reserve(qsizetype(st.st_size));
    char chunk[65536];
    while (!error) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        all.append(chunk, qsizetype(n));
    }
    ::close(fd);
    if (!error) *bytes = all;
    return error;
}

}  // namespace vlm::wholefile
