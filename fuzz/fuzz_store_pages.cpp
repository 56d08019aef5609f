// The page reader behind a damaged store's carry-over (StorePages), on a
// file and a write-ahead log beside it of any content: every start of the
// program reads the same damaged file, so a crash or a hang here is one at
// every start.
//
// The first byte picks how many columns are asked for; the next four (little-
// endian) say how much of the rest is the file, what follows is its log
// ("<file>-wal"; none when nothing follows). A file of several pages of any
// size, 64 KiB among them, fits (scripts/fuzz lets this target's inputs
// grow past five such pages).
#include "FuzzHome.h"

#include "shell/StorePages.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

QString s_path;

void writeFile(const QString& path, const char* data, size_t size) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(data, qint64(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_path = vlmfuzz::makeHome() + QStringLiteral("/store.db");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 5;
    if (size < kHead) return 0;
    const int columns = 1 + data[0] % 16;
    const char* rest = reinterpret_cast<const char*>(data) + kHead;
    const size_t restSize = size - kHead;
    const size_t declared = size_t(data[1]) | size_t(data[2]) << 8 | size_t(data[3]) << 16 | size_t(data[4]) << 24;
    const size_t fileSize = qMin<size_t>(restSize, declared);
    writeFile(s_path, rest, fileSize);
    const QString log = s_path + QStringLiteral("-wal");
    if (fileSize < restSize)
        writeFile(log, rest + fileSize, restSize - fileSize);
    else
        QFile::remove(log);
    // The rowids a store's rows have, and the ends of the range.
    QSet<qint64> rowids{-1, 0, std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()};
    for (qint64 rowid = 1; rowid <= 256; ++rowid) rowids.insert(rowid);
    StorePages::recordsOf(s_path, rowids, columns);
    return 0;
}
