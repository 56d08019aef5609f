#include "SingleInstance.h"

#include "PlatformLog.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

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

constexpr qsizetype kMaxMessage = 1 << 20;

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
    if (native.isEmpty() || native.size() >= static_cast<qsizetype>(sizeof address.sun_path)) return false;
    std::memcpy(address.sun_path, native.constData(), native.size());
    return true;
}

// Connects to the path: the socket, or -1 with errno set.
int connectTo(const QString& path) {
    sockaddr_un address;
    if (!makeAddress(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

uid_t peerUid(int fd, bool* ok) {
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    *ok = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
    return credentials.uid;
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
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

bool SingleInstance::handOver(const QString& path, const QStringList& files, int timeoutMs) {
    const int fd = connectTo(path);
    if (fd < 0) return false;
    QByteArray message;
    for (const QString& file : files) message += file.toUtf8() + '\0';
    qsizetype sent = 0;
    bool ok = true;
    while (sent < message.size()) {
        const ssize_t n = ::send(fd, message.constData() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        sent += n;
    }
    ::shutdown(fd, SHUT_WR);
    // The first instance closes its end once it has read everything (or
    // refused us); wait for that so the files are not lost with this process.
    if (ok) {
        pollfd p = {fd, POLLIN, 0};
        char byte;
        for (;;) {
            const int r = ::poll(&p, 1, timeoutMs);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            const ssize_t n = ::recv(fd, &byte, 1, 0);
            if (n <= 0) break;
        }
    }
    ::close(fd);
    return ok;
}

SingleInstance::Start SingleInstance::start(const QString& name, const QStringList& files, FilesHandler handler) {
    const QString path = socketPath(name);
    if (path.isNull()) return Start::Alone;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (handOver(path, files)) return Start::HandedOver;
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
    const int probe = connectTo(path);
    if (probe >= 0) {
        ::close(probe);
        return false;
    }
    if (errno == ECONNREFUSED) ::unlink(native.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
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
        if (fd < 0) return;
        bool ok = false;
        const uid_t uid = peerUid(fd, &ok);
        if (!ok || uid != ::geteuid()) {
            qCWarning(lcPlatform) << "single instance: refused a connection of user id" << uid;
            ::close(fd);
            continue;
        }
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        auto buffer = std::make_shared<QByteArray>();
        connect(notifier, &QSocketNotifier::activated, this,
                [this, fd, notifier, buffer] { readConnection(fd, notifier, buffer); });
    }
}

void SingleInstance::readConnection(int fd, QSocketNotifier* notifier, const std::shared_ptr<QByteArray>& buffer) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more to come
        if (n > 0 && buffer->size() + n <= kMaxMessage) {
            buffer->append(chunk, n);
            continue;
        }
        // The end of the message, an error, or too much.
        const bool complete = n == 0;
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(fd);
        if (!complete) {
            qCWarning(lcPlatform) << "single instance: a hand-over was dropped (too long or broken)";
            return;
        }
        QStringList files;
        for (const QByteArray& part : buffer->split('\0'))
            if (!part.isEmpty()) files << QString::fromUtf8(part);
        if (m_handler && !files.isEmpty()) m_handler(files);
        return;
    }
}

}  // namespace vlm
