/*
 * Defines the server code's logging category, with debug output off by default.
 */
#include "server/ServerLog.h"

Q_LOGGING_CATEGORY(lcServer, "vlm.app.server", QtInfoMsg)
