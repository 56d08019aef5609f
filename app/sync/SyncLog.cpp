#include "sync/SyncLog.h"

Q_LOGGING_CATEGORY(lcSync, "vlm.app.sync", QtInfoMsg)
