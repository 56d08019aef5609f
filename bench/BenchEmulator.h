#pragma once
// What the benchmarks that talk to the service emulator share: the emulator
// in a child process of its own, raw kept-alive HTTP connections (to it and
// to the outside servers it is compared with), the seed's users, and the
// client pointed at it. For benchmarks linked with velmora_service.
#include "BenchSupport.h"

#include <ManageHosts.h>
#include <Service.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vlmbench {

// Ends a child process and waits for it.
inline void stopChild(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// The emulator in a child process forked now: call it before any thread of
// this process starts. The child makes the service (beforeStart may add
// pages), starts it with the seed (the test seed unless another is named)
// and cheap password hashing, runs
// afterStart (placing files: false ends it), and serves until stopped.
struct EmulatorChild {
    pid_t pid = -1;  // -1: it did not start
    int working = 0;
    int web = 0;
    void stop() const { stopChild(pid); }
};

inline EmulatorChild startEmulatorChild(
    const std::string& dataDir, const std::function<void(velmora::Service&)>& beforeStart = {},
    const std::function<bool(velmora::Service&, std::string* error)>& afterStart = {},
    const std::string& seedFile = VELMORA_SERVICE_SEED_DIR "/test.json") {
    EmulatorChild child;
    int fds[2];
    if (::pipe(fds) != 0) return child;
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(fds[1]);
        int ports[2] = {0, 0};
        const bool ok = ::read(fds[0], ports, sizeof ports) == static_cast<ssize_t>(sizeof ports);
        ::close(fds[0]);
        child.working = ports[0];
        child.web = ports[1];
        if (ok && ports[0] > 0)
            child.pid = pid;
        else
            ::waitpid(pid, nullptr, 0);
        return child;
    }
    ::close(fds[0]);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    velmora::Service service;
    if (beforeStart) beforeStart(service);
    velmora::ServiceOptions o;
    o.dataDir = dataDir;
    o.seedFile = seedFile;
    o.pbkdf2Iterations = 1000;
    std::string error;
    int ports[2] = {0, 0};
    if (service.start(o, &error) && (!afterStart || afterStart(service, &error))) {
        ports[0] = service.port();
        ports[1] = service.webPort();
    }
    if (!ports[0]) std::fprintf(stderr, "the emulator did not start: %s\n", error.c_str());
    if (::write(fds[1], ports, sizeof ports) < 0) _exit(1);
    ::close(fds[1]);
    int sig = 0;
    if (ports[0] > 0) sigwait(&signals, &sig);
    service.stop();
    _exit(0);
}

// The seed's user of a role ("normal", "second"...): name and password.
inline QPair<QString, QString> seedUser(const char* role) {
    QFile seed(QStringLiteral(VELMORA_SERVICE_SEED_DIR "/test.json"));
    if (!seed.open(QIODevice::ReadOnly)) return {};
    for (const QJsonValue& u : QJsonDocument::fromJson(seed.readAll()).object().value("users").toArray())
        if (u.toObject().value("role").toString() == QLatin1String(role))
            return {u.toObject().value("name").toString(), u.toObject().value("password").toString()};
    return {};
}

// Makes host ("127.0.0.1:PORT") the client's only host, probed and working.
inline void pointClientAt(const QString& host) {
    ManageHosts& hosts = ManageHosts::shareMnageHosts();
    hosts.clearHosts();
    hosts.addHost(host, QDateTime::currentDateTime());
    hosts.checkHost(host, true);
}

// ---- Raw HTTP on loopback ----

// A connected socket to 127.0.0.1:port (no delay, as libcurl sets it), or -1.
inline int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return fd;
}

// A port free on 127.0.0.1 now.
inline int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Waits until a server started as pid accepts on port (tries × 10 ms); false
// after ending it when it never does.
inline bool waitUntilAccepting(pid_t pid, int port, int tries) {
    for (int i = 0; i < tries; ++i) {
        const int fd = connectTo(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGTERM);
    return false;
}

// A form POST as the client sends it.
inline std::string formPost(const std::string& target, const std::string& body) {
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Velmora bench\r\nAccept: */*\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One kept-alive connection reading whole replies (a success status with a
// Content-Length); the body kept only when asked (its first 4 KiB or so).
class Connection {
public:
    explicit Connection(int port) : m_port(port) {}
    ~Connection() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends the request (once more on a new connection when the kept one was
    // closed) and reads the reply; the body's size, or -1. The body's first
    // `keep` bytes or so go to `body` when given.
    std::int64_t roundTrip(const std::string& request, std::string* body = nullptr, std::size_t keep = 4096) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (m_fd < 0) m_fd = connectTo(m_port);
            if (m_fd < 0) return -1;
            const std::int64_t n = once(request, body, keep);
            if (n >= 0) return n;
            ::close(m_fd);
            m_fd = -1;
        }
        return -1;
    }

private:
    std::int64_t once(const std::string& request, std::string* body, std::size_t keep) {
        for (std::size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(m_fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return -1;
            sent += static_cast<std::size_t>(n);
        }
        m_buf.clear();
        std::size_t headEnd;
        char chunk[65536];
        while ((headEnd = m_buf.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) return -1;
            m_buf.append(chunk, static_cast<std::size_t>(n));
        }
        std::string head = m_buf.substr(0, headEnd);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t cl = head.find("content-length:");
        // Any success: a stored file is 201 Created.
        const bool ok = head.compare(0, 10, "http/1.1 2") == 0 || head.compare(0, 10, "http/1.0 2") == 0;
        if (cl == std::string::npos || !ok) return -1;
        const std::uint64_t length = std::strtoull(head.c_str() + cl + 15, nullptr, 10);
        if (body) *body = m_buf.substr(headEnd + 4);
        std::uint64_t have = m_buf.size() - headEnd - 4;
        static thread_local std::vector<char> big(1 << 20);
        while (have < length) {
            const ssize_t n = ::recv(m_fd, big.data(), std::min<std::uint64_t>(big.size(), length - have), 0);
            if (n <= 0) return -1;
            if (body && body->size() < keep) body->append(big.data(), static_cast<std::size_t>(n));
            have += static_cast<std::uint64_t>(n);
        }
        if (head.find("connection: close") != std::string::npos) {
            ::close(m_fd);
            m_fd = -1;
        }
        return static_cast<std::int64_t>(length);
    }

    int m_port;
    int m_fd = -1;
    std::string m_buf;
};

// A side that sends the request on one kept connection: the reply's bytes.
inline Side streamSide(int port, std::string request) {
    auto connection = std::make_shared<Connection>(port);
    return [connection, request]() -> Sample {
        const std::int64_t n = connection->roundTrip(request);
        return {n < 0 ? -1.0 : static_cast<double>(n), {}};
    };
}

}  // namespace vlmbench
