#pragma once
// One rule for what a local folder shows, used by the local pane and by the
// queue's folder walks alike:
//   entries in the order the file system gives them (readdir), each stated
//   once without following links (fstatat with AT_SYMLINK_NOFOLLOW);
//   left out: names beginning with "."; names listed in the folder's
//   ".hidden" file (one a line); "/dev" (in any letter case); the mount
//   points of volumes, which the pane shows as roots of their own; entries
//   gone between the listing and their stat; names that do not survive
//   decoding and encoding again (they could not be opened by the decoded
//   name; a debug line names the folder).
// A null folder gives nothing (nullopt); an unreadable one an empty list.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

class LocalFs {
public:
    struct Entry {
        QString name;
        QString path;
        mode_t type = 0;        // S_IFREG, S_IFDIR, S_IFLNK, ... (st_mode & S_IFMT)
        quint64 size = 0;       // st_size
        qint64 modifiedMs = 0;  // st_mtim in ms since the epoch
        // The rest of the same stat, for walks that need no second look at
        // the entry.
        quint64 device = 0;     // st_dev
        quint64 inode = 0;      // st_ino
        quint32 mode = 0;       // st_mode's permission bits (07777)
        quint32 owner = 0;      // st_uid
        qint64 modifiedNs = 0;  // st_mtim in ns since the epoch
        bool isDirectory() const;
        bool isSymLink() const;
    };

    static std::optional<QList<Entry>> list(const QString& folder);
    // The same with the volumes' mount points given (volumeMountPoints()):
    // a walk over many folders reads the mount table once.
    static std::optional<QList<Entry>> list(const QString& folder, const QStringList& volumes);
    // The entry of one path (not following a link); nullopt when missing.
    static std::optional<Entry> entry(const QString& path);
    // Whether the listing rule leaves the path out of its folder (a dot
    // name, a name in the folder's ".hidden", "/dev", a volume).
    static bool isHidden(const QString& path);
    // Mount points of removable volumes (below /media, /run/media/<user>,
    // /mnt), from the mount table, in its order.
    static QStringList volumeMountPoints();
};
