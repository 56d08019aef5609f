#pragma once
// The server area's widget side: the server pane's view (FMSvrFileUIView),
// the conflict dialog of files opened for editing, the Get Info windows, the
// version-history window and the search's windows.

namespace server {

// Installs the conflict dialog, the Get Info windows, the version-history
// window and the search's windows (once, GUI thread).
void installServerWidgets();
// The search's conditions dialog and results window as form windows (part of
// installServerWidgets).
void installSearchWindows();

}  // namespace server
