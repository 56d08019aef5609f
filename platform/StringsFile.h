#pragma once
// Reader of old-style string tables ("key" = "value"; pairs), the form the
// program's localised texts are kept in. Also accepts a property-list file
// whose top level is a dictionary of strings.
#include <QByteArray>
#include <QMap>
#include <QString>

namespace vlm {

class StringsFile {
public:
    // Parses the bytes; UTF-8, or UTF-16 with a byte-order mark. Returns false
    // (and leaves 'out' as far as it got) when the text is malformed.
    static bool parse(const QByteArray& bytes, QMap<QString, QString>& out, QString* error = nullptr);
    // Reads and parses a file; false when it is missing or malformed.
    static bool read(const QString& path, QMap<QString, QString>& out, QString* error = nullptr);
};

}  // namespace vlm
