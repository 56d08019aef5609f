// Many small files: 1,000 files of 1 KiB sent in upload batches (BatchMode,
// as the transfer queue sends them: 50 files a request) against the same
// files uploaded one request each (the single-file road), and, for the
// record only, against `tar c | curl --data-binary @-` streaming them to the
// emulator's sink in one request (the sink stores nothing). The emulator runs
// in this process with the log's body digests off and the service's gzip as
// the settings page gives it. Files per second; ratio = ours / the other side.
//
//   bench_batch_upload [--rounds N] [--seconds S] [--quick] [--files N]
#include "BenchBundle.h"
#include "BenchSupport.h"

#include <BatchMode.h>
#include <ClientTest.h>
#include <Emulator.h>
#include <ProgressCallback.h>
#include <ResultCode.h>
#include <TestHome.h>
#include <TransferApiUtil.h>
#include <TransferInfo.h>
#include <UploadFileInfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vlmbench;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options = parseOptions(argc, argv);
    int count = 1000;
    for (int i = 0; i + 1 < options.rest.size(); ++i)
        if (options.rest[i] == QLatin1String("--files")) count = std::max(1, options.rest[i + 1].toInt());
    printHeader("Small files: upload batches against one upload each and tar | curl (files/s)", options);

    vlmtest::TestHome home;
    vlmtest::Emulator emu;
    vlmtest::FixtureBundle bundle;
    if (!vlmbench::useShippedBundle(bundle)) return 1;
    emu.applyToBundle(bundle);
    emu.logBodyDigests(false);
    vlmtest::ClientSetup client;
    vlmtest::ClientSetup::pointAt(emu.hostPort());
    const vlmtest::EmulatorUser ann = emu.normalUser();
    if (TransferApiUtil::Logon(ann.name, ann.password) != KespNoError) {
        std::fprintf(stderr, "logon failed\n");
        return 1;
    }

    QTemporaryDir dir;
    const QString filesDir = dir.filePath(QStringLiteral("files"));
    QDir().mkpath(filesDir);
    QStringList files;
    for (int i = 0; i < count; ++i) {
        QByteArray bytes(1024, Qt::Uninitialized);
        for (int k = 0; k < bytes.size(); ++k) bytes[k] = char('a' + (i * 7 + k * 13 + k / 61) % 26);
        const QString path = QStringLiteral("%1/f%2.txt").arg(filesDir).arg(i, 4, 10, QLatin1Char('0'));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write the inputs\n");
            return 1;
        }
        files << path;
    }
    // Each call stores new files (the service's work for a new file, not a
    // replaced one with its version): into folders of its own, made before
    // and deleted for good after the timed part, at most 200 files a folder
    // (the test seed's user holds at most 250 items in a folder).
    int run = 0;
    QString runFolder;
    const auto folderOf = [&runFolder](int i) { return runFolder + QStringLiteral("/B%1").arg(i / 200); };
    const auto prepareRun = [&]() {
        runFolder = QStringLiteral("/Run%1").arg(++run);
        for (int i = 0; i < count; i += 200)
            if (TransferApiUtil::AddFolder(folderOf(i), QString(), QString(), false) != KespNoError) return false;
        return true;
    };
    const auto endRun = [&]() {
        QString lockRet;
        TransferApiUtil::DeletePaths({runFolder}, nullptr, false, &lockRet);
    };
    const Side batches = [&]() -> Sample {
        if (!prepareRun()) return Sample{-1.0, {}};
        BatchMode batch;
        quint64 code = KespNoError;
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < count; ++i) {
            const quint64 r = batch.batchFileUpload(files[i], folderOf(i), QString(), QString(),
                                                    std::make_shared<TrueProgressCallback>(), 1024);
            if (r == KespBatchDue) code = std::max(code, batch.doBatchWork());
        }
        if (batch.getBatchCount() > 0) code = std::max(code, batch.doBatchWork());
        batch.clearBatchMode();
        const double t = secondsBetween(t0, Clock::now());
        endRun();
        if (code != KespNoError) std::fprintf(stderr, "batch failed: %llu\n", (unsigned long long)code);
        return Sample{code == KespNoError ? double(count) : -1.0, t};
    };
    const Side single = [&]() -> Sample {
        if (!prepareRun()) return Sample{-1.0, {}};
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < count; ++i) {
            TransferInfo info;
            info.setLocFile(files[i]);
            info.setSvrFile(folderOf(i) + QLatin1Char('/') + QFileInfo(files[i]).fileName());
            UploadFileInfo uploadInfo;
            const quint64 code = TransferApiUtil::UploadFile(&info, &uploadInfo);
            if (code != KespNoError) {
                std::fprintf(stderr, "upload failed: %llu\n", (unsigned long long)code);
                return Sample{-1.0, {}};
            }
        }
        const double t = secondsBetween(t0, Clock::now());
        endRun();
        return Sample{double(count), t};
    };
    const QString sink = emu.sinkUrl();
    const Side tarCurl = [&]() -> Sample {
        const double t = timeCommand(
            QStringLiteral("tar c -C '%1' . | curl -s -S -f -o /dev/null -H 'Expect:' --data-binary @- '%2'")
                .arg(filesDir, sink));
        return Sample{t < 0 ? -1.0 : double(count), t};
    };
    timeCommand(QStringLiteral("cat '%1'/* > /dev/null").arg(filesDir));  // page cache

    const Comparison a = compare(options, batches, single);
    const QByteArray whatA = QStringLiteral("%1 x 1 KiB, batches vs one upload each").arg(count).toUtf8();
    printComparison(whatA.constData(), a, Reading::Speed, 1.0, "files/s");
    const Comparison b = compare(options, batches, tarCurl);
    const QByteArray whatB =
        QStringLiteral("%1 x 1 KiB, batches vs tar | curl to the sink (report)").arg(count).toUtf8();
    printComparison(whatB.constData(), b, Reading::Speed, 1.0, "files/s");
    bool failed = a.failed || b.failed;
    if (!emu.violations().isEmpty()) {
        std::fprintf(stderr, "wire violations:\n%s\n", qPrintable(emu.violations().join(QLatin1Char('\n'))));
        failed = true;
    }
    printFooter();
    return failed ? 1 : 0;
}
