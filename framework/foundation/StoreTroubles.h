#pragma once
// The files the program keeps (its stores, its options, the saved accounts,
// the pending shares, the resume records) when they cannot be read or
// written at the moment: each trouble is told to the user once per file, in
// a message box posted to the GUI thread (the telling thread does not wait
// for it), the event log and the debug log. A trouble told when reading is
// told again only after the file was read soundly meanwhile; one told when
// writing, after a change to the file was stored (forget). Any thread.
#include <QString>

namespace StoreTroubles {

// Why a file cannot be read or written now: in use by another program, a
// full disk, a file or folder that cannot be opened or written, any other
// disk error. None for no trouble of the moment. Damaged is none of these:
// a store found damaged while in use, told once and forgotten only when the
// file is read again (a change stored beside a damaged page does not mend it).
enum class Trouble { None, InUse, DiskFull, NoAccess, DiskError, Damaged };

// The trouble of a system error number: ENOSPC, EDQUOT and EFBIG (a file
// past the size the system allows) are a full disk; EACCES, EPERM, EROFS and
// ENOENT (a folder gone) no access; 0 none; any other a disk error.
Trouble ofErrno(int systemErrno);
// How the trouble reads to the user ("the disk is full").
QString describe(Trouble trouble);

// Records the file's trouble as told; true when it was not told already.
bool markTold(const QString& path, Trouble trouble, bool reading);
// Forgets the file's troubles told when reading and its damage (the file
// was read), or all of them but its damage (a change to it was stored).
void forget(const QString& path, bool all);

// Tells the user the text: the debug log, the event log, a message box.
void tellUser(const QString& text);
// Where tellUser writes the event log (the application's log; none until set).
void setEventLog(void (*record)(const QString& text));

// Once per file and trouble: "Could not read <title> (<path>): <trouble>..."
// (reading) or "Could not store changes to <title>...".
void tell(const QString& path, const QString& title, Trouble trouble, bool reading);
// The same from a failed read's or write's system error number.
void tellErrno(const QString& path, const QString& title, int systemErrno, bool reading);

}  // namespace StoreTroubles
