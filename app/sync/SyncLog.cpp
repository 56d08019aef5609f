/*
 * Defines the sync log category and looks up texts and numeric settings by key; a setting that
 * fails to parse or is out of range silently becomes the caller's fallback.
 */
#include "sync/SyncLog.h"

#include <LoadString.h>
#include <VLMSetting.h>

Q_LOGGING_CATEGORY(lcSync, "vlm.app.sync", QtInfoMsg)

namespace foldersync {

QString K(const char* key) { return LoadString::GetValueByKey(QString::fromLatin1(key), QStringLiteral("")); }

int syncSettingCount(const char* key, int fallback) {
    bool ok = false;
    const int value =
        VLMSetting::GetSettingValueForKey(QString::fromLatin1(key), QString::number(fallback)).trimmed().toInt(&ok);
    // "0", "4x" or a value too big for int gives the fallback, which is itself not range-checked.
    return ok && value >= 1 ? value : fallback;
}

qint64 syncSettingNumber(const char* key, qint64 fallback) {
    bool ok = false;
    const qint64 value = VLMSetting::GetSettingValueForKey(QString::fromLatin1(key), QString::number(fallback))
                             .trimmed()
                             .toLongLong(&ok);
    // Unlike the count above, 0 is kept here; "-1" gives the fallback.
    return ok && value >= 0 ? value : fallback;
}

}  // namespace foldersync
