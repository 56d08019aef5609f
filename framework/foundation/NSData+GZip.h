#pragma once
// gzip in memory and in files, over zlib. Failures give null / false.
#include <QByteArray>
#include <QString>

// gzip data (level 9, window bits 31, memory level 8, default strategy);
// null for empty input, input of 4 GiB or more, or a zlib error.
QByteArray compressGZip(const QByteArray& data);

// The inflated data, or null. Input that begins with 1F 8B is a gzip stream;
// other input of at least 4 bytes is a big-endian length followed by a zlib
// stream of exactly that many inflated bytes. Both come from the network, so
// what they inflate to is capped the same way: at most maxLength bytes (and
// kMaxZlibLength), and at most kMaxZlibRatio times the compressed size; a
// stream that would inflate beyond gives null, and no more than the cap is
// ever held.
QByteArray decompressGZip(const QByteArray& data, qint64 maxLength);
QByteArray decompressGZip(const QByteArray& data);

// True when the data is longer than 1 byte and begins with 1F 8B.
bool isGzippedData(const QByteArray& data);

// The decompressed contents of a gzip file, or null.
QByteArray initWithGZipFile(const QString& path);
// Writes the data as a gzip file (level 9, filtered strategy); true when every
// byte was written, else the file is removed.
bool writeToGZipFile(const QByteArray& data, const QString& path);

// Limits of inflated data: deflate cannot shrink data by more than about 1032
// to 1, and no reply of the service comes near 256 MiB.
inline constexpr qint64 kMaxZlibRatio = 1032;
inline constexpr qint64 kMaxZlibLength = qint64(256) << 20;
