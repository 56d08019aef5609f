#include "Trash.h"

#include "PlatformLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>
#include <atomic>
#include <cerrno>

namespace vlm::trash {
namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

bool isFolder(const QString& path) {
    struct stat st {};
    return ::stat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder, made with mode 0700 when missing (its parent must exist).
bool ensureFolder(const QString& path) {
    if (::mkdir(native(path).constData(), 0700) != 0 && errno != EEXIST) return false;
    return isFolder(path);
}

// Whether this process can make a file in the folder: access() says yes to
// root everywhere, so a file is made and removed (a read-only file system
// refuses it).
bool canWriteIn(const QString& folder) {
    static std::atomic<unsigned> counter{0};
    const QString probe = folder + QStringLiteral("/.vlm-probe-%1-%2").arg(::getpid()).arg(counter++);
    const int fd = ::open(native(probe).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(native(probe).constData());
    return true;
}

// The trash folder of another file system, as the rules order them.
QString topDirectoryTrash(const QString& root) {
    const QString uid = QString::number(::getuid());
    const QString admin = root + QStringLiteral("/.Trash");
    struct stat st {};
    if (::lstat(native(admin).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const QString mine = admin + QLatin1Char('/') + uid;
        if (ensureFolder(mine)) return mine;
    }
    const QString own = root + QStringLiteral("/.Trash-") + uid;
    if (ensureFolder(own)) return own;
    return QString();
}

QString absoluteItemPath(const QString& path) {
    QString p = QFileInfo(path).absoluteFilePath();
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p;
}

// Writes the information file of an item moved by QFile::moveToTrash again:
// Qt 6.4 writes the original path without the URL escapes that the rules ask
// for ("100% done" would read back as a broken escape) and does not report a
// failed write. Items of another file system's trash keep their path relative
// to its mount point, as the rules say.
void writeInfoFile(const QString& trash, const QString& inTrash, const QString& original) {
    const QString info =
        trash + QStringLiteral("/info/") + QFileInfo(inTrash).fileName() + QStringLiteral(".trashinfo");
    QString recorded = original;
    const QStorageInfo storage(trash);
    const QString home =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    if (trash != home && storage.isValid() && storage.rootPath() != QLatin1String("/") &&
        recorded.startsWith(storage.rootPath() + QLatin1Char('/')))
        recorded = recorded.mid(storage.rootPath().size() + 1);
    QFile f(info);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write("[Trash Info]\nPath=" + QUrl::toPercentEncoding(recorded, "/") +
                "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + "\n") < 0)
        qCWarning(lcPlatform) << "trash: could not write the information file of" << inTrash;
}

// Qt 6.4 also loops for ever when the information file's name does not fit
// the file system: "<name>.trashinfo", or "<name>-NNNN.trashinfo" once the
// name is taken in the trash. An item whose name leaves no room for both
// goes to the trash here, under a shortened name of its own ("<start of
// the name>-NNNN"); its information file keeps the whole original path.
constexpr qsizetype kInfoSuffixBytes = 10;  // ".trashinfo"
constexpr qsizetype kCounterBytes = 5;      // "-NNNN"

qsizetype nameMax(const QString& folder) {
    const long max = ::pathconf(native(folder).constData(), _PC_NAME_MAX);
    return max > 0 ? qsizetype(max) : 255;
}

bool fitsQtTrash(const QString& name, qsizetype maxBytes) {
    return native(name).size() + kCounterBytes + kInfoSuffixBytes <= maxBytes;
}

// The longest start of the name, in whole characters, of at most maxBytes.
QString startOf(const QString& name, qsizetype maxBytes) {
    QString start = name;
    while (!start.isEmpty() && native(start).size() > maxBytes) {
        start.chop(1);
        if (!start.isEmpty() && start.back().isHighSurrogate()) start.chop(1);
    }
    return start;
}

// The information file first (made, never replaced, as the rules ask), then
// the rename; false, with the item where it was, when either fails.
bool moveUnderShortName(const QString& item, const QString& trash, QString* where) {
    const QString stem = startOf(QFileInfo(item).fileName(),
                                 nameMax(trash + QStringLiteral("/info")) - kCounterBytes - kInfoSuffixBytes);
    for (int n = 1; n <= 9999; ++n) {
        const QString name = stem + QStringLiteral("-%1").arg(n, 4, 10, QLatin1Char('0'));
        const QString inFiles = trash + QStringLiteral("/files/") + name;
        struct stat st {};
        if (::lstat(native(inFiles).constData(), &st) == 0) continue;
        const QString info = trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
        const int fd = ::open(native(info).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        ::close(fd);
        if (::rename(native(item).constData(), native(inFiles).constData()) != 0) {
            ::unlink(native(info).constData());
            return false;
        }
        *where = inFiles;
        return true;
    }
    return false;
}

}  // namespace

QString trashFolderFor(const QString& path) {
    const QString item = absoluteItemPath(path);
    QString trash;
    const QStorageInfo itemStorage(item);
    const QStorageInfo homeStorage(QDir::home());
    if (itemStorage.isValid() && itemStorage != homeStorage) trash = topDirectoryTrash(itemStorage.rootPath());
    if (trash.isEmpty()) {
        // The folder QFile::moveToTrash takes for the home trash.
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (dataHome.isEmpty() || !QDir().mkpath(dataHome)) return QString();
        trash = dataHome + QStringLiteral("/Trash");
        if (!ensureFolder(trash)) return QString();
    }
    for (const char* sub : {"/files", "/info"}) {
        const QString folder = trash + QLatin1String(sub);
        if (!ensureFolder(folder) || !canWriteIn(folder)) return QString();
    }
    return trash;
}

bool moveToTrash(const QString& path, QString* pathInTrash) {
    if (path.isEmpty()) return false;
    const QString item = absoluteItemPath(path);
    struct stat st {};
    if (::lstat(native(item).constData(), &st) != 0) return false;
    const QString trash = trashFolderFor(item);
    if (trash.isEmpty()) {
        qCWarning(lcPlatform) << "trash: no usable trash for" << item;
        return false;
    }
    QString where;
    if (!fitsQtTrash(QFileInfo(item).fileName(), nameMax(trash + QStringLiteral("/info")))) {
        if (!moveUnderShortName(item, trash, &where)) return false;
    } else if (!QFile::moveToTrash(item, &where)) {
        return false;
    }
    const QString files = trash + QStringLiteral("/files/");
    if (!QFileInfo(where).absoluteFilePath().startsWith(files)) {
        // Not the trash that was checked (it changed meanwhile): put it back.
        qCWarning(lcPlatform) << "trash: moved to an unexpected place, putting back" << where;
        if (::rename(native(where).constData(), native(item).constData()) != 0)
            qCWarning(lcPlatform) << "trash: could not put back" << where;
        return false;
    }
    writeInfoFile(trash, where, item);
    if (pathInTrash) *pathInTrash = where;
    return true;
}

}  // namespace vlm::trash
