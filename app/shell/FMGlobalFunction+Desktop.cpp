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

#include <atomic>
#include <mutex>

namespace {

std::mutex g_readerLock;
std::function<QList<QUrl>()> g_pasteboardReader;
std::atomic<int> g_copyCheckMs{2000};

// The size of a file by stat; -1 when stat fails.
qint64 statSize(const QString& path) {
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return qint64(st.st_size);
}

QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// The desktop id of an application name: ".desktop" taken off.
QString desktopIdOf(const QString& appName) {
    const QString name = appName.trimmed();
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
        std::lock_guard<std::mutex> g(g_readerLock);
        reader = g_pasteboardReader;
    }
    QList<QUrl> urls;
    if (!reader) return urls;
    // The clipboard belongs to the GUI thread.
    vlm::runOnMainThreadAndWait([&] { urls = reader(); });
    return urls;
}

void FMGlobalFunction::setCopyCheckIntervalForTesting(int ms) { g_copyCheckMs = qMax(0, ms); }

bool FMGlobalFunction::checkPathIsCopying(const QString& path) {
    if (path.isEmpty()) return false;
    const bool itemIsFolder = isDirectory(path);
    const QString itemName = QFileInfo(withoutTrailingSlash(path)).fileName();
    for (const QUrl& url : pasteboardFileURLs()) {
        if (!url.isLocalFile()) continue;
        const QString copied = withoutTrailingSlash(url.toLocalFile());
        if (copied.isEmpty() || isDirectory(copied) != itemIsFolder) continue;
        if (itemIsFolder) {
            const QString part = getParentPathFromCopyPath(path, copied);
            if (part.isNull()) continue;
            return folderSizeAtPath(copied) != folderSizeAtPath(part);
        }
        if (QFileInfo(copied).fileName().compare(itemName, Qt::CaseInsensitive) != 0) continue;
        const qint64 before = statSize(path);
        if (before < 0) return false;
        QThread::msleep(ulong(int(g_copyCheckMs)));
        const qint64 after = statSize(path);
        if (after < 0) return false;
        return before != after;
    }
    return false;
}

// ---- Desktop queries ----

bool FMGlobalFunction::appendFinderFavoriteItemWithURL(const QUrl& url) { return vlm::bookmarks::append(url); }

bool FMGlobalFunction::deleteFinderFavoriteItemWithURL(const QUrl& url) { return vlm::bookmarks::remove(url); }

bool FMGlobalFunction::existInOpenFilesAndPorts(qint64 pid, const QString& path) {
    if (path.isEmpty()) return false;
    const std::optional<QStringList> open = vlm::proc::openFiles(pid);
    if (!open) return false;
    for (const QString& file : *open) {
        qCDebug(lcShell).noquote() << "existInOpenFilesAndPorts:" + file;
        if (file.compare(path, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

QDateTime FMGlobalFunction::getFileDateLastOpened(const QString& path) { return vlm::recent::lastVisited(path); }

QString FMGlobalFunction::getFileUTI(const QString& path) {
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
    if (type.isEmpty()) return QStringList();
    return vlm::desktop::associatedApplications(type);
}

bool FMGlobalFunction::isRunningApp(const QString& appName) { return getRunningAppPID(appName) >= 0; }

qint64 FMGlobalFunction::getRunningAppPID(const QString& appName) {
    qCDebug(lcShell).noquote() << "app name:" + appName;
    const QString program = vlm::desktop::desktopEntryProgram(desktopIdOf(appName));
    if (program.isEmpty()) return -1;
    const QString programName = QFileInfo(program).fileName();
    QList<qint64> pids = vlm::proc::processesRunning(programName);
    if (pids.isEmpty()) {
        // The program may be a link to the file that runs ("editor" ->
        // "editor-3.1"): look for that file's name too.
        const QString resolved =
            QFileInfo(program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program))
                .canonicalFilePath();
        const QString resolvedName = QFileInfo(resolved).fileName();
        if (!resolvedName.isEmpty() && resolvedName.compare(programName, Qt::CaseInsensitive) != 0)
            pids = vlm::proc::processesRunning(resolvedName);
    }
    return pids.isEmpty() ? -1 : pids.first();
}

bool FMGlobalFunction::changeFolderIcon(const QString& path, const QString& imagePath) {
    if (!isDirectory(path)) return false;
    return vlm::desktop::setFolderIcon(path, imagePath);
}
