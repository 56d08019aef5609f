// The plain upload road of one file (parts read and sent in sequence, gzip
// off: "SupportZip" "0") against the upload page's own ceiling for the same
// parts: a thin client (ThinUpload.h) posting the same sequence of part
// requests (the offsets and lengths our side's warm-up sent, in the same
// multipart form) on one kept-alive raw socket, reading each part from the
// file and checking each reply; and, for the record only, against `curl -X
// POST -T file` streaming the whole file to the emulator's sink in one
// request (no round trip per part). The part size is fixed ("ChangeSpeed"
// "0") or follows the measured speed ("ChangeSpeed" "1"). The emulator runs
// in this process with its digest check and the log's body digests off; our
// side otherwise at the shipped settings (its debug log on); both sides read
// the file from a warm page cache. MiB/s; ratio = ours / it.
//
//   bench_upload_road [--rounds N] [--seconds S] [--quick] [--sizes MiB,MiB] [--speeds 0,1]
#include "BenchBundle.h"
#include "BenchSupport.h"
#include "ThinUpload.h"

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
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace vlmbench;

namespace {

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

// The parts (offset and length) of the uploads the emulator logged since its
// log was cleared.
std::vector<ThinPart> loggedParts(const vlmtest::Emulator& emu) {
    const QRegularExpression offsetRe(QStringLiteral("name=\"offset\"\\r\\n\\r\\n(\\d+)\\r\\n"));
    const QRegularExpression bytesRe(QStringLiteral("name=\"bytes\"\\r\\n\\r\\n(\\d+)\\r\\n"));
    std::vector<ThinPart> parts;
    for (const vlmtest::EmulatorRequest& r : emu.requests(QStringLiteral("/api/file/Upload.aspx"))) {
        const QString body = QString::fromUtf8(r.body);
        const auto a = offsetRe.match(body), b = bytesRe.match(body);
        if (a.hasMatch() && b.hasMatch()) parts.push_back({a.captured(1).toLongLong(), b.captured(1).toLongLong()});
    }
    return parts;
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
    printHeader("Plain upload road against a thin client on the same parts (MiB/s; ratio = ours / it)", options);

    vlmtest::TestHome home;
    vlmtest::Emulator emu;
    vlmtest::FixtureBundle bundle;
    if (!useShippedBundle(bundle)) return 1;
    emu.applyToBundle(bundle);
    emu.checkMagicCode(false);
    emu.logBodyDigests(false);
    vlmtest::ClientSetup client;
    vlmtest::ClientSetup::pointAt(emu.hostPort());
    const vlmtest::EmulatorUser ann = emu.normalUser();
    if (TransferApiUtil::Logon(ann.name, ann.password) != KespNoError) {
        std::fprintf(stderr, "logon failed\n");
        return 1;
    }
    const QString sessionID = TransferApiUtil::shareTransferApiUtil().sessionID();
    const QString address = TransferApiUtil::getURLAfterLogon(false, QStringLiteral("/Documents"), false, false);
    const int port = QUrl(address).port();
    QTemporaryDir dir;
    bool failed = false;

    for (qint64 sizeMiB : sizesMiB) {
        const qint64 size = sizeMiB << 20;
        const QString file = dir.filePath(QStringLiteral("data%1").arg(sizeMiB));
        if (!writeRandomFile(file, size)) {
            std::fprintf(stderr, "cannot write the inputs\n");
            return 1;
        }
        timeCommand(QStringLiteral("cat '%1' > /dev/null").arg(file));  // page cache
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);

        // Each call of either side replaces the file the call before stored
        // (under the local file's name: two copies of 1 GiB would not fit the
        // account's 2 GiB); the local time moves on so that the file is never
        // the same as the server's (10 s a call: times up to 2 s apart count
        // as the same).
        const QString name = QFileInfo(file).fileName();
        qint64 stamp = 1600000000;
        const Side ours = [&]() -> Sample {
            struct utimbuf times {};
            stamp += 10;
            times.actime = times.modtime = time_t(stamp);
            ::utime(QFile::encodeName(file).constData(), &times);
            TransferInfo info;
            info.setLocFile(file);
            info.setSvrFile(QStringLiteral("/Documents/") + name);
            UploadFileInfo uploadInfo;
            const Clock::time_point t0 = Clock::now();
            const quint64 code = TransferApiUtil::UploadFile(&info, &uploadInfo);
            const double t = secondsBetween(t0, Clock::now());
            if (code != KespNoError) std::fprintf(stderr, "upload failed: %llu\n", (unsigned long long)code);
            return Sample{code == KespNoError ? double(size) : -1.0, t};
        };
        // The same requests as ours' warm-up sent, one after the other on one
        // connection (opened before the clock starts, as ours' is kept).
        ThinPlan plan;
        const Side thin = [&]() -> Sample {
            const int sock = connectLoopback(port);
            std::string buffer, reply;
            bool ok = sock >= 0 && !plan.items.empty();
            const Clock::time_point t0 = Clock::now();
            for (size_t i = 0; ok && i < plan.items.size(); ++i)
                ok = thinRequest(sock, fd, plan, plan.items[i], buffer, reply);
            const double t = secondsBetween(t0, Clock::now());
            if (sock >= 0) ::close(sock);
            if (!ok) std::fprintf(stderr, "thin client failed: %s\n", reply.substr(0, 300).c_str());
            return Sample{ok ? double(size) : -1.0, t};
        };
        const QString sink = emu.sinkUrl();
        const Side curlStream = [&]() -> Sample {
            const double t = timeCommand(
                QStringLiteral("curl -s -S -f -o /dev/null -H 'Expect:' -X POST -T '%1' '%2'").arg(file, sink));
            return Sample{t < 0 ? -1.0 : double(size), t};
        };

        for (const QString& changeSpeed : std::as_const(speeds)) {
            bundle.updateSettings(
                {{QStringLiteral("SupportZip"), QStringLiteral("0")}, {QStringLiteral("ChangeSpeed"), changeSpeed}});
            // The thin client's plan: the parts of one upload of ours.
            emu.clearRequests();
            if (ours().units < 0) {
                failed = true;
                continue;
            }
            plan = thinPlan(size, loggedParts(emu), name, address, sessionID);
            emu.clearRequests();
            const Comparison a = compare(options, ours, thin);
            const QByteArray what = QStringLiteral("%1 MiB, ChangeSpeed %2 vs the thin client (%3 parts, 1 conn)")
                                        .arg(sizeMiB)
                                        .arg(changeSpeed)
                                        .arg(plan.items.size())
                                        .toUtf8();
            printComparison(what.constData(), a, Reading::Speed, 1.0 / (1 << 20), "MiB/s");
            emu.clearRequests();
            const Comparison b = compare(options, ours, curlStream);
            const QByteArray what2 = QStringLiteral("%1 MiB, ChangeSpeed %2 vs curl -T to the sink (report)")
                                         .arg(sizeMiB)
                                         .arg(changeSpeed)
                                         .toUtf8();
            printComparison(what2.constData(), b, Reading::Speed, 1.0 / (1 << 20), "MiB/s");
            emu.clearRequests();
            failed = failed || a.failed || b.failed;
        }
        if (fd >= 0) ::close(fd);
        QFile::remove(file);
    }
    if (!emu.violations().isEmpty()) {
        std::fprintf(stderr, "wire violations:\n%s\n", qPrintable(emu.violations().join(QLatin1Char('\n'))));
        failed = true;
    }
    printFooter();
    return failed ? 1 : 0;
}
