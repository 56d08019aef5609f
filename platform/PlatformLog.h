#pragma once
// The console category of the platform layer, "vlm.platform". Lines meant for the
// console go through it (qCInfo, qCWarning), never straight to stderr, so
// that QT_LOGGING_RULES can silence or widen them; debug lines are off unless
// the rules turn them on.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
