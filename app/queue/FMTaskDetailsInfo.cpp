/*
 * Gives a queue row its display texts and its reset. Each format method passes the row itself to
 * the shared task list, whose formatter reads the row's numbers and progress object, so the
 * wording and the speed averages stay in one place.
 */
#include "queue/FMTaskDetailsInfo.h"

#include "queue/FMTaskListController.h"

namespace queue {

namespace {
FMTaskListController& list() { return FMTaskListController::shareTaskListController(); }
}  // namespace

QString FMTaskDetailsInfo::formatProgress() const { return list().formatProgressColumn(this); }
QString FMTaskDetailsInfo::formatTotalBytes() const { return list().formatTotalBytesColumn(this); }
QString FMTaskDetailsInfo::formatLeftTime() const { return list().formatLeftTimeColumn(this); }
QString FMTaskDetailsInfo::formatStatus() const { return list().formatStatusColumn(this); }
QString FMTaskDetailsInfo::formatMode() const { return list().formatModeColumn(this); }
QString FMTaskDetailsInfo::formatSpeed() const { return list().formatSpeedColumn(this); }

quint64 FMTaskDetailsInfo::progressPercent() const {
    // The local pointer keeps the object alive even if a new hand-out swaps the row's progress
    // meanwhile.
    const std::shared_ptr<FMTaskPrgCallBack> now = progress();
    return now ? now->percent() : 0;
}

// Writes the status directly, bypassing the list's set of waiting rows, so the row must already be
// out of the list.
void FMTaskDetailsInfo::resetInfo() {
    if (const std::shared_ptr<FMTaskPrgCallBack> now = progress()) now->setPercent(0);
    setStatus(kTaskWaiting);
}

}  // namespace queue
