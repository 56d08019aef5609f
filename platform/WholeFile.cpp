#include "WholeFile.h"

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

// The file a write replaces: a link's target, as the user pointed it.
QString targetOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink()) return path;
    const QString target = info.symLinkTarget();
    return target.isEmpty() ? path : target;
}

}  // namespace

int replace(const QString& path, const QByteArray& bytes, unsigned mode) {
    if (path.isEmpty()) return ENOENT;
    const QString target = targetOf(path);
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
    if (!error) error = writeAll(fd, bytes);
    // Renamed before its bytes are on the disk, a crash could leave an
    // empty file in the old one's place.
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temporary.constData(), native.constData()) != 0) error = errno;
    if (error) {
        ::unlink(temporary.constData());
        return error;
    }
    // The rename itself reaches the disk with the folder.
    const int folder =
        ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return 0;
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
