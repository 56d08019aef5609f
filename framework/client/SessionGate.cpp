#include "SessionGate.h"

#include "ClientLog.h"
#include "CurlHandleController.h"
#include "ResultCode.h"
#include "TransferApiUtil.h"

#include <VLMSetting.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace vlm::session {
namespace {

// The gate's state under one mutex. Calls wait on the condition while a
// logon holds or waits for the exclusive side; logons wait while calls hold
// the shared side; threads that share a re-logon wait for its outcome. A
// cancel wakes them all (each checks its own call).
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int readers = 0;  // threads holding the shared side
    // Logons waiting for the exclusive side, served in the order they came: a
    // log-off that waits is not overtaken by a re-logon that came after it.
    std::deque<quint64> writersWaiting;
    quint64 nextTicket = 0;
    bool writer = false;  // a logon holds the exclusive side
    // The session's owner (its customer id) as the last logon, renewal or
    // log-off left it, and how often it has changed.
    QString owner = QStringLiteral("");
    std::atomic<quint64> ownerEpoch{0};  // written under the mutex, read anywhere
    // The re-logon shared by the calls that met a lost session.
    bool reLogonRunning = false;
    quint64 reLogonRuns = 0;  // re-logons finished (a cancelled one is not counted)
    quint64 lastReLogonCode = KespNoError;
};

Gate& gate() {
    static Gate* instance = new Gate;  // never destroyed: threads may outlive main
    return *instance;
}

std::atomic<quint64> g_generation{0};  // sessions stored or ended so far

// What this thread's call holds and has met.
struct ThreadCall {
    int scopes = 0;            // CallScope nesting
    int shared = 0;            // > 0 while the thread holds the shared side
    int logon = 0;             // > 0 while the thread holds the exclusive side
    bool lostSession = false;  // a nested call met status 1
    quint64 ownerEpoch = 0;    // the owner's epoch when the outermost call began
    std::shared_ptr<std::atomic<bool>> cancel;
};
thread_local ThreadCall t_call;

bool isCancelled() { return t_call.cancel && t_call.cancel->load(std::memory_order_relaxed); }

// The shared side for one stretch of a call (the thread's outermost stretch
// takes it; a nested one, or one inside a logon, runs on what is held).
class SharedSide {
public:
    // runsSeen: where to store the count of finished re-logons as the side is
    // taken (for the re-logon that may follow).
    explicit SharedSide(quint64* runsSeen = nullptr) {
        if (t_call.shared > 0 || t_call.logon > 0) return;
        Gate& g = gate();
        std::unique_lock<std::mutex> lock(g.mutex);
        // Writers first: a logon that waits holds off new calls.
        g.changed.wait(lock, [&g] { return isCancelled() || (!g.writer && g.writersWaiting.empty()); });
        if (isCancelled()) {
            m_code = KespCancelled;
            return;
        }
        if (g.ownerEpoch != t_call.ownerEpoch) {
            // Logged off, or another account logged on, since the call began.
            m_code = KespNotLogon;
            return;
        }
        if (runsSeen) *runsSeen = g.reLogonRuns;
        ++g.readers;
        ++t_call.shared;
        m_held = true;
    }
    ~SharedSide() {
        if (!m_held) return;
        --t_call.shared;
        Gate& g = gate();
        std::lock_guard<std::mutex> lock(g.mutex);
        if (--g.readers == 0 && !g.writersWaiting.empty()) g.changed.notify_all();
    }
    SharedSide(const SharedSide&) = delete;
    SharedSide& operator=(const SharedSide&) = delete;
    quint64 code() const { return m_code; }

private:
    quint64 m_code = KespNoError;
    bool m_held = false;
};

// Reuses a session stored, or the outcome of a re-logon finished, after the
// call's request went out; else runs the re-logon, or waits for the one
// running and takes its outcome.
quint64 reLogonShared(quint64 generationSeen, quint64 runsSeen) {
    Gate& g = gate();
    std::unique_lock<std::mutex> lock(g.mutex);
    for (;;) {
        if (isCancelled()) return KespCancelled;
        if (g.reLogonRuns != runsSeen) return g.lastReLogonCode;
        if (!g.reLogonRunning) break;
        g.changed.wait(lock);
    }
    // The session mutex is only ever taken alone or under this one.
    const QString session = TransferApiUtil::shareTransferApiUtil().sessionID();
    if (g_generation.load() != generationSeen && !session.isEmpty() && session != QStringLiteral("0"))
        return KespNoError;  // another thread has logged on since this call's request
    g.reLogonRunning = true;
    lock.unlock();
    const quint64 code = TransferApiUtil::RunReLogon();
    lock.lock();
    g.reLogonRunning = false;
    // A cancelled re-logon is this thread's own outcome: the others run theirs.
    if (code != KespCancelled && !isCancelled()) {
        ++g.reLogonRuns;
        g.lastReLogonCode = code;
    }
    g.changed.notify_all();
    return isCancelled() ? KespCancelled : code;
}

// A call inside another call on the same thread: no gate, and a status 1 goes
// back to the outermost call (the session is lost for every later nested call
// too, so they send nothing).
quint64 nestedCall(const std::function<quint64()>& call, bool reLogon) {
    if (isCancelled()) return KespCancelled;
    if (reLogon && t_call.lostSession) return KespNotLogon;
    const quint64 code = call();
    if (reLogon && code == KespNotLogon && t_call.shared > 0) t_call.lostSession = true;
    return code;
}

}  // namespace

// ---- CallScope ----

CallScope::CallScope() {
    if (t_call.scopes++ > 0) return;
    t_call.cancel = std::make_shared<std::atomic<bool>>(false);
    t_call.lostSession = false;
    t_call.ownerEpoch = gate().ownerEpoch.load();
    CurlHandleController::AddCallCancelFlag(std::this_thread::get_id(), t_call.cancel);
}

CallScope::CallScope(quint64 ownerEpoch) : CallScope() {
    if (t_call.scopes == 1) t_call.ownerEpoch = ownerEpoch;
}

CallScope::~CallScope() {
    if (--t_call.scopes > 0) return;
    CurlHandleController::RemoveCallCancelFlag(std::this_thread::get_id());
    t_call.cancel.reset();
    t_call.lostSession = false;
}

// ---- LogonSide ----

LogonSide::LogonSide() : m_code(KespNoError) {
    if (t_call.logon > 0) {
        ++t_call.logon;
        return;
    }
    if (t_call.shared > 0) {
        qCWarning(lcClient, "a logon inside a call on the same thread is refused: it would wait for itself");
        m_code = KespNotLogon;
        return;
    }
    Gate& g = gate();
    std::unique_lock<std::mutex> lock(g.mutex);
    const quint64 ticket = g.nextTicket++;
    g.writersWaiting.push_back(ticket);
    g.changed.wait(lock, [&g, ticket] {
        return isCancelled() || (!g.writer && g.readers == 0 && g.writersWaiting.front() == ticket);
    });
    g.writersWaiting.erase(std::find(g.writersWaiting.begin(), g.writersWaiting.end(), ticket));
    if (isCancelled()) {
        g.changed.notify_all();  // the next logon, or the calls held off by this one, may go on
        m_code = KespCancelled;
        return;
    }
    g.writer = true;
    t_call.logon = 1;
    m_outermost = true;
}

LogonSide::~LogonSide() {
    if (m_code != KespNoError) return;
    --t_call.logon;
    if (!m_outermost) return;
    const QString owner = TransferApiUtil::shareTransferApiUtil().customerID();
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.mutex);
    if (owner != g.owner) {
        g.owner = owner;
        ++g.ownerEpoch;
    }
    g.writer = false;
    g.changed.notify_all();
}

// ---- Calls ----

quint64 callWithSession(const std::function<quint64()>& call) {
    CallScope scope;
    if (t_call.shared > 0 || t_call.logon > 0) return nestedCall(call, t_call.logon == 0);
    quint64 generationSeen = 0;
    quint64 runsSeen = 0;
    quint64 first = KespNoError;
    {
        SharedSide side(&runsSeen);
        if (side.code() != KespNoError) return side.code();
        generationSeen = g_generation.load();
        first = call();
    }
    if (isCancelled()) return KespCancelled;
    if (first != KespNotLogon && !t_call.lostSession) return first;
    t_call.lostSession = false;
    const quint64 logon = reLogonShared(generationSeen, runsSeen);
    if (isCancelled()) return KespCancelled;
    if (logon != KespNoError) return logon;
    SharedSide side;
    if (side.code() != KespNoError) return side.code();
    const quint64 second = call();
    if (isCancelled()) return KespCancelled;
    // Lost again right after the re-logon: no second re-logon.
    return t_call.lostSession ? quint64(KespNotLogon) : second;
}

quint64 callWithoutReLogon(const std::function<quint64()>& call) {
    CallScope scope;
    if (t_call.shared > 0 || t_call.logon > 0) return nestedCall(call, false);
    SharedSide side;
    if (side.code() != KespNoError) return side.code();
    const quint64 code = call();
    return isCancelled() ? quint64(KespCancelled) : code;
}

bool cancelled() { return isCancelled(); }

quint64 ownerEpochOfCall() { return t_call.scopes > 0 ? t_call.ownerEpoch : gate().ownerEpoch.load(); }

bool ownerChanged() { return t_call.scopes > 0 && gate().ownerEpoch.load() != t_call.ownerEpoch; }

bool holdsLogonSide() { return t_call.logon > 0; }

long logonRequestTimeOutMs() {
    constexpr double kDefaultSeconds = double(nTimeOut) + 60.0;
    bool ok = false;
    double seconds =
        VLMSetting::GetSettingValueForKey(QStringLiteral("LogonRequestTimeOut"), QString::number(kDefaultSeconds))
            .toDouble(&ok);
    if (!ok || seconds <= 0) seconds = kDefaultSeconds;
    return long(seconds * 1000.0);
}

void wakeWaiters() {
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.changed.notify_all();
}

quint64 generation() { return g_generation.load(); }

void sessionChanged() { ++g_generation; }

quint64 reLogonAfterLostSession(quint64 generationSeen) {
    CallScope scope;
    quint64 runsSeen = 0;
    {
        Gate& g = gate();
        std::lock_guard<std::mutex> lock(g.mutex);
        runsSeen = g.reLogonRuns;
    }
    return reLogonShared(generationSeen, runsSeen);
}

}  // namespace vlm::session
