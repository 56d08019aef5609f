/*
 * Defines the foundation code's logging category, with debug messages off by default.
 */
#include "FoundationLog.h"

Q_LOGGING_CATEGORY(lcFoundation, "vlm.foundation", QtInfoMsg)
