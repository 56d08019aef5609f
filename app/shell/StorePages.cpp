#include "shell/StorePages.h"

#include <ManageDebugLog.h>

#include <QFile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

namespace StorePages {

namespace {

// The file format's numbers (sqlite.org/fileformat.html).
constexpr qint64 kHeaderSize = 100;
constexpr int kTableLeaf = 0x0D;
constexpr quint32 kWalMagic = 0x377f0682;  // the low bit: checksums of big-endian words
constexpr int kWalHeaderSize = 32;
constexpr int kWalFrameHeaderSize = 24;
// The largest record SQLite writes (SQLITE_MAX_LENGTH as built by default):
// a cell declaring more is no row of a store.
constexpr quint64 kMaxRecord = 1000000000;

quint32 bigEndian32(const uchar* p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }
quint32 bigEndian16(const uchar* p) { return quint32(p[0]) << 8 | p[1]; }

// A varint at p, not reading at or past end; its length, or 0 when it runs
// past the end.
int varint(const uchar* p, const uchar* end, quint64* value) {
    quint64 v = 0;
    for (int i = 0; i < 9; ++i) {
        if (p + i >= end) return 0;
        if (i == 8) {
            *value = (v << 8) | p[i];
            return 9;
        }
        v = (v << 7) | (p[i] & 0x7f);
        if (!(p[i] & 0x80)) {
            *value = v;
            return i + 1;
        }
    }
    return 0;
}

// The write-ahead log's checksum over 8-byte steps, continuing from s.
void walChecksum(bool bigEndianWords, const uchar* data, int size, quint32 s[2]) {
    for (int i = 0; i + 8 <= size; i += 8) {
        quint32 x0, x1;
        if (bigEndianWords) {
            x0 = bigEndian32(data + i);
            x1 = bigEndian32(data + i + 4);
        } else {
            x0 = quint32(data[i]) | quint32(data[i + 1]) << 8 | quint32(data[i + 2]) << 16 | quint32(data[i + 3]) << 24;
            x1 = quint32(data[i + 4]) | quint32(data[i + 5]) << 8 | quint32(data[i + 6]) << 16 |
                 quint32(data[i + 7]) << 24;
        }
        s[0] += x0 + s[1];
        s[1] += x1 + s[0];
    }
}

// The pages of the file, each as its last committed copy in the log.
class Pages {
public:
    bool open(const QString& path) {
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly)) return false;
        readLog(path + QStringLiteral("-wal"));
        const QByteArray first = page(1, /*anySize=*/true);
        if (first.size() < kHeaderSize || !first.startsWith("SQLite format 3")) {
            // A header overwritten: the log's page size, with no bytes
            // reserved, when it has one.
            m_usable = m_pageSize;
            if (m_pageSize == 0) return false;
            countPages();
            return true;
        }
        const auto* h = reinterpret_cast<const uchar*>(first.constData());
        const quint32 size = bigEndian16(h + 16) == 1 ? 65536 : bigEndian16(h + 16);
        if (size < 512 || size > 65536 || (size & (size - 1)) != 0) return false;
        if (m_pageSize > 0 && m_pageSize != size) return false;
        m_pageSize = size;
        m_usable = size - h[20];
        m_encoding = bigEndian32(h + 56);
        m_freeTrunk = bigEndian32(h + 32);
        if (m_usable < 480) return false;
        countPages();
        return true;
    }
    quint32 pageSize() const { return m_pageSize; }
    quint32 usable() const { return m_usable; }
    quint32 encoding() const { return m_encoding; }
    quint32 freeTrunk() const { return m_freeTrunk; }
    // The pages the file and the log hold: a page number the log names past
    // the file's end is one page, not every number up to it.
    quint64 held() const { return quint64(m_filePages) + quint64(m_beyondFile.size()); }
    bool holds(quint32 number) const { return number != 0 && (number <= m_filePages || m_logged.contains(number)); }
    // Calls visit(number) on each page held, in order, while it answers true.
    template <typename Visit>
    void forEachPage(Visit visit) const {
        for (quint32 number = 1; number != 0 && number <= m_filePages; ++number)
            if (!visit(number)) return;
        for (const quint32 number : m_beyondFile)
            if (!visit(number)) return;
    }
    // The page, or empty when neither the file nor the log holds it.
    QByteArray page(quint32 number, bool anySize = false) {
        if (number == 0) return {};
        const quint32 size = m_pageSize ? m_pageSize : (anySize ? 65536 : 0);
        if (size == 0) return {};
        if (const auto found = m_logged.constFind(number); found != m_logged.cend()) {
            if (!m_log.seek(*found)) return {};
            return m_log.read(m_pageSize);
        }
        if (!m_file.seek(qint64(number - 1) * size)) return {};
        QByteArray bytes = m_file.read(size);
        if (m_pageSize && bytes.size() != qsizetype(m_pageSize)) return {};
        return bytes;
    }

private:
    // Frames up to the last commit whose salts and checksums hold, as SQLite
    // recovers a log.
    void readLog(const QString& path) {
        m_log.setFileName(path);
        if (!m_log.open(QIODevice::ReadOnly)) return;
        const QByteArray header = m_log.read(kWalHeaderSize);
        if (header.size() != kWalHeaderSize) return;
        const auto* h = reinterpret_cast<const uchar*>(header.constData());
        const quint32 magic = bigEndian32(h);
        if ((magic & ~1u) != kWalMagic) return;
        const bool bigEndianWords = magic & 1;
        const quint32 size = bigEndian32(h + 8);
        if (size < 512 || size > 65536 || (size & (size - 1)) != 0) return;
        quint32 s[2] = {0, 0};
        walChecksum(bigEndianWords, h, 24, s);
        if (s[0] != bigEndian32(h + 24) || s[1] != bigEndian32(h + 28)) return;
        QHash<quint32, qint64> pending;
        for (qint64 at = kWalHeaderSize;; at += kWalFrameHeaderSize + size) {
            if (!m_log.seek(at)) break;
            const QByteArray frame = m_log.read(kWalFrameHeaderSize + size);
            if (frame.size() != qsizetype(kWalFrameHeaderSize + size)) break;
            const auto* f = reinterpret_cast<const uchar*>(frame.constData());
            if (std::memcmp(f + 8, h + 16, 8) != 0) break;  // another generation's salts
            walChecksum(bigEndianWords, f, 8, s);
            walChecksum(bigEndianWords, f + kWalFrameHeaderSize, int(size), s);
            if (s[0] != bigEndian32(f + 16) || s[1] != bigEndian32(f + 20)) break;
            const quint32 number = bigEndian32(f);
            if (number == 0) break;
            pending.insert(number, at + kWalFrameHeaderSize);
            if (bigEndian32(f + 4) != 0) {  // a commit: what came before it holds
                for (auto it = pending.cbegin(); it != pending.cend(); ++it) m_logged.insert(it.key(), it.value());
                pending.clear();
                m_pageSize = size;
            }
        }
    }

    void countPages() {
        m_filePages = quint32(qMin<qint64>(m_file.size() / m_pageSize, std::numeric_limits<quint32>::max()));
        m_beyondFile.clear();
        for (auto it = m_logged.cbegin(); it != m_logged.cend(); ++it)
            if (it.key() > m_filePages) m_beyondFile << it.key();
        std::sort(m_beyondFile.begin(), m_beyondFile.end());
    }

    QFile m_file;
    QFile m_log;
    QHash<quint32, qint64> m_logged;  // page number -> offset of its last committed copy in the log
    quint32 m_filePages = 0;          // whole pages in the file itself
    QList<quint32> m_beyondFile;      // the log's pages past them, by number
    quint32 m_pageSize = 0;
    quint32 m_usable = 0;
    quint32 m_encoding = 1;
    quint32 m_freeTrunk = 0;
};

// The free list's pages, trunks and leaves, as far as it can be followed.
QSet<quint32> freePages(Pages& pages) {
    QSet<quint32> free;
    for (quint32 trunk = pages.freeTrunk(); pages.holds(trunk) && !free.contains(trunk);) {
        free.insert(trunk);
        const QByteArray bytes = pages.page(trunk);
        if (bytes.size() < 8) break;
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
        const quint32 leaves = bigEndian32(p + 4);
        for (quint32 i = 0; i < leaves && 8 + 4 * (i + 1) <= quint32(bytes.size()); ++i)
            free.insert(bigEndian32(p + 8 + 4 * i));
        trunk = bigEndian32(p);
    }
    return free;
}

QString textOf(const uchar* p, quint64 size, quint32 encoding) {
    const auto* c = reinterpret_cast<const char*>(p);
    if (encoding == 2) return QString::fromUtf16(reinterpret_cast<const char16_t*>(c), qsizetype(size / 2));
    if (encoding == 3) {
        QString out;
        for (quint64 i = 0; i + 1 < size; i += 2) out += QChar(char16_t(p[i] << 8 | p[i + 1]));
        return out;
    }
    return QString::fromUtf8(c, qsizetype(size));
}

// The values of one record, or nothing when it does not parse or has more
// columns than asked for.
std::optional<QVariantList> decodeRecord(const QByteArray& payload, int columnCount, quint32 encoding) {
    const auto* begin = reinterpret_cast<const uchar*>(payload.constData());
    const uchar* end = begin + payload.size();
    quint64 headerSize = 0;
    int n = varint(begin, end, &headerSize);
    if (n == 0 || headerSize < quint64(n) || headerSize > quint64(payload.size())) return std::nullopt;
    QList<quint64> types;
    for (const uchar* p = begin + n; p < begin + headerSize;) {
        quint64 type = 0;
        const int used = varint(p, begin + headerSize, &type);
        if (used == 0 || type == 10 || type == 11 || types.size() == columnCount) return std::nullopt;
        types << type;
        p += used;
    }
    if (types.isEmpty()) return std::nullopt;
    QVariantList values;
    const uchar* p = begin + headerSize;
    for (const quint64 type : types) {
        static const int kIntegerSizes[] = {0, 1, 2, 3, 4, 6, 8};
        if (type == 0) {
            values << QVariant();
        } else if (type <= 6) {
            const int size = kIntegerSizes[type];
            if (p + size > end) return std::nullopt;
            qint64 v = (p[0] & 0x80) ? -1 : 0;
            for (int i = 0; i < size; ++i) v = qint64(quint64(v) << 8 | p[i]);
            values << QVariant(qlonglong(v));
            p += size;
        } else if (type == 7) {
            if (p + 8 > end) return std::nullopt;
            quint64 bits = 0;
            for (int i = 0; i < 8; ++i) bits = bits << 8 | p[i];
            double v;
            std::memcpy(&v, &bits, sizeof v);
            values << QVariant(v);
            p += 8;
        } else if (type == 8 || type == 9) {
            values << QVariant(qlonglong(type - 8));
        } else {
            const quint64 size = (type - 12) / 2;
            if (size > quint64(end - p)) return std::nullopt;
            if (type % 2 == 0)
                values << QVariant(QByteArray(reinterpret_cast<const char*>(p), qsizetype(size)));
            else
                values << QVariant(textOf(p, size, encoding));
            p += size;
        }
    }
    while (values.size() < columnCount) values << QVariant();
    return values;
}

// What one read may cost. Overflow pages read in all: in a sound file each
// page is on one cell's chain at most; a stale copy's chain may cross pages
// taken since, so twice the pages held is allowed: past that the chains are
// hostile (each cell naming the same long chain). Payload bytes decoded in
// all: a sound file's records hold fewer bytes than its pages, and what
// they decode to is kept, so 32 times the bytes held is plenty for any file
// and bounds the memory a hostile one takes. Past either the reader gives
// up with what it found.
class ReadBudget {
public:
    explicit ReadBudget(const Pages& pages)
        : m_overflowPages(2 * pages.held()), m_payloadBytes(32 * pages.held() * pages.pageSize()) {}
    bool spendOverflowPage() {
        if (m_overflowPages == 0) return false;
        --m_overflowPages;
        return true;
    }
    bool spendPayload(quint64 bytes) {
        if (bytes > m_payloadBytes) {
            m_payloadBytes = 0;
            return false;
        }
        m_payloadBytes -= bytes;
        return true;
    }
    // Why the read ends, or null while it goes on.
    const char* spent() const {
        if (m_overflowPages == 0) return "overflow chains through every page held twice";
        if (m_payloadBytes == 0) return "records of 32 times the bytes held";
        return nullptr;
    }

private:
    quint64 m_overflowPages;
    quint64 m_payloadBytes;
};

// The part of a payload of this size that its cell keeps on a table leaf
// (the rest is on overflow pages).
quint64 localPart(quint32 usable, quint64 size) {
    const quint64 maxLocal = usable - 35;
    if (size <= maxLocal) return size;
    const quint64 minLocal = (quint64(usable - 12) * 32 / 255) - 23;
    const quint64 k = minLocal + (size - minLocal) % (usable - 4);
    return k <= maxLocal ? k : minLocal;
}

// A cell's whole payload: its part on the leaf, then its overflow pages.
// Nothing when the size is no record's or more than the pages hold, or the
// chain leaves the pages held, comes back to a page it passed, or ends
// short.
std::optional<QByteArray> payloadOf(Pages& pages, ReadBudget& budget, const uchar* cell, const uchar* pageEnd,
                                    quint64 size) {
    const quint32 usable = pages.usable();
    if (size > kMaxRecord) return std::nullopt;
    const quint64 local = localPart(usable, size);
    if (cell + local > pageEnd) return std::nullopt;
    QByteArray payload(reinterpret_cast<const char*>(cell), qsizetype(local));
    if (local == size) return payload;
    if (cell + local + 4 > pageEnd) return std::nullopt;
    const quint64 chain = (size - local + usable - 5) / (usable - 4);
    if (chain > pages.held()) return std::nullopt;
    quint32 next = bigEndian32(cell + local);
    QSet<quint32> passed;
    while (quint64(payload.size()) < size) {
        if (!pages.holds(next) || passed.contains(next) || !budget.spendOverflowPage()) return std::nullopt;
        passed.insert(next);
        const QByteArray overflow = pages.page(next);
        if (overflow.size() < 4) return std::nullopt;
        const auto* o = reinterpret_cast<const uchar*>(overflow.constData());
        const quint64 take = qMin<quint64>(size - quint64(payload.size()), usable - 4);
        payload.append(reinterpret_cast<const char*>(o + 4), qsizetype(take));
        next = bigEndian32(o);
    }
    return payload;
}

// Where the cells of a table leaf start, in its pointers' order, 0 for a
// pointer to no cell (outside the cell area, or bytes that do not parse as a
// cell: read no further). Nothing when two cells share a byte (a pointer
// repeated, or cells overlapping): SQLite never writes such a page and
// refuses it as damaged, and read as it stands one cell's record would be
// decoded and kept once for every pointer to it.
std::optional<QList<quint32>> cellsOf(const uchar* page, quint32 header, quint32 cells, quint32 usable) {
    const uchar* end = page + usable;
    const quint32 contentStart = header + 8 + 2 * cells;
    QList<quint32> starts(cells, 0);
    QList<QPair<quint32, quint32>> extents;  // start, end of each cell
    extents.reserve(cells);
    for (quint32 i = 0; i < cells; ++i) {
        const quint32 offset = bigEndian16(page + header + 8 + 2 * i);
        if (offset < contentStart || offset >= usable) continue;
        quint64 size = 0;
        quint64 rowid = 0;
        const int a = varint(page + offset, end, &size);
        if (a == 0) continue;
        const int b = varint(page + offset + a, end, &rowid);
        if (b == 0) continue;
        const quint64 local = localPart(usable, size);
        // A cell takes 4 bytes at least, as SQLite counts it.
        const quint64 length = qMax<quint64>(4, quint64(a + b) + local + (local < size ? 4 : 0));
        if (length > usable - offset) continue;
        starts[i] = offset;
        extents.append({offset, quint32(offset + length)});
    }
    std::sort(extents.begin(), extents.end());
    for (qsizetype i = 1; i < extents.size(); ++i)
        if (extents[i].first < extents[i - 1].second) return std::nullopt;
    return starts;
}

}  // namespace

QHash<qint64, QList<QVariantList>> recordsOf(const QString& path, const QSet<qint64>& rowids, int columnCount) {
    QHash<qint64, QList<QVariantList>> found;
    if (rowids.isEmpty() || columnCount < 1) return found;
    // Whatever the bytes claim, the reader answers: memory it cannot get
    // ends the read like damage does, with nothing found.
    try {
        Pages pages;
        if (!pages.open(path) || pages.pageSize() == 0) return found;
        const QSet<quint32> free = freePages(pages);
        ReadBudget budget(pages);
        pages.forEachPage([&](quint32 number) {
            if (const char* why = budget.spent()) {
                ManageDebugLog::shareManageDebugLog().AddLog(
                    QStringLiteral("StorePages: %1: %2, read no further").arg(path, QLatin1String(why)));
                return false;
            }
            if (free.contains(number)) return true;
            const QByteArray bytes = pages.page(number);
            if (bytes.isEmpty()) return true;
            const auto* page = reinterpret_cast<const uchar*>(bytes.constData());
            const uchar* end = page + pages.usable();
            const quint32 header = number == 1 ? kHeaderSize : 0;
            if (page[header] != kTableLeaf) return true;
            const quint32 cells = bigEndian16(page + header + 3);
            if (header + 8 + 2 * cells > pages.usable()) return true;
            const std::optional<QList<quint32>> starts = cellsOf(page, header, cells, pages.usable());
            if (!starts) return true;
            for (const quint32 offset : *starts) {
                if (offset == 0) continue;
                const uchar* cell = page + offset;
                quint64 size = 0;
                quint64 rowid = 0;
                const int a = varint(cell, end, &size);
                const int b = varint(cell + a, end, &rowid);
                if (!rowids.contains(qint64(rowid))) continue;
                const std::optional<QByteArray> payload = payloadOf(pages, budget, cell + a + b, end, size);
                if (!payload || !budget.spendPayload(quint64(payload->size()))) continue;
                if (std::optional<QVariantList> values = decodeRecord(*payload, columnCount, pages.encoding()))
                    found[qint64(rowid)] << *values;
            }
            return true;
        });
    } catch (const std::bad_alloc&) {
        ManageDebugLog::shareManageDebugLog().AddLog(
            QStringLiteral("StorePages: %1: out of memory, nothing read").arg(path));
        found.clear();
    }
    return found;
}

}  // namespace StorePages
