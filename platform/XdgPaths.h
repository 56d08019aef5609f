#pragma once
// Per-user folders of the freedesktop.org base-directory rules, read afresh
// from the environment at every call.
#include <QString>

namespace vlm::xdg {

QString home();        // $HOME
QString dataHome();    // $XDG_DATA_HOME, default ~/.local/share
QString configHome();  // $XDG_CONFIG_HOME, default ~/.config
// The user's documents and desktop folders: $XDG_DOCUMENTS_DIR / $XDG_DESKTOP_DIR,
// else the entry of user-dirs.dirs, else ~/Documents and ~/Desktop.
QString documentsDir();
QString desktopDir();
// The per-user application data folder (the data home).
QString applicationSupport();

// Creates the folder and its parents; new folders get the given mode.
bool makePath(const QString& path, unsigned mode = 0700);

}  // namespace vlm::xdg
