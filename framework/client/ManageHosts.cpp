/*
 * Keeps a list of hosts with cached probe results and picks from it the host to use. checkHost
 * drives the choice: it asks hostAvailableLocked about the wanted host, falls back to a probe of
 * the whole list, and stores the result as verified host and, when forced, as working host. Both
 * paths end in isHostConnection, which resolves the name, compares the address with the configured
 * ranges and tries a TCP connect. The list and the chosen hosts are shared between threads under
 * m_queue; the private helpers that touch them take no lock and rely on their caller holding it.
 */
#include "ManageHosts.h"

#include "ClientLog.h"

#include <VLMSetting.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace {

// The service's own server addresses. Configuration: replace them with the
// ranges of the deployment.
const char* const kTrustRanges[][2] = {
    {"203.0.113.0", "203.0.113.27"},
    {"198.51.100.0", "198.51.100.28"},
};

// Default hosts when the settings name none.
const char* const kDefaultHost1 = "www.velmora.com";
const char* const kDefaultHost2 = "api.velmora.com";

bool setSocketNonBlock(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

ManageHosts& ManageHosts::shareMnageHosts() {
    // Left on the heap on purpose, so that code running during static destruction can still use
    // it.
    static ManageHosts* instance = new ManageHosts;
    return *instance;
}

ManageHosts::ManageHosts() {
    createTrustIPArray();
    const QDateTime now = QDateTime::currentDateTime();
    addHost(VLMSetting::GetSettingValueForKey(QStringLiteral("Host1"), QString::fromLatin1(kDefaultHost1)), now);
    addHost(VLMSetting::GetSettingValueForKey(QStringLiteral("Host2"), QString::fromLatin1(kDefaultHost2)), now);
}

void ManageHosts::createTrustIPArray() {
    for (const auto& range : kTrustRanges) addIPRangeToArray(range[0], range[1]);
    // Read once at construction, so a later change of the setting takes effect only in a new
    // process.
    m_bDebugHost =
        VLMSetting::GetSettingValueForKey(QStringLiteral("DebugHost"), QStringLiteral("0")) == QLatin1String("1");
}

void ManageHosts::addIPRangeToArray(const char* startIP, const char* endIP) {
    m_trustIPArray.push_back(TrustIP{IPToUInt(startIP), IPToUInt(endIP)});
}

quint32 ManageHosts::IPToUInt(const char* ip) {
    if (!ip) return 0;
    int a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(ip, "%d.%d.%d.%d", &a, &b, &c, &d) != 4) return 0;
    return (quint32(a & 0xFF) << 24) | (quint32(b & 0xFF) << 16) | (quint32(c & 0xFF) << 8) | quint32(d & 0xFF);
}

bool ManageHosts::isBetweenTrustIP(quint32 ip) {
    if (ip == 0) return false;
    for (const TrustIP& range : m_trustIPArray) {
        if (range.startRangeIP <= ip && ip <= range.endRangeIP) return true;
    }
    return false;
}

void ManageHosts::addHost(const QString& host, const QDateTime& addTime) {
    if (host.isNull()) return;
    std::lock_guard<std::recursive_mutex> g(m_queue);
    HostInfo info;
    info.strHost = host;
    info.nextCheckTime = addTime.addSecs(kCheckInterval);
    // The index follows the current size, so the first host added after clearHosts gets 1 again
    // and replaces the default host. Until then the old default stays.
    info.index = static_cast<qint64>(m_hostsArray.size()) + 1;
    m_hostsArray.push_back(info);
    if (info.index == 1) m_defaultHost = host;
}

void ManageHosts::clearHosts() {
    std::lock_guard<std::recursive_mutex> g(m_queue);
    m_hostsArray.clear();
}

// The caller must hold m_queue. The pointer leads into the vector, so it is invalid after a host
// is added or the list is cleared. Of two equal names the first is found.
HostInfo* ManageHosts::findHost(const QString& host) {
    if (host.isNull()) return nullptr;
    for (HostInfo& info : m_hostsArray)
        if (info.strHost.compare(host, Qt::CaseInsensitive) == 0) return &info;
    return nullptr;
}

QString ManageHosts::getVerifiedHost() {
    std::lock_guard<std::recursive_mutex> g(m_queue);
    return m_verifiedHost;
}

QString ManageHosts::getWorkingHost() {
    std::lock_guard<std::recursive_mutex> g(m_queue);
    return m_workingHost;
}

QString ManageHosts::getDefaultHost() {
    std::lock_guard<std::recursive_mutex> g(m_queue);
    return m_defaultHost;
}

void ManageHosts::setWorkingHost(const QString& host) {
    std::lock_guard<std::recursive_mutex> g(m_queue);
    m_workingHost = host;
}

bool ManageHosts::isTrustHost() {
    std::lock_guard<std::recursive_mutex> g(m_queue);
    if (m_bDebugHost) return true;
    // A working host that is unset or not in the list has no record and gives false.
    const HostInfo* info = findHost(m_workingHost);
    return info && info->bTrustIP;
}

void ManageHosts::splitHostPort(const QString& host, QString* name, quint16* port) {
    QString n = host;
    quint16 p = 80;
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    // Only a single colon that is not the first character can introduce a port, so an IPv6 literal
    // such as "::1" stays whole. A port outside 1 to 65535 is not split off either: "name:70000"
    // keeps its full text as the name, with port 80.
    if (colon > 0 && host.indexOf(QLatin1Char(':')) == colon) {
        bool ok = false;
        const uint value = host.mid(colon + 1).toUInt(&ok);
        if (ok && value > 0 && value <= 65535) {
            n = host.left(colon);
            p = static_cast<quint16>(value);
        }
    }
    if (name) *name = n;
    if (port) *port = p;
}

quint32 ManageHosts::getIPFromHost(const QString& host, bool* bIPV6) {
    if (bIPV6) *bIPV6 = false;
    QString name;
    splitHostPort(host, &name, nullptr);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &result) != 0 || !result) return 0;
    quint32 ip = 0;
    bool sawV6 = false;
    for (addrinfo* ai = result; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET)
            ip = ntohl(reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
        else if (ai->ai_family == AF_INET6)
            sawV6 = true;
    }
    freeaddrinfo(result);
    // Set only when the name has IPv6 addresses and no IPv4 one; the return value is 0 in that
    // case.
    if (bIPV6) *bIPV6 = ip == 0 && sawV6;
    return ip;
}

bool ManageHosts::isHostConnection(const QString& host, HostInfo& hostInfo) {
    qCDebug(lcClient).noquote() << "using socket connect host: " + host;
    // Cleared before anything can fail, so each early return leaves the host marked unavailable.
    // The ip field keeps its previous value then.
    hostInfo.bAvailable = false;
    hostInfo.bTrustIP = false;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        qCWarning(lcClient, "ManageHosts--ERROR opening socket");
        return false;
    }
    const quint32 ip = getIPFromHost(host, nullptr);
    if (ip == 0) {
        qCWarning(lcClient, "ManageHosts--ERROR get IP from host");
        ::close(fd);
        return false;
    }
    setSocketNonBlock(fd);
    hostInfo.ip = ip;
    // Decided by the address alone, before the connect, so it can be true for a host that turns
    // out unreachable.
    hostInfo.bTrustIP = isBetweenTrustIP(ip);

    quint16 port = 80;
    splitHostPort(host, nullptr, &port);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(ip);

    bool reachable = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        reachable = true;
    } else if (errno == EINPROGRESS) {
        // poll, not select: a descriptor above FD_SETSIZE (a process with many
        // files open) must not be written past an fd_set.
        pollfd writable{fd, POLLOUT, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kProbeWait);
        int rc;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The wait is recomputed from the fixed deadline on every round, so signals cannot
            // stretch it: one arriving after 2 s leaves about 3000 ms. The lower bound of 0
            // matters because poll takes a negative time-out as "wait forever".
            rc = ::poll(&writable, 1, int(qMax<qint64>(0, left.count())));
            if (rc >= 0 || errno != EINTR) break;
        }
        if (rc > 0) {
            // Writable also means the connect failed: read its outcome.
            int error = 0;
            socklen_t length = sizeof error;
            reachable = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        } else {
            qCWarning(lcClient, "Error:socket timeout");
        }
    }
    ::close(fd);
    hostInfo.bAvailable = reachable;
    return reachable;
}

bool ManageHosts::hostAvailableLocked(const QString& host, bool bForceCheck) {
    HostInfo* info = findHost(host);
    if (!info) return false;
    // In UTC: the local clock would consult the zone file at every call.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A new record starts as available with its check time 300 s ahead, so unforced checks in that
    // period answer true without any connect.
    if (!bForceCheck && info->nextCheckTime > now) return info->bAvailable;
    const bool reachable = isHostConnection(info->strHost, *info);
    // The clock is read again, so the time spent probing does not shorten the period in which the
    // result is reused.
    info->nextCheckTime = QDateTime::currentDateTimeUtc().addSecs(kCheckInterval);
    return reachable;
}

QString ManageHosts::availableHostLocked() {
    for (HostInfo& info : m_hostsArray) {
        // Ignores cached answers and probes anew. Hosts after the first one that answers keep
        // their old result and check time.
        const bool reachable = isHostConnection(info.strHost, info);
        info.nextCheckTime = QDateTime::currentDateTimeUtc().addSecs(kCheckInterval);
        if (reachable) return info.strHost;
    }
    // Null rather than empty, because checkHost tests isNull to fall back to the default host.
    return QString();
}

bool ManageHosts::isHostAvailable(const QString& host, bool bForceCheck) {
    std::lock_guard<std::recursive_mutex> g(m_queue);
    return hostAvailableLocked(host, bForceCheck);
}

QString ManageHosts::getAvailableHost() {
    std::lock_guard<std::recursive_mutex> g(m_queue);
    return availableHostLocked();
}

void ManageHosts::checkHost(const QString& host, bool bForceCheck) {
    std::lock_guard<std::recursive_mutex> g(m_queue);
    if (hostAvailableLocked(host, bForceCheck)) {
        m_verifiedHost = host;
    } else {
        // The wanted host is probed again here if it is in the list. With two hosts that never
        // answer, a forced check can thus wait 5 + 5 + 5 = 15 s plus name resolution, with the
        // lock held throughout.
        const QString available = availableHostLocked();
        m_verifiedHost = available.isNull() ? m_defaultHost : available;
    }
    // Without force the working host stays as it was, even when another host has just been
    // verified.
    if (bForceCheck) m_workingHost = m_verifiedHost;
}
