// gzip in memory against the gzip tool on this machine, both at level 9, over
// 64 MiB of three kinds of data: reply-like text (what the service sends),
// natural text (the system's own documentation files) and random bytes (what
// an already compressed file looks like). Each is compressed whole, in parts
// of 4 MiB and in parts of 1 MiB (the tool then compresses the part files into
// one stream of members), and inflated whole. Ratios are ours / tool. Both
// sides are timed in CPU time (ours: the thread's; the tool's: the finished
// child's, its start and reading its file included), so that a busy machine
// does not count against one side.
//
//   bench_gzip [--rounds N] [--seconds S] [--quick] [reply] [natural] [random]
#include "BenchSupport.h"
#include "BenchText.h"

#include "NSData+GZip.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstring>

using namespace vlmbench;

namespace {

constexpr qsizetype kMiB = 1 << 20;
constexpr qsizetype kSize = 64 * kMiB;

QByteArray replyText(qsizetype n) {
    QRandomGenerator gen(1);
    QByteArray b;
    b.reserve(n);
    while (b.size() < n)
        b += "<P>NAME=" + QByteArray::number(gen.bounded(100000)) +
             "</P><P>SIZE=" + QByteArray::number(gen.bounded(1 << 30)) + "</P>\r\n";
    b.truncate(n);
    return b;
}

QByteArray randomBytes(qsizetype n) {
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(3);
    gen.fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
    return b;
}

bool writeFile(const QString& path, const char* bytes, qsizetype n) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes, n) == n;
}

// Compresses the data in parts of `part` bytes (the whole when part is 0).
Side oursCompress(const QByteArray& data, qsizetype part) {
    return [&data, part]() -> Sample {
        const double t0 = threadCpuSeconds();
        const qsizetype step = part ? part : data.size();
        for (qsizetype at = 0; at < data.size(); at += step) {
            const QByteArray piece = QByteArray::fromRawData(data.constData() + at, qMin(step, data.size() - at));
            if (compressGZip(piece).isEmpty()) return {-1, {}};
        }
        return {double(data.size()), threadCpuSeconds() - t0};
    };
}

// Runs the command; its cost is the CPU time of the child.
Sample toolSample(const QString& command, double bytes) {
    const double t0 = childrenCpuSeconds();
    if (timeCommand(command) < 0) return {-1, {}};
    return {bytes, childrenCpuSeconds() - t0};
}

Side toolCompress(const QStringList& files, double bytes) {
    QString command = QStringLiteral("gzip -9 -c");
    for (const QString& file : files) command += QStringLiteral(" '%1'").arg(file);
    command += QStringLiteral(" > /dev/null");
    return [command, bytes]() -> Sample { return toolSample(command, bytes); };
}

void runKind(const Options& options, const char* name, const QByteArray& data, const QString& folder) {
    QDir().mkpath(folder);
    const QString whole = folder + QStringLiteral("/whole");
    if (!writeFile(whole, data.constData(), data.size())) return;
    std::printf("-- %s: %lld MiB, gzip -9 keeps %.1f%%\n", name, qint64(data.size() / kMiB),
                100.0 * double(compressGZip(data).size()) / double(data.size()));
    std::fflush(stdout);

    const qsizetype parts[] = {0, 4 * kMiB, kMiB};
    for (const qsizetype part : parts) {
        QStringList files;
        if (part == 0) {
            files.append(whole);
        } else {
            for (qsizetype at = 0; at < data.size(); at += part) {
                const QString file = folder + QStringLiteral("/part%1-%2").arg(part).arg(at / part, 4, 10, QChar('0'));
                if (!writeFile(file, data.constData() + at, qMin(part, data.size() - at))) return;
                files.append(file);
            }
        }
        const QByteArray what = part == 0 ? QByteArray("gzip -9, whole 64 MiB buffer")
                                          : "gzip -9, parts of " + QByteArray::number(part / kMiB) + " MiB";
        printComparison(what.constData(),
                        compare(options, oursCompress(data, part), toolCompress(files, double(data.size()))),
                        Reading::Speed, 1e-6, "MB/s");
        for (const QString& file : std::as_const(files))
            if (file != whole) QFile::remove(file);
    }

    const QByteArray gz = compressGZip(data);
    const QString gzPath = folder + QStringLiteral("/whole.gz");
    if (!writeFile(gzPath, gz.constData(), gz.size())) return;
    const Side ours = [&]() -> Sample {
        const double t0 = threadCpuSeconds();
        const QByteArray back = decompressGZip(gz);
        const double t = threadCpuSeconds() - t0;
        return {back == data ? double(data.size()) : -1, t};
    };
    const QString command = QStringLiteral("gzip -dc '%1' > /dev/null").arg(gzPath);
    const Side tool = [&]() -> Sample { return toolSample(command, double(data.size())); };
    printComparison("gunzip of the whole", compare(options, ours, tool), Reading::Speed, 1e-6, "MB/s");
    QFile::remove(whole);
    QFile::remove(gzPath);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    QStringList kinds = options.rest;
    if (kinds.isEmpty()) kinds = {QStringLiteral("reply"), QStringLiteral("natural"), QStringLiteral("random")};
    printHeader("bench_gzip: gzip in memory against gzip 1.x, level 9", options);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    for (const QString& kind : std::as_const(kinds)) {
        QByteArray data;
        if (kind == QLatin1String("reply")) {
            data = replyText(kSize);
        } else if (kind == QLatin1String("natural")) {
            data = vlmbench::naturalText(kSize);
        } else if (kind == QLatin1String("random")) {
            data = randomBytes(kSize);
        } else {
            std::fprintf(stderr, "unknown kind %s (reply, natural, random)\n", kind.toUtf8().constData());
            return 2;
        }
        if (data.isEmpty()) {
            std::printf("-- %s: no data on this machine, left out\n", kind.toUtf8().constData());
            continue;
        }
        runKind(options, kind.toUtf8().constData(), data, dir.filePath(kind));
    }
    printFooter();
    return 0;
}
