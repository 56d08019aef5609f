#include "ManagerLibcurlHandlePool.h"

#include <curl/curl.h>

#include <cstdlib>

namespace {

std::once_flag g_globalInitOnce;

void globalCleanupAtExit() { curl_global_cleanup(); }

}  // namespace

void vlmCurlGlobalInit() {
    std::call_once(g_globalInitOnce, [] {
        if (curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK) std::atexit(globalCleanupAtExit);
    });
}

ManagerLibcurlHandlePool& ManagerLibcurlHandlePool::shareLibcurlHandlePool() {
    // A function-local static is created once under the compiler's lock.
    static ManagerLibcurlHandlePool* instance = new ManagerLibcurlHandlePool;
    return *instance;
}

ManagerLibcurlHandlePool::ManagerLibcurlHandlePool() {
    initGlobalCurl();
    m_pool = rcvr_pool_new2(kInitialCapacity);
    CreateCurlHandlePool();
}

void ManagerLibcurlHandlePool::initGlobalCurl() { vlmCurlGlobalInit(); }

void ManagerLibcurlHandlePool::CreateCurlHandlePool() {
    if (m_pool) rcvr_pool_open(m_pool);
}

bool ManagerLibcurlHandlePool::curlHanlde_pool_checkout(CURL** curl) {
    if (!curl) return false;
    *curl = nullptr;
    bool kept = false;
    {
        std::lock_guard<std::mutex> lock(m_ctxLock);
        if (!m_pool || !rcvr_pool_take(m_pool, curl, false, &kept)) return false;
    }
    // Another request's options, given back with the handle: gone before the
    // handle is the caller's (reset outside the lock every checkout takes).
    if (kept) rcvr_curl_reset(*curl);
    return true;
}

bool ManagerLibcurlHandlePool::checkoutKeeping(CURL** curl, bool* kept) {
    if (!curl || !kept) return false;
    *curl = nullptr;
    *kept = false;
    std::lock_guard<std::mutex> lock(m_ctxLock);
    return m_pool && rcvr_pool_take(m_pool, curl, true, kept);
}

bool ManagerLibcurlHandlePool::curHandle_pool_checkin(CURL* curl) { return checkin(curl, false); }

bool ManagerLibcurlHandlePool::checkinKeeping(CURL* curl) { return checkin(curl, true); }

bool ManagerLibcurlHandlePool::checkin(CURL* curl, bool keepOptions) {
    if (!curl) return false;
    {
        std::lock_guard<std::mutex> lock(m_ctxLock);
        if (m_pool) return keepOptions ? rcvr_pool_checkin_keeping(m_pool, curl) : rcvr_pool_checkin(m_pool, curl);
        if (!m_orphans.erase(curl)) return false;
    }
    curl_easy_cleanup(curl);
    return true;
}

bool ManagerLibcurlHandlePool::hasPool() const {
    std::lock_guard<std::mutex> lock(m_ctxLock);
    return m_pool != nullptr;
}

void ManagerLibcurlHandlePool::deallocManagerLibcurlHandlePool() { ClearCurlHandlePool(); }

void ManagerLibcurlHandlePool::ClearCurlHandlePool() {
    std::lock_guard<std::mutex> lock(m_ctxLock);
    if (!m_pool) return;
    // A taken handle is in a request of another thread: its record lets go of
    // it, so that deleting the pool does not clean it up under that request.
    if (pthread_mutex_lock(m_pool->mutex) == 0) {
        const int count = rcvr_list_size(m_pool->list);
        for (int i = 0; i < count; ++i) {
            auto* record = static_cast<rcvr_handle_t*>(rcvr_list_get(m_pool->list, i));
            if (record && !record->free && record->curl) {
                m_orphans.insert(record->curl);
                record->curl = nullptr;
            }
        }
        pthread_mutex_unlock(m_pool->mutex);
    }
    rcvr_pool_del(m_pool);
    m_pool = nullptr;
}
