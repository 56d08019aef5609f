#include "PathUtilities.h"

#include "ManageDebugLog.h"

#include <Bundle.h>

#include <QFile>

#include <cstdio>

#include <sys/stat.h>

QString PathUtilities::GetCurrentApplicationFolder() { return vlm::Bundle::executableFolder(); }

bool PathUtilities::KeepDamagedFile(const QString& path, const QString& owner) {
    const QString kept = path + QStringLiteral(".damaged");
    const QByteArray keptName = QFile::encodeName(kept);
    const bool moved = std::rename(QFile::encodeName(path).constData(), keptName.constData()) == 0;
    // The copy is as private as the store was meant to be, whatever mode the
    // damaged file had.
    struct stat st {};
    if (moved && ::lstat(keptName.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::chmod(keptName.constData(), st.st_mode & 0700);
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("%1: %2 is damaged; %3")
            .arg(owner, path, moved ? QStringLiteral("kept as ") + kept : QStringLiteral("it cannot be moved")));
    return moved;
}
