#pragma once
// The number of wait and progress dialogs open at this moment, over both
// managers. ManageLogonStatus::bWaitOtherProcess mirrors it: the flag goes up
// when the first dialog opens and down when the last one has gone, so that
// the logon-status watchdog never logs the user off in the middle of an
// operation because an inner dialog ended before an outer one.
class WaitDialogCount {
public:
    WaitDialogCount() = delete;

    // A dialog opens: 0 -> 1 raises bWaitOtherProcess.
    static void enter();
    // A dialog has gone: 1 -> 0 lowers bWaitOtherProcess. The count never
    // goes below 0.
    static void leave();
    static int count();
    // The plain reset of bWaitOtherProcess (a logon starting, the forced
    // log-off): lowers the flag only while no dialog is open, since such a
    // reset may run inside an open dialog's event loop.
    static void resetWaitOtherProcess();
};
