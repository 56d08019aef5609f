#pragma once
// Compression of upload parts and batches: one gzip stream per buffer, made
// by zlib's deflate with method 8, window bits 31 (gzip header and trailer),
// memory level 8 and the default strategy. The level is given as a fraction:
// 1.0 is level 9, 0.5 level 5 (rounded to the nearest whole level), a
// negative one zlib's default. (The foundation's compressGZip of replies and
// files is a separate routine with its own limits.)
#include <QByteArray>

// Level 1.0 (level 9).
QByteArray gzippedData(const QByteArray& data);
// Null for empty data or a zlib failure.
QByteArray gzippedDataWithCompressionLevel(const QByteArray& data, float level);
// The same for a span of bytes, written into out, whose buffer is sized once
// by deflateBound for the span (the stream never needs more) and then
// truncated to the stream's length: out keeps its memory for the next call.
// False for an empty span or a zlib failure (out is then empty).
bool gzippedBytesWithCompressionLevel(const char* data, qint64 length, float level, QByteArray& out);
