#pragma once
// The fastest honest baseline of a local folder's listing, in this process:
// readdir(3) and one fstatat(2) per entry (links not followed), each name
// decoded into a QString with its type, size and modify time kept; for a
// pane, the names then sorted as the pane sorts them (a collator's sort keys,
// numbers by value, letter case ignored). What the tools do without their
// process start.
#include <QCollator>
#include <QCollatorSortKey>
#include <QFile>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlmbench {

struct ListedEntry {
    QString name;
    mode_t type = 0;
    qint64 size = 0;
    qint64 modifiedMs = 0;
};

// The entries of a folder, dot names left out; an empty list when it cannot
// be read.
inline std::vector<ListedEntry> listInProcess(const QString& folder) {
    std::vector<ListedEntry> entries;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return entries;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return entries;
    }
    while (const dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        struct stat st {};
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back({QFile::decodeName(d->d_name), st.st_mode & S_IFMT, qint64(st.st_size),
                           qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000});
    }
    ::closedir(dir);
    return entries;
}

// The same, sorted by name as the pane sorts it; the count of entries.
inline qsizetype listAndSortInProcess(const QString& folder) {
    QCollator collator;
    if (QLocale().language() == QLocale::C) collator = QCollator(QLocale(QLocale::English));
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const std::vector<ListedEntry> entries = listInProcess(folder);
    std::vector<std::pair<QCollatorSortKey, const ListedEntry*>> keyed;
    keyed.reserve(entries.size());
    for (const ListedEntry& e : entries) keyed.emplace_back(collator.sortKey(e.name), &e);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    return qsizetype(keyed.size());
}

}  // namespace vlmbench
