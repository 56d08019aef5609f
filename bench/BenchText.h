#pragma once
// Natural text for the benchmarks: the text files under /usr/share/doc.
#include "NSData+GZip.h"

#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

namespace vlmbench {

// The text files under /usr/share/doc (gzip-compressed ones inflated), in a
// fixed order, repeated when they hold less than n bytes. Files holding a
// zero byte are not text and are left out.
inline QByteArray naturalText(qsizetype n) {
    QStringList files;
    QDirIterator it(QStringLiteral("/usr/share/doc"), QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) files.append(it.next());
    files.sort();
    QByteArray all;
    all.reserve(n);
    for (const QString& file : std::as_const(files)) {
        QByteArray bytes;
        if (file.endsWith(QLatin1String(".gz"))) {
            bytes = initWithGZipFile(file);
        } else {
            QFile f(file);
            if (f.size() > (qsizetype(16) << 20) || !f.open(QIODevice::ReadOnly)) continue;
            bytes = f.readAll();
        }
        if (bytes.isEmpty() || bytes.contains('\0')) continue;
        all += bytes;
        if (all.size() >= n) break;
    }
    if (all.isEmpty()) return QByteArray();
    while (all.size() < n) all += all.left(n - all.size());
    all.truncate(n);
    return all;
}

}  // namespace vlmbench
