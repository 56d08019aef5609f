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
// The information file is made first, under a name no other item of the
// trash holds, written whole and flushed to the disk; only then is the item
// renamed into "files" (never replacing anything), so that no item is ever
// in the trash without the path it came from. Before that, the trash, its
// "files" and its "info" folders must be folders this process can write.
// An item whose name leaves no room for its information file's name, or
// whose name is taken in the trash, goes under "<start of the name>-NNNN".
#include <QString>

namespace vlm::trash {

// The trash that an item at the path would go to, made (0700) when missing;
// null when that trash or its two folders cannot be used.
QString trashFolderFor(const QString& path);

// Moves the file or folder to the trash. False, with the item left where it
// was, when it does not exist, when no usable trash is found, when its
// information file cannot be written whole (a full disk) or when the move
// fails. pathInTrash receives its path in the trash's "files" folder.
bool moveToTrash(const QString& path, QString* pathInTrash = nullptr);

}  // namespace vlm::trash
