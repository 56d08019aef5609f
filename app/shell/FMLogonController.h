#pragma once
// The logon window and flow. So far its class-level state: the process-wide
// logged-on flag and the application delegate the flow reaches the main
// window through.
#include <atomic>

class FileManagerAppDelegate;

class FMLogonController {
public:
    // YES while a user is logged on. Read on any thread (sync, transfer and
    // lock threads ask it); written on the GUI thread only.
    static bool isLogon();
    static void setIsLogon(bool value);

    // The application delegate, set once when it is made.
    static FileManagerAppDelegate* delegate();
    static void setDelegate(FileManagerAppDelegate* delegate);

private:
    static std::atomic<bool> s_isLogon;
    static std::atomic<FileManagerAppDelegate*> s_delegate;
};
