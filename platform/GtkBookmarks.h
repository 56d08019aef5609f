#pragma once
// The desktop's list of favourite places: the GTK bookmarks file
// $XDG_CONFIG_HOME/gtk-3.0/bookmarks, one "<URI>[ <label>]" per line, which
// the desktop's file managers and file dialogs show in their side bars.
// Every change rewrites the file in one step (a new file renamed over it)
// and keeps every line it does not concern as it was.
#include <QString>
#include <QUrl>

namespace vlm::bookmarks {

QString file();
// Appends the URL at the end of the list (its folders made as needed); false
// for a URL that is no local file's or when the file cannot be written.
bool append(const QUrl& url);
// Removes every bookmark whose URI is the URL's, compared without regard to
// letter case; true when one was removed (and the file written).
bool remove(const QUrl& url);

}  // namespace vlm::bookmarks
