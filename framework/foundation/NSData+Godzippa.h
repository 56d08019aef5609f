#pragma once
// Deflate and inflate in memory with the caller's zlib settings: gzip, zlib
// or raw deflate streams, at any level, window size, memory level and
// strategy. A failure gives null data and, where the caller passes an error,
// fills it in: the domain "com.godzippa.zlib.error", zlib's status as the
// code, and "Failed deflateInit" when zlib refused the settings or "Error
// deflating payload" when the stream failed (inflating reports the same two
// texts). (compressGZip and decompressGZip in NSData+GZip.h are the fixed
// forms the service's replies use, with their own limits.)
//
// Window sizes as zlib takes them: 9 to 15 for a zlib stream, -9 to -15 for
// raw deflate, 16 more (25 to 31) for a gzip stream; inflating also takes 8
// (raw -8), 0 (the zlib header's own size) and 32 more than a zlib size (40
// to 47: gzip or zlib, as the header says). Inflating stops at the end of the
// first stream; what follows it is not read. Input of any size is taken: zlib
// is fed at most 1 GiB at a time.
#include <QByteArray>
#include <QString>

// An error of the category; a default-constructed one is nil (no error).
struct ZlibError {
    QString domain;
    int code = 0;  // zlib's status (Z_STREAM_ERROR, Z_DATA_ERROR, ...)
    QString localizedDescription;
    bool isNull() const { return domain.isNull(); }
};

inline const QString GodzippaZlibErrorDomain = QStringLiteral("com.godzippa.zlib.error");

// A gzip stream made as compressGZip makes it: level 9, window bits 31,
// memory level 8, the default strategy. Empty input gives the stream of
// nothing (never null).
QByteArray dataByGZipCompressingWithError(const QByteArray& data, ZlibError* error);
// The stream deflateInit2 makes with these settings; level -1 is zlib's
// default (6). Null, with the error filled in, when zlib refuses a setting.
QByteArray dataByGZipCompressingAtLevel(const QByteArray& data, int level, int windowSize, int memoryLevel,
                                        int strategy, ZlibError* error);

// The inflated gzip stream (window bits 31, as decompressGZip reads it).
// Empty data when the stream holds nothing; null, with the error filled in,
// for data that is not a whole stream of that kind (damaged, cut short,
// empty, or a stream with a preset dictionary).
QByteArray dataByGZipDecompressingDataWithError(const QByteArray& data, ZlibError* error);
QByteArray dataByGZipDecompressingDataWithWindowSize(const QByteArray& data, int windowSize, ZlibError* error);
