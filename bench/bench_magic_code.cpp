// The upload digest ("magicCode") of a 1 GiB file against md5sum of the same
// file, both reading it from a warm page cache (one untimed read first, and
// the rounds alternate). The digest reads 2 MiB chunks with pread, changes
// every 128-byte block and feeds MD5; md5sum only reads and digests, so the
// ratio shows what the transform and our reading cost on top of MD5 itself.
//
//   bench_magic_code [--rounds N] [--seconds S] [--quick] [--size MiB] [--dir DIR]
#include "BenchSupport.h"

#include "VLMMD5.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace vlmbench;

namespace {

bool writeRandomFile(const QString& path, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QByteArray chunk(4 << 20, Qt::Uninitialized);
    QRandomGenerator gen(7);
    for (qint64 done = 0; done < size;) {
        gen.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        const qint64 n = std::min<qint64>(chunk.size(), size - done);
        if (f.write(chunk.constData(), n) != n) return false;
        done += n;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parseOptions(argc, argv);
    qint64 sizeMiB = 1024;
    QString dirPath = QDir::tempPath();
    for (int i = 0; i + 1 < options.rest.size(); ++i) {
        if (options.rest[i] == QLatin1String("--size")) sizeMiB = options.rest[i + 1].toLongLong();
        if (options.rest[i] == QLatin1String("--dir")) dirPath = options.rest[i + 1];
    }
    QTemporaryDir dir(dirPath + QStringLiteral("/bench_magic_code-XXXXXX"));
    const QString file = dir.path() + QStringLiteral("/data");
    const qint64 size = sizeMiB << 20;
    if (!dir.isValid() || !writeRandomFile(file, size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    printHeader("magicCode of a file against md5sum (MiB/s; ratio = ours / md5sum)", options);
    std::printf("file: %lld MiB of random bytes in %s\n", sizeMiB, qPrintable(dir.path()));

    // Both sides must agree on what they read: the same file, whole.
    QString last;
    const Side ours = [&]() -> Sample {
        last = VLMMD5::MD5File(file, nullptr);
        return Sample{last.size() == 33 ? double(size) : -1.0, std::nullopt};
    };
    const QString command = QStringLiteral("md5sum '%1' > /dev/null").arg(file);
    const Side tool = [&]() -> Sample {
        const double t = timeCommand(command);
        return Sample{t < 0 ? -1.0 : double(size), t};
    };
    timeCommand(QStringLiteral("cat '%1' > /dev/null").arg(file));  // into the page cache
    const Comparison c = compare(options, ours, tool);
    const QByteArray what = QStringLiteral("%1 MiB file, warm cache").arg(sizeMiB).toUtf8();
    printComparison(what.constData(), c, Reading::Speed, 1.0 / (1 << 20), "MiB/s");
    std::printf("digest %s\n", qPrintable(last));
    printFooter();
    return c.failed ? 1 : 0;
}
