#pragma once
#include <QString>

class PathUtilities {
public:
    // The folder that holds the running executable.
    static QString GetCurrentApplicationFolder();
    // A kept file whose bytes are there but are damaged is moved aside
    // before anything takes its place, for whoever wants to see what was
    // lost, keeping every earlier copy: the first as "<file>.damaged", each
    // later one under the first free name of "<file>.damaged.2",
    // "<file>.damaged.3"... (never over another file, whatever comes there
    // meanwhile), owner-only whatever the file's mode; the debug log says
    // so, naming its owner. The name it was kept under; a null string when
    // it could not be moved.
    static QString KeepDamagedFileAside(const QString& path, const QString& owner);
    PathUtilities() = delete;
};
