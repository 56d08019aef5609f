/*
 * Takes server paths apart and joins them purely as text, telling the user's own tree under "/"
 * from the shared tree under "//". No "." or ".." is resolved. The predicates at the end build on
 * the splitting and parent functions, so how those treat a trailing "/" decides what they answer.
 * A share path also begins with "/", so "//" has to be tested before "/".
 */
#include "NSString+ServerPath.h"

const QString vlmRootName = QStringLiteral("/");
const QString vlmShareRootName = QStringLiteral("//");

namespace {

// True for "//" itself too, so callers that need a user or share name must check further.
bool isShare(const QString& p) { return p.size() >= 2 && p.startsWith(QStringLiteral("//")); }

// Publish paths do not exist in this program; the test always answers no.
bool isPublishPath(const QString&) { return false; }

// Number of "/" after the first two characters of a share path.
qsizetype slashesAfterRoot(const QString& p) { return p.mid(2).count(QLatin1Char('/')); }

}  // namespace

QStringList svrPathComponents(const QString& path) {
    QStringList out;
    const qsizetype n = path.size();
    if (n == 0) return out;
    if (n == 1) return {path};
    qsizetype pos = 0;
    if (path.startsWith(QStringLiteral("//"))) {
        out << QStringLiteral("//");
        if (n == 2) return out;
        pos = 2;
    } else if (path.startsWith(QLatin1Char('/'))) {
        out << QStringLiteral("/");
        pos = 1;
    }
    // A "/" at the very end closes the last component instead of opening an empty one: "//ann/"
    // has n = 6 and a slash at 5, giving "//" and "ann". A doubled slash further inside does yield
    // an empty component.
    while (pos < n) {
        const qsizetype slash = path.indexOf(QLatin1Char('/'), pos);
        if (slash < 0 || slash == n - 1) {
            out << path.mid(pos, (slash < 0 ? n : slash) - pos);
            break;
        }
        out << path.mid(pos, slash - pos);
        pos = slash + 1;
    }
    return out;
}

QString svrLastPathComponent(const QString& path) {
    if (path.isEmpty()) return QString("");
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    // "//" also ends up here, shortened to "/" by the loop.
    if (p == QStringLiteral("/")) return p;
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

QString stringByDeletingSvrLastPathComponent(const QString& path) {
    QString p = path;
    if (p == vlmRootName || p == vlmShareRootName) return p;
    if (p.size() > 1 && p.endsWith(QLatin1Char('/')) && p != vlmShareRootName) p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QString("");
    // The last slash of "//ann" is at 1, and left(1) would turn a shared path into the user's own
    // root "/".
    if (isShare(p) && slash <= 1) return vlmShareRootName;  // //ann -> //
    if (slash == 0) return vlmRootName;                     // /a -> /
    return p.left(slash);
}

QString stringByAppendingSvrPathComponent(const QString& path, const QString& component) {
    if (component.isNull()) return QString();
    if (path.isEmpty()) return QString(component.constData(), component.size());
    if (path.endsWith(QLatin1Char('/'))) return path + component;
    return path + QLatin1Char('/') + component;
}

QString svrRemoveBackslash(const QString& path) {
    if (path == vlmRootName || path == vlmShareRootName) return path;
    if (path.endsWith(QLatin1Char('/'))) return path.left(path.size() - 1);
    return path;
}

QString stringByAppendingPathSeparator(const QString& path, bool) {
    if (path.isEmpty()) return QStringLiteral(" ");
    if (path.endsWith(QLatin1Char('/'))) return path;
    return path + QLatin1Char('/');
}

bool IsSubPathforPath(const QString& path, const QString& parentPath, bool) {
    const QString parent = stringByAppendingPathSeparator(parentPath);
    if (parent.trimmed().isEmpty()) return true;
    // The parent's closing "/" keeps "/ab" from counting as below "/a"; it also means "/a" is not
    // below itself.
    return path.startsWith(parent, Qt::CaseInsensitive);
}

QString GetShareUserPath(const QString& path) {
    if (path.isEmpty() || !isShare(path) || isPublishPath(path)) return QString();
    const qsizetype slash = path.indexOf(QLatin1Char('/'), 2);
    return slash < 0 ? path : path.left(slash);
}

QString GetShareRootFolderPath(const QString& path) {
    if (path.isEmpty() || !isShare(path) || isPublishPath(path)) return QString();
    const qsizetype first = path.indexOf(QLatin1Char('/'), 2);
    if (first < 0) return QString();  // a share user path without share
    const qsizetype second = path.indexOf(QLatin1Char('/'), first + 1);
    // "//ann/docs/x" has these slashes at 5 and 10, so its first 10 characters, "//ann/docs",
    // remain.
    return second < 0 ? path : path.left(second);
}

bool IsShareRootFolder(const QString& path) {
    if (path.isEmpty() || !isShare(path) || isPublishPath(path)) return false;
    const QString p = path.endsWith(QLatin1Char('/')) && path.size() > 2 ? path.left(path.size() - 1) : path;
    if (slashesAfterRoot(p) != 1) return false;
    const qsizetype first = p.indexOf(QLatin1Char('/'), 2);
    // Both names must be non-empty: "///docs" fails the first test, "//ann//" the second.
    return first > 2 && first < p.size() - 1;
}

bool IsShareUserNamePath(const QString& path) { return isShare(path) && svrPathComponents(path).size() == 2; }

bool IsShareNamePath(const QString& path) { return isShare(path) && svrPathComponents(path).size() == 3; }

// Covers both roots, a relative or empty path, and a sharing user's folder such as "//ann";
// "//ann/docs" is not virtual, as its parent is "//ann".
bool IsVirtualFolder(const QString& path) {
    if (path == vlmRootName || path == vlmShareRootName) return true;
    if (!path.startsWith(QLatin1Char('/'))) return true;
    return isShare(path) && stringByDeletingSvrLastPathComponent(path) == vlmShareRootName;
}
