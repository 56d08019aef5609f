#pragma once
// Base64 with the framework's own tables (class methods only). Unlike the
// strict decoder of NSData+Encryption.h, decode() maps a character outside
// the alphabet to 0 instead of refusing the text.
#include <QByteArray>
#include <QString>

class Base64 {
public:
    // Standard alphabet, "=" padding, no line breaks: 4 characters per started
    // group of 3 bytes. A null pointer gives a null string.
    static QString encode(const void* bytes, qsizetype length);
    static QString encode(const QByteArray& data);
    // Null for a null pointer or a length that is not a multiple of 4; else
    // (3 * length - 3 * trailing "=") / 4 bytes.
    static QByteArray decode(const char* characters, qsizetype length);
    static QByteArray decode(const QString& string);

    static const char encodingTable[65];
    // Position of each alphabet character; 64 for NUL; 0 for everything else.
    static const unsigned char* decodingTable();

    Base64() = delete;
};
