// The page reader on a store whose pages were written by a hostile hand: the
// read ends, whatever the cells and the log's frames claim, and carries the
// rows the sound pages hold.
#include "shell/StorePages.h"

#include <TestHome.h>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <functional>
#include <ostream>
#include <string>

namespace {

// Pages of 1 KiB unless a form says otherwise; no bytes reserved: every
// byte of a page usable.
constexpr int kPageSize = 1024;
constexpr int kRows = 40;  // rowids 1..40, each with an overflow page at 1 KiB
constexpr qint64 kHostileRowid = kRows + 1;

QString valueOf(qint64 rowid) { return QStringLiteral("row %1").arg(rowid); }
QByteArray blobOf(qint64 rowid) { return QByteArray(1500, char('a' + rowid % 26)); }

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The sound store: kRows rows, each too long for a 1 KiB leaf, in the file
// itself or (writeAheadLog) in the log beside it, never checkpointed.
void makeStore(const QString& path, bool writeAheadLog, int pageSize) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    ASSERT_TRUE(exec(db, QStringLiteral("PRAGMA page_size = %1").arg(pageSize).toUtf8().constData()));
    if (writeAheadLog) {
        ASSERT_TRUE(exec(db, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0"));
    }
    ASSERT_TRUE(exec(db, "create table t (v text, b blob)"));
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "insert into t (rowid, v, b) values (?, ?, ?)", -1, &insert, nullptr), SQLITE_OK);
    for (qint64 rowid = 1; rowid <= kRows; ++rowid) {
        const QByteArray value = valueOf(rowid).toUtf8();
        const QByteArray blob = blobOf(rowid);
        sqlite3_bind_int64(insert, 1, rowid);
        sqlite3_bind_text(insert, 2, value.constData(), int(value.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 3, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (writeAheadLog) {
        // Copies taken while the log is still open: closing would move its
        // pages into the file.
        ASSERT_TRUE(QFile::copy(path, path + ".copy"));
        ASSERT_TRUE(QFile::copy(path + "-wal", path + ".copy-wal"));
    }
    sqlite3_close(db);
    if (writeAheadLog) {
        for (const char* beside : {"", "-wal", "-shm"}) QFile::remove(path + beside);
        ASSERT_TRUE(QFile::rename(path + ".copy", path));
        ASSERT_TRUE(QFile::rename(path + ".copy-wal", path + "-wal"));
    }
}

QByteArray varint(quint64 v) {
    QByteArray out;
    if (v > 0x00FFFFFFFFFFFFFFull) {
        out = QByteArray(9, '\0');
        out[8] = char(v & 0xFF);
        v >>= 8;
        for (int i = 7; i >= 0; --i, v >>= 7) out[i] = char(0x80 | (v & 0x7F));
        return out;
    }
    do {
        out.prepend(char((v & 0x7F) | (out.isEmpty() ? 0 : 0x80)));
        v >>= 7;
    } while (v);
    return out;
}

QByteArray bigEndian32(quint32 v) {
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}

// The part of a payload of this size kept on its leaf (the file format's
// rule for table leaves).
quint64 localPart(quint64 size, int pageSize = kPageSize) {
    const quint64 usable = quint64(pageSize);
    const quint64 maxLocal = usable - 35;
    if (size <= maxLocal) return size;
    const quint64 minLocal = (usable - 12) * 32 / 255 - 23;
    const quint64 k = minLocal + (size - minLocal) % (usable - 4);
    return k <= maxLocal ? k : minLocal;
}

// A table leaf page of cells, each under the hostile rowid, declaring the
// size and naming the first overflow page; its payload's leaf part zeros.
QByteArray leafPage(int cells, quint64 size, quint32 firstOverflow) {
    QByteArray cell = varint(size) + varint(quint64(kHostileRowid)) + QByteArray(qsizetype(localPart(size)), '\0') +
                      bigEndian32(firstOverflow);
    QByteArray page(kPageSize, '\0');
    page[0] = 0x0D;
    qToBigEndian(quint16(cells), page.data() + 3);
    int at = kPageSize;
    for (int i = 0; i < cells; ++i) {
        at -= int(cell.size());
        EXPECT_GE(at, 8 + 2 * cells);
        page.replace(at, cell.size(), cell);
        qToBigEndian(quint16(at), page.data() + 8 + 2 * i);
    }
    qToBigEndian(quint16(at), page.data() + 5);
    return page;
}

// A table leaf page of the size whose cell pointers all name one cell, at
// the page's end: one record under the hostile rowid, a text of the length
// and a null.
QByteArray pointersToOneCell(int pageSize, int pointers, int textLength) {
    const quint64 textType = 2 * quint64(textLength) + 13;
    const QByteArray types = varint(textType) + varint(0);
    const QByteArray header = varint(quint64(types.size()) + 1) + types;
    const QByteArray record = header + QByteArray(textLength, 'x');
    EXPECT_EQ(localPart(quint64(record.size()), pageSize), quint64(record.size()));  // all of it on the leaf
    const QByteArray cell = varint(quint64(record.size())) + varint(quint64(kHostileRowid)) + record;
    const int at = pageSize - int(cell.size());
    EXPECT_GE(at, 8 + 2 * pointers);
    QByteArray page(pageSize, '\0');
    page[0] = 0x0D;
    qToBigEndian(quint16(pointers), page.data() + 3);
    qToBigEndian(quint16(at), page.data() + 5);
    for (int i = 0; i < pointers; ++i) qToBigEndian(quint16(at), page.data() + 8 + 2 * i);
    page.replace(at, cell.size(), cell);
    return page;
}

QByteArray overflowPage(quint32 next) { return bigEndian32(next) + QByteArray(kPageSize - 4, '\x01'); }

quint32 pagesOf(const QString& path) { return quint32(QFileInfo(path).size() / kPageSize); }

void appendPages(const QString& path, const QByteArray& pages) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(pages), pages.size());
}

// The log's checksum over 8-byte steps, continuing from s.
void walChecksum(bool bigEndianWords, const QByteArray& data, quint32 s[2]) {
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    for (qsizetype i = 0; i + 8 <= data.size(); i += 8) {
        const quint32 x0 = bigEndianWords ? qFromBigEndian<quint32>(p + i) : qFromLittleEndian<quint32>(p + i);
        const quint32 x1 = bigEndianWords ? qFromBigEndian<quint32>(p + i + 4) : qFromLittleEndian<quint32>(p + i + 4);
        s[0] += x0 + s[1];
        s[1] += x1 + s[0];
    }
}

// One committed frame more at the log's end, for the page numbered so,
// its salts and checksum those SQLite would write after the last frame.
void appendLogFrame(const QString& path, quint32 number, const QByteArray& page) {
    const QByteArray log = vlmtest::readFile(path + "-wal");
    const qsizetype frameSize = 24 + kPageSize;
    ASSERT_GT(log.size(), 32 + frameSize);
    ASSERT_EQ((log.size() - 32) % frameSize, 0);
    const auto* header = reinterpret_cast<const uchar*>(log.constData());
    const bool bigEndianWords = qFromBigEndian<quint32>(header) & 1;
    const auto* last = header + log.size() - frameSize;
    quint32 s[2] = {qFromBigEndian<quint32>(last + 16), qFromBigEndian<quint32>(last + 20)};
    const QByteArray start = bigEndian32(number) + bigEndian32(number);  // a commit; the pages after it
    walChecksum(bigEndianWords, start, s);
    walChecksum(bigEndianWords, page, s);
    appendPages(path + "-wal", start + log.mid(16, 8) + bigEndian32(s[0]) + bigEndian32(s[1]) + page);
}

struct HostileForm {
    const char* name;
    bool writeAheadLog;
    std::function<void(const QString&)> damage;
    int pageSize = kPageSize;
};

// A cell whose declared size reaches past its leaf, its chain the pages
// after the leaf: each naming the next, the last naming `last`.
void appendChain(const QString& path, quint64 size, int cells, int chain, quint32 last) {
    const quint32 leaf = pagesOf(path) + 1;
    QByteArray pages = leafPage(cells, size, leaf + 1);
    for (int i = 1; i <= chain; ++i) pages += overflowPage(i == chain ? last : leaf + quint32(i) + 1);
    appendPages(path, pages);
}

const HostileForm kForms[] = {
    {"SizeOf2To62WhoseOverflowPageNamesItself", false,
     [](const QString& path) { appendChain(path, quint64(1) << 62, 1, 1, pagesOf(path) + 2); }},
    {"SizeOver900MBWhoseChainEndsAtItsFirstPage", false,
     [](const QString& path) { appendChain(path, 900000000, 1, 3, pagesOf(path) + 2); }},
    {"ChainComingBackToItsFirstPage", false,
     [](const QString& path) { appendChain(path, 50000, 1, 3, pagesOf(path) + 2); }},
    // Pages held: the store's ~60 and these; every cell's chain is whole.
    {"EveryCellOfManyLeavesNamingOneLongChain", false,
     [](const QString& path) {
         const quint64 size = 300 * (kPageSize - 4) + 200;  // 200 on the leaf, 300 overflow pages
         ASSERT_EQ(localPart(size), 200u);
         const quint32 chainStart = pagesOf(path) + 1;
         QByteArray pages;
         for (quint32 i = 0; i < 300; ++i) pages += overflowPage(i == 299 ? 0 : chainStart + i + 1);
         for (int leaf = 0; leaf < 30; ++leaf) pages += leafPage(4, size, chainStart);
         appendPages(path, pages);
     }},
    {"LogFrameForPage0xFFFFFFF0", true,
     [](const QString& path) { appendLogFrame(path, 0xFFFFFFF0u, QByteArray(kPageSize, '\0')); }},
    {"LogFrameForPage0x00400000", true,
     [](const QString& path) { appendLogFrame(path, 0x00400000u, QByteArray(kPageSize, '\0')); }},
    {"LogFrameForPage0xFFFFFFF0AHostileLeaf", true,
     [](const QString& path) { appendLogFrame(path, 0xFFFFFFF0u, leafPage(1, quint64(1) << 62, 0xFFFFFFF0u)); }},
    // Each pointer read as a cell of its own would keep a 64 KB text for
    // each: a gigabyte from one page.
    {"SixteenThousandPointersToOneCellAt64KiBPages", false,
     [](const QString& path) { appendPages(path, pointersToOneCell(65536, 16000, 32000)); }, 65536},
};

// What the values found take in memory, their texts as Qt holds them.
quint64 decodedBytes(const QHash<qint64, QList<QVariantList>>& found) {
    quint64 bytes = 0;
    for (const QList<QVariantList>& records : found)
        for (const QVariantList& record : records)
            for (const QVariant& value : record) {
                if (value.typeId() == QMetaType::QString)
                    bytes += 2 * quint64(value.toString().size());
                else if (value.typeId() == QMetaType::QByteArray)
                    bytes += quint64(value.toByteArray().size());
                else
                    bytes += 8;
            }
    return bytes;
}

void PrintTo(const HostileForm& form, std::ostream* out) { *out << form.name; }

class StorePagesHostileTest : public ::testing::TestWithParam<HostileForm> {};

}  // namespace

TEST_P(StorePagesHostileTest, TheReadEndsWithEverySoundRowCarried) {
    vlmtest::TestHome home;
    const QString path = home.path() + "/TaskHistory.db";
    ASSERT_NO_FATAL_FAILURE(makeStore(path, GetParam().writeAheadLog, GetParam().pageSize));
    ASSERT_NO_FATAL_FAILURE(GetParam().damage(path));

    QSet<qint64> wanted;
    for (qint64 rowid = 1; rowid <= kHostileRowid; ++rowid) wanted.insert(rowid);
    const QHash<qint64, QList<QVariantList>> found = StorePages::recordsOf(path, wanted, 2);

    EXPECT_FALSE(found.contains(kHostileRowid));
    // What is kept is bounded by the bytes the file and its log hold.
    const quint64 held = quint64(QFileInfo(path).size() + QFileInfo(path + "-wal").size());
    EXPECT_LE(decodedBytes(found), 32 * held);
    for (qint64 rowid = 1; rowid <= kRows; ++rowid) {
        SCOPED_TRACE(rowid);
        ASSERT_EQ(found.value(rowid).size(), 1);
        EXPECT_EQ(found.value(rowid)[0], (QVariantList{valueOf(rowid), blobOf(rowid)}));
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, StorePagesHostileTest, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<HostileForm>& info) { return info.param.name; });
