// Saves of files opened for editing noticed by the open-file cache watch,
// against `inotifywait -m -r` watching the same cache in the same run.
//
// The cache holds 20,000 tracked files (a row each) in 200 folders. Each round
// saves 200 of them as editors do (a temporary file renamed over the file);
// from the first save on, both sides are timed in the same run:
// - ours: until the 200th upload is queued (the watch's check of each save,
//   its row, the server look-up against the emulator child, the upload call,
//   counted by a transfer controller that only counts);
// - the tool: until inotifywait has printed the 200th moved-to.
// Wall time. Ratio = tool / ours (higher is better for us; the watcher hands
// out its events in batches about a second after a change, so ours cannot
// come near the tool's latency; that batch delay, first save to first
// delivered event, is printed apart, and so is ours less it).
//
//   bench_cache_save [--rounds N] [--quick]
#include "BenchBundle.h"
#include "BenchEmulator.h"

#include "server/MonitorOpenFileCachePath.h"
#include "shell/FMGlobalFunction.h"
#include "shell/FMLogonController.h"
#include "shell/Neighbours.h"

#include <PathTreeController.h>
#include <ResultCode.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vlmbench;

const int kFolders = 200;
const int kPerFolder = 100;
const int kSaves = 200;

// Counts the uploads asked for; everything else does nothing.
class CountingTransfer : public FMTransferController {
public:
    std::atomic<int> uploads{0};
    std::atomic<qint64> firstEventNs{0};
    void setDelegate(FileManagerAppDelegate*) override {}
    FileManagerAppDelegate* delegate() const override { return nullptr; }
    std::shared_ptr<const AccountBalance> accountBalance() const override { return nullptr; }
    quint64 initAccountBalance(bool) override { return 0; }
    void loadHistory() override {}
    void saveHistory() override {}
    void startUploadToCurrent(const QStringList&) override {}
    void startUpload(const QStringList&, const QString&) override {}
    void startDownLoad(const QStringList&, const QString&) override {}
    void startDownLoadToCurrent(const FileAttributeNodes&) override {}
    void startAddTaskThread(const QVariantList&, int) override {}
    void doUploadFile(int, int, const QString&, const QString&, const QString&, const QString&, quint64,
                      bool) override {
        ++uploads;
    }
    void doUploadFileEx(int, int, const QString&, const QString&, const QString&, const QString&, quint64, bool,
                        int) override {}
    void doDownloadFile(int, int, const QString&, const QString&, const QString&, bool) override {}
    void doDownloadFileEx(int, int, const QString&, const std::shared_ptr<PathInfo>&, const QString&, bool) override {}
    void doDownloadFileHistory(int, int, const QString&, const QString&, quint64, const QString&, bool) override {}
    void doUploadFolder(int, int, const QString&, const QString&, const QString&, const QString&) override {}
    quint64 doDownloadFolder(int, int, const QString&, const QString&, const QString&, bool) override { return 0; }
    void stopTranferThread() override {}
    void stopCalSpeedThread() override {}
    QThread* uploadThread() const override { return nullptr; }
    QThread* downloadThread() const override { return nullptr; }
    QThread* saveTaskThread() const override { return nullptr; }
    QThread* calSpeedThread() const override { return nullptr; }
};

// inotifywait in the background, counting the moved-to lines it prints.
class InotifyWait {
public:
    bool start(const QString& root) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return false;
        const QByteArray rootBytes = QFile::encodeName(root);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            close(out[0]);
            close(err[0]);
            execlp("inotifywait", "inotifywait", "-m", "-r", "-q", "--format", "%e %w%f", "-e", "moved_to",
                   rootBytes.constData(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        if (m_pid < 0) return false;
        m_errors = fdopen(err[0], "r");
        m_reader = std::thread([this, fd = out[0]] {
            FILE* in = fdopen(fd, "r");
            char text[8192];
            while (std::fgets(text, sizeof text, in)) {
                if (std::strncmp(text, "MOVED_TO", 8) != 0) continue;
                const int n = ++m_movedTo;
                if (n == m_target.load()) m_reached = Clock::now();
            }
            std::fclose(in);
        });
        return true;
    }
    // Waits until the watches stand: a probe file renamed in the root is seen.
    bool ready(const QString& root) {
        const Clock::time_point until = Clock::now() + std::chrono::seconds(120);
        int probe = 0;
        while (Clock::now() < until) {
            const int before = m_movedTo.load();
            const QString from = root + QStringLiteral("/probe.tmp");
            const QString to = root + QStringLiteral("/probe%1.part").arg(++probe);
            QFile(from).open(QIODevice::WriteOnly);
            QFile::rename(from, to);
            QThread::msleep(200);
            QFile::remove(to);
            if (m_movedTo.load() > before) return true;
        }
        return false;
    }
    void expect(int target) {
        m_reached = Clock::time_point();
        m_target = target;
    }
    int movedTo() const { return m_movedTo.load(); }
    Clock::time_point reached() const { return m_reached; }
    void stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_reader.joinable()) m_reader.join();
        if (m_errors) std::fclose(m_errors);
    }

private:
    pid_t m_pid = -1;
    FILE* m_errors = nullptr;
    std::thread m_reader;
    std::atomic<int> m_movedTo{0};
    std::atomic<int> m_target{-1};
    std::atomic<Clock::time_point> m_reached{};
};

[[noreturn]] void fail(const char* what, const EmulatorChild& emulator) {
    std::fprintf(stderr, "bench_cache_save: %s\n", what);
    emulator.stop();
    std::_Exit(1);
}

QString trackedPath(const QString& base, int i) {
    return base +
           QStringLiteral("/f%1/t%2.txt").arg(i / kPerFolder, 3, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0'));
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir work;
    // Before any thread of this process.
    const EmulatorChild emulator = startEmulatorChild(work.filePath(QStringLiteral("data")).toStdString());
    if (emulator.pid < 0) return 1;

    QCoreApplication app(argc, argv);
    Options options = parseOptions(argc, argv);
    printHeader(
        "bench_cache_save: 200 atomic saves in a cache of 20,000 tracked files, until the 200th upload is "
        "queued, vs inotifywait -m -r until the 200th moved-to",
        options,
        "rounds of 200 saves, both sides timed in the same run from the first save (--seconds %1 is not used)");
    vlmtest::TestHome home;
    vlmtest::FixtureBundle bundle;
    if (!vlmbench::useShippedBundle(bundle)) fail("no bundle", emulator);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(emulator.working);
    bundle.updateSettings({{"Host1", host}, {"Host2", host}});
    pointClientAt(host);
    TransferApiUtil::shareTransferApiUtil().setUniqueIdentifierOfDevice(QStringLiteral("bench-device"));
    const auto ann = seedUser("normal");
    if (TransferApiUtil::Logon(ann.first, ann.second) != KespNoError) fail("logon failed", emulator);
    if (TransferApiUtil::sharePathTreeController().InitSvrPathTree() != KespNoError)
        fail("the tree was not loaded", emulator);
    FMLogonController::setIsLogon(true);

    auto transfer = std::make_shared<CountingTransfer>();
    auto monitor = std::make_shared<server::MonitorOpenFileCachePath>();
    Neighbours neighbours;
    neighbours.transferController = transfer;
    neighbours.openFileCacheMonitor = monitor;
    Neighbours::install(neighbours);

    // The tracked files and their rows (one transaction through sqlite3).
    const QString cache = FMGlobalFunction::getCacheFolder();
    const QString base = cache + QStringLiteral("/storage/Projects");
    const double agreed = 1'600'000'000.0;
    monitor->checkDB();
    {
        QFile sql(work.filePath(QStringLiteral("rows.sql")));
        if (!sql.open(QIODevice::WriteOnly)) fail("the rows were not written", emulator);
        sql.write("BEGIN;\n");
        for (int i = 0; i < kFolders * kPerFolder; ++i) {
            const QString path = trackedPath(base, i);
            if (i % kPerFolder == 0) QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write("tracked") != 7)
                fail("a tracked file was not written", emulator);
            sql.write(QStringLiteral("INSERT INTO RemoteCacheTable VALUES('%1','/Projects/t%2.txt',%3,%3);\n")
                          .arg(path)
                          .arg(i)
                          .arg(agreed, 0, 'f', 3)
                          .toUtf8());
        }
        sql.write("COMMIT;\n");
    }
    if (timeCommand(
            QStringLiteral("sqlite3 '%1' < '%2'")
                .arg(FMGlobalFunction::getOpenRemoteFileCacheDBPath(), work.filePath(QStringLiteral("rows.sql")))) < 0)
        fail("the rows were not stored", emulator);

    InotifyWait tool;
    if (!tool.start(cache) || !tool.ready(cache)) fail("inotifywait did not start", emulator);
    // The watch with its own thread; the probes above are long gone.
    monitor->createWatchEvent();
    QThread::msleep(1500);

    const int rounds = std::min(options.rounds, kFolders * kPerFolder / kSaves);
    Comparison comparison;
    std::vector<double> batchDelays, beyondBatch;
    int saveIndex = 0;
    for (int round = 0; round < rounds; ++round) {
        const int uploadsBefore = transfer->uploads.load();
        const quint64 eventsBefore = monitor->handledEvents();
        tool.expect(tool.movedTo() + kSaves);
        const Clock::time_point t0 = Clock::now();
        for (int s = 0; s < kSaves; ++s, ++saveIndex) {
            // Spread over the folders: every 100th file.
            const int i = (saveIndex % kFolders) * kPerFolder + saveIndex / kFolders;
            const QString path = trackedPath(base, i);
            const QString temp = path + QStringLiteral(".sav");
            QFile file(temp);
            if (!file.open(QIODevice::WriteOnly) || file.write("saved") != 5) fail("a save failed", emulator);
            file.close();
            if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0)
                fail("a rename failed", emulator);
        }
        Clock::time_point firstEvent{}, ours{};
        const Clock::time_point until = Clock::now() + std::chrono::seconds(300);
        while (Clock::now() < until) {
            const Clock::time_point now = Clock::now();
            if (firstEvent == Clock::time_point() && monitor->handledEvents() > eventsBefore) firstEvent = now;
            if (ours == Clock::time_point() && transfer->uploads.load() - uploadsBefore >= kSaves) ours = now;
            if (ours != Clock::time_point() && tool.reached() != Clock::time_point()) break;
            QThread::usleep(200);
        }
        if (ours == Clock::time_point()) fail("not every save was uploaded", emulator);
        if (tool.reached() == Clock::time_point()) fail("inotifywait missed a save", emulator);
        const double oursSeconds = secondsBetween(t0, ours);
        const double toolSeconds = secondsBetween(t0, tool.reached());
        comparison.ours.push_back(kSaves / oursSeconds);
        comparison.tool.push_back(kSaves / toolSeconds);
        const double delay = firstEvent == Clock::time_point() ? 0 : secondsBetween(t0, firstEvent);
        batchDelays.push_back(delay);
        beyondBatch.push_back(oursSeconds - delay);
        // No more than one upload a save.
        QThread::msleep(1500);
        if (transfer->uploads.load() - uploadsBefore != kSaves) fail("a save was uploaded twice", emulator);
    }
    printComparison("200 saves to the 200th upload queued vs inotifywait's 200th moved-to", comparison, Reading::Speed,
                    1, "saves/s");
    const Spread delays = spreadOf(batchDelays);
    const Spread beyond = spreadOf(beyondBatch);
    std::printf("  the watcher's batch delay (first save to first event handled): %.3f s (%.3f to %.3f)\n",
                delays.median, delays.min, delays.max);
    std::printf("  ours beyond it (the checks and the queueing of 200 saves): %.3f s (%.3f to %.3f)\n", beyond.median,
                beyond.min, beyond.max);
    printFooter();
    monitor->stopWatchEvent();
    tool.stop();
    emulator.stop();
    return 0;
}
