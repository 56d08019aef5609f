#pragma once
// Processes of the machine, read from /proc.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vlm::proc {

// A /proc file, whole (its size reads 0, so it is read to its end); nothing
// when it cannot be read.
std::optional<QByteArray> readProcFile(const QByteArray& path);

// The paths of the files a process has open (the targets of its
// /proc/<pid>/fd links that are absolute paths); nothing when its descriptor
// list cannot be read (no such process, or another user's).
std::optional<QStringList> openFiles(qint64 pid);
// The files a process has mapped (the paths of /proc/<pid>/maps: an editor
// may map a file it shows and close its descriptor); nothing when the map
// cannot be read.
std::optional<QStringList> mappedFiles(qint64 pid);

// The processes of this user that run under one of the names, compared
// without regard to letter case: the file name of /proc/<pid>/exe, of the
// first argument (argv[0]), or the kernel's command name (/proc/<pid>/comm,
// which holds the first 15 bytes of the name a script or program was started
// by). Ascending ids.
QList<qint64> processesNamed(const QStringList& names);
// The processes of this user below the given ones (their children and
// theirs), without the given ones; ascending ids.
QList<qint64> descendants(const QList<qint64>& pids);

}  // namespace vlm::proc
