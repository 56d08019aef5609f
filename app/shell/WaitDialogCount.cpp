/*
 * Counts open wait dialogs and changes the shared flag only at the edges between zero and one. The
 * flag is set while the lock is held, so threads cannot apply their changes in a different order
 * from the count.
 */
#include "shell/WaitDialogCount.h"

#include <ManageLogonStatus.h>

#include <mutex>

namespace {
std::mutex g_lock;
int g_count = 0;
}  // namespace

void WaitDialogCount::enter() {
    std::lock_guard<std::mutex> g(g_lock);
    if (++g_count == 1) ManageLogonStatus::shareManageLogonStatus().setBWaitOtherProcess(true);
}

void WaitDialogCount::leave() {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_count == 0) return;
    if (--g_count == 0) ManageLogonStatus::shareManageLogonStatus().setBWaitOtherProcess(false);
}

int WaitDialogCount::count() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_count;
}

void WaitDialogCount::resetWaitOtherProcess() {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_count == 0) ManageLogonStatus::shareManageLogonStatus().setBWaitOtherProcess(false);
}
