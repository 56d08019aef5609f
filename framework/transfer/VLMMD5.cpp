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

// Every block of p[0, n), n a multiple of the block: the bytes changed and
// the halves exchanged, in place.
void transformBlocks(unsigned char* p, size_t n) {
    constexpr int half = kLanes / 2;
    for (size_t at = 0; at < n; at += VLMMD5::kBlock) {
        Lane in[kLanes];
        std::memcpy(in, p + at, sizeof(in));
        Lane out[kLanes];
        for (int i = 0; i < kLanes; ++i) out[(i + half) % kLanes] = in[i] + kAdd.lanes[i];
        std::memcpy(p + at, out, sizeof(out));
    }
}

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
    while (length > 0) {
        const qint64 n = std::min(length, kDigestPiece - m_held);
        std::memcpy(m_scratch.get() + m_held, data, size_t(n));
        data += n;
        length -= n;
        const qint64 filled = m_held + n;
        const qint64 whole = filled / kBlock * kBlock;
        if (whole > 0) {
            transformBlocks(m_scratch.get(), size_t(whole));
            if (m_context->ok) EVP_DigestUpdate(m_context->digest.ctx, m_scratch.get(), size_t(whole));
        }
        m_held = filled - whole;
        if (m_held > 0) std::memmove(m_scratch.get(), m_scratch.get() + whole, size_t(m_held));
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
