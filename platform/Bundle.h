#pragma once
// Locates the program's resource bundle: the settings file, the string tables
// and later the window layouts and images.
//
// From the build tree the resources are read from the source tree's
// resources/ folder; an installed program reads <prefix>/share/velmora, found
// from the executable's own path. The environment variable VELMORA_RESOURCES
// (a folder) takes precedence over both, so that a test or the demo can start
// the program on a bundle of its own. Tests may point the bundle elsewhere.
#include <QString>

namespace vlm {

class Bundle {
public:
    // Folder that holds the resources now in use.
    static QString resourceRoot();
    // Points the bundle at another folder (tests); a null text restores the default.
    static void setResourceRoot(const QString& dir);

    // Full path of resource <name>.<type>: first the bundle's top folder, then
    // the localised folders strings/<lang>.lproj for the user's languages,
    // then strings/en.lproj. Null when the bundle has no such resource.
    static QString pathForResource(const QString& name, const QString& type);

    // Full path of the running executable and its folder.
    static QString executablePath();
    static QString executableFolder();
};

}  // namespace vlm
