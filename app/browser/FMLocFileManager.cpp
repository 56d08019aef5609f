#include "browser/FMLocFileManager.h"

#include "browser/BrowserLog.h"
#include "browser/FMFileManagerDelegate.h"

#include <LoadString.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QSet>
#include <QSysInfo>

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace browser {

namespace {

QString folderKind() { return LoadString::GetValueByKey(QStringLiteral("stringFolder"), QStringLiteral("Folder")); }

QString parentOf(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString lastComponent(const QString& path) {
    return path == QLatin1String("/") ? path : path.section(QLatin1Char('/'), -1);
}

// The MIME type of an entry: files by their name, others by the inode type.
QMimeType mimeTypeOf(const LocalFs::Entry& entry) {
    static const QMimeDatabase database;
    switch (entry.type) {
        case S_IFDIR:
            return database.mimeTypeForName(QStringLiteral("inode/directory"));
        case S_IFLNK:
            return database.mimeTypeForName(QStringLiteral("inode/symlink"));
        case S_IFCHR:
            return database.mimeTypeForName(QStringLiteral("inode/chardevice"));
        case S_IFBLK:
            return database.mimeTypeForName(QStringLiteral("inode/blockdevice"));
        case S_IFIFO:
            return database.mimeTypeForName(QStringLiteral("inode/fifo"));
        case S_IFSOCK:
            return database.mimeTypeForName(QStringLiteral("inode/socket"));
        default:
            return database.mimeTypeForFile(entry.name, QMimeDatabase::MatchExtension);
    }
}

QString machineInfoPath = QStringLiteral("/etc/machine-info");

}  // namespace

FMLocFileManager::FMLocFileManager() = default;
FMLocFileManager::~FMLocFileManager() = default;

QString FMLocFileManager::kindOf(const LocalFs::Entry& entry) {
    if (entry.isDirectory()) return folderKind();
    static QMutex lock;
    static QHash<QString, QString> comments;  // per MIME type
    const QMimeType type = mimeTypeOf(entry);
    QMutexLocker guard(&lock);
    auto found = comments.constFind(type.name());
    if (found != comments.constEnd()) return *found;
    const QString comment = type.comment();
    comments.insert(type.name(), comment);
    return comment;
}

std::shared_ptr<FileAttributeNode> FMLocFileManager::nodeOf(const LocalFs::Entry& entry) const {
    auto node = std::make_shared<FileAttributeNode>();
    node->setIsCaseSensitive(true);
    node->setName(entry.name);
    node->setFilePath(entry.path);
    node->setFileKind(kindOf(entry));
    node->setSize(entry.isDirectory() ? 0 : entry.size);
    node->setDateModified(QDateTime::fromMSecsSinceEpoch(entry.modifiedMs));
    node->setIsLeaf(!entry.isDirectory());
    node->setChildCount(1);
    return node;
}

QStringList FMLocFileManager::getCurSubPathArray(const QString& folder) {
    const auto entries = LocalFs::list(folder);
    if (!entries) return {};
    QStringList paths;
    paths.reserve(entries->size());
    for (const LocalFs::Entry& e : *entries) paths << e.path;
    return paths;
}

quint64 FMLocFileManager::getCurSubItemCount(const QString& folder) {
    const auto entries = LocalFs::list(folder);
    return entries ? quint64(entries->size()) : 0;
}

FileAttributeNodes FMLocFileManager::getCurSubItems(const QString& folder) {
    const auto entries = LocalFs::list(folder);
    FileAttributeNodes nodes;
    if (!entries) return nodes;
    nodes.reserve(entries->size());
    for (const LocalFs::Entry& e : *entries) nodes << nodeOf(e);
    return nodes;
}

FileAttributeNodes FMLocFileManager::getCurSubItems(const QString& folder, const QStringList& expandPath) {
    FileAttributeNodes nodes = getCurSubItems(folder);
    for (const auto& node : nodes) node->setIsExpanded(expandPath.contains(node->filePath()));
    return nodes;
}

QVariantMap FMLocFileManager::getCurSubItemsEx(const QString& folder) {
    QVariantMap byPath;
    for (const auto& node : getCurSubItems(folder)) byPath.insert(node->filePath(), QVariant::fromValue(node));
    return byPath;
}

QVariantMap FMLocFileManager::getFileAttribute(const QString& path) {
    const auto entry = LocalFs::entry(path);
    if (!entry) return {};
    return {
        {QStringLiteral("Name"), entry->name},
        {QStringLiteral("Size"), entry->isDirectory() ? quint64(0) : entry->size},
        {QStringLiteral("DateModified"), QDateTime::fromMSecsSinceEpoch(entry->modifiedMs)},
        {QStringLiteral("Type"), quint32(entry->type)},
        {QStringLiteral("Kind"), kindOf(*entry)},
        {QStringLiteral("Path"), path},
    };
}

std::shared_ptr<FileAttributeNode> FMLocFileManager::getFileAttributeByPath(const QString& path) {
    const auto entry = LocalFs::entry(path);
    return entry ? nodeOf(*entry) : nullptr;
}

void FMLocFileManager::addCurChildItems(const std::shared_ptr<FileAttributeNode>& folder) {
    if (!folder) return;
    folder->setChildren(std::make_shared<FileAttributeNodes>(getCurSubItems(folder->filePath())));
}

QDateTime FMLocFileManager::getFileModifyDate(const QString& path) {
    const auto entry = LocalFs::entry(path);
    return entry ? QDateTime::fromMSecsSinceEpoch(entry->modifiedMs) : QDateTime();
}

bool FMLocFileManager::isLinkFile(const QString& path) {
    const auto entry = LocalFs::entry(path);
    return entry && entry->isSymLink();
}

bool FMLocFileManager::isAliasFile(const QString& path) { return isLinkFile(path); }

bool FMLocFileManager::isDirectory(const QString& path) {
    const auto entry = LocalFs::entry(path);
    return entry && entry->isDirectory();
}

void FMLocFileManager::checkAliasFile(const QString& path, QString* targetPath, bool* targetIsFolder) {
    // realpath(3) follows the whole chain; a broken or looping link gives none.
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved) return;
    const QString target = QFile::decodeName(resolved);
    ::free(resolved);
    if (targetPath) *targetPath = target;
    if (targetIsFolder) *targetIsFolder = QFileInfo(target).isDir();
}

bool FMLocFileManager::makeAlias(const QString& path) {
    const auto entry = LocalFs::entry(path);
    if (!entry || path == QLatin1String("/")) return false;
    const QString folder = parentOf(path);
    const QString base = entry->name + QStringLiteral(" alias");
    const QByteArray target = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? base : base + QStringLiteral(" %1").arg(n);
        const QByteArray link = QFile::encodeName(folder + QLatin1Char('/') + name);
        // symlink(2) never replaces: a taken name fails with EEXIST.
        if (::symlink(target.constData(), link.constData()) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

bool FMLocFileManager::createNewPath(const QString& path) {
    if (path.isEmpty() || ::mkdir(QFile::encodeName(path).constData(), 0777) != 0) return false;
    ManageSyncTask::shareManageSyncTask().creatSyncFolderByUser(path, true);
    return true;
}

bool FMLocFileManager::fileExistsAtPath(const QString& path) { return LocalFs::entry(path).has_value(); }

bool FMLocFileManager::fileExistsAtPath(const QString& path, bool* isDirectory) {
    const auto entry = LocalFs::entry(path);
    if (isDirectory) *isDirectory = entry && QFileInfo(path).isDir();
    return entry.has_value();
}

QStringList FMLocFileManager::getRootPaths() { return QStringList{QStringLiteral("/")} + LocalFs::volumeMountPoints(); }

void FMLocFileManager::setMachineInfoPath(const QString& path) { machineInfoPath = path; }

QString FMLocFileManager::computerName() {
    QFile info(machineInfoPath);
    if (info.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : info.readAll().split('\n')) {
            if (!line.startsWith("PRETTY_HOSTNAME=")) continue;
            QByteArray value = line.mid(16).trimmed();
            if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')) && value.endsWith(value[0]))
                value = value.mid(1, value.size() - 2);
            if (!value.isEmpty()) return QString::fromUtf8(value);
        }
    }
    return QSysInfo::machineHostName();
}

QString FMLocFileManager::getIconForFile(const QString& path, bool isFolder) {
    if (isFolder) return QStringLiteral("folder");
    const auto entry = LocalFs::entry(path);
    const QMimeType type = entry ? mimeTypeOf(*entry)
                                 : QMimeDatabase().mimeTypeForFile(lastComponent(path), QMimeDatabase::MatchExtension);
    return type.iconName() + QLatin1Char('|') + type.genericIconName();
}

void FMLocFileManager::refreshPathMenuStatus(FMMenu* pathMenu, const QString& directory) {
    if (!pathMenu) return;
    if (m_delegate)
        m_delegate->removeAllMenuItems(pathMenu);
    else
        removeAllMenuItems(pathMenu);
    auto addPath = [&](const QString& path) {
        FMMenuItem item;
        item.title = lastComponent(path);
        item.representedObject = path;
        item.iconName = getIconForFile(path, isDirectory(path));
        pathMenu->addItem(item);
    };
    if (directory != QLatin1String("FMRoot") && !directory.isEmpty()) {
        const QStringList roots = getRootPaths();
        QString path = directory;
        bool reachedRoot = false;
        while (path != QLatin1String("/")) {
            addPath(path);
            if (roots.contains(path)) {
                reachedRoot = true;
                break;
            }
            path = parentOf(path);
        }
        if (!reachedRoot) addPath(QStringLiteral("/"));
    }
    FMMenuItem computer;
    computer.title = computerName();
    computer.representedObject = QStringLiteral("FMRoot");
    computer.iconName = QStringLiteral("computer");
    pathMenu->addItem(computer);
}

void FMLocFileManager::loadChildren(const std::shared_ptr<FileAttributeNode>& node) {
    const FileAttributeNodes children = getCurSubItems(node->filePath());
    node->setChildren(std::make_shared<FileAttributeNodes>(children));
    node->setChildCount(quint64(children.size()));
}

void FMLocFileManager::initOutlineByPath(const QString& path) {
    if (!m_delegate) return;
    if (path != QLatin1String("FMRoot")) {
        const auto node = getFileAttributeByPath(path);
        if (!node) return;
        m_delegate->setParentNode(node);
        if (node->children()->isEmpty()) addCurChildItems(node);
        const FileAttributeNodes children = *node->children();
        m_delegate->setCurrentContents(children);
        node->setChildCount(quint64(children.size()));
        m_delegate->setCurrentDirectory(path);
        return;
    }

    FileAttributeNodes roots;
    std::shared_ptr<FileAttributeNode> rootOfHome;
    const QString home = QDir::cleanPath(QDir::homePath());
    for (const QString& rootPath : getRootPaths()) {
        const auto node = getFileAttributeByPath(rootPath);
        if (!node) continue;
        roots << node;
        if (rootPath == QLatin1String("/")) loadChildren(node);
        const QString prefix = rootPath.endsWith(QLatin1Char('/')) ? rootPath : rootPath + QLatin1Char('/');
        if (home.startsWith(prefix) &&
            (!rootOfHome || rootPath.size() > rootOfHome->filePath().size()))  // the deepest root holds it
            rootOfHome = node;
    }
    m_delegate->setRootContents(roots);
    if (!rootOfHome) return;

    // Each level from the root down to the home, hung below the one above
    // and listed; a missing level leaves the pane at the roots.
    std::shared_ptr<FileAttributeNode> node = rootOfHome;
    const QString rootPath = rootOfHome->filePath();
    const QStringList levels = home.mid(rootPath.endsWith(QLatin1Char('/')) ? rootPath.size() : rootPath.size() + 1)
                                   .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& name : levels) {
        if (node->children()->isEmpty()) loadChildren(node);
        const auto child = node->childrenDictionary().value(node->childKey(name));
        if (!child) {
            qCDebug(lcBrowser) << "the home folder's level" << name << "is not listed; the pane shows the roots";
            return;
        }
        node = child;
    }
    loadChildren(node);
    m_delegate->setCurrentDirectory(home);
    m_delegate->setParentNode(node);
    m_delegate->setCurrentContents(*node->children());
}

std::shared_ptr<FileAttributeNode> FMLocFileManager::getAddedItem(const QString& path,
                                                                  FileAttributeNodes& recordChildren) {
    QSet<QString> recorded;
    for (const auto& node : recordChildren)
        if (node) recorded.insert(node->filePath());
    const FileAttributeNodes current = getCurSubItems(path);
    for (auto it = current.crbegin(); it != current.crend(); ++it)
        if (!recorded.contains((*it)->filePath())) return *it;
    return nullptr;
}

void FMLocFileManager::addToWatched(const QString& path) {
    QMutexLocker guard(&m_watchLock);
    if (!m_watchedPathArray.contains(path)) m_watchedPathArray << path;
}

void FMLocFileManager::removeFromWatched(const QString& path) {
    QMutexLocker guard(&m_watchLock);
    m_watchedPathArray.removeAll(path);
}

QString FMLocFileManager::getFirstFromWatched() {
    QMutexLocker guard(&m_watchLock);
    return m_watchedPathArray.isEmpty() ? QString() : m_watchedPathArray.first();
}

}  // namespace browser
