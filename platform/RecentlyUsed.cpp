/*
 * Streams through the desktop's bookmark list from start to end and keeps the visit time of the
 * last entry whose link names the wanted local file.
 */
#include "RecentlyUsed.h"

#include "XdgPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamReader>

namespace vlm::recent {

QString file() { return xdg::dataHome() + QStringLiteral("/recently-used.xbel"); }

QDateTime lastVisited(const QString& path) {
    if (path.isEmpty()) return QDateTime();
    QFile f(file());
    if (!f.open(QIODevice::ReadOnly)) return QDateTime();
    // Links are compared as absolute path text, so a relative path is completed first; symbolic
    // links are not resolved.
    const QString wanted = QFileInfo(path).absoluteFilePath();
    QXmlStreamReader xml(&f);
    QDateTime found;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("bookmark")) continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        const QUrl href = QUrl::fromEncoded(attributes.value(QLatin1String("href")).toUtf8());
        if (!href.isLocalFile() || href.toLocalFile() != wanted) continue;
        QDateTime visited =
            QDateTime::fromString(attributes.value(QLatin1String("visited")).toString(), Qt::ISODateWithMs);
        if (visited.isValid()) found = visited.toUTC();  // the last bookmark of the file wins
    }
    // A list that breaks off half-way gives null even if a match was already found.
    if (xml.hasError()) return QDateTime();
    return found;
}

}  // namespace vlm::recent
