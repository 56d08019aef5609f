// The ordered writer of ranged downloads alone against dd: 1 GiB of 256 KiB
// pieces read from a source file and handed to the writer out of order,
// against `dd bs=256k` copying the same file. Ratio = ours / dd (speed).
//
// The pieces arrive as range blocks deliver them: shuffled within windows of
// 16 MiB (two ranges of 8 MiB in flight, the pool's default) and of 64 MiB
// (seven or eight such ranges, its most), so the writer buffers and waits for
// the next piece all the time; its bound (500 MiB) is never reached. Each piece is read into a buffer of the piece pool
// with pread (as dd reads), moved into the writer without a copy, written with pwrite and its buffer given back to the
// pool. Both sides write to a file of their own on tmpfs (/dev/shm when there is one, else --dir), so the disk's
// write-back does not blur the comparison.
//
//   bench_writer [--rounds N] [--seconds S] [--quick] [--dir FOLDER] [--window PIECES (both by default)]
#include "BenchSupport.h"

#include <PieceBufferPool.h>
#include <WriteFileForDownload.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <random>

using namespace vlmbench;

namespace {

constexpr qint64 kPiece = 262144;
constexpr qint64 kTotal = qint64(1) << 30;
constexpr qint64 kPieces = kTotal / kPiece;

bool makeSource(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    std::mt19937_64 gen(42);
    QByteArray chunk(4 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < kTotal; done += chunk.size()) {
        auto* words = reinterpret_cast<quint64*>(chunk.data());
        for (qsizetype i = 0; i < chunk.size() / 8; ++i) words[i] = gen();
        if (f.write(chunk) != chunk.size()) return false;
    }
    return true;
}

// The order pieces come in: shuffled within consecutive windows.
std::vector<qint64> arrivalOrder(qint64 window) {
    std::vector<qint64> order(static_cast<size_t>(kPieces));
    for (qint64 i = 0; i < kPieces; ++i) order[size_t(i)] = i;
    std::mt19937 gen(7);
    for (qint64 at = 0; at < kPieces; at += window)
        std::shuffle(order.begin() + at, order.begin() + std::min(kPieces, at + window), gen);
    return order;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parseOptions(argc, argv);
    QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    std::vector<qint64> windows = {64, 256};
    for (int i = 0; i + 1 < options.rest.size(); ++i) {
        if (options.rest[i] == QLatin1String("--dir")) base = options.rest[i + 1];
        if (options.rest[i] == QLatin1String("--window"))
            windows = {std::max<qint64>(1, options.rest[i + 1].toLongLong())};
    }
    QTemporaryDir dir(base + QStringLiteral("/bench_writer-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "no folder for the files in %s\n", qPrintable(base));
        return 1;
    }
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    const QString ours = dir.filePath(QStringLiteral("ours.bin"));
    const QString tool = dir.filePath(QStringLiteral("dd.bin"));
    if (!makeSource(source)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    const int sourceFd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (sourceFd < 0) return 1;

    printHeader(qPrintable(QStringLiteral("bench_writer: the ordered writer, 1 GiB in 256 KiB pieces shuffled in "
                                          "windows, against dd bs=256k, in %1")
                               .arg(dir.path())),
                options);
    std::vector<qint64> order;

    const Side writer = [&]() -> Sample {
        QFile::remove(ours + QStringLiteral(".part"));
        WriteFileForDownload w;
        w.setCurrentLocalPath(ours);
        w.setCurrentOffset(0);
        if (!w.startWriteThread()) return {-1, {}};
        for (qint64 index : order) {
            QByteArray piece = PieceBufferPool::take();
            piece.resize(kPiece);
            if (::pread(sourceFd, piece.data(), size_t(kPiece), off_t(index * kPiece)) != kPiece) return {-1, {}};
            if (!w.insertWriteData(index * kPiece, std::move(piece), kPiece, 1001 + index / 32)) return {-1, {}};
        }
        w.waitingThreadFinished();
        if (w.getCurrentOffset() != kTotal) return {-1, {}};
        return {double(kTotal), {}};
    };
    const Side dd = [&]() -> Sample {
        QFile::remove(tool);
        const double seconds = timeCommand(QStringLiteral("dd if='%1' of='%2' bs=256k status=none").arg(source, tool));
        if (seconds < 0) return {-1, {}};
        return {double(kTotal), seconds};
    };

    bool failed = false;
    for (const qint64 window : windows) {
        order = arrivalOrder(window);
        // Same bytes on both sides.
        writer();
        dd();
        if (timeCommand(
                QStringLiteral("cmp '%1' '%2' && cmp '%1' '%3'").arg(source, ours + QStringLiteral(".part"), tool)) <
            0) {
            std::fprintf(stderr, "the copies differ from the source\n");
            return 1;
        }
        const Comparison c = compare(options, writer, dd);
        const QByteArray what = QStringLiteral("writer, windows of %1 MiB / dd bs=256k").arg(window / 4).toUtf8();
        printComparison(what.constData(), c, Reading::Speed, 1.0 / (1 << 20), "MiB/s");
        failed = failed || c.failed;
    }
    printFooter();
    ::close(sourceFd);
    return failed ? 1 : 0;
}
