#pragma once
// Property lists (XML and binary) as QVariant trees.
//
// dictionary <-> QVariantMap, array <-> QVariantList, string <-> QString,
// integer <-> qint64 (quint64 above the signed range, both ways), real <->
// double, boolean <-> bool, date <-> QDateTime (UTC), data <-> QByteArray.
//
// A damaged file reads as missing (an invalid QVariant), never as a crash:
// a NUL inside a string or key, or nesting deeper than 512 levels, refuses
// the whole file. A string or key holding a NUL has no property-list form.
#include <QByteArray>
#include <QString>
#include <QVariant>

namespace vlm::plist {

enum class Format { Xml, Binary };

// Parses XML or binary property-list bytes; an invalid QVariant on failure
// or for a damaged file.
QVariant fromData(const QByteArray& data);
// Reads and parses a file; an invalid QVariant when it is missing or unreadable.
QVariant readFile(const QString& path);

// Serialises a tree; an empty array when a value has no property-list form.
QByteArray toData(const QVariant& value, Format format = Format::Xml);
// Writes a file atomically (new file, then rename) with the given mode.
bool writeFile(const QString& path, const QVariant& value, Format format = Format::Xml, unsigned mode = 0644);

}  // namespace vlm::plist
