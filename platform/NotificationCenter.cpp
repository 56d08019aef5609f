/*
 * Keeps a mutex-guarded list of observers and delivers a posted name to those that match. Posting
 * copies the matching observers under the lock and calls them after releasing it, so a handler may
 * itself add or remove observers or post again. Handlers whose context lives on the posting thread
 * run at once; the others are queued to the context's thread.
 */
#include "NotificationCenter.h"

#include "MainThread.h"

#include <QMetaObject>
#include <QThread>

namespace vlm {

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter;
    return *center;
}

int NotificationCenter::addObserver(const QString& name, QObject* context, Handler handler) {
    if (!context || !handler) return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    const int token = ++m_lastToken;
    // The handler is shared so that the copies a post takes keep it alive when the observer is
    // removed meanwhile.
    m_observers.push_back({token, name, context, std::make_shared<Handler>(std::move(handler))});
    // Removes by token, because the entry's QPointer already reads null when destroyed is emitted.
    QObject::connect(
        context, &QObject::destroyed, context, [this, token] { removeObserver(token); }, Qt::DirectConnection);
    return token;
}

void NotificationCenter::removeObserver(int token) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::erase_if(m_observers, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::removeObserver(QObject* context) {
    if (!context) return;
    std::lock_guard<std::mutex> guard(m_lock);
    std::erase_if(m_observers, [context](const Observer& o) { return o.context.data() == context; });
}

void NotificationCenter::postNotification(const QString& name, QObject* object) {
    std::vector<Observer> targets;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const Observer& o : m_observers)
            if (o.name == name && o.context) targets.push_back(o);
    }
    QPointer<QObject> sender(object);
    for (const Observer& o : targets) {
        QObject* context = o.context.data();
        // An earlier handler of this same post may have destroyed the context.
        if (!context) continue;
        if (context->thread() == QThread::currentThread()) {
            (*o.handler)(name, sender.data());
        } else {
            // To the GUI thread or a thread of ours with a loop: through the
            // platform's post, run only while the context lives. Another
            // thread's loop gets a queued call.
            auto call = [context = o.context, handler = o.handler, name, sender] {
                if (context) (*handler)(name, sender.data());
            };
            // Passed as a copy, since the fallback below still needs the call when postToThread
            // answers false.
            if (!postToThread(context->thread(), call))
                QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
        }
    }
}

void NotificationCenter::enqueueNotification(const QString& name, QObject* object) {
    QPointer<QObject> sender(object);
    postToMainThread([this, name, sender] { postNotification(name, sender.data()); });
}

}  // namespace vlm
