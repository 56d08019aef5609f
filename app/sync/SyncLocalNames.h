#pragma once
// The parent folder and the name of a local path as the sync walks and the
// recorded-changes run take them apart ("/" for an item of the root).
#include <QString>

namespace foldersync {

inline QString localParent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

inline QString localName(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

}  // namespace foldersync
