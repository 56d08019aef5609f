#pragma once
// A list shared between threads, with bounds-checked access under the list's
// own lock.
#include "NSArray+IndexHelper.h"

#include <QList>
#include <mutex>
#include <optional>

template <typename T>
class SafeMutableArray {
public:
    std::optional<T> safeObjectAtIndex(qsizetype index) const {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        return ::safeObjectAtIndex(m_items, index);
    }
    // Removes the element at the index; nothing when out of range.
    void safeRemoveObjectAtIndex(qsizetype index) {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        if (index >= 0 && index < m_items.size()) m_items.removeAt(index);
    }
    void append(const T& item) {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        m_items.append(item);
    }
    qsizetype count() const {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        return m_items.size();
    }
    QList<T> snapshot() const {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        return m_items;
    }

private:
    mutable std::recursive_mutex m_mutex;
    QList<T> m_items;
};
