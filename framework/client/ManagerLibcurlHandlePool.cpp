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
    return m_pool && rcvr_pool_checkout(m_pool, curl);
}

bool ManagerLibcurlHandlePool::curHandle_pool_checkin(CURL* curl) {
    return m_pool && curl && rcvr_pool_checkin(m_pool, curl);
}
