#include "NSData+GZIP.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// deflate's counters are 32-bit: larger inputs go in steps of this size.
constexpr qint64 kMaxStep = qint64(1) << 30;

int zlibLevel(float level) {
    if (level < 0) return Z_DEFAULT_COMPRESSION;
    const int whole = int(std::lround(double(level) * 9.0));
    return whole > 9 ? 9 : whole;
}

// The deflate stream of the calling thread, kept between calls and reset
// for each buffer: deflateReset is deflateEnd and deflateInit2 with the same
// parameters (the same bytes come out) without giving back and taking again
// the stream's state (about 256 KiB at level 9), which cost page faults for
// every part a compressor thread took.
class KeptStream {
public:
    ~KeptStream() { end(); }
    // The stream, ready for a new buffer at `level`; null when zlib fails.
    z_stream* begin(int level) {
        if (m_ready && m_level == level && deflateReset(&m_strm) == Z_OK) return &m_strm;
        end();
        std::memset(&m_strm, 0, sizeof m_strm);
        if (deflateInit2(&m_strm, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
        m_level = level;
        m_ready = true;
        return &m_strm;
    }

private:
    void end() {
        if (m_ready) deflateEnd(&m_strm);
        m_ready = false;
    }
    z_stream m_strm{};
    int m_level = 0;
    bool m_ready = false;
};

}  // namespace

bool gzippedBytesWithCompressionLevel(const char* data, qint64 length, float level, QByteArray& out) {
    out.resize(0);
    if (!data || length <= 0) return false;
    thread_local KeptStream kept;
    z_stream* stream = kept.begin(zlibLevel(level));
    if (!stream) return false;
    z_stream& strm = *stream;
    // The bound of the whole input, so that the output never moves while
    // deflate writes into it (the bytes do not depend on how the output
    // space is cut).
    const qint64 bound = qint64(deflateBound(&strm, uLong(length)));
    out.resize(qsizetype(bound));
    qint64 consumed = 0, produced = 0;
    int status = Z_OK;
    do {
        const qint64 in = std::min(length - consumed, kMaxStep);
        strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + consumed));
        strm.avail_in = uInt(in);
        const qint64 room = std::min(bound - produced, kMaxStep);
        strm.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        strm.avail_out = uInt(room);
        const bool last = consumed + in == length;
        status = deflate(&strm, last ? Z_FINISH : Z_NO_FLUSH);
        consumed += in - qint64(strm.avail_in);
        produced += room - qint64(strm.avail_out);
        if (status == Z_STREAM_ERROR || (status == Z_BUF_ERROR && produced == bound)) break;
    } while (status != Z_STREAM_END);
    if (status != Z_STREAM_END) {
        out.resize(0);
        return false;
    }
    out.truncate(qsizetype(produced));
    return true;
}

QByteArray gzippedDataWithCompressionLevel(const QByteArray& data, float level) {
    QByteArray out;
    if (!gzippedBytesWithCompressionLevel(data.constData(), data.size(), level, out)) return QByteArray();
    return out;
}

QByteArray gzippedData(const QByteArray& data) { return gzippedDataWithCompressionLevel(data, 1.0f); }
