#pragma once
// The progress object of one task row's attempt: made new at each hand-out
// (FMTaskListController::getNextTransferItem), held by the row and by the
// worker's FMTransferInfo. Every step the engine reports is first added to
// the list's byte totals, then passed to the engine's own progress object.
//
// The engine holds this object's lock across DoProgress and DoneProgress, so
// the list's part of a step touches atomics only and never taskInfoLock.
#include <ProgressCallback.h>

#include <atomic>

namespace queue {

class FMTaskListController;

class FMTaskPrgCallBack : public TrueProgressCallback {
public:
    // The list whose totals the steps feed (not owned; lives for the run).
    explicit FMTaskPrgCallBack(FMTaskListController& list) : m_list(list) {}

    bool isDownLoad() const { return m_isDownLoad.load(); }
    void setIsDownLoad(bool value) { m_isDownLoad.store(value); }
    int index() const { return m_index.load(); }
    void setIndex(int value) { m_index.store(value); }

    // The list's totals first (with the sent size from before the step),
    // then the engine's step: sizes, percent, pause and cancel.
    bool DoProgress(quint64 bytes, const QString& message) override;
    // Nothing to show per percent: always go on.
    bool SetPercent(quint64 percent, const QString& message) override;

private:
    FMTaskListController& m_list;
    std::atomic<bool> m_isDownLoad{false};
    std::atomic<int> m_index{0};
};

}  // namespace queue
