#include "queue/FMTransferWndController.h"

namespace queue {

FMTransferWndController::FMTransferWndController(FMTaskListController& list) : m_list(list) {
    m_list.setListView(this);
}

FMTransferWndController::~FMTransferWndController() {
    if (m_list.listView() == this) m_list.setListView(nullptr);
}

FMTransferWndController& FMTransferWndController::shareTransferWndController() {
    static auto* window = new FMTransferWndController(FMTaskListController::shareTaskListController());
    return *window;
}

void FMTransferWndController::cancelAllTask() { m_list.cancelAllTask(); }

void FMTransferWndController::clearAllTask() {
    m_list.clearAllTaks();
    removeAllItems();
}

}  // namespace queue
