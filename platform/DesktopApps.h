#pragma once
// The desktop's applications and file metadata, by the freedesktop.org rules:
// desktop entries (<id>.desktop) in the "applications" folders of
// $XDG_DATA_HOME and $XDG_DATA_DIRS, MIME associations in mimeapps.list and
// mimeinfo.cache, the default application as xdg-mime reports it, and custom
// folder icons as GIO metadata.
//
// The outside tools (xdg-mime, gio) run from an argument list, never through
// a shell; a path handed to one follows "--", so that no path can read as an
// option.
#include <QString>
#include <QStringList>

namespace vlm::desktop {

// The "applications" folders, the user's first: $XDG_DATA_HOME/applications,
// then each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share).
QStringList applicationFolders();
// The file of a desktop entry by its id ("org.example.Editor.desktop"; the
// ".desktop" may be left out); the user's folder wins. Null when none.
QString desktopEntryFile(const QString& desktopId);
// The entry's name as its "Name" key gives it (not translated); null when the
// entry or the key is missing.
QString desktopEntryName(const QString& desktopId);
// Whether the entry's application runs in a terminal (its "Terminal" key is
// "true"); false when the entry is missing.
bool desktopEntryRunsInTerminal(const QString& desktopId);
// The programs a running instance of the entry's application may run, as
// written there: the program of TryExec, and that of Exec (the program that
// `env VAR=value ...` starts, when Exec begins so), each once; empty when the
// entry is missing.
QStringList desktopEntryPrograms(const QString& desktopId);

// Whether the text has the form of a MIME type ("type/subtype", RFC 6838
// characters, not beginning with "-").
bool isMimeTypeName(const QString& mimeType);
// The desktop id ("<name>.desktop") of the type's default application, as
// `xdg-mime query default <type>` answers it; null when there is none or the
// type is no MIME type name. Answers are kept per type until one of the files
// the answer comes from (mimeapps.list, defaults.list, mimeinfo.cache of
// every folder the tool reads) changes, appears or goes.
QString defaultApplication(const QString& mimeType);
// The desktop ids of the applications associated with the type: the added
// associations of mimeapps.list (user's first), then the entries that the
// mimeinfo.cache files list; without those removed by a mimeapps.list and
// without ids whose entry does not exist. In order, each once.
QStringList associatedApplications(const QString& mimeType);

// Sets (or, with an empty image path, removes) the custom icon of a folder:
// `gio set -- <folder> metadata::custom-icon <file URI of the image>`. False
// when the tool fails or is missing (the metadata needs the desktop's GVfs).
bool setFolderIcon(const QString& folderPath, const QString& imagePath);

}  // namespace vlm::desktop
