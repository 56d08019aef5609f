#pragma once
// The transfer queue end to end against the emulator: a task list and a
// transfer controller of the test's own, the program's objects around them
// (recording neighbours: sync, lock and share fakes), a scripted presenter
// and a scripted subscription window, ann logged on.
//
//   list().addTasklistInfo(...)             rows before the workers start
//   controller().loadHistory()              stored list, shares, threads
//   runUntilDone({"/local/path"})           the event loop (GUI-thread prompts
//                                           are served) until only the named
//                                           rows are left, however long the
//                                           transfers take
//   NoWindow                                a main window for a real
//                                           FileManagerAppDelegate (the
//                                           current folders, the log-off)
#include "../shell/RecordingNeighbours.h"
#include "queue/FMTaskListController.h"
#include "queue/FMTransferController.h"
#include "shell/FMLoopController.h"
#include "shell/FMSubscriptionWndController.h"
#include "shell/FileManagerAppDelegate.h"

#include <ClientTest.h>
#include <GuiApplication.h>
#include <PathTreeController.h>
#include <ResultCode.h>
#include <ScriptedPresenter.h>
#include <TransferApiUtil.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace vlmtest {

// The main window of an application delegate whose window is not looked at.
class NoWindow : public MainWindowView {
public:
    void setWindowTitle(const QString&) override {}
    void setItemTitle(const QString&, const QString&) override {}
    void setItemEnabled(const QString&, bool) override {}
    void setItemImage(const QString&, const QString&) override {}
    void setItemTextColor(const QString&, bool) override {}
    void setStatusText(const QString&) override {}
    void miniaturize() override {}
    bool isDarkAppearance() const override { return false; }
    void selectAll(QObject*) override {}
};

// The subscription window as a script: each run presses the next button
// ('S' subscribe, 'C' cancel, 'A' cancel all; cancel when the script is
// empty) and counts the runs with their need.
class ScriptedSubscription {
public:
    void push(char button) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_script.push_back(button);
    }
    int runs() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return int(m_needs.size());
    }
    QList<quint64> needs() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_needs;
    }
    void install() {
        FMSubscriptionWndController::setWindowFactory([this](FMSubscriptionWndController& controller) {
            return std::unique_ptr<SubscriptionWndView>(new View(*this, controller));
        });
    }
    static void uninstall() { FMSubscriptionWndController::setWindowFactory({}); }

private:
    class View : public SubscriptionWndView {
    public:
        View(ScriptedSubscription& script, FMSubscriptionWndController& controller)
            : m_script(script), m_controller(controller) {}
        void setWindowTitle(const QString&) override {}
        void setFieldText(const QString&, const QString&) override {}
        void setUsedValueRed(bool) override {}
        void runModal() override {
            char button = 'C';
            {
                std::lock_guard<std::mutex> guard(m_script.m_lock);
                m_script.m_needs << m_controller.needBytes();
                if (!m_script.m_script.empty()) {
                    button = m_script.m_script.front();
                    m_script.m_script.pop_front();
                }
            }
            if (button == 'S')
                m_controller.purchaseAction();
            else if (button == 'A')
                m_controller.cancleAllAction();
            else
                m_controller.cancelAction();
        }
        void closeWindow() override {}

    private:
        ScriptedSubscription& m_script;
        FMSubscriptionWndController& m_controller;
    };

    mutable std::mutex m_lock;
    std::deque<char> m_script;
    QList<quint64> m_needs;
};

class QueueHarness : public EmulatorClientTest {
protected:
    void SetUp() override {
        guiApplication();
        FMLoopController::setPauseAfterModalForTesting(0);
        EmulatorClientTest::SetUp();
        subscription.install();
        const EmulatorUser ann = m_emu.normalUser();
        ASSERT_EQ(TransferApiUtil::Logon(ann.name, ann.password), KespNoError);
        session();
        TransferApiUtil::sharePathTreeController().ClearSvrPathTree();
        m_list = std::make_unique<queue::FMTaskListController>();
        m_controller = std::make_unique<queue::FMTransferController>(*m_list);
    }

    void TearDown() override {
        stopWorkers();
        m_controller.reset();
        m_list.reset();
        ScriptedSubscription::uninstall();
        TransferApiUtil::sharePathTreeController().ClearSvrPathTree();
        FMLoopController::setPauseAfterModalForTesting(2000);
        EmulatorClientTest::TearDown();
    }

    queue::FMTaskListController& list() { return *m_list; }
    queue::FMTransferController& controller() { return *m_controller; }

    // Stops the workers and the sampler and waits for them (as a log-off does,
    // but to their end).
    void stopWorkers() {
        if (!m_controller) return;
        m_controller->stopTranferThread();
        m_controller->stopCalSpeedThread();
        for (QThread* thread :
             {m_controller->uploadThread(), m_controller->downloadThread(), m_controller->calSpeedThread()})
            if (thread) waitWithEvents([thread] { return thread->isFinished(); });
    }

    // Stops the workers, then ends the controller on a thread of its own, as
    // TearDown would; whether it ended within the time. A controller that
    // does not end is left to its thread: a deadlock fails the test instead
    // of hanging the run.
    bool endControllerWithin(int timeoutMs) {
        stopWorkers();
        auto ended = std::make_shared<std::promise<void>>();
        std::future<void> done = ended->get_future();
        std::thread([controller = m_controller.release(), ended] {
            delete controller;
            ended->set_value();
        }).detach();
        return done.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
    }

    // Runs the event loop (prompts on the GUI thread are served) until the
    // condition holds; false at the time limit. Without a limit it waits as
    // long as it takes: a wait that never ends is the test runner's to stop.
    static bool waitWithEvents(const std::function<bool()>& done, int timeoutMs = -1) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timeoutMs >= 0 && timer.elapsed() > timeoutMs) return done();
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    // The rows of the list as "local path: status/code" lines.
    QStringList rowsLeft() {
        QStringList out;
        for (const queue::TaskRow& row : list().getTaskArrayCopy())
            out << QStringLiteral("%1: %2/%3").arg(row->localPath()).arg(row->status()).arg(row->retCode());
        return out;
    }

    // Until every row is gone but the expected ones, which must have ended
    // (status 1). No time limit: a large transfer under a sanitizer on a busy
    // machine takes minutes, and only the rows say when the queue is done.
    void runUntilDone(const QStringList& expectedLeft = {}) {
        waitWithEvents([&] {
            const queue::TaskRows rows = list().getTaskArrayCopy();
            if (rows.size() != expectedLeft.size()) return false;
            for (const queue::TaskRow& row : rows)
                if (!expectedLeft.contains(row->localPath()) || row->status() != queue::kTaskEnded) return false;
            return true;
        });
    }

    queue::TaskRow row(const QString& localPath) { return list().findTaskRowByPath(localPath, true); }

    RecordingNeighbours neighbours;
    ScriptedPresenter presenter;
    ScriptedSubscription subscription;

private:
    std::unique_ptr<queue::FMTaskListController> m_list;
    std::unique_ptr<queue::FMTransferController> m_controller;
};

}  // namespace vlmtest
