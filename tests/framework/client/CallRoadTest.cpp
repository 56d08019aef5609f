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
#include <TransferApiUtil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const QString kLogonPage = QStringLiteral("/api/secure/ApiLogon.aspx");
const QString kBalancePage = QStringLiteral("/api/secure/accountBalance.aspx");
const QString kListPage = QStringLiteral("/api/file/GetFolderFileList.aspx");
const QString kSettingsPage = QStringLiteral("/api/file/setting.aspx");

qint64 msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits until the condition holds (polling every few milliseconds); false
// when the time is up.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    const Clock::time_point start = Clock::now();
    while (!done()) {
        if (msSince(start) > timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A call on a thread of its own. A call that never returns is a hang of the
// whole client (its gate stays taken), so the test binary stops there.
class Worker {
public:
    explicit Worker(std::function<quint64()> call)
        : m_thread([this, call] {
              m_code = call();
              m_done = true;
          }) {}
    ~Worker() { finish(30000); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    std::thread::id id() const { return m_id; }
    bool done() const { return m_done.load(); }
    // Waits for the call's end; the binary stops when it does not come.
    quint64 finish(int timeoutMs) {
        if (!m_thread.joinable()) return m_code;
        if (!waitFor([this] { return done(); }, timeoutMs)) {
            std::fprintf(stderr, "a call did not return within %d ms: the client hangs\n", timeoutMs);
            std::fflush(stderr);
            std::_Exit(1);
        }
        m_thread.join();
        return m_code;
    }

private:
    std::atomic<bool> m_done{false};
    quint64 m_code = 99;
    std::thread m_thread;
    std::thread::id m_id = m_thread.get_id();
};

// Cancels the worker's call again and again until it returns: a cancel that
// comes before the call has begun has no effect, so one cancel could be lost.
quint64 cancelUntilDone(Worker& worker, qint64* tookMs) {
    const Clock::time_point start = Clock::now();
    while (!worker.done() && msSince(start) < 10000) {
        CurlHandleController::CancelConnection(worker.id());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (tookMs) *tookMs = msSince(start);
    return worker.finish(10000);
}

class CallRoadTest : public vlmtest::EmulatorClientTest {
protected:
    void logOn(const vlmtest::EmulatorUser& user) {
        ASSERT_EQ(TransferApiUtil::Logon(user.name, user.password), 0u);
        session();
    }
    int requestsTo(const QString& page) const { return int(m_emu.requests(page).size()); }
};

// Threads that ask for the account balance in a loop, until stopped or for
// at most 8 s.
class BalanceTraffic {
public:
    explicit BalanceTraffic(int threads) {
        const Clock::time_point start = Clock::now();
        for (int t = 0; t < threads; ++t) {
            m_threads.emplace_back([this, start] {
                while (!m_stop.load() && msSince(start) < 8000) {
                    AccountBalance balance;
                    const quint64 code = TransferApiUtil::GetAccountBalance(balance);
                    if (code == 0) ++m_successes;
                    if (code != 0 && code != 1) ++m_unexpected;
                    ++m_calls;
                }
            });
        }
    }
    ~BalanceTraffic() { stop(); }
    void stop() {
        m_stop = true;
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
    }
    int calls() const { return m_calls.load(); }
    int successes() const { return m_successes.load(); }
    int unexpected() const { return m_unexpected.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_calls{0};
    std::atomic<int> m_successes{0};
    std::atomic<int> m_unexpected{0};
    std::vector<std::thread> m_threads;
};

TEST_F(CallRoadTest, LogoffAndAnotherUsersLogonCompleteUnderTraffic) {
    const vlmtest::EmulatorUser ann = m_emu.normalUser();
    const vlmtest::EmulatorUser bob = m_emu.secondUser();
    logOn(ann);

    // Without writers first, each of these waited until the traffic stopped.
    BalanceTraffic traffic(8);
    ASSERT_TRUE(waitFor([&] { return traffic.calls() >= 200; }));
    const struct {
        const char* what;
        std::function<quint64()> step;
    } steps[] = {
        {"renewal", [] { return TransferApiUtil::UpdateUserInfo(); }},
        {"log-off", [] { return TransferApiUtil::Logoff(); }},
        {"logon of another user", [&] { return TransferApiUtil::Logon(bob.name, bob.password); }},
    };
    for (const auto& s : steps) {
        const Clock::time_point t0 = Clock::now();
        EXPECT_EQ(s.step(), 0u) << s.what;
        EXPECT_LT(msSince(t0), 1000) << s.what << " held off by the traffic";
    }
    session();

    // The traffic goes on under bob's session.
    const int before = traffic.successes();
    EXPECT_TRUE(waitFor([&] { return traffic.successes() >= before + 100; }));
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
    m_emu.setDelay(kLogonPage, 400, 1);  // bob's logon

    Worker logon([&] { return TransferApiUtil::Logon(bob.name, bob.password); });
    ASSERT_TRUE(waitFor([&] { return requestsTo(kLogonPage) == 1; }));
    // ann's call arrives while bob's logon holds the gate.
    Worker call([] {
        AccountBalance balance;
        return TransferApiUtil::GetAccountBalance(balance);
    });
    EXPECT_EQ(logon.finish(5000), 0u);
    EXPECT_EQ(call.finish(5000), 1u);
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
    EXPECT_EQ(outer.finish(10000), 0u);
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
    // Long enough for the cancel to be seen first: a request looks at it
    // about once a second while nothing arrives.
    constexpr int kDelayMs = 2000;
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
            m_emu.setDelay(kLogonPage, kDelayMs, 1);
            holder = std::make_unique<Worker>([&] { return TransferApiUtil::Logon(ann.name, ann.password); });
            ASSERT_TRUE(waitFor([&] { return renewals() == 1; }));
        } else if (stage == Stage::DuringReLogon) {
            m_emu.expireSessions(ann.name, false);
            m_emu.setDelay(kLogonPage, kDelayMs, 1);  // the renewal of the re-logon
        } else {
            m_emu.setDelay(kBalancePage, kDelayMs, 1);
        }

        Worker call([] {
            AccountBalance balance;
            return TransferApiUtil::GetAccountBalance(balance);
        });
        if (stage == Stage::DuringReLogon) {
            ASSERT_TRUE(waitFor([&] { return renewals() == 1; }));
        } else if (stage == Stage::DuringRequest) {
            ASSERT_TRUE(waitFor([&] { return requestsTo(kBalancePage) == 1; }));
        }
        qint64 took = 0;
        EXPECT_EQ(cancelUntilDone(call, &took), 6u);
        EXPECT_LT(took, kDelayMs - 200) << "the cancel was not seen before the delayed reply";
        if (holder) {
            EXPECT_EQ(holder->finish(5000), 0u);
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
    // The page answers a few bytes a second: never silent long enough for the
    // stall rule, and far from done after the time-out.
    m_emu.limitBandwidth(kSettingsPage, 40, 1);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 3u);
    const qint64 took = msSince(start);
    EXPECT_GE(took, 1400);
    EXPECT_LT(took, 4000);
    EXPECT_EQ(fullLogons(), 0);  // the password was not sent
    // The same logon with the page answering at once.
    EXPECT_EQ(TransferApiUtil::Logon(ann.name, ann.password), 0u);
}

TEST_F(CallRoadTest, SettingsGettersAnswerDuringASlowFetch) {
    m_emu.setDelay(kSettingsPage, 1500, 1);
    Worker fetch([] { return quint64(APISettings::sharedInstance().GetSettingInfo()); });
    ASSERT_TRUE(waitFor([&] { return requestsTo(kSettingsPage) == 1; }));
    const Clock::time_point start = Clock::now();
    const quint64 pageSize = APISettings::sharedInstance().maxSubPathCount();
    const bool known = APISettings::sharedInstance().bHasInit();
    EXPECT_LT(msSince(start), 300);
    EXPECT_EQ(pageSize, 3000u);  // the default while the fetch runs
    EXPECT_FALSE(known);
    EXPECT_EQ(fetch.finish(5000), 0u);
    EXPECT_EQ(APISettings::sharedInstance().maxSubPathCount(), 2500u);  // the seed's value
}

}  // namespace
