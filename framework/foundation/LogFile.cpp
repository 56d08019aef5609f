/*
 * Appends to, reads and removes one text file, found anew by its path in each call, with the named
 * lock "LogFile" held so that these operations do not overlap.
 */
#include "LogFile.h"

#include <NamedLock.h>
#include <XdgPaths.h>

#include <QDateTime>
#include <QFile>

QString LogFile::logFilePath() { return vlm::xdg::documentsDir() + QStringLiteral("/Info.txt"); }

void LogFile::WriteLogFile(const QString& text) {
    // Taken before the file object exists: destruction runs in reverse, so the line is flushed and
    // the file closed before the lock goes.
    vlm::NamedLocker lock(QStringLiteral("LogFile"));
    QFile f(logFilePath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                         QStringLiteral(" : ") + text + QLatin1Char('\n');
    f.write(line.toUtf8());
}

QString LogFile::ReadLogFile() {
    vlm::NamedLocker lock(QStringLiteral("LogFile"));
    QFile f(logFilePath());
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

void LogFile::DeleteLogFile() {
    vlm::NamedLocker lock(QStringLiteral("LogFile"));
    QFile::remove(logFilePath());
}
