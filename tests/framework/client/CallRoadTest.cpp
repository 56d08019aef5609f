// The road of a service call under load, nesting and cancel, against the
// service emulator: logons and log-offs are not held off by traffic, a call
// nested in another never waits for itself, a cancel ends a call wherever it
// waits, a call never completes under another user's session, requests of a
// logon have a total time-out, and settings readers never wait for a fetch.
#include <APISettings.h>
#include <AccountBalance.h>
#include <ClientTest.h>
#include <CurlHandleController.h>
#include <PathInfo.h>
#include <SessionGate.h>
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const QString kLogonPage = QStringLiteral("/api/secure/ApiLogon.aspx");
const QString kBalancePage = QStringLiteral("/api/secure/accountBalance.aspx");
const QString kListPage = QStringLiteral("/api/file/GetFolderFileList.aspx");
const QString kSettingsPage = QStringLiteral("/api/file/setting.aspx");

// Holds a reply far longer than the test runner lets a test run: a call that
// ends while it is held was ended by what the test is about (a cancel, a
// time-out), never by the reply.
constexpr int kHoldMs = 20 * 60 * 1000;

qint64 msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A call on a thread of its own. Its end is waited for without a time limit:
// a call that never returns is a hang of the whole client, which the test
// runner's time-out reports.
class Worker {
public:
    explicit Worker(std::function<quint64()> call)
        : m_thread([this, call] {
              const quint64 code = call();
              std::lock_guard<std::mutex> hold(m_lock);
              m_code = code;
              m_done = true;
              m_ended.notify_all();
          }) {}
    ~Worker() { finish(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    std::thread::id id() const { return m_id; }
    bool done() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_done;
    }
    // True when the call ended within `ms` (a pace for repeating an action,
    // never a limit on the call).
    bool waitFor(std::chrono::milliseconds ms) const {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_ended.wait_for(hold, ms, [this] { return m_done; });
    }
    quint64 finish() {
        if (m_thread.joinable()) m_thread.join();
        return m_code;
    }

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_ended;
    bool m_done = false;
    quint64 m_code = 99;
    std::thread m_thread;
    std::thread::id m_id = m_thread.get_id();
};

// Cancels the worker's call again and again until it returns: a cancel that
// comes before the call has begun has no effect, so one cancel could be lost.
quint64 cancelUntilDone(Worker& worker) {
    do {
        CurlHandleController::CancelConnection(worker.id());
    } while (!worker.waitFor(std::chrono::milliseconds(10)));
    return worker.finish();
}

class CallRoadTest : public vlmtest::EmulatorClientTest {
protected:
    void logOn(const vlmtest::EmulatorUser& user) {
        ASSERT_EQ(TransferApiUtil::Logon(user.name, user.password), 0u);
        session();
    }
    int requestsTo(const QString& page) const { return int(m_emu.requests(page).size()); }
};

// Threads that ask for the account balance in a loop until stopped: the
// traffic never ends on its own, so a logon it held off would never end.
class BalanceTraffic {
public:
    explicit BalanceTraffic(int threads) {
        for (int t = 0; t < threads; ++t) {
            m_threads.emplace_back([this] {
                for (;;) {
                    {
                        std::lock_guard<std::mutex> hold(m_lock);
                        if (m_stop) return;
                    }
                    AccountBalance balance;
                    const quint64 code = TransferApiUtil::GetAccountBalance(balance);
                    std::lock_guard<std::mutex> hold(m_lock);
                    if (code == 0) ++m_successes;
                    if (code != 0 && code != 1) ++m_unexpected;
                    ++m_calls;
                    m_counted.notify_all();
                }
            });
        }
    }
    ~BalanceTraffic() { stop(); }
    void stop() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
    }
    void waitForCalls(int n) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_counted.wait(hold, [&] { return m_calls >= n; });
    }
    void waitForSuccesses(int n) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_counted.wait(hold, [&] { return m_successes >= n; });
    }
    int successes() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_successes;
    }
    int unexpected() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_unexpected;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_counted;
    bool m_stop = false;
    int m_calls = 0;
    int m_successes = 0;
    int m_unexpected = 0;
    std::vector<std::thread> m_threads;
};

TEST_F(CallRoadTest, LogoffAndAnotherUsersLogonCompleteUnderTraffic) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    const vlmtest::EmulatorUser bob = m_emu.secondUser();
    logOn(ann);

    // Without writers first, each of these waited until the traffic stopped,
    // which it does only when the steps are done.
    BalanceTraffic traffic(8);
    traffic.waitForCalls(200);
    const struct {
        const char* what;
        std::function<quint64()> step;
    } steps[] = {
        {"renewal", [] { return TransferApiUtil::UpdateUserInfo(); }},
        {"log-off", [] { return TransferApiUtil::Logoff(); }},
        {"logon of another user", [&] { return TransferApiUtil::Logon(bob.name, bob.password); }},
    };
    for (const auto& s : steps) EXPECT_EQ(s.step(), 0u) << s.what;
    session();

    // The traffic goes on under bob's session.
    traffic.waitForSuccesses(traffic.successes() + 100);
    traffic.stop();
    EXPECT_EQ(traffic.unexpected(), 0);
    EXPECT_EQ(TransferApiUtil::shareTransferApiUtil().customerID(), QString::number(bob.customerId));
    EXPECT_TRUE(m_emu.liveSessions(ann.name).isEmpty());
}

TEST_F(CallRoadTest, ACallThatWaitedWhileAnotherUserLoggedOnAnswersNotLoggedOn) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    const vlmtest::EmulatorUser bob = m_emu.secondUser();
    logOn(ann);
    m_emu.clearRequests();
    m_emu.setDelay(kLogonPage, kHoldMs, 1);  // bob's logon, until ann's call has begun

    Worker logon([&] { return TransferApiUtil::Logon(bob.name, bob.password); });
    m_emu.waitForRequests(kLogonPage, 1);
    // ann's call begins while bob's logon holds the gate; whether it reaches
    // the gate before or after that logon ends, it began under ann.
    std::mutex lock;
    std::condition_variable changed;
    bool begun = false;
    Worker call([&] {
        const vlm::session::CallScope scope;
        {
            std::lock_guard<std::mutex> hold(lock);
            begun = true;
            changed.notify_all();
        }
        AccountBalance balance;
        return TransferApiUtil::GetAccountBalance(balance);
    });
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return begun; });
    }
    m_emu.endDelays();
    EXPECT_EQ(logon.finish(), 0u);
    EXPECT_EQ(call.finish(), 1u);
    EXPECT_EQ(requestsTo(kBalancePage), 0);  // nothing went out under bob's session
    // A call made now is bob's.
    AccountBalance balance;
    EXPECT_EQ(TransferApiUtil::GetAccountBalance(balance), 0u);
    EXPECT_EQ(m_emu.requests(kBalancePage).last().sessionId, TransferApiUtil::shareTransferApiUtil().sessionID());
}

TEST_F(CallRoadTest, NestedCallMeetingALostSessionReLogsOnOnceAndRepeatsTheOuterCall) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    logOn(ann);
    m_emu.clearRequests();
    m_emu.expireSessions(ann.name, false);

    // A call composed of two others that maps their failures to its own code:
    // the lost session still reaches the outermost call.
    int outerRuns = 0;
    Worker outer([&] {
        return TransferApiUtil::CallWithSession([&]() -> quint64 {
            ++outerRuns;
            AccountBalance balance;
            const quint64 first = TransferApiUtil::GetAccountBalance(balance);
            PathInfoArray items;
            const quint64 second = TransferApiUtil::GetSubFileFolderList(QStringLiteral("/"), false, 0, 3000, items);
            return first == 0 && second == 0 && !items.isEmpty() ? quint64(0) : quint64(9);
        });
    });
    EXPECT_EQ(outer.finish(), 0u);
    EXPECT_EQ(outerRuns, 2);
    EXPECT_EQ(renewals(), 1);
    EXPECT_EQ(fullLogons(), 1);
    // The first run stopped at the lost session; the repeat sent both.
    EXPECT_EQ(requestsTo(kBalancePage), 2);
    EXPECT_EQ(requestsTo(kListPage), 1);

    // Lost again right after the re-logon: the outer call gives up with 1.
    m_emu.clearRequests();
    m_emu.forceStatus(kBalancePage, 1, 2);
    outerRuns = 0;
    EXPECT_EQ(TransferApiUtil::CallWithSession([&] {
                  ++outerRuns;
                  AccountBalance balance;
                  return TransferApiUtil::GetAccountBalance(balance) == 0 ? quint64(0) : quint64(9);
              }),
              1u);
    EXPECT_EQ(outerRuns, 2);
    EXPECT_EQ(requestsTo(kBalancePage), 2);
}

TEST_F(CallRoadTest, CancelEndsTheCallWhereverItWaitsAndSendsNothingMore) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    // The replies are held for longer than a test may run, and neither the
    // stall rule nor the logon's total time-out may end the wait first: only
    // a cancel that was seen ends the call while its reply is held.
    m_bundle.updateSettings({{"LogonRequestTimeOut", QString::number(2 * kHoldMs / 1000)}});
    CurlHandleController::SetConnectionTimeOutForTesting(2.0 * kHoldMs / 1000);
    enum class Stage { AtTheGate, DuringReLogon, DuringRequest };
    for (const Stage stage : {Stage::AtTheGate, Stage::DuringReLogon, Stage::DuringRequest}) {
        const char* what = stage == Stage::AtTheGate       ? "at the gate"
                           : stage == Stage::DuringReLogon ? "during the re-logon"
                                                           : "during the request";
        SCOPED_TRACE(what);
        m_emu.reset();
        TransferApiUtil::shareTransferApiUtil().resetParams();
        logOn(ann);
        m_emu.clearRequests();

        std::unique_ptr<Worker> holder;  // holds the gate in the first case
        if (stage == Stage::AtTheGate) {
            // A renewal of the same account holds the gate's exclusive side.
            m_emu.setDelay(kLogonPage, kHoldMs, 1);
            holder = std::make_unique<Worker>([&] { return TransferApiUtil::Logon(ann.name, ann.password); });
            m_emu.waitForRequests(kLogonPage, 1);
        } else if (stage == Stage::DuringReLogon) {
            m_emu.expireSessions(ann.name, false);
            m_emu.setDelay(kLogonPage, kHoldMs, 1);  // the renewal of the re-logon
        } else {
            m_emu.setDelay(kBalancePage, kHoldMs, 1);
        }

        Worker call([] {
            AccountBalance balance;
            return TransferApiUtil::GetAccountBalance(balance);
        });
        if (stage == Stage::DuringReLogon) {
            m_emu.waitForRequests(kLogonPage, 1);
        } else if (stage == Stage::DuringRequest) {
            m_emu.waitForRequests(kBalancePage, 1);
        }
        EXPECT_EQ(cancelUntilDone(call), 6u);
        // The held replies go out now; the holder's renewal was never cut.
        m_emu.endDelays();
        if (holder) {
            EXPECT_EQ(holder->finish(), 0u);
        }

        // Nothing more went out for the cancelled call: no balance request at
        // the gate, no full logon and no repeated call after the re-logon.
        EXPECT_EQ(requestsTo(kBalancePage), stage == Stage::AtTheGate ? 0 : 1);
        EXPECT_EQ(fullLogons(), 0);
        // The client works on: a cancel does not outlive its call.
        AccountBalance balance;
        EXPECT_EQ(TransferApiUtil::GetAccountBalance(balance), 0u);
    }
}

TEST_F(CallRoadTest, ATricklingSettingsPageEndsAtTheTotalTimeOut) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    m_bundle.updateSettings({{"LogonRequestTimeOut", "1.5"}});
    // The page answers a byte a second: never silent long enough for the
    // stall rule, and far from done (its 1.5 KB take about 25 minutes) when
    // the test runner would end the test; only the total time-out ends it.
    m_emu.limitBandwidth(kSettingsPage, 1, 1);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 3u);
    EXPECT_GE(msSince(start), 1400);
    EXPECT_EQ(fullLogons(), 0);  // the password was not sent
    // The same logon with the page answering at once, at the shipped total
    // time-out: 1.5 s is a bound a busy machine can miss for a whole logon.
    QVariantMap settings = m_bundle.settings();
    settings.remove(QStringLiteral("LogonRequestTimeOut"));
    m_bundle.setSettings(settings);
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
}

TEST_F(CallRoadTest, SettingsGettersAnswerDuringASlowFetch) {
    // The fetch is held until the getters have answered: getters that waited
    // for it would wait longer than a test may run, as neither the stall rule
    // nor a total time-out ends the fetch first.
    m_bundle.updateSettings({{"LogonRequestTimeOut", QString::number(2 * kHoldMs / 1000)}});
    CurlHandleController::SetConnectionTimeOutForTesting(2.0 * kHoldMs / 1000);
    m_emu.setDelay(kSettingsPage, kHoldMs, 1);
    Worker fetch([] { return quint64(APISettings::sharedInstance().GetSettingInfo()); });
    m_emu.waitForRequests(kSettingsPage, 1);
    const quint64 pageSize = APISettings::sharedInstance().maxSubPathCount();
    const bool known = APISettings::sharedInstance().bHasInit();
    EXPECT_FALSE(fetch.done());
    EXPECT_EQ(pageSize, 3000u);  // the default while the fetch runs
    EXPECT_FALSE(known);
    m_emu.endDelays();
    EXPECT_EQ(fetch.finish(), 0u);
    EXPECT_EQ(APISettings::sharedInstance().maxSubPathCount(), 2500u);  // the seed's value
}

}  // namespace
