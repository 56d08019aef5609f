/*
 * Turns the local disk into what a file pane shows and carries out the user's actions on it.
 * LocalFs entries go through nodeOf to become FileAttributeNode objects, and the listing,
 * attribute, icon and outline methods build on those entries and nodes. Results go back as return
 * values or are pushed to m_delegate, which may be unset and is tested before use. Operations hand
 * the disk work to vlm::FileOps, FMGlobalFunction or plain system calls, and some then inform
 * ManageSyncTask. MIME types, comments, icon names and image paths sit in process-wide caches
 * behind mutexes, since listings ask for the same few values over and over.
 */
#include "browser/FMLocFileManager.h"

#include "browser/BrowserLog.h"
#include "browser/FMFileManagerDelegate.h"

#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"

#include <Bundle.h>
#include <FileOps.h>
#include <LoadString.h>
#include <Presenter.h>
#include <StringFormat.h>
#include <VLMMessagebox.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStorageInfo>
#include <QUrl>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace browser {

namespace {

QString folderKind() { return LoadString::GetValueByKey(QStringLiteral("stringFolder"), QStringLiteral("Folder")); }

// Expects a path without a trailing slash: "/a/b" gives "/a", but "/a/b/" would give "/a/b". Both
// "/a" (slash at 0) and a name with no slash (-1) give "/", so climbing with this function always
// ends at the root.
QString parentOf(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The root stays "/" instead of becoming empty. Without a slash lastIndexOf gives -1, so mid(0)
// returns the whole name.
QString lastComponent(const QString& path) {
    return path == QLatin1String("/") ? path : path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// MIME types by file name as QMimeDatabase::mimeTypeForFile(name,
// MatchExtension) gives them, looked up once per ending. The database matches
// a name by suffix patterns ("*.txt", "*.tar.gz"), which the name's ending
// decides (its last parts from a dot, as many as the longest such pattern
// has), and by a few others: whole names ("Makefile"), prefixes ("README*"),
// other wildcards ("*~", "*.[1-9]"). A name one of those others may match is
// looked up by itself.
class TypesByEnding {
public:
    // The first call builds the instance, which walks the whole MIME database once; C++ makes that
    // construction happen once even when several threads arrive together.
    static TypesByEnding& shared() {
        static TypesByEnding types;
        return types;
    }

    QMimeType typeOf(const QString& name) {
        // Tested before the cache, because such a name's type does not follow from its ending and
        // must not be stored under it. m_others and m_endingDots are written only in the
        // constructor, so they are read here without the lock.
        if (m_others.isValid() && m_others.match(name).hasMatch())
            return m_database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        const QString ending = endingOf(name);
        QMutexLocker guard(&m_lock);
        auto found = m_byEnding.constFind(ending);
        if (found != m_byEnding.constEnd()) return *found;
        // The lock is let go during the slow database look-up so that other threads can still read
        // the cache. Two threads may then look up the same ending; both get the same type, and the
        // second insert merely overwrites the first.
        guard.unlock();
        const QMimeType type = m_database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
        guard.relock();
        if (m_byEnding.size() >= kMostEndings) m_byEnding.clear();  // unusual names only: start again
        m_byEnding.insert(ending, type);
        return type;
    }

private:
    static constexpr qsizetype kMostEndings = 4096;

    // Sorts the database's patterns in two: plain suffixes only raise m_endingDots, the rest are
    // joined into m_others. With "*.txt" and "*.tar.gz" as the suffixes, m_endingDots ends at 2.
    TypesByEnding() {
        QStringList others;
        for (const QMimeType& type : m_database.allMimeTypes()) {
            for (const QString& glob : type.globPatterns()) {
                static const QRegularExpression suffix(QStringLiteral("^\\*\\.[^*?\\[]+$"));
                if (suffix.match(glob).hasMatch()) {
                    m_endingDots = std::max(m_endingDots, glob.count(QLatin1Char('.')));
                } else {
                    // The conversion anchors each pattern at both ends, so the joined alternatives
                    // still have to match a whole name and not a piece of it.
                    others << QRegularExpression::wildcardToRegularExpression(glob);
                }
            }
        }
        // Letter case is left out: a name matched needlessly is only looked up by itself.
        if (!others.isEmpty())
            m_others = QRegularExpression(others.join(QLatin1Char('|')), QRegularExpression::CaseInsensitiveOption);
    }

    // The name from its m_endingDots-th dot from the end (from its first when
    // it has fewer; empty without one).
    QString endingOf(const QString& name) const {
        // With m_endingDots at 2, "a.b.tar.gz" moves from 10 to the dot at 7, then to the one at
        // 3, and yields ".tar.gz". A name without a dot yields an empty ending, so all such names
        // share one cache entry.
        qsizetype at = name.size();
        for (qsizetype dots = 0; dots < m_endingDots;) {
            // Searching from at - 1 steps past the dot just found. The test for at > 0 matters for
            // names like ".gz": from position 0 the start would be -1, which Qt reads as the last
            // character, and the same dot would be counted again.
            const qsizetype dot = at > 0 ? name.lastIndexOf(QLatin1Char('.'), at - 1) : -1;
            if (dot < 0) break;
            at = dot;
            ++dots;
        }
        return name.mid(at);
    }

    const QMimeDatabase m_database;
    QRegularExpression m_others;
    qsizetype m_endingDots = 1;
    // Guards m_byEnding alone; the other members do not change after construction.
    QMutex m_lock;
    QHash<QString, QMimeType> m_byEnding;
};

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
        // Regular files, and a type not named above, go by name alone: the contents are not read,
        // which keeps listing a large folder cheap.
        default:
            return TypesByEnding::shared().typeOf(entry.name);
    }
}

// Shared by the whole process and replaced through setMachineInfoPath; computerName reads it
// afresh on each call.
QString machineInfoPath = QStringLiteral("/etc/machine-info");

// Null until setBusAddress is called, and openSysInfoWindow takes null to mean the user's session
// bus. Being a function-local static, it is constructed on first use, whatever the order of static
// initialisation.
QString& busAddress() {
    static QString address;
    return address;
}

// Holds nothing until setInfoWindowMaker is called, so openSysInfoWindow tests it before calling
// it.
FMLocFileManager::InfoWindowMaker& infoWindowMaker() {
    static FMLocFileManager::InfoWindowMaker maker;
    return maker;
}

// "File" for a leaf, "Folder" otherwise: the word in the delete and rename
// messages.
QString kindWord(const FileAttributeNode& node) {
    return node.isLeaf() ? LoadString::GetValueByKey(QStringLiteral("stringFile"), QStringLiteral("File"))
                         : folderKind();
}

QString text(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

// An image of the program's own, or empty when the bundle has none. Looked
// up once per bundle: every file of a pane's listing names one.
QString bundledImage(const QString& name) {
    static QMutex lock;
    static QString root;
    static QHash<QString, QString> paths;
    const QString now = vlm::Bundle::resourceRoot();
    QMutexLocker guard(&lock);
    // The cached paths belong to one resource root. When the root moves they are all dropped,
    // otherwise callers would get paths into the former bundle.
    if (now != root) {
        root = now;
        paths.clear();
    }
    auto found = paths.constFind(name);
    if (found != paths.constEnd()) return *found;
    const QString path = vlm::Bundle::pathForResource(name, QStringLiteral("png"));
    // A missing image is stored too, as an empty string, so later requests for it do not search
    // the bundle again.
    return *paths.insert(name, path.isNull() ? QString() : path);
}

// A type's comment, the kind a listing shows; looked up once per type.
QString commentOf(const QMimeType& type) {
    static QMutex lock;
    static QHash<QString, QString> comments;  // per MIME type
    // Held through type.comment() as well, so a type's text is made once even when several threads
    // ask for it together.
    QMutexLocker guard(&lock);
    auto found = comments.constFind(type.name());
    if (found != comments.constEnd()) return *found;
    const QString comment = type.comment();
    comments.insert(type.name(), comment);
    return comment;
}

// A type's icon names and the program's own image of a document; made once
// per type (and again when the bundle's image moves).
QString iconNameOf(const QMimeType& type) {
    static QMutex lock;
    static QHash<QString, QString> names;  // per MIME type
    static QString image;
    // Fetched before this function takes its own lock, so the two caches' mutexes are not held at
    // the same time.
    const QString document = bundledImage(QStringLiteral("GenericDocument"));
    QMutexLocker guard(&lock);
    // The document image's path is part of each stored string, so a changed path makes all of them
    // stale.
    if (document != image) {
        image = document;
        names.clear();
    }
    auto found = names.constFind(type.name());
    if (found != names.constEnd()) return *found;
    // Alternatives separated by bars, from the most specific to the program's own image: for
    // text/plain "text-plain|text-x-generic|" followed by the image path, which is empty when the
    // bundle has none.
    const QString name = type.iconName() + QLatin1Char('|') + type.genericIconName() + QLatin1Char('|') + document;
    return *names.insert(type.name(), name);
}

// "rwxr-xr-x" with the set-id and sticky bits as ls shows them.
QString permissionText(mode_t mode) {
    QString t(9, QLatin1Char('-'));
    const char letters[] = "rwxrwxrwx";
    // 0400 is the owner's read bit; shifting it right by i visits the nine bits in the order of
    // the letters, so 0640 gives "rw-r-----".
    for (int i = 0; i < 9; ++i)
        if (mode & (0400 >> i)) t[i] = QLatin1Char(letters[i]);
    // The special bits share the execute positions, so they must be written after the loop. A
    // small letter says execute is set too: 04755 gives "rwsr-xr-x", while 01666 gives
    // "rw-rw-rwT".
    if (mode & S_ISUID) t[2] = (mode & S_IXUSR) ? QLatin1Char('s') : QLatin1Char('S');
    if (mode & S_ISGID) t[5] = (mode & S_IXGRP) ? QLatin1Char('s') : QLatin1Char('S');
    if (mode & S_ISVTX) t[8] = (mode & S_IXOTH) ? QLatin1Char('t') : QLatin1Char('T');
    return t;
}

}  // namespace

FMLocFileManager::FMLocFileManager() = default;
FMLocFileManager::~FMLocFileManager() = default;

// A folder gets the translated word that folderKind gives and not the MIME database's comment.
// getIconForListedFile compares this text with commentOf, so a file's kind has to keep coming from
// there.
QString FMLocFileManager::kindOf(const LocalFs::Entry& entry) {
    if (entry.isDirectory()) return folderKind();
    return commentOf(mimeTypeOf(entry));
}

// The one place where an entry becomes a node, so listings and single look-ups agree. A folder's
// size is shown as 0, and anything that is not a folder, links and devices included, is a leaf.
std::shared_ptr<FileAttributeNode> FMLocFileManager::nodeOf(const LocalFs::Entry& entry) const {
    auto node = std::make_shared<FileAttributeNode>();
    node->setIsCaseSensitive(true);
    node->setName(entry.name);
    node->setFilePath(entry.path);
    node->setFileKind(kindOf(entry));
    node->setSize(entry.isDirectory() ? 0 : entry.size);
    // The node keeps the instant: a UTC date gives it without a zone look-up.
    node->setDateModified(QDateTime::fromMSecsSinceEpoch(entry.modifiedMs, Qt::UTC));
    node->setIsLeaf(!entry.isDirectory());
    // A new node counts one child whether it is a file or a folder, since nothing has been listed
    // yet. loadChildren and initOutlineByPath store the real number later; addCurChildItems leaves
    // this one as it is.
    node->setChildCount(1);
    return node;
}

// A folder that cannot be listed gives the same empty list as a folder with nothing in it. The
// count and node listings below behave alike.
QStringList FMLocFileManager::getCurSubPathArray(const QString& folder) {
    const auto entries = LocalFs::list(folder);
    if (!entries) return {};
    QStringList paths;
    paths.reserve(entries->size());
    for (const LocalFs::Entry& e : *entries) paths << e.path;
    return paths;
}

// Makes the full listing just to count it, so it costs as much as getCurSubPathArray.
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

// Marks a node as expanded when its path is in expandPath as the exact same string; a trailing
// slash or another spelling of the path does not match.
FileAttributeNodes FMLocFileManager::getCurSubItems(const QString& folder, const QStringList& expandPath) {
    FileAttributeNodes nodes = getCurSubItems(folder);
    for (const auto& node : nodes) node->setIsExpanded(expandPath.contains(node->filePath()));
    return nodes;
}

// The map sorts by path, so the order of the listing is lost.
QVariantMap FMLocFileManager::getCurSubItemsEx(const QString& folder) {
    QVariantMap byPath;
    for (const auto& node : getCurSubItems(folder)) byPath.insert(node->filePath(), QVariant::fromValue(node));
    return byPath;
}

// Empty when there is no entry. Folders report size 0 as in nodeOf, but the date here is in local
// time, and "Path" repeats the argument as it was given.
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

// Replaces the children with a fresh listing of one level. A folder that cannot be listed gets an
// empty list, not a null pointer.
void FMLocFileManager::addCurChildItems(const std::shared_ptr<FileAttributeNode>& folder) {
    if (!folder) return;
    folder->setChildren(std::make_shared<FileAttributeNodes>(getCurSubItems(folder->filePath())));
}

// An item that is not there gives a null QDateTime, so callers should test isValid().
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

// Both outputs are optional, and neither is touched when the path does not resolve, so the caller
// must set them to defaults beforehand.
void FMLocFileManager::checkAliasFile(const QString& path, QString* targetPath, bool* targetIsFolder) {
    // realpath(3) follows the whole chain; a broken or looping link gives none.
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved) return;
    // decodeName makes a copy, which lets the buffer that realpath allocated be freed right after.
    const QString target = QFile::decodeName(resolved);
    ::free(resolved);
    if (targetPath) *targetPath = target;
    if (targetIsFolder) *targetIsFolder = QFileInfo(target).isDir();
}

// Puts a symbolic link beside the item, under the first free name: "x alias", then "x alias 2", "x
// alias 3" and so on up to 9999. The root is refused, as it has no parent folder to hold the link.
bool FMLocFileManager::makeAlias(const QString& path) {
    const auto entry = LocalFs::entry(path);
    if (!entry || path == QLatin1String("/")) return false;
    const QString folder = parentOf(path);
    const QString base = entry->name + QStringLiteral(" alias");
    // Made absolute because a relative target would be read from the link's own folder, not from
    // the working directory. Links are not resolved, so an alias of a link points to that link.
    const QByteArray target = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? base : base + QStringLiteral(" %1").arg(n);
        const QByteArray link = QFile::encodeName(folder + QLatin1Char('/') + name);
        // symlink(2) never replaces: a taken name fails with EEXIST.
        if (::symlink(target.constData(), link.constData()) == 0) return true;
        // Only a taken name is worth another try; an error such as a read-only folder would come
        // back for each of the other names.
        if (errno != EEXIST) return false;
    }
    return false;
}

// Makes one level only: mkdir fails when the parent is missing or the path already exists. 0777 is
// narrowed by the process's umask. The sync manager hears of the folder only once it is on disk.
bool FMLocFileManager::createNewPath(const QString& path) {
    if (path.isEmpty() || ::mkdir(QFile::encodeName(path).constData(), 0777) != 0) return false;
    ManageSyncTask::shareManageSyncTask().creatSyncFolderByUser(path, true);
    return true;
}

bool FMLocFileManager::fileExistsAtPath(const QString& path) { return LocalFs::entry(path).has_value(); }

bool FMLocFileManager::fileExistsAtPath(const QString& path, bool* isDirectory) {
    const auto entry = LocalFs::entry(path);
    // QFileInfo follows links, so a link to a folder counts as a folder here, whereas
    // isDirectory() goes by the entry's own type. Without an entry the output is set to false.
    if (isDirectory) *isDirectory = entry && QFileInfo(path).isDir();
    return entry.has_value();
}

// "/" comes first, followed by the mounted volumes. refreshPathMenuStatus stops climbing at one of
// these, and initOutlineByPath shows them as the top level.
QStringList FMLocFileManager::getRootPaths() { return QStringList{QStringLiteral("/")} + LocalFs::volumeMountPoints(); }

void FMLocFileManager::setMachineInfoPath(const QString& path) { machineInfoPath = path; }

QString FMLocFileManager::computerName() {
    QFile info(machineInfoPath);
    if (info.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : info.readAll().split('\n')) {
            if (!line.startsWith("PRETTY_HOSTNAME=")) continue;
            // "PRETTY_HOSTNAME=" is 16 characters long. The quotes go only when both ends carry
            // the same one: "\"My PC\"" has 7 characters, and mid(1, 5) leaves My PC. The size
            // test keeps a lone quote from passing as a pair.
            QByteArray value = line.mid(16).trimmed();
            if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')) && value.endsWith(value[0]))
                value = value.mid(1, value.size() - 2);
            // An empty value does not count: the search goes on and falls back to the system's
            // host name, as it does when the file cannot be opened.
            if (!value.isEmpty()) return QString::fromUtf8(value);
        }
    }
    return QSysInfo::machineHostName();
}

QString FMLocFileManager::getIconForFile(const QString& path, bool isFolder) {
    if (isFolder) {
        // Sync folders are marked only while the user is logged on; the log-on test comes first,
        // so the sync manager is not asked otherwise.
        if (FMLogonController::isLogon() && ManageSyncTask::shareManageSyncTask().IsSyncTaskPath(path, true))
            return bundledImage(QStringLiteral("SynchronizeFolder"));
        return QStringLiteral("folder|") + bundledImage(QStringLiteral("GenericFolder"));
    }
    const auto entry = LocalFs::entry(path);
    // A path that has no entry still gets an icon, chosen by its name alone.
    return iconNameOf(entry ? mimeTypeOf(*entry) : TypesByEnding::shared().typeOf(lastComponent(path)));
}

QString FMLocFileManager::getIconForListedFile(const FileAttributeNode& node) {
    // A listed plain file got the kind of the type its name gives; a link, a
    // pipe or a device got its own type's kind, and is looked at again (as is
    // a node whose kind says nothing of its name).
    const QString path = node.filePath();
    if (path.isEmpty() || !node.isLeaf()) return getIconForFile(path, !node.isLeaf());
    const QMimeType byName = TypesByEnding::shared().typeOf(lastComponent(path));
    // When the kinds agree, the icon follows from the name and the cache without touching the
    // disk, which matters when a whole listing is drawn. A link called "a.txt" carries the kind of
    // a link, differs here, and takes the slower way.
    if (!byName.isValid() || node.fileKind() != commentOf(byName)) return getIconForFile(path, false);
    return iconNameOf(byName);
}

// The root shows its volume label when it has one and "/" otherwise; other paths show their last
// component.
QString FMLocFileManager::displayNameAtPath(const QString& path) {
    if (path != QLatin1String("/")) return lastComponent(path);
    const QString label = QStorageInfo::root().name();
    return label.isEmpty() ? path : label;
}

// Fills the menu from the directory upwards and ends it with the computer. "/home/u" gives u,
// home, the root and the computer; with a volume at "/media/usb", "/media/usb/a" gives a, usb and
// the computer.
void FMLocFileManager::refreshPathMenuStatus(FMMenu* pathMenu, const QString& directory) {
    if (!pathMenu) return;
    if (m_delegate)
        m_delegate->removeAllMenuItems(pathMenu);
    else
        removeAllMenuItems(pathMenu);
    auto addPath = [&](const QString& path) {
        FMMenuItem item;
        item.title = displayNameAtPath(path);
        item.representedObject = path;
        item.iconName = getIconForFile(path, isDirectory(path));
        pathMenu->addItem(item);
    };
    if (directory != QLatin1String("FMRoot") && !directory.isEmpty()) {
        const QStringList roots = getRootPaths();
        QString path = directory;
        bool reachedRoot = false;
        // Terminates because parentOf shortens the path each time and ends at "/". For "/" itself
        // the body does not run, and the root is added after the loop.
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
    // "FMRoot" is not a path but the marker for the list of roots; initOutlineByPath tests for the
    // same word.
    computer.representedObject = QStringLiteral("FMRoot");
    computer.iconName = QStringLiteral("computer");
    pathMenu->addItem(computer);
}

// Unlike addCurChildItems it also stores the true child count. The node must not be null.
void FMLocFileManager::loadChildren(const std::shared_ptr<FileAttributeNode>& node) {
    const FileAttributeNodes children = getCurSubItems(node->filePath());
    node->setChildren(std::make_shared<FileAttributeNodes>(children));
    node->setChildCount(quint64(children.size()));
}

// Points the pane at one folder or, for "FMRoot", at the roots with the user's home opened below
// them. A path without an entry returns before the delegate is told anything, so the pane keeps
// what it shows.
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
        // The closing slash makes the comparison stop at a whole component: without it a root
        // "/home" would also claim "/home2/u".
        const QString prefix = rootPath.endsWith(QLatin1Char('/')) ? rootPath : rootPath + QLatin1Char('/');
        // With roots "/" and "/home" and the home "/home/u", both prefixes fit; "/home" is longer
        // (5 against 1) and wins, whatever order the roots come in.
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
    // The part of the home below its root, skipping the separating slash: for the root "/" mid(1)
    // gives "home/u" and so two levels, for "/home" mid(6) gives just "u".
    const QStringList levels = home.mid(rootPath.endsWith(QLatin1Char('/')) ? rootPath.size() : rootPath.size() + 1)
                                   .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& name : levels) {
        // Children that are already there are kept, so the walk goes down through the same nodes
        // that setRootContents handed to the delegate.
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

// Compares a fresh listing with the recorded nodes by path. When several items are new, the one
// listed last is returned; null means nothing was added. The record itself is not updated.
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

// The three methods on the watched list share m_watchLock. A path is kept once, so one removal is
// enough however often it was added.
void FMLocFileManager::addToWatched(const QString& path) {
    QMutexLocker guard(&m_watchLock);
    if (!m_watchedPathArray.contains(path)) m_watchedPathArray << path;
}

void FMLocFileManager::removeFromWatched(const QString& path) {
    QMutexLocker guard(&m_watchLock);
    m_watchedPathArray.removeAll(path);
}

// Only looks at the first path, leaving it in the list; a null string means that nothing is
// watched.
QString FMLocFileManager::getFirstFromWatched() {
    QMutexLocker guard(&m_watchLock);
    return m_watchedPathArray.isEmpty() ? QString() : m_watchedPathArray.first();
}

// ---- Operations on items ----

bool FMLocFileManager::moveToTrash(const QString& path) {
    return !path.isEmpty() && FMGlobalFunction::movePathToLocalTrash(path);
}

bool FMLocFileManager::dupliacate(const QString& path) { return vlm::FileOps::duplicate(path); }

bool FMLocFileManager::compress(const QString& path) { return vlm::FileOps::compress(path); }

bool FMLocFileManager::decompress(const QString& path) {
    if (vlm::FileOps::decompress(path)) return true;
    qCDebug(lcBrowser) << "the archive was not unpacked:" << path;
    return false;
}

bool FMLocFileManager::copyFile(const QString& source, const QString& destinationFolder) {
    return vlm::FileOps::copyItem(source, destinationFolder, true);
}

bool FMLocFileManager::movefile(const QString& source, const QString& destinationFolder) {
    return vlm::FileOps::moveItem(source, destinationFolder);
}

// Maps an operation's name to its method. The names are matched exactly, letter case included, and
// the destination is used by "copy" and "move" only.
bool FMLocFileManager::doFileOperation(const QString& source, const QString& destination,
                                       const QString& operationType) {
    if (operationType == QLatin1String("recycle")) return moveToTrash(source);
    if (operationType == QLatin1String("duplicate")) return dupliacate(source);
    if (operationType == QLatin1String("compress")) return compress(source);
    if (operationType == QLatin1String("decompress")) return decompress(source);
    if (operationType == QLatin1String("copy")) return copyFile(source, destination);
    if (operationType == QLatin1String("move")) return movefile(source, destination);
    qCDebug(lcBrowser) << "no file operation named" << operationType;
    return false;
}

// One failed move does not stop the others, and the caller is not told of it.
void FMLocFileManager::movefiles(const QStringList& paths, const QString& destinationFolder) {
    for (const QString& path : paths) movefile(path, destinationFolder);
}

// URLs that are not local files are passed over.
void FMLocFileManager::movefilesByURL(const QList<QUrl>& urls, const QString& destinationFolder) {
    for (const QUrl& url : urls)
        if (url.isLocalFile()) movefile(url.toLocalFile(), destinationFolder);
}

// Each selected item passes three gates in turn: the sync manager's permission, a running copy or
// paste, and the user's consent for a synced path. An item stopped at a gate is skipped and does
// not make the result false; only a failed move to the trash does.
bool FMLocFileManager::deleteSelectedItems(bool isMoveToTrash) {
    if (!m_delegate) return false;
    FileAttributeNodes items;
    // Taken before anything is removed, because bestSelectAfterDelete needs it at the end, when
    // the rows are gone.
    const QVariantMap itemDict = m_delegate->getItemsToOperate(items);
    ManageSyncTask& sync = ManageSyncTask::shareManageSyncTask();
    FMTaskListController& tasks = FMTaskListController::shareTaskListController();
    bool shownSyncRefusal = false;
    bool silenceInUse = false;
    bool yesToAll = false;
    bool handled = false;
    bool failed = false;
    QString syncPath;
    for (const auto& node : items) {
        if (!node) continue;
        const QString path = node->filePath();
        if (!sync.canProceedUserAction(path, true)) {
            // The refusal is shown for the first such item only; later ones in the same call are
            // skipped silently.
            if (!shownSyncRefusal) {
                shownSyncRefusal = true;
                VLMMessagebox::InitWithMessage(QStringLiteral(""),
                                               stringWithFormat(text("CanNotDeleteSyncPath"), {path}), 0);
            }
            continue;
        }
        if (tasks.isCopyPastePath(QStringLiteral(""), path)) {
            if (!silenceInUse) {
                const int answer = VLMMessagebox::InitWithMessage(
                    QStringLiteral(""), stringWithFormat(text("svrFileUsing"), {kindWord(*node), node->name()}), 0,
                    text("dontDisplay"));
                // Ticking the box silences this message for the rest of this call; the flag is
                // local, so the next deletion shows it again.
                if (answer == VLMMessagebox::kOKChecked) silenceInUse = true;
            }
            continue;
        }
        if (!yesToAll && sync.IsSyncTaskPath(path, true)) {
            // A folder by what it is, not by its kind text.
            const int answer = FMGlobalFunction::showMessageForDeleteSyncPath(path, !node->isLeaf());
            // After this answer the remaining synced items go through without a question.
            if (answer == VLMMessagebox::kYesToAll) yesToAll = true;
            if (answer == VLMMessagebox::kNo) continue;
            // Cancel stops at this item, but what was trashed before stays trashed, and the reload
            // and selection below still run.
            if (answer == VLMMessagebox::kCancel) break;
            if (syncPath.isNull()) syncPath = path;
        }
        handled = true;
        if (!isMoveToTrash) continue;
        if (moveToTrash(path))
            m_delegate->deleteFileFromContents(path);
        else
            failed = true;
    }
    if (handled && !syncPath.isNull()) sync.deletePathsByUser({syncPath}, true, false);
    m_delegate->reloadListItemsEx();
    m_delegate->bestSelectAfterDelete(itemDict);
    return !failed;
}

// The node arrives with the edited name already set: a refusal puts the old name back, and the new
// path is built from node->name() while the checks read newName, so the two must agree.
void FMLocFileManager::renameNode(const std::shared_ptr<FileAttributeNode>& node, const QString& newName) {
    if (!node) return;
    const QString oldPath = node->filePath();
    const QString oldName = lastComponent(oldPath);
    if (newName.isEmpty()) {
        node->setName(oldName);
        return;
    }
    if (newName == oldName) return;  // a case-only change goes on: it renames on disk
    if (newName.startsWith(QLatin1Char('.'))) {
        VLMMessagebox::InitWithMessage(QStringLiteral(""), text("msgLocFileNameWithDot"), 0);
        node->setName(oldName);
        return;
    }
    if (newName.contains(QLatin1Char('/'))) {  // a name, not a path into another folder
        node->setName(oldName);
        return;
    }
    if (FMTaskListController::shareTaskListController().isCopyPastePath(QStringLiteral(""), oldPath)) {
        node->setName(oldName);
        VLMMessagebox::InitWithMessage(QStringLiteral(""),
                                       stringWithFormat(text("editFileUsing"), {kindWord(*node), oldName}), 0);
        return;
    }
    // The root needs its own case, as joining "/" with another slash would give "//name".
    const QString newPath = parentOf(oldPath) == QLatin1String("/")
                                ? QLatin1Char('/') + node->name()
                                : parentOf(oldPath) + QLatin1Char('/') + node->name();
    // When the rename fails, putting the name back is enough, since neither the paths nor the sync
    // data have been touched yet.
    if (!vlm::FileOps::renameNoReplace(oldPath, newPath)) {
        node->setName(oldName);
        return;
    }
    // Comes before setFilePath, so the delegate is called while the node still carries its old
    // path.
    if (m_delegate) m_delegate->recurSetNewPath(node, oldPath, newPath);
    node->setFilePath(newPath);
    // Asks about the new path, because the old one no longer exists after the rename.
    if (FMGlobalFunction::isFolderPath(newPath))
        ManageSyncTask::shareManageSyncTask().editSyncFolderNameByUser(oldPath, newName, true);
}

// ---- Information window and opening ----

void FMLocFileManager::setInfoWindowMaker(InfoWindowMaker maker) { infoWindowMaker() = std::move(maker); }

void FMLocFileManager::setBusAddress(const QString& address) { busAddress() = address; }

std::optional<FMLocFileManager::ItemInfo> FMLocFileManager::itemInfo(const QString& path) {
    const auto entry = LocalFs::entry(path);
    struct stat st;
    // lstat describes a link itself, not its target. An item that vanishes between the two
    // look-ups gives no information instead of half of it.
    if (!entry || ::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    ItemInfo info;
    info.name = entry->name;
    info.kind = kindOf(*entry);
    info.isFolder = entry->isDirectory();
    // -1 marks a folder as having no size of its own, unlike the nodes, which carry 0.
    info.size = info.isFolder ? -1 : qint64(entry->size);
    info.location = parentOf(path);
    info.permissions = permissionText(st.st_mode);
    // Both calls return pointers into storage that a later call may overwrite, so the names are
    // copied into a QString straight away. An id without an account is shown as its number, as in
    // "1000:1000".
    const passwd* user = ::getpwuid(st.st_uid);
    const group* grp = ::getgrgid(st.st_gid);
    info.owner = (user ? QString::fromLocal8Bit(user->pw_name) : QString::number(st.st_uid)) + QLatin1Char(':') +
                 (grp ? QString::fromLocal8Bit(grp->gr_name) : QString::number(st.st_gid));
    // Seconds and nanoseconds are joined into milliseconds: 12 s and 345678901 ns give 12000 + 345
    // = 12345.
    info.modified = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    info.accessed = QDateTime::fromMSecsSinceEpoch(qint64(st.st_atim.tv_sec) * 1000 + st.st_atim.tv_nsec / 1000000);
    const QFileInfo fileInfo(path);
    // Invalid where the file system does not report a creation time.
    info.created = fileInfo.birthTime();
    return info;
}

// Tries the desktop's file manager first and falls back to the maker set by setInfoWindowMaker
// when there is no bus, no such service or an error reply. Without a maker the result is false.
bool FMLocFileManager::openSysInfoWindow(const QString& path) {
    if (!LocalFs::entry(path)) return false;
    // The desktop's file manager shows its own properties window; the URI
    // is one D-Bus argument, whatever the name holds.
    const QDBusConnection bus = busAddress().isNull()
                                    ? QDBusConnection::sessionBus()
                                    : QDBusConnection::connectToBus(busAddress(), QStringLiteral("vlm-browser-bus"));
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItemProperties"));
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QStringLiteral("");
        // Blocks the calling thread until the reply comes, for five seconds at most; a timeout
        // arrives as an error message and leads to the fallback.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
        qCDebug(lcBrowser) << "no desktop properties window:" << reply.errorName();
    }
    return infoWindowMaker() && infoWindowMaker()(path);
}

// False when no presenter is installed or the path is empty; otherwise the presenter's own answer.
bool FMLocFileManager::openFile(const QString& path) {
    Presenter* presenter = Presenter::installed();
    return presenter && !path.isEmpty() && presenter->openLocalFile(path);
}

}  // namespace browser
