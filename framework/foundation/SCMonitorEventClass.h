#pragma once
// One classified change inside a watched folder, as the folder watcher hands
// it to its owner (see ManagerSCEvent.h).
#include <QString>

class SCMonitorEventClass {
public:
    // The kinds of change (monitorEvents).
    enum Kind : qint32 {
        kAdd = 1,     // a new file or folder
        kDelete = 2,  // the path no longer exists
        kRename = 3,  // renamed inside the same folder
        kModify = 4,  // an existing file that was not just created
        kMove = 5,    // moved to another folder
    };

    SCMonitorEventClass() = default;
    // A record about one path (kinds 1, 2 and 4): both paths are the same.
    SCMonitorEventClass(const QString& path, qint32 kind);
    // A record with an old and a new path (kinds 3 and 5).
    SCMonitorEventClass(const QString& original, const QString& source, qint32 kind);

    // The path before the change; for kinds 1, 2 and 4 the path of the item.
    QString originalPath;
    // The path after the change; for kinds 1, 2 and 4 the same as originalPath.
    QString sourcePath;
    // The kind, one of Kind.
    qint32 monitorEvents = 0;

    bool operator==(const SCMonitorEventClass& other) const = default;
};
