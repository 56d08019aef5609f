/*
 * Lets one process serve later starts under the same name: a later start sends its file list over
 * a Unix socket in a folder private to the user and learns from a one-byte answer that the list
 * arrived. start() tries to hand over first and listens only when nobody else does. The listening
 * side then runs from the event loop: acceptConnection() checks the peer's user and sets up a
 * Connection, and readConnection() collects bytes until the sender's end of stream, answers,
 * closes the connection and calls the handler.
 */
#include "SingleInstance.h"

#include "PlatformLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace vlm {
namespace {

// Bytes of one hand-over, NULs included: exactly 1048576 are accepted, and one more drops the
// whole message.
constexpr qsizetype kMaxMessage = 1 << 20;

// An existing folder is accepted too, so what is there is checked afterwards: lstat does not
// follow a symbolic link, so a link in its place fails S_ISDIR. Mode 0755 leaves 0055 under the
// mask and is narrowed to 0700.
bool privateFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) return false;
    return true;
}

bool makeAddress(const QString& path, sockaddr_un& address) {
    const QByteArray native = QFile::encodeName(path);
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // One byte of sun_path must stay zero as the terminator: with Linux's 108 bytes, a path of 107
    // fits and one of 108 is refused rather than cut short.
    if (native.isEmpty() || native.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
    std::memcpy(address.sun_path, native.constData(), native.size());
    return true;
}

constexpr char kAcknowledge = '\x06';

// Never negative, because poll takes a negative time-out as no limit: 500 ms allowed and 620
// elapsed gives 0, not -120.
int remainingMs(const QElapsedTimer& clock, int timeoutMs) { return std::max(0, timeoutMs - int(clock.elapsed())); }

// Connects to the path within the time-out: the socket (non-blocking), or
// -1 with errno set (ETIMEDOUT when the listener's backlog stayed full).
int connectTo(const QString& path, int timeoutMs) {
    sockaddr_un address;
    if (!makeAddress(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        const int error = errno;
        if (error == EINTR) continue;
        // A full backlog answers EAGAIN at once: someone listens but has not
        // taken the earlier connections yet. Ask again until the time is up
        // (another process's backlog: no event tells when it has room).
        if (error == EAGAIN && remainingMs(clock, timeoutMs) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        ::close(fd);
        // close may change errno, so the saved number is put back last; callers decide by it.
        errno = error == EAGAIN ? ETIMEDOUT : error;
        return -1;
    }
}

// Waits for the events within what is left of the time-out; false on time-out.
bool waitFor(int fd, short events, const QElapsedTimer& clock, int timeoutMs) {
    pollfd p = {fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, remainingMs(clock, timeoutMs));
        if (r < 0 && errno == EINTR) continue;
        // A hang-up or socket error also counts as ready; the caller's next send or recv then
        // reports it.
        return r > 0;
    }
}

// On failure the zeroed struct yields user id 0, a real id, so *ok must be looked at before the
// result.
uid_t peerUid(int fd, bool* ok) {
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    *ok = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
    return credentials.uid;
}

}  // namespace

// m_connections holds these by shared_ptr, the signal handlers only by weak pointer. An fd of -1
// marks a closed connection, which makes a second closeConnection() do nothing.
struct SingleInstance::Connection {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    QTimer* deadline = nullptr;
    QByteArray buffer;
};

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
    for (const auto& connection : m_connections)
        if (connection->fd >= 0) ::close(connection->fd);
    // Only a listening instance removes the socket file; one that handed over must leave the
    // running instance's file alone.
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(QFile::encodeName(m_path).constData());
    }
}

QString SingleInstance::socketFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder;
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        folder = QDir(runtime).filePath(QStringLiteral("Velmora"));
    } else {
        folder = QDir(QDir::tempPath()).filePath(QStringLiteral("velmora-%1").arg(::geteuid()));
    }
    return privateFolder(folder) ? folder : QString();
}

QString SingleInstance::socketPath(const QString& name) {
    const QString folder = socketFolder();
    return folder.isNull() ? QString() : folder + QLatin1Char('/') + name;
}

// One clock, begun before connecting, limits the waits for sending and for the answer: with 3000
// ms allowed and 400 spent connecting, 2600 remain. Shutting down the write side ends the message
// for the reader, so even an empty list is delivered, as zero bytes.
SingleInstance::HandOver SingleInstance::handOverFiles(const QString& path, const QStringList& files, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    const int fd = connectTo(path, timeoutMs);
    // A missing socket file, a refused connection and a path too long for the address all count as
    // NobodyListens.
    if (fd < 0) return errno == ETIMEDOUT ? HandOver::NoAnswer : HandOver::NobodyListens;
    QByteArray message;
    // Each name ends with a NUL, which no file name can contain: "/a" and "/b" become six bytes.
    for (const QString& file : files) message += file.toUtf8() + '\0';
    qsizetype sent = 0;
    bool ok = true;
    while (ok && sent < message.size()) {
        // MSG_NOSIGNAL turns a vanished reader into an EPIPE error; without it SIGPIPE would by
        // default end this process.
        const ssize_t n = ::send(fd, message.constData() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            ok = waitFor(fd, POLLOUT, clock, timeoutMs);
        } else {
            ok = false;
        }
    }
    ::shutdown(fd, SHUT_WR);
    // The first instance answers one byte once it has read everything: only
    // then are the files safe with it.
    bool acknowledged = false;
    while (ok && !acknowledged) {
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        if (n == 1) {
            acknowledged = byte == kAcknowledge;
            ok = acknowledged;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            ok = waitFor(fd, POLLIN, clock, timeoutMs);
        } else {
            ok = false;  // closed without an answer
        }
    }
    ::close(fd);
    return acknowledged ? HandOver::Taken : HandOver::NoAnswer;
}

bool SingleInstance::handOver(const QString& path, const QStringList& files, int timeoutMs) {
    return handOverFiles(path, files, timeoutMs) == HandOver::Taken;
}

SingleInstance::Start SingleInstance::start(const QString& name, const QStringList& files, FilesHandler handler) {
    const QString path = socketPath(name);
    if (path.isNull()) return Start::Alone;
    // If another process begins listening after the failed hand-over, listen() returns false and
    // the second round hands the files to it. When listen() fails in both rounds, for example
    // because the path is too long, the result is Alone.
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (handOverFiles(path, files)) {
            case HandOver::Taken:
                return Start::HandedOver;
            case HandOver::NoAnswer:
                qCWarning(lcPlatform) << "single instance: the running instance does not answer; starting alone";
                return Start::Alone;
            case HandOver::NobodyListens:
                break;
        }
        if (listen(path, handler)) return Start::First;
        // Another start may have begun listening between the two steps.
    }
    return Start::Alone;
}

bool SingleInstance::listen(const QString& path, FilesHandler handler) {
    sockaddr_un address;
    if (m_listenFd >= 0 || !makeAddress(path, address)) return false;
    const QByteArray native = QFile::encodeName(path);
    // A socket nobody answers on is left over from a crash.
    const int probe = connectTo(path, kHandOverTimeoutMs);
    if (probe >= 0) {
        ::close(probe);
        return false;
    }
    if (errno == ETIMEDOUT) return false;  // someone listens, with a full backlog
    // bind fails on an existing path even when no process uses it, so the stale file has to go
    // first.
    if (errno == ECONNREFUSED) ::unlink(native.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // bind creates the socket file with mode 0777 less the umask, here 0700, so it is closed to
    // other users from the start. The umask belongs to the whole process and is put back at once.
    const mode_t oldMask = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(oldMask);
    if (!bound || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    m_listenFd = fd;
    m_path = path;
    m_handler = std::move(handler);
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { acceptConnection(); });
    return true;
}

void SingleInstance::acceptConnection() {
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The waiting connection stays in the backlog and the notifier
                // would fire again at once: pause, then try again.
                if (!m_warnedNoDescriptors)
                    qCWarning(lcPlatform) << "single instance: no descriptor for a connection; pausing";
                m_warnedNoDescriptors = true;
                m_notifier->setEnabled(false);
                // With this as the context object, the pending call is dropped if the instance is
                // destroyed first.
                QTimer::singleShot(kAcceptPauseMs, this, [this] {
                    if (m_notifier) m_notifier->setEnabled(true);
                });
            }
            return;
        }
        m_warnedNoDescriptors = false;
        bool ok = false;
        const uid_t uid = peerUid(fd, &ok);
        if (!ok || uid != ::geteuid()) {
            qCWarning(lcPlatform) << "single instance: refused a connection of user id" << uid;
            ::close(fd);
            continue;
        }
        // At most so many at once: the oldest makes room for the newest.
        while (int(m_connections.size()) >= kMaxConnections) closeConnection(m_connections.front());
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        connection->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connection->deadline = new QTimer(this);
        connection->deadline->setSingleShot(true);
        // A captured shared pointer would keep the Connection alive inside the connected lambdas;
        // with a weak one, a signal arriving after its removal finds nothing to act on.
        std::weak_ptr<Connection> weak = connection;
        connect(connection->notifier, &QSocketNotifier::activated, this, [this, weak] {
            if (auto c = weak.lock()) readConnection(c);
        });
        connect(connection->deadline, &QTimer::timeout, this, [this, weak] {
            if (auto c = weak.lock()) {
                qCWarning(lcPlatform) << "single instance: closed a connection that did not finish in time";
                closeConnection(c);
            }
        });
        // Started once and not restarted by arriving data, so it limits the whole transfer, not
        // the gaps between reads.
        connection->deadline->start(m_idleConnectionMs);
        m_connections.push_back(std::move(connection));
    }
}

void SingleInstance::closeConnection(const std::shared_ptr<Connection>& connection) {
    if (connection->fd < 0) return;
    connection->notifier->setEnabled(false);
    // This can run inside the notifier's or the timer's own signal, so the sender is deleted
    // later, not while it is still emitting.
    connection->notifier->deleteLater();
    connection->deadline->stop();
    connection->deadline->deleteLater();
    ::close(connection->fd);
    connection->fd = -1;
    m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), connection), m_connections.end());
}

void SingleInstance::readConnection(const std::shared_ptr<Connection>& connection) {
    char chunk[4096];
    QByteArray& buffer = connection->buffer;
    for (;;) {
        const ssize_t n = ::recv(connection->fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more to come
        if (n > 0 && buffer.size() + n <= kMaxMessage) {
            buffer.append(chunk, n);
            continue;
        }
        // The end of the message, an error, or too much.
        const bool complete = n == 0;
        if (complete) {
            // The acknowledgement: the files are ours now.
            (void)::send(connection->fd, &kAcknowledge, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        // The message is copied out and the connection closed before the handler runs, so a
        // handler that spins an event loop cannot have this connection read again.
        const QByteArray message = buffer;
        closeConnection(connection);
        if (!complete) {
            qCWarning(lcPlatform) << "single instance: a hand-over was dropped (too long or broken)";
            return;
        }
        QStringList files;
        // The final NUL leaves an empty last part, which is dropped: "/a" and "/b", each with its
        // NUL, split into three parts and give two files. An empty message gives an empty list,
        // and a set handler is still called.
        for (const QByteArray& part : message.split('\0'))
            if (!part.isEmpty()) files << QString::fromUtf8(part);
        if (m_handler) m_handler(files);
        return;
    }
}

}  // namespace vlm
