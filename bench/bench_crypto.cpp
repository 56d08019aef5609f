// Throughput of the encrypted-file body cipher and of MD5 against outside tools
// on this machine: `openssl speed -evp aes-128-ecb` (the same AES-128 blocks
// without chaining, 1 MiB at a time) and `md5sum`. The headline is the
// in-place form, which the transfer engine uses on the pieces it owns; the
// copying form follows. Ratios are ours / tool (1.00: as fast as the tool).
// Both sides are timed in CPU time (openssl speed divides by its user CPU
// time; md5sum by the finished child's, its start and reading the file
// included), so that a busy machine does not count against one side.
//
//   bench_crypto [--rounds N] [--seconds S] [--quick]
#include "BenchSupport.h"

#include "EncryManager.h"
#include "NSData+Encryption.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

using namespace vlmbench;

namespace {

constexpr qsizetype kMiB = 1 << 20;

QByteArray randomBytes(qsizetype n, quint32 seed) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
    return b;
}

// openssl's own measure over whole seconds: "+F:<n>:AES-128-ECB:<bytes per s>".
Side opensslSpeed(double seconds) {
    const int whole = std::max(1, int(std::lround(seconds)));
    return [whole]() -> Sample {
        QByteArray out;
        if (timeCommand(
                QStringLiteral("openssl speed -evp aes-128-ecb -bytes 1048576 -seconds %1 -mr 2>/dev/null").arg(whole),
                &out) < 0)
            return {-1, {}};
        for (const QByteArray& line : out.split('\n')) {
            if (!line.startsWith("+F:")) continue;
            const double rate = line.mid(line.lastIndexOf(':') + 1).toDouble();
            if (rate > 0) return {rate * whole, double(whole)};
        }
        std::fprintf(stderr, "openssl speed printed no result\n");
        return {-1, {}};
    };
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    printHeader("bench_crypto: body cipher and MD5 against openssl speed and md5sum", options);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;

    // ---- Body cipher: 64 pieces of 1 MiB per call ----
    const QByteArray password("bench password");
    const QByteArray piece = randomBytes(kMiB, 7);
    constexpr int kPieces = 64;
    QByteArray buffer = piece;
    const Side inPlace = [&]() -> Sample {
        const double t0 = threadCpuSeconds();
        for (int i = 0; i < kPieces; ++i)
            if (!EncryManager::EncryptBufferWithPasswordBytes(buffer.data(), buffer.size(), password)) return {-1, {}};
        return {double(kPieces) * double(kMiB), threadCpuSeconds() - t0};
    };
    const Side copying = [&]() -> Sample {
        const double t0 = threadCpuSeconds();
        qsizetype produced = 0;
        for (int i = 0; i < kPieces; ++i)
            produced += EncryManager::EncryptDataWithPasswordBytes(piece, password).size();
        return {produced == kPieces * kMiB ? double(produced) : -1, threadCpuSeconds() - t0};
    };
    const Side openssl = opensslSpeed(options.seconds);
    printComparison("body cipher in place, 1 MiB pieces", compare(options, inPlace, openssl), Reading::Speed, 1e-6,
                    "MB/s");
    printComparison("  copying form, 1 MiB pieces", compare(options, copying, openssl), Reading::Speed, 1e-6, "MB/s");

    // ---- MD5 of 64 MiB, ours in memory, md5sum from the page cache ----
    const QByteArray data = randomBytes(64 * kMiB, 11);
    const QString path = dir.filePath(QStringLiteral("md5"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) return 1;
    f.close();
    const QByteArray expected = md5Digest(data).toHex();
    const Side ours = [&]() -> Sample {
        const double t0 = threadCpuSeconds();
        const QByteArray digest = md5Digest(data).toHex();
        const double t = threadCpuSeconds() - t0;
        return {digest == expected ? double(data.size()) : -1, t};
    };
    const Side tool = [&]() -> Sample {
        QByteArray out;
        const double t0 = childrenCpuSeconds();
        if (timeCommand(QStringLiteral("md5sum '%1'").arg(path), &out) < 0) return {-1, {}};
        const double t = childrenCpuSeconds() - t0;
        if (!out.startsWith(expected)) {
            std::fprintf(stderr, "md5sum gives another digest\n");
            return {-1, {}};
        }
        return {double(data.size()), t};
    };
    printComparison("MD5 of 64 MiB", compare(options, ours, tool), Reading::Speed, 1e-6, "MB/s");
    printFooter();
    return 0;
}
