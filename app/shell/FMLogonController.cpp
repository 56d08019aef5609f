#include "FMLogonController.h"

#include <MainThread.h>

#include <QtGlobal>

std::atomic<bool> FMLogonController::s_isLogon{false};
std::atomic<FileManagerAppDelegate*> FMLogonController::s_delegate{nullptr};

bool FMLogonController::isLogon() { return s_isLogon.load(std::memory_order_acquire); }

void FMLogonController::setIsLogon(bool value) {
    Q_ASSERT(vlm::isMainThread());
    s_isLogon.store(value, std::memory_order_release);
}

FileManagerAppDelegate* FMLogonController::delegate() { return s_delegate.load(); }

void FMLogonController::setDelegate(FileManagerAppDelegate* delegate) { s_delegate.store(delegate); }
