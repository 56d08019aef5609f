#include "SessionGate.h"

#include "ResultCode.h"
#include "TransferApiUtil.h"

#include <atomic>

namespace vlm::session {
namespace {

std::shared_mutex g_gate;
std::mutex g_reLogonLock;              // one re-logon at a time
std::atomic<quint64> g_generation{0};  // sessions stored or ended so far
// Re-logons started so far and the code of the last one (under g_reLogonLock,
// the count also read atomically), so that the calls that met the same lost
// session share one outcome, a refused password included.
std::atomic<quint64> g_reLogonRuns{0};
quint64 g_lastReLogonCode = KespNoError;

// Reuses a session stored, or the outcome of a re-logon begun, after the
// call's request went out.
quint64 reLogonShared(quint64 generationSeen, quint64 runsSeen) {
    std::lock_guard<std::mutex> single(g_reLogonLock);
    if (g_reLogonRuns.load() != runsSeen) return g_lastReLogonCode;
    const QString session = TransferApiUtil::shareTransferApiUtil().sessionID();
    if (g_generation.load() != generationSeen && !session.isEmpty() && session != QStringLiteral("0"))
        return KespNoError;  // another thread has logged on since this call's request
    ++g_reLogonRuns;
    g_lastReLogonCode = TransferApiUtil::RunReLogon();
    return g_lastReLogonCode;
}

}  // namespace

std::shared_lock<std::shared_mutex> enterCall() { return std::shared_lock<std::shared_mutex>(g_gate); }

std::unique_lock<std::shared_mutex> enterLogon() { return std::unique_lock<std::shared_mutex>(g_gate); }

quint64 generation() { return g_generation.load(); }

void sessionChanged() { ++g_generation; }

quint64 callWithSession(const std::function<quint64()>& call) {
    quint64 generationSeen = 0;
    quint64 runsSeen = 0;
    quint64 first = KespNoError;
    {
        const auto gate = enterCall();
        generationSeen = g_generation.load();
        runsSeen = g_reLogonRuns.load();
        first = call();
    }
    if (first != KespNotLogon) return first;
    const quint64 logon = reLogonShared(generationSeen, runsSeen);
    if (logon != KespNoError) return logon;
    const auto gate = enterCall();
    return call();
}

quint64 reLogonAfterLostSession(quint64 generationSeen) { return reLogonShared(generationSeen, g_reLogonRuns.load()); }

}  // namespace vlm::session
