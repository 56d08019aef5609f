#pragma once

#include <MainThread.h>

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
            // The worker's end handlers (the dialog's finish among them) run
            // on the worker, before the wait returns.
            QThread* thread = worker();
            vlm::orderFinishedBeforeWait(thread);
            start();
            vlm::waitForThread(thread);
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
