#pragma once
// The server area's widget side: the server pane's view (FMSvrFileUIView)
// and the conflict dialog of files opened for editing.

namespace server {

// Installs the conflict dialog as the logic's prompt (once, GUI thread).
void installServerWidgets();

}  // namespace server
