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
    // Made once: a pass writes it into every row of an item one side does
    // not hold. The value is a local wall time; its instant is worked out
    // in the zone of the moment at each use, as for a date made afresh.
    static const QDateTime date(QDate(1971, 1, 1), QTime(0, 0));
    return date;
}

}  // namespace foldersync
