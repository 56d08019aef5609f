#pragma once
// The local file-system layer of folder synchronisation: what an item is
// (one statx, no link followed), where a path lies against a pair's root,
// and the few changes a sync makes on disk, each of which refuses to act
// through a symbolic link or onto a name that is taken.
//
// Confinement: a path belongs to a root when it is the root or lies below it
// at a "/" boundary, in the exact letter case (local names are case
// sensitive). Before anything is written, renamed, moved or trashed below a
// root, every existing component between the root and the item is looked at
// with lstat: a symbolic link there (root/a -> /elsewhere) would carry the
// change outside the pair, so the change is refused. The item itself is never
// followed either: a link is renamed, copied or trashed as the link.
#include "shell/LocalFs.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>

namespace foldersync::SyncFs {

// One look at an item, its link not followed.
struct Identity {
    bool exists = false;
    bool isDir = false;
    bool isFile = false;  // a regular file
    bool isLink = false;
    quint64 dev = 0;
    quint64 ino = 0;  // the path table's LocalFileID
    quint64 size = 0;
    qint64 mtimeNs = 0;   // since 1970, nanoseconds
    qint64 btimeNs = -1;  // birth time where the file system keeps one, else -1
    quint64 mountId = 0;  // 0 where the kernel does not tell
    int mode = 0;         // permission bits
    quint32 uid = 0;      // the owner

    // The modify time to the millisecond, as a UTC date: an instant to compare
    // and store (a local-time date pays a time-zone look-up at each use).
    QDateTime modifyDate() const;
    // The same file-system object: device and inode.
    bool sameObject(const Identity& other) const {
        return exists && other.exists && dev == other.dev && ino == other.ino;
    }
};
Identity identify(const QString& path);
// The same from a listing's entry (its one stat, no link followed), without
// a second look at the item; it holds no birth time and no mount id.
Identity identityOf(const LocalFs::Entry& entry);

// Whether items of one folder exist (their links not followed), for a walk
// that asks about many of them: the folder's names are read once, at the
// first question, instead of a look at each item. A name read there may have
// gone since (as an item may go a moment after a look at it); a name not
// there is looked at afresh, so nothing made since counts as missing. A
// folder that cannot be read or searched, and a path not directly in it,
// are looked at item by item.
class FolderNames {
public:
    // The folder asked about next (null: none, every path is looked at).
    void reset(const QString& folder = QString());
    bool exists(const QString& path);

private:
    QString m_folder;
    bool m_read = false;
    bool m_usable = false;
    QSet<QByteArray> m_names;
};

// The part of path below root ("" for the root itself); null when path is
// neither the root nor below it. Local roots compare in exact case, server
// roots without regard to case. A root of "/" (or "//") holds every path that
// begins with it.
QString relativePath(const QString& root, const QString& path, Qt::CaseSensitivity cs);
// root joined with a relative path ("" gives the root).
QString joinPath(const QString& root, const QString& relative);
// A name that can stand as one path component: not empty, not "." or "..",
// without "/" or NUL.
bool isSafeComponent(const QString& name);
// Every component of a relative path passes isSafeComponent ("" passes).
bool isSafeRelativePath(const QString& relative);

// path is the root or lies below it (exact case), its relative part is made
// of safe components, and no existing component strictly between the root
// and path is a symbolic link or anything but a folder.
bool isConfined(const QString& root, const QString& path);

// Makes the folder path (below root, confined) with every missing level;
// true when it is a folder afterwards. An existing level that is a link or a
// file refuses.
bool makeFolders(const QString& root, const QString& path);

// Moves from to to, never replacing: 0, or the errno of the failure (EEXIST
// for a taken name). A rename that changes only the letter case of the name
// is allowed where the file system folds case. Across file systems (EXDEV)
// the item is copied under a temporary name beside the target, renamed in,
// and then the source removed, as mv does.
int moveNoReplace(const QString& from, const QString& to);

// Copies a file, link or folder tree to a new name (which must be free):
// regular files with their bytes, permission bits and modify time, links as
// links, folders with their contents; other kinds are left out. False, with
// nothing left at to, when any part fails.
bool copyItem(const QString& from, const QString& to);

// Removes an item and, for a folder, everything in it, links not followed.
// Only for the source of a finished cross-device move and for a failed copy's
// leftovers: every other deletion goes to the trash.
bool removeTree(const QString& path);

}  // namespace foldersync::SyncFs
