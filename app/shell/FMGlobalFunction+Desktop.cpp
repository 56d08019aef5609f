// FMGlobalFunction: local sizes, copy detection and the desktop queries.
#include "shell/FMGlobalFunction.h"

#include "shell/ShellLog.h"

#include <DesktopApps.h>
#include <FolderSize.h>
#include <GtkBookmarks.h>
#include <MainThread.h>
#include <ProcessTable.h>
#include <RecentlyUsed.h>

#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

// Guards g_pasteboardReader, which can be set on one thread and fetched on another.
std::mutex g_readerLock;
std::function<QList<QUrl>()> g_pasteboardReader;
// Milliseconds between the two size measurements in checkPathIsCopying; atomic because that check
// may run on a different thread from the setter.
std::atomic<int> g_copyCheckMs{2000};

// The size of a file by stat; -1 when stat fails.
qint64 statSize(const QString& path) {
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return qint64(st.st_size);
}

QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    // The root "/" survives, because the loop stops at one character; "/a/b//" becomes "/a/b".
    // QFileInfo::fileName would be empty for a path that ends in a slash.
    return path;
}

// The desktop id of an application name: ".desktop" taken off.
QString desktopIdOf(const QString& appName) {
    const QString name = appName.trimmed();
    // The suffix has eight characters: "editor.desktop" becomes "editor", and a name without it
    // passes through.
    return name.endsWith(QLatin1String(".desktop")) ? name.left(name.size() - 8) : name;
}

}  // namespace

// ---- Local sizes and copy detection ----

quint64 FMGlobalFunction::folderSizeAtPath(const QString& path) { return vlm::folderSize(path); }

void FMGlobalFunction::setPasteboardFileURLsReader(std::function<QList<QUrl>()> reader) {
    std::lock_guard<std::mutex> g(g_readerLock);
    g_pasteboardReader = std::move(reader);
}

QList<QUrl> FMGlobalFunction::pasteboardFileURLs() {
    std::function<QList<QUrl>()> reader;
    {
        // The reader is copied under the lock but called outside it. Holding the lock while
        // waiting for the GUI thread could deadlock if that thread were setting a reader.
        std::lock_guard<std::mutex> g(g_readerLock);
        reader = g_pasteboardReader;
    }
    QList<QUrl> urls;
    // With no reader installed the clipboard counts as empty.
    if (!reader) return urls;
    // The clipboard belongs to the GUI thread.
    vlm::runOnMainThreadAndWait([&] { urls = reader(); });
    return urls;
}

// Negative values become 0, which measures twice without a pause.
void FMGlobalFunction::setCopyCheckIntervalForTesting(int ms) { g_copyCheckMs = qMax(0, ms); }

// Looks for a clipboard item that could be the source of path and judges by sizes whether its copy
// is unfinished. The first match decides. A file match blocks the calling thread for the check
// interval, two seconds by default.
bool FMGlobalFunction::checkPathIsCopying(const QString& path) {
    if (path.isEmpty()) return false;
    const bool itemIsFolder = isDirectory(path);
    const QString itemName = QFileInfo(withoutTrailingSlash(path)).fileName();
    for (const QUrl& url : pasteboardFileURLs()) {
        if (!url.isLocalFile()) continue;
        const QString copied = withoutTrailingSlash(url.toLocalFile());
        // A file can only match a file and a folder only a folder.
        if (copied.isEmpty() || isDirectory(copied) != itemIsFolder) continue;
        if (itemIsFolder) {
            const QString part = getParentPathFromCopyPath(path, copied);
            // A null answer means this clipboard folder does not account for path, so the search
            // moves on.
            if (part.isNull()) continue;
            // Folders are compared with their source and not over time: 900 bytes at the source
            // against 600 at the target means the copy is still running.
            return folderSizeAtPath(copied) != folderSizeAtPath(part);
        }
        // Files are matched by name alone, ignoring case, since the target lies in another folder
        // than the source.
        if (QFileInfo(copied).fileName().compare(itemName, Qt::CaseInsensitive) != 0) continue;
        const qint64 before = statSize(path);
        // A file that cannot be measured, here or after the pause, is reported as not being
        // copied.
        if (before < 0) return false;
        // A pause as such: the file is measured twice, this far apart, to
        // see whether a copy still writes it (nothing tells when it ends).
        QThread::msleep(ulong(int(g_copyCheckMs)));
        const qint64 after = statSize(path);
        if (after < 0) return false;
        // Growth from 1000 to 1500 bytes gives true; a copy that stalls for the whole pause looks
        // finished.
        return before != after;
    }
    return false;
}

// ---- Desktop queries ----

bool FMGlobalFunction::appendFinderFavoriteItemWithURL(const QUrl& url) { return vlm::bookmarks::append(url); }

bool FMGlobalFunction::deleteFinderFavoriteItemWithURL(const QUrl& url) { return vlm::bookmarks::remove(url); }

bool FMGlobalFunction::existInOpenFilesAndPorts(qint64 pid, const QString& path) {
    if (path.isEmpty()) return false;
    const std::optional<QStringList> files = getOpenFilesAndPorts(pid);
    // An unreadable process gives the same false as one that does not hold the file;
    // getOpenFilesAndPorts keeps the two apart.
    return files && isPathInOpenFiles(path, *files);
}

std::optional<QStringList> FMGlobalFunction::getOpenFilesAndPorts(qint64 pid) {
    // A process that has gone, or whose tables we may not read, holds nothing we can see.
    std::optional<QStringList> files = vlm::proc::openFiles(pid);
    if (!files) return std::nullopt;
    // Mapped files are added because a program can close a file and still use it through a
    // mapping. If the mappings cannot be read, the open files alone are returned.
    if (const std::optional<QStringList> mapped = vlm::proc::mappedFiles(pid)) *files << *mapped;
    return files;
}

bool FMGlobalFunction::isPathInOpenFiles(const QString& path, const QStringList& files) {
    if (path.isEmpty()) return false;
    // The process names the file by its real path.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so the path as given is used
    // then.
    const QString wanted = canonical.isEmpty() ? path : canonical;
    for (const QString& file : files) {
        if (file.compare(wanted, Qt::CaseInsensitive) == 0) {
            qCDebug(lcShell).noquote() << "existInOpenFilesAndPorts:" + file;
            return true;
        }
    }
    return false;
}

QDateTime FMGlobalFunction::getFileDateLastOpened(const QString& path) { return vlm::recent::lastVisited(path); }

QString FMGlobalFunction::getFileUTI(const QString& path) {
    // An empty type signals a missing file; otherwise the database could still guess a type from
    // the name alone.
    if (path.isEmpty() || !QFileInfo::exists(path)) return QString();
    const QMimeDatabase database;
    return database.mimeTypeForFile(path).name();
}

QString FMGlobalFunction::getFileDefaultOpenWith(const QString& type) {
    const QString id = vlm::desktop::defaultApplication(type);
    if (id.isEmpty()) {
        qCDebug(lcShell) << "getFileDefaultOpenWith";
        return QString();
    }
    return id;
}

QStringList FMGlobalFunction::getFileAssociatedWithApps(const QString& path) {
    const QString type = getFileUTI(path);
    // A missing file has no type, so no application is looked up for it.
    if (type.isEmpty()) return QStringList();
    return vlm::desktop::associatedApplications(type);
}

bool FMGlobalFunction::isRunningApp(const QString& appName) { return !getRunningAppPIDs(appName).isEmpty(); }

qint64 FMGlobalFunction::getRunningAppPID(const QString& appName) {
    const QList<qint64> pids = getRunningAppPIDs(appName);
    // The list is sorted, so this is the lowest process id, not necessarily the one started first;
    // -1 means not running.
    return pids.isEmpty() ? -1 : pids.first();
}

// Turns the application into a set of program file names, finds processes with those names and
// adds their descendants. The result is sorted and free of duplicates.
QList<qint64> FMGlobalFunction::getRunningAppPIDs(const QString& appName) {
    qCDebug(lcShell).noquote() << "app name:" + appName;
    QStringList names;
    for (const QString& program : vlm::desktop::desktopEntryPrograms(desktopIdOf(appName))) {
        const QString name = QFileInfo(program).fileName();
        if (!name.isEmpty() && !names.contains(name, Qt::CaseInsensitive)) names << name;
        // The program may be a link to the file that runs ("editor" ->
        // "editor-3.1"): that file's name counts too.
        const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
        // A program that is not found gives an empty path and so an empty name, which the next
        // line skips.
        const QString resolved = QFileInfo(QFileInfo(path).canonicalFilePath()).fileName();
        if (!resolved.isEmpty() && !names.contains(resolved, Qt::CaseInsensitive)) names << resolved;
    }
    // An application without known programs counts as not running, and no process search is made.
    if (names.isEmpty()) return {};
    QList<qint64> pids = vlm::proc::processesNamed(names);
    if (pids.isEmpty()) return pids;
    // What a launcher started, under whatever name, belongs to the application.
    pids << vlm::proc::descendants(pids);
    // Sorting must come first, because std::unique removes only neighbouring duplicates. A child
    // can be in the list twice, once by its name and once as a descendant: 40, 52, 52 becomes 40,
    // 52.
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

bool FMGlobalFunction::changeFolderIcon(const QString& path, const QString& imagePath) {
    // Anything but an existing directory is refused before the desktop is asked.
    if (!isDirectory(path)) return false;
    return vlm::desktop::setFolderIcon(path, imagePath);
}
