#include "ManageDebugLog.h"

#include "LoadString.h"

#include <XdgPaths.h>

ManageDebugLog::ManageDebugLog() = default;

ManageDebugLog& ManageDebugLog::shareManageDebugLog() {
    static ManageDebugLog* instance = new ManageDebugLog;
    return *instance;
}

void ManageDebugLog::AddLog(const QString& message) { Q_UNUSED(message); }

void ManageDebugLog::waitFinishAndStopThread() {}

QString ManageDebugLog::getDebugFilePath() { return QString(); }

QString ManageDebugLog::debugFilePath() {
    QString dir = vlm::xdg::applicationSupport() + QLatin1Char('/') +
                  LoadString::GetValueByKey(QStringLiteral("CacheRootFolderName"), QStringLiteral("Velmora"));
    const QString sub = LoadString::GetValueByKey(QStringLiteral("DebugLogPath"), QString(""));
    if (!sub.isEmpty()) dir += QLatin1Char('/') + sub;
    vlm::xdg::makePath(dir);
    return dir;
}
