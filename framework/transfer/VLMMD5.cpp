#include "VLMMD5.h"

#include "ManageUploadMD5.h"
#include "ProgressCallback.h"
#include "TransferLog.h"

#include <QFile>

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

// The transformed block is digested in pieces of this size as soon as it is
// transformed, while it is still in the cache.
constexpr qint64 kDigestPiece = 65536;
static_assert(VLMMD5::kChunk % kDigestPiece == 0 && kDigestPiece % VLMMD5::kBlock == 0);

// Sixteen bytes as one value, so that the transform runs on whole vector
// registers wherever the machine has them.
typedef unsigned char Lane __attribute__((vector_size(16)));
constexpr int kLanes = VLMMD5::kBlock / int(sizeof(Lane));

// What is added to each byte of a block, by position: k + 0x44.
struct AddTable {
    Lane lanes[kLanes];
};

AddTable makeAddTable() {
    AddTable table;
    unsigned char bytes[VLMMD5::kBlock];
    for (int k = 0; k < VLMMD5::kBlock; ++k) bytes[k] = static_cast<unsigned char>(k + VLMMD5::kAddend);
    std::memcpy(table.lanes, bytes, sizeof(bytes));
    return table;
}

const AddTable kAdd = makeAddTable();

// Every block of from[0, n), n a multiple of the block, with the bytes
// changed and the halves exchanged, written to to[0, n) (which may be from).
void transformBlocks(unsigned char* to, const unsigned char* from, size_t n) {
    static_assert(kLanes == 8);
    // Lane i of a block goes to lane i + 4 (modulo 8): the halves change
    // places. Written out lane by lane, the block stays in registers.
    const auto lane = [](const unsigned char* p, int i) {
        Lane v;
        std::memcpy(&v, p + i * sizeof(Lane), sizeof(Lane));
        return v;
    };
    const auto put = [](unsigned char* p, int i, Lane v) { std::memcpy(p + i * sizeof(Lane), &v, sizeof(Lane)); };
    for (size_t at = 0; at < n; at += VLMMD5::kBlock) {
        const unsigned char* in = from + at;
        unsigned char* out = to + at;
        const Lane l0 = lane(in, 0), l1 = lane(in, 1), l2 = lane(in, 2), l3 = lane(in, 3);
        const Lane l4 = lane(in, 4), l5 = lane(in, 5), l6 = lane(in, 6), l7 = lane(in, 7);
        put(out, 0, l4 + kAdd.lanes[4]);
        put(out, 1, l5 + kAdd.lanes[5]);
        put(out, 2, l6 + kAdd.lanes[6]);
        put(out, 3, l7 + kAdd.lanes[7]);
        put(out, 4, l0 + kAdd.lanes[0]);
        put(out, 5, l1 + kAdd.lanes[1]);
        put(out, 6, l2 + kAdd.lanes[2]);
        put(out, 7, l3 + kAdd.lanes[3]);
    }
}

void transformBlocks(unsigned char* p, size_t n) { transformBlocks(p, p, n); }

// Reads up to n bytes at offset; fewer only at the end of the file. -1 on a
// read error.
qint64 readAt(int fd, unsigned char* buffer, qint64 n, qint64 offset) {
    qint64 done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, buffer + done, size_t(n - done), offset + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

struct VLMMD5::Feed::Context {
    DigestContext digest;
    bool ok = false;
};

VLMMD5::Feed::Feed() : m_context(new Context), m_scratch(new unsigned char[kDigestPiece + kBlock]) {
    m_context->ok = m_context->digest.ctx && EVP_DigestInit_ex(m_context->digest.ctx, EVP_md5(), nullptr) == 1;
}

VLMMD5::Feed::~Feed() = default;

void VLMMD5::Feed::add(const char* data, qint64 length) {
    const auto* from = reinterpret_cast<const unsigned char*>(data);
    unsigned char* scratch = m_scratch.get();
    // An unfinished block from before is completed first.
    if (m_held > 0) {
        const qint64 n = std::min(length, kBlock - m_held);
        std::memcpy(scratch + m_held, from, size_t(n));
        from += n;
        length -= n;
        m_held += n;
        if (m_held < kBlock) return;
        transformBlocks(scratch, size_t(kBlock));
        if (m_context->ok) EVP_DigestUpdate(m_context->digest.ctx, scratch, size_t(kBlock));
        m_held = 0;
    }
    // Whole blocks go from the caller's bytes through the transform into the
    // scratch piece by piece: one pass over the bytes before the digest.
    while (length >= kBlock) {
        const qint64 whole = std::min(length, kDigestPiece) / kBlock * kBlock;
        transformBlocks(scratch, from, size_t(whole));
        if (m_context->ok) EVP_DigestUpdate(m_context->digest.ctx, scratch, size_t(whole));
        from += whole;
        length -= whole;
    }
    if (length > 0) {
        std::memcpy(scratch, from, size_t(length));
        m_held = length;
    }
}

QString VLMMD5::Feed::finish() {
    if (!m_context->ok) return QString();
    if (m_held > 0) {
        const quint64 m = ModifyBuffer(m_scratch.get(), quint64(m_held));
        EVP_DigestUpdate(m_context->digest.ctx, m_scratch.get(), m);
        m_held = 0;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLength = 0;
    m_context->ok = false;
    if (EVP_DigestFinal_ex(m_context->digest.ctx, md, &mdLength) != 1) return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(mdLength)).toHex().toUpper()) +
           QLatin1Char('1');
}

quint64 VLMMD5::ModifyBuffer(unsigned char* buffer, quint64 length) {
    if (!buffer || length == 0) return 0;
    const quint64 rounded = (length + kBlock - 1) / kBlock * kBlock;
    if (rounded > length) std::memset(buffer + length, 0, rounded - length);
    transformBlocks(buffer, rounded);
    return rounded;
}

QString VLMMD5::MD5File(const QString& path, const std::shared_ptr<TrueProgressCallback>& progress) {
    if (path.isEmpty()) return QString();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return QString();
    FdCloser closer{fd};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    DigestContext digest;
    if (!digest.ctx || EVP_DigestInit_ex(digest.ctx, EVP_md5(), nullptr) != 1) {
        qCWarning(lcTransfer) << "MD5 not available";
        return QString();
    }
    // One buffer for the whole file (a chunk is a whole number of blocks, so
    // the last block's padding fits only behind a short chunk, which has room).
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kChunk]);
    qint64 offset = 0;
    for (;;) {
        const qint64 n = readAt(fd, buffer.get(), kChunk, offset);
        if (n < 0) return QString();
        if (n == 0) break;
        for (qint64 at = 0; at < n; at += kDigestPiece) {
            const quint64 m = ModifyBuffer(buffer.get() + at, quint64(std::min(kDigestPiece, n - at)));
            EVP_DigestUpdate(digest.ctx, buffer.get() + at, m);
        }
        offset += n;
        if (n < kChunk) break;
        if (progress && progress->bCancelMD5()) return QString();
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLength = 0;
    if (EVP_DigestFinal_ex(digest.ctx, md, &mdLength) != 1) return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(mdLength)).toHex().toUpper()) +
           QLatin1Char('1');
}

bool VLMMD5::CreateFileMD5(const QString& path, quint64 fileSize, const std::shared_ptr<TrueProgressCallback>& progress,
                           ManageUploadMD5& manager) {
    if (path.isEmpty()) return false;
    if (fileSize > kThreadThreshold) {
        manager.setCurrentThread(
            std::thread([path, progress, &manager] { CreateFileMD5Proc(path, progress, manager); }));
        return true;
    }
    CreateFileMD5Proc(path, progress, manager);
    return true;
}

void VLMMD5::CreateFileMD5Proc(const QString& path, const std::shared_ptr<TrueProgressCallback>& progress,
                               ManageUploadMD5& manager) {
    const QString md5 = MD5File(path, progress);
    if (!md5.isEmpty()) manager.setMD5(md5);
}
