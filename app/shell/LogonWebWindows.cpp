/*
 * Holds the process's one pointer to the logon windows, atomic and not owned.
 */
#include "LogonWebWindows.h"

#include <atomic>

namespace {
std::atomic<LogonWebWindows*> g_installed{nullptr};
}

LogonWebWindows* LogonWebWindows::installed() { return g_installed.load(); }

void LogonWebWindows::install(LogonWebWindows* windows) { g_installed.store(windows); }
