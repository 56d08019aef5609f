// A worker's side of its wait dialog: whatever road the worker ends by, it
// leaves its dialog exactly once, and the dialog's run ends with it.
#include "DialogsRemoved.h"
#include "shell/FMLoopController.h"
#include "shell/WaitDialogCount.h"

#include <GuiApplication.h>
#include <GuiSteps.h>
#include <ResultCode.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace {

using vlmtest::Gate;
using vlmtest::when;

// The shared controller, with the leaves and the texts of each thread counted.
class CountingLoop : public PathTreeControllerLoopDlgDelegate {
public:
    void EnterLoopModel(QThread* thread) override { m_real.EnterLoopModel(thread); }
    void LeaveLoopModel(QThread* thread) override {
        // Worker threads write these maps and the test's thread reads them, so one lock covers
        // both. The count goes up before the real leave, so whoever sees the dialog gone and then
        // asks for the count gets the new one.
        std::lock_guard<std::mutex> g(m_lock);
        ++m_leaves[thread];
        m_real.LeaveLoopModel(thread);
    }
    bool IsCreateModel(QThread* thread) override { return m_real.IsCreateModel(thread); }
    bool WaitForCreateModel(QThread* thread) override { return m_real.WaitForCreateModel(thread); }
    bool IsCancelLoopModel(QThread* thread) override { return m_real.IsCancelLoopModel(thread); }
    void SetLoopModelMessage(QThread* thread, const QString& message) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_messages[thread] = message;
        m_real.SetLoopModelMessage(thread, message);
    }

    int leaves(QThread* thread) {
        std::lock_guard<std::mutex> g(m_lock);
        // A thread not seen before reads as 0, because operator[] inserts an empty entry;
        // message() gives a null text in the same way.
        return m_leaves[thread];
    }
    QString message(QThread* thread) {
        std::lock_guard<std::mutex> g(m_lock);
        return m_messages[thread];
    }

private:
    // The real controller is shared by the process but the counts belong to this object, so a
    // fresh CountingLoop starts at zero even if a new QThread lands on an old one's address.
    FMLoopController& m_real = FMLoopController::shareLoopController();
    std::mutex m_lock;
    std::map<QThread*, int> m_leaves;
    std::map<QThread*, QString> m_messages;
};

using vlmtest::dialogsRemoved;

const QString kText = QStringLiteral("Working");
// A body returns this from a branch its case must not reach. It has to differ from the codes the
// cases expect, or a wrong turn would pass unseen.
constexpr int kNotCalled = 1000;

class LoopWorkTest : public ::testing::Test {
protected:
    void SetUp() override {
        vlmtest::guiApplication();
        // The pause is static, so it outlives this test; TearDown sets it to 2000 again for the
        // tests that follow.
        FMLoopController::setPauseAfterModalForTesting(20);
    }
    void TearDown() override {
        EXPECT_TRUE(dialogsRemoved());
        FMLoopController::setPauseAfterModalForTesting(2000);
    }
};

TEST_F(LoopWorkTest, TheDialogIsLeftOnceOnEveryRoad) {
    // A worker body holds at `held` (after its text, before its call) when
    // the case cancels or needs the dialog up; it answers a code.
    using Body = std::function<quint64(LoopWork&, const std::function<void()>& hold)>;
    const struct {
        const char* name;
        // The cancel is done inside the step that is armed only for showsText, so a case that sets
        // cancel needs showsText as well.
        bool cancel;
        Body body;
        quint64 code;
        bool showsText;
    } cases[] = {
        {"a return after the call", false,
         [](LoopWork& work, const auto& hold) {
             work.begin(kText);
             hold();
             return work.orCancelled(KespNoError);
         },
         KespNoError, true},
        {"a cancel before the call: an early return", true,
         [](LoopWork& work, const auto& hold) -> quint64 {
             if (!work.begin(kText)) return kNotCalled;
             hold();
             if (work.cancelled()) return KespCancelled;
             return kNotCalled;
         },
         KespCancelled, true},
        {"a cancel after the call overrides its success", true,
         [](LoopWork& work, const auto& hold) {
             work.begin(kText);
             hold();
             return work.orCancelled(KespNoError);
         },
         KespCancelled, true},
        {"an error ends the worker early", false,
         [](LoopWork& work, const auto& hold) -> quint64 {
             work.begin(kText);
             hold();
             // Without a cancel, orCancelled hands back the code it was given: KespFileError comes
             // out and the last return is not reached.
             const quint64 code = work.orCancelled(KespFileError);
             if (code != KespNoError) return code;
             return kNotCalled;
         },
         KespFileError, true},
        {"a ReturnCode turned cancelled", true,
         [](LoopWork& work, const auto& hold) {
             work.begin(kText);
             hold();
             QVariantMap info;
             // After a cancel the KespNoError passed as the result gives way to the KespCancelled
             // passed last; the next case has no cancel and keeps its KespFileError.
             work.finish(info, KespNoError, KespCancelled);
             return info.value(QStringLiteral("ReturnCode")).toULongLong();
         },
         KespCancelled, true},
        {"a ReturnCode kept", false,
         [](LoopWork& work, const auto& hold) {
             work.begin(kText);
             hold();
             QVariantMap info;
             work.finish(info, KespFileError, KespCancelled);
             return info.value(QStringLiteral("ReturnCode")).toULongLong();
         },
         KespFileError, true},
        {"a worker that ends without waiting for its dialog", false,
         [](LoopWork&, const auto&) -> quint64 { return KespNoError; }, KespNoError, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingLoop loop;
        Gate held;
        std::atomic<bool> holding{false};
        // A start value that no body returns, so a worker that did not run cannot match the
        // expected code.
        std::atomic<quint64> code{~0ull};
        // The flag is raised before the wait, because the step on the other side acts only once it
        // sees the worker holding.
        const std::function<void()> hold = [&] {
            holding = true;
            held.wait();
        };
        std::unique_ptr<QThread> thread(QThread::create([&] {
            LoopWork work(QThread::currentThread(), loop);
            code = c.body(work, hold);
        }));
        QThread* worker = thread.get();
        // This has to be armed before EnterLoopModel, which keeps this thread busy with the
        // dialog. The case without text does not call hold(), so it gets no step.
        if (c.showsText)
            when([&] { return holding.load(); },
                 [&] {
                     // Cancel comes before open: a worker released first could ask about the
                     // cancel too early and answer success.
                     if (c.cancel) FMLoopController::shareLoopController().dialogForThread(worker)->cancelAction();
                     held.open();
                 });
        // The test does not call start() itself; entering the loop gets the worker running. The
        // worker's leaves pass through CountingLoop to this same controller.
        FMLoopController::shareLoopController().EnterLoopModel(worker);
        ASSERT_TRUE(thread->wait(10000));
        EXPECT_EQ(code.load(), c.code);
        EXPECT_EQ(loop.leaves(worker), 1);
        EXPECT_EQ(loop.message(worker), c.showsText ? kText : QString());
        EXPECT_TRUE(dialogsRemoved());
    }
}

// EnterLoopModel is left out here, so the controller has no dialog for the thread: begin() answers
// false, cancelled() answers true, and the one leave is still counted.
TEST_F(LoopWorkTest, AThreadWithoutADialogIsToldAtOnceAndStillLeaves) {
    CountingLoop loop;
    // Both flags start at the opposite of what is expected, so a body that did not run fails the
    // test.
    std::atomic<bool> shown{true}, cancelled{false};
    std::unique_ptr<QThread> thread(QThread::create([&] {
        LoopWork work(QThread::currentThread(), loop);
        shown = work.begin(kText);
        cancelled = work.cancelled();
    }));
    thread->start();
    ASSERT_TRUE(thread->wait(10000));
    EXPECT_FALSE(shown.load());
    EXPECT_TRUE(cancelled.load());
    EXPECT_EQ(loop.leaves(thread.get()), 1);
}

}  // namespace
