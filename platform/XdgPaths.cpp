/*
 * Works out per-user folders from environment variables, with defaults below the home folder, and
 * creates chains of folders. The data and config homes take an absolute variable or the default;
 * the documents and desktop folders look in user-dirs.dirs under the config home in between. The
 * lookups create nothing and do not check that a folder exists, so that is left to makePath().
 */
#include "XdgPaths.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdlib>

namespace vlm::xdg {
namespace {

QString env(const char* name) {
    const char* v = std::getenv(name);
    return v ? QString::fromLocal8Bit(v) : QString();
}

QString absoluteOr(const char* var, const QString& fallback) {
    const QString v = env(var);
    // The rules say relative values are invalid and must be ignored.
    if (!v.isEmpty() && v.startsWith(QLatin1Char('/'))) return QDir::cleanPath(v);
    return fallback;
}

QString userDir(const char* var, const char* entry, const QString& fallback) {
    const QString direct = env(var);
    if (!direct.isEmpty() && direct.startsWith(QLatin1Char('/'))) return QDir::cleanPath(direct);
    QFile f(configHome() + QStringLiteral("/user-dirs.dirs"));
    if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString key = QString::fromLatin1(entry) + QStringLiteral("=");
        while (!f.atEnd()) {
            QString line = QString::fromUtf8(f.readLine()).trimmed();
            // The key ends in "=", so a longer name with the same start does not match, nor does a
            // line starting with "#".
            if (!line.startsWith(key)) continue;
            QString value = line.mid(key.size()).trimmed();
            if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                value = value.mid(1, value.size() - 2);
            // With a home of /home/u, "$HOME/Papers" becomes /home/u/Papers. A value still not
            // absolute after this is passed over and the scan goes on.
            value.replace(QStringLiteral("$HOME"), home());
            if (value.startsWith(QLatin1Char('/'))) return QDir::cleanPath(value);
        }
    }
    return fallback;
}

}  // namespace

QString home() {
    const QString h = env("HOME");
    return h.isEmpty() ? QDir::homePath() : QDir::cleanPath(h);
}
QString dataHome() { return absoluteOr("XDG_DATA_HOME", home() + QStringLiteral("/.local/share")); }
QString configHome() { return absoluteOr("XDG_CONFIG_HOME", home() + QStringLiteral("/.config")); }
QString documentsDir() {
    return userDir("XDG_DOCUMENTS_DIR", "XDG_DOCUMENTS_DIR", home() + QStringLiteral("/Documents"));
}
QString desktopDir() { return userDir("XDG_DESKTOP_DIR", "XDG_DESKTOP_DIR", home() + QStringLiteral("/Desktop")); }
QString applicationSupport() { return dataHome(); }

bool makePath(const QString& path, unsigned mode) {
    if (path.isEmpty()) return false;
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir()) return true;
    const QStringList parts = clean.split(QLatin1Char('/'));
    // A relative path is built from ".": "a/b" makes "./a", then "./a/b".
    QString cur = clean.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral(".");
    for (const QString& p : parts) {
        if (p.isEmpty()) continue;
        cur += QLatin1Char('/') + p;
        const QByteArray enc = QFile::encodeName(cur);
        // EEXIST is the normal answer for parents already there, but a plain file gives it too,
        // hence the isDir() check at the end.
        if (::mkdir(enc.constData(), mode) != 0 && errno != EEXIST) return false;
    }
    return QFileInfo(clean).isDir();
}

}  // namespace vlm::xdg
