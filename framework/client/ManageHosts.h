#pragma once
// The service's hosts: the list from the settings "Host1" and "Host2", a probe
// of which of them answers (cached for 300 s), the host that requests use (the
// working host) and the host last found reachable (the verified host).
// A host may carry a port ("127.0.0.1:8080"); without one the probe uses 80.
//
// Every operation is serialised on one lock, so a probe (at most 5 s per host
// plus name resolution) holds other callers meanwhile.
#include <QDateTime>
#include <QString>

#include <mutex>
#include <vector>

class HostInfo {
public:
    QString strHost;
    QDateTime nextCheckTime;  // before it a non-forced check reuses bAvailable
    qint64 index = 0;         // 1 for the first host added
    bool bAvailable = true;   // a host never probed counts as reachable
    quint32 ip = 0;           // IPv4 address in host order, 0 until resolved
    bool bTrustIP = true;     // address inside the service's own ranges
};

struct TrustIP {
    quint32 startRangeIP;
    quint32 endRangeIP;  // inclusive
};

class ManageHosts {
public:
    // Created on first use from the settings, never destroyed. Name: spelling kept.
    static ManageHosts& shareMnageHosts();

    // Appends a host (ignores null) whose cached answer holds until addTime + 300 s.
    void addHost(const QString& host, const QDateTime& addTime);
    void clearHosts();
    // Host choice: the given host when it is available, else the first host
    // that answers, else the default host, becomes the verified host; with
    // force it also becomes the working host.
    void checkHost(const QString& host, bool bForceCheck);
    QString getVerifiedHost();
    QString getWorkingHost();
    QString getDefaultHost();
    void setWorkingHost(const QString& host);
    // Whether the working host lies in the service's own address ranges (or
    // DebugHost is "1"). Information only: certificate checks never depend on it.
    bool isTrustHost();
    // Cached check of a host of the list (names compared ignoring case); a host
    // not in the list is never available.
    bool isHostAvailable(const QString& host, bool bForceCheck);
    // Probes every host in order; the first that answers, else null.
    QString getAvailableHost();

    // Dotted quad to a number, high byte first; 0 unless it holds four numbers.
    static quint32 IPToUInt(const char* ip);
    bool isBetweenTrustIP(quint32 ip);
    // A TCP connect to the host's port within 5 s; a refused connection is not
    // reachable. Sets the record's bAvailable, ip and bTrustIP.
    bool isHostConnection(const QString& host, HostInfo& hostInfo);
    // The last IPv4 address of the name (host order); 0 when it does not resolve.
    static quint32 getIPFromHost(const QString& host, bool* bIPV6);
    // Splits "name:port"; the port is 80 when none is given.
    static void splitHostPort(const QString& host, QString* name, quint16* port);

    static constexpr int kCheckInterval = 300;  // seconds a probe result is reused
    static constexpr int kProbeWait = 5;        // seconds a connect may take

private:
    ManageHosts();
    ManageHosts(const ManageHosts&) = delete;
    ManageHosts& operator=(const ManageHosts&) = delete;

    void createTrustIPArray();
    void addIPRangeToArray(const char* startIP, const char* endIP);
    HostInfo* findHost(const QString& host);
    bool hostAvailableLocked(const QString& host, bool bForceCheck);
    QString availableHostLocked();

    std::recursive_mutex m_queue;  // the serial queue "com.ManageHosts.VLM"
    bool m_bDebugHost = false;
    std::vector<HostInfo> m_hostsArray;
    QString m_verifiedHost;
    QString m_defaultHost;
    QString m_workingHost;
    std::vector<TrustIP> m_trustIPArray;
};
