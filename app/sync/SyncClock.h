#pragma once
// Every "now" of folder synchronisation (hour stamps of the sync cache, the
// dates of a pass) comes from here, so that a test can set the time.
#include <QDateTime>

#include <functional>

namespace foldersync::SyncClock {

// The current local time, or the test's clock when one is set.
QDateTime now();
// The same instant in milliseconds since 1970 (without a local-time date).
qint64 nowMSecs();
// Tests: a clock to use instead of the system's; an empty function restores it.
void setForTesting(std::function<QDateTime()> clock);

}  // namespace foldersync::SyncClock
