#pragma once
// The user's trash, by the freedesktop.org trash rules: an item goes to the
// "files" folder of a trash and an information file "<name>.trashinfo" (its
// original path and the deletion date) to its "info" folder, so that the
// desktop's file manager can list it and put it back.
//
// Items on the home folder's file system go to the home trash,
// $XDG_DATA_HOME/Trash; items on another file system go to that file
// system's "<mount>/.Trash/<uid>" (when an administrator made "<mount>/.Trash"
// with the sticky bit) or "<mount>/.Trash-<uid>". The move is a rename: an
// item that would have to be copied across file systems is not moved.
//
// QFile::moveToTrash does the move. Before it runs, the trash, its "files"
// and its "info" folders must be folders this process can write: Qt 6.4
// otherwise trashes into the current folder (a trash that is a file) or loops
// for ever (an "info" it cannot write). Afterwards the information file is
// written again with the original path URL-escaped, which Qt 6.4 leaves out.
#include <QString>

namespace vlm::trash {

// The trash that an item at the path would go to, made (0700) when missing;
// null when that trash or its two folders cannot be used.
QString trashFolderFor(const QString& path);

// Moves the file or folder to the trash. False, with the item left where it
// was, when it does not exist, when no usable trash is found or when the move
// fails. pathInTrash receives its path in the trash's "files" folder.
bool moveToTrash(const QString& path, QString* pathInTrash = nullptr);

}  // namespace vlm::trash
