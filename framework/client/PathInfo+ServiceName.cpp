/*
 * Checks whether a name already has the form the service uses, by mapping it and comparing the
 * result.
 */
#include "PathInfo+ServiceName.h"

#include "FileNameOfCharacterMapping.h"

#include <algorithm>

bool isServiceName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x20; })) return false;
    // A refused character is the one thing the service's form changes.
    return FileNameOfCharacterMapping::shareFileNameMap().mappingSvcName(name) == name;
}

bool hasServiceName(const PathInfo& item) {
    QString written = item.mapPath();
    // An item without a mapped path passes unchecked.
    if (written.isEmpty()) return true;
    while (written.endsWith(QLatin1Char('\\'))) written.chop(1);
    // Without a backslash lastIndexOf gives -1, so mid(0) takes the whole text; "a\b\" has been
    // cut to "a\b" and gives "b".
    const QString last = written.mid(written.lastIndexOf(QLatin1Char('\\')) + 1);
    return isServiceName(last) && last == FileNameOfCharacterMapping::shareFileNameMap().mappingSvcName(item.name());
}
