// A new file closed in the folder of a real-time sync task until the service
// stores it, against `inotifywait -m -r` piped into a curl uploader (xargs
// -P 3 sending each closed file whole, in the client's form, one curl
// process a file):
//
// - one file: a new file of 4 KiB written and closed; timed until the
//   emulator stores it;
// - a burst: 1,000 new files of 1 KiB written and closed one after another;
//   timed from the first close until the emulator stores the last one.
//
// Ours is the program's own chain: the task manager with its scheduler (a
// cycle every 2 s), the task's watch, its change recorder and the
// recorded-changes run. The folder watcher hands out its events in batches
// about a second after a change, and the scheduler looks for recorded rows
// every 2 s, so the one-file time of ours is mostly waiting; the time from
// a close until its row is recorded is printed apart. The tool sees each
// close at once. Files per second of each side (median over the rounds);
// ratio = ours / tool (higher is better for us). The emulator runs in this
// process (its serving counts to both sides).
//
//   bench_sync_realtime [--rounds N] [--seconds S] [--quick] [--burst N]
#include "BenchServerFolders.h"
#include "SyncBench.h"

#include "sync/ManageSyncTask.h"

#include <ClientTest.h>
#include <Emulator.h>
#include <PathTreeController.h>
#include <TestHome.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vlmbench;

constexpr int kOneFileBytes = 4096;
constexpr int kBurstFileBytes = 1024;

bool writeFile(const QString& path, int size, int salt) {
    QByteArray bytes(size, char('a' + salt % 26));
    bytes.prepend(path.toUtf8());
    bytes.truncate(size);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Waits until the service stores every one of the files (names below the
// server folder); false after the bound.
bool waitStored(vlmtest::Emulator& emu, const QString& user, const QString& svrFolder, QStringList names,
                double boundSeconds = 300) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(qint64(boundSeconds * 1000));
    while (!names.isEmpty()) {
        if (Clock::now() > until) {
            std::fprintf(stderr, "%lld files were not stored, the first %s\n", static_cast<long long>(names.size()),
                         names.first().toUtf8().constData());
            return false;
        }
        while (!names.isEmpty() &&
               !emu.storedFilePath(user, serviceForm(svrFolder + QLatin1Char('/') + names.first())).isEmpty())
            names.removeFirst();
        if (!names.isEmpty()) QThread::msleep(2);
    }
    return true;
}

// inotifywait -m -r on the folder, each closed file uploaded by curl as it
// is reported, at most three at once (xargs -P 3, as many as the client's
// transfers of a sync pass); runs until stopped. The service answers a
// refused upload with HTTP 200 and a status of its own, so the uploader
// reads the status and names every refused file (else the round would only
// run out of time).
class InotifyUploader {
public:
    bool start(const QString& root, const QString& address, const QString& session, const QString& svrFolder,
               const QString& scriptFile) {
        const QString upload =
            QStringLiteral(
                "f=$1; s=$(stat -c %s \"$f\"); n=${f##*/}; "
                "r=$(curl -s -S -f -H 'Expect:' -F offset=0 -F bytes=$s -F overwrite=true "
                "-F 'folderPath=%1' -F 'sesID=%2' -F fileCaption= -F fileDescr= "
                "-F 'modifyTime=03/01/2014 10:20:30' -F previousModifyTime= -F fileSize=$s "
                "-F \"KEspGroupUpload=@$f;type=image/jpeg;filename=$n\" '%3'); "
                "case \"$r\" in *'RETURN_STATUS=0<'*) ;; *) echo \"the service refused $n: $r\" >&2 ;; esac\n")
                .arg(serviceForm(svrFolder), session, address);
        QFile script(scriptFile);
        const QByteArray bytes = upload.toUtf8();
        if (!script.open(QIODevice::WriteOnly) || script.write(bytes) != bytes.size()) return false;
        script.close();
        const QByteArray command =
            QStringLiteral(
                "inotifywait -m -r -q -e close_write --format '%w%f' '%1' | xargs -d '\\n' -n 1 -P 3 sh '%2'")
                .arg(root, scriptFile)
                .toUtf8();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", command.constData(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return m_pid > 0;
    }
    void stop() {
        if (m_pid <= 0) return;
        ::kill(-m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    ~InotifyUploader() { stop(); }

private:
    pid_t m_pid = -1;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    silenceProgramLogging();
    Options options = parseOptions(argc, argv);
    int burst = 1000;
    for (int i = 0; i + 1 < options.rest.size(); ++i)
        if (options.rest[i] == QLatin1String("--burst")) burst = std::max(1, options.rest[i + 1].toInt());

    vlmtest::TestHome home;
    // The test seed holds at most 250 items in a folder; the bursts of both
    // sides go into one folder each.
    QTemporaryDir seedDir;
    const QString seed = seedDir.filePath(QStringLiteral("seed.json"));
    if (!writeSeedEditingNormalUsers(seed, [](QJsonObject&) {})) {
        std::fprintf(stderr, "cannot write the seed\n");
        return 1;
    }
    SyncBenchService service(seed);
    vlmtest::Emulator& emu = service.emu;
    emu.checkMagicCode(false);  // curl's bodies carry no digest
    if (!service.logOn()) return 1;
    const vlmtest::EmulatorUser ann = service.user;
    const QString session = service.session;

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/bench_sync_realtime-XXXXXX"));
    const QString ours = work.filePath(QStringLiteral("Live"));
    const QString tool = work.filePath(QStringLiteral("Tool"));
    QDir().mkpath(ours);
    QDir().mkpath(tool);
    const QString liveRoot = QStringLiteral("/Live");
    const QString toolRoot = QStringLiteral("/Tool");
    if (FMGlobalFunction::createServerDir(liveRoot, true) != KespNoError ||
        FMGlobalFunction::createServerDir(toolRoot, true) != KespNoError)
        return 1;

    // The program's chain: the manager's scheduler at its own cycle (its
    // start-up wait shortened), a real-time task whose first pass starts
    // the watch.
    foldersync::ManageSyncTask::setScheduleIntervalsForTesting(10, 2000);
    foldersync::ManageSyncTask manager;
    manager.initSyncTaskList();
    SyncTaskInfo info;
    info.setTaskName(QStringLiteral("Live"));
    info.setLocalPath(ours);
    info.setServerPath(liveRoot);
    info.setSchedule(SyncSchedule::RealTime);
    info.setMTaskState(foldersync::kSyncFinished);
    info.setValidBeginDate(QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
    info.setValidEndDate(QDateTime(QDate(2099, 1, 1), QTime(0, 0)));
    auto task = std::make_shared<foldersync::SyncTask>();
    task->setPTaskInfo(info);
    if (!manager.saveTask(task)) return 1;
    for (int i = 0; i < 6000 && !(task->isWatching() && task->pTaskInfo().mTaskState() == foldersync::kSyncFinished &&
                                  !task->IsSyncTaskWorking());
         ++i)
        QThread::msleep(10);
    if (!task->isWatching()) {
        std::fprintf(stderr, "the task's watch did not start\n");
        return 1;
    }

    InotifyUploader uploader;
    const QString address = TransferApiUtil::getURLAfterLogon(false, toolRoot, false, false);
    if (!uploader.start(tool, address, session, toolRoot, work.filePath(QStringLiteral("upload.sh")))) return 1;
    QThread::msleep(500);  // inotifywait sets its watches

    printHeader("A closed file until the service stores it: the real-time task against inotifywait | curl (files/s)",
                options);
    int run = 0;
    std::vector<double> recorded;  // close until the row is recorded, one file
    const auto oneFile = [&](const QString& root, const QString& svrRoot, bool mine) -> Side {
        return [&, root, svrRoot, mine]() -> Sample {
            const QString name = QStringLiteral("one%1.bin").arg(++run);
            if (!writeFile(root + QLatin1Char('/') + name, kOneFileBytes, run)) return {-1, {}};
            const Clock::time_point t0 = Clock::now();
            if (mine) {
                // The row may already be gone when the run was quick.
                for (int i = 0; i < 5000 && !task->needToMonitorSync() &&
                                emu.storedFilePath(ann.name, serviceForm(svrRoot + QLatin1Char('/') + name)).isEmpty();
                     ++i)
                    QThread::msleep(1);
                recorded.push_back(secondsBetween(t0, Clock::now()));
            }
            if (!waitStored(emu, ann.name, svrRoot, {name}, 60)) return {-1, {}};
            return {1, secondsBetween(t0, Clock::now())};
        };
    };
    const Comparison one = compare(options, oneFile(ours, liveRoot, true), oneFile(tool, toolRoot, false));
    printComparison("one new file", one, Reading::Speed, 1, "files/s");
    std::printf("  ours: close until the row is recorded %.2f s (median; the watcher's batch delay)\n",
                spreadOf(recorded).median);
    std::fflush(stdout);

    const auto burstOf = [&](const QString& root, const QString& svrRoot) -> Side {
        return [&, root, svrRoot]() -> Sample {
            const QString folder = QStringLiteral("b%1").arg(++run);
            QStringList names;
            for (int i = 0; i < burst; ++i)
                names << QStringLiteral("%1-%2.bin").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
            const Clock::time_point t0 = Clock::now();
            for (int i = 0; i < burst; ++i)
                if (!writeFile(root + QLatin1Char('/') + names[i], kBurstFileBytes, i)) return {-1, {}};
            if (!waitStored(emu, ann.name, svrRoot, names)) return {-1, {}};
            return {double(burst), secondsBetween(t0, Clock::now())};
        };
    };
    const Comparison many = compare(options, burstOf(ours, liveRoot), burstOf(tool, toolRoot));
    printComparison(QStringLiteral("a burst of %1 new files").arg(burst).toUtf8().constData(), many, Reading::Speed, 1,
                    "files/s");

    uploader.stop();
    manager.setBLogOff(true);
    manager.stopDoScheduleTaskThread();
    printFooter();
    return one.failed || many.failed ? 1 : 0;
}
