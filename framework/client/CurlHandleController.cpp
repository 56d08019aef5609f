/*
 * Keeps two tables under one lock, the running requests and the cancel flags of service calls,
 * both searched by thread id. The requesting thread registers its entry before curl_easy_perform,
 * renews the start time as data arrives and removes the entry afterwards. Cancelling only marks an
 * entry or raises a flag: the transfer ends when libcurl's progress callback next asks
 * IsCancelOrTimeOut and returns non-zero. Lookups by thread take the first entry, so a second
 * request registered for the same thread stays hidden until the first is removed.
 */
#include "CurlHandleController.h"

#include "SessionGate.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

std::mutex g_registryLock;
// Created on the first registration, discarded by RemoveAllConnections.
std::vector<std::shared_ptr<CurlConnectionInfo>>* g_registry = nullptr;
// Atomic because ConnectionTimeOut reads it without taking g_registryLock, which its callers here
// already hold.
std::atomic<double> g_timeOut{dConnectionTimeOut};
// The cancel flags of the service calls in progress, one per thread (never
// destroyed: threads may outlive main).
using CallFlags = std::vector<std::pair<std::thread::id, std::shared_ptr<std::atomic<bool>>>>;
CallFlags& g_calls = *new CallFlags;

// The caller must hold g_registryLock and use the pointer only while holding it: replacing or
// removing the entry may free the flag.
std::atomic<bool>* callFlagOf(std::thread::id thread) {
    for (const auto& entry : g_calls)
        if (entry.first == thread) return entry.second.get();
    return nullptr;
}

CurlConnectionInfo* firstOfThread(std::thread::id thread) {
    if (!g_registry) return nullptr;
    for (const auto& info : *g_registry)
        if (info->thread == thread) return info.get();
    return nullptr;
}

// The thread's request (info, its first entry) or its service call is
// cancelled; under g_registryLock.
bool cancelled(std::thread::id thread, const CurlConnectionInfo* info) {
    if (info && info->bCancel) return true;
    const std::atomic<bool>* call = callFlagOf(thread);
    return call && call->load();
}

// The caller holds g_registryLock. Erasing invalidates the iterator, so the loop must end there;
// further matches stay registered.
template <typename Pred>
void removeFirst(Pred pred) {
    if (!g_registry) return;
    for (auto it = g_registry->begin(); it != g_registry->end(); ++it) {
        if (pred(**it)) {
            g_registry->erase(it);
            return;
        }
    }
}

}  // namespace

std::shared_ptr<CurlConnectionInfo> CurlConnectionInfo::initWith(CURL* handle, std::thread::id currentThread,
                                                                 const QString& svrPath, const QString& localPath) {
    auto info = std::make_shared<CurlConnectionInfo>();
    info->handle = handle;
    info->thread = currentThread;
    // Null becomes "", so a stored path is never null.
    info->svrPath = svrPath.isNull() ? QStringLiteral("") : svrPath;
    info->localPath = localPath.isNull() ? QStringLiteral("") : localPath;
    return info;
}

bool CurlConnectionInfo::IsTimeOutSinceNow() const {
    // Before its first start time a request cannot count as stalled, however long ago it was
    // registered.
    if (!startTime) return false;
    const std::chrono::duration<double> idle = Clock::now() - *startTime;
    // Strictly greater: with the default of 120 seconds, 120.0 idle seconds still pass and 120.5
    // do not.
    return idle.count() > CurlHandleController::ConnectionTimeOut();
}

void CurlHandleController::AddConnectionInfo(const std::shared_ptr<CurlConnectionInfo>& info) {
    if (!info) return;
    std::lock_guard<std::mutex> g(g_registryLock);
    if (!g_registry) g_registry = new std::vector<std::shared_ptr<CurlConnectionInfo>>;
    // Duplicates are judged by pointer, so two entries with the same thread or paths can both be
    // registered.
    for (const auto& existing : *g_registry)
        if (existing == info) return;
    g_registry->push_back(info);
}

void CurlHandleController::RemoveConnectionInfo(const std::shared_ptr<CurlConnectionInfo>& info) {
    if (!info) return;
    std::lock_guard<std::mutex> g(g_registryLock);
    removeFirst([&](const CurlConnectionInfo& e) { return &e == info.get(); });
}

void CurlHandleController::RemoveConnectionInfoWithHandle(CURL* handle) {
    if (!handle) return;
    std::lock_guard<std::mutex> g(g_registryLock);
    removeFirst([&](const CurlConnectionInfo& e) { return e.handle == handle; });
}

void CurlHandleController::RemoveConnectionInfoWithThread(std::thread::id thread) {
    if (thread == std::thread::id()) return;
    std::lock_guard<std::mutex> g(g_registryLock);
    removeFirst([&](const CurlConnectionInfo& e) { return e.thread == thread; });
}

void CurlHandleController::CancelConnection(std::thread::id thread) {
    if (thread == std::thread::id()) return;
    bool call = false;
    {
        // This scope releases the lock before wakeWaiters: the mutex is not recursive, and a woken
        // thread needs it to ask IsCancelConnection.
        std::lock_guard<std::mutex> g(g_registryLock);
        if (CurlConnectionInfo* info = firstOfThread(thread)) info->bCancel = true;
        if (std::atomic<bool>* flag = callFlagOf(thread)) {
            flag->store(true);
            call = true;
        }
    }
    // The call may be waiting at the session gate or for a re-logon.
    if (call) vlm::session::wakeWaiters();
}

void CurlHandleController::CancelConnectionWithPath(const QString& svrPath, const QString& localPath) {
    if (svrPath.isNull() || localPath.isNull()) return;
    std::lock_guard<std::mutex> g(g_registryLock);
    if (!g_registry) return;
    for (const auto& info : *g_registry) {
        // Both paths must match, and only the first such entry is cancelled. Empty but non-null
        // arguments match a request that has no file.
        if (info->svrPath.compare(svrPath, Qt::CaseInsensitive) == 0 &&
            info->localPath.compare(localPath, Qt::CaseInsensitive) == 0) {
            info->bCancel = true;
            return;
        }
    }
}

bool CurlHandleController::IsCancelConnection(std::thread::id thread) {
    if (thread == std::thread::id()) return false;
    std::lock_guard<std::mutex> g(g_registryLock);
    return cancelled(thread, firstOfThread(thread));
}

bool CurlHandleController::IsTimeOutSinceNow(std::thread::id thread) {
    // An empty thread id counts as timed out, just as a thread without an entry does, whereas
    // IsCancelConnection answers false for both.
    if (thread == std::thread::id()) return true;
    std::lock_guard<std::mutex> g(g_registryLock);
    const CurlConnectionInfo* info = firstOfThread(thread);
    return !info || info->IsTimeOutSinceNow();
}

bool CurlHandleController::IsCancelOrTimeOut(std::thread::id thread) {
    if (thread == std::thread::id()) return true;
    std::lock_guard<std::mutex> g(g_registryLock);
    const CurlConnectionInfo* info = firstOfThread(thread);
    // The order matters: cancelled accepts a null info, and the null test must precede the call
    // through it.
    return cancelled(thread, info) || !info || info->IsTimeOutSinceNow();
}

void CurlHandleController::SetStartTimeToNow(std::thread::id thread) {
    if (thread == std::thread::id()) return;
    std::lock_guard<std::mutex> g(g_registryLock);
    if (CurlConnectionInfo* info = firstOfThread(thread)) info->startTime = CurlConnectionInfo::Clock::now();
}

void CurlHandleController::RemoveAllConnections() {
    std::lock_guard<std::mutex> g(g_registryLock);
    // Drops only the registry's references: an entry still held by its request lives on, but that
    // thread then reads as timed out. The call flags stay.
    delete g_registry;
    g_registry = nullptr;
}

int CurlHandleController::ConnectionCount() {
    std::lock_guard<std::mutex> g(g_registryLock);
    return g_registry ? static_cast<int>(g_registry->size()) : 0;
}

void CurlHandleController::AddCallCancelFlag(std::thread::id thread, std::shared_ptr<std::atomic<bool>> flag) {
    if (thread == std::thread::id() || !flag) return;
    std::lock_guard<std::mutex> g(g_registryLock);
    // One flag per thread: a second registration replaces the first, and a later removal does not
    // bring the earlier flag back.
    for (auto& entry : g_calls) {
        if (entry.first == thread) {
            entry.second = std::move(flag);
            return;
        }
    }
    g_calls.emplace_back(thread, std::move(flag));
}

void CurlHandleController::RemoveCallCancelFlag(std::thread::id thread) {
    std::lock_guard<std::mutex> g(g_registryLock);
    g_calls.erase(std::remove_if(g_calls.begin(), g_calls.end(), [&](const auto& e) { return e.first == thread; }),
                  g_calls.end());
}

double CurlHandleController::ConnectionTimeOut() { return g_timeOut.load(); }

void CurlHandleController::SetConnectionTimeOutForTesting(double seconds) { g_timeOut.store(seconds); }
