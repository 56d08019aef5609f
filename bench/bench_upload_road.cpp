// The plain upload road of one file (parts read and sent in sequence) against
// curl posting the same sequence of part bodies (131,072 bytes of the file
// each, in the same multipart form) on one kept-alive connection, and, for
// the record only, against `curl --data-binary @file` streaming the whole
// file to the emulator's sink in one request (no round trip per part). The
// emulator runs in this process with its digest check and the log's body
// digests off; gzip is off ("SupportZip" "0"), the part size fixed
// ("ChangeSpeed" "0") or following the measured speed ("ChangeSpeed" "1").
// Both sides read the file from a warm page cache. MiB/s; ratio = ours / curl.
//
//   bench_upload_road [--rounds N] [--seconds S] [--quick] [--sizes MiB,MiB] [--speeds 0,1]
#include "BenchSupport.h"

#include <ClientTest.h>
#include <Emulator.h>
#include <ResultCode.h>
#include <TestHome.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

using namespace vlmbench;

namespace {

constexpr qint64 kPart = 131072;

bool writeRandomFile(const QString& path, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QByteArray chunk(4 << 20, Qt::Uninitialized);
    QRandomGenerator gen(11);
    for (qint64 done = 0; done < size;) {
        gen.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        const qint64 n = std::min<qint64>(chunk.size(), size - done);
        if (f.write(chunk.constData(), n) != n) return false;
        done += n;
    }
    return true;
}

// The part bodies of the file as the client sends them (without digest) to
// "/Documents/<name>", one file each, and a curl config posting them in
// order on one connection.
bool writePartRequests(const QString& file, qint64 size, const QString& name, const QString& address,
                       const QString& sessionID, const QString& dir, QString& config) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QString boundary = TransferApiUtil::BuildRandomBoundaryText();
    QString lines;
    for (qint64 offset = 0, i = 0; offset < size; offset += kPart, ++i) {
        const qint64 n = std::min(kPart, size - offset);
        QMap<QString, QString> fields{
            {QStringLiteral("ParamBegin"), TransferApiUtil::GetParamBegin(boundary)},
            {QStringLiteral("offset"), QString::number(offset)},
            {QStringLiteral("bytes"), QString::number(n)},
            {QStringLiteral("overwrite"), QStringLiteral("true")},
            {QStringLiteral("folderPath"), QStringLiteral("\\Documents")},
            {QStringLiteral("sesID"), sessionID},
            {QStringLiteral("modifyTime"), QStringLiteral("03/01/2014 10:20:30")},
            {QStringLiteral("fileSize"), QString::number(size)},
            {QStringLiteral("filename"), QStringLiteral("/bench/") + name},
        };
        QByteArray body = TransferApiUtil::GetHeaderInfo(fields, false).toUtf8();
        body += in.read(n);
        body += TransferApiUtil::GetBodyTail(boundary).toUtf8();
        const QString partFile = QStringLiteral("%1/part%2").arg(dir).arg(i);
        QFile out(partFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(body) != body.size()) return false;
        if (i > 0) lines += QStringLiteral("next\n");
        lines += QStringLiteral(
                     "url = \"%1\"\ndata-binary = \"@%2\"\nheader = \"%3\"\nheader = \"Expect:\"\n"
                     "output = \"/dev/null\"\n")
                     .arg(address, partFile, TransferApiUtil::GetUploadContentTypeLine(boundary));
    }
    config = dir + QStringLiteral("/curl.conf");
    QFile conf(config);
    const QByteArray bytes = lines.toUtf8();
    return conf.open(QIODevice::WriteOnly) && conf.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options = parseOptions(argc, argv);
    QList<qint64> sizesMiB{20, 1024};
    QStringList speeds{QStringLiteral("0"), QStringLiteral("1")};
    for (int i = 0; i + 1 < options.rest.size(); ++i) {
        if (options.rest[i] == QLatin1String("--sizes")) {
            sizesMiB.clear();
            for (const QString& s : options.rest[i + 1].split(QLatin1Char(','))) sizesMiB << s.toLongLong();
        }
        if (options.rest[i] == QLatin1String("--speeds")) speeds = options.rest[i + 1].split(QLatin1Char(','));
    }
    printHeader("Plain upload road against curl (MiB/s; ratio = ours / curl)", options);

    vlmtest::TestHome home;
    vlmtest::Emulator emu;
    vlmtest::FixtureBundle bundle;
    emu.applyToBundle(bundle);
    emu.checkMagicCode(false);
    emu.logBodyDigests(false);
    bundle.updateSettings({{QStringLiteral("DebugLog"), QStringLiteral("0")}});
    vlmtest::ClientSetup client;
    vlmtest::ClientSetup::pointAt(emu.hostPort());
    const vlmtest::EmulatorUser ann = emu.normalUser();
    if (TransferApiUtil::Logon(ann.name, ann.password) != KespNoError) {
        std::fprintf(stderr, "logon failed\n");
        return 1;
    }
    const QString sessionID = TransferApiUtil::shareTransferApiUtil().sessionID();
    const QString address = TransferApiUtil::getURLAfterLogon(false, QStringLiteral("/Documents"), false, false);
    QTemporaryDir dir;
    bool failed = false;

    for (qint64 sizeMiB : sizesMiB) {
        const qint64 size = sizeMiB << 20;
        const QString file = dir.filePath(QStringLiteral("data%1").arg(sizeMiB));
        const QString partsDir = dir.filePath(QStringLiteral("parts%1").arg(sizeMiB));
        QString config;
        QDir().mkpath(partsDir);
        if (!writeRandomFile(file, size) ||
            !writePartRequests(file, size, QStringLiteral("curl.bin"), address, sessionID, partsDir, config)) {
            std::fprintf(stderr, "cannot write the inputs\n");
            return 1;
        }
        timeCommand(QStringLiteral("cat '%1' '%2'/part* > /dev/null").arg(file, partsDir));  // page cache

        // Each call uploads the file afresh under one name: the copy of the
        // call before is deleted for good first (not timed), and the local
        // time moves on so that the file is never the same as the server's.
        qint64 stamp = 1600000000;
        const Side ours = [&]() -> Sample {
            QString lockRet;
            TransferApiUtil::DeletePaths({QStringLiteral("/Documents/ours.bin")}, nullptr, false, &lockRet);
            struct utimbuf times {};
            times.actime = times.modtime = time_t(++stamp);
            ::utime(QFile::encodeName(file).constData(), &times);
            TransferInfo info;
            info.setLocFile(file);
            info.setSvrFile(QStringLiteral("/Documents/ours.bin"));
            UploadFileInfo uploadInfo;
            const Clock::time_point t0 = Clock::now();
            const quint64 code = TransferApiUtil::UploadFile(&info, &uploadInfo);
            const double t = secondsBetween(t0, Clock::now());
            if (code != KespNoError) std::fprintf(stderr, "upload failed: %llu\n", (unsigned long long)code);
            return Sample{code == KespNoError ? double(size) : -1.0, t};
        };
        const Side curlParts = [&]() -> Sample {
            const double t = timeCommand(QStringLiteral("curl -s -S -f -K '%1'").arg(config));
            return Sample{t < 0 ? -1.0 : double(size), t};
        };
        const QString sink = emu.sinkUrl();
        const Side curlStream = [&]() -> Sample {
            const double t = timeCommand(
                QStringLiteral("curl -s -S -f -o /dev/null -H 'Expect:' --data-binary '@%1' '%2'").arg(file, sink));
            return Sample{t < 0 ? -1.0 : double(size), t};
        };

        for (const QString& changeSpeed : std::as_const(speeds)) {
            bundle.updateSettings({{QStringLiteral("DebugLog"), QStringLiteral("0")},
                                   {QStringLiteral("SupportZip"), QStringLiteral("0")},
                                   {QStringLiteral("ChangeSpeed"), changeSpeed}});
            const Comparison a = compare(options, ours, curlParts);
            const QByteArray what =
                QStringLiteral("%1 MiB, ChangeSpeed %2 vs curl -K parts").arg(sizeMiB).arg(changeSpeed).toUtf8();
            printComparison(what.constData(), a, Reading::Speed, 1.0 / (1 << 20), "MiB/s");
            const Comparison b = compare(options, ours, curlStream);
            const QByteArray what2 = QStringLiteral("%1 MiB, ChangeSpeed %2 vs curl --data-binary to the sink (report)")
                                         .arg(sizeMiB)
                                         .arg(changeSpeed)
                                         .toUtf8();
            printComparison(what2.constData(), b, Reading::Speed, 1.0 / (1 << 20), "MiB/s");
            failed = failed || a.failed || b.failed;
        }
        QFile::remove(file);
        QDir(partsDir).removeRecursively();
    }
    if (!emu.violations().isEmpty()) {
        std::fprintf(stderr, "wire violations:\n%s\n", qPrintable(emu.violations().join(QLatin1Char('\n'))));
        failed = true;
    }
    printFooter();
    return failed ? 1 : 0;
}
