// Throughput of the encrypted-file body cipher, gzip and MD5 against outside
// tools on this machine: `openssl speed -evp aes-128-ecb`, `gzip -9` and
// `md5sum`. Prints each throughput and our ratio to the tool's.
#include "EncryManager.h"
#include "NSData+Encryption.h"
#include "NSData+GZip.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Runs a shell command, returns its wall time (negative on failure) and output.
double timeCommand(const QString& command, QByteArray* out = nullptr) {
    QProcess p;
    const auto t0 = Clock::now();
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!p.waitForStarted(10000) || !p.waitForFinished(-1) || p.exitCode() != 0) return -1;
    const auto t1 = Clock::now();
    if (out) *out = p.readAllStandardOutput();
    return seconds(t0, t1);
}

void report(const char* what, double oursMBs, double toolMBs, const char* tool) {
    std::printf("%-34s ours %9.1f MB/s   %-28s %9.1f MB/s   ratio %.2f\n", what, oursMBs, tool, toolMBs,
                toolMBs > 0 ? oursMBs / toolMBs : 0.0);
}

QByteArray textLike(qsizetype n) {
    QRandomGenerator gen(1);
    QByteArray b;
    b.reserve(n);
    while (b.size() < n)
        b += "<P>NAME=" + QByteArray::number(gen.bounded(100000)) +
             "</P><P>SIZE=" + QByteArray::number(gen.bounded(1 << 30)) + "</P>\r\n";
    b.truncate(n);
    return b;
}

}  // namespace

int main() {
    QTemporaryDir dir;
    constexpr qsizetype kMiB = 1 << 20;

    // ---- Body cipher: 256 MiB in 1 MiB pieces ----
    {
        constexpr int kPieces = 256;
        QByteArray piece(kMiB, '\0');
        QRandomGenerator gen(7);
        for (qsizetype i = 0; i < piece.size(); i += 4) {
            const quint32 v = gen.generate();
            std::memcpy(piece.data() + i, &v, 4);
        }
        const QByteArray password("bench password");
        qsizetype sink = 0;
        const auto t0 = Clock::now();
        for (int i = 0; i < kPieces; ++i) sink += EncryManager::EncryptDataWithPasswordBytes(piece, password).size();
        const double t = seconds(t0, Clock::now());
        const double ours = double(kPieces) * double(kMiB) / t / 1e6;

        QByteArray out;
        double tool = 0;
        if (timeCommand(QStringLiteral("openssl speed -evp aes-128-ecb -bytes 1048576 -seconds 3 2>/dev/null"), &out) >
            0) {
            // Last line: "aes-128-ecb   <n>k" in 1000s of bytes per second.
            const QList<QByteArray> lines = out.trimmed().split('\n');
            const QList<QByteArray> words = lines.last().simplified().split(' ');
            QByteArray value = words.last();
            if (value.endsWith('k')) value.chop(1);
            tool = value.toDouble() * 1000.0 / 1e6;
        }
        report("encipher 256 MiB (1 MiB pieces)", ours, tool, "openssl speed aes-128-ecb");

        // The same in place, as a transfer that owns its buffer can do it.
        QByteArray buffer = piece;
        const auto i0 = Clock::now();
        for (int i = 0; i < kPieces; ++i)
            EncryManager::EncryptBufferWithPasswordBytes(buffer.data(), buffer.size(), password);
        const double ti = seconds(i0, Clock::now());
        report("  the same, in place", double(kPieces) * double(kMiB) / ti / 1e6, tool, "openssl speed aes-128-ecb");
        if (sink != kPieces * kMiB) std::printf("  (unexpected output size)\n");
    }

    // ---- gzip level 9 ----
    {
        const QByteArray data = textLike(64 * kMiB);
        const QString path = dir.filePath(QStringLiteral("text"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(data);
        f.close();
        const auto t0 = Clock::now();
        const QByteArray gz = compressGZip(data);
        const double t = seconds(t0, Clock::now());
        const double ours = double(data.size()) / t / 1e6;
        const double tt = timeCommand(QStringLiteral("gzip -9 -c '%1' > /dev/null").arg(path));
        const double tool = tt > 0 ? double(data.size()) / tt / 1e6 : 0;
        report("gzip -9 of 64 MiB text", ours, tool, "gzip -9");
        std::printf("  compressed to %.1f%%\n", 100.0 * double(gz.size()) / double(data.size()));

        const auto u0 = Clock::now();
        const QByteArray back = decompressGZip(gz);
        const double ut = seconds(u0, Clock::now());
        const QString gzPath = dir.filePath(QStringLiteral("text.gz"));
        QFile g(gzPath);
        if (g.open(QIODevice::WriteOnly)) g.write(gz);
        g.close();
        const double gt = timeCommand(QStringLiteral("gzip -dc '%1' > /dev/null").arg(gzPath));
        report("gunzip of the same", double(back.size()) / ut / 1e6, gt > 0 ? double(data.size()) / gt / 1e6 : 0,
               "gzip -dc");
    }

    // ---- MD5 ----
    {
        QByteArray data(256 * kMiB, '\0');
        for (qsizetype i = 0; i < data.size(); i += 4096) data[i] = char(i >> 12);
        const QString path = dir.filePath(QStringLiteral("md5"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(data);
        f.close();
        const auto t0 = Clock::now();
        const QByteArray digest = md5Digest(data);
        const double t = seconds(t0, Clock::now());
        QByteArray out;
        const double tt = timeCommand(QStringLiteral("md5sum '%1'").arg(path), &out);
        report("MD5 of 256 MiB", double(data.size()) / t / 1e6, tt > 0 ? double(data.size()) / tt / 1e6 : 0, "md5sum");
        if (!out.startsWith(digest.toHex())) std::printf("  (digest differs from md5sum!)\n");
    }
    return 0;
}
