#pragma once
// Server items whose names no local file or folder can take (".", "..",
// a "/" or NUL inside): the panes, the queue and sync refuse them by name
// rather than dropping them silently.
#include <QString>
#include <QStringList>

namespace UnsavableNames {

// Whether a server name can stand as one local name: not empty, ".", or
// "..", no "/" and no NUL inside.
bool canBeLocalName(const QString& name);
// The name as one line of text shows it: control characters as U+FFFD.
QString shownName(const QString& name);
// One notice naming the items, "cannot be saved on this computer"
// ("msgNameCannotBeSaved"); nothing for an empty list. Any thread.
void showNamesCannotBeSaved(const QStringList& names);

}  // namespace UnsavableNames
