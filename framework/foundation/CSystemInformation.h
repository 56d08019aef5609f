#pragma once
#include <QString>

class CSystemInformation {
public:
    // "major.minor.bugfix" of the running system: the distribution's version
    // (/etc/os-release VERSION_ID), else the kernel release; 0 for a part
    // that cannot be obtained.
    static QString getOSVersion();
    // The same from given texts (tests).
    static QString formatVersion(const QString& osReleaseText, const QString& kernelRelease);
    CSystemInformation() = delete;
};
