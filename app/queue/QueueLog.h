#pragma once
// The console category of the transfer queue, "vlm.app.queue" (info
// threshold; debug lines are off unless QT_LOGGING_RULES turns them on).
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcQueue)
