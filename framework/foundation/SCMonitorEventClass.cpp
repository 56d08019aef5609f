/*
 * Fills change records; the one-path form sets both paths alike, so sourcePath is usable for every
 * kind.
 */
#include "SCMonitorEventClass.h"

SCMonitorEventClass::SCMonitorEventClass(const QString& path, qint32 kind)
    : originalPath(path), sourcePath(path), monitorEvents(kind) {}

SCMonitorEventClass::SCMonitorEventClass(const QString& original, const QString& source, qint32 kind)
    : originalPath(original), sourcePath(source), monitorEvents(kind) {}
