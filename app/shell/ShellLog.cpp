/*
 * Defines the lcShell logging category, with debug lines off by default.
 */
#include "shell/ShellLog.h"

Q_LOGGING_CATEGORY(lcShell, "vlm.app.shell", QtInfoMsg)
