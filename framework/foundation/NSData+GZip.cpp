#include "NSData+GZip.h"

#include "FoundationLog.h"

#include <QFile>
#include <QtDebug>

#include <zlib.h>

#include <cstring>

#include <sys/mman.h>

namespace {

constexpr qint64 kFourGiB = qint64(1) << 32;
constexpr int kChunk = 1024;
// The most deflate or inflate is given at once: their counters are 32-bit.
constexpr qint64 kMaxStep = qint64(1) << 30;
// Results beyond this size get memory of their own from the allocator, fresh
// from the kernel on every call; see adviseHugePages.
constexpr qint64 kLargeResult = qint64(32) << 20;

// A large result is written into memory that the kernel hands out a page at a
// time on first touch, one fault per 4 KiB; on a busy machine that costs as
// much as compressing. Asking for huge pages there makes it 512 times fewer.
// The advice splits the allocator's mapping, which then cannot be moved by
// realloc: growTo never resizes an advised buffer in place.
void adviseHugePages(QByteArray& buffer) {
#ifdef MADV_HUGEPAGE
    if (buffer.size() <= kLargeResult) return;
    constexpr quintptr kHuge = quintptr(2) << 20;
    const auto start = reinterpret_cast<quintptr>(buffer.data());
    const quintptr begin = (start + kHuge - 1) & ~(kHuge - 1);
    const quintptr end = (start + quintptr(buffer.size())) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(buffer);
#endif
}

// Grows the result being written to, keeping its first `kept` bytes. A large
// one moves into a new buffer advised for huge pages before it is written.
void growTo(QByteArray& out, qint64 kept, qint64 size) {
    if (size <= kLargeResult) {
        if (out.isNull()) {
            out = QByteArray(qsizetype(size), Qt::Uninitialized);
        } else {
            out.resize(qsizetype(size));
        }
        return;
    }
    QByteArray bigger(qsizetype(size), Qt::Uninitialized);
    adviseHugePages(bigger);
    if (kept > 0) std::memcpy(bigger.data(), out.constData(), size_t(kept));
    out.swap(bigger);
}

// Hands back what a result buffer holds beyond its bytes when that is a lot.
// A large buffer is its own mapping whose untouched pages cost nothing, so it
// is only copied when its result is small enough to fit in part of one huge
// page; copying a large result would fault in as many fresh pages again.
void trimResult(QByteArray& out, qint64 produced) {
    out.truncate(qsizetype(produced));
    const qint64 spare = out.capacity() - out.size();
    const bool cheapToCopy = out.capacity() <= kLargeResult || out.size() <= (qint64(1) << 20);
    if (cheapToCopy && spare > out.size() / 2 && spare > 64 * 1024) out.squeeze();
}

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
    // inflating whatever it claims. inflate writes straight into the result,
    // which starts at four times the input and doubles when full, up to the
    // cap; once it holds the cap, one byte more is asked for on the side, and
    // getting it fails the stream.
    const qint64 cap = inflateCap(data.size(), maxLength);
    QByteArray out;
    growTo(out, 0, qMin(cap, qMax<qint64>(kChunk, qMin<qint64>(qint64(data.size()) * 4, qint64(64) << 20))));
    qint64 produced = 0;
    do {
        if (produced == out.size() && produced < cap) growTo(out, produced, qMin(produced * 2, cap));
        const bool atCap = produced == out.size();
        unsigned char beyond = 0;
        const qint64 room = atCap ? 1 : qMin<qint64>(out.size() - produced, kMaxStep);
        strm.next_out = atCap ? &beyond : reinterpret_cast<Bytef*>(out.data() + produced);
        strm.avail_out = uInt(room);
        status = inflate(&strm, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            // Z_BUF_ERROR here means the input ended before the stream did.
            qCWarning(lcFoundation, "%s: inflate() failed with error %i", kMethod, status);
            inflateEnd(&strm);
            return QByteArray();
        }
        const qint64 made = room - qint64(strm.avail_out);
        if (atCap && made > 0) {
            qCWarning(lcFoundation, "%s: the stream inflates beyond %lld bytes", kMethod, static_cast<long long>(cap));
            inflateEnd(&strm);
            return QByteArray();
        }
        if (!atCap) produced += made;
    } while (status != Z_STREAM_END);
    inflateEnd(&strm);
    trimResult(out, produced);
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
    // deflate writes straight into the result; its bytes do not depend on
    // how its output space is cut. The result is sized by deflateBound, which
    // no stream exceeds (it would double), so it is never moved while being
    // written; a short result is given a buffer of its own size at the end.
    const qint64 bound = qint64(deflateBound(&strm, uLong(data.size())));
    QByteArray out;
    growTo(out, 0, bound);
    qint64 produced = 0;
    do {
        if (produced == out.size()) growTo(out, produced, produced * 2);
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
    trimResult(out, produced);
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
