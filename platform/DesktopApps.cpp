/*
 * Answers which applications open a MIME type, reads fields of their desktop entries and sets
 * folder icons. Entries and association lists are parsed straight from the XDG folders, earlier
 * folders taking precedence, while the default application comes from xdg-mime and the icon is set
 * through gio, each with a time limit. defaultApplication keeps the tool's answers in a cache
 * shared by all threads, valid as long as the files listed by defaultSourceStamps look the same.
 * Ids from callers and association lists go through desktopEntryFile, which turns them into a file
 * or refuses them.
 */
#include "DesktopApps.h"

#include "PlatformLog.h"
#include "RunTool.h"
#include "XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <sys/stat.h>

#include <mutex>

namespace vlm::desktop {
namespace {

// How long an outside tool may take.
constexpr int kToolTimeoutMs = 15000;

// Relative folders are dropped and the order is kept: "/opt/share/:rel::/srv" gives /opt/share and
// /srv. The fallback applies whenever nothing usable is left, not only when the variable is unset.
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
        // The first line of a key wins, even when its value is empty or the group's header appears
        // again further down.
        if (keys.contains(key)) continue;
        QStringList values;
        for (const QString& v : line.mid(eq + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!v.trimmed().isEmpty()) values << v.trimmed();
        keys.insert(key, values);
    }
    return keys;
}

// The value of a key of the [Desktop Entry] group, unescaped at most as the
// Exec rules need it later; the value is read whole (a quoted argument may
// hold ";"). Null when missing.
QString entryValue(const QString& file, const QString& key) {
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
        // Comment lines need no check of their own: their key begins with "#" and equals none of
        // the keys asked for.
        if (eq > 0 && line.left(eq).trimmed() == key) return line.mid(eq + 1).trimmed();
    }
    return QString();
}

// The arguments of an Exec value: split at white space outside double
// quotes, a backslash in quotes taking the next character as it is.
QStringList execArguments(const QString& value) {
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    // Set by an opening quote, so that "" counts as an empty argument instead of vanishing. Quotes
    // may also open inside an argument: a"b c"d is the one argument "ab cd".
    bool any = false;
    const QString text = value.trimmed();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                current += text.at(++i);
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            inQuotes = true;
            any = true;
        } else if (c.isSpace()) {
            if (any || !current.isEmpty()) arguments << current;
            current.clear();
            any = false;
        } else {
            current += c;
        }
    }
    // An unclosed quote is not an error here: the rest of the text becomes the last argument.
    if (any || !current.isEmpty()) arguments << current;
    return arguments;
}

// Gives ids one form, so that "editor" and "editor.desktop" count as the same application in the
// sets below.
QString withDesktopSuffix(const QString& id) {
    return id.endsWith(QLatin1String(".desktop")) ? id : id + QStringLiteral(".desktop");
}

// The answers, by MIME type, hold good only for these stamps; once the stamps differ, all answers
// go. Both fields are used under the lock in defaultApplication.
struct DefaultCache {
    QList<qint64> stamps;
    QHash<QString, QString> answers;
};

QString queryDefaultApplication(const QString& mimeType);

// The files the default application is read from, each as its modification
// time in nanoseconds (and its size; -1 for a missing file): mimeapps.list
// and the desktop's own <desktop>-mimeapps.list in the configuration and data
// folders, defaults.list and mimeinfo.cache of every applications folder.
QList<qint64> defaultSourceStamps() {
    QStringList prefixes{QString()};
    for (const QString& desktop :
         QString::fromLocal8Bit(qgetenv("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        prefixes << desktop.toLower() + QLatin1Char('-');
    QStringList folders{xdg::configHome()};
    folders << configDirs();
    QStringList files;
    for (const QString& folder : folders)
        for (const QString& prefix : prefixes)
            files << folder + QLatin1Char('/') + prefix + QStringLiteral("mimeapps.list");
    for (const QString& folder : applicationFolders()) {
        for (const QString& prefix : prefixes)
            files << folder + QLatin1Char('/') + prefix + QStringLiteral("mimeapps.list");
        files << folder + QStringLiteral("/defaults.list") << folder + QStringLiteral("/mimeinfo.cache");
    }
    // Two numbers for each file and one hash at the end. With one desktop name, two configuration
    // folders and three applications folders there are 2 * 2 + 3 * 4 = 16 files, so 33 numbers.
    QList<qint64> stamps;
    stamps.reserve(files.size() * 2);
    for (const QString& file : files) {
        struct stat st;
        if (::stat(QFile::encodeName(file).constData(), &st) != 0) {
            // A missing file keeps its place in the list, so that creating it later changes the
            // stamps.
            stamps << -1 << -1;
            continue;
        }
        stamps << qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec << qint64(st.st_size);
    }
    // The folders themselves count too: a different set of folders is another answer.
    stamps << qint64(qHash(files.join(QLatin1Char('\n'))));
    return stamps;
}

// The mimeapps.list files, most important first.
QStringList mimeappsFiles() {
    // associatedApplications depends on this order, since a removal acts only on later files.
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
    // Keeps the lookup inside the applications folders. An empty id has become ".desktop" by now
    // and is refused here too.
    if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) return QString();
    for (const QString& folder : applicationFolders()) {
        const QString file = folder + QLatin1Char('/') + name;
        // The first folder that has the file wins, so a user's entry hides a system one of the
        // same name. Subfolders are not searched.
        if (QFileInfo(file).isFile()) return file;
    }
    return QString();
}

QString desktopEntryName(const QString& desktopId) {
    const QString file = desktopEntryFile(desktopId);
    return file.isEmpty() ? QString() : entryValue(file, QStringLiteral("Name"));
}

bool desktopEntryRunsInTerminal(const QString& desktopId) {
    const QString file = desktopEntryFile(desktopId);
    return !file.isEmpty() && entryValue(file, QStringLiteral("Terminal")) == QLatin1String("true");
}

QStringList desktopEntryPrograms(const QString& desktopId) {
    QStringList programs;
    const QString file = desktopEntryFile(desktopId);
    if (file.isEmpty()) return programs;
    const auto add = [&programs](const QString& program) {
        if (!program.isEmpty() && !programs.contains(program)) programs << program;
    };
    add(entryValue(file, QStringLiteral("TryExec")));
    const QStringList exec = execArguments(entryValue(file, QStringLiteral("Exec")));
    // Index of the argument taken as the program. For "env -i LANG=C /usr/bin/app %U" it moves
    // from 1 to 3; when nothing follows the assignments it reaches the end and only TryExec
    // remains.
    qsizetype i = 0;
    // "env VAR=value program ...": the program env starts.
    if (!exec.isEmpty() && QFileInfo(exec.first()).fileName() == QLatin1String("env")) {
        for (i = 1; i < exec.size(); ++i) {
            const QString& arg = exec.at(i);
            if (!arg.startsWith(QLatin1Char('-')) && !arg.contains(QLatin1Char('='))) break;
        }
    }
    if (i < exec.size()) add(QString(exec.at(i)).replace(QStringLiteral("%%"), QStringLiteral("%")));
    return programs;
}

bool isMimeTypeName(const QString& mimeType) {
    static const QRegularExpression form(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*$"));
    return form.match(mimeType).hasMatch();
}

QString defaultApplication(const QString& mimeType) {
    if (!isMimeTypeName(mimeType)) return QString();
    // Neither object is destroyed, so calls during the program's exit still find them.
    static auto* lock = new std::mutex;
    static auto* cache = new DefaultCache;
    // Taken before the query: if a source changes while the tool runs, the next call sees other
    // stamps and drops the answer.
    const QList<qint64> stamps = defaultSourceStamps();
    {
        std::lock_guard<std::mutex> g(*lock);
        if (cache->stamps != stamps) {
            cache->answers.clear();
            cache->stamps = stamps;
        }
        const auto it = cache->answers.constFind(mimeType);
        // An empty answer counts too, so a type without a default does not start the tool again.
        if (it != cache->answers.cend()) return *it;
    }
    // Run without the lock, since the tool may take seconds and would hold up every other caller.
    // Two threads may then query the same type at once.
    const QString id = queryDefaultApplication(mimeType);
    std::lock_guard<std::mutex> g(*lock);
    // An answer read while a source changed is not kept.
    if (cache->stamps == stamps) cache->answers.insert(mimeType, id);
    return id;
}

namespace {

QString queryDefaultApplication(const QString& mimeType) {
    QByteArray out;
    if (runTool(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType}, &out,
                kToolTimeoutMs) != 0)
        return QString();
    const QString id = QString::fromUtf8(out).trimmed();
    // An id is one plain file name; output of several lines or with a slash is no answer and comes
    // back as null, like a failed run.
    if (id.isEmpty() || id.contains(QLatin1Char('\n')) || id.contains(QLatin1Char('/'))) return QString();
    return id;
}

}  // namespace

QStringList associatedApplications(const QString& mimeType) {
    QStringList found;
    if (!isMimeTypeName(mimeType)) return found;
    QSet<QString> removed;
    QSet<QString> seen;
    const auto take = [&](const QString& id) {
        const QString name = withDesktopSuffix(id);
        if (removed.contains(name) || seen.contains(name)) return;
        // Marked before the check for an installed entry, so an id without a file is looked up
        // just once.
        seen.insert(name);
        if (!desktopEntryFile(name).isEmpty()) found << name;
    };
    // A file's removals apply to the files after it (less important ones).
    for (const QString& file : mimeappsFiles()) {
        // Additions are taken before the same file's removals, so an id in both lists of one file
        // stays. With a.desktop removed in the user's list, an addition in /etc/xdg no longer
        // counts.
        for (const QString& id : readGroup(file, QStringLiteral("Added Associations")).value(mimeType)) take(id);
        for (const QString& id : readGroup(file, QStringLiteral("Removed Associations")).value(mimeType))
            removed.insert(withDesktopSuffix(id));
    }
    // The caches come last, when the removals of all lists have been gathered.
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
    return runTool(QStringLiteral("gio"), arguments, nullptr, kToolTimeoutMs) == 0;
}

}  // namespace vlm::desktop
