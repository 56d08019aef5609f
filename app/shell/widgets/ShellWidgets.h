#pragma once
// Hands the shell's logic its windows and the desktop services that need the
// GUI: the wait and progress dialogs' windows, the quota prompt's window, the
// feedback window, the options window and the clipboard reader of copy
// detection. Called once on the GUI thread, after the application object
// exists.
void installShellWidgets();
