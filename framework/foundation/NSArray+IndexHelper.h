#pragma once
// Bounds-checked element access.
#include <QList>
#include <optional>

// The element at the index, or nothing when the index is not below the count.
template <typename T>
std::optional<T> safeObjectAtIndex(const QList<T>& array, qsizetype index) {
    if (index < 0 || index >= array.size()) return std::nullopt;
    return array.at(index);
}
