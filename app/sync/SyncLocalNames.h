#pragma once
// The parent folder and the name of a local path as the sync walks and the
// recorded-changes run take them apart ("/" for an item of the root), and
// the walks' comparison of paths and names without regard to letter case.
#include <QString>

namespace foldersync {

inline QString localParent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

inline QString localName(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// Equal without regard to letter case. Most paths a walk compares are equal
// letter for letter, which is answered first: the comparison without case
// folds every letter.
inline bool sameNoCase(const QString& a, const QString& b) { return a == b || a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace foldersync
