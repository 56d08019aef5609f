#include "PathUtilities.h"

#include "ManageDebugLog.h"

#include <Bundle.h>

#include <QFile>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

QString PathUtilities::GetCurrentApplicationFolder() { return vlm::Bundle::executableFolder(); }

namespace {

// The copy is as private as the store was meant to be, whatever mode the
// damaged file had; the debug log says where it went.
void afterKeeping(const QString& path, const QString& owner, const QString& kept) {
    const QByteArray keptName = QFile::encodeName(kept);
    struct stat st {};
    if (!kept.isNull() && ::lstat(keptName.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::chmod(keptName.constData(), st.st_mode & 0700);
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("%1: %2 is damaged; %3")
            .arg(owner, path,
                 !kept.isNull() ? QStringLiteral("kept as ") + kept : QStringLiteral("it cannot be moved")));
}

// Renames from to to unless something is at to (EEXIST then).
bool renameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a link cannot replace either.
    if (::link(from.constData(), to.constData()) != 0) return false;
    ::unlink(from.constData());
    return true;
}

}  // namespace

QString PathUtilities::KeepDamagedFileAside(const QString& path, const QString& owner) {
    const QByteArray from = QFile::encodeName(path);
    QString kept;
    for (int n = 1; n < 10000; ++n) {
        const QString name =
            path + QStringLiteral(".damaged") + (n == 1 ? QString() : QLatin1Char('.') + QString::number(n));
        if (renameNoReplace(from, QFile::encodeName(name))) {
            kept = name;
            break;
        }
        if (errno != EEXIST) break;
    }
    afterKeeping(path, owner, kept);
    return kept;
}
