/*
 * Defines the logging category, with messages below info level off by default.
 */
#include "PlatformLog.h"

Q_LOGGING_CATEGORY(lcPlatform, "vlm.platform", QtInfoMsg)
