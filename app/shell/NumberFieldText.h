#pragma once
// How a number field (CINumberField) rewrites its text when editing ends, by
// the field's type. Reading and writing are locale-free: a number is read as
// leading white space, an optional sign, digits, and (for "double" and
// "money") one "." and more digits; whatever follows is dropped, and a text
// without such a number reads as 0.
//
//   "integer"  the integer read ("42abc" -> "42", "3.7" -> "3"), held to the
//              64-bit range
//   "double"   the number read, in its shortest exact form ("2.50" -> "2.5")
//   "money"    every "$" removed, the number read as a 32-bit float, written
//              "$%.02f" ("12.5" -> "$12.50", "$1,5" -> "$1.00")
#include <QString>

// The field's new text; null for any other type (the text stays).
QString normalizedNumberFieldText(const QString& type, const QString& text);
// Whether a typed text may stand in an integer-only field: empty, or only
// the digits 0 to 9.
bool isOnlyIntegerText(const QString& text);
