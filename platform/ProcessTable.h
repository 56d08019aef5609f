#pragma once
// Processes of the machine, read from /proc.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vlm::proc {

// The paths of the files a process has open (the targets of its
// /proc/<pid>/fd links that are absolute paths); nothing when its descriptor
// list cannot be read (no such process, or another user's).
std::optional<QStringList> openFiles(qint64 pid);

// The processes of this user whose program (the file /proc/<pid>/exe links
// to) has the given file name, compared without regard to letter case;
// ascending ids.
QList<qint64> processesRunning(const QString& programFileName);

}  // namespace vlm::proc
