// Many small transfers through the transfer queue against the engine driven
// directly with the same parallelism: 10,000 uploads of 1 KiB (the queue's
// upload worker with its small-file batch, against one BatchMode sending 50
// files a request) and 10,000 downloads of 64 KiB (the queue's download
// worker with its blocks, against 3 threads calling DownloadFile). Beside
// them, for the record, curl fetching the same download streams with
// `xargs -P 4` (the first 1,000 of them: a curl process costs far more than
// its request; the rate is per file all the same). For each: files per second (medians), the ratio of times
// (queue / engine: the queue's cost, aim at most 1.2), the process's CPU
// seconds per call (medians) and its peak RSS at the end.
//
// The emulator runs in a child process started before any thread, its data
// on /dev/shm when there is room, with request-body digests off. The client
// runs at the shipped settings and string tables (its debug log, on as
// shipped, goes to the benchmark's own home). Every call
// stores new files into folders of its own (at most 200 files a folder, made
// before the timed part and deleted after it).
//
//   bench_queue_transfer [--rounds N] [--seconds S] [--quick] [--files N]
#include "BenchBundle.h"
#include "BenchEmulator.h"

#include "queue/FMTaskListController.h"
#include "queue/FMTransferController.h"

#include <BatchMode.h>
#include <ProgressCallback.h>
#include <ResultCode.h>
#include <Service.h>
#include <TestHome.h>
#include <TransferApiUtil.h>
#include <TransferFiles.h>
#include <TransferInfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <sys/resource.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kPerFolder = 200;
constexpr qint64 kSmall = 1024;
constexpr qint64 kDownload = 64 * 1024;

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The service form of a client path ("/Down/B0/f1.bin" -> "\Down\B0\f1.bin").
std::string serviceForm(const QString& path) {
    QString s = path;
    s.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return s.toStdString();
}

QString downloadPath(int i) { return QStringLiteral("/Down/B%1/f%2.bin").arg(i / kPerFolder).arg(i); }

// Runs the event loop (the queue's prompts are served on this thread) until
// the list is empty.
void runUntilEmpty(queue::FMTaskListController& list) {
    while (list.getTaskCount() > 0) {
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// CPU seconds of each timed call of a side (the warm-up not kept).
vlmbench::Side withCpu(vlmbench::Side side, std::vector<double>* cpu) {
    auto calls = std::make_shared<int>(0);
    return [=]() -> vlmbench::Sample {
        const double before = processCpuSeconds();
        const vlmbench::Sample s = side();
        if ((*calls)++ > 0) cpu->push_back(processCpuSeconds() - before);
        return s;
    };
}

double median(std::vector<double> v) { return vlmbench::spreadOf(std::move(v)).median; }

}  // namespace

int main(int argc, char** argv) {
    vlmbench::Options options = vlmbench::parseOptions(argc, argv);
    if (options.rounds == 5) options.rounds = 3;
    int count = 10000;
    for (int i = 0; i + 1 < options.rest.size(); ++i)
        if (options.rest[i] == QLatin1String("--files")) count = std::max(1, options.rest[i + 1].toInt());

    struct statvfs fs {};
    const bool shm =
        ::statvfs("/dev/shm", &fs) == 0 && quint64(fs.f_bavail) * fs.f_frsize > quint64(count) * kDownload * 4;
    QTemporaryDir work(shm ? QStringLiteral("/dev/shm/bench_queue-XXXXXX") : QDir::tempPath() + "/bq-XXXXXX");
    const QString source = work.filePath(QStringLiteral("source"));
    const QString upDir = work.filePath(QStringLiteral("up"));
    QDir().mkpath(source);
    QDir().mkpath(upDir);
    if (vlmtest::runCommand(QStringLiteral("head -c %1 /dev/urandom > '%2/down.bin'").arg(kDownload).arg(source)) != 0)
        return 1;
    QStringList upFiles;
    for (int i = 0; i < count; ++i) {
        QByteArray bytes(kSmall, Qt::Uninitialized);
        for (int k = 0; k < bytes.size(); ++k) bytes[k] = char('a' + (i * 7 + k * 13 + k / 61) % 26);
        const QString path = QStringLiteral("%1/f%2.txt").arg(upDir).arg(i, 5, 10, QLatin1Char('0'));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return 1;
        upFiles << path;
    }
    const std::string downSource = source.toStdString() + "/down.bin";
    const vlmbench::EmulatorChild emulator = vlmbench::startEmulatorChild(
        work.filePath(QStringLiteral("data")).toStdString(), {}, [&](velmora::Service& service, std::string* error) {
            service.controls().setBodyDigests(false);
            for (int i = 0; i < count; ++i)
                if (!velmora::placeFile(service, "ann", serviceForm(downloadPath(i)), downSource, 1393669230, error))
                    return false;
            return true;
        });
    if (emulator.pid < 0) return 1;
    const auto stopEmulator = [&emulator] { emulator.stop(); };
    const QString host = QStringLiteral("127.0.0.1:%1").arg(emulator.working);

    QCoreApplication app(argc, argv);
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    // The shipped settings and string tables, pointed at the emulator.
    if (!vlmbench::useShippedBundle(bundle)) {
        stopEmulator();
        return 1;
    }
    bundle.updateSettings({{"Host1", host}, {"Host2", host}});
    vlmbench::pointClientAt(host);
    const auto ann = vlmbench::seedUser("normal");
    if (TransferApiUtil::Logon(ann.first, ann.second) != KespNoError) {
        std::fprintf(stderr, "logon failed\n");
        stopEmulator();
        return 1;
    }
    vlmbench::printHeader("Transfer queue: small uploads and downloads against the engine driven directly (files/s)",
                          options);

    queue::FMTaskListController list;
    queue::FMTransferController controller(list);
    // The quota record before the timed part: every file fits at once.
    controller.initAccountBalance(true);
    controller.startTransferThread();

    int run = 0;
    QString runFolder;
    const auto upFolder = [&runFolder](int i) { return runFolder + QStringLiteral("/B%1").arg(i / kPerFolder); };
    const auto prepareRun = [&]() {
        runFolder = QStringLiteral("/Run%1").arg(++run);
        for (int i = 0; i < count; i += kPerFolder)
            if (TransferApiUtil::AddFolder(upFolder(i), QString(), QString(), false) != KespNoError) return false;
        return true;
    };
    const auto endRun = [&]() {
        QString lockRet;
        TransferApiUtil::DeletePaths({runFolder}, nullptr, false, &lockRet);
    };

    std::vector<double> cpuQueueUp, cpuEngineUp, cpuQueueDown, cpuEngineDown;
    const vlmbench::Side queueUp = withCpu(
        [&]() -> vlmbench::Sample {
            if (!prepareRun()) return {-1, {}};
            const vlmbench::Clock::time_point t0 = vlmbench::Clock::now();
            for (int i = 0; i < count; ++i)
                list.addTasklistInfo(queue::kTaskUpload, queue::kTaskModePlain, upFiles[i],
                                     upFolder(i) + QLatin1Char('/') + QFileInfo(upFiles[i]).fileName(), kSmall, false,
                                     QStringLiteral(""), QStringLiteral(""));
            runUntilEmpty(list);
            const double t = vlmbench::secondsBetween(t0, vlmbench::Clock::now());
            endRun();
            return {double(count), t};
        },
        &cpuQueueUp);
    const vlmbench::Side engineUp = withCpu(
        [&]() -> vlmbench::Sample {
            if (!prepareRun()) return {-1, {}};
            BatchMode batch;
            quint64 code = KespNoError;
            const vlmbench::Clock::time_point t0 = vlmbench::Clock::now();
            for (int i = 0; i < count; ++i) {
                const quint64 r = batch.batchFileUpload(upFiles[i], upFolder(i), QString(), QString(),
                                                        std::make_shared<TrueProgressCallback>(), kSmall);
                if (r == KespBatchDue) code = std::max(code, batch.doBatchWork());
            }
            if (batch.getBatchCount() > 0) code = std::max(code, batch.doBatchWork());
            batch.clearBatchMode();
            const double t = vlmbench::secondsBetween(t0, vlmbench::Clock::now());
            endRun();
            if (code != KespNoError) std::fprintf(stderr, "batch failed: %llu\n", (unsigned long long)code);
            return {code == KespNoError ? double(count) : -1.0, t};
        },
        &cpuEngineUp);

    const QString downDir = work.filePath(QStringLiteral("down"));
    const vlmbench::Side queueDown = withCpu(
        [&]() -> vlmbench::Sample {
            QDir(downDir).removeRecursively();
            const vlmbench::Clock::time_point t0 = vlmbench::Clock::now();
            for (int i = 0; i < count; ++i)
                list.addTasklistInfo(queue::kTaskDownload, queue::kTaskModePlain,
                                     downDir + QStringLiteral("/f%1.bin").arg(i), downloadPath(i), kDownload, false,
                                     QStringLiteral(""), QStringLiteral(""));
            runUntilEmpty(list);
            return {double(count), vlmbench::secondsBetween(t0, vlmbench::Clock::now())};
        },
        &cpuQueueDown);
    const vlmbench::Side engineDown = withCpu(
        [&]() -> vlmbench::Sample {
            QDir(downDir).removeRecursively();
            QDir().mkpath(downDir);
            std::atomic<int> next{0};
            std::atomic<bool> failed{false};
            const vlmbench::Clock::time_point t0 = vlmbench::Clock::now();
            std::vector<std::thread> threads;
            for (int k = 0; k < 3; ++k)
                threads.emplace_back([&] {
                    for (int i = next++; i < count && !failed; i = next++) {
                        TransferInfo info;
                        info.setSvrFile(downloadPath(i));
                        info.setLocFile(downDir + QStringLiteral("/f%1.bin").arg(i));
                        info.setBytes(kDownload);
                        info.setProgress(std::make_shared<TrueProgressCallback>());
                        if (TransferApiUtil::DownloadFile(&info) != KespNoError) failed = true;
                    }
                });
            for (std::thread& t : threads) t.join();
            const double t = vlmbench::secondsBetween(t0, vlmbench::Clock::now());
            return {failed ? -1.0 : double(count), t};
        },
        &cpuEngineDown);

    // curl: the same download requests, 4 at a time, each its own process.
    const QString session = TransferApiUtil::shareTransferApiUtil().sessionID();
    const int curlCount = std::min(count, 1000);
    const QString requests = work.filePath(QStringLiteral("requests.txt"));
    {
        QFile f(requests);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        for (int i = 0; i < curlCount; ++i) {
            const QString body = QStringLiteral(
                                     "sesID=%1&filePath=%2&startByte=0&numBytes=%3&apiVersion=2.2"
                                     "&separator=|&srcID=0&refID=0")
                                     .arg(session,
                                          QString::fromLatin1(QUrl::toPercentEncoding(
                                              QString::fromStdString(serviceForm(downloadPath(i))))),
                                          QString::number(kDownload));
            f.write(QStringLiteral("-d %1 -o %2/c%3.bin\n").arg(body, downDir).arg(i).toUtf8());
        }
    }
    const QString dfUrl = QStringLiteral("http://127.0.0.1:%1/file/DF.aspx").arg(emulator.web);
    std::vector<double> cpuCurl;
    const vlmbench::Side curlDown = [&]() -> vlmbench::Sample {
        QDir(downDir).removeRecursively();
        QDir().mkpath(downDir);
        const double before = vlmbench::childrenCpuSeconds();
        const double t = vlmbench::timeCommand(
            QStringLiteral("xargs -P 4 -L 1 curl -s -S -f -H 'Expect:' '%1' < '%2'").arg(dfUrl, requests));
        cpuCurl.push_back((vlmbench::childrenCpuSeconds() - before) * double(count) / curlCount);
        return {t < 0 ? -1.0 : double(curlCount), t};
    };

    const QByteArray whatUp = QStringLiteral("%1 x 1 KiB uploads, queue vs BatchMode").arg(count).toUtf8();
    const vlmbench::Comparison up = vlmbench::compare(options, queueUp, engineUp);
    vlmbench::printComparison(whatUp.constData(), up, vlmbench::Reading::Cost, 1.0, "files/s");
    const QByteArray whatDown =
        QStringLiteral("%1 x 64 KiB downloads, queue vs 3 DownloadFile threads").arg(count).toUtf8();
    const vlmbench::Comparison down = vlmbench::compare(options, queueDown, engineDown);
    vlmbench::printComparison(whatDown.constData(), down, vlmbench::Reading::Cost, 1.0, "files/s");
    const QByteArray whatCurl =
        QStringLiteral("%1 x 64 KiB downloads, queue vs curl xargs -P 4 (report)").arg(count).toUtf8();
    const vlmbench::Comparison curl = vlmbench::compare(options, queueDown, curlDown);
    vlmbench::printComparison(whatCurl.constData(), curl, vlmbench::Reading::Cost, 1.0, "files/s");
    std::printf(
        "CPU s per call (medians): uploads queue %.2f, BatchMode %.2f; downloads queue %.2f, "
        "3 threads %.2f, curl processes %.2f (for as many files)\n",
        median(cpuQueueUp), median(cpuEngineUp), median(cpuQueueDown), median(cpuEngineDown), median(cpuCurl));
    std::printf("peak RSS of this process (queue and engine sides): %.1f MiB\n", peakRssMiB());
    controller.stopTranferThread();
    controller.stopCalSpeedThread();
    vlmbench::printFooter();
    stopEmulator();
    return up.failed || down.failed ? 1 : 0;
}
