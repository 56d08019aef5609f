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

// Writes the bytes as the file's whole contents (a link is followed, through
// every link of a chain, to the file at its end, which is replaced and the
// links kept; a file without write permission is refused, EACCES, as an
// editor refuses it). 0 when they reached the disk, else the system's error
// number (ENOSPC, EFBIG, EACCES, EROFS, EIO...), the old file then
// untouched. A link whose chain ends nowhere answers ENOENT, a chain that
// comes back to itself ELOOP: nothing is made and no link is written over.
int replace(const QString& path, const QByteArray& bytes, unsigned mode = kKeepMode);

// Makes a new file with the bytes as its whole contents, never in place of
// anything at the path (EEXIST then) and never through a link. 0 when they
// reached the disk, else the system's error number, with nothing left at
// the path.
int create(const QString& path, const QByteArray& bytes, unsigned mode);

// Removes what replace() calls on this file left beside it when their
// process was killed before the rename (its temporary files). Only for a
// file whose writers take turns with the caller and none of them in another
// process: a file found then is no write in progress.
void removeLeftovers(const QString& path);

// Reads the whole file into *bytes. 0 when it was read to its end; ENOENT
// when nothing is there; any other error number when it is there but could
// not be read now (*bytes then empty).
int read(const QString& path, QByteArray* bytes);

}  // namespace vlm::wholefile
