#include "NSData+Godzippa.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// deflate's and inflate's counters are 32-bit: larger spans go in steps.
constexpr qint64 kMaxStep = qint64(1) << 30;

const char* const kInitFailed = "Failed deflateInit";
const char* const kStreamFailed = "Error deflating payload";

QByteArray failed(ZlibError* error, int status, const char* text) {
    if (error) *error = ZlibError{GodzippaZlibErrorDomain, status, QString::fromLatin1(text)};
    return QByteArray();
}

enum class Direction { Deflate, Inflate };

// Runs the stream over the whole input into a result that starts at
// `firstSize` bytes and doubles whenever it is full; the stream's last status
// (Z_STREAM_END when it ended) and what it made.
int pump(z_stream& strm, Direction direction, const QByteArray& data, qint64 firstSize, QByteArray& out) {
    const qint64 total = data.size();
    qint64 consumed = 0;
    qint64 produced = 0;
    out = QByteArray(qsizetype(std::max<qint64>(firstSize, 64)), Qt::Uninitialized);
    for (;;) {
        if (produced == out.size()) out.resize(qsizetype(produced * 2));
        const qint64 in = std::min(total - consumed, kMaxStep);
        const qint64 room = std::min(qint64(out.size()) - produced, kMaxStep);
        strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData() + consumed));
        strm.avail_in = uInt(in);
        strm.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        strm.avail_out = uInt(room);
        const bool lastInput = consumed + in == total;
        const int status = direction == Direction::Deflate ? deflate(&strm, lastInput ? Z_FINISH : Z_NO_FLUSH)
                                                           : inflate(&strm, Z_NO_FLUSH);
        consumed += in - qint64(strm.avail_in);
        produced += room - qint64(strm.avail_out);
        // There is always room for output, so Z_BUF_ERROR means the input
        // ended before the stream did.
        if (status != Z_OK) {
            out.truncate(qsizetype(produced));
            return status;
        }
    }
}

}  // namespace

QByteArray dataByGZipCompressingWithError(const QByteArray& data, ZlibError* error) {
    return dataByGZipCompressingAtLevel(data, 9, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY, error);
}

QByteArray dataByGZipCompressingAtLevel(const QByteArray& data, int level, int windowSize, int memoryLevel,
                                        int strategy, ZlibError* error) {
    if (error) *error = ZlibError{};
    z_stream strm;
    std::memset(&strm, 0, sizeof strm);
    int status = deflateInit2(&strm, level, Z_DEFLATED, windowSize, memoryLevel, strategy);
    if (status != Z_OK) return failed(error, status, kInitFailed);
    // The bound holds for any settings, so the result is sized once.
    QByteArray out;
    status = pump(strm, Direction::Deflate, data, qint64(deflateBound(&strm, uLong(data.size()))), out);
    deflateEnd(&strm);
    if (status != Z_STREAM_END) return failed(error, status, kStreamFailed);
    return out;
}

QByteArray dataByGZipDecompressingDataWithError(const QByteArray& data, ZlibError* error) {
    return dataByGZipDecompressingDataWithWindowSize(data, MAX_WBITS + 16, error);
}

QByteArray dataByGZipDecompressingDataWithWindowSize(const QByteArray& data, int windowSize, ZlibError* error) {
    if (error) *error = ZlibError{};
    z_stream strm;
    std::memset(&strm, 0, sizeof strm);
    int status = inflateInit2(&strm, windowSize);
    if (status != Z_OK) return failed(error, status, kInitFailed);
    QByteArray out;
    status = pump(strm, Direction::Inflate, data, std::min<qint64>(qint64(data.size()) * 4, qint64(64) << 20), out);
    inflateEnd(&strm);
    if (status != Z_STREAM_END) return failed(error, status, kStreamFailed);
    // The result doubled as it grew: what it holds beyond its bytes goes back.
    if (out.capacity() - out.size() > out.size() / 4 + 4096) out.squeeze();
    // An empty result is data, not nil.
    if (out.isNull()) out = QByteArray("");
    return out;
}
