#pragma once
// The program's main window with its areas, built as the program runs it:
// the areas' widgets installed, the neighbours registered (every area's
// objects, none left to the stand-ins), the local, server and transfer
// panes in the main window, the application delegate, and each one's
// awakeFromNib in the program's order, the server pane's first load queued.
// main.cpp builds the window here and so do the window tests, so that what
// the tests drive is what the user gets.
//
// Made after the presenter is installed and before the event loop runs;
// shown by show(). The objects live as long as the ProgramWindow; the
// registry holds them without owning them, so it is destroyed only when no
// event loop runs any more (the program's end, a test's).
#include "browser/FMFileUIController.h"
#include "browser/FMLocFileManager.h"
#include "queue/FMTransferWndController.h"
#include "server/FMSvrFileUIController.h"
#include "shell/FileManagerAppDelegate.h"
#include "shell/widgets/FileManagerWindow.h"

#include <memory>

namespace program {

class ProgramWindow {
public:
    ~ProgramWindow();
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    FileManagerWindow& window() const { return *m_window; }
    FileManagerAppDelegate& delegate() const { return *m_delegate; }
    browser::FMFileUIController& localPane() const { return *m_localPane; }
    server::FMSvrFileUIController& serverPane() const { return *m_serverPane; }
    queue::FMTransferWndController& transferPane() const;

    // The tray icon (where a tray exists), the window shown, its items
    // enabled.
    void show();
    // After the event loop has ended: the transfer table's refresh, which
    // hands its work to that loop, stops (waited for 1 s at most).
    void stopTransferPaneRefresh();

private:
    friend std::unique_ptr<ProgramWindow> buildProgramWindow();
    ProgramWindow();

    // Made in this order, destroyed the other way round (the delegate and
    // the window first, the panes and the local file manager last).
    std::unique_ptr<browser::FMLocFileManager> m_localFileManager;
    std::unique_ptr<browser::FMFileUIController> m_localPane;
    std::unique_ptr<server::FMSvrFileUIController> m_serverPane;
    std::unique_ptr<FileManagerWindow> m_window;
    std::unique_ptr<FileManagerAppDelegate> m_delegate;
};

// Builds the program's window with its areas (see above).
std::unique_ptr<ProgramWindow> buildProgramWindow();

}  // namespace program
