#pragma once
// The byte size of a folder tree, counted in this process: the sum of the
// sizes (st_size) of the regular files below the folder. Symbolic links are
// not followed and not counted, each file (device and inode) counts once
// however many hard links name it, and the folders themselves count nothing.
// So a finished copy has the size of its source on any file system, and the
// figure is the byte count an upload of the files would send.
#include <QString>

namespace vlm {

// The folder's size; a regular file's own size; 0 for a missing item, a
// symbolic link or anything else. Folders that cannot be read are skipped.
quint64 folderSize(const QString& path);

}  // namespace vlm
