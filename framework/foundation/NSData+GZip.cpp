#include "NSData+GZip.h"

#include "FoundationLog.h"

#include <QFile>
#include <QtDebug>

#include <zlib.h>

#include <cstring>

namespace {

constexpr qint64 kFourGiB = qint64(1) << 32;
constexpr int kChunk = 1024;
// The most deflate is given at once: its counters are 32-bit.
constexpr qint64 kMaxStep = qint64(1) << 30;

// The most that compressed data of this size may inflate to under the caps.
qint64 inflateCap(qint64 compressed, qint64 maxLength) {
    return qMin(qMin(maxLength, kMaxZlibLength), compressed * kMaxZlibRatio + 64);
}

QByteArray inflateGzipStream(const QByteArray& data, qint64 maxLength) {
    static const char* const kMethod = "-[NSData(GZip) decompressGZip]";
    z_stream strm;
    std::memset(&strm, 0, sizeof strm);
    strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    strm.avail_in = uInt(data.size());
    int status = inflateInit2(&strm, 31);
    if (status != Z_OK) {
        qCWarning(lcFoundation, "%s: inflateInit2() failed with error %i", kMethod, status);
        return QByteArray();
    }
    // The stream's size comes from the peer: stop at the cap instead of
    // inflating whatever it claims.
    const qint64 cap = inflateCap(data.size(), maxLength);
    QByteArray out;
    out.reserve(qsizetype(qMin<qint64>(qMin<qint64>(qint64(data.size()) * 4, qint64(64) << 20), cap)));
    unsigned char buffer[kChunk];
    do {
        strm.next_out = buffer;
        strm.avail_out = kChunk;
        status = inflate(&strm, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            // Z_BUF_ERROR here means the input ended before the stream did.
            qCWarning(lcFoundation, "%s: inflate() failed with error %i", kMethod, status);
            inflateEnd(&strm);
            return QByteArray();
        }
        const qsizetype produced = kChunk - qsizetype(strm.avail_out);
        if (qint64(out.size()) + produced > cap) {
            qCWarning(lcFoundation, "%s: the stream inflates beyond %lld bytes", kMethod, static_cast<long long>(cap));
            inflateEnd(&strm);
            return QByteArray();
        }
        out.append(reinterpret_cast<const char*>(buffer), produced);
    } while (status != Z_STREAM_END);
    inflateEnd(&strm);
    if (out.isNull()) out = QByteArray("");
    return out;
}

QByteArray inflateLengthPrefixed(const QByteArray& data, qint64 maxLength) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const quint32 length = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    if (length > 0x3FFFFFFF) return QByteArray();
    const qint64 compressed = data.size() - 4;
    // The prefix is whatever the peer says: never allocate more than its
    // compressed bytes can possibly inflate to.
    if (qint64(length) > inflateCap(compressed, maxLength)) return QByteArray();
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    uLongf outLen = length;
    // uncompress refuses a zero-sized buffer; give it a byte to write into.
    Bytef spare = 0;
    Bytef* dest = length ? reinterpret_cast<Bytef*>(out.data()) : &spare;
    if (length == 0) outLen = 1;
    const int status = uncompress(dest, &outLen, p + 4, uLong(compressed));
    if (status != Z_OK) return QByteArray();
    if (length == 0) return outLen == 0 ? QByteArray("") : QByteArray();
    out.truncate(qsizetype(outLen));
    return out;
}

}  // namespace

QByteArray compressGZip(const QByteArray& data) {
    static const char* const kMethod = "-[NSData(GZip) compressGZip]";
    if (data.isEmpty() || qint64(data.size()) >= kFourGiB) return QByteArray();
    z_stream strm;
    std::memset(&strm, 0, sizeof strm);
    int status = deflateInit2(&strm, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) {
        qCWarning(lcFoundation, "%s: deflateInit2() failed with error %i", kMethod, status);
        return QByteArray();
    }
    strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    strm.avail_in = uInt(data.size());
    // deflate writes straight into the result. The result starts at a quarter
    // of the input (text usually ends below that) and doubles when full, up to
    // deflateBound, which no stream exceeds; deflate's bytes do not depend on
    // how its output space is cut.
    const qint64 bound = qint64(deflateBound(&strm, uLong(data.size())));
    QByteArray out(qsizetype(qMin(bound, qMax<qint64>(kChunk, data.size() / 4))), Qt::Uninitialized);
    qint64 produced = 0;
    do {
        if (produced == out.size()) {
            const qint64 doubled = produced * 2;
            out.resize(qsizetype(produced < bound ? qMin(doubled, bound) : doubled));
        }
        const qint64 room = qMin<qint64>(out.size() - produced, kMaxStep);
        strm.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        strm.avail_out = uInt(room);
        status = deflate(&strm, Z_FINISH);
        if (status == Z_STREAM_ERROR) {
            qCWarning(lcFoundation, "%s: deflate() failed with error %i", kMethod, status);
            deflateEnd(&strm);
            return QByteArray();
        }
        produced += room - qint64(strm.avail_out);
    } while (status != Z_STREAM_END);
    deflateEnd(&strm);
    out.truncate(qsizetype(produced));
    // Give back a result buffer that ended up far larger than the stream.
    if (out.capacity() - out.size() > out.size() / 2 && out.capacity() - out.size() > 64 * 1024) out.squeeze();
    return out;
}

QByteArray decompressGZip(const QByteArray& data, qint64 maxLength) {
    if (data.isEmpty() || qint64(data.size()) >= kFourGiB) return QByteArray();
    if (data.size() >= 4 && !isGzippedData(data)) return inflateLengthPrefixed(data, maxLength);
    return inflateGzipStream(data, maxLength);
}

QByteArray decompressGZip(const QByteArray& data) { return decompressGZip(data, kMaxZlibLength); }

bool isGzippedData(const QByteArray& data) {
    return data.size() > 1 && static_cast<unsigned char>(data.at(0)) == 0x1F &&
           static_cast<unsigned char>(data.at(1)) == 0x8B;
}

QByteArray initWithGZipFile(const QString& path) {
    if (path.isEmpty()) return QByteArray();
    gzFile file = gzopen(QFile::encodeName(path).constData(), "rb");
    if (!file) return QByteArray();
    constexpr int kStep = 128 * 1024;
    QByteArray out("");
    for (;;) {
        const qsizetype old = out.size();
        out.resize(old + kStep);
        const int n = gzread(file, out.data() + old, kStep);
        if (n < 0) {
            gzclose(file);
            return QByteArray();
        }
        out.resize(old + n);
        if (n < kStep) break;
    }
    // A damaged or cut stream ends the reads early; gzclose reports it.
    if (gzclose(file) != Z_OK) return QByteArray();
    return out;
}

bool writeToGZipFile(const QByteArray& data, const QString& path) {
    if (data.isNull() || path.isEmpty()) return false;
    const QByteArray name = QFile::encodeName(path);
    gzFile file = gzopen(name.constData(), "wb9f");
    if (!file) return false;
    qint64 written = 0;
    const qint64 total = data.size();
    while (written < total) {
        const unsigned step = unsigned(qMin<qint64>(total - written, qint64(1) << 30));
        const int n = gzwrite(file, data.constData() + written, step);
        if (n <= 0) break;
        written += n;
    }
    const bool closed = gzclose(file) == Z_OK;
    if (written < total || !closed) {
        QFile::remove(path);
        return false;
    }
    return true;
}
