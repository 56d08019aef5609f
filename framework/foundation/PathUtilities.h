#pragma once
#include <QString>

class PathUtilities {
public:
    // The folder that holds the running executable.
    static QString GetCurrentApplicationFolder();
    PathUtilities() = delete;
};
