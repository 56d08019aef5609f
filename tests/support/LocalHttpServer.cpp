/*
 * Serves HTTP/1.1 on a loopback port with one accepting thread and one worker thread for each
 * connection. A worker reads a request, records it under m_lock and passes it to the handler,
 * whose result decides whether the connection stays open for the next one. Waits for connections
 * and for input are short polls that look at m_stop, which lets the destructor join the threads
 * before it closes the descriptors. RefusingPort shares the binding code but never listens.
 */
#include "LocalHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vlmtest {

namespace {

// Binding to port 0 lets the system pick a free port, which getsockname then reads back.
int listenOnLoopback(quint16* port, bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (listening) ::listen(fd, 64);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return QByteArray();
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The thread starts in the constructor's body, when the members declared after m_acceptThread
// exist too and the socket it polls is open.
LocalHttpServer::LocalHttpServer(Handler handler) : m_handler(std::move(handler)) {
    m_listenFd = listenOnLoopback(&m_port, true);
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

LocalHttpServer::~LocalHttpServer() {
    m_stop = true;
    // Joined first: once the acceptor has ended, nothing adds to m_workers or m_fds, so the loops
    // below can walk them.
    m_acceptThread.join();
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Shutdown wakes a worker blocked on its socket. Closing waits until after the joins, so
        // no worker uses a descriptor number that has been given to something else.
        for (int fd : m_fds) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : m_workers) t.join();
    for (int fd : m_fds) ::close(fd);
    ::close(m_listenFd);
}

QByteArray LocalHttpServer::hostPort() const { return "127.0.0.1:" + QByteArray::number(m_port); }

std::vector<RecordedRequest> LocalHttpServer::requests() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
}

bool LocalHttpServer::send(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a vanished
        // peer into an error instead of a SIGPIPE that would end the test.
        const ssize_t n = ::send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// The body "ok" gives Content-Length: 2. Each line in extraHeaders must end with "\r\n" itself, as
// the blank line follows it directly.
QByteArray LocalHttpServer::response(int status, const QByteArray& body, const QByteArray& extraHeaders) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " X\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
           extraHeaders + "\r\n" + body;
}

bool LocalHttpServer::sleepFor(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (m_stop) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !m_stop;
}

LocalHttpServer::Handler LocalHttpServer::answer(int status, const QByteArray& body) {
    return
        [status, body](LocalHttpServer&, int fd, const RecordedRequest&) { return send(fd, response(status, body)); };
}

// Holds the request unanswered until the server stops, then has the connection shut down.
LocalHttpServer::Handler LocalHttpServer::neverAnswer() {
    return [](LocalHttpServer& server, int, const RecordedRequest&) {
        while (server.sleepFor(50)) {}
        return false;
    };
}

void LocalHttpServer::acceptLoop() {
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The 50 ms limit bounds how long the destructor waits for this loop to see m_stop.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++m_connections;
        std::lock_guard<std::mutex> g(m_lock);
        m_fds.push_back(fd);
        m_workers.emplace_back([this, fd] { serve(fd); });
    }
}

void LocalHttpServer::serve(int fd) {
    QByteArray buffer;
    char chunk[16384];
    // Appends what has arrived to buffer; false on end of stream, an error or the server's stop,
    // each of which ends the connection.
    const auto readMore = [&]() {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            const int rc = ::poll(&p, 1, 50);
            if (rc == 0) continue;
            if (rc < 0) return false;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer.append(chunk, n);
            return true;
        }
        return false;
    };
    // Bytes read past one request stay in buffer, so a following request sent along with it is
    // served from there.
    for (;;) {
        qsizetype headEnd;
        while ((headEnd = buffer.indexOf("\r\n\r\n")) < 0)
            if (!readMore()) goto done;
        {
            RecordedRequest request;
            // Splitting at '\n' leaves a '\r' on each line, which trimmed() drops; value() gives
            // an empty array for a part that is missing.
            const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon < 0) continue;
                const QByteArray name = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
            }
            // For "GET / HTTP/1.1" and a blank line headEnd is 14, so 18 bytes go, the four of the
            // separator included.
            buffer.remove(0, headEnd + 4);
            while (buffer.size() < length)
                if (!readMore()) goto done;
            request.body = buffer.left(length);
            buffer.remove(0, length);
            {
                // Recorded before the handler runs, so a stalled request is already visible in
                // requests(). The lock ends here because a handler may call requests() itself.
                std::lock_guard<std::mutex> g(m_lock);
                m_requests.push_back(request);
            }
            ++m_requestCount;
            if (!m_handler(*this, fd, request)) goto done;
        }
    }
// The descriptor stays open and in m_fds for the destructor; closed here, its number could be
// reused before the destructor shuts it down.
done:
    ::shutdown(fd, SHUT_RDWR);
}

// Holding the bound socket keeps the port from being given to anything else that would accept.
RefusingPort::RefusingPort() { m_fd = listenOnLoopback(&m_port, false); }

RefusingPort::~RefusingPort() { ::close(m_fd); }

}  // namespace vlmtest
