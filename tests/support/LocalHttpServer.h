#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for transport tests: it records each
// request and answers through a handler, which may also stall or trickle.
//
// Use it for what the service never does: replies the emulator never sends
// (no status line, a cut listing, a redirect that names another host, a
// certificate failure's reply), a peer that stalls, trickles or drops the
// connection at a chosen byte, and raw requests as they arrive. Anything the
// service does, test against the emulator (Emulator.h), which checks every
// request against the wire's rules.
#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vlmtest {

struct RecordedRequest {
    QByteArray method;
    QByteArray target;  // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray& name) const;  // first match ignoring case; null when absent
    bool hasHeader(const QByteArray& name) const;
};

class LocalHttpServer {
public:
    // What to do with one request: write to the socket with send(); return
    // false to close the connection.
    using Handler = std::function<bool(LocalHttpServer& server, int fd, const RecordedRequest& request)>;

    explicit LocalHttpServer(Handler handler);
    ~LocalHttpServer();

    quint16 port() const { return m_port; }
    QByteArray hostPort() const;  // "127.0.0.1:PORT"
    std::vector<RecordedRequest> requests();
    int connectionCount() const { return m_connections.load(); }
    int requestCount() const { return m_requestCount.load(); }
    bool stopping() const { return m_stop.load(); }

    // Writes all bytes; false when the peer is gone.
    static bool send(int fd, const QByteArray& bytes);
    // A complete response with Content-Length.
    static QByteArray response(int status, const QByteArray& body, const QByteArray& extraHeaders = {});
    // Sleeps in small steps until the time passed or the server stops; false when stopping.
    bool sleepFor(int milliseconds);

    // Handlers for common cases.
    static Handler answer(int status, const QByteArray& body);
    static Handler neverAnswer();

private:
    void acceptLoop();
    void serve(int fd);

    Handler m_handler;
    int m_listenFd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_requestCount{0};
    std::thread m_acceptThread;
    std::mutex m_lock;
    std::vector<std::thread> m_workers;
    std::vector<int> m_fds;
    std::vector<RecordedRequest> m_requests;
};

// A port on 127.0.0.1 that refuses connections (bound, never listening).
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

}  // namespace vlmtest
