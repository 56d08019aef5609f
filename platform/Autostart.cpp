/*
 * Turns a program path into a desktop-entry file that starts it at login, and finds such entries
 * again by what they run. Writing goes through execValue to addEntry, while looking up goes from
 * entriesFor through readEntry and execProgram to resolve, which reduces both sides to one file
 * path. removeEntries and hasEntry build on that lookup, so they also see entries under other file
 * names. execProgram takes off the layers of execValue in reverse order, so a change in one needs
 * its counterpart in the other.
 */
#include "Autostart.h"

#include "WholeFile.h"
#include "XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>

#include <unistd.h>

namespace vlm::autostart {
namespace {

// Characters that make an Exec argument need quotes.
const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

// The file that a program path stands for, symbolic links resolved.
QString resolve(const QString& program) {
    if (program.isEmpty()) return QString();
    QString path = program;
    if (!program.contains(QLatin1Char('/'))) {
        path = QStandardPaths::findExecutable(program);
        if (path.isEmpty()) return QString();
    }
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    // canonicalFilePath is empty for a missing file; the cleaned absolute path then lets the
    // entries of a deleted program still match.
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Undoes the escapes of a desktop-entry string value.
QString unescapeValue(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A lone backslash at the end stays as it is; before an unknown letter it is dropped, so
        // "\x" gives "x".
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar n = value.at(++i);
        if (n == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (n == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (n == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (n == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += n;
    }
    return out;
}

// Spaces stay as they are. A backslash is doubled here even when execValue has itself just put it
// in for quoting.
QString escapeValue(const QString& value) {
    QString out;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

// The keys of the [Desktop Entry] group (first value of each key).
QMap<QString, QString> readEntry(const QString& file) {
    QMap<QString, QString> keys;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return keys;
    bool inGroup = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inGroup || line.startsWith(QLatin1Char('#'))) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        // Localised keys such as "Name[de]" are stored under their full name and do not replace
        // the plain key.
        if (!keys.contains(key)) keys.insert(key, line.mid(eq + 1).trimmed());
    }
    return keys;
}

// Characters other than ASCII letters, digits, "-", "_" and "." become "_", so "my app" gives
// "my_app". A leading dot would make the file hidden, so ".tool" gives "program.tool"; an empty
// name gives "program".
QString entryName(const QString& programPath) {
    QString name = QFileInfo(programPath).fileName();
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') && c != QLatin1Char('_') &&
            c != QLatin1Char('.'))
            c = QLatin1Char('_');
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) name.prepend(QStringLiteral("program"));
    return name;
}

}  // namespace

QString directory() { return xdg::configHome() + QStringLiteral("/autostart"); }

// Three layers in a fixed order: quoting, doubling of "%", then the escapes of string values. The
// path /opt/a$b becomes "/opt/a\$b" with its quotes and stands in the file as "/opt/a\\$b".
QString execValue(const QString& programPath) {
    QString arg = programPath;
    bool quote = false;
    for (const QChar c : programPath)
        if (kReserved.contains(c)) quote = true;
    if (quote) {
        QString quoted = QStringLiteral("\"");
        for (const QChar c : programPath) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
        arg = quoted;
    }
    // A single "%" would start a field code in an Exec line.
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return escapeValue(arg);
}

QString execProgram(const QString& value) {
    // The string escapes come off before the quotes: "/opt/a\\$b" first becomes "/opt/a\$b" and
    // then /opt/a$b.
    const QString text = unescapeValue(value).trimmed();
    if (text.isEmpty()) return QString();
    QString program;
    if (text.startsWith(QLatin1Char('"'))) {
        qsizetype i = 1;
        for (; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('"')) break;
            if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                program += text.at(++i);
                continue;
            }
            program += c;
        }
        if (i >= text.size()) return QString();  // no closing quote
    } else {
        // Without quotes the program ends at the first white space, so "app %U" gives "app".
        const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("\\s")));
        program = end < 0 ? text : text.left(end);
    }
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return program;
}

QStringList entriesFor(const QString& programPath) {
    QStringList found;
    const QString target = resolve(programPath);
    if (target.isEmpty()) return found;
    const QDir dir(directory());
    // Hidden files are listed too, since an entry is judged by its Exec line and not by its file
    // name.
    const QStringList files = dir.entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Hidden);
    for (const QString& name : files) {
        const QString file = dir.filePath(name);
        const QString program = execProgram(readEntry(file).value(QStringLiteral("Exec")));
        if (!program.isEmpty() && resolve(program) == target) found << file;
    }
    return found;
}

QString entryFile(const QString& programPath) {
    return directory() + QLatin1Char('/') + entryName(programPath) + QStringLiteral(".desktop");
}

bool addEntry(const QString& programPath, int* error) {
    int ignored = 0;
    int& why = error ? *error : ignored;
    // Set before the first check, so that an empty path already reports EINVAL.
    why = EINVAL;
    if (programPath.isEmpty()) return false;
    // Cleared so that a value left by an earlier call is not taken for the reason when makePath
    // fails without setting one.
    errno = 0;
    if (!xdg::makePath(directory(), 0700)) {
        // Something that is no folder in the folder's place: ENOTDIR.
        why = errno && errno != EEXIST ? errno : ENOTDIR;
        return false;
    }
    const QString name = QFileInfo(programPath).fileName();
    QByteArray text =
        "[Desktop Entry]\n"
        "Type=Application\n";
    text += "Name=" + escapeValue(name).toUtf8() + "\n";
    // Made absolute because the working directory at login need not be the caller's; symbolic
    // links are kept as given.
    text += "Exec=" + execValue(QFileInfo(programPath).absoluteFilePath()).toUtf8() + "\n";
    text += "Terminal=false\n";
    why = wholefile::replace(entryFile(programPath), text);
    return why == 0;
}

bool removeEntries(const QString& programPath, int* error, QString* failed) {
    for (const QString& file : entriesFor(programPath)) {
        // An entry that has vanished meanwhile counts as removed. The first real failure ends the
        // loop: entries before it are gone, those after it stay.
        if (::unlink(QFile::encodeName(file).constData()) == 0 || errno == ENOENT) continue;
        if (error) *error = errno;
        if (failed) *failed = file;
        return false;
    }
    if (error) *error = 0;
    return true;
}

bool hasEntry(const QString& programPath) {
    for (const QString& file : entriesFor(programPath)) {
        const QMap<QString, QString> keys = readEntry(file);
        const bool hidden = keys.value(QStringLiteral("Hidden")) == QLatin1String("true");
        const bool disabled = keys.value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false");
        // One enabled entry is enough, even beside disabled ones. Only the exact texts "true" and
        // "false" above switch an entry off.
        if (!hidden && !disabled) return true;
    }
    return false;
}

}  // namespace vlm::autostart
