#include "sync/SyncTaskStates.h"

namespace foldersync {

QString syncTaskStateKey(int state) {
    static const char* const kKeys[] = {
        "SyncReady",   "SyncNoExistSvr", "SyncNoExistLoc", "SyncRunning",  "SyncFinished",   "SyncDisableStatus",
        "SyncWaiting", "SyncStop",       "SyncNoExist",    "SyncHasError", "SyncInvalidate",
    };
    if (state < 0 || state >= int(std::size(kKeys))) return QStringLiteral("");
    return QString::fromLatin1(kKeys[state]);
}

bool isRootMissingState(int state) {
    return state == kSyncNoExistSvr || state == kSyncNoExistLoc || state == kSyncNoExist || state == kSyncInvalidate;
}

QDateTime placeholderDate() {
    return QDateTime::fromString(QStringLiteral("1971-01-01 00:00:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace foldersync
