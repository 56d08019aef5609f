#pragma once
// What the sync benchmarks share: a tree of small files written once, one
// pass of a sync task run to its end, and curl configs that send the same
// requests as the client (uploads of whole small files, folder listings,
// download streams) split over a few curl processes started by xargs, each
// on one kept connection.
#include "BenchBundle.h"
#include "BenchSupport.h"

#include "shell/FMGlobalFunction.h"
#include "sync/SyncTask.h"
#include "sync/SyncTaskStates.h"

#include <ClientTest.h>
#include <Emulator.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QUrl>

#include <sys/resource.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace vlmbench {

// Turns the program's logging categories off: a pass's or a restore's lines
// would bury the results.
inline void silenceProgramLogging() {
    QLoggingCategory::setFilterRules(
        QStringLiteral("vlm.*.debug=false\nvlm.*.info=false\nvlm.*.warning=false\nvlm.*.critical=false"));
}

inline double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

inline double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The in-process emulator of a sync benchmark (the seed given, else the
// test seed), the run's bundle as the program ships it (the debug log on, the
// string tables) naming the emulator, the client pointed at it, and, after
// logOn, the seed's normal user logged on with the tree's roots loaded. The
// emulator's other switches are each benchmark's own. Make it after the
// run's TestHome.
class SyncBenchService {
public:
    explicit SyncBenchService(const QString& seedFile = vlmtest::Emulator::defaultSeedFile()) : emu(seedFile) {
        m_shipped = useShippedBundle(m_bundle);
        emu.applyToBundle(m_bundle);
        emu.logBodyDigests(false);
        m_client.emplace();
        vlmtest::ClientSetup::pointAt(emu.hostPort());
    }
    // The account's limits given (64 GiB of space unless set), then the
    // logon; false, with a line, when it fails (or the bundle could not be
    // made).
    bool logOn(vlmtest::EmulatorAccount account = {}) {
        if (!m_shipped) return false;
        user = emu.normalUser();
        if (!account.maxSpace) account.maxSpace = 64LL << 30;
        emu.setAccount(user.name, account);
        if (TransferApiUtil::Logon(user.name, user.password) != KespNoError ||
            TransferApiUtil::sharePathTreeController().InitSvrPathTree() != KespNoError) {
            std::fprintf(stderr, "logon failed\n");
            return false;
        }
        session = TransferApiUtil::shareTransferApiUtil().sessionID();
        return true;
    }

    vlmtest::Emulator emu;
    vlmtest::EmulatorUser user;
    QString session;

private:
    vlmtest::FixtureBundle m_bundle;
    bool m_shipped = false;
    std::optional<vlmtest::ClientSetup> m_client;  // made once the bundle names the emulator
};

// "d007/f00042.bin": file i of a tree of `folders` folders.
inline QString treeFile(int i, int folders) {
    return QStringLiteral("d%1/f%2.bin").arg(i % folders, 3, 10, QLatin1Char('0')).arg(i, 6, 10, QLatin1Char('0'));
}

// 1 to 64 KiB, spread over the files.
inline qint64 treeFileSize(int i) { return 1024 * (1 + (i * 37) % 64); }

// Writes the file at path (its folders made) with `size` bytes of file i's
// own (salt makes a new version) and the modify time given (seconds since
// 1970; long enough ago that a pass does not take the file for one being
// written).
inline bool writeBenchFile(const QString& path, qint64 size, int i, quint32 salt, qint64 mtime) {
    QDir().mkpath(QFileInfo(path).path());
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(quint32(i) * 2654435761u + salt);
    gen.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
    f.close();
    struct utimbuf times {};
    times.actime = times.modtime = time_t(mtime);
    return ::utime(QFile::encodeName(path).constData(), &times) == 0;
}

// File i of a tree of `folders` folders below root (treeFile, treeFileSize).
inline bool writeTreeFile(const QString& root, int i, int folders, quint32 salt, qint64 mtime) {
    return writeBenchFile(root + QLatin1Char('/') + treeFile(i, folders), treeFileSize(i), i, salt, mtime);
}

// The program's window listens to a pass's progress; the benchmark's
// listener does nothing (without one every refresh writes an error line).
class QuietListener : public foldersync::RefreshTaskByBackupProtocol {
public:
    void refreshTaskByBackupDelegate(foldersync::SyncTask*) override {}
    void refreshTaskProgressBarDelegate(foldersync::SyncTask*) override {}
    void setWorkingTaskDelegate(foldersync::SyncTask*) override {}
};

// One sync task of the benchmark: its path table in the home's data folder.
class BenchTask {
public:
    BenchTask(const QString& name, const QString& localRoot, const QString& serverRoot, SyncSchedule taskType) {
        SyncTaskInfo info;
        info.setTaskName(name);
        info.setLocalPath(localRoot);
        info.setServerPath(serverRoot);
        info.setSchedule(taskType);
        m_task = std::make_shared<foldersync::SyncTask>();
        m_task->setPTaskInfo(info);
        m_task->setDelegate(&m_listener);
        m_ok = m_task->createSyncPathTable();
    }
    // One pass to its end; false (with a line) unless it finished without error.
    bool pass() {
        if (!m_ok) return false;
        m_task->startBackupProc();
        const int state = m_task->pTaskInfo().mTaskState();
        if (state != foldersync::kSyncFinished) {
            std::fprintf(stderr, "pass of %s ended in state %d\n", m_task->taskName().toUtf8().constData(), state);
            // The event log's last lines say why.
            QFile events(FMGlobalFunction::getSyncTaskEventLogFilePath());
            if (events.open(QIODevice::ReadOnly)) {
                const QList<QByteArray> lines = events.readAll().split('\n');
                for (qsizetype i = std::max<qsizetype>(0, lines.size() - 24); i < lines.size(); ++i)
                    if (!lines[i].isEmpty()) std::fprintf(stderr, "  %s\n", lines[i].constData());
            }
            return false;
        }
        return true;
    }
    // Closes and deletes the path table.
    void drop() {
        const QString db = FMGlobalFunction::getSyncTaskPathDBPath(m_task->taskName());
        m_task->closePathDB();
        m_task.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(db + QString::fromLatin1(suffix));
    }
    foldersync::SyncTask& task() { return *m_task; }

private:
    QuietListener m_listener;
    std::shared_ptr<foldersync::SyncTask> m_task;
    bool m_ok = false;
};

// Deletes a server folder for good (not into the recycle bin).
inline void deleteServerFolder(const QString& path) {
    QString lockRet;
    TransferApiUtil::DeletePaths({path}, nullptr, false, &lockRet);
}

// The service form of a client path ("/A/b.bin" -> "\A\b.bin").
inline QString serviceForm(QString path) {
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path;
}

// curl configs that send `requests` split round-robin over `processes`
// files (each a list of requests separated by "next", on one connection);
// the command runs them with xargs -P (one file: with curl alone).
class CurlRequests {
public:
    CurlRequests(const QString& dir, int processes) : m_dir(dir), m_lines(processes) { QDir().mkpath(dir); }
    // A POST of the body file (or the form text) to the address.
    void add(const QString& address, const QString& dataArg, const QStringList& headers = {},
             const QString& output = QStringLiteral("/dev/null")) {
        QString& lines = m_lines[m_next++ % m_lines.size()];
        if (!lines.isEmpty()) lines += QStringLiteral("next\n");
        lines += QStringLiteral("url = \"%1\"\n%2\nheader = \"Expect:\"\noutput = \"%3\"\ncreate-dirs\n")
                     .arg(address, dataArg, output);
        for (const QString& h : headers) lines += QStringLiteral("header = \"%1\"\n").arg(h);
    }
    int size() const { return m_next; }
    bool write() {
        for (int k = 0; k < int(m_lines.size()); ++k) {
            QFile f(QStringLiteral("%1/c%2.conf").arg(m_dir).arg(k));
            const QByteArray bytes = m_lines[k].toUtf8();
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
        }
        return true;
    }
    QString command() const {
        // One process: curl alone.
        if (m_lines.size() == 1) return QStringLiteral("curl -s -S -f -K '%1/c0.conf'").arg(m_dir);
        return QStringLiteral("ls '%1'/c*.conf | xargs -P %2 -n 1 curl -s -S -f -K").arg(m_dir).arg(m_lines.size());
    }

private:
    QString m_dir;
    std::vector<QString> m_lines;
    int m_next = 0;
};

// The multipart body of a whole small file's upload into a server folder,
// as the client sends it (without the digest), written to bodyFile; the
// content type line for its header.
inline bool writeUploadBody(const QString& file, const QString& svrFolder, const QString& sessionID,
                            const QString& bodyFile, QString& contentType) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = in.readAll();
    const QString boundary = TransferApiUtil::BuildRandomBoundaryText();
    QMap<QString, QString> fields{
        {QStringLiteral("ParamBegin"), TransferApiUtil::GetParamBegin(boundary)},
        {QStringLiteral("offset"), QStringLiteral("0")},
        {QStringLiteral("bytes"), QString::number(data.size())},
        {QStringLiteral("overwrite"), QStringLiteral("true")},
        {QStringLiteral("folderPath"), serviceForm(svrFolder)},
        {QStringLiteral("sesID"), sessionID},
        {QStringLiteral("modifyTime"), QStringLiteral("03/01/2014 10:20:30")},
        {QStringLiteral("fileSize"), QString::number(data.size())},
        {QStringLiteral("filename"), QStringLiteral("/bench/") + QFileInfo(file).fileName()},
    };
    QByteArray body = TransferApiUtil::GetHeaderInfo(fields, false).toUtf8();
    body += data;
    body += TransferApiUtil::GetBodyTail(boundary).toUtf8();
    QDir().mkpath(QFileInfo(bodyFile).path());
    QFile out(bodyFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(body) != body.size()) return false;
    contentType = TransferApiUtil::GetUploadContentTypeLine(boundary);
    return true;
}

}  // namespace vlmbench
