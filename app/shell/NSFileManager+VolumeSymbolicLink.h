#pragma once
// Existence of a path on a removable volume whose symbolic links point to
// absolute paths of the machine that wrote them.
#include <QString>

// With the flag, a path on a volume (FMGlobalFunction::IsVolumesPath) that
// is a symbolic link to an absolute path answers whether that path exists
// inside the volume: below the volume's mount point (the deepest mount point
// holding the path below the volume folder, else the volume folder's first
// level, "/media/<disk>"). Otherwise, or without the flag, whether the path
// exists (links followed).
bool fileExistsAtPath(const QString& path, bool respectVolumeSymbolicLink);
