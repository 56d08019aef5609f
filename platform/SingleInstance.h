#pragma once
// One running instance of a program per user. The first instance listens on
// a local socket; a later start hands its file arguments to it and ends.
//
// The socket lives in a folder of this user with mode 0700:
// $XDG_RUNTIME_DIR/Velmora, or, where XDG_RUNTIME_DIR is unset (root, CI,
// ssh sessions), <temp>/velmora-<uid>. A folder that is not ours, or is a
// link, is refused (no single instance then). A connection is taken only from
// a peer of our own user id (SO_PEERCRED); what it sends is a list of paths,
// each ended by a NUL byte, at most 1 MiB, and only that list reaches the
// owner, which answers one acknowledgement byte before it closes. A socket
// that refuses connections (a first instance that crashed) is removed and
// the new start becomes the first.
//
// Under abuse: a connection that has not sent its whole list within 5 s is
// closed, at most 64 are open at once (the oldest goes for a new one), and
// an accept that fails for want of descriptors pauses the listener for
// 250 ms instead of firing again at once. A later start connects, sends and
// waits for the acknowledgement within a time-out (2 s): only an
// acknowledged hand-over counts; an instance that does not answer lets the
// start run alone (it says so in the log).
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace vlm {

class SingleInstance : public QObject {
public:
    // A later start with the files it handed over (none: the program was
    // started again without files), on the listening thread.
    using FilesHandler = std::function<void(const QStringList& files)>;

    enum class Start {
        First,       // this process listens now
        HandedOver,  // a first instance took the files: end this process
        Alone,       // no socket could be used: run without single instance
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The private folder of the socket, made when missing; null when it
    // cannot be made private and ours.
    static QString socketFolder();
    // socketFolder() + "/" + name; null without a folder.
    static QString socketPath(const QString& name);

    enum class HandOver {
        Taken,          // the first instance acknowledged the files
        NobodyListens,  // no socket, or one that refuses connections
        NoAnswer,       // connected, but no acknowledgement within the time-out
    };
    static constexpr int kHandOverTimeoutMs = 2000;
    static constexpr int kIdleConnectionMs = 5000;
    static constexpr int kMaxConnections = 64;
    static constexpr int kAcceptPauseMs = 250;

    // Hands the files to the instance listening on the path: connecting,
    // sending and the acknowledgement all within the time-out.
    static HandOver handOverFiles(const QString& path, const QStringList& files, int timeoutMs = kHandOverTimeoutMs);
    // handOverFiles() == Taken.
    static bool handOver(const QString& path, const QStringList& files, int timeoutMs = kHandOverTimeoutMs);

    // Hands the files to a running instance, or becomes the first one and
    // calls the handler for every later start.
    Start start(const QString& name, const QStringList& files, FilesHandler handler);
    // Listens on the path (a stale socket file is replaced); false on failure.
    bool listen(const QString& path, FilesHandler handler);
    QString listeningPath() const { return m_path; }

    // Connections open now (tests).
    int openConnections() const { return int(m_connections.size()); }
    // How long a connection accepted from now on may take to send its files
    // before it is closed (kIdleConnectionMs unless a test changes it).
    void setIdleConnectionMs(int ms) { m_idleConnectionMs = ms; }

private:
    struct Connection;
    void acceptConnection();
    void readConnection(const std::shared_ptr<Connection>& connection);
    void closeConnection(const std::shared_ptr<Connection>& connection);

    int m_listenFd = -1;
    QString m_path;
    QSocketNotifier* m_notifier = nullptr;
    FilesHandler m_handler;
    std::deque<std::shared_ptr<Connection>> m_connections;  // oldest first
    bool m_warnedNoDescriptors = false;
    int m_idleConnectionMs = kIdleConnectionMs;
};

}  // namespace vlm
