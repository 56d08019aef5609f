#pragma once
#include <QString>

class PathUtilities {
public:
    // The folder that holds the running executable.
    static QString GetCurrentApplicationFolder();
    // A store whose bytes are there but cannot be read is kept beside itself
    // as "<file>.damaged" (replacing an older copy, owner-only whatever the
    // file's mode) before anything takes its place, for whoever wants to see
    // what was lost; the debug log says so, naming its owner. False when it
    // could not be moved.
    static bool KeepDamagedFile(const QString& path, const QString& owner);
    PathUtilities() = delete;
};
