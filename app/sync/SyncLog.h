#pragma once
// The console category of folder synchronisation, "vlm.app.sync" (info
// threshold; debug lines are off unless QT_LOGGING_RULES turns them on).
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcSync)

namespace foldersync {

// The text of a string key of the area ("" for an unknown key).
QString K(const char* key);

// A count from the settings file (at least 1), the fallback otherwise.
int syncSettingCount(const char* key, int fallback);
// A number from the settings file (0 or more), the fallback otherwise.
qint64 syncSettingNumber(const char* key, qint64 fallback);

}  // namespace foldersync
