#pragma once
// The console category of sharing and publishing, "vlm.app.sharing" (info
// threshold; debug lines are off unless QT_LOGGING_RULES turns them on).
// Its lines name shares by name only: never an address, a password or a
// recipient.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSharing)
