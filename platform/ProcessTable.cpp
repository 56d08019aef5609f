#include "ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace vlm::proc {
namespace {

QString readLink(const QByteArray& link) {
    char buffer[4096];
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer);
    if (n <= 0 || size_t(n) >= sizeof buffer) return QString();
    return QFile::decodeName(QByteArray(buffer, int(n)));
}

}  // namespace

std::optional<QStringList> openFiles(qint64 pid) {
    if (pid <= 0) return std::nullopt;
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    QDir dir(QFile::decodeName(folder));
    if (!dir.exists() || !dir.isReadable()) return std::nullopt;
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // A process whose descriptors cannot be listed shows an empty folder.
    if (names.isEmpty() && ::access(folder.constData(), R_OK | X_OK) != 0) return std::nullopt;
    QStringList paths;
    for (const QString& name : names) {
        const QString target = readLink(folder + '/' + QFile::encodeName(name));
        // Pipes, sockets and the like read "pipe:[123]"; files are absolute.
        if (target.startsWith(QLatin1Char('/'))) paths << target;
    }
    return paths;
}

QList<qint64> processesRunning(const QString& programFileName) {
    QList<qint64> found;
    if (programFileName.isEmpty()) return found;
    const uid_t me = ::getuid();
    const QDir procDir(QStringLiteral("/proc"));
    for (const QString& entry : procDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid <= 0) continue;
        const QByteArray base = "/proc/" + entry.toLatin1();
        struct stat st;
        if (::stat(base.constData(), &st) != 0 || st.st_uid != me) continue;
        QString exe = readLink(base + "/exe");
        if (exe.isEmpty()) continue;
        if (exe.endsWith(QLatin1String(" (deleted)"))) exe.chop(10);
        if (QFileInfo(exe).fileName().compare(programFileName, Qt::CaseInsensitive) == 0) found << pid;
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace vlm::proc
