#include "DesktopApps.h"

#include "Autostart.h"
#include "PlatformLog.h"
#include "XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace vlm::desktop {
namespace {

// How long an outside tool may take.
constexpr int kToolTimeoutMs = 15000;

// Runs a tool from its argument list (no shell); its exit status, -1 when it
// could not run or did not end in time. Standard output into *out.
int runTool(const QString& program, const QStringList& arguments, QByteArray* out) {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(kToolTimeoutMs)) {
        qCDebug(lcPlatform).noquote() << program << "could not run:" << process.errorString();
        return -1;
    }
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return -1;
    }
    if (out) *out = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
}

QStringList splitDirs(const QByteArray& value, const QStringList& fallback) {
    QStringList dirs;
    for (const QString& d : QString::fromLocal8Bit(value).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d)) dirs << QDir::cleanPath(d);
    return dirs.isEmpty() ? fallback : dirs;
}

QStringList dataDirs() {
    return splitDirs(qgetenv("XDG_DATA_DIRS"), {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")});
}

QStringList configDirs() { return splitDirs(qgetenv("XDG_CONFIG_DIRS"), {QStringLiteral("/etc/xdg")}); }

// The values of one key of one group in a key file ("a;b;" -> [a, b]).
QMap<QString, QStringList> readGroup(const QString& file, const QString& group) {
    QMap<QString, QStringList> keys;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return keys;
    bool inGroup = false;
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == header;
            continue;
        }
        if (!inGroup || line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        if (keys.contains(key)) continue;
        QStringList values;
        for (const QString& v : line.mid(eq + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!v.trimmed().isEmpty()) values << v.trimmed();
        keys.insert(key, values);
    }
    return keys;
}

QString withDesktopSuffix(const QString& id) {
    return id.endsWith(QLatin1String(".desktop")) ? id : id + QStringLiteral(".desktop");
}

// The mimeapps.list files, most important first.
QStringList mimeappsFiles() {
    QStringList files;
    files << xdg::configHome() + QStringLiteral("/mimeapps.list");
    for (const QString& d : configDirs()) files << d + QStringLiteral("/mimeapps.list");
    files << xdg::dataHome() + QStringLiteral("/applications/mimeapps.list");
    for (const QString& d : dataDirs()) files << d + QStringLiteral("/applications/mimeapps.list");
    return files;
}

}  // namespace

QStringList applicationFolders() {
    QStringList folders{xdg::dataHome() + QStringLiteral("/applications")};
    for (const QString& d : dataDirs()) folders << d + QStringLiteral("/applications");
    folders.removeDuplicates();
    return folders;
}

QString desktopEntryFile(const QString& desktopId) {
    const QString name = withDesktopSuffix(desktopId.trimmed());
    if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) return QString();
    for (const QString& folder : applicationFolders()) {
        const QString file = folder + QLatin1Char('/') + name;
        if (QFileInfo(file).isFile()) return file;
    }
    return QString();
}

QString desktopEntryProgram(const QString& desktopId) {
    const QString file = desktopEntryFile(desktopId);
    if (file.isEmpty()) return QString();
    // The Exec value is read whole (a quoted argument may hold ";").
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    bool inGroup = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inGroup) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && line.left(eq).trimmed() == QLatin1String("Exec"))
            return vlm::autostart::execProgram(line.mid(eq + 1).trimmed());
    }
    return QString();
}

bool isMimeTypeName(const QString& mimeType) {
    static const QRegularExpression form(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*$"));
    return form.match(mimeType).hasMatch();
}

QString defaultApplication(const QString& mimeType) {
    if (!isMimeTypeName(mimeType)) return QString();
    QByteArray out;
    if (runTool(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType}, &out) != 0)
        return QString();
    const QString id = QString::fromUtf8(out).trimmed();
    if (id.isEmpty() || id.contains(QLatin1Char('\n')) || id.contains(QLatin1Char('/'))) return QString();
    return id;
}

QStringList associatedApplications(const QString& mimeType) {
    QStringList found;
    if (!isMimeTypeName(mimeType)) return found;
    QSet<QString> removed;
    QSet<QString> seen;
    const auto take = [&](const QString& id) {
        const QString name = withDesktopSuffix(id);
        if (removed.contains(name) || seen.contains(name)) return;
        seen.insert(name);
        if (!desktopEntryFile(name).isEmpty()) found << name;
    };
    // A file's removals apply to the files after it (less important ones).
    for (const QString& file : mimeappsFiles()) {
        for (const QString& id : readGroup(file, QStringLiteral("Added Associations")).value(mimeType)) take(id);
        for (const QString& id : readGroup(file, QStringLiteral("Removed Associations")).value(mimeType))
            removed.insert(withDesktopSuffix(id));
    }
    for (const QString& folder : applicationFolders())
        for (const QString& id :
             readGroup(folder + QStringLiteral("/mimeinfo.cache"), QStringLiteral("MIME Cache")).value(mimeType))
            take(id);
    return found;
}

bool setFolderIcon(const QString& folderPath, const QString& imagePath) {
    if (folderPath.isEmpty()) return false;
    // An absolute path never begins with "-"; "--" ends the options all the same.
    const QString folder = QFileInfo(folderPath).absoluteFilePath();
    QStringList arguments{QStringLiteral("set")};
    if (imagePath.isEmpty())
        arguments << QStringLiteral("-t") << QStringLiteral("unset") << QStringLiteral("--") << folder
                  << QStringLiteral("metadata::custom-icon");
    else
        arguments << QStringLiteral("--") << folder << QStringLiteral("metadata::custom-icon")
                  << QUrl::fromLocalFile(QFileInfo(imagePath).absoluteFilePath()).toString(QUrl::FullyEncoded);
    return runTool(QStringLiteral("gio"), arguments, nullptr) == 0;
}

}  // namespace vlm::desktop
