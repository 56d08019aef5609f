#pragma once
// Server items whose names no local file or folder can take (".", "..",
// a "/" or NUL inside), or no download can save (a "\" inside): the panes,
// the queue and sync refuse them by name rather than dropping them
// silently.
#include <QString>
#include <QStringList>

#include <memory>

class PathInfo;

namespace UnsavableNames {

// Whether a server name can stand as one local name: not empty, ".", or
// "..", no "/" and no NUL inside.
bool canBeLocalName(const QString& name);
// Whether a download can save an item under this name: a local name
// without control characters (a terminal listing the folder would obey
// them; the download refuses them), without "\" (the service's separator:
// a path holding it is read as more names, "..\..\x" as climbing out,
// and names another item or none), of at most 255 bytes in the local
// encoding (the longest name a local file system takes).
bool canBeDownloadedAs(const QString& name);
// Whether a listed server item can be downloaded under its name: listed
// under a name the service takes (a request can reach it), and
// canBeDownloadedAs its name. The queue's one test of the items a user
// chose and of those below a chosen folder.
bool canBeDownloaded(const PathInfo& item);
// The tree's record of a server path as its listings left it, without
// asking the service; null when no listing named it.
std::shared_ptr<PathInfo> listedRecord(const QString& serverPath);
// The name a download of a server item is refused by, or a null string
// when it can come: its record as the tree holds it, which names it as
// listed (a name holding "\" is filed below folders the service does not
// have, and a look-up through the service would fail on them), else each
// name of its path as a listing names it here (a token of the service's
// form read as its character: "a_-BslAb.txt" is "a\b.txt"). The roots are
// no names. The one test of a chosen item and of a file opened for editing
// (whose path's names all become names in the edit cache).
QString refusedNameOf(const QString& serverPath);
// The name as one line of text shows it: control characters as U+FFFD.
QString shownName(const QString& name);
// One notice naming the items, "cannot be saved on this computer"
// ("msgNameCannotBeSaved"); nothing for an empty list. Any thread.
void showNamesCannotBeSaved(const QStringList& names);

}  // namespace UnsavableNames
