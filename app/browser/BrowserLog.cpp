/*
 * Defines the browser's logging category; debug messages are off by default.
 */
#include "browser/BrowserLog.h"

Q_LOGGING_CATEGORY(lcBrowser, "vlm.app.browser", QtInfoMsg)
