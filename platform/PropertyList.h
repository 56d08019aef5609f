#pragma once
// Property lists (XML and binary) as QVariant trees.
//
// dictionary <-> QVariantMap, array <-> QVariantList, string <-> QString,
// integer <-> qint64 (quint64 above the signed range, both ways), real <->
// double, boolean <-> bool, date <-> QDateTime (UTC), data <-> QByteArray,
// UID (an object reference of keyed archives) <-> vlm::plist::Uid. The XML
// form writes a UID as the dictionary {"CF$UID": integer} and reads that
// dictionary back as a UID.
//
// A damaged file reads as missing (an invalid QVariant), never as a crash:
// a NUL inside a string or key, or nesting deeper than 512 levels, refuses
// the whole file. A string or key holding a NUL has no property-list form.
#include <QByteArray>
#include <QString>
#include <QVariant>

namespace vlm::plist {

// A UID: the number of an object in a keyed archive's "$objects".
struct Uid {
    quint64 value = 0;
    friend bool operator==(const Uid& a, const Uid& b) { return a.value == b.value; }
};

// The UID a value holds; false when it holds none.
bool toUid(const QVariant& value, Uid* out);

enum class Format { Xml, Binary };

// Parses XML or binary property-list bytes; an invalid QVariant on failure
// or for a damaged file.
QVariant fromData(const QByteArray& data);
// Reads and parses a file; an invalid QVariant when it is missing, could not
// be read or is damaged. With readError, that is 0 when the file was read
// (an invalid QVariant then means damage), ENOENT when it is missing, and
// another error number when it could not be read now (never damage).
QVariant readFile(const QString& path, int* readError = nullptr);

// Serialises a tree; an empty array when a value has no property-list form.
QByteArray toData(const QVariant& value, Format format = Format::Xml);
// Writes a file atomically (wholefile::replace) with the given mode; false
// when it was not written whole (the old file then kept), the system's error
// number in *error (EINVAL for a value with no property-list form).
bool writeFile(const QString& path, const QVariant& value, Format format = Format::Xml, unsigned mode = 0644,
               int* error = nullptr);

}  // namespace vlm::plist

Q_DECLARE_METATYPE(vlm::plist::Uid)
