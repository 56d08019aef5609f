#pragma once
// Named notices inside the process. An observer names the notice, a context
// object and a handler; the handler always runs on the context's thread and
// the observer goes away with the context. Posting delivers to every observer
// of the name: an observer living on the posting thread is called before
// postNotification returns; one on another thread gets the notice queued to
// its thread. A notice posted "as soon as possible" is queued to the GUI
// thread and posted there once its event loop runs again.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <mutex>
#include <vector>

namespace vlm {

// The notice that asks every child window to close.
inline constexpr const char* kCloseChildWindowsNotification = "CloseChildWindowsNotification";

class NotificationCenter {
public:
    // Called with the notice's name and the object it was posted with (null
    // when none, or when that object has gone before a queued delivery).
    using Handler = std::function<void(const QString& name, QObject* object)>;

    // The process's centre: made on first use, never destroyed.
    static NotificationCenter& defaultCenter();

    // Adds an observer; answers a token for removeObserver (0 when the
    // context or the handler is missing).
    int addObserver(const QString& name, QObject* context, Handler handler);
    void removeObserver(int token);
    // Every observer of this context.
    void removeObserver(QObject* context);

    void postNotification(const QString& name, QObject* object = nullptr);
    // The "as soon as possible" posting style: queued to the GUI thread.
    void enqueueNotification(const QString& name, QObject* object = nullptr);

private:
    struct Observer {
        int token = 0;
        QString name;
        QPointer<QObject> context;
        std::shared_ptr<Handler> handler;
    };
    std::mutex m_lock;
    std::vector<Observer> m_observers;
    int m_lastToken = 0;
};

}  // namespace vlm
