#pragma once
// Codecs on strings.
#include <QByteArray>
#include <QString>

// The string's ASCII bytes decoded by the strict Base64 decoder
// (decodeBase64 of NSData+Encryption.h); null when the string is null or
// holds a character outside ASCII.
QByteArray decodeBase64(const QString& string);
