// API round trips per second on loopback: 8 threads posting through the pooled
// transport, against one curl invocation fetching the same addresses with 8
// transfers in parallel. Both talk to the in-process service emulator; the
// TCP connections each side opened are counted from the kernel's table.
#include <CurlWrapper.h>
#include <Emulator.h>
#include <Functions.h>
#include <ManageHosts.h>
#include <TestHome.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kPerThread = 400;

// Client ports of every TCP connection to or from the port, in any state but
// LISTEN (closed ones linger in TIME_WAIT for a minute).
std::set<quint16> connectionsOf(quint16 port) {
    std::set<quint16> clients;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) continue;
        file.readLine();
        while (!file.atEnd()) {
            const QList<QByteArray> f = file.readLine().simplified().split(' ');
            if (f.size() < 4 || f[3] == "0A") continue;
            const quint16 local = static_cast<quint16>(f[1].split(':').value(1).toUInt(nullptr, 16));
            const quint16 remote = static_cast<quint16>(f[2].split(':').value(1).toUInt(nullptr, 16));
            if (local == port)
                clients.insert(remote);
            else if (remote == port)
                clients.insert(local);
        }
    }
    return clients;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    vlmtest::TestHome home;
    vlmtest::Emulator emu;
    vlmtest::FixtureBundle bundle;
    emu.applyToBundle(bundle);
    bundle.updateSettings({{"DebugLog", "0"}});
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.clearHosts();
    hosts.addHost(emu.hostPort(), QDateTime::currentDateTime());
    hosts.checkHost(emu.hostPort(), true);
    TransferApiUtil& api = TransferApiUtil::shareTransferApiUtil();
    api.setUserAgent(QStringLiteral("Velmora File Manager for Mac"));

    const vlmtest::EmulatorUser user = emu.normalUser();
    const QString logon = CurlWrapper::GetURLReturnValue(
        TransferApiUtil::GetFullURLWithSubURL(
            QStringLiteral("/api/secure/ApiLogon.aspx?username=%1&password=%2&encrypt=false&"
                           "DeviceID=bench&ReturnLogonStatus=1"))
            .arg(TransferApiUtil::EncodeURL(user.name), TransferApiUtil::EncodeURL(user.password)));
    const QString session = Functions::GetValueByKey(QStringLiteral("RETURN_SESSIONID"), logon);
    if (session.isEmpty()) {
        std::fprintf(stderr, "logon failed: %s\n", logon.toUtf8().constData());
        return 1;
    }
    api.setSessionID(session);
    const QString address = TransferApiUtil::GetFullURLWithSubURL(
                                QStringLiteral("/api/file/GetFolderFileList.aspx?sesID=%1&parentPath=%5C&recursive=0&"
                                               "fetchMethod=0&fetchNumber=3000&newReturn=1"))
                                .arg(session);
    const quint16 port = emu.port();
    const std::set<quint16> before = connectionsOf(port);

    // Ours: 8 threads, pooled handles.
    std::atomic<int> failures{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                const QString reply = CurlWrapper::GetURLReturnValue(address);
                if (Functions::GetValueByKey(QStringLiteral("RETURN_STATUS"), reply) != QLatin1String("0")) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    const double oursSeconds = secondsSince(start);
    std::set<quint16> ours;
    for (quint16 p : connectionsOf(port))
        if (!before.count(p)) ours.insert(p);

    // curl: the same requests (address with "?sesID=", query in the body), 8 at a time.
    QTemporaryDir dir;
    const int colon = address.indexOf(QLatin1Char('?'));
    const QByteArray url = (address.left(colon) + QStringLiteral("?sesID=") + session).toUtf8();
    const QByteArray body = address.mid(colon + 1).toUtf8();
    QFile config(dir.path() + QStringLiteral("/curl.cfg"));
    config.open(QIODevice::WriteOnly);
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        config.write(
            "url = \"" + url + "\"\ndata-binary = \"" + body +
            "\"\nheader = \"Expect:\"\nuser-agent = \"Velmora File Manager for Mac\"\noutput = \"/dev/null\"\n");
        if (i + 1 < kThreads * kPerThread) config.write("next\n");
    }
    config.close();
    const std::set<quint16> beforeCurl = connectionsOf(port);
    QProcess curl;
    start = std::chrono::steady_clock::now();
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
                QString::number(kThreads), QStringLiteral("-K"), config.fileName()});
    curl.waitForFinished(-1);
    const double curlSeconds = secondsSince(start);
    std::set<quint16> theirs;
    for (quint16 p : connectionsOf(port))
        if (!beforeCurl.count(p)) theirs.insert(p);

    const int total = kThreads * kPerThread;
    const double oursRate = total / oursSeconds;
    const double curlRate = total / curlSeconds;
    std::printf("API round trips on loopback, %d threads x %d requests (GetFolderFileList)\n", kThreads, kPerThread);
    std::printf("  VLMFoundation pooled : %8.0f req/s  (%.2f s, %d failed, %zu TCP connections)\n", oursRate,
                oursSeconds, failures.load(), ours.size());
    std::printf("  curl --parallel %d    : %8.0f req/s  (%.2f s, exit %d, %zu TCP connections)\n", kThreads, curlRate,
                curlSeconds, curl.exitCode(), theirs.size());
    std::printf("  ratio ours/curl      : %8.2f\n", oursRate / curlRate);
    std::printf("  connections <= threads: %s\n", ours.size() <= static_cast<size_t>(kThreads) ? "yes" : "NO");
    std::fflush(stdout);
    // Pooled connections stay open for the life of the process; the emulator's
    // shutdown would wait for them, so leave without tearing down.
    std::_Exit(failures.load() == 0 ? 0 : 1);
}
