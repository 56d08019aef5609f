/*
 * Stores the path as given; filterEvents has already trimmed its trailing slash.
 */
#include "SCEventClass.h"

SCEventClass::SCEventClass(quint64 id, const QString& path, quint32 flags, const QDateTime& date)
    : eventId(id), eventDate(date), eventPath(path), eventFlags(flags) {}
