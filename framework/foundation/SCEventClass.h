#pragma once
// One raw file-system event that passed the watcher's filters.
#include <QDateTime>
#include <QString>

class SCEventClass {
public:
    SCEventClass() = default;
    SCEventClass(quint64 id, const QString& path, quint32 flags, const QDateTime& date);

    quint64 eventId = 0;     // id given by the event source (halves of one move are n, n+1)
    QDateTime eventDate;     // when the event was received
    QString eventPath;       // absolute local path, no trailing "/"
    quint32 eventFlags = 0;  // flag word of the source (vlm::RawFsEvent flags)
};
