#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <functional>

// The modal run of a dialog that has no window: with an application, a local
// event loop that runs until the dialog finishes, the dialog's start queued on
// it; without one, the start runs here and the caller waits for the worker.
class WindowlessModalRun {
public:
    void run(QObject* context, const std::function<void()>& start, const std::function<QThread*()>& worker) {
        if (!QCoreApplication::instance()) {
            start();
            worker()->wait();
            return;
        }
        QEventLoop loop;
        m_loop = &loop;
        QMetaObject::invokeMethod(context, start, Qt::QueuedConnection);
        if (!m_finished) loop.exec();
        m_loop = nullptr;
    }
    void finish() {
        m_finished = true;
        if (m_loop) m_loop->quit();
    }

private:
    QEventLoop* m_loop = nullptr;
    bool m_finished = false;
};
