#include "GtkBookmarks.h"

#include "WholeFile.h"
#include "XdgPaths.h"

#include <QFileInfo>
#include <QList>

#include <cerrno>

namespace vlm::bookmarks {
namespace {

QByteArray uriOf(const QUrl& url) { return url.toEncoded(QUrl::FullyEncoded); }

// The file's lines, each without its line end; the last one unterminated if
// the file ended so.
QList<QByteArray> readLines(bool* ok) {
    QList<QByteArray> lines;
    QByteArray all;
    const int error = wholefile::read(file(), &all);
    // A file that could not be read now is never taken for an empty one
    // (a line added to nothing would replace the user's list).
    *ok = error == 0 || error == ENOENT;
    if (all.isEmpty()) return lines;
    lines = all.split('\n');
    if (all.endsWith('\n')) lines.removeLast();
    return lines;
}

// The user's own file: replaced only by a whole new one, its mode kept.
bool writeLines(const QList<QByteArray>& lines) {
    if (!xdg::makePath(QFileInfo(file()).absolutePath(), 0700)) return false;
    QByteArray all;
    for (const QByteArray& line : lines) all += line + '\n';
    return wholefile::replace(file(), all) == 0;
}

}  // namespace

QString file() { return xdg::configHome() + QStringLiteral("/gtk-3.0/bookmarks"); }

bool append(const QUrl& url) {
    if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty()) return false;
    bool ok = false;
    QList<QByteArray> lines = readLines(&ok);
    if (!ok) return false;
    lines << uriOf(url);
    return writeLines(lines);
}

bool remove(const QUrl& url) {
    if (!url.isValid()) return false;
    bool ok = false;
    QList<QByteArray> lines = readLines(&ok);
    if (!ok) return false;
    const QString wanted = QString::fromUtf8(uriOf(url));
    const QString wantedDecoded = url.toString(QUrl::PreferLocalFile);
    const qsizetype before = lines.size();
    lines.removeIf([&](const QByteArray& line) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray uri = space < 0 ? line : line.left(space);
        if (uri.isEmpty()) return false;
        if (QString::fromUtf8(uri).compare(wanted, Qt::CaseInsensitive) == 0) return true;
        const QUrl listed = QUrl::fromEncoded(uri);
        return listed.isValid() &&
               listed.toString(QUrl::PreferLocalFile).compare(wantedDecoded, Qt::CaseInsensitive) == 0;
    });
    if (lines.size() == before) return false;
    return writeLines(lines);
}

}  // namespace vlm::bookmarks
