#pragma once
// The desktop's list of recently used files, $XDG_DATA_HOME/recently-used.xbel
// (the XBEL file that GTK programs keep), read only.
#include <QDateTime>
#include <QString>

namespace vlm::recent {

QString file();
// When the file was last opened: the "visited" time of its bookmark (UTC);
// null when the list has no bookmark of it, no such time, or cannot be read.
QDateTime lastVisited(const QString& path);

}  // namespace vlm::recent
