#include "server/ServerCachePath.h"

#include "shell/FMGlobalFunction.h"

#include <Functions.h>

#include <QDir>
#include <QStringList>

namespace server {

namespace {

const QString kStorage = QStringLiteral("storage");
const QString kShared = QStringLiteral("shared");

// A name no cached copy may take: no local name, or one holding "\" (the
// service's separator: a download's path holding it names another item).
bool isRefusedComponent(const QString& name) {
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(u'\0')) ||
           name.contains(QLatin1Char('\\'));
}

// The cache folder without a trailing "/" (the file system's root refused).
QString rootOf(const QString& cacheFolder) {
    QString root = QDir::cleanPath(cacheFolder);
    return root.isEmpty() || root == QLatin1String("/") || !QDir::isAbsolutePath(root) ? QString() : root;
}

}  // namespace

QString cachePathOfServerPath(const QString& serverPath) {
    return cachePathOfServerPath(serverPath, FMGlobalFunction::getCacheFolder());
}

QString cachePathOfServerPath(const QString& serverPath, const QString& cacheFolder) {
    const QString root = rootOf(cacheFolder);
    if (root.isNull() || !serverPath.startsWith(QLatin1Char('/'))) return QString();
    const bool share = Functions::IsSharePath(serverPath);
    // A share path without its first "/", then without the root's own.
    const QString relative = FMGlobalFunction::convertServerPathToMacPath(serverPath, share).mid(1);
    const QStringList names = relative.split(QLatin1Char('/'));
    // A share path names the sharing user's folder, then at least one item.
    if (names.size() < (share ? 2 : 1)) return QString();
    for (const QString& name : names)
        if (isRefusedComponent(name)) return QString();
    const QString base = root + QLatin1Char('/') + (share ? kShared : kStorage);
    const QString path = base + QLatin1Char('/') + names.join(QLatin1Char('/'));
    // Below the tree's folder, whatever the names were.
    if (QDir::cleanPath(path) != path || !path.startsWith(base + QLatin1Char('/'))) return QString();
    return path;
}

QString serverPathOfCachePath(const QString& localPath) {
    return serverPathOfCachePath(localPath, FMGlobalFunction::getCacheFolder());
}

QString serverPathOfCachePath(const QString& localPath, const QString& cacheFolder) {
    const QString root = rootOf(cacheFolder);
    if (root.isNull() || localPath.isEmpty() || QDir::cleanPath(localPath) != localPath) return QString();
    for (const bool share : {false, true}) {
        const QString base = root + QLatin1Char('/') + (share ? kShared : kStorage) + QLatin1Char('/');
        if (!localPath.startsWith(base) || localPath.size() == base.size()) continue;
        const QString relative = localPath.mid(base.size());
        if (share && !relative.contains(QLatin1Char('/'))) return QString();  // a sharing user's folder
        return FMGlobalFunction::convertMacPathToServerPath(QLatin1Char('/') + relative, share);
    }
    return QString();
}

}  // namespace server
