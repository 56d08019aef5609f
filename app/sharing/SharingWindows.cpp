/*
 * Keeps one process-wide set of windows behind a mutex and sends each request to run a window to
 * it.
 */
#include "sharing/SharingWindows.h"

#include "sharing/SharingLog.h"

#include <mutex>

namespace sharing {

namespace {

struct Installed {
    std::mutex lock;
    std::shared_ptr<SharingWindows> windows;
};

// Allocated once and never freed, so it stays usable during static destruction at exit.
Installed& installed() {
    static auto* shared = new Installed;
    return *shared;
}

}  // namespace

void SharingWindows::install(std::shared_ptr<SharingWindows> windows) {
    std::lock_guard<std::mutex> guard(installed().lock);
    installed().windows = std::move(windows);
}

std::shared_ptr<SharingWindows> SharingWindows::current() {
    std::lock_guard<std::mutex> guard(installed().lock);
    return installed().windows;
}

WindowAnswer SharingWindows::run(const QString& window, FMShareController& delegate, const QVariantMap& properties) {
    // This local reference keeps the windows alive through the modal run even if install replaces
    // them meanwhile, and the mutex is already released by then.
    const std::shared_ptr<SharingWindows> windows = current();
    if (!windows) {
        qCDebug(lcSharing).noquote() << QStringLiteral("no window %1: closed without a choice").arg(window);
        return WindowAnswer();
    }
    return windows->runModal(window, delegate, properties);
}

}  // namespace sharing
