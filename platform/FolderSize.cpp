/*
 * Walks a folder tree through open directory descriptors and adds up file sizes. folderSize
 * settles a missing item, a plain file or a link itself, and hands a real folder to a fresh
 * Walker, whose recursive calls share one total and one set of hard links already met.
 */
#include "FolderSize.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_set>
#include <vector>

namespace vlm {
namespace {

// Inode numbers are unique only within one device, so both fields make the identity.
struct FileKey {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileKey& other) const { return dev == other.dev && ino == other.ino; }
};

struct FileKeyHash {
    size_t operator()(const FileKey& key) const noexcept {
        return std::hash<unsigned long long>()((unsigned long long)key.ino * 0x9E3779B97F4A7C15ull ^ key.dev);
    }
};

class Walker {
public:
    quint64 total = 0;

    // Counts a regular file once (only files with more than one name need
    // remembering: a file with one name is met once).
    void countFile(const struct stat& st) {
        // insert reports false for a key already held: a 100-byte file with two names in the tree
        // adds 100, then nothing.
        if (st.st_nlink > 1 && !m_linked.insert(FileKey{st.st_dev, st.st_ino}).second) return;
        total += quint64(st.st_size);
    }

    // The folder open as dirFd (closed here). Descends depth-first with one
    // open folder per level.
    void walk(int dirFd) {
        // On success the stream owns dirFd and closedir releases it; on failure it is still ours
        // to close.
        DIR* dir = ::fdopendir(dirFd);
        if (!dir) {
            ::close(dirFd);
            return;
        }
        // Names are copied because readdir may overwrite its entry on the next call.
        std::vector<std::string> folders;
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            const unsigned char type = entry->d_type;
            if (type == DT_LNK || type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK) continue;
            if (type == DT_DIR) {
                folders.emplace_back(name);
                continue;
            }
            // DT_UNKNOWN also gets here, so the mode from fstatat decides between file and folder.
            struct stat st;
            if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(st.st_mode))
                countFile(st);
            else if (S_ISDIR(st.st_mode))
                folders.emplace_back(name);
        }
        for (const std::string& name : folders) {
            // Opened relative to the parent, which must stay open until here; O_NOFOLLOW refuses a
            // folder swapped for a link since it was listed.
            const int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) walk(child);
        }
        ::closedir(dir);
    }

private:
    std::unordered_set<FileKey, FileKeyHash> m_linked;
};

}  // namespace

quint64 folderSize(const QString& path) {
    if (path.isEmpty()) return 0;
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return quint64(st.st_size);
    if (!S_ISDIR(st.st_mode)) return 0;
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    Walker walker;
    walker.walk(fd);
    return walker.total;
}

}  // namespace vlm
