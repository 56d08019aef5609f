#pragma once
// The program's windows of sharing and publishing behind SharingWindows:
// each window registers the function that runs it under its interface-file
// name ("ShareSvrWnd", "ShareSuccess", ...). A name with no window
// registered yet opens nothing and answers as closed without a choice.
#include "sharing/SharingWindows.h"

#include <functional>

namespace sharing {

using SharingWindowRun = std::function<WindowAnswer(FMShareController& delegate, const QVariantMap& properties)>;

// GUI thread, before the first window runs.
void registerSharingWindow(const QString& window, SharingWindowRun run);
// Installs the registered windows as the program's SharingWindows.
void installSharingWidgets();

}  // namespace sharing
