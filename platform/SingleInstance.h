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
// owner. A socket that refuses connections (a first instance that crashed) is
// removed and the new start becomes the first.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QSocketNotifier;

namespace vlm {

class SingleInstance : public QObject {
public:
    // The files handed over by a later start, on the listening thread.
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

    // Hands the files to the instance listening on the path: true once it
    // has read them (it closes the connection), false when nobody listens
    // (no socket, or one that refuses connections).
    static bool handOver(const QString& path, const QStringList& files, int timeoutMs = 5000);

    // Hands the files to a running instance, or becomes the first one and
    // calls the handler for every later hand-over.
    Start start(const QString& name, const QStringList& files, FilesHandler handler);
    // Listens on the path (a stale socket file is replaced); false on failure.
    bool listen(const QString& path, FilesHandler handler);
    QString listeningPath() const { return m_path; }

private:
    void acceptConnection();
    void readConnection(int fd, QSocketNotifier* notifier, const std::shared_ptr<QByteArray>& buffer);

    int m_listenFd = -1;
    QString m_path;
    QSocketNotifier* m_notifier = nullptr;
    FilesHandler m_handler;
};

}  // namespace vlm
