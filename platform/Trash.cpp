#include "Trash.h"

#include "FileOps.h"
#include "PlatformLog.h"
#include "WholeFile.h"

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
#include <cstring>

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

// The information file's contents: the original path URL-escaped, as the
// rules ask ("100% done" must not read back as a broken escape), and the
// deletion date. Items of another file system's trash keep their path
// relative to its mount point, as the rules say.
QByteArray infoFileText(const QString& trash, const QString& original) {
    QString recorded = original;
    const QStorageInfo storage(trash);
    const QString home =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    if (trash != home && storage.isValid() && storage.rootPath() != QLatin1String("/") &&
        recorded.startsWith(storage.rootPath() + QLatin1Char('/')))
        recorded = recorded.mid(storage.rootPath().size() + 1);
    return "[Trash Info]\nPath=" + QUrl::toPercentEncoding(recorded, "/") +
           "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + "\n";
}

constexpr qsizetype kInfoSuffixBytes = 10;  // ".trashinfo"
constexpr qsizetype kCounterBytes = 5;      // "-NNNN"

qsizetype nameMax(const QString& folder) {
    const long max = ::pathconf(native(folder).constData(), _PC_NAME_MAX);
    return max > 0 ? qsizetype(max) : 255;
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

// The item goes into the trash under its own name, or, when that is taken
// or leaves no room for its information file's name ("<name>.trashinfo"),
// under "<start of the name>-NNNN". The information file comes first, as
// the rules ask: made under a name no other item holds (never replacing
// one), written whole and flushed to the disk; only then is the item
// renamed into "files" (never replacing anything either). False, with the
// item where it was and no information file left, when either fails (a
// full disk, a trash on another file system).
bool moveInto(const QString& item, const QString& trash, QString* where) {
    const QString name = QFileInfo(item).fileName();
    const qsizetype maxBytes = nameMax(trash + QStringLiteral("/info"));
    const QString stem = startOf(name, maxBytes - kCounterBytes - kInfoSuffixBytes);
    const QByteArray text = infoFileText(trash, item);
    for (int n = 0; n <= 9999; ++n) {
        if (n == 0 && native(name).size() + kInfoSuffixBytes > maxBytes) continue;
        const QString candidate = n == 0 ? name : stem + QStringLiteral("-%1").arg(n, 4, 10, QLatin1Char('0'));
        const QString inFiles = trash + QStringLiteral("/files/") + candidate;
        struct stat st {};
        if (::lstat(native(inFiles).constData(), &st) == 0) continue;
        const QString info = trash + QStringLiteral("/info/") + candidate + QStringLiteral(".trashinfo");
        const int error = wholefile::create(info, text, 0600);
        if (error == EEXIST) continue;
        if (error) {
            qCWarning(lcPlatform) << "trash: could not write the information file of" << item << ":"
                                  << ::strerror(error);
            return false;
        }
        if (!FileOps::renameNoReplace(item, inFiles)) {
            ::unlink(native(info).constData());
            // Taken meanwhile by an item that came without its information
            // file: the next name.
            if (::lstat(native(inFiles).constData(), &st) == 0 && ::lstat(native(item).constData(), &st) == 0) continue;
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
        // The home trash.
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
    if (!moveInto(item, trash, &where)) return false;
    if (pathInTrash) *pathInTrash = where;
    return true;
}

}  // namespace vlm::trash
