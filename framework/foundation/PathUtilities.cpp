#include "PathUtilities.h"

#include "ManageDebugLog.h"

#include <Bundle.h>

#include <QFile>

#include <cstdio>

QString PathUtilities::GetCurrentApplicationFolder() { return vlm::Bundle::executableFolder(); }

bool PathUtilities::KeepDamagedFile(const QString& path, const QString& owner) {
    const QString kept = path + QStringLiteral(".damaged");
    const bool moved = std::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) == 0;
    ManageDebugLog::shareManageDebugLog().AddLog(
        QStringLiteral("%1: %2 is damaged; %3")
            .arg(owner, path, moved ? QStringLiteral("kept as ") + kept : QStringLiteral("it cannot be moved")));
    return moved;
}
