#pragma once
// What an upload compares of its local file: the size and the modification
// time to the nanosecond (a file saved again within the same second still
// differs).
#include <QDateTime>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <optional>

struct LocalFileState {
    qint64 size = 0;
    qint64 modifiedNs = 0;  // since 1970, UTC

    QDateTime modified() const { return QDateTime::fromMSecsSinceEpoch(modifiedNs / 1000000, Qt::UTC); }
    bool operator==(const LocalFileState& other) const = default;

    // nullopt when the file has no attributes (missing, unreadable folder).
    static std::optional<LocalFileState> of(const QString& path) {
        struct stat st {};
        if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
        LocalFileState state;
        state.size = qint64(st.st_size);
        state.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
        return state;
    }
};
