#pragma once
// GoogleTest prints Qt strings as their text instead of as arrays of
// two-byte objects. Include it in a test file before comparing QStrings.
#include <QSet>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    if (text.isNull())
        *os << "(null)";
    else
        *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '{';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i) *os << ", ";
        PrintTo(list[i], os);
    }
    *os << '}';
}

inline void PrintTo(const QSet<QString>& set, std::ostream* os) {
    QStringList sorted(set.begin(), set.end());
    sorted.sort();
    PrintTo(sorted, os);
}
