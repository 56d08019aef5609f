#pragma once
// Settings and list files read and written whole.
//
// replace() is the one way a kept file is written: the bytes go to a new
// file beside it (the same folder, so that the rename cannot cross file
// systems), every write and the flush to the disk are checked, and only a
// whole new file is renamed over the old one. A full disk, a read-only
// folder or any other failure leaves the old file as it was and answers the
// system's error number; nothing is buffered in a layer that could swallow
// an error (as QSaveFile's commit does when its last write fails).
//
// read() tells a file that is not there (ENOENT) from one that could not be
// read now (EIO, EACCES...): only bytes that were read whole may be judged
// damaged; an error of the moment never is.
#include <QByteArray>
#include <QString>

#include <optional>

namespace vlm::wholefile {

// The file's mode when it is made or replaced: kKeepMode keeps the mode of
// the file replaced (a new file gets 0666 less the umask), as an editor
// would for a file the user owns.
constexpr unsigned kKeepMode = ~0u;

// Writes the bytes as the file's whole contents (a link is followed: its
// target is replaced; a file without write permission is refused, EACCES,
// as an editor refuses it). 0 when they reached the disk, else the system's
// error number (ENOSPC, EFBIG, EACCES, EROFS, EIO...), the old file then
// untouched.
int replace(const QString& path, const QByteArray& bytes, unsigned mode = kKeepMode);

// Reads the whole file into *bytes. 0 when it was read to its end; ENOENT
// when nothing is there; any other error number when it is there but could
// not be read now (*bytes then empty).
int read(const QString& path, QByteArray* bytes);

}  // namespace vlm::wholefile
