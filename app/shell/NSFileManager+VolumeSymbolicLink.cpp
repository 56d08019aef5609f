#include "shell/NSFileManager+VolumeSymbolicLink.h"

#include "shell/FMGlobalFunction.h"

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The mount point of the volume holding the path: the deepest mount point
// below a volume folder that holds it, else the volume folder's first level.
QString volumeRootOf(const QString& path) {
    static const QLatin1String kVolumeFolders[] = {QLatin1String("/media/"), QLatin1String("/run/media/"),
                                                   QLatin1String("/mnt/")};
    QString root;
    for (const QLatin1String& volumes : kVolumeFolders) {
        if (!path.startsWith(volumes)) continue;
        for (const QString& mount : FMGlobalFunction::mountPoints())
            if (mount.startsWith(volumes) && (path == mount || path.startsWith(mount + QLatin1Char('/'))) &&
                mount.size() > root.size())
                root = mount;
        if (root.isEmpty()) {
            const qsizetype end = path.indexOf(QLatin1Char('/'), volumes.size());
            root = end < 0 ? path : path.left(end);
        }
        break;
    }
    return root;
}

// The raw destination of a symbolic link; null when the path is none.
QString linkDestination(const QString& path) {
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    if (n <= 0 || n >= buffer.size()) return QString();
    return QFile::decodeName(buffer.left(n));
}

}  // namespace

bool fileExistsAtPath(const QString& path, bool respectVolumeSymbolicLink) {
    if (path.isEmpty()) return false;
    if (respectVolumeSymbolicLink && FMGlobalFunction::IsVolumesPath(path)) {
        const QString destination = linkDestination(path);
        if (destination.startsWith(QLatin1Char('/'))) {
            const QString root = volumeRootOf(QDir::cleanPath(path));
            if (!root.isEmpty()) return QFileInfo::exists(root + destination);
        }
    }
    return QFileInfo::exists(path);
}
