#include "CurlHandleController.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

std::mutex g_registryLock;
// Created on the first registration, discarded by RemoveAllConnections.
std::vector<std::shared_ptr<CurlConnectionInfo>>* g_registry = nullptr;
std::atomic<double> g_timeOut{dConnectionTimeOut};

CurlConnectionInfo* firstOfThread(std::thread::id thread) {
    if (!g_registry) return nullptr;
    for (const auto& info : *g_registry)
        if (info->thread == thread) return info.get();
    return nullptr;
}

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
    info->svrPath = svrPath.isNull() ? QStringLiteral("") : svrPath;
    info->localPath = localPath.isNull() ? QStringLiteral("") : localPath;
    return info;
}

bool CurlConnectionInfo::IsTimeOutSinceNow() const {
    if (!startTime) return false;
    const std::chrono::duration<double> idle = Clock::now() - *startTime;
    return idle.count() > CurlHandleController::ConnectionTimeOut();
}

void CurlHandleController::AddConnectionInfo(const std::shared_ptr<CurlConnectionInfo>& info) {
    if (!info) return;
    std::lock_guard<std::mutex> g(g_registryLock);
    if (!g_registry) g_registry = new std::vector<std::shared_ptr<CurlConnectionInfo>>;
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
    std::lock_guard<std::mutex> g(g_registryLock);
    if (CurlConnectionInfo* info = firstOfThread(thread)) info->bCancel = true;
}

void CurlHandleController::CancelConnectionWithPath(const QString& svrPath, const QString& localPath) {
    if (svrPath.isNull() || localPath.isNull()) return;
    std::lock_guard<std::mutex> g(g_registryLock);
    if (!g_registry) return;
    for (const auto& info : *g_registry) {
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
    const CurlConnectionInfo* info = firstOfThread(thread);
    return info && info->bCancel;
}

bool CurlHandleController::IsTimeOutSinceNow(std::thread::id thread) {
    if (thread == std::thread::id()) return true;
    std::lock_guard<std::mutex> g(g_registryLock);
    const CurlConnectionInfo* info = firstOfThread(thread);
    return !info || info->IsTimeOutSinceNow();
}

void CurlHandleController::SetStartTimeToNow(std::thread::id thread) {
    if (thread == std::thread::id()) return;
    std::lock_guard<std::mutex> g(g_registryLock);
    if (CurlConnectionInfo* info = firstOfThread(thread)) info->startTime = CurlConnectionInfo::Clock::now();
}

void CurlHandleController::RemoveAllConnections() {
    std::lock_guard<std::mutex> g(g_registryLock);
    delete g_registry;
    g_registry = nullptr;
}

int CurlHandleController::ConnectionCount() {
    std::lock_guard<std::mutex> g(g_registryLock);
    return g_registry ? static_cast<int>(g_registry->size()) : 0;
}

double CurlHandleController::ConnectionTimeOut() { return g_timeOut.load(); }

void CurlHandleController::SetConnectionTimeOutForTesting(double seconds) { g_timeOut.store(seconds); }
